// Decimal accumulator exponentiation, and the entries of family 45 (table in crtn45.h).
//
// The decimal road raises a base to m x 2^-j exactly as the multiply and square root compute,
// each step truncating: j square roots (or -j squarings) and then square-and-multiply over the
// bits of m, top bit first. The frame's B carries each multiplier into the multiply and is put
// back afterwards, so the caller sees B changed only where the reciprocal needs it. No state, no
// locks, no allocation.
#include "rts/gencode/crtn45.h"

#include <bit>
#include <cmath>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnext.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnsqrt.h"

RT_MODULE_VERSION("crtn45");

namespace {

inline bool unusable(const DecimalAccumulator* acc) { return acc->status & kStatusUnusable; }

// A := A x B with the multiplier put in B first.
void multiply_by(ProgramFrame* frame, const DecimalAccumulator& multiplier, uint32_t mode) {
  *work_acc_b(frame) = multiplier;
  crtn_acc_multiply(frame, mode);
}

// A := |A| ** bits on the decimal road, stopping at the first step that leaves A unusable.
// B is scratch.
void raise_decimal(ProgramFrame* frame, const PowerBits& bits, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  for (int n = bits.k - bits.s; n > 0 && !unusable(a); --n) multiply_by(frame, *a, mode);
  for (int n = bits.k - bits.s; n < 0 && !unusable(a); ++n) crtn_acc_sqrt(frame, mode);
  const DecimalAccumulator factor = *a;
  for (int bit = bits.s - 2; bit >= 0 && !unusable(a); --bit) {
    multiply_by(frame, *a, mode);
    if ((bits.m >> bit & 1) != 0 && !unusable(a)) multiply_by(frame, factor, mode);
  }
}

// The magnitude of the exponent b (decimal or binary floating) in the extended format; false when
// it lies beyond the format's range (x then unset).
bool exponent_magnitude(const DecimalAccumulator* b, ExtValue* x) {
  if (crtn_acc_is_float(b)) {
    crtn_ext_from_double(std::fabs(crtn_float_value(b)), x);
    return x->status == 0;
  }
  DecimalAccumulator magnitude = *b;
  magnitude.form &= static_cast<uint8_t>(~kFormNegative);
  return (crtn_ext_from_acc(&magnitude, x, 1) & kExtRangeError) == 0;
}

// The bits of a magnitude in the extended format: k its integer bits (the binary exponent), s its
// significant bits from the top one down to the lowest one, m those bits as an integer; false
// when s is above 32 (such an exponent never takes the decimal road).
bool ext_power_bits(const ExtValue& x, PowerBits* bits) {
  const int s = crtn_ext_significant_bits(&x);
  if (s == 0 || s > 32) return false;
  bits->m = static_cast<uint32_t>(crtn_ext_top64(&x) >> (64 - s));
  bits->s = s;
  bits->k = int{x.exponent} - kExtBias;
  return true;
}

// A binary floating exponent's class word lacks the integer bits the decimal classifier gives:
// they are read from its bits (an integer has no bits below the units, an odd one its lowest at
// the units).
uint32_t float_exponent_class(const DecimalAccumulator* b, uint32_t word) {
  ExtValue x;
  PowerBits bits;
  if (!exponent_magnitude(b, &x) || !ext_power_bits(x, &bits) || bits.k != bits.s) return word;
  return word | (bits.m == 1 ? kClassOne : kClassOdd);
}

// log := log + n x log2 10, for a base whose digits alone went into the logarithm.
void add_decimal_shift(ExtValue* log, int n) {
  DecimalAccumulator ten;
  crtn_acc_set_one_decimal(&ten, kFormNormal);
  ten.exponent = kExpBias + 2;
  ExtValue log10, count, term, sum;
  crtn_ext_from_acc(&ten, &log10, 1);
  crtn_ext_log2(&log10, 1);
  const auto magnitude = static_cast<uint64_t>(n < 0 ? -int64_t{n} : int64_t{n});
  crtn_ext_zero(&count);
  crtn_ext_set_top64(&count, magnitude << (64 - std::bit_width(magnitude)));
  count.exponent = static_cast<uint16_t>(kExtBias + std::bit_width(magnitude));
  count.form = n < 0 ? kExtFormNegative : kExtForm;
  crtn_ext_multiply(&log10, &count, &term, 1);
  crtn_ext_addsub(&term, log, &sum, 1, 0);
  *log = sum;
}

// |A| ** y (y the exponent's magnitude, or for a binary floating base the exponent itself) as
// 2^(y x log2 |A|) in the extended format: into A as a decimal in the mode, to the digits the
// exponential trusts, or for a binary floating base as its double. The sign is the caller's.
void raise_logarithm(ProgramFrame* frame, const DecimalAccumulator* exponent, uint32_t mode,
                     bool exponent_negative) {
  DecimalAccumulator* a = work_acc_a(frame);
  const bool float_base = crtn_acc_is_float(a);
  ExtValue x, y, product;
  int decimal_shift = 0;
  if (float_base) {
    crtn_ext_from_double(std::fabs(crtn_float_value(a)), &x);
  } else {
    DecimalAccumulator magnitude = *a;
    magnitude.form &= static_cast<uint8_t>(~kFormNegative);
    if (crtn_ext_from_acc(&magnitude, &x, 1) & kExtRangeError) {
      // Beyond the conversion's window: log2 of the digits, plus the power of ten's log2.
      decimal_shift = int{magnitude.exponent} - kExpBias;
      magnitude.exponent = kExpBias;
      crtn_ext_from_acc(&magnitude, &x, 1);
    }
  }
  const bool negative_power = float_base && exponent_negative;
  uint32_t range = crtn_ext_log2(&x, 1);
  if (decimal_shift != 0) add_decimal_shift(&x, decimal_shift);
  if ((range & kExtRangeError) == 0) {
    if (exponent_magnitude(exponent, &y)) {
      if (negative_power) y.form = kExtFormNegative;
      range = crtn_ext_multiply(&x, &y, &product, 1);
    } else {
      range = kExtOverflow;
    }
  }
  if (range & kExtRangeError) {
    // A product beyond the format's range: 2 to it is past either end, or 1.
    crtn_ext_zero(&product);
    if ((range & 0xFFFF) == kExtExpOverflow) {
      const bool negative = crtn_ext_negative(&x) != negative_power;
      crtn_ext_set_top64(&product, uint64_t{1} << 63);
      product.exponent = kExtBias + 17;  // 2^16: beyond the exponential's reach
      product.form = negative ? kExtFormNegative : kExtForm;
    }
  }
  const uint32_t trusted = crtn_ext_exp2(&product, 1);
  if (trusted & kExtRangeError) product.exponent = static_cast<uint16_t>(trusted);
  const uint8_t status = a->status;
  if (float_base) {
    double d;
    const uint32_t conversion = crtn_ext_to_double(&product, &d);
    if (conversion & kExtRangeError) a->status |= static_cast<uint8_t>(conversion >> 16);
    crtn_float_set(a, d);
    return;
  }
  crtn_ext_to_acc(&product, a, (trusted & kExtRangeError) ? kAccDigits - 1 : static_cast<int>(trusted),
                  static_cast<int>(crtn_form_of_mode(mode)));
  a->status |= status;
}

// A := x ** y on the doubles (binary floating mode, B converted into a local): the invalid and
// special cases read zero, sign, integrality, oddness and +/-1 from the doubles themselves.
void float_power(DecimalAccumulator* a, double y, uint16_t exponent_tag) {
  const double x = crtn_float_value(a);
  const bool integral = std::isfinite(y) && std::trunc(y) == y;
  if ((x == 0 && y <= 0) || (x < 0 && !integral)) {
    a->status |= kStatusInvalid;
    return;
  }
  const bool odd = integral && std::fabs(std::fmod(y, 2.0)) == 1.0;
  const bool negative = x < 0 && odd;
  crtn_float_tag_set(a, crtn_float_tag(a) | exponent_tag);
  if (x == 0 || y == 1) return;
  if (y == 0 || std::fabs(x) == 1) {
    crtn_float_set(a, negative ? -1.0 : 1.0);
    return;
  }
  crtn_float_set(a, std::pow(x, y));
}

}  // namespace

bool crtn_power_bits(const DecimalAccumulator* b, PowerBits* bits) {
  ExtValue x;
  return exponent_magnitude(b, &x) && ext_power_bits(x, bits);
}

void crtn_acc_power(ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  DecimalAccumulator* b = work_acc_b(frame);
  DecimalAccumulator b_normal;
  const DecimalAccumulator* exponent = b;
  const bool float_base = crtn_acc_is_float(a);
  if ((float_base || crtn_acc_is_float(b)) && (mode & kArithKindMask) != 0) {
    // A binary floating operand in a decimal mode: the status merge and normal forms of
    // crtn_acc_operands, which leaves floating operands to the floating arithmetic.
    a->status |= b->status;
    if (a->status & kStatusUnusable) return;
    if (crtn_acc_is_fixed(b)) {
      b_normal = *b;
      crtn_acc_normalise(&b_normal);
      exponent = &b_normal;
    }
    if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  } else {
    exponent = crtn_acc_operands(a, b, mode, &b_normal);
    if (exponent == nullptr) return;
    if (crtn_acc_is_float(a)) {
      float_power(a, crtn_float_value(exponent), crtn_float_tag(exponent));
      return;
    }
  }
  const uint32_t base_class = crtn_acc_classify(a);
  uint32_t exponent_class = crtn_acc_classify(exponent);
  if (crtn_acc_is_float(exponent)) exponent_class = float_exponent_class(exponent, exponent_class);
  const bool base_zero = (base_class & (kClassMagnitudeMask | kClassFraction)) == 0;
  const bool exponent_zero = (exponent_class & (kClassMagnitudeMask | kClassFraction)) == 0;
  const bool exponent_negative = !exponent_zero && (exponent_class & kClassNegative) != 0;
  const bool base_negative = !base_zero && (base_class & kClassNegative) != 0;
  if ((base_zero && (exponent_zero || exponent_negative)) ||
      (base_negative && (exponent_class & kClassFraction) != 0)) {
    a->status |= kStatusInvalid;
    return;
  }

  const bool negative = base_negative && (exponent_class & kClassOdd) != 0;
  if (base_zero) return;
  if ((exponent_class & kClassOne) == kClassOne && !exponent_negative) return;
  if (exponent_zero || (base_class & kClassOne) == kClassOne) {
    const uint8_t status = a->status;
    crtn_acc_set_one(a, float_base ? kArithFloat : mode);
    a->status = status;
    if (float_base) crtn_float_set(a, negative ? -1.0 : 1.0);
    if (negative && !float_base) a->form |= kFormNegative;
    return;
  }

  if (float_base) {
    // The exponent's sign stays in the logarithm; the result is the double.
    raise_logarithm(frame, exponent, mode, exponent_negative);
    if (negative) crtn_float_set(a, -crtn_float_value(a));
    return;
  }
  ExtValue magnitude;
  PowerBits bits;
  const bool decimal = exponent_magnitude(exponent, &magnitude) &&
                       ext_power_bits(magnitude, &bits) && crtn_power_decimal(bits);
  const DecimalAccumulator saved_b = *b;
  a->form &= static_cast<uint8_t>(~kFormNegative);
  if (decimal) {
    raise_decimal(frame, bits, mode);
  } else {
    raise_logarithm(frame, exponent, mode, exponent_negative);
  }
  a->form = static_cast<uint8_t>(crtn_form_of_mode(mode) | (negative ? kFormNegative : 0));
  if (!exponent_negative) {
    *b = saved_b;
    return;
  }
  if (unusable(a)) {
    *b = saved_b;
    const uint8_t status = a->status;
    const bool overflow = status & kStatusOverflow;
    a->status = static_cast<uint8_t>((status & ~(kStatusOverflow | kStatusUnderflow)) |
                                     (overflow ? kStatusUnderflow : kStatusOverflow));
    a->exponent = overflow ? kExpUnderflow : kExpOverflow;
    return;
  }
  *b = *a;
  crtn_acc_set_one(a, mode);
  crtn_acc_divide(frame, mode, (mode & kArithKindMask) == kArithDecimal32 ? 32 : 39,
                  kScaleInteger);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN45_ENTRY(n, mode) \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) { crtn_acc_power(frame, mode); }
#define CRTN45_TWIN(n, mode) \
  extern "C" ZK_API void _tMc##n(ProgramFrame* frame) { crtn_acc_power(frame, mode); }
#define CRTN45_NONE(...)

CRTN45_ROWS(CRTN45_ENTRY, CRTN45_NONE, CRTN45_TWIN)
