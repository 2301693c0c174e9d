// Decimal accumulator divide: the rows of family 43 in the table of crtn42.h, and the worker the
// numeric intrinsics also call with their own modes and quotient lengths.
//
//   ENTRY(nnnn, digits)   _zKnnnn(frame): A := A / B with digits quotient digits (0: down to
//                         the units), answers 1 on a zero divisor, else 0
//   TWIN(nnnn, digits)    _tMcnnnn(frame): the same
#pragma once

#include <cstdint>

#include "rts/loader/xestate.h"

// clang-format off
#define CRTN43_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(4301, 0)                                                                                  \
  ENTRY(4302, 39) TWIN(4302, 39)
// clang-format on

// A := A / B on the frame's accumulators in the arithmetic mode (crtn41.h). A takes B's status
// bits and is left alone when they mark it unusable (answer 0). A zero B makes A a divide by
// zero: form the mode, status 0x08, E 65535, zero digits; answer 1. A zero A stays as it was.
// Otherwise A becomes the quotient truncated (never rounded) to digits leading digits and to
// the precision of the mode's kind (39, or 32 for kind 2); digits 0 means down to the unit of
// scale code scale (at most 39 digits), and a quotient below that unit becomes 1 followed by
// zeros, which any store at that scale truncates to zero. Divisors whose digits are 1, 2, 4, 8,
// 16, 32 or 64 halve the dividend, whose lowest digit may then lose half a unit. The exponent is
// range-checked as the multiply's; A's form takes the mode (without 0x40). Answers 0. A binary
// floating operand or mode kind 0 makes both operands doubles and A their quotient, a double; a
// zero divisor then adds status 0x08 and answers 1.
int32_t crtn_acc_divide(ProgramFrame* frame, uint32_t mode, int32_t digits, int32_t scale);
