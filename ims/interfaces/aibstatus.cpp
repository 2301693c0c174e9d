/*
 * Turns a PCB status into AIB return and reason codes through a byte table that is built once from
 * a constant list and then searched from its start. The mapping reads only the table it is given,
 * not the list, so that table must have been filled first, and later changes to its bytes take
 * effect. A status that is not found gets X'104' with reason 0. The version label is tested after
 * the search and can replace whatever was found.
 */
#include "ims/interfaces/aibstatus.h"

#include <cstring>

#include "ims/common/imscommon.h"

namespace {

// The arrays have one byte more than the table stores, for the terminator of the string literals;
// only 2 and 4 characters are copied.
struct Entry {
  char status[3];
  // Decimal, unlike the hexadecimal constants in the mapping: "0260" is X'104' and "0256" is
  // X'100'.
  char code[5];  // the return code in decimal display digits
  uint16_t reason;
};

// In stored order: where a status appears twice, only its first entry is ever reached.
constexpr Entry kEntries[] = {
    {"GB", "0004", 0x008},  {"GC", "0004", 0x00C},  {"GE", "0004", 0x010},
    {"QC", "0004", 0x014},  {"QD", "0004", 0x018},  {"II", "0008", 0x018},
    {"NE", "0008", 0x01C},  {"GD", "0256", 0x010},  {"LB", "0256", 0x014},
    {"NI", "0256", 0x018},  {"AP", "0260", 0x004},  {"AD", "0260", 0x404},
    {"AM", "0260", 0x40C},  {"DX", "0260", 0x46C},  {"IX", "0260", 0x470},
    {"RX", "0260", 0x474},  {"A2", "0260", 0x480},  {"A5", "0260", 0x484},
    {"XF", "0260", 0x504},  {"X4", "0260", 0x508},  {"A8", "0260", 0x50C},
    {"AA", "0260", 0x514},  {"A2", "0260", 0x524},  {"A9", "0260", 0x528},
    {"XE", "0260", 0x534},  {"X2", "0260", 0x53C},  {"AL", "0260", 0x548},
    {"QH", "0260", 0x54C},  {"A1", "0260", 0x554},  {"A3", "0260", 0x558},
    {"A4", "0260", 0x55C},  {"AB", "0260", 0x610},  {"XC", "0260", 0x61C},
    {"XA", "0260", 0x680},  {"XB", "0260", 0x684},  {"X3", "0260", 0x68C},
    {"X5", "0260", 0x690},  {"X6", "0260", 0x694},  {"X7", "0260", 0x698},
    {"X9", "0260", 0x69C},  {"AC", "0260", 0x704},  {"DJ", "0260", 0x708},
    {"AH", "0260", 0x70C},  {"AU", "0260", 0x710},  {"FT", "0260", 0x714},
    {"LD", "0260", 0x71C},  {"FN", "0260", 0x720},  {"FE", "0260", 0x724},
    {"FG", "0260", 0x728},  {"AK", "0260", 0x72C},  {"AJ", "0260", 0x730},
    {"A6", "0260", 0x738},  {"V1", "0260", 0x740},  {"AC", "0260", 0x744},
    {"LE", "0260", 0x748},  {"GP", "0260", 0x74C},  {"DA", "0260", 0x750},
    {"QF", "0260", 0x754},  {"FP", "0260", 0x908},  {"AF", "0260", 0x910},
    {"FA", "0260", 0x914},  {"A7", "0260", 0x918},  {"QE", "0260", 0x1010},
    {"X8", "0264", 0x208},  {"X1", "0264", 0x210},  {"AI", "0264", 0x508},
    {"XX", "0264", 0x514},  {"AO", "0264", 0x524},  {"NO", "0264", 0x530},
    {"BA", "0268", 0x004},  {"BB", "0268", 0x008},  {"NA", "0268", 0x00C},
    {"NU", "0000", 0x010},  {"A4", "0272", 0x004},
};

constexpr uint32_t kFirstEntry = 16;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEndMarker = 608;
// Ties the list to the layout: 16 + 8 * 74 entries = 608. Adding or removing an entry means moving
// kEndMarker and kAibStatusTableSize with it.
static_assert(kFirstEntry + kEntrySize * (sizeof kEntries / sizeof *kEntries) == kEndMarker);
static_assert(kEndMarker + 8 == kAibStatusTableSize);

constexpr uint32_t kAibReturn = 64;
// Only this halfword of the reason is written; the mapping leaves the two bytes before it as they
// were.
constexpr uint32_t kAibReasonLow = 70;

// The 4 display digits as a number; a byte that is no digit counts its low half, as a zoned
// move would.
uint32_t display_number(const unsigned char* digits) {
  uint32_t n = 0;
  // "0260" runs through 0, 2, 26 and 260.
  for (int i = 0; i < 4; ++i) n = n * 10 + (digits[i] & 0x0F);
  return n;
}

}  // namespace

void aib_status_table_init(unsigned char* table) {
  // Exactly 16 bytes without a terminator, which puts the version at 13 to 15, right before the
  // first entry.
  std::memcpy(table, "DFSAIB  IMSVR3.1", 16);
  unsigned char* e = table + kFirstEntry;
  for (const Entry& entry : kEntries) {
    std::memcpy(e, entry.status, 2);
    std::memcpy(e + 2, entry.code, 4);
    rt_put_be16(e + 6, entry.reason);
    e += kEntrySize;
  }
  std::memset(table + kEndMarker, 0xFF, 8);
}

void aib_status_map(const unsigned char* table, const unsigned char* status, unsigned char* aib) {
  if (std::memcmp(status, "  ", 2) == 0 || std::memcmp(status, "GA", 2) == 0 ||
      std::memcmp(status, "GK", 2) == 0) {
    return;
  }
  uint32_t code = 0x104;
  uint16_t reason = 0;
  // The marker ends the scan; so does the table's end, should the marker have been overwritten.
  for (uint32_t at = kFirstEntry; at + kEntrySize <= kAibStatusTableSize; at += kEntrySize) {
    const unsigned char* e = table + at;
    if (e[0] == 0xFF && e[1] == 0xFF) break;
    // The first match wins, so A2 yields reason X'480' and its later entry with X'524' is not
    // reached.
    if (e[0] == status[0] && e[1] == status[1]) {
      code = display_number(e + 2);
      reason = rt_get_be16(e + 6);
      break;
    }
  }
  // This overrides the search: with the initial label, GB is found as code 4 and reason X'008' but
  // is stored as X'900' and 0. The entries' codes count only once these three bytes differ.
  if (std::memcmp(table + 13, "3.1", 3) == 0) {
    code = 0x900;
    reason = 0;
  }
  rt_put_be32(aib + kAibReturn, code);
  rt_put_be16(aib + kAibReasonLow, reason);
}
