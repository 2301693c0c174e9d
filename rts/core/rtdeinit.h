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

#include "rts/core/rtexport.h"
#include "rts/core/rtplist.h"

struct CblExitProcBlock;
struct ThreadContext;

// The list itself, for tests and the modules that walk it.
extern PriorityList rt_exit_proc_list;

// COBOL callers. function (one byte): 0 installs the block's procedure at priority 64, 3 at the
// priority in the block; both return 0, or 1 when no node could be posted. 1 removes the
// procedure's first node: 0, or 1 when none. 2 writes the priority of the procedure's node into
// the block: 0, or -1 when none. Any other function returns -1. Takes the list's monitor.
extern "C" ZK_API int CBL_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block);

// Other callers: a higher priority (0-255, clamped) runs earlier. Initialises the run time fully
// first. Returns the node, or null when none could be posted.
extern "C" ZK_API void* cobpostexitproc(int priority, RtPlistProc procedure);

// Unlinks and frees a node that cobpostexitproc returned; a node no longer on the list (called at
// tidy, or removed already) is left alone. Returns 0.
extern "C" ZK_API int cobremoveexitproc(void* node);

// Unwinds the calling thread's active programs down to the frame recorded for the tidy, then calls
// every exit procedure of stored priority low to high, lowest first, each unlinked before its call
// and called as procedure(null, user data). The thread's terminating word is set meanwhile. A
// procedure that raises a run-time error, calls cobexit or cobtidy, or chains is abandoned and the
// next one is called.
void rt_exit_procs_call(ThreadContext* ctx, int low, int high);

// Clears the owning subsystem of the exit procedures that now lie in shared code.
extern "C" ZK_API void rt_exit_procs_release_owner(ThreadContext* ctx);

// Tidy hooks: the two priority bands, and the release of the list's monitor.
void rt_exit_tidy_early(ThreadContext* ctx);
void rt_exit_tidy_late(ThreadContext* ctx);
void rt_exit_tidy_free(ThreadContext* ctx);
