// The date intrinsic functions (ifdate.h).
//
// The calendar is the proleptic Gregorian one counted in days from 1970-01-01 by the era method
// (400-year eras of 146097 days), shifted so that 0001-01-01 is day 1. The forward conversion takes
// any month and day digits and the result is trusted only after the conversion back, so one
// round-trip comparison rejects month 13, day 0 and February 30 alike.
#include "rts/gencode/ifdate.h"

#include <algorithm>
#include <cstring>

#include "cobtime.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/crtnfloat.h"
#include "rts/gencode/ifcall.h"

RT_MODULE_VERSION("ifdate");

namespace {

constexpr int64_t kUnixDay = 719163;  // the day number of 1970-01-01
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kCalendarLowest = 4160;      // calendar dates of no more are refused
constexpr int64_t kCalendarHighest = 99991231;
constexpr int64_t kOrdinalLowest = 512;        // ordinal dates of no more are refused
constexpr int64_t kOrdinalHighest = 9999365;
constexpr int32_t kDateTimeText = 256;  // the date service's CURRENT-DATE text
constexpr int32_t kDateTimeYear = 257;  // the date service's current year
constexpr size_t kDateTimeBytes = 32;   // the text is 21 characters and a NUL
constexpr uint32_t kClassWide = kClassMagnitudeMask & ~kClassDigits9;  // 10 digits or more

// --- The calendar ----------------------------------------------------------------------------

// The day number of day d of month m of year y, computed without checking m and d.
int64_t day_number(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPerEra + doe - 719468 + kUnixDay;
}

struct Civil {
  int64_t year, month, day;
};

// The calendar date of day number n (any n).
Civil civil(int64_t n) {
  const int64_t z = n - kUnixDay + 719468;
  const int64_t era = (z >= 0 ? z : z - (kDaysPerEra - 1)) / kDaysPerEra;
  const int64_t doe = z - era * kDaysPerEra;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / (kDaysPerEra - 1)) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The two forms of a date as an integer.
enum class DateForm { kCalendar, kOrdinal };  // YYYYMMDD, YYYYDDD

int64_t year_divisor(DateForm form) { return form == DateForm::kCalendar ? 10000 : 1000; }

// The day number of a date in form, or 0 when no such date exists.
int64_t day_of(int64_t v, DateForm form) {
  if (form == DateForm::kCalendar) {
    if (v <= kCalendarLowest || v > kCalendarHighest) return 0;
    const int64_t y = v / 10000, m = v / 100 % 100, d = v % 100;
    const int64_t n = day_number(y, m, d);
    if (n < 1 || n > kIfLastDay) return 0;
    const Civil c = civil(n);
    return c.year == y && c.month == m && c.day == d ? n : 0;
  }
  if (v <= kOrdinalLowest || v > kOrdinalHighest) return 0;
  const int64_t y = v / 1000;
  const int64_t n = day_number(y, 1, 1) + v % 1000 - 1;
  if (n < 1 || n > kIfLastDay) return 0;
  return civil(n).year == y ? n : 0;  // the same year: the same day of it
}

// Day number n (1..kIfLastDay) in form.
int64_t date_of(int64_t n, DateForm form) {
  const Civil c = civil(n);
  if (form == DateForm::kCalendar) return c.year * 10000 + c.month * 100 + c.day;
  return c.year * 1000 + n - day_number(c.year, 1, 1) + 1;
}

// --- Arguments and answers -------------------------------------------------------------------

// Argument index as a 64-bit integer into *value; answers the value's class word, or the refusal
// of a non-numeric or missing argument (bits 0xF000). A value of more than 18 digits is not
// stored faithfully: its class says so.
uint32_t fetch_integer(IfCallState& s, uint32_t index, int64_t* value) {
  unsigned char bytes[8];
  const uint32_t word = if_int64_fetch(&s, index, bytes);
  if (word & kArgNotNumeric) return word;
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | bytes[k];
  *value = static_cast<int64_t>(v);
  return word;
}

// Whether the load left a status. The infinite bit of a floating infinity is not one: the value
// is of the widest magnitude, and is answered as the largest finite values are.
bool has_status(uint32_t word) { return ((word & ~kClassInfinite) >> kClassStatusShift & 0xFF) != 0; }

// A positive integer of 1 to 9 digits. The sign is the value's: a signed item holding a
// positive value is an integer date like any other.
bool valid_integer(uint32_t word) {
  return !has_status(word) && !(word & (kClassNegative | kClassFraction)) &&
         (word & kClassMagnitudeMask) == kClassDigits9;
}

// No fraction and fewer than 10 digits, either sign.
bool small_integer(uint32_t word) {
  return !has_status(word) && !(word & (kClassFraction | kClassWide));
}

// Loads value into A at scale 0 (as a double for a floating result form) and ends the call with
// status.
uint32_t answer(IfCallState& s, int64_t value, uint8_t status) {
  unsigned char bytes[8];
  auto v = static_cast<uint64_t>(value);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(v), v >>= 8;
  if_int64_load(&s, bytes);
  if ((s.form & kFormFloatMask) == kFormFloat) {
    DecimalAccumulator* a = work_acc_a(s.frame);
    crtn_acc_to_double(a, a);
  }
  return if_call_end(&s, uint32_t{status} << kCallStatusShift);
}

uint32_t fail(IfCallState& s) { return answer(s, 0, kIfDomain); }

// A refused argument: A is 0 and the call ends with the argument's class, as the framework ends
// every function whose argument has the wrong class.
uint32_t refuse(IfCallState& s, uint32_t word) {
  answer(s, 0, 0);
  return if_call_end(&s, word & kArgNotNumeric);
}

// Argument 1 and the day offset of argument 2 (0 when the call has none).
struct DateArgs {
  int64_t value;
  uint32_t word;  // the value's class
  int64_t offset;
};

// Fetches the arguments of a conversion or test: false with the call's answer in *early when an
// argument is refused, argument 1 fails valid or the offset is unusable; the last two answer
// failed with 0x02.
bool fetch_date_args(IfCallState& s, bool (*valid)(uint32_t), int64_t failed, DateArgs* args,
                     uint32_t* early) {
  args->offset = 0;
  args->word = fetch_integer(s, 1, &args->value);
  if (args->word & kArgNotNumeric) {
    *early = refuse(s, args->word);
    return false;
  }
  if (!valid(args->word)) {
    *early = answer(s, failed, kIfDomain);
    return false;
  }
  if (s.argc < 2) return true;
  const uint32_t word = fetch_integer(s, 2, &args->offset);
  if (word & kArgNotNumeric) {
    *early = refuse(s, word);
    return false;
  }
  if (!small_integer(word)) {
    *early = answer(s, failed, kIfDomain);
    return false;
  }
  return true;
}

bool no_fraction(uint32_t word) { return !has_status(word) && !(word & kClassFraction); }

// --- The conversions -------------------------------------------------------------------------

// INTEGER-OF-DATE and INTEGER-OF-DAY.
uint32_t integer_of(IntrinsicCallRecord* call, DateForm form) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  DateArgs args;
  uint32_t early;
  if (!fetch_date_args(s, valid_integer, 0, &args, &early)) return early;
  const int64_t n = day_of(args.value, form);
  if (n == 0) return fail(s);
  const int64_t result = n + args.offset - kIfIntegerEpoch;
  return result > 0 ? answer(s, result, 0) : fail(s);
}

// DATE-OF-INTEGER and DAY-OF-INTEGER.
uint32_t date_of_integer(IntrinsicCallRecord* call, DateForm form) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  DateArgs args;
  uint32_t early;
  if (!fetch_date_args(s, valid_integer, 0, &args, &early)) return early;
  const int64_t n = args.value - args.offset + kIfIntegerEpoch;
  if (n < 1 || n > kIfLastDay) return fail(s);
  return answer(s, date_of(n, form), 0);
}

// TEST-DATE-YYYYMMDD and TEST-DAY-YYYYDDD: 0 a valid date, 1 its year out of range, 2 the month
// (calendar) or the day (ordinal) invalid, 3 the day of the month invalid; -1 with 0x02 for a
// first argument with a fraction or an unusable offset.
uint32_t test_date(IntrinsicCallRecord* call, DateForm form) {
  const bool calendar = form == DateForm::kCalendar;
  const int64_t highest = calendar ? 99999999 : 9999999;
  const int64_t lowest = calendar ? 16010000 : 1601000;
  const int64_t lowest_with_offset = calendar ? 10000 : 1000;
  IfCallState s;
  if_call_begin(&s, call, 0);
  DateArgs args;
  uint32_t early;
  if (!fetch_date_args(s, no_fraction, -1, &args, &early)) return early;
  const int64_t v = args.value, offset = args.offset;
  // 19 digits or more are not held in v; they are out of range whatever their value.
  if ((args.word & (kClassDigits38 | kClassDigitsMore)) || v > highest ||
      !(v >= lowest || (v >= lowest_with_offset && offset > 0))) {
    return answer(s, 1, 0);
  }
  const int64_t limit = kIfIntegerEpoch - offset;  // the last day before integer date 1
  const int64_t n = day_of(v, form);
  if (n != 0) return answer(s, n <= limit ? 1 : 0, 0);
  const int64_t year = v / year_divisor(form);
  const int64_t january1 = day_of(year * year_divisor(form) + (calendar ? 101 : 1), form);
  if (offset != 0 && (january1 == 0 || january1 <= limit)) return answer(s, 1, 0);
  if (!calendar) return answer(s, 2, 0);
  const int64_t mmdd = v % 10000;
  return answer(s, mmdd < 100 || mmdd >= 1300 ? 2 : 3, 0);
}

// --- Windowing -------------------------------------------------------------------------------

// YEAR-TO-YYYY (divisor 1), DATE-TO-YYYYMMDD (10000) and DAY-TO-YYYYDDD (1000): a two-digit year
// becomes the latest year not after the current year + the window that ends in those digits.
uint32_t window(IntrinsicCallRecord* call, int64_t divisor) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  int64_t v = 0;
  uint32_t word = fetch_integer(s, 1, &v);
  if (word & kArgNotNumeric) return refuse(s, word);
  const int64_t current = rt_datetime_format(kDateTimeYear, nullptr);
  if (!small_integer(word) || (word & kClassNegative) || current <= 0) return fail(s);
  const int64_t year = v / divisor;
  if (year >= 100) return answer(s, v, kIfDomain);
  uint8_t status = 0;
  int64_t w = kIfDefaultWindow;
  if (s.argc >= 2) {
    word = fetch_integer(s, 2, &w);
    if (word & kArgNotNumeric) return refuse(s, word);
    if (!small_integer(word)) {
      w = kIfDefaultWindow;
      status = kIfDomain;
    }
  }
  int64_t limit = current + w;
  if (limit > 9999 || limit < 1700) {
    limit = current + kIfDefaultWindow;
    status = kIfDomain;
  }
  const int64_t yyyy = year + (limit / 100 - (limit % 100 < year ? 1 : 0)) * 100;
  return answer(s, yyyy * divisor + v % divisor, status);
}

// --- CURRENT-DATE ----------------------------------------------------------------------------

// The character c of the date text in an EBCDIC program.
unsigned char to_ebcdic(char c) {
  if (c == '+') return 0x4E;
  if (c == '-') return 0x60;
  return static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x40);
}

uint32_t current_date(IntrinsicCallRecord* call) {
  IfCallState s;
  if_call_begin(&s, call, 0);
  char text[kDateTimeBytes] = "";
  if (!rt_datetime_format(kDateTimeText, text)) {
    return if_call_end(&s, uint32_t{kIfDomain} << kCallStatusShift);
  }
  uint32_t length;
  std::memcpy(&length, s.descriptor + 8, sizeof length);  // item 0, the result
  auto* item = static_cast<unsigned char*>(call->items[0]);
  const size_t n = std::min<size_t>(length, std::strlen(text));
  const bool ebcdic = s.compile_flags & kCompileEbcdic;
  for (size_t i = 0; i < n; ++i) {
    item[i] = ebcdic ? to_ebcdic(text[i]) : static_cast<unsigned char>(text[i]);
  }
  if_fill(&s, item + n, static_cast<int32_t>(length - n), false);
  return if_call_end(&s, 0);
}

}  // namespace

uint32_t CBL_FN_CURRENT0DATE(IntrinsicCallRecord* call) { return current_date(call); }
uint32_t CBL_FN_INTEGER0OF0DATE(IntrinsicCallRecord* call) {
  return integer_of(call, DateForm::kCalendar);
}
uint32_t CBL_FN_INTEGER0OF0DAY(IntrinsicCallRecord* call) {
  return integer_of(call, DateForm::kOrdinal);
}
uint32_t CBL_FN_DATE0OF0INTEGER(IntrinsicCallRecord* call) {
  return date_of_integer(call, DateForm::kCalendar);
}
uint32_t CBL_FN_DAY0OF0INTEGER(IntrinsicCallRecord* call) {
  return date_of_integer(call, DateForm::kOrdinal);
}
uint32_t CBL_FN_TEST0DATE0YYYYMMDD(IntrinsicCallRecord* call) {
  return test_date(call, DateForm::kCalendar);
}
uint32_t CBL_FN_TEST0DAY0YYYYDDD(IntrinsicCallRecord* call) {
  return test_date(call, DateForm::kOrdinal);
}
uint32_t CBL_FN_YEAR0TO0YYYY(IntrinsicCallRecord* call) { return window(call, 1); }
uint32_t CBL_FN_DATE0TO0YYYYMMDD(IntrinsicCallRecord* call) { return window(call, 10000); }
uint32_t CBL_FN_DAY0TO0YYYYDDD(IntrinsicCallRecord* call) { return window(call, 1000); }
