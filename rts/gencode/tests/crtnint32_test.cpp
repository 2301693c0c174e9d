// The 32-bit integer conversions (families 51 to 54 and 69), one table of cases per direction and
// family: display items of a fixed digit count, the five sign positions both ways in ASCII and
// EBCDIC with their status words, sign letters, packed items with and without a sign nibble, and
// the small unsigned values. Every item lies between guard bytes and is given by its end, so an
// entry that misreads the end or writes outside its item fails the case. Entries that differ only
// in the slot generated code reads the answer from (or takes the value from) are run on every
// case and must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using gencode_test::Bytes;
using gencode_test::FencedItem;
using gencode_test::hex;
using Hex = const char*;

using FromEnd = int32_t (*)(const unsigned char*);
using FromItem = int32_t (*)(const unsigned char*, int32_t);
using ToItem = int32_t (*)(unsigned char*, int32_t, int32_t);
using ToItemVoid = void (*)(unsigned char*, int32_t, int32_t);

// Runs a reading entry on the item between guards.
int32_t read_item(FromItem entry, const Bytes& item, int32_t length) {
  FencedItem fenced(item);
  const int32_t value = entry(fenced.end(), length);
  EXPECT_TRUE(fenced.intact());
  return value;
}

// --- Family 51 -----------------------------------------------------------------------------------

// The three entries of each digit count N: answer in L2, in S, and the end in A2.
const FromEnd kFixed[9][3] = {
    {_zK5101, _zK5110, _zK5119}, {_zK5102, _zK5111, _zK5120}, {_zK5103, _zK5112, _zK5121},
    {_zK5104, _zK5113, _zK5122}, {_zK5105, _zK5114, _zK5123}, {_zK5106, _zK5115, _zK5124},
    {_zK5107, _zK5116, _zK5125}, {_zK5108, _zK5117, _zK5126}, {_zK5109, _zK5118, _zK5127},
};

TEST(FixedDigits, EachEntryReadsItsCountOfDigitsAndTheLastZone) {
  struct Case {
    int digits;
    Hex item;  // exactly the entry's digits; an earlier byte would be a guard
    int32_t value;
  } cases[] = {
      {4, "30 31 32 73", -123},
      {4, "30 30 30 70", 0},  // -0 is 0
      {1, "35", 5},
      {1, "79", -9},
      {2, "F4 D2", -42},  // EBCDIC D
      {2, "F4 C2", 42},   // EBCDIC C
      {3, "F1 F0 B0", -100},  // zone B is negative too
      {5, "31 32 33 34 35", 12345},
      {6, "39 39 39 39 39 39", 999999},
      {7, "31 32 33 34 35 36 77", -1234567},
      {8, "39 38 37 36 35 34 33 32", 98765432},
      {9, "39 39 39 39 39 39 39 39 79", -999999999},
      {9, "F1 F2 F3 F4 F5 F6 F7 F8 F9", 123456789},
  };
  for (const Case& c : cases) {
    for (FromEnd entry : kFixed[c.digits - 1]) {
      SCOPED_TRACE(std::string(c.item));
      FencedItem item(gencode_test::bytes_of_hex(c.item));
      EXPECT_EQ(entry(item.end()), c.value);
      EXPECT_TRUE(item.intact());
    }
  }
}

// --- Family 52, display to integer ---------------------------------------------------------------

// The three entries of each sign position.
struct ReadTriple {
  const char* name;
  FromItem entries[3];
};
const ReadTriple kUnsigned{"unsigned", {_zK5201, _zK5206, _zK5211}};
const ReadTriple kTrailing{"trailing", {_zK5202, _zK5207, _zK5212}};
const ReadTriple kTrailingSeparate{"trailing separate", {_zK5203, _zK5208, _zK5213}};
const ReadTriple kLeading{"leading", {_zK5204, _zK5209, _zK5214}};
const ReadTriple kLeadingSeparate{"leading separate", {_zK5205, _zK5210, _zK5215}};

TEST(DisplayToInt, EverySignPositionInBothCodes) {
  struct Case {
    const ReadTriple& kind;
    Hex item;  // the whole item, a separate sign included
    int32_t digits;
    int32_t value;
  } cases[] = {
      {kTrailingSeparate, "31 32 2D", 2, -12},
      {kTrailingSeparate, "31 32 2B", 2, 12},
      {kTrailingSeparate, "F1 F2 60", 2, -12},  // EBCDIC minus
      {kTrailingSeparate, "F1 F2 4E", 2, 12},   // EBCDIC plus
      {kTrailingSeparate, "31 32 20", 2, 12},   // a space is positive
      {kTrailingSeparate, "30 30 2D", 2, 0},
      {kLeadingSeparate, "2D 30 37", 2, -7},
      {kLeadingSeparate, "60 F0 F7", 2, -7},
      {kLeadingSeparate, "2B 39 39 39", 3, 999},
      {kUnsigned, "30 31 32 33", 4, 123},
      {kUnsigned, "F1 D2", 2, 12},  // a sign zone is only a zone here
      {kUnsigned, "34 32 39 34 39 36 37 32 39 35", 10, -1},  // 4294967295 wraps
      {kTrailing, "30 31 32 73", 4, -123},
      {kTrailing, "F1 F2 D3", 3, -123},
      {kTrailing, "F1 F2 C3", 3, 123},
      {kTrailing, "32 31 34 37 34 38 33 36 34 78", 10, INT32_MIN},
      // 123456789012 is 3197704724 modulo 2^32; negated, 1097262572.
      {kTrailing, "31 32 33 34 35 36 37 38 39 30 31 72", 12, 1097262572},
      {kLeading, "71 32 33", 3, -123},
      {kLeading, "D1 F2 F3", 3, -123},
      {kLeading, "31 32 73", 3, 123},  // only the first digit's zone counts
      {kLeading, "70 30", 2, 0},
  };
  for (const Case& c : cases) {
    for (FromItem entry : c.kind.entries) {
      SCOPED_TRACE(std::string(c.kind.name) + " " + c.item);
      EXPECT_EQ(read_item(entry, gencode_test::bytes_of_hex(c.item), c.digits), c.value);
    }
  }
}

// --- Family 52, integer to display ---------------------------------------------------------------

// The entry taking its value from S and the one taking it from V.
struct WritePair {
  const char* name;
  ToItem entries[2];
};
const WritePair kAsciiUnsigned{"ASCII unsigned", {_zK5216, _zK5217}};
const WritePair kAsciiTrailing{"ASCII trailing", {_zK5218, _zK5219}};
const WritePair kAsciiTrailingSeparate{"ASCII trailing separate", {_zK5220, _zK5221}};
const WritePair kAsciiLeading{"ASCII leading", {_zK5222, _zK5223}};
const WritePair kAsciiLeadingSeparate{"ASCII leading separate", {_zK5224, _zK5225}};
const WritePair kEbcdicUnsigned{"EBCDIC unsigned", {_zK5232, _zK5233}};
const WritePair kEbcdicTrailing{"EBCDIC trailing", {_zK5234, _zK5235}};
const WritePair kEbcdicTrailingSeparate{"EBCDIC trailing separate", {_zK5236, _zK5237}};
const WritePair kEbcdicLeading{"EBCDIC leading", {_zK5238, _zK5239}};
const WritePair kEbcdicLeadingSeparate{"EBCDIC leading separate", {_zK5240, _zK5241}};

TEST(IntToDisplay, DigitsSignMarksAndStatusWords) {
  struct Case {
    const WritePair& kind;
    int32_t value;
    int32_t digits;
    Hex expected;  // the whole item, a separate sign included
    int32_t status;
  } cases[] = {
      {kAsciiUnsigned, 1234, 3, "32 33 34", 0x10000},  // the high digit dropped
      {kAsciiUnsigned, 1000, 3, "30 30 30", 0},
      {kAsciiUnsigned, 0, 3, "30 30 30", 0},
      // Taken as unsigned, but the sign bit is reported; no mark is written.
      {kAsciiUnsigned, INT32_MIN, 10, "32 31 34 37 34 38 33 36 34 38", 0x30040},
      {kAsciiUnsigned, -1, 4, "37 32 39 35", 0x30040},
      {kAsciiTrailing, -5, 2, "30 75", 0x30040},
      {kAsciiTrailing, 5, 2, "30 35", 0x10000},
      {kAsciiTrailing, INT32_MIN, 10, "32 31 34 37 34 38 33 36 34 78", 0x30040},
      {kAsciiTrailing, -1000, 3, "30 30 30", 0},  // no digit left: no sign
      {kAsciiLeading, -12, 3, "70 31 32", 0x30040},
      {kAsciiLeading, 12, 3, "30 31 32", 0x10000},
      {kAsciiLeadingSeparate, -7, 2, "2D 30 37", 0x3002D},
      {kAsciiLeadingSeparate, 0, 2, "2B 30 30", 0x2B},  // the sign byte even for zero
      {kAsciiTrailingSeparate, -12, 2, "31 32 2D", 0x3002D},
      {kAsciiTrailingSeparate, 12, 3, "30 31 32 2B", 0x1002B},
      {kAsciiTrailingSeparate, -100, 2, "30 30 2B", 0x2B},
      {kEbcdicUnsigned, 42, 3, "F0 F4 F2", 0x10000},
      {kEbcdicTrailing, -5, 2, "F0 D5", 0x300D5},
      {kEbcdicTrailing, 5, 2, "F0 C5", 0x100C5},
      {kEbcdicTrailing, 0, 2, "F0 C0", 0xC0},
      {kEbcdicTrailing, -10, 1, "C0", 0xC0},
      {kEbcdicLeading, -123, 4, "D0 F1 F2 F3", 0x300D0},
      {kEbcdicLeading, 123, 3, "C1 F2 F3", 0x100C1},
      {kEbcdicTrailingSeparate, 5, 2, "F0 F5 4E", 0x1004E},
      {kEbcdicTrailingSeparate, -5, 2, "F0 F5 60", 0x30060},
      {kEbcdicLeadingSeparate, -5, 2, "60 F0 F5", 0x30060},
      {kEbcdicLeadingSeparate, 0, 1, "4E F0", 0x4E},
  };
  for (const Case& c : cases) {
    const Bytes expected = gencode_test::bytes_of_hex(c.expected);
    for (ToItem entry : c.kind.entries) {
      SCOPED_TRACE(std::string(c.kind.name) + " of " + std::to_string(c.value));
      FencedItem item(expected.size(), 0xEE);
      EXPECT_EQ(entry(item.end(), c.digits, c.value), c.status);
      EXPECT_EQ(item.item(), expected) << hex(item.item());
      EXPECT_TRUE(item.intact());
    }
  }
}

// --- Family 53 -----------------------------------------------------------------------------------

TEST(SignLetters, ToIntegerLastOrFirst) {
  const FromItem trailing[] = {_zK5302, _zK5307, _zK5312};
  const FromItem leading[] = {_zK5304, _zK5309, _zK5314};
  struct Case {
    bool first;
    const char* item;
    int32_t value;
  } cases[] = {
      {false, "1J", -11},  {false, "12}", -120}, {false, "12{", 120}, {false, "1I", 19},
      {false, "R", -9},    {false, "00}", 0},    {false, "15", 15},   // a digit is positive
      {true, "J23", -123}, {true, "A23", 123},   {true, "{00", 0},   {true, "}05", -5},
      {true, "R", -9},
  };
  for (const Case& c : cases) {
    for (FromItem entry : c.first ? leading : trailing) {
      SCOPED_TRACE(c.item);
      const Bytes item = gencode_test::bytes_of_text(c.item);
      EXPECT_EQ(read_item(entry, item, static_cast<int32_t>(item.size())), c.value);
    }
  }
}

TEST(SignLetters, FromIntegerLastOrFirst) {
  const ToItemVoid trailing[] = {_zK5318, _zK5319};
  const ToItemVoid leading[] = {_zK5322, _zK5323};
  struct Case {
    bool first;
    int32_t value;
    const char* expected;
  } cases[] = {
      {false, -10, "01}"},   {false, 10, "01{"},  {false, -123, "12L"}, {false, 9, "00I"},
      {false, -1000, "00{"},  // no digit left: positive
      {false, INT32_MIN, "214748364Q"},
      {true, -123, "J23"},   {true, 5, "{5"},     {true, -5, "}5"},     {true, 0, "{"},
  };
  for (const Case& c : cases) {
    const Bytes expected = gencode_test::bytes_of_text(c.expected);
    for (ToItemVoid entry : c.first ? leading : trailing) {
      SCOPED_TRACE(std::to_string(c.value) + " as " + c.expected);
      FencedItem item(expected.size(), 0xEE);
      entry(item.end(), static_cast<int32_t>(expected.size()), c.value);
      EXPECT_EQ(item.item(), expected) << hex(item.item());
      EXPECT_TRUE(item.intact());
    }
  }
}

// --- Family 54 -----------------------------------------------------------------------------------

TEST(Packed, ToInteger) {
  const FromItem sign_nibble[] = {_zK5401, _zK5402, _zK5403};
  const FromItem digits_only[] = {_zK5408, _zK5409, _zK5410};
  struct Case {
    bool with_sign;
    Hex item;
    int32_t value;
  } cases[] = {
      {true, "12 3D", -123},
      {true, "12 3B", -123},
      {true, "12 3C", 123},
      {true, "12 3F", 123},
      {true, "00 00 5C", 5},
      {true, "0D", 0},  // -0
      {true, "02 14 74 83 64 7C", INT32_MAX},
      {true, "02 14 74 83 64 8D", INT32_MIN},
      {true, "9A 1C", 1},  // a byte that is no digit pair counts 0
      {false, "01 23", 123},
      {false, "12 34 56 78 90", 1234567890},
      {false, "42 94 96 72 95", -1},  // 4294967295
      {false, "00", 0},
  };
  for (const Case& c : cases) {
    const Bytes item = gencode_test::bytes_of_hex(c.item);
    for (FromItem entry : c.with_sign ? sign_nibble : digits_only) {
      SCOPED_TRACE(c.item);
      EXPECT_EQ(read_item(entry, item, static_cast<int32_t>(item.size())), c.value);
    }
  }
}

TEST(Packed, FromIntegerWithASignNibble) {
  const ToItem unsigned_pair[] = {_zK5404, _zK5405};
  const ToItem signed_pair[] = {_zK5406, _zK5407};
  struct Case {
    bool is_signed;
    int32_t value;
    int32_t digits;
    Hex expected;
    int32_t answer;  // the OR of the digit bytes
  } cases[] = {
      {true, -123, 3, "12 3D", 0x32},
      {true, 123, 3, "12 3C", 0x32},
      {true, -1000, 3, "00 0C", 0},  // no digit left: C
      {true, 0, 1, "0C", 0},
      {true, 123, 2, "02 3C", 0x32},  // an even count leaves the first high nibble 0
      {true, INT32_MIN, 10, "02 14 74 83 64 8D", 0x02 | 0x14 | 0x74 | 0x83 | 0x64 | 0x80},
      {true, -7, 6, "00 00 00 7D", 0x70},
      {false, 5, 3, "00 5F", 0x50},
      {false, -1, 10, "04 29 49 67 29 5F", 0x04 | 0x29 | 0x49 | 0x67 | 0x29 | 0x50},
      {false, 10, 1, "0F", 0},
  };
  for (const Case& c : cases) {
    const Bytes expected = gencode_test::bytes_of_hex(c.expected);
    for (ToItem entry : c.is_signed ? signed_pair : unsigned_pair) {
      SCOPED_TRACE(std::to_string(c.value) + " as " + c.expected);
      FencedItem item(expected.size(), 0xEE);
      EXPECT_EQ(entry(item.end(), c.digits, c.value), c.answer);
      EXPECT_EQ(item.item(), expected) << hex(item.item());
      EXPECT_TRUE(item.intact());
    }
  }
}

TEST(Packed, FromIntegerWithoutASignNibble) {
  struct Case {
    int32_t value;
    int32_t digits;
    Hex expected;
  } cases[] = {
      {123, 3, "01 23"},   {12345, 4, "23 45"}, {5, 4, "00 05"},   {123, 2, "23"},
      {123, 1, "03"},      {0, 3, "00 00"},     {1234567890, 10, "12 34 56 78 90"},
      {123456, 5, "02 34 56"},  // the first byte keeps only a low digit
      {-1, 11, "00 42 94 96 72 95"},  // taken as unsigned
  };
  for (const Case& c : cases) {
    const Bytes expected = gencode_test::bytes_of_hex(c.expected);
    for (ToItemVoid entry : {_zK5411, _zK5412}) {
      SCOPED_TRACE(std::to_string(c.value) + " as " + c.expected);
      FencedItem item(expected.size(), 0xEE);
      entry(item.end(), c.digits, c.value);
      EXPECT_EQ(item.item(), expected) << hex(item.item());
      EXPECT_TRUE(item.intact());
    }
  }
}

// --- Family 69 -----------------------------------------------------------------------------------

TEST(SmallValues, TheLastDigitsBeforeTheEnd) {
  struct Case {
    FromEnd entry;
    Hex item;  // the item ends with the digits the entry reads; earlier bytes are not read
    int32_t value;
  } cases[] = {
      {_zK6904, "30 31 32 33", 123},
      {_zK6903, "39 38 37 36 35", 765},
      {_zK6905, "F0 F0 F0 F4 F2", 42},
      {_zK6906, "F1 F2 F3 F4 F5 F6", 123456},
      {_zK6903, "70 71 D9", 19},  // zones carry no sign here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    FencedItem item(gencode_test::bytes_of_hex(c.item));
    EXPECT_EQ(c.entry(item.end()), c.value);
    EXPECT_TRUE(item.intact());
  }
}

}  // namespace
