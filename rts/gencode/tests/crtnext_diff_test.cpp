// The extended format against exact references (integers and powers of two, fixed seeds): double
// round trips, correctly rounded doubles, add, subtract and multiply, scaling by powers of ten,
// accumulator round trips, and log2 and exp2 against known values and long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "rts/gencode/crtnext.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/extvalue.h"

namespace {

using namespace extbig;

// --- Doubles ---------------------------------------------------------------------------------

TEST(ExtDoubleDiff, EveryDoubleSurvivesTheRoundTrip) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng();
    if (i % 8 == 0) bits &= 0x800FFFFFFFFFFFFFu;  // denormals
    const double d = std::bit_cast<double>(bits);
    if (!std::isfinite(d) || d == 0.0) continue;
    ExtValue x;
    crtn_ext_from_double(d, &x);
    ASSERT_EQ(x.words[4] & 0xE0000000u, 0x20000000u) << d;  // normalised
    double back = 0;
    crtn_ext_to_double(&x, &back);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), bits) << std::hexfloat << d;
  }
}

// The double nearest f x 2^(e - 32907), ties to even, infinity standing for 2^1024: chosen among
// the neighbours of a long-double estimate by exact distances.
double nearest_double(const Num& f, int32_t e) {
  const int32_t scale = e - kTestFracOrigin;
  const auto top = static_cast<long double>(static_cast<uint64_t>(low128(shr(f, 76))));
  const double guess = static_cast<double>(std::ldexp(top, scale + 76));
  double best = 0;
  Num best_distance;
  bool first = true;
  for (double c : {std::nextafter(guess, 0.0), guess, std::nextafter(guess, INFINITY)}) {
    // c = m x 2^ce exactly.
    Num m;
    int32_t ce;
    if (std::isinf(c)) {
      m = of(1), ce = 1024;
    } else {
      int fe;
      const double frac = std::frexp(c, &fe);
      m = of(static_cast<uint64_t>(std::ldexp(frac, 53)));  // an integer for denormals too
      ce = fe - 53;
    }
    const int32_t low = ce < scale ? ce : scale;
    const Num a = shl(f, scale - low), b = shl(m, ce - low);
    const Num distance = compare(a, b) >= 0 ? sub(a, b) : sub(b, a);
    const int order = first ? -1 : compare(distance, best_distance);
    if (order < 0 || (order == 0 && (std::bit_cast<uint64_t>(c) & 1) == 0)) {
      best = c, best_distance = distance;
    }
    first = false;
  }
  return best;
}

TEST(ExtDoubleDiff, CorrectlyRoundedWithTiesNearTiesAndDenormals) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(31600, 33800);
  for (int i = 0; i < 40000; ++i) {
    Num f = random_fraction(rng);
    // Kinds: random; a tie at the double's 53 bits; a near tie (one bit beyond the top 64).
    const int kind = i % 3;
    int32_t e = exponent(rng);
    if (i % 5 == 0) e = 31690 + i % 60;  // the denormal range
    const int dropped = 87 + (e < 31746 ? 31746 - e : 0);
    if (kind && dropped < 140) {
      f = shl(shr(f, dropped), dropped);
      f = add(f, shl(of(1), dropped - 1));
      if (kind == 2) f = add(f, shl(of(1), static_cast<int>(rng() % 76)));
      if (kind == 2 && rng() % 2) f = sub(f, shl(of(1), dropped - 1));
    }
    const bool negative = rng() % 2;
    const ExtValue x = ext_make(f, static_cast<uint16_t>(e), negative);
    double d = 0;
    const uint32_t answer = crtn_ext_to_double(&x, &d);
    const double expected = (negative ? -1 : 1) * nearest_double(f, e);
    ASSERT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(expected))
        << std::hexfloat << expected << " E " << e << " kind " << kind;
    const uint32_t code = std::isinf(expected) ? kExtOverflow
                          : std::fabs(expected) < DBL_MIN ? kExtUnderflow
                                                           : 0;
    ASSERT_EQ(answer, code) << std::hexfloat << expected;
  }
}

// --- Add, subtract, multiply -----------------------------------------------------------------

// The exact value rounded half up to 140 bits: fraction and exponent.
ExtValue rounded(const Num& value, int32_t scale, bool negative) {
  Num m;
  const int shift = round_to(value, kTestFracBits, &m);
  return ext_make(m, static_cast<uint16_t>(scale + shift + kTestFracOrigin), negative);
}

void expect_same(const ExtValue& got, const ExtValue& want, const char* what) {
  EXPECT_EQ(got.form, want.form) << what;
  EXPECT_EQ(got.exponent, want.exponent) << what;
  EXPECT_EQ(compare(ext_fraction(got), ext_fraction(want)), 0) << what;
}

TEST(ExtArithmeticDiff, AddSubtractAndMultiplyRoundOnce) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const Num fx = random_fraction(rng), fy = random_fraction(rng);
    const auto ex = static_cast<int32_t>(30000 + rng() % 6000);
    const int32_t ey = i % 4 ? ex + static_cast<int32_t>(rng() % 300) - 150 : ex;
    const bool nx = rng() % 2, ny = rng() % 2;
    const int subtract = static_cast<int>(rng() % 2);
    const ExtValue x = ext_make(fx, static_cast<uint16_t>(ex), nx);
    const ExtValue y = ext_make(fy, static_cast<uint16_t>(ey), ny);

    const int32_t low = ex < ey ? ex : ey;
    const Num ax = shl(fx, ex - low), ay = shl(fy, ey - low);
    const bool xneg = nx != (subtract != 0);
    ExtValue out;
    crtn_ext_addsub(&x, &y, &out, 1, subtract);
    if (xneg == ny) {
      expect_same(out, rounded(add(ax, ay), low - kTestFracOrigin, ny), "add");
    } else if (compare(ax, ay) != 0) {
      const bool x_larger = compare(ax, ay) > 0;
      const Num diff = x_larger ? sub(ax, ay) : sub(ay, ax);
      expect_same(out, rounded(diff, low - kTestFracOrigin, x_larger ? xneg : ny), "subtract");
    }
    crtn_ext_multiply(&x, &y, &out, 1);
    expect_same(out, rounded(mul(fx, fy), ex + ey - 2 * kTestFracOrigin, nx != ny), "multiply");
    if (HasFailure()) return;
  }
}

// --- Scaling by powers of ten ----------------------------------------------------------------

TEST(ExtScale10Diff, WithinTwoToTheMinus130OfTheExactProduct) {
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> power(-10735, 10735);
  for (int i = 0; i < 120; ++i) {
    int n = power(rng);
    if (i < 4) n = (i % 2 ? 1 : -1) * (i < 2 ? 10735 : 1);
    if (i >= 4 && i < 40) n = n % 40;
    const Num f = random_fraction(rng);
    ExtValue x = ext_make(f, 32767);
    const int32_t change = crtn_ext_scale10(&x, n, 1);
    ASSERT_EQ(x.words[4] & 0xE0000000u, 0x20000000u) << n;
    // f' 2^change against f 10^n, both sides made integers.
    const Num fs = ext_fraction(x), p = pow10(n < 0 ? -n : n);
    Num lhs = n < 0 ? mul(fs, p) : fs, rhs = n < 0 ? f : mul(f, p);
    if (change >= 0) {
      lhs = shl(lhs, change);
    } else {
      rhs = shl(rhs, -change);
    }
    const Num diff = compare(lhs, rhs) >= 0 ? sub(lhs, rhs) : sub(rhs, lhs);
    ASSERT_LE(compare(shl(diff, 130), rhs), 0) << "10^" << n;
  }
}

// --- Accumulators ----------------------------------------------------------------------------

Num of_decimal(const std::string& digits) {
  Num v;
  for (char c : digits) v = add(mul(v, of(10)), of(static_cast<unsigned>(c - '0')));
  return v;
}

// count random digits, the first not zero.
std::string random_digits(std::mt19937_64& rng, int count) {
  std::string digits(1, static_cast<char>('1' + rng() % 9));
  for (int k = 1; k < count; ++k) digits += static_cast<char>('0' + rng() % 10);
  return digits;
}

TEST(ExtAccDiff, ThirtyNineDigitValuesSurviveTheRoundTrip) {
  std::mt19937_64 rng(39);
  std::uniform_int_distribution<int> exponent(22767, 42767);
  for (int i = 0; i < 3000; ++i) {
    std::string digits = random_digits(rng, 39);
    if (i % 7 == 0) digits.replace(static_cast<size_t>(1 + i % 30), std::string::npos, 39 - 1 - i % 30, '0');
    if (i % 11 == 0) digits = std::string(39, '9');
    const auto e = static_cast<uint16_t>(i < 2 ? (i ? 42767 : 22767) : exponent(rng));
    const uint8_t form = kFormNormal | (i % 2 ? kFormNegative : 0);
    const DecimalAccumulator in = acc_of(digits, e, form);
    ExtValue x;
    const uint32_t answer = crtn_ext_from_acc(&in, &x, 1);
    // Beyond the binary exponent's reach (about 9864 digits each way) the values overflow or
    // underflow; within it every value comes back.
    if (e > 42632 || e < 22903) {
      ASSERT_EQ(answer, e > 32767 ? kExtOverflow : kExtUnderflow) << digits << " E " << e;
      continue;
    }
    if (e == 42632 || e == 22903) continue;
    ASSERT_EQ(answer, x.exponent) << digits << " E " << e;
    DecimalAccumulator out;
    crtn_ext_to_acc(&x, &out, 39, kFormNormal);
    ASSERT_TRUE(acc_holds(out, form, 0, e, digits)) << digits << " E " << e;
  }
}

TEST(ExtAccDiff, ShortFractionsAreCorrectlyRounded) {
  // Forty digits with a nonzero last one and at most 38 fraction digits: the quotient by the
  // power of ten rounds once, half up at 140 bits.
  std::mt19937_64 rng(40);
  std::uniform_int_distribution<int> exponent(32769, 32806);
  for (int i = 0; i < 3000; ++i) {
    std::string digits = random_digits(rng, 39);
    digits += static_cast<char>('1' + rng() % 9);
    const auto e = static_cast<uint16_t>(exponent(rng));
    const DecimalAccumulator in = acc_of(digits, e);
    ExtValue x;
    crtn_ext_from_acc(&in, &x, 1);
    const Num d = of_decimal(digits);
    const int k = 32807 - e;  // value = d / 10^k
    Num rest;
    Num q = divide(shl(d, 300), pow10(k), &rest);
    q = add(shl(q, 1), of(zero(rest) ? 0 : 1));
    expect_same(x, rounded(q, -301, false), digits.c_str());
    if (HasFailure()) return;
  }
}

TEST(ExtAccDiff, DoublesToDecimalDigits) {
  // The exact decimal expansion of a double, rounded half up to the digit limit; cases whose
  // discarded digits lie within a unit of the 42nd digit of a half are left out, as beyond 140
  // bits.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 3000; ++i) {
    const double d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 400) - 253);
    if (d == 0) continue;
    const int limit = 17 + static_cast<int>(rng() % 23);
    ExtValue x;
    crtn_ext_from_double(d, &x);
    DecimalAccumulator out;
    crtn_ext_to_acc(&x, &out, limit, kFormNormal);

    int fe;
    const auto m = static_cast<uint64_t>(std::ldexp(std::frexp(d, &fe), 53));
    const int scale = fe - 53;  // d = m x 2^scale
    // digits of m x 2^scale x 10^t for t large enough that it is an integer.
    const int t = scale < 0 ? -scale : 0;
    Num exact = mul(of(m), pow10(t));
    exact = scale < 0 ? shr(exact, -scale) : shl(exact, scale);
    const std::string s = decimal(exact);
    const int integer_digits = static_cast<int>(s.size()) - t;
    std::string kept = s.substr(0, static_cast<size_t>(limit));
    const std::string tail = s.size() > static_cast<size_t>(limit) ? s.substr(static_cast<size_t>(limit)) : "";
    const std::string near = tail.substr(0, std::min<size_t>(tail.size(), 42 - static_cast<size_t>(limit)));
    if (near.size() >= 2 && (near.find_first_not_of('0', 1) == std::string::npos ||
                             near.find_first_not_of('9', 1) == std::string::npos) &&
        (near[0] == '5' || near[0] == '4')) {
      continue;
    }
    int exponent = 32767 + integer_digits;
    if (!tail.empty() && tail[0] >= '5') {
      int k = static_cast<int>(kept.size()) - 1;
      for (; k >= 0 && kept[static_cast<size_t>(k)] == '9'; --k) kept[static_cast<size_t>(k)] = '0';
      if (k < 0) {
        kept = "1" + kept.substr(0, kept.size() - 1);
        ++exponent;
      } else {
        ++kept[static_cast<size_t>(k)];
      }
    }
    kept.erase(kept.find_last_not_of('0') + 1);
    ASSERT_TRUE(acc_holds(out, kFormNormal, 0, static_cast<uint16_t>(exponent), kept))
        << std::hexfloat << d << " limit " << limit;
  }
}

// --- log2 and exp2 ---------------------------------------------------------------------------

ExtValue ext_of(double d) {
  ExtValue x;
  crtn_ext_from_double(d, &x);
  return x;
}

// The first digits of an extended value as the accumulator would hold them.
std::string ext_decimal(const ExtValue& x, int digits) {
  DecimalAccumulator acc;
  crtn_ext_to_acc(&x, &acc, digits, kFormNormal);
  return acc_digits(acc).substr(0, static_cast<size_t>(digits)) + " E" + std::to_string(acc.exponent);
}

TEST(ExtLogDiff, PowersOfTwoHaveExactLogarithms) {
  for (int k = -32700; k <= 32700; k += 109) {
    ExtValue x = ext_make(shl(of(1), 139), static_cast<uint16_t>(32768 + k));
    const uint32_t answer = crtn_ext_log2(&x, 1);
    const ExtValue want = ext_of(k);
    EXPECT_EQ(answer, want.exponent) << k;
    expect_same(x, want, "log2 of a power of two");
  }
}

// x rounded to the digits of want differs from want by at most one in the last place.
::testing::AssertionResult within_one_unit(const ExtValue& x, const std::string& want,
                                           uint16_t exponent) {
  const int n = static_cast<int>(want.size());
  const std::string got = ext_decimal(x, n);
  if (got.substr(n + 2) != std::to_string(exponent)) {
    return ::testing::AssertionFailure() << got << " against " << want << " E" << exponent;
  }
  const Num a = of_decimal(got.substr(0, static_cast<size_t>(n))), b = of_decimal(want);
  const Num diff = compare(a, b) >= 0 ? sub(a, b) : sub(b, a);
  if (compare(diff, of(1)) <= 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " against " << want;
}

TEST(ExtLogDiff, KnownValues) {
  ExtValue x = ext_of(10.0);
  crtn_ext_log2(&x, 1);
  EXPECT_EQ(ext_decimal(x, 39), "332192809488736234787031942948939017586 E32768");
  // 2 ** 0.3 through log2 and exp2 from the exact decimal 0.3.
  DecimalAccumulator three = acc_of("3", 32767);
  ExtValue exponent;
  crtn_ext_from_acc(&three, &exponent, 1);
  x = ext_of(2.0);
  crtn_ext_log2(&x, 1);
  ExtValue product;
  crtn_ext_multiply(&x, &exponent, &product, 1);
  const uint32_t digits = crtn_ext_exp2(&product, 1);
  EXPECT_EQ(digits, 39u);
  EXPECT_TRUE(within_one_unit(product, "123114441334491628449939306916774310988", 32768));
  // 10 ** 100.3.
  DecimalAccumulator hundred = acc_of("1003", 32770);
  crtn_ext_from_acc(&hundred, &exponent, 1);
  x = ext_of(10.0);
  crtn_ext_log2(&x, 1);
  crtn_ext_multiply(&x, &exponent, &product, 1);
  EXPECT_EQ(crtn_ext_exp2(&product, 1), 38u);
  EXPECT_TRUE(within_one_unit(product, "19952623149688796013524553967395355580", 32868));
}

TEST(ExtLogDiff, AgainstLongDoubleAndRoundTrips) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const double d = std::ldexp(0.5 + static_cast<double>(rng() >> 11) * 0x1p-54,
                                static_cast<int>(rng() % 2000) - 1000);
    ExtValue x = ext_of(d);
    crtn_ext_log2(&x, 1);
    double got = 0;
    crtn_ext_to_double(&x, &got);
    const long double want = std::log2(static_cast<long double>(d));
    ASSERT_LE(std::fabs(static_cast<long double>(got) - want), std::fabs(want) * 1.2e-16L + 1e-300L)
        << d;
    // Back through exp2: within 2^-125 of the start.
    const uint32_t digits = crtn_ext_exp2(&x, 1);
    ASSERT_GE(digits, 37u);
    const ExtValue start = ext_of(d);
    ASSERT_TRUE(ext_close(ext_fraction(x), x.exponent, ext_fraction(start), start.exponent, 125))
        << d;

    const double y = std::ldexp(static_cast<double>(rng() >> 11), -53) * 2000.0 - 1000.0;
    ExtValue p = ext_of(y);
    crtn_ext_exp2(&p, 1);
    crtn_ext_to_double(&p, &got);
    const long double power = std::exp2(static_cast<long double>(y));
    ASSERT_LE(std::fabs(static_cast<long double>(got) - power) / power, 1.2e-16L) << y;
  }
}

TEST(ExtLogDiff, ReducedPrecisionKeepsSixLimbs) {
  ExtValue x = ext_of(3.0), full = ext_of(3.0);
  crtn_ext_log2(&x, 0);
  crtn_ext_log2(&full, 1);
  EXPECT_EQ(x.words[0] | x.words[1], 0u);
  EXPECT_TRUE(ext_close(ext_fraction(x), x.exponent, ext_fraction(full), full.exponent, 82));
  const uint32_t digits = crtn_ext_exp2(&x, 0);
  EXPECT_EQ(digits, 22u);
  EXPECT_EQ(x.words[0] | x.words[1], 0u);
  double back = 0;
  crtn_ext_to_double(&x, &back);
  EXPECT_EQ(back, 3.0);
}

}  // namespace
