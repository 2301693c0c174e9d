// The process facts of the operating-system layer as programs see them: CBL_GET_OS_INFO, the
// user's language number, the locale's facts and the executable's names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobinit.h"
#include "cobos.h"
#include "rts/core/owosinfo.h"
#include "rts/core/owossp.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"

namespace {

// The library reads the locale and the language at start-up, before a case can change the
// environment: a case sets it, then reads the facts in a fresh run of this program.
void expect_fresh(int (*read)(), int expected) {
  // The threadsafe style starts the program anew for the child, so its start-up code sees the
  // variables just set; a plain fork would inherit the facts this process has already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value goes through standard error because an exit status holds only eight bits and 65001
  // would not fit. The brackets keep an expected 1 from matching inside a longer number.
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "<%d>", read());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "<" + std::to_string(expected) + ">");
}

// A block of 64 bytes filled with 0xEE, its length field set to length.
std::vector<uint8_t> os_info(uint16_t length, int* rc) {
  std::vector<uint8_t> bytes(64, 0xEE);
  // The length field is big-endian: 40 is stored as 0, 40.
  bytes[0] = static_cast<uint8_t>(length >> 8);
  bytes[1] = static_cast<uint8_t>(length);
  *rc = CBL_GET_OS_INFO(reinterpret_cast<CblOsInfoBlock*>(bytes.data()));
  return bytes;
}

// Scans back from the end, so the result is the position after the last byte that differs from the
// filler; untouched bytes before it count too.
size_t written(const std::vector<uint8_t>& bytes) {
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0xEE) --n;
  return n;
}

TEST(OsInfo, WritesNoMoreThanTheBlockAsks) {
  struct Case {
    uint16_t length;
    int rc;
    size_t written;  // bytes changed, counting the length field
    uint16_t said;   // the length field afterwards
  };
  // Below 3 the call fails and leaves the length as given; above 28 it succeeds, fills 28 bytes
  // and lowers the length to 28. For length 0 the two zero bytes of the field itself differ from
  // the filler, hence 2 written.
  const Case cases[] = {{2, -1, 2, 2}, {0, -1, 2, 0}, {3, 0, 3, 3}, {10, 0, 10, 10},
                        {28, 0, 28, 28}, {40, 0, 28, 28}, {0xFFFF, 0, 28, 28}};
  for (const Case& c : cases) {
    int rc = 0;
    const std::vector<uint8_t> b = os_info(c.length, &rc);
    EXPECT_EQ(rc, c.rc) << c.length;
    EXPECT_EQ(written(b), c.written) << c.length;
    EXPECT_EQ(b[0] << 8 | b[1], c.said) << c.length;
  }
}

TEST(OsInfo, FixedValuesModeAndSystemVersion) {
  ASSERT_EQ(cobinit(), 0);
  int rc = -1;
  const std::vector<uint8_t> b = os_info(40, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ((std::vector<uint8_t>{b.begin() + 2, b.begin() + 5}), (std::vector<uint8_t>{131, 10, 128}));
  EXPECT_EQ(b[13], 0) << "a console process";
  EXPECT_EQ((std::vector<uint8_t>{b.begin() + 18, b.begin() + 28}),
            (std::vector<uint8_t>{0, 2, 0, 5, 0, 0, 0, 0, 0, 6}));
  // Byte 17 is the call mode; 3 is its value while the top bit of the thread's mode_bits is clear.
  EXPECT_EQ((std::vector<uint8_t>{b.begin() + 14, b.begin() + 18}), (std::vector<uint8_t>{0, 0, 0, 3}));
  EXPECT_GT(b[6], 0) << "the kernel's major version";
  // Two-byte numbers in the block have their high byte first, whatever the machine's own order.
  EXPECT_EQ(b[9] << 8 | b[10], ow_country_code());
  EXPECT_EQ(b[11] << 8 | b[12], ow_code_page());
}

TEST(OsInfo, CallModeFollowsTheThreadsCallState) {
  ASSERT_EQ(cobinit(), 0);
  struct Case {
    uint32_t mode_bits;
    uint8_t value;
  };
  // The top bit adds 16 to the base of 3, and with it either of the two lowest bits adds 8:
  // 0x80000001 gives 3 + 16 + 8 = 27. Without the top bit the low ones count for nothing, and
  // 0x800 changes nothing.
  const Case cases[] = {{0, 3}, {0x80000000u, 19}, {0x80000001u, 27}, {0x80000002u, 27},
                        {0x00000003u, 3}, {0x80000800u, 19}};
  for (const Case& c : cases) {
    xe_call_state(rt_thread_context())->mode_bits = c.mode_bits;
    int rc = -1;
    const std::vector<uint8_t> b = os_info(28, &rc);
    EXPECT_EQ(b[17], c.value) << std::hex << c.mode_bits;
    EXPECT_EQ(ow_os_call_mode(c.mode_bits), c.value);
  }
}

TEST(LocaleFacts, TheUsersLocaleIsRead) {
  struct Case {
    const char* lc_all;
    int code_page;
  };
  // Only the code page varies: a locale without a known code set, or one that does not exist,
  // gives 0, while the character size and country stay 1.
  const Case cases[] = {{"C.UTF-8", 65001}, {"C", 0}, {"xx_NOWHERE.ISO-8859-99", 0}};
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    expect_fresh(ow_code_page, c.code_page);
    expect_fresh(ow_oem_char_size, 1);
    expect_fresh(ow_country_code, 1);
  }
}

TEST(Language, FromTheEnvironment) {
  struct Case {
    const char* coblang;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    int number;
  };
  // COBLANG is asked first, then LC_ALL, LC_MESSAGES and LANG; an empty LC_ALL counts as unset,
  // and so does a COBLANG without a number. The territory can matter (fr_CA is 2, fr_FR is 7),
  // leading digits are taken as the number (42abc is 42), and 255 is both the cap and the answer
  // for an unknown language.
  const Case cases[] = {
      {"7", nullptr, nullptr, "fr_CA.UTF-8", 7},
      {nullptr, nullptr, nullptr, "fr_CA.UTF-8", 2},
      {nullptr, nullptr, nullptr, "fr_FR", 7},
      {nullptr, nullptr, nullptr, "en_GB.UTF-8", 5},
      {nullptr, nullptr, nullptr, "en_US", 1},
      {nullptr, "C", nullptr, "de_DE", 1},
      {nullptr, "POSIX", nullptr, nullptr, 1},
      {nullptr, "C.UTF-8", nullptr, nullptr, 1},
      {nullptr, "", "de_AT", "fr_CA", 8},
      {nullptr, nullptr, nullptr, "42abc", 42},
      {"9999", nullptr, nullptr, nullptr, 255},
      {"x", nullptr, nullptr, "3", 3},
      {nullptr, nullptr, nullptr, "xx_YY", 255},
      {nullptr, nullptr, nullptr, "ja_JP.SJIS", 20},
      {nullptr, nullptr, nullptr, nullptr, 255},
  };
  // A null value removes the variable, so that nothing from the row before or from the caller's
  // environment takes part.
  auto put = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const Case& c : cases) {
    put("COBLANG", c.coblang);
    put("LC_ALL", c.lc_all);
    put("LC_MESSAGES", c.lc_messages);
    put("LANG", c.lang);
    // This function reads the environment on each call, so the rows need no fresh process.
    EXPECT_EQ(ow_language_compute(), c.number)
        << (c.coblang ? c.coblang : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(Language, IsReadOnceAtStartUp) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("COBLANG", "7", 1);
  setenv("LANG", "fr_CA.UTF-8", 1);
  expect_fresh(ow_language, 7);
  unsetenv("COBLANG");
  expect_fresh(ow_language, 2);
  EXPECT_EQ(ow_language_compute(), 2);
  expect_fresh(
      [] {
        // Runs in the child: a second reading of the environment would follow LANG to another
        // number and turn the result into -1.
        const int first = ow_language();
        setenv("LANG", "de_DE", 1);
        return ow_language() == first ? first : -1;
      },
      2);
}

TEST(ProcessFacts, TheExecutablesNamesAndConsoleMode) {
  ASSERT_EQ(cobinit(), 0);
  const std::string path = ow_executable_path();
  EXPECT_EQ(std::string(ow_executable_name()), "owosinfo_test");
  // Joining with one slash must give the full path again, so the directory comes without a slash
  // at its end.
  EXPECT_EQ(std::string(ow_executable_directory()) + "/" + ow_executable_name(), path);
  EXPECT_EQ(ow_gui_mode, 0);
  EXPECT_FALSE(ow_is_gui_process());
}

}  // namespace
