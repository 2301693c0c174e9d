// The locale and national-language support: a program compiled for it takes the locale's
// conventions on first entry (error 40 when the locale could not be set), the collation routines,
// CBL_NLS_INFO on the calling program's header, and the exit words cleared when a subsystem ends.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobkrnm.h"
#include "rts/core/cbnls.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xenls.h"
#include "rts/loader/xestate.h"

namespace {

class NlsTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    // Loading the module makes both its programs callable; neither is entered yet.
    ASSERT_NE(xe_call_resolve(nullptr, "KITNLS", nullptr), nullptr);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
  // CALL name USING function item value, by name through the loader.
  static int32_t info(const char* name, int32_t function, int32_t item, char* value) {
    void* argv[] = {&function, &item, value};
    return xe_call_by_name(nullptr, name, 3, argv);
  }
};

// The first entry of a program compiled for national-language support replaces the compiled
// decimal point by the locale's; the C locale has no thousands separator or currency symbol, so
// the compiled ones stay rather than becoming NUL bytes.
TEST_F(NlsTest, FirstEntryLoadsTheLocaleConventions) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  struct Case {
    const char* program;
    int32_t item;
    const char* expected;
  };
  const Case cases[] = {
      {"KITNLS", 3, "."},  {"KITNLS", 2, ","},  {"KITNLS", 1, "$"},
      {"KITNLSP", 3, "#"}, {"KITNLSP", 2, ","}, {"KITNLSP", 1, "$"},
  };
  for (const Case& c : cases) {
    char value[8];
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(info(c.program, 1, c.item, value), 0) << c.program << " item " << c.item;
    EXPECT_STREQ(value, c.expected) << c.program << " item " << c.item;
  }
}

TEST_F(NlsTest, InfoSetsTheCallingProgramsConventionsAndRefusesOtherRequests) {
  char value[8] = ",";
  EXPECT_EQ(info("KITNLSP", 2, 3, value), 0);
  std::memset(value, 'x', sizeof value);
  EXPECT_EQ(info("KITNLSP", 1, 3, value), 0);
  EXPECT_STREQ(value, ",") << "the decimal point was changed in the program's header";
  value[0] = 'E';
  EXPECT_EQ(info("KITNLSP", 2, 1, value), 0);
  EXPECT_EQ(info("KITNLSP", 1, 1, value), 0);
  EXPECT_STREQ(value, "E");

  std::strcpy(value, "?");
  for (auto [function, item] : {std::pair{3, 1}, {0, 3}, {1, 0}, {1, 4}, {2, 4}}) {
    EXPECT_EQ(info("KITNLSP", function, item, value), 164) << function << "/" << item;
  }
  EXPECT_EQ(CBL_NLS_INFO(1, 3, value), 200) << "no program is active";
}

TEST_F(NlsTest, CompareAnswersHowTheFirstTextStandsToTheSecond) {
  struct Case {
    const char* a;
    const char* b;
    uint8_t expected;
  };
  const std::string long_a(30, 'a'), long_b = std::string(30, 'a') + "b";
  const Case cases[] = {
      {"", "", 0}, {"b", "a", 1}, {"a", "b", 255}, {"ab", "ab", 0}, {"a", "ab", 255},
      // Past the local buffer's 40 bytes: the copies live on the heap.
      {long_b.c_str(), long_a.c_str(), 1}, {long_a.c_str(), long_b.c_str(), 255},
  };
  for (const Case& c : cases) {
    uint8_t result = 99;
    EXPECT_EQ(CBL_NLS_COMPARE(c.a, c.b, std::strlen(c.a), std::strlen(c.b), &result), 0);
    EXPECT_EQ(result, c.expected) << '"' << c.a << "\" against \"" << c.b << '"';
  }
  // Only the given lengths count: what follows them is not compared.
  uint8_t result = 99;
  EXPECT_EQ(CBL_NLS_COMPARE("abX", "abY", 2, 2, &result), 0);
  EXPECT_EQ(result, 0);
}

TEST_F(NlsTest, FieldCompareUsesTheWholeFieldsBeyondTheLocalBuffers) {
  for (int32_t length : {1, 30, 31, 64}) {
    std::string a(length, 'k'), b(length, 'k');
    EXPECT_EQ(xe_nls_compare(a.c_str(), b.c_str(), length), 0) << length;
    b.back() = 'z';
    EXPECT_LT(xe_nls_compare(a.c_str(), b.c_str(), length), 0) << length;
    EXPECT_GT(xe_nls_compare(b.c_str(), a.c_str(), length), 0) << length;
  }
}

TEST_F(NlsTest, TransformWritesOnlyWhenTheTargetHoldsIt) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);  // the transform of "abc" is "abc"
  char target[8];
  std::memset(target, '#', sizeof target);
  EXPECT_EQ(CBL_NLS_TRANSFORM(0, 3, 2, "abc", target), 3) << "the length it needs";
  EXPECT_EQ(std::string(target, sizeof target), "########") << "target unchanged";
  EXPECT_EQ(CBL_NLS_TRANSFORM(0, 3, 3, "abc", target), 3);
  EXPECT_EQ(std::string(target, sizeof target), "abc#####");
  EXPECT_EQ(CBL_NLS_TRANSFORM(0, 3, 8, "", target), 0) << "an empty source";
  const std::string longer(50, 'q');
  char big[64];
  EXPECT_EQ(CBL_NLS_TRANSFORM(0, 50, sizeof big, longer.c_str(), big), 50);
  EXPECT_EQ(std::string(big, 50), longer);
}

// Firing list 0, as a server module does once the process is up, makes the module register its
// run-unit end procedure; firing list 3 then clears the thread's exit words.
TEST_F(NlsTest, TheEndOfASubsystemClearsTheExitWords) {
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  cs->exit_value = 7;
  cs->exit_value2 = 8;
  cs->exit_flags = 0x04;
  // A run-unit block that owns nothing, marked so that the other modules leave it alone.
  SvRunUnitBlock block{};
  block.flags = 0x01;
  sv_event_fire(ctx, 3, &block);
  EXPECT_EQ(cs->exit_value, 7) << "nothing on list 3 before list 0 fired";
  sv_event_fire(ctx, 0, nullptr);
  sv_event_fire(ctx, 3, &block);
  EXPECT_EQ(cs->exit_value, 0);
  EXPECT_EQ(cs->exit_value2, 0);
  EXPECT_EQ(cs->exit_flags, 0u);
}

// The process is started with a locale that does not exist: the first entry of a program compiled
// for national-language support is error 40, which ends the run unit; a program without it runs.
TEST_F(NlsTest, AMissingLocaleIsErrorFortyAtTheFirstNlsProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh, with LC_ALL set
  setenv("LC_ALL", "zz_ZZ.NO-SUCH-CODESET", 1);
  EXPECT_EXIT(
      {
        char value[8];
        if (info("KITNLSP", 1, 3, value) != 0 || std::strcmp(value, "#") != 0) std::exit(98);
        std::fprintf(stderr, "plain program ran\n");
        info("KITNLS", 1, 3, value);
        std::exit(99);
      },
      testing::ExitedWithCode(32), "plain program ran(.|\n)*40");
  unsetenv("LC_ALL");
}

}  // namespace
