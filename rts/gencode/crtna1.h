// A 64-bit work register moved into a decimal accumulator as a double, family a1: one row per
// exported name, expanded by crtna1.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, target, is_signed)  _zKnnnn: shape R1 (scale, frame) moves R1, shape PAIR
//                                          (scale, low, high, frame) the pair, put into R2
//                                          first; into B (kWorkAccB) or A (kWorkAccA), unsigned
//                                          or signed; answers nothing
//   DEFAULT(nnnn, mmmm)                    _zKnnnn: _zKmmmm with scale code 20, same operands
//                                          without the scale
//   TWIN                                   (none in this family)
#pragma once

#include <cstdint>

#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnext.h"

// clang-format off
#define CRTNA1_R1_ROWS(ENTRY, DEFAULT, TWIN)                                                     \
  DEFAULT(a101, a102) ENTRY(a102, R1, kWorkAccB, false)                                          \
  DEFAULT(a105, a106) ENTRY(a106, R1, kWorkAccB, true)
#define CRTNA1_PAIR_ROWS(ENTRY, DEFAULT, TWIN)                                                   \
  DEFAULT(a103, a104) ENTRY(a104, PAIR, kWorkAccA, false)                                        \
  DEFAULT(a107, a108) ENTRY(a108, PAIR, kWorkAccA, true)
#define CRTNA1_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTNA1_R1_ROWS(ENTRY, DEFAULT, TWIN) CRTNA1_PAIR_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

// acc := the 64-bit value high:low (two's complement when is_signed) x 10^(scale - 20), in the
// binary floating form: form 0x28, status 0, E 0, origin tag 8, the double at byte 16. The
// double is the value correctly rounded (half to even): a value of at most 53 significant bits
// within 22 of scale code 20 by one exact conversion and one IEEE multiply or divide by an exact
// power of ten; any other through the extended format. A double past the largest finite one is
// an infinity with status 0x80; one below the smallest normal one (a denormal or zero) has status
// 0x40. Writes nothing but acc.
void crtn_reg_to_acc(uint32_t low, uint32_t high, DecimalAccumulator* acc, int32_t scale,
                     bool is_signed);


// The double nearest x x 10^n (x a regular extended value, not zero), through the extended
// format; beyond the tables' reach at once an infinity (n > 0) or zero. Range bits of the
// conversion (0x80 an infinity, 0x40 a denormal or zero) are ORed into *status. x is clobbered.
double crtn_ext_scale10_to_double(ExtValue* x, int64_t n, uint8_t* status);
// The binary floating acc := its double x 10^n (n of either sign), correctly rounded: by the exact
// double power for |n| up to 22, else through the extended format with its range bits ORed into
// acc's status. Zero, infinities and NaN stay as they are.
void crtn_float_scale10(DecimalAccumulator* acc, int64_t n);
