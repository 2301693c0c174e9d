// De-editing, numeric text parsing and typed data items through their entries: the de-editor
// against the edit engine's own output, the parser's modes and limits, and the typed-item
// operations' tables, same-form paths, size test and division by zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cobgen.h"
#include "cobtyped.h"
#include "rts/core/rttune.h"
#include "rts/gencode/crtn47.h"
#include "rts/gencode/crtn83.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/xenum.h"
#include "rts/loader/ldrecords.h"
#include "rts/gencode/tests/editpic.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using gencode_test::compile_picture;
using gencode_test::EditPicture;

// The accumulator's value as text: sign, digits, decimal point ("-12.5", "0").
std::string value_of(const DecimalAccumulator& acc) {
  // Zero has its own exponent mark and is answered before the sign is looked at, so the text is
  // never "-0".
  if (acc.exponent == kExpZero) return "0";
  std::string digits;
  // Digits lie two to a byte: digit j is in byte j / 2, in the high nibble when j is odd. Going
  // down from the top digit gives them in reading order.
  for (int j = kAccDigits - 1; j >= 0; --j) {
    digits += static_cast<char>('0' + ((acc.digits[j / 2] >> (j & 1 ? 4 : 0)) & 0x0F));
  }
  // The count of digits before the decimal point, zero or negative for small values: digits 5 with
  // -1 here are 0.05. It counts from the top digit, which must be non-zero, as leading zeros are
  // not dropped.
  int integer = acc.exponent - kExpBias;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  std::string out;
  if (integer <= 0) {
    out = "0." + std::string(static_cast<size_t>(-integer), '0') + digits;
  } else {
    // The trailing zeros were taken off above, so those before the point must be put back: digits
    // 15 with integer 4 become 1500.
    if (static_cast<int>(digits.size()) < integer) digits.append(integer - digits.size(), '0');
    out = digits.substr(0, integer);
    if (static_cast<int>(digits.size()) > integer) out += "." + digits.substr(integer);
  }
  return (acc.form & kFormNegative ? "-" : "") + out;
}

class DeeditFixture : public GencodeFixture {
 protected:
  DeeditFixture() {
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }
  // The item de-edited by _zK8302 through the picture.
  int32_t deedit(const EditPicture& p, const std::string& item) {
    int32_t r = 0;
    run([&] {
      // The item and the picture program are both handed over by their ends, one past the last
      // byte. The item's length is not passed, so the string must be as wide as the picture. The
      // scale is 20 less the decimals: two decimals give 18.
      r = _zK8302(reinterpret_cast<const unsigned char*>(item.data()) + item.size(),
                  static_cast<int32_t>(p.flags), 20 - p.decimals,
                  p.program.data() + p.program.size(), frame());
    });
    return r;
  }
  int32_t parse(const std::string& text, uint32_t options, uint8_t form = kFormNormal) {
    return crtn_numeric_text_parse(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int32_t>(text.size()), frame(), &acc_a(), form,
                                   nullptr, 0, options, kEditSymbolsAscii);
  }
  // The answer of test mode, which A holds as an integer.
  int32_t test_mode(const std::string& text, uint32_t options, uint8_t form = kFormNormal) {
    // In test mode the call itself answers 0 even for text that does not parse; the finding is a
    // number left in A.
    EXPECT_EQ(parse(text, options | kParseTest, form), 0);
    const std::string v = value_of(acc_a());
    return std::stoi(v);
  }
};

// A refused item answers 1, leaves zero in A and sets kStatusNotValid. An accepted one is read by
// its picture: 1,234,567.50 under two decimals is 123456750 at scale 18, and value_of shows it
// without the last zero. Two spaces in the place of DB mean a positive value.
TEST_F(DeeditFixture, DeeditsEditedItems) {
  const struct {
    const char* picture;
    const char* item;
    int32_t result;
    const char* value;
    bool blank_when_zero = false;
  } rows[] = {
      {"ZZ,ZZ9", "     5", 0, "5"},
      {"ZZ,ZZ9", "10,005", 0, "10005"},
      {"ZZ,ZZ9", "   ,05", 1, "0"},  // a comma where a Z takes a digit or a space
      {"ZZ.ZZ", "     ", 0, "0", true},
      {"999", " 12", 1, "0"},
      {"-ZZZ,ZZZ,ZZ9.99", "-  1,234,567.50", 0, "-1234567.5"},
      {"$$$,$$9.99", " $1,234.50", 0, "1234.5"},
      {"+++9", "  -5", 0, "-5"},
      {"ZZ9CR", " 12CR", 0, "-12"},
      {"ZZ9DB", " 12  ", 0, "12"},
      {"+9.99E+99", "+1.23E+02", 0, "123"},
      {"+++9", "1234", 1, "0"},  // the floating sign never began
  };
  for (const auto& row : rows) {
    const EditPicture p = compile_picture(row.picture, row.blank_when_zero);
    EXPECT_EQ(deedit(p, row.item), row.result) << row.picture << " [" << row.item << "]";
    EXPECT_EQ(value_of(acc_a()), row.value) << row.picture << " [" << row.item << "]";
    EXPECT_EQ(acc_a().status, row.result ? kStatusNotValid : 0) << row.picture;
  }
}

// The same item is tried while bits are added to the header: refused with none, still refused with
// the compile flag and the state, read as 012 once the attribute bit joins them. The settings stay
// in header_, so the order matters.
TEST_F(DeeditFixture, SpaceAsZeroNeedsAllThreeHeaderBits) {
  const EditPicture p = compile_picture("999");
  EXPECT_EQ(deedit(p, " 12"), 1);
  header_.compile_flags = kCompileSpaceZero;
  header_.state = kStateSpaceZero;
  EXPECT_EQ(deedit(p, " 12"), 1);
  header_.attributes = 0x01;
  EXPECT_EQ(deedit(p, " 12"), 0);
  EXPECT_EQ(value_of(acc_a()), "12");
}

TEST_F(DeeditFixture, ExternalFloatingPointFromTheStart) {
  const EditPicture p = compile_picture("+9.9E+99");
  const std::string item = "+1.5E+03";
  int32_t r = -1;
  run([&] {
    // Unlike the helper above, this entry takes the item and the program by their starts, and only
    // the low eight bits of the flags.
    r = _zKa602(reinterpret_cast<const unsigned char*>(item.data()),
                static_cast<int32_t>(p.flags & 0xFF), p.program.data(), frame());
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(value_of(acc_a()), "1500");
}

// Every value the engine edits with all its digits de-edits back to it.
TEST_F(DeeditFixture, EngineOutputDeeditsBack) {
  // The value is both input and expected text, so it must be written as value_of writes it: 0.05,
  // not .05 or 0.050.
  const struct {
    const char* picture;
    const char* value;
    bool blank_when_zero = false;
  } rows[] = {
      {"ZZ,ZZ9", "5"}, {"ZZ,ZZ9", "10005"}, {"ZZ,ZZ9", "105"}, {"-ZZZ,ZZZ,ZZ9.99", "-1234567.5"},
      {"-ZZZ,ZZZ,ZZ9.99", "0.05"}, {"$ZZ9", "0"}, {"**.**", "0"}, {"**,**9.99", "12.3"},
      {"+++9", "123"}, {"+++9", "-5"}, {"---9", "5"}, {"$$$,$$9.99", "1234.5"},
      {"$$$,$$9.99", "0"}, {"ZZ9CR", "-12"}, {"ZZ9CR", "12"}, {"ZZ9DB", "-12"},
      {"ZZ.ZZ", "0", true}, {"ZZ.ZZ", "0.05", true}, {"99/99/99", "123199"}, {"9B9B0", "12"},
      {"+9.99E+99", "123"}, {"-9.99E-99", "-0.00123"},
  };
  for (const auto& row : rows) {
    EditPicture p = compile_picture(row.picture, row.blank_when_zero);
    // Edit the value through the accumulator, then read it back.
    const std::string value = row.value;
    std::string digits;
    int decimals = 0;
    bool point = false;
    // Splits the text into digits and decimals. point adds 0 before the decimal point and 1 after
    // it: 12.3 gives 123 with one decimal, 0.05 gives 005 with two.
    for (char c : value) {
      if (c == '.') point = true;
      if (c >= '0' && c <= '9') digits += c, decimals += point;
    }
    // A negative value carries its sign on the last digit as zone 7, 0x35 becoming 0x75, so this
    // has to wait until the digits are collected.
    if (value[0] == '-') digits.back() = static_cast<char>(digits.back() + 0x40);
    crtn_acc_load_display(reinterpret_cast<const unsigned char*>(digits.data()) + digits.size(),
                          static_cast<int32_t>(digits.size()), 20 - decimals, &acc_a(),
                          static_cast<uint8_t>(digits.back()));
    // Filled with # so that a position the engine left unwritten would show in the item.
    std::string item(static_cast<size_t>(p.width), '#');
    // Three things share one argument: the digit count from bit 0, the exponent digits from bit 6
    // and the picture flags from bit 16. The digit count must stay below 64 or it would run into
    // the exponent digits.
    _zK4602(p.program.data() + p.program.size(), reinterpret_cast<unsigned char*>(item.data()) + item.size(),
            p.digits | p.exponent_digits << 6 | static_cast<int32_t>(p.flags << 16),
            20 - p.decimals, frame());
    EXPECT_EQ(deedit(p, item), 0) << row.picture << " [" << item << "]";
    EXPECT_EQ(value_of(acc_a()), value == "-0" ? "0" : value) << row.picture << " [" << item << "]";
  }
}

// A refused text answers kParseInvalid and leaves zero in A. The options decide much of it: "1 2"
// is refused without any, but gives 12 with kParseEdited. kParseCreditPositive turns 5CR into +5,
// while 5DB stays negative. "+12-" is refused for its two signs.
TEST_F(DeeditFixture, ParsesText) {
  const struct {
    const char* text;
    uint32_t options;
    int32_t status;
    const char* value;
  } rows[] = {
      {"  -12.50 ", 0, 0, "-12.5"},
      {"1 2", 0, kParseInvalid, "0"},
      {"1 2", kParseEdited, 0, "12"},
      {"1.2.3", 0, kParseInvalid, "0"},
      {"5CR", kParseTrailingSign, 0, "-5"},
      {"5CR", kParseTrailingSign | kParseCreditPositive, 0, "5"},
      {"5DB", kParseTrailingSign, 0, "-5"},
      {"5DB", kParseTrailingSign | kParseCreditPositive, 0, "-5"},
      {"5cr", kParseTrailingSign | kParseFoldCase, 0, "-5"},
      {"1,234.5", kParseSeparators, 0, "1234.5"},
      {"1,234", 0, kParseInvalid, "0"},
      {"0.050", 0, 0, "0.05"},
      {"1.5E+3", kParseExponent, 0, "1500"},
      {"+12-", 0, kParseInvalid, "0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse(row.text, row.options), row.status) << row.text;
    EXPECT_EQ(value_of(acc_a()), row.value) << row.text;
  }
}

// 0 means a good text. A positive answer is the place of the first bad character counted from 1,
// or one past the end when no digit was found: 3 for 12X4, 4 for three spaces. -1 and -2 tell an
// exponent too large and one too small.
TEST_F(DeeditFixture, TestModeAnswersWhere) {
  EXPECT_EQ(test_mode("12X4", 0), 3);
  EXPECT_EQ(test_mode("", 0), 1);
  EXPECT_EQ(test_mode("   ", 0), 4);
  EXPECT_EQ(test_mode("12.5", 0), 0);
  EXPECT_EQ(test_mode("1E+40000", kParseExponent), -1);
  EXPECT_EQ(test_mode("1E-40000", kParseExponent), -2);
  // The fourth digit of the exponent is the seventh character, hence 7.
  EXPECT_EQ(test_mode("1E+4000", kParseExponent, kFormNormal | kFormRange99), 7);  // 3 digits at most
  const std::string digits32(32, '7');
  EXPECT_EQ(test_mode(digits32, 0), 0);
  EXPECT_NE(test_mode(digits32, 0, kFormFloat), 0);
}

// The table covers 0x80 to 0xBF, hence the index c - 0x80. An entry is the bit between the cases
// in EBCDIC: 0x81 is a small a, 0xC1 the capital. The letters lie in three runs, and the gaps
// between them must hold 0.
TEST_F(DeeditFixture, CaseTableFoldsEbcdicLetters) {
  for (int c = 0x80; c < 0xC0; ++c) {
    const bool lower = (c >= 0x81 && c <= 0x89) || (c >= 0x91 && c <= 0x99) ||
                       (c >= 0xA2 && c <= 0xA9);
    EXPECT_EQ(if_ebcdic_case_table[c - 0x80], lower ? 0x40 : 0) << std::hex << c;
  }
}

// --- Typed items ---------------------------------------------------------------------------------

struct TypedItem {
  // The descriptor points into these bytes. A copied TypedItem would have its own bytes but still
  // point at the first one's, so items must be built in place or moved, not copied.
  std::vector<unsigned char> bytes;
  TypedItemDescriptor d{};
  TypedItem(std::vector<unsigned char> b, uint32_t type, int32_t digits, int32_t scale = 20)
      : bytes(std::move(b)) {
    d.first = bytes.data();
    d.length = static_cast<int32_t>(bytes.size());
    d.end = bytes.data() + bytes.size();
    d.digits = digits;
    d.scale = scale;
    d.type = type;
  }
  // The whole length is taken as the digit count. For an item with a sign byte of its own the
  // caller has to lower it by one.
  static TypedItem display(const std::string& s, uint32_t type = 18) {
    return TypedItem(std::vector<unsigned char>(s.begin(), s.end()), type,
                     static_cast<int32_t>(s.size()));
  }
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

using TypedFixture = DeeditFixture;
using TypedDeathTest = DeeditFixture;

TEST_F(TypedFixture, PackedSignDMovedToSignFGetsF) {
  TypedItem source({0x12, 0x3D}, 12, 3), target({0x00, 0x00}, 14, 3);
  run([&] { xe_num_move(&source.d, &target.d, frame()); });
  EXPECT_EQ(target.bytes, (std::vector<unsigned char>{0x12, 0x3F}));
}

// The answer has the sign of the second item minus the first. The last call repeats the first one
// with kTypeNoFastPath, so both ways through the compare must agree.
TEST_F(TypedFixture, CompareAnswersHowTheSecondStands) {
  TypedItem five = TypedItem::display("5"), seven = TypedItem::display("7");
  EXPECT_GT(xe_num_compare(&five.d, &seven.d, frame()), 0);
  EXPECT_LT(xe_num_compare(&seven.d, &five.d, frame()), 0);
  five.d.type |= kTypeNoFastPath;
  EXPECT_GT(xe_num_compare(&five.d, &seven.d, frame()), 0);
}

TEST_F(TypedFixture, GetIntBySignedness) {
  TypedItem s({0xFF, 0xFE}, 0, 4), u({0xFF, 0xFE}, 2, 4);
  EXPECT_EQ(xe_num_get_int(&s.d), -2);
  EXPECT_EQ(xe_num_get_int(&u.d), 65534);
  // Display items by their sign's place, the sign letters read as the digits they stand for.
  const struct {
    // The sign letter is also a digit. In 123t the t is 0x74, a 4 under the negative zone 7. Under
    // codes 20 and 21, J is -1, R is -9 and the braces are zeros, so "12}" is -120.
    const char* text;
    uint32_t code;
    int32_t value;
  } rows[] = {{"1234", 18, 1234}, {"123t", 16, -1234}, {"t234", 17, -4234}, {"123-", 24, -123},
              {"-123", 25, -123}, {"12{", 20, 120},    {"12}", 20, -120},   {"J23", 21, -123},
              {"A5", 21, 15},     {"}5", 21, -5},      {"0R", 20, -9}};
  for (const auto& row : rows) {
    TypedItem d = TypedItem::display(row.text, row.code);
    // "123-" is four bytes long but has three digits, while display() counted four.
    if (row.code == 24 || row.code == 25) --d.d.digits;
    EXPECT_EQ(xe_num_get_int(&d.d), row.value) << row.text;
  }
}

TEST_F(TypedFixture, LoadIntoBLeavesA) {
  TypedItem digits = TypedItem::display("00042", 0x98);
  // The pattern goes in before A is copied; if A held only zeros, an entry that cleared it would
  // not be noticed.
  fill_work(0x5A);
  const DecimalAccumulator before = acc_a();
  run([&] { xe_num_load_b(&digits.d, frame(), 0); });
  EXPECT_EQ(value_of(acc_b()), "42");
  EXPECT_EQ(std::memcmp(&acc_a(), &before, sizeof before), 0);
}

// xe_num_load_a refuses code 48, as a test below shows, so this move cannot go through that load.
// Code and size are alike, and the bytes are taken over as they are.
TEST_F(TypedFixture, EbcdicDisplayOfOneFormMovesByItsBytes) {
  TypedItem source({0xF1, 0xF2}, 48, 2), target({0xF0, 0xF0}, 48, 2);
  run([&] { xe_num_move(&source.d, &target.d, frame()); });
  EXPECT_EQ(target.bytes, source.bytes);
}

// The first argument chooses the operation: 0 adds, 1 subtracts, 2 multiplies, 3 divides. The
// second item is operand and target, and the last argument asks for the size test.
TEST_F(TypedFixture, AddWithTheSizeTest) {
  TypedItem one = TypedItem::display("001");
  TypedItem sum = TypedItem::display("998");
  EXPECT_EQ(xe_num_add(0, &one.d, &sum.d, frame(), 1), 0);
  EXPECT_EQ(sum.text(), "999");
  // 999 + 1 needs four digits, so the call answers 1, keeps 999 and sets the bit checked below.
  EXPECT_EQ(xe_num_add(0, &one.d, &sum.d, frame(), 1), 1);
  EXPECT_EQ(sum.text(), "999");
  EXPECT_EQ(*work(kWorkSizeError) & kSizeErrorBit, kSizeErrorBit);
  TypedItem three = TypedItem::display("003");
  // Without the size test the high digits are cut off: 2997 leaves 997, and the answer is still 0.
  EXPECT_EQ(xe_num_add(2, &three.d, &sum.d, frame(), 0), 0);  // 999 x 3 truncated
  EXPECT_EQ(sum.text(), "997");
}

TEST_F(TypedFixture, DivisionByZeroKeepsTheItemUnderTheSizeTest) {
  TypedItem zero = TypedItem::display("000"), item = TypedItem::display("123");
  record_.flags = kRecDivideByZeroCheck;  // the switch that makes it fatal is off by default
  // Here division by zero acts like a result that does not fit: the answer is 1 and nothing is
  // stored.
  EXPECT_EQ(xe_num_add(3, &zero.d, &item.d, frame(), 1), 1);
  EXPECT_EQ(item.text(), "123");
}

TEST_F(TypedDeathTest, BadCodesRaiseTwoHundred) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TypedItem item = TypedItem::display("1", 58);
  EXPECT_EXIT(xe_num_test(&item.d, &header_, 0), ::testing::ExitedWithCode(32), "");
  // The item can be changed between the checks, as each call runs in a child process and nothing
  // it does comes back.
  item.d.type = 32;
  EXPECT_EXIT(xe_num_get_int(&item.d), ::testing::ExitedWithCode(32), "");
  item.d.type = 48;
  EXPECT_EXIT(xe_num_load_a(&item.d, frame(), 0), ::testing::ExitedWithCode(32), "");
}

// A descriptor past the forms' limits (more than 38 digits, a packed item over 20 bytes, a binary
// one over 16, an empty one) is refused by every entry as a bad code is; the items at the limits
// load and store back unchanged.
TEST_F(TypedDeathTest, DescriptorsPastTheLimitsRaiseTwoHundred) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto sized = [](uint8_t code, int32_t length, int32_t digits) {
    return TypedItem(std::vector<unsigned char>(static_cast<size_t>(length), code < 12 ? 0 : '1'),
                     code, digits);
  };
  // The sign nibble is correct and the row gives 38 digits, so the byte length alone is out of
  // range.
  std::vector<unsigned char> packed(21, 0x11);
  packed.back() = 0x1C;
  struct {
    const char* name;
    TypedItem item;
  } rows[] = {
      {"display of 41 digits", TypedItem::display(std::string(41, '1'))},
      {"display of 39 digits", TypedItem::display(std::string(39, '1'), 16)},
      {"packed of 30 bytes", TypedItem(std::vector<unsigned char>(30, 0x11), 12, 59)},
      {"packed of 21 bytes, 38 digits", TypedItem(packed, 14, 38)},
      {"binary of 17 bytes", sized(4, 17, 0)},
      {"binary of 0 bytes", sized(2, 0, 0)},
      {"negative digits", TypedItem(std::vector<unsigned char>{'1'}, 18, -1)},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TypedItem& bad = row.item;
    TypedItem good = TypedItem::display("5");
    EXPECT_EXIT(xe_num_load_a(&bad.d, frame(), 0), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_load_b(&bad.d, frame(), 1), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_store(&bad.d, frame()), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_test(&bad.d, &header_, 0), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_get_int(&bad.d), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_move(&bad.d, &good.d, frame()), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_move(&good.d, &bad.d, frame()), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_compare(&good.d, &bad.d, frame()), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_add(0, &bad.d, &good.d, frame(), 0), ::testing::ExitedWithCode(32), "");
    EXPECT_EXIT(xe_num_add(1, &good.d, &bad.d, frame(), 1), ::testing::ExitedWithCode(32), "");
  }
}

TEST_F(TypedFixture, ItemsAtTheLimitsLoadAndStoreBack) {
  std::vector<unsigned char> packed(20, 0x98);
  // 20 bytes have room for 39 digits and the sign, so a zero top nibble leaves 38.
  packed.front() = 0x08;
  packed.back() = 0x7D;  // 38 digits, negative
  std::vector<unsigned char> binary(16, 0x11);
  binary.back() = 0x01;  // 37 digits, little-endian
  TypedItem rows[] = {
      TypedItem::display(std::string(38, '7')),
      TypedItem(packed, 12, 38),
      TypedItem(binary, 4, 38),
  };
  for (TypedItem& item : rows) {
    SCOPED_TRACE(static_cast<int>(item.d.type));
    const std::vector<unsigned char> before = item.bytes;
    xe_num_load_a(&item.d, frame(), 0);
    // Cleared in place, so the store must write each byte again. The vector must not be replaced,
    // as the descriptor points into it.
    std::fill(item.bytes.begin(), item.bytes.end(), 0);
    xe_num_store(&item.d, frame());
    EXPECT_EQ(item.bytes, before);
  }
}

TEST_F(TypedDeathTest, DivisionByZeroRaises48WhenChecked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TypedItem zero = TypedItem::display("000"), item = TypedItem::display("123");
  record_.flags = kRecDivideByZeroCheck;
  // The switch is changed inside the statement, so only in the child process, and other tests keep
  // their setting. If the division returned, the exit with 0 would make the check fail, since 32
  // is expected.
  EXPECT_EXIT(
      {
        rt_config_block.letter_switches['O' - 'A'] &= ~1;
        xe_num_add(3, &zero.d, &item.d, frame(), 1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(32), "");
}

// --- Same-form paths against the general path ----------------------------------------------------

// An item form: type code, digit count, length in bytes.
struct Form {
  uint8_t code;
  int32_t digits;
  int32_t length;
};

// Binary lengths with the most digits they hold in every signedness.
constexpr std::pair<int32_t, int32_t> kBinarySizes[] = {{1, 2}, {2, 4}, {4, 9}, {8, 18}};

bool binary_code(uint8_t code) { return code <= 11; }
bool little_endian(uint8_t code) { return code == 4 || code == 6 || code == 11; }
bool unsigned_code(uint8_t code) {
  switch (code) {
    case 2: case 3: case 6: case 10: case 11: case 14: case 18: return true;
    default: return false;
  }
}

// The sign letter of a digit: "{", "A"-"I" positive, "}", "J"-"R" negative.
char sign_letter(char digit, bool negative) {
  const int d = digit - '0';
  // Zero is handled apart, as the formula below would give the character before A or J. For 3 it
  // gives C or L.
  if (d == 0) return negative ? '}' : '{';
  return static_cast<char>((negative ? 'J' : 'A') + d - 1);
}

// v in the preferred form of the item (unsigned codes hold |v|).
std::vector<unsigned char> encode(const Form& f, int64_t v) {
  const bool negative = v < 0 && !unsigned_code(f.code);
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (binary_code(f.code)) {
    // A signed item takes the two's complement bits of v, and cutting them to the length keeps a
    // value that fits: -2 in two bytes is FF FE.
    const uint64_t bits = unsigned_code(f.code) ? magnitude : static_cast<uint64_t>(v);
    std::vector<unsigned char> b(static_cast<size_t>(f.length));
    for (int32_t i = 0; i < f.length; ++i) {
      const auto byte = static_cast<unsigned char>(bits >> (8 * i));
      b[little_endian(f.code) ? i : f.length - 1 - i] = byte;
    }
    return b;
  }
  std::string d = std::to_string(magnitude);
  if (f.code == 12 || f.code == 14) {
    std::vector<unsigned char> b(static_cast<size_t>(f.length));
    int nibble = 1;  // from the end: the sign, then the digits
    b.back() = f.code == 14 ? 0x0F : (negative ? 0x0D : 0x0C);
    // Digits go in from the right, with the sign as nibble 0. For 123 the 3 is nibble 1, the high
    // half of the last byte; 2 and 1 are nibbles 2 and 3 in the byte before, giving 12 3C. The OR
    // relies on bytes that start as zero.
    for (auto it = d.rbegin(); it != d.rend(); ++it, ++nibble) {
      const int shift = nibble & 1 ? 4 : 0;
      b[b.size() - 1 - nibble / 2] |= static_cast<unsigned char>((*it - '0') << shift);
    }
    return b;
  }
  // Pads to the full width. v must not have more digits than the form, or the unsigned difference
  // would wrap round to a huge count.
  d.insert(0, static_cast<size_t>(f.digits) - d.size(), '0');
  switch (f.code) {
    case 16: if (negative) d.back() += 0x40; break;
    case 17: if (negative) d.front() += 0x40; break;
    case 20: d.back() = sign_letter(d.back(), negative); break;
    case 21: d.front() = sign_letter(d.front(), negative); break;
    case 24: d += negative ? '-' : '+'; break;
    case 25: d.insert(0, 1, negative ? '-' : '+'); break;
    default: break;
  }
  return {d.begin(), d.end()};
}

// A random form of the code.
Form random_form(std::mt19937& gen, uint8_t code) {
  if (binary_code(code)) {
    // The digit count stays within what the length holds even when signed: 999999999 is below
    // 2^31, so four bytes take nine digits.
    const auto [length, most] = kBinarySizes[gen() % 4];
    return {code, 1 + static_cast<int32_t>(gen() % most), length};
  }
  const int32_t digits = 1 + static_cast<int32_t>(gen() % 17);
  if (code == 12 || code == 14) return {code, digits, digits / 2 + 1};
  return {code, digits, digits + (code == 24 || code == 25)};
}

int64_t power10(int32_t n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}
// A random value of at most `digits` digits (nonnegative for an unsigned code).
int64_t random_value(std::mt19937& gen, uint8_t code, int32_t digits) {
  // The number of digits is drawn first, then a value below that power of ten, so short values
  // come up often and not only full-length ones.
  const auto m = static_cast<int64_t>(std::uniform_int_distribution<uint64_t>(
      0, static_cast<uint64_t>(power10(1 + static_cast<int32_t>(gen() % digits)) - 1))(gen));
  return unsigned_code(code) || gen() % 2 ? m : -m;
}

// Two copies of an item, one asking for the general path (option 0x400).
struct ItemPair {
  TypedItem fast, slow;
  ItemPair(const Form& f, int64_t v, int32_t scale, uint32_t options = 0)
      : fast(encode(f, v), f.code | options, f.digits, scale),
        slow(encode(f, v), f.code | options | kTypeNoFastPath, f.digits, scale) {}
};

// The same-form pairs of codes: every fast path of move, compare and add, and pairs that only
// look alike (leading signs of different lengths, signed into unsigned binary).
struct CodePair {
  uint8_t source, target;
};
constexpr CodePair kMovePairs[] = {
    {16, 16}, {17, 17}, {18, 18}, {20, 20}, {21, 21}, {24, 24}, {25, 25}, {18, 16}, {18, 17},
    {12, 12}, {12, 14}, {14, 12}, {14, 14}, {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},
    {6, 6},   {10, 10}, {11, 11}, {0, 2},   {2, 0},   {1, 3},   {3, 1},   {4, 6},   {6, 4}};
constexpr uint8_t kSameCodes[] = {16, 17, 18, 20, 24, 12, 14, 0, 1, 2, 3, 4, 6, 10, 11};

TEST_F(TypedFixture, SameFormPathsGiveWhatTheGeneralPathGives) {
  std::mt19937 gen(3524);
  // 18 to 20, that is two decimals to none; one draw serves both items of a case.
  const auto scale = [&] { return 18 + static_cast<int32_t>(gen() % 3); };
  for (int round = 0; round < 200; ++round) {
    for (const auto& [sc, tc] : kMovePairs) {
      const Form s = random_form(gen, sc), t = random_form(gen, tc);
      const int32_t sk = scale();
      // Limited to the shorter item, so the move loses no digits.
      const int64_t v = random_value(gen, sc, std::min(s.digits, t.digits));
      ItemPair source(s, v, sk), target(t, 0, sk);
      xe_num_move(&source.fast.d, &target.fast.d, frame());
      xe_num_move(&source.fast.d, &target.slow.d, frame());
      ASSERT_EQ(target.fast.bytes, target.slow.bytes)
          << "move " << int{sc} << " -> " << int{tc} << " of " << v;
    }
    for (const uint8_t code : kSameCodes) {
      const Form a = random_form(gen, code), b = random_form(gen, code);
      const int32_t sk = scale();
      const int64_t x = random_value(gen, code, a.digits), y = random_value(gen, code, b.digits);
      // Code 14 has the sign nibble F throughout, so it takes the option each time. Code 12 takes
      // it only when both values are non-negative and both nibbles are C; a negative item would
      // carry D.
      const uint32_t bytes = code == 14 || (code == 12 && x >= 0 && y >= 0 && gen() % 2)
                                 ? kTypePackedBytes
                                 : 0;
      ItemPair first(a, x, sk, bytes), second(b, y, sk, bytes);
      const int32_t fast = xe_num_compare(&first.fast.d, &second.fast.d, frame());
      const int32_t slow = xe_num_compare(&first.fast.d, &second.slow.d, frame());
      // Only the order is checked, as -1, 0 or 1, so the two paths may answer different amounts.
      ASSERT_EQ((fast > 0) - (fast < 0), (slow > 0) - (slow < 0))
          << "compare " << int{code} << ": " << x << ", " << y;
      for (const int32_t op : {0, 1}) {
        // Results that fit the second item.
        const int64_t r = op == 0 ? y + x : y - x;
        // With two digits, 95 + 7 = 102 is skipped, while 95 - 7 = 88 is tried.
        if ((r < 0 ? -r : r) >= power10(b.digits)) continue;
        // A new pair for each operation, since the call stores its result over y.
        ItemPair sum(b, y, sk);
        xe_num_add(op, &first.fast.d, &sum.fast.d, frame(), 0);
        xe_num_add(op, &first.fast.d, &sum.slow.d, frame(), 0);
        ASSERT_EQ(sum.fast.bytes, sum.slow.bytes)
            << (op ? "subtract " : "add ") << int{code} << ": " << y << ", " << x;
      }
    }
  }
}

TEST_F(TypedFixture, CopyPathOnlyWithValidationOff) {
  // The space among the digits tells the two ways apart: a byte copy keeps it, while reading it as
  // a digit turns it into 0.
  TypedItem source = TypedItem::display("1 3", 0x12 | kTypeNoFastPath);
  TypedItem target = TypedItem::display("000", 0x12 | kTypeNoFastPath);
  // The configuration outlives this test. The checks below are EXPECTs, which go on after a
  // mismatch, so the line that restores the switch is still reached.
  const uint8_t saved = rt_config_block.letter_switches['F' - 'A'];
  rt_config_block.letter_switches['F' - 'A'] = 0;
  xe_num_move(&source.d, &target.d, frame());
  EXPECT_EQ(target.text(), "1 3");
  rt_config_block.letter_switches['F' - 'A'] = 1;
  xe_num_move(&source.d, &target.d, frame());
  EXPECT_EQ(target.text(), "103");
  rt_config_block.letter_switches['F' - 'A'] = saved;
}

}  // namespace
