// The thread context and the thread reset. See rtthred.h.
#include "rts/core/rtthred.h"

#include "rts/core/mmkey.h"
#include "rts/core/opthrky.h"
#include "rts/core/rtcond.h"
#include "rts/core/owsignal.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("rtthred");

constinit ThreadKey rt_context_key{};
constinit RtThreadHooks rt_thread_hooks{};

namespace {

void context_create(ThreadRecord** owner, void* block, void* record) {
  auto* ctx = static_cast<ThreadContext*>(block);
  ctx->owner = *owner;
  ctx->cobol_thread = record;
  ow_signal_stack_ensure();
  // Each hook is read once: the tidy may withdraw it in between.
  if (auto make = rt_thread_hooks.make_record.get(); !record && make) ctx->cobol_thread = make(ctx);
  if (auto created = rt_thread_hooks.context_created.get()) created(ctx, ctx->cobol_thread);
}

// Frees the areas in ascending slot order, and only then ends the COBOL thread record, which the
// areas' destroy procedures may still read.
void context_destroy(ThreadRecord**, void* block, void*) {
  auto* ctx = static_cast<ThreadContext*>(block);
  for (int slot = kSlotCallState; slot < kContextSlots; ++slot) {
    if (void* area = rt_context_slot(ctx, slot)) rt_thread_block_free(area, ctx);
  }
  auto end = rt_thread_hooks.end_record.get();
  if (ctx->cobol_thread && end) end(ctx->cobol_thread, 0);
}

// A thread ends without tidying: its context stays listed, but its record is about to be freed,
// so nothing may point at it any more (the thread reset would otherwise read freed memory). The
// thread's slot is trusted only while its block is still listed as this thread's: a thread reset
// may have freed the context of this thread while it ran on.
void context_thread_end() {
  void* slot = nullptr;
  if (!rt_context_key.record || op_tls_ops.get(rt_context_key.record->number, &slot) != kTlsOk ||
      !slot || !rt_thread_context_lock()) {
    return;
  }
  ThreadRecord* self = ow_thread_record_peek();
  for (ThreadContext* c = rt_thread_context_next(nullptr); c; c = rt_thread_context_next(c)) {
    // The address alone could be another thread's new context made in freed memory.
    if (rt_thread_block_header(c) == slot && c->owner == self) {
      c->owner = nullptr;
      rt_thread_block_header(c)->owner = nullptr;
      break;
    }
  }
  rt_thread_context_unlock();
}

}  // namespace

void rt_thread_context_init() {
  rt_thread_key_create(&rt_context_key, sizeof(ThreadContext), context_create, context_destroy,
                       nullptr);
  ow_thread_end_notify.store(context_thread_end, std::memory_order_release);
}

void rt_thread_context_tidy(ThreadContext*) {
  ow_thread_end_notify.store(nullptr, std::memory_order_release);
  rt_thread_key_delete(&rt_context_key);
}

constinit thread_local RtContextCache rt_context_cache [[gnu::tls_model("initial-exec")]] = {};

// The epoch is read before the look-up: a slot that changes after it leaves the cache stale at
// once.
ThreadContext* rt_thread_context_find() {
  const uint64_t epoch = op_tls_epoch.load(std::memory_order_acquire);
  auto* ctx = static_cast<ThreadContext*>(rt_thread_block_get(&rt_context_key, nullptr, nullptr));
  rt_context_cache = RtContextCache{ctx, nullptr, epoch};
  return ctx;
}

ThreadContext* rt_thread_context_attach(void* record) {
  return static_cast<ThreadContext*>(rt_thread_block_get(&rt_context_key, nullptr, record));
}

int rt_thread_context_lock() { return rt_thread_key_lock(&rt_context_key); }
void rt_thread_context_unlock() { rt_thread_key_unlock(&rt_context_key); }

ThreadContext* rt_thread_context_next(ThreadContext* ctx) {
  return static_cast<ThreadContext*>(rt_thread_key_next_block(&rt_context_key, ctx));
}

void rt_thread_context_missing() { rt_internal_error(200, 0, rt_module_version, __FILE__, 105); }

int rt_thread_reset(ThreadContext* ctx, int flags) {
  if (!rt_thread_context_lock()) return 0;
  mm_lock();
  if (flags & kResetOtherThreads) {
    for (ThreadContext* other = rt_thread_context_next(nullptr); other;
         other = rt_thread_context_next(other)) {
      if (other == ctx) continue;
      auto detachable = rt_thread_hooks.is_detachable.get();
      auto detach = rt_thread_hooks.detach.get();
      if (detachable && detach && detachable(other->cobol_thread)) {
        detach(other->cobol_thread);
      } else {
        ow_thread_detach(&other->owner);
      }
      ow_thread_kill(other->owner);
    }
    ow_thread_mark_foreign();
    // Killed threads end themselves; none may still be inside a lock that is re-initialised next.
    for (ThreadContext* other = rt_thread_context_next(nullptr); other;
         other = rt_thread_context_next(other)) {
      if (other != ctx && other->owner) ow_thread_wait_killed(other->owner);
    }
  }
  // Keep the process key's lock held across the re-initialisation; this also ends our heap hold.
  rt_thread_key_mutex_unlink(&rt_context_key);
  // The caller's holds of the mutexes re-initialised are over: its hold count must say so, or its
  // outermost lock entries would no longer be kill points.
  int released = rt_mutex_reset_all();
  if (OwThreadMarks* marks = ow_thread_marks) {
    marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - released,
                          std::memory_order_relaxed);
  }
  rt_cond_reset_all();
  rt_monitor_reset_all();
  rt_thread_key_mutex_relink(&rt_context_key);

  for (ThreadContext* other = rt_thread_context_next(nullptr); other;) {
    ThreadContext* next = rt_thread_context_next(other);
    if (other != ctx || (flags & kResetOwnContext)) {
      // Another thread, killed above, may still enter the run time: it must not read this.
      if (other != ctx && other->owner) {
        other->owner->context_freed.store(1, std::memory_order_seq_cst);
      }
      rt_thread_block_free_locked(&rt_context_key, other, other);
    }
    other = next;
  }
  return 1;
}
