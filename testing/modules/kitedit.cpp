// KITEDIT: programs that carry out MOVEs into edited and display items as compiled code does,
// each operation bound through the module's stubs. Items:
//   price   S9(6)V99 COMP-3, 5 bytes
//   shown   -ZZZ,ZZ9.99, 11 bytes (under DECIMAL-POINT IS COMMA the same picture is written
//           -ZZZ.ZZ9,99)
//   wide    S9(18) COMP-5, 8 bytes
//   digits  S9(18) display, trailing embedded sign, 18 bytes
// Programs:
//   KITEDIT()                        answers 0; calling it loads the module and makes its other
//                                    programs known by name
//   KITEDA(price, shown)             MOVE price TO shown through accumulator A
//   KITEDD(price, shown)             the same straight from the packed item
//   KITEDC(price, shown)             the same in a program compiled with DECIMAL-POINT IS COMMA
//   KITEDW(wide, digits, wide back)  MOVE wide TO digits, then MOVE digits TO wide back
// The programs' headers carry the characters "CRDB.,$" (KITEDC's "CRDB,.$"), as the compiler
// emits them.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zK3712);
ZK_BIND_STUB(_zK4602);
ZK_BIND_STUB(_zK7002);
ZK_BIND_STUB(_zK5618);
ZK_BIND_STUB(_zK5607);

namespace {

constexpr int32_t kPriceBytes = 5;
constexpr int32_t kPriceScale = 18;
constexpr int32_t kShownBytes = 11;
constexpr int32_t kShownDigits = 8;
constexpr int32_t kWideDigits = 18;
// -ZZZ,ZZ9.99: "-", ZZZ, ",", ZZ, 9, ".", 99; the flag word is the program's length.
constexpr unsigned char kShownProgram[] = {0x10, 0x62, 0x70, 0x61, 0x40, 0xE0, 0x41};
constexpr int32_t kShownFlags = sizeof kShownProgram;
const unsigned char* const kShownProgramEnd = kShownProgram + sizeof kShownProgram;

// The program characters: CR and DB letters, decimal point, separator, currency sign.
ZkKitProgram editing_program(const char* names, unsigned char* ws, const char* characters) {
  static const unsigned char image[] = {0x87};
  ZkKitProgram p = zk_kit_program(names, ws, 8, image, 0);
  std::memcpy(p.header.cr_letters, characters, 2);
  std::memcpy(p.header.db_letters, characters + 2, 2);
  p.header.decimal_point = characters[4];
  p.header.separator = characters[5];
  p.header.currency_sign[0] = characters[6];
  return p;
}

unsigned char edit_ws[4][8];
ZkKitProgram kiteda = editing_program("KITEDA\0", edit_ws[0], "CRDB.,$");
ZkKitProgram kitedd = editing_program("KITEDD\0", edit_ws[1], "CRDB.,$");
ZkKitProgram kitedc = editing_program("KITEDC\0", edit_ws[2], "CRDB,.$");
ZkKitProgram kitedw = editing_program("KITEDW\0", edit_ws[3], "CRDB.,$");
constexpr auto params2 = zk_kit_params<2>();
constexpr auto params3 = zk_kit_params<3>();

unsigned char* end_of(void** l, int i, int32_t bytes) {
  return static_cast<unsigned char*>(l[i]) + bytes;
}

int32_t move_through_a(void** l, ProgramFrame& frame) {
  _zK3712(end_of(l, 0, kPriceBytes), kPriceBytes, kPriceScale, &frame);
  _zK4602(kShownProgramEnd, end_of(l, 1, kShownBytes), kShownDigits | kShownFlags << 16,
          kPriceScale, &frame);
  return 0;
}

int32_t move_packed(void** l, ProgramFrame& frame) {
  _zK7002(end_of(l, 0, kPriceBytes), end_of(l, 1, kShownBytes), kShownDigits, kShownFlags,
          kPriceBytes, kShownProgramEnd, &frame);
  return 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t KITEDIT() { return 0; }

ZK_KIT_ENTRY int32_t KITEDA(ZK_KIT_ARGS) {
  return zk_kit_run(kiteda, params2.data(), ZK_KIT_ARGV, move_through_a);
}

ZK_KIT_ENTRY int32_t KITEDD(ZK_KIT_ARGS) {
  return zk_kit_run(kitedd, params2.data(), ZK_KIT_ARGV, move_packed);
}

ZK_KIT_ENTRY int32_t KITEDC(ZK_KIT_ARGS) {
  return zk_kit_run(kitedc, params2.data(), ZK_KIT_ARGV, move_through_a);
}

ZK_KIT_ENTRY int32_t KITEDW(ZK_KIT_ARGS) {
  return zk_kit_run(kitedw, params3.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      int64_t wide;
                      std::memcpy(&wide, l[0], sizeof wide);
                      const auto bits = static_cast<uint64_t>(wide);
                      unsigned char* digits_end = end_of(l, 1, kWideDigits);
                      _zK5618(digits_end, kWideDigits, static_cast<int32_t>(bits),
                              static_cast<int32_t>(bits >> 32), &frame);
                      const int64_t back = _zK5607(digits_end, kWideDigits, &frame);
                      std::memcpy(l[2], &back, sizeof back);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITEDIT)
ZK_KIT_NAME(KITEDA)
ZK_KIT_NAME(KITEDD)
ZK_KIT_NAME(KITEDC)
ZK_KIT_NAME(KITEDW)
ZK_KIT_ENTRY_NAMES_END;
