// Decimal accumulator add, subtract and compare, and the entries of family 41 (table in crtn41.h).
//
// The digits are added and subtracted a word (16 or 8 digits) at a time: each nibble is
// biased by 6, so that a decimal carry out of a nibble is a binary carry, and the bias is taken
// back from the nibbles that did not carry (a borrow needs no bias: 6 comes off the nibbles that
// borrowed). The operand with the smaller exponent is aligned in a local copy unless it is A
// itself, the result. The compare works on copies only: the numeric intrinsics keep the current
// extreme in A between compares. No state, no locks, no allocation.
#include "rts/gencode/crtn41.h"

#include <algorithm>
#include <cmath>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnnib.h"

RT_MODULE_VERSION("crtn41");

namespace {

// The digits of acc shifted down by places (0 or more).
inline Nibbles digits_down(const DecimalAccumulator* acc, int places) {
  return places >= kAccDigits ? Nibbles{0, 0} : nib_shift_down(nib_read(acc), places);
}

// The scale code handed to the compare's rounding: so low that the ROUNDED bit of a form never
// cuts the digits at an item's scale (a compare has no receiving item).
inline constexpr int32_t kCompareNoScale = -100000;

inline bool is_float(const DecimalAccumulator* acc) {
  return (acc->form & kFormFloatMask) == kFormFloat;
}
inline bool is_fixed(const DecimalAccumulator* acc) { return (acc->form & kFormFloatMask) == 0; }
inline bool negative(const DecimalAccumulator* acc) { return acc->form & kFormNegative; }
inline uint8_t form_of_mode(uint32_t mode) {
  return static_cast<uint8_t>(mode & ~kArithSubtractBit);
}

// acc normalised into copy when it is in the fixed form; the operand to use.
inline const DecimalAccumulator* normal(const DecimalAccumulator* acc, DecimalAccumulator* copy) {
  if (!is_fixed(acc)) return acc;
  *copy = *acc;
  crtn_acc_normalise(copy);
  return copy;
}

// A zero A in the mode's form: what equal magnitudes leave.
inline int make_zero(DecimalAccumulator* a, uint32_t mode) {
  crtn_acc_init(a, form_of_mode(mode));
  return 0;
}

// Steps common to every decimal result: the kind's digits kept (32 for kind 2, else 39), the
// mode in the form, the sign answered.
inline int finish(DecimalAccumulator* a, uint32_t mode) {
  const uint32_t low = acc_word(a, 0);
  acc_word_set(a, 0, (mode & kArithKindMask) == kArithDecimal32 ? 0 : low & ~0xFu);
  a->form |= form_of_mode(mode);
  if (a->exponent == kExpZero) return 0;
  return negative(a) ? -1 : 1;
}

// |A| := |A| + |B| at the larger exponent; digits of the smaller operand below the result's
// lowest digit are lost.
void add_magnitudes(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode) {
  const int d = static_cast<int>(b->exponent) - static_cast<int>(a->exponent);
  const Nibbles x = d > 0 ? digits_down(a, d) : nib_read(a);
  const Nibbles y = d < 0 ? digits_down(b, -d) : nib_read(b);
  Nibbles r;
  const uint32_t carry = nib_add(x, y, &r);
  int exponent = std::max(a->exponent, b->exponent);
  if (carry) {
    r = nib_shift_down(r, 1);
    r.hi |= kTopDigitOne;
    ++exponent;
  }
  nib_write(a, r);
  if (carry && crtn_exponent_over(exponent, mode)) {
    a->exponent = kExpOverflow;
    a->status |= kStatusOverflow;
    return;
  }
  a->exponent = static_cast<uint16_t>(exponent);
}

// |A| := the difference of the magnitudes, A's sign inverted where |B| is the larger; the
// smaller operand's digits shifted out below the larger's lowest digit borrow one, so that the
// difference is truncated toward zero. Answers false when the difference is zero (A then zero).
bool subtract_magnitudes(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode) {
  const int d = static_cast<int>(b->exponent) - static_cast<int>(a->exponent);
  int larger;
  if (d == 0) {
    const int order = crtn_acc_compare_digits(a, b);
    if (order == 0) return false;
    if (order > 0) {  // |A| < |B|
      a->form ^= kFormNegative;
      crtn_digits_sub(a, b, a, 0);
    } else {
      crtn_digits_sub(b, a, a, 0);
    }
    larger = a->exponent;
  } else {
    const bool b_larger = d > 0;
    const int places = b_larger ? d : -d;
    const DecimalAccumulator* smaller = b_larger ? a : b;
    const uint32_t borrow = crtn_acc_digit_extent(smaller, kAccDigits) + places > kAccDigits;
    DecimalAccumulator aligned;
    crtn_acc_shift_down(smaller, &aligned, places);
    if (b_larger) {
      a->form ^= kFormNegative;
      larger = b->exponent;
      crtn_digits_sub(&aligned, b, a, borrow);
    } else {
      larger = a->exponent;
      crtn_digits_sub(&aligned, a, a, borrow);
    }
  }
  const int count = crtn_acc_left_justify(a);
  // 1 followed by zeros less a borrow for digits that lay wholly below it: the truncated
  // difference is zero.
  if (count == 0) return false;
  int exponent = larger + 1 - count;
  if (crtn_exponent_under(exponent, mode)) {
    a->exponent = kExpUnderflow;
    a->status |= kStatusUnderflow;
  } else {
    a->exponent = static_cast<uint16_t>(exponent);
  }
  return true;
}

// All ones when flag is set, else zero: selects made of masks, not branches on operand data the
// predictor cannot learn (signs, which operand is larger, a carry).
inline uint64_t mask64(bool flag) { return uint64_t{0} - flag; }

// Whether any nibble of v is above 9: bit 3 set with bit 2 or bit 1.
inline bool above_nine(uint64_t v) {
  return ((v >> 3) & ((v >> 2) | (v >> 1)) & 0x1111111111111111ULL) != 0;
}

// Digits 8-39 as two words: digits 8-23 and 24-39.
struct Digits8To39 {
  uint64_t low, high;
};

// x + y + carry_in digit by digit; answers the carry out of digit 39.
inline bool digits_add(Digits8To39 x, Digits8To39 y, bool carry_in, Digits8To39* r) {
  uint32_t carry, top;
  r->low = nib_add_word(x.low, y.low, carry_in, &carry);
  r->high = nib_add_word(x.high, y.high, carry, &top);
  return top;
}

// The add or subtract of two nonzero operands in the normal form at different exponents, whose
// digits all lie in digits 8-39 and keep there once aligned (no digit is lost), as most items'
// operands do: the result is exact but for the lowest digit of a sum one digit longer. The
// operand with the larger exponent, the larger magnitude, is taken by masks; a subtraction adds
// the nines' complement and 1, so that one decimal add serves both. Only the operands' shape
// and the exponent range's edges branch, not the signs or which operand is larger. Answers
// false, A untouched, for operands of another shape.
bool addsub_digits_8_to_39(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode,
                           int* answer) {
  const Nibbles na = nib_read(a), nb = nib_read(b);
  const uint64_t a_low = nib_word_low(na), b_low = nib_word_low(nb);
  if ((static_cast<uint32_t>(a_low) | static_cast<uint32_t>(b_low)) != 0) return false;
  const uint64_t a_mid = nib_word_mid(na), b_mid = nib_word_mid(nb);
  // Nibbles above 9 (from items that are not numeric) go the general road, whose word bounds
  // and subtraction give them their own results.
  if (above_nine(a_low | b_low) | above_nine(a_mid) | above_nine(b_mid) |
      above_nine(uint64_t{na.hi} << 32 | nb.hi)) {
    return false;
  }
  const Digits8To39 ta{a_mid << 32 | a_low >> 32, uint64_t{na.hi} << 32 | a_mid >> 32};
  const Digits8To39 tb{b_mid << 32 | b_low >> 32, uint64_t{nb.hi} << 32 | b_mid >> 32};
  const int ea = a->exponent, eb = b->exponent;
  const int d = eb - ea;
  const bool b_larger = d > 0;
  const uint64_t swap = mask64(b_larger);
  const uint64_t low_swap = (ta.low ^ tb.low) & swap, high_swap = (ta.high ^ tb.high) & swap;
  const Digits8To39 x{ta.low ^ low_swap, ta.high ^ high_swap};
  const Digits8To39 y_full{tb.low ^ low_swap, tb.high ^ high_swap};
  // The smaller operand moves down d places; none of its digits may fall below digit 8.
  const int bits = 4 * (d < 0 ? -d : d);
  if ((y_full.low | y_full.high) == 0) return false;  // a zero with an exponent: not normal
  const int trailing =
      y_full.low ? std::countr_zero(y_full.low) : 64 + std::countr_zero(y_full.high);
  if (bits > trailing) return false;
  const u128 y_wide = (static_cast<u128>(y_full.high) << 64 | y_full.low) >> bits;
  Digits8To39 y{static_cast<uint64_t>(y_wide), static_cast<uint64_t>(y_wide >> 64)};

  // x + y, or x + (10^32 - 1 - y) + 1 = x - y + 10^32: a difference always carries out of digit
  // 39, x being above y.
  const bool subtract = ((a->form ^ b->form ^ mode) & kFormNegative) != 0;
  constexpr uint64_t kNines = 0x9999999999999999ULL;
  const uint64_t complement = mask64(subtract);
  y = {y.low ^ ((y.low ^ (kNines - y.low)) & complement),
       y.high ^ ((y.high ^ (kNines - y.high)) & complement)};
  Digits8To39 r;
  const bool carry = digits_add(x, y, subtract, &r);

  // A sum one digit longer moves down a place, its lowest digit into digit 7.
  const bool longer = carry & !subtract;
  const uint64_t shift = mask64(longer);
  const uint64_t spilled = r.low & 0xF & shift;
  r = {r.low ^ (((r.low >> 4 | r.high << 60) ^ r.low) & shift),
       r.high ^ (((r.high >> 4 | uint64_t{1} << 60) ^ r.high) & shift)};
  if ((r.low | r.high) == 0) {  // a difference, only from an operand whose top digit is zero
    *answer = make_zero(a, mode);
    return true;
  }
  // Only a difference can begin with zeros (a sum begins with the larger operand's top digit).
  const int zeros =
      ((r.high ? std::countl_zero(r.high) : 64 + std::countl_zero(r.low)) >> 2) &
      -static_cast<int>(subtract);
  const u128 justified = (static_cast<u128>(r.high) << 64 | r.low) << (4 * zeros);
  const int exponent = std::max(ea, eb) + longer - zeros;

  const uint8_t form = static_cast<uint8_t>(
      (a->form ^ (kFormNegative & -static_cast<int>(subtract & b_larger))) | form_of_mode(mode));
  uint8_t status = a->status;
  uint16_t stored_exponent = static_cast<uint16_t>(exponent);
  if (longer && crtn_exponent_over(exponent, mode)) {
    stored_exponent = kExpOverflow;
    status |= kStatusOverflow;
  } else if (subtract && crtn_exponent_under(exponent, mode)) {
    stored_exponent = kExpUnderflow;
    status |= kStatusUnderflow;
  }
  // Digits 0-7 hold at most the spilled digit, which kind 2 does not keep.
  const uint64_t digit_7 = (mode & kArithKindMask) == kArithDecimal32 ? 0 : spilled << 28;
  const auto low = static_cast<uint64_t>(justified);
  acc_header_set(a, form, status, stored_exponent);
  nib_write(a, nib_of_words(low << 32 | digit_7, static_cast<uint64_t>(justified >> 32),
                            static_cast<uint32_t>(justified >> 96)));
  *answer = 1 - ((form & kFormNegative) >> 5);
  return true;
}

// The compare of two operands in the normal form: 1 when a is larger, -1 smaller, 0 equal.
int compare_normal(const DecimalAccumulator* a, const DecimalAccumulator* b) {
  const int a_sign = a->exponent == kExpZero ? 0 : negative(a) ? -1 : 1;
  if (b->exponent == kExpZero) return a_sign;
  if (a_sign == 0 || negative(a) != negative(b)) return negative(b) ? 1 : -1;
  int order;
  if (a->exponent != b->exponent) {
    order = a->exponent > b->exponent ? 1 : -1;
  } else {
    order = -crtn_acc_compare_digits(a, b);
  }
  return negative(a) ? -order : order;
}

}  // namespace

// Both operands are read whole before out is written, so out may be either.
int crtn_digits_add(const DecimalAccumulator* x, const DecimalAccumulator* y,
                    DecimalAccumulator* out) {
  Nibbles r;
  const uint32_t carry = nib_add(nib_read(x), nib_read(y), &r);
  if (carry) {
    r = nib_shift_down(r, 1);
    r.hi |= kTopDigitOne;
  }
  nib_write(out, r);
  return static_cast<int>(carry);
}

void crtn_digits_sub(const DecimalAccumulator* x, const DecimalAccumulator* y,
                     DecimalAccumulator* out, uint32_t borrow) {
  Nibbles r;
  nib_sub(nib_read(x), nib_read(y), &r, borrow);
  nib_write(out, r);
}

int crtn_acc_addsub(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode) {
  a->status |= b->status;
  if (a->status & kStatusUnusable) return 0;
  if ((mode & kArithKindMask) == 0 || is_float(a) || is_float(b)) {
    return crtn_acc_float_addsub(b, a, mode);
  }
  DecimalAccumulator b_normal;
  b = normal(b, &b_normal);
  if (is_fixed(a)) crtn_acc_normalise(a);

  if (b->exponent == kExpZero) return finish(a, mode);
  if (a->exponent == kExpZero) {
    acc_copy(a, b);
    if (mode & kArithSubtractBit) a->form ^= kFormNegative;
    return finish(a, mode);
  }
  const bool add = ((a->form ^ b->form ^ mode) & kFormNegative) == 0;
  // Operands at one exponent are cheap on the general road; elsewhere its branches follow the
  // data.
  int answer;
  if (a->exponent != b->exponent && addsub_digits_8_to_39(b, a, mode, &answer)) return answer;
  if (add) {
    add_magnitudes(b, a, mode);
  } else if (!subtract_magnitudes(b, a, mode)) {
    return make_zero(a, mode);
  }
  return finish(a, mode);
}

int crtn_acc_float_addsub(const DecimalAccumulator* b, DecimalAccumulator* a, uint32_t mode) {
  DecimalAccumulator b_double;
  crtn_acc_to_double(b, &b_double);
  crtn_acc_to_double(a, a);
  a->status |= b_double.status;
  if (a->status & kStatusUnusable) return 0;
  const uint16_t tag_a = crtn_float_tag(a), tag_b = crtn_float_tag(&b_double);
  const double x = crtn_float_value(a), y = crtn_float_value(&b_double);
  crtn_float_tag_set(a, static_cast<uint16_t>(tag_a | tag_b | kFloatTagAdded));
  if ((mode & kArithSubtractBit) == 0) {
    crtn_float_set(a, y + x);
    return 0;
  }
  const double d = x - y;
  crtn_float_set(a, d);
  if (d == 0) return 0;
  const int sign = d < 0 ? -1 : 1;
  if (tag_a == tag_b && (tag_a & 0x70) == 0) return sign;
  // Values of different origins, or computed ones, are equal within the coarser precision.
  const double eps = ((tag_a | tag_b) & kFloatTagShort) ? 1.192e-7 : 8.882e-16;
  return std::fabs(d) <= std::fabs(y) * eps ? 0 : sign;
}

int crtn_acc_arith(ProgramFrame* frame, uint32_t mode) {
  return crtn_acc_addsub(work_acc_b(frame), work_acc_a(frame), mode);
}

int crtn_acc_compare(ProgramFrame* frame, uint32_t mode) {
  const DecimalAccumulator* a = work_acc_a(frame);
  const DecimalAccumulator* b = work_acc_b(frame);
  if ((a->status | b->status) & kStatusUnusable) return 0;
  if ((mode & kArithKindMask) == 0 || is_float(a) || is_float(b)) {
    // The tolerant subtraction on copies: A and B stay as they were.
    DecimalAccumulator difference = *a;
    return crtn_acc_float_addsub(b, &difference, mode | kArithSubtractBit);
  }
  DecimalAccumulator a_copy, b_copy;
  a = normal(a, &a_copy);
  b = normal(b, &b_copy);
  if (mode & kArithRound) {
    if (a != &a_copy) a_copy = *a;
    if (b != &b_copy) b_copy = *b;
    crtn_acc_round(&a_copy, &a_copy, mode, kCompareNoScale, -1);
    crtn_acc_round(&b_copy, &b_copy, mode, kCompareNoScale, -1);
    a = &a_copy;
    b = &b_copy;
  }
  return compare_normal(a, b);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN41_ENTRY(n, mode, factor)                                                            \
  extern "C" ZK_API int32_t _zK##n(ProgramFrame* frame) {                                        \
    return (factor) * crtn_acc_arith(frame, mode);                                              \
  }
#define CRTN41_TWIN(n, mode)                                                                     \
  extern "C" ZK_API int32_t _tMc##n(ProgramFrame* frame) { return crtn_acc_arith(frame, mode); }
#define CRTN41_NONE(...)

CRTN41_ROWS(CRTN41_ENTRY, CRTN41_NONE, CRTN41_TWIN)
