// Date and time: the one formatter of every date and time programs see, and the COBOL clock that
// can replace the real clock's date and time, fixed or advancing with it.
//
// Owns the process-wide override (flags, date with its day of year and weekday, time, and the
// references a dynamic override advances from), guarded by the time monitor: every read and change
// of it is under the monitor, and a fetch holds it for writing since a dynamic override advances.
// The monitor is taken after the configuration block's tunables are settled and is never held
// while other monitors are taken, except the message list's after release (none: the change
// message is sent after the monitor is released).
#pragma once

#include <cstdint>
#include <ctime>

#include "cobtime.h"

struct ThreadContext;

// The real clock: seconds and milliseconds since the epoch. Tests replace it; the system clock is
// the default.
using RtRealClock = void (*)(int64_t* seconds, int32_t* milliseconds);
// Installs clock (null: the system clock again); returns the one it replaced.
RtRealClock rt_time_clock_set(RtRealClock clock);

// The real local time into *out (day of year by the Gregorian calendar) and its milliseconds.
void ow_local_time(struct tm* out, int32_t* milliseconds);

// The debugger's request: date parts 0 and time parts -1 are unchanged.
struct RtDebuggerDateTime {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t time_dynamic;
  int32_t date_dynamic;
};
// Sets the COBOL clock for the debugger: a date part given takes the others from the current
// override date or the real date (flags 0x01, 0x05 when dynamic); a time part given likewise
// (0x02, 0x0A). A part not given at all keeps the override it has. Answers CBL_SET_DATETIME's
// status.
int rt_datetime_set_from_debugger(const RtDebuggerDateTime* request);

// Turns the tunables current_year/month/day and current_hour/minute/second into overrides where
// none is set, then resets them (0 and -1), so tunables set later take effect at the next fetch.
// An impossible day falls back to the month's first. Takes the time monitor.
void rt_time_apply_tunables();

// Init hook: makes the time monitor and applies the tunables. Tidy hook: destroys the monitor.
void rt_time_init();
void rt_time_tidy(ThreadContext* ctx);
