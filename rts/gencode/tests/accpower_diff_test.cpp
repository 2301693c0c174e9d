// Exponentiation against the same steps done here in exact arithmetic, fixed seeds. Bases of
// 1-20 random digits and both signs, in modes 1 and 0x2A, raised to every integer from -40 to 40
// and to random m x 2^-j on the decimal road: the reference squares, takes square roots,
// multiplies and divides with the digit-string integers of accbig.h, truncating after each step
// to the mode's digits as the accumulator does, checks the range after each, and must agree
// digit for digit, exponent, status and form included.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/tests/accbig.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;

struct Mode {
  uint32_t mode;
  int kept;     // digits a result keeps
  bool narrow;  // 99 integer digits and 99 leading fraction zeros
  void (*entry)(ProgramFrame*);
};
const Mode kModes[] = {{kArithDecimal39, 39, false, _zK4501},
                       {kArithStandard, 32, true, _zK4503}};

// --- The reference: a magnitude as significant digits and biased exponent ------------------------

struct Ref {
  std::string digits;  // no trailing zeros
  int exponent;
  uint8_t status;
};

std::string add(const std::string& x, const std::string& y) {
  std::string r;
  int carry = 0;
  for (size_t i = 0; i < x.size() || i < y.size() || carry; ++i) {
    const int t = carry + (i < x.size() ? x[x.size() - 1 - i] - '0' : 0) +
                  (i < y.size() ? y[y.size() - 1 - i] - '0' : 0);
    r.insert(r.begin(), static_cast<char>('0' + t % 10));
    carry = t / 10;
  }
  return accbig::strip(r);
}

std::string kept(std::string digits, const Mode& m) {
  digits.resize(std::min<size_t>(digits.size(), static_cast<size_t>(m.kept)));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

void range_check(Ref& r, const Mode& m) {
  if ((m.narrow && r.exponent > kExpRange99High) || r.exponent > kExpHighest) {
    r.exponent = kExpOverflow, r.status |= kStatusOverflow;
  } else if ((m.narrow && r.exponent < kExpRange99Low) || r.exponent < 2) {
    r.exponent = kExpUnderflow, r.status |= kStatusUnderflow;
  }
}

Ref multiply(const Ref& x, const Ref& y, const Mode& m) {
  const std::string p = accbig::multiply(x.digits, y.digits);
  Ref r{kept(p, m),
        x.exponent + y.exponent - kExpBias -
            static_cast<int>(x.digits.size() + y.digits.size() - p.size()),
        x.status};
  range_check(r, m);
  return r;
}

// floor(sqrt(n)), n of an even number of digits, pair by pair.
std::string isqrt(const std::string& n) {
  std::string root = "0", remainder = "0";
  for (size_t i = 0; i < n.size(); i += 2) {
    const std::string c = accbig::strip(remainder + n.substr(i, 2));
    const std::string twenty_root = accbig::multiply(root, "20");
    auto trial = [&](int d) {  // (20 root + d) x d
      return accbig::multiply(add(twenty_root, std::to_string(d)), std::to_string(d));
    };
    int low = 0, high = 9;
    while (low < high) {
      const int mid = (low + high + 1) / 2;
      if (accbig::compare(trial(mid), c) <= 0) low = mid; else high = mid - 1;
    }
    remainder = accbig::subtract(c, trial(low));
    root = accbig::strip(root + static_cast<char>('0' + low));
  }
  return root;
}

Ref square_root(const Ref& x, const Mode& m) {
  std::string d = x.digits;
  d.resize(kAccDigits, '0');
  if (x.exponent % 2 == 0) d = "0" + d.substr(0, kAccDigits - 1);
  return {kept(isqrt(d + std::string(kAccDigits, '0')), m), (x.exponent + kExpBias + 1) / 2,
          x.status};
}

Ref reciprocal(const Ref& x, const Mode& m) {
  const bool one = x.digits == "1";
  Ref r{"1", 2 * kExpBias + 1 - x.exponent + (one ? 1 : 0), x.status};
  if (!one) {
    const int k = static_cast<int>(x.digits.size()) + m.kept - 1;
    r.digits = kept(accbig::divide(accbig::times_power10("1", k), x.digits), m);
  }
  range_check(r, m);
  return r;
}

// |base| ** (m x 2^-j) by the decimal road's steps, j from -31 to 5.
Ref power(const Ref& base, uint32_t m, int j, const Mode& mode) {
  const int s = std::bit_width(m), k = s - j;
  Ref a = base;
  auto usable = [&] { return (a.status & kStatusUnusable) == 0; };
  for (int n = k - s; n > 0 && usable(); --n) a = multiply(a, a, mode);
  for (int n = k - s; n < 0 && usable(); ++n) a = square_root(a, mode);
  const Ref root = a;
  for (int bit = s - 2; bit >= 0 && usable(); --bit) {
    a = multiply(a, a, mode);
    if ((m >> bit & 1) && usable()) a = multiply(a, root, mode);
  }
  return a;
}

// --- The comparison --------------------------------------------------------------------------------

class AccPowerDiffTest : public GencodeFixture {
 protected:
  // A := base ** (sign m x 2^-j) through the mode's entry, checked against the reference.
  void check(const Ref& base, bool base_negative, uint32_t m, int j, bool exponent_negative,
             const Mode& mode) {
    // The exponent's digits: m x 5^j over 10^j, or m x 2^-j.
    std::string e = std::to_string(m);
    for (int i = 0; i < j; ++i) e = accbig::multiply(e, "5");
    for (int i = 0; i > j; --i) e = accbig::multiply(e, "2");
    const int integers = static_cast<int>(e.size()) - std::max(j, 0);
    e.erase(e.find_last_not_of('0') + 1);
    SCOPED_TRACE((base_negative ? "-0." : "0.") + base.digits + " E " +
                 std::to_string(base.exponent) + " ** " + (exponent_negative ? "-" : "") +
                 std::to_string(m) + " x 2^" + std::to_string(-j) + " in mode " +
                 std::to_string(mode.mode));
    acc_a() = acc_of(base.digits, static_cast<uint16_t>(base.exponent),
                     kFormNormal | (base_negative ? kFormNegative : 0));
    acc_b() = acc_of(e, static_cast<uint16_t>(kExpBias + integers),
                     kFormNormal | (exponent_negative ? kFormNegative : 0));
    run([&] { mode.entry(frame()); });

    const bool odd_integer = j == 0 && (m & 1);
    const uint8_t sign = base_negative && odd_integer ? kFormNegative : 0;
    const uint8_t form = static_cast<uint8_t>(mode.mode) | sign;
    if (m == 1 && j == 0 && !exponent_negative) {  // ** 1 leaves A
      EXPECT_TRUE(acc_holds(acc_a(), kFormNormal | sign, 0, static_cast<uint16_t>(base.exponent),
                            base.digits));
      return;
    }
    Ref r = power(base, m, j, mode);
    if (exponent_negative) {
      if (r.status & kStatusOverflow) {
        r = {r.digits, kExpUnderflow, kStatusUnderflow};
      } else if (r.status & kStatusUnderflow) {
        r = {r.digits, kExpOverflow, kStatusOverflow};
      } else {
        const Ref positive = r;
        r = reciprocal(positive, mode);
        EXPECT_TRUE(acc_holds(acc_b(), form, 0, static_cast<uint16_t>(positive.exponent),
                              positive.digits))
            << "B holds the positive power";
      }
    }
    EXPECT_TRUE(acc_holds(acc_a(), form, r.status, static_cast<uint16_t>(r.exponent), r.digits));
  }
};

std::string random_significant(std::mt19937_64& rng, int count) {
  std::string s(1, static_cast<char>('1' + pick(rng, 0, 8)));
  while (static_cast<int>(s.size()) < count) s += static_cast<char>('0' + pick(rng, 0, 9));
  s.erase(s.find_last_not_of('0') + 1);
  return s;
}

// Bases mostly near 1, so that high powers stay in range, some anywhere in the narrow range.
Ref random_base(std::mt19937_64& rng) {
  const int exponent = pick(rng, 0, 3) ? pick(rng, kExpBias, kExpBias + 2)
                                       : pick(rng, kExpBias - 15, kExpBias + 20);
  return {random_significant(rng, pick(rng, 1, 20)), exponent, 0};
}

TEST_F(AccPowerDiffTest, IntegerExponents) {
  std::mt19937_64 rng(0x4501D1FF);
  for (const Mode& mode : kModes) {
    for (int round = 0; round < 40; ++round) {
      const Ref base = random_base(rng);
      const bool negative = pick(rng, 0, 1);
      for (int n = -40; n <= 40; ++n) {
        if (n == 0 || base.digits == "1") continue;  // ones: the worked cases
        const uint32_t magnitude = static_cast<uint32_t>(n < 0 ? -n : n);
        const int twos = std::countr_zero(magnitude);
        check(base, negative, magnitude >> twos, -twos, n < 0, mode);
      }
    }
  }
}

TEST_F(AccPowerDiffTest, DyadicExponentsOnTheDecimalRoad) {
  std::mt19937_64 rng(0x4503D1FF);
  for (const Mode& mode : kModes) {
    for (int round = 0; round < 150; ++round) {
      // 7s - 6k = s + 6j <= 32: one to five roots, m of at most 32 - 6j bits.
      const int j = pick(rng, 1, 5);
      const int s = pick(rng, 1, 32 - 6 * j);
      const uint32_t m = s == 1 ? 1u
                                : (1u << (s - 1)) |
                                      (static_cast<uint32_t>(rng()) & ((1u << (s - 1)) - 1)) | 1u;
      Ref base = random_base(rng);
      if (base.digits == "1" && base.exponent == kExpBias + 1) base.digits = "2";
      check(base, false, m, j, pick(rng, 0, 1), mode);
    }
  }
}

}  // namespace
