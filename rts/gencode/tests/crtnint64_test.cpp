// The 64-bit integer conversions (families 56 to 58), tables of edge cases per direction: display
// items written with their sign marks and status words, sign letters, packed items of each mode,
// and items read with wrapping, negative zeros and nibbles above 9. Each case runs through every
// entry of its form (the value from the pair and from R3; the item into R1 and into R2 from A1
// and A2), on an item between guard bytes and a filled work area (int64_fixture.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_values.h"
#include "rts/gencode/tests/int64_fixture.h"

namespace {

using gencode_test::bytes_of_hex;
using gencode_test::hex;
using namespace int64_test;
using Hex = const char*;

constexpr uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }

class Int64Conversions : public Int64Fixture {};

// The form of family 56 by position and code.
const DisplayForm& display_form(Position p, bool ebcdic) {
  for (const DisplayForm& f : kDisplayForms) {
    if (f.position == p && f.ebcdic == ebcdic) return f;
  }
  throw std::logic_error("no such form");
}

TEST_F(Int64Conversions, DisplayWrittenWithSignMarksAndStatusWords) {
  struct Case {
    Position position;
    bool ebcdic;
    int64_t value;
    int digits;
    Hex item;
    int32_t status;
  } cases[] = {
      {kTrailing, false, -5, 1, "75", 0x30040},  // "u": 0x40 added
      {kTrailing, true, -5, 1, "D5", 0x30040},
      {kTrailing, true, 5, 1, "C5", 0x10000},  // EBCDIC always marks its zone
      {kTrailing, true, 0, 2, "F0 C0", 0},
      {kPlain, false, 12345, 3, "33 34 35", 0x10000},  // high-order digits dropped
      {kTrailing, false, -1000, 3, "30 30 30", 0},      // a negative value cut to zeros is zero
      {kTrailingSeparate, false, -1000, 3, "30 30 30 2B", 0x2B},
      {kTrailingSeparate, false, -12, 2, "31 32 2D", 0x3002D},
      {kLeadingSeparate, true, 7, 2, "4E F0 F7", 0x1004E},
      {kLeadingSeparate, true, -7, 2, "60 F0 F7", 0x30060},
      {kLeading, false, -42, 3, "70 34 32", 0x30040},
      {kLeading, true, 42, 3, "C0 F4 F2", 0x10000},
      // The magnitude of -2^63 is 2^63; the unsigned form takes the bits as they are.
      {kTrailing, false, INT64_MIN, 19, "39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 78",
       0x30040},
      {kPlain, false, -1, 20, "31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 35",
       0x30040},
      {kPlain, true, INT64_MAX, 20, "F0 F9 F2 F2 F3 F3 F7 F2 F0 F3 F6 F8 F5 F4 F7 F7 F5 F8 F0 F7",
       0x10000},
      {kLeadingSeparate, false, 5, 22,
       "2B 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 35", 0x1002B},
  };
  for (const Case& c : cases) {
    const DisplayForm& form = display_form(c.position, c.ebcdic);
    SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(c.value));
    const Bytes expected = bytes_of_hex(c.item);
    int32_t status = -1;
    EXPECT_EQ(hex(write(form.write, u(c.value), expected.size(), c.digits, &status)),
              hex(expected));
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(Int64Conversions, DisplayReadWithWrappingAndNegativeZero) {
  struct Case {
    Position position;
    Hex item;
    int digits;
    uint64_t value;
  } cases[] = {
      {kTrailing, "30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 70", 19, 0},
      {kTrailing, "F1 F2 D3", 3, u(-123)},
      {kTrailing, "31 32 B3", 3, u(-123)},  // zone B is negative too
      {kTrailing, "31 32 C3", 3, 123},
      {kLeading, "71 32 33", 3, u(-123)},
      {kTrailingSeparate, "31 32 60", 2, u(-12)},
      {kTrailingSeparate, "31 32 4E", 2, 12},
      {kLeadingSeparate, "2D 39", 1, u(-9)},
      {kLeadingSeparate, "20 39", 1, 9},  // no sign is positive
      // 9999999999999999999 is above 2^63 - 1: it wraps before the sign is applied.
      {kTrailing, "39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 79", 19,
       0 - 9999999999999999999ULL},
      // 20 nines less 5 x 2^64.
      {kPlain, "39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39 39", 20,
       7766279631452241919ULL},
      {kPlain, "31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 36", 20, 0},  // 2^64
      {kPlain, "3F 3A", 2, 160},  // nibbles above 9 count with their value
  };
  for (const Case& c : cases) {
    const DisplayForm& form = display_form(c.position, false);
    SCOPED_TRACE(std::string(form.name) + " " + c.item);
    EXPECT_EQ(read(form.read, bytes_of_hex(c.item), c.digits), c.value);
  }
}

TEST_F(Int64Conversions, SignLettersWrittenAndRead) {
  struct Case {
    bool leading;
    int64_t value;
    int digits;
    const char* item;
  } cases[] = {
      {false, -7, 1, "P"}, {false, 0, 1, "{"},        {false, -10, 3, "01}"},
      {true, -10, 3, "}10"}, {true, 123, 3, "A23"},    {false, -1000, 3, "00{"},
      {false, INT64_MIN, 19, "922337203685477580Q"},  {true, INT64_MAX, 19, "I223372036854775807"},
  };
  for (const Case& c : cases) {
    const LetterForm& form = kLetterForms[c.leading];
    SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(c.value));
    std::string text(c.item);
    if (text.size() < static_cast<size_t>(c.digits)) text.insert(0, c.digits - text.size(), '0');
    const Bytes expected(text.begin(), text.end());
    int32_t letter = -1;
    EXPECT_EQ(hex(write(form.write, u(c.value), expected.size(), c.digits, &letter)),
              hex(expected));
    EXPECT_EQ(letter, c.leading ? expected.front() : expected.back()) << "answers the letter";
    // Read back: the value, but for the digits the item dropped.
    const bool dropped = c.value == -1000;
    EXPECT_EQ(read(form.read, expected, c.digits), dropped ? 0 : u(c.value));
  }
}

TEST_F(Int64Conversions, PackedWrittenByMode) {
  struct Case {
    PackedMode mode;
    int64_t value;
    int digits;
    Hex item;
  } cases[] = {
      {kSigned, -123, 3, "12 3D"},
      {kSigned, -1000, 3, "00 0C"},  // the digits written are zero: C
      {kSigned, 0, 4, "00 00 0C"},
      {kSignF, 5, 3, "00 5F"},
      {kSignF, -1, 20, "01 84 46 74 40 73 70 95 51 61 5F"},  // taken as unsigned
      {kSigned, INT64_MIN, 19, "92 23 37 20 36 85 47 75 80 8D"},
      {kNoSign, 123, 3, "01 23"},
      {kNoSign, -123, 4, "01 23"},  // the magnitude
      {kNoSign, 123456, 3, "04 56"},
      {kNoSign, 0, 1, "00"},
  };
  for (const Case& c : cases) {
    const PackedForm& form = kPackedForms[c.mode];
    SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(c.value));
    const Bytes expected = bytes_of_hex(c.item);
    ASSERT_EQ(expected.size(), packed_size(c.mode, c.digits));
    EXPECT_EQ(hex(write(form.write, u(c.value), expected.size(), c.digits)), hex(expected));
  }
}

TEST_F(Int64Conversions, PackedRead) {
  struct Case {
    bool no_sign;
    Hex item;
    uint64_t value;
  } cases[] = {
      {false, "00 00 0C", 0},
      {false, "00 00 0D", 0},  // -0 is 0
      {false, "12 3D", u(-123)},
      {false, "12 3B", u(-123)},
      {false, "12 3A", 123},
      {false, "12 3F", 123},
      {true, "12 3D", 1243},  // the D counts as 13
      {true, "00 00 00 01", 1},
      // 19 digits above 2^63 - 1, negative: wraps before the sign.
      {false, "99 99 99 99 99 99 99 99 99 9D", 0 - 9999999999999999999ULL},
      {true, "18 44 67 44 07 37 09 55 16 16", 0},  // 2^64 wraps to 0
  };
  for (const Case& c : cases) {
    const PackedForm& form = kPackedForms[c.no_sign ? kNoSign : kSigned];
    SCOPED_TRACE(std::string(form.name) + " " + c.item);
    const Bytes item = bytes_of_hex(c.item);
    EXPECT_EQ(read(form.read, item, static_cast<int32_t>(item.size())), c.value);
  }
}

}  // namespace
