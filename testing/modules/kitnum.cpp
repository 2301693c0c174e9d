// KITNUM: a program that de-edits, parses and works on typed items as compiled code does, each
// operation bound through the module's stubs (the items and answers of modules/kitnum.h):
//   KITNUM(shown, text, addend, total, answers)
//     de-edits shown (-ZZZ,ZZ9.99) into accumulator A and copies A into answers; parses text as
//     a numeric-edited item into A and copies A; MOVEs addend and total into the working
//     storage's COMP-3 and DISPLAY items, ADDs the first to the second ON SIZE ERROR and MOVEs
//     the second back into total; answers 0.
// The program's header carries the characters "CRDB.,$" as the compiler emits them.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitnum.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zK8302);
ZK_BIND_STUB(_zK4701);
ZK_BIND_STUB(xe_num_move);
ZK_BIND_STUB(xe_num_add);

namespace {

const unsigned char empty_image[] = {0x87};
// The working storage: the COMP-3 item, then the DISPLAY item.
unsigned char ws[kKitNumPacked + kKitNumTotal];

ZkKitProgram kitnum = [] {
  ZkKitProgram p = zk_kit_program("KITNUM\0", ws, sizeof ws, empty_image, 0);
  std::memcpy(p.header.cr_letters, "CR", 2);
  std::memcpy(p.header.db_letters, "DB", 2);
  p.header.decimal_point = '.';
  p.header.separator = ',';
  p.header.currency_sign[0] = '$';
  return p;
}();
constexpr auto params5 = zk_kit_params<5>();

// Accumulator A as generated code finds it: 104 bytes below the frame's W.
void copy_a(const ProgramFrame& frame, unsigned char* out) {
  std::memcpy(out, static_cast<const unsigned char*>(frame.work_area2) - 104, 24);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITNUM(ZK_KIT_ARGS) {
  return zk_kit_run(kitnum, params5.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto item = [&](int i) { return static_cast<unsigned char*>(l[i]); };
                      auto* answers = static_cast<KitNumAnswers*>(l[4]);
                      answers->deedit_result =
                          _zK8302(item(0) + kKitNumShown, kKitNumFlags, kKitNumShownScale,
                                  kKitNumProgram + sizeof kKitNumProgram, &frame);
                      copy_a(frame, answers->deedited);
                      answers->parse_status = _zK4701(item(1), kKitNumText, &frame);
                      copy_a(frame, answers->parsed);
                      TypedItemDescriptor addend =
                          kitnum_item(item(2), kKitNumAddend, kKitNumAddend, 18);
                      TypedItemDescriptor total =
                          kitnum_item(item(3), kKitNumTotal, kKitNumTotal, 16);
                      TypedItemDescriptor packed =
                          kitnum_item(ws, kKitNumPacked, 2 * kKitNumPacked - 1, 12);
                      TypedItemDescriptor display =
                          kitnum_item(ws + kKitNumPacked, kKitNumTotal, kKitNumTotal, 16);
                      xe_num_move(&addend, &packed, &frame);
                      xe_num_move(&total, &display, &frame);
                      answers->add_answer = xe_num_add(0, &packed, &display, &frame, 1);
                      xe_num_move(&display, &total, &frame);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITNUM)
ZK_KIT_ENTRY_NAMES_END;
