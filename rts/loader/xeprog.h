// Leaving programs: unwinding a thread's active programs and cancelling a subsystem's programs;
// and releasing a program's per-thread storage.
#pragma once

#include <cstdint>

#include "cobextern.h"  // xe_subsys_cancel
#include "cobgen.h"
#include "rts/core/rtexport.h"

struct ProgramFrame;
struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

// Unwinds the thread's active programs down to frame (null: the whole chain).
void xe_prog_unwind(ThreadContext* ctx, void* frame);
// The program of the thread's innermost active frame, or null when none.
ProgramHeader* xe_prog_innermost(ThreadContext* ctx);
// Whether a frame of the program is on the thread's chain (per-context programs: a frame of the
// current data context); whether the frame's program is active below it.
extern "C" ZK_API int xe_prog_is_active(ThreadContext* ctx, ProgramHeader* header);
extern "C" ZK_API int xe_prog_is_recursive(struct ProgramFrame* frame);
// Whether a frame on the thread's chain belongs to a program loaded from module (an entry or a
// loaded module).
int xe_prog_module_active(ThreadContext* ctx, const void* module);
// Releases a program's per-thread storage blocks (flags 0x02/0x04 as the cancel passes them).
void rt_program_tls_release(ThreadContext* ctx, ProgramRecord* record, uint32_t flags);

// The entries of generated code that this module defines (the program entry protocol, the switch
// copies, the full entry, the executor's fix-up, STOP RUN and CANCEL) are in cobgen.h.
// The executor's callback that its fix-up stores in a program's record (null until installed).
extern void* xe_int_drt_callback;
