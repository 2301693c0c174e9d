// Double-byte and national characters: the locale's double-byte kind and full-width table, the
// classification routines under Shift-JIS, the entries of generated code, the national
// conversions, CBL_STRING_CONVERT (also through the code-set program) and the case routines.
//
// The run time reads the locale when the library starts, so a case that needs a locale runs again
// in a child process started with LOCPATH, LC_ALL (and COBPATH for the code-set program) set; the
// child runs the DISABLED_ twin of the case, which the parent never runs itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobchar.h"
#include "cobgen.h"
#include "cobmem.h"
#include "rts/core/owucode.h"
#include "rts/core/rtmbcs.h"
#include "testing/locale_child.h"

namespace {

std::string hex(const void* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += b;
  }
  return out;
}

// ---- The locale's kind and table ----------------------------------------------------------------

struct KindRow {
  const char* locale;
  int kind;
  int type;
  const char* bang;    // the full-width table's entry of "!"
  const char* filler;  // an entry no row maps (0x01, 0x80, 0xFF)
};
const KindRow kKinds[] = {
    {"ja_JP.SJIS", 1, 1, "8149", "8140"},
    {"zh_CN.GBK", 5, 0, "A3A1", "A1A1"},
    {"C.UTF-8", 0, 0, "2020", "2020"},
};

TEST(MbcsLocale, KindTypeAndFullWidthTable) {
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string row = std::to_string(i);
    EXPECT_EQ(run_in_locale(kKinds[i].locale, "Kind", {{"ZK_TEST_ROW", row.c_str()}}),
              ChildCase::kPassed)
        << kKinds[i].locale;
  }
}

TEST(MbcsLocale, DISABLED_Kind) {
  const KindRow& row = kKinds[std::atoi(std::getenv("ZK_TEST_ROW"))];
  EXPECT_EQ(rt_dbcs_kind, row.kind);
  EXPECT_EQ(rt_dbcs_type, row.type);
  const unsigned char* table = rt_mbcs_dbcs_table();
  EXPECT_EQ(hex(table + 2 * '!', 2), row.bang);
  for (int c : {0x01, 0x20, 0x80, 0xFF}) EXPECT_EQ(hex(table + 2 * c, 2), row.filler) << c;
  // The exported table itself keeps single-byte spaces where nothing is mapped.
  EXPECT_EQ(hex(rt_sbcs_to_dbcs_table + 2 * 0x80, 2), "2020");
  if (row.kind == 1) {
    EXPECT_EQ(hex(table + 2 * '0', 2), "824F");
    EXPECT_EQ(hex(table + 2 * '9', 2), "8258");
    EXPECT_EQ(hex(table + 2 * 0xB1, 2), "8341");  // half-width katakana a
  }
  if (row.kind == 0) {
    EXPECT_EQ(table, rt_sbcs_to_dbcs_table) << "no live copy without a double-byte space";
    const unsigned char text[] = {0x82, 0xA0};
    uint8_t start[2] = {0, 1}, position[2] = {0, 2}, cls = 0;
    EXPECT_EQ(CBL_CLASSIFY_DBCS_CHAR(text, start, position, &cls), 0);
    EXPECT_EQ(cls, 1);
  }
}

// ---- Shift-JIS routines -----------------------------------------------------------------------

TEST(ShiftJis, Routines) { EXPECT_EQ(run_in_locale("ja_JP.SJIS", "Routines"), ChildCase::kPassed); }

TEST(ShiftJis, DISABLED_Routines) {
  // 0x82 0xA0 is a two-byte character, then "A".
  const unsigned char text[] = {0x82, 0xA0, 'A'};
  struct {
    int position, cls, moved_to;
  } const classify[] = {{1, 2, 1}, {2, 2, 1}, {3, 1, 3}};
  for (const auto& c : classify) {
    uint8_t start[2] = {0, 1};
    uint8_t position[2] = {0, static_cast<uint8_t>(c.position)};
    uint8_t cls = 0;
    EXPECT_EQ(CBL_CLASSIFY_DBCS_CHAR(text, start, position, &cls), 0);
    EXPECT_EQ(cls, c.cls) << c.position;
    EXPECT_EQ(position[1], c.moved_to) << c.position;
  }
  EXPECT_EQ(rt_mbcs_is_lead_byte(0x82), 1);
  EXPECT_EQ(rt_mbcs_is_lead_byte('A'), 0);

  struct {
    const char* text;
    uint8_t length;
    uint8_t status;
  } const validate[] = {
      {"\x82\xA0\x81\x40", 4, 1},  // two double-byte characters
      {"\x82\xA0\x81\x40", 3, 0},  // odd: the full unit is valid, the length is not
      {"  \x82\xA0", 4, 1},        // a pair of spaces
      {"\0\0\xFF\xFF", 4, 1},      // NULs and 0xFF pairs
      {"A\x82\xA0 ", 4, 0},        // a unit that is not a character
  };
  for (const auto& v : validate) {
    uint8_t status = 1;
    EXPECT_EQ(CBL_VALIDATE_DBCS_STR(&v.length, reinterpret_cast<const unsigned char*>(v.text), &status), 0);
    EXPECT_EQ(status, v.status) << hex(v.text, v.length);
  }
  const uint8_t two = 2;
  uint8_t not_one = 0;
  EXPECT_EXIT(CBL_VALIDATE_DBCS_STR(&two, text, &not_one), ::testing::ExitedWithCode(32), "181");

  struct {
    const char* text;
    uint32_t length, option;
    int rc;
    uint8_t bytes, width;
  } const char_len[] = {
      {"\0", 1, 0, 0, 1, 0},  {"A", 1, 0, 0, 1, 1},        {"\x82\xA0", 2, 0, 0, 2, 2},
      {"\x82", 1, 0, 1, 0, 0}, {"\x82\xA0", 2, 1, 2, 0, 0}, {"A", 0, 0, 0, 0, 0},
      {"\x07", 1, 0, 0, 1, 0},
  };
  for (const auto& c : char_len) {
    const uint8_t length[4] = {0, 0, 0, static_cast<uint8_t>(c.length)};
    const uint8_t option[4] = {0, 0, 0, static_cast<uint8_t>(c.option)};
    uint8_t result[2] = {9, 9};
    EXPECT_EQ(CBL_MBCS_CHAR_LEN(result, reinterpret_cast<const unsigned char*>(c.text), length, option), c.rc)
        << hex(c.text, c.length);
    EXPECT_EQ(result[0], c.bytes) << hex(c.text, c.length);
    EXPECT_EQ(result[1], c.width) << hex(c.text, c.length);
  }

  int32_t flag = 9;
  EXPECT_EQ(xe_dbcs_is_space(reinterpret_cast<const unsigned char*>("\x81\x40"), 2, &flag), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(xe_dbcs_is_space(reinterpret_cast<const unsigned char*>("  "), 2, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(xe_dbcs_is_space(reinterpret_cast<const unsigned char*>("AB"), 2, &flag), 0);
  EXPECT_EQ(xe_dbcs_is_space(reinterpret_cast<const unsigned char*>("\x81\x40"), 1, &flag), 0);
  // A double-byte space, a space and a half-width katakana count; "A" stops the count.
  EXPECT_EQ(xe_mbcs_char_count(reinterpret_cast<const unsigned char*>("\x81\x40 \xB1" "A\x81\x40"), 6), 4);
  // Text the locale's code set lacks: the default character stands in for U+00E9 in a display
  // conversion, and CBL_STRING_CONVERT refuses it.
  const uint16_t national[] = {'x', 0xE9};
  char display[5];
  std::memset(display, '#', sizeof display);
  ASSERT_EQ(rt_ucode_to_display(national, sizeof national, display, 4, '?', '*', 0), 0);
  EXPECT_EQ(std::string(display, 5), "x?**#");
  unsigned char sjis[4];
  uint8_t size[4] = {0, 0, 0, 4};
  EXPECT_EQ(CBL_STRING_CONVERT("\xC3\xA9", 2, 0, sjis, size, 3, nullptr, nullptr), 3);
  EXPECT_EQ(size[3], 0);
  size[3] = 4;
  EXPECT_EQ(CBL_STRING_CONVERT("\xE3\x81\x82", 3, 0, sjis, size, 3, nullptr, nullptr), 0);
  EXPECT_EQ(hex(sjis, size[3]), "82A0");
}

// ---- National conversions ---------------------------------------------------------------------

TEST(National, IntoCallerBuffersWithFillAndSwap) {
  uint16_t target[4];
  int32_t length = sizeof target;
  ASSERT_EQ(rt_ucode_to_national("ab", 2, target, &length, 0x0020, 0), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(hex(target, sizeof target), "6100620020002000");
  length = sizeof target;
  ASSERT_EQ(rt_ucode_to_national("abcdef", 6, target, &length, 0x0020, 1), 0);
  EXPECT_EQ(length, 8) << "only what fits is converted";
  EXPECT_EQ(hex(target, sizeof target), "0061006200630064");

}

TEST(National, NewBlocksCaseAndSwap) {
  uint16_t* wide = nullptr;
  int32_t length = 0;
  ASSERT_EQ(rt_ucode_to_national_new("Hi", 2, &wide, &length, 1), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(hex(wide, 4), "00480069");
  EXPECT_EQ(rt_ucode_national_case(wide, length, 1, 1), 0);
  EXPECT_EQ(hex(wide, 4), "00480049");
  char* display = nullptr;
  int32_t produced = 0;
  ASSERT_EQ(rt_ucode_to_display_new(wide, length, 10, &display, &produced, 1), 0);
  EXPECT_EQ(produced, 2) << "the length produced, not the source's";
  EXPECT_EQ(std::string(display, 2), "HI");
  uint8_t odd[3] = {1, 2, 3};
  rt_ucode_swap16(odd, odd, 3);
  EXPECT_EQ(hex(odd, 3), "020103");
  cobmemfree(wide);
  cobmemfree(display);
}

TEST(National, UnconvertibleTextIsStatus80) {
  uint16_t target[2];
  int32_t length = sizeof target;
  EXPECT_EQ(rt_ucode_to_national_ccsid("\xC3", 1, 1208, target, &length, 0x20, 0), 80);
}

// ---- CBL_STRING_CONVERT -----------------------------------------------------------------------

struct ConvertRow {
  const char* what;
  const char* source;
  int32_t length, from, to;
  uint32_t size;
  int rc;
  uint32_t length_out;
  const char* target;  // the target's bytes after the call (hex, of size bytes)
};
const ConvertRow kConvert[] = {
    {"same type, too small", "abcd", 4, 3, 3, 3, 1, 4, "232323"},
    {"same type", "abcd", 4, 3, 3, 4, 0, 4, "61626364"},
    {"size 0 asks the length", "abc", 3, 3, 1, 0, 0, 6, ""},
    {"too small", "abc", 3, 3, 1, 4, 1, 6, "23232323"},
    {"UTF-8 to UTF-16 big-endian", "\xC3\xA9", 2, 0, 2, 2, 0, 2, "00E9"},
    {"UTF-16 host order to big-endian", "\x41\x00", 2, 1, 2, 2, 0, 2, "0041"},
    // Half a unit is text no other type can hold, the other UTF-16 form included.
    {"odd UTF-16 to big-endian", "\x41\x00\x42", 3, 1, 2, 4, 3, 0, "23232323"},
    {"odd UTF-16 big-endian to host order", "\x00\x41\x00", 3, 2, 1, 4, 3, 0, "23232323"},
    {"odd UTF-16 to UTF-8", "\x41\x00\x42", 3, 1, 0, 4, 3, 0, "23232323"},
    {"type 6", "a", 1, 6, 0, 4, 3, 0, "23232323"},
};

TEST(StringConvert, Table) {
  for (const ConvertRow& r : kConvert) {
    unsigned char target[8];
    std::memset(target, '#', sizeof target);
    uint8_t size[4] = {0, 0, 0, static_cast<uint8_t>(r.size)};
    EXPECT_EQ(CBL_STRING_CONVERT(r.source, r.length, r.from, target, size, r.to, nullptr, nullptr), r.rc)
        << r.what;
    EXPECT_EQ(hex(size, 4), hex(std::string(3, '\0').append(1, static_cast<char>(r.length_out)).data(), 4))
        << r.what;
    EXPECT_EQ(hex(target, r.size), r.target) << r.what;
  }
}

TEST(StringConvert, EbcdicThroughTheCodeSetProgram) {
  EXPECT_EQ(run_in_locale("C.UTF-8", "Ebcdic", {{"COBPATH", ZK_CODESET_DIR}}), ChildCase::kPassed);
}

TEST(StringConvert, DISABLED_Ebcdic) {
  const uint16_t national[] = {'A', 0xE9};  // "Aé"
  unsigned char ebcdic[4];
  uint8_t size[4] = {0, 0, 0, 4};
  ASSERT_EQ(CBL_STRING_CONVERT(national, 4, 1, ebcdic, size, 4, nullptr, nullptr), 0);
  EXPECT_EQ(size[3], 2);
  EXPECT_EQ(hex(ebcdic, 2), "C151");
  uint16_t back[2] = {0, 0};
  size[3] = 4;
  ASSERT_EQ(CBL_STRING_CONVERT(ebcdic, 2, 4, back, size, 1, nullptr, nullptr), 0);
  EXPECT_EQ(size[3], 4);
  EXPECT_EQ(hex(back, 4), hex(national, 4));
  char utf8[4];
  size[3] = 4;
  ASSERT_EQ(CBL_STRING_CONVERT(ebcdic, 2, 4, utf8, size, 0, nullptr, nullptr), 0);
  EXPECT_EQ(hex(utf8, size[3]), "41C3A9");
  // The national conversions of a host CCSID go the same way.
  uint16_t wide[2];
  int32_t length = sizeof wide;
  ASSERT_EQ(rt_ucode_to_national_ccsid(reinterpret_cast<const char*>(ebcdic), 2, 37, wide, &length, 0x20, 0), 0);
  EXPECT_EQ(hex(wide, 4), hex(national, 4));
  char host[3];
  ASSERT_EQ(rt_ucode_to_display_ccsid(national, 4, 37, host, 3, '?', 'z', 0), 0);
  EXPECT_EQ(hex(host, 3), "C1517A");
}

// ---- Case routines ----------------------------------------------------------------------------

TEST(Case, OnlyTheGivenLengthChanges) {
  char text[] = "abcd";
  EXPECT_EQ(CBL_TOUPPER(text, 3), 0);
  EXPECT_STREQ(text, "ABCd");
  EXPECT_EQ(CBL_TOLOWER(text, 2), 0);
  EXPECT_STREQ(text, "abCd");
  EXPECT_EQ(CBL_TOUPPER(text, 0), 0);
  EXPECT_STREQ(text, "abCd");
}

TEST(Case, SingleByteLocale) {
  EXPECT_EQ(run_in_locale("fr_FR.ISO-8859-1", "SingleByte"), ChildCase::kPassed);
}

TEST(Case, DISABLED_SingleByte) {
  for (int mode : {0, 1}) {
    ow_charset_mode_set(mode);
    char text[] = "\xE9t\xE9";
    EXPECT_EQ(CBL_TOUPPER(text, 2), 0);
    EXPECT_EQ(hex(text, 3), "C954E9") << "mode " << mode;
    EXPECT_EQ(CBL_TOLOWER(text, 3), 0);
    EXPECT_EQ(hex(text, 3), "E974E9") << "mode " << mode;
  }
  // Through UTF-16 with more than the stack's work area.
  std::string long_text(600, '\xE9');
  EXPECT_EQ(CBL_TOUPPER(long_text.data(), 599), 0);
  EXPECT_EQ(long_text.substr(598), "\xC9\xE9");
  ow_charset_mode_set(0);
}

}  // namespace
