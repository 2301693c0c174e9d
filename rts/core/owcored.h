// The core-dump launcher: the start procedure the debugger's start trigger runs (dbdynam.h), which
// starts the outside program "cobpmdx" from the library's own directory, lets it attach to this
// process, and waits until it signals through its event pipe or ends; and the debugger-present
// test (a tracer attached to this process).
//
// Owns the path of cobpmdx (set at init 66), the debugger-present cell and the list of launched
// programs not yet reaped. Invariants: one launch runs at a time, because the trigger runs its
// start procedure under its own critical section, and the tidy runs after that section is gone.
// Locks: none of its own.
#pragma once

#include <cstdint>

struct ThreadContext;

// The debugger-present test: true when a tracer is attached to this process. Null until init 66.
extern bool (*ow_debugger_present_test)();

// True when a tracer is attached to this process (TracerPid in /proc/self/status is not 0).
bool ow_debugger_present();
// True when the text of a /proc/<pid>/status file names a tracer. Pure.
bool ow_status_names_tracer(const char* status_text);

// The start procedure (a DbStartProc): starts cobpmdx with the words ow_core_arguments gives and
// waits, without time-out, until it writes to its event pipe or ends. Reason -3 answers 0 unless
// the user's core-dump object exists. The event first: cobpmdx attached; a positive reason then
// traps into the debugger (when one is attached), and the answer is -1. cobpmdx ended first: 1
// when it exited with 0, else 0. A failed start answers 0. Runs on a processor fault from the
// fault's handling: it uses no heap, and takes no lock but the environment's (held for the start,
// so that the environment is whole). Blocks.
int32_t ow_core_launch(int32_t reason, int32_t zero, uint32_t value, const char* name);

// The argument words for cobpmdx, laid out without the heap: the launch may run inside a fault's
// handling, which may have stopped this thread inside the allocator. argv points into text and
// ends with a null; a word that does not fit the room left is cut.
struct OwCoreWords {
  static constexpr int kWords = 24;
  char text[2 * 4096 + 1024];
  char* argv[kWords + 1];
};

// The argument words for cobpmdx: path, "-p" pid, "-e" event, "-o" the debugger description
// record's address, "-v" "5.0", "-r" reason, "-d" debug_on_error, "-c" core_on_error, "-n" the
// address of debugger_command's text, "-s" name (an empty word for null), "-t" value, "-m" the
// run-unit id, then the executable's path. Addresses are decimal. Uses no heap and only
// async-signal-safe calls once init 66 (or the program's seam) has prepared the executable's path
// and the tunable's record.
void ow_core_arguments(const char* path, int event, int32_t reason, uint32_t value,
                       const char* name, OwCoreWords* words);

// The path of cobpmdx the launcher starts (empty: none).
const char* ow_core_program();
// Test seam: sets that path (null: none).
void ow_core_program_set(const char* path);

// Init hook (66): the path (the library directory + "cobpmdx"), the debugger-present test, and
// the launcher as the trigger's start procedure. Tidy hook (44a): puts the trigger's own start
// procedure back, clears the test and reaps launched programs that have ended.
void ow_core_init();
void ow_core_tidy(ThreadContext* ctx);
