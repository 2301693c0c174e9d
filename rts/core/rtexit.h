// The end of a run unit: cobexit and the process return code.
#pragma once

#include <atomic>
#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

// The value given to the operating system when the process ends.
extern std::atomic<int32_t> rt_process_return_code;

// Stores the run unit's return code in the context's call state (the calling thread's when null).
void rt_exit_code_store(ThreadContext* ctx, int rc);

// Ends the run unit: stores the return code, tidies and ends the process. Does not return.
// The attribute is written as the public header writes it, so either may be seen first.
extern "C" ZK_API void cobexit(int rc) __attribute__((noreturn));

// Removes the exit procedures that belong to the programs a cancel record names (its first word
// points to NUL-terminated names ending with an empty name). No exit procedures can be posted
// yet, so there is nothing to remove.
extern "C" ZK_API void rt_exit_procs_cancel(ThreadContext* ctx, const void* cancel_record);
