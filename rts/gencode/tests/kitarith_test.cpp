// Arithmetic statements through the binding layer: KITARITH's programs, CALLed by name through
// the loader, bind the accumulator operations through the module's stubs and run MULTIPLY and
// DIVIDE with ROUNDED, REMAINDER and ON SIZE ERROR on their own work area, as compiled code
// does. The test checks the receiving items and what the statement left in the work area: below
// the scratch accumulator nothing may be written, the scratch accumulator only by the ROUNDED
// pair, and the size-error byte as the answer says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/tests/gencode_values.h"
#include "testing/modules/kitarith.h"

namespace {

using Bytes = std::vector<uint8_t>;

using gencode_test::comp3;

class KitArithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITARITH", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }

  // What the statement left: nothing below the scratch accumulator; the scratch accumulator only
  // when rounded; the size-error bit at W when answer is 1.
  static void check_area(const Bytes& area, bool rounded, int32_t answer) {
    const int scratch = kKitArithAreaBelow + static_cast<int>(kWorkAccScratch);
    const int below_scratch = scratch + 24;
    for (int i = rounded ? below_scratch : scratch; i < kKitArithAreaBelow; ++i) {
      EXPECT_EQ(area[i], 0) << "W" << i - kKitArithAreaBelow << " written";
    }
    EXPECT_EQ(area[kKitArithAreaBelow] & kSizeErrorBit, answer ? kSizeErrorBit : 0);
  }
};

TEST_F(KitArithTest, MultiplyGivingRounded) {
  struct Case {
    int64_t a, b;  // hundredths
    int64_t c;     // tenths
    int32_t answer;
  } cases[] = {
      {12345, 250, 3086, 0},                // 123.45 x 2.50 = 308.625
      {12345, -5, -62, 0},                  // 123.45 x -0.05 = -6.1725
      {5, 1, 0, 0},                         // 0.05 x 0.01 rounds to zero
      {-99999999999, 99999999999, 777, 1},  // 18 integer digits into 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b));
    Bytes a = comp3(c.a, kKitMulFactorBytes), b = comp3(c.b, kKitMulFactorBytes);
    Bytes product = comp3(777, kKitMulProductBytes), area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {a.data(), b.data(), product.data(), area.data()};
    EXPECT_EQ(cobcall("KITMULR", 4, argv), c.answer);
    EXPECT_EQ(product, comp3(c.c, kKitMulProductBytes));
    check_area(area, true, c.answer);
  }
}

TEST_F(KitArithTest, DivideGivingRounded) {
  struct Case {
    int64_t a, b;
    int64_t c;  // hundredths
    int32_t answer;
  } cases[] = {
      {10, 3, 333, 0},
      {2, 3, 67, 0},
      {-1, 8, -13, 0},                        // through the halving: -0.125
      {123456789012345678, 987654321, 12499999887, 0},  // 124999998.86 rounded
      {7, 0, 777, 1},                         // divide by zero
      {100000000000000000, 1, 777, 1},        // 18 integer digits into 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    Bytes a = comp3(c.a, kKitDivDividendBytes), b = comp3(c.b, kKitDivDivisorBytes);
    Bytes quotient = comp3(777, kKitDivQuotientBytes), area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {a.data(), b.data(), quotient.data(), area.data()};
    EXPECT_EQ(cobcall("KITDIVR", 4, argv), c.answer);
    EXPECT_EQ(quotient, comp3(c.c, kKitDivQuotientBytes));
    check_area(area, true, c.answer);
  }
}

TEST_F(KitArithTest, DivideGivingRemainder) {
  struct Case {
    int64_t a, b, q, r;
    int32_t answer;
  } cases[] = {
      {100, 7, 14, 2, 0},
      {-100, 7, -14, -2, 0},
      {123456789012345678, 1000, 123456789012345, 678, 0},
      {6, 4, 1, 2, 0},    // through the halving
      {3, 7, 0, 3, 0},    // a quotient below the unit
      {5, 0, 777, 777, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    Bytes a = comp3(c.a, kKitDivDividendBytes), b = comp3(c.b, kKitDivDivisorBytes);
    Bytes q = comp3(777, kKitDivDividendBytes), r = comp3(777, kKitDivDivisorBytes);
    Bytes area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {a.data(), b.data(), q.data(), r.data(), area.data()};
    EXPECT_EQ(cobcall("KITDIVQ", 5, argv), c.answer);
    EXPECT_EQ(q, comp3(c.q, kKitDivDividendBytes));
    EXPECT_EQ(r, comp3(c.r, kKitDivDivisorBytes));
    check_area(area, false, c.answer);
  }
}

// A big-endian binary item of bytes bytes holding v.
Bytes binary(uint64_t v, int32_t bytes) {
  Bytes b(static_cast<size_t>(bytes));
  for (int32_t i = bytes - 1; i >= 0; --i, v >>= 8) b[static_cast<size_t>(i)] = uint8_t(v);
  return b;
}

TEST_F(KitArithTest, RegisterSequenceDividesIntoAScaledBinaryItem) {
  struct Case {
    uint64_t a, b;
    uint64_t c;  // hundredths
    int32_t answer;
  } cases[] = {
      {10, 4, 250, 0},                            // 2.50
      {999999999, 7, 14285714271, 0},             // 142857142.71
      {4294967295U, 1, 429496729500, 0},          // beyond 32 bits once scaled
      {5, 0, 0x0102030405060708ULL, 1},           // zero divisor: c unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    Bytes a = binary(c.a, kKitRegsOperandBytes), b = binary(c.b, kKitRegsOperandBytes);
    // The receiver between guard bytes: the store must write its 8 bytes and nothing beside.
    Bytes fenced(kKitRegsResultBytes + 8, 0xA5);
    const Bytes before = binary(0x0102030405060708ULL, kKitRegsResultBytes);
    std::copy(before.begin(), before.end(), fenced.begin() + 4);
    Bytes area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {a.data(), b.data(), fenced.data() + 4, area.data()};
    EXPECT_EQ(cobcall("KITREGS", 4, argv), c.answer);

    Bytes expected(4, 0xA5);
    const Bytes result = binary(c.c, kKitRegsResultBytes);
    expected.insert(expected.end(), result.begin(), result.end());
    expected.insert(expected.end(), 4, 0xA5);
    EXPECT_EQ(fenced, expected);

    // R1 holds the divisor, R2 the quotient (the scaled dividend after a zero divisor), R3 and
    // everything below R1 untouched, and no size-error bit.
    auto reg = [&](ptrdiff_t offset) {
      uint64_t v;
      std::memcpy(&v, area.data() + kKitArithAreaBelow + offset, sizeof v);
      return v;
    };
    EXPECT_EQ(reg(kWorkR1), c.b);
    EXPECT_EQ(reg(kWorkR2), c.answer ? c.a * 100 : c.c);
    EXPECT_EQ(reg(kWorkR3), 0u);
    for (int i = 0; i < kKitArithAreaBelow + static_cast<int>(kWorkR1); ++i) {
      EXPECT_EQ(area[static_cast<size_t>(i)], 0) << "W" << i - kKitArithAreaBelow << " written";
    }
    EXPECT_EQ(area[kKitArithAreaBelow], 0);
  }
}

// COMPUTE x = y ** 3 (truncated) and COMPUTE x ROUNDED = y ** 0.5, both ON SIZE ERROR. The
// power keeps its intermediates to itself: without ROUNDED the scratch accumulator stays unwritten.
TEST_F(KitArithTest, ComputeWithAnExponentiation) {
  struct Case {
    const char* program;
    int32_t y_bytes;
    int64_t y;  // hundredths
    int64_t x;  // hundredths
    int32_t answer;
  } cases[] = {
      {"KITPOW3", kKitPowCubedBytes, 1234, 187908, 0},              // 1879.080904
      {"KITPOW3", kKitPowCubedBytes, -550, -16637, 0},              // -166.375
      {"KITPOW3", kKitPowCubedBytes, 101, 103, 0},                  // 1.030301
      {"KITPOW3", kKitPowCubedBytes, 99999, 99997000029, 0},        // 999970000.299997
      {"KITPOW3", kKitPowCubedBytes, 0, 0, 0},
      {"KITPOW3", kKitPowCubedBytes, 100000, 777, 1},               // 10 integer digits
      {"KITPOWR", kKitPowBytes, 200, 141, 0},                       // 1.4142...
      {"KITPOWR", kKitPowBytes, 225, 150, 0},
      {"KITPOWR", kKitPowBytes, 12, 35, 0},                         // 0.3464...
      {"KITPOWR", kKitPowBytes, 3, 17, 0},                          // 0.1732...
      {"KITPOWR", kKitPowBytes, 99999999999, 3162278, 0},           // 31622.7766...
      {"KITPOWR", kKitPowBytes, 0, 0, 0},
      {"KITPOWR", kKitPowBytes, -400, 777, 1},                      // a negative base
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " of " + std::to_string(c.y));
    Bytes y = comp3(c.y, c.y_bytes), x = comp3(777, kKitPowBytes);
    Bytes area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {y.data(), x.data(), area.data()};
    EXPECT_EQ(cobcall(c.program, 3, argv), c.answer);
    EXPECT_EQ(x, comp3(c.x, kKitPowBytes));
    check_area(area, std::string(c.program) == "KITPOWR", c.answer);
  }
}

// COMPUTE x = y ** 0.3 takes the logarithm road; a 64-bit register moved into A leaves its
// double at W-88.
TEST_F(KitArithTest, ComputeOffTheDecimalRoadAndARegisterIntoA) {
  struct Case {
    int64_t y, x;  // hundredths
    int32_t answer;
  } cases[] = {
      {200, 123, 0},       // 2 ** 0.3 = 1.2311...
      {1234, 212, 0},      // 12.34 ** 0.3 = 2.1251...
      {9999999, 3162, 0},  // 99999.99 ** 0.3 = 31.6227...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    Bytes y = comp3(c.y, kKitPowCubedBytes), x = comp3(777, kKitPowBytes);
    Bytes area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {y.data(), x.data(), area.data()};
    EXPECT_EQ(cobcall("KITPOWL", 3, argv), c.answer);
    EXPECT_EQ(x, comp3(c.x, kKitPowBytes));
    check_area(area, false, c.answer);
  }
  for (const int64_t v : {int64_t{-12345}, int64_t{1} << 62}) {
    SCOPED_TRACE(v);
    int64_t item = v;
    Bytes area(kKitArithAreaBytes, 0xEE);
    void* argv[] = {&item, area.data()};
    EXPECT_EQ(cobcall("KITREGA", 2, argv), 0);
    double a;
    std::memcpy(&a, area.data() + kKitArithAreaBelow + kWorkAccADouble, sizeof a);
    EXPECT_EQ(a, static_cast<double>(v) / 100);
    EXPECT_EQ(area[kKitArithAreaBelow + kWorkAccA], kFormFloat);
  }
}

}  // namespace
