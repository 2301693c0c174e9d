// ZKIMSDI3, the keeper of the DBD generation data files DBDGEN2.DAT (entry ZKIMSDI3) and
// DBDGEN2F.DAT (entry DBDDATF2) of each IMS library: its working data and the steps of one call,
// reached from the module's entries (zkimsdi3.cpp) with the module's operations table.
//
// Owns Di3Work, the module-wide state shared by every caller: MODULE-STATE, the position (current
// library, current DBD, start-pending), the browse and stamp switches with the stamp's digits,
// the library table of 25 entries of 183 bytes (state byte, 24-character file name, 140-byte file
// control block, browse fields), the one 200-byte record area and the one 40-byte key definition
// block every library's block points at, the request block sent to ZKIMSIOM, the settings and
// DLET work fields and the DBD-to-library cache; and DBDDATF2's own state, position, table of 25
// entries of 165 bytes, 34-byte record area and key block. The file control blocks hold 4-byte
// addresses of a record area, the entry's name and a key block, so the whole of Di3Work lies in
// one low-storage block (the program's data).
//
// Lock: every call of either entry runs under the control-block manager's recursive thread lock,
// taken first and released last by di3_request or f2_request; nothing here takes another lock.
// Callers already holding it (the DBD cache module) take it again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ims/common/imscommon.h"

namespace di3 {

inline constexpr int kLibraries = 25;
inline constexpr size_t kEntrySize = 183;
inline constexpr size_t kRecordSize = 200;
inline constexpr size_t kFcdSize = 140;
inline constexpr size_t kKeyBlockSize = 40;
inline constexpr size_t kKeyLength = 18;
inline constexpr size_t kNameLength = 24;
inline constexpr size_t kAnswerLength = 16;
inline constexpr size_t kFileNameLength = 32;
inline constexpr size_t kOpenNameLength = 79;  // the name the single-library opens return
inline constexpr int kCacheCapacity = 1000;
// DBDGEN2F.DAT.
inline constexpr size_t kF2EntrySize = 165;
inline constexpr size_t kF2RecordSize = 34;
inline constexpr size_t kF2KeyLength = 26;
inline constexpr size_t kF2GroupLength = 16;

// LIB-FILE-ENTRY.
inline constexpr size_t kEntryState = 0;
inline constexpr size_t kEntryName = 1;
inline constexpr size_t kEntryFcd = 25;
inline constexpr size_t kEntryBrowse = 165;  // member, type codes, date, time: 18 bytes

// Browse fields at kEntryBrowse: the library's next DBD name (X'FF' x 8: none left), the type
// codes of that DBD's first record, its stamp date and time.
inline constexpr size_t kBrowseMember = 0;
inline constexpr size_t kBrowseTypes = 8;
inline constexpr size_t kBrowseStamp = 10;
inline constexpr size_t kBrowseSize = 18;

// DBDGEN2-RECORD.
inline constexpr size_t kRecKind = 16;
inline constexpr size_t kRecSubkind = 17;
inline constexpr size_t kRecTypes = 38;     // TYPE-CODES, 2 bytes
inline constexpr size_t kRecStamp = 127;    // GEN-DATE and GEN-TIME, 4 bytes each, big-endian
inline constexpr size_t kRecLevel = 176;    // GEN-LEVEL
inline constexpr size_t kRecUpdateMark = 184;
inline constexpr unsigned char kControlRecord = 0xFA;

// Whether record is a stamped record (RECORD-KIND 1, RECORD-SUBKIND 0).
inline bool di3_stamped(const unsigned char* record) {
  return record[kRecKind] == 1 && record[kRecSubkind] == 0;
}

// LIBRARY-STATE.
inline constexpr unsigned char kNotTried = 0x00;
inline constexpr unsigned char kOpening = 'N';
inline constexpr unsigned char kOpen = 'Y';
inline constexpr unsigned char kAbsent = 'X';
inline constexpr unsigned char kFailed = 'E';

// MODULE-STATE.
inline constexpr char kClosed = ' ';
inline constexpr char kRetrieval = 'H';
inline constexpr char kUpdate = '1';

// IOM-REQUEST: class, function, flag, record length (4), status (2).
inline constexpr size_t kIomSize = 9;
inline constexpr unsigned char kIomClassLibrary = 0xDD;
inline constexpr size_t kIomFunction = 1;
inline constexpr size_t kIomStatus = 7;

// File-handler function bytes.
inline constexpr unsigned char kOpenInput = 0x00;
inline constexpr unsigned char kOpenOutput = 0x01;
inline constexpr unsigned char kOpenIo = 0x02;
inline constexpr unsigned char kClose = 0x80;
inline constexpr unsigned char kUnlock = 0x0E;
inline constexpr unsigned char kWrite = 0xF3;
inline constexpr unsigned char kRewrite = 0xF4;
inline constexpr unsigned char kReadNext = 0xF5;
inline constexpr unsigned char kReadKey = 0xF6;
inline constexpr unsigned char kReadKeyLock = 0xDB;
inline constexpr unsigned char kDelete = 0xF7;
inline constexpr unsigned char kStartNotLess = 0xEB;

// Sites of the module's call-name table after the manager's four.
enum Di3Site : int { kSiteSet = kImsModuleSites, kSiteIom, kSiteCan };

struct CacheEntry {
  char name[8];
  uint8_t library;
};
static_assert(sizeof(CacheEntry) == 9);

struct Di3Work {
  bool ready;  // the load-time values are set
  char module_state;
  char start_pending;
  char browse_switch;
  char stamp_switch;
  uint16_t current_library;
  uint16_t slib_library;
  char current_dbd[8];
  unsigned char table[kLibraries][kEntrySize];  // library n at table[n - 1]
  unsigned char record[kRecordSize];
  unsigned char key_block[kKeyBlockSize];
  unsigned char iom[kIomSize];
  char imslib_key[8];
  char imslib_answer[kAnswerLength];
  char file_name[kFileNameLength];
  uint16_t cache_count;
  uint16_t cache_capacity;
  char search_key[8];
  uint16_t found_index;
  CacheEntry cache[kCacheCapacity];
  char stamp_digits[16];  // CCYYMMDD HHMMSShh of the last SETD
  char dlet_name[8];      // DLET's target name
  unsigned char dlet_first_key[kF2KeyLength];  // the first key of the DBD DLET removes
  // The entry DBDDATF2 and its files DBDGEN2F.DAT (di3f2.cpp).
  char f2_state;
  char f2_start_pending;
  uint16_t f2_current_library;
  char f2_position[16];  // the group GN runs through
  unsigned char f2_table[kLibraries][kF2EntrySize];
  unsigned char f2_record[kF2RecordSize];
  unsigned char f2_key_block[kKeyBlockSize];
  char f2_open_request[8];
};

// The files one entry works on: ZKIMSDI3's DBDGEN2.DAT or DBDDATF2's DBDGEN2F.DAT, each with its
// state, library table, record area and key block in Di3Work.
struct Di3Side {
  char* module_state;
  uint16_t* current_library;
  unsigned char* table;
  size_t entry_size;
  unsigned char* record;
  size_t record_size;
  size_t key_length;
  unsigned char* key_block;
  const char* file_literal;  // the name after the library's setting
  void (*adjust)(unsigned char* record);  // the retrieval adjustment of a record handed out

  unsigned char* entry(int library) const { return table + (library - 1) * entry_size; }
};
Di3Side di3_main_side(Di3Work& w);
Di3Side di3_f2_side(Di3Work& w);

// The run time's clock: today's date as six digits YYMMDD, the time as eight HHMMSShh.
using Di3Clock = void (*)(char* yymmdd, char* hhmmsshh);

// The items of one call and what it reaches: LIB-FUNCTION (4 bytes, 6 for "SLIB"), LIB-STATUS
// (2) and LIB-IO-AREA (the caller's record area).
struct Di3Call {
  Di3Work& w;
  const ImsOps& ops;
  ImsNames& names;
  unsigned char* function;
  unsigned char* status;
  unsigned char* area;
  Di3Clock clock;
  Di3Side side;

  void set_status(const char* s) const;  // two characters
  void set_status(unsigned char first, unsigned char second) const;
  void take_iom_status() const;  // LIB-STATUS := the last file status
  bool status_is(const char* s) const;
  bool function_is(const char* code) const;  // the first four bytes
};

// One call of ZKIMSDI3: takes the thread lock, presets LIB-STATUS to "00", runs the function
// its code names, sets START-PENDING, releases the lock. Answers the result of the release, the
// last call the module makes. Items not passed (null) leave everything but the lock alone.
int32_t di3_request(Di3Work& w, const ImsOps& ops, ImsNames& names, unsigned char* function,
                    unsigned char* status, unsigned char* area, Di3Clock clock);
// One call of DBDDATF2, in the same frame, with the retrieval gate before its dispatch.
int32_t f2_request(Di3Work& w, const ImsOps& ops, ImsNames& names, unsigned char* function,
                   unsigned char* status, unsigned char* area);

// The frame's lock pair and the load-time values (di3frame.cpp).
void di3_lock(Di3Work& w, const ImsOps& ops, ImsNames& names);
int32_t di3_unlock(const ImsOps& ops, ImsNames& names);

// --- Library table, opens and closes (di3lib.cpp) ---------------------------------------------

// ZKIMSDI3's entry of library.
unsigned char* di3_entry(Di3Work& w, int library);
// The status of the last request to ZKIMSIOM.
bool di3_iom_status_is(const Di3Work& w, const char* s);
// Sends function on the block of library's entry of the call's side; the file status is in the
// request block.
void di3_iom(const Di3Call& c, int library, unsigned char function);
void di3_open_all(const Di3Call& c);      // OPEN, OMAP
void di3_open_single(const Di3Call& c);   // OAIN, OAIO, OAOT, of either side
// CFIL, of either side, with the side's CLOS.
void di3_create(const Di3Call& c, void (*close)(const Di3Call&));
void di3_close(const Di3Call& c);         // CLOS
// Closes every open file of the call's side; a failing close's status becomes LIB-STATUS. The
// side's state, table and current library are reset.
void di3_close_files(const Di3Call& c);
// The open on demand of the side's current library: sets its LIBRARY-STATE only.
void di3_open_on_demand(const Di3Call& c);
// The side's current library := library, opened on demand when not yet tried; answers its
// LIBRARY-STATE.
unsigned char di3_reach(const Di3Call& c, int library);
// Asks DBX42SET for library's setting into w.imslib_answer.
void di3_ask_setting(const Di3Call& c, int library);

// --- Records (di3read.cpp) --------------------------------------------------------------------

// The retrieval adjustment of a 200-byte record in place.
void di3_adjust(unsigned char* record);
// GET, GETL, READ, and GU, ISIT, GN in update mode, of either side.
void di3_update_read(const Di3Call& c);
// STN< and SLIB in update mode, of either side.
void di3_update_start(const Di3Call& c);
// "47" unless the side is open for update; then its current library is entry 1.
bool di3_enter_update(const Di3Call& c);

// --- Maintenance of the library open for update, and the stamp (di3maint.cpp) -------------------

void di3_delete_dbd(const Di3Call& c);  // DLET, of either side
void di3_write(const Di3Call& c);       // ISRT, REPL
void di3_set_date(const Di3Call& c);    // SETD

// --- The member browse (di3browse.cpp) ---------------------------------------------------------

void di3_browse_first(const Di3Call& c);  // GMBF
void di3_browse_next(const Di3Call& c);   // GMBN, GMBR

// --- Retrieval across the libraries (di3search.cpp) --------------------------------------------

void di3_get_unique(const Di3Call& c, bool isit);  // GU, ISIT
void di3_start_dbd(const Di3Call& c, bool slib);   // STN<, SLIB
void di3_get_next(const Di3Call& c);               // GN
// CLOS's emptying of the DBD-LIBRARY-CACHE.
void di3_cache_clear(Di3Work& w);
// The index (from 1) of the cache entry holding w.search_key, 0 when none does.
int di3_cache_lookup(Di3Work& w);

// --- DBDDATF2 (di3f2.cpp) --------------------------------------------------------------------

// The machine's byte order, probed.
bool f2_little_endian();
// The mark on write of a 34-byte record's flag, and the adjustment on retrieval (the flag's case
// back to upper, the three numbers into the reading machine's order), on a machine of the given
// byte order.
void f2_mark(unsigned char* record, bool little_endian);
void f2_adjust(unsigned char* record, bool little_endian);

}  // namespace di3
