// Wait lists. See owcond.h.
#include "rts/core/owcond.h"

#include <semaphore.h>
#include <time.h>

#include <cerrno>

#include "rts/core/owthred.h"

RT_MODULE_VERSION("owcond");

struct WaitNode {
  int woken;         // set when the node is taken off the queue
  OwThreadMarks* marks;  // the waiter's: told it is resumed, for the run unit's close
  OsSem resume;      // the waiter's own semaphore: a post before its wait is kept
  WaitNode* next;
  WaitNode* prev;
};

namespace {

// Takes the head node off the queue and resumes its thread; false when the queue is empty.
bool wake_first(WaitList* list) {
  WaitNode* n = list->head;
  if (!n) return false;
  list->head = n->next;
  if (list->head) {
    list->head->prev = nullptr;
  } else {
    list->tail = nullptr;
  }
  n->woken = 1;
  if (n->marks) n->marks->resumed.store(1, std::memory_order_seq_cst);
  // The node may vanish as soon as its owner is resumed: nothing touches it after the post.
  ow_sem_post(&n->resume);
  return true;
}

thread_local int t_waiting = 0;  // nesting of wait-list waits on this thread

struct WaitingMark {
  WaitingMark() { ++t_waiting; }
  ~WaitingMark() { --t_waiting; }
};

void enqueue(WaitList* list, WaitNode* node) {
  ow_cs_enter(&list->cs);
  node->prev = list->tail;
  if (list->tail) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ow_cs_leave(&list->cs);
}

OsCritSec* lock_of(void* lock, int kind) {
  return kind == kWaitLockMutex ? *static_cast<OsCritSec**>(lock) : static_cast<OsCritSec*>(lock);
}

// The waiter's semaphore as the system's: OsSem is one laid over it (owsync.cpp).
sem_t* sem_of(OsSem* s) {
  static_assert(sizeof(sem_t) <= sizeof(OsSem::impl));
  return reinterpret_cast<sem_t*>(s->impl);
}

// Waits for a post until the deadline on the monotonic clock; false when the time ran out.
bool sem_wait_until(OsSem* s, const timespec& deadline) {
  for (;;) {
    if (sem_clockwait(sem_of(s), CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno == ETIMEDOUT) return false;
    // EINTR: a signal handler ran; wait on.
  }
}

}  // namespace

bool ow_wait_list_waiting() { return t_waiting != 0; }

void ow_wait_list_init(WaitList* list) {
  ow_cs_init(&list->cs);
  list->head = nullptr;
  list->tail = nullptr;
}

void ow_wait_list_delete(WaitList* list) {
  ow_cs_delete(&list->cs);
  list->head = nullptr;
  list->tail = nullptr;
}

int ow_wait_list_wait(WaitList* list, void* lock, int kind, int) {
  ow_thread_record_get();  // a waiter is a thread the run time knows
  WaitingMark waiting;
  WaitNode node{};
  node.marks = ow_thread_marks;
  ow_sem_init(&node.resume);
  enqueue(list, &node);
  OsCritSec* cs = lock_of(lock, kind);
  ow_cs_leave(cs);
  ow_sem_wait(&node.resume);
  ow_sem_destroy(&node.resume);
  ow_cs_enter(cs);
  return 0;
}

int ow_wait_list_timed_wait(WaitList* list, void* lock, int kind, uint32_t ms) {
  ow_thread_record_get();
  WaitingMark waiting;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_nsec -= 1000000000;
    ++deadline.tv_sec;
  }
  WaitNode node{};
  node.marks = ow_thread_marks;
  ow_sem_init(&node.resume);
  enqueue(list, &node);
  OsCritSec* cs = lock_of(lock, kind);
  ow_cs_leave(cs);
  ow_wait_begin();
  bool signalled = sem_wait_until(&node.resume, deadline);
  if (signalled) {
    // The waker posts inside the list lock and touches the node no more; passing through the
    // lock orders that before the node's memory is used again, also for tools that do not see
    // the clock wait as a semaphore wait.
    ow_cs_enter(&list->cs);
    ow_cs_leave(&list->cs);
  } else {
    ow_cs_enter(&list->cs);
    if (node.woken) {
      // Taken off the list by a signal that raced the time-out: its post is on its way.
      signalled = true;
    } else {
      (node.prev ? node.prev->next : list->head) = node.next;
      (node.next ? node.next->prev : list->tail) = node.prev;
    }
    ow_cs_leave(&list->cs);
    if (signalled) {
      while (sem_wait(sem_of(&node.resume)) != 0) {
      }
    }
  }
  ow_wait_end();
  ow_sem_destroy(&node.resume);
  ow_cs_enter(cs);
  return signalled ? 0 : 1;
}

int ow_wait_list_signal(WaitList* list) {
  ow_cs_enter(&list->cs);
  wake_first(list);
  ow_cs_leave(&list->cs);
  return 0;
}

int ow_wait_list_broadcast(WaitList* list) {
  ow_cs_enter(&list->cs);
  while (wake_first(list)) {
  }
  ow_cs_leave(&list->cs);
  return 0;
}
