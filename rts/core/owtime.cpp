// File times. See owtime.h.
#include "rts/core/owtime.h"

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owtime");

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

bool is_last_second_of_1969(const struct tm& normalised) {
  const time_t minus_one = -1;
  struct tm back;
  return localtime_r(&minus_one, &back) != nullptr && back.tm_year == normalised.tm_year &&
         back.tm_yday == normalised.tm_yday && back.tm_hour == normalised.tm_hour &&
         back.tm_min == normalised.tm_min && back.tm_sec == normalised.tm_sec;
}

}  // namespace

struct tm* ow_filetime_to_tm(uint64_t file_time, struct tm* out) {
  // Every 64-bit file time fits time_t after the division; only the year can overflow.
  const time_t seconds =
      static_cast<time_t>(static_cast<int64_t>(file_time / kTicksPerSecond) - kEpochDifference);
  if (localtime_r(&seconds, out) == nullptr) return nullptr;
  out->tm_isdst = -1;
  return out;
}

bool ow_tm_to_filetime(const struct tm* local, uint64_t* file_time) {
  struct tm copy = *local;
  const time_t seconds = mktime(&copy);
  // mktime answers -1 both for failure and for the last second of 1969 UTC: only the second
  // converts back to the normalised fields.
  if (seconds == static_cast<time_t>(-1) && !is_last_second_of_1969(copy)) return false;
  const int64_t since_1601 = static_cast<int64_t>(seconds) + kEpochDifference;
  if (since_1601 < 0 ||
      static_cast<uint64_t>(since_1601) > UINT64_MAX / kTicksPerSecond) {
    return false;
  }
  *file_time = static_cast<uint64_t>(since_1601) * kTicksPerSecond;
  return true;
}

int ow_filetime_compare(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
