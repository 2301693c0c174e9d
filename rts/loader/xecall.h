// Calling entries by name for callers that are not a generated CALL statement: resolve a name
// with the program search and invoke the entry in its calling style; and the call of a procedure
// with an argument vector, recording the caller's frame and call descriptor for the callee.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobcall.h"
#include "rts/core/rtexport.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

// The argument words a vector of count arguments takes: one per argument, or with a by-value
// descriptor of the same count the value words of each by-value item.
size_t xe_call_word_count(int32_t count, const CallDescriptor* descriptor);

// Calls target with the argument vector: count words, or, with a by-value descriptor whose count
// equals count, the vector is argument data in which each by-value item takes its value words.
// While the target runs, the thread's call state names frame as the caller's frame and
// descriptor as the call descriptor (a pending count is a descriptor without arguments). Answers
// the target's result.
extern "C" ZK_API int32_t xe_call_c_entry(const void* target, int32_t count, void* const* argv,
                                          const CallDescriptor* descriptor, ProgramFrame* frame);

// The program search for a callable entry (flag 0x10000) of a name of up to 259 characters; with
// its own zero-filled status block when none is given. Null when not found.
extern "C" ZK_API EntryRecord* xe_call_resolve(ThreadContext* ctx, const char* name,
                                               LoadStatus* status);
// Invokes an entry: a callback-style entry through its callback, a direct-call one through
// xe_call_c_entry with the thread's pending count (taken and cleared). Another style is internal
// error 200.
extern "C" ZK_API int32_t xe_call_invoke(ThreadContext* ctx, EntryRecord* entry, int32_t count,
                                         void* const* argv);
// Resolves and invokes; a name not found raises its load error.
extern "C" ZK_API int32_t xe_call_by_name(ThreadContext* ctx, const char* name, int32_t count,
                                          void* const* argv);
// The same with CBL_CALL's flags: with kCallExplicitCount a direct-call entry gets the thread's
// pending count (taken and cleared) as its descriptor.
inline constexpr uint32_t kCallExplicitCount = 0x80000000u;
extern "C" ZK_API int32_t xe_call_named(ThreadContext* ctx, const char* name, int32_t count,
                                        void* const* argv, uint32_t flags);

// CBL_CALL, cobcall and cobfunc (cobcall.h) call by name for library and outside callers. The
// first such call on a thread arms its run-unit base until it returns; cobcall is
// CBL_CALL(name, 2, count, null, argv), so the program does not get the count. A reserved
// argument that is not null is internal error 181.
// The program of a COBOL name (up to a blank or NUL), or null; raises nothing.
extern "C" ZK_API EntryRecord* zK_call2(const char* cobol_name);

// The caller of the running program as the call routines recorded it: its frame and the call's
// descriptor. Answers 1 inside a call made through xe_call_c_entry (the frame may be null: a
// caller without a program frame), else 0 with both set to null (a plain C caller; the
// per-thread look-up is the way to its context then).
extern "C" ZK_API int xe_caller_frame_get(ProgramFrame** frame, const CallDescriptor** descriptor);
// The context a called library routine acts for: with a generated caller, its frame, the call's
// descriptor and the frame's context; else the thread's context (the process initialised first)
// and its innermost active frame, or no frame when no program is active. Never a null context.
struct CallerContext {
  ThreadContext* ctx;
  ProgramFrame* frame;               // null when no program is active
  const CallDescriptor* descriptor;  // this call's descriptor; null for a plain C caller
  ProgramHeader* header() const { return frame ? frame->header : nullptr; }
  // The calling program's record: the frame's, else its header's (a frame filled before its
  // program's first entry made the record may not hold it yet); null when no program is active.
  ProgramRecord* record() const {
    if (!frame) return nullptr;
    if (frame->record) return frame->record;
    return frame->header ? hdr_record(frame->header) : nullptr;
  }
};
CallerContext xe_caller_context();
// Stores the floating-point result of the call just made (read from the result register before
// anything else runs) as a double at out.
extern "C" ZK_API void xe_store_fpu_double(double* out);
