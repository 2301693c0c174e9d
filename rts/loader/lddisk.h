// Disk search and loader formats: the registry of program-file formats, the list of program
// directories, and the finder that looks for a program file in them and hands it to the format
// that claims it.
//
// Every file access of the search goes through the file-system switch (rtfsys.h), so a directory
// may be served by any driver. The candidate's full path is built in the status block's name
// field, so a search's probe is private to its thread.
//
// Locks: the format-list monitor is held for reading by the outermost disk search of a thread
// (nested searches on the thread count themselves in ThreadCallState::search_depth and share that
// hold); the formats' load procedures and checkers run inside it. Unregistration holds it for
// writing. Registration only browses and the retry patch stores one atomic word, so that neither
// waits for searches: both can happen inside a search on the same thread (a load procedure that
// registers a format, the retry of a nested search). The directory-list monitor is held for
// writing while the list is built, at the first search and after each refresh. Neither is held
// while the other is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

struct FsHandle;
struct FsStatInfo;
struct FileNameRecord;
struct ThreadContext;
struct LoaderFormat;

// One format's node in the extension list (ascending priority); the address of a format's node
// is its handle. The one-node list made for a name that carries its own extension has a null next
// and the format whose extension equals it, or none.
struct LoaderExtension {
  std::atomic<LoaderExtension*> next;
  int32_t priority;
  const char* extension;  // null for none
  LoaderFormat* format;
};

// What one disk search hands to the formats.
struct LoadProbe {
  FsHandle* directory;          // 0  the driver serving the directory tried
  FsHandle* file;               // 8  the open candidate (null for native modules)
  LoadStatus* status;           // 16 its name holds the candidate's full path
  EntryRecord* found;           // 24 set by the load procedure
  uint32_t flags;               // 32 kProbeOwnExtension
  uint32_t kind;                // 36 kind flags of the format tried
  uint32_t header1;             // 40 bytes 0-3, big-endian
  uint32_t header2;             // 44 bytes 4-7, big-endian
  uint16_t half;                // 48 bytes 8-9, big-endian
  uint16_t reserved;            // 50
  LoaderExtension* extensions;  // 56 the list to try; while a candidate is tried, its node
};
static_assert(offsetof(LoadProbe, status) == 16 && offsetof(LoadProbe, found) == 24 &&
              offsetof(LoadProbe, kind) == 36 && offsetof(LoadProbe, half) == 48 &&
              offsetof(LoadProbe, extensions) == 56 && sizeof(LoadProbe) == 64);

inline constexpr uint32_t kProbeOwnExtension = 0x1;

// Header word 1 of a file that carries a type code (bytes 00 4D 52 4E); word 2 names the type.
inline constexpr uint32_t kTypeCodeSignature = 0x004D524E;

// Format kinds.
enum : uint32_t {
  kFormatTypeCode = 0x1,      // signature and word 2; tried by content only
  kFormatExactHeader = 0x2,   // both words equal the format's, then the checker when there is one
  kFormatHeaderChecker = 0x40,
  kFormatProbeChecker = 0x80,
  kFormatNative = 0x100,      // not opened: the load procedure gets the stat record
};

// A load procedure answers non-zero with the program's entry in probe->found. Native-module
// formats get the candidate's stat record as well (null for the others).
//
// The open candidate (probe->file) belongs to the search until the load procedure takes it: a
// procedure that answers non-zero, or 0 with a status other than 0 and 4, has closed or kept the
// file, and the search does not touch it again. Answering 0 with status 0 (not mine) or 4 (retry)
// leaves the file to the search, which may hand it to other formats and closes it. For status 4
// the procedure leaves its replacement in ld_area(ctx)->retry; the search installs it for good,
// clears status and error and calls it once on the same candidate.
using LoaderLoadProc = int (*)(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat);
// A checker: type-code formats get (ctx, probe, half-word, 0), header checkers (ctx, probe,
// header1, header2), exact-header formats (ctx, probe, header1, header2) once both words match,
// probe checkers (ctx, probe, 0, 0). Non-zero claims the file. A checker may set the status (an
// RTS error, or status 2 to end the search).
using LoaderCheckProc = int (*)(ThreadContext* ctx, LoadProbe* probe, uint32_t a, uint32_t b);

// Registers a format: it goes after the formats of lower or equal priority in both lists, and its
// kind joins the global kind mask. The extension is copied; null or empty means none. Answers its
// handle. A null load procedure is internal error 200; no memory is RTS error 105. Browses the
// format-list monitor: it may be called inside a search.
extern "C" ZK_API LoaderExtension* ld_format_register(uint32_t kind, uint32_t header1,
                                                      uint32_t header2, const char* extension,
                                                      LoaderCheckProc checker, LoaderLoadProc load,
                                                      int32_t priority);
// Unlinks a format from both lists, recomputes the kind mask and frees it; null and handles not
// registered are ignored. Holds the format-list monitor for writing, so it must not be called
// inside a disk search.
extern "C" ZK_API void ld_format_unregister(LoaderExtension* handle);

// A file format known both by its type code (word 2 of a typed header) and by its extension, as
// generated code and intermediate code are: the type-code format and the extension's
// header-checked format, both loaded by load, at priority 32 when the tunable
// program_search_intgnt is set, else 16. Unregistering forgets both.
struct LdFormatPair {
  LoaderExtension* handles[2];
};
void ld_format_pair_register(LdFormatPair* pair, uint32_t type_word, LoaderCheckProc type_check,
                             const char* extension, LoaderCheckProc header_check,
                             LoaderLoadProc load);
void ld_format_pair_unregister(LdFormatPair* pair);

// The disk-search finder (priority 500, id 3). With search option kFindNoSelfResolve answers null
// at once. Otherwise splits the name (failure: status 2 with the record's error), then tries the
// directories: a name with an absolute directory part ("/" or "\", "." or ".." followed by nothing
// or a separator, "$") in that directory only, any other name in each directory of the program
// directory list in turn, a relative directory part joined to each. In each directory the name is
// tried with its own extension (by that extension's format, then by content), or else with each
// registered extension in priority order ("no extension" meaning the name as it stands). When
// nothing is found, the status is neither 2 nor 6 and the name has an extension, the name with
// its extension made part of the base is searched again. Answers the entry found, or null with:
//   status 0   nothing found (the name copied into the status name; an RTS error a checker left,
//              such as 211 for a type-code file, stays);
//   status 2   an error: the name's, 105 no memory, 14 too many open files (the candidate in
//              the second name), or one a format set;
//   status 6   find-only request (kLoadRequestFindOnly) and a format matched (the candidate's
//              path in the status name; nothing loaded);
//   any other status a format set.
// ctx null: the calling thread's. Builds the directory list on the first use (its monitor held
// for writing meanwhile). Holds the format-list monitor for reading when outermost on the thread.
extern "C" ZK_API EntryRecord* zK_ld_disk_search(ThreadContext* ctx, FileNameRecord* name,
                                                 uint32_t* flags, LoadStatus* status);
// Binds the disk-search cell once per process: looks the exported entry "zK_ld_disk_search" up
// with ld_search (flag 0x1) and stores its address. Answers null when the cell is bound, or the
// name "I_DISKSEARCHER" for the caller's error report when the entry cannot be found (a later
// call tries again). The second argument is not read.
extern "C" ZK_API const char* ld_disk_searcher_bind(ThreadContext* ctx, void* unused);
// The disk search as bound (null until bound; cleared by the tidy hook).
using DiskSearchProc = EntryRecord* (*)(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*);
extern DiskSearchProc ld_disk_searcher;

// Init hook (init 74): makes the directory-list and format-list monitors and registers the
// finder. Late init hook (121): nothing to do; the formats register themselves. Tidy hook: frees
// every format, releases the kept driver handles and frees the directory list, clears the bound
// cell and destroys both monitors; runs when no search can.
// Makes the next search build the program directory list afresh from COBPATH and COBDIR (after
// CBL_PROGRAM_DIR_SEARCH_SET has changed one). Takes no lock; does not allocate.
void ld_disk_dirs_refresh();

void ld_disk_init();
void ld_disk_init_late();
void ld_disk_tidy(ThreadContext* ctx);
