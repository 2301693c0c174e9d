// Extended binary floating format: arithmetic, scaling by powers of ten, conversions from and to
// doubles and decimal accumulators, the decimal-exponent estimate, log2 and exp2 (crtnext.h).
//
// Every operation reads the fraction as one binary integer (carry space included, so a value
// left with pending carries reads correctly), works on it in fixed-width multi-word integers
// wide enough to hold its exact intermediate result, and writes it back through one rounding
// (half up in magnitude, at 140 bits or at the top six limbs under the reduced flag). The one
// exception is the conversion to a double, which rounds half to even over every fraction bit.
//
// log2 and exp2 run in 256-bit fixed point: log2 by the series of atanh((m - 1)/(m + 1)) after
// bringing the fraction m into [1/sqrt 2, sqrt 2), exp2 by the series of e^y for y = f ln 2 with
// f in [0, 1). Their 116 guard bits carry the 140-bit result through the series' roundings.
//
// No state, no locks, no allocation.
#include "rts/gencode/crtnext.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("crtnext");

namespace {

inline constexpr int kLimbs = 10;
inline constexpr int kLimbBits = 14;
inline constexpr int kFracBits = kLimbs * kLimbBits;  // 140
inline constexpr int kReducedBits = 6 * kLimbBits;    // the top six limbs under flag 0
// value = F x 2^(E - kFracOrigin) for the 140-bit fraction integer F.
inline constexpr int32_t kFracOrigin = kExtBias + kFracBits;
inline constexpr int kScaleReach = 10735;
inline constexpr int kFixBits = 256;  // the fixed point of log2 and exp2

// --- Fixed-width unsigned integers: N little-endian 64-bit words ------------------------------

template <size_t N>
using Big = std::array<uint64_t, N>;
template <size_t N>
inline constexpr int kBits = static_cast<int>(64 * N);
using u128 = unsigned __int128;

template <size_t N>
int big_bits(const Big<N>& v) {
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    if (v[i]) return 64 * i + std::bit_width(v[i]);
  }
  return 0;
}

template <size_t N>
bool big_zero(const Big<N>& v) {
  for (uint64_t w : v) {
    if (w) return false;
  }
  return true;
}

template <size_t N>
bool big_bit(const Big<N>& v, int b) {
  return b >= 0 && b < kBits<N> && (v[b / 64] >> (b % 64) & 1);
}

// Any bit below bit n set.
template <size_t N>
bool big_any_below(const Big<N>& v, int n) {
  for (int i = 0; i < static_cast<int>(N) && n > 0; ++i, n -= 64) {
    const uint64_t mask = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    if (v[i] & mask) return true;
  }
  return false;
}

template <size_t N>
Big<N> big_shr(const Big<N>& v, int n) {
  Big<N> r{};
  if (n >= kBits<N>) return r;
  const int words = n / 64, bits = n % 64;
  for (int i = 0; i + words < static_cast<int>(N); ++i) {
    r[i] = v[i + words] >> bits;
    if (bits && i + words + 1 < static_cast<int>(N)) r[i] |= v[i + words + 1] << (64 - bits);
  }
  return r;
}

template <size_t N>
Big<N> big_shl(const Big<N>& v, int n) {
  Big<N> r{};
  if (n >= kBits<N>) return r;
  const int words = n / 64, bits = n % 64;
  for (int i = static_cast<int>(N) - 1; i >= words; --i) {
    r[i] = v[i - words] << bits;
    if (bits && i - words - 1 >= 0) r[i] |= v[i - words - 1] >> (64 - bits);
  }
  return r;
}

// a += b; answers the carry out.
template <size_t N>
uint64_t big_add(Big<N>& a, const Big<N>& b) {
  uint64_t carry = 0;
  for (int i = 0; i < static_cast<int>(N); ++i) {
    const u128 t = u128{a[i]} + b[i] + carry;
    a[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  return carry;
}

// a -= b; answers the borrow out.
template <size_t N>
uint64_t big_sub(Big<N>& a, const Big<N>& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < static_cast<int>(N); ++i) {
    const u128 t = u128{a[i]} - b[i] - borrow;
    a[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  return borrow;
}

template <size_t N>
int big_compare(const Big<N>& a, const Big<N>& b) {
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

template <size_t M, size_t N>
Big<M> big_resize(const Big<N>& v) {
  Big<M> r{};
  for (int i = 0; i < static_cast<int>(M) && i < static_cast<int>(N); ++i) r[i] = v[i];
  return r;
}

template <size_t A, size_t B>
Big<A + B> big_mul(const Big<A>& a, const Big<B>& b) {
  Big<A + B> r{};
  for (int i = 0; i < static_cast<int>(A); ++i) {
    if (!a[i]) continue;
    uint64_t carry = 0;
    for (int j = 0; j < static_cast<int>(B); ++j) {
      const u128 t = u128{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    r[i + B] = carry;
  }
  return r;
}

// v := v x m + add; answers the word carried out.
template <size_t N>
uint64_t big_mul_small(Big<N>& v, uint64_t m, uint64_t add = 0) {
  uint64_t carry = add;
  for (uint64_t& w : v) {
    const u128 t = u128{w} * m + carry;
    w = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  return carry;
}

// v := v / d; answers the remainder.
template <size_t N>
uint64_t big_div_small(Big<N>& v, uint64_t d) {
  u128 rest = 0;
  for (int i = static_cast<int>(N) - 1; i >= 0; --i) {
    const u128 t = rest << 64 | v[i];
    v[i] = static_cast<uint64_t>(t / d);
    rest = t % d;
  }
  return static_cast<uint64_t>(rest);
}

// The product of two fixed-point values with kFixBits fraction bits, truncated.
Big<4> fix_mul(const Big<4>& a, const Big<4>& b) {
  return big_resize<4>(big_shr(big_mul(a, b), kFixBits));
}

// --- The fraction as an integer ----------------------------------------------------------------

using Frac = Big<3>;

// F from the five words, carry space included (a pending carry reads as its value).
Frac words_get(const uint32_t* words) {
  Frac v{};
  for (int w = 4; w >= 0; --w) {
    v = big_shl(v, 2 * kLimbBits);
    Frac part{(uint64_t{words[w] >> 16} << kLimbBits) + (words[w] & 0xFFFFu), 0, 0};
    big_add(v, part);
  }
  return v;
}

Frac frac_get(const ExtValue* x) { return words_get(x->words); }

void frac_set(ExtValue* x, const Frac& v) {
  assert(big_bits(v) <= kFracBits);
  for (int w = 0; w < 5; ++w) {
    const Frac pair = big_shr(v, 2 * kLimbBits * w);
    x->words[w] = static_cast<uint32_t>((pair[0] & 0x3FFF) | (pair[0] >> kLimbBits & 0x3FFF) << 16);
  }
}

// The fraction as the reduced flag sees it: the low four limbs dropped.
Frac frac_for(const ExtValue* x, int flag) {
  const Frac v = frac_get(x);
  return flag ? v : big_shl(big_shr(v, kFracBits - kReducedBits), kFracBits - kReducedBits);
}

Frac frac_half() { return big_shl(Frac{1, 0, 0}, kFracBits - 1); }

void set_zero(ExtValue* x, uint8_t status) {
  crtn_ext_zero(x);
  x->status = status;
}

uint32_t set_underflow(ExtValue* x, bool negative, uint8_t status) {
  set_zero(x, static_cast<uint8_t>(status | kStatusUnderflow));
  x->form = negative ? kExtFormNegative : kExtForm;
  x->exponent = kExtExpUnderflow;
  return kExtUnderflow;
}

uint32_t set_overflow(ExtValue* x, bool negative, uint8_t status) {
  set_zero(x, static_cast<uint8_t>(status | kStatusOverflow));
  x->form = negative ? kExtFormNegative : kExtForm;
  x->exponent = kExtExpOverflow;
  return kExtOverflow;
}

// mag rounded half up to 140 bits (the top 84 under flag 0) as a normalised fraction in *f;
// answers the bit length that sets the exponent: mag ~ f x 2^(answer - 140). mag not zero.
template <size_t N>
int round_fraction(const Big<N>& mag, int flag, Frac* f) {
  constexpr int kWords = N > 3 ? N : 3;
  const int keep = flag ? kFracBits : kReducedBits;
  int b = big_bits(mag);
  assert(b > 0);
  Big<kWords> m;
  if (b > keep) {
    m = big_resize<kWords>(big_shr(mag, b - keep));
    if (big_bit(mag, b - keep - 1)) {
      Big<kWords> one{};
      one[0] = 1;
      big_add(m, one);
      if (big_bits(m) > keep) {
        m = big_shr(m, 1);
        ++b;
      }
    }
  } else {
    m = big_shl(big_resize<kWords>(mag), keep - b);
  }
  *f = big_shl(big_resize<3>(m), kFracBits - keep);
  return b;
}

// x := +/- mag x 2^scale rounded, with status; answers the new exponent or the range code.
template <size_t N>
uint32_t ext_set(ExtValue* x, bool negative, const Big<N>& mag, int64_t scale, int flag,
                 uint8_t status) {
  if (big_zero(mag)) {
    set_zero(x, status);
    return kExtExpZero;
  }
  Frac f;
  const int64_t e = kExtBias + scale + round_fraction(mag, flag, &f);
  if (e < 2) return set_underflow(x, negative, status);
  if (e > 65534) return set_overflow(x, negative, status);
  x->form = negative ? kExtFormNegative : kExtForm;
  x->status = status;
  x->exponent = static_cast<uint16_t>(e);
  frac_set(x, f);
  return static_cast<uint32_t>(e);
}

// A table record's 141-bit value (leading one included) and its exponent: value = T x 2^(e - 140).
Frac table_value(const ExtTableEntry& t) { return words_get(t.words); }

// The balanced base-32 digit of n (-16 to 15) and n's remaining part.
int balanced_digit(int n, int* rest) {
  const int digit = ((n % 32) + 32 + 16) % 32 - 16;
  *rest = (n - digit) / 32;
  return digit;
}

// f (a normalised fraction) times 10^n; answers the binary exponent change.
int32_t scale_fraction(Frac* f, int n, int flag) {
  assert(n >= -kScaleReach && n <= kScaleReach && "power of ten beyond the tables");
  const PowersOfTenExtendedTables& t = PowersOfTenExtended;
  int rest;
  const int r = balanced_digit(n, &rest);
  const int s = balanced_digit(rest, &rest);
  const int q = rest;
  // 10^1 to 10^15 are exact: taken first, they add no rounding before the inexact entries.
  const ExtTableEntry* steps[3] = {r ? &t.table1[r < 0 ? r + 32 : r] : nullptr,
                                   s ? &t.table2[s < 0 ? s + 32 : s] : nullptr,
                                   q ? &t.table3[10 + q] : nullptr};
  int32_t change = 0;
  for (const ExtTableEntry* step : steps) {
    if (!step) continue;
    const Big<6> product = big_mul(*f, table_value(*step));
    change += step->exponent + round_fraction(product, flag, f) - 2 * kFracBits;
  }
  return change;
}

// The fraction normalised and its exponent: value = F x 2^(*e - kFracOrigin).
Frac normalised(const ExtValue* x, int flag, int32_t* e) {
  Frac f = frac_for(x, flag);
  const int b = big_bits(f);
  *e = x->exponent + b - kFracBits;
  return b ? big_shl(f, kFracBits - b) : f;
}

// Decimal digits of an accumulator, digit 0 the least significant.
void acc_digits_get(const DecimalAccumulator* acc, uint8_t* d) {
  for (int k = 0; k < kAccDigits; ++k) {
    d[k] = static_cast<uint8_t>(k % 2 ? acc->digits[k / 2] >> 4 : acc->digits[k / 2] & 0x0F);
  }
}

// Signed fixed-point log of the natural kind: ln(m) for m = a / 2^141 in [1/sqrt 2, sqrt 2),
// as magnitude (kFixBits fraction bits) and sign.
Big<4> ln_near_one(const Frac& a, int flag, bool* negative) {
  const Frac one = big_shl(Frac{1, 0, 0}, kFracBits + 1);
  *negative = big_compare(a, one) < 0;
  Frac num = *negative ? one : a, den = a;
  big_sub(num, *negative ? a : one);
  big_add(den, one);
  // z = num / den in fixed point, bit by bit: num < den < 2^143 keeps the remainder in 144 bits.
  Big<4> z{};
  Frac rest = num;
  for (int i = kFixBits - 1; i >= 0; --i) {
    rest = big_shl(rest, 1);
    if (big_compare(rest, den) >= 0) {
      big_sub(rest, den);
      z[i / 64] |= uint64_t{1} << (i % 64);
    }
  }
  // ln m = 2 (z + z^3/3 + z^5/5 + ...); the reduced flag stops at 2^-100.
  const int floor_bits = flag ? 0 : kFixBits - 100;
  const Big<4> z2 = fix_mul(z, z);
  Big<4> sum = z, power = z;
  for (uint64_t k = 3;; k += 2) {
    power = fix_mul(power, z2);
    Big<4> term = power;
    big_div_small(term, k);
    if (big_bits(term) <= floor_bits) break;
    big_add(sum, term);
  }
  return big_shl(sum, 1);
}

// ln 2 with 256 fraction bits, log2 e with 255 (both rounded).
inline constexpr Big<4> kLn2Fix = {0x8A0D175B8BAAFA2Cu, 0x40F343267298B62Du, 0xC9E3B39803F2F6AFu,
                                   0xB17217F7D1CF79ABu};
inline constexpr Big<4> kLog2eFix = {0x8B25166CD1A13248u, 0xEB577AA8DD695A58u,
                                     0xBE87FED0691D3E88u, 0xB8AA3B295C17F0BBu};

}  // namespace

// --- Limb operations ---------------------------------------------------------------------------

void crtn_ext_zero(ExtValue* x) {
  x->form = kExtForm;
  x->status = 0;
  x->exponent = kExtExpZero;
  for (uint32_t& w : x->words) w = 0;
}

int crtn_ext_normalise(ExtValue* x) {
  Frac f = frac_get(x);
  const int b = big_bits(f);
  if (b == 0) return -1;
  // A pending carry above the top limb moves down (its lost low bits are below the rounding the
  // callers keep); otherwise the fraction moves up.
  const int up = b <= kFracBits ? kFracBits - b : 0;
  f = up ? big_shl(f, up) : big_shr(f, b - kFracBits);
  x->exponent = static_cast<uint16_t>(x->exponent + b - kFracBits);
  frac_set(x, f);
  return up;
}

int crtn_ext_shift_down(const ExtValue* src, ExtValue* dst, int n, int flag) {
  const Frac f = frac_for(src, flag);
  const int out = n > 0 && big_bit(f, n - 1);
  std::memmove(dst, src, offsetof(ExtValue, words));
  frac_set(dst, n > 0 ? big_shr(f, n) : f);
  if (!flag) frac_set(dst, frac_for(dst, 0));
  return out;
}

void crtn_ext_shift_up(const ExtValue* src, ExtValue* dst, int n) {
  Frac f = big_shl(frac_get(src), n < 0 ? 0 : n);
  f = big_shr(big_shl(f, 192 - kFracBits), 192 - kFracBits);  // bits beyond 140 are lost
  std::memmove(dst, src, offsetof(ExtValue, words));
  frac_set(dst, f);
}

void crtn_ext_increment(ExtValue* x, int flag) {
  Frac f = frac_get(x);
  big_add(f, big_shl(Frac{1, 0, 0}, flag ? 0 : kFracBits - kReducedBits));
  if (big_bits(f) > kFracBits) {
    f = frac_half();
    x->exponent = static_cast<uint16_t>(x->exponent + 1);
  }
  frac_set(x, f);
}

uint32_t crtn_ext_addsub(const ExtValue* x, const ExtValue* y, ExtValue* out, int flag,
                         int subtract) {
  const bool xneg = crtn_ext_negative(x) != (subtract != 0);
  const bool yneg = crtn_ext_negative(y);
  const uint8_t status = static_cast<uint8_t>(x->status | y->status);
  if (x->exponent == kExtExpZero || y->exponent == kExtExpZero) {
    const ExtValue* other = x->exponent == kExtExpZero ? y : x;
    const bool neg = other == x ? xneg : yneg;
    if (other->exponent == kExtExpZero) {
      set_zero(out, status);
      return kExtExpZero;
    }
    int32_t e;
    const Frac f = normalised(other, flag, &e);
    return ext_set(out, neg, f, int64_t{e} - kFracOrigin, flag, status);
  }
  // Both aligned on the larger exponent with 170 guard bits; what the smaller loses below them
  // survives as a sticky bit.
  constexpr int kGuard = 170;
  int32_t ex, ey;
  const Frac fx = normalised(x, flag, &ex), fy = normalised(y, flag, &ey);
  const int32_t top = ex > ey ? ex : ey;
  auto aligned = [&](const Frac& f, int32_t e) {
    const Big<5> wide = big_shl(big_resize<5>(f), kGuard);
    const int d = top - e;
    if (d >= 320) return Big<5>{big_zero(f) ? 0u : 1u, 0, 0, 0, 0};
    Big<5> m = big_shr(wide, d);
    if (big_any_below(wide, d)) m[0] |= 1;
    return m;
  };
  Big<5> mx = aligned(fx, ex), my = aligned(fy, ey);
  bool neg = xneg;
  if (xneg == yneg) {
    big_add(mx, my);
  } else {
    const int c = big_compare(mx, my);
    if (c == 0) {
      set_zero(out, status);
      return kExtExpZero;
    }
    if (c < 0) {
      std::swap(mx, my);
      neg = yneg;
    }
    big_sub(mx, my);
  }
  return ext_set(out, neg, mx, int64_t{top} - kFracOrigin - kGuard, flag, status);
}

uint32_t crtn_ext_multiply(const ExtValue* x, const ExtValue* y, ExtValue* out, int flag) {
  const uint8_t status = static_cast<uint8_t>(x->status | y->status);
  const bool neg = crtn_ext_negative(x) != crtn_ext_negative(y);
  if (x->exponent == kExtExpZero || y->exponent == kExtExpZero) {
    set_zero(out, status);
    return kExtExpZero;
  }
  const Big<6> product = big_mul(frac_for(x, flag), frac_for(y, flag));
  return ext_set(out, neg, product, int64_t{x->exponent} + y->exponent - 2 * kFracOrigin, flag,
                 status);
}

int32_t crtn_ext_scale10(ExtValue* x, int n, int flag) {
  Frac f = frac_for(x, flag);
  const int b = big_bits(f);
  if (b == 0) return 0;
  f = big_shl(f, kFracBits - b);
  const int32_t change = b - kFracBits + scale_fraction(&f, n, flag);
  frac_set(x, f);
  return change;
}

// --- Doubles -----------------------------------------------------------------------------------

void crtn_ext_from_double(double d, ExtValue* x) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const bool neg = bits >> 63;
  const int exponent = static_cast<int>(bits >> 52 & 0x7FF);
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  crtn_ext_zero(x);
  if (exponent == 0x7FF) {
    x->form = neg ? kExtFormNegative : kExtForm;
    x->exponent = kExtExpOverflow;
    x->status = mantissa ? 0x01 : kStatusOverflow;
    return;
  }
  if (exponent == 0 && mantissa == 0) return;
  const uint64_t significand = exponent ? mantissa | uint64_t{1} << 52 : mantissa;
  // The double's unit in the last place is 2^(max(exponent, 1) - 1075).
  ext_set(x, neg, Big<1>{significand}, (exponent ? exponent : 1) - 1075, 1, 0);
}

uint32_t crtn_ext_to_double(const ExtValue* x, double* out) {
  const bool neg = crtn_ext_negative(x);
  const double sign = neg ? -1.0 : 1.0;
  if (x->exponent == kExtExpOverflow) {
    const bool nan = (x->status & 0x01) && !(x->status & kStatusOverflow);
    *out = sign * (nan ? std::numeric_limits<double>::quiet_NaN()
                       : std::numeric_limits<double>::infinity());
    return kExtOverflow;
  }
  int32_t e;
  const Frac f = normalised(x, 1, &e);
  if (x->exponent == kExtExpZero || big_zero(f)) {
    *out = 0.0;
    return 0;
  }
  if (x->exponent == kExtExpUnderflow) {
    *out = 0.0;
    return kExtUnderflow;
  }
  if (e > kExtBias + 1024) {
    *out = sign * std::numeric_limits<double>::infinity();
    return kExtOverflow;
  }
  // The double's unit in the last place: 2^(top - 52) for a normal result, 2^-1074 below.
  const int32_t top = e - kExtBias - 1;
  const int32_t unit = top - 52 > -1074 ? top - 52 : -1074;
  const int shift = unit - (e - kFracOrigin);  // at least 87
  uint64_t m = 0;
  bool round_bit = false, sticky = false;
  if (shift < kFracBits + 1) {
    m = big_shr(f, shift)[0];
    round_bit = big_bit(f, shift - 1);
    sticky = big_any_below(f, shift - 1);
  }
  if (round_bit && (sticky || (m & 1))) ++m;
  const double d = std::ldexp(static_cast<double>(m), unit);
  *out = sign * d;
  if (std::isinf(d)) return kExtOverflow;
  return d < std::numeric_limits<double>::min() ? kExtUnderflow : 0;
}

// --- Decimal accumulators ----------------------------------------------------------------------

uint32_t crtn_ext_from_acc(const DecimalAccumulator* acc, ExtValue* x, int flag) {
  assert((acc->form & kFormFloatMask) != kFormFloat && "floating accumulator");
  const bool neg = (acc->form & kFormNegative) != 0;
  const uint8_t status = acc->status;
  const uint16_t e = acc->exponent;
  if (e == kExpZero) {
    set_zero(x, status);
    return kExtExpZero;
  }
  // 10000 digits each way: beyond, the scaling tables do not reach.
  if (e == kExpOverflow || e > kExpBias + 10000) return set_overflow(x, neg, status);
  if (e == kExpUnderflow || e < kExpBias - 10000) return set_underflow(x, neg, status);
  uint8_t d[kAccDigits];
  acc_digits_get(acc, d);
  int low = 0;
  while (low < kAccDigits && d[low] == 0) ++low;
  if (low == kAccDigits) {
    set_zero(x, status);
    return kExtExpZero;
  }
  // The significant digits as an integer, and the power of ten it is scaled by.
  Big<4> digits{};
  for (int k = kAccDigits - 1; k >= low; --k) big_mul_small(digits, 10, d[k]);
  const int n = e - kExpBias - kAccDigits + low;
  if (n >= 0 && n <= 27) {
    // An integer of at most 67 digits: exact in 256 bits, one rounding.
    for (int i = 0; i < n; ++i) big_mul_small(digits, 10);
    return ext_set(x, neg, digits, 0, flag, status);
  }
  if (n < 0 && n >= -2 * 19) {
    // Divided by 10^-n in two steps below 2^64 (floor of floor is the floor of the quotient),
    // a lost remainder kept as a sticky bit far below the rounding place: correctly rounded,
    // and exact where the value is a short binary fraction.
    const int shift = 5 * 64 - 2 - big_bits(digits);
    Big<5> wide = big_shl(big_resize<5>(digits), shift);
    const int first = -n < 19 ? -n : 19;
    uint64_t lost = big_div_small(wide, PowersOfTenInt64[static_cast<size_t>(first)]);
    lost |= big_div_small(wide, PowersOfTenInt64[static_cast<size_t>(-n - first)]);
    wide[0] |= lost != 0;
    return ext_set(x, neg, wide, -shift, flag, status);
  }
  Frac f;
  const int b = round_fraction(digits, flag, &f);
  const int64_t exponent = int64_t{kExtBias} + b + scale_fraction(&f, n, flag);
  if (exponent < 2) return set_underflow(x, neg, status);
  if (exponent > 65534) return set_overflow(x, neg, status);
  x->form = neg ? kExtFormNegative : kExtForm;
  x->status = status;
  x->exponent = static_cast<uint16_t>(exponent);
  frac_set(x, f);
  return x->exponent;
}

void crtn_ext_to_acc(const ExtValue* x, DecimalAccumulator* acc, int digit_limit, int mode) {
  const uint8_t form = static_cast<uint8_t>(mode & ~kFormNegative);
  const uint8_t sign = crtn_ext_negative(x) ? kFormNegative : 0;
  const uint8_t status = x->status;
  int32_t e;
  Frac f = normalised(x, 1, &e);
  if (x->exponent == kExtExpUnderflow || x->exponent == kExtExpOverflow) {
    const bool over = x->exponent == kExtExpOverflow;
    crtn_acc_init(acc, (form | sign) | uint32_t(status | (over ? kStatusOverflow : kStatusUnderflow))
                                           << 8 | uint32_t{over ? kExpOverflow : kExpUnderflow}
                                           << 16);
    return;
  }
  if (x->exponent == kExtExpZero || big_zero(f)) {
    crtn_acc_init(acc, form | uint32_t{status} << 8);
    return;
  }
  const int cap = (mode & kFormKindMask) == kFormNormal32 ? 32 : 39;
  const int limit = digit_limit > 0 && digit_limit < cap ? digit_limit : cap;
  // Scaled by 10^k so that the value lies in [10^39, 10^41): the estimate's power of ten is the
  // value's own or one above it.
  const int32_t q = static_cast<int32_t>(crtn_dec_exponent_estimate(static_cast<uint32_t>(e)) &
                                         0x3FFFFFFFu) - kExtBias;
  const int k = 41 - q;
  e += scale_fraction(&f, k, 1);
  const int shift = kFracOrigin - e;  // the integer part lies in the top 137 bits at most
  assert(shift > 0);
  Frac n = big_shr(f, shift);
  if (big_bit(f, shift - 1)) big_add(n, Frac{1, 0, 0});
  uint8_t d[48];
  int count = 0;
  for (; !big_zero(n); ++count) d[count] = static_cast<uint8_t>(big_div_small(n, 10));
  // The top 40 digits; a 41st only ever lies below the rounding place.
  crtn_acc_init(acc, (form | sign) | uint32_t{status} << 8 |
                         uint32_t(kExpBias + count - k) << 16);
  for (int i = 0; i < kAccDigits && i < count; ++i) {
    const int digit = d[count - 1 - i], place = kAccDigits - 1 - i;
    acc->digits[place / 2] |= static_cast<uint8_t>(place % 2 ? digit << 4 : digit);
  }
  crtn_acc_round(acc, acc, form | sign, 0, limit);
  if ((mode & kFormRangeMask) == kFormRange99 &&
      (acc->exponent < kExpBias - 99 || acc->exponent > kExpBias + 99)) {
    const bool over = acc->exponent > kExpBias + 99;
    crtn_acc_init(acc, (form | sign) |
                           uint32_t(acc->status | (over ? kStatusOverflow : kStatusUnderflow)) << 8 |
                           uint32_t{over ? kExpOverflow : kExpUnderflow} << 16);
  }
}

// --- Decimal-exponent estimate -----------------------------------------------------------------

uint32_t crtn_dec_exponent_estimate(uint32_t a) {
  // Segments of the binary exponent, each with the estimate at its start; within one, whole
  // steps of the continued-fraction approximations of log10 2 (643/2136, 351/1166, 146/485,
  // 59/196, 28/93, 3/10) and a final lookup of the last nine exponents by two-bit fields.
  uint32_t rest, base;
  if (a < 5584) {
    rest = a + 9853, base = 19938;
  } else if (a < 18885) {
    rest = a - 5584, base = 24585;
  } else if (a < 31701) {
    rest = a - 18885, base = 28589;
  } else if (a <= 34321) {
    rest = a - 31701, base = 32447;
  } else if (a <= 47622) {
    rest = a - 34322, base = 33236;
  } else if (a <= 60923) {
    rest = a - 47623, base = 37240;
  } else {
    rest = a - 60924, base = 41244;
  }
  base += 643 * (rest / 2136);
  uint32_t c = rest % 2136;
  if (c >= 1166) base += 351, c -= 1166;
  if (c >= 485) base += 146, c -= 485;
  if (c >= 196) base += 59 * (c / 196), c %= 196;
  if (c >= 93) base += 28, c -= 93;
  base += 3 * (c / 10);
  const uint32_t t = 2 * (c % 10);
  base += (693568u >> t) & 3;
  const uint32_t mark = (410542080u << t) & 0xC0000000u;
  return base | mark;
}

// --- log2 and exp2 -----------------------------------------------------------------------------

uint32_t crtn_ext_log2(ExtValue* x, int flag) {
  int32_t e;
  const Frac f = normalised(x, flag, &e);
  const uint8_t status = x->status;
  const bool range = x->exponent == kExtExpUnderflow || x->exponent == kExtExpOverflow;
  const bool zero = x->exponent == kExtExpZero || (big_zero(f) && !range);
  if (crtn_ext_negative(x) && !zero) {
    set_overflow(x, false, status);
    x->status = static_cast<uint8_t>(status | kStatusInvalid);
    return kExtRangeError | uint32_t{kStatusInvalid} << 16 | kExtExpOverflow;
  }
  // log2 of zero (or of an underflow) is minus infinity, of an overflow plus infinity.
  if (zero || range) return set_overflow(x, x->exponent != kExtExpOverflow, status);
  // m = f / 2^140 in [0.5, 1); below 1/sqrt 2 it is doubled (c one lower) to keep |ln m| small.
  int64_t c = int64_t{e} - kExtBias;
  // m against 1/sqrt 2 through its top 64 bits (2^63.5 = 0xB504F333F9DE6484...).
  const bool low = big_shr(f, kFracBits - 64)[0] < 0xB504F333F9DE6484u;
  if (low) --c;
  bool ln_negative;
  const Big<4> ln = ln_near_one(big_shl(f, low ? 2 : 1), flag, &ln_negative);
  // log2 m = ln m x log2 e: both 256-bit fixed point, log2 e with 255 fraction bits.
  const Big<4> l2 = big_resize<4>(big_shr(big_mul(ln, kLog2eFix), kFixBits - 1));
  // c + log2 m as a magnitude with 256 fraction bits above which the integer part stands.
  Big<5> mag = big_resize<5>(l2);
  bool neg = ln_negative;
  if (c != 0) {
    const bool cneg = c < 0;
    Big<5> whole{};
    whole[4] = static_cast<uint64_t>(cneg ? -c : c);
    if (cneg == ln_negative) {
      big_add(mag, whole);
    } else {
      big_sub(whole, mag);
      mag = whole;
    }
    neg = cneg;
  }
  return ext_set(x, neg, mag, -kFixBits, flag, status);
}

uint32_t crtn_ext_exp2(ExtValue* x, int flag) {
  const bool neg = crtn_ext_negative(x);
  const uint8_t status = x->status;
  const uint32_t reduced = flag ? 0 : 17;
  int32_t e;
  const Frac f = normalised(x, flag, &e);
  if (x->exponent == kExtExpZero || big_zero(f)) {
    ext_set(x, false, Big<1>{1}, 0, flag, status);
    return 39 - reduced;
  }
  // |x| of 2^15 or more.
  if (x->exponent == kExtExpOverflow || e - kExtBias > 15) {
    return neg ? set_underflow(x, false, status) : set_overflow(x, false, status);
  }
  if (x->exponent == kExtExpUnderflow) {
    ext_set(x, false, Big<1>{1}, 0, flag, status);
    return 39 - reduced;
  }
  // x = integer + fraction, the fraction in 256-bit fixed point (bits below it dropped).
  const int int_bits = e - kExtBias;  // at most 15
  const uint64_t whole = int_bits > 0 ? big_shr(f, kFracBits - int_bits)[0] : 0;
  Frac part = int_bits > 0 ? big_shr(big_shl(f, 192 - kFracBits + int_bits), 192 - kFracBits + int_bits) : f;
  const int to_fix = kFixBits - kFracBits + int_bits;
  Big<4> frac = to_fix >= 0 ? big_shl(big_resize<4>(part), to_fix)
                            : big_shr(big_resize<4>(part), -to_fix);
  int64_t c = static_cast<int64_t>(whole);
  if (neg) {
    // floor: -whole - 1 with the fraction 1 - frac, unless there is no fraction.
    c = -c;
    if (!big_zero(frac)) {
      --c;
      Big<4> one_minus{};
      big_sub(one_minus, frac);
      frac = one_minus;
    }
  }
  const int64_t result_e = kExtBias + 1 + c;
  if (result_e > 65533) return set_overflow(x, false, status);
  if (result_e < 2) return set_underflow(x, false, status);
  // e^y for y = frac x ln 2 in [0, ln 2): 1 + y + y^2/2! + ...; the reduced flag stops at 2^-100.
  const int floor_bits = flag ? 0 : kFixBits - 100;
  const Big<4> y = fix_mul(frac, kLn2Fix);
  Big<4> sum = y, term = y;
  for (uint64_t k = 2; !big_zero(term); ++k) {
    term = fix_mul(term, y);
    big_div_small(term, k);
    if (big_bits(term) <= floor_bits) break;
    big_add(sum, term);
  }
  Big<5> mag = big_resize<5>(sum);
  mag[4] = 1;
  ext_set(x, false, mag, c - kFixBits, flag, status);
  const uint64_t size = static_cast<uint64_t>(c < 0 ? -c : c);
  const uint32_t digits = size < 128 ? 39 : size < 1024 ? 38 : size < 8192 ? 37 : 36;
  return digits - reduced;
}
