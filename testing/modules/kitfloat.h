// What KITFLOAT's programs (modules/kitfloat.cpp) share with the tests: the items of the
// statement they carry out and the compile flag of the program that keeps IEEE items.
#pragma once

#include <cstdint>

// COMPUTE c ROUNDED, y = x * d ON SIZE ERROR ...: x COMP-1 (4 bytes) or COMP-2 (8 bytes), d PIC
// 9(3)V99 DISPLAY (5 digits), c S9(7)V99 COMP-3 (5 bytes), y COMP-2.
inline constexpr int32_t kKitFloatShortBytes = 4, kKitFloatLongBytes = 8;
inline constexpr int32_t kKitFloatFactorDigits = 5, kKitFloatFactorScale = 18;
inline constexpr int32_t kKitFloatPackedBytes = 5, kKitFloatPackedDigits = 9,
                         kKitFloatPackedScale = 18, kKitFloatPackedCode = 11;  // 18 - 7 integers

// The answer's bits: c did not fit (c unchanged), y did not fit (y unchanged).
inline constexpr int32_t kKitFloatPackedSizeError = 1, kKitFloatLongSizeError = 2;

// The compile flag of KITFLTI's header: its floating-point items are IEEE whatever the run time's
// format.
inline constexpr uint16_t kKitFloatIeeeFlag = 0x4000;
