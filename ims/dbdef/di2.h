// ZKIMSDI2, the DBD definition cache in front of ZKIMSDI3: the layouts of its two blocks of the
// control-block manager, its own working data, and the steps of one call, reached from the
// module's entry (zkimsdi2.cpp) with the module's operations table.
//
// Owns:
// - Di2Data, the module's working storage: the request word "GETSTATE" and the 92-byte system
//   state area asked for it. Shared by every caller.
// - Di2Control (7,348-byte block X'4D0', anchored at IMSCB-GETI-BLOCK +64): the sizes, the
//   cursor, the segment addresses and the table of DBDs asked for since the last OPEN. One per
//   IMSCB-GETI-BLOCK, so every caller given that block shares the cache and its cursor.
// - Di2Work (526-byte block X'4CF', anchored at the work block +76): the fields of one call and
//   the three items the module loads a DBD with. One per work block.
// - The segments (50,000-byte blocks X'4CE'), 250 record slots each, addressed from Di2Control.
//   None is ever given back; an OPEN that resets the cache obtains fresh ones as loads need them.
//
// Invariants: entries of the table are taken from 1 upward with no gaps; segments 1 to
// `segments` all have an address (a segment request that fails gives its number back); the
// cursor names a slot of a segment in use or is 0.
//
// Lock: when the lock switch (region byte 26) reads 1 at the start of the handling, the
// manager's recursive thread lock is held from before the handling to after it, and given up
// only around DBX42STO; the switch is read once per call. Otherwise callers must not enter the
// module from two threads at once. ZKIMSDI3 takes the same lock again inside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ims/common/imscommon.h"

namespace di2 {

inline constexpr size_t kRecordSize = 200;
inline constexpr size_t kKeyLength = 18;
inline constexpr size_t kNameLength = 8;
inline constexpr size_t kLineLength = 76;  // a fatal report's message line
inline constexpr uint16_t kSlots = 250;    // records per segment
inline constexpr uint16_t kMaxSegments = 20;
inline constexpr uint16_t kTableSize = 500;
inline constexpr uint32_t kSegmentSize = kSlots * kRecordSize;
inline constexpr uint32_t kControlSize = 7348;
inline constexpr uint32_t kWorkSize = 526;
inline constexpr uint16_t kControlId = 0x4D0;
inline constexpr uint16_t kWorkId = 0x4CF;
inline constexpr uint16_t kSegmentId = 0x4CE;
inline constexpr uint8_t kTraceModule = 0x54;

// Fields of the manager's blocks the module uses, beside those of imscommon.h and imswto.h.
inline constexpr uint32_t kGetiControlAnchor = 0x40;
inline constexpr uint32_t kWorkWorkAnchor = 0x4c;
inline constexpr uint32_t kWorkSizeDigits = 0x90;  // 8 digits of the cache size
inline constexpr uint32_t kWorkDigits = 0xaa;      // 4 digits being converted
inline constexpr uint32_t kWorkCounter = 0xbc;     // big-endian table entry number
inline constexpr uint32_t kWorkWindow = 0x128;     // "ERR001" and a 2-byte answer area

// SYSTEM-STATE-AREA: the fields read.
inline constexpr size_t kStateSize = 92;
inline constexpr size_t kStateCacheSize = 32;
inline constexpr size_t kStateMissingOption = 37;
inline constexpr size_t kStateRunMode = 41;

struct Di2Data {
  bool ready;  // the load-time values are set (a CANCEL clears the data)
  char getstate[8];
  unsigned char state[kStateSize];
};

// DBD-CACHE-TABLE entry.
struct CacheEntry {
  char name[kNameLength];  // binary zeros or blanks: free
  uint16_t first_segment;
  char status[2];  // "00" cached, "23" in no library, "86" not cached
};
static_assert(sizeof(CacheEntry) == 12);

// DBD-CACHE-CONTROL.
struct Di2Control {
  unsigned char segment_anchor[4];  // the segment records are stored into
  char loading[kNameLength];        // the DBD being (or last) loaded
  uint16_t cache_size;
  char lines[2][kLineLength];  // a fatal report's text
  char position_source;        // '2' cache, '3' ZKIMSDI3
  char cache_full;             // 'Y' once a segment was refused
  uint16_t segment_limit;      // 0: the cache is off
  uint16_t slots;              // records per segment
  uint16_t segments;           // segments in use
  uint16_t last_records;       // records in the last segment
  uint16_t cursor_record;      // 1-250, 0: no position
  uint16_t cursor_segment;
  unsigned char segment_address[kMaxSegments][4];  // segment n at [n - 1]
  uint16_t table_size;
  uint16_t current;  // entry in hand, from 1; 501: past the table
  CacheEntry table[kTableSize];
};
static_assert(offsetof(Di2Control, segment_anchor) == 0);
static_assert(offsetof(Di2Control, lines) == 14);
static_assert(offsetof(Di2Control, position_source) == 166);
static_assert(offsetof(Di2Control, segment_address) == 180);
static_assert(offsetof(Di2Control, table) == 264);
static_assert(sizeof(Di2Control) <= kControlSize);

// DBD-CACHE-WORK: 526 bytes without gaps, so the native 16- and 32-bit fields lie unaligned and
// are read and written through their bytes. The check fields hold what the record check
// (di2check.cpp) carries across its own reads, which overwrite the caller's items.
struct Di2Work {
  char request[8];  // "OPENDGEN"
  char saved_function[4];
  char lookup[kNameLength];
  char search_ended;
  unsigned char segment_size[4];  // native 32-bit
  char found;
  char scan_state;       // real check: 'N' scanning, 'Y' ended, 'F' partner found
  char parent_seen;      // real check: 'Y' once a record of the logical parent's DBD was read
  char related[16];      // the source's (virtual) or the partner's (real) DBD and segment names
  char partner_byte;     // real check: byte 174 of the partner
  unsigned char slot[4];  // native 32-bit
  unsigned char own_chain[2];     // native 16-bit: lengths summed over the record's parents
  unsigned char source_chain[2];  // native 16-bit: the same over the source's parents
  unsigned char first_position[2], second_position[2];  // native 16-bit
  char source_dbd[kNameLength];
  char source_parent[kNameLength];
  char source_bytes[4];  // the source's bytes 106-109
  char own_names[16];    // real check: the record's DBD and segment names
  char parent_dbd[kNameLength];  // real check: the record's logical parent DBD
  char saved_record[218];  // the record under check and 18 blanks
  char first_record;
  char load_function[4];
  char load_status[2];
  unsigned char load_area[kRecordSize];
};
static_assert(sizeof(Di2Work) == kWorkSize);
static_assert(offsetof(Di2Work, segment_size) == 21);
static_assert(offsetof(Di2Work, scan_state) == 26);
static_assert(offsetof(Di2Work, slot) == 45);
static_assert(offsetof(Di2Work, own_chain) == 49);
static_assert(offsetof(Di2Work, saved_record) == 101);
static_assert(offsetof(Di2Work, load_function) == 320);

// Sites of the module's call-name table after the manager's four.
enum Di2Site : int { kSiteDi3 = kImsModuleSites, kSiteCan, kSiteSys, kSiteWto, kSiteWnd, kSiteSto };

// One call of ZKIMSDI2 with LIB-FUNCTION (4 characters, 6 for "SLIB"), LIB-STATUS (2) and
// LIB-IO-AREA (a 200-byte record area). Answers the result of the last call made inside (the
// after-call hook's while tracing is on). Missing items (null) make a call that only sets up the
// blocks.
int32_t di2_request(Di2Data& data, const ImsOps& ops, ImsNames& names, unsigned char* function,
                    unsigned char* status, unsigned char* area);

}  // namespace di2
