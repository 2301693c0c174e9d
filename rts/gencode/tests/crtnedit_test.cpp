// Numeric, alphanumeric and DBCS editing through the entries, case by case: the edit engine's
// suppression, floating symbols, CR/DB, zero replacement and exponent handling, the program's own
// characters, the digit-string preparation of each source, and the two smaller engines (the DBCS
// one also under Shift-JIS, in a child process). Destinations lie between guard bytes and the work
// area is checked after each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobinit.h"
#include "rts/core/rtmbcs.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/tests/editpic.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/locale_child.h"

namespace {

using gencode_test::compile_picture;
using gencode_test::EditPicture;
using gencode_test::FencedItem;

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class EditFixture : public GencodeFixture {
 protected:
  EditFixture() {
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }

  // "-1234567.5" into accumulator A.
  void load_a(const std::string& value) {
    std::string digits;
    int decimals = 0;
    bool point = false;
    for (char c : value) {
      if (c == '.') point = true;
      if (c >= '0' && c <= '9') {
        digits += c;
        decimals += point;
      }
    }
    if (value[0] == '-') digits.back() = static_cast<char>(digits.back() + 0x40);
    crtn_acc_load_display(reinterpret_cast<const unsigned char*>(digits.data()) + digits.size(),
                          static_cast<int32_t>(digits.size()), 20 - decimals, &acc_a(),
                          static_cast<uint8_t>(digits.back()));
  }

  static int32_t lengths(const EditPicture& p) {
    return p.digits | p.exponent_digits << 6 | static_cast<int32_t>(p.flags << 16);
  }

  // A edited into the picture by _zK4602 (or the entry given).
  std::string edit_a(const EditPicture& p, decltype(&_zK4602) entry = _zK4602) {
    FencedItem target(static_cast<size_t>(p.width), '#');
    run([&] {
      entry(p.program.data() + p.program.size(), target.end(), lengths(p), 20 - p.decimals,
            frame());
    });
    EXPECT_TRUE(target.intact()) << p.text;
    return text_of(target.item());
  }
};

// The engine's rules, each row one picture and value through accumulator A.
TEST_F(EditFixture, EditsTheAccumulatorByThePicture) {
  const struct {
    const char* picture;
    const char* value;
    const char* expected;
    bool blank_when_zero = false;
  } rows[] = {
      {"ZZ,ZZ9", "5", "     5"},
      {"ZZ,ZZ9", "10005", "10,005"},
      {"ZZ,ZZ9", "105", "   105"},              // the separator suppressed with the zeros
      {"-ZZZ,ZZZ,ZZ9.99", "-1234567.5", "-  1,234,567.50"},
      {"-ZZZ,ZZZ,ZZ9.99", "0.05", "           0.05"},
      {"-ZZZ,ZZZ,ZZ9.99", "-0", "           0.00"},  // minus zero shows no sign
      {"$ZZ9", "0", "$  0"},
      {"**.**", "0", "**.**"},
      {"**,**9.99", "12.3", "****12.30"},
      {"+++9", "123", "+123"},
      {"+++9", "-5", "  -5"},
      {"---9", "5", "   5"},
      {"---9", "-1234", "-234"},             // high-order digits beyond the item are lost
      {"$$$,$$9.99", "1234.5", " $1,234.50"},
      {"$$$,$$9.99", "0", "     $0.00"},
      {"ZZ9CR", "-12", " 12CR"},
      {"ZZ9CR", "12", " 12  "},
      {"ZZ9DB", "-12", " 12DB"},
      {"ZZ9", "12345", "345"},
      {"ZZ.ZZ", "0", "     ", true},
      {"ZZ.ZZ", "0.05", "  .05", true},
      {"99/99/99", "123199", "12/31/99"},
      {"9B9B0", "12", "1 2 0"},
      {"+9.99E+99", "123.5", "+1.23E+02"},
      {"-9.99E-99", "-0.00123", "-1.23E-03"},
  };
  for (const auto& row : rows) {
    const EditPicture p = compile_picture(row.picture, row.blank_when_zero);
    load_a(row.value);
    EXPECT_EQ(edit_a(p), row.expected) << row.picture << " of " << row.value;
  }
}

TEST_F(EditFixture, ZeroWithoutReplacementKeepsTheFixedSymbols) {
  EditPicture p = compile_picture("$ZZ9");
  ASSERT_EQ(p.flags & 0x100, 0u);
  load_a("0");
  EXPECT_EQ(edit_a(p), "$  0");
  p.flags |= 0x100;  // with the replacement the whole item is spaces
  EXPECT_EQ(edit_a(p), "    ");
}

// A currency string in the program, fixed and floating; a floating string longer than the zone
// keeps its tail and writes nothing before the item.
TEST_F(EditFixture, InlineCurrencyString) {
  const struct {
    const char* picture;
    const char* value;
    const char* expected;
  } rows[] = {
      {"$ZZ9", "5", "EUR  5"},
      {"$$$$9", "5", " EUR5"},
      {"$$$$9", "12", "EUR12"},
      {"$$$$9", "123", "UR123"},
      {"$ZZZ,ZZ9.99", "1234.5", "EUR  1,234.50"},        // a program of more than 8 bytes
      {"Z,ZZZ,ZZZ,ZZ9$", "1234567", "    1,234,567EUR"},  // the currency run as its 9th byte
  };
  for (const auto& row : rows) {
    const EditPicture p = compile_picture(row.picture, false, "EUR");
    load_a(row.value);
    EXPECT_EQ(edit_a(p), row.expected) << row.picture << " of " << row.value;
  }
}

TEST_F(EditFixture, ProgramCharactersOfTheHeader) {
  header_.decimal_point = ',';
  header_.separator = '.';
  header_.currency_sign[0] = '#';
  std::memcpy(header_.cr_letters, "cr", 2);
  load_a("1234.5");
  EXPECT_EQ(edit_a(compile_picture("Z,ZZ9.99")), "1.234,50");
  load_a("-7");
  EXPECT_EQ(edit_a(compile_picture("$ZZ9CR")), "#  7cr");
}

TEST_F(EditFixture, ProgramOfThirtyTwoRuns) {
  // 9B repeated 16 times: 32 runs, 32 positions.
  std::vector<uint8_t> program;
  for (int i = 0; i < 16; ++i) program.insert(program.end(), {0x40, 0x00});
  load_a("1234567890123456");
  FencedItem target(32, '#');
  run([&] {
    _zK4601(program.data() + program.size(), target.end(),
            16 | static_cast<int32_t>(program.size() << 16), frame());
  });
  EXPECT_EQ(text_of(target.item()), "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 ");
  EXPECT_TRUE(target.intact());
}

TEST_F(EditFixture, EbcdicSymbols) {
  const EditPicture p = compile_picture("-ZZ9B0.99");
  load_a("-5.5");
  FencedItem target(static_cast<size_t>(p.width), '#');
  run([&] {
    _zK4604(p.program.data() + p.program.size(), target.end(), lengths(p), 18, frame());
  });
  EXPECT_EQ(target.item(), gencode_test::bytes_of_hex("60 40 40 F5 40 F0 2E F5 F0"));
  EXPECT_TRUE(target.intact());
}

// The rounded entries round the mantissa and leave A's form byte as it was; an exponent the store
// cannot form shows its error character in the exponent positions.
TEST_F(EditFixture, ExternalFloatingPoint) {
  const EditPicture p = compile_picture("+9.99E+99");
  ASSERT_EQ(p.width, 9);
  load_a("123.5");
  const uint8_t form = acc_a().form;
  EXPECT_EQ(edit_a(p), "+1.23E+02");
  FencedItem target(9, '#');
  run([&] { _zKa802(p.program.data(), target.start(), lengths(p) & 0x7FFFFFFF, 18, frame()); });
  EXPECT_EQ(text_of(target.item()), "+1.24E+02");
  EXPECT_EQ(acc_a().form, form);
  EXPECT_TRUE(target.intact());

  acc_a().exponent = kExpOverflow;
  acc_a().status = kStatusOverflow;
  acc_a().form = kFormNormal;
  const std::string shown = edit_a(p);
  EXPECT_EQ(shown.substr(7), "++") << shown;
}

// Display and packed sources: the last positions digits of the source, the sign from its last
// byte; a zero source is positive.
TEST_F(EditFixture, DisplayAndPackedSources) {
  const struct {
    decltype(&_zK7001) entry;
    const char* picture;
    const char* source_hex;
    const char* expected;
  } rows[] = {
      {_zK7001, "ZZ9", "31 32 33 34 35", "345"},
      {_zK7001, "-ZZ9", "30 30 75", "-  5"},
      {_zK7001, "-ZZ9", "30 30 70", "   0"},
      {_zK7001, "ZZZ9", "32", "   2"},
      {_zK7002, "-ZZZ,ZZ9.99", "01 23 45 67 8D", "-123,456.78"},
      {_zK7002, "-ZZZ,ZZ9.99", "12 34 5C", "     123.45"},
      {_zK7002, "+ZZ9", "00 0D", "+  0"},
      {_zK7002, "+ZZ9", "12 3B", "-123"},
  };
  for (const auto& row : rows) {
    const EditPicture p = compile_picture(row.picture);
    const std::vector<uint8_t> bytes = gencode_test::bytes_of_hex(row.source_hex);
    FencedItem source(bytes);
    FencedItem target(static_cast<size_t>(p.width), '#');
    run([&] {
      row.entry(source.end(), target.end(), p.digits, static_cast<int32_t>(p.flags),
                static_cast<int32_t>(bytes.size()), p.program.data() + p.program.size(), frame());
    });
    EXPECT_EQ(text_of(target.item()), row.expected) << row.picture << " of " << row.source_hex;
    EXPECT_TRUE(target.intact());
  }
}

// The integer entries: the 32-bit value in S or V, the 64-bit one as a pair (kept in R2 and R3)
// or from R3; a negative value's mark does not reach the program length.
TEST_F(EditFixture, IntegerSources) {
  const EditPicture p = compile_picture("-Z,ZZZ,ZZZ,ZZZ,ZZZ,ZZZ,ZZ9");
  auto edit = [&](auto call) {
    FencedItem target(static_cast<size_t>(p.width), '#');
    run([&] { call(p.program.data() + p.program.size(), target.end()); });
    EXPECT_TRUE(target.intact());
    return text_of(target.item());
  };
  // The sign position, then the digits right-aligned.
  auto shown = [&](char sign, const std::string& digits) {
    return sign + std::string(p.width - 1 - digits.size(), ' ') + digits;
  };
  const int32_t l = static_cast<int32_t>(p.digits | p.flags << 16);
  EXPECT_EQ(edit([&](auto* e, auto* t) { _zK5501(e, t, l, -5, frame()); }), shown('-', "5"));
  EXPECT_EQ(edit([&](auto* e, auto* t) { _zK5502(e, t, l, INT32_MIN, frame()); }),
            shown('-', "2,147,483,648"));
  const std::vector<uint8_t> ebcdic_zero = gencode_test::to_ebcdic_symbols(shown(' ', "0"));
  EXPECT_EQ(edit([&](auto* e, auto* t) { _zK5503(e, t, l, 0, frame()); }),
            std::string(ebcdic_zero.begin(), ebcdic_zero.end()));
  fill_work(0x5A);
  EXPECT_EQ(edit([&](auto* e, auto* t) { _zK5901(e, t, l, 0, INT32_MIN, frame()); }),
            shown('-', "9,223,372,036,854,775,808"));
  EXPECT_EQ(crtn_reg(frame(), kWorkR2), 0x8000000000000000ULL);
  EXPECT_EQ(crtn_reg(frame(), kWorkR3), 0x8000000000000000ULL);
  EXPECT_EQ(work(kWorkR1)[0], 0x5A) << "R1 is left alone";
  crtn_reg_set(frame(), kWorkR3, 1234567);
  EXPECT_EQ(edit([&](auto* e, auto* t) { _zK5902(e, t, l, frame()); }), shown(' ', "1,234,567"));
}

// Editing writes nothing in the work area but what the entry names.
TEST_F(EditFixture, LeavesTheWorkAreaAlone) {
  const EditPicture p = compile_picture("-ZZZ,ZZ9.99");
  load_a("-1234.5");
  std::memset(w() - 80, 0x5A, 80);  // everything below A
  const std::vector<uint8_t> before(w() - kWorkBelow, w() + kWorkSlotsEnd);
  EXPECT_EQ(edit_a(p), "-  1,234.50");
  const uint8_t packed[] = {0x01, 0x23, 0x45, 0x0D};
  FencedItem target(static_cast<size_t>(p.width), '#');
  run([&] {
    _zK7002(packed + 4, target.end(), p.digits, static_cast<int32_t>(p.flags), 4,
            p.program.data() + p.program.size(), frame());
  });
  EXPECT_EQ(std::vector<uint8_t>(w() - kWorkBelow, w() + kWorkSlotsEnd), before);
}

// --- Alphanumeric editing -----------------------------------------------------------------------

TEST_F(EditFixture, AlphanumericEditing) {
  const uint8_t xxbxx[] = {0x11, 0x00, 0x11};
  const uint8_t x6b0[] = {0x15, 0x00, 0x30, 0x90};  // XXXXXXB0/
  const struct {
    decltype(&_zK4901) entry;
    const uint8_t* program;
    int32_t program_bytes;
    const char* source;
    const char* expected;
  } rows[] = {
      {_zK4901, xxbxx, 3, "ABCD", "AB CD"},
      {_zK4901, xxbxx, 3, "ABC", "AB C "},
      {_zK4902, xxbxx, 3, "ABC", "AB CA"},
      {_zK4902, x6b0, 4, "XY", "XYXYXY 0/"},
      {_tMc4901, x6b0, 4, "", "       0/"},
  };
  for (const auto& row : rows) {
    int width = 0;
    for (int i = 0; i < row.program_bytes; ++i) width += (row.program[i] & 15) + 1;
    FencedItem target(static_cast<size_t>(width), '#');
    run([&] {
      row.entry(reinterpret_cast<const unsigned char*>(row.source), target.start(),
                static_cast<int32_t>(std::strlen(row.source)), row.program_bytes, row.program);
    });
    EXPECT_EQ(text_of(target.item()), row.expected) << row.source;
    EXPECT_TRUE(target.intact());
  }
  FencedItem ebcdic(5, '#');
  _zK4903(reinterpret_cast<const unsigned char*>("\xC1\xC2"), ebcdic.start(), 2, 3, xxbxx);
  EXPECT_EQ(ebcdic.item(), gencode_test::bytes_of_hex("C1 C2 40 40 40"));
}

TEST_F(EditFixture, AccumulatorToAlphanumericEdited) {
  const uint8_t xxxbxx[] = {0x12, 0x00, 0x11};
  load_a("-123.45");
  FencedItem target(6, '#');
  run([&] { _zK4802(xxxbxx, target.start(), 5 | 3 << 16, 18, frame()); });
  EXPECT_EQ(text_of(target.item()), "123 45");
  load_a("-7");
  run([&] { _zK4801(xxxbxx, target.start(), 5 | 3 << 16, frame()); });
  EXPECT_EQ(text_of(target.item()), "000 07");
  EXPECT_TRUE(target.intact());
}

// --- DBCS editing -------------------------------------------------------------------------------

std::string hex_of(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

struct DbcsRow {
  decltype(&_zK5001) entry;
  const char* source_hex;
  std::vector<uint8_t> program;
  const char* expected;
};

void check_dbcs_rows(ProgramFrame* frame, const std::vector<DbcsRow>& rows) {
  for (const auto& row : rows) {
    const std::vector<uint8_t> bytes = gencode_test::bytes_of_hex(row.source_hex);
    FencedItem source(bytes);
    int width = 0;
    for (uint8_t run : row.program) {
      const int op = run >> 4;
      if (op == 0 || op == 3 || op == 8 || op == 9) width += 2 * ((run & 15) / 2 + 1);
    }
    FencedItem target(static_cast<size_t>(width), 0xEE);
    row.entry(source.start(), target.start(), static_cast<int32_t>(bytes.size()),
              static_cast<int32_t>(row.program.size()), row.program.data(), frame);
    EXPECT_EQ(hex_of(target.item()), row.expected) << row.source_hex;
    EXPECT_TRUE(target.intact()) << row.source_hex;
  }
}

// In the C locale, with a table of the test's own (byte b becomes 82 b, the space 81 40).
TEST_F(EditFixture, DbcsEditingWithTheProgramsTable) {
  static uint8_t table[512];
  for (int b = 0; b < 256; ++b) table[2 * b] = 0x82, table[2 * b + 1] = static_cast<uint8_t>(b);
  table[2 * ' '] = 0x81, table[2 * ' ' + 1] = 0x40;
  record_.dbcs_table = table;
  check_dbcs_rows(frame(), {
      {_zK5001, "41", {0x85}, "82 41 81 40 81 40"},                // one byte converted, then spaces
      {_zK5001, "41 42", {0x83, 0x01, 0x30}, "82 41 82 42 81 40 82 30"},
      {_zK5001, "20 20 41", {0x83}, "81 40 82 41"},                // two spaces are one
      {_zK5002, "41", {0x85}, "82 41 82 41 82 41"},                // repeated
      {_zK5005, "41 42 43", {0x83}, "41 42 82 43"},                // pairs copied untested
      {_zK5006, "41 42", {0x85}, "41 42 41 42 41 42"},
      {_tMc5001, "", {0x83, 0x91}, "81 40 81 40 82 2F"},
  });
}

TEST_F(EditFixture, DbcsEditingUnderShiftJis) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "ShiftJis"); }

TEST_F(EditFixture, DISABLED_ShiftJis) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  ASSERT_EQ(cobinit(), 0);
  record_.dbcs_table = rt_mbcs_dbcs_table();
  check_dbcs_rows(frame(), {
      {_zK5001, "31", {0x85}, "82 50 81 40 81 40"},       // a lone byte converted, then spaces
      {_zK5001, "82 A0 31", {0x85}, "82 A0 82 50 81 40"}, // a character copied
      {_zK5001, "20 20 31", {0x83}, "81 40 82 50"},       // two spaces become one
      {_zK5002, "82 A0", {0x85}, "82 A0 82 A0 82 A0"},    // the source repeated
      {_zK5005, "31 32 33", {0x83}, "31 32 82 52"},       // two bytes copied without the test
  });
}

}  // namespace
