// KITOPS: programs that carry out statements through the support operations as compiled code
// does, on their own work area: each support operation is bound through the module's stubs and
// called with the program's frame; results are read where generated code addresses them.
//   KITOPS()                  answers 0; calling it loads the module and makes its other
//                             programs known by name
//   KITACCLD(first, item1, second, item2, result)
//                             loads item1 by the KitOpsLoad first, then item2 by second (the
//                             loads of modules/kitops.h), then copies accumulator B (W-128) and
//                             accumulator A (W-104) into the 48 bytes of result, B first;
//                             answers 0, or 1 when a request names no load
//   KITALNUM(tested, source, first-key, second-key, answers)
//                             IF tested NUMERIC, MOVE source to two JUSTIFIED RIGHT items, and
//                             compares the keys through the program's collating sequence (the
//                             lengths, sequence and answers of modules/kitops.h); answers 0
//   KITADDGV(a, b, c, size-error)
//                             ADD a TO b GIVING c ON SIZE ERROR, all S9(18) COMP-3: c unchanged
//                             on a size error; copies the size-error byte (W+0) into size-error;
//                             answers 1 on a size error, else 0
//   KITPACK(first, second, binary-source, binary-target, converted, answers)
//                             compares the S9(18) COMP-3 items second and first, then ADD first
//                             TO second; ADD binary-source TO binary-target (big-endian, 4 into
//                             8 bytes); converts the S9(9) COMP-3 item converted to a 32-bit
//                             integer (the lengths and answers of modules/kitops.h); answers 0
//   KITINT32(display, display-copy, packed, addend, sum, answers)
//                             converts the S9(9) DISPLAY item display to a 32-bit integer and
//                             writes it into display-copy and the S9(9) COMP-3 item packed; ADD
//                             addend TO sum, both S9(8) DISPLAY, through the work registers R1
//                             and R2 (the lengths and answers of modules/kitops.h); answers 0
//   KITNATNL(source, target, answers)
//                             MOVE the alphanumeric source TO the national target, compares it
//                             with N"AB", tests it ALPHABETIC and compares source with a key by
//                             the locale's collation (modules/kitops.h); answers 0
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitops.h"

ZK_KIT_MODULE();

#define KITOPS_STUB(n) ZK_BIND_STUB(_zK##n);
KITOPS_LOADS(KITOPS_STUB)
#undef KITOPS_STUB
ZK_BIND_STUB(_zK0101);
ZK_BIND_STUB(_zK0604);
ZK_BIND_STUB(_zK0801);
ZK_BIND_STUB(_zK4102);
ZK_BIND_STUB(_zK4002);
ZK_BIND_STUB(_zK3734);
ZK_BIND_STUB(_zK2802);
ZK_BIND_STUB(_zK2908);
ZK_BIND_STUB(_zK1302);
ZK_BIND_STUB(_zK3201);
ZK_BIND_STUB(_zK5202);
ZK_BIND_STUB(_zK5218);
ZK_BIND_STUB(_zK5406);
ZK_BIND_STUB(_zK7902);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char ws[2][8];

ZkKitProgram kitaccld = zk_kit_program("KITACCLD\0", ws[0], 8, empty_image, 0);
// Compiled with a collating sequence: its header carries the table.
ZkKitProgram kitalnum = [] {
  ZkKitProgram p = zk_kit_program("KITALNUM\0", ws[1], 8, empty_image, 0);
  p.header.collating = kKitAlnumCollating.data();
  return p;
}();
constexpr auto params5 = zk_kit_params<5>();

// Accumulator B and A as generated code finds them: 128 and 104 bytes below the frame's W.
void copy_accumulators(const ProgramFrame& frame, unsigned char* out) {
  const unsigned char* w = static_cast<const unsigned char*>(frame.work_area2);
  std::memcpy(out, w - 128, 24);
  std::memcpy(out + 24, w - 104, 24);
}

}  // namespace

ZK_KIT_ENTRY int32_t KITOPS() { return 0; }

ZK_KIT_ENTRY int32_t KITACCLD(ZK_KIT_ARGS) {
  return zk_kit_run(kitaccld, params5.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto item = [&](int i) { return static_cast<const unsigned char*>(l[i]); };
                      if (!kitops_load(*static_cast<const KitOpsLoad*>(l[0]), item(1), &frame) ||
                          !kitops_load(*static_cast<const KitOpsLoad*>(l[2]), item(3), &frame)) {
                        return 1;
                      }
                      copy_accumulators(frame, static_cast<unsigned char*>(l[4]));
                      return 0;
                    });
}

ZK_KIT_ENTRY int32_t KITALNUM(ZK_KIT_ARGS) {
  return zk_kit_run(kitalnum, params5.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto item = [&](int i) { return static_cast<unsigned char*>(l[i]); };
                      auto* answers = static_cast<KitAlnumAnswers*>(l[4]);
                      // The numeric tests take the item's end.
                      answers->numeric =
                          _zK0101(item(0) + kKitAlnumTested, kKitAlnumTested) == 0 ? 'Y' : 'N';
                      _zK0604(item(1), answers->justified6, kKitAlnumSource,
                              sizeof answers->justified6);
                      _zK0604(item(1), answers->justified2, kKitAlnumSource,
                              sizeof answers->justified2);
                      int32_t order = _zK0801(item(2), item(3), kKitAlnumFirstKey,
                                              kKitAlnumSecondKey, &frame);
                      answers->order = order < 0 ? '<' : order > 0 ? '>' : '=';
                      answers->dbcs_table = frame.record->dbcs_table != nullptr ? 'Y' : 'N';
                      return 0;
                    });
}

namespace {
unsigned char kitaddgv_ws[8];
ZkKitProgram kitaddgv = zk_kit_program("KITADDGV\0", kitaddgv_ws, 8, empty_image, 0);
constexpr auto params4 = zk_kit_params<4>();
}  // namespace

// S9(18) COMP-3: 10 bytes, 18 digits, scale 20, range code 0 (18 - 0 integer digits).
ZK_KIT_ENTRY int32_t KITADDGV(ZK_KIT_ARGS) {
  return zk_kit_run(kitaddgv, params4.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      constexpr int32_t kBytes = 10, kDigits = 18, kScale = 20;
                      auto end = [&](int i) { return static_cast<unsigned char*>(l[i]) + kBytes; };
                      _zK3712(end(0), kBytes, kScale, &frame);
                      _zK3702(end(1), kBytes, kScale, &frame);
                      _zK4102(&frame);
                      const int32_t size_error = _zK4002(0, kScale, &frame);
                      if (size_error == 0) _zK3734(end(2), kDigits, kScale, &frame);
                      *static_cast<unsigned char*>(l[3]) =
                          *static_cast<const unsigned char*>(frame.work_area);
                      return size_error;
                    });
}

namespace {
unsigned char kitpack_ws[8];
ZkKitProgram kitpack = zk_kit_program("KITPACK\0", kitpack_ws, 8, empty_image, 0);
constexpr auto params6 = zk_kit_params<6>();
}  // namespace

// The ADD entries take the items' ends, the compare and the conversion their starts.
ZK_KIT_ENTRY int32_t KITPACK(ZK_KIT_ARGS) {
  return zk_kit_run(kitpack, params6.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame&) -> int32_t {
                      auto item = [&](int i) { return static_cast<unsigned char*>(l[i]); };
                      auto* answers = static_cast<KitPackAnswers*>(l[5]);
                      answers->order =
                          _zK2802(item(0), item(1), kKitPackDecimal, kKitPackDecimal);
                      _zK2908(item(0) + kKitPackDecimal, item(1) + kKitPackDecimal,
                              kKitPackDecimal, 0);
                      _zK1302(item(2) + kKitPackBinarySource, item(3) + kKitPackBinaryTarget,
                              kKitPackBinarySource, kKitPackBinaryTarget - kKitPackBinarySource);
                      answers->value = _zK3201(kKitPackConverted, item(4));
                      return 0;
                    });
}

namespace {
unsigned char kitint32_ws[8];
ZkKitProgram kitint32 = zk_kit_program("KITINT32\0", kitint32_ws, 8, empty_image, 0);
}  // namespace

// The conversions take the items' ends. The ADD puts the addend into R1 (W-24) as generated code
// does and passes the sum's value as the low and high words the entry stores into R2 (W-16); the
// entry answers the new value from R2.
ZK_KIT_ENTRY int32_t KITINT32(ZK_KIT_ARGS) {
  return zk_kit_run(kitint32, params6.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto item = [&](int i) { return static_cast<unsigned char*>(l[i]); };
                      auto* answers = static_cast<KitIntAnswers*>(l[5]);
                      answers->value = _zK5202(item(0) + kKitIntDisplay, kKitIntDisplay);
                      answers->display_status =
                          _zK5218(item(1) + kKitIntDisplay, kKitIntDisplay, answers->value);
                      answers->packed_answer =
                          _zK5406(item(2) + kKitIntPacked, 2 * kKitIntPacked - 1, answers->value);
                      const uint64_t x = kitops_word64(item(3));
                      std::memcpy(static_cast<unsigned char*>(frame.work_area2) - 24, &x, 8);
                      const uint64_t y = kitops_word64(item(4));
                      const int64_t sum = _zK7902(static_cast<int32_t>(y),
                                                  static_cast<int32_t>(y >> 32), &frame);
                      kitops_store_word64(item(4), static_cast<uint64_t>(sum));
                      return 0;
                    });
}

ZK_BIND_STUB(_zKb205);
ZK_BIND_STUB(_zKb225);
ZK_BIND_STUB(_zKb241);
ZK_BIND_STUB(_zK7701);

namespace {
unsigned char kitnatnl_ws[8];
ZkKitProgram kitnatnl = zk_kit_program("KITNATNL\0", kitnatnl_ws, 8, empty_image, 0);
constexpr auto params3 = zk_kit_params<3>();
}  // namespace

// MOVE source TO target (alphanumeric into national), IF target = N"AB", IF target ALPHABETIC,
// IF source = key by the locale's collation; the national items in the program's (little-endian)
// order.
ZK_KIT_ENTRY int32_t KITNATNL(ZK_KIT_ARGS) {
  return zk_kit_run(kitnatnl, params3.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto item = [&](int i) { return static_cast<unsigned char*>(l[i]); };
                      auto* answers = static_cast<KitNatAnswers*>(l[2]);
                      _zKb205(item(0), item(1), kKitNatSource, kKitNatTarget, &frame);
                      answers->national_order = _zKb225(kKitNatLiteral, item(1),
                                                        sizeof kKitNatLiteral, kKitNatTarget,
                                                        &frame);
                      answers->alphabetic = _zKb241(item(1), kKitNatTarget, &frame);
                      answers->locale_order =
                          _zK7701(item(0), kKitNatKey, kKitNatSource, sizeof kKitNatKey);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITOPS)
ZK_KIT_NAME(KITACCLD)
ZK_KIT_NAME(KITALNUM)
ZK_KIT_NAME(KITADDGV)
ZK_KIT_NAME(KITPACK)
ZK_KIT_NAME(KITINT32)
ZK_KIT_NAME(KITNATNL)
ZK_KIT_ENTRY_NAMES_END;
