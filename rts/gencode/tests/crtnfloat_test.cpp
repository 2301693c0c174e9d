// Floating point: the IBM/IEEE converters (a table both ways, and random values against a
// reference built from the IEEE bits here), decimal to double against strtod, double to decimal
// against the exact value rounded here, COMP-1/COMP-2 loads and stores in both formats, the
// floating add and compare, the stores of a floating A and the size tests.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cobfloat.h"
#include "cobgen.h"
#include "rts/core/rttune.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtnext.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

// Reads eight bytes as a big-endian number. The swap relies on a little-endian host, and memcpy
// lets p have any alignment.
uint64_t be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
void put_be64(unsigned char* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The reference IBM long word of a normal double with 16^-65 <= |d| < 16^63: the exact value
// m x 2^k moved to a hex exponent and a 56-bit fraction by integer shifts.
uint64_t reference_ibm(double d) {
  // Only normal doubles work here, because the hidden bit is set without looking at the exponent
  // field. For 1.0 the field is 1023 and m is 2^52, so t = 4, hex = 1, shift = 0, and the word is
  // 0x4110000000000000.
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
  // value = m x 2^(field - 1075) = F x 2^-56 x 16^hex with F = m x 2^shift, shift 0 to 3.
  const int t = field - 1019;
  // Floor division, since C++ division truncates toward zero. With t = -1 this gives hex = -1 and
  // shift = 3; plain t / 4 would give hex 0 and a negative shift.
  const int hex = t >= 0 ? t / 4 : -((-t + 3) / 4);
  const int shift = t - 4 * hex;
  // m lies in [2^52, 2^53) and shift is at most 3, so the fraction stays below 2^56, clear of the
  // exponent byte, and its top hex digit is not zero.
  const uint64_t fraction = m << shift;
  return (bits & (uint64_t{1} << 63)) | static_cast<uint64_t>(hex + 64) << 56 | fraction;
}
// The inverse of reference_ibm, by ldexp on the 56-bit fraction. 0xC276A00000000000 has exponent
// 0x42 - 64 = 2 and fraction 0x76.A, so it gives -118.625. A fraction of more than 53 significant
// bits is rounded when it is cast to double.
double reference_from_ibm(uint64_t w) {
  const double v = std::ldexp(static_cast<double>(w & 0x00FFFFFFFFFFFFFFULL),
                              4 * (static_cast<int>(w >> 56 & 0x7F) - 64) - 56);
  return (w >> 63) ? -v : v;
}

TEST(IbmFormat, EncodingsBothWays) {
  struct Case {
    double value;
    uint64_t long_word;
    uint32_t short_word;
  };
  const Case cases[] = {
      {1.0, 0x4110000000000000ULL, 0x41100000u},    {-1.0, 0xC110000000000000ULL, 0xC1100000u},
      {-118.625, 0xC276A00000000000ULL, 0xC276A000u}, {0.5, 0x4080000000000000ULL, 0x40800000u},
      {100.0, 0x4264000000000000ULL, 0x42640000u},
  };
  for (const Case& c : cases) {
    unsigned char ibm[8];
    EXPECT_EQ(zK_ieee_to_longibm(ibm, &c.value), 0) << c.value;
    EXPECT_EQ(be64(ibm), c.long_word) << c.value;
    // Starts at a value that no case expects, so a converter that leaves its output untouched
    // fails the comparison.
    double back = 7;
    EXPECT_EQ(zK_longibm_to_ieee(&back, ibm), 0);
    EXPECT_EQ(back, c.value);
    unsigned char s[4];
    EXPECT_EQ(zK_ieee_to_shortibm(s, &c.value), 0);
    // These values need no more than 24 fraction bits, so the short word is exactly the upper half
    // of the long one.
    EXPECT_EQ(be64(ibm) >> 32, c.short_word);
    EXPECT_EQ(std::memcmp(s, ibm, 4), 0);
    EXPECT_EQ(zK_shortibm_to_ieee(&back, s), 0);
    EXPECT_EQ(back, c.value);
  }
  // 0.1 does not fit the short fraction. The digits after 0x40199999 are 9999999A, and the
  // expected last byte is still 0x99, so the short form is cut off and not rounded.
  const double tenth = 0.1;
  unsigned char ibm[8];
  zK_ieee_to_longibm(ibm, &tenth);
  EXPECT_EQ(be64(ibm), 0x401999999999999AULL);
  unsigned char s[4];
  zK_ieee_to_shortibm(s, &tenth);
  EXPECT_EQ(s[0], 0x40); EXPECT_EQ(s[1], 0x19); EXPECT_EQ(s[2], 0x99); EXPECT_EQ(s[3], 0x99);
  // 2^-260 is 16^-65, the smallest normalised magnitude: exponent byte 0 and leading fraction
  // digit 1. It must still convert with result 0.
  const double smallest = std::ldexp(1.0, -260);
  EXPECT_EQ(zK_ieee_to_longibm(ibm, &smallest), 0);
  EXPECT_EQ(be64(ibm), 0x0010000000000000ULL);
}

TEST(IbmFormat, LongToIeeeRounding) {
  struct Case {
    uint64_t word;
    double expected;
  };
  // A 56-bit fraction can exceed the 53 bits of a double, and ties go to even: 2^53 + 1 falls back
  // to 2^53 (2.0), while 2^53 + 3 goes up to 2^53 + 4 (2.0 + 2^-50). A fraction of all ones
  // carries into the next power of 16. Zero fractions give plus zero, whatever the sign and
  // exponent.
  const Case cases[] = {
      {0x4120000000000001ULL, 2.0},
      {0x4120000000000003ULL, 2.0 + std::ldexp(1.0, -50)},
      {0x41FFFFFFFFFFFFFFULL, 16.0},
      {0x7FFFFFFFFFFFFFFFULL, std::ldexp(1.0, 252)},
      {0x8000000000000000ULL, 0.0},
      {0xC100000000000000ULL, 0.0},
  };
  for (const Case& c : cases) {
    unsigned char ibm[8];
    put_be64(ibm, c.word);
    double d = 1;
    EXPECT_EQ(zK_longibm_to_ieee(&d, ibm), 0);
    // Compared as bits because 0.0 == -0.0 holds for doubles, and a minus zero has to fail here.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.expected)) << std::hex << c.word;
  }
}

TEST(IbmFormat, RandomDoublesAgainstReference) {
  std::mt19937_64 rng(20261215);
  const double low = std::ldexp(1.0, -260), high = std::ldexp(1.0, 252);
  for (int i = 0; i < 200000; ++i) {
    // Random bits spread the exponents over the whole double range, so the overflow, underflow and
    // normal branches below are all reached. The fixed seed makes a failure repeatable.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d) || d == 0) continue;
    unsigned char ibm[8];
    const int result = zK_ieee_to_longibm(ibm, &d);
    const double magnitude = std::fabs(d);
    // Past the largest IBM magnitude the result is 1 and the word is the largest one with the sign
    // of d.
    if (magnitude >= high) {
      ASSERT_EQ(result, 1);
      ASSERT_EQ(be64(ibm), (std::signbit(d) ? 0xFFFFFFFFFFFFFFFFULL : 0x7FFFFFFFFFFFFFFFULL));
    } else if (magnitude < low) {
      ASSERT_EQ(result, -1) << d;
      ASSERT_EQ(be64(ibm) >> 52 & 0xF, 0u);  // a denormalised value or zero
      // The bound is 2^-312, one unit in the last fraction digit at exponent byte 0 (16^-64 x
      // 2^-56).
      ASSERT_LE(std::fabs(reference_from_ibm(be64(ibm)) - d), std::ldexp(1.0, -260 - 56 + 4));
    } else {
      ASSERT_EQ(result, 0) << d;
      ASSERT_EQ(be64(ibm), reference_ibm(d)) << d;
      double back;
      zK_longibm_to_ieee(&back, ibm);
      // The 56-bit fraction has room for all 53 significant bits even after a shift of 3, so the
      // way back must be exact.
      ASSERT_EQ(back, d);
    }
    // Random IBM words to double: exact through ldexp when the fraction fits 53 bits.
    const uint64_t w = rng();
    unsigned char in[8];
    put_be64(in, w & 0xFFFFFFFF00000000ULL);
    double from;
    zK_longibm_to_ieee(&from, in);
    const double expected = reference_from_ibm(w & 0xFFFFFFFF00000000ULL);
    ASSERT_EQ(from, expected == 0 ? 0.0 : expected);
  }
  unsigned char ibm[8];
  // 2^-264 is a sixteenth of the smallest normalised value, so its fraction moves one hex digit to
  // the right. The smallest double lies far below the last fraction digit and becomes zero, also
  // with result -1.
  const double tiny = std::ldexp(1.0, -264), denormal = 4.9e-324;
  EXPECT_EQ(zK_ieee_to_longibm(ibm, &tiny), -1);
  EXPECT_EQ(be64(ibm), 0x0001000000000000ULL);
  EXPECT_EQ(zK_ieee_to_longibm(ibm, &denormal), -1);
  EXPECT_EQ(be64(ibm), 0u);
}

TEST(IbmFormat, ShortToSingle) {
  struct Case {
    uint32_t word;
    float expected;
    int result;
  };
  // The IBM short range is wider than that of an IEEE single. Words too large clamp to the largest
  // single with result 1; 0x00100000, which is 2^-260, becomes zero with result -1. A true zero
  // reports -1 as well.
  const Case cases[] = {
      {0x41100000u, 1.0f, 0},           {0x7FFFFFFFu, 3.4028235e38f, 1},
      {0xFFFFFFFFu, -3.4028235e38f, 1}, {0x00100000u, 0.0f, -1},
      {0x00000000u, 0.0f, -1},          {0xC276A000u, -118.625f, 0},
  };
  for (const Case& c : cases) {
    const uint32_t be = __builtin_bswap32(c.word);
    unsigned char in[4];
    std::memcpy(in, &be, 4);
    float f = 9;
    EXPECT_EQ(zK_shortibm_to_shortieee(&f, in), c.result) << std::hex << c.word;
    EXPECT_EQ(f, c.expected);
  }
  const float one = 1.0f;
  unsigned char out[4];
  EXPECT_EQ(zK_shortieee_to_shortibm(out, &one), 0);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0x10);
}

// A decimal accumulator of the digits text (no point) x 10^exponent.
DecimalAccumulator decimal(const std::string& digits, int exponent, bool negative = false) {
  // Digits fill the accumulator from its highest place downward, two to a byte, with odd places in
  // the high half. The text must not be longer than kAccDigits, or place would go negative.
  DecimalAccumulator acc;
  crtn_acc_init(&acc, kFormNormal | (negative ? kFormNegative : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const int place = kAccDigits - 1 - static_cast<int>(i);
    const auto digit = static_cast<uint8_t>(digits[i] - '0');
    acc.digits[place / 2] |= static_cast<uint8_t>(place % 2 ? digit << 4 : digit);
  }
  // The exponent counts from a point in front of the first digit: "34" with exponent 37 is 0.34 x
  // 10^39, so the digit count is added to the exponent of the last digit.
  acc.exponent = static_cast<uint16_t>(kExpBias + exponent + static_cast<int>(digits.size()));
  crtn_acc_left_justify(&acc);
  return acc;
}

TEST(DecimalToDouble, MatchesStrtod) {
  std::mt19937_64 rng(33);
  for (int i = 0; i < 100000; ++i) {
    const int count = 1 + static_cast<int>(rng() % 39);
    std::string digits(1, static_cast<char>('1' + rng() % 9));
    for (int k = 1; k < count; ++k) digits += static_cast<char>('0' + rng() % 10);
    // Taking off count keeps the value between about 10^-341 and 10^299 for any number of digits.
    // That covers underflow to zero and denormals but not overflow, which has its own row below.
    const int exponent = static_cast<int>(rng() % 640) - 340 - count;
    DecimalAccumulator acc = decimal(digits, exponent), out;
    crtn_acc_to_double(&acc, &out);
    const std::string text = digits + "e" + std::to_string(exponent);
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(crtn_float_value(&out), expected) << text;
    ASSERT_EQ(out.form & kFormFloatMask, kFormFloat);
    ASSERT_EQ(crtn_float_tag(&out), kFloatTagConverted);
  }
  struct Case {
    const char* digits;
    int exponent;
    double expected;
    uint8_t status;
  };
  // The first two rows are ties at 2^53 + 1 and 2^53 + 3, which go to the even neighbour. The next
  // two lie just below and just above half the smallest denormal, giving zero and 2^-1074, both
  // with status 0x40. The last is beyond the point where rounding reaches infinity, with status
  // 0x80.
  const Case cases[] = {
      {"9007199254740993", 0, 9007199254740992.0, 0},
      {"9007199254740995", 0, 9007199254740996.0, 0},
      {"24703282292062327", -340, 0.0, 0x40},
      {"24703282292062328", -340, std::ldexp(1.0, -1074), 0x40},
      {"17976931348623159", 292, HUGE_VAL, 0x80},
  };
  for (const Case& c : cases) {
    DecimalAccumulator acc = decimal(c.digits, c.exponent), out;
    crtn_acc_to_double(&acc, &out);
    EXPECT_EQ(crtn_float_value(&out), c.expected) << c.digits;
    EXPECT_EQ(out.status, c.status) << c.digits;
  }
}

// The exact value of d rounded half away from zero at 10^u, as digits and the unit, computed with
// long double-free integer arithmetic through the decimal expansion printf gives exactly.
std::string exact_rounded(double d, int u) {
  // No double needs more than 1074 decimals, so 1100 print it exactly. With over 98 integer digits
  // the buffer cuts the text short, but such values are whole numbers and lose nothing but zeros.
  char buffer[1200];
  std::snprintf(buffer, sizeof buffer, "%.1100f", std::fabs(d));
  std::string s(buffer);
  const size_t point = s.find('.');
  std::string digits = s.substr(0, point) + s.substr(point + 1);
  // Digit index of the unit 10^u: the digit at position point - 1 - u.
  const long unit = static_cast<long>(point) - 1 - u;
  // For 123.456 and u = -2, point is 3 and unit is 4, so "12345" is kept; the next digit, 6,
  // rounds it to "12346". A unit above the leading digit keeps "0", which can still round up to
  // "1".
  std::string kept = unit >= 0 ? digits.substr(0, static_cast<size_t>(unit) + 1) : "0";
  // One digit decides: 5 or more means the rest is at least half a unit. As the sign was dropped,
  // rounding up is rounding away from zero.
  const bool up = unit + 1 < static_cast<long>(digits.size()) && unit + 1 >= 0 &&
                  digits[static_cast<size_t>(unit + 1)] >= '5';
  if (up) {
    // The carry turns trailing nines into zeros. If all digits were nines, a 1 goes in front, so
    // "999" becomes "1000"; the exponent check in the caller counts on this extra length.
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
    if (i < 0) kept = "1" + kept; else ++kept[static_cast<size_t>(i)];
  }
  const size_t first = kept.find_first_not_of('0');
  return first == std::string::npos ? "0" : kept.substr(first);
}

// The accumulator's significant digits as text.
std::string digits_of(const DecimalAccumulator& acc) {
  // Reads the places in the order decimal() fills them. Trailing zeros are dropped but leading
  // ones stay, so an accumulator that is not left-justified shows up as a mismatch.
  std::string s;
  for (int place = kAccDigits - 1; place >= 0; --place) {
    s += static_cast<char>('0' + (acc.digits[place / 2] >> (place % 2 ? 4 : 0) & 0xF));
  }
  const size_t last = s.find_last_not_of('0');
  return last == std::string::npos ? "0" : s.substr(0, last + 1);
}

TEST(DoubleToDecimal, ExactValueRoundedAtTheUnit) {
  std::mt19937_64 rng(113);
  for (int i = 0; i < 20000; ++i) {
    const bool single = i % 2 == 1;
    double d = std::bit_cast<double>(rng());
    // Every second round uses a double that is exactly a float, tagged as short, so both origins
    // are tested.
    if (single) d = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    if (!std::isfinite(d) || d == 0 || std::fabs(d) < 1e-300) continue;
    DecimalAccumulator src, out;
    crtn_float_make(&src, d, single ? kFloatTagShort : kFloatTagLong, 0);
    ExtValue x;
    // r is the power of ten of the last kept digit, biased by 32768. The expected digits are
    // rounded at that same unit.
    const int32_t r = crtn_double_to_ext(&src, &x, 0);
    crtn_double_to_decimal(&src, &out, 0);
    const std::string expected = exact_rounded(d, r - 32768);
    const size_t last = expected.find_last_not_of('0');
    ASSERT_EQ(digits_of(out), expected.substr(0, last + 1)) << d;
    // The exponent is the unit plus the digit count. "12346" at unit -2 has r = 32766, so 32766 -
    // 1 + 5 = 32770 is expected.
    ASSERT_EQ(out.exponent, r - 1 + static_cast<int>(expected.size())) << d;
    ASSERT_EQ((out.form & kFormNegative) != 0, d < 0);
  }
}

// The floating-point format is a setting in the global rt_config_block, so it is saved before each
// test and put back after it; otherwise a test that switches to IBM would change the ones that run
// later.
class FloatFixture : public GencodeFixture {
 protected:
  void SetUp() override { saved_ = rt_config_block.mainframe_floating_point; }
  void TearDown() override {
    rt_config_block.mainframe_floating_point = saved_;
    GencodeFixture::TearDown();
  }
  void set_ibm(bool on) { rt_config_block.mainframe_floating_point = on ? 1 : 0; }
  uint8_t saved_ = 0;
};

TEST_F(FloatFixture, StoresRoundAwayBinaryNoise) {
  // COMP-2 0.3 into PIC 9V9(15), COMP-1 0.7 into 9V9(8).
  const double point3 = 0.3;
  // The load takes the address just past the item, hence &point3 + 1. The display and packed
  // stores below are also given the end of their field.
  run([&] { _zKa402(reinterpret_cast<const unsigned char*>(&point3 + 1), frame()); });
  unsigned char item[16];
  // The scale code is 20 less the number of decimals: 5 for fifteen here, 12 for eight below. The
  // double nearest 0.3 is 0.29999999999999998..., so plain truncation would store
  // 0299999999999999.
  run([&] { crtn_acc_store_display(item + 16, 16, 5, frame(), &acc_a(), 0, 0x30); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 16), "0300000000000000");
  const float point7 = 0.7f;
  run([&] { _zKa302(reinterpret_cast<const unsigned char*>(&point7 + 1), frame()); });
  EXPECT_EQ(crtn_float_tag(&acc_a()), kFloatTagShort);
  unsigned char nine[9];
  run([&] { crtn_acc_store_display(nine + 9, 9, 12, frame(), &acc_a(), 0, 0x30); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(nine), 9), "070000000");
}

TEST_F(FloatFixture, CompareWithinOriginPrecisionAndLeavesOperands) {
  const float f = 0.1f;
  const double d = 0.1, next = std::nextafter(0.1, 1.0);
  // Widened to double, 0.1f is 0.10000000149..., yet it must compare equal to the COMP-2 0.1, and
  // to a decimal 0.1 further down, because A came from a short item.
  _zKa302(reinterpret_cast<const unsigned char*>(&f + 1), frame());
  _zKa401(reinterpret_cast<const unsigned char*>(&d + 1), frame());
  DecimalAccumulator a = acc_a(), b = acc_b();
  EXPECT_EQ(crtn_acc_compare(frame(), kArithAdd), 0);
  EXPECT_EQ(std::memcmp(&a, &acc_a(), sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &acc_b(), sizeof b), 0);
  acc_b() = decimal("1", -1);  // 0.1 from display
  EXPECT_EQ(crtn_acc_compare(frame(), kArithAdd), 0);
  // Two COMP-2 values one bit apart do differ, and A below B gives -1. The add that follows uses
  // the same operands, so the compare must have left them alone.
  _zKa402(reinterpret_cast<const unsigned char*>(&d + 1), frame());
  _zKa401(reinterpret_cast<const unsigned char*>(&next + 1), frame());
  EXPECT_EQ(crtn_acc_compare(frame(), kArithAdd), -1);
  // ADD of two COMP-2 items.
  EXPECT_EQ(_zK4101(frame()), 0);
  EXPECT_EQ(crtn_float_value(&acc_a()), next + d);
  EXPECT_EQ(crtn_float_tag(&acc_a()), 0x22);
}

TEST_F(FloatFixture, FormatChosenAtEachStore) {
  const double one = 1.0;
  unsigned char item[8];
  set_ibm(true);
  _zKa402(reinterpret_cast<const unsigned char*>(&one + 1), frame());  // read as IBM bytes
  std::memcpy(item, &one, 8);
  acc_a() = decimal("1", 0);
  _zKa404(item + 8, frame());
  EXPECT_EQ(be64(item), 0x4110000000000000ULL);
  _zKa402(item + 8, frame());
  EXPECT_EQ(crtn_float_value(&acc_a()), 1.0);
  EXPECT_EQ(crtn_float_tag(&acc_a()), kFloatTagLong);
  // The compile flag selects IEEE bytes although the run-time setting still says IBM. With the
  // flag cleared, the setting decides again. A keeps its 1.0 throughout, so just the stored bytes
  // change.
  header_.compile_flags = kCompileFlagIeee;
  _zKa404(item + 8, frame());
  EXPECT_EQ(std::memcmp(item, &one, 8), 0);
  header_.compile_flags = 0;
  _zKa404(item + 8, frame());
  EXPECT_EQ(be64(item), 0x4110000000000000ULL);
  set_ibm(false);
  _zKa404(item + 8, frame());
  EXPECT_EQ(std::memcmp(item, &one, 8), 0);
}

TEST_F(FloatFixture, SizeTests) {
  struct Case {
    const char* digits;
    int exponent;  // of the last digit
    bool comp2;
    int32_t expected;
  };
  // Both ends of the range count as size errors: for COMP-1, 3.4E38 and 2.0E-38 fit while 3.5E38
  // and 1.0E-38 do not. The COMP-2 rows stand just inside and just outside the limits of a normal
  // double.
  const Case cases[] = {
      {"34", 37, false, 0},        {"20", -39, false, 0},       {"35", 37, false, 1},
      {"10", -39, false, 1},       {"1", 38, false, 0},         {"17976931", 301, true, 0},
      {"22250739", -315, true, 0}, {"17976932", 301, true, 1},  {"22250737", -315, true, 1},
  };
  for (const Case& c : cases) {
    *work(0) = 0;
    acc_a() = decimal(c.digits, c.exponent);
    EXPECT_EQ(c.comp2 ? _zKb001(frame()) : _zKa901(frame()), c.expected) << c.digits;
    // The low bit of the work word repeats the result. It is cleared before each case because a
    // fit does not reset it.
    EXPECT_EQ(*work(0) & 1, c.expected) << c.digits;
  }
  // 1.0E38 fitted as a decimal in the table above, but with a floating A it is a size error.
  crtn_float_make(&acc_a(), 1.0e38, kFloatTagLong, 0);
  EXPECT_EQ(_zKa901(frame()), 1);
  crtn_float_make(&acc_a(), HUGE_VAL, kFloatTagLong, 0);
  EXPECT_EQ(_zKb001(frame()), 1);
  crtn_float_make(&acc_a(), std::nan(""), kFloatTagLong, 0);
  EXPECT_EQ(_zKb002(frame()), 1);
  crtn_float_make(&acc_a(), 1.0, kFloatTagLong, 0);
  EXPECT_EQ(_zKb001(frame()), 0);
  EXPECT_EQ(*work(0) & 1, 1);  // a later fit leaves the bit set
  // Family 40 on a floating A at range code 15 (three integer digits).
  struct Fit {
    double value;
    bool rounded;
    int32_t expected;
  };
  // Rounding comes before the test: 999.5 becomes 1000 and no longer fits three digits when
  // rounded, but is cut to 999 and fits when not.
  const Fit fits[] = {{999.4, false, 0}, {999.5, true, 1}, {1000.0, false, 1}, {999.5, false, 0}};
  for (const Fit& f : fits) {
    crtn_float_make(&acc_a(), f.value, kFloatTagLong, 0);
    if (f.rounded) acc_a().form |= kFormRounded;
    EXPECT_EQ(_zK4002(15, 20, frame()), f.expected) << f.value;
  }
}

TEST_F(FloatFixture, ExternalFloatAndRoundedPair) {
  struct Case {
    const char* text;
    const char* digits;
    int exponent;
    bool negative;
  };
  // The mantissa is read as a fraction with the point before its first digit: "+12+03" is 0.12 x
  // 10^3 = 120, and "-0012-02" is -0.0012 x 10^-2, or -12 x 10^-6.
  const Case cases[] = {{"+12+03", "12", 1, false}, {"-0012-02", "12", -6, true}};
  for (const Case& c : cases) {
    _zKa502(reinterpret_cast<const unsigned char*>(c.text), static_cast<int32_t>(std::strlen(c.text)),
            frame());
    DecimalAccumulator expected = decimal(c.digits, c.exponent, c.negative);
    EXPECT_EQ(digits_of(acc_a()), digits_of(expected)) << c.text;
    EXPECT_EQ(acc_a().exponent, expected.exponent) << c.text;
    EXPECT_EQ((acc_a().form & kFormNegative) != 0, c.negative);
  }
  // An exponent of many digits is out of range, not an overflow of its own arithmetic.
  const char* huge = "+1+99999999999999999999999999";
  _zKa502(reinterpret_cast<const unsigned char*>(huge), static_cast<int32_t>(std::strlen(huge)),
          frame());
  EXPECT_EQ(acc_a().exponent, kExpOverflow);
  const double value = 1.235;
  _zKa402(reinterpret_cast<const unsigned char*>(&value + 1), frame());
  unsigned char item[3];
  // _zK3902 rounds A at two decimals, so 1.235 stores as 124. After _zK3903 the same store gives
  // 123, the digits of the unrounded value, so the two calls must stay in this order.
  _zK3902(18, frame());
  crtn_acc_store_display(item + 3, 3, 18, frame(), &acc_a(), 0, 0x30);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), "124");
  _zK3903(frame());
  crtn_acc_store_display(item + 3, 3, 18, frame(), &acc_a(), 0, 0x30);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), "123");
}

TEST_F(FloatFixture, BinaryAndPackedStoresOfAFloatingA) {
  crtn_float_make(&acc_a(), -123.456, kFloatTagLong, 0);
  unsigned char item[4];
  // Unlike the display and packed stores, this one takes the start of the item. Scale code 18
  // keeps two decimals and the rest is cut off, so -123.456 becomes -12345.
  crtn_acc_store_binary(item, 4, 9, 18, frame(), kBinaryLittleEndian | kBinarySigned);
  int32_t v;
  std::memcpy(&v, item, 4);
  EXPECT_EQ(v, -12345);
  // Code 20 means no decimals. The result comes back as unsigned bits, so the expected -123 is
  // cast to match.
  EXPECT_EQ(crtn_acc_fetch_int32(9, 20, frame(), true), static_cast<uint32_t>(-123));
  unsigned char packed[3];
  crtn_acc_store_packed(packed + 3, 5, 18, frame(), kPackedSigned);
  // Five digits and a sign fill three bytes: 12 34 5D, where the last half byte D marks a negative
  // value.
  EXPECT_EQ(packed[0], 0x12);
  EXPECT_EQ(packed[1], 0x34);
  EXPECT_EQ(packed[2], 0x5D);
}

}  // namespace
