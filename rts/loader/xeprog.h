// Leaving programs: unwinding a thread's active programs and cancelling a subsystem's programs;
// and the per-program services of modules not built yet.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct ProgramFrame;
struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

// Unwinds the thread's active programs down to frame (null: the whole chain).
void xe_prog_unwind(ThreadContext* ctx, void* frame);
// Cancels the programs of subsystem id (event, flags as the cancel walk takes them).
void xe_subsys_cancel(ThreadContext* ctx, int event, int flags, int id);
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
// Tells the profiler that a profiled program is cancelled, so that it writes the profile.
void prof_program_cancel(ThreadContext* ctx, ProgramHeader* header);

// --- Entries of generated code ---------------------------------------------------------------
// The entry protocol of a compiled program: data initialisation on first entry (or after a
// cancel), parameter mapping, chaining, the exit test and unchaining.
extern "C" ZK_API int _zKginitdat_dll(ProgramHeader* header, unsigned char* data, uint32_t length,
                                      uint32_t base_offset, const unsigned char* image, int fill,
                                      void* code_base);
extern "C" ZK_API int _zKgallocdata(ProgramHeader* header, void** data, uint32_t length);
extern "C" ZK_API void* _zKgprogthreaddata(ProgramFrame* frame, uint32_t length,
                                           const unsigned char* image, int fill);
extern "C" ZK_API void _zKgtypecheck(ProgramFrame* frame, void** table, void* const* arguments,
                                     const struct CallDescriptor* call, const unsigned char* entry);
extern "C" ZK_API void _zKgprogchain(ProgramFrame* frame);
extern "C" ZK_API void _zKgproglink(ProgramFrame* frame);
extern "C" ZK_API int _zKgprogcheckexit(ProgramFrame* frame);
extern "C" ZK_API void _zKgprogunchain(ProgramFrame* frame);
extern "C" ZK_API int _zKgprogrecurse(ProgramFrame* frame);
extern "C" ZK_API void* _zKgprogswitch(ProgramFrame* frame);
extern "C" ZK_API int _zKg2progswitch(void* destination, uint32_t length);
extern "C" ZK_API void _zKgproglock(ProgramFrame* frame);
extern "C" ZK_API void _zKgprogunlock(ProgramFrame* frame);
extern "C" ZK_API int32_t _zKg2fullentry(int32_t (*target)(void*), void* argument,
                                         ProgramHeader* base_program, void* saved_context);
extern "C" ZK_API void _zKgkdrtfix(ProgramFrame* frame, void* value);
extern "C" ZK_API void _zKgkdrtinit();
extern "C" ZK_API void _zKgkdrtunfix();
extern "C" ZK_API void _zKgprogregister();
// STOP RUN; the CANCEL statement (a COBOL name of length bytes).
extern "C" [[noreturn]] ZK_API void _zKgAE(int32_t rc);
extern "C" ZK_API void _zKgCE(const char* name, int32_t length);
// The executor's callback that its fix-up stores in a program's record (null until installed).
extern void* xe_int_drt_callback;
