// The display and packed direct operations (families 22 to 32), one table of cases per family:
// display MOVE with zero fill, the unsigned compares' byte-difference answers and the signed
// compares' +0 = -0, display ADD and SUBTRACT with carries and borrows into longer targets, dropped
// carries, absolute values and the signs of zero results, packed ADD and SUBTRACT with both sign
// rules, and the conversions to a 32-bit integer. Every target lies between guard bytes, so an
// operation that writes outside its item fails the case; every default entry gives what its
// continuation gives with the default loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;
using gencode_test::hex;

using Op = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t);
using OpDefault = void (*)(const unsigned char*, unsigned char*, int32_t);
using Compare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t);
using CompareDefault = int32_t (*)(const unsigned char*, const unsigned char*, int32_t);
using ToInt = int32_t (*)(int32_t, const unsigned char*);

// Overloads the hex imported from gencode_test, and the argument picks the direction: a literal is
// parsed into Bytes, while Bytes become printable text. The using-declaration above is needed for
// this, because a hex declared here would otherwise hide the one that the using-directive alone
// makes visible.
Bytes hex(const char* text) { return bytes_of_hex(text); }
// Display items in ASCII can be written as their characters, so text("123") is the same item as
// hex("31 32 33"); signed or EBCDIC items mostly need hex.
Bytes text(const char* s) { return bytes_of_text(s); }
using Fenced = FencedItem;

// --- Family 22 -----------------------------------------------------------------------------------

TEST(DisplayMove, FillsTruncatesAndAppendsZeros) {
  // One move: expected must be exactly source length + difference + trailing bytes long, because
  // the target buffer is sized from it. In "2202 D=-2 S=3", 4 - 2 + 3 = 5 bytes: "1234" loses its
  // two high digits and "34" gains three zeros, giving "34000".
  struct Case {
    const char* name;
    // The five-argument shape of _zK2202 and _zK2206, which go into the table directly; the
    // four-argument moves need the adapters below.
    void (*move)(const unsigned char*, unsigned char*, int32_t, int32_t, int32_t);
    Bytes source;
    // difference counts the digits added (positive) or cut (negative) at the front of the source;
    // trailing counts the zeros appended after its last byte.
    int32_t difference, trailing;
    Bytes expected;
  };
  // Adapts a four-argument move to the table's five-argument pointer by dropping the last
  // argument, so a row that uses it must have trailing 0. The lambda captures nothing, which is
  // what lets it convert to a plain function pointer.
  auto plain2201 = [](const unsigned char* s, unsigned char* t, int32_t l, int32_t d, int32_t) {
    _zK2201(s, t, l, d);
  };
  auto plain2205 = [](const unsigned char* s, unsigned char* t, int32_t l, int32_t d, int32_t) {
    _zK2205(s, t, l, d);
  };
  // The twins take the same arguments as their entries and go through the same table, so they are
  // held to literal results as well.
  auto twin2201 = [](const unsigned char* s, unsigned char* t, int32_t l, int32_t d, int32_t) {
    _tMc2201(s, t, l, d);
  };
  auto twin2205 = [](const unsigned char* s, unsigned char* t, int32_t l, int32_t d, int32_t) {
    _tMc2205(s, t, l, d);
  };
  // Fill bytes take the character set's zero, 0x30 or 0xF0, while copied bytes keep their zones:
  // "31 72" with D=1 becomes "30 31 72", the 0x72 unchanged although it carries a sign.
  const Case cases[] = {
      {"2201 D=2", plain2201, text("123"), 2, 0, text("00123")},
      {"2201 D=-1", plain2201, text("123"), -1, 0, text("23")},
      {"2201 D=0", plain2201, text("123"), 0, 0, text("123")},
      {"2202 S=2", _zK2202, text("123"), 0, 2, text("12300")},
      {"2202 D=1 S=1", _zK2202, text("12"), 1, 1, text("0120")},
      {"2202 D=-2 S=3", _zK2202, text("1234"), -2, 3, text("34000")},
      {"2201 zones travel", plain2201, hex("31 72"), 1, 0, hex("30 31 72")},
      {"2205 D=2", plain2205, hex("F1 C2"), 2, 0, hex("F0 F0 F1 C2")},
      {"2206 D=-1 S=1", _zK2206, hex("F1 F2"), -1, 1, hex("F2 F0")},
      {"twin 2201", twin2201, text("45"), 1, 0, text("045")},
      {"twin 2205", twin2205, hex("F4 F5"), -1, 0, hex("F5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilled with 0xEE, a byte no row expects, so a position the move fails to write shows up
    // in the comparison below.
    Fenced target(Bytes(c.expected.size(), 0xEE));
    // Moves take the starts of both items, unlike the additions and subtractions further down,
    // which take their ends.
    c.move(c.source.data(), target.start(), static_cast<int32_t>(c.source.size()), c.difference,
           c.trailing);
    // Comparing the hexadecimal text rather than the bytes makes a failure print both items
    // readably.
    EXPECT_EQ(hex(target.item()), hex(c.expected));
    EXPECT_TRUE(target.intact());
  }
}

// --- Families 23, 24, 28 -------------------------------------------------------------------------

struct CompareCase {
  const char* name;
  Compare compare;
  // The two lengths are independent; the shorter item is compared as if it had leading zeros, so
  // "05" equals "5".
  Bytes first, second;
  int32_t expected;  // the entry's answer, twice the value
};

// Compares take the starts of both items, each followed later by its own length. The items are
// plain Bytes without fences, since both pointers are const and there is no target to guard.
void check_compares(const CompareCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const CompareCase& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + ": " + hex(c.first) + "/ " + hex(c.second));
    EXPECT_EQ(c.compare(c.first.data(), c.second.data(), static_cast<int32_t>(c.first.size()),
                        static_cast<int32_t>(c.second.size())),
              c.expected);
  }
}

// The answer is twice (second digit - first digit) at the highest position where the padded items
// differ, so it is negative when the first item is greater. For 123 / 193 the tens decide: 2 * (9
// - 2) = 14. For EBCDIC 200 / 3 the second item reads as 003, and the hundreds give 2 * (0 - 2) =
// -4.
TEST(DisplayCompare, UnsignedAnswersTheDifferenceOfTheDecidingBytes) {
  const CompareCase cases[] = {
      {"05 / 5 equal", _zK2302, text("05"), text("5"), 0},
      {"15 / 5 less by one", _zK2302, text("15"), text("5"), -2},
      {"5 / 15 greater", _zK2302, text("5"), text("15"), 2},
      {"123 / 193", _zK2302, text("123"), text("193"), 14},
      {"0009 / 9 equal", _zK2302, text("0009"), text("9"), 0},
      {"91 / 19", _zK2302, text("91"), text("19"), -16},
      {"long items differ last", _zK2302, text("123456789012345678"),
       text("123456789012345670"), -16},
      {"EBCDIC pads with F0", _zK2306, hex("F0 F5"), hex("F5"), 0},
      {"EBCDIC 3 / 07", _zK2306, hex("F3"), hex("F0 F7"), 8},
      {"EBCDIC 200 / 3", _zK2306, hex("F2 F0 F0"), hex("F3"), -4},
  };
  check_compares(cases, std::size(cases));
}

// Here the size of the difference is lost: the answer is 2 when the second value is greater, -2
// when it is smaller and 0 when they are equal. The sign is the zone of the last byte: 7 is
// negative in ASCII, B and D are negative and C and F positive in EBCDIC. So -12 / -13 gives -2,
// and zeros of opposite sign are equal at any length.
TEST(DisplayCompare, SignedAnswersMinusOneZeroOrOne) {
  const CompareCase cases[] = {
      {"+0 / -0", _zK2402, hex("30"), hex("70"), 0},
      {"+5 / -5", _zK2402, hex("35"), hex("75"), -2},
      {"-5 / +5", _zK2402, hex("75"), hex("35"), 2},
      {"-12 / -13 both negative", _zK2402, hex("31 72"), hex("31 73"), -2},
      {"+12 / +13", _zK2402, hex("31 32"), hex("31 33"), 2},
      {"-000 / +0", _zK2402, hex("30 30 70"), hex("30"), 0},
      {"+100 / -9", _zK2402, text("100"), hex("79"), -2},
      {"+009 / +9", _zK2402, text("009"), text("9"), 0},
      {"+019 / +9", _zK2402, text("019"), text("9"), -2},
      {"-019 / -9", _zK2402, hex("30 31 79"), hex("79"), 2},
      {"EBCDIC -0 / +0", _zK2406, hex("F0 D0"), hex("C0"), 0},
      {"EBCDIC B and D negative", _zK2406, hex("F1 B2"), hex("D3"), 2},
      {"EBCDIC F positive", _zK2406, hex("F1 F2"), hex("F1 C2"), 0},
      {"EBCDIC -12 / -2", _zK2406, hex("F1 D2"), hex("D2"), 2},
  };
  check_compares(cases, std::size(cases));
}

// The last nibble is the sign, with B and D negative and C and F positive, so items differing only
// in C against F are equal. The ten-byte rows hold 19 digits and differ at most in the final byte,
// which catches a compare that stops before the last digit.
TEST(PackedCompare, SignsMagnitudesAndZeros) {
  const CompareCase cases[] = {
      {"+0 / -0", _zK2802, hex("0C"), hex("00 0D"), 0},
      {"+1 / -1", _zK2802, hex("1C"), hex("1D"), -2},
      {"-1 / +0", _zK2802, hex("1B"), hex("0F"), 2},
      {"+123 / +0123", _zK2802, hex("12 3C"), hex("00 12 3F"), 0},
      {"+123 / +1123", _zK2802, hex("12 3C"), hex("01 12 3C"), 2},
      {"-123 / -1123", _zK2802, hex("12 3D"), hex("01 12 3D"), -2},
      {"-124 / -123", _zK2802, hex("12 4D"), hex("12 3B"), 2},
      {"last digit decides", _zK2802, hex("12 34 56 78 90 12 34 56 78 9C"),
       hex("12 34 56 78 90 12 34 56 78 8C"), -2},
      {"S9(18) equal", _zK2802, hex("12 34 56 78 90 12 34 56 78 9C"),
       hex("12 34 56 78 90 12 34 56 78 9F"), 0},
  };
  check_compares(cases, std::size(cases));
}

TEST(DecimalCompare, EqualLengthDefaultsAnswerAsTheirEntry) {
  struct Case {
    // Takes a single length, which stands for both items; the row's two items must therefore be
    // equally long.
    CompareDefault with_default;
    Compare entry;
    Bytes first, second;
  };
  const Case cases[] = {
      {_zK2401, _zK2402, hex("31 75"), hex("31 35")},
      {_zK2405, _zK2406, hex("F1 D5"), hex("F2 C5")},
      {_zK2801, _zK2802, hex("01 5D"), hex("01 6D")},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.first.size());
    const int32_t expected = c.entry(c.first.data(), c.second.data(), n, n);
    // Every pair is chosen unequal, so a default that merely returned 0 could not pass by agreeing
    // with its entry.
    EXPECT_NE(expected, 0);
    EXPECT_EQ(c.with_default(c.first.data(), c.second.data(), n), expected);
  }
}

// --- Families 25-27, 29 --------------------------------------------------------------------------

struct OpCase {
  const char* name;
  Op op;
  // The operation is target + source or target - source, with the result replacing the target;
  // expected is therefore as long as target.
  Bytes source, target, expected;
};

// D is the target's length minus the source's; both passed by their ends.
void check_ops(const OpCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const OpCase& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + ": " + hex(c.source) + "into " + hex(c.target));
    // Both items are fenced, the source too, because the operation gets a pointer to its end and
    // must neither change it nor write around it.
    Fenced source(c.source), target(c.target);
    const int32_t length = static_cast<int32_t>(c.source.size());
    // For "7 + 095" the call gets length 1 and difference 2; for "123 + 9" it gets length 3 and
    // difference -2.
    c.op(source.end(), target.end(), length, static_cast<int32_t>(c.target.size()) - length);
    EXPECT_EQ(hex(target.item()), hex(c.expected));
    EXPECT_EQ(hex(source.item()), hex(c.source)) << "the source is not written";
    EXPECT_TRUE(target.intact() && source.intact());
  }
}

// Results keep only as many low digits as the target has: 9 + 123 = 132 is stored as "2". A
// subtraction takes the absolute value of the full difference before dropping digits: 40 - 123
// gives 83, whereas cutting the source to 23 first would give 17.
TEST(DisplayAddSubtract, UnsignedCarriesBorrowsAndAbsoluteValues) {
  const OpCase cases[] = {
      {"7 + 095", _zK2502, text("7"), text("095"), text("102")},
      {"7 + 999 carry dropped", _zK2502, text("7"), text("999"), text("006")},
      {"123 + 9 drops 12", _zK2502, text("123"), text("9"), text("2")},
      {"99 + 01", _zK2502, text("99"), text("01"), text("00")},
      {"EBCDIC 5 + 95", _zK2510, hex("F5"), hex("F9 F5"), hex("F0 F0")},
      {"EBCDIC 1 + 0899", _zK2510, hex("F1"), hex("F0 F8 F9 F9"), hex("F0 F9 F0 F0")},
      {"005 - 7 absolute", _zK2602, text("7"), text("005"), text("002")},
      {"100 - 1 borrows", _zK2602, text("1"), text("100"), text("099")},
      {"5 - 5", _zK2602, text("5"), text("5"), text("0")},
      {"3 - 10 dropped digit", _zK2602, text("10"), text("3"), text("7")},
      {"3 - 13 dropped digit", _zK2602, text("13"), text("3"), text("0")},
      {"0 - 20 dropped digit", _zK2602, text("20"), text("0"), text("0")},
      {"40 - 123", _zK2602, text("123"), text("40"), text("83")},
      {"EBCDIC 12 - 0010", _zK2610, hex("F1 F2"), hex("F0 F0 F1 F0"), hex("F0 F0 F0 F2")},
  };
  check_ops(cases, std::size(cases));
}

// The sign is settled after high digits are dropped, so a stored zero is positive: -99 + -1 = -100
// leaves "30 30". Only the whole item counts, not its last digit: -12 - -2 = -10 keeps its sign as
// "31 70". EBCDIC results are written with zone C or D whatever zones came in, so F5 + F7 ends in
// C2.
TEST(DisplayAddSubtract, SignedResultsAndTheSignOfZero) {
  const OpCase cases[] = {
      {"+05 - +7", _zK2705, hex("37"), hex("30 35"), hex("30 72")},
      {"+05 - +5", _zK2705, hex("35"), hex("30 35"), hex("30 30")},
      {"-05 - -5 zero positive", _zK2705, hex("75"), hex("30 75"), hex("30 30")},
      {"-05 + +7", _zK2702, hex("37"), hex("30 75"), hex("30 32")},
      {"-05 + -7", _zK2702, hex("77"), hex("30 75"), hex("31 72")},
      {"+99 + +1 carry dropped", _zK2702, hex("31"), hex("39 39"), hex("30 30")},
      {"-99 + -1 zero positive", _zK2702, hex("71"), hex("39 79"), hex("30 30")},
      {"-12 - -2", _zK2705, hex("72"), hex("31 72"), hex("31 70")},
      {"+3 - +10 dropped digit", _zK2705, hex("31 30"), hex("33"), hex("77")},
      {"-0 + +0", _zK2702, hex("30"), hex("70"), hex("30")},
      {"EBCDIC +05 + -5", _zK2710, hex("D5"), hex("F0 C5"), hex("F0 C0")},
      {"EBCDIC +05 + -7", _zK2710, hex("D7"), hex("F0 C5"), hex("F0 D2")},
      {"EBCDIC unsigned 5 + 7", _zK2710, hex("F7"), hex("F0 F5"), hex("F1 C2")},
      {"EBCDIC -05 - -7", _zK2713, hex("B7"), hex("F0 D5"), hex("F0 C2")},
      {"EBCDIC -05 - +7", _zK2713, hex("C7"), hex("F0 B5"), hex("F1 D2")},
  };
  check_ops(cases, std::size(cases));
}

// _zK2908 and _zK2911 write C or D from the result, with C for a stored zero; _zK2902 and _zK2905
// leave the target's own nibble in place. Thus 5F minus 7C under _zK2905 is 2F, the magnitude of
// -2 under the old sign. Dropped digits still affect the result: 1 - 1234 = -1233 stores 3D in a
// one-byte target.
TEST(PackedAddSubtract, SignNibblesCarriesAndComplements) {
  const OpCase cases[] = {
      {"+99 + +1", _zK2908, hex("1C"), hex("09 9C"), hex("10 0C")},
      {"+1 - +2", _zK2911, hex("2C"), hex("1C"), hex("1D")},
      {"unsigned 5 - +7", _zK2905, hex("7C"), hex("5F"), hex("2F")},
      {"+999 + +1 carry dropped", _zK2908, hex("1C"), hex("99 9C"), hex("00 0C")},
      {"-999 + -1 zero positive", _zK2908, hex("1D"), hex("99 9D"), hex("00 0C")},
      {"+100 - +1 borrows", _zK2911, hex("1C"), hex("10 0C"), hex("09 9C")},
      {"+10000 - +1", _zK2911, hex("1C"), hex("01 00 00 0C"), hex("00 99 99 9C")},
      {"-5 + +5 zero positive", _zK2908, hex("5C"), hex("5D"), hex("0C")},
      {"-5 + +5 keeps D", _zK2902, hex("5C"), hex("5D"), hex("0D")},
      {"+1 + +0123 dropped", _zK2908, hex("01 23 4C"), hex("1C"), hex("5C")},
      {"+1 - +0123 dropped", _zK2911, hex("01 23 4C"), hex("1C"), hex("3D")},
      {"+7 - +1000 dropped, zero", _zK2911, hex("10 00 7C"), hex("7C"), hex("0C")},
      {"F and B: 12 - -3", _zK2911, hex("3B"), hex("01 2F"), hex("01 5C")},
      {"keeps F: 12 - 30", _zK2905, hex("03 0C"), hex("01 2F"), hex("01 8F")},
      {"B negative: -2 + -2", _zK2908, hex("2B"), hex("2B"), hex("4D")},
      {"S9(18) + S9(18)", _zK2908, hex("09 99 99 99 99 99 99 99 99 9C"),
       hex("00 00 00 00 00 00 00 00 00 1C"), hex("10 00 00 00 00 00 00 00 00 0C")},
      {"S9(18) - across pieces", _zK2911, hex("00 00 00 00 00 00 00 00 00 1C"),
       hex("00 00 10 00 00 00 00 00 00 0C"), hex("00 00 09 99 99 99 99 99 99 9C")},
      {"S9(18) below zero", _zK2911, hex("00 00 10 00 00 00 00 00 00 0C"),
       hex("00 00 00 00 00 00 00 00 00 1C"), hex("00 00 09 99 99 99 99 99 99 9D")},
  };
  check_ops(cases, std::size(cases));
}

TEST(DecimalAddSubtract, DefaultsGiveWhatTheirContinuationGives) {
  // Zero-difference defaults against their entry on items of one length; A2-side defaults with
  // the lengths given from the target's side against their entry with the usual ones.
  struct Zero {
    // The default has no difference argument and must act as its entry does with difference 0.
    OpDefault with_default;
    Op entry;
    Bytes source, target;
  };
  // The same items serve the signed and unsigned forms, because the results are compared with the
  // entry's and not with literals. Read as signed, the pairs are -174 and +592 in both character
  // sets, and -17 and +952 packed.
  const Bytes ascii_a = hex("31 37 74"), ascii_b = hex("35 39 32");
  const Bytes ebcdic_a = hex("F1 F7 D4"), ebcdic_b = hex("F5 F9 C2");
  const Bytes packed_a = hex("01 7D"), packed_b = hex("95 2C");
  const Zero zeros[] = {
      {_zK2501, _zK2502, ascii_a, ascii_b},   {_zK2509, _zK2510, ebcdic_a, ebcdic_b},
      {_zK2601, _zK2602, ascii_a, ascii_b},   {_zK2609, _zK2610, ebcdic_a, ebcdic_b},
      {_zK2701, _zK2702, ascii_a, ascii_b},   {_zK2704, _zK2705, ascii_a, ascii_b},
      {_zK2709, _zK2710, ebcdic_a, ebcdic_b}, {_zK2712, _zK2713, ebcdic_a, ebcdic_b},
      {_zK2901, _zK2902, packed_a, packed_b}, {_zK2904, _zK2905, packed_a, packed_b},
      {_zK2907, _zK2908, packed_a, packed_b}, {_zK2910, _zK2911, packed_a, packed_b},
  };
  for (const Zero& c : zeros) {
    // Both calls update their target in place, so each starts from its own copy of the original.
    Bytes expected = c.target, got = c.target;
    const int32_t n = static_cast<int32_t>(c.source.size());
    c.entry(c.source.data() + n, expected.data() + n, n, 0);
    c.with_default(c.source.data() + n, got.data() + n, n);
    EXPECT_EQ(hex(got), hex(expected));
    EXPECT_NE(hex(got), hex(c.target)) << "the case changes the target";
  }
  // Both functions share one signature but read the lengths differently: the entry takes the
  // source's length and target minus source, the default takes the target's length and source
  // minus target.
  struct Swapped {
    Op with_default, entry;
    Bytes source, target;
  };
  const Bytes ascii_long = hex("39 38 37 31 37 74"), ebcdic_long = hex("F9 F8 F7 F1 F7 D4");
  const Bytes packed_long = hex("12 34 01 7D");
  const Swapped swapped[] = {
      {_zK2603, _zK2602, ascii_long, ascii_b},   {_zK2611, _zK2610, ebcdic_long, ebcdic_b},
      {_zK2703, _zK2702, ascii_long, ascii_b},   {_zK2706, _zK2705, ascii_long, ascii_b},
      {_zK2711, _zK2710, ebcdic_long, ebcdic_b}, {_zK2714, _zK2713, ebcdic_long, ebcdic_b},
      {_zK2903, _zK2902, packed_long, packed_b}, {_zK2906, _zK2905, packed_long, packed_b},
      {_zK2909, _zK2908, packed_long, packed_b}, {_zK2912, _zK2911, packed_long, packed_b},
  };
  for (const Swapped& c : swapped) {
    for (int shorter = 0; shorter < 2; ++shorter) {
      // The source longer than the target, then shorter (the target's tail as the source).
      const Bytes source = shorter ? Bytes(c.target.end() - 1, c.target.end()) : c.source;
      Bytes expected = c.target, got = c.target;
      const int32_t ls = static_cast<int32_t>(source.size());
      const int32_t lt = static_cast<int32_t>(c.target.size());
      c.entry(source.data() + ls, expected.data() + lt, ls, lt - ls);
      // With the six-byte source and three-byte target the entry above gets 6 and -3, and this
      // call gets 3 and 3. In the shorter pass the pairs are 1 and 2 against 3 and -2.
      c.with_default(source.data() + ls, got.data() + lt, lt, ls - lt);
      EXPECT_EQ(hex(got), hex(expected)) << shorter;
    }
  }
}

// --- Families 30-32 ------------------------------------------------------------------------------

TEST(ToInt32, EveryFormAndItsSign) {
  // The converters take the length before the item, the reverse of the other families.
  struct Case {
    const char* name;
    ToInt convert;
    Bytes item;
    // For families 30 and 31 the length counts digits and leaves out a separate sign, so "31 32
    // 2D" has length 2. For family 32 it counts bytes, so "12 3D" also has length 2 but holds
    // three digits.
    int32_t length, expected;
  };
  // Sign letters carry a digit as well: } is a negative 0, making "12}" -120, and R is a negative
  // 9, making "R5" -95. Values too large for 32 bits wrap: 123456789012 modulo 2^32 is 3197704724,
  // which reads as -1097262572. The negative wrap rows negate in uint32_t, where the arithmetic is
  // defined modulo 2^32 and cannot overflow.
  const Case cases[] = {
      {"3001 unsigned", _zK3001, text("0123"), 4, 123},
      {"3001 zones ignored", _zK3001, hex("F1 72"), 2, 12},
      {"3002 trailing 7", _zK3002, hex("31 72"), 2, -12},
      {"3002 trailing D", _zK3002, hex("F1 D2"), 2, -12},
      {"3002 trailing B", _zK3002, hex("F1 B2"), 2, -12},
      {"3002 trailing C", _zK3002, hex("F1 C2"), 2, 12},
      {"3003 trailing -", _zK3003, hex("31 32 2D"), 2, -12},
      {"3003 trailing +", _zK3003, hex("31 32 2B"), 2, 12},
      {"3003 EBCDIC minus", _zK3003, hex("F1 F2 60"), 2, -12},
      {"3003 EBCDIC plus", _zK3003, hex("F1 F2 4E"), 2, 12},
      {"3003 space", _zK3003, hex("31 32 20"), 2, 12},
      {"3004 leading 7", _zK3004, hex("71 32"), 2, -12},
      {"3004 leading F", _zK3004, hex("F1 F2"), 2, 12},
      {"3005 leading -", _zK3005, hex("2D 31 32"), 2, -12},
      {"3005 leading EBCDIC plus", _zK3005, hex("4E F1 F2"), 2, 12},
      {"3102 J", _zK3102, hex("31 4A"), 2, -11},
      {"3102 }", _zK3102, text("12}"), 3, -120},
      {"3102 {", _zK3102, text("12{"), 3, 120},
      {"3102 I", _zK3102, text("1I"), 2, 19},
      {"3102 digit", _zK3102, text("15"), 2, 15},
      {"3104 R", _zK3104, text("R5"), 2, -95},
      {"3104 A", _zK3104, text("A5"), 2, 15},
      {"3201 D", _zK3201, hex("12 3D"), 2, -123},
      {"3201 B", _zK3201, hex("12 3B"), 2, -123},
      {"3201 F", _zK3201, hex("12 3F"), 2, 123},
      {"3201 max", _zK3201, hex("02 14 74 83 64 7C"), 6, 2147483647},
      {"3201 min", _zK3201, hex("02 14 74 83 64 8D"), 6, INT32_MIN},
      {"3203 all digits", _zK3203, hex("12 34"), 2, 1234},
      // More digits than 32 bits hold: 123456789012 modulo 2^32.
      {"3001 12 digits wrap", _zK3001, text("123456789012"), 12,
       static_cast<int32_t>(123456789012ull % (1ull << 32))},
      {"3002 12 digits negative wrap", _zK3002, hex("39 39 39 39 39 39 39 39 39 39 39 79"), 12,
       static_cast<int32_t>(0u - static_cast<uint32_t>(999999999999ull % (1ull << 32)))},
      {"3201 19 digits wrap", _zK3201, hex("12 34 56 78 90 12 34 56 78 9D"), 10,
       static_cast<int32_t>(0u - static_cast<uint32_t>(1234567890123456789ull % (1ull << 32)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.convert(c.length, c.item.data()), c.expected);
  }
}

}  // namespace
