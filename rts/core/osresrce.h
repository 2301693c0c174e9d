// Run units as processes: the table of the run units of all processes of this user, this
// process's run-unit id, and the start of a command as a new run unit (CBL_EXEC_RUN_UNIT and the
// routines of cobrunit.h).
//
// The table is a memory file "/dev/shm/ZK_RU_MEM32_V2.<uid>" of 20 + 1364 x 24 bytes, 32-bit
// native words: header {first used, first free, next never used, used count, maximum 1364}, then
// entries {next, previous, run-unit id, process id, state (1 live), hand-over descriptor}. Links
// are byte offsets from the start, 0 for none. The table is made exclusively, mode 0600; an
// existing one is used only when it is this user's with no group or other access, and every
// offset read from it is followed only when it names an entry inside it. Any process of the user
// may have written it, so a bad link ends a walk rather than being trusted.
//
// Invariants: a process that cannot use the table is its own run unit (id = its pid) and starts
// no run units (105). An entry whose process no longer exists is freed before a new one is taken,
// so entries of children that crashed or were not COBOL programs do not fill the table.
//
// Locks: the table lock is a process-local critical section plus the open-file-description lock
// on the table file (the kernel drops it when its holder dies). It is held across the spawn of a
// child and the child's entry, so a child's registration always finds its entry. Inside it the
// environment is held for reading; nothing else is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cobrunit.h"

struct ThreadContext;

// The calling process's run-unit id: a test's override, else the id registration found, else the
// process id.
uint32_t rt_run_unit_id();
// Test seam: overrides the id (0: back to the registered one). Set it before anything the id
// names is opened.
void rt_run_unit_id_set(uint32_t id);

// Adds or refreshes the entry of process_id (this process's run-unit id, state 1, the hand-over
// descriptor). Run-time error 105 when the table is full even after freeing the entries of
// processes that are gone, or cannot be used. Takes the table lock.
void os_run_unit_add(uint32_t process_id, int32_t handover);

// The table file's path: the variable ZK_RUNUNIT_TABLE when set (a test seam that reaches the
// children a test starts), else "/dev/shm/ZK_RU_MEM32_V2.<uid>".
void os_run_unit_table_path(char* out, size_t size);

// Splits arguments at blanks; a double quote keeps blanks until the next one and is dropped.
// Appends the words to argv-style storage.
void os_split_arguments(const char* arguments, std::vector<std::string>* words);

// The start-up information of this process: the start-up flags and the console title it was
// started with, received from the parent when it was started as a run unit, and handed on to the
// run units it starts (flag 0x800, a title that names a link, is cleared; 0x100 is set when this
// process holds its standard streams, which the child inherits, else cleared). Flags without a
// meaning on a terminal are kept and handed on. At receipt the title is shown on the standard
// output when that is a terminal.
// Sets the values (control characters are dropped from the title, and trailing blanks).
void os_startup_set(uint32_t flags, const char* title);
uint32_t os_startup_flags();
std::string os_startup_title();
// Writes the terminal's title sequence for the title to fd when there is a title and fd is the
// process's console (its controlling terminal); true when written.
bool os_startup_title_show(int fd);

// Init hook (24): registration. Init hook (131): the start-up information's provider registered,
// then the receive step (the hand-over descriptor of this process's entry, taken and cleared).
// Tidy hook (25): the entry freed; the table stays open for a later initialisation of the
// process.
void os_run_unit_register();
void os_run_unit_receive();
void os_run_unit_tidy(ThreadContext* ctx);

// --- The table's entries ---------------------------------------------------------------------

constexpr uint32_t kRunUnitEntries = 1364;
constexpr uint32_t kRunUnitTableSize = 20 + kRunUnitEntries * 24;

// The entry operations over the kRunUnitTableSize bytes of a table, as the routines above apply
// them to the mapped table under the table lock. The bytes may hold anything another process
// wrote: a link is followed only when it names an entry inside the table, and a walk takes at most
// as many steps as the table has entries. Neither allocates nor locks.
class RunUnitTable {
 public:
  explicit RunUnitTable(unsigned char* base) : base_(base) {}
  // The header word or entry field at offset (offset + 4 within the table).
  uint32_t get(uint32_t offset) const;
  void put(uint32_t offset, uint32_t v);
  // True when offset names an entry inside the table.
  static bool entry_ok(uint32_t offset);
  // The entry of pid on the used list, or 0.
  uint32_t find(uint32_t pid) const;
  // Takes the entry at (an entry_ok offset) off the used list onto the free list.
  void unlink(uint32_t at);
  // Frees the entries whose process is gone (ow_process_alive).
  void reap();
  // Takes an entry for a new process onto the used list: a free one, else a never-used one; 0
  // when the table is full after the entries of processes that are gone were freed.
  uint32_t take();
  // True when a new entry could be taken; frees the entries of processes that are gone when full.
  bool room();
  // Fills or refreshes the entry of pid (run unit, state live, hand-over descriptor); false when
  // none can be had.
  bool set(uint32_t pid, uint32_t run_unit, int32_t handover);

 private:
  unsigned char* base_;
};
