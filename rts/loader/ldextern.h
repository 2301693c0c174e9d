// EXTERNAL data: areas shared by name across the run unit, made zero-filled at their first
// reference and kept as records of the entry table (so that the program search finds them like
// programs) and on a list of their own for release. In a server run an area belongs to the
// subsystem that made it and goes when that subsystem's run unit ends.
//
// Owns every ExternalArea (one heap block each, tag 322, unlisted) and the list through them.
// Locks: the entry-table lock (zKt_ld_tab_atomic_start) guards the list, the records' owner and
// flag words and every creation and look-up, so that two threads asking for one name at once get
// one area; at tidy the process has one thread. The server-support module's calls are made
// without the lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobextern.h"
#include "rts/loader/ldrecords.h"

struct ThreadContext;

// The module name of every EXTERNAL record.
inline constexpr char kExternalModuleName[] = "ANSI-Style (IS EXTERNAL)";

// One EXTERNAL area: an entry record head, then the area's fields, the name and, at the next
// multiple of 8 after the name, the area itself (entry.address). The size has its own field: the
// head's words belong to the entry table.
struct ExternalArea {
  EntryRecord entry;
  int64_t size;
  const char* module_name;
  ExternalArea* prev;
  ExternalArea* next;
  uint32_t flags;   // kExternal* flags
  uint16_t owner;   // the owning subsystem, 0 for global
  uint16_t reserved;
  char name[8];     // NUL-terminated, as long as it needs
};
static_assert(offsetof(ExternalArea, size) == kEntryHeadSize &&
              offsetof(ExternalArea, name) == kEntryHeadSize + 40);

enum : uint32_t {
  kExternalServerRegistered = 0x01,  // registered with the server support; deregistered at release
};

// Converts an EXTERNAL name (ended by a blank, "@" or NUL) into out (kLoadNameSize bytes): folded
// unless no_fold, the characters a file name cannot hold replaced by "_" and, when one was, the
// suffix "@zKd" and the CRC-16 of the replaced characters in lower-case hexadecimal. Answers the
// length, or -1 when the name with its suffix does not fit in 259 characters (never cut: a cut
// name could name another area).
int ld_extname_convert(const char* name, bool no_fold, char* out);

// Takes one area out of the entry table and the list and frees it, deregistering it from the
// server support first when it was registered. The caller holds the entry-table lock.
void ld_external_free(ThreadContext* ctx, ExternalArea* area);
// The first area of the list, for inspection (under the entry-table lock).
ExternalArea* ld_external_first();

// Init hook: registers on run-time event list 0 the procedure that registers the subsystem end.
void ld_extern_init();
// Tidy hook: frees every area.
void ld_extern_tidy(ThreadContext* ctx);
// Run-time event list 3 (a run-unit block ends): unless the block keeps its subsystems, frees the
// areas of the block's current subsystem (never the global ones).
int ld_extern_subsys_end(ThreadContext* ctx, void* block);
