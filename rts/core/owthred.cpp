// Thread records. See owthred.h.
#include "rts/core/owthred.h"

#include <unistd.h>

#include <cstdlib>

#include "rts/core/opthrky.h"
#include "rts/core/rterror.h"

RT_MODULE_VERSION("owthred");

uint32_t ow_thread_slot_key;
OsCritSec ow_thread_lock;
void (*ow_thread_end_notify)();

namespace {

// The operating system reports a thread's end: only its record goes; its context and blocks stay
// with their keys until tidied, with no reference left to the freed record.
void thread_end() {
  if (ow_thread_end_notify) ow_thread_end_notify();
  ow_thread_record_release();
}

void give_back(ThreadRecord* r) {
  r->state.store(kThreadFreed, std::memory_order_relaxed);
  std::free(r);
}

}  // namespace

ThreadRecord* ow_thread_self_record() {
  auto* r = static_cast<ThreadRecord*>(std::calloc(1, sizeof(ThreadRecord)));
  if (!r) return nullptr;
  r->thread_id = static_cast<uint32_t>(gettid());
  r->handle = ow_thread_self_id();
  r->state.store(kThreadRunning, std::memory_order_relaxed);
  if (op_tls_ops.set) op_tls_ops.set(ow_thread_slot_key, r);
  return r;
}

ThreadRecord* ow_thread_record_peek() {
  void* v = nullptr;
  if (op_tls_ops.get) op_tls_ops.get(ow_thread_slot_key, &v);
  return static_cast<ThreadRecord*>(v);
}

ThreadRecord* ow_thread_record_get() {
  ThreadRecord* r = ow_thread_record_peek();
  return r ? r : ow_thread_self_record();
}

void ow_thread_record_release() {
  ThreadRecord* r = ow_thread_record_peek();
  if (!r) return;
  // A thread the library started ends through its own exit path, never here.
  if (r->start) zKt_execerr(164);
  ow_cs_enter(&ow_thread_lock);
  uint32_t s = r->state.load(std::memory_order_relaxed);
  if (s == kThreadRunning || s == kThreadDetached) give_back(r);
  if (op_tls_ops.set) op_tls_ops.set(ow_thread_slot_key, nullptr);
  ow_cs_leave(&ow_thread_lock);
}

int ow_thread_detach(ThreadRecord** word) {
  if (!word || !*word) return kThreadInvalid;
  ow_cs_enter(&ow_thread_lock);
  ThreadRecord* r = *word;
  int rc;
  switch (r->state.load(std::memory_order_relaxed)) {
    case kThreadRunning:
      r->state.store(kThreadDetached, std::memory_order_relaxed);
      rc = kThreadOk;
      break;
    case kThreadExited:
      give_back(r);
      rc = kThreadOk;
      break;
    case kThreadDetached: rc = kThreadIsDetached; break;
    case kThreadFreed: rc = kThreadGone; break;
    default: rc = kThreadInvalid; break;
  }
  ow_cs_leave(&ow_thread_lock);
  return rc;
}

int ow_thread_kill(ThreadRecord* record) {
  if (!record) return kThreadInvalid;
  ow_cs_enter(&ow_thread_lock);
  int rc;
  switch (record->state.load(std::memory_order_relaxed)) {
    case kThreadRunning:
    case kThreadDetached:
      record->kill_requested.store(1, std::memory_order_release);
      rc = kThreadOk;
      break;
    case kThreadFreed: rc = kThreadGone; break;
    default: rc = kThreadInvalid; break;
  }
  ow_cs_leave(&ow_thread_lock);
  return rc;
}

void ow_thread_mark_foreign() {
  if (ThreadRecord* r = ow_thread_record_peek()) r->start = nullptr;
}

void ow_thread_layer_start() {
  ow_cs_init(&ow_thread_lock);
  if (op_tls_ops.create) op_tls_ops.create(&ow_thread_slot_key);
  op_tls_set_exit_proc(thread_end);
}

void ow_thread_layer_stop() {
  if (op_tls_ops.del) op_tls_ops.del(ow_thread_slot_key);
  ow_cs_delete(&ow_thread_lock);
}
