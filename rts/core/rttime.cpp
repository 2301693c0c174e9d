// Date and time and the COBOL clock. See rttime.h.
#include "rts/core/rttime.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rts/core/owossp.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtimsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"

// Answers date and time requests from the real clock, overlaid with an override of the date, the
// time or both. An override is either fixed or dynamic, a dynamic one moving on by the real time
// that passed between fetches. A fetch reads the real clock, then under the monitor takes in any
// waiting tunables, brings the override up to date and builds the stamp that rt_datetime_format
// turns into text. CBL_SET_DATETIME replaces the whole override, and the debugger's request is
// merged with the current one and goes through it. The override is shared by all threads, so
// rt_time_init must have made the monitor before any of this is used.
RT_MODULE_VERSION("rttime");

namespace {

constexpr int kBadParameter = 181;
constexpr int32_t kSecondsPerDay = 86400;
constexpr uint32_t kFlagsAll = CBL_DATETIME_DATE | CBL_DATETIME_TIME | CBL_DATETIME_DATE_DYNAMIC |
                               CBL_DATETIME_TIME_DYNAMIC;
// The widest year every text type has room for.
constexpr int32_t kLastYear = 9999;

void system_clock(int64_t* seconds, int32_t* milliseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *seconds = tv.tv_sec;
  *milliseconds = static_cast<int32_t>(tv.tv_usec / 1000);
}

// Atomic, because rt_time_clock_set may swap the clock while other threads read it.
std::atomic<RtRealClock> g_clock{system_clock};

// The real clock read once: the local date and time, and what a dynamic override measures from.
struct RealNow {
  struct tm tm;
  int32_t milliseconds;
  int64_t day;      // consecutive day count of the local date
  int32_t seconds;  // seconds of the local day
};

// The override, under the monitor. The date keeps the full year.
struct ClockOverride {
  uint32_t flags;
  int32_t year, month, day;
  int32_t yday;  // 1-based
  int32_t wday;  // 0 Sunday
  int32_t hour, minute, second, hundredths;
  int64_t ref_day;      // the real day count at the last fetch (dynamic date)
  int32_t ref_seconds;  // the real seconds of day at the last fetch (dynamic date or time)
  int32_t seconds;      // the override's seconds of day (dynamic time)
  bool stopped;         // a dynamic date ran past the last day: the clock reads its last moment
};

struct TimeState {
  Monitor* monitor;
  ClockOverride o;
};
TimeState g_time;

bool leap_year(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month indexes the table, so it must already be 1 to 12.
int32_t month_length(int32_t year, int32_t month) {
  static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kLengths[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

// The month is range-checked before month_length indexes its table with it. The lower bound of
// 1900 is also the first year weekday handles.
bool date_valid(int32_t year, int32_t month, int32_t day) {
  return year >= 1900 && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= month_length(year, month);
}

// Counts from 1: 1 March 2024 gives 1 + 31 + 29 = 61.
int32_t day_of_year(int32_t year, int32_t month, int32_t day) {
  int32_t yday = day;
  for (int32_t m = 1; m < month; ++m) yday += month_length(year, m);
  return yday;
}

// Days since 1970-01-01 of a Gregorian date.
int64_t day_count(int64_t year, int32_t month, int32_t day) {
  // The year is taken to start in March, so a leap day falls at its end; January and February
  // belong to the year before.
  year -= month <= 2;
  // Division truncates towards zero, so a negative year is shifted first to round down to its
  // 400-year era.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  // An era has 146097 days, and 719468 moves the origin to 1970. For 1970-01-01 the year becomes
  // 1969: era 4, yoe 369, doy 306, so 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The weekday (0 Sunday) of a date from 1900 on, yday 1-based.
int32_t weekday(int32_t year, int32_t yday) {
  if (year == 1900) return yday % 7;
  const int32_t c = (year - 1901) / 100;
  // Adds the leap days of the years before this one; this year's own is already in yday. For 1
  // January 2000, c is 0 and n is 24 + 4 + 730000 + 1 - 693504 = 36525, which leaves 6, a
  // Saturday.
  const int64_t n = (year - 1901) / 4 + (100 * c + 1900) / 400 + 365LL * year + yday - c - 693504;
  return static_cast<int32_t>(n % 7);
}

RealNow real_now() {
  RealNow now{};
  ow_local_time(&now.tm, &now.milliseconds);
  // Day and seconds both come from local time, so elapsed time follows the local wall clock,
  // including its shifts.
  now.day = day_count(now.tm.tm_year + 1900LL, now.tm.tm_mon + 1, now.tm.tm_mday);
  now.seconds = now.tm.tm_hour * 3600 + now.tm.tm_min * 60 + now.tm.tm_sec;
  return now;
}

// Sets the date override (monitor held for writing): 0, or 181 for a date that is not valid.
int rt_date_override_set(int32_t year, int32_t month, int32_t day, bool dynamic,
                         const RealNow& now) {
  // Refused before anything is stored, so a bad date leaves the former override whole;
  // apply_tunables relies on this to try again.
  if (!date_valid(year, month, day)) return kBadParameter;
  ClockOverride& o = g_time.o;
  o.year = year;
  o.month = month;
  o.day = day;
  o.yday = day_of_year(year, month, day);
  o.wday = weekday(year, o.yday);
  // Both date bits are cleared first, so that a fixed date does not inherit the dynamic bit of the
  // one before. The time bits are kept.
  o.flags = (o.flags & ~(CBL_DATETIME_DATE | CBL_DATETIME_DATE_DYNAMIC)) | CBL_DATETIME_DATE |
            (dynamic ? CBL_DATETIME_DATE_DYNAMIC : 0);
  o.stopped = false;
  if (dynamic) {
    // The reference point is the real clock at this moment; the next fetch measures the elapsed
    // time from it.
    o.ref_day = now.day;
    o.ref_seconds = now.seconds;
  }
  return 0;
}

// Sets the time override (monitor held for writing); the parts are valid.
void rt_time_override_set(int32_t hour, int32_t minute, int32_t second, int32_t hundredths,
                          bool dynamic, const RealNow& now) {
  ClockOverride& o = g_time.o;
  o.hour = hour;
  o.minute = minute;
  o.second = second;
  o.hundredths = hundredths;
  o.flags = (o.flags & ~(CBL_DATETIME_TIME | CBL_DATETIME_TIME_DYNAMIC)) | CBL_DATETIME_TIME |
            (dynamic ? CBL_DATETIME_TIME_DYNAMIC : 0);
  o.stopped = false;
  if (dynamic) {
    o.ref_seconds = now.seconds;
    o.seconds = hour * 3600 + minute * 60 + second;
  }
}

// False, changing nothing, on the last day a date can have: the four-digit year would run out.
bool rt_date_override_next_day(ClockOverride& o) {
  // Tested before the weekday moves, so a refused step leaves every field as it was.
  if (o.year == kLastYear && o.month == 12 && o.day == 31) return false;
  o.wday = (o.wday + 1) % 7;
  if (++o.day <= month_length(o.year, o.month)) {
    ++o.yday;
    return true;
  }
  o.day = 1;
  if (++o.month <= 12) {
    ++o.yday;
    return true;
  }
  o.month = 1;
  o.yday = 1;
  ++o.year;
  return true;
}

// Turns tunables into an override, once. An override already in force wins over them. The caller
// holds the monitor for writing.
void apply_tunables(const RealNow& now) {
  RtsConfigBlock& c = rt_config_block;
  ClockOverride& o = g_time.o;
  if (!(o.flags & CBL_DATETIME_DATE) &&
      (c.current_year != 0 || c.current_month != 0 || c.current_day != 0)) {
    // A part left at 0 is filled from the real date.
    const int32_t year = c.current_year ? c.current_year : now.tm.tm_year + 1900;
    const int32_t month = c.current_month ? c.current_month : now.tm.tm_mon + 1;
    const int32_t day = c.current_day ? c.current_day : now.tm.tm_mday;
    const bool dynamic = c.datewarp_dynamic != 0;
    // Filling in parts can make a date that does not exist: month 2 alone, on a real 31 January,
    // gives 31 February. The first of the month is then used. If the year or month itself is bad,
    // the second try is refused too and no override is set.
    if (rt_date_override_set(year, month, day, dynamic, now) != 0) {
      rt_date_override_set(year, month, 1, dynamic, now);
    }
  }
  // Spent even when not used, so they cannot come back at a later fetch. The time parts below are
  // reset to -1 instead, as 0 is a valid hour, minute or second.
  c.current_year = c.current_month = c.current_day = 0;
  if (!(o.flags & CBL_DATETIME_TIME) &&
      (c.current_hour != -1 || c.current_minute != -1 || c.current_second != -1)) {
    // An unset or out-of-range part falls back to the real one, since rt_time_override_set does no
    // checking.
    auto part = [](int32_t tunable, int32_t real, int32_t limit) {
      return tunable >= 0 && tunable < limit ? tunable : real;
    };
    rt_time_override_set(part(c.current_hour, now.tm.tm_hour, 24),
                         part(c.current_minute, now.tm.tm_min, 60),
                         part(c.current_second, now.tm.tm_sec, 60), 0, c.timewarp_dynamic != 0,
                         now);
  }
  c.current_hour = c.current_minute = c.current_second = -1;
}

// The date and time a fetch answers.
struct Stamp {
  int32_t year, month, day, yday, wday;
  int32_t hour, minute, second, hundredths;
};

Stamp fetch() {
  const RealNow now = real_now();
  Stamp s{now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday, now.tm.tm_yday + 1,
          now.tm.tm_wday,        now.tm.tm_hour,    now.tm.tm_min,  now.tm.tm_sec,
          now.milliseconds / 10};
  // Held for writing even though this is a read: a fetch moves the stored override and its
  // reference point forward.
  MonitorHold hold(g_time.monitor, true);
  apply_tunables(now);
  ClockOverride& o = g_time.o;
  const bool time_dynamic = (o.flags & CBL_DATETIME_TIME) && (o.flags & CBL_DATETIME_TIME_DYNAMIC);
  if (o.flags & CBL_DATETIME_DATE) {
    if (o.flags & CBL_DATETIME_DATE_DYNAMIC) {
      // Real seconds since the last fetch, across any number of days.
      const int64_t elapsed = (now.day - o.ref_day) * kSecondsPerDay + now.seconds - o.ref_seconds;
      o.ref_day = now.day;
      // Seconds left to midnight at the last fetch: the override's own midnight when the time is
      // dynamic too, else the real one.
      const int64_t left = kSecondsPerDay - (time_dynamic ? o.seconds : o.ref_seconds);
      if (elapsed >= left) {
        // One day for the first midnight, then one for each full day after it. With the override
        // at 23:59:50, left is 10: 15 elapsed seconds give one day, 86410 give two. The loop ends
        // early once the last date is reached.
        for (int64_t days = 1 + (elapsed - left) / kSecondsPerDay; days > 0 && !o.stopped; --days) {
          o.stopped = !rt_date_override_next_day(o);
        }
      }
      // With a dynamic time the old reference is still needed below, which then updates it.
      if (!time_dynamic) o.ref_seconds = now.seconds;
    }
    s.year = o.year;
    s.month = o.month;
    s.day = o.day;
    s.yday = o.yday;
    s.wday = o.wday;
  }
  if (o.flags & CBL_DATETIME_TIME) {
    if (time_dynamic) {
      // Must follow the date step, which needs the old seconds. The added day keeps the sum from
      // going negative when real midnight has passed: 100 + 20 - 86390 + 86400 = 130, that is 30
      // seconds on. Whole days drop out here, as the date step has counted them.
      o.seconds = static_cast<int32_t>(
          (o.seconds + now.seconds - o.ref_seconds + kSecondsPerDay) % kSecondsPerDay);
      o.ref_seconds = now.seconds;
      o.hour = o.seconds / 3600;
      o.minute = o.seconds / 60 % 60;
      o.second = o.seconds % 60;
      // A dynamic time takes its hundredths from the real clock, not from the value that was set.
      o.hundredths = now.milliseconds / 10;
    }
    s.hour = o.hour;
    s.minute = o.minute;
    s.second = o.second;
    s.hundredths = o.hundredths;
  }
  // Comes last so that it overrules any time override. The date flag is tested as well because
  // withdrawing a date clears its flags but not stopped.
  if ((o.flags & CBL_DATETIME_DATE) && o.stopped) {
    s.hour = 23;
    s.minute = s.second = 59;
    s.hundredths = 99;
  }
  return s;
}

}  // namespace

// Returns the clock that was in use, so a caller can put it back; null restores the system clock.
RtRealClock rt_time_clock_set(RtRealClock clock) {
  return g_clock.exchange(clock ? clock : system_clock);
}

void ow_local_time(struct tm* out, int32_t* milliseconds) {
  int64_t seconds = 0;
  int32_t ms = 0;
  g_clock.load()(&seconds, &ms);
  const time_t t = static_cast<time_t>(seconds);
  // localtime_r numbers the days of the year by the Gregorian calendar (2100 has no leap day).
  if (!localtime_r(&t, out)) {
    // When the time cannot be converted, the result is the epoch in UTC, so callers still get a
    // valid date.
    const time_t epoch = 0;
    gmtime_r(&epoch, out);
    ms = 0;
  }
  *milliseconds = ms;
}

int rt_datetime_format(int32_t type, char* buffer, ...) {
  // Type 257 returns the year as the result and writes no text, so it alone needs no buffer.
  if (!buffer && type != 257) return 0;
  const Stamp s = fetch();
  switch (type) {
    case 1:
      std::sprintf(buffer, "%02d%02d%02d", s.year % 100, s.month, s.day);
      break;
    case 2:
      std::sprintf(buffer, "%02d%02d%02d%02d", s.hour, s.minute, s.second, s.hundredths);
      break;
    case 3:
      std::sprintf(buffer, "%02d%03d", s.year % 100, s.yday);
      break;
    case 7:
      std::sprintf(buffer, "%02d/%02d/%02d", s.month, s.day, s.year % 100);
      break;
    case 8:
      // Monday is 1 and Sunday 7, while wday has Sunday as 0.
      std::sprintf(buffer, "%01d", s.wday == 0 ? 7 : s.wday);
      break;
    case 22:
      std::sprintf(buffer, "%04d%02d%02d", s.year, s.month, s.day);
      break;
    case 23:
      std::sprintf(buffer, "%04d%03d", s.year, s.yday);
      break;
    case 256: {
      int32_t bias = 0;
      // The sign stays '0', followed by 0000, when the offset from UTC cannot be had.
      char sign = '0';
      if (ow_timezone_bias(&bias) == 0) {
        sign = bias >= 0 ? '+' : '-';
      } else {
        bias = 0;
      }
      // The sign is printed apart, so the split works on the magnitude: -90 prints as -0130.
      const int32_t minutes = bias < 0 ? -bias : bias;
      std::sprintf(buffer, "%04d%02d%02d%02d%02d%02d%02d%c%02d%02d", s.year, s.month, s.day, s.hour,
                   s.minute, s.second, s.hundredths, sign, minutes / 60, minutes % 60);
      break;
    }
    case 257:
      return s.year;
    // An unknown type leaves the buffer untouched and still returns 1.
    default:
      break;
  }
  return 1;
}

int cobgetdatetime(int32_t type, char* buffer, int32_t size) {
  // The longest text, type 256, takes 21 characters and the null. Starting empty gives an empty
  // result for types that write nothing.
  char text[32] = "";
  const int result = rt_datetime_format(type, text);
  if (!result) text[0] = '\0';
  if (buffer && size > 0) {
    // Text that is too long is cut to size - 1 characters and still terminated.
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return result;
}

// Reports the override as stored, without moving it on: a dynamic one reads as it stood at the
// last fetch or set. Parts not overridden are 0, and either pointer may be null.
int CBL_GET_DATETIME(uint32_t* flags, CblDateTime* record) {
  MonitorHold hold(g_time.monitor, false);
  const ClockOverride& o = g_time.o;
  CblDateTime r{};
  if (o.flags & CBL_DATETIME_DATE) {
    r.year = o.year;
    r.month = o.month;
    r.day = o.day;
  }
  if (o.flags & CBL_DATETIME_TIME) {
    r.hour = o.hour;
    r.minute = o.minute;
    r.second = o.second;
    r.hundredths = o.hundredths;
  }
  if (flags) *flags = o.flags;
  if (record) *record = r;
  return 0;
}

// Replaces both halves of the override: a half whose flag is absent is withdrawn, so flags of 0
// return to the real clock. All checks come before the first change.
int CBL_SET_DATETIME(uint32_t flags, const CblDateTime* record) {
  if (flags & ~kFlagsAll) return kBadParameter;
  if ((flags & (CBL_DATETIME_DATE | CBL_DATETIME_TIME)) && !record) return kBadParameter;
  if (flags & CBL_DATETIME_TIME) {
    const CblDateTime& r = *record;
    if (r.hour < 0 || r.hour >= 24 || r.minute < 0 || r.minute >= 60 || r.second < 0 ||
        r.second >= 60 || r.hundredths < 0 || r.hundredths >= 100) {
      return kBadParameter;
    }
  }
  // A bad date changes nothing, so it is refused before anything is set.
  if ((flags & CBL_DATETIME_DATE) && !date_valid(record->year, record->month, record->day)) {
    return kBadParameter;
  }
  const RealNow now = real_now();
  uint32_t new_flags;
  {
    MonitorHold hold(g_time.monitor, true);
    ClockOverride& o = g_time.o;
    RtsConfigBlock& c = rt_config_block;
    if (flags & CBL_DATETIME_DATE) {
      rt_date_override_set(record->year, record->month, record->day,
                           flags & CBL_DATETIME_DATE_DYNAMIC, now);
    } else {
      o.flags &= ~(CBL_DATETIME_DATE | CBL_DATETIME_DATE_DYNAMIC);
      // Waiting tunables are dropped as well, or the next fetch would set up a new override from
      // them.
      c.current_year = c.current_month = c.current_day = 0;
    }
    if (flags & CBL_DATETIME_TIME) {
      rt_time_override_set(record->hour, record->minute, record->second, record->hundredths,
                           flags & CBL_DATETIME_TIME_DYNAMIC, now);
    } else {
      o.flags &= ~(CBL_DATETIME_TIME | CBL_DATETIME_TIME_DYNAMIC);
      c.current_hour = c.current_minute = c.current_second = -1;
    }
    // Copied while the monitor is held, because the message is sent after it is released.
    new_flags = o.flags;
  }
  // Outside the monitor: a message procedure may read the clock.
  rt_imsg_send(nullptr, kImsgDateTimeChanged, &new_flags);
  return 0;
}

// Fills the parts not given from the current override, or from the real clock where there is none.
// CBL_SET_DATETIME withdraws whatever it is not handed, so a half the request leaves out is passed
// back unchanged.
int rt_datetime_set_from_debugger(const RtDebuggerDateTime* request) {
  const RtDebuggerDateTime& q = *request;
  CblDateTime current{};
  uint32_t current_flags = 0;
  CBL_GET_DATETIME(&current_flags, &current);
  const RealNow now = real_now();
  CblDateTime r{};
  uint32_t flags = 0;
  if (q.year != 0 || q.month != 0 || q.day != 0) {
    const bool have = current_flags & CBL_DATETIME_DATE;
    // With an override of 2030-01-15, a request for month 5 alone gives 2030-05-15.
    r.year = q.year ? q.year : have ? current.year : now.tm.tm_year + 1900;
    r.month = q.month ? q.month : have ? current.month : now.tm.tm_mon + 1;
    r.day = q.day ? q.day : have ? current.day : now.tm.tm_mday;
    flags |= q.date_dynamic ? CBL_DATETIME_DATE | CBL_DATETIME_DATE_DYNAMIC : CBL_DATETIME_DATE;
  } else if (current_flags & CBL_DATETIME_DATE) {
    // No date part given: the date stays as it is rather than falling back to the real one.
    r.year = current.year;
    r.month = current.month;
    r.day = current.day;
    flags |= current_flags & (CBL_DATETIME_DATE | CBL_DATETIME_DATE_DYNAMIC);
  }
  // Here -1 marks a part not given, as 0 is a valid time.
  if (q.hour != -1 || q.minute != -1 || q.second != -1) {
    const bool have = current_flags & CBL_DATETIME_TIME;
    r.hour = q.hour != -1 ? q.hour : have ? current.hour : now.tm.tm_hour;
    r.minute = q.minute != -1 ? q.minute : have ? current.minute : now.tm.tm_min;
    r.second = q.second != -1 ? q.second : have ? current.second : now.tm.tm_sec;
    r.hundredths = have ? current.hundredths : 0;
    flags |= q.time_dynamic ? CBL_DATETIME_TIME | CBL_DATETIME_TIME_DYNAMIC : CBL_DATETIME_TIME;
  } else if (current_flags & CBL_DATETIME_TIME) {
    r.hour = current.hour;
    r.minute = current.minute;
    r.second = current.second;
    r.hundredths = current.hundredths;
    flags |= current_flags & (CBL_DATETIME_TIME | CBL_DATETIME_TIME_DYNAMIC);
  }
  // The merged parts are not checked above; a bad combination is refused here, and the old
  // override stays.
  return CBL_SET_DATETIME(flags, &r);
}

void rt_time_apply_tunables() {
  const RealNow now = real_now();
  MonitorHold hold(g_time.monitor, true);
  apply_tunables(now);
}

void rt_time_init() {
  // The monitor must exist first, since applying the tunables takes it.
  rt_monitor_create(&g_time.monitor, kMonReaderPref);
  rt_time_apply_tunables();
}

void rt_time_tidy(ThreadContext*) { rt_monitor_destroy(&g_time.monitor, kMonNoError); }
