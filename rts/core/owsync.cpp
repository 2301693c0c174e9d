// Operating-system synchronisation primitives over pthreads. See owsync.h.
#include "rts/core/owsync.h"

#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <cobsync.h>
#include "rts/core/owthred.h"
#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owsync");

static_assert(sizeof(pthread_t) <= sizeof(uint64_t));
static_assert(sizeof(sem_t) <= sizeof(OsSem::impl));

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(OsCritSec::impl));
static_assert(alignof(pthread_mutex_t) <= 8);

pthread_mutex_t* mutex_of(OsCritSec* cs) { return reinterpret_cast<pthread_mutex_t*>(cs->impl); }

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
sem_t* sem_of(OsSem* s) { return reinterpret_cast<sem_t*>(s->impl); }

}  // namespace

constinit thread_local OwThreadMarks* ow_thread_marks [[gnu::tls_model("initial-exec")]] = nullptr;
constinit std::atomic<uint32_t> ow_kills_pending{0};

namespace {

// A thread that was blocked where the reset does not wait for it (a run-time wait, or acquiring a
// lock) may have been killed and counted as parked meanwhile: when it wakes it must end or park
// before it goes on, whatever it holds, for the locks it held may have been re-initialised. One
// the run unit's close sealed stops at once: the tidy may be freeing what it would touch next.
void leave_parked(OwThreadMarks* marks) {
  marks->wait_word.store(nullptr, std::memory_order_relaxed);
  marks->resumed.store(0, std::memory_order_relaxed);
  if (marks->parked.exchange(kParkedNo, std::memory_order_seq_cst) & kParkedSealed) {
    ow_thread_stop_sealed();
  }
  if (ow_kills_pending.load(std::memory_order_seq_cst) != 0) ow_thread_honour_kill(true);
}

}  // namespace

namespace {
thread_local int32_t t_kill_defer = 0;
thread_local int32_t t_no_unwind = 0;
}  // namespace

bool ow_kill_deferred() { return t_kill_defer != 0 || ow_unwind_barred(); }

void ow_no_unwind_begin() { ++t_no_unwind; }
void ow_no_unwind_end() { --t_no_unwind; }

namespace {
thread_local int32_t t_lock_holds = 0;
}  // namespace

// A thread reset discards the holds of the monitors it makes anew: the count of the thread that
// runs it may stay high, which only keeps kills off it, and it is not killed.
void ow_lock_holds_add(int32_t n) {
  t_lock_holds += n;
  if (OwThreadMarks* marks = ow_thread_marks) marks->lock_holds.store(t_lock_holds, std::memory_order_release);
}

int32_t ow_lock_holds() { return t_lock_holds; }

// The count goes up before the test of pending kills, as at a section's entry: of this thread and
// a run unit's close reading the count, one sees the other.
void ow_lock_hold_begin() {
  OwThreadMarks* marks = ow_thread_marks;
  // A thread from outside is known from its first hold on, so that a close can wait for it.
  if (!marks && t_lock_holds == 0) marks = ow_thread_adopt();
  if (t_lock_holds++ != 0) {
    if (marks) marks->lock_holds.store(t_lock_holds, std::memory_order_release);
    return;
  }
  if (marks) {
    marks->lock_holds.store(1, std::memory_order_relaxed);
    ow_light_fence();
  }
  if (ow_kills_pending.load(std::memory_order_relaxed) != 0 &&
      (!marks || marks->cs_holds.load(std::memory_order_relaxed) == 0)) {
    t_lock_holds = 0;
    if (marks) marks->lock_holds.store(0, std::memory_order_relaxed);
    ow_thread_gate();
    t_lock_holds = 1;
    if (marks) marks->lock_holds.store(1, std::memory_order_relaxed);
  }
}

void ow_lock_taking(bool taking) {
  if (OwThreadMarks* marks = ow_thread_marks) marks->lock_taking.store(taking ? 1 : 0, std::memory_order_seq_cst);
}

bool ow_unwind_barred() {
  return t_no_unwind != 0 || t_lock_holds > 0 || std::uncaught_exceptions() > 0;
}
void ow_kill_defer_begin() { ++t_kill_defer; }
void ow_kill_defer_end() { --t_kill_defer; }

void ow_wait_begin() {
  if (OwThreadMarks* marks = ow_thread_marks) marks->parked.store(kParkedWaiting, std::memory_order_seq_cst);
}

namespace {

// A wait on a condition's word: a change of the word since it was read wakes the thread.
void wait_on_word(const std::atomic<uint32_t>* word, uint32_t seen) {
  if (OwThreadMarks* marks = ow_thread_marks) {
    marks->wait_seen.store(seen, std::memory_order_relaxed);
    marks->wait_word.store(word, std::memory_order_seq_cst);
  }
  ow_wait_begin();
}

}  // namespace

void ow_wait_end() {
  if (OwThreadMarks* marks = ow_thread_marks) leave_parked(marks);
}

// The hold count goes up before the kill test, and the reset sets a kill before it reads the
// count, with a full barrier between each pair: one of the two always sees the other. The barrier
// is asymmetric where the kernel offers it: the reset, which is rare, makes every thread of the
// process pass a barrier, so the lock path needs only a compiler barrier.
constinit std::atomic<bool> ow_membarrier_ready{false};

void ow_fences_start() {
  long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
  bool ok = supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
            syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
  ow_membarrier_ready.store(ok, std::memory_order_relaxed);
}

void ow_heavy_fence() {
  if (!ow_membarrier_ready.load(std::memory_order_relaxed) ||
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) != 0) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

uint64_t ow_thread_self_id() { return static_cast<uint64_t>(pthread_self()); }

void ow_yield() { sched_yield(); }

// Recursion is counted here, so the mutex underneath is a plain one: its fast paths are the
// cheapest the system has, and all zeros is a valid mutex for constant-initialised sections.
void ow_cs_init(OsCritSec* cs) {
  std::memset(cs->impl, 0, sizeof cs->impl);
  pthread_mutex_init(mutex_of(cs), nullptr);
  cs->depth = 0;
  cs->owner.store(0, std::memory_order_relaxed);
}

void ow_cs_reinit(OsCritSec* cs) {
  if (ow_cs_held(cs)) {
    cs->depth = 0;
    cs->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(mutex_of(cs));
  }
  ow_cs_init(cs);
}

void ow_cs_delete(OsCritSec* cs) {
  pthread_mutex_destroy(mutex_of(cs));
  cs->depth = 0;
  cs->owner.store(0, std::memory_order_relaxed);
}

namespace {

// Counts an entry of a section in the thread's hold count before the lock is tried; at the
// outermost entry a pending kill is met first. Only this thread writes its count; the reset reads it.
void count_entry(OwThreadMarks* marks) {
  if (!marks) return;
  int32_t before = marks->cs_holds.load(std::memory_order_relaxed);
  marks->cs_holds.store(before + 1, std::memory_order_relaxed);
  if (before == 0) {
    ow_light_fence();
    if (ow_kills_pending.load(std::memory_order_relaxed) != 0) {
      marks->cs_holds.store(0, std::memory_order_relaxed);
      ow_thread_honour_kill();
      marks->cs_holds.store(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

void ow_cs_enter(OsCritSec* cs) {
  uint64_t self = ow_thread_self_id();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->depth;
    return;
  }
  OwThreadMarks* marks = ow_thread_marks;
  count_entry(marks);
  if (pthread_mutex_trylock(mutex_of(cs)) != 0) {
    if (marks) {
      marks->acquiring.store(cs, std::memory_order_seq_cst);
      marks->parked.store(kParkedAcquiring, std::memory_order_seq_cst);
    }
    pthread_mutex_lock(mutex_of(cs));
    if (marks) {
      // Sealed by the run unit's close: give the lock back untouched and stop where it stands.
      if (marks->parked.exchange(kParkedNo, std::memory_order_seq_cst) & kParkedSealed) {
        pthread_mutex_unlock(mutex_of(cs));
        ow_thread_stop_sealed();
      }
      marks->acquiring.store(nullptr, std::memory_order_relaxed);
      // Killed while blocked: give the lock back untouched and end or park.
      if (ow_kills_pending.load(std::memory_order_seq_cst) != 0) {
        pthread_mutex_unlock(mutex_of(cs));
        marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
        ow_thread_honour_kill(true);
        marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
        pthread_mutex_lock(mutex_of(cs));
      }
    }
  }
  cs->owner.store(self, std::memory_order_relaxed);
  cs->depth = 1;
}

bool ow_cs_try_enter(OsCritSec* cs) {
  uint64_t self = ow_thread_self_id();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->depth;
    return true;
  }
  OwThreadMarks* marks = ow_thread_marks;
  count_entry(marks);
  if (pthread_mutex_trylock(mutex_of(cs)) != 0) {
    if (marks) {
      marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    return false;
  }
  cs->owner.store(self, std::memory_order_relaxed);
  cs->depth = 1;
  return true;
}

void ow_cs_leave(OsCritSec* cs) {
  // A section re-initialised under its holder (the thread reset does that) is no longer held.
  if (!ow_cs_held(cs)) return;
  if (--cs->depth > 0) return;
  cs->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(mutex_of(cs));
  if (OwThreadMarks* marks = ow_thread_marks) {
    marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  }
}

bool ow_cs_held(const OsCritSec* cs) {
  return cs->owner.load(std::memory_order_relaxed) == ow_thread_self_id();
}

void ow_cond_init(OsCond* c) { c->sequence.store(0, std::memory_order_relaxed); }
void ow_cond_delete(OsCond*) {}

void ow_cond_wait(OsCond* c, OsCritSec* cs) {
  assert(ow_cs_held(cs) && cs->depth == 1);
  // A signal after the sequence was read changes it, so the futex wait does not sleep through it.
  uint32_t seen = c->sequence.load(std::memory_order_acquire);
  ow_cs_leave(cs);
  // The kill test at the section's entry runs before the lock is taken: a kill whose wake came
  // between that test and the lock bumped the sequence before it was read, so it is met here.
  ow_kill_point();
  wait_on_word(&c->sequence, seen);
  futex_wait(&c->sequence, seen);
  ow_wait_end();
  ow_cs_enter(cs);
}

void ow_cond_broadcast(OsCond* c) {
  c->sequence.fetch_add(1, std::memory_order_release);
  futex_wake(&c->sequence, INT32_MAX);
}

void ow_cond_signal(OsCond* c) {
  c->sequence.fetch_add(1, std::memory_order_release);
  futex_wake(&c->sequence, 1);
}

void ow_sem_init(OsSem* s) { sem_init(sem_of(s), 0, 0); }
void ow_sem_destroy(OsSem* s) { sem_destroy(sem_of(s)); }
void ow_sem_post(OsSem* s) { sem_post(sem_of(s)); }

void ow_sem_wait(OsSem* s) {
  ow_wait_begin();
  while (sem_wait(sem_of(s)) != 0) {
    // EINTR: a signal handler ran; the post is still to come.
  }
  ow_wait_end();
}

void ow_cond_timed_wait(OsCond* c, OsCritSec* cs, uint32_t ms) {
  assert(ow_cs_held(cs) && cs->depth == 1);
  uint32_t seen = c->sequence.load(std::memory_order_acquire);
  ow_cs_leave(cs);
  ow_kill_point();  // as in ow_cond_wait
  wait_on_word(&c->sequence, seen);
  timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&c->sequence), FUTEX_WAIT_PRIVATE, seen, &limit,
          nullptr, 0);
  ow_wait_end();
  ow_cs_enter(cs);
}

// --- Events, semaphores and mutexes of programs --------------------------------------------------
//
// Each is a critical section over its state and a condition its waiters sleep on. The waiter count
// keeps an object from being closed under a waiter; it is dropped by a guard, for a kill unwinds
// the waiter out of its wait.

namespace {

struct SyncCore {
  OsCritSec cs;
  OsCond cond;
  std::atomic<uint32_t> waiters;  // changed under cs, except by a waiter a kill unwinds
};

void core_init(SyncCore* c) {
  ow_cs_init(&c->cs);
  ow_cond_init(&c->cond);
  c->waiters.store(0, std::memory_order_relaxed);
}

// The object's section for a scope; waiting through it counts the caller as a waiter.
class CoreHold {
 public:
  explicit CoreHold(SyncCore* c) : c_(c) { ow_cs_enter(&c_->cs); }
  // A kill unwinds a waiter out of its wait with the section free: then only the count is dropped,
  // as the last touch of the object (a close may free it as soon as the count is 0).
  ~CoreHold() {
    if (ow_cs_held(&c_->cs)) {
      if (counted_) c_->waiters.fetch_sub(1, std::memory_order_relaxed);
      ow_cs_leave(&c_->cs);
    } else if (counted_) {
      c_->waiters.fetch_sub(1, std::memory_order_release);
    }
  }
  CoreHold(const CoreHold&) = delete;
  CoreHold& operator=(const CoreHold&) = delete;
  void wait() { wait_for(0); }
  // Waits at most ms milliseconds (0: without limit).
  void wait_for(uint32_t ms) {
    if (!counted_) {
      c_->waiters.fetch_add(1, std::memory_order_relaxed);
      counted_ = true;
    }
    if (ms) ow_cond_timed_wait(&c_->cond, &c_->cs, ms);
    else ow_cond_wait(&c_->cond, &c_->cs);
  }

 private:
  SyncCore* c_;
  bool counted_ = false;
};

void core_wake(SyncCore* c) {
  ow_cs_enter(&c->cs);
  ow_cond_broadcast(&c->cond);
  ow_cs_leave(&c->cs);
}

// A new object with its core made, or null when no memory.
template <class T>
T* core_new() {
  auto* object = new (std::nothrow) T{};
  if (object) core_init(&object->core);
  return object;
}

// Closes an object unless it is waited on or busy(object), asked under its section: 0, or 1 when
// it is kept.
template <class T, class Busy>
int core_close(T* object, Busy busy) {
  {
    CoreHold hold(&object->core);
    if (object->core.waiters.load(std::memory_order_acquire) != 0 || busy(object)) return 1;
  }
  ow_cond_delete(&object->core.cond);
  ow_cs_delete(&object->core.cs);
  delete object;
  return 0;
}

}  // namespace

struct OsEvent {
  SyncCore core;
  bool set;
  bool manual;
};

OsEvent* ow_event_create(bool initially_set, bool manual_reset) {
  auto* ev = core_new<OsEvent>();
  if (!ev) return nullptr;
  ev->set = initially_set;
  ev->manual = manual_reset;
  return ev;
}

int ow_event_close(OsEvent* ev) {
  if (!ev || ev == kOsBadEvent) return -1;
  return core_close(ev, [](OsEvent*) { return false; });
}

int ow_event_set(OsEvent** handle) {
  if (!handle || !*handle || *handle == kOsBadEvent) return 1;
  OsEvent* ev = *handle;
  CoreHold hold(&ev->core);
  ev->set = true;
  // Every waiter re-tests; an auto-reset event lets the first of them through.
  ow_cond_broadcast(&ev->core.cond);
  return 0;
}

int ow_event_clear(OsEvent* ev) {
  if (!ev || ev == kOsBadEvent) return 1;
  CoreHold hold(&ev->core);
  ev->set = false;
  return 0;
}

namespace {

bool event_take(OsEvent* ev) {
  if (!ev->set) return false;
  if (!ev->manual) ev->set = false;
  return true;
}

}  // namespace

void ow_event_wait(OsEvent* ev) {
  CoreHold hold(&ev->core);
  while (!event_take(ev)) hold.wait();
}

bool ow_event_test(OsEvent* ev) {
  CoreHold hold(&ev->core);
  return event_take(ev);
}

void ow_event_wake(OsEvent* ev) { core_wake(&ev->core); }

struct OsSemaphore {
  SyncCore core;
  int32_t count;
  int32_t maximum;
};

OsSemaphore* ow_semaphore_create(int32_t count, int32_t maximum) {
  auto* s = core_new<OsSemaphore>();
  if (!s) return nullptr;
  s->count = count;
  s->maximum = maximum;
  return s;
}

int ow_semaphore_close(OsSemaphore* s) {
  return core_close(s, [](OsSemaphore*) { return false; });
}

bool ow_semaphore_acquire(OsSemaphore* s, bool try_only) {
  CoreHold hold(&s->core);
  while (s->count <= 0) {
    if (try_only) return false;
    hold.wait();
  }
  --s->count;
  return true;
}

bool ow_semaphore_release(OsSemaphore* s) {
  CoreHold hold(&s->core);
  if (s->count >= s->maximum) return false;
  ++s->count;
  ow_cond_broadcast(&s->core.cond);
  return true;
}

void ow_semaphore_wake(OsSemaphore* s) { core_wake(&s->core); }

struct OsMutex {
  SyncCore core;
  ThreadRecord* owner;  // null when free
  uint32_t owner_tid;   // the owner's thread id when it took the mutex: a reused record differs
  uint32_t depth;
};

namespace {

// How often a waiter looks whether the owner still lives: an owner that ends untidied wakes
// nobody.
constexpr uint32_t kOwnerPollMs = 50;

// Thread records are never given back to the system, so the owner's can always be read.
bool owner_gone(const OsMutex* m) {
  const ThreadRecord* r = m->owner;
  uint32_t s = r->state.load(std::memory_order_acquire);
  return r->thread_id != m->owner_tid || (s != kThreadRunning && s != kThreadDetached) ||
         r->marks.parked.load(std::memory_order_acquire) == kParkedKilled;
}

}  // namespace

OsMutex* ow_mutex_create() {
  return core_new<OsMutex>();
}

int ow_mutex_close(OsMutex* m) {
  return core_close(m, [](OsMutex* m) { return m->owner && !owner_gone(m); });
}

int ow_mutex_acquire(OsMutex* m, bool try_only) {
  ThreadRecord* me = ow_thread_record_fast();
  CoreHold hold(&m->core);
  int result = kOsMutexTaken;
  for (;;) {
    if (!m->owner) break;
    if (m->owner == me && m->owner_tid == me->thread_id) {
      ++m->depth;
      return kOsMutexTaken;
    }
    if (owner_gone(m)) {
      result = kOsMutexAbandoned;
      break;
    }
    if (try_only) return kOsMutexBusy;
    hold.wait_for(kOwnerPollMs);
  }
  m->owner = me;
  m->owner_tid = me->thread_id;
  m->depth = 1;
  return result;
}

bool ow_mutex_release(OsMutex* m) {
  ThreadRecord* me = ow_thread_record_fast();
  CoreHold hold(&m->core);
  if (m->owner != me || m->owner_tid != me->thread_id) return false;
  if (--m->depth == 0) {
    m->owner = nullptr;
    ow_cond_broadcast(&m->core.cond);
  }
  return true;
}

bool ow_mutex_owned(OsMutex* m) {
  ThreadRecord* me = ow_thread_record_fast();
  CoreHold hold(&m->core);
  return m->owner == me && m->owner_tid == me->thread_id;
}

void ow_mutex_wake(OsMutex* m) { core_wake(&m->core); }
