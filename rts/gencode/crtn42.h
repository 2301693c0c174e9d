// Decimal accumulator multiply, and the shared ground of multiply and divide: the base-10000
// limbs the long arithmetic works in, halving of the digits, and the accumulator's one. Also the
// family table of the multiply, divide, negate, absolute-value and exchange entries (families 42
// to 44; the exponentiation of family 45 joins the same table), expanded by crtn42.cpp,
// crtn43.cpp and crtn44.cpp, each into its own family's entries, and by tests into name lists.
//
//   ENTRY(nnnn, ...)   _zKnnnn(frame): the operation on the frame's accumulators; the divides
//                      answer 1 on a zero divisor, else 0; the others answer nothing
//   DEFAULT(nnnn, mmmm) (none in these families)
//   TWIN(nnnn, ...)    _tMcnnnn(frame): the same operation as an ordinary call (_tMc4405, the
//                      exchange of A and B, has no register-form entry)
//
// Everything works on the accumulators it is given or on the calling program's A and B; every
// other intermediate (limbs, doubled divisors, the scratch accumulator's would-be contents) is
// local, so the scratch accumulator at W-80 keeps what the ROUNDED pair saved there. Nothing
// keeps state, takes a lock or allocates.
#pragma once

#include <cstdint>

#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn43.h"
#include "rts/gencode/crtn44.h"
#include "rts/gencode/crtn45.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnnib.h"

// clang-format off
#define CRTN42_MULTIPLY_ROWS(ENTRY, DEFAULT, TWIN)                                               \
  ENTRY(4201, kArithDecimal39)                                                                    \
  ENTRY(4202, kArithDecimal39) TWIN(4202, kArithDecimal39)
#define CRTN42_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN42_MULTIPLY_ROWS(ENTRY, DEFAULT, TWIN)                                                      \
  CRTN43_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN44_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN45_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

// The form tests and the form a mode gives, shared by families 39 and 42-44.
inline bool crtn_acc_is_float(const DecimalAccumulator* acc) {
  return (acc->form & kFormFloatMask) == kFormFloat;
}
inline bool crtn_acc_is_fixed(const DecimalAccumulator* acc) {
  return (acc->form & kFormFloatMask) == 0;
}
inline uint8_t crtn_form_of_mode(uint32_t mode) { return static_cast<uint8_t>(mode & ~0x40u); }
// The lowest count digits of acc (0 to 40) cleared.
inline void crtn_digits_clear_low(DecimalAccumulator* acc, int count) {
  for (int w = 0; w < kAccWords && count > 0; ++w, count -= 8) {
    const uint32_t keep = count >= 8 ? 0 : ~0u << (4 * count);
    acc_word_set(acc, w, acc_word(acc, w) & keep);
  }
}

// Base-10000 limbs: the significant digits of an accumulator from the top, four to a limb, the
// last limb padded with zeros below. Ten limbs hold all 40 digits.
// The leading extent digits of a normal accumulator (extent at most kBinaryDigits) as a binary
// integer.
inline constexpr int kBinaryDigits = 19;
inline uint64_t binary_digits(const DecimalAccumulator* acc, int extent) {
  return static_cast<uint64_t>(nib_to_binary(nib_shift_down(nib_read(acc), kAccDigits - extent)));
}

inline constexpr int kAccLimbs = 10;
inline constexpr uint32_t kLimbBase = 10000;

// The significant digits of acc (40 minus the position of its lowest nonzero digit) as limbs from
// the top into limbs[0..]; answers the number written (0 for zero digits, at most kAccLimbs).
int crtn_digits_to_limbs(const DecimalAccumulator* acc, uint16_t* limbs);
// count limbs (at most kAccLimbs, each below 10000) from the top into acc's digits from digit 39
// down; the digits below them become zero. Form, status and exponent are not touched.
void crtn_limbs_to_digits(const uint16_t* limbs, int count, DecimalAccumulator* acc);

// dst digits = src digits halved (the lowest digit's odd half lost). When the top digit becomes
// 0 the digits are shifted up one place and the answer is -1, else 0. src may be dst; only the
// digits are written.
int crtn_digits_halve(const DecimalAccumulator* src, DecimalAccumulator* dst);

// acc := 1 in the mode's form: digit 1 with E = 32768 and the mode (without 0x40) as form byte,
// or, for a mode of kind 0, the double 1.0 in the binary floating form. Status 0.
void crtn_acc_set_one(DecimalAccumulator* acc, uint32_t mode);
// acc := digit 1 with E = 32768 and the given form byte, status 0.
void crtn_acc_set_one_decimal(DecimalAccumulator* acc, uint8_t form);

// A := A x B on the frame's accumulators in the arithmetic mode (crtn41.h). A takes B's status
// bits and is left alone when they mark it unusable. A zero A stays as it was; a zero B makes A
// zero in the mode's form. Otherwise A becomes the exact product truncated to 39 leading digits
// (32 for kind 2), its form the mode (without 0x40) with the sign of the product, E range-checked:
// past the mode's range overflow (E 65535, status 0x80) or underflow (E 1, status 0x40). A binary
// floating operand or mode kind 0 makes both operands doubles and A their product, a double.
void crtn_acc_multiply(ProgramFrame* frame, uint32_t mode);

// The steps every decimal multiply and divide starts with: A's status takes B's, and null is the
// answer when it is then unusable (A left as it is); with a binary floating operand or mode kind
// 0 both become doubles (B into b_normal, answered; A in place; the status merged again) and the
// caller works on the doubles; otherwise a fixed-form B is normalised into b_normal (the operand then
// answered) and a fixed-form A in place.
// The common case, both operands normal decimals in a decimal mode, is inline: there is nothing
// to convert.
const DecimalAccumulator* crtn_acc_operands_any(DecimalAccumulator* a, const DecimalAccumulator* b,
                                                 uint32_t mode, DecimalAccumulator* b_normal);
inline const DecimalAccumulator* crtn_acc_operands(DecimalAccumulator* a,
                                                    const DecimalAccumulator* b, uint32_t mode,
                                                    DecimalAccumulator* b_normal) {
  const auto normal = [](const DecimalAccumulator* x) {
    return !crtn_acc_is_float(x) && !crtn_acc_is_fixed(x);
  };
  if ((mode & kArithKindMask) == 0 || !normal(a) || !normal(b)) {
    return crtn_acc_operands_any(a, b, mode, b_normal);
  }
  a->status |= b->status;
  return (a->status & kStatusUnusable) ? nullptr : b;
}

// The steps every decimal multiply and divide ends with: E := exponent range-checked in the mode,
// the digits := digits with those below the mode's kind's precision cleared, written at once.
// Shared with the divide (crtn43). Inline: passed by value across a call, the 160-bit digits go
// through the stack in pieces and are read back whole, which stalls the read.
inline void crtn_acc_finish_product(DecimalAccumulator* a, uint8_t form, uint8_t status,
                                    Nibbles digits, int exponent, uint32_t mode) {
  if (crtn_exponent_over(exponent, mode)) {
    exponent = kExpOverflow;
    status |= kStatusOverflow;
  } else if (crtn_exponent_under(exponent, mode)) {
    exponent = kExpUnderflow;
    status |= kStatusUnderflow;
  }
  acc_header_set(a, form, status, static_cast<uint16_t>(exponent));
  digits.lo &= (mode & kArithKindMask) == kArithDecimal32 ? ~u128{0xFFFFFFFFu} : ~u128{0xF};
  nib_write(a, digits);
}
inline void crtn_acc_finish_product(DecimalAccumulator* a, Nibbles digits, int exponent,
                                    uint32_t mode) {
  crtn_acc_finish_product(a, a->form, a->status, digits, exponent, mode);
}
