// Accumulator add, subtract and compare: the word-parallel digit adder and subtractor, the entries
// of family 41 on the work area's accumulators (signs, alignment, the borrow for shifted-out
// digits, carries, the exponent range of each mode, unusable statuses), and the compare, which
// must leave both accumulators as they were.
#include "rts/gencode/crtn41.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

constexpr uint8_t kPos = kFormNormal;
constexpr uint8_t kNeg = kFormNormal | kFormNegative;
const std::string kNines39(39, '9');

// --- Digit adder and subtractor ---------------------------------------------------------------

TEST(AccDigits, AddCarriesThroughNibblesAndWords) {
  struct Case {
    const char* x;
    const char* y;
    const char* sum;
    int carry;
  } cases[] = {
      // digits from digit 39 down
      {"0000000000000000000000000000000000000005", "0000000000000000000000000000000000000005",
       "0000000000000000000000000000000000000010", 0},
      // a carry that runs from word 0 through every word
      {"0999999999999999999999999999999999999999", "0000000000000000000000000000000000000001",
       "1000000000000000000000000000000000000000", 0},
      // zero low words are copied, the carry starts above them
      {"0000000000000000000000000000000012340000", "0000000000000000000000000000000098760000",
       "0000000000000000000000000000000111100000", 0},
      {"1234567890123456789012345678901234567890", "0000000000000000000000000000000000000000",
       "1234567890123456789012345678901234567890", 0},
      // a carry out of digit 39: one digit longer, digit 0 of the sum lost
      {"9999999999999999999999999999999999999999", "0000000000000000000000000000000000000001",
       "1000000000000000000000000000000000000000", 1},
      {"5000000000000000000000000000000000000007", "5000000000000000000000000000000000000005",
       "1000000000000000000000000000000000000001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " + " + c.y);
    DecimalAccumulator x = acc_of(c.x, 0), y = acc_of(c.y, 0), out{};
    EXPECT_EQ(crtn_digits_add(&x, &y, &out), c.carry);
    EXPECT_EQ(acc_digits(out), c.sum);
    EXPECT_EQ(crtn_digits_add(&y, &x, &x), c.carry) << "into an operand";
    EXPECT_EQ(acc_digits(x), c.sum);
  }
}

TEST(AccDigits, SubtractBorrowsThroughNibblesAndWords) {
  struct Case {
    const char* x;
    const char* y;
    uint32_t borrow;
    const char* difference;  // y - x - borrow
  } cases[] = {
      {"0000000000000000000000000000000000000001", "1000000000000000000000000000000000000000", 0,
       "0999999999999999999999999999999999999999"},
      {"0000000000000000000000000000000000000000", "1000000000000000000000000000000000000000", 1,
       "0999999999999999999999999999999999999999"},
      {"0000000000000000000000000000000012340000", "0000000000000000000000000000000098760000", 0,
       "0000000000000000000000000000000086420000"},
      {"0000000000000000000000000000000012340000", "0000000000000000000000000000000098760000", 1,
       "0000000000000000000000000000000086419999"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890", 0,
       "0000000000000000000000000000000000000000"},
      {"0987654321098765432109876543210987654321", "9999999999999999999999999999999999999999", 1,
       "9012345678901234567890123456789012345677"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.y) + " - " + c.x);
    DecimalAccumulator x = acc_of(c.x, 0), y = acc_of(c.y, 0), out{};
    crtn_digits_sub(&x, &y, &out, c.borrow);
    EXPECT_EQ(acc_digits(out), c.difference);
  }
}

// --- The entries on the work area --------------------------------------------------------------

class AccArithTest : public GencodeFixture {
 protected:
  void set(const DecimalAccumulator& a, const DecimalAccumulator& b) {
    acc_a() = a;
    acc_b() = b;
  }
  int32_t call(int32_t (*entry)(ProgramFrame*)) {
    int32_t r = 0;
    run([&] { r = entry(frame()); });
    return r;
  }
};

TEST_F(AccArithTest, SubtractAnswersTwiceTheSignOfTheNewA) {
  _zK3811(5, frame());
  _zK3801(3, frame());
  EXPECT_EQ(call(_zK4104), 2);
  EXPECT_TRUE(acc_holds(acc_a(), kPos, 0, 32768, "2"));

  _zK3811(3, frame());
  _zK3801(5, frame());
  EXPECT_EQ(call(_zK4104), -2);
  EXPECT_TRUE(acc_holds(acc_a(), kNeg, 0, 32768, "2"));

  _zK3811(3, frame());
  _zK3801(5, frame());
  EXPECT_EQ(call(_tMc4104), -1) << "the twin answers the sign";
  _zK3811(3, frame());
  _zK3801(5, frame());
  EXPECT_EQ(call(_zK4103), -2) << "the same operation";
}

TEST_F(AccArithTest, AddAnswersTheSignAndBothEntriesAreTheSame) {
  for (auto entry : {_zK4101, _zK4102, _tMc4102}) {
    _zK3814(20, -7, frame());
    _zK3804(20, 5, frame());
    EXPECT_EQ(call(entry), -1);
    EXPECT_TRUE(acc_holds(acc_a(), kNeg, 0, 32768, "2"));
    _zK3814(18, 150, frame());  // 1.50
    _zK3804(20, 12, frame());
    EXPECT_EQ(call(entry), 1);
    EXPECT_TRUE(acc_holds(acc_a(), kPos, 0, 32769, "135"));
  }
}

TEST_F(AccArithTest, ResultsOfTheDecimalCore) {
  struct Case {
    const char* name;
    DecimalAccumulator a, b;
    uint32_t mode;
    int answer;
    uint8_t form, status;
    uint16_t exponent;
    std::string digits;
  } cases[] = {
      // 1E30 - 1E-10: every digit of B lies below A's lowest; the borrow truncates toward zero.
      {"1E30 - 1E-10", acc_of("1", 32798), acc_of("1", 32758), kArithSubtract, 1, kPos, 0,
       32797, kNines39},
      {"1 + 39 nines", acc_of("1", 32768), acc_of(kNines39, 32806), kArithAdd, 1, kPos, 0, 32807,
       "1" + std::string(38, '0')},
      {"x - x", acc_of("123", 32770, kNeg), acc_of("123", 32770, kNeg), kArithSubtract, 0, kPos,
       0, 0, ""},
      {"x - x in 0x2A", acc_of("5", 32770), acc_of("5", 32770), kArithStandard | 0x40, 0, 0x2A,
       0, 0, ""},
      // |B| larger at the same exponent: the sign turns.
      {"0.2 - 0.7", acc_of("2", 32767), acc_of("7", 32767), kArithSubtract, -1, kNeg, 0, 32767,
       "5"},
      {"-0.2 + 0.7", acc_of("2", 32767, kNeg), acc_of("7", 32767), kArithAdd, 1, kPos, 0, 32767,
       "5"},
      // B with the larger exponent: A's sign turns, A is aligned in a copy.
      {"3 - 70", acc_of("3", 32768), acc_of("7", 32769), kArithSubtract, -1, kNeg, 0, 32769,
       "67"},
      {"1000 - 1", acc_of("1", 32771), acc_of("1", 32768), kArithSubtract, 1, kPos, 0, 32770,
       "999"},
      // 40 digits: digit 0 is not kept (39 digits), kind 2 keeps 32.
      {"40 digits + 0", acc_of("1234567890123456789012345678901234567891", 32800),
       acc_of("", 0), kArithAdd, 1, kPos, 0, 32800, "123456789012345678901234567890123456789"},
      {"32 digits in 0x2A", acc_of("1234567890123456789012345678901234567891", 32800, 0x2A),
       acc_of("", 0), kArithStandard, 1, 0x2A, 0, 32800, "12345678901234567890123456789012"},
      // A zero takes B, negated for a subtraction.
      {"0 - 42", acc_of("", 0), acc_of("42", 32769), kArithSubtract, -1, kNeg, 0, 32769, "42"},
      // A carry to 100 integer digits: overflow in the 99-digit range, kept in mode 1.
      {"carry past 99 digits, 0x2A", acc_of("5", 32866, 0x2A), acc_of("5", 32866, 0x2A),
       kArithStandard, 1, 0x2A, kStatusOverflow, kExpOverflow, "1"},
      {"carry past 99 digits, mode 1", acc_of("5", 32866), acc_of("5", 32866), kArithAdd, 1,
       kPos, 0, 32867, "1"},
      {"carry past the highest exponent", acc_of("5", 65534), acc_of("5", 65534), kArithAdd, 1,
       kPos, kStatusOverflow, kExpOverflow, "1"},
      // A difference below 99 leading fraction zeros underflows in 0x2A only.
      {"underflow, 0x2A", acc_of("11", 32668, 0x2A), acc_of("1", 32668, 0x2A),
       kArithStandard | 0x40, 1, 0x2A, kStatusUnderflow, kExpUnderflow, "1"},
      {"no underflow, mode 1", acc_of("11", 32668), acc_of("1", 32668), kArithSubtract, 1, kPos,
       0, 32667, "1"},
      {"underflow below E 2", acc_of("11", 2), acc_of("1", 2), kArithSubtract, 1, kPos,
       kStatusUnderflow, kExpUnderflow, "1"},
      // The same edges with the operands at different exponents.
      {"underflow at two exponents, 0x2A", acc_of("1", 32669, 0x2A), acc_of("99", 32668, 0x2A),
       kArithStandard | 0x40, 1, 0x2A, kStatusUnderflow, kExpUnderflow, "1"},
      {"no underflow at two exponents, mode 1", acc_of("1", 32669), acc_of("99", 32668),
       kArithSubtract, 1, kPos, 0, 32667, "1"},
      // Status bits that leave the value usable are kept.
      {"status bits kept", acc_of("1", 32770, kPos, 0x01), acc_of("5", 32768, kPos, 0x02),
       kArithAdd, 1, kPos, 0x03, 32770, "105"},
      // An unusable status of either operand: A unchanged but for B's status bits.
      {"A divided by zero", acc_of("7", 32768, kPos, kStatusDivideByZero), acc_of("1", 32768),
       kArithAdd, 0, kPos, kStatusDivideByZero, 32768, "7"},
      {"B overflowed", acc_of("7", 32768), acc_of("1", 32768, kPos, kStatusOverflow | 0x01),
       kArithSubtract, 0, kPos, kStatusOverflow | 0x01, 32768, "7"},
      // Fixed form: 20 integer and 20 fraction digits, normalised first.
      {"fixed 12.5 + 1", acc_of("000000000000000000125", 0, 0), acc_of("1", 32768), kArithAdd, 1,
       kPos, 0, 32769, "135"},
      {"1 - fixed 12.5", acc_of("1", 32768), acc_of("000000000000000000125", 0, kFormNegative),
       kArithSubtract, 1, kPos, 0, 32769, "135"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int answer = 0;
    run([&] { answer = crtn_acc_addsub(&c.b, &c.a, c.mode); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(acc_holds(c.a, c.form, c.status, c.exponent, c.digits));
  }
}

// A packed item that is not numeric loads its nibbles as they are; the add and subtract of such
// operands at different exponents give what the word arithmetic gives them, here 1 - 0.(X'A')
// truncated to zero.
TEST_F(AccArithTest, NibblesAboveNineAtTwoExponentsGiveTheWordArithmeticsResult) {
  const unsigned char one[] = {0x00, 0x1C};  // S9(3) COMP-3, 1
  const unsigned char bad[] = {0xAC};        // SV9 COMP-3, the digit X'A'
  _zK3712(one + sizeof one, sizeof one, kScaleInteger, frame());
  _zK3702(bad + sizeof bad, sizeof bad, kScaleInteger - 1, frame());
  EXPECT_EQ(call(_zK4104), 0);
  EXPECT_TRUE(acc_holds(acc_a(), kPos, 0, kExpZero, ""));
}

// Nibbles above 9 in operands at two exponents give the results of the general road, which
// takes operands at one exponent: there the smaller operand is given already aligned, its digits
// below leading zeros. Above 9 in the operand with the larger exponent, against digits or nines of
// the other at the word bounds (digits 15-16, 23-24, 31-32), and above 9 in the other operand,
// where a nibble's sum reaches 32 or the nines' complement is no digit.
TEST_F(AccArithTest, NibblesAboveNineGiveTheGeneralRoadsResult) {
  struct Case {
    const char* larger;
    const char* smaller;
    int places;  // the smaller operand's exponent below the larger's
  } cases[] = {
      {"9F", "1", 1},
      {"1234567F", "9999999", 1},
      {"12345678901234FF", "99999999999999", 2},
      {"1234567890123456FF", "99999999999999999", 1},
      {"12345678901234567890123FF", "999999999999999999999999", 1},
      {"123456789012345678901234567890FF", "9999999999999999999999999999999", 1},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "99999999999999999999999999999999", 3},
      {"A", "9", 1},
      {"9", "F", 1},
      {"1F", "E", 1},
      {"12345678901234567F", "1234567890123456E", 1},
      {"FFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFF", 2},
      {"1234567890123456789012345678901F", "A", 5},
      {"553903601975", "98875984B14", 4},  // above 9 in the smaller operand's middle word
  };
  constexpr uint16_t kTop = 32787;
  for (const Case& c : cases) {
    for (const bool b_larger : {false, true}) {
      for (int signs = 0; signs < 4; ++signs) {
        for (const uint32_t mode : {kArithAdd, kArithSubtract}) {
          SCOPED_TRACE(std::string(c.larger) + " and " + c.smaller + " at " +
                       std::to_string(c.places) + (b_larger ? ", B larger" : ", A larger") +
                       " signs " + std::to_string(signs) + " mode " + std::to_string(mode));
          const auto sign_a = static_cast<uint8_t>(signs & 1 ? kFormNegative : 0);
          const auto sign_b = static_cast<uint8_t>(signs & 2 ? kFormNegative : 0);
          const std::string& da = b_larger ? c.smaller : c.larger;
          const std::string& db = b_larger ? c.larger : c.smaller;
          const int down_a = b_larger ? c.places : 0, down_b = b_larger ? 0 : c.places;
          DecimalAccumulator a = acc_of(da, static_cast<uint16_t>(kTop - down_a), kPos | sign_a);
          DecimalAccumulator b = acc_of(db, static_cast<uint16_t>(kTop - down_b), kPos | sign_b);
          DecimalAccumulator aligned_a = acc_of(std::string(down_a, '0') + da, kTop, kPos | sign_a);
          const DecimalAccumulator aligned_b =
              acc_of(std::string(down_b, '0') + db, kTop, kPos | sign_b);
          int answer = 0, aligned_answer = 0;
          run([&] {
            answer = crtn_acc_addsub(&b, &a, mode);
            aligned_answer = crtn_acc_addsub(&aligned_b, &aligned_a, mode);
          });
          EXPECT_EQ(answer, aligned_answer);
          EXPECT_TRUE(acc_holds(a, aligned_a.form, aligned_a.status, aligned_a.exponent,
                                acc_digits(aligned_a)));
        }
      }
    }
  }
}

TEST_F(AccArithTest, ADifferenceTruncatedToZeroIsZero) {
  // 1 - 0.9999...9 (40 nines): the exact 10^-40 lies below A's lowest digit.
  _zK3311(reinterpret_cast<const unsigned char*>("1") + 1, 1, frame());
  const std::string nines(40, '9');
  _zK3302(reinterpret_cast<const unsigned char*>(nines.data()) + 40, 40, -20, frame());
  EXPECT_EQ(call(_zK4104), 0);
  EXPECT_TRUE(acc_holds(acc_a(), kPos, 0, kExpZero, ""));
}

TEST_F(AccArithTest, AnUnusableAIsLeftAsItWas) {
  const DecimalAccumulator a = acc_of("31", 32769, kNeg, kStatusDivideByZero);
  for (auto entry : {_zK4102, _zK4104}) {
    set(a, acc_of("4", 32768));
    EXPECT_EQ(call(entry), 0);
    EXPECT_EQ(std::memcmp(&acc_a(), &a, sizeof a), 0);
  }
}

// --- Compare -------------------------------------------------------------------------------------

TEST_F(AccArithTest, CompareAnswersHowAStandsToB) {
  struct Case {
    DecimalAccumulator a, b;
    int order;
  } cases[] = {
      {acc_of("5", 32768), acc_of("3", 32768), 1},
      {acc_of("3", 32768), acc_of("5", 32768), -1},
      {acc_of("5", 32768, kNeg), acc_of("3", 32768, kNeg), -1},
      {acc_of("15", 32769), acc_of("9", 32768), 1},       // 15 > 9: the exponent decides
      {acc_of("15", 32769, kNeg), acc_of("9", 32768, kNeg), -1},
      {acc_of("", 0), acc_of("", 0, kNeg), 0},
      {acc_of("", 0), acc_of("1", 32768, kNeg), 1},
      {acc_of("", 0), acc_of("1", 32768), -1},
      {acc_of("1", 32768, kNeg), acc_of("", 0), -1},
      {acc_of("1", 32768, kNeg), acc_of("1", 32768), -1},
      {acc_of("1", 32768), acc_of("1", 32768, kNeg), 1},
      {acc_of("42", 32769, kNeg), acc_of("42", 32769, kNeg), 0},
      {acc_of("000000000000000000125", 0, 0), acc_of("125", 32769), 0},  // fixed 12.5
      {acc_of("1", 32768, kPos, kStatusInvalid), acc_of("5", 32768), 0},
  };
  for (const Case& c : cases) {
    set(c.a, c.b);
    int order = 0;
    run([&] { order = crtn_acc_compare(frame(), kArithAdd); });
    EXPECT_EQ(order, c.order) << acc_digits(c.a) << " E " << c.a.exponent << " against "
                              << acc_digits(c.b) << " E " << c.b.exponent;
    EXPECT_EQ(std::memcmp(&acc_a(), &c.a, sizeof c.a), 0) << "A unchanged";
    EXPECT_EQ(std::memcmp(&acc_b(), &c.b, sizeof c.b), 0) << "B unchanged";
  }
}

TEST_F(AccArithTest, ARoundedCompareLeavesAAsItWas) {
  // 33 digits against their value rounded to 31: equal in mode 0x2A, not in mode 1.
  const DecimalAccumulator a = acc_of("123456789012345678901234567890159", 32800, 0x2A);
  const DecimalAccumulator b = acc_of("1234567890123456789012345678902", 32800, 0x2A);
  fill_work(0x5C);
  set(a, b);
  int order = 2;
  run([&] { order = crtn_acc_compare(frame(), kArithStandard); });
  EXPECT_EQ(order, 0);
  EXPECT_EQ(std::memcmp(&acc_a(), &a, sizeof a), 0) << "A's 24 bytes unchanged";
  EXPECT_EQ(std::memcmp(&acc_b(), &b, sizeof b), 0) << "B's 24 bytes unchanged";
  EXPECT_EQ(crtn_acc_compare(frame(), kArithAdd), -1);
}

}  // namespace
