// Wait lists. See owcond.h.
#include "rts/core/owcond.h"

#include "rts/core/owthred.h"

RT_MODULE_VERSION("owcond");

struct WaitNode {
  int woken;         // set when the node is taken off the queue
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
  // The node may vanish as soon as its owner is resumed: nothing touches it after the post.
  ow_sem_post(&n->resume);
  return true;
}

}  // namespace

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
  WaitNode node{};
  ow_sem_init(&node.resume);
  ow_cs_enter(&list->cs);
  node.prev = list->tail;
  if (list->tail) {
    list->tail->next = &node;
  } else {
    list->head = &node;
  }
  list->tail = &node;
  ow_cs_leave(&list->cs);

  OsCritSec* cs = kind == kWaitLockMutex ? *static_cast<OsCritSec**>(lock) : static_cast<OsCritSec*>(lock);
  ow_cs_leave(cs);
  ow_sem_wait(&node.resume);
  ow_sem_destroy(&node.resume);
  ow_cs_enter(cs);
  return 0;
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
