// Arithmetic on short display and packed items held in words (families 78 to 81): the worked
// cases as tables, one table per entry shape. Display words are written as their digits, units
// last, with the sign as the units byte's zone ("-0007" under zone 7 in ASCII, D in EBCDIC).
// The register entries run on a fixture work area, whose guards are checked after each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "rts/gencode/tests/regfixture.h"
#include "rts/gencode/tests/wordvalues.h"

namespace {

using namespace gencode_test;

using WordPair = int32_t (*)(int32_t, int32_t);

// Pair entries and shifts share one signature, so one table serves both. For SUBTRACT the result
// is second minus first: first 0007 and second 0005 give -0002. The words are unsigned so that
// literals such as 0x9999999C fit the braces; with int32_t they would be a narrowing error.
struct WordCase {
  const char* what;
  WordPair entry;
  uint32_t first;  // x, or the places of a shift
  uint32_t second; // y, or the shifted word
  uint32_t expected;
};

// The expected value is a new word or, for the compares, a number: twice the difference of the
// digit words, zones off. 0010 against 0001 is 0x100 - 0x001 = 255, doubled 510; packed digits lie
// a nibble apart, so +10 against +1 is 0x10 - 0x01 = 0xF, doubled. Items of unlike sign answer 2
// or -2, except two zeros, which are equal. Shift results keep the sign of the word unless the
// digits become zero, which is positive.
const WordCase kWordCases[] = {
    // ADD and SUBTRACT on 4 ASCII digits: carries and the lost top carry, signs in every pairing.
    {"0007 + 0095", _zK7801, asc("0007"), asc("0095"), asc("0102")},
    {"0007 + 9999 loses the carry", _zK7801, asc("0007"), asc("9999"), asc("0006")},
    {"unsigned add drops the sign", _zK7801, asc("-0001"), asc("-0002"), asc("0003")},
    {"+0005 - +0007", _zK7804, asc("0007"), asc("0005"), asc("-0002")},
    {"-0005 + +0007", _zK7802, asc("0007"), asc("-0005"), asc("0002")},
    {"-0005 + -0007", _zK7802, asc("-0007"), asc("-0005"), asc("-0012")},
    {"+0005 + -0005 is +0", _zK7802, asc("-0005"), asc("0005"), asc("0000")},
    {"-9999 + -0001 wraps to +0", _zK7802, asc("-0001"), asc("-9999"), asc("0000")},
    {"-0005 - -0007", _zK7804, asc("-0007"), asc("-0005"), asc("0002")},
    {"|0005 - 0007|", _zK7803, asc("0007"), asc("0005"), asc("0002")},
    {"|1000 - 0001| borrows across", _zK7803, asc("0001"), asc("1000"), asc("0999")},
    // EBCDIC: unsigned results under F, signed under C and D.
    {"EBCDIC 0007 + 0095", _zK7821, ebc("0007"), ebc("0095"), ebc("0102")},
    {"EBCDIC +0005 - +0007", _zK7824, ebc("+0007"), ebc("+0005"), ebc("-0002")},
    {"EBCDIC unsigned operands signed add", _zK7822, ebc("0007"), ebc("0005"), ebc("+0012")},
    {"EBCDIC |0005 - 0007|", _zK7823, ebc("0007"), ebc("-0005"), ebc("0002")},
    // Compares: twice how y (second) stands to x (first).
    {"0010 against 0001: digit-word difference", _zK7806, asc("0001"), asc("0010"), 510},
    {"-0000 against +0000", _zK7806, asc("0000"), asc("-0000"), 0},
    {"-0001 against +0000", _zK7806, asc("0000"), asc("-0001"), static_cast<uint32_t>(-2)},
    {"-0001 against -0002", _zK7806, asc("-0002"), asc("-0001"), 2},
    {"EBCDIC +0003 against -0009", _zK7826, ebc("-0009"), ebc("+0003"), 2},
    // Shifts by n in L1.
    {"-1234 / 100", _zK7810, 2, asc("-1234"), asc("-0012")},
    {"-0000 / 10 is +0", _zK7810, 1, asc("-0000"), asc("0000")},
    {"-0004 / 10 is +0", _zK7811, 1, asc("-0004"), asc("0000")},
    {"0015 / 10 rounded", _zK7812, 1, asc("0015"), asc("0002")},
    {"-0015 / 10 rounded away from zero", _zK7813, 1, asc("-0015"), asc("-0002")},
    {"0014 / 10 rounded", _zK7812, 1, asc("0014"), asc("0001")},
    {"9995 / 10 rounded carries into the quotient", _zK7812, 1, asc("9995"), asc("1000")},
    {"-0012 * 10", _zK7808, 1, asc("-0012"), asc("-0120")},
    {"1234 * 100 loses the top", _zK7809, 2, asc("1234"), asc("3400")},
    {"-5000 * 10 is +0", _zK7808, 1, asc("-5000"), asc("0000")},
    {"-0122 * 10 without zones", _zK7807, 1, asc("-0122"), 0x31320270},
    {"EBCDIC -0012 * 10", _zK7828, 1, ebc("-0012"), ebc("-0120")},
    {"EBCDIC 0123 * 10 keeps F", _zK7828, 1, ebc("0123"), ebc("1230")},
    {"EBCDIC -0005 / 10 is +0", _zK7830, 1, ebc("-0005"), ebc("+0000")},
    {"EBCDIC -0150 / 10", _zK7831, 1, ebc("-0150"), ebc("-0015")},
    {"EBCDIC zone B negative / 10", _zK7830, 1, 0xF0F1F5B0, ebc("-0015")},
    {"EBCDIC 0155 / 10 rounded keeps F", _zK7832, 1, ebc("0155"), ebc("0016")},
    {"EBCDIC -9950 / 100 rounded", _zK7833, 2, ebc("-9950"), ebc("-0100")},
    // Packed: 7 digits over the sign nibble.
    {"+1 + +99", _zK8001, 0x1C, 0x099C, 0x100C},
    {"unsigned add keeps y's nibble", _zK8001, 0x1D, 0x099F, 0x100F},
    {"9999999 + 1 loses the carry", _zK8001, 0x1C, 0x9999999C, 0x0000000C},
    {"+3 - +5", _zK8004, 0x5C, 0x3C, 0x2D},
    {"-3 + +5", _zK8002, 0x5C, 0x3D, 0x2C},
    {"-3 + -5", _zK8002, 0x5B, 0x3D, 0x8D},
    {"+5 + -5 is +0", _zK8002, 0x5D, 0x5C, 0x0C},
    {"|3 - 5| keeps y's nibble", _zK8003, 0x5C, 0x3F, 0x2F},
    {"|1000000 - 1|", _zK8003, 0x1C, 0x1000000C, 0x0999999C},
    {"compare +10 against +1", _zK8006, 0x1C, 0x10C, 2 * 0xF},
    {"compare -0 against +0", _zK8006, 0x0C, 0x0D, 0},
    {"compare -1 against +0", _zK8006, 0x0C, 0x1D, static_cast<uint32_t>(-2)},
    {"-5 / 10 is +0", _zK8010, 1, 0x5D, 0x0C},
    {"-123 / 10 keeps B", _zK8011, 1, 0x123B, 0x12B},
    {"9999995 / 10 rounded", _zK8012, 1, 0x9999995C, 0x1000000C},
    {"-125 / 100 rounded", _zK8013, 2, 0x125D, 0x1D},
    {"123 * 100", _zK8007, 2, 0x123F, 0x12300F},
    {"1234567 * 10 loses the top", _zK8008, 1, 0x1234567C, 0x2345670C},
    {"-1000000 * 10 is +0", _zK8009, 1, 0x1000000D, 0x0000000C},
};

// These entries take no frame: both words go in as arguments and the answer comes back as the
// return value, so no row depends on the one before it.
TEST(WordEntries, AnswerTheNewWord) {
  for (const WordCase& c : kWordCases) {
    // The casts keep the 32 bits as they are. The answer goes back to unsigned because expected
    // holds bit patterns, where a compare answer of -2 is 0xFFFFFFFE.
    EXPECT_EQ(static_cast<uint32_t>(c.entry(static_cast<int32_t>(c.first),
                                            static_cast<int32_t>(c.second))),
              c.expected)
        << std::hex << c.what;
  }
}

// Negate: zero stays positive, and every negative zone turns positive.
TEST(WordNegate, InvertsTheSignOfNonZeroValues) {
  // Negate takes one word, so it needs a table of its own. The answers are signed words whatever
  // sign came in: EBCDIC 0000 under F becomes +0000 under C, and packed 0x5F becomes 0x5D.
  // 0x303030D5 and 0x303030B5 hold the digit 5 under zones D and B, which count as negative in
  // ASCII items too, so both give 0005.
  struct Case {
    int32_t (*entry)(int32_t);
    uint32_t y, expected;
  } const cases[] = {
      {_zK7805, asc("0005"), asc("-0005")},     {_zK7805, asc("-0005"), asc("0005")},
      {_zK7805, asc("0000"), asc("0000")},      {_zK7805, asc("-0000"), asc("0000")},
      {_zK7805, 0x303030D5, asc("0005")},       {_zK7805, 0x303030B5, asc("0005")},
      {_zK7825, ebc("0005"), ebc("-0005")},     {_zK7825, ebc("+0005"), ebc("-0005")},
      {_zK7825, ebc("-0005"), ebc("+0005")},    {_zK7825, ebc("0000"), ebc("+0000")},
      {_zK8005, 0x5C, 0x5D},                    {_zK8005, 0x5B, 0x5C},
      {_zK8005, 0x0C, 0x0C},                    {_zK8005, 0x0D, 0x0C},
      {_zK8005, 0x5F, 0x5D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.entry(static_cast<int32_t>(c.y))), c.expected)
        << std::hex << c.y;
  }
}

// --- Registers -----------------------------------------------------------------------------------

class RegisterEntries : public RegFixture {
 protected:
  // The entries take y in two halves, the low one first: 0x123456789012345C goes in as 0x9012345C
  // and 0x12345678. The step through uint32_t cuts the value to 32 bits before it is taken as
  // signed, so the bit pattern stays whole.
  static int32_t low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
  static int32_t high(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }
};

// y through the L2/S pair into R2, x in R1: the answer is R2, which also holds it after the call.
TEST_F(RegisterEntries, PairsAnswerInR2) {
  using Entry = int64_t (*)(int32_t, int32_t, ProgramFrame*);
  // x is no argument of these entries and reaches them through R1. 09999999 + 00000001 overflows
  // the low four digits, so the carry must enter the high word to give 10000000. In the packed
  // signed add x is -10^14 and y is +1, which gives fourteen nines under a zero top digit. The
  // negate rows have x 0, since the entry works on y alone.
  struct Case {
    const char* what;
    Entry entry;
    uint64_t x, y, expected;
  } const cases[] = {
      {"8 digits carry across the words", _zK7901, asc8("00000001"), asc8("09999999"),
       asc8("10000000")},
      {"the top carry is lost", _zK7901, asc8("00000001"), asc8("99999999"), asc8("00000000")},
      {"signed add, differing signs", _zK7902, asc8("-00012345"), asc8("00002345"),
       asc8("-00010000")},
      {"|y - x| borrows across the words", _zK7903, asc8("00000001"), asc8("10000000"),
       asc8("09999999")},
      {"signed subtract", _zK7904, asc8("00000010"), asc8("-00000005"), asc8("-00000015")},
      {"negate", _zK7905, 0, asc8("00000001"), asc8("-00000001")},
      {"EBCDIC signed add", _zK7922, ebc8("+12345678"), ebc8("-12345679"), ebc8("-00000001")},
      {"EBCDIC unsigned add", _zK7921, ebc8("00000001"), ebc8("+00009999"), ebc8("00010000")},
      {"EBCDIC |y - x|", _zK7923, ebc8("10000000"), ebc8("00000001"), ebc8("09999999")},
      {"EBCDIC signed subtract", _zK7924, ebc8("-00000001"), ebc8("-00000001"),
       ebc8("+00000000")},
      {"EBCDIC negate", _zK7925, 0, ebc8("-00000007"), ebc8("+00000007")},
      {"15 packed digits add", _zK8101, 0x1C, 0x999999999999999C, 0x000000000000000C},
      {"packed carry across the words", _zK8101, 0x1C, 0x000000009999999C, 0x000000010000000C},
      {"packed signed add", _zK8102, 0x100000000000000D, 0x000000000000001C,
       0x099999999999999D},
      {"packed |y - x|", _zK8103, 0x2C, 0x1F, 0x1F},
      {"packed signed subtract", _zK8104, 0x2C, 0x1C, 0x1D},
      {"packed negate of zero", _zK8105, 0, 0x0D, 0x0C},
  };
  for (const Case& c : cases) {
    // This must come before the call, as the entry reads x from the work area; it also overwrites
    // what the row before left there.
    set_reg(kWorkR1, c.x);
    int64_t answer = 0;
    run([&] { answer = c.entry(low(c.y), high(c.y), frame()); });
    EXPECT_EQ(static_cast<uint64_t>(answer), c.expected) << c.what;
    // The loop never writes R2 and y arrives only as arguments, so the entry itself has to store
    // its result there.
    EXPECT_EQ(reg(kWorkR2), c.expected) << c.what;
    EXPECT_EQ(reg(kWorkR1), c.x) << c.what;
  }
}

// For 00200000 against 00100000 the high words 0020 and 0010 differ by 0x200 - 0x100 = 0x100,
// which is doubled; the low words do not count. The packed rows answer only 2 or -2: the digits
// 99999999 and 0 are 0x99999999 apart, which as a signed 32-bit number would be negative and turn
// the order round. Between two negative values the order of the digits is reversed, so -2 against
// -1 answers -2.
TEST_F(RegisterEntries, ComparesDecideOnTheHighWordsFirst) {
  using Entry = int32_t (*)(int32_t, int32_t, ProgramFrame*);
  struct Case {
    const char* what;
    Entry entry;
    uint64_t x, y;
    int32_t expected;
  } const cases[] = {
      {"high words differ", _zK7906, asc8("00100000"), asc8("00200000"), 2 * 0x100},
      {"low words decide", _zK7906, asc8("00000001"), asc8("00000002"), 2},
      {"both negative", _zK7906, asc8("-00000001"), asc8("-00000002"), -2},
      {"signs differ", _zK7906, asc8("-90000000"), asc8("00000001"), 2},
      {"-0 and +0", _zK7926, ebc8("+00000000"), ebc8("-00000000"), 0},
      {"EBCDIC high words", _zK7926, ebc8("+20000000"), ebc8("+10000000"), -2 * 0x01000000},
      {"packed high words", _zK8106, 0x900000000000000C, 0x100000000000000C, -2},
      {"packed low words beyond 2^31 apart", _zK8106, 0x000000000000000C, 0x000000099999999C,
       2},
      {"packed both negative", _zK8106, 0x000000099999999D, 0x000000000000001D, 2},
  };
  for (const Case& c : cases) {
    set_reg(kWorkR1, c.x);
    int32_t answer = 0;
    run([&] { answer = c.entry(low(c.y), high(c.y), frame()); });
    EXPECT_EQ(answer, c.expected) << c.what;
    // A compare makes no new word, but it still leaves y in R2, put together from its two
    // arguments.
    EXPECT_EQ(reg(kWorkR2), c.y) << c.what;
  }
}

// Shifts on R2 take the pair and answer it; those on R1 and R3 change only their register.
TEST_F(RegisterEntries, ShiftsWorkOnTheRegisterTheyName) {
  // The places come first, then the two halves of y. In -00012345 * 1000 the digits 2, 3 and 4
  // pass from the low word to the high one. 99999995 / 10 rounded is (99999995 + 5) / 10 =
  // 10000000, a carry through the whole quotient. With fifteen packed digits, 14 is the largest
  // shift that leaves one of them in the word.
  struct R2Case {
    const char* what;
    int64_t (*entry)(int32_t, int32_t, int32_t, ProgramFrame*);
    int32_t places;
    uint64_t y, expected;
  } const r2_cases[] = {
      {"00000001 * 10", _zK7908, 1, asc8("00000001"), asc8("00000010")},
      {"a digit crosses into the high word", _zK7908, 3, asc8("-00012345"), asc8("-12345000")},
      {"truncated", _zK7910, 7, asc8("-19999999"), asc8("-00000001")},
      {"rounded up to the next power", _zK7912, 1, asc8("99999995"), asc8("10000000")},
      {"EBCDIC times 10", _zK7928, 2, ebc8("+00000012"), ebc8("+00001200")},
      {"EBCDIC truncated to zero", _zK7930, 4, ebc8("-00001234"), ebc8("+00000000")},
      {"EBCDIC rounded", _zK7932, 2, ebc8("-00001250"), ebc8("-00000013")},
      {"packed times 10^14", _zK8108, 14, 0x000000000000007D, 0x700000000000000D},
      {"packed truncated", _zK8110, 9, 0x123456789012345C, 0x000000000123456C},
      {"packed rounded", _zK8112, 1, 0x999999999999995F, 0x100000000000000F},
  };
  for (const R2Case& c : r2_cases) {
    int64_t answer = 0;
    run([&] { answer = c.entry(c.places, low(c.y), high(c.y), frame()); });
    EXPECT_EQ(static_cast<uint64_t>(answer), c.expected) << c.what;
    EXPECT_EQ(reg(kWorkR2), c.expected) << c.what;
  }

  // These entries neither take y nor return a word: they change the register in place, so the
  // result can be seen only there. -500 / 1000 rounded takes (500 + 500) / 1000 = 1 and keeps the
  // sign; -1 / 10 truncates to zero, which turns positive, 0x1D to 0x0C.
  struct InCase {
    const char* what;
    void (*entry)(int32_t, ProgramFrame*);
    ptrdiff_t reg;
    int32_t places;
    uint64_t value, expected;
  } const in_cases[] = {
      {"R1 times 10", _zK7907, kWorkR1, 1, asc8("00000001"), asc8("00000010")},
      {"R3 times 10^7", _zK7909, kWorkR3, 7, asc8("-00000003"), asc8("-30000000")},
      {"R3 truncated", _zK7911, kWorkR3, 2, asc8("00000199"), asc8("00000001")},
      {"R3 rounded", _zK7913, kWorkR3, 2, asc8("00000150"), asc8("00000002")},
      {"EBCDIC R3 truncated", _zK7931, kWorkR3, 1, ebc8("00000150"), ebc8("00000015")},
      {"EBCDIC R3 rounded", _zK7933, kWorkR3, 3, ebc8("-00000500"), ebc8("-00000001")},
      {"packed R1 times 10", _zK8107, kWorkR1, 1, 0x1C, 0x10C},
      {"packed R3 times 10", _zK8109, kWorkR3, 1, 0x1D, 0x10D},
      {"packed R3 truncated", _zK8111, kWorkR3, 1, 0x1D, 0x0C},
      {"packed R3 rounded", _zK8113, kWorkR3, 1, 0x15D, 0x2D},
  };
  // A non-zero pattern, so that an entry which cleared or reused R2 would show.
  const uint64_t r2 = asc8("12345678");
  for (const InCase& c : in_cases) {
    const ptrdiff_t other = c.reg == kWorkR1 ? kWorkR3 : kWorkR1;
    set_reg(kWorkR1, 0);
    set_reg(kWorkR3, 0);
    set_reg(kWorkR2, r2);
    // This comes after the zeros: c.reg is R1 or R3 itself, and clearing it later would wipe out
    // the value to be shifted.
    set_reg(c.reg, c.value);
    run([&] { c.entry(c.places, frame()); });
    EXPECT_EQ(reg(c.reg), c.expected) << c.what;
    EXPECT_EQ(reg(kWorkR2), r2) << c.what;
    EXPECT_EQ(reg(other), 0u) << c.what;
  }
}

}  // namespace
