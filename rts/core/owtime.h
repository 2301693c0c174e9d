// File times: conversions between the file times of the file services (100-nanosecond units since
// 1601-01-01 UTC, as FsStatInfo reports them) and broken-down local times.
//
// Local time follows the process's time zone as the C library last read it (TZ and tzset).
// Owns no state; no locks.
#pragma once

#include <cstdint>
#include <ctime>

// The file time as local broken-down time into *out (every field, daylight-saving flag -1).
// Returns out; null when the time cannot be represented, out then unspecified.
struct tm* ow_filetime_to_tm(uint64_t file_time, struct tm* out);

// The file time of a local broken-down time (out-of-range fields are normalised as mktime does;
// the daylight-saving flag -1 lets the time zone decide). Returns true with *file_time set; false
// when the time is before 1601 or cannot be represented, *file_time untouched.
bool ow_tm_to_filetime(const struct tm* local, uint64_t* file_time);

// -1 when a is earlier than b, 0 when equal, 1 when later.
int ow_filetime_compare(uint64_t a, uint64_t b);
