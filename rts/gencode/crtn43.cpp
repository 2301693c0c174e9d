// Decimal accumulator divide, and the entries of family 43 (table in crtn43.h).
//
// The dividend is first brought below the divisor (its digits shifted down one place when they
// are not), so that every quotient has its leading digit in the first place. A divisor whose
// digits are a small power of two halves the dividend instead. Every other divisor gives the
// exact quotient truncated: by short division of the dividend's digit words when the divisor
// has at most 19 digits, else by long division in base-10000 limbs with a normalised divisor,
// each quotient limb estimated from the top limbs and corrected. A divisor of 5 followed by zeros
// comes out as the dividend doubled, exactly. No state, no locks, no allocation.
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
  Nibbles r{high << 32 | low >> 96, static_cast<uint32_t>(high >> 96)};
  const Nibbles cut = nib_low_digits(r, kAccDigits - count);
  r.lo &= ~cut.lo;
  r.hi &= ~cut.hi;
  return r;
}

}  // namespace

int32_t crtn_acc_divide(ProgramFrame* frame, uint32_t mode, int32_t digits, int32_t scale) {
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
  int count = digits;
  if (count == 0) {
    count = exponent - scale - (kExpBias - kScaleInteger);
    if (count > kAccDigits - 1) count = kAccDigits - 1;
  }
  if (count > kMaxQuotientDigits) count = kMaxQuotientDigits;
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

// --- Entries -------------------------------------------------------------------------------------

#define CRTN43_ENTRY(n, digits)                                                                  \
  extern "C" ZK_API int32_t _zK##n(ProgramFrame* frame) {                                        \
    return crtn_acc_divide(frame, kArithDecimal39, digits, kScaleInteger);                       \
  }
#define CRTN43_TWIN(n, digits)                                                                   \
  extern "C" ZK_API int32_t _tMc##n(ProgramFrame* frame) {                                       \
    return crtn_acc_divide(frame, kArithDecimal39, digits, kScaleInteger);                       \
  }
#define CRTN43_NONE(...)

CRTN43_ROWS(CRTN43_ENTRY, CRTN43_NONE, CRTN43_TWIN)
