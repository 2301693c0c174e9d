// Floating point: conversions, COMP-1 and COMP-2 loads and stores, the IBM/IEEE converters and
// the COMP-1/COMP-2 size tests (crtnfloat.h).
//
// A double goes to decimal by one rounding of its exact value: the value m x 2^k is scaled by a
// power of ten in a wide integer (at most 1536 bits hold 2^53 x 10^340 and 2^1024), so the digits
// never carry an error of an intermediate binary rounding. No state, no locks, no allocation.
#include "rts/gencode/crtnfloat.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "cobgen.h"
#include "cobfloat.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnextbits.h"

// Moves numbers between IEEE doubles, packed decimal accumulators, IBM hexadecimal floating point
// in storage and 64-bit integers. Loads put a double with an origin tag into an accumulator;
// stores take A through value_of, which converts a decimal A into a local, and write it in the
// format crtn_float_ieee chooses. On the way from double to decimal or integer, crtn_double_to_ext
// picks a power of ten as the rounding unit from the value's size and tag, and round_at_unit makes
// the digits. The size tests set the size-error byte and answer 1 when A does not fit, and
// otherwise answer 0.
RT_MODULE_VERSION("crtnfloat");

namespace {

// IBM items are stored big-endian, so the bytes are swapped; memcpy lets the item stand at any
// alignment.
inline uint64_t load_be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}
inline void store_be64(unsigned char* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// An IBM long is a sign bit, a 7-bit power of 16 biased by 64, and this 56-bit fraction of 14 hex
// digits.
inline constexpr uint64_t kIbmFraction = 0x00FFFFFFFFFFFFFFULL;
// Exponent 127 with every fraction digit F: the magnitude stored on overflow, to which the sign
// bit is added.
inline constexpr uint64_t kIbmLargest = 0x7FFFFFFFFFFFFFFFULL;
inline constexpr uint64_t kMantissa52 = (uint64_t{1} << 52) - 1;

// A wide unsigned integer, 32-bit limbs, least significant first.
struct Wide {
  static constexpr int kLimbs = 48;
  uint32_t limb[kLimbs] = {};

  // The product plus carry is at most (2^32 - 1)^2 + 2^32 - 1, which fits 64 bits. A carry left
  // after the top limb would mean the value outgrew 1536 bits.
  void mul_small(uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& l : limb) {
      const uint64_t p = uint64_t{l} * m + carry;
      l = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    assert(carry == 0);
  }
  // Schoolbook division from the top limb down. The rest is below d, so each partial quotient fits
  // 32 bits; the final remainder is dropped, which makes the result a floor.
  void div_small(uint32_t d) {
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const uint64_t cur = rest << 32 | limb[i];
      limb[i] = static_cast<uint32_t>(cur / d);
      rest = cur % d;
    }
  }
  void shift_left(int n) {
    const int words = n / 32, bits = n % 32;
    // Works in place, so it runs from the top limb down: each limb reads only itself and lower
    // ones, not yet overwritten. shift_right runs upwards for the same reason.
    for (int i = kLimbs - 1; i >= 0; --i) {
      const int from = i - words;
      uint64_t v = from >= 0 ? uint64_t{limb[from]} << bits : 0;
      // The test on bits avoids a shift by 32, which is undefined for a 32-bit limb.
      if (bits && from - 1 >= 0) v |= limb[from - 1] >> (32 - bits);
      limb[i] = static_cast<uint32_t>(v);
    }
  }
  void shift_right(int n) {
    const int words = n / 32, bits = n % 32;
    for (int i = 0; i < kLimbs; ++i) {
      const int from = i + words;
      uint64_t v = from < kLimbs ? limb[from] >> bits : 0;
      if (bits && from + 1 < kLimbs) v |= uint64_t{limb[from + 1]} << (32 - bits) & 0xFFFFFFFFu;
      limb[i] = static_cast<uint32_t>(v);
    }
  }
  void scale10(int n, bool up) {
    // 10^9 is the largest power of ten that fits a 32-bit limb. Dividing in steps gives the same
    // floor as one division by 10^n.
    for (; n >= 9; n -= 9) up ? mul_small(1000000000u) : div_small(1000000000u);
    if (n > 0) up ? mul_small(static_cast<uint32_t>(PowersOfTenInt64[n])) :
                    div_small(static_cast<uint32_t>(PowersOfTenInt64[n]));
  }
  bool fits64() const {
    for (int i = 2; i < kLimbs; ++i) if (limb[i] != 0) return false;
    return true;
  }
  uint64_t low64() const { return uint64_t{limb[1]} << 32 | limb[0]; }
};

// |d| / 10^u rounded half away from zero (d finite, nonzero), through floor(2|d| / 10^u).
uint64_t round_at_unit(double d, int32_t u) {
  int e;
  // frexp also normalises denormals, so m is an exact integer in [2^52, 2^53) for every finite
  // nonzero d.
  const double f = std::frexp(std::fabs(d), &e);
  const auto m = static_cast<uint64_t>(std::ldexp(f, 53));
  // The value is doubled so that the last bit of the floor tells whether the half was reached. For
  // d = 2.5 and u = 0 the floor is 5 and (5 + 1) >> 1 gives 3.
  const int two_power = e - 53 + 1;  // 2|d| = m x 2^two_power
  Wide n;
  n.limb[0] = static_cast<uint32_t>(m);
  n.limb[1] = static_cast<uint32_t>(m >> 32);
  // The order matters: a negative u multiplies before the right shift, so no bit is lost that the
  // product still needs, and a positive u divides last. Only floors follow one another, and a
  // floor of a floor equals the floor of the whole quotient.
  if (u < 0) n.scale10(-u, true);
  if (two_power >= 0) {
    n.shift_left(two_power);
  } else {
    n.shift_right(-two_power);
  }
  if (u > 0) n.scale10(u, false);
  // The unit lies at most 57 bits below the value: the rounded digits fit 18.
  RT_CHECK(n.fits64() && n.low64() < 2 * PowersOfTenInt64[18]);
  return (n.low64() + 1) >> 1;
}

// The number of decimal digits of q (q nonzero, below 10^19).
int decimal_digits(uint64_t q) {
  int n = 1;
  while (n < 19 && q >= PowersOfTenInt64[n]) ++n;
  return n;
}

// A value with this tag carries only single precision, so crtn_double_to_ext gives it a coarser
// rounding unit.
inline bool four_byte_origin(const DecimalAccumulator* acc) {
  return (crtn_float_tag(acc) & 0x77) == kFloatTagShort;
}

// The mask removes the accuracy mark in bits 30-31. An answer r stands for the unit 10^(r - 32768)
// in the callers.
inline uint32_t estimate(int32_t binary_exponent) {
  return crtn_dec_exponent_estimate(static_cast<uint32_t>(binary_exponent + kExtBias)) &
         0x3FFFFFFFu;
}

// The size-error byte set; the size tests' answer.
inline int32_t size_error(ProgramFrame* f) {
  *work_base_size_test(f) |= kSizeErrorBit;
  return 1;
}

// A's value as a double, a decimal A converted into a local (A and SA unchanged).
double value_of(const DecimalAccumulator* a) {
  if (crtn_acc_is_float(a)) return crtn_float_value(a);
  DecimalAccumulator converted;
  crtn_acc_to_double(a, &converted);
  return crtn_float_value(&converted);
}

// A normalised decimal A's extended form, for the size tests' boundary cases.
ExtValue extended_of(const DecimalAccumulator* a) {
  DecimalAccumulator magnitude = *a;
  magnitude.form &= static_cast<uint8_t>(~kFormNegative);
  ExtValue x;
  crtn_ext_from_acc(&magnitude, &x, 1);
  return x;
}

// An exponent field of all ones means infinity or NaN.
inline bool finite_bits(double d) {
  return (std::bit_cast<uint64_t>(d) >> 52 & 0x7FF) != 0x7FF;
}

}  // namespace

uint16_t crtn_float_tag(const DecimalAccumulator* acc) {
  uint16_t tag;
  std::memcpy(&tag, reinterpret_cast<const unsigned char*>(acc) + kFloatTagOffset, sizeof tag);
  return tag;
}
void crtn_float_tag_set(DecimalAccumulator* acc, uint16_t tag) {
  std::memcpy(reinterpret_cast<unsigned char*>(acc) + kFloatTagOffset, &tag, sizeof tag);
}
// The tag occupies bytes 4-5 and the double bytes 16-23, space that holds packed digits in the
// decimal form. Code must therefore test crtn_acc_is_float before it reads either view.
void crtn_float_make(DecimalAccumulator* acc, double value, uint16_t tag, uint8_t status) {
  crtn_acc_init(acc, kFormFloat | uint32_t{status} << 8);
  crtn_float_tag_set(acc, tag);
  crtn_float_set(acc, value);
}

// The flag compiled into the program wins; only without it, or without a frame or header, does the
// run-time configuration decide.
bool crtn_float_ieee(const ProgramFrame* frame) {
  if (frame != nullptr && frame->header != nullptr &&
      (frame->header->compile_flags & kCompileFlagIeee) != 0) {
    return true;
  }
  return rt_config_block.mainframe_floating_point == 0;
}

// --- IBM and IEEE --------------------------------------------------------------------------------

double crtn_ibm_long_to_double(const unsigned char* ibm) {
  const uint64_t w = load_be64(ibm);
  uint64_t fraction = w & kIbmFraction;
  if (fraction == 0) return 0.0;
  // The value is fraction x 2^(4c - 312) for the stored exponent c, and a double with a 53-bit
  // integer mantissa is mantissa x 2^(field - 1075), hence 4c + 763. For 1.0, c is 65 and the
  // fraction 2^52, so the field is 1023. The field stays between 711 and 1274, so the result is a
  // normal double.
  int64_t exponent = 4 * static_cast<int64_t>(w >> 56 & 0x7F) + 763;
  // Unnormalised input is shifted up one hex digit at a time. The loop ends because a zero
  // fraction has already returned.
  while ((fraction >> 52) == 0) {
    fraction <<= 4;
    exponent -= 4;
  }
  const int extra = std::bit_width(fraction) - 53;  // 0 to 3 bits above the implicit one
  if (extra > 0) {
    const uint64_t dropped = fraction & ((uint64_t{1} << extra) - 1);
    const uint64_t half = uint64_t{1} << (extra - 1);
    fraction >>= extra;
    exponent += extra;
    // Half to even. Rounding up 53 one bits carries to 2^53, so the fraction is halved and the
    // exponent raised.
    if (dropped > half || (dropped == half && (fraction & 1))) {
      ++fraction;
      if (fraction >> 53) {
        fraction >>= 1;
        ++exponent;
      }
    }
  }
  const uint64_t bits = (w & (uint64_t{1} << 63)) | static_cast<uint64_t>(exponent) << 52 |
                        (fraction & kMantissa52);
  return std::bit_cast<double>(bits);
}

// Answers 0 when the value is stored normalised or is zero, 1 when it is too large and -1 when it
// underflows. An IEEE denormal is stored as zero with -1.
int crtn_double_to_ibm_long(double d, unsigned char* ibm) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const uint64_t sign = bits & (uint64_t{1} << 63);
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  if (field == 0) {
    store_be64(ibm, 0);
    return (bits & kMantissa52) != 0 ? -1 : 0;
  }
  const int i = field - 763;
  // The binary exponent is split into a power of 16 and 0 to 3 leftover bits, which shift the
  // mantissa to at most 56 bits. The arithmetic shift i >> 2 floors, so the split also holds for
  // negative i. For 1.0, i is 260, giving exponent 65 and no shift.
  uint64_t fraction = ((bits & kMantissa52) | uint64_t{1} << 52) << (i & 3);
  int exponent = i >> 2;
  // Infinity and NaN have field 2047 and end here too, stored as the largest magnitude with their
  // sign.
  if (exponent >= 128) {
    store_be64(ibm, sign | kIbmLargest);
    return 1;
  }
  if (exponent < 0) {
    // Denormalised: one hex digit per step up to exponent 0, rounded half to even once, every
    // bit below the rounding bit sticky.
    const int shift = 4 * -exponent;
    // The fraction is below 2^56, so a shift of 60 already rounds to zero; stopping here also
    // keeps the shifts below within 64 bits.
    if (shift > 60) {
      fraction = 0;
    } else {
      const uint64_t dropped = fraction & ((uint64_t{1} << shift) - 1);
      const uint64_t half = uint64_t{1} << (shift - 1);
      fraction >>= shift;
      if (dropped > half || (dropped == half && (fraction & 1))) ++fraction;
    }
    exponent = 0;
    if (fraction == 0) {
      store_be64(ibm, 0);
      return -1;
    }
  }
  store_be64(ibm, sign | static_cast<uint64_t>(exponent) << 56 | fraction);
  // A zero leading hex digit means precision was lost at the bottom of the range, reported as -1
  // although a value is stored.
  return (fraction >> 52) == 0 ? -1 : 0;
}

int crtn_double_to_ibm_short(double d, unsigned char* ibm) {
  unsigned char full[8];
  const int result = crtn_double_to_ibm_long(d, full);
  // The big-endian long's first four bytes are a short with the same exponent, so the fraction is
  // cut, not rounded. The answer is that of the long conversion.
  std::memcpy(ibm, full, 4);
  return result;
}

double crtn_ibm_short_to_double(const unsigned char* ibm) {
  unsigned char full[8] = {};
  std::memcpy(full, ibm, 4);
  return crtn_ibm_long_to_double(full);
}

extern "C" ZK_API int zK_longibm_to_ieee(double* out, const unsigned char* ibm) {
  *out = crtn_ibm_long_to_double(ibm);
  return 0;
}
extern "C" ZK_API int zK_ieee_to_longibm(unsigned char* ibm, const double* in) {
  return crtn_double_to_ibm_long(*in, ibm);
}
extern "C" ZK_API int zK_shortibm_to_ieee(double* out, const unsigned char* ibm) {
  *out = crtn_ibm_short_to_double(ibm);
  return 0;
}
extern "C" ZK_API int zK_ieee_to_shortibm(unsigned char* ibm, const double* in) {
  return crtn_double_to_ibm_short(*in, ibm);
}
// IBM short reaches about 7.2e75, far beyond single precision, so the range is tested before the
// cast. A magnitude between the largest float and kLargest passes the test and rounds to the
// largest float.
extern "C" ZK_API int zK_shortibm_to_shortieee(float* out, const unsigned char* ibm) {
  const double d = crtn_ibm_short_to_double(ibm);
  constexpr double kLargest = 3.4028235e38, kSmallest = 1.1754944e-38;
  if (std::fabs(d) > kLargest) {
    *out = static_cast<float>(d < 0 ? -kLargest : kLargest);
    return 1;
  }
  if (std::fabs(d) < kSmallest) {
    *out = 0.0f;
    return -1;
  }
  *out = static_cast<float>(d);
  return 0;
}
extern "C" ZK_API int zK_shortieee_to_shortibm(unsigned char* ibm, const float* in) {
  return crtn_double_to_ibm_short(static_cast<double>(*in), ibm);
}

// --- Decimal and double --------------------------------------------------------------------------

void crtn_acc_to_double(const DecimalAccumulator* src, DecimalAccumulator* dst) {
  if (crtn_acc_is_float(src)) {
    if (dst != src) *dst = *src;
    return;
  }
  // Works on a copy, so src is not normalised as a side effect and dst may be the same
  // accumulator.
  DecimalAccumulator v = *src;
  if (crtn_acc_is_fixed(&v)) crtn_acc_normalise(&v);
  uint8_t status = v.status;
  const bool negative = v.form & kFormNegative;
  double d = 0;
  const int extent = crtn_acc_digit_extent(&v, kAccDigits);
  // With an invalid status, an exponent outside 2..65534 or no digits, d stays 0 and the status
  // carries the condition on.
  if (status < kStatusInvalid && v.exponent >= 2 && v.exponent <= 65534 && extent > 0) {
    const int n = int{v.exponent} - kExpBias - extent;  // the value is m x 10^n
    const uint64_t m = extent <= 16 ? binary_digits(&v, extent) : 0;
    // Fast path: m is below 10^16, so it is exact in a double if it is at most 2^53 or even, and
    // 10^22 is the largest power of ten a double holds exactly. One operation on two exact
    // operands rounds once, correctly. For 12.5, m = 125 and n = -1, so 125 / 10.
    if (extent <= 16 && (m <= (uint64_t{1} << 53) || (m & 1) == 0) && n >= -22 && n <= 22) {
      const double exact = crtn_exact_double(m);
      d = n >= 0 ? exact * PowersOfTenDouble.power[n] : exact / PowersOfTenDouble.power[-n];
    } else {
      v.form &= static_cast<uint8_t>(~kFormNegative);
      ExtValue x;
      const uint32_t range = crtn_ext_from_acc(&v, &x, 1);
      if (range & kExtRangeError) {
        status |= static_cast<uint8_t>(range >> 16);
        d = (range & 0xFFFF) == kExtExpOverflow ? HUGE_VAL : 0.0;
      } else {
        const uint32_t result = crtn_ext_to_double(&x, &d);
        if (result & kExtRangeError) status |= static_cast<uint8_t>(result >> 16);
      }
    }
  }
  crtn_float_make(dst, negative ? -d : d, kFloatTagConverted, status);
}

// Answers r, where 10^(r - 32768) is the decimal unit worth keeping. The callers here exclude
// infinity, NaN and zero first.
int32_t crtn_double_to_ext(const DecimalAccumulator* src, ExtValue* x, int full) {
  const double d = crtn_float_value(src);
  crtn_ext_from_double(d, x);
  const bool four_byte = four_byte_origin(src);
  const double magnitude = std::fabs(d);
  // Below these limits the unit stops shrinking. The fixed exponents continue the normal rule:
  // -125 - 23 = -148 and -1021 - 50 = -1071.
  if (four_byte ? magnitude < 0x1p-125 : magnitude < 0x1p-1021) {
    return static_cast<int32_t>(estimate(four_byte ? -148 : -1071));
  }
  int e;
  std::frexp(magnitude, &e);
  // How many bits below the top the unit lies. With 23 for a four-byte origin, the float nearest
  // 0.1 has e = -3 and a unit near 2^-26, so its excess of about 1.5e-9 is rounded away and the
  // decimal is 0.1.
  const int below = full ? 56 : four_byte ? 23 : 50;
  return static_cast<int32_t>(estimate(e - below));
}

// Everything needed from src is read before dst is initialised, so both may be the same
// accumulator. The rounded flag and the sign pass through, also for zero.
void crtn_double_to_decimal(const DecimalAccumulator* src, DecimalAccumulator* dst, int full) {
  const double d = crtn_float_value(src);
  const uint8_t rounded = src->form & kFormRounded;
  uint8_t status = src->status;
  const uint8_t sign = std::signbit(d) ? kFormNegative : 0;
  if (status > 3 || d == 0) {
    crtn_acc_init(dst, (kFormNormal | rounded | sign) | uint32_t{status} << 8);
    return;
  }
  if (!finite_bits(d)) {
    const bool nan = std::isnan(d);
    status |= nan ? kStatusInvalid : kStatusOverflow;
    crtn_acc_init(dst, (kFormNormal | rounded | sign) | uint32_t{status} << 8 |
                           uint32_t{nan ? kExpZero : kExpOverflow} << 16);
    return;
  }
  ExtValue x;
  const int32_t r = crtn_double_to_ext(src, &x, full);
  const uint64_t q = round_at_unit(d, r - 32768);
  const int n = q == 0 ? 0 : decimal_digits(q);
  // The value is q x 10^(r - 32768), or 0.q x 10^(r - 32768 + n), and adding the bias 32767 gives
  // r - 1 + n. With d = 12.5 and r = 32754, q is 1250000000000000, n is 16 and the exponent 32769,
  // that is 0.125 x 10^2.
  crtn_acc_init(dst, (kFormNormal | rounded | sign) | uint32_t{status} << 8 |
                         uint32_t(q == 0 ? kExpZero : r - 1 + n) << 16);
  // The digits from digit 39 down.
  uint64_t rest = q;
  for (int k = 0; k < n; ++k) {
    // The lowest digit goes to place kAccDigits - n, so the leading one lands in the top place.
    // Odd places are high nibbles.
    const int place = kAccDigits - n + k;
    const auto digit = static_cast<uint8_t>(rest % 10);
    rest /= 10;
    dst->digits[place / 2] |= static_cast<uint8_t>(place % 2 ? digit << 4 : digit);
  }
}

// Gives the double as an integer in units of the item's last place, 10^(scale - 20). A negative
// signed_flag asks for the unscaled digits with their biased power of ten as the answer; otherwise
// the answer is 1.
int32_t crtn_double_to_int64(const DecimalAccumulator* src, uint64_t* dst, int32_t limit,
                             int32_t scale, int32_t signed_flag) {
  *dst = 0;
  const double d = crtn_float_value(src);
  if (d == 0 || !finite_bits(d) || src->status > 3) return 1;
  ExtValue x;
  const int32_t r = crtn_double_to_ext(src, &x, 0);
  uint64_t q = round_at_unit(d, r - 32768);
  // The power of ten between the rounding unit and the item's last place. With d = 12.5, r = 32754
  // and scale 18, l is -12 and 1250000000000000 / 10^12 gives 1250, that is 12.50.
  int32_t l = r - scale - 32748;
  if (l < -18) {
    q = 0;
  } else if (l < 0 && (src->form & kFormRounded)) {
    // Half a unit of the item's last place, added before the division below truncates. It is also
    // included in the digits handed back for a negative signed_flag.
    q += PowersOfTenInt64[-l] / 2;
  }
  if (signed_flag < 0) {
    *dst = q;
    return l + 32767;
  }
  if (l < 0) {
    if (l >= -18) q /= PowersOfTenInt64[-l];
    l = 0;
  }
  if (limit < kAccDigits) {
    // Digits above the item are dropped; a value of at most 18 digits needs no cut past that.
    const int32_t kept = limit - l;
    if (kept < 1) {
      q = 0;
    } else if (kept <= 18) {
      q %= PowersOfTenInt64[kept];
    }
  }
  for (; l > 0; --l) q *= 10;
  // Only a positive signed_flag yields two's complement; with 0 the magnitude is stored and the
  // sign dropped.
  if (std::signbit(d) && signed_flag > 0) q = 0 - q;
  *dst = q;
  return 1;
}

// --- Loads and stores ------------------------------------------------------------------------------

void crtn_acc_load_comp1(const unsigned char* end, DecimalAccumulator* acc, const ProgramFrame* f) {
  if (crtn_float_ieee(f)) {
    float v;
    std::memcpy(&v, end - 4, sizeof v);
    crtn_float_make(acc, static_cast<double>(v), kFloatTagShort, 0);
  } else {
    crtn_float_make(acc, crtn_ibm_short_to_double(end - 4), kFloatTagLong, 0);
  }
}

void crtn_acc_load_comp2(const unsigned char* end, DecimalAccumulator* acc, const ProgramFrame* f) {
  double v;
  if (crtn_float_ieee(f)) {
    std::memcpy(&v, end - 8, sizeof v);
  } else {
    v = crtn_ibm_long_to_double(end - 8);
  }
  crtn_float_make(acc, v, kFloatTagLong, 0);
}

// A is left unchanged, and a value out of range raises no size error here;
// crtn_acc_comp1_size_test is what reports it.
void crtn_acc_store_comp1(unsigned char* end, ProgramFrame* f) {
  const double d = value_of(work_acc_a(f));
  if (crtn_float_ieee(f)) {
    const auto v = static_cast<float>(d);  // the processor's rounding to single
    std::memcpy(end - 4, &v, sizeof v);
  } else {
    crtn_double_to_ibm_short(d, end - 4);
  }
}

void crtn_acc_store_comp2(unsigned char* end, ProgramFrame* f) {
  const double d = value_of(work_acc_a(f));
  if (crtn_float_ieee(f)) {
    std::memcpy(end - 8, &d, sizeof d);
  } else {
    crtn_double_to_ibm_long(d, end - 8);
  }
}

// Reads a sign, mantissa digits, an exponent sign and exponent digits, in ASCII or EBCDIC: 0x2D
// and 0x60 are the two minus signs, and digits of both sets have bit 0x10 set while the signs do
// not. The decimal point stands before the first digit.
void crtn_acc_load_ext_float(const unsigned char* start, int32_t length, DecimalAccumulator* acc) {
  const bool negative = start[0] == 0x2D || start[0] == 0x60;
  crtn_acc_init(acc, kFormNormal | (negative ? kFormNegative : 0));
  int32_t i = 1, zeros = 0, place = kAccDigits - 1;
  bool nonzero = false;
  // Leading zeros are counted instead of stored, so the first stored digit is nonzero and the
  // exponent is lowered to match. For +0125+03, zeros is 1 and the result 0.125 x 10^2.
  for (; i < length && (start[i] & 0x1F) == 0x10; ++i) ++zeros;
  for (; i < length && (start[i] & 0x10); ++i, --place) {
    assert(place >= 0 && "more than 40 mantissa digits");
    if (place < 0) continue;
    const uint8_t digit = start[i] & 0x0F;
    nonzero |= digit != 0;
    acc->digits[place / 2] |= static_cast<uint8_t>(place % 2 ? digit << 4 : digit);
  }
  const bool exponent_negative = i < length && (start[i] == 0x2D || start[i] == 0x60);
  int64_t exponent = 0;
  // Past 10^6 the exponent is out of the accumulator's range whatever follows: stop there, so
  // that a long exponent cannot overflow.
  for (++i; i < length; ++i) {
    if (exponent < 1000000) exponent = exponent * 10 + (start[i] & 0x0F);
  }
  if (!nonzero) {
    // A zero mantissa loses its minus sign and its exponent.
    acc->form = kFormNormal;
    return;
  }
  const int64_t e = (exponent_negative ? -exponent : exponent) - zeros + kExpBias;
  // Out-of-range exponents become the markers 1 and 65535, so the cast to 16 bits cannot wrap.
  acc->exponent = static_cast<uint16_t>(e < 2 ? 1 : e > 65534 ? 65535 : e);
}

// --- Size tests --------------------------------------------------------------------------------

int32_t crtn_acc_comp1_size_test(ProgramFrame* f) {
  DecimalAccumulator* a = work_acc_a(f);
  if (a->status != 0) return size_error(f);
  if (crtn_acc_is_float(a)) {
    const uint64_t bits = std::bit_cast<uint64_t>(crtn_float_value(a)) & ~(uint64_t{1} << 63);
    const auto high = static_cast<uint32_t>(bits >> 32), low = static_cast<uint32_t>(bits);
    if (high >= 0x7FF00000u || high > 0x47D00000u || (high == 0x47D00000u && low >= 0xF0000000u)) {
      return size_error(f);
    }
    return 0;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  const uint16_t e = a->exponent;
  // In this range the exponent alone proves that the value fits; only the two decades at the
  // limits need their digits examined.
  if (e == kExpZero || (e >= 32731 && e <= 32805)) return 0;
  const uint32_t t = acc_word(a, 4);
  // Exponent 32730 is 10^-37 and t holds the eight leading digits as packed decimal, so the limit
  // 2^-126 shows as 11754944. Values clearly to either side are settled without the binary
  // conversion.
  if (e == 32730) {
    if (t < 0x11754900u) return size_error(f);
    if (t >= 0x11755001u) return 0;
    const ExtValue x = extended_of(a);
    return x.exponent == 32642 || x.words[4] == 0x3FFF3FF8u ? 0 : size_error(f);
  }
  if (e == 32806) {
    if (t < 0x34028200u) return 0;
    if (t <= 0x34028300u) {
      const ExtValue x = extended_of(a);
      // Exponent 32895 means a value in [2^127, 2^128), and 0x3FFF3FF8 is 25 leading one bits, the
      // midpoint between the largest float and 2^128. Anything below it rounds to a finite float.
      if (x.exponent == 32895 && x.words[4] < 0x3FFF3FF8u) return 0;
    }
  }
  return size_error(f);
}

int32_t crtn_acc_comp2_size_test(ProgramFrame* f) {
  DecimalAccumulator* a = work_acc_a(f);
  if (a->status != 0) return size_error(f);
  // A floating A is already a double, so only infinity and NaN fail.
  if (crtn_acc_is_float(a)) return finite_bits(crtn_float_value(a)) ? 0 : size_error(f);
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  const uint16_t e = a->exponent;
  if (e == kExpZero || (e >= 32461 && e <= 33075)) return 0;
  const uint32_t t = acc_word(a, 4);
  if (e == 32460) {
    if (t <= 0x22250737u) return size_error(f);
    if (t > 0x22250738u) return 0;
    const ExtValue x = extended_of(a);
    // Exponent 31746 means at least 2^-1022, the smallest normal double. The other case is 54
    // leading one bits just under it, which round up to it.
    return x.exponent == 31746 || (x.words[4] == 0x3FFF3FFFu && x.words[3] > 0x3FFF3FFBu)
               ? 0
               : size_error(f);
  }
  if (e == 33076) {
    if (t < 0x17976931u) return 0;
    if (t == 0x17976931u) {
      const ExtValue x = extended_of(a);
      // Here 54 leading one bits would round up to 2^1024, so the value must lie below that
      // pattern.
      if (x.exponent == 33791 && (x.words[4] != 0x3FFF3FFFu || x.words[3] < 0x3FFF3FFCu)) return 0;
    }
  }
  return size_error(f);
}

int32_t crtn_float_size_test(const DecimalAccumulator* a, int32_t code, int32_t scale,
                             ProgramFrame* f) {
  const double d = crtn_float_value(a);
  if (!finite_bits(d) || d >= 1.001e38 || d <= -1.001e38) return size_error(f);
  if (d >= -9.49e-38 && d <= 9.49e-38) return 0;
  int e;
  std::frexp(std::fabs(d), &e);
  const uint32_t word = crtn_dec_exponent_estimate(static_cast<uint32_t>(e + kExtBias));
  const uint32_t mark = word >> 30;
  // The item holds magnitudes below 10^(18 - code), and q compares the estimated decimal exponent
  // with that limit. Only q = 0 can need the exact digits.
  int64_t q = int64_t{word & 0x3FFFFFFFu} + code - 32785;
  if (mark == 0) --q;
  if (q < 0) return 0;
  if (q > 0) return size_error(f);
  if (mark == 1 || mark == 3) return 0;
  uint64_t integer;
  // Fetches unscaled digits, with the half unit of a rounded store already added, since rounding
  // can carry a value up to the limit.
  const int32_t r = crtn_double_to_int64(a, &integer, kAccDigits, scale, -1);
  // The number of digits the integer may have: scale cancels against the one inside r, leaving the
  // limit 10^(18 - code) divided by the integer's own unit. Outside 0..18 the table is not indexed
  // and the test fails.
  const int64_t i = int64_t{32805} - code - scale - r;
  if (i < 0 || i > 18 || integer >= PowersOfTenInt64[i]) return size_error(f);
  return 0;
}
