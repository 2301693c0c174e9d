// The byte, bit and string call-by-number routines: shifts and rotations, bit packing and the
// bit-field functions of x"F6", moves, searches and skips in a field, name scans and digit counts,
// character classes and the replacement of unprintable characters (in the C locale and, in child
// processes, under Shift-JIS, ISO-8859-1 and UTF-8), x"A1"'s table functions called from a kit
// program, and run-time error 164 for the functions the routines do not have. The wait of x"AD"
// is tested with the screen (rts/screen/tests/cxbits_screen_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobgen.h"
#include "cobinit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmbcs.h"
#include "testing/kit_runtime_fixture.h"
#include "testing/locale_child.h"
#include "testing/modules/kitdevnm.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// Gives two upper-case digits for each byte, so {0x0F, 0xAB} reads "0FAB". Expected values
// elsewhere must be written in upper case to match.
std::string hex(const void* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Two digits and the terminating zero take three of b's four bytes. The cast to unsigned char
    // keeps a byte such as 0xE9 from being sign-extended into more digits.
    std::snprintf(b, sizeof b, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += b;
  }
  return out;
}

// Takes an explicit length because the buffers compared with it have no terminating zero.
std::string text(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A two-byte big-endian number.
struct Be16 {
  // High byte first: 0x0102 is held as 01 02. The array is handed to the routines directly, and a
  // position they change in place is read back with value().
  uint8_t b[2];
  // Keeps the low 16 bits, so a value above 65535 would wrap.
  explicit Be16(unsigned v) : b{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)} {}
  unsigned value() const { return unsigned{b[0]} << 8 | b[1]; }
};

// The helpers take plain values and make writable copies of them, because the routines answer in
// the same storage that brought their operands.
class CallByNumber : public KitRunTimeTest {
 protected:
  // CALL x"A1" USING function, value from the kit program KITDEVNM; answers the value after it.
  static std::string a1_from_program(uint8_t function, uint8_t byte) {
    // The function reads the first byte and may replace both. 0x5A is a filler that shows up in
    // the result if the second byte was not written.
    uint8_t value[2] = {byte, 0x5A};
    KitDevCall call{};
    // The routine's name is the single byte 0xA1 and a terminating zero, not the characters "A1".
    std::strcpy(call.name, "\xA1");
    call.count = 2;
    // Items point at this function's own parameter and local array, which is enough because the
    // call has ended before either goes away.
    call.items[0] = {&function, 1};
    call.items[1] = {value, 2};
    void* argv[] = {&call};
    EXPECT_EQ(CBL_CALL("KITDEVNM", 0, 1, nullptr, argv), 0);
    return hex(value, 2);
  }
  // The count goes in as a length and comes back as the answer. A count of 0 asks for the class of
  // the first byte, and a count above 0 for a mask over that many bytes. A caller that doesn't
  // pass a flag gets a throwaway one.
  static uint8_t c7(uint8_t count, const char* field, uint8_t* flag = nullptr) {
    uint8_t own_flag = 0;
    // The field's terminating zero is copied too, so there is a byte to read after the last one
    // counted. As strlen sets the size, a field given here cannot contain a zero byte.
    std::vector<uint8_t> bytes(field, field + std::strlen(field) + 1);
    _zKiD7C7(flag ? flag : &own_flag, &count, bytes.data());
    return count;
  }
  // Works on a copy and returns it, with the whole string as the length. A test of a shorter
  // length has to call the routine itself.
  static std::string de(const char* field) {
    std::string bytes(field);
    const Be16 length(static_cast<unsigned>(bytes.size()));
    _zKiD7DE(reinterpret_cast<uint8_t*>(bytes.data()), length.b);
    return bytes;
  }
};

// ---- Bits and bytes -----------------------------------------------------------------------------

TEST_F(CallByNumber, ShiftsAndRotationsUseTheCountModulo32) {
  using Routine = int32_t (*)(uint8_t*, const uint8_t*);
  // C1 shifts left, C2 shifts right and C4 turns right. A count of 33 acts as 1, so 0x81 becomes
  // 0x02 under C1, while 32 acts as 0 and leaves the byte alone. The C4 results are those of the
  // byte written twice in 16 bits and shifted right: 0x8181 by 4 ends in 0x18, and by 9 it gives
  // 0x40.
  const struct {
    const char* name;
    Routine routine;
    uint8_t byte, count, expected;
  } cases[] = {
      {"C1", _zKiD7C1, 0x81, 1, 0x02},  {"C1", _zKiD7C1, 0x81, 9, 0x00},
      {"C1", _zKiD7C1, 0x81, 33, 0x02}, {"C1", _zKiD7C1, 0x81, 32, 0x81},
      {"C2", _zKiD7C2, 0x81, 33, 0x40}, {"C2", _zKiD7C2, 0x80, 7, 0x01},
      {"C2", _zKiD7C2, 0xFF, 8, 0x00},  {"C4", _zKiD7C4, 0x01, 1, 0x80},
      {"C4", _zKiD7C4, 0x81, 4, 0x18},  {"C4", _zKiD7C4, 0x81, 8, 0x81},
      // Past 8 the product has no further copy of the byte: zeros come in, not a further turn.
      {"C4", _zKiD7C4, 0x81, 9, 0x40},  {"C4", _zKiD7C4, 0x81, 16, 0x00},
  };
  for (const auto& c : cases) {
    // The routine changes its operand in place, so it gets a copy and the table's byte stays
    // available for the failure message.
    uint8_t byte = c.byte;
    EXPECT_EQ(c.routine(&byte, &c.count), 0);
    EXPECT_EQ(byte, c.expected) << "x\"" << c.name << "\" of " << hex(&c.byte, 1) << " by "
                                << int{c.count};
  }
}

TEST_F(CallByNumber, EightBytesPackIntoOneAndBack) {
  // The first of the eight bytes becomes the top bit: 1 0 1 0 0 0 0 1 is 0xA1.
  const uint8_t bits[8] = {1, 0, 1, 0, 0, 0, 0, 1};
  uint8_t byte = 0;
  EXPECT_EQ(_zKiD7F4(&byte, bits), 0);
  EXPECT_EQ(byte, 0xA1);
  // Only each byte's low bit counts.
  const uint8_t noisy[8] = {0x31, 0xFE, 0x03, 0x30, 0x02, 0x40, 0x80, 0xFF};
  EXPECT_EQ(_zKiD7F4(&byte, noisy), 0);
  EXPECT_EQ(byte, 0xA1);

  uint8_t out[8];
  // With 0x55 beforehand, a result of 00 or 01 shows that the whole byte was written and not just
  // its low bit.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(_zKiD7F5(&byte, out), 0);
  EXPECT_EQ(hex(out, 8), "0100010000000001");
  // The byte may be one of the eight it is unpacked into.
  uint8_t in_place[8] = {0x5A};
  // 0x5A is 01011010, so the first byte written is 00 and lands on the source. The routine must
  // have taken the source byte before that, or the remaining bits would be lost.
  EXPECT_EQ(_zKiD7F5(&in_place[0], in_place), 0);
  EXPECT_EQ(hex(in_place, 8), "0001000101000100");
}

// One call of x"F6". Functions 0 and 6 put their result in operand 1, functions 1 to 5 in operand
// 2; the other operand is expected back unchanged.
struct F6Case {
  const char* what;
  uint8_t function;
  // The control bytes depend on the function. Packing takes the size of operand 1 in bytes, the
  // number of fields and then each field's width in bits; unpacking has the number of fields
  // second and the widths after it. Function 2 takes a byte count and a digit count, functions 3
  // to 5 a length, and function 6 a choice between setting a bit (0) and a sign letter (1).
  std::vector<uint8_t> operand1, operand2, control;
  std::vector<uint8_t> operand1_after, operand2_after;
};

// Fields are packed top bit first and end at the low bit of the last byte: 101 and 10001 make
// 10110001, 0xB1. Widths 4 and 8 need 12 bits, so in one byte 0xFAB keeps just 0xAB. Unpacking
// starts at the top: 0F AB cut 4, 8, 4 gives 0, FA, B. In the logic cases the third byte lies past
// the length of 2 and is chosen so that processing it would change it.
const F6Case kF6Cases[] = {
    {"pack 3 and 5 bits", 0, {0xEE}, {0x05, 0x11}, {1, 2, 3, 5}, {0xB1}, {0x05, 0x11}},
    {"pack only the low bits", 0, {0xEE}, {0xFD, 0xF1}, {1, 2, 3, 5}, {0xB1}, {0xFD, 0xF1}},
    {"pack right-aligned, zero above", 0, {0xEE, 0xEE}, {0x05, 0x11}, {2, 2, 3, 5}, {0x00, 0xB1},
     {0x05, 0x11}},
    {"pack across bytes", 0, {0, 0}, {0x0F, 0xAB}, {2, 2, 4, 8}, {0x0F, 0xAB}, {0x0F, 0xAB}},
    {"pack drops what does not fit", 0, {0}, {0x0F, 0xAB}, {1, 2, 4, 8}, {0xAB}, {0x0F, 0xAB}},
    {"unpack 3 and 5 bits", 1, {0xB1}, {0xEE, 0xEE}, {0, 2, 3, 5}, {0xB1}, {0x05, 0x11}},
    {"unpack across bytes", 1, {0x0F, 0xAB}, {0, 0, 0}, {0, 3, 4, 8, 4}, {0x0F, 0xAB},
     {0x00, 0xFA, 0x0B}},
    {"hexadecimal", 2, {0x1A, 0x2B}, {'#', '#', '#', '#', '#'}, {2, 4}, {0x1A, 0x2B},
     {'1', 'A', '2', 'B', '#'}},
    {"hexadecimal, fewer digits", 2, {0x1A, 0x2B}, {'#', '#', '#', '#'}, {2, 3}, {0x1A, 0x2B},
     {'A', '2', 'B', '#'}},
    {"hexadecimal, more digits", 2, {0x1A, 0x2B}, {'#', '#', '#', '#'}, {1, 4}, {0x1A, 0x2B},
     {'0', '0', '1', 'A'}},
    {"xor", 3, {0x0F, 0xF0, 0x33}, {0xFF, 0x0F, 0x33}, {2}, {0x0F, 0xF0, 0x33}, {0xF0, 0xFF, 0x33}},
    {"and", 4, {0x0F, 0xF0, 0x00}, {0xFF, 0x0F, 0x33}, {2}, {0x0F, 0xF0, 0x00}, {0x0F, 0x00, 0x33}},
    {"or", 5, {0x0F, 0xF0, 0xFF}, {0xFF, 0x0F, 0x00}, {2}, {0x0F, 0xF0, 0xFF}, {0xFF, 0xFF, 0x00}},
    {"minus sets bit 0x40", 6, {'5'}, {'-'}, {0}, {0x75}, {'-'}},
    {"minus as its sign letter", 6, {'5'}, {'-'}, {1}, {'N'}, {'-'}},
    {"plus as its sign letter", 6, {'5'}, {'+'}, {1}, {'E'}, {'+'}},
    {"zero, minus, as a letter", 6, {'0'}, {'-'}, {1}, {'}'}, {'-'}},
    {"no sign, no letter", 6, {'5'}, {' '}, {0}, {'5'}, {' '}},
};

TEST_F(CallByNumber, BitFieldsHexadecimalLogicAndSigns) {
  for (const F6Case& c : kF6Cases) {
    SCOPED_TRACE(c.what);
    // The routine gets copies because it writes into its operands and the table is constant.
    // Comparing whole vectors afterwards also catches a change to a byte next to the result.
    std::vector<uint8_t> operand1 = c.operand1, operand2 = c.operand2, control = c.control;
    EXPECT_EQ(_zKiD7F6(&c.function, operand1.data(), operand2.data(), control.data()), 0);
    EXPECT_EQ(operand1, c.operand1_after);
    EXPECT_EQ(operand2, c.operand2_after);
  }
}

TEST_F(CallByNumber, PackThenUnpackGivesTheFieldsBack) {
  const uint8_t fields[4] = {0x03, 0x1F, 0x00, 0x5A};
  const uint8_t pack = 0, unpack = 1;
  // The control says 3 bytes, 4 fields, of 2, 5, 3 and 7 bits. Each value in fields fits its
  // width, otherwise its upper bits would be dropped and the round trip could not match.
  uint8_t control[6] = {3, 4, 2, 5, 3, 7};  // 17 bits in 3 bytes
  uint8_t bits[3] = {};
  uint8_t source[4];
  std::memcpy(source, fields, sizeof source);
  // Fatal on failure, since unpacking bits that were never packed would say nothing.
  ASSERT_EQ(_zKiD7F6(&pack, bits, source, control), 0);
  // Unpacking reads from the first byte's top bit: the 17 bits sit 7 bits in.
  uint8_t unpack_control[7] = {0, 5, 7, 2, 5, 3, 7};
  // One more byte than there are fields: 24 bits less 17 leaves 7 bits of padding, which are
  // unpacked as a first field of their own into out[0] and must be zero.
  uint8_t out[5] = {};
  ASSERT_EQ(_zKiD7F6(&unpack, bits, out, unpack_control), 0);
  EXPECT_EQ(hex(out + 1, 4), hex(fields, 4));
  EXPECT_EQ(out[0], 0);
}

// ---- Searches and moves -------------------------------------------------------------------------

TEST_F(CallByNumber, MoveFillsTheRestOfTheTargetWithSpaces) {
  // Positions count from 1. With source position 3, length 2 and target position 2, length 4, "CD"
  // lands on the second byte and two spaces follow. A longer source is cut to the target's length,
  // a source length of 0 leaves nothing but spaces, and a target length of 0 writes nothing.
  const struct {
    unsigned source_position;
    uint8_t source_length;
    unsigned target_position;
    uint8_t target_length;
    const char* target_after;
  } cases[] = {
      {1, 3, 1, 5, "ABC  ####"},
      {1, 7, 1, 5, "ABCDE####"},
      {3, 2, 2, 4, "#CD  ####"},
      {2, 0, 1, 3, "   ######"},
      {1, 9, 3, 0, "#########"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target_after);
    const uint8_t source[] = "ABCDEFGHI";
    // The array has no terminating zero. The '#' bytes around the target area show that nothing
    // outside it was written.
    uint8_t target[9];
    std::memset(target, '#', sizeof target);
    const Be16 from(c.source_position), to(c.target_position);
    EXPECT_EQ(_zKiD7C0(source, from.b, &c.source_length, target, to.b, &c.target_length), 0);
    EXPECT_EQ(text(target, sizeof target), c.target_after);
  }
}

TEST_F(CallByNumber, SearchStopsAtTheFirstMatchOrAtTheLimit) {
  // Direction 0 goes up from the start and 1 goes down. Without a match the position ends on the
  // limit, so "XY" from 1 to 5 gives 5. "DE" lies at 4, the limit itself, and also gives 4, so the
  // position by itself does not tell a match there from none.
  const struct {
    const char* text;
    unsigned from, limit;
    uint8_t direction;
    unsigned position;
  } cases[] = {
      {"CD", 1, 5, 0, 3}, {"XY", 1, 5, 0, 5}, {"AB", 1, 5, 0, 1},  // a match at the start
      {"DE", 1, 4, 0, 4},                                             // the limit is not searched
      {"B", 5, 1, 1, 2},  {"XY", 5, 1, 1, 1}, {"E", 5, 1, 1, 5},
      {"CD", 4, 4, 0, 4},  // nothing to search
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
    const uint8_t field[] = "ABCDEAB";
    const Be16 length(static_cast<unsigned>(std::strlen(c.text)));
    // Holds the start on the way in and the result on the way out, so it is built anew for each
    // case while the limit stays constant.
    Be16 position(c.from);
    const Be16 limit(c.limit);
    EXPECT_EQ(_zKiD7BC(length.b, reinterpret_cast<const uint8_t*>(c.text), field, position.b,
                       limit.b, &c.direction),
              0);
    EXPECT_EQ(position.value(), c.position);
  }
}

TEST_F(CallByNumber, SkipEndsOnTheFirstOtherByteOrTheLimit) {
  // The character goes in as the byte to skip and comes back as the byte the scan stopped on.
  // "AAAAB" with limit 3 stops at 3 and answers 'A', the skipped byte itself, so a caller can tell
  // from it that no other byte was found. A start on a different byte, as in "ZZZ", does not move.
  const struct {
    const char* field;
    char character;
    unsigned from, limit;
    uint8_t direction;
    unsigned position;
    char found;
  } cases[] = {
      {"   XY", ' ', 1, 5, 0, 4, 'X'},
      {"AAAAB", 'A', 1, 3, 0, 3, 'A'},  // the limit's byte, though equal
      {"X   ", ' ', 4, 1, 1, 1, 'X'},
      {"XY  ", ' ', 4, 1, 1, 2, 'Y'},
      {"ZZZ", ' ', 2, 3, 0, 2, 'Z'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    uint8_t character = static_cast<uint8_t>(c.character);
    Be16 position(c.from);
    const Be16 limit(c.limit);
    EXPECT_EQ(_zKiD7BD(&character, reinterpret_cast<const uint8_t*>(c.field), position.b, limit.b,
                       &c.direction),
              0);
    EXPECT_EQ(position.value(), c.position);
    EXPECT_EQ(character, static_cast<uint8_t>(c.found));
  }
}

TEST_F(CallByNumber, SpacesAreSkippedToTheNextByte) {
  // The routine is given no length or limit, so each field here holds a byte that is not a space
  // at or after the start. Starting on such a byte leaves the position as it is.
  const struct {
    const char* field;
    uint8_t from, position;
    char found;
  } cases[] = {{"   Q", 1, 4, 'Q'}, {"A  B", 2, 4, 'B'}, {"AB", 1, 1, 'A'}};
  for (const auto& c : cases) {
    uint8_t character = 0, position = c.from;
    EXPECT_EQ(_zKiD7C5(&character, reinterpret_cast<const uint8_t*>(c.field), &position), 0);
    EXPECT_EQ(position, c.position) << c.field;
    EXPECT_EQ(character, static_cast<uint8_t>(c.found)) << c.field;
  }
}

TEST_F(CallByNumber, LeadingDigitsAreCountedWithinTheCount) {
  // The count is the most bytes to look at on entry and the number of leading digits on return.
  // "123AB" gives 3 with a count of 5 but 2 with a count of 2.
  const struct {
    const char* field;
    uint8_t count, digits;
  } cases[] = {{"123AB", 5, 3}, {"123AB", 2, 2}, {"A12", 3, 0}, {"9876", 4, 4}, {"12", 0, 0}};
  for (const auto& c : cases) {
    uint8_t count = c.count;
    EXPECT_EQ(_zKiD7FB(&count, reinterpret_cast<const uint8_t*>(c.field)), 0);
    EXPECT_EQ(count, c.digits) << c.field << " " << int{c.count};
  }
}

TEST_F(CallByNumber, NameScanUpperCasesLettersDigitsAndHyphens) {
  // The scan ends at the first byte that is not a letter, digit or hyphen, and the position is
  // left on that byte. From 1, "ab-1 x" yields four characters and position 5. The flag becomes 1
  // when a letter was converted.
  const struct {
    const char* field;
    uint8_t from, flag_before;
    const char* name;
    char terminator;
    uint8_t flag_after;
  } cases[] = {
      {"ab-1 x", 1, 0, "AB-1", ' ', 1},
      {"ab-1 x.", 6, 0, "X", '.', 1},
      {"AB-1.", 1, 0, "AB-1", '.', 0},
      {"AB1,", 1, 7, "AB1", ',', 7},  // no conversion: the flag is left as it was
      {"=x", 1, 0, "", '=', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string field = c.field;
    // The count starts at 99, which no case expects, so the routine has to set it even when the
    // name is empty.
    uint8_t flag = c.flag_before, terminator = 0, count = 99, position = c.from;
    uint8_t buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(_zKiD7F1(&flag, &terminator, &count, &position,
                       reinterpret_cast<const uint8_t*>(field.data()), buffer),
              0);
    const size_t n = std::strlen(c.name);
    EXPECT_EQ(count, n);
    // Comparing one byte past the name shows that the buffer is neither padded nor terminated
    // after it.
    EXPECT_EQ(text(buffer, n + 1), std::string(c.name) + "#");
    EXPECT_EQ(terminator, static_cast<uint8_t>(c.terminator));
    EXPECT_EQ(flag, c.flag_after);
    EXPECT_EQ(position, c.from + n);
  }
}

// ---- Characters in the C locale -----------------------------------------------------------------

TEST_F(CallByNumber, ClassOfTheFirstByteUpperCasesALetter) {
  // The classes are 0 for unprintable, 1 for other printable characters, 2 for a letter and 3 for
  // a digit. The flag is set when a lower-case letter was converted, so 'b' sets it and 'B' does
  // not.
  const struct {
    const char* field;
    uint8_t cls;
    char first_after;
    uint8_t flag;
  } cases[] = {
      {"b", 2, 'B', 1}, {"B", 2, 'B', 0}, {"5", 3, '5', 0},
      {"#", 1, '#', 0}, {"\x07", 0, '\x07', 0}, {"\x7F", 0, '\x7F', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.field, 1));
    // The zero count is what selects the class answer; any other count would return a mask.
    uint8_t flag = 0, count = 0;
    uint8_t field[2] = {static_cast<uint8_t>(c.field[0]), 'b'};
    EXPECT_EQ(_zKiD7C7(&flag, &count, field), 0);
    EXPECT_EQ(count, c.cls);
    EXPECT_EQ(field[0], static_cast<uint8_t>(c.first_after));
    EXPECT_EQ(field[1], 'b') << "only the first byte is looked at";
    EXPECT_EQ(flag, c.flag);
  }
}

// A mask is 9, plus 1 for ASCII bytes, 2 for printable single bytes above 0x7F and 4 for
// double-byte characters. A byte that fits none of these gives 9 alone, whatever else is in the
// field.
TEST_F(CallByNumber, ClassMaskOfASingleByteCodePage) {
  EXPECT_EQ(c7(3, "AB1"), 10);
  EXPECT_EQ(c7(2, "\x07 "), 10) << "control bytes are ASCII";
  // The literal is in two parts because a hexadecimal escape takes in every hex digit that
  // follows, and 'B' is one. The same holds for the other split literals.
  EXPECT_EQ(c7(3, "A\xE9" "B"), 9) << "the C locale has no printable byte above 0x7F";
  // 5 is neither of the values the class answer gives the flag, so any write to it would show.
  uint8_t flag = 5;
  EXPECT_EQ(c7(2, "ab", &flag), 10);
  EXPECT_EQ(flag, 5) << "a mask leaves the field and flag alone";
}

TEST_F(CallByNumber, UnprintableBytesBecomeCarets) {
  // A space counts as printable and stays, while 0x7F and, in this locale, 0xE9 do not.
  EXPECT_EQ(de("A\x01" "B\x7F\xE9 z"), "A^B^^ z");
  // Only the length given is looked at.
  std::string field = "\x01\x01";
  const Be16 one(1);
  _zKiD7DE(reinterpret_cast<uint8_t*>(field.data()), one.b);
  EXPECT_EQ(field, "^\x01");
}

// ---- x"A1" --------------------------------------------------------------------------------------

TEST_F(CallByNumber, A1FunctionOneKeepsNoByteOfASingleByteCodePage) {
  // Function 1 clears the first byte unless it is a double-byte lead byte, and leaves the second
  // alone. With no lead bytes in the C locale, even 0x82 is cleared.
  for (uint8_t byte : {0x82, 0x41, 0x00}) {
    uint8_t value[2] = {byte, 0x77};
    const uint8_t function = 1;
    EXPECT_EQ(_zKiD7A1(&function, value), 0);
    EXPECT_EQ(hex(value, 2), "0077") << hex(&byte, 1);
  }
}

TEST_F(CallByNumber, A1WithoutAProgramReadsTheBuiltInTable) {
  // The first byte of the value is the index, and the two-byte entry replaces both bytes.
  // Functions 2 and 3 give the same answer here because, without a calling program, both read the
  // built-in table.
  const struct {
    uint8_t byte;
    const char* entry;
  } cases[] = {{0x00, "0000"}, {0x41, "2020"}, {0x7F, "FFFF"}, {0xFF, "FFFF"}, {0x80, "2020"}};
  for (const auto& c : cases) {
    for (uint8_t function : {2, 3}) {
      uint8_t value[2] = {c.byte, 0x77};
      EXPECT_EQ(_zKiD7A1(&function, value), 0);
      EXPECT_EQ(hex(value, 2), c.entry) << hex(&c.byte, 1) << " function " << int{function};
    }
  }
}

// The order of the calls matters: the program keeps its table from one call to the next, so the
// reset by function 3 is seen by the reads after it. Entry 0x00 shows the change because it is
// 2020 in the live table and 0000 in the built-in one.
TEST_F(CallByNumber, A1FunctionThreeResetsTheProgramsTableNotTheLiveOne) {
  const unsigned char* live = rt_mbcs_dbcs_table();
  // 256 entries of two bytes each. The contents are saved as text because the pointer alone would
  // not show a change made in place.
  const std::string live_before = hex(live, 512);
  EXPECT_EQ(a1_from_program(2, 0x00), "2020") << "the program starts with the live table";
  EXPECT_EQ(a1_from_program(3, 0x41), "2020");
  EXPECT_EQ(a1_from_program(2, 0x00), "0000") << "the program now has the built-in table";
  EXPECT_EQ(a1_from_program(2, 0x7F), "FFFF");
  EXPECT_EQ(rt_mbcs_dbcs_table(), live);
  EXPECT_EQ(hex(live, 512), live_before);
  EXPECT_EQ(hex(rt_sbcs_to_dbcs_table, 2), "2020");
}

// ---- Other code pages (in child processes) ------------------------------------------------------

TEST_F(CallByNumber, DoubleByteCodePage) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "ShiftJis"); }

// The DISABLED_ prefix keeps GoogleTest from running this in an ordinary run. DoubleByteCodePage
// names it for the child process, so the two names must stay in step.
TEST_F(CallByNumber, DISABLED_ShiftJis) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  const uint8_t one = 1;
  uint8_t value[2] = {0x82, 0x77};
  EXPECT_EQ(_zKiD7A1(&one, value), 0);
  EXPECT_EQ(hex(value, 2), "8277") << "a lead byte is kept";
  value[0] = 0x41;
  EXPECT_EQ(_zKiD7A1(&one, value), 0);
  EXPECT_EQ(hex(value, 2), "0077");

  // The program reads the live full-width table until it resets its own to the built-in one.
  EXPECT_EQ(a1_from_program(2, 'A'), "8260");
  EXPECT_EQ(a1_from_program(3, 'A'), "2020");
  EXPECT_EQ(a1_from_program(2, 'A'), "2020");
  // Entries are two bytes wide, hence the doubled index. The live entry still holds the full-width
  // letter after the program's own table was reset.
  EXPECT_EQ(hex(rt_mbcs_dbcs_table() + 2 * 'A', 2), "8260");

  EXPECT_EQ(c7(3, "AB1"), 10);
  EXPECT_EQ(c7(4, "\x82\xA0" "A\xB1"), 9 + 1 + 2 + 4) << "kanji, ASCII and half-width katakana";
  EXPECT_EQ(c7(3, "A\x82\xA0"), 9 + 1 + 4);
  EXPECT_EQ(c7(2, "A\x82"), 9 + 1 + 4) << "a lead byte as the last byte";
  EXPECT_EQ(c7(3, "\x82 B"), 9) << "a lead byte before a byte it cannot pair with";
  // 0xA0 is neither a lead byte nor a half-width katakana in Shift-JIS, so it adds nothing to 9.
  EXPECT_EQ(c7(1, "\xA0"), 9);

  uint8_t flag = 0, count = 0;
  // The count is still 0 here, so this asks for the class of the first byte and not for a mask.
  uint8_t lead[3] = {0x82, 0xA0, 0};
  EXPECT_EQ(_zKiD7C7(&flag, &count, lead), 0);
  EXPECT_EQ(count, 1) << "a lead byte begins a printable character";

  // A valid pair and the katakana 0xB1 stay. The second 0x82 is followed by a space, which cannot
  // complete it, so it alone becomes a caret and the space is kept.
  EXPECT_EQ(de("\x82\xA0" "A\x01\x82 \xB1"), "\x82\xA0" "A^^ \xB1");
}

TEST_F(CallByNumber, SingleBytePathsOfUtf8) { EXPECT_CHILD_PASSES("C.UTF-8", "Utf8"); }

TEST_F(CallByNumber, DISABLED_Utf8) {
  CHILD_LOCALE_OR_SKIP("C.UTF-8");
  // 0xC3 followed by 0xA1 is one two-byte character here, but not a double-byte lead byte.
  const uint8_t one = 1;
  uint8_t value[2] = {0xC3, 0xA1};
  EXPECT_EQ(_zKiD7A1(&one, value), 0);
  EXPECT_EQ(hex(value, 2), "00A1");
  // A two-byte UTF-8 character counts neither as a printable single byte nor as a double-byte
  // character, so the mask is 9 despite the 'A'.
  EXPECT_EQ(c7(3, "A\xC3\xA9"), 9);
  // C3 A9 is complete and stays, while the C3 at the end has no second byte and becomes a caret.
  EXPECT_EQ(de("\xC3\xA9\x01" "A\xC3"), "\xC3\xA9^A^") << "characters are stepped whole";
}

TEST_F(CallByNumber, SingleByteCodePage) { EXPECT_CHILD_PASSES("fr_FR.ISO-8859-1", "Latin1"); }

TEST_F(CallByNumber, DISABLED_Latin1) {
  CHILD_LOCALE_OR_SKIP("fr_FR.ISO-8859-1");
  // The same bytes give 9 in the C locale. Here 0xE9 is a printable letter, which adds 2 to the 1
  // for ASCII.
  EXPECT_EQ(c7(3, "A\xE9" "B"), 9 + 1 + 2);
  EXPECT_EQ(c7(2, "A\x85"), 9) << "a control byte above 0x7F";
  EXPECT_EQ(de("\xE9\x85" "A"), "\xE9^A");
}

// ---- Functions and routines that are errors -----------------------------------------------------

TEST_F(CallByNumber, X89DoesNothing) { EXPECT_EQ(_zKiD789(), 0); }

// The function numbers lie just outside what the other tests use: 0 and 4 around x"A1"'s 1 to 3,
// and 7 after x"F6"'s 0 to 6.
TEST_F(CallByNumber, FunctionsNotProvidedAreError164NamingTheRoutine) {
  const struct {
    const char* routine;
    // A plain function pointer is enough because the lambdas capture nothing; each one declares
    // its own operands.
    void (*call)();
  } cases[] = {
      {"8B", [] { _zKiD78B(); }},
      {"A1", [] {
         const uint8_t function = 4;
         uint8_t value[2] = {};
         _zKiD7A1(&function, value);
       }},
      {"A1", [] {
         const uint8_t function = 0;
         uint8_t value[2] = {};
         _zKiD7A1(&function, value);
       }},
      {"AD", [] {
         const uint8_t function = 4;
         const uint8_t value[2] = {};
         _zKiD7AD(&function, value);
       }},
      {"F6", [] {
         const uint8_t function = 7;
         uint8_t a[4] = {}, b[4] = {}, control[4] = {};
         _zKiD7F6(&function, a, b, control);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    // The call runs in a child process, since the error ends the process with status 32. The text
    // is matched against the child's standard error, and a routine that returned instead would
    // fail the test.
    EXPECT_EXIT(c.call(), ExitedWithCode(32),
                testing::AllOf(HasSubstr("error code: 164,"),
                               HasSubstr(std::string("(in x\"") + c.routine + "\" routine)")));
  }
}

}  // namespace
