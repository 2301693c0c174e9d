// The string and memory helpers: copies in run-time memory, free or on an owner list; fills with a
// byte and with a repeated pattern, stopping at the count; the checked copy; internal error 200
// for a negative fill.
#include "rts/core/gpmem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cobinit.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtinit.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// TearDown runs even when the assertion in SetUp has failed, so cobtidy depends on _zKinit, not on
// SetUp having succeeded.
class Helpers : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_F(Helpers, StrdupCopiesIntoRunTimeMemory) {
  const char text[] = "some text";
  // The same 9 goes with "first" and the empty string below, so it is not the length of the text.
  char* copy = gp_strdup(text, 9);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  cobmemfree(copy);
  EXPECT_EQ(gp_strdup(nullptr, 9), nullptr);

  MemOwnerList owner = nullptr;
  char* a = gp_strdup_owned("first", &owner, 9);
  char* b = gp_strdup_owned("", &owner, 9);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "");
  EXPECT_NE(owner, nullptr);
  // Both copies hang on this one list, so neither is freed singly; the head must come back null.
  mm_free_list(&owner, 0);
  EXPECT_EQ(owner, nullptr);
}

TEST_F(Helpers, FillSetsTheBytesAndAnswersTheAddressAfterThem) {
  char area[8];
  std::memset(area, 'Z', sizeof area);
  // Unlike gp_fill_pattern, which answers the start of the area, this answers the address after
  // the last byte written.
  EXPECT_EQ(gp_fill(5, '*', area), area + 5);
  EXPECT_EQ(std::string(area, 8), "*****ZZZ");
  EXPECT_EQ(gp_fill(0, '-', area), area);
  EXPECT_EQ(std::string(area, 8), "*****ZZZ");
  // The exit happens in a child process, so the test itself goes on.
  EXPECT_EXIT(gp_fill(-1, ' ', area), ExitedWithCode(32), HasSubstr("error code: 200,"));
}

TEST_F(Helpers, FillPatternRepeatsThePatternUpToTheTotal) {
  const struct {
    const char* pattern;
    int32_t total;
    const char* expected;
  } cases[] = {
      {"abc", 7, "abcabcaZZZZZ"},  {"abc", 2, "abZZZZZZZZZZ"}, {"abc", 0, "ZZZZZZZZZZZZ"},
      {"x", 11, "xxxxxxxxxxxZ"},   {"ab", 12, "abababababab"},
  };
  // The total counts bytes, not repeats: "abc" with 7 gives two whole patterns and one "a", and
  // the Z bytes after it must survive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    char area[12];
    std::memset(area, 'Z', sizeof area);
    EXPECT_EQ(gp_fill_pattern(c.pattern, static_cast<int32_t>(std::strlen(c.pattern)), area, c.total),
              area);
    EXPECT_EQ(std::string(area, sizeof area), c.expected);
  }
  char area[4];
  // An empty pattern can never reach a total of 3, so it ends in error 200.
  EXPECT_EXIT(gp_fill_pattern("", 0, area, 3), ExitedWithCode(32), HasSubstr("error code: 200,"));
}

TEST_F(Helpers, CopyRefusesANullAddress) {
  char target[6] = "ZZZZZ";
  EXPECT_EQ(gp_copy(target, "abc", 3), target);
  EXPECT_STREQ(target, "abcZZ");
  EXPECT_EQ(gp_copy(nullptr, "abc", 3), nullptr);
  EXPECT_EQ(gp_copy(target, nullptr, 3), nullptr);
  EXPECT_STREQ(target, "abcZZ");
  // Overlapping areas copy as if through a buffer.
  EXPECT_EQ(gp_copy(target + 1, target, 4), target + 1);
  // Four bytes "abcZ" land one place on, giving "aabcZ"; a plain ascending byte copy would give
  // "aaaaa".
  EXPECT_STREQ(target, "aabcZ");
}

}  // namespace
