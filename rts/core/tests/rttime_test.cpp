// Date and time under an injected real clock: the texts of the formatter, the COBOL clock set by
// tunables, by CBL_SET_DATETIME and by the debugger, its dynamic advance, and the terminal delay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cobkrnm.h"
#include "rts/core/optty.h"
#include "rts/core/rtimsg.h"
#include "rts/core/rttime.h"
#include "rts/core/rttune.h"

namespace {

// The injected time, in seconds since 1970 plus milliseconds. Tests add to g_seconds to let time
// pass without sleeping.
int64_t g_seconds = 0;
int32_t g_milliseconds = 0;

void test_clock(int64_t* seconds, int32_t* milliseconds) {
  *seconds = g_seconds;
  *milliseconds = g_milliseconds;
}

// The clock reads the given UTC date and time (the tests run in UTC).
void clock_at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0,
              int milliseconds = 0) {
  // Zeroed first so that the fields not set below hold no garbage. tm counts years from 1900 and
  // months from 0, and timegm reads the fields as UTC whatever TZ says.
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  g_seconds = timegm(&t);
  g_milliseconds = milliseconds;
}

std::string text(int type) {
  // The longest text, type 256, takes 22 bytes with its NUL. Starting empty makes a type that
  // writes nothing come back as an empty string.
  char buffer[32] = "";
  EXPECT_EQ(rt_datetime_format(type, buffer), 1) << type;
  return buffer;
}

// The time fields stay 0, which does no harm as long as the flags passed with the record leave out
// the time bit, 0x02.
CblDateTime date(int year, int month, int day) { return CblDateTime{year, month, day, 0, 0, 0, 0}; }

class DateTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    rt_time_clock_set(test_clock);
    clock_at(2024, 6, 14, 9, 30, 15, 470);  // a Friday
    // Flags of 0 drop any override and put the date and time tunables back to unset, so each test
    // starts from the injected clock alone.
    ASSERT_EQ(CBL_SET_DATETIME(0, nullptr), 0);
  }
  void TearDown() override {
    CBL_SET_DATETIME(0, nullptr);
    rt_time_clock_set(nullptr);
  }
};

TEST_F(DateTimeTest, TheRealClockInEveryTextType) {
  struct Case {
    int type;
    const char* expected;
  };
  // June 14th of a leap year is day 31 + 29 + 31 + 30 + 31 + 14 = 166. Weekdays run from Monday as
  // 1 to Sunday as 7, and 470 ms gives 47 hundredths.
  const Case cases[] = {
      {1, "240614"},   {2, "09301547"}, {3, "24166"},    {7, "06/14/24"},
      {8, "5"},        {22, "20240614"}, {23, "2024166"}, {256, "2024061409301547+0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.type), c.expected) << "type " << c.type;

  char buffer[8] = "keep";
  EXPECT_EQ(rt_datetime_format(4, buffer), 1);
  EXPECT_STREQ(buffer, "keep") << "another type writes nothing";
  // The text types need a buffer and fail without one. Type 257 answers through its return value,
  // so null is fine there.
  EXPECT_EQ(rt_datetime_format(22, nullptr), 0);
  EXPECT_EQ(rt_datetime_format(257, nullptr), 2024) << "type 257 answers the year";
}

// The day of year follows the Gregorian calendar: 2100 is not a leap year, so March 1st is day 60.
TEST_F(DateTimeTest, TheDayOfYearOfTheRealClockSkipsTheCenturysLeapDay) {
  clock_at(2100, 3, 1);
  EXPECT_EQ(text(3), "00060");
  // 2000 is divisible by 400 and keeps its leap day: 31 + 29 + 1 = 61, behind the two-digit year
  // 00.
  clock_at(2000, 3, 1);
  EXPECT_EQ(text(3), "00061");
}

TEST_F(DateTimeTest, TunablesSetTheDateAndTimeAtTheNextFetch) {
  rt_config_block.current_month = 4;
  rt_config_block.current_day = 31;
  rt_config_block.current_minute = 5;
  EXPECT_EQ(text(22), "20240401") << "April has no 31st: the month's first";
  EXPECT_EQ(text(2), "09051500") << "hour and second from the real clock, hundredths 0";
  // The fetch uses the tunables up and marks them unset again. Unset is 0 for date parts but -1
  // for time parts, where 0 is a real hour or minute. From here on the values live in the
  // override, with flag 0x01 for the date and 0x02 for the time.
  EXPECT_EQ(rt_config_block.current_month, 0);
  EXPECT_EQ(rt_config_block.current_minute, -1);
  uint32_t flags = 0;
  CblDateTime r{};
  EXPECT_EQ(CBL_GET_DATETIME(&flags, &r), 0);
  EXPECT_EQ(flags, 0x03u);
  EXPECT_EQ(r.year, 2024);
  EXPECT_EQ(r.month, 4);
  EXPECT_EQ(r.day, 1);
}

TEST_F(DateTimeTest, SetRefusesBadRequestsAndChangesNothing) {
  const CblDateTime good = date(2001, 2, 3);
  // A valid override goes in first, so the loop can see that a refused request leaves both flags
  // and date as they were.
  ASSERT_EQ(CBL_SET_DATETIME(0x01, &good), 0);
  struct Case {
    uint32_t flags;
    CblDateTime record;
  };
  // 16 lies outside the four flag bits. 1900 is divisible by 100 but not by 400, so it has no
  // February 29th. In the last row the time is valid and only the date is wrong, yet the whole
  // request is refused.
  const Case cases[] = {
      {16, date(2000, 1, 1)},
      {0x02, CblDateTime{2000, 1, 1, 24, 0, 0, 0}},
      {0x02, CblDateTime{2000, 1, 1, 0, 60, 0, 0}},
      {0x02, CblDateTime{2000, 1, 1, 0, 0, 0, 100}},
      {0x02, CblDateTime{2000, 1, 1, -1, 0, 0, 0}},
      {0x01, date(1900, 2, 29)},
      {0x01, date(2023, 4, 31)},
      {0x01, date(1899, 12, 31)},
      {0x01, date(10000, 1, 1)},  // a year no text type has room for
      {0x03, CblDateTime{2023, 2, 29, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CBL_SET_DATETIME(c.flags, &c.record), 181)
        << "flags " << c.flags << " " << c.record.year << "-" << c.record.month;
    uint32_t flags = 0;
    CblDateTime r{};
    CBL_GET_DATETIME(&flags, &r);
    EXPECT_EQ(flags, 0x01u);
    EXPECT_EQ(r.year, 2001);
    EXPECT_EQ(r.day, 3);
  }
  const CblDateTime leap = date(2000, 2, 29);
  EXPECT_EQ(CBL_SET_DATETIME(0x01, &leap), 0);
  EXPECT_EQ(text(22), "20000229");
}

TEST_F(DateTimeTest, AnOverriddenDateHasItsOwnWeekdayAndDayOfYear) {
  struct Case {
    CblDateTime date;
    const char* type8;
    const char* type23;
  };
  const Case cases[] = {
      {date(2024, 6, 16), "7", "2024168"},  // a Sunday
      {date(2100, 3, 1), "1", "2100060"},   // a Monday; no leap day in 2100
      {date(2000, 1, 1), "6", "2000001"},   // a Saturday
      {date(1900, 1, 1), "1", "1900001"},   // a Monday
      {date(1900, 12, 31), "1", "1900365"},
      {date(2000, 12, 31), "7", "2000366"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CBL_SET_DATETIME(0x01, &c.date), 0);
    EXPECT_EQ(text(8), c.type8) << c.type23;
    EXPECT_EQ(text(23), c.type23);
    EXPECT_EQ(text(2), "09301547") << "the time stays real";
  }
}

TEST_F(DateTimeTest, ADynamicDateAndTimeAdvanceWithTheRealClock) {
  const CblDateTime start{1999, 12, 31, 23, 59, 59, 0};
  ASSERT_EQ(CBL_SET_DATETIME(0x0F, &start), 0);
  EXPECT_EQ(text(22), "19991231");
  // 23:59:59 plus 2 seconds is 00:00:01 on the next day, so the time carries into the date, month
  // and year. The hundredths are 47, not the 0 of the record.
  g_seconds += 2;
  EXPECT_EQ(text(22), "20000101");
  EXPECT_EQ(text(2), "00000147") << "time advanced; hundredths from the real clock";
  // Two more days lead from Saturday, January 1st 2000, to Monday the 3rd, hence weekday 1.
  g_seconds += 2 * 86400;
  EXPECT_EQ(text(22), "20000103");
  EXPECT_EQ(text(8), "1") << "the weekday advanced with the days";
}

// The four-digit year does not run out: a dynamic clock stops at the last moment it can show.
TEST_F(DateTimeTest, ADynamicClockStopsAtTheLastMomentOfYear9999) {
  struct Case {
    uint32_t flags;
    CblDateTime start;
  } cases[] = {{0x0F, {9999, 12, 31, 23, 59, 59, 0}}, {0x05, {9999, 12, 31, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Two seconds before midnight, because the second row overrides only the date and turns with
    // the real day. The first step of 2 seconds then takes both rows past the end of 9999.
    clock_at(2024, 6, 14, 23, 59, 58);
    ASSERT_EQ(CBL_SET_DATETIME(c.flags, &c.start), 0);
    // The steps add up, so the clock is checked just past the limit and again three days later.
    for (int64_t step : {2, 86400 * 3}) {
      g_seconds += step;
      EXPECT_EQ(text(22), "99991231");
      EXPECT_EQ(text(2), "23595999");
      const std::string full = text(256);
      EXPECT_EQ(full.size() + 1, 22u) << full << ": 22 bytes with the NUL at the most";
      EXPECT_EQ(full.substr(0, 16), "9999123123595999");
    }
  }
  const CblDateTime fresh = date(2000, 1, 1);
  ASSERT_EQ(CBL_SET_DATETIME(0x05, &fresh), 0);
  EXPECT_EQ(text(22), "20000101") << "a new date starts the clock again";
  EXPECT_NE(text(2), "23595999");
}

TEST_F(DateTimeTest, ADynamicDateAloneTurnsWithTheRealMidnight) {
  clock_at(2024, 6, 14, 23, 0, 0);
  const CblDateTime start = date(2000, 2, 28);
  ASSERT_EQ(CBL_SET_DATETIME(0x05, &start), 0);
  // 23:00 plus 1800 seconds is 23:30, still the same day. The next 3600 lead to 00:30, and only
  // then does the date move on, to the leap day.
  g_seconds += 1800;
  EXPECT_EQ(text(22), "20000228");
  g_seconds += 3600;
  EXPECT_EQ(text(22), "20000229");
  g_seconds += 86400;
  EXPECT_EQ(text(22), "20000301");
  EXPECT_EQ(text(23), "2000061");
}

TEST_F(DateTimeTest, AFixedTimeKeepsItsHundredths) {
  // Only the time bit is passed below, so the zero year, month and day are not checked and the
  // date stays real.
  const CblDateTime t{0, 0, 0, 7, 8, 9, 10};
  ASSERT_EQ(CBL_SET_DATETIME(0x02, &t), 0);
  g_seconds += 100;
  EXPECT_EQ(text(2), "07080910");
  EXPECT_EQ(text(22), "20240614");
}

TEST_F(DateTimeTest, ClearingTheFlagsResetsTheTunables) {
  rt_config_block.current_year = 1999;
  rt_config_block.current_hour = 5;
  // The tunables were set but not yet fetched, so this call discards them before they can become
  // an override.
  EXPECT_EQ(CBL_SET_DATETIME(0, nullptr), 0);
  EXPECT_EQ(rt_config_block.current_year, 0);
  EXPECT_EQ(rt_config_block.current_hour, -1);
  EXPECT_EQ(text(22), "20240614");
}

uint32_t g_seen_flags = 0;
uint32_t g_seen_get = 0;
int record_change(void*, int32_t, void* data) {
  g_seen_flags = *static_cast<uint32_t*>(data);
  // Asking from inside the callback also shows that the new flags are already in force when the
  // message goes out.
  CBL_GET_DATETIME(&g_seen_get, nullptr);  // the monitor is free again
  return 0;
}

TEST_F(DateTimeTest, AChangeIsSentToTheMessageProcedures) {
  void* handle = cobpostmessageproc(kImsgDateTimeChanged, 0, record_change);
  ASSERT_NE(handle, nullptr);
  const CblDateTime t{2010, 5, 6, 1, 2, 3, 4};
  EXPECT_EQ(CBL_SET_DATETIME(0x07, &t), 0);
  EXPECT_EQ(g_seen_flags, 0x07u);
  EXPECT_EQ(g_seen_get, 0x07u);
  // Removed before the test ends, since TearDown sets the date again and would otherwise reach
  // record_change.
  cobremovemessageproc(handle);
}

TEST_F(DateTimeTest, TheOffsetFromGreenwichFollowsTheTimeZone) {
  struct Case {
    const char* tz;
    const char* end;
  };
  // In a POSIX TZ string the offset counts westwards, so XYZ-5:30 lies east of Greenwich and
  // prints as +0530, while EST5 prints as -0500.
  for (const Case& c : {Case{"XYZ-5:30", "+0530"}, Case{"EST5", "-0500"}, Case{"UTC0", "+0000"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    const std::string s = text(256);
    ASSERT_EQ(s.size(), 21u) << c.tz;
    EXPECT_EQ(s.substr(16), c.end) << c.tz;
  }
}

TEST_F(DateTimeTest, GetDateTimeCopiesWhatTheBufferHolds) {
  char buffer[8] = "#######";
  // The size includes the NUL, so 5 bytes hold "2024" and its end. The comparison takes 7 bytes by
  // length to look past the NUL and see the # marks untouched.
  EXPECT_EQ(cobgetdatetime(22, buffer, 5), 1);
  EXPECT_EQ(std::string(buffer, 7), std::string("2024\0##", 7));
  EXPECT_EQ(cobgetdatetime(22, buffer, 0), 1) << "no room: nothing written";
  EXPECT_EQ(buffer[0], '2');
}

TEST_F(DateTimeTest, TheDebuggerSetsPartsAndKeepsWhatItDoesNotName) {
  const CblDateTime t{2010, 5, 6, 1, 2, 3, 4};
  ASSERT_EQ(CBL_SET_DATETIME(0x03, &t), 0);
  // A part is left out with 0 in the date and -1 in the time. This names day 20 and minute 45, so
  // 2010-05-06 01:02:03.04 becomes 2010-05-20 01:45:03.04.
  RtDebuggerDateTime request{0, 0, 20, -1, 45, -1, 0, 0};
  EXPECT_EQ(rt_datetime_set_from_debugger(&request), 0);
  EXPECT_EQ(text(22), "20100520") << "month and year from the override";
  EXPECT_EQ(text(2), "01450304");

  request = RtDebuggerDateTime{0, 0, 0, 8, -1, -1, 0, 0};
  EXPECT_EQ(rt_datetime_set_from_debugger(&request), 0);
  EXPECT_EQ(text(22), "20100520") << "no date part named: the date override stays";
  EXPECT_EQ(text(2), "08450304");

  ASSERT_EQ(CBL_SET_DATETIME(0, nullptr), 0);
  // The 1 at the end asks for a date that advances. With the override cleared, the parts not named
  // come from the real clock.
  request = RtDebuggerDateTime{2030, 0, 0, -1, -1, -1, 0, 1};
  EXPECT_EQ(rt_datetime_set_from_debugger(&request), 0);
  uint32_t flags = 0;
  CBL_GET_DATETIME(&flags, nullptr);
  EXPECT_EQ(flags, 0x05u) << "a dynamic date, no time";
  EXPECT_EQ(text(22), "20300614") << "month and day from the real date";
}

TEST(TerminalDelay, SleepsATenthOfTheCount) {
  const auto start = std::chrono::steady_clock::now();
  op_tty_delay(nullptr, 0);
  op_tty_delay(nullptr, -50);
  op_tty_delay(nullptr, 195);  // (195 + 5) / 10 = 20 ms
  const auto slept = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, because the system may wake a sleeping thread late.
  EXPECT_GE(slept, std::chrono::milliseconds(20));
  EXPECT_EQ(op_tty_zero(), 0);
}

}  // namespace
