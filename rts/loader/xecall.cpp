// Calls by name and the call of a procedure with an argument vector. See xecall.h.
//
// All state is the calling thread's (its call state and loader area); the search takes its own
// locks.
#include "rts/loader/xecall.h"

#include <cstring>

#include "cobcall.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/io/rtfname.h"
#include "rts/loader/xebase.h"
#include "rts/loader/xecancel.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xethunk.h"

// Finds programs by name and enters them with a vector of argument words. The outside calls funnel
// into call_in_base, which stores a pending count in the thread's call state and runs the call
// under the run-unit base if none is armed. The name is then searched, and the entry's flags
// decide how it is entered. A direct entry takes the pending count as its descriptor and clears it
// before the callee starts, so nested calls do not inherit it. While the callee runs, the call
// state holds its caller's frame and descriptor, which the caller lookups at the end read back.
RT_MODULE_VERSION("xecall");

// Without a by-value argument each argument is one word, and a descriptor whose count disagrees
// with the call is ignored. With one, a reference followed by a value for which xe_value_words
// gives 2 makes 3 words; argv must then hold that many.
size_t xe_call_word_count(int32_t count, const CallDescriptor* descriptor) {
  if (count <= 0) return 0;
  if (!descriptor || !(descriptor->flags & kCallHasByValue) || descriptor->count != count) {
    return static_cast<size_t>(count);
  }
  size_t words = 0;
  for (int32_t i = 0; i < count; ++i) {
    const CallArgDescriptor& a = descriptor->args[i];
    words += (a.flags & kArgByValue) ? xe_value_words(a.size) : 1;
  }
  return words;
}

int32_t xe_call_c_entry(const void* target, int32_t count, void* const* argv,
                        const CallDescriptor* descriptor, ProgramFrame* frame) {
  // The calling frame runs on this thread: its context, once chained, is the thread's.
  ThreadCallState* cs = xe_call_state(frame && frame->ctx ? frame->ctx : rt_thread_context());
  // The callee finds its caller's frame and the call's descriptor here, as long as it runs.
  struct Restore {
    // Holds the values from before this call, so nested calls each put back what their own caller
    // had set.
    ThreadCallState* cs;
    ProgramFrame* frame;
    const CallDescriptor* descriptor;
    uint32_t generated;
    // Being a destructor, it also runs when an exception such as RtUnwind leaves the callee.
    ~Restore() {
      cs->caller_frame = frame;
      cs->call_descriptor = descriptor;
      cs->caller_generated = generated;
    }
  } restore{cs, cs->caller_frame, cs->call_descriptor, cs->caller_generated};
  cs->caller_frame = frame;
  cs->call_descriptor = descriptor;
  // Marks the frame and descriptor as valid; the lookups ignore both while this is 0.
  cs->caller_generated = 1;
  return xe_call_words(target, xe_call_word_count(count, descriptor), argv);
}

EntryRecord* xe_call_resolve(ThreadContext* ctx, const char* name, LoadStatus* status) {
  char copy[kLoadNameSize];
  // A result equal to the buffer size means no terminator was found within it, so the name is too
  // long to be used as it stands.
  size_t n = strnlen(name, sizeof copy);
  if (n >= sizeof copy) {
    // A longer name is searched by its first 259 bytes; a shorter one is searched as it is.
    n = sizeof copy - 1;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    name = copy;
  }
  return ld_search(ctx, name, kEntryProgram, status);
}

int32_t xe_call_invoke(ThreadContext* ctx, EntryRecord* entry, int32_t count, void* const* argv) {
  if (!ctx) ctx = rt_thread_context();
  // A program's first entry on another thread sets a flag bit of the entry under the module list's
  // lock while callers read the word without it: the read is atomic too.
  const uint32_t flags = __atomic_load_n(&entry->flags, __ATOMIC_RELAXED);
  // Tested first, so an entry with both flags goes to the callback, which receives the context and
  // the entry itself. This branch leaves the pending count in place.
  if (flags & kEntryCallback) {
    using Callback = int32_t (*)(ThreadContext*, EntryRecord*, int32_t, void* const*);
    return reinterpret_cast<Callback>(entry->address)(ctx, entry, count, argv);
  }
  if (flags & kEntryDirectCall) {
    ThreadCallState* cs = xe_call_state(ctx);
    // The pointer leads to a local of call_in_base, which stays alive throughout this call.
    const CallDescriptor* pending = cs->pending_count;
    cs->pending_count = nullptr;
    return xe_call_c_entry(entry->address, count, argv, pending, cs->chain_head);
  }
  rt_internal_error(200, 0, rt_module_version, __FILE__, 446);
}

int32_t xe_call_by_name(ThreadContext* ctx, const char* name, int32_t count, void* const* argv) {
  return xe_call_named(ctx, name, count, argv, 0);
}

int32_t xe_call_named(ThreadContext* ctx, const char* name, int32_t count, void* const* argv,
                      uint32_t flags) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus status{};
  EntryRecord* entry = xe_call_resolve(ctx, name, &status);
  // A failed search is raised as a load error here, so the code below works with a found entry.
  if (!entry) rt_load_error_raise(&status);
  if (flags & kCallExplicitCount) {
    ThreadCallState* cs = xe_call_state(ctx);
    const CallDescriptor* pending = cs->pending_count;
    cs->pending_count = nullptr;
    if (__atomic_load_n(&entry->flags, __ATOMIC_RELAXED) & kEntryDirectCall) {
      // The null frame means the callee finds no caller frame, unlike the call in xe_call_invoke,
      // which passes the innermost one.
      return xe_call_c_entry(entry->address, count, argv, pending, nullptr);
    }
  }
  return xe_call_invoke(ctx, entry, count, argv);
}

namespace {

// kCallFlagsSet says that the flags are already complete. Without it, call_in_base derives
// kCallFromGenerated from the caller mark.
enum : uint32_t {
  kCallFromGenerated = 0x1,
  kCallFlagsSet = 0x2,
};

enum : uint32_t { kApiCobfunc = 0, kApiCobcall = 1, kApiCblCall = 2 };

}  // namespace

namespace {

int32_t call_in_base(const char* name, uint32_t flags, int32_t count, void* reserved,
                     void* const* argv) {
  ProgramFrame* frame = nullptr;
  const CallDescriptor* descriptor = nullptr;
  bool marked = xe_caller_frame_get(&frame, &descriptor) != 0;
  // A marked caller's frame already carries the context, which spares the initialization check and
  // the thread lookup below.
  ThreadContext* ctx = marked && frame ? frame->ctx : nullptr;
  if (!ctx) {
    if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
    ctx = rt_thread_context();
  }
  rt_trace_api_mark(kTraceApiEntry, kApiCblCall);
  ThreadCallState* cs = xe_call_state(ctx);
  if (!(flags & kCallFlagsSet)) {
    flags |= kCallFlagsSet;
    if (marked) flags |= kCallFromGenerated;
  }
  if (reserved) rt_internal_error(181, 0, rt_module_version, __FILE__, 230);
  PendingCount block{};
  block.count = static_cast<uint16_t>(count);
  // The count is offered as a descriptor only to calls from generated code or with an explicit
  // count; others get null and count one word per argument.
  cs->pending_count = (flags & (kCallFromGenerated | kCallExplicitCount)) ? &block : nullptr;
  int32_t rc;
  // The outermost call arms the base. With the base already armed the call runs plainly, and a
  // leave unwinds to the call that armed it.
  if (!cs->base_armed) {
    rc = xe_run_unit_base(ctx, nullptr, [&] { return xe_call_by_name(ctx, name, count, argv); });
  } else {
    rc = xe_call_named(ctx, name, count, argv, flags);
  }
  // The block goes out of scope on return, so the call state must not keep its address.
  cs->pending_count = nullptr;
  rt_trace_api_mark(kTraceApiExit, kApiCblCall);
  return rc;
}

}  // namespace

int32_t CBL_CALL(const char* name, uint32_t flags, int32_t count, void* reserved,
                 void* const* argv) {
  return xe_park_base([&] { return call_in_base(name, flags, count, reserved, argv); });
}

int32_t cobcall(const char* name, int32_t count, void* const* argv) {
  rt_trace_api_mark(kTraceApiEntry, kApiCobcall);
  int32_t rc = CBL_CALL(name, kCallFlagsSet, count, nullptr, argv);
  rt_trace_api_mark(kTraceApiExit, kApiCobcall);
  return rc;
}

int32_t cobfunc(const char* name, int32_t count, void* const* argv) {
  rt_trace_api_mark(kTraceApiEntry, kApiCobfunc);
  int32_t rc = cobcall(name, count, argv);
  // The cancel follows the call, whose result is already saved; an exception from the call skips
  // it.
  cobcancel(name);
  rt_trace_api_mark(kTraceApiExit, kApiCobfunc);
  return rc;
}

// Looks a program up without calling it. A failed search returns null to the caller instead of
// raising the load error.
EntryRecord* zK_call2(const char* cobol_name) {
  ProgramFrame* frame = nullptr;
  ThreadContext* ctx = xe_caller_frame_get(&frame, nullptr) && frame ? frame->ctx : nullptr;
  if (!ctx) ctx = rt_thread_context();
  char name[kLoadNameSize];
  name[0] = '\0';
  int length = 0;
  // The name ends at a null, at the first blank or at the buffer limit, so "PAYROLL  " has length
  // 7.
  while (length < static_cast<int>(kLoadNameSize) - 1 && cobol_name[length] &&
         cobol_name[length] != ' ') {
    ++length;
  }
  gp_cobol_to_cname(cobol_name, length, name, sizeof name, 0);
  LoadStatus status{};
  return ld_search(ctx, name, kEntryProgram, &status);
}

CallerContext xe_caller_context() {
  CallerContext c{nullptr, nullptr, nullptr};
  if (_zKinit.load(std::memory_order_acquire) == kInitAll && xe_call_state_usable()) {
    // The usual case: the thread's context and call state, each looked up once.
    ThreadContext* own = rt_thread_context();
    const ThreadCallState* cs = xe_call_state(own);
    // Without the mark, the frame falls back to the innermost one of the chain below and the
    // descriptor stays null.
    if (cs->caller_generated) {
      c.frame = cs->caller_frame;
      c.descriptor = cs->call_descriptor;
      if (c.frame) c.ctx = c.frame->ctx;
    }
    if (!c.ctx) {
      c.ctx = own;
      if (!c.frame) c.frame = cs->chain_head;
    }
    return c;
  }
  // Reached when the runtime or the call state is not ready. The mark is tried first, and the
  // process is initialized only if it yields no context.
  if (xe_caller_frame_get(&c.frame, &c.descriptor) && c.frame) c.ctx = c.frame->ctx;
  if (!c.ctx) {
    if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
    c.ctx = rt_thread_context();
    if (!c.frame && xe_call_state_usable()) c.frame = xe_call_state(c.ctx)->chain_head;
  }
  return c;
}

int xe_caller_frame_get(ProgramFrame** frame, const CallDescriptor** descriptor) {
  ThreadCallState* cs = xe_own_call_state();
  bool marked = cs && cs->caller_generated;
  // Both outputs are optional and are set to null when there is no mark, so a caller does not read
  // stale values.
  if (frame) *frame = marked ? cs->caller_frame : nullptr;
  if (descriptor) *descriptor = marked ? cs->call_descriptor : nullptr;
  return marked ? 1 : 0;
}
