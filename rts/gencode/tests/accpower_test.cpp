// Exponentiation of the decimal accumulator on a program's work area: worked cases with their
// signs, the invalid and special cases, statuses carried in and out, overflow and underflow in
// both decimal modes, what the power leaves in B and elsewhere, and which exponents take the
// decimal road (the rest take the logarithm road, tested in acclogpower_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn45.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/acctext.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

// The two 4501 entries expect results in kFormNormal and k4503 in kArithStandard, which the loop
// in WorkedCases relies on when it works out the form of a power left in B. The floating entry
// _zK4505 has no enumerator: its result is a double, and its own test calls it directly.
enum class Entry { k4501, kTwin4501, k4503 };

// There is no default branch, so an Entry value without a case returns with A and B as they were
// loaded. A new enumerator needs its case here, or its rows fail with an unchanged A, and the rows
// that expect A to be left alone pass without testing anything.
void call(Entry entry, ProgramFrame* frame) {
  switch (entry) {
    case Entry::k4501: _zK4501(frame); break;
    case Entry::kTwin4501: _tMc4501(frame); break;
    case Entry::k4503: _zK4503(frame); break;
  }
}

::testing::AssertionResult same(const DecimalAccumulator& got, const DecimalAccumulator& want) {
  // The wanted accumulator is taken apart into form, status, exponent and digits, so a row must
  // match in all four. A result with the right digits but the wrong form byte fails.
  return acc_holds(got, want.form, want.status, want.exponent, acc_digits(want));
}

// Works on its own copy and replaces only the exponent and status, keeping form and digits. The
// out-of-range rows use it: with(acc_text("1"), kExpUnderflow, kStatusUnderflow) expects the
// digits of 1 beside the underflow exponent and status.
DecimalAccumulator with(DecimalAccumulator acc, uint16_t exponent, uint8_t status) {
  acc.exponent = exponent;
  acc.status = status;
  return acc;
}

// The digit as a fixed-form accumulator: 20 integer digits above 20 fraction digits.
DecimalAccumulator fixed(char digit) { return acc_of(std::string(19, '0') + digit, 0, 0); }

class AccPowerTest : public GencodeFixture {};

// One row: base is loaded into A and exponent into B, then entry runs once.
struct Case {
  const char* what;
  Entry entry;
  DecimalAccumulator base, exponent;
  // All of A after the call, form and status included. Rows that expect A to be left alone
  // therefore repeat the base's form, as 0 ** 5 does with 0xA1, while computed results carry the
  // form of the mode.
  DecimalAccumulator result;
  const char* b_after;  // the power left in B by a negative exponent; null: B as it was
};

// The range rows can be checked by hand. With one digit before the point the exponent field is
// 32768, so 1E-40000 would need 32768 - 40000 = -7232, which 16 bits cannot hold. In the
// intrinsics' mode 1E20 ** 4 = 1E80 has 81 integer digits and fits, while 1E20 ** 5 = 1E100 has
// 101 and does not.
TEST_F(AccPowerTest, WorkedCases) {
  constexpr uint8_t k1 = kFormNormal, k2A = kArithStandard;
  // 39 significant digits, cut and not rounded. The 32-digit row takes substr(0, 33), which is the
  // leading 1, the point and 31 decimals.
  const std::string root2 = "1.41421356237309504880168872420969807856";
  const std::vector<Case> cases = {
      {"(-8) ** 3", Entry::k4501, acc_text("-8"), acc_text("3"), acc_text("-512"), nullptr},
      {"(-8) ** 2", Entry::k4501, acc_text("-8"), acc_text("2"), acc_text("64"), nullptr},
      {"(-8) ** 0.5 is invalid", Entry::k4501, acc_text("-8"), acc_text("0.5"),
       acc_text("-8", k1, kStatusInvalid), nullptr},
      {"0 ** 0 is invalid", Entry::k4501, acc_text("0"), acc_text("0"),
       acc_text("0", k1, kStatusInvalid), nullptr},
      {"0 ** -1 is invalid", Entry::k4501, acc_text("0"), acc_text("-1"),
       acc_text("0", k1, kStatusInvalid), nullptr},
      {"0 ** 5 leaves the zero", Entry::k4501, acc_text("0", 0xA1), acc_text("5"),
       acc_text("0", 0xA1), nullptr},
      {"7 ** 1 leaves A, its form too", Entry::k4501, acc_text("7", 0xA1), acc_text("1"),
       acc_text("7", 0xA1), nullptr},
      {"7 ** 2 takes the mode's form", Entry::k4501, acc_text("7", 0xA1), acc_text("2"),
       acc_text("49"), nullptr},
      {"5 ** 0", Entry::k4501, acc_text("5", 0xA1), acc_text("0"), acc_text("1"), nullptr},
      {"-5 ** 0 is positive", Entry::k4501, acc_text("-5"), acc_text("0"), acc_text("1"), nullptr},
      {"1 ** 1000.5", Entry::k4501, acc_text("1"), acc_text("1000.5"), acc_text("1"), nullptr},
      {"(-1) ** 7", Entry::k4501, acc_text("-1"), acc_text("7"), acc_text("-1"), nullptr},
      {"(-1) ** 8", Entry::k4501, acc_text("-1"), acc_text("8"), acc_text("1"), nullptr},
      {"(-1) ** -7", Entry::k4501, acc_text("-1"), acc_text("-7"), acc_text("-1"), nullptr},
      {"10 ** 30 is exactly 1E30", Entry::k4501, acc_text("10"), acc_text("30"),
       acc_text("1E30"), nullptr},
      {"2 ** -2", Entry::k4501, acc_text("2"), acc_text("-2"), acc_text("0.25"), "4"},
      {"(-2) ** -3", Entry::k4501, acc_text("-2"), acc_text("-3"), acc_text("-0.125"), "-8"},
      {"3 ** -1", Entry::kTwin4501, acc_text("3"), acc_text("-1"),
       acc_text("0." + std::string(39, '3')), "3"},
      {"0.5 ** -1", Entry::k4501, acc_text("0.5"), acc_text("-1"), acc_text("2"), "0.5"},
      {"2 ** 0.5 is the truncated root", Entry::kTwin4501, acc_text("2"), acc_text("0.5"),
       acc_text(root2), nullptr},
      {"20 ** 0.5 (odd E)", Entry::k4501, acc_text("20"), acc_text("0.5"),
       acc_text("4.47213595499957939281834733746255247088"), nullptr},
      {"16 ** 0.75 (two roots, then cubed)", Entry::k4501, acc_text("16"), acc_text("0.75"),
       acc_text("8"), nullptr},
      {"fixed-form operands count normalised", Entry::k4501, fixed('3'), fixed('2'),
       acc_text("9"), nullptr},
      {"A's status 0x08 leaves A", Entry::k4501, acc_text("2", k1, kStatusDivideByZero),
       acc_text("3"), acc_text("2", k1, kStatusDivideByZero), nullptr},
      {"B's status 0x08 is ORed into A, which is left", Entry::k4501, acc_text("2"),
       acc_text("3", k1, kStatusDivideByZero), acc_text("2", k1, kStatusDivideByZero), nullptr},
      {"B's status 0x01 is carried", Entry::k4501, acc_text("2"), acc_text("3", k1, 0x01),
       acc_text("8", k1, 0x01), nullptr},
      {"a one keeps A's status 0x02", Entry::k4501, acc_text("5", k1, 0x02), acc_text("0"),
       acc_text("1", k1, 0x02), nullptr},
      {"1E-20000 ** 2 underflows", Entry::k4501, acc_text("1E-20000"), acc_text("2"),
       with(acc_text("1"), kExpUnderflow, kStatusUnderflow), nullptr},
      {"2 ** 3 in the intrinsics' mode", Entry::k4503, acc_text("2"), acc_text("3"),
       acc_text("8", k2A), nullptr},
      {"2 ** 0.5 keeps 32 digits", Entry::k4503, acc_text("2"), acc_text("0.5"),
       acc_text(root2.substr(0, 33), k2A), nullptr},
      {"2 ** -1 in the intrinsics' mode", Entry::k4503, acc_text("2"), acc_text("-1"),
       acc_text("0.5", k2A), "2"},
      // Overflow ends the square-and-multiply with the digits of the step that overflowed.
      {"1E30 ** (2^31 + 1) overflows", Entry::k4501, acc_text("1E30"), acc_text("2147483649"),
       with(acc_text("1"), kExpOverflow, kStatusOverflow), nullptr},
      {"1E20 ** 5 has more than 99 integer digits", Entry::k4503, acc_text("1E20"),
       acc_text("5"), with(acc_text("1", k2A), kExpOverflow, kStatusOverflow), nullptr},
      {"1E20 ** 4 has 81", Entry::k4503, acc_text("1E20"), acc_text("4"), acc_text("1E80", k2A),
       nullptr},
      // The reciprocal of a power past the range lies past the other end of it.
      {"1E20 ** -5 underflows", Entry::k4503, acc_text("1E20"), acc_text("-5"),
       with(acc_text("1", k2A), kExpUnderflow, kStatusUnderflow), nullptr},
      {"1E-21 ** -5 overflows", Entry::k4503, acc_text("1E-21"), acc_text("-5"),
       with(acc_text("1", k2A), kExpOverflow, kStatusOverflow), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fill has to come before A and B are loaded, since both lie inside the work area. It also
    // removes what the previous case left, so no row depends on the order of the table.
    fill_work(0xEE);
    acc_a() = c.base;
    acc_b() = c.exponent;
    // Taken after the operands are loaded and before the call, so that any difference found later
    // is the power's own doing.
    std::vector<uint8_t> before(work(-kWorkBelow), work(kWorkSlotsEnd));
    run([&] { call(c.entry, frame()); });
    EXPECT_TRUE(same(acc_a(), c.result));
    // A power left in B is written in the form of the entry's mode, not in the form B was loaded
    // with: after 2 ** -1 through k4503, B holds 2 in form 0x2A.
    const uint8_t mode_form = c.entry == Entry::k4503 ? k2A : k1;
    // With a null b_after, B must still equal the loaded exponent, status included. That holds for
    // some negative exponents too: 0 ** -1 and (-1) ** -7 leave no power in B, nor do 1E20 ** -5
    // and 1E-21 ** -5, whose powers leave the range.
    EXPECT_TRUE(same(acc_b(), c.b_after ? acc_text(c.b_after, mode_form) : c.exponent))
        << "B afterwards";
    // Nothing but A and B is written.
    std::vector<uint8_t> after(work(-kWorkBelow), work(kWorkSlotsEnd));
    // The distance from the start of B to the end of A. Using it as an offset from the start of
    // the snapshot presumes that B is the lowest slot, at -kWorkBelow, with A above it; if either
    // slot moves, this must change too.
    const size_t ab = kWorkAccA - kWorkAccB + sizeof(DecimalAccumulator);
    EXPECT_TRUE(std::equal(after.begin() + ab, after.end(), before.begin() + ab));
  }
}

// --- Which exponents take the decimal road -------------------------------------------------------

TEST_F(AccPowerTest, PathChoice) {
  // A value can be an integer and still not be dyadic in this sense: 1E30 is 5^30 x 2^30, and 5^30
  // is far above 2^32.
  struct PathCase {
    const char* exponent;
    bool dyadic;  // m x 2^-j with m odd below 2^32
    // In binary, k counts the digits before the point and s the digits from the highest one bit to
    // the lowest. 2.5 is 10.1, so k = 2 and s = 3; 2^-5 has its first one bit in the fifth place
    // after the point, so k = -4 and s = 1. The rows place the limit of 7s - 6k between 32, still
    // decimal, and 37, no longer. A k of 33 is refused whatever that sum gives.
    int k, s;
    bool decimal;
  } cases[] = {
      {"0.5", true, 0, 1, true},
      {"0.75", true, 0, 2, true},
      {"2.5", true, 2, 3, true},
      {"30", true, 5, 4, true},
      {"2147483649", true, 32, 32, true},    // 2^31 + 1: 7s - 6k = 32
      {"2147483648", true, 32, 1, true},     // 2^31: 31 squarings
      {"0.03125", true, -4, 1, true},        // 2^-5: 7s - 6k = 31
      {"0.015625", true, -5, 1, false},      // 2^-6: 37
      {"0.0009765625", true, -9, 1, false},  // 2^-10
      {"4294967296", true, 33, 1, false},    // 2^32
      {"8589934592", true, 34, 1, false},    // 2^33
      {"4294967297", false, 0, 0, false},    // 2^32 + 1: m too wide
      {"0.3", false, 0, 0, false},
      {"100.3", false, 0, 0, false},
      {"1E30", false, 0, 0, false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.exponent);
    // The sign must not affect the choice: k and s describe the magnitude, so both signs expect
    // the same bits and the same road.
    for (const char* sign : {"", "-"}) {
      const DecimalAccumulator b = acc_text(std::string(sign) + c.exponent);
      PowerBits bits{};
      // An ASSERT, because the checks below read bits, which mean something only when the exponent
      // was accepted. A failure here ends the whole test, so later rows are not tried.
      ASSERT_EQ(crtn_power_bits(&b, &bits), c.dyadic);
      if (c.dyadic) {
        EXPECT_EQ(bits.k, c.k);
        EXPECT_EQ(bits.s, c.s);
      }
      // For an exponent that is not dyadic the && stops before crtn_power_decimal, which is thus
      // never handed bits that were not filled in.
      EXPECT_EQ(c.dyadic && crtn_power_decimal(bits), c.decimal);
    }
    if (c.decimal) {
      // The decimal road answers, past the range or not.
      acc_a() = acc_text("1.5");
      acc_b() = acc_text(c.exponent);
      run([&] { _zK4501(frame()); });
      // Range bits are masked off because large exponents must set one: 1.5 ** 2147483648 has
      // hundreds of millions of integer digits. Any other status bit fails the row. The value
      // itself is not checked here.
      EXPECT_EQ(acc_a().status & ~(kStatusOverflow | kStatusUnderflow), 0);
    }
  }
}

// The binary floating mode converts both operands (B into a local) and raises the double; the
// special cases come from the doubles.
TEST_F(AccPowerTest, TheBinaryFloatingModeWorksOnDoubles) {
  struct Case {
    const char* base;
    const char* exponent;
    // Compared only when status is 0; the 0 in the two invalid rows is a filler that is never
    // read.
    double expected;
    uint8_t status;
  };
  const Case cases[] = {
      {"2", "3", 8.0, 0},    {"-2", "3", -8.0, 0}, {"-1", "5", -1.0, 0},
      {"9", "0.5", 3.0, 0},  {"-2", "0.5", 0, 0x04}, {"0", "-1", 0, 0x04},
  };
  for (const Case& c : cases) {
    acc_a() = acc_text(c.base);
    acc_b() = acc_text(c.exponent);
    // A copy, not a reference: acc_b() names the live work area, and comparing that with itself
    // after the call would prove nothing.
    const DecimalAccumulator b = acc_b();
    _zK4505(frame());
    EXPECT_EQ(acc_a().status, c.status) << c.base << " ** " << c.exponent;
    if (c.status == 0) {
      double d;
      // In this mode the result is a double held from byte 16 of A. memcpy reads it without asking
      // for alignment or breaking the aliasing rules.
      std::memcpy(&d, reinterpret_cast<unsigned char*>(&acc_a()) + 16, sizeof d);
      // Exact equality is meant: every expected value in the table is a whole number that a double
      // holds exactly, so 9 ** 0.5 must give 3.0 and not a neighbour of it.
      EXPECT_EQ(d, c.expected) << c.base << " ** " << c.exponent;
    }
    // All bytes of B are compared, so converting B in place would fail even if its numeric value
    // stayed the same.
    EXPECT_EQ(std::memcmp(&b, &acc_b(), sizeof b), 0);
  }
}

}  // namespace
