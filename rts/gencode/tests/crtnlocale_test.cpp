// The compares by the locale's collation (family 77). The threshold is computed once per process,
// so each locale's cases run in a child of their own: C.UTF-8, whose collation is byte-wise
// (threshold 0), and en_US.ISO-8859-1, whose collation gives control characters no weight
// (threshold 1). Operands longer than the copies' stack buffer and copies padded or repeated past
// their own operand's length are checked here too; the sanitizer build sees any write outside a
// copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "rts/core/mmkey.h"
#include "rts/gencode/crtn77.h"
#include "testing/locale_child.h"

namespace {

using Compare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t);

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The entry answers twice the twin's value; the twin's value is checked.
int32_t both(Compare entry, Compare twin, const std::string& first, const std::string& second) {
  const auto l1 = static_cast<int32_t>(first.size()), l2 = static_cast<int32_t>(second.size());
  const int32_t value = twin(bytes(first), bytes(second), l1, l2);
  EXPECT_EQ(entry(bytes(first), bytes(second), l1, l2), 2 * value);
  return value;
}
int32_t items(const std::string& first, const std::string& second) {
  return both(_zK7701, _tMc7701, first, second);
}
int32_t literal_first(const std::string& literal, const std::string& item) {
  return both(_zK7702, _tMc7702, literal, item);
}
int32_t literal_second(const std::string& item, const std::string& literal) {
  return both(_zK7703, _tMc7703, item, literal);
}

// The same in both locales: trailing spaces do not count, order follows the letters, an ALL
// literal is repeated over the item, and operands far longer than the stack buffer.
void check_common() {
  EXPECT_EQ(items("AB", "AB   "), 0);
  EXPECT_EQ(items("AB   ", "AB"), 0);
  EXPECT_EQ(items("AB", "AC"), 1);
  EXPECT_EQ(items("AC", "AB"), -1);
  EXPECT_EQ(items("", ""), 0);
  EXPECT_EQ(literal_first(" ", "    "), 0) << "SPACES";
  EXPECT_EQ(literal_first("A", "AAAA"), 0);
  EXPECT_EQ(literal_first("A", "AAAB"), 1);
  EXPECT_EQ(literal_second("AAAB", "A"), -1);
  EXPECT_EQ(literal_second("AB", "AB"), 0);
  // A one-byte ALL literal repeated over a 1000-byte item: the literal's copy holds 1000 bytes.
  const std::string long_a(1000, 'A');
  EXPECT_EQ(literal_first("A", long_a), 0);
  EXPECT_EQ(literal_second(long_a, "A"), 0);
  EXPECT_EQ(literal_first("A", long_a.substr(0, 999) + "B"), 1);
  EXPECT_EQ(literal_second(long_a.substr(0, 999) + "B", "A"), -1);
  // Items of 10 and 1000 bytes: the short one's copy is padded to the long one's length at
  // threshold 0.
  const std::string ten = "ABCDEFGHIJ";
  const std::string thousand = ten + std::string(989, ' ') + "Z";
  EXPECT_EQ(items(ten, thousand), 1);
  EXPECT_EQ(items(thousand, ten), -1);
  EXPECT_EQ(items(ten, ten + std::string(990, ' ')), 0);
  EXPECT_EQ(items(std::string(300, 'B'), std::string(299, 'B') + "C"), 1);
}

TEST(LocaleCompare, ByteWiseLocale) { EXPECT_CHILD_PASSES("C.UTF-8", "ByteWise"); }

TEST(LocaleCompare, DISABLED_ByteWise) {
  CHILD_LOCALE_OR_SKIP("C.UTF-8");
  EXPECT_EQ(crtn_collation_threshold(), 0u);
  check_common();
  const std::string with_zero("A\0B", 3);
  EXPECT_NE(items(with_zero, "AB"), 0) << "byte 0 counts at threshold 0";
  EXPECT_EQ(items(with_zero, "AB"), 1);
  EXPECT_EQ(items("AB", with_zero), -1);
  // Segments between bytes 0: equal up to the 0, then the rest decides.
  EXPECT_EQ(items(std::string("A\0B", 3), std::string("A\0C", 3)), 1);
  EXPECT_EQ(items(std::string("A\0B", 3), std::string("A\0B", 3)), 0);
  EXPECT_EQ(items(std::string("A\0\0B", 4), std::string("A\0B", 3)), 1);
  EXPECT_EQ(items("A\x01", "A"), 1) << "0x01 sorts below the padding space";
}

TEST(LocaleCompare, ControlCharactersWithoutWeight) {
  EXPECT_CHILD_PASSES("en_US.ISO-8859-1", "ControlCharacters");
}

TEST(LocaleCompare, DISABLED_ControlCharacters) {
  CHILD_LOCALE_OR_SKIP("en_US.ISO-8859-1");
  EXPECT_EQ(crtn_collation_threshold(), 1u);
  check_common();
  EXPECT_EQ(items(std::string("A\0B", 3), "AB"), 0) << "byte 0 is left out";
  EXPECT_EQ(items("AB", std::string("A\0B\0", 4)), 0);
  EXPECT_EQ(literal_first(std::string(1, '\0'), "A"), 1) << "a literal of nothing but 0";
  // The locale's own order: lower and upper case letters next to each other.
  EXPECT_EQ(items("b", "A"), -1);
  EXPECT_EQ(items("a", "B"), 1);
}

// A copy longer than the stack buffer needs a heap block: none is run-time error 105.
TEST(LocaleCompareDeathTest, NoBlockForALongCopyRaises105) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string long_item(300, 'A');
  EXPECT_EXIT(
      {
        mm_set_limit(mm_total());
        _zK7701(bytes(long_item), bytes(long_item), 300, 300);
        std::exit(0);
      },
      ::testing::ExitedWithCode(32), "105");
  // A short item against a literal: the copies stay on the stack and need no block.
  EXPECT_EXIT(
      {
        mm_set_limit(mm_total());
        std::exit(_tMc7702(bytes(long_item), bytes(long_item), 1, 100) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
