// Square root of the decimal accumulator (crtnsqrt.h).
//
// The radicand's digits, read as a 40-digit fraction whose leading pair of digits is nonzero
// (an even exponent shifts them down one place to make the value's power of ten even), are
// taken in base-10000 limbs, two per root limb, as by hand: the first root limb is the integer
// root of the first two limbs, each further one the largest x below 10000 with
// (2 x root x 10000 + x) x x not above the remainder brought down by two more limbs. That x is
// estimated from the doubles of the two and made exact against the limb arithmetic, so every
// root limb is exact and the root is the truncated one.
//
// A binary floating A takes its root in the extended format: the double's 53 bits are exact
// there, so the integer root of its top 64 bits, carried 23 bits further with a sticky bit for a
// nonzero remainder, is 55 bits plus sticky, which the conversion back rounds correctly. No
// state, no locks, no allocation.
#include "rts/gencode/crtnsqrt.h"

#include <cassert>
#include <cmath>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtn86.h"
#include "rts/gencode/crtnext.h"
#include "rts/gencode/crtnextbits.h"

RT_MODULE_VERSION("crtnsqrt");

namespace {

// The root limbs each kind keeps: 40 digits (the lowest then cleared), or 32.
inline constexpr int kRootLimbs = kAccLimbs;
inline constexpr int kRootLimbs32 = 8;

// An unsigned integer in base-10000 limbs, least significant first, of which the operations
// below read and write the lowest n. Before root limb j (from 0) is taken, the root has j limbs
// and the remainder at most twice it; with two limbs brought down, both the remainder and a
// trial product, below (2 x root + 1) x 10000^2, fit in j + 3 limbs: 12 for the last.
inline constexpr int kWideLimbs = kRootLimbs + 2;
struct Wide {
  uint32_t limb[kWideLimbs];
};

double wide_value(const Wide& x, int n) {
  double v = 0;
  for (int i = n - 1; i >= 0; --i) v = v * kLimbBase + x.limb[i];
  return v;
}

// -1, 0, 1 as x stands to y.
int wide_compare(const Wide& x, const Wide& y, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (x.limb[i] != y.limb[i]) return x.limb[i] < y.limb[i] ? -1 : 1;
  }
  return 0;
}

// x -= y, y not above x.
void wide_subtract(Wide* x, const Wide& y, int n) {
  uint32_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t take = y.limb[i] + borrow;
    borrow = x->limb[i] < take;
    x->limb[i] = x->limb[i] + borrow * kLimbBase - take;
  }
}

// x := x x 10000^2 + (high x 10000 + low): the next two radicand limbs brought down.
void wide_bring_down(Wide* x, uint32_t high, uint32_t low, int n) {
  for (int i = n - 1; i >= 2; --i) x->limb[i] = x->limb[i - 2];
  x->limb[1] = high;
  x->limb[0] = low;
}

// (2 x root x 10000 + x) x x, what taking root limb x after root subtracts from the remainder.
Wide trial(const Wide& root, uint32_t x, int n) {
  Wide t;
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t factor = i == 0 ? x : 2 * uint64_t{root.limb[i - 1]};
    const uint64_t v = factor * x + carry;
    t.limb[i] = static_cast<uint32_t>(v % kLimbBase);
    carry = v / kLimbBase;
  }
  assert(carry == 0);
  return t;
}

// The root bits the floating square root finds beyond the integer root's 32.
inline constexpr int kRootExtraBits = 23;

}  // namespace

void crtn_float_sqrt(ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  ExtValue x;
  crtn_ext_from_double(crtn_float_value(a), &x);
  // Zero of either sign stays as it is, a NaN too, and the root of +infinity is itself.
  constexpr uint8_t kExtNaN = 0x01;
  if (x.exponent == kExtExpZero || (x.status & kExtNaN) != 0) return;
  if (crtn_ext_negative(&x)) {
    a->status |= kStatusInvalid;
    return;
  }
  if (x.exponent == kExtExpOverflow) return;
  // value = f x 2^c with f in [0.5, 1): an odd c takes f / 2 and c + 1, so that the root is
  // sqrt(f) x 2^(c/2) with sqrt(f) in [0.5, 1).
  int c = int{x.exponent} - kExtBias;
  uint64_t radicand = crtn_ext_top64(&x);
  if (c % 2 != 0) {
    radicand >>= 1;  // the double's 53 bits lie well above the bit dropped
    ++c;
  }
  uint64_t root = crtn_isqrt64(radicand);
  uint64_t remainder = radicand - root * root;
  int bits = 0;
  for (; bits < kRootExtraBits && remainder != 0; ++bits) {
    remainder <<= 2;
    if (remainder >= 4 * root + 1) {
      remainder -= 4 * root + 1;
      root = 2 * root + 1;
    } else {
      root *= 2;
    }
  }
  root <<= kRootExtraBits - bits;
  // radicand x 2^-64 has the root (root x 2^-(32 + 23)); its 55 bits go to the top of 64.
  crtn_ext_set_top64(&x, root << (64 - 32 - kRootExtraBits));
  if (remainder != 0) x.words[0] |= 1;
  x.exponent = static_cast<uint16_t>(kExtBias + c / 2);
  double d;
  crtn_ext_to_double(&x, &d);
  crtn_float_set(a, d);
}

void crtn_acc_sqrt(ProgramFrame* frame, uint32_t mode) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (a->status & kStatusUnusable) return;
  if (crtn_acc_is_float(a)) {
    crtn_float_sqrt(frame);
    return;
  }
  if ((mode & kArithKindMask) == 0) {
    crtn_acc_to_double(a, a);
    if (a->status & kStatusUnusable) return;
    crtn_float_sqrt(frame);
    return;
  }
  if (crtn_acc_is_fixed(a)) crtn_acc_normalise(a);
  // A zero, whatever its sign, has the root zero.
  if (a->exponent == kExpZero || crtn_acc_digit_extent(a, kAccDigits) == 0) return;
  if (a->form & kFormNegative) {
    a->status |= kStatusInvalid;
    return;
  }

  const int exponent = (int{a->exponent} + kExpBias + 1) / 2;
  if (a->exponent % 2 == 0) crtn_acc_shift_down(a, a, 1);
  uint16_t radicand[kAccLimbs];
  const int count = crtn_digits_to_limbs(a, radicand);
  auto radicand_limb = [&](int k) -> uint32_t { return k < count ? radicand[k] : 0; };

  const int limbs = (mode & kArithKindMask) == kArithDecimal32 ? kRootLimbs32 : kRootLimbs;
  uint16_t root_limbs[kRootLimbs] = {};
  Wide root{}, remainder{};
  // The leading pair of digits is nonzero, so the first root limb has four digits.
  const uint32_t first = radicand_limb(0) * kLimbBase + radicand_limb(1);
  const uint32_t top = crtn_isqrt32(first);
  root_limbs[0] = static_cast<uint16_t>(top);
  root.limb[0] = top;
  remainder.limb[0] = (first - top * top) % kLimbBase;
  remainder.limb[1] = (first - top * top) / kLimbBase;
  for (int j = 1; j < limbs; ++j) {
    const int n = j + 3;
    bool exhausted = 2 * j >= count;
    for (int i = 0; exhausted && i < n; ++i) exhausted = remainder.limb[i] == 0;
    if (exhausted) break;
    wide_bring_down(&remainder, radicand_limb(2 * j), radicand_limb(2 * j + 1), n);
    // x is the root of x^2 + 2 s x = remainder with s = root x 10000: as doubles, a unit off
    // at most.
    const double r = wide_value(remainder, n), shifted = wide_value(root, j) * kLimbBase;
    const double estimate = r / (shifted + std::sqrt(shifted * shifted + r));
    uint32_t x = estimate >= kLimbBase - 1 ? kLimbBase - 1 : static_cast<uint32_t>(estimate);
    Wide t = trial(root, x, n);
    while (wide_compare(t, remainder, n) > 0) t = trial(root, --x, n);
    while (x + 1 < kLimbBase) {
      const Wide next = trial(root, x + 1, n);
      if (wide_compare(next, remainder, n) > 0) break;
      t = next;
      ++x;
    }
    wide_subtract(&remainder, t, n);
    for (int i = j; i >= 1; --i) root.limb[i] = root.limb[i - 1];
    root.limb[0] = x;
    root_limbs[j] = static_cast<uint16_t>(x);
  }

  crtn_limbs_to_digits(root_limbs, limbs, a);
  crtn_digits_clear_low(a, (mode & kArithKindMask) == kArithDecimal32 ? 8 : 1);
  a->exponent = static_cast<uint16_t>(exponent);
  a->form |= crtn_form_of_mode(mode);
}
