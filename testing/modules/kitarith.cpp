// KITARITH: programs that carry out arithmetic statements through the decimal accumulator as
// compiled code does, on their own work area, each operation bound through the module's stubs:
//   KITARITH()                answers 0; calling it loads the module and makes its other
//                             programs known by name
//   KITMULR(a, b, c, area)    MULTIPLY a BY b GIVING c ROUNDED ON SIZE ERROR (c unchanged)
//   KITDIVR(a, b, c, area)    DIVIDE a BY b GIVING c ROUNDED ON SIZE ERROR (c unchanged)
//   KITDIVQ(a, b, q, r, area) DIVIDE a BY b GIVING q REMAINDER r ON SIZE ERROR (q and r
//                             unchanged); the remainder is a - q x b
//   KITREGS(a, b, c, area)    DIVIDE a BY b GIVING c on binary items through the 64-bit work
//                             registers (c unchanged, answer 1 when b is zero)
//   KITPOW3(y, x, area)       COMPUTE x = y ** 3 ON SIZE ERROR (x unchanged)
//   KITPOWR(y, x, area)       COMPUTE x ROUNDED = y ** 0.5 ON SIZE ERROR (x unchanged)
// Each copies its work area (kKitArithAreaBytes from W-128) into area and answers 1 on a size
// error, else 0. The items' layouts are those of modules/kitarith.h.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitarith.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zK3702);
ZK_BIND_STUB(_zK3712);
ZK_BIND_STUB(_zK3734);
ZK_BIND_STUB(_zK4002);
ZK_BIND_STUB(_zK4104);
ZK_BIND_STUB(_zK4202);
ZK_BIND_STUB(_zK4301);
ZK_BIND_STUB(_zK4302);
ZK_BIND_STUB(_tMc4405);
ZK_BIND_STUB(_zK3902);
ZK_BIND_STUB(_zK3903);
ZK_BIND_STUB(_tMc6001);
ZK_BIND_STUB(_tMc6009);
ZK_BIND_STUB(_zK6202);
ZK_BIND_STUB(_zK6601);
ZK_BIND_STUB(_tMc6013);
ZK_BIND_STUB(_zK4501);
ZK_BIND_STUB(_zKa108);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char arith_ws[3][8];
ZkKitProgram kitmulr = zk_kit_program("KITMULR\0", arith_ws[0], 8, empty_image, 0);
ZkKitProgram kitdivr = zk_kit_program("KITDIVR\0", arith_ws[1], 8, empty_image, 0);
ZkKitProgram kitdivq = zk_kit_program("KITDIVQ\0", arith_ws[2], 8, empty_image, 0);
constexpr auto arith_params4 = zk_kit_params<4>();
constexpr auto arith_params5 = zk_kit_params<5>();

void copy_area(const ProgramFrame& frame, void* area) {
  const unsigned char* w = static_cast<const unsigned char*>(frame.work_area2);
  std::memcpy(area, w - kKitArithAreaBelow, kKitArithAreaBytes);
}

// The end of linkage item i of bytes bytes: numeric items are given by their end.
unsigned char* end_of(void** l, int i, int32_t bytes) {
  return static_cast<unsigned char*>(l[i]) + bytes;
}

}  // namespace

ZK_KIT_ENTRY int32_t KITARITH() { return 0; }

ZK_KIT_ENTRY int32_t KITMULR(ZK_KIT_ARGS) {
  return zk_kit_run(kitmulr, arith_params4.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      _zK3702(end_of(l, 1, kKitMulFactorBytes), kKitMulFactorBytes,
                              kKitMulFactorScale, &frame);
                      _zK3712(end_of(l, 0, kKitMulFactorBytes), kKitMulFactorBytes,
                              kKitMulFactorScale, &frame);
                      _zK4202(&frame);
                      _zK3902(kKitMulProductScale, &frame);
                      const int32_t size_error =
                          _zK4002(kKitMulProductCode, kKitMulProductScale, &frame);
                      if (size_error == 0) {
                        _zK3734(end_of(l, 2, kKitMulProductBytes), kKitMulProductDigits,
                                kKitMulProductScale, &frame);
                      }
                      _zK3903(&frame);
                      copy_area(frame, l[3]);
                      return size_error;
                    });
}

ZK_KIT_ENTRY int32_t KITDIVR(ZK_KIT_ARGS) {
  return zk_kit_run(kitdivr, arith_params4.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      _zK3702(end_of(l, 1, kKitDivDivisorBytes), kKitDivDivisorBytes,
                              kScaleInteger, &frame);
                      _zK3712(end_of(l, 0, kKitDivDividendBytes), kKitDivDividendBytes,
                              kScaleInteger, &frame);
                      _zK4302(&frame);
                      _zK3902(kKitDivQuotientScale, &frame);
                      const int32_t size_error =
                          _zK4002(kKitDivQuotientCode, kKitDivQuotientScale, &frame);
                      if (size_error == 0) {
                        _zK3734(end_of(l, 2, kKitDivQuotientBytes), kKitDivQuotientDigits,
                                kKitDivQuotientScale, &frame);
                      }
                      _zK3903(&frame);
                      copy_area(frame, l[3]);
                      return size_error;
                    });
}

ZK_KIT_ENTRY int32_t KITDIVQ(ZK_KIT_ARGS) {
  return zk_kit_run(kitdivq, arith_params5.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      _zK3702(end_of(l, 1, kKitDivDivisorBytes), kKitDivDivisorBytes,
                              kScaleInteger, &frame);
                      _zK3712(end_of(l, 0, kKitDivDividendBytes), kKitDivDividendBytes,
                              kScaleInteger, &frame);
                      _zK4301(&frame);
                      int32_t size_error = _zK4002(0, kScaleInteger, &frame);
                      if (size_error == 0) {
                        _zK3734(end_of(l, 2, kKitDivDividendBytes), kKitDivDividendDigits,
                                kScaleInteger, &frame);
                        // r = a - q x b, from the quotient as stored.
                        _zK3702(end_of(l, 2, kKitDivDividendBytes), kKitDivDividendBytes,
                                kScaleInteger, &frame);
                        _zK3712(end_of(l, 1, kKitDivDivisorBytes), kKitDivDivisorBytes,
                                kScaleInteger, &frame);
                        _zK4202(&frame);
                        _tMc4405(&frame);
                        _zK3712(end_of(l, 0, kKitDivDividendBytes), kKitDivDividendBytes,
                                kScaleInteger, &frame);
                        _zK4104(&frame);
                        _zK3734(end_of(l, 3, kKitDivDivisorBytes), kKitDivDivisorDigits,
                                kScaleInteger, &frame);
                      }
                      copy_area(frame, l[4]);
                      return size_error;
                    });
}

// KITREGS: the register sequence of a binary DIVIDE with a scaled receiver. Generated code reads
// the pair slots straight from R2, as it addresses the registers itself.
namespace {
unsigned char regs_ws[8];
ZkKitProgram kitregs = zk_kit_program("KITREGS\0", regs_ws, 8, empty_image, 0);
}  // namespace

ZK_KIT_ENTRY int32_t KITREGS(ZK_KIT_ARGS) {
  return zk_kit_run(kitregs, arith_params4.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      unsigned char* w = static_cast<unsigned char*>(frame.work_area2);
                      int32_t low, high;
                      _tMc6009(end_of(l, 0, kKitRegsOperandBytes), kKitRegsOperandBytes, &frame);
                      std::memcpy(&low, w + kWorkR2, sizeof low);
                      std::memcpy(&high, w + kWorkR2High, sizeof high);
                      const int64_t scaled = _zK6202(kKitRegsPower, low, high, &frame);
                      _tMc6001(end_of(l, 1, kKitRegsOperandBytes), kKitRegsOperandBytes, &frame);
                      const int32_t zero_divisor = _zK6601(static_cast<int32_t>(scaled),
                                                           static_cast<int32_t>(scaled >> 32),
                                                           &frame);
                      if (zero_divisor == 0) {
                        _tMc6013(end_of(l, 2, kKitRegsResultBytes), kKitRegsResultBytes, &frame);
                      }
                      copy_area(frame, l[3]);
                      return zero_divisor;
                    });
}

// KITPOW3 and KITPOWR: COMPUTE with an exponentiation. The exponent literal is loaded into B as
// a one-byte packed item, the base into A, then the power, the size test and the store.
namespace {
unsigned char pow_ws[2][8];
ZkKitProgram kitpow3 = zk_kit_program("KITPOW3\0", pow_ws[0], 8, empty_image, 0);
ZkKitProgram kitpowr = zk_kit_program("KITPOWR\0", pow_ws[1], 8, empty_image, 0);
constexpr auto pow_params = zk_kit_params<3>();
const unsigned char literal_3[1] = {0x3C};    // 3
const unsigned char literal_half[1] = {0x5C};  // .5 at scale code 19
}  // namespace

namespace {
// COMPUTE x = y ** literal ON SIZE ERROR, y S9(5)V99 COMP-3, no ROUNDED.
int32_t compute_power(void** l, ProgramFrame& frame, const unsigned char* literal,
                      int32_t literal_scale) {
  _zK3702(literal + 1, 1, literal_scale, &frame);
  _zK3712(end_of(l, 0, kKitPowCubedBytes), kKitPowCubedBytes, kKitPowScale, &frame);
  _zK4501(&frame);
  const int32_t size_error = _zK4002(kKitPowCode, kKitPowScale, &frame);
  if (size_error == 0) _zK3734(end_of(l, 1, kKitPowBytes), kKitPowDigits, kKitPowScale, &frame);
  copy_area(frame, l[2]);
  return size_error;
}
}  // namespace

ZK_KIT_ENTRY int32_t KITPOW3(ZK_KIT_ARGS) {
  return zk_kit_run(kitpow3, pow_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      return compute_power(l, frame, literal_3, kScaleInteger);
                    });
}

ZK_KIT_ENTRY int32_t KITPOWR(ZK_KIT_ARGS) {
  return zk_kit_run(kitpowr, pow_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      _zK3702(literal_half + 1, 1, kScaleInteger - 1, &frame);
                      _zK3712(end_of(l, 0, kKitPowBytes), kKitPowBytes, kKitPowScale, &frame);
                      _zK4501(&frame);
                      _zK3902(kKitPowScale, &frame);
                      const int32_t size_error = _zK4002(kKitPowCode, kKitPowScale, &frame);
                      if (size_error == 0) {
                        _zK3734(end_of(l, 1, kKitPowBytes), kKitPowDigits, kKitPowScale, &frame);
                      }
                      _zK3903(&frame);
                      copy_area(frame, l[2]);
                      return size_error;
                    });
}

// KITPOWL: COMPUTE with an exponent off the decimal road; KITREGA: a register into A.
namespace {
unsigned char regpow_ws[2][8];
ZkKitProgram kitpowl = zk_kit_program("KITPOWL\0", regpow_ws[0], 8, empty_image, 0);
ZkKitProgram kitrega = zk_kit_program("KITREGA\0", regpow_ws[1], 8, empty_image, 0);
constexpr auto rega_params = zk_kit_params<2>();
const unsigned char literal_point3[1] = {0x3C};  // .3 at scale code 19
}  // namespace

ZK_KIT_ENTRY int32_t KITPOWL(ZK_KIT_ARGS) {
  return zk_kit_run(kitpowl, pow_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      return compute_power(l, frame, literal_point3, kScaleInteger - 1);
                    });
}

ZK_KIT_ENTRY int32_t KITREGA(ZK_KIT_ARGS) {
  return zk_kit_run(kitrega, rega_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      int64_t v;
                      std::memcpy(&v, l[0], sizeof v);
                      _zKa108(kKitRegAScale, static_cast<int32_t>(v),
                              static_cast<int32_t>(v >> 32), &frame);
                      copy_area(frame, l[1]);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITARITH)
ZK_KIT_NAME(KITMULR)
ZK_KIT_NAME(KITDIVR)
ZK_KIT_NAME(KITDIVQ)
ZK_KIT_NAME(KITREGS)
ZK_KIT_NAME(KITPOW3)
ZK_KIT_NAME(KITPOWR)
ZK_KIT_NAME(KITPOWL)
ZK_KIT_NAME(KITREGA)
ZK_KIT_ENTRY_NAMES_END;
