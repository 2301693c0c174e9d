// The 64-bit register divide, and the family table of family 66 (expanded by crtn66.cpp into the
// entries and by tests into name lists; the register group's whole table is CRTN60_ROWS,
// crtn60.h).
//
//   ENTRY(nnnn, flags)  _zKnnnn(low, high, frame): R2 := the pair / R1 (crtn_reg_divide with
//                       flags); answers 1 when R1 is zero (R2 then holds the pair unchanged),
//                       else 0; generated code reads the quotient from R2
//   TWIN(nnnn, flags)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

#include <cstdint>

// clang-format off
#define CRTN66_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(6601, kRegUnsigned)  TWIN(6601, kRegUnsigned)                                             \
  ENTRY(6602, kRegSigned)
// clang-format on

// Flags of crtn_reg_divide: bit 0 the remainder instead of the quotient, bit 1 unsigned.
inline constexpr uint32_t kRegSigned = 0x00;
inline constexpr uint32_t kRegRemainder = 0x01;
inline constexpr uint32_t kRegUnsigned = 0x02;

// *dividend := *dividend / divisor, or the remainder with kRegRemainder. Signed operands are
// divided as magnitudes: the quotient is truncated toward zero and negated when the signs differ,
// the remainder takes the dividend's sign; all in uint64_t, so -2^63 / -1 wraps to -2^63 rather
// than trapping. Answers 1 for a zero divisor (the dividend unchanged), else 0.
inline int crtn_reg_divide(uint64_t divisor, uint64_t* dividend, uint32_t flags) {
  if (divisor == 0) return 1;
  uint64_t x = *dividend;
  uint64_t y = divisor;
  bool negate = false;
  if (!(flags & kRegUnsigned)) {
    const bool x_negative = x >> 63;
    const bool y_negative = y >> 63;
    if (x_negative) x = 0 - x;
    if (y_negative) y = 0 - y;
    negate = flags & kRegRemainder ? x_negative : x_negative != y_negative;
  }
  const uint64_t result = flags & kRegRemainder ? x % y : x / y;
  *dividend = negate ? 0 - result : result;
  return 0;
}
