// Decimal accumulator exponentiation: the rows of family 45 in the table of crtn42.h, and the
// worker the numeric intrinsics also call with their own modes.
//
//   ENTRY(nnnn, mode)   _zKnnnn(frame): A := A ** B in the arithmetic mode; answers nothing,
//                       errors are left in A's status
//   TWIN(nnnn, mode)    _tMcnnnn(frame): the same
//
// The power works on the frame's A (the base) and B (the exponent). B is left as it was, except
// that a negative exponent leaves the positive power in it (the reciprocal is taken by dividing
// 1 by B); every other intermediate is local. No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN45_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(4501, kArithDecimal39) TWIN(4501, kArithDecimal39)                                        \
  ENTRY(4503, kArithStandard)                                                                     \
  ENTRY(4505, kArithFloat)
// clang-format on

// How an exponent's magnitude is raised to in decimal: |B| = m x 2^-j with m odd, s the bit
// length of m and k = s - j the number of integer bits. The decimal road takes n = k - s
// squarings (n > 0) or square roots (n < 0), then raises to m by square-and-multiply.
struct PowerBits {
  uint32_t m;
  int s;
  int k;
};

// The bits of the magnitude of the exponent b (normal form or binary floating, not zero), read
// from the extended format, which holds every such m x 2^-j exactly: true with *bits when m is
// below 2^32, else false (the logarithm road).
bool crtn_power_bits(const DecimalAccumulator* b, PowerBits* bits);
// Whether the decimal road raises to an exponent of these bits: k <= 32 and 7s - 6k <= 32, which
// bounds the digits the squarings and roots can keep exact enough. Every other exponent takes
// the logarithm road.
inline bool crtn_power_decimal(const PowerBits& bits) {
  return bits.k <= 32 && 7 * bits.s - 6 * bits.k <= 32;
}

// A := A ** B on the frame's accumulators in the arithmetic mode (crtn41.h).
// - A takes B's status; when it then marks A unusable A is left as it was. Fixed forms count
//   normalised (A normalised in place).
// - 0 ** 0, 0 ** a negative exponent and a negative base ** a non-integer exponent set status
//   0x04 and leave A's value.
// - A zero base and an exponent of exactly +1 leave A; an exponent of 0 and a base of 1 or -1
//   give 1 in the mode's form (status kept), negative only for -1 ** an odd integer.
// - Otherwise, for an exponent on the decimal road (crtn_power_decimal), |A| is squared or
//   rooted and raised by square-and-multiply with the multiply and square root in the mode,
//   each step truncating as those do, and stopping at the first step that leaves A unusable
//   (overflow 0x80 or underflow 0x40 in the mode's range); the result takes the mode's form and
//   is negative for a negative base ** an odd integer. A negative exponent then divides 1 by
//   the power left in B (39 quotient digits, 32 in kind 2); when the power itself was past the
//   range its reciprocal is past the other end: overflow becomes underflow (E 1, status 0x40)
//   and underflow overflow (E 65535, status 0x80).
// - Any other exponent takes the logarithm road: 2^(|B| x log2 |A|) in the extended format, to
//   the digits its exponential trusts, then the reciprocal as above for a negative exponent.
// - A binary floating A always takes the logarithm road with B's sign kept in it and stays a
//   double (1.0 for an exponent of 0); a binary floating B is read from its double. Mode kind 0
//   makes both operands doubles and takes that road too.
void crtn_acc_power(ProgramFrame* frame, uint32_t mode);
