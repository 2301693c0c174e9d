// The end of a run unit: cobexit, the program-requested exit, the run unit's and the process's
// return codes and the exit callback.
//
// Owns the process return code (0 at load; the value given to the operating system) and the exit
// callback cell. The process is ended by one thread only: a second thread that reaches the end
// waits for the first to end the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "cobexit.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// The value given to the operating system when the process ends.
extern std::atomic<int32_t> rt_process_return_code;

// Called by cobexit with (null, return code) before tidy; installed by the COBOL thread layer.
using RtExitCallback = void (*)(ThreadContext* ctx, int rc);
extern "C" ZK_API std::atomic<RtExitCallback> rt_exit_callback;

// Stores the run unit's return code in the context's call state (the calling thread's when null),
// creating the context and call state when missing.
void rt_exit_code_store(ThreadContext* ctx, int rc);

// STOP RUN from a program: marks the exit as requested in the thread's call state, traces it,
// tells an attached debugger outside subsystem and server run units, then cobexit.
extern "C" ZK_API void rt_program_exit(int rc) __attribute__((noreturn));

// Removes the exit procedures that belong to the programs a cancel record names (its first word
// points to NUL-terminated names ending with an empty name). Takes the exit-procedure list's
// monitor.
extern "C" ZK_API void rt_exit_procs_cancel(ThreadContext* ctx, const void* cancel_record);
// 1 once the process is ending (the run time's exit, or the process's exit handlers have begun).
extern "C" ZK_API int zK_rt_process_ending();
// True from the start of cobexit on: its tidy leaves the modules' libraries mapped, since the
// process ends next and another thread may still be running inside one of them.
bool rt_exit_underway();
// True on the thread whose cobexit is tidying before it ends the process.
bool rt_tidy_for_exit_here();
