// The operating-system thread layer. See owthred.h.
#include "rts/core/owthred.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>
#include <unordered_set>

#include "rts/core/opthrky.h"
#include "rts/core/rterror.h"
#include "rts/core/rtunwind.h"

RT_MODULE_VERSION("owthred");

constinit uint32_t ow_thread_slot_key = 0;
constinit OsCritSec ow_thread_lock{};
constinit std::atomic<void (*)()> ow_thread_end_notify{nullptr};
constinit std::atomic<void (*)()> ow_thread_park_notify{nullptr};
constinit std::atomic<bool (*)()> ow_thread_kill_hook{nullptr};

namespace {

// Freed records wait this many frees before their memory is reused, so that a stale handle keeps
// reading "freed" for a while.
constexpr size_t kRetiredKept = 64;

// Every record ever made (their memory is never given back) and the retired ones, oldest first.
// Both live for the whole process and are guarded by the thread-record lock.
struct RecordTable {
  std::unordered_set<ThreadRecord*> known;
  std::deque<ThreadRecord*> retired;
};

RecordTable& records() {
  static RecordTable* table = new RecordTable;
  return *table;
}

// Signalled when a thread ends, for its joiners; waited on with the thread-record lock.
constinit OsCond g_thread_ended{};

thread_local bool t_ending = false;  // the thread is ending or parking: no more kill points
thread_local int t_park_bases = 0;   // see ow_thread_park_base_enter
thread_local bool t_base_marked = false;  // the outermost base found the thread's record

// Set by ow_threads_close until ow_threads_open; the closing thread itself may still enter.
std::atomic<bool> g_closing{false};
std::atomic<uint64_t> g_closer{0};
// Set once the close has stopped every thread inside a call, until ow_threads_open.
std::atomic<bool> g_closed{false};
// Set from the close until ow_threads_closed_end, as the tidy runs.
std::atomic<bool> g_tidying{false};

// Between ow_thread_layer_start and ow_thread_layer_stop: records can be made.
std::atomic<bool> g_layer_up{false};

// Started threads that have not left thread_finish (see ow_threads_unfinished).
std::atomic<int> g_unfinished{0};

ThreadRecord* record_new() {
  RecordTable& t = records();
  ThreadRecord* r;
  if (t.retired.size() > kRetiredKept) {
    r = t.retired.front();
    t.retired.pop_front();
  } else {
    r = static_cast<ThreadRecord*>(std::malloc(sizeof(ThreadRecord)));
    if (!r) return nullptr;
    try {
      t.known.insert(r);
    } catch (const std::bad_alloc&) {
      std::free(r);
      return nullptr;
    }
  }
  new (r) ThreadRecord{};
  return r;
}

bool record_known(ThreadRecord* r) { return r && records().known.count(r) != 0; }

void record_retire(ThreadRecord* r) {
  if (r->kill_requested.load(std::memory_order_relaxed)) {
    r->kill_requested.store(0, std::memory_order_relaxed);
    ow_kills_pending.fetch_sub(1, std::memory_order_seq_cst);
  }
  r->state.store(kThreadFreed, std::memory_order_release);
  records().retired.push_back(r);
}

void slot_set(ThreadRecord* r) {
  if (op_tls_ops.set) op_tls_ops.set(ow_thread_slot_key, r);
  ow_thread_marks = r ? &r->marks : nullptr;
}

// The end of a thread the library started: freed at once when detached or killed, else kept
// as exited for its joiner.
void thread_finish(ThreadRecord* r, uint32_t value) {
  t_ending = true;
  // The thread lets go of its slot before it announces its end: once a joiner has seen the end,
  // the process may tidy the thread-key facility while this thread is still leaving.
  slot_set(nullptr);
  ow_cs_enter(&ow_thread_lock);
  uint32_t s = r->state.load(std::memory_order_relaxed);
  if (s == kThreadDetached || r->kill_requested.load(std::memory_order_relaxed)) {
    if (s != kThreadDetached) pthread_detach(pthread_self());
    record_retire(r);
  } else {
    r->exit_code = value;
    r->state.store(kThreadExited, std::memory_order_release);
  }
  // A joiner may already wait: it learns of the end whether the record was kept or freed.
  ow_cond_broadcast(&g_thread_ended);
  ow_cs_leave(&ow_thread_lock);
  g_unfinished.fetch_sub(1, std::memory_order_release);  // the last touch of the lock is done
}

void* thread_start(void* argument) {
  auto* r = static_cast<ThreadRecord*>(argument);
  slot_set(r);
  r->thread_id = static_cast<uint32_t>(gettid());
  uint32_t value;
  try {
    // The creator holds the lock until it has stored the handle and the state. Waiting for it is
    // already a kill point, so it stands inside the base that a kill unwinds to.
    ow_cs_enter(&ow_thread_lock);
    ow_cs_leave(&ow_thread_lock);
    value = r->start(r->argument);
  } catch (const RtUnwind& u) {
    // ow_thread_exit has finished the record; any other unwind that finds no base ends the thread.
    if (u.base == RtBase::ThreadExit) return reinterpret_cast<void*>(uintptr_t{static_cast<uint32_t>(u.value)});
    value = static_cast<uint32_t>(u.value);
  }
  thread_finish(r, value);
  return reinterpret_cast<void*>(uintptr_t{value});
}

// The operating system reports a thread's end: only its record goes; its context and blocks stay
// with their keys until tidied.
// A killed thread that ends here is doing what the kill asks: it is not parked.
void thread_end() {
  t_ending = true;
  if (void (*notify)() = ow_thread_end_notify.load(std::memory_order_acquire)) notify();
  ow_thread_record_release();
}

// Blocks the calling thread for good, marked parked; it touches nothing of the run time.
[[noreturn]] void sleep_for_good() {
  OsCritSec cs;
  OsCond never;
  ow_cs_init(&cs);
  ow_cond_init(&never);
  if (OwThreadMarks* m = ow_thread_marks) m->parked.store(kParkedKilled, std::memory_order_seq_cst);
  ow_thread_marks = nullptr;
  ow_cs_enter(&cs);
  for (;;) ow_cond_wait(&never, &cs);
}

// Parks the calling thread for good: it was killed but cannot be ended safely.
[[noreturn]] void park() {
  if (void (*notify)() = ow_thread_park_notify.load(std::memory_order_acquire)) notify();
  sleep_for_good();
}

}  // namespace

namespace {

thread_local int t_enders = 0;  // see ow_thread_ender_begin

// Whether the calling thread, one the library did not start, is stopped by a run unit's end that
// another thread closes.
bool closed_to(const ThreadRecord* r) {
  return !r->start && g_closing.load(std::memory_order_seq_cst) &&
         g_closer.load(std::memory_order_seq_cst) != ow_thread_self_id();
}

// Stops a thread from outside for the run unit's close. It counts as inside first, so that a close
// still under way waits while it gives back what it holds (as it parks); once the close has ended,
// the tidy may be freeing what the give-back would touch, and it stops where it stands instead.
// The mark and the close's end are each written before the other is read: either the thread sees
// the end, or the close's last look sees the thread inside.
[[noreturn]] void stop_for_close(ThreadRecord* r) {
  t_ending = true;
  t_park_bases = 0;
  r->inside.store(1, std::memory_order_seq_cst);
  if (g_closed.load(std::memory_order_seq_cst)) sleep_for_good();
  park();
}

}  // namespace

OwThreadMarks* ow_thread_adopt() {
  static thread_local bool adopting = false;
  if (t_ending || adopting || !g_layer_up.load(std::memory_order_acquire)) return nullptr;
  adopting = true;
  ThreadRecord* r = ow_thread_record_get();
  adopting = false;
  return r ? &r->marks : nullptr;
}

namespace {

// The calling thread's record as the run unit's close knows it: through the thread's marks, which
// stay while its facility slot may already be gone.
ThreadRecord* record_for_close() {
  return ow_thread_marks ? ow_thread_record_fast() : ow_thread_record_peek();
}

// A thread with no record is one from outside that the close cannot count: while a run unit's
// end closes on it, it stops where it stands, holding nothing.
void stop_recordless() {
  if (t_ending || t_enders != 0 || !g_closing.load(std::memory_order_seq_cst) ||
      g_closer.load(std::memory_order_seq_cst) == ow_thread_self_id()) {
    return;
  }
  t_ending = true;
  sleep_for_good();
}

}  // namespace

void ow_thread_gate() {
  if (t_ending || t_enders != 0 || !g_tidying.load(std::memory_order_seq_cst)) return;
  ThreadRecord* r = record_for_close();
  if (!r) {
    stop_recordless();
    return;
  }
  if (!r->kill_requested.load(std::memory_order_seq_cst) && closed_to(r)) stop_for_close(r);
}

void ow_thread_honour_kill(bool woken) {
  if (t_ending) return;
  ThreadRecord* r = ow_thread_record_peek();
  if (!r) return;
  // While the tidy runs, a thread from outside that enters the run time stops at its first kill
  // point, killed or not.
  if (!r->kill_requested.load(std::memory_order_seq_cst)) {
    // It stops once it holds nothing: at the entry of its first lock, monitor or wait.
    if (ow_lock_holds() == 0 && r->marks.cs_holds.load(std::memory_order_relaxed) == 0) ow_thread_gate();
    return;
  }
  if (bool (*hook)() = ow_thread_kill_hook.load(std::memory_order_acquire); hook && hook()) return;
  // The close's kill waits for the next kill point outside the region (the close waits for the
  // thread to leave it), and so does one that finds the thread woken while it still holds another
  // critical section (taken outside any guard: a key's lock around a block's making). The reset's
  // kill parks the thread in such a region, whatever it holds (every lock is made anew).
  const bool barred = ow_unwind_barred();
  const bool closed = closed_to(r);
  if (closed && (barred || (woken && r->marks.cs_holds.load(std::memory_order_relaxed) > 0))) return;
  if (closed && t_park_bases == 0) stop_for_close(r);
  if (barred) {
    t_ending = true;
    park();
  }
  if (r->start) ow_thread_exit(0);
  t_ending = true;
  if (t_park_bases > 0) rt_unwind_to(RtBase::Parked, 0);
  park();
}

// The mark and the closing flag are each written before the other is read (both sequentially
// consistent): a thread that enters as the run unit's end begins is either seen inside by the
// close or sees the close and stops.
// A base entered before the thread has a record (the entry that starts the process) marks it
// inside at the next base entered within, once the record can be made.
void ow_thread_park_base_enter() {
  if (t_park_bases++ != 0 && t_base_marked) return;
  ThreadRecord* r = record_for_close();
  if (!r) {
    stop_recordless();
    r = ow_thread_adopt() ? record_for_close() : nullptr;
  }
  t_base_marked = r != nullptr;
  if (!r || r->start) return;
  r->inside.store(1, std::memory_order_seq_cst);
  if (closed_to(r)) stop_for_close(r);
}

// A thread the close killed inside its call, which left the call before it met the kill, stops as
// it leaves: it is still inside, so the close waits while it gives back what it holds.
void ow_thread_park_base_leave() {
  if (--t_park_bases != 0) return;
  t_base_marked = false;
  ThreadRecord* r = ow_thread_record_peek();
  if (!r) return;
  if (!t_ending && r->kill_requested.load(std::memory_order_seq_cst) && closed_to(r)) stop_for_close(r);
  r->inside.store(0, std::memory_order_seq_cst);
}

// The thread stays marked inside while it gives back what it holds: the close and the reset wait
// for it until it is parked.
void ow_thread_park_at_base() {
  ThreadRecord* r = ow_thread_record_peek();
  if (r && closed_to(r)) stop_for_close(r);
  t_park_bases = 0;
  t_ending = true;
  park();
}

void ow_thread_park() {
  ThreadRecord* r = ow_thread_record_peek();
  if (r && closed_to(r)) stop_for_close(r);
  t_ending = true;
  park();
}

void ow_thread_stop_sealed() {
  t_ending = true;
  sleep_for_good();
}

void ow_thread_kill_withdraw() {
  ThreadRecord* r = ow_thread_record_peek();
  // No lock: entering one would be a kill point of this same request. Only the thread itself
  // retires its running record, so the exchange alone keeps the pending count right.
  if (r && r->kill_requested.exchange(0, std::memory_order_seq_cst)) {
    ow_kills_pending.fetch_sub(1, std::memory_order_seq_cst);
  }
}

int ow_thread_create(ThreadRecord** out, ThreadStart start, void* argument, uint32_t stack_size) {
  ow_cs_enter(&ow_thread_lock);
  ThreadRecord* r = record_new();
  if (!r) {
    ow_cs_leave(&ow_thread_lock);
    return kThreadNoMemory;
  }
  r->start = start;
  r->argument = argument;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size) {
    pthread_attr_setstacksize(&attr, std::max<size_t>(stack_size, PTHREAD_STACK_MIN));
  }
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, thread_start, r);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    record_retire(r);
    *out = nullptr;
    ow_cs_leave(&ow_thread_lock);
    return rc == EAGAIN ? kThreadNoResources : rc == EINVAL ? kThreadBadArgument : kThreadCreateFailed;
  }
  g_unfinished.fetch_add(1, std::memory_order_relaxed);
  r->handle = static_cast<uint64_t>(handle);
  r->state.store(kThreadRunning, std::memory_order_release);
  *out = r;
  ow_cs_leave(&ow_thread_lock);
  return kThreadOk;
}

int ow_threads_unfinished() { return g_unfinished.load(std::memory_order_acquire); }

void ow_thread_exit(uint32_t value) {
  ThreadRecord* r = ow_thread_record_get();
  if (!r || !r->start) return;
  thread_finish(r, value);
  rt_unwind_to(RtBase::ThreadExit, static_cast<int>(value));
}

int ow_thread_join(ThreadRecord* record, uint32_t* code) {
  ow_cs_enter(&ow_thread_lock);
  if (!record_known(record)) {
    ow_cs_leave(&ow_thread_lock);
    return kThreadInvalid;
  }
  uint32_t s = record->state.load(std::memory_order_relaxed);
  if (s != kThreadRunning && s != kThreadExited) {
    ow_cs_leave(&ow_thread_lock);
    return s == kThreadFreed ? kThreadGone : s == kThreadDetached ? kThreadIsDetached : kThreadInvalid;
  }
  uint64_t handle = record->handle;
  ThreadRecord* self = ow_thread_record_peek();
  while (record->state.load(std::memory_order_relaxed) == kThreadRunning) {
    if (self && self->kill_requested.load(std::memory_order_seq_cst)) {
      ow_cs_leave(&ow_thread_lock);
      return kThreadWaitKilled;
    }
    ow_cond_wait(&g_thread_ended, &ow_thread_lock);
  }
  if (record->state.load(std::memory_order_relaxed) != kThreadExited || record->handle != handle) {
    ow_cs_leave(&ow_thread_lock);
    return kThreadGone;
  }
  uint32_t value = record->exit_code;
  record_retire(record);
  ow_cs_leave(&ow_thread_lock);
  // The thread has finished with its record; reaping it waits at most for its last steps.
  pthread_join(static_cast<pthread_t>(handle), nullptr);
  if (code) *code = value;
  return kThreadOk;
}

// The kill is set under the lock before this runs, and a joiner tests it under the lock before it
// reads the condition's sequence: the broadcast cannot fall between the two.
void ow_thread_join_wake() {
  ow_cs_enter(&ow_thread_lock);
  ow_cond_broadcast(&g_thread_ended);
  ow_cs_leave(&ow_thread_lock);
}

namespace {

// Runs action(record, state) under the thread-record lock when the record is one this layer made;
// 4097 otherwise. The record's memory is only read once it is known to be ours.
template <typename Action>
int with_known_record(ThreadRecord* r, Action action) {
  ow_cs_enter(&ow_thread_lock);
  int rc = record_known(r) ? action(r, r->state.load(std::memory_order_relaxed)) : kThreadInvalid;
  ow_cs_leave(&ow_thread_lock);
  return rc;
}

}  // namespace

int ow_thread_detach(ThreadRecord** word) {
  return with_known_record(word ? *word : nullptr, [](ThreadRecord* r, uint32_t state) {
    switch (state) {
      case kThreadRunning:
        // A thread the library did not start has no reaper to release.
        if (r->start) pthread_detach(static_cast<pthread_t>(r->handle));
        r->state.store(kThreadDetached, std::memory_order_release);
        return kThreadOk;
      case kThreadExited:
        pthread_detach(static_cast<pthread_t>(r->handle));
        record_retire(r);
        return kThreadOk;
      case kThreadDetached: return kThreadIsDetached;
      case kThreadFreed: return kThreadGone;
      default: return kThreadInvalid;
    }
  });
}

int ow_thread_kill(ThreadRecord* record) {
  return with_known_record(record, [](ThreadRecord* r, uint32_t state) {
    switch (state) {
      case kThreadRunning:
      case kThreadDetached:
        if (!r->kill_requested.exchange(1, std::memory_order_seq_cst)) {
          ow_kills_pending.fetch_add(1, std::memory_order_seq_cst);
        }
        return kThreadOk;
      case kThreadFreed: return kThreadGone;
      default: return kThreadInvalid;
    }
  });
}

int ow_thread_check(ThreadRecord** word) {
  return with_known_record(word ? *word : nullptr, [](ThreadRecord*, uint32_t state) {
    switch (state) {
      case kThreadRunning:
      case kThreadDetached:
      case kThreadExited: return kThreadOk;
      case kThreadFreed: return kThreadGone;
      default: return kThreadInvalid;
    }
  });
}

void ow_thread_wait_killed(ThreadRecord* record) {
  ow_heavy_fence();
  for (;;) {
    ow_cs_enter(&ow_thread_lock);
    // A thread from outside inside a call still reaches its context, which the reset frees next:
    // it must have left the call or be blocked first, not merely be outside every lock.
    bool done = !record_known(record) ||
                record->state.load(std::memory_order_relaxed) == kThreadFreed ||
                record->marks.parked.load(std::memory_order_seq_cst) != kParkedNo ||
                (record->marks.cs_holds.load(std::memory_order_seq_cst) == 0 &&
                 (record->start || record->inside.load(std::memory_order_seq_cst) == 0));
    ow_cs_leave(&ow_thread_lock);
    if (done) return;
    ow_yield();
  }
}

ThreadRecord* ow_thread_self_record() {
  ow_cs_enter(&ow_thread_lock);
  ThreadRecord* r = record_new();
  if (r) {
    r->thread_id = static_cast<uint32_t>(gettid());
    r->handle = ow_thread_self_id();
    r->state.store(kThreadRunning, std::memory_order_release);
  }
  ow_cs_leave(&ow_thread_lock);
  if (r) slot_set(r);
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
  if (r->start) zKt_execerr(164);
  ow_cs_enter(&ow_thread_lock);
  uint32_t s = r->state.load(std::memory_order_relaxed);
  if (s == kThreadRunning || s == kThreadDetached) record_retire(r);
  ow_cs_leave(&ow_thread_lock);
  slot_set(nullptr);
}

void ow_thread_mark_foreign() {
  if (ThreadRecord* r = ow_thread_record_peek()) r->start = nullptr;
}

namespace {

// A thread the library did not start, other than the caller, inside a park base of a run unit
// that is still open to it.
bool inside_other(ThreadRecord* r, ThreadRecord* self) {
  uint32_t s = r->state.load(std::memory_order_relaxed);
  return r != self && !r->start && (s == kThreadRunning || s == kThreadDetached) &&
         r->inside.load(std::memory_order_seq_cst) != 0;
}

// A thread the library did not start, other than the caller, that has not ended.
bool outside_other(ThreadRecord* r, ThreadRecord* self) {
  uint32_t s = r->state.load(std::memory_order_relaxed);
  return r != self && !r->start && (s == kThreadRunning || s == kThreadDetached);
}

// The record of the running thread whose identity is id, or null. Under the thread-record lock.
ThreadRecord* record_of_thread(uint64_t id) {
  for (ThreadRecord* r : records().known) {
    uint32_t s = r->state.load(std::memory_order_relaxed);
    if (r->handle == id && (s == kThreadRunning || s == kThreadDetached)) return r;
  }
  return nullptr;
}

// Whether a thread from outside is stopped for the run unit's close: parked for good, or blocked
// where nothing but the closing thread can wake it, or, when it is in no call, holding no monitor
// (its next hold stops it while the tidy runs). A thread about to wake (its
// condition has changed, a wait list has resumed it, or the section it acquires is free or held by
// a thread still running) is not: the close waits for it to go on to its kill. Under the
// thread-record lock, which no blocked thread is counted as waiting for: its holder is the closing
// thread only for the scan. depth bounds a chain of threads blocked on each other's sections.
bool stopped_for_close(ThreadRecord* r, int depth) {
  const uint32_t parked = r->marks.parked.load(std::memory_order_seq_cst) & ~uint32_t{kParkedSealed};
  switch (parked) {
    case kParkedNo:
      // Running and holding the section another thread waits for: it lets it go.
      if (depth > 0) return false;
      // Its monitors and store references, not its sections: a count of sections stays high on
      // a thread whose section was made anew under it, and a section is held only for a step.
      return r->inside.load(std::memory_order_seq_cst) == 0 &&
             r->marks.lock_holds.load(std::memory_order_seq_cst) == 0;
    case kParkedKilled: return true;
    case kParkedWaiting: {
      if (r->marks.resumed.load(std::memory_order_seq_cst)) return false;
      const std::atomic<uint32_t>* word = r->marks.wait_word.load(std::memory_order_seq_cst);
      return !word || word->load(std::memory_order_seq_cst) == r->marks.wait_seen.load(std::memory_order_relaxed);
    }
    case kParkedAcquiring: {
      const OsCritSec* cs = r->marks.acquiring.load(std::memory_order_seq_cst);
      if (!cs || cs == &ow_thread_lock) return false;
      const uint64_t owner = cs->owner.load(std::memory_order_seq_cst);
      if (owner == 0) return false;  // being handed on
      if (owner == g_closer.load(std::memory_order_relaxed)) return true;
      ThreadRecord* holder = record_of_thread(owner);
      if (!holder || depth >= 8) return depth >= 8;
      // The holder read as stopped may have let the section go just before: read the owner again.
      return stopped_for_close(holder, depth + 1) && cs->owner.load(std::memory_order_seq_cst) == owner;
    }
    default: return false;
  }
}

// Seals every blocked thread from outside, each only while it is still blocked as it was read (a
// thread that wakes first turns its mark to kParkedNo). False, with the seals undone, when one
// woke: the close then waits again. Under the thread-record lock.
bool seal_blocked(ThreadRecord* self) {
  bool all = true;
  for (ThreadRecord* r : records().known) {
    if (!outside_other(r, self)) continue;
    uint32_t parked = r->marks.parked.load(std::memory_order_seq_cst);
    if (parked == kParkedKilled || (parked & kParkedSealed)) continue;
    // One running outside every call was read as holding nothing: its next entry stops it. One
    // ending the run unit itself goes on when it wakes (to end the process, or find it ended).
    if (parked == kParkedNo && r->inside.load(std::memory_order_seq_cst) == 0) continue;
    if (r->marks.ender.load(std::memory_order_seq_cst) != 0) continue;
    // One that holds anything besides what it waits for is left to go on when it wakes, as far
    // as its next kill point: stopped where it stands it would keep that from the tidy for good
    // (the tidy takes monitors and sections as it frees what they guard).
    const int32_t own = (parked & ~uint32_t{kParkedSealed}) == kParkedAcquiring ? 1 : 0;
    if (r->marks.cs_holds.load(std::memory_order_seq_cst) > own ||
        r->marks.lock_holds.load(std::memory_order_seq_cst) !=
            r->marks.lock_taking.load(std::memory_order_seq_cst)) {
      continue;
    }
    if (parked == kParkedNo ||
        !r->marks.parked.compare_exchange_strong(parked, parked | kParkedSealed, std::memory_order_seq_cst)) {
      all = false;
      break;
    }
  }
  if (all) return true;
  // A thread that woke sealed in the meantime stops where it stands: it stays so.
  for (ThreadRecord* r : records().known) {
    if (!outside_other(r, self)) continue;
    uint32_t parked = r->marks.parked.load(std::memory_order_seq_cst);
    if (parked != kParkedKilled && (parked & kParkedSealed)) {
      r->marks.parked.compare_exchange_strong(parked, parked & ~uint32_t{kParkedSealed},
                                              std::memory_order_seq_cst);
    }
  }
  return false;
}

}  // namespace

// A thread killed here ends its call at its next kill point, giving back what it holds on the way
// (see the rule at the head of owthred.h); the close waits for that. Once every such thread is
// parked or blocked for good, each blocked one is sealed: when it wakes (the tidy may let go of
// what it waited for) it stops where it stands, before it touches anything the tidy frees.
namespace {

// Waits until every thread from outside inside a call is parked or blocked for good, and seals the
// blocked ones (see ow_threads_close).
void wait_inside_stopped(ThreadRecord* self) {
  for (;;) {
    bool done = true;
    ow_cs_enter(&ow_thread_lock);
    for (ThreadRecord* r : records().known) {
      if (outside_other(r, self) && !stopped_for_close(r, 0)) {
        done = false;
        break;
      }
    }
    if (done) done = seal_blocked(self);
    ow_cs_leave(&ow_thread_lock);
    if (done) return;
    ow_yield();
  }
}

}  // namespace

void ow_threads_close() {
  g_closer.store(ow_thread_self_id(), std::memory_order_seq_cst);
  g_closing.store(true, std::memory_order_seq_cst);
  // Until the tidy ends every kill point asks, so that a thread from outside entering meanwhile
  // stops there.
  g_tidying.store(true, std::memory_order_seq_cst);
  ow_kills_pending.fetch_add(1, std::memory_order_seq_cst);
  ThreadRecord* self = ow_thread_record_peek();
  ow_cs_enter(&ow_thread_lock);
  for (ThreadRecord* r : records().known) {
    if (inside_other(r, self) && !r->kill_requested.exchange(1, std::memory_order_seq_cst)) {
      ow_kills_pending.fetch_add(1, std::memory_order_seq_cst);
    }
  }
  ow_cs_leave(&ow_thread_lock);
  ow_heavy_fence();
  wait_inside_stopped(self);
  // A thread that came inside to stop before it saw the end is waited for once more.
  g_closed.store(true, std::memory_order_seq_cst);
  wait_inside_stopped(self);
}

uint32_t ow_kills_requested() {
  return ow_kills_pending.load(std::memory_order_seq_cst) - (g_tidying.load(std::memory_order_seq_cst) ? 1 : 0);
}

void ow_threads_closed_end() {
  if (!g_tidying.exchange(false, std::memory_order_seq_cst)) return;
  ow_kills_pending.fetch_sub(1, std::memory_order_seq_cst);
}

void ow_threads_open() {
  ow_threads_closed_end();
  g_closed.store(false, std::memory_order_seq_cst);
  g_closing.store(false, std::memory_order_seq_cst);
  g_closer.store(0, std::memory_order_seq_cst);
}

void ow_thread_ender_begin() {
  ++t_enders;
  OwThreadMarks* marks = ow_thread_marks;
  if (!marks) marks = ow_thread_adopt();  // a close must see it as an ender from the start
  if (marks) marks->ender.store(t_enders, std::memory_order_seq_cst);
}

void ow_thread_ender_end() {
  --t_enders;
  if (OwThreadMarks* marks = ow_thread_marks) marks->ender.store(t_enders, std::memory_order_seq_cst);
}

void ow_thread_layer_start() {
  ow_cs_init(&ow_thread_lock);
  ow_cond_init(&g_thread_ended);
  if (op_tls_ops.create) op_tls_ops.create(&ow_thread_slot_key);
  op_tls_set_exit_proc(thread_end);
  g_layer_up.store(op_tls_ops.get && op_tls_ops.set, std::memory_order_release);
}

void ow_thread_layer_stop() {
  g_layer_up.store(false, std::memory_order_release);
  if (op_tls_ops.del) op_tls_ops.del(ow_thread_slot_key);
  // A detached thread may still be leaving the lock as the process exits: then both stay.
  if (ow_threads_unfinished() != 0) return;
  ow_cond_delete(&g_thread_ended);
  ow_cs_delete(&ow_thread_lock);
}
