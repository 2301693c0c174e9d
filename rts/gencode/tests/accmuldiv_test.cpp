// Multiply, divide, sign, exchange, rescale and the ROUNDED pair of the decimal accumulator on a
// program's work area: worked cases, the status and exponent rules at the edges of the range,
// and what each operation leaves alone (B, the scratch accumulator, the rest of the work area).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

constexpr uint8_t kNeg = kFormNegative;

// Each test puts operands straight into the accumulators of the fixture's work area, makes its
// calls inside run(), and then compares digits, exponent, form and status. The operands have to be
// in place before run(), because the calls receive nothing but the frame and, for some, a scale or
// count.
class AccMulDivTest : public GencodeFixture {
 protected:
  void set(const DecimalAccumulator& a, const DecimalAccumulator& b) {
    acc_a() = a;
    acc_b() = b;
  }
  // The work area as bytes, for checks of what a call wrote.
  std::vector<uint8_t> area() { return std::vector<uint8_t>(work(-kWorkBelow), work(0)); }
  DecimalAccumulator& scratch() {
    return *reinterpret_cast<DecimalAccumulator*>(work(kWorkAccScratch));
  }
};

// An operand is the fraction 0.digits times ten to the power (exponent - 32767): "123" under 32770
// is 123, and "25" under 32767 is 0.25. Zero is written as no digits under exponent 0. The last
// four fields are what A must hold after the call.
struct Case {
  const char* what;
  const char* a;
  uint16_t ea;
  uint8_t fa;
  const char* b;
  uint16_t eb;
  uint8_t fb;
  uint8_t form, status;
  uint16_t exponent;
  const char* digits;
};

// The expected exponent is ea + eb - 32767, less one when the product of the fractions starts with
// a zero. For 123 x 0.25 that is 32770 + 32767 - 32767 = 32770, and 0.123 x 0.25 = 0.03075 takes
// it to 32769, which reads 30.75. On overflow and underflow the digits are still expected, under
// exponent 65535 or 1.
TEST_F(AccMulDivTest, ProductsOfWorkedCases) {
  const Case cases[] = {
      {"0.5 x 0.4", "5", 32767, 1, "4", 32767, 1, 1, 0, 32767, "2"},
      {"123 x 0.25", "123", 32770, 1, "25", 32767, 1, 1, 0, 32769, "3075"},
      {"3 x 0.25", "3", 32768, 1, "25", 32767, 1, 1, 0, 32767, "75"},
      {"-12 x 12", "12", 32769, 1 | kNeg, "12", 32769, 1, 1 | kNeg, 0, 32770, "144"},
      {"-2 x -5", "2", 32768, 1 | kNeg, "5", 32768, 1 | kNeg, 1, 0, 32769, "1"},
      {"form bits of A give way to the mode", "2", 32768, 0xA1, "3", 32768, 1, 1, 0, 32768, "6"},
      {"status bits 1 and 2 are merged", "2", 32768, 1, "3", 32768, 1, 1, 0, 32768, "6"},
      // 39 nines squared: 99..9800..01 truncated to 39 digits (the low digits cut, not rounded).
      {"39 nines squared", "999999999999999999999999999999999999999", 32806, 1,
       "999999999999999999999999999999999999999", 32806, 1, 1, 0, 32845,
       "999999999999999999999999999999999999998"},
      {"zero B makes A zero in the mode's form", "7", 32768, 0x81, "", 0, 1, 1, 0, 0, ""},
      {"a zero A stays as it was", "", 0, 0x41, "7", 32768, 1, 0x41, 0, 0, ""},
      {"overflow above 65534", "5", 65534, 1, "5", 32768, 1, 1, kStatusOverflow, 65535, "25"},
      {"underflow below 2", "3", 2, 1, "3", 32767, 1, 1, kStatusUnderflow, 1, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(acc_of(c.a, c.ea, c.fa), acc_of(c.b, c.eb, c.fb));
    // The label steers the test: the one case whose text contains "status" gets status bits 1 and
    // 2 in B, and the same search below adds them to the expected status of A. Rewording a label
    // can therefore change what is tested.
    if (std::string(c.what).find("status") != std::string::npos) acc_b().status = 0x03;
    // Taken after the status is set, so that the byte comparison below covers B's status as well.
    const DecimalAccumulator b = acc_b();
    run([&] { _zK4202(frame()); });
    const uint8_t merged = std::string(c.what).find("status") != std::string::npos ? 0x03 : 0;
    EXPECT_TRUE(acc_holds(acc_a(), c.form, c.status | merged, c.exponent, c.digits));
    EXPECT_EQ(std::memcmp(&acc_b(), &b, sizeof b), 0) << "B changed";
  }
}

// The product of two values of 39 nines starts with more than 32 nines, so cutting it to 32 digits
// leaves nines only. The exponents are 32800 + 32800 - 32767 = 32833, which fits, then 32867, one
// above the top of 32866, and 32667, which is already an underflow.
TEST_F(AccMulDivTest, TheIntrinsicModeKeeps32DigitsWithinTheNarrowRange) {
  const std::string nines(39, '9');
  struct ModeCase {
    uint16_t ea, eb;
    uint8_t status;
    uint16_t exponent;
    const char* digits;
  } cases[] = {
      {32800, 32800, 0, 32833, "99999999999999999999999999999999"},
      {32866, 32768, kStatusOverflow, 65535, "99999999999999999999999999999999"},
      {32668, 32766, kStatusUnderflow, 1, "99999999999999999999999999999999"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.ea);
    set(acc_of(nines, c.ea, kArithStandard), acc_of(nines, c.eb, kArithStandard));
    run([&] { crtn_acc_multiply(frame(), kArithStandard); });
    EXPECT_TRUE(acc_holds(acc_a(), kArithStandard, c.status, c.exponent, c.digits));
  }
}

// The expected exponent is ea - eb + 32767, plus one when A's fraction is not below B's. For 96 /
// 32 that is 32769 - 32769 + 32767 + 1 = 32768, so the digit 3 reads as 3; for 1 / 3 nothing is
// added and 32767 gives 0.333.
TEST_F(AccMulDivTest, QuotientsOfWorkedCases) {
  // The quotient of 1 / 3 cut to the 39 digits that a result keeps.
  const std::string threes(39, '3');
  const Case cases[] = {
      {"1 / 3", "1", 32768, 1, "3", 32768, 1, 1, 0, 32767, threes.c_str()},
      {"10 / 4 halves twice", "1", 32769, 1, "4", 32768, 1, 1, 0, 32768, "25"},
      {"96 / 32 halves five times", "96", 32769, 1, "32", 32769, 1, 1, 0, 32768, "3"},
      {"equal digits give a power of ten", "25", 32770, 1 | kNeg, "25", 32768, 1, 1 | kNeg, 0,
       32770, "1"},
      {"5 followed by zeros doubles", "3", 32768, 1, "5", 32767, 1, 1, 0, 32768, "6"},
      {"-7.3 / 2.5", "73", 32768, 1 | kNeg, "25", 32768, 1, 1 | kNeg, 0, 32768, "292"},
      {"a long divisor", "1", 32768, 1, "12345678901234567890123", 32768, 1, 1, 0, 32767,
       "810000007290000066339030573612544952220"},
      {"a zero A stays as it was", "", 0, 0x41, "7", 32768, 1, 0x41, 0, 0, ""},
      {"overflow above 65534", "9", 65534, 1, "3", 32767, 1, 1, kStatusOverflow, 65535, "3"},
      {"underflow below 2", "1", 2, 1, "3", 32768, 1, 1, kStatusUnderflow, 1, threes.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(acc_of(c.a, c.ea, c.fa), acc_of(c.b, c.eb, c.fb));
    int32_t answer = -1;
    run([&] { answer = _zK4302(frame()); });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(acc_holds(acc_a(), c.form, c.status, c.exponent, c.digits));
  }
}

// Digits stop at the units place, so a quotient keeps exponent - 32767 of them: 1000 / 7 has
// exponent 32770 and keeps 142 of 142.857. A quotient below one has no such digit, and the value
// expected for 1 / 3 is 0.1, not 0.3.
TEST_F(AccMulDivTest, TheRemainderFormKeepsTheQuotientDownToTheUnits) {
  const Case cases[] = {
      {"1 / 3 is below the unit: 0.1", "1", 32768, 1, "3", 32768, 1, 1, 0, 32767, "1"},
      {"7 / 3", "7", 32768, 1, "3", 32768, 1, 1, 0, 32768, "2"},
      {"1000 / 7", "1", 32771, 1, "7", 32768, 1, 1, 0, 32770, "142"},
      {"10 / 4 through the halving", "1", 32769, 1, "4", 32768, 1, 1, 0, 32768, "2"},
      {"7.3 / 2.5 through the doubling", "73", 32768, 1, "25", 32768, 1, 1, 0, 32768, "2"},
      {"equal digits", "3", 32769, 1, "3", 32768, 1, 1, 0, 32769, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(acc_of(c.a, c.ea, c.fa), acc_of(c.b, c.eb, c.fb));
    int32_t answer = -1;
    run([&] { answer = _zK4301(frame()); });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(acc_holds(acc_a(), c.form, c.status, c.exponent, c.digits));
  }
}

TEST_F(AccMulDivTest, AZeroDivisorIsADivideByZeroThatTheSizeTestReports) {
  // The empty dividend covers zero over zero, which must give the same result as 7 over zero and
  // not pass as an ordinary zero.
  for (const char* dividend : {"7", ""}) {
    SCOPED_TRACE(dividend);
    set(acc_of(dividend, *dividend ? 32768 : 0), acc_of("", 0));
    int32_t answer = 0, size_error = 0;
    run([&] {
      answer = _zK4302(frame());
      // Has to follow the divide, since it reports on the status that the divide left in A. The
      // report is checked twice, as the returned 1 and as the bit in the work area.
      size_error = _zK4002(0, kScaleInteger, frame());
    });
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(acc_holds(acc_a(), 1, kStatusDivideByZero, 65535, ""));
    EXPECT_EQ(size_error, 1);
    EXPECT_EQ(*work(kWorkSizeError) & kSizeErrorBit, kSizeErrorBit);
  }
}

// One operand at a time carries an error status while the other is usable. A must come back byte
// for byte, except that an error in B also shows up in A's status.
TEST_F(AccMulDivTest, AnUnusableOperandLeavesAAsItWas) {
  struct Op {
    const char* what;
    void (*call)(ProgramFrame*);
  } ops[] = {{"multiply", [](ProgramFrame* f) { _zK4201(f); }},
             {"divide", [](ProgramFrame* f) { _zK4302(f); }},
             {"remainder divide", [](ProgramFrame* f) { _zK4301(f); }}};
  for (const Op& op : ops) {
    for (bool in_b : {false, true}) {
      SCOPED_TRACE(std::string(op.what) + (in_b ? " B" : " A"));
      DecimalAccumulator a = acc_of("", 65535, 1, in_b ? 0 : kStatusDivideByZero);
      if (in_b) a = acc_of("7", 32768);
      set(a, acc_of("3", 32768, 1, in_b ? kStatusOverflow : 0));
      run([&] { op.call(frame()); });
      // The only change expected in A is B's overflow bit; the 7 and its exponent stay, so a
      // product or quotient with 3 would be noticed.
      a.status |= in_b ? kStatusOverflow : 0;
      EXPECT_EQ(std::memcmp(&acc_a(), &a, sizeof a), 0) << acc_digits(acc_a());
    }
  }
}

TEST_F(AccMulDivTest, MultiplyAndDivideWriteOnlyA) {
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    // The fill comes before the operands because the accumulators lie inside the work area and
    // would be overwritten by it.
    fill_work(0x5A);
    set(acc_of("123456789012345678901234567", 32790), acc_of("98765432109876543", 32770));
    const std::vector<uint8_t> before = area();
    run([&] {
      if (op == 0) _zK4202(frame());
      if (op == 1) _zK4302(frame());
      if (op == 2) _zK4301(frame());
    });
    std::vector<uint8_t> after = area();
    for (size_t i = 0; i < after.size(); ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - kWorkBelow;
      // Skips the 24 bytes of accumulator A, the only place where a change is allowed; B and the
      // scratch accumulator are compared like the rest.
      if (offset >= kWorkAccA && offset < kWorkAccA + 24) continue;
      EXPECT_EQ(after[i], before[i]) << "W" << offset;
    }
    // area() ends just before work(0), so this byte needs a check of its own.
    EXPECT_EQ(*work(0), 0x5A);
  }
}

// --- The ROUNDED pair, intermediate truncation and scaling --------------------------------------

TEST_F(AccMulDivTest, TheRoundedPairRoundsEachReceiverFromTheSameValue) {
  // This is -1.235. Scale 18 means two decimals, so each receiver must get -1.24, which is 124 in
  // units of a hundredth.
  const DecimalAccumulator value = acc_of("1235", 32768, 1 | kNeg | kFormRoundStored);
  acc_a() = value;
  unsigned char display[4], packed[3], binary[4];
  int32_t fetched = 0;
  run([&] {
    // Rounds A once for the stores that follow. The stores must stand between this call and
    // _zK3903, which brings back the unrounded value; without that, a later receiver with three
    // decimals would get 1.240 instead of 1.235.
    _zK3902(18, frame());
    EXPECT_TRUE(acc_holds(acc_a(), 1 | kNeg, 0, 32768, "124"));
    // The display and packed stores are given the address just past the receiver, the binary store
    // the address of its first byte.
    _zK3332(display + sizeof display, 4, 18, frame());
    _zK3734(packed + sizeof packed, 4, 18, frame());
    _zK3634(binary, 4, 18, frame());
    fetched = _zK3834(18, frame());
    _zK3903(frame());
  });
  EXPECT_EQ(std::string(display, display + 4), "0124");
  EXPECT_EQ(std::vector<uint8_t>(packed, packed + 3), (std::vector<uint8_t>{0x00, 0x12, 0x4D}));
  int32_t stored;
  std::memcpy(&stored, binary, 4);
  EXPECT_EQ(stored, -124);
  EXPECT_EQ(fetched, -124);
  EXPECT_EQ(std::memcmp(&acc_a(), &value, sizeof value), 0) << acc_digits(acc_a());
}

// A scale code is 20 less the number of decimals, so 16 is four decimals and 21 is the tens place.
// The digits kept number exponent - 32767 + 20 - scale: 1.235 at scale 18 keeps 1 + 2 = 3, and the
// 5 that follows raises 123 to 124. With none kept, the first digit alone decides between 1 and
// zero.
TEST_F(AccMulDivTest, RoundingAtTheScale) {
  struct RoundCase {
    const char* digits;
    uint16_t exponent;
    int32_t scale;
    uint16_t rounded_exponent;
    const char* rounded;
  } cases[] = {
      {"1235", 32768, 18, 32768, "124"},
      {"1234", 32768, 18, 32768, "123"},
      {"999995", 32768, 16, 32769, "1"},     // 9.99995 to four decimals: 10.0000
      {"5", 32767, 20, 32768, "1"},          // 0.5 to an integer
      {"4", 32767, 20, 0, ""},               // 0.4 to an integer: a true zero
      {"15", 32769, 21, 32769, "2"},         // 15 at a P scaling position: 20
      {"", 32806, 20, 0, ""},                // zero digits under an exponent: a true zero
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.digits);
    acc_a() = acc_of(c.digits, c.exponent);
    run([&] { _tMc3902(c.scale, frame()); });
    EXPECT_TRUE(acc_holds(acc_a(), 1, 0, c.rounded_exponent, c.rounded));
    // The value from before the rounding must be in the scratch accumulator, even when A has
    // become zero.
    EXPECT_TRUE(acc_holds(scratch(), 1, 0, c.exponent, c.digits));
  }
  acc_a() = acc_of("5", 32767);
  run([&] { _zK3901(frame()); });
  EXPECT_TRUE(acc_holds(acc_a(), 1, 0, 32768, "1"));
}

// A round that carries out of digit 39 moves up one place, and past the top of the form's range
// (65534, or 32866 in the narrow range) it is an overflow with the round's own status bit.
TEST_F(AccMulDivTest, RoundingThatCarriesPastTheRangeOverflows) {
  // Forty digits, one more than a rounded result keeps. At these exponents the units place lies
  // far to the right of them, so the 39-digit limit and not the scale decides where the rounding
  // happens.
  const std::string digits = std::string(39, '9') + "5";
  struct CarryCase {
    uint8_t form;
    uint16_t exponent;
    uint8_t status;
    uint16_t rounded_exponent;
  } cases[] = {
      {1, 65534, kStatusRoundOverflow, 65535},
      {1, 65533, 0, 65534},
      {1 | kFormRange99, 32866, kStatusRoundOverflow, 65535},
      {1 | kFormRange99, 32865, 0, 32866},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.exponent);
    acc_a() = acc_of(digits, c.exponent, c.form);
    run([&] { _zK3902(kScaleInteger, frame()); });
    EXPECT_TRUE(acc_holds(acc_a(), c.form, c.status, c.rounded_exponent, "1"));
    // The saved copy keeps all 40 digits and a clear status, although A may have overflowed.
    EXPECT_TRUE(acc_holds(scratch(), c.form, 0, c.exponent, digits.c_str()));
  }
}

TEST_F(AccMulDivTest, IntermediateTruncation) {
  struct TruncCase {
    const char* what;
    const char* digits;
    uint16_t exponent;
    // The integer code counts like the scale, as 20 less the number of integer digits: 17 allows
    // three and 2 allows eighteen. Digits above that are dropped with an overflow status, so
    // 123456 becomes 456.
    int32_t integer_code, scale;
    uint8_t status;
    uint16_t result_exponent;
    const char* result;
  } cases[] = {
      {"5 into 3 integer digits stays 5", "5", 32768, 17, 20, 0, 32768, "5"},
      {"123456 into 3 integer digits", "123456", 32773, 17, 20, kStatusOverflow, 32770, "456"},
      {"1.2345 at two decimals", "12345", 32768, 17, 18, 0, 32768, "123"},
      {"everything below the unit", "5", 32760, 17, 20, 0, 0, ""},
      {"10^60 into 18 integer digits", "1", 32828, 2, 20, kStatusOverflow, 0, ""},
  };
  for (const TruncCase& c : cases) {
    SCOPED_TRACE(c.what);
    acc_a() = acc_of(c.digits, c.exponent);
    int32_t size_error = 0;
    run([&] {
      _zK3905(c.integer_code, c.scale, frame());
      // Any status left by the truncation must come out as a size error, even where the digits
      // that remain are zero, as for 10^60.
      size_error = _zK4002(2, c.scale, frame());
    });
    EXPECT_TRUE(acc_holds(acc_a(), 1, c.status, c.result_exponent, c.result));
    EXPECT_EQ(size_error, c.status ? 1 : 0);
  }
}

// The count is added to or taken from the exponent, and the limits are tested on both sides: 65530
// + 4 = 65534 fits and one more overflows, 5 - 3 = 2 fits and one less underflows. A zero keeps
// exponent 0 in both directions.
TEST_F(AccMulDivTest, ScalingByPowersOfTenMovesTheExponentOnly) {
  struct ScaleCase {
    bool up;
    uint16_t exponent;
    int32_t n;
    uint8_t status;
    uint16_t result;
  } cases[] = {
      {true, 32768, 3, 0, 32771},   {true, 65530, 4, 0, 65534},
      {true, 65530, 5, kStatusOverflow, 65535}, {false, 32768, 3, 0, 32765},
      {false, 5, 3, 0, 2},          {false, 5, 4, kStatusUnderflow, 1},
      {true, 0, 3, 0, 0},           {false, 0, 3, 0, 0},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.exponent) + (c.up ? " up " : " down ") + std::to_string(c.n));
    acc_a() = acc_of(c.exponent ? "15" : "", c.exponent);
    run([&] { c.up ? _zK3910(c.n, frame()) : _zK3911(c.n, frame()); });
    EXPECT_TRUE(acc_holds(acc_a(), 1, c.status, c.result, c.exponent ? "15" : ""));
  }
}

// --- Sign, exchange and the small workers -------------------------------------------------------

TEST_F(AccMulDivTest, SignAndExchange) {
  const double x = -2.5;
  DecimalAccumulator floating{};
  // In the floating form the value is a double at byte 16 of the accumulator, so a change of sign
  // has to act on the double and leave the form byte alone.
  floating.form = kFormFloat;
  std::memcpy(reinterpret_cast<unsigned char*>(&floating) + 16, &x, sizeof x);
  auto double_of = [&] {
    double d;
    std::memcpy(&d, work(kWorkAccADouble), sizeof d);
    return d;
  };
  acc_a() = floating;
  // Each call works on the result of the one before: two sign changes give 2.5 and -2.5, and
  // _zK4407 then has a negative value to make positive.
  run([&] { _zK4406(frame()); });
  EXPECT_EQ(double_of(), 2.5);
  run([&] { _tMc4406(frame()); });
  EXPECT_EQ(double_of(), -2.5);
  run([&] { _zK4407(frame()); });
  EXPECT_EQ(double_of(), 2.5);
  EXPECT_EQ(acc_a().form, kFormFloat);

  acc_a() = acc_of("5", 32768);
  run([&] { _zK4406(frame()); });
  EXPECT_TRUE(acc_holds(acc_a(), 1 | kNeg, 0, 32768, "5"));
  run([&] { _zK4407(frame()); });
  EXPECT_TRUE(acc_holds(acc_a(), 1, 0, 32768, "5"));

  set(acc_of("12", 32770, 1, 2), acc_of("34", 32771, 0x41));
  // Status and form differ between the operands, so this also shows that whole accumulators change
  // places and not just the digits.
  run([&] { _tMc4405(frame()); });
  EXPECT_TRUE(acc_holds(acc_a(), 0x41, 0, 32771, "34"));
  EXPECT_TRUE(acc_holds(acc_b(), 1, 2, 32770, "12"));
}

// The digits are halved as a fraction: 0.9 becomes 0.45 and the answer is 0. 0.1 becomes 0.05,
// whose leading zero is shifted out, and the answer -1 is the correction due to the exponent,
// which the call itself leaves at 32768. In the 40-digit case the half of the last odd digit falls
// off the end.
TEST(AccDigits, HalvingCarriesOddHalvesDownAndShiftsALeadingZeroOut) {
  struct HalveCase {
    const char* digits;
    int answer;
    const char* halved;
  } cases[] = {
      {"9", 0, "45"},
      {"1", -1, "5"},
      {"123456789", -1, "617283945"},
      {"30000000300000003", 0, "150000001500000015"},   // odd halves across word boundaries
      {"1234567890123456789012345678901234567891", -1, "617283945061728394506172839450617283945"},
  };
  for (const HalveCase& c : cases) {
    SCOPED_TRACE(c.digits);
    DecimalAccumulator acc = acc_of(c.digits, 32768);
    // Source and destination are the same accumulator, so halving in place must work.
    EXPECT_EQ(crtn_digits_halve(&acc, &acc), c.answer);
    EXPECT_TRUE(acc_holds(acc, 1, 0, 32768, c.halved));
  }
}

// A limb is four digits, filled up with zeros on the right: 12345 gives 1234 and 5000. Zero limbs
// after the last significant digit are not counted, but those before it are.
TEST(AccDigits, LimbsHoldTheSignificantDigitsFromTheTop) {
  struct LimbCase {
    const char* digits;
    std::vector<uint16_t> limbs;
  } cases[] = {
      {"", {}},
      {"5", {5000}},
      {"12345", {1234, 5000}},
      {"1234567890123456789012345678901234567890",
       {1234, 5678, 9012, 3456, 7890, 1234, 5678, 9012, 3456, 7890}},
      {"0000000000000000000000000000000000000001",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const LimbCase& c : cases) {
    SCOPED_TRACE(c.digits);
    const DecimalAccumulator acc = acc_of(c.digits, 32768, 1, 3);
    uint16_t limbs[kAccLimbs];
    const int count = crtn_digits_to_limbs(&acc, limbs);
    EXPECT_EQ(std::vector<uint16_t>(limbs, limbs + count), c.limbs);
    // Starts full of nines, so any position that the conversion back fails to clear shows up.
    // Exponent, form and status already equal those of the source, which lets the whole
    // accumulator be compared.
    DecimalAccumulator back = acc_of("999999999999999999999999999999999999999", 32768, 1, 3);
    crtn_limbs_to_digits(limbs, count, &back);
    EXPECT_EQ(std::memcmp(&back, &acc, sizeof acc), 0) << acc_digits(back);
  }
}

TEST(AccDigits, OneInTheModesForm) {
  // Other digits, exponent, sign and status are put in first, to show that setting one replaces
  // all of them.
  DecimalAccumulator acc = acc_of("987", 40000, 0x81, 0x80);
  crtn_acc_set_one(&acc, kArithStandard);
  EXPECT_TRUE(acc_holds(acc, kArithStandard, 0, 32768, "1"));
  crtn_acc_set_one_decimal(&acc, 0x41);
  EXPECT_TRUE(acc_holds(acc, 0x41, 0, 32768, "1"));
  crtn_acc_set_one(&acc, kArithFloat);
  double d;
  std::memcpy(&d, reinterpret_cast<unsigned char*>(&acc) + 16, sizeof d);
  EXPECT_EQ(acc.form, kFormFloat);
  EXPECT_EQ(d, 1.0);
}

}  // namespace
