// The entry table: every entry the run time can call by name (program entries of loaded modules,
// the run time's own routines, redirected names, thunks, placeholders), in 509 hashed buckets,
// with the name rules, insertion and its clash rules, removal with invalidation of the call-name
// cells that cached an entry, per-entry cancel procedures, and the per-module tables through which
// a loader registers a module's entries without other threads seeing them half made.
//
// Owns the bucket heads, the links through EntryRecord::next and a private index that maps each
// name to the first record of that name in its bucket, so that a look-up starts its walk there;
// the records themselves belong to the loaders that made them. A record is in the table exactly
// when kEntryInTable is set.
//
// Locks: the entry-table monitor guards the buckets, the links, the index and the flags of records
// in the table; look-ups take it for reading or browsing, changes for writing, and loaders hold it for
// writing across sequences that must be seen whole (zKt_ld_tab_atomic_start). Every hold of it goes
// through this module, which counts the thread's holds by kind so that a wait for a module being
// registered can give them all back and take them again. It comes before the save-area monitor and
// the program monitors (cache invalidation takes both inside it). A module table's critical
// section guards its registered word and reference count.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/core/rtplist.h"
#include "rts/loader/ldrecords.h"

struct ModuleEntryTable;

inline constexpr uint32_t kEntryBuckets = 509;
// The longest name the table compares; longer names are looked up by their first 30 bytes.
inline constexpr uint32_t kEntryNameMax = 259;
inline constexpr uint32_t kEntryShortName = 30;

extern "C" ZK_API Monitor* ld_table_monitor;

// The bucket of a name: h = h * b + 1 over its bytes from h = 1, modulo 509.
uint32_t ld_name_hash(const char* name, uint32_t length);
// With run-time switch M: "-" becomes "0" and " " becomes "_", then a leading "0" becomes "J" and
// a leading "1".."9" becomes "A".."I". Answers 1 when the name changed.
extern "C" ZK_API int ld_name_fold(char* name, int32_t length);
// Puts name into table form in out (at least kEntryNameMax + 1 bytes): folded, then upper-cased
// unless the tunable case_sensitivity is set. Answers its length, or -1 when it is too long; sets
// *folded when folding changed it.
int ld_name_table_form(const char* name, char* out, bool* folded);

// Looks a name (and qualifier, null or empty for none) up under the name rules. Every bit of
// flags & kEntryFlagMask must be set in the entry's flags. A placeholder is resolved; a result that
// is still a placeholder counts as not found unless flags has kFindAcceptPlaceholder. A per-module
// copy registered by another thread makes the caller wait until the registration ends. Null when
// not found.
extern "C" ZK_API EntryRecord* ld_table_find(ThreadContext* ctx, const char* name,
                                             const char* qualifier, uint32_t flags);
// The same without resolving placeholders: a placeholder is answered as it is.
EntryRecord* ld_table_find_only(ThreadContext* ctx, const char* name, uint32_t flags);
// The entry-table finder of the program search (priority 100): the parsed name's base and
// extension under the name rules, the entry flags of *flags required. Null when not found (the
// status untouched), or with status 2 when the name cannot be analysed, 6 for a placeholder in a
// find-only search. Takes the table monitor for browsing.
extern "C" ZK_API EntryRecord* ld_table_lookup(ThreadContext* ctx, FileNameRecord* name,
                                               uint32_t* flags, LoadStatus* status);
// The same finder for a plain name (at most kEntryNameMax bytes, no directory, no extension,
// nothing the name split would change), without a name record: answers the entry that
// ld_table_lookup would answer when it is found without resolving a placeholder or waiting for a
// registration. Otherwise null with nothing changed (the status block included): the caller then
// runs the finder with a record.
EntryRecord* ld_table_lookup_plain(ThreadContext* ctx, const char* name, uint32_t flags,
                                   LoadStatus* status);
// Resolves a placeholder through its loader's operation 0 (missing: internal error 200).
EntryRecord* ld_entry_resolve(ThreadContext* ctx, EntryRecord* entry, uint32_t flags,
                              FileNameRecord* name, LoadStatus* status);

// Inserts a record whose name, length and flags are set (bucket -1: from the hash). Answers 1, or
// 0 when refused: a clash with a normal entry of the same name unless status allows duplicates;
// with a status block the clash is status 2 (5 when a per-module copy is involved) and RTS error
// 119 with the new name as second name. Takes the table monitor for writing.
extern "C" ZK_API int ld_table_insert(ThreadContext* ctx, EntryRecord* entry, int32_t bucket,
                                      LoadStatus* status);
// Unlinks a record that is in the table (others are ignored), invalidating the call-name cells
// that cached a callable program entry, and runs and frees its cancel procedures.
extern "C" ZK_API void ld_table_remove(ThreadContext* ctx, EntryRecord* entry, int32_t bucket);
// For a callable program entry: zeroes every call-name cell of every program that caches it.
extern "C" ZK_API void ld_entry_release_hook(EntryRecord* entry);
// The first record whose address is address, or null.
extern "C" ZK_API EntryRecord* ld_table_find_by_address(const void* address);

// Take and release the table monitor for writing around a sequence of changes.
extern "C" ZK_API void zKt_ld_tab_atomic_start();
extern "C" ZK_API void zKt_ld_tab_atomic_end();
// The same for a scope.
class LdTableLock {
 public:
  LdTableLock() { zKt_ld_tab_atomic_start(); }
  ~LdTableLock() { zKt_ld_tab_atomic_end(); }
  LdTableLock(const LdTableLock&) = delete;
  LdTableLock& operator=(const LdTableLock&) = delete;
};

// Posts a one-shot procedure with a copy of size bytes of data on the entry's cancel list (made
// on first use; no memory is RTS error 105). The list runs with reason 1 when the entry leaves the
// table. Takes the table monitor for writing.
extern "C" ZK_API void ld_entry_cancel_proc_add(EntryRecord* entry, int32_t priority,
                                                RtPostedProc procedure, const void* data,
                                                size_t size);

// --- Per-module entry tables ----------------------------------------------------------------

// A table of n slots; null with status 2 and RTS error 105 when no memory. A negative n is
// internal error 200.
extern "C" ZK_API ModuleEntryTable* ld_module_table_create(ThreadContext* ctx, int32_t slots,
                                                           LoadStatus* status);
// Chains another block of n slots in front. Answers 1, or 0 when no memory.
extern "C" ZK_API int ld_module_table_grow(void* unused, ModuleEntryTable* table, int32_t slots);
// Puts a per-module copy of entry in the table in its place: other threads that find the copy
// wait until the registration ends. Answers 1, or 0 when the copy was refused (status as
// ld_table_insert, 5 for a clash). A full block is internal error 200.
extern "C" ZK_API int ld_module_entry_add(ThreadContext* ctx, ModuleEntryTable* table,
                                          EntryRecord* entry, LoadStatus* status);
// Ends the registration: with keep each copy is replaced in place by its source entry, otherwise
// the copies are removed; then the waiting threads are woken, and the last holder of the table
// frees it. Answers 1, or 0 when a copy was missing (status 2, RTS error 200; the remaining copies
// are then removed).
extern "C" ZK_API int ld_module_entries_remove(ThreadContext* ctx, ModuleEntryTable* table,
                                               int keep, LoadStatus* status);

// --- Inside the loader ------------------------------------------------------------------------

// The thread's holds of the table monitor, counted by kind.
enum class TableHold { Read, Browse, Write };
void ld_table_hold(LdThreadArea* area, TableHold kind);
void ld_table_unhold(LdThreadArea* area, TableHold kind);
// Gives back every hold the thread has of the table monitor, and takes them again in the same
// modes (holds taken inside a write are write levels).
struct TableHolds {
  uint32_t reads;
  uint32_t browses;
  uint32_t writes;
  bool write_mode;
};
TableHolds ld_table_release_all(LdThreadArea* area);
void ld_table_retake_all(LdThreadArea* area, const TableHolds& held);
// Puts source in the place of copy in its bucket, moving kEntryInTable, and the copy's cancel list
// when source has none. False when the copy is not in the table. The caller holds the table
// monitor for writing.
bool ld_table_replace(EntryRecord* copy, EntryRecord* source, int32_t bucket);
// The source entry behind a per-module copy registered by the calling thread, or null when the
// copy belongs to another thread's registration; in that case waits (all table holds given back)
// until that registration ends, and the caller searches again. Called with the monitor held.
EntryRecord* ld_module_copy_wait(LdThreadArea* area, EntryRecord* copy);

// Init hook: makes the calling thread's loader area and the table monitor, then drops the entries
// marked kEntryDropOnReinit unless run-time switch e is set. Tidy hook: destroys the monitor; the
// records stay for a later initialisation.
void ld_table_init();
void ld_table_tidy(ThreadContext* ctx);
