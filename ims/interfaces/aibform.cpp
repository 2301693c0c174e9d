// The caller's address form of the PCB address in the AIB: native ('I'), bytes reversed ('R')
// for programs of the PL/I family in a region that uses PL/I, or mapped ('M') through the DL/I
// system module for programs that use mainframe-style addressing. The region's answers are asked
// once per process; the caller is classified on every call, into the call's own state.
#include <utility>

#include "ims/interfaces/aibcall.h"

namespace aibcall {

namespace {

constexpr uint32_t kForeign = 0x80000000u;  // attribute bit 31: an entry in another language
constexpr uint32_t kAddressingBits = 0x3;   // attribute bits 0 and 1

void ask_region(AibCall& c) {
  AibModuleData& d = c.d;
  ims_once(c.ops, c.names, c.blocks, d.asked, [&] {
    char word[8];
    std::memcpy(word, "AMODE   ", 8);
    c.call(kAibSiteSettings, {ims_ref(word, 8), ims_ref(&d.amode, 1)});
    d.uses_pli = 0;
    if (d.amode != 1) return;
    std::memcpy(word, "USESPLI ", 8);
    c.call(kAibSiteSettings, {ims_ref(word, 8), ims_ref(&d.uses_pli, 1)});
    if (d.uses_pli != 1) return;
    std::memcpy(word, "PLI31   ", 8);
    c.call(kAibSiteSettings, {ims_ref(word, 8), ims_ref(d.pli31, 8)});
  });
}

void classify(AibCall& c) {
  ProgramInfoParams block{};
  block.size = sizeof block;
  block.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES;
  char name[9];
  std::memset(name, ' ', sizeof name);
  uint32_t length = sizeof name;
  void* context = c.ops.context;
  const int32_t self = c.aib_ops.program_info(context, 0, &block, name, &length);
  int32_t caller = -1;
  if (self == 0) {
    block.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES | COB_PINFO_SKIP_SUBSYSTEMS;
    length = sizeof name;
    caller = c.aib_ops.program_info(context, 2, &block, name, &length);
  }
  c.program_kind = ' ';
  if (self == 0 && caller == 0) {
    if (!(block.attributes & kForeign)) {
      c.program_kind = 'C';
      c.form = (block.attributes & kAddressingBits) ? 'M' : 'I';
    } else if (c.d.uses_pli == 1) {
      c.program_kind = 'P';
      c.form = 'R';
    } else {
      c.program_kind = 'O';
      c.form = 'I';
    }
  } else {
    c.form = c.d.uses_pli == 1 ? 'R' : c.d.amode == 1 ? 'M' : 'I';
  }
  length = sizeof name;
  c.aib_ops.program_info(context, 3, &block, name, &length);
}

}  // namespace

void address_form(AibCall& c) {
  ask_region(c);
  if (c.work[aibwork::kSubstitute] == 'Y' && c.d.amode == 1 &&
      !__atomic_load_n(&c.d.substitute_mapped, __ATOMIC_ACQUIRE)) {
    if (c.map(1, c.d.substitute_pcb, 40)) {
      __atomic_store_n(&c.d.substitute_mapped, true, __ATOMIC_RELEASE);
    }
  }
  if (c.number_mode) {
    c.form = 'I';
  } else {
    classify(c);
  }
  unsigned char* field = c.copy() + aib::kResourceAddress;
  if (c.form == 'M') {
    if (c.map(3, c.ops.addr32_get(field), 0)) std::memcpy(field, c.mapping + 6, 4);
  } else if (c.form == 'R') {
    std::swap(field[0], field[3]);
    std::swap(field[1], field[2]);
  }
}

}  // namespace aibcall
