// What KITARITH's programs (modules/kitarith.cpp) share with the tests: the items of each
// statement and the part of the work area a program copies out after it.
#pragma once

#include <cstdint>

// The work area from W-128 (accumulator B) up to W+8 (past the size-error byte at W), as a
// program leaves it.
inline constexpr int kKitArithAreaBelow = 128;
inline constexpr int kKitArithAreaBytes = kKitArithAreaBelow + 8;

// MULTIPLY a BY b GIVING c ROUNDED: a and b S9(9)V99 COMP-3, c S9(15)V9 COMP-3.
inline constexpr int32_t kKitMulFactorBytes = 6, kKitMulFactorDigits = 11, kKitMulFactorScale = 18;
inline constexpr int32_t kKitMulProductBytes = 9, kKitMulProductDigits = 16,
                         kKitMulProductScale = 19, kKitMulProductCode = 3;  // 18 - 3 integers
// DIVIDE a BY b GIVING c ROUNDED, DIVIDE a BY b GIVING q REMAINDER r: a S9(18) COMP-3, b S9(9)
// COMP-3, c S9(9)V99 COMP-3, q S9(18) COMP-3, r S9(9) COMP-3.
inline constexpr int32_t kKitDivDividendBytes = 10, kKitDivDividendDigits = 18;
inline constexpr int32_t kKitDivDivisorBytes = 5, kKitDivDivisorDigits = 9;
inline constexpr int32_t kKitDivQuotientBytes = 6, kKitDivQuotientDigits = 11,
                         kKitDivQuotientScale = 18, kKitDivQuotientCode = 9;  // 18 - 9 integers

// KITREGS(a, b, c, area): DIVIDE a BY b GIVING c through the 64-bit work registers, c with two
// decimal places: a and b PIC 9(9) COMP (4 bytes, big-endian), c PIC 9(16)V99 COMP (8 bytes);
// c = a x 10^2 / b truncated, c unchanged and answer 1 when b is zero.
inline constexpr int32_t kKitRegsOperandBytes = 4, kKitRegsResultBytes = 8, kKitRegsPower = 2;

// KITPOW3(y, x, area): COMPUTE x = y ** 3 ON SIZE ERROR (x unchanged): y S9(5)V99 COMP-3, x
// S9(9)V99 COMP-3. KITPOWR(y, x, area): COMPUTE x ROUNDED = y ** 0.5 ON SIZE ERROR: y and x
// S9(9)V99 COMP-3. Each copies its work area into area and answers 1 on a size error, else 0.
inline constexpr int32_t kKitPowCubedBytes = 4;
inline constexpr int32_t kKitPowBytes = 6, kKitPowDigits = 11, kKitPowScale = 18,
                         kKitPowCode = 9;  // 18 - 9 integers

// KITPOWL(y, x, area): COMPUTE x = y ** 0.3 ON SIZE ERROR (the logarithm road): y S9(5)V99 COMP-3
// (kKitPowCubedBytes), x S9(9)V99 COMP-3 (kKitPowBytes). KITREGA(v, area): a 64-bit signed
// register value v (native int64) moved into A as a double at scale code kKitRegAScale (two
// decimal places). Each copies its work area into area; KITPOWL answers 1 on a size error.
inline constexpr int32_t kKitRegAScale = 18;
