// Square root of the decimal accumulator, the root the exponentiation takes for exponents with a
// fractional power of two and the numeric intrinsics take directly. No entries of its own.
#pragma once

#include <cstdint>

#include "rts/loader/xestate.h"

// A := the square root of A on the frame's accumulator, in the arithmetic mode (crtn41.h). A is
// left alone when its status marks it unusable (a bit above 0x03), and when it is zero. A
// negative A gets status 0x04 and keeps its value. Otherwise A becomes the exact root truncated
// (never rounded) to 39 leading digits (32 for kind 2), its exponent half the value's, its form
// ORed with the mode (without 0x40). A fixed-form A is normalised first. Touches nothing but A.
// A binary floating A takes crtn_float_sqrt (crtnext.h); a decimal A in a mode of kind 0 becomes
// a double first and takes it too.
void crtn_acc_sqrt(ProgramFrame* frame, uint32_t mode);
