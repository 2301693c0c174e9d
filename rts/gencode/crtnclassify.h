// The class word of a decimal accumulator's value: what the numeric intrinsics and the
// exponentiation learn of an operand (zero, sign, size of its integer part, a fraction, an odd
// integer, exactly one) in one word. No state, no locks.
#pragma once

#include <cstdint>

#include "cobgen.h"
#include "rts/gencode/crtnacc.h"

// Class word bits.
inline constexpr uint32_t kClassValue = 0x03;        // a numeric value is present
inline constexpr uint32_t kClassFloating = 0x08;     // a floating-point item
inline constexpr uint32_t kClassNegative = 0x40;
inline constexpr uint32_t kClassFraction = 0x80;     // a nonzero fraction
inline constexpr uint32_t kClassDigits9 = 0x100;     // integer part of 1-9 digits
inline constexpr uint32_t kClassDigits18 = 0x200;    // 10-18
inline constexpr uint32_t kClassDigits38 = 0x400;    // 19-38
inline constexpr uint32_t kClassDigitsMore = 0x800;  // 39 or more
inline constexpr uint32_t kClassMagnitudeMask = 0xF00;
inline constexpr uint32_t kClassNaN = 0x8000;        // not a number (also: no such argument)
inline constexpr int kClassStatusShift = 16;         // the accumulator's status byte, bits 16-23
inline constexpr uint32_t kClassInfinite = 0x800000;
inline constexpr uint32_t kClassOdd = 0x10000000;    // an odd integer
inline constexpr uint32_t kClassOne = 0x30000000;    // 1 or -1 (includes kClassOdd)

// The magnitude bit of an integer part of digits digits (none for a pure fraction).
inline uint32_t crtn_class_magnitude(int digits) {
  if (digits <= 0) return 0;
  if (digits <= 9) return kClassDigits9;
  if (digits <= 18) return kClassDigits18;
  if (digits <= 38) return kClassDigits38;
  return kClassDigitsMore;
}

// The class word of acc's value. Decimal forms are read as normalised (a fixed-form acc is
// normalised in a copy; acc is not written): zero gives 0x03 with the sign; otherwise 0x03, the
// sign, the magnitude bit of the integer part's digit count (none below 1), 0x80 for nonzero
// digits right of the point, and for an integer whose units digit is odd 0x10000000 (0x30000000
// for 1 and -1). The binary floating form is classified from its double by the same magnitude
// thresholds (1, 10^9, 10^18, 10^38) with 0x80 for a nonzero fraction and no odd or one bits; an
// infinity adds 0x800000 and a NaN 0x8000. The status byte always lies in bits 16-23.
// Exported as if_acc_classify (cobgen.h); the library's own callers call this.
uint32_t crtn_acc_classify(const DecimalAccumulator* acc);
