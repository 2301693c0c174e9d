// The date intrinsic functions (cobgen.h): CURRENT-DATE, the conversions between calendar or
// ordinal dates and integer dates, their TEST- forms and the three year-windowing functions.
//
// Every date is carried as a day number of the proleptic Gregorian calendar, 0001-01-01 = 1, valid
// from 1 to kIfLastDay (9999-12-31); the COBOL integer date is the day number + offset -
// kIfIntegerEpoch (1601-01-01 = 1 with the default offset 0). A calendar or ordinal date is
// accepted only when its day number converts back to the same digits.
//
// Integer results are loaded into accumulator A at scale 0; CURRENT-DATE writes its result item.
// No state, no locks, no allocation: the calendar is pure arithmetic and the clock is the date
// service's (rttime.h), whose override the tests set.
#pragma once

#include <cstdint>

#include "cobgen.h"

// clang-format off
#define IFDATE_ROUTINES(ROUTINE)  \
  ROUTINE(CBL_FN_CURRENT0DATE)     \
  ROUTINE(CBL_FN_INTEGER0OF0DATE)  \
  ROUTINE(CBL_FN_INTEGER0OF0DAY)   \
  ROUTINE(CBL_FN_DATE0OF0INTEGER)  \
  ROUTINE(CBL_FN_DAY0OF0INTEGER)   \
  ROUTINE(CBL_FN_TEST0DATE0YYYYMMDD) \
  ROUTINE(CBL_FN_TEST0DAY0YYYYDDD) \
  ROUTINE(CBL_FN_YEAR0TO0YYYY)     \
  ROUTINE(CBL_FN_DATE0TO0YYYYMMDD) \
  ROUTINE(CBL_FN_DAY0TO0YYYYDDD)
// clang-format on

inline constexpr int64_t kIfIntegerEpoch = 584388;  // the day number of 1600-12-31
inline constexpr int64_t kIfLastDay = 3652059;      // the day number of 9999-12-31
// The status bit of an argument outside a function's domain.
inline constexpr uint8_t kIfDomain = 0x02;
// The window of the windowing functions when the call gives none or an unusable one.
inline constexpr int64_t kIfDefaultWindow = 50;
