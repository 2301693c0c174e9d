// Calls by name and the call of a procedure with an argument vector. See xecall.h.
//
// All state is the calling thread's (its call state and loader area); the search takes its own
// locks.
#include "rts/loader/xecall.h"

#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xethunk.h"

RT_MODULE_VERSION("xecall");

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
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  // The callee finds its caller's frame and the call's descriptor here, as long as it runs.
  struct Restore {
    ThreadCallState* cs;
    ProgramFrame* frame;
    const CallDescriptor* descriptor;
    uint32_t generated;
    ~Restore() {
      cs->caller_frame = frame;
      cs->call_descriptor = descriptor;
      cs->caller_generated = generated;
    }
  } restore{cs, cs->caller_frame, cs->call_descriptor, cs->caller_generated};
  cs->caller_frame = frame;
  cs->call_descriptor = descriptor;
  cs->caller_generated = 1;
  return xe_call_words(target, xe_call_word_count(count, descriptor), argv);
}

EntryRecord* xe_call_resolve(ThreadContext* ctx, const char* name, LoadStatus* status) {
  char copy[kLoadNameSize];
  size_t n = std::strlen(name);
  if (n >= sizeof copy) n = sizeof copy - 1;  // a longer name is searched by its first 259 bytes
  std::memcpy(copy, name, n);
  copy[n] = '\0';
  LoadStatus own{};
  return ld_search(ctx, copy, kEntryProgram, status ? status : &own);
}

int32_t xe_call_invoke(ThreadContext* ctx, EntryRecord* entry, int32_t count, void* const* argv) {
  if (!ctx) ctx = rt_thread_context();
  if (entry->flags & kEntryCallback) {
    using Callback = int32_t (*)(ThreadContext*, EntryRecord*, int32_t, void* const*);
    return reinterpret_cast<Callback>(entry->address)(ctx, entry, count, argv);
  }
  if (entry->flags & kEntryDirectCall) {
    ThreadCallState* cs = xe_call_state(ctx);
    const CallDescriptor* pending = cs->pending_count;
    cs->pending_count = nullptr;
    return xe_call_c_entry(entry->address, count, argv, pending, cs->chain_head);
  }
  rt_internal_error(200, 0, rt_module_version, __FILE__, 446);
}

int32_t xe_call_by_name(ThreadContext* ctx, const char* name, int32_t count, void* const* argv) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus status{};
  EntryRecord* entry = xe_call_resolve(ctx, name, &status);
  if (!entry) rt_load_error_raise(&status);
  return xe_call_invoke(ctx, entry, count, argv);
}

int xe_caller_frame_get(ProgramFrame** frame, const CallDescriptor** descriptor) {
  ThreadCallState* cs = xe_call_state_usable() ? xe_call_state(rt_thread_context()) : nullptr;
  bool marked = cs && cs->caller_generated;
  if (frame) *frame = marked ? cs->caller_frame : nullptr;
  if (descriptor) *descriptor = marked ? cs->call_descriptor : nullptr;
  return marked ? 1 : 0;
}
