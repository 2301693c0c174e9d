// Program libraries: one file holding many program files under a directory of member names.
// Opening a library registers every live member as a placeholder entry, so its programs are
// callable by name; a member is loaded on its first call by the ordinary disk search, with the
// library's path as the directory (the library driver, fhlbr.h, serves it). CALL of the library's
// own base name calls the member of that name. A library closes when the last program loaded out
// of it leaves the entry table.
//
// Owns each open library's block (heap tag 220: the library record, its member records, then
// their strings), its open file and its monitor, and the list of open libraries with the total
// length of their names. Invariants: a library is on the list exactly while its record is in the
// entry table; its members are in the table with it; its use count is the number of matched
// driver handles, open member files and loaded programs that refer to it, and it closes only at 0.
//
// Locks: opening, closing and the list run under the entry-table lock (write); a library's
// monitor guards its file position (member reads and seeks take it for writing) and is browsed
// for member look-ups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"

struct FsHandle;
struct FsStatInfo;
struct LoadProbe;
struct Monitor;
struct SvRunUnitBlock;

struct LbrLibrary;

// One live member of a library, behind its entry head.
struct LbrMember {
  EntryRecord entry;      // name: the member's base name in table form; qualifier: its extension
  void* owner;            // the main member (an alias) or the library record
  uint32_t kind;          // kLbrMember or kLbrAlias
  uint32_t length;        // bytes
  uint64_t offset;        // byte offset in the library file
  uint64_t write_time;    // last write, as a file time
  const char* file_name;  // the name as the directory holds it, with the extension in force
  EntryRecord* program;   // the program loaded out of this member while it is in the table
};
static_assert(offsetof(LbrMember, owner) == sizeof(EntryRecord));

enum : uint32_t {
  kLbrMember = 1,
  kLbrAlias = 2,
};

// The library record: an entry of its own (name: the library's base name, qualifier its
// extension) followed by what the open library needs.
struct LbrLibrary {
  EntryRecord entry;
  Monitor* monitor;
  const char* path;        // full path of the library file
  FsHandle* file;          // the open library file
  uint32_t member_count;   // live members
  uint32_t reserved;
  uintptr_t server_data;   // the run-unit block identifier of a server run, else 0
  int32_t use_count;       // under the entry-table lock
  uint32_t name_length;    // strlen(path): what the list of open names counts
  LbrLibrary* next;        // the list of open libraries
  LbrLibrary* prev;
  LbrMember* members;      // member_count records
};
static_assert(offsetof(LbrLibrary, monitor) == sizeof(EntryRecord));

// The request of ld_lbr_open: the open library file (taken by the library on success, closed on
// failure), the status, whether the request is find-only, whether the open library's use count is
// to be raised for the caller, and the answer.
struct LbrOpenRequest {
  FsHandle* file;
  LoadStatus* status;
  uint32_t find_only;
  uint32_t hold;
  EntryRecord* found;
};

// The library file's signature (25 bytes, no NUL).
inline constexpr char kLbrSignature[] = "Veltranique COBOL Library";
inline constexpr size_t kLbrSignatureLength = sizeof kLbrSignature - 1;

// Init hook (init 109): the type-code format ("LBR", ld_lbr_type_check) and the exact-header
// format (the signature's first 8 bytes, extension "lbr"), both loaded by ld_lbr_format_load at
// priority 64. Unregistering forgets both.
void ld_lbr_register_format();
void ld_lbr_unregister_format();
// Init hook (init 86): registers on event list 0 the procedure that registers the run-unit-block
// end handler on list 3.
void ld_lbr_events_init();

// Records RTS error 211 as the generated-code type checker does; never claims the file.
int ld_lbr_type_check(ThreadContext* ctx, LoadProbe* probe, uint32_t half, uint32_t unused);
// Opens the candidate of the probe as a library (its full path parsed first; a parse failure is
// status 2 with its error). Answers 1 with the member of the library's base name (loaded unless
// the request is find-only) or the library record in probe->found, or 0.
int ld_lbr_format_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat);
// Opens a library: reads and checks the header through the request's file (not a library: 0 with
// no error), walks its directory, registers the library and its live members and puts it at the
// head of the open list. A library of the same path already open is used as it is (the new file
// closed). With find-only the answer is the library record, else the member of the library's base
// name when there is one; with hold the library's use count is raised before the table lock is
// given back. Answers 1, or 0 with status 2 and the RTS error: 105 no memory, 200 a
// directory entry outside the file or a directory that never ends, 119 a clash. The name record
// holds the library's full path, split and upper-cased. Takes the entry-table lock.
int ld_lbr_open(ThreadContext* ctx, LbrOpenRequest* request, FileNameRecord* name);
// Member operation 0: loads the member (an alias: its main member) by the disk search with the
// library's path as directory. Answers the program's entry (for an alias: the program's entry of
// the alias's name when it has one), or null with the status: 2 with 107 naming the searcher
// when none can be bound, or the search's.
EntryRecord* ld_lbr_member_load(ThreadContext* ctx, EntryRecord* member, FileNameRecord* unused,
                                LoadStatus* status);

// Opens the file at path (its full path) as a library, find-only, when it is one: the library
// record (already open or opened now; with hold its use count raised), or null. Takes the
// entry-table lock.
LbrLibrary* ld_lbr_open_path(ThreadContext* ctx, const char* path, bool hold);
// The open library whose full path is path, its use count raised; null when none. Takes the
// entry-table lock.
LbrLibrary* ld_lbr_find_open(ThreadContext* ctx, const char* path);
// Lowers a library's use count. Takes the entry-table lock.
void ld_lbr_release(ThreadContext* ctx, LbrLibrary* library);
// Raises a library's use count. Takes the entry-table lock.
void ld_lbr_hold(ThreadContext* ctx, LbrLibrary* library);
// The live member of a library whose file name is name (base under the name rules, extension
// exactly), or null. Browses the library's monitor.
LbrMember* ld_lbr_member_find(LbrLibrary* library, const char* name);
// Closes a library whose use count is 0 (library operation 2): the change hook, off the list, the
// size hook, its file closed, its records out of the table, trace event 39, its block freed.
// Answers 0, or 1 (nothing done) while the use count is not 0. Takes the entry-table lock.
int ld_lbr_close(ThreadContext* ctx, LbrLibrary* library);

// The run-unit hand-over services: bytes of the list of open library paths (each with its NUL,
// then a NUL; 0 when there is none or flags has 2), the list into destination (non-zero when it
// fits), and the preloading of a received list, each path opened as a library.
uint32_t ld_lbr_handover_size(uint32_t flags);
int ld_lbr_handover_fill(ThreadContext* ctx, void* destination, uint32_t length);
void ld_lbr_handover_receive(ThreadContext* ctx, const void* data, uint32_t length);

// Cells another subsystem fills: told before and after the list of open libraries changes, and
// when its size changes. Null: none.
extern void (*ld_lbr_change_hook)(ThreadContext* ctx);
extern void (*ld_lbr_size_hook)(ThreadContext* ctx);

// The end handler of a run-unit block (event list 3): unless the block keeps its subsystems, each
// open library of the block's identifier closes, or sets mode bit 0x40000000 while still in use.
int ld_lbr_block_end(ThreadContext* ctx, void* block);
