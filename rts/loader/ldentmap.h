// The entry-name map: a CALL of an entry name redirected to an entry of another program file,
// for any caller or only when a given program calls, as read from the files "zkentmap.dat" along
// ENTRYNAMEMAP. Two name finders (before and after the disk search; the tunable
// entry_point_mapper_search_order picks one) consult the map when the tunable entry_point_mapper
// is on; the map is read at the first look-up and again when ENTRYNAMEMAP or a file changes. Also
// the line splitter the map files share.
//
// Owns the records (tag 460), the file list (tag 461), the alias entries it makes (tag 462) and
// the map's monitor. Locks: the map monitor is held for writing while the map is looked up, read or
// refreshed; the finders take it inside the program search's read hold of the finder list, and
// hold it across their own searches (entry table, loaders), which a per-thread re-entry mark keeps
// out of the finders. The alias
// entries are listed under the entry-table lock, which their cancel procedures run under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rts/loader/ldrecords.h"

struct FileNameRecord;
struct ThreadContext;

// Splits data into lines of at most max_length bytes before their line feed: calls line(user,
// text, length) for each, with the text NUL-terminated in a copy and tabs turned into blanks. An
// over-long line is skipped whole, its tail never taken as a line.
void ld_map_lines(const char* data, size_t size, size_t max_length,
                  void (*line)(void* user, char* text, size_t length), void* user);

// Reads a map file whole through the file-system switch into text. False when it cannot be
// opened.
bool ld_map_file_read(const char* path, std::string* text);

// One record as parsed: the entry callers use, the calling program ("*": any), the program file
// that holds the target, and the entry to call there (empty: the entry itself).
struct EntMapRecord {
  char entry[31];
  char program[31];
  char subprogram[kLoadNameSize];
  char alias[31];
};
// Parses a map file's text; calls made(user, record) for each record completed, in file order.
// Values longer than their field (30, 259) drop their record: a cut name could map another entry.
void ld_entmap_parse(const char* data, size_t size,
                     void (*made)(void* user, const EntMapRecord& record), void* user);

// The finders (priorities 350 and 700, flag mask 0x10000).
EntryRecord* ld_entmap_find_early(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                                  LoadStatus* status);
EntryRecord* ld_entmap_find_late(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                                 LoadStatus* status);

// For tests: the number of records and of files read.
int ld_entmap_record_count();
int ld_entmap_file_count();

// Init hooks: at 79 the monitor, the buffers and both finders; at 102 the run-unit procedure on
// event list 0. Tidy hook: records, files, alias entries and the monitor.
void ld_entmap_init();
void ld_entmap_event_init();
void ld_entmap_tidy(ThreadContext* ctx);
