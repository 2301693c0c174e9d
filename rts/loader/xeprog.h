// Leaving programs: unwinding a thread's active programs and cancelling a subsystem's programs;
// and the per-program services of modules not built yet.
#pragma once

#include <cstdint>

struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

// Unwinds the thread's active programs down to frame (null: the whole chain).
void xe_prog_unwind(ThreadContext* ctx, void* frame);
// Cancels the programs of subsystem id (event, flags as the cancel walk takes them).
void xe_subsys_cancel(ThreadContext* ctx, int event, int flags, int id);
// The program of the thread's innermost active frame, or null when none.
ProgramHeader* xe_prog_innermost(ThreadContext* ctx);
// The CHAIN routine that a CHAIN statement's resolution hands out.
extern "C" int32_t xe_chain();
// Releases a program's per-thread storage blocks (flags 0x02/0x04 as the cancel passes them).
void rt_program_tls_release(ThreadContext* ctx, ProgramRecord* record, uint32_t flags);
// Tells the profiler that a profiled program is cancelled, so that it writes the profile.
void prof_program_cancel(ThreadContext* ctx, ProgramHeader* header);
