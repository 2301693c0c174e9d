// Operating-system synchronisation primitives over pthreads. See owsync.h.
#include "rts/core/owsync.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owsync");

static_assert(sizeof(pthread_mutex_t) <= sizeof(OsCritSec::impl));
static_assert(alignof(pthread_mutex_t) <= 8);
static_assert(sizeof(pthread_cond_t) <= sizeof(OsCond::impl));
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));
static_assert(sizeof(sem_t) <= sizeof(OsSem::impl));

namespace {

pthread_mutex_t* mutex_of(OsCritSec* cs) { return reinterpret_cast<pthread_mutex_t*>(cs->impl); }
pthread_cond_t* cond_of(OsCond* c) { return reinterpret_cast<pthread_cond_t*>(c->impl); }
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

// The hold count goes up before the kill test (both sequentially consistent), and the reset sets a
// kill before it reads the count: one of the two always sees the other.
bool kill_outstanding(OwThreadMarks* marks, int32_t holds_before) {
  return marks && holds_before == 0 && ow_kills_pending.load(std::memory_order_seq_cst) != 0;
}

}  // namespace

uint64_t ow_thread_self_id() { return static_cast<uint64_t>(pthread_self()); }

void ow_yield() { sched_yield(); }

void ow_cs_init(OsCritSec* cs) {
  std::memset(cs->impl, 0, sizeof cs->impl);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex_of(cs), &attr);
  pthread_mutexattr_destroy(&attr);
  cs->owner.store(0, std::memory_order_relaxed);
  cs->depth = 0;
}

void ow_cs_delete(OsCritSec* cs) {
  pthread_mutex_destroy(mutex_of(cs));
  cs->owner.store(0, std::memory_order_relaxed);
  cs->depth = 0;
}

void ow_cs_enter(OsCritSec* cs) {
  OwThreadMarks* marks = ow_thread_marks;
  if (marks) {
    int32_t before = marks->cs_holds.fetch_add(1, std::memory_order_seq_cst);
    if (kill_outstanding(marks, before)) {
      marks->cs_holds.fetch_sub(1, std::memory_order_seq_cst);
      ow_thread_honour_kill();
      marks->cs_holds.fetch_add(1, std::memory_order_seq_cst);
    }
    if (pthread_mutex_trylock(mutex_of(cs)) != 0) {
      marks->parked.store(kParkedAcquiring, std::memory_order_seq_cst);
      pthread_mutex_lock(mutex_of(cs));
      marks->parked.store(kParkedNo, std::memory_order_seq_cst);
    }
  } else {
    pthread_mutex_lock(mutex_of(cs));
  }
  cs->owner.store(ow_thread_self_id(), std::memory_order_relaxed);
  ++cs->depth;
}

void ow_cs_leave(OsCritSec* cs) {
  assert(ow_cs_held(cs));
  if (--cs->depth == 0) cs->owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(mutex_of(cs));
  if (OwThreadMarks* marks = ow_thread_marks) marks->cs_holds.fetch_sub(1, std::memory_order_seq_cst);
}

bool ow_cs_held(const OsCritSec* cs) {
  return cs->owner.load(std::memory_order_relaxed) == ow_thread_self_id();
}

void ow_cond_init(OsCond* c) {
  std::memset(c->impl, 0, sizeof c->impl);
  pthread_cond_init(cond_of(c), nullptr);
}

void ow_cond_delete(OsCond* c) { pthread_cond_destroy(cond_of(c)); }

void ow_cond_wait(OsCond* c, OsCritSec* cs) {
  assert(ow_cs_held(cs) && cs->depth == 1);
  // The wait releases the mutex: the owner bookkeeping must say so while we sleep.
  cs->owner.store(0, std::memory_order_relaxed);
  cs->depth = 0;
  OwThreadMarks* marks = ow_thread_marks;
  if (marks) marks->parked.store(kParkedWaiting, std::memory_order_seq_cst);
  pthread_cond_wait(cond_of(c), mutex_of(cs));
  if (marks) marks->parked.store(kParkedNo, std::memory_order_seq_cst);
  cs->owner.store(ow_thread_self_id(), std::memory_order_relaxed);
  cs->depth = 1;
}

void ow_cond_broadcast(OsCond* c) { pthread_cond_broadcast(cond_of(c)); }
void ow_cond_signal(OsCond* c) { pthread_cond_signal(cond_of(c)); }

void ow_sem_init(OsSem* s) { sem_init(sem_of(s), 0, 0); }
void ow_sem_destroy(OsSem* s) { sem_destroy(sem_of(s)); }
void ow_sem_post(OsSem* s) { sem_post(sem_of(s)); }

void ow_sem_wait(OsSem* s) {
  OwThreadMarks* marks = ow_thread_marks;
  if (marks) marks->parked.store(kParkedWaiting, std::memory_order_seq_cst);
  while (sem_wait(sem_of(s)) != 0) {
    // EINTR: a signal handler ran; the post is still to come.
  }
  if (marks) marks->parked.store(kParkedNo, std::memory_order_seq_cst);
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
