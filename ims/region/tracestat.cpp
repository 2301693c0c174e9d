// ZKIMSTR's STAT and TIME requests: the caller's call counts and times as text lines of 70
// characters, each copied to TR-DATA and written as a LINE request (the caller's TR-REQUEST
// becomes "LINE", 70, "N"). Counts and times are native unsigned words, times in hundredths;
// their sums wrap as 32-bit sums.
#include <cstdio>
#include <cstring>

#include "ims/region/trace.h"

namespace {

constexpr uint32_t kLine = 70;

// TR-STATISTICS.
namespace trstat {
constexpr uint32_t kKind = 0;
constexpr uint32_t kName = 8;
constexpr uint32_t kGet = 24, kIsrt = 28, kRepl = 32, kDlet = 36, kFld = 40;  // 44: sixth group
constexpr uint32_t kGsam = 48, kChkp = 52, kIo = 56, kTp = 60;
constexpr uint32_t kElapsed = 64;
constexpr uint32_t kTimes = 68;  // GET, ISRT, REPL, DLET, FLD, sixth, GSAM, TM: eight words
constexpr uint32_t kTm = 96;
}  // namespace trstat

// TR-TIMING.
namespace trtime {
constexpr uint32_t kTimeOfDay = 0;
constexpr uint32_t kElapsed = 4;
constexpr uint32_t kSios = 8;
}  // namespace trtime

uint32_t word(const unsigned char* p, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// The sum of count words from first on, as a 32-bit sum.
uint32_t sum(const unsigned char* p, uint32_t first, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < count; ++k) v += word(p, first + 4 * k);
  return v;
}

// ZZZZZZ9, or "*******" above 9999999.
void edit_count(char* at, uint32_t v) {
  if (v > 9999999) {
    std::memset(at, '*', 7);
    return;
  }
  tr_digits(at, v, 7);
  for (int i = 0; i < 6 && at[i] == '0'; ++i) at[i] = ' ';
}

// The average (time x 10) / count as ddd.ddd, its first two digits blank while zero, or
// "***.***" above 999999; 0 for no calls.
void edit_average(char* at, uint32_t time, uint32_t count) {
  const uint32_t v = count ? static_cast<uint32_t>(time * 10u) / count : 0;
  if (v > 999999) {
    std::memcpy(at, "***.***", 7);
    return;
  }
  char d[6];
  tr_digits(d, v, 6);
  at[0] = d[0] == '0' ? ' ' : d[0];
  at[1] = d[0] == '0' && d[1] == '0' ? ' ' : d[1];
  at[2] = d[2];
  at[3] = '.';
  std::memcpy(at + 4, d + 3, 3);
}

// Hh:mm:ss of a time in hundredths, or "**:**:**" from 100 hours on.
void edit_clock(char* at, uint32_t t) {
  const uint32_t s = t / 100, hours = s / 3600;
  if (hours > 99) {
    std::memcpy(at, "**:**:**", 8);
    return;
  }
  tr_digits(at, hours, 2);
  if (at[0] == '0') at[0] = ' ';
  at[2] = ':';
  tr_digits(at + 3, s % 3600 / 60, 2);
  at[5] = ':';
  tr_digits(at + 6, s % 60, 2);
}

// The caller's request turned into a 70-character LINE without hexadecimal lines.
void as_line(TrRun& r) {
  unsigned char* q = r.call.request;
  std::memcpy(q + trreq::kFunction, "LINE", 4);
  const uint16_t length = kLine;
  std::memcpy(q + trreq::kLength, &length, 2);
  q[trreq::kHexFlag] = 'N';
}

char* blank_line(TrRun& r) {
  char* line = reinterpret_cast<char*>(r.w + trwork::kText);
  std::memset(line, ' ', kLine);
  return line;
}

void write_line(TrRun& r) {
  std::memcpy(r.call.data, r.w + trwork::kText, kLine);
  tr_write(r);
}

void pool_line(TrRun& r, uint32_t at, uint32_t n) {
  std::memcpy(blank_line(r), r.s.pool + at, n);
  write_line(r);
}

// One field of a count or average line: its label and its 7-character value.
struct Field {
  const char* label;
  uint32_t time;   // averages: the time
  uint32_t count;  // the count
};

// A 13-character label and a value, then twice 4 blanks, a 5-character label and a value.
void field_line(TrRun& r, const Field (&f)[3], bool average) {
  char* line = blank_line(r);
  const uint32_t label_at[3] = {0, 24, 40}, label_size[3] = {13, 5, 5};
  for (int k = 0; k < 3; ++k) {
    std::memcpy(line + label_at[k], f[k].label, label_size[k]);
    char* value = line + label_at[k] + label_size[k];
    if (average) {
      edit_average(value, f[k].time, f[k].count);
    } else {
      edit_count(value, f[k].count);
    }
  }
  write_line(r);
}

// The heading by the kind: a pool text, with the name up to its first blank for "P" and "A".
void heading(TrRun& r, const unsigned char* st) {
  const char* pool = r.s.pool;
  char* line = blank_line(r);
  const char kind = static_cast<char>(st[trstat::kKind]);
  auto named = [&](uint32_t lead, uint32_t lead_size) {
    std::memcpy(line, pool + lead, lead_size);
    uint32_t n = 0;
    while (n < 8 && st[trstat::kName + n] != ' ') ++n;
    std::memcpy(line + lead_size, st + trstat::kName, n);
    std::memcpy(line + lead_size + n, pool + trpool::kStatsTail, 20);
  };
  if (kind == 'U') {
    std::memcpy(line, pool + trpool::kUserHeading, 25);
  } else if (kind == 'R') {
    std::memcpy(line, pool + trpool::kRegionHeading, 42);
  } else if (kind == 'P') {
    named(trpool::kProgramHeading, 12);
  } else if (kind == 'A') {
    named(trpool::kApplHeading, 23);
  } else {
    std::memcpy(line, "STATS:", 6);
  }
  write_line(r);
}

}  // namespace

void tr_stat(TrRun& r) {
  as_line(r);
  const unsigned char* st = r.call.figures;
  if (!st || !r.call.data) return;
  using namespace trstat;
  auto c = [&](uint32_t at) { return word(st, at); };
  heading(r, st);
  field_line(r, {{"        GET :", 0, c(kGet)}, {"ISRT:", 0, c(kIsrt)}, {"FLD :", 0, c(kFld)}},
             false);
  field_line(r, {{"        REPL:", 0, c(kRepl)}, {"DLET:", 0, c(kDlet)}, {"GSAM:", 0, c(kGsam)}},
             false);
  field_line(r, {{"        IO  :", 0, c(kIo)}, {"TP  :", 0, c(kTp)}, {"CHKP:", 0, c(kChkp)}},
             false);
  if (!r.call.options || r.call.options[tropt::kTiming] != 'T') return;
  pool_line(r, trpool::kTimingHeading, 44);
  const uint32_t all_times = sum(st, kTimes, 8);
  field_line(r,
             {{"        GET :", c(kTimes), c(kGet)},
              {"ISRT:", c(kTimes + 4), c(kIsrt)},
              {"FLD :", c(kTimes + 16), c(kFld)}},
             true);
  field_line(r,
             {{"        REPL:", c(kTimes + 8), c(kRepl)},
              {"DLET:", c(kTimes + 12), c(kDlet)},
              {"DB  :", sum(st, kTimes, 6), sum(st, kGet, 6)}},
             true);
  field_line(r,
             {{"        ALL :", all_times, sum(st, kGet, 10)},
              {"TM  :", c(kTm), c(kChkp) + c(kIo) + c(kTp)},
              {"GSAM:", c(kTimes + 24), c(kGsam)}},
             true);
  if (st[kKind] == 'U') return;
  pool_line(r, trpool::kElapsedHeading, 33);
  char* line = blank_line(r);
  std::memcpy(line + 8, r.s.pool + trpool::kRunLabel, 5);
  edit_clock(line + 13, c(kElapsed));
  std::memcpy(line + 21, "   DL/I:", 8);
  edit_clock(line + 29, all_times);
  write_line(r);
}

void tr_time(TrRun& r) {
  as_line(r);
  const unsigned char* tm = r.call.figures;
  if (!tm || !r.call.data) return;
  char* line = blank_line(r);
  std::memcpy(line, r.s.pool + trpool::kTimeLabel, 14);
  // The time of day's eight low-order digits into the clock field, whose separators the work
  // block holds since it was made.
  char* clock = reinterpret_cast<char*>(r.w + trwork::kClock);
  char d[8];
  tr_digits(d, word(tm, trtime::kTimeOfDay) % 100000000u, 8);
  clock[0] = d[0] == '0' ? ' ' : d[0];
  clock[1] = d[1];
  std::memcpy(clock + 3, d + 2, 2);
  std::memcpy(clock + 6, d + 4, 2);
  std::memcpy(clock + 9, d + 6, 2);
  std::memcpy(line + 15, clock, 11);
  std::memcpy(line + 29, r.s.pool + trpool::kElapsedLabel, 8);
  const uint32_t elapsed = word(tm, trtime::kElapsed);
  if (elapsed > 99999) {
    std::memcpy(line + 38, "***.**", 6);
  } else {
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%u.%02u", elapsed / 100, elapsed % 100);
    std::memcpy(line + 38, text, static_cast<size_t>(n));
  }
  if (r.b.region[imscb::kRegionTraceOptions + 1] > '0') {
    std::memcpy(line + 45, "SIOS:", 5);
    edit_count(line + 50, word(tm, trtime::kSios) % 10000000u);
  }
  write_line(r);
}
