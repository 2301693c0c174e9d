/*
 * Converts system definition records between their stored layout and the callers' layout, and
 * corrects field values on the way. For a read, clear_for_read prepares the record area,
 * read_fix_up patches what arrived, and record_to_io copies it out and ends in normalise, which
 * picks the checks by record type. For a write, the caller runs normalise itself, then
 * io_to_record, then stamp; stamp must come last because io_to_record blanks the date and time.
 * Nothing is kept between calls, and both areas belong to the caller.
 */
#include "ims/dbdef/imsgen2.h"

#include <cstring>

#include "ims/common/imscommon.h"

namespace imsgen2 {

namespace {

constexpr uint32_t kDate = 10, kTime = 14, kData = 24;  // stored
constexpr uint32_t kIoDate = 9, kIoTime = 13, kIoData = 17;
constexpr uint32_t kShortData = 140, kLongData = 196;

uint32_t data_length(unsigned char type) { return type == '1' ? kShortData : kLongData; }

bool blanks(const unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// A one-character field outside its set of values takes its default.
void one_of(unsigned char* io, uint32_t at, const char* values, unsigned char fallback) {
  // strchr also matches the terminating null, so a zero byte needs its own test to get the
  // default.
  if (!std::strchr(values, io[at]) || io[at] == 0) io[at] = fallback;
}

void swap(unsigned char* p) {
  const unsigned char t = p[0];
  p[0] = p[1];
  p[1] = t;
}

// Expects characters '0' to '9' and checks nothing; eight digits still fit in 32 bits.
uint32_t digits(const char* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  return v;
}

// The one-character fields of a type "1" record: their values and the default of any other.
struct Choice {
  uint32_t at;
  const char* values;
  unsigned char fallback;
};
constexpr Choice kChoices[] = {
    {47, "YNR", 'N'}, {48, "YN", 'Y'}, {49, "MS", 'M'}, {50, "MS", 'M'},
    {51, "YN", 'N'},  {52, "SP", 'S'}, {53, "YN", 'N'}, {54, "UL", 'U'},
    {81, "YN", 'N'},  {82, "RCW", 'R'}, {83, "YN", 'Y'}, {84, "YN", 'N'},
};

void normalise_system(unsigned char* io) {
  if (rt_get_be32(io + kIoTime) > 24595999) {  // hour 24 passes, as the limit lets it
    std::memset(io + kIoDate, 0, 8);
  }
  // A record written before the fields at 47, 49 and 50 existed: fill those it lacks.
  if (io[47] == ' ' && io[49] == ' ' && io[50] == ' ') {
    // Blanks must go before the range checks below: two of them read as X'2020', 8224, which would
    // pass as a valid number here and at 65.
    if (blanks(io + 41, 2)) rt_put_be16(io + 41, 0);
    if (io[68] == ' ') io[68] = 0;
    if (io[70] == ' ') io[70] = 1;
    if (blanks(io + 71, 2)) rt_put_be16(io + 71, 0xFFFF);
    if (blanks(io + 63, 2)) rt_put_be16(io + 63, 0);
    if (blanks(io + 65, 2)) rt_put_be16(io + 65, 0xFFFF);
    if (blanks(io + 87, 8)) {
      std::memset(io + 87, 0, 8);
      io[87] = 0x80;
    }
  }
  // Only when both bytes are out of range is the number at 75 reset too; a single bad one is set
  // to 1 further down and 75 stays.
  if (io[73] > 14 && io[74] > 14) {
    io[73] = io[74] = 1;
    rt_put_be16(io + 75, 0xFFFF);
  }
  const uint16_t size = rt_get_be16(io + 41);
  if ((size >= 1 && size <= 11) || size > 30720) rt_put_be16(io + 41, 0);
  if (rt_get_be16(io + 65) == 0) rt_put_be16(io + 65, 0xFFFF);
  if (rt_get_be16(io + 77) > 2036) rt_put_be16(io + 77, 0);
  if (rt_get_be16(io + 79) > 2036) rt_put_be16(io + 79, 0);
  if (io[69] > 4) io[69] = 1;
  if (io[67] > 2) io[67] = 0;
  if (io[73] > 14) io[73] = 1;
  if (io[74] > 14) io[74] = 1;
  for (const Choice& c : kChoices) one_of(io, c.at, c.values, c.fallback);
  if (rt_get_be16(io + 85) > 2700) rt_put_be16(io + 85, 0);
  // The flag stays "R" after the exchange, so a second pass would swap the bytes back. A writer
  // blanks the flag before normalising.
  if (io[kIoByteOrder] == 'R') {
    swap(io + 37);
    swap(io + 39);
    swap(io + 43);
  }
}

void normalise_program(unsigned char* io) {
  if (io[192] != 'Y') io[192] = 'N';
  one_of(io, 193, "ITS ", ' ');
  one_of(io, 210, " SsMm", ' ');
  if (io[211] != 'Y') io[211] = 'N';
  one_of(io, 212, "UL", 'U');
}

}  // namespace

// The type in byte 0 decides how much of io is filled: 17 + 140 = 157 bytes for "1", otherwise 17
// + 196 = 213.
void record_to_io(const unsigned char* record, unsigned char* io) {
  std::memcpy(io + kIoDate, record + kDate, 4);
  std::memcpy(io + kIoTime, record + kTime, 4);
  std::memcpy(io, record, kKeyLength);
  std::memcpy(io + kIoData, record + kData, data_length(record[0]));
  normalise(io);
}

void io_to_record(const unsigned char* io, unsigned char* record) {
  std::memcpy(record, io, kKeyLength);
  std::memset(record + kKeyLength, ' ', kData - kKeyLength);
  std::memcpy(record + kData, io + kIoData, data_length(io[0]));
  record[kKeyLength] = 1;  // the version
}

void stamp(unsigned char* record, const char* yymmdd, const char* hhmmsshh) {
  // "951231" gives 19 * 1000000 + 951231 = 19951231, while "891231" gives 20891231.
  const uint32_t century = digits(yymmdd, 2) >= 90 ? 19 : 20;
  rt_put_be32(record + kDate, century * 1000000 + digits(yymmdd, 6));
  rt_put_be32(record + kTime, digits(hhmmsshh, 8));
  if (record[0] == '1') record[kStoredByteOrder] = 'N';
}

void clear_for_read(unsigned char* record) {
  std::memset(record + kKeyLength, 0, 9);
  std::memset(record + 18, ' ', kRecordMax - 18);
}

void read_fix_up(unsigned char* record) {
  if (record[0] == '1' && record[162] == 0 && record[163] == 0) record[162] = record[163] = ' ';
}

void normalise(unsigned char* io) {
  if (io[0] == '1') normalise_system(io);
  else if (io[0] == '2') normalise_program(io);
}

}  // namespace imsgen2
