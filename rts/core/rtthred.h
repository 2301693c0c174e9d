// The thread context: the process key's block per thread, holding in fixed slots the per-thread
// areas of the other modules, and the thread reset.
//
// Slot 0 holds the owner ThreadRecord, so a context's address serves as the owner word of
// rt_thread_block_get. Each area slot is filled on first use by the module that owns it and
// cleared by its key's destroy procedure. The process key's lock is taken before the heap lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "rts/core/opthrky.h"
#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtthrlc.h"

struct ThreadRecord;
struct ThreadCallState;

enum : int {
  kSlotCallState = 2,  // ThreadCallState
  kSlotLd = 3,
  kSlotGp = 4,
  kSlotCx = 5,
  kSlotCb = 6,
  kSlotScreen = 7,
  kSlotRt = 8,
  kSlotFh = 9,
  kSlotOs = 10,
  kSlotDb = 11,
  kSlotOo = 12,
  kSlotUnused = 13,
  kSlotSv = 14,
  kContextSlots = 15,
};

struct ThreadContext {
  ThreadRecord* owner;     // slot 0
  void* cobol_thread;      // slot 1: the COBOL thread record, or null
  void* area[13];          // slots 2 to 14
};
static_assert(sizeof(ThreadContext) == kContextSlots * sizeof(void*));
static_assert(offsetof(ThreadContext, area) == 2 * sizeof(void*));

inline void*& rt_context_slot(ThreadContext* ctx, int slot) { return ctx->area[slot - 2]; }

// One installed procedure, read and written atomically: the run unit's tidy withdraws the hooks
// while other threads may still be making or ending their contexts.
template <class F>
class RtHook {
 public:
  constexpr RtHook() = default;
  constexpr RtHook(F f) : f_(f) {}  // NOLINT: built from the procedure, as a plain pointer is
  RtHook(const RtHook& other) : f_(other.get()) {}
  RtHook& operator=(const RtHook& other) {
    f_.store(other.get(), std::memory_order_release);
    return *this;
  }
  RtHook& operator=(F f) {
    f_.store(f, std::memory_order_release);
    return *this;
  }
  F get() const { return f_.load(std::memory_order_acquire); }
  operator F() const { return get(); }  // NOLINT: tested and called as the pointer it holds
  template <class... Args>
  auto operator()(Args&&... args) const {
    return get()(std::forward<Args>(args)...);
  }

 private:
  std::atomic<F> f_{nullptr};
};

// Procedures the COBOL thread routines install; each is called only when set.
struct RtThreadHooks {
  RtHook<void* (*)(ThreadContext* ctx)> make_record;
  RtHook<void (*)(void* record, int flags)> end_record;
  RtHook<void (*)(ThreadContext* ctx, void* record)> context_created;
  RtHook<void (*)(void* record, int value)> store_exit_value;
  RtHook<int (*)(void* record)> is_detachable;
  RtHook<int (*)(void* record)> detach;
  RtHook<int (*)(void* record, int operation, void* object, void* procedure)> held_objects;
};

extern "C" ZK_API ThreadKey rt_context_key;
extern RtThreadHooks rt_thread_hooks;

// True when contexts can be had: the process key exists and is not deleted.
inline bool rt_thread_context_usable() {
  return rt_context_key.record && rt_context_key.state.load(std::memory_order_acquire) != kKeyDeleted;
}

// The calling thread's context and call state as it last found them, good while the thread-key
// facility's epoch has not moved (every change of a slot, and every block freed, moves it) and no
// thread is to be ended (a thread to be ended stops at its next full look-up). Reached through
// the initial-exec model, without a call; the call state is null until a caller of the call
// routines keeps it.
struct RtContextCache {
  ThreadContext* ctx;
  ThreadCallState* call_state;
  uint64_t epoch;  // 0: nothing kept (the facility's epoch starts at 1)
};
extern constinit thread_local RtContextCache rt_context_cache [[gnu::tls_model("initial-exec")]];

// The cache when it is good, else null.
inline RtContextCache* rt_context_cache_good() {
  RtContextCache& c = rt_context_cache;
  if (c.epoch != op_tls_epoch.load(std::memory_order_acquire) ||
      ow_kills_pending.load(std::memory_order_relaxed) != 0) {
    return nullptr;
  }
  return &c;
}

// The calling thread's context the full way, made on first use, and kept in the cache.
ThreadContext* rt_thread_context_find();

// The calling thread's context, made on first use.
inline ThreadContext* rt_thread_context() {
  if (const RtContextCache* c = rt_context_cache_good()) return c->ctx;
  return rt_thread_context_find();
}
// The calling thread's context, or null; never makes one.
inline ThreadContext* rt_thread_context_peek() {
  return static_cast<ThreadContext*>(rt_thread_block_peek(&rt_context_key));
}

// Init and tidy hooks: create and delete rt_context_key.
void rt_thread_context_init();
void rt_thread_context_tidy(ThreadContext* ctx);

// The calling thread's context, made with record as its COBOL thread record when missing.
ThreadContext* rt_thread_context_attach(void* record);
int rt_thread_context_lock();
void rt_thread_context_unlock();
ThreadContext* rt_thread_context_next(ThreadContext* ctx);

// Error 200 naming this module at line 105. Does not return.
extern "C" [[noreturn]] ZK_API void rt_thread_context_missing();

enum : int {
  kResetOtherThreads = 1,  // end every thread other than the caller
  kResetOwnContext = 2,    // free the caller's context too
};

// Ends other threads and re-initialises every run-time lock after control left programs
// abnormally. Returns 0 when the process key's lock could not be taken, else 1 with that lock
// still held: every caller goes on to end the run unit.
int rt_thread_reset(ThreadContext* ctx, int flags);
