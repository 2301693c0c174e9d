// Signal handlers and critical run-time sections: the list of posted signal handlers with the
// entries that post and remove them, the list caller the signal tables name, the ending of the run
// unit by a terminating signal, and the sections in which that ending is deferred.
//
// Owns rt_signal_proc_list (its nodes' user data is the signal number). A thread's nesting count,
// deferred signal and the locks its outermost section took live in its run-time area.
//
// Invariants: a thread's deferred signal is set only while its nesting count is above 0, and is
// acted on by the outermost leave.
//
// Locks: the outermost enter takes, for writing and in this order, the file handler's monitor,
// the entry table's monitor and the module-list monitor (with takeLocks), then the error lock;
// the leave releases what the enter took, in the reverse order. The list caller runs the handlers
// under the error lock and the list's monitor held for reading.
#pragma once

#include <cstdint>

#include "cobsignal.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtplist.h"

struct ThreadContext;

extern "C" ZK_API PriorityList rt_signal_proc_list;
// The fault finder's cell for the signal being handled; null until a fault finder installs it.
extern "C" ZK_API void (*ff_signal_state_set)(int value);

// Exit flag of a run unit ended by a signal (ThreadCallState::exit_flags).
inline constexpr uint32_t kExitBySignal = 0x10;
// Mode bit of a thread that asks for errors in place of a quiet end.
inline constexpr uint32_t kModeSignalErrors = 0x80000000u;

// The regime of a signal: its own word of the configuration block when set, else the global one.
int rt_sig_regime(int signal);

// The table handler of posted signals: runs the handlers posted for signal (of the current
// subsystem or of none) under the error lock until one answers 0. 1 when a handler was posted for
// the signal, else 0.
int rt_sig_list_caller(int signal, int value);

// Ends the run unit for a terminating signal (exit flag 0x10): inside a critical section of the
// calling thread the signal is only recorded, answer 0; otherwise error 249 "(Signal n)" when the
// thread asks for errors, else the run-time state is reset and the run unit ends with 16.
int rt_sig_terminate(int signal);

// Bracket a critical run-time section on the calling thread (ctx its context, or null). See the
// file comment for the locks; termination in progress on the thread takes none.
void rt_sig_critical_enter(ThreadContext* ctx, int take_locks);
void rt_sig_critical_leave(ThreadContext* ctx, int take_locks);
// A program's own section (x"B0" function 14): the enter is counted on the thread and enters the
// run time's critical section without its monitors (take_locks 0), so an outermost enter takes
// the process error lock (unless the thread is terminating) and holds it until the matching leave;
// a leave with none counted does nothing, so a program cannot end a section the run time entered.
void rt_sig_program_enter(ThreadContext* ctx);
void rt_sig_program_leave(ThreadContext* ctx);

// The interrupt state as rt_sig_init sets it: 8 while lower-case switch i is off, else 0.
uint32_t rt_sig_interrupt_default();

// Init hooks at 62 (the interrupt state) and 93 (the event procedure on list 0); tidy hook at 74.
void rt_sig_init();
void rt_sig_event_hook();
void rt_sig_tidy(ThreadContext* ctx);
// Event procedures: list 0 registers the subsystem-end procedure on list 3, which removes the
// handlers the ending subsystem owns.
int rt_sig_subsys_hooks(ThreadContext* ctx, void* argument);
int rt_sig_subsys_end(ThreadContext* ctx, void* argument);
