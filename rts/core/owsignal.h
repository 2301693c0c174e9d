// Signals on the operating-system side: the signal tables, the system handlers that feed them, the
// default handlers, the console-event path and the signal thread.
//
// Signal numbers here are the run time's (1-22; cobsignal.h names them); one table maps them to
// Linux signals. Synchronous faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) are handled on the
// faulting thread, on its alternate stack: a fault while the thread runs the main program's body
// writes the crash report first, then the fault goes through ow_signal_dispatch. Asynchronous
// signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) only write their number into a pipe; the signal
// thread reads it and runs the console path in its own thread context, where taking locks and
// ending the run unit are allowed.
//
// Owns the console table (signals 2, 15, 21, 22; process-wide), the table template a thread's
// signal table starts from, the interrupt state word, the pipe and the signal thread. A thread's
// own table lives in its OS area and is touched only by that thread.
//
// Invariants: a table slot's in-progress flag is set only while its handler runs (never for 11 in
// a thread table). The signal thread runs only between ow_signal_init and ow_signal_thread_stop.
//
// Locks: the console table's in-progress flags are atomic; the signal thread takes no lock of its
// own. The handlers it runs take the error lock (rtsig.h).
#pragma once

#include <cstdint>

#include "cobsignal.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

inline constexpr int kSigSlots = 23;  // 0-22; slot 0 is never used
enum : int {
  kSigInterrupt = 2,
  kSigIllegal = 4,
  kSigFloat = 8,
  kSigSegment = 11,
  kSigTerminate = 15,
  kSigBreak = 21,
  kSigClose = 22,
};

// A table handler: called as handler(signal, value); non-zero keeps the run going.
using OwSigHandler = int (*)(int signal, int value);

// in_progress is read and written with atomic operations (the console table is shared).
struct OwSigSlot {
  OwSigHandler handler;
  uint32_t in_progress;
};

// A thread's signal table, in its OS area.
struct OwSigThreadTable {
  OwSigSlot slot[kSigSlots];
  uint32_t ready;          // 1 once filled from the template
  uint32_t segv_count;     // segment violations reported on the thread
};

// The interrupt state shared with the function-key routine: bits 0x08 and 0x20 route Ctrl-C and
// Ctrl-Break to the keyboard; 0x01 marks that one arrived. Changed only with atomic operations.
extern "C" ZK_API uint32_t ow_console_interrupt_state;

// The run time's number of a Linux signal (0 when it has none) and the Linux signal of a number
// (0 when none is ever delivered for it).
int ow_signal_from_linux(int linux_signal);
int ow_signal_to_linux(int signal);

// Stores handler for signal: 2, 15, 21 and 22 in the console table; 1 and 3-20 in the calling
// thread's table, and, unless the signal is in progress or ignored, the system handler goes in for
// its Linux signal. Other numbers are ignored.
void ow_signal_install(int signal, OwSigHandler handler);
// The run time's handling of a signal on the calling thread: marks it in progress (not 11), traces
// it, calls the table handler; a non-zero answer re-arms the signal and returns 1. Otherwise the
// mark is cleared, the default action restored, and 0 returned: the caller then takes the default
// action (a fault would only come back; a delivered signal is raised again).
int ow_signal_dispatch(int signal);
// Copies the default table into the calling thread's table and posts each default handler with
// priority 127, except where regime 1 finds a handler of the process's own: that signal's regime
// becomes 2. keep_nodes: the nodes are removed again by the tidy hook.
void ow_signal_defaults_post(int keep_nodes);
// Re-arms signal 11 and every signal in progress on the calling thread and clears its
// segment-violation count.
void ow_signal_reset_all();
// The console event (0 Ctrl-C, 1 Ctrl-Break, 2 close, 5 logoff, 6 shutdown): 1 when handled, 0 for
// the default action.
int ow_console_ctrl_handler(uint32_t event);
// 1 when the process itself handles the Linux signal of signal (a disposition neither default,
// ignored nor ours).
int ow_signal_probe(int signal);

// The default handlers of the default table.
int ow_signal_other(int signal, int value);    // error 115 "(Signal n)"
int ow_signal_fpe(int signal, int value);      // error 162
int ow_signal_segv(int signal, int value);     // 114 "(Signal n)", then plain 114, then nothing
int ow_signal_console(int signal, int value);  // rt_sig_terminate

// Gives the calling thread an alternate signal stack when it has none; called where thread
// contexts are made. The stack is freed when the thread ends.
void ow_signal_stack_ensure();

// The switch listener: a Linux process has no error mode to set.
void ow_error_mode_set();

// Init hook at 64: the listener, the console table, the default handlers, the system handlers and
// the signal thread. Tidy hook at 39: the listener and the kept nodes go.
void ow_signal_init();
void ow_signal_tidy(ThreadContext* ctx);
// Stops the signal thread and gives the signals back to their default action (from ow_stop).
void ow_signal_thread_stop();

// Test seams: the number of signals the signal thread has taken (read from the pipe) and
// finished (handled), and waits until more than seen (false after timeout_ms without).
uint32_t ow_signal_taken_count();
bool ow_signal_taken_wait(uint32_t seen, int timeout_ms);
uint32_t ow_signal_finished_count();
bool ow_signal_finished_wait(uint32_t seen, int timeout_ms);
