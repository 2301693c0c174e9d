// A 64-bit register into an accumulator as a double (family a1), and the other users of the
// extended format on a binary floating A: its square root and its rescale by powers of ten.
// Expected doubles are the exact rationals rounded in the test (extdouble.h).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtna1.h"
#include "rts/gencode/crtnext.h"
#include "rts/gencode/crtnextbits.h"
#include "rts/gencode/crtnsqrt.h"
#include "rts/gencode/tests/extdouble.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

// Loads 64-bit integers into an accumulator as doubles scaled by a power of ten, then rescales and
// square-roots doubles held in A, and checks value, status and form. Entries that read R1 leave
// their result in B, while those given a low and a high half leave it in A, so the tests look at
// different accumulators. The fixture supplies the frame and work area, and entry calls go through
// run(). Expected values come from exact decimal strings or plain literals, never from the
// routines under test, so a double rounding shows up as a mismatch.
class CrtnA1Test : public GencodeFixture {
 protected:
  double double_of(const DecimalAccumulator& acc) { return crtn_float_value(&acc); }
  // The tag is copied out bytewise because it sits at a byte offset inside the accumulator, where
  // a typed read could break alignment or aliasing rules.
  uint16_t tag_of(const DecimalAccumulator& acc) {
    uint16_t tag;
    std::memcpy(&tag, reinterpret_cast<const unsigned char*>(&acc) + kFloatTagOffset, sizeof tag);
    return tag;
  }
  void set_float_a(double d) {
    crtn_acc_init(&acc_a(), kFormFloat);
    crtn_float_set(&acc_a(), d);
  }
  // The double nearest value x 10^(scale - 20) for a nonzero value.
  static double expected(uint64_t value, int scale) {
    // Scale code 20 means a factor of one. The power of ten goes into the numerator or the
    // denominator so that both stay whole numbers: 7 at scale 22 is 700/1, at scale 18 it is
    // 7/100.
    const std::string digits = std::to_string(value);
    return scale >= 20 ? extdouble::nearest(accbig::times_power10(digits, scale - 20), "1")
                       : extdouble::nearest(digits, accbig::times_power10("1", 20 - scale));
  }
  static uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
  static uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
};

TEST_F(CrtnA1Test, TheRegisterBecomesATaggedDoubleInTheFloatingForm) {
  crtn_reg_set(frame(), kWorkR1, static_cast<uint64_t>(-5));
  fill_work(0x5A);
  // Set again after the fill, so R1 holds -5 whatever the fill overwrote.
  crtn_reg_set(frame(), kWorkR1, static_cast<uint64_t>(-5));
  unsigned char before[kWorkBelow];
  // The later comparison skips one accumulator at the start of this copy and starts the live side
  // just after B, so it lines up only while B is the lowest thing in the copied range.
  std::memcpy(before, work(-kWorkBelow), sizeof before);
  run([&] { _zKa106(20, frame()); });
  EXPECT_EQ(acc_b().form, kFormFloat);
  EXPECT_EQ(acc_b().status, 0);
  EXPECT_EQ(acc_b().exponent, 0);
  EXPECT_EQ(tag_of(acc_b()), kFloatTagConverted);
  EXPECT_EQ(double_of(acc_b()), -5.0);
  double at_w;
  std::memcpy(&at_w, work(kWorkAccB + kFloatDoubleOffset), sizeof at_w);
  EXPECT_EQ(at_w, -5.0);
  // Nothing but B is written.
  EXPECT_EQ(std::memcmp(before + sizeof(DecimalAccumulator),
                        work(kWorkAccB + static_cast<ptrdiff_t>(sizeof(DecimalAccumulator))),
                        kWorkBelow - sizeof(DecimalAccumulator)),
            0);
  // Unsigned, the same register is 2^64 - 5.
  run([&] { _zKa102(20, frame()); });
  // Doubles just below 2^64 are 2048 apart, so 2^64 - 5 rounds up to 2^64.
  EXPECT_EQ(double_of(acc_b()), 0x1p64);
}

TEST_F(CrtnA1Test, DefaultsTakeScaleCode20) {
  // The top bit makes signed and unsigned readings differ. Unsigned, 2^63 + 291 rounds down to
  // 2^63, as doubles there are 2048 apart; signed, it is -(2^63 - 291), which rounds to -2^63 with
  // a spacing of 1024.
  const uint64_t v = 0x8000000000000123u;
  crtn_reg_set(frame(), kWorkR1, v);
  struct Pair {
    void (*with_default)(ProgramFrame*);
    void (*with_scale)(int32_t, ProgramFrame*);
  } r1_pairs[] = {{_zKa101, _zKa102}, {_zKa105, _zKa106}};
  for (const Pair& p : r1_pairs) {
    run([&] { p.with_default(frame()); });
    // Copied before the second call overwrites B; the whole accumulator is then compared, tag and
    // status included.
    const DecimalAccumulator by_default = acc_b();
    run([&] { p.with_scale(20, frame()); });
    EXPECT_EQ(std::memcmp(&by_default, &acc_b(), sizeof by_default), 0);
  }
  run([&] { _zKa103(low(v), high(v), frame()); });
  EXPECT_EQ(double_of(acc_a()), 0x1p63);
  run([&] { _zKa107(low(v), high(v), frame()); });
  EXPECT_EQ(double_of(acc_a()), -static_cast<double>(0 - v));
  EXPECT_EQ(crtn_reg(frame(), kWorkR2), v) << "the pair goes through R2";
}

TEST_F(CrtnA1Test, TwoToTheSixtyPlusOneRoundsThroughTheExtendedFormat) {
  // This needs 61 significant bits, more than a double's 53. At scale 20 the 1 is lost and 2^60
  // remains; at 50 and -10 the factors are 10^30 and 10^-30, and rounding to a double before
  // scaling could give a different last bit.
  const uint64_t v = (uint64_t{1} << 60) + 1;
  struct Case {
    int scale;
    double expected;
  } cases[] = {{20, 0x1p60}, {50, expected(v, 50)}, {-10, expected(v, -10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    run([&] { _zKa104(c.scale, low(v), high(v), frame()); });
    EXPECT_EQ(double_of(acc_a()), c.expected);
    EXPECT_EQ(acc_a().status, 0);
  }
}

TEST_F(CrtnA1Test, RandomValuesAtEveryScaleAreCorrectlyRounded) {
  // A fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 random(0xA1A1);
  for (int scale = 0; scale <= 40; ++scale) {
    for (int i = 0; i < 12; ++i) {
      // Widths from 1 to 64 bits, so both the exact and the extended road are taken.
      const int width = 1 + static_cast<int>(random() % 64);
      uint64_t v = random() >> (64 - width);
      if (i % 3 == 0) v &= ~uint64_t{0} << (random() % 20);  // short significant bits
      // Setting the top bit fixes the width and keeps v nonzero, which expected() requires. With
      // width 3 and a mask shifted by 10, v would be 0 before this line and is 4 after it.
      v |= uint64_t{1} << (width - 1);
      SCOPED_TRACE(testing::Message() << "value " << v << " scale " << scale);
      run([&] { _zKa104(scale, low(v), high(v), frame()); });
      EXPECT_EQ(double_of(acc_a()), expected(v, scale));
      const uint64_t negative = 0 - v;
      // The signed entry gets -v only when v is below 2^63; above that, the negated bits would
      // read as a positive number.
      if (v >> 63 == 0) {
        run([&] { _zKa108(scale, low(negative), high(negative), frame()); });
        EXPECT_EQ(double_of(acc_a()), -expected(v, scale));
      }
    }
  }
}

TEST_F(CrtnA1Test, ResultsBeyondTheDoublesRangeSetTheStatus) {
  // 12345 x 10^400 is beyond a double's range of about 1.8E308. 1E-320 is still stored as a
  // denormal, yet reports underflow, and a zero value stays zero with no status at any scale.
  struct Case {
    uint64_t value;
    int scale;
    double expected;
    uint8_t status;
  } cases[] = {
      {12345, 20 + 400, std::numeric_limits<double>::infinity(), kStatusOverflow},
      {12345, 20 + 20000, std::numeric_limits<double>::infinity(), kStatusOverflow},
      {12345, 20 - 400, 0.0, kStatusUnderflow},
      {12345, 20 - 20000, 0.0, kStatusUnderflow},
      {1, 20 - 320, 1e-320, kStatusUnderflow},  // a denormal
      {0, 20 + 400, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    run([&] { _zKa104(c.scale, low(c.value), high(c.value), frame()); });
    EXPECT_EQ(double_of(acc_a()), c.expected);
    EXPECT_EQ(acc_a().status, c.status);
  }
}

// --- A binary floating A: rescale and square root ------------------------------------------------

TEST_F(CrtnA1Test, RescalingAFloatingAIsCorrectlyRounded) {
  // n is the power of ten and up selects multiplying over dividing. The exact quotients avoid
  // fractions: 1.5 x 10^30 is given as 15 x 10^29, and 1.5 / 10^30 as 15 / 10^31.
  struct Case {
    double a;
    int n;
    bool up;
    double expected;
    uint8_t status;
  } cases[] = {
      {1.5, 30, true, extdouble::nearest(accbig::times_power10("15", 29), "1"), 0},
      {1.5, 22, true, 1.5e22, 0},
      {1.5, 30, false, extdouble::nearest("15", accbig::times_power10("1", 31)), 0},
      {-3.0, 5, false, -3e-5, 0},
      {1.5, 400, true, std::numeric_limits<double>::infinity(), kStatusOverflow},
      {-1.5, 11000, true, -std::numeric_limits<double>::infinity(), kStatusOverflow},
      {1.5, 11000, false, 0.0, kStatusUnderflow},
      {0.0, 300, true, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << (c.up ? " x 10^" : " / 10^") << c.n);
    set_float_a(c.a);
    run([&] { c.up ? _zK3910(c.n, frame()) : _zK3911(c.n, frame()); });
    EXPECT_EQ(double_of(acc_a()), c.expected);
    // Checked apart from the value because 0.0 and -0.0 compare equal.
    EXPECT_EQ(std::signbit(double_of(acc_a())), std::signbit(c.expected));
    EXPECT_EQ(acc_a().status, c.status);
    EXPECT_EQ(acc_a().form, kFormFloat);
  }
}

TEST_F(CrtnA1Test, FloatingSquareRootEqualsTheCorrectlyRoundedRoot) {
  std::mt19937_64 random(0x5157);
  for (int i = 0; i < 4000; ++i) {
    // Any positive finite bit pattern: denormals (exponent field 0) among them.
    uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFu;
    // Clearing the exponent field in every fourth pattern forces denormals, which random bits
    // would hardly ever produce.
    if (i % 4 == 0) bits &= 0x000FFFFFFFFFFFFFu;
    const double d = std::bit_cast<double>(bits);
    // An exponent field of all ones is an infinity or a NaN; infinity has its own case in the next
    // test.
    if (!std::isfinite(d)) continue;
    set_float_a(d);
    run([&] { crtn_float_sqrt(frame()); });
    // IEEE square root is correctly rounded, so std::sqrt serves as the reference and the bits
    // must agree exactly. ASSERT ends the loop at the first mismatch.
    ASSERT_EQ(std::bit_cast<uint64_t>(double_of(acc_a())), std::bit_cast<uint64_t>(std::sqrt(d)))
        << "sqrt of " << d;
    ASSERT_EQ(acc_a().status, 0);
  }
}

TEST_F(CrtnA1Test, FloatingSquareRootOfZeroNegativeAndInfinity) {
  // A negative operand, denormal or infinite included, stays in A unchanged and only the status
  // reports it. Negative zero is no error and keeps its sign, which is why the results are
  // compared as bits.
  struct Case {
    double a;
    double expected;
    uint8_t status;
  } cases[] = {
      {0.0, 0.0, 0},
      {-0.0, -0.0, 0},
      {-4.0, -4.0, kStatusInvalid},
      {-1e-310, -1e-310, kStatusInvalid},
      {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
       kStatusInvalid},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0},
      {4.0, 2.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    set_float_a(c.a);
    run([&] { crtn_float_sqrt(frame()); });
    EXPECT_EQ(std::bit_cast<uint64_t>(double_of(acc_a())), std::bit_cast<uint64_t>(c.expected));
    EXPECT_EQ(acc_a().status, c.status);
  }
  // The accumulator's square root hands a floating A to it.
  set_float_a(2.25);
  // Although the mode passed is a decimal one, A must keep the floating form; 2.25 has the exact
  // root 1.5, so no rounding enters.
  run([&] { crtn_acc_sqrt(frame(), kArithDecimal39); });
  EXPECT_EQ(double_of(acc_a()), 1.5);
  EXPECT_EQ(acc_a().form, kFormFloat);
}

}  // namespace
