// The exponentiation's logarithm road: exponents that are not m x 2^-j within the decimal road's
// reach, and every power of a binary floating base, computed as 2^(y x log2 x) in the extended
// format. Figures against known digits and, over random operands, against powl.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/tests/accbig.h"
#include "rts/gencode/tests/acctext.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

class AccLogPowerTest : public GencodeFixture {
 protected:
  // A's value as a long double (normal form).
  long double value_of_a() {
    const std::string text = "0." + acc_digits(acc_a()) + "E" +
                             std::to_string(int{acc_a().exponent} - kExpBias);
    const long double v = std::strtold(text.c_str(), nullptr);
    return (acc_a().form & kFormNegative) ? -v : v;
  }
  void set_float_a(double d) {
    crtn_acc_init(&acc_a(), kFormFloat);
    crtn_float_set(&acc_a(), d);
  }
};

// |digits of A - expected| in units of the last of `places` leading digits, both 40-digit
// fractions with the same exponent.
::testing::AssertionResult within_one_unit(const DecimalAccumulator& a, uint16_t exponent,
                                           const std::string& expected, int places) {
  if (a.exponent != exponent) {
    return ::testing::AssertionFailure() << "E " << a.exponent << ", expected " << exponent;
  }
  const std::string got = acc_digits(a);
  std::string want = expected;
  want.resize(kAccDigits, '0');
  const std::string unit = accbig::times_power10("1", kAccDigits - places);
  const std::string diff = accbig::compare(got, want) >= 0 ? accbig::subtract(got, want)
                                                           : accbig::subtract(want, got);
  if (accbig::compare(diff, unit) <= 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "digits " << got << ", expected " << want;
}

TEST_F(AccLogPowerTest, KnownFiguresInBothDecimalModes) {
  struct Case {
    const char* base;
    const char* exponent;
    void (*entry)(ProgramFrame*);
    uint8_t form;
    uint16_t exponent_of_result;
    const char* digits;
    int places;
  } cases[] = {
      {"2", "0.3", _zK4501, kFormNormal, kExpBias + 1, "1231144413344916284499393069167743109876",
       39},
      {"10", "100.3", _zK4501, kFormNormal, kExpBias + 101,
       "1995262314968879601352455396739535557986", 38},
      {"2", "0.3", _zK4503, 0x2A, kExpBias + 1, "1231144413344916284499393069167743109876", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " ** " << c.exponent);
    acc_a() = acc_text(c.base);
    acc_b() = acc_text(c.exponent);
    run([&] { c.entry(frame()); });
    EXPECT_EQ(acc_a().form, c.form);
    EXPECT_EQ(acc_a().status, 0);
    EXPECT_TRUE(within_one_unit(acc_a(), c.exponent_of_result, c.digits, c.places));
    EXPECT_EQ(acc_b().exponent, acc_text(c.exponent).exponent) << "B is left as it was";
  }
}

TEST_F(AccLogPowerTest, BasesBeyondTheConversionWindowKeepTheirPowerOfTen) {
  // More than 10000 integer digits, or zeros after the point: the digits and the power of ten
  // enter the logarithm apart.
  struct Case {
    const char* base;
    uint16_t exponent_of_result;
    const char* digits;
  } cases[] = {
      {"1E10001", kExpBias + 2, "10002302850208247526835942556719413318678"},
      {"1E-10001", kExpBias - 1, "99976976799815658635141604638981297541397"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    acc_a() = acc_text(c.base);
    acc_b() = acc_text("0.0001");
    run([&] { _zK4501(frame()); });
    EXPECT_EQ(acc_a().status, 0);
    EXPECT_TRUE(within_one_unit(acc_a(), c.exponent_of_result, c.digits, 36));
  }
}

TEST_F(AccLogPowerTest, RandomOperandsAgreeWithPowl) {
  std::mt19937_64 random(0x109);
  for (int i = 0; i < 1000; ++i) {
    // Bases 0.001 to 999.999, exponents -6.000 to 6.000 that are not dyadic. powl's operands are
    // the decimal ones rounded to 64 bits, which moves its result by about |ln result| x 2^-64
    // relative: the exponents stay small enough that this is well below 1e-17.
    const std::string base = std::to_string(1 + random() % 999999);
    const std::string base_text = base.substr(0, base.size() > 3 ? base.size() - 3 : 0) + "." +
                                  std::string(base.size() < 3 ? 3 - base.size() : 0, '0') +
                                  base.substr(base.size() > 3 ? base.size() - 3 : 0);
    const int64_t e = static_cast<int64_t>(random() % 12001) - 6000;
    if (e % 125 == 0) continue;  // dyadic: the decimal road's
    const std::string exponent_text = (e < 0 ? "-" : "") + std::to_string(std::llabs(e) / 1000) +
                                      "." + std::to_string(1000 + std::llabs(e) % 1000).substr(1);
    SCOPED_TRACE(testing::Message() << base_text << " ** " << exponent_text);
    acc_a() = acc_text(base_text);
    acc_b() = acc_text(exponent_text);
    run([&] { _zK4501(frame()); });
    ASSERT_EQ(acc_a().status, 0);
    const long double expected = powl(std::strtold(base_text.c_str(), nullptr),
                                      std::strtold(exponent_text.c_str(), nullptr));
    EXPECT_LE(std::fabs(value_of_a() - expected) / expected, 1e-17L);
  }
}

TEST_F(AccLogPowerTest, ResultsPastTheRangeAndNegativeBases) {
  // (-2) ** 0.3 is no real number; 10 ** 40000.3 is past the range, its reciprocal below it.
  acc_a() = acc_text("-2");
  acc_b() = acc_text("0.3");
  run([&] { _zK4501(frame()); });
  EXPECT_EQ(acc_a().status, kStatusInvalid);
  acc_a() = acc_text("10");
  acc_b() = acc_text("40000.3");
  run([&] { _zK4501(frame()); });
  EXPECT_EQ(acc_a().exponent, kExpOverflow);
  EXPECT_EQ(acc_a().status, kStatusOverflow);
  acc_a() = acc_text("10");
  acc_b() = acc_text("-40000.3");
  run([&] { _zK4501(frame()); });
  EXPECT_EQ(acc_a().exponent, kExpUnderflow);
  EXPECT_EQ(acc_a().status, kStatusUnderflow);
  // The intrinsics' mode keeps 99 integer digits.
  acc_a() = acc_text("10");
  acc_b() = acc_text("100.3");
  run([&] { _zK4503(frame()); });
  EXPECT_EQ(acc_a().exponent, kExpOverflow);
  EXPECT_EQ(acc_a().status, kStatusOverflow);
}

TEST_F(AccLogPowerTest, AFloatingBaseStaysADoubleWithTheExponentsSign) {
  struct Case {
    double base;
    const char* exponent;
    long double expected;
  } cases[] = {
      {2.0, "0.3", powl(2.0L, 0.3L)},
      {2.0, "-0.5", powl(2.0L, -0.5L)},
      {-2.0, "3", -8.0L},
      {-2.0, "-3", -0.125L},
      {1e300, "1.01", powl(1e300L, 1.01L)},
      {2.0, "0", 1.0L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " ** " << c.exponent);
    set_float_a(c.base);
    acc_b() = acc_text(c.exponent);
    run([&] { _zK4501(frame()); });
    EXPECT_EQ(acc_a().form & kFormFloatMask, kFormFloat);
    EXPECT_EQ(crtn_float_value(&acc_a()), static_cast<double>(c.expected));
  }
  // A floating exponent is read from its double, its integers as such: (-2.0) ** 3.0 is negative.
  set_float_a(-2.0);
  crtn_acc_init(&acc_b(), kFormFloat);
  crtn_float_set(&acc_b(), 3.0);
  run([&] { _zK4501(frame()); });
  EXPECT_EQ(crtn_float_value(&acc_a()), -8.0);
}

}  // namespace
