// Exit procedures: the process-wide list of procedures called once when the run unit ends, the
// routines that post and remove them (CBL_EXIT_PROC for COBOL programs, cobpostexitproc and
// cobremoveexitproc for other callers) and the tidy hooks that call and free them.
//
// Owns the exit-procedure PriorityList and its nodes' registrations. Invariant: a node is called
// at most once, since every walk that calls nodes unlinks each before its call. Stored priorities
// 0-127 run before the programs are told of the run-unit end, 128-255 after; lower runs first.
//
// Locks: the list's monitor (made by the first post, destroyed by the tidy hook at position 77).
// The calling walk holds it for writing across the calls, so an exit procedure may post or remove
// exit procedures on the same thread (the monitor is recursive for its writer).
#pragma once

#include <cstdint>

#include "cobexit.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtplist.h"

struct ThreadContext;

// The list itself, for tests and the modules that walk it.
extern PriorityList rt_exit_proc_list;

// CBL_EXIT_PROC, cobpostexitproc and cobremoveexitproc (cobexit.h) take the list's monitor;
// cobpostexitproc initialises the run time fully first; cobremoveexitproc leaves alone a node no
// longer on the list (called at tidy, or removed already).

// Unwinds the calling thread's active programs down to the frame recorded for the tidy, then calls
// every exit procedure of stored priority low to high, lowest first, each unlinked before its call
// and called as procedure(null, user data). The thread's terminating word is set meanwhile. A
// procedure that raises a run-time error, calls cobexit or cobtidy, or chains is abandoned and the
// next one is called.
void rt_exit_procs_call(ThreadContext* ctx, int low, int high);

// Clears the owning subsystem of the exit procedures that now lie in shared code.
extern "C" ZK_API void rt_exit_procs_release_owner(ThreadContext* ctx);

// Init hook: registers on event list 0 the procedures that end a subsystem's exit procedures on
// event list 3: its two bands called (each procedure once, as at tidy), then the thread's call
// state marked as out of its server run unit, then the procedures it still owns freed. A record
// with flag 1 (kept) or without a subsystem id is left alone.
void rt_exit_event_hook();

// Tidy hooks: the two priority bands, and the release of the list's monitor.
void rt_exit_tidy_early(ThreadContext* ctx);
void rt_exit_tidy_late(ThreadContext* ctx);
void rt_exit_tidy_free(ThreadContext* ctx);
