// The IMS test kit's PSB and AIB fixtures, for the tests of the DL/I call's modules. Every block
// lies in low storage, as a region's blocks do, so that its address fits the 4-byte fields that
// name it; each fixture frees its blocks when it goes.
//
//   Psb psb("PROGA   ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}});
//   psb.answer();                  // ACBTABLE "PCB3" answers the block from now on
//   Opa opa; opa.answer();         // ACBTABLE "OPA " answers the 97-slot area
//   Aib aib("IOPCB   ", 80);       // a 128-byte AIB naming a resource, offering 80 bytes
//   DliArea dli;                   // a 317-byte interface area, as AIBTDLI passes +4 of it
//
// REGION-PSB-BLOCK: transaction 0, program 8, PSB 16, PCB count 24 (native), region type 28,
// language 32, copies flag 33, padding address 34, entries of 16 bytes from 40 (name, PCB
// address, type, in-list flag). A PCB is 550 bytes: its name at 0 and status "  " at 10, the rest
// zero. Region settings (byte 26 of the region block: multi-threaded) and the GETI block's fields
// are set through ImsTest's region() and geti() (imsfixture.h), which are low storage already.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobmem.h"
#include "imsscript.h"

namespace imstest {

inline constexpr size_t kPcbSize = 550;
inline constexpr size_t kOpaSlots = 97;
inline constexpr size_t kAibSize = 128;
inline constexpr size_t kDliAreaSize = 317;

// Low storage of size bytes, zero-filled, freed with the owner.
class LowBlock {
 public:
  explicit LowBlock(size_t size) : p_(static_cast<unsigned char*>(ow_low_alloc(size))) {
    if (p_) std::memset(p_, 0, size);
  }
  ~LowBlock() { ow_low_free(p_); }
  LowBlock(const LowBlock&) = delete;
  LowBlock& operator=(const LowBlock&) = delete;
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

// CALL name USING the items, with their count handed to the program, so that a kit program maps
// only the items passed. (A call without the count maps every slot the program declares, words
// the caller never passed included.)
inline int32_t call_counted(const char* name, std::initializer_list<void*> items) {
  return CBL_CALL(name, 0x80000000u, static_cast<int32_t>(items.size()), nullptr, std::data(items));
}
inline int32_t call_counted(const char* name, int32_t count, void* const* items) {
  return CBL_CALL(name, 0x80000000u, count, nullptr, items);
}

// Puts the 4-byte cell form of address p under ACBTABLE's answer to word.
inline void acbtable_answers(const char* word, const void* p) {
  unsigned char cell[4] = {};
  if (p) ow_addr32_put(cell, p);
  ims_setting_put("ACBTABLE", word, cell, sizeof cell);
}

struct PsbEntry {
  const char* name;  // 8 characters
  char type;         // 'I', 'T', 'D', 'G', ...
  bool in_list;
};

class Psb {
 public:
  Psb(const char* program, const char* psb, const char* region_type,
      std::initializer_list<PsbEntry> entries)
      : block_(40 + 16 * entries.size()) {
    unsigned char* b = block_.get();
    std::memset(b, ' ', 24);
    std::memcpy(b + 8, program, 8);
    std::memcpy(b + 16, psb, 8);
    const uint16_t count = static_cast<uint16_t>(entries.size());
    std::memcpy(b + 24, &count, 2);
    std::memcpy(b + 28, region_type, 4);
    b[32] = ' ';
    b[33] = 'N';
    ow_addr32_put(b + 34, padding_.get());
    for (const PsbEntry& e : entries) {
      auto* pcb = new LowBlock(kPcbSize);
      std::memcpy(pcb->get(), e.name, 8);
      std::memcpy(pcb->get() + 10, "  ", 2);
      unsigned char* entry = b + 40 + 16 * pcbs_.size();
      std::memcpy(entry, e.name, 8);
      ow_addr32_put(entry + 8, pcb->get());
      entry[12] = static_cast<unsigned char>(e.type);
      entry[13] = e.in_list ? 'Y' : 'N';
      pcbs_.push_back(pcb);
    }
  }
  ~Psb() {
    for (LowBlock* p : pcbs_) delete p;
  }
  Psb(const Psb&) = delete;
  Psb& operator=(const Psb&) = delete;

  unsigned char* block() const { return block_.get(); }
  // PCB of entry n, from 1.
  unsigned char* pcb(size_t n) const { return pcbs_.at(n - 1)->get(); }
  // Makes ACBTABLE answer this block to "PCB3".
  void answer() const { acbtable_answers("PCB3", block()); }

 private:
  LowBlock block_;
  LowBlock padding_{8};
  std::vector<LowBlock*> pcbs_;
};

// The OPA area: 97 slots of 550 bytes, slot n - 1 for PCB entry n.
class Opa {
 public:
  unsigned char* slot(size_t n) const { return area_.get() + kPcbSize * (n - 1); }
  void answer() const { acbtable_answers("OPA ", area_.get()); }

 private:
  LowBlock area_{kPcbSize * kOpaSlots};
};

// A 128-byte AIB: "DFSAIB  ", length 128 (big-endian), subfunction spaces, the resource name and
// the output-area length offered (big-endian).
class Aib {
 public:
  Aib(const char* resource, uint32_t output_length) {
    unsigned char* a = aib_.get();
    std::memcpy(a, "DFSAIB  ", 8);
    put_be32(a + 8, kAibSize);
    std::memset(a + 12, ' ', 8);
    std::memcpy(a + 20, resource, 8);
    put_be32(a + 44, output_length);
  }
  unsigned char* get() const { return aib_.get(); }
  static void put_be32(unsigned char* p, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::memcpy(p, b, 4);
  }
  static uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }

 private:
  LowBlock aib_{kAibSize};
};

// A DLI-INTERFACE-AREA as AIBTDLI keeps one (caller kind 'I', AER mode and trace suppression
// 'N'), holding a copy of aib, for tests that call COBOLDLI themselves. COBOLDLI's first item is
// at(): offset 4, the parameter count.
class DliArea {
 public:
  explicit DliArea(const Aib* aib = nullptr) {
    unsigned char* d = area_.get();
    d[6] = 'I';
    d[142] = 'N';
    d[143] = 'N';
    if (aib) std::memcpy(d + 10, aib->get(), kAibSize);
  }
  unsigned char* get() const { return area_.get(); }
  unsigned char* at() const { return area_.get() + 4; }
  void count(uint16_t n) const { std::memcpy(area_.get() + 4, &n, 2); }

 private:
  LowBlock area_{kDliAreaSize};
};

// Offsets in COBOLDLI's item 0 (the interface area from +4) that its scripts patch.
inline constexpr uint32_t kDliCaptureIndicator = 8 - 4;  // native halfword; 3 starts capture
inline constexpr uint32_t kDliOutputUsed = 10 + 48 - 4;  // the AIB copy's output area used
inline constexpr uint32_t kDliTraceOptions = 158 - 4;    // 158-168
inline constexpr uint32_t kDliUserId = 223 - 4;          // 8 characters

}  // namespace imstest
