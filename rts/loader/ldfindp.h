// CALL by name: the resolver generated code calls when a call-name cell misses, the jump target
// for an entry (direct, or through a landing routine for callback-style entries), the pending
// call that the landing routines complete, the entry-address services and their entry thunks,
// and dynamic calls through caller-held cells.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobcall.h"
#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

// Resolver flags.
enum : uint32_t {
  kFindpChain = 0x1,        // the CHAIN routine is the target; not found is RTS error 179
  kFindpNothing = 0x8,      // not found: answer _zKdonothing
  kFindpNoMemoryNothing = 0x10,  // a search that failed for lack of memory: _zKdonothing
  kFindpAlwaysCache = 0x20,
};

// The jump target for an entry found under name.
void* ld_call_target(ThreadContext* ctx, EntryRecord* entry, const char* name, uint32_t flags);
// Completes a pending callback-style call with the caller's argument words (count from the
// caller's pending count when given, else from the pending call).
extern "C" ZK_API int32_t xe_pending_call(void* const* args, const CallDescriptor* caller_count);
// The pending argument count of the thread (ctx null: the calling thread).
extern "C" ZK_API int32_t xe_pending_argc(ThreadContext* ctx);

extern "C" ZK_API void* ld_entry_locate(ThreadContext* ctx, const char* name, uint32_t flags);
// A thunk for an entry (or for name when entry is null); 0 when it cannot be made.
void* ld_thunk_make(ThreadContext* ctx, EntryRecord* entry, const char* name);

// The ProgramRegisterBlock of the thread's innermost program (its byte 0 is both the CALL
// exception byte and the last-open-mode byte): reached through the work area when the header's
// state has a kHdrExceptionByWorkArea bit, else through the activation data. Null without an
// active program or its block.
unsigned char* xe_register_block(ThreadContext* ctx);

// The worker of dynamic calls through a caller-held cell: a program's entry is kept until either
// program goes, a plain entry until it leaves the entry table; a callback-style entry is not kept.
extern "C" ZK_API void* ld_dyn_cell_resolve(const char* name, void** cell);

// The C++ part of _zKldyn: registers are its six argument registers, stack the caller's first
// stack argument.
extern "C" int32_t ld_dyn_landing(const void* const* registers, const void* const* stack);

// The CALL exception byte of the innermost program: set from the last search error (105 gives 1,
// 173 gives 2, others 0x80 with answer -1; 0 without an active frame), raised to 1, cleared.
extern "C" ZK_API int xe_exception_flag_from_error(ThreadContext* ctx);
extern "C" ZK_API void xe_exception_flag_raise(ThreadContext* ctx);
extern "C" ZK_API void xe_exception_flag_clear(ThreadContext* ctx);

// Init hook (the dynamic-call monitor) and tidy hook.
void ld_findp_init();
void ld_findp_tidy(ThreadContext* ctx);
