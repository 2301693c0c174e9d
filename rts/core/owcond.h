// Wait lists: queues of suspended threads. A thread waits on a list after releasing a lock and
// another thread signals the list; a signal given after the waiter has queued but before it has
// blocked still wakes it, and a signal on an empty list wakes nobody and is not remembered.
//
// A waiter's node lives on the waiting thread's stack and carries the waiter's own semaphore. The
// list's critical section guards the queue only; it is taken after the caller's lock and is a leaf.
#pragma once

#include <cstdint>

#include "rts/core/owsync.h"
#include "rts/core/rtexport.h"

struct WaitNode;

struct WaitList {
  OsCritSec cs;
  WaitNode* head;
  WaitNode* tail;
};

enum : int {
  kWaitLockCritSec = 1,  // the lock is an OsCritSec
  kWaitLockMutex = 2,    // the lock is a word holding the address of an operating-system mutex
};

extern "C" ZK_API void ow_wait_list_init(WaitList* list);
extern "C" ZK_API void ow_wait_list_delete(WaitList* list);
// Queues the caller, releases the lock, suspends until signalled and takes the lock again.
// Returns 0. The lock is held exactly once by the caller.
extern "C" ZK_API int ow_wait_list_wait(WaitList* list, void* lock, int kind, int reserved);
// The same with a limit of ms milliseconds: returns 0 when signalled, 1 when the time ran out (the
// caller's node is then off the list, so a later signal goes to another waiter). The thread
// counts as parked while it waits.
int ow_wait_list_timed_wait(WaitList* list, void* lock, int kind, uint32_t ms);
// True while the calling thread is inside a wait-list wait (from queueing until it holds its lock
// again): a kill seen there is left for a later kill point, for the operation that waits (a
// monitor's) must finish to keep its counts right.
bool ow_wait_list_waiting();
// Wakes the first waiter, or every waiter. Return 0.
extern "C" ZK_API int ow_wait_list_signal(WaitList* list);
extern "C" ZK_API int ow_wait_list_broadcast(WaitList* list);
