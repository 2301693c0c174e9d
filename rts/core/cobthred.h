// Threads for C callers: the cobthread_* routines, a thin layer over the thread records of the
// operating-system thread layer.
//
// Owns the handle nodes (tag 283 made by cobthread_create, 284 by cobthread_self), all on one list,
// newest first, so that a thread finds its own node. A node is registered as a live handle while it
// exists; a handle word's node is checked there before anything of it is read. A node lives until
// its thread is joined, or, for a detached thread, until its routine returns or it exits; a node
// made by cobthread_self lives until the process ends.
//
// Locks: the list lock (an RtMutex) guards the list and every node's flags; the once lock (an
// RtMutex) is held while a once routine runs. Neither is held while another lock of the run time
// is taken, except the live-handle registry's leaf lock and the thread-record lock inside
// ow_thread_create.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobthread.h"

struct ThreadContext;
struct ThreadRecord;

struct CobThreadNode {
  ThreadRecord* thread;
  CobThreadNode* next;
  CobThreadNode* prev;
  int32_t (*start)(void* argument);
  void* argument;
  uint32_t flags;  // kCobThread*
};
static_assert(offsetof(CobThreadNode, next) == 8 && offsetof(CobThreadNode, start) == 24 &&
              offsetof(CobThreadNode, flags) == 40);

enum : uint32_t {
  kCobThreadDetached = 0x1,  // the thread frees its node when its routine returns
  kCobThreadJoining = 0x2,   // a joiner has taken the node: nobody else may
};

// Init and tidy hooks: the list and once locks.
void cob_thread_init();
void cob_thread_tidy(ThreadContext* ctx);
