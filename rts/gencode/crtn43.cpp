// Decimal accumulator divide, and the entries of family 43 (table in crtn43.h).
//
// The dividend is first brought below the divisor (its digits shifted down one place when they
// are not), so that every quotient has its leading digit in the first place. A divisor whose
// digits are a small power of two halves the dividend instead. Every other divisor gives the
// exact quotient truncated. One of at most 19 significant digits divides in binary, in three
// steps of long division by scaled reciprocals: inline in the entries when the dividend has at
// most 19 significant digits too (the common shape), out of line when it has more. The general
// path, out of line, takes the rest: short division of the dividend's digit words for such a
// divisor (in the few shapes the binary steps leave), else long division in base-10000 limbs with
// a normalised divisor, each quotient limb estimated from the top limbs and corrected. A divisor
// of 5 followed by zeros comes out as the dividend doubled, exactly. No state, no locks, no
// allocation.
#include "rts/gencode/crtn43.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"

RT_MODULE_VERSION("crtn43");

namespace {

// The most digits a quotient has: the ten limbs of an accumulator.
inline constexpr int kMaxQuotientDigits = kAccDigits;

inline void set_one_digit(DecimalAccumulator* acc) {
  std::memset(acc->digits, 0, sizeof acc->digits);
  acc->digits[kAccDigitBytes - 1] = 0x10;
}

// The quotient digits to find: digits, or when none are given those down to the unit of the
// scale, at most 39.
inline int quotient_digits(int32_t digits, int exponent, int32_t scale) {
  int count = digits;
  if (count == 0) {
    count = exponent - scale - (kExpBias - kScaleInteger);
    if (count > kAccDigits - 1) count = kAccDigits - 1;
  }
  return count > kMaxQuotientDigits ? kMaxQuotientDigits : count;
}

// The halving count for a divisor of extent digits whose leading digits are v (one digit, or
// two when extent is 2), or -1 when the divisor is not 1, 2, 4, 8, 16, 32 or 64 times a power
// of ten.
int halvings(const DecimalAccumulator* b, int extent) {
  const uint8_t top = b->digits[kAccDigitBytes - 1];
  int v;
  if (extent == 1) {
    v = top >> 4;
  } else if (extent == 2) {
    v = (top >> 4) * 10 + (top & 0x0F);
  } else {
    return -1;
  }
  for (int count = 0; count <= 6; ++count) {
    if (v == 1 << count) return count;
  }
  return -1;
}

// quotient[0..m-1] (top first) = the leading m limbs of dividend / divisor, where dividend is
// the limbs u[0..nu-1] (top first, fractional like the accumulator's digits) and divisor the
// limbs v[0..nv-1] (more than four: shorter divisors go to divide_short), dividend < divisor:
// floor(U x 10000^(m + nv - nu) / V).
void divide_limbs(const uint16_t* u, int nu, const uint16_t* v, int nv, uint16_t* quotient,
                  int m) {
  // The dividend's limbs as far as the quotient needs them: m + nv, zeros past its own.
  assert(nv > 4);
  const int length = m + nv;
  uint32_t dividend[2 * kAccLimbs] = {};
  for (int k = 0; k < length && k < nu; ++k) dividend[k] = u[k];

  // Long division, least significant limb first: r[0..length] the dividend with a limb above
  // it, d[0..nv-1] the divisor, both multiplied so that the divisor's top limb is at least 5000.
  int64_t r[2 * kAccLimbs + 1] = {};
  int64_t d[kAccLimbs] = {};
  const int64_t f = kLimbBase / (v[0] + 1);
  int64_t carry = 0;
  for (int i = 0; i < nv; ++i) {
    const int64_t p = v[nv - 1 - i] * f + carry;
    d[i] = p % kLimbBase;
    carry = p / kLimbBase;
  }
  carry = 0;
  for (int i = 0; i < length; ++i) {
    const int64_t p = int64_t{dividend[length - 1 - i]} * f + carry;
    r[i] = p % kLimbBase;
    carry = p / kLimbBase;
  }
  r[length] = carry;
  const int64_t top = d[nv - 1], next = d[nv - 2];
  for (int j = m - 1; j >= 0; --j) {
    // The estimate from the top two limbs, at most one too large after the correction below.
    const int64_t num = r[j + nv] * kLimbBase + r[j + nv - 1];
    int64_t qhat = num / top, rhat = num % top;
    while (qhat >= kLimbBase || qhat * next > rhat * kLimbBase + r[j + nv - 2]) {
      --qhat;
      rhat += top;
      if (rhat >= kLimbBase) break;
    }
    int64_t borrow = 0;
    carry = 0;
    for (int i = 0; i < nv; ++i) {
      const int64_t p = qhat * d[i] + carry;
      carry = p / kLimbBase;
      int64_t t = r[i + j] - p % kLimbBase - borrow;
      borrow = t < 0;
      r[i + j] = t + borrow * kLimbBase;
    }
    const int64_t t = r[j + nv] - carry - borrow;
    if (t < 0) {  // one too many: add the divisor back
      --qhat;
      carry = 0;
      for (int i = 0; i < nv; ++i) {
        const int64_t s = r[i + j] + d[i] + carry;
        r[i + j] = s % kLimbBase;
        carry = s / kLimbBase;
      }
      r[j + nv] = t + carry;
    } else {
      r[j + nv] = t;
    }
    quotient[m - 1 - j] = static_cast<uint16_t>(qhat);
  }
}

// The count leading quotient digits of the dividend's digits u (below the divisor's, both as
// fractions) by a divisor of extent digits (at most 19) whose integer is v, placed from digit 39.
// Long division of the digit stream (u's 40 digits, then zeros) sixteen digits at a time: the
// remainder stays below v, so each step's quotient is below 10^16 and one 128-by-64-bit division
// by the prepared divisor gives it. Only the steps up to digit count + extent of the stream run:
// the stream's lower digits cannot change the truncated quotient's leading ones. The quotient
// stream's leading extent digits are zero; the count digits after them are the answer. The
// steps' quotients stay in registers: gathered into a vector from a stack array of 32-bit
// halves, they would wait for those stores.
Nibbles divide_short(const Nibbles& u, uint64_t v, int extent, int count) {
  const WideDivisor divisor = wide_divisor(v);
  uint64_t remainder = 0;
  const auto step = [&](uint64_t chunk) {
    const u128 t = static_cast<u128>(remainder) * kTen16 + bcd_value(chunk);
    return divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), divisor,
                       &remainder);
  };
  const int steps = (extent + count + 15) / 16;  // 1 to 4
  const uint64_t q0 = step(static_cast<uint64_t>(u.hi) << 32 | static_cast<uint64_t>(u.lo >> 96));
  const uint64_t q1 = steps > 1 ? step(static_cast<uint64_t>(u.lo >> 32)) : 0;
  const uint64_t q2 = steps > 2 ? step(static_cast<uint64_t>(u.lo) << 32) : 0;
  const uint64_t q3 = steps > 3 ? step(0) : 0;
  const auto low8 = [](uint64_t q) { return static_cast<uint32_t>(q % 100000000); };
  const auto high8 = [](uint64_t q) { return static_cast<uint32_t>(q / 100000000); };
  const u128 top = bcd32(low8(q1), high8(q1), low8(q0), high8(q0));
  const u128 bottom = bcd32(low8(q3), high8(q3), low8(q2), high8(q2));
  const int bits = 4 * extent;  // 4 to 76
  const u128 high = top << bits | bottom >> (128 - bits), low = bottom << bits;
  return nib_keep_high({high << 32 | low >> 96, static_cast<uint32_t>(high >> 96)}, count);
}

// Every shape. Reached by floating and fixed-form operands, unusable or zero ones, halving
// divisors and those of more than 19 significant digits, dividends whose digits 16-39 are the
// divisor's, and quotients of no digits.
[[gnu::noinline]] int32_t divide_any(ProgramFrame* frame, uint32_t mode, int32_t digits,
                                     int32_t scale) {
  DecimalAccumulator* a = work_acc_a(frame);
  DecimalAccumulator b_normal;
  const DecimalAccumulator* b = crtn_acc_operands(a, work_acc_b(frame), mode, &b_normal);
  if (b == nullptr) return 0;
  if (crtn_acc_is_float(a)) {
    const double divisor = crtn_float_value(b);
    if (divisor == 0) {
      a->status |= kStatusDivideByZero;
      return 1;
    }
    crtn_float_set(a, crtn_float_value(a) / divisor);
    crtn_float_tag_set(a, crtn_float_tag(a) | crtn_float_tag(b) | kFloatTagMultiplied);
    return 0;
  }
  if (b->exponent == kExpZero) {
    crtn_acc_init(a, crtn_form_of_mode(mode) | uint32_t{kStatusDivideByZero} << 8 |
                         uint32_t{kExpOverflow} << 16);
    return 1;
  }
  if (a->exponent == kExpZero) return 0;
  a->form ^= b->form & kFormNegative;

  const int extent = crtn_acc_digit_extent(b, kAccDigits);
  const int base_exponent = int{a->exponent} - int{b->exponent};
  const int halving = halvings(b, extent);
  int exponent;
  bool one = false;  // the quotient is 1 followed by zeros
  if (halving >= 0) {
    exponent = base_exponent + kExpBias + 1 + (extent == 2);
    for (int i = 0; i < halving; ++i) exponent += crtn_digits_halve(a, a);
  } else {
    const int order = crtn_acc_compare_digits(b, a);
    exponent = base_exponent + kExpBias + (order < 0 ? 0 : 1);
    one = order == 0;
    if (order > 0) crtn_acc_shift_down(a, a, 1);
  }
  // The quotient digits: down to the unit of the scale when none are given.
  const int count = quotient_digits(digits, exponent, scale);
  if (one || count <= 0) {
    set_one_digit(a);
  } else if (halving < 0 && extent <= kBinaryDigits) {
    a->form |= crtn_form_of_mode(mode);
    crtn_acc_finish_product(
        a, divide_short(nib_read(a), binary_digits(b, extent), extent, count), exponent, mode);
    return 0;
  } else if (halving < 0) {
    uint16_t u[kAccLimbs], v[kAccLimbs], q[kAccLimbs];
    const int nu = crtn_digits_to_limbs(a, u);
    const int nv = crtn_digits_to_limbs(b, v);
    const int m = (count + 3) / 4;
    divide_limbs(u, nu, v, nv, q, m);
    crtn_limbs_to_digits(q, m, a);
    crtn_digits_clear_low(a, kAccDigits - count);
  } else {
    crtn_digits_clear_low(a, kAccDigits - count);
  }
  a->form |= crtn_form_of_mode(mode);
  crtn_acc_finish_product(a, nib_read(a), exponent, mode);
  return 0;
}

// --- Divisors of at most 19 digits ---------------------------------------------------------------

// The top 19 digits (21 to 39) of hi:mid, the accumulator's digit words 32-39 and 16-31, as a
// binary integer. Digits 24-39 go lane by lane: x - 6 (x >> 4) turns each byte of two digits
// into its value, x - 156 (x >> 8) each 16-bit lane of two values below 100 into its value, and
// so on, to two 32-bit lanes of eight digits; digits 21-23 go apart, the same way. The lanes are
// then weighted in parallel rather than joined by one more step, which would lengthen the chain
// the first quotient waits for.
inline uint64_t top19_value(uint32_t hi, uint64_t mid) {
  uint64_t x = static_cast<uint64_t>(hi) << 32 | mid >> 32;
  x -= ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 6;
  x -= ((x >> 8) & 0x00FF00FF00FF00FFULL) * 156;
  x -= ((x >> 16) & 0x0000FFFF0000FFFFULL) * (65536 - 10000);
  auto t = static_cast<uint32_t>(mid >> 20) & 0xFFF;
  t -= ((t >> 4) & 0x0F0Fu) * 6;
  t -= (t >> 8) * 156;
  return (x >> 32) * 100000000000ULL + (x & 0xFFFFFFFFu) * 1000 + t;
}

// floor((n x p + low) / v) and the remainder, for n below 10^19, v at least 10^18 and low below
// p, by r = floor(p x 2^64 / v): the estimate floor(n x r / 2^64) falls short of n x p / v by
// less than n / 2^64 (below 0.55), and low adds less than p / v (at most 0.01), never both across
// a multiple of v, so the estimate is the quotient or one below it. Three multiplies on the way
// from n to the next step's n, where the 2-by-1 division by a normalised divisor takes more and
// a hardware division far longer.
inline uint64_t divide_scaled(uint64_t n, uint64_t p, uint64_t low, uint64_t v, uint64_t r,
                              uint64_t* remainder) {
  uint64_t q = static_cast<uint64_t>((static_cast<u128>(n) * r) >> 64);
  u128 rest = static_cast<u128>(n) * p + low - static_cast<u128>(q) * v;  // below 2v
  if (rest >= v) {
    ++q;
    rest -= v;
  }
  *remainder = static_cast<uint64_t>(rest);
  return q;
}

// Whether a divisor whose only digits are the packed pair top (digits 39 and 38) is 1, 2, 4, 8,
// 16, 32 or 64 times a power of ten, the divisors halvings() takes.
inline bool halving_digits(uint32_t top) {
  return top == 0x10 || top == 0x20 || top == 0x40 || top == 0x80 || top == 0x16 ||
         top == 0x32 || top == 0x64;
}

template <bool kLow>
int32_t divide_short_operands(ProgramFrame* frame, uint32_t mode, int32_t digits, int32_t scale);

// A divisor of at most 19 significant digits (led by a nonzero digit, not a halving one) and a
// dividend with digits below digit 21 (kLow): out of line.
[[gnu::noinline]] int32_t divide_low_digits(ProgramFrame* frame, uint32_t mode, int32_t digits,
                                            int32_t scale) {
  return divide_short_operands<true>(frame, mode, digits, scale);
}

// The common shape inline: normal decimal operands, usable, nonzero, a divisor of at most 19
// significant digits (its digits below digit 21 zero) led by a nonzero digit and not a halving
// one, and a dividend whose digits 16-39 differ from the divisor's. With V the divisor's top 19
// digits as an integer and U the dividend's 40 (U / 10 when they are above the divisor's, the
// dividend then shifted down one place and its lowest digit lost), the quotient's 40 leading
// digits are floor(U x 10^19 / V), found in three steps of long division that land on the digit
// words: 8 digits (32-39) from U's top 27 digits, 16 (16-31) from the remainder times 10^16 plus
// U's next 13 digits times 1000, and 16 (0-15) from the remainder times 10^16. The steps divide
// by V through the scaled reciprocals floor(10^8 x 2^64 / V) (10^7 after the shift) and
// floor(10^16 x 2^64 / V); their hardware divisions wait only for B, which the code loads before
// A, and so stay off the chain from A's digits to the quotient's. Without kLow the dividend's
// digits below digit 21 must be zero (the common shape: at most 19 significant digits), else it
// goes to divide_low_digits; any other shape goes to divide_any, before anything is written.
template <bool kLow>
[[gnu::always_inline]] inline int32_t divide_short_operands(ProgramFrame* frame, uint32_t mode,
                                                            int32_t digits, int32_t scale) {
  DecimalAccumulator* a = work_acc_a(frame);
  const DecimalAccumulator* b = work_acc_b(frame);
  const uint8_t form_a = a->form, form_b = b->form;
  const uint8_t status = a->status | b->status;
  const int exponent_a = a->exponent, exponent_b = b->exponent;
  const auto decimal = [](uint8_t form) {
    return (form & kFormFloatMask) != kFormFloat && (form & kFormFloatMask) != 0;
  };
  const Nibbles u = nib_read(a), w = nib_read(b);
  const uint64_t u_mid = nib_word_mid(u), w_mid = nib_word_mid(w);
  // The dividend's digits 0-20, which the divisor's must not have.
  const uint64_t u_low = nib_word_low(u), u_low_mid = u_mid & 0xFFFFF;
  const bool low = (u_low | u_low_mid) != 0;
  if ((mode & kArithKindMask) == 0 || !decimal(form_a) || !decimal(form_b) ||
      (status & kStatusUnusable) || exponent_a == kExpZero || exponent_b == kExpZero ||
      (nib_word_low(w) | (w_mid & 0xFFFFF)) != 0 || w.hi < kTopDigitOne ||
      (((w.hi & 0x00FFFFFF) | (w_mid >> 20)) == 0 && halving_digits(w.hi >> 24)) ||
      (u.hi == w.hi && u_mid == w_mid)) {
    return divide_any(frame, mode, digits, scale);
  }
  if (!kLow && low) return divide_low_digits(frame, mode, digits, scale);
  // The digit words compare as the numbers do (the divisor's digits 0-20 being zero).
  const bool above = u.hi > w.hi || (u.hi == w.hi && u_mid > w_mid);
  const int exponent = exponent_a - exponent_b + kExpBias + above;
  const int count = quotient_digits(digits, exponent, scale);
  if (count <= 0) return divide_any(frame, mode, digits, scale);

  const auto form =
      static_cast<uint8_t>((form_a ^ (form_b & kFormNegative)) | crtn_form_of_mode(mode));

  const uint64_t divisor = top19_value(w.hi, w_mid), dividend = top19_value(u.hi, u_mid);
  const uint64_t first = above ? 10000000u : 100000000u;
  uint64_t unused;
  const uint64_t reciprocal_first = divide_wide(first, 0, divisor, &unused);
  const uint64_t reciprocal16 = divide_wide(kTen16, 0, divisor, &unused);
  // The dividend's digits 0-20 (shifted down one place after the shift, the lowest lost): digits
  // 13-20 join the first step, digits 0-12 the second.
  uint64_t low_first = 0, low_second = 0;
  if (kLow) {
    u128 rest = static_cast<u128>(u_low_mid) << 64 | u_low;
    if (above) rest >>= 4;
    low_first = bcd_value32(static_cast<uint32_t>(rest >> 52));
    low_second = bcd_value(static_cast<uint64_t>(rest) & 0x000FFFFFFFFFFFFFULL) * 1000;
  }
  uint64_t r;
  const uint64_t q1 = divide_scaled(dividend, first, low_first, divisor, reciprocal_first, &r);
  const uint64_t q2 =
      count > 8 ? divide_scaled(r, kTen16, low_second, divisor, reciprocal16, &r) : 0;
  const uint64_t q3 = count > 24 ? divide_scaled(r, kTen16, 0, divisor, reciprocal16, &r) : 0;
  const Nibbles quotient{bcd32_wide(q3, q2), bcd8(static_cast<uint32_t>(q1))};
  crtn_acc_finish_product(a, form, status, nib_keep_high(quotient, count), exponent, mode);
  return 0;
}

}  // namespace

int32_t crtn_acc_divide(ProgramFrame* frame, uint32_t mode, int32_t digits, int32_t scale) {
  return divide_short_operands<false>(frame, mode, digits, scale);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN43_ENTRY(n, digits)                                                                  \
  extern "C" ZK_API int32_t _zK##n(ProgramFrame* frame) {                                        \
    return divide_short_operands<false>(frame, kArithDecimal39, digits, kScaleInteger);          \
  }
#define CRTN43_TWIN(n, digits)                                                                   \
  extern "C" ZK_API int32_t _tMc##n(ProgramFrame* frame) {                                       \
    return divide_short_operands<false>(frame, kArithDecimal39, digits, kScaleInteger);          \
  }
#define CRTN43_NONE(...)

CRTN43_ROWS(CRTN43_ENTRY, CRTN43_NONE, CRTN43_TWIN)
