// Decimal accumulator multiply, the base-10000 limbs, halving and the accumulator's one, and the
// entries of family 42 (table in crtn42.h).
//
// The product is formed exactly, by columns of base-10^8 limbs (the digit words), and its leading
// 40 digits are all the result keeps. A multiplier of one or two digits gives the same digits by
// this road as by doubling and halving, so there is one road. No state, no locks,
// no allocation; intermediates live on the stack.
#include "rts/gencode/crtn42.h"

#include <algorithm>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"

RT_MODULE_VERSION("crtn42");

namespace {

inline constexpr uint64_t kLimb8 = 100000000;

// The digit byte holding digits 39 - 2k and 38 - 2k.
inline int limb_byte(int k) { return kAccDigitBytes - 1 - 2 * k; }

// Both factors within their top two digit words (16 digits).
inline bool both_short(const Nibbles& na, const Nibbles& nb) {
  return (static_cast<uint64_t>(na.lo) | static_cast<uint64_t>(nb.lo) |
          static_cast<uint32_t>(na.lo >> 64) | static_cast<uint32_t>(nb.lo >> 64)) == 0;
}

// The leading 40 digits of the product of two factors of at most 16 digits (both_short), and
// exponent lowered by one when the product has a leading zero. The three columns of the
// factors' base-10^8 limbs make the whole product, limbs 6 to 9 of it, with no division but by
// the constant 10^8.
inline Nibbles product_short(const Nibbles& na, const Nibbles& nb, int* exponent) {
  const uint64_t x = bcd_halves(static_cast<uint64_t>(na.hi) << 32 | static_cast<uint64_t>(na.lo >> 96));
  const uint64_t y = bcd_halves(static_cast<uint64_t>(nb.hi) << 32 | static_cast<uint64_t>(nb.lo >> 96));
  const uint64_t xh = x >> 32, xl = x & 0xFFFFFFFFu, yh = y >> 32, yl = y & 0xFFFFFFFFu;
  // The columns split into limbs side by side, then the carries added: a carry into a column
  // is at most 2 * 10^8, so each limb needs at most two corrections instead of waiting for
  // the division of the column below.
  const uint64_t c6 = xl * yl, c7 = xh * yl + xl * yh, c8 = xh * yh;
  const uint64_t q6 = c6 / kLimb8, q7 = c7 / kLimb8, q8 = c8 / kLimb8;
  const uint64_t t7 = c7 - q7 * kLimb8 + q6;  // below 2 * 10^8
  const uint64_t k7 = t7 >= kLimb8;
  const uint64_t t8 = c8 - q8 * kLimb8 + q7 + k7;  // below 3 * 10^8
  const uint64_t k8 = uint64_t{t8 >= kLimb8} + uint64_t{t8 >= 2 * kLimb8};
  const auto l9 = static_cast<uint32_t>(q8 + k8);
  const u128 digits = bcd32(static_cast<uint32_t>(c6 - q6 * kLimb8),
                            static_cast<uint32_t>(t7 - k7 * kLimb8),
                            static_cast<uint32_t>(t8 - k8 * kLimb8), l9);
  Nibbles p{digits << 32, static_cast<uint32_t>(digits >> 96)};
  // Both factors are at least 0.1, so the product is at least 0.01: at most one leading zero.
  if (l9 < kLimb8 / 10) {
    p = nib_shift_up(p, 1);
    --*exponent;
  }
  return p;
}

}  // namespace

int crtn_digits_to_limbs(const DecimalAccumulator* acc, uint16_t* limbs) {
  const int count = (crtn_acc_digit_extent(acc, kAccDigits) + 3) / 4;
  for (int k = 0; k < count; ++k) {
    limbs[k] = static_cast<uint16_t>(BcdByteTable[acc->digits[limb_byte(k)]] * 100 +
                                     BcdByteTable[acc->digits[limb_byte(k) - 1]]);
  }
  return count;
}

void crtn_limbs_to_digits(const uint16_t* limbs, int count, DecimalAccumulator* acc) {
  std::memset(acc->digits, 0, sizeof acc->digits);
  for (int k = 0; k < count; ++k) {
    acc->digits[limb_byte(k)] = BcdByteTable[kBcdFromValue + limbs[k] / 100];
    acc->digits[limb_byte(k) - 1] = BcdByteTable[kBcdFromValue + limbs[k] % 100];
  }
}

// Each nibble becomes its half plus 5 when the nibble above it is odd; nibble 7 of a word takes
// the odd bit of nibble 0 of the word above.
int crtn_digits_halve(const DecimalAccumulator* src, DecimalAccumulator* dst) {
  uint32_t w[kAccWords], r[kAccWords];
  for (int i = 0; i < kAccWords; ++i) w[i] = acc_word(src, i);
  for (int i = 0; i < kAccWords; ++i) {
    const uint32_t above_odd = i + 1 < kAccWords ? (w[i + 1] & 1u) << 28 : 0;
    r[i] = 5 * (((w[i] >> 4) & 0x01111111u) | above_odd) + ((w[i] >> 1) & 0x77777777u);
  }
  int answer = 0;
  if ((r[kAccWords - 1] >> 28) == 0) {
    for (int i = kAccWords - 1; i > 0; --i) r[i] = r[i] << 4 | r[i - 1] >> 28;
    r[0] <<= 4;
    answer = -1;
  }
  for (int i = 0; i < kAccWords; ++i) acc_word_set(dst, i, r[i]);
  return answer;
}

void crtn_acc_set_one_decimal(DecimalAccumulator* acc, uint8_t form) {
  crtn_acc_init(acc, form | uint32_t{kExpBias + 1} << 16);
  acc->digits[kAccDigitBytes - 1] = 0x10;
}

void crtn_acc_set_one(DecimalAccumulator* acc, uint32_t mode) {
  if ((mode & kArithKindMask) != 0) {
    crtn_acc_set_one_decimal(acc, crtn_form_of_mode(mode));
    return;
  }
  crtn_acc_init(acc, kFormFloat);
  const double one = 1.0;
  std::memcpy(reinterpret_cast<unsigned char*>(acc) + (kWorkAccADouble - kWorkAccA), &one,
              sizeof one);
}

const DecimalAccumulator* crtn_acc_operands_any(DecimalAccumulator* a, const DecimalAccumulator* b,
                                                 uint32_t mode, DecimalAccumulator* b_normal) {
  a->status |= b->status;
  if (a->status & kStatusUnusable) return nullptr;
  if ((mode & kArithKindMask) == 0 || crtn_acc_is_float(a) || crtn_acc_is_float(b)) {
    crtn_acc_to_double(b, b_normal);
    crtn_acc_to_double(a, a);
    a->status |= b_normal->status;
    return (a->status & kStatusUnusable) ? nullptr : b_normal;
  }
  if (crtn_acc_is_fixed(b)) {
    *b_normal = *b;
    crtn_acc_normalise(b_normal);
    b = b_normal;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  return b;
}

void crtn_acc_multiply(ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  DecimalAccumulator b_normal;
  const DecimalAccumulator* b = crtn_acc_operands(a, work_acc_b(frame), mode, &b_normal);
  if (b == nullptr) return;
  if (crtn_acc_is_float(a)) {
    crtn_float_set(a, crtn_float_value(b) * crtn_float_value(a));
    crtn_float_tag_set(a, crtn_float_tag(a) | crtn_float_tag(b) | kFloatTagMultiplied);
    return;
  }
  if (a->exponent == kExpZero) return;
  if (b->exponent == kExpZero) {
    crtn_acc_init(a, crtn_form_of_mode(mode));
    return;
  }

  a->form =
      static_cast<uint8_t>(crtn_form_of_mode(mode) | ((a->form ^ b->form) & kFormNegative));
  const Nibbles na = nib_read(a), nb = nib_read(b);
  if (both_short(na, nb)) {
    int exponent = int{a->exponent} + int{b->exponent} - kExpBias;
    const Nibbles p = product_short(na, nb, &exponent);
    crtn_acc_finish_product(a, p, exponent, mode);
    return;
  }
  const int ea = crtn_acc_digit_extent(a, kAccDigits), eb = crtn_acc_digit_extent(b, kAccDigits);
  if (ea <= kBinaryDigits && eb <= kBinaryDigits) {
    // Both factors in 64 bits: their product, below 10^38, in 128.
    const u128 product = u128{binary_digits(a, ea)} * binary_digits(b, eb);
    const Nibbles p = nib_from_binary(product);
    const int zeros = nib_leading_zeros(p);
    // A product of one digit fewer than its factors' has its leading zero dropped.
    const int exponent = int{a->exponent} + int{b->exponent} - kExpBias -
                         (ea + eb - (kAccDigits - zeros));
    crtn_acc_finish_product(a, nib_shift_up(p, zeros), exponent, mode);
    return;
  }
  // The digit words are base-10^8 limbs of the two 40-digit integers: columns of their products
  // (at most five of 10^16 each) fit 64 bits; the top five of the ten limbs are the product's
  // leading 40 digits, and limb 4 gives the digit a leading zero makes room for.
  // Words below the lowest nonzero word of either factor add nothing.
  uint64_t x[kAccWords], y[kAccWords];
  int low_a = kAccWords, low_b = kAccWords;
  for (int w = kAccWords - 1; w >= 0; --w) {
    const uint32_t u = acc_word(a, w), v = acc_word(b, w);
    x[w] = u ? bcd_value32(u) : 0;
    y[w] = v ? bcd_value32(v) : 0;
    if (u != 0) low_a = w;
    if (v != 0) low_b = w;
  }
  uint64_t column[2 * kAccWords] = {};
  for (int i = low_a; i < kAccWords; ++i) {
    for (int j = low_b; j < kAccWords; ++j) column[i + j] += x[i] * y[j];
  }
  uint32_t limb[2 * kAccWords] = {};
  uint64_t carry = 0;
  for (int c = low_a + low_b; c < 2 * kAccWords; ++c) {
    const uint64_t v = column[c] + carry;
    limb[c] = static_cast<uint32_t>(v % kLimb8);
    carry = v / kLimb8;
  }
  Nibbles p{bcd32(limb[5], limb[6], limb[7], limb[8]), bcd8(limb[9])};
  int exponent = int{a->exponent} + int{b->exponent} - kExpBias;
  // Both factors are at least 0.1, so the product is at least 0.01: at most one leading zero.
  if (limb[9] < kLimb8 / 10) {
    p = nib_shift_up(p, 1);
    p.lo |= bcd8(limb[4]) >> 28;
    --exponent;
  }
  crtn_acc_finish_product(a, p, exponent, mode);
}

// --- Entries -------------------------------------------------------------------------------------

namespace {

// The common shape without the general road's prologue: both factors normal decimals of at most
// 16 digits, nonzero, with usable status. The same result as crtn_acc_multiply; false (nothing
// written) for any other shape.
inline bool multiply_short(ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  const DecimalAccumulator* b = work_acc_b(frame);
  uint32_t ha, hb;
  std::memcpy(&ha, a, sizeof ha);
  std::memcpy(&hb, b, sizeof hb);
  const uint32_t status = (ha | hb) >> 8 & 0xFF;
  if ((mode & kArithKindMask) == 0 || (ha & kFormKindMask) == 0 || (hb & kFormKindMask) == 0 ||
      (status & kStatusUnusable) || (ha >> 16) == 0 || (hb >> 16) == 0) {
    return false;
  }
  const Nibbles na = nib_read(a), nb = nib_read(b);
  if (!both_short(na, nb)) return false;
  int exponent = int(ha >> 16) + int(hb >> 16) - kExpBias;
  const Nibbles p = product_short(na, nb, &exponent);
  const auto form =
      static_cast<uint8_t>(crtn_form_of_mode(mode) | ((ha ^ hb) & kFormNegative));
  crtn_acc_finish_product(a, form, static_cast<uint8_t>(status), p, exponent, mode);
  return true;
}

}  // namespace

#define CRTN42_ENTRY(n, mode)                                                                    \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) {                                           \
    if (!multiply_short(frame, mode)) crtn_acc_multiply(frame, mode);                            \
  }
#define CRTN42_TWIN(n, mode)                                                                     \
  extern "C" ZK_API void _tMc##n(ProgramFrame* frame) {                                          \
    if (!multiply_short(frame, mode)) crtn_acc_multiply(frame, mode);                            \
  }
#define CRTN42_NONE(...)

CRTN42_MULTIPLY_ROWS(CRTN42_ENTRY, CRTN42_NONE, CRTN42_TWIN)
