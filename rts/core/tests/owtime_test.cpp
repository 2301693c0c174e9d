// File times and local broken-down times: conversions both ways in time zones with and without
// daylight saving, the ends of the range, and the comparison.
#include "rts/core/owtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uint64_t kTicks = 10000000;
constexpr uint64_t kUnixEpoch = 11644473600 * kTicks;  // 1970-01-01 as a file time

// Sets TZ for one test and restores the process's zone afterwards.
class LocalTime : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(LocalTime, ConvertsBothWaysInTheLocalZone) {
  struct Case {
    const char* tz;
    int64_t unix_seconds;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"UTC0", 0, 70, 0, 1, 0, 0, 0},
      {"XST-3", 1623760496, 121, 5, 15, 15, 34, 56},  // 2021-06-15 12:34:56 UTC
      {"EST5EDT,M3.2.0,M11.1.0", 1625140800, 121, 6, 1, 8, 0, 0},   // summer: 4 hours behind
      {"EST5EDT,M3.2.0,M11.1.0", 1609502400, 121, 0, 1, 7, 0, 0},   // winter: 5 hours behind
      {"UTC0", -11644473600, -299, 0, 1, 0, 0, 0},  // file time 0: 1601-01-01
      {"UTC0", -1, 69, 11, 31, 23, 59, 59},         // the second that mktime answers as -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.unix_seconds));
    zone(c.tz);
    const uint64_t file_time = static_cast<uint64_t>(c.unix_seconds * int64_t{kTicks}) +
                               kUnixEpoch;
    struct tm t;
    ASSERT_EQ(ow_filetime_to_tm(file_time + 9999999, &t), &t) << "fractions are dropped";
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_mon, c.month);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.minute);
    EXPECT_EQ(t.tm_sec, c.second);
    EXPECT_EQ(t.tm_isdst, -1);
    uint64_t back = 1;
    ASSERT_TRUE(ow_tm_to_filetime(&t, &back));
    EXPECT_EQ(back, file_time);
  }
}

TEST_F(LocalTime, TimesBefore1601HaveNoFileTime) {
  zone("UTC0");
  struct tm t {};
  t.tm_year = -300;  // 1600
  t.tm_mday = 31;
  t.tm_mon = 11;
  t.tm_hour = 23;
  t.tm_isdst = -1;
  uint64_t out = 7;
  EXPECT_FALSE(ow_tm_to_filetime(&t, &out));
  EXPECT_EQ(out, 7u) << "untouched";
  t.tm_sec = 3600;  // normalised into 1601-01-01 00:00:00
  EXPECT_TRUE(ow_tm_to_filetime(&t, &out));
  EXPECT_EQ(out, 0u);
}

TEST(FileTimeCompare, OrdersByValue) {
  struct Case {
    uint64_t a, b;
    int expected;
  };
  const Case cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {0, UINT64_MAX, -1},
                        {uint64_t{1} << 32, 0xFFFFFFFFu, 1}};
  for (const Case& c : cases) EXPECT_EQ(ow_filetime_compare(c.a, c.b), c.expected);
}

}  // namespace
