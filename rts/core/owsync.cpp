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
#include <new>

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

struct OsEvent {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  bool set;
};

thread_local OwThreadMarks* ow_thread_marks = nullptr;
constinit std::atomic<uint32_t> ow_kills_pending{0};

namespace {

// A thread that was blocked where the reset does not wait for it (a run-time wait, or acquiring a
// lock) may have been killed and counted as parked meanwhile: when it wakes it must end or park
// before it goes on, whatever it holds, for the locks it held may have been re-initialised.
void leave_parked(OwThreadMarks* marks) {
  marks->parked.store(kParkedNo, std::memory_order_seq_cst);
  if (ow_kills_pending.load(std::memory_order_seq_cst) != 0) ow_thread_honour_kill();
}

}  // namespace

void ow_wait_begin() {
  if (OwThreadMarks* marks = ow_thread_marks) marks->parked.store(kParkedWaiting, std::memory_order_seq_cst);
}

void ow_wait_end() {
  if (OwThreadMarks* marks = ow_thread_marks) leave_parked(marks);
}

namespace {

// The hold count goes up before the kill test, and the reset sets a kill before it reads the
// count, with a full barrier between each pair: one of the two always sees the other. The barrier
// is asymmetric where the kernel offers it: the reset, which is rare, makes every thread of the
// process pass a barrier, so the lock path needs only a compiler barrier.
std::atomic<bool> g_membarrier{false};

void light_fence() {
  if (g_membarrier.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace

void ow_fences_start() {
  long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
  bool ok = supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
            syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
  g_membarrier.store(ok, std::memory_order_relaxed);
}

void ow_heavy_fence() {
  if (!g_membarrier.load(std::memory_order_relaxed) ||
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

void ow_cs_delete(OsCritSec* cs) {
  pthread_mutex_destroy(mutex_of(cs));
  cs->depth = 0;
  cs->owner.store(0, std::memory_order_relaxed);
}

void ow_cs_enter(OsCritSec* cs) {
  uint64_t self = ow_thread_self_id();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->depth;
    return;
  }
  OwThreadMarks* marks = ow_thread_marks;
  if (marks) {
    // Only this thread writes its hold count; the reset reads it.
    int32_t before = marks->cs_holds.load(std::memory_order_relaxed);
    marks->cs_holds.store(before + 1, std::memory_order_relaxed);
    if (before == 0) {
      light_fence();
      if (ow_kills_pending.load(std::memory_order_relaxed) != 0) {
        marks->cs_holds.store(0, std::memory_order_relaxed);
        ow_thread_honour_kill();
        marks->cs_holds.store(1, std::memory_order_relaxed);
      }
    }
  }
  if (pthread_mutex_trylock(mutex_of(cs)) != 0) {
    if (marks) marks->parked.store(kParkedAcquiring, std::memory_order_seq_cst);
    pthread_mutex_lock(mutex_of(cs));
    if (marks) {
      // Killed while blocked: give the lock back untouched and end or park.
      marks->parked.store(kParkedNo, std::memory_order_seq_cst);
      if (ow_kills_pending.load(std::memory_order_seq_cst) != 0) {
        pthread_mutex_unlock(mutex_of(cs));
        marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) - 1,
                              std::memory_order_relaxed);
        ow_thread_honour_kill();
        marks->cs_holds.store(marks->cs_holds.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
        pthread_mutex_lock(mutex_of(cs));
      }
    }
  }
  cs->owner.store(self, std::memory_order_relaxed);
  cs->depth = 1;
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
  ow_wait_begin();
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

OsEvent* ow_event_create(bool initially_set) {
  auto* ev = static_cast<OsEvent*>(std::malloc(sizeof(OsEvent)));
  if (!ev) return nullptr;
  pthread_mutex_init(&ev->lock, nullptr);
  pthread_cond_init(&ev->cond, nullptr);
  ev->set = initially_set;
  return ev;
}

int ow_event_close(OsEvent* ev) {
  if (!ev || ev == kOsBadEvent) return -1;
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->lock);
  std::free(ev);
  return 0;
}

void ow_event_set(OsEvent* ev) {
  pthread_mutex_lock(&ev->lock);
  ev->set = true;
  pthread_cond_signal(&ev->cond);
  pthread_mutex_unlock(&ev->lock);
}

void ow_event_wait(OsEvent* ev) {
  pthread_mutex_lock(&ev->lock);
  while (!ev->set) pthread_cond_wait(&ev->cond, &ev->lock);
  ev->set = false;
  pthread_mutex_unlock(&ev->lock);
}
