// The program search: one parse of a name, then the registered name finders in ascending
// priority until one answers an entry record; and the small finders that have no module of their
// own (call-by-number names, "$" names, user redirection, the load hook, the last resort).
//
// Finders as registered at start-up (priority, id, flag mask, kind mask):
//   0 11 0x10000 0x10000  ld_xmap_find       one-byte names with bit 7 set (call-by-number)
//   0  2 0x10000 all      ld_ddmap_find      "$" names through the file handler's mapper
// 100  1 0xFF0FFF all     ld_table_lookup    the entry table (the list's static first node)
// 300  8 0x10000 all      ld_load_hook_find  registered when the first load hook is installed
// 400  9 0x10000 all      ld_redir_find      user redirection, unless the tunable no_zkredir
// 999 10 0x10002 all      ld_search_last     finds nothing; says why nothing was found
// The other sources of programs (native modules, the disk search, name maps) register their own.
#pragma once

#include <cstdint>

#include "cobcall.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

struct FileNameRecord;
struct Monitor;
struct ThreadContext;

// A finder: may change the search flags and rewrite the name record for the finders after it.
// Answers an entry, or null with the status block's status 0 (not mine: the search goes on),
// 4 (run the routine left in the thread's LdThreadArea::retry instead, now and from now on) or
// any other status (the search ends with it).
using NameFinderProc = EntryRecord* (*)(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                                        LoadStatus* status);

// Name kinds a finder's kind mask selects; a name has 1 or 2, plus the two flags when they apply.
enum : uint32_t {
  kKindNoDirectory = 0x1,
  kKindDirectory = 0x2,    // a name with a directory that is neither of the two below
  kKindOneChar = 0x10000,  // no directory, no extension, one character
  kKindDigits = 0x20000,   // no directory, no extension, digits only
  kKindAll = 0xFFFFFFFF,
};

// Registers a finder after every finder of lower or equal priority, so that among equal
// priorities the earlier registration runs first. The id only goes to trace. No memory is RTS
// error 105. Makes the finder-list monitor on first use. May be called on a thread that is inside
// a search (from a program a finder runs): it does not wait for searches.
extern "C" ZK_API void ld_finder_register(uint32_t flag_mask, uint32_t kind_mask,
                                          NameFinderProc routine, int32_t priority, int32_t id);
// The search (ctx null: the calling thread's; status null: one of its own). Asks each finder
// whose kind mask meets the name's kind and whose flag mask holds every entry flag of flags
// (flags & 0xFF0FFF). Answers the first entry found (the status block as the finder left it), or
// null: status 2 for a name that cannot be parsed (RTS error 104 or 4), a finder's ending status,
// or status 3 "not found" with RTS error 173 unless a finder left another, and then the name as the
// finders last saw it in the status name. The search's RTS error is always left in the thread's
// loader area. Re-entrant on one thread. Holds the finder-list monitor for reading while the
// finders run; they may take other locks and search again. A plain name (no directory, extension,
// device name or "$"; printable bytes) that no finder before the entry table asks for and that
// the table holds (not as a placeholder or a copy being registered) is answered by the table
// without a parse, a name record or that hold.
extern "C" ZK_API EntryRecord* ld_search(ThreadContext* ctx, const char* name, uint32_t flags,
                                         LoadStatus* status);

// The load hook (zK_load_hook_register and zK_load_hook_deregister of cobcall.h): a procedure that,
// given a name, answers 0 (not mine), 1 (now loadable: search again) or 2 (refused).
using LoadHookProc = cob_load_hook_t;

// The file handler's "$" name mapper, installed by the file handler's init hook; null when none.
// Called with the name, a result record and two zeros. Answers -1 error, 0 no mapping, or a
// positive kind with the mapped name in the result record's buffer.
using DdnameMapProc = int (*)(const char* name, void* result, int, int);
extern "C" ZK_API DdnameMapProc fh_ddname_map_hook;
// The mapper's result record: the caller's buffer of kLoadNameSize bytes, then two zero words.
struct DdnameMapResult {
  char* buffer;
  uint32_t reserved[2];
};

// --- The finders ------------------------------------------------------------------------------
//
// Each is a NameFinderProc, called by ld_search under its read hold of the finder list.

// A program call of a one-byte name whose byte b has bit 7 set: the run-time routine "_zKiD7XX"
// (XX: b in upper-case hexadecimal), found by a search with flag 0x1 and kept in a 128-entry
// cache. Missing: status 2, RTS error 198, the routine name as the status name.
EntryRecord* ld_xmap_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                          LoadStatus* status);
// A name without directory that begins "$": rewritten in place through fh_ddname_map_hook, so
// that the later finders search the mapped name. Never answers an entry; a failing mapping is
// status 2 with the record's RTS error (198 unless the re-parse set another) and the name as the
// second name.
EntryRecord* ld_ddmap_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                           LoadStatus* status);
// Asks the user program _ZKREDIR whether it takes the name; when it does, answers a new
// callback-style entry whose calls go to _ZKREDIR_CALL and whose cancel goes to _ZKREDIR_CANCEL.
// Switched off for the process when the three programs are not all there. A name already in the
// table is status 2 with RTS error 119; no memory is status 2 with 105. Runs under the entry-table
// lock held for writing.
EntryRecord* ld_redir_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                           LoadStatus* status);
// Offers the name to the installed load hook (not while a hook call or the search it asked for
// runs): 1 searches again, 2 is status 2 with RTS error 173, 0 is not found here, anything else is
// internal error 181.
EntryRecord* ld_load_hook_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                               LoadStatus* status);
// Finds nothing. When the name as the caller wrote it exists on disk and no RTS error is set yet,
// sets 21 for a directory and 253 for anything else, so that the search's "not found" says why.
EntryRecord* ld_search_last(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                            LoadStatus* status);

// --- Inside the program search ----------------------------------------------------------------

// One hold of a monitor, given back by the destructor (or by release). An empty slot (before the
// init hook made the monitor, or after tidy) is no hold: the process then has one thread.
class LdMonitorHold {
 public:
  enum Kind { kRead, kWrite, kBrowse };
  LdMonitorHold(Monitor* monitor, Kind kind);
  ~LdMonitorHold() { release(); }
  void release();
  LdMonitorHold(const LdMonitorHold&) = delete;
  LdMonitorHold& operator=(const LdMonitorHold&) = delete;

 private:
  Monitor* monitor_;
  Kind kind_;
};

// Init and tidy hooks.
void ld_srch_init();                    // the last-resort finder
void ld_srch_tidy(ThreadContext* ctx);  // frees the finder list back to the entry-table node
void ld_xmap_init();                    // call-by-number finder and its monitor
void ld_xmap_tidy(ThreadContext* ctx);  // the call-by-number monitor
void ld_redir_init();                   // the redirection finder, unless no_zkredir
void ld_ddmap_init();                   // the "$" finder
void ld_jit_init();                     // the load-hook monitor
void ld_jit_tidy(ThreadContext* ctx);   // the load-hook monitor; the hook is removed
