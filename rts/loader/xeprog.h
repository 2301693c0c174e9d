// Leaving programs: unwinding a thread's active programs and cancelling a subsystem's programs.
#pragma once

struct ThreadContext;

// Unwinds the thread's active programs down to frame (null: the whole chain).
void xe_prog_unwind(ThreadContext* ctx, void* frame);
// Cancels the programs of subsystem id (event, flags as the cancel walk takes them).
void xe_subsys_cancel(ThreadContext* ctx, int event, int flags, int id);
