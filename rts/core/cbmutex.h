// Mutexes for programs: the CBL_MUTEX_* routines, the open list and its hooks. The handle blocks
// (tag 250) and their operations are cbmutexa's.
//
// Each acquisition is entered in the caller's held-object list (the block's embedded node when it
// is not listed yet, else an allocated one), so that a thread that ends holding the mutex releases
// it, and only a holder may release it. Locks: the family lock guards the open list only (see
// cbsync.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include <cobsync.h>
#include "rts/core/cbsync.h"

struct MutexHandle;

struct MutexOps {
  int (*close)(MutexHandle* h);
  int (*acquire)(MutexHandle* h, uint32_t flags);
  int (*release)(MutexHandle* h);
};

struct MutexHandle {
  SyncLink link;
  CbHeldNode node;
  uint32_t magic;
  std::atomic<uint32_t> users;  // routines at work on the block (cbsync.h)
  const MutexOps* ops;
  OsMutex* mutex;
};
static_assert(offsetof(MutexHandle, node) == 16 && offsetof(MutexHandle, magic) == 56 &&
              offsetof(MutexHandle, mutex) == 72);
static_assert(offsetof(MutexHandle, users) == offsetof(MutexHandle, magic) + sizeof(uint32_t));

enum : uint32_t {
  kMutexMagicOpen = 0x4D55543A,
  kMutexMagicClosed = 0x214D5554,
};

extern SyncFamily cb_mutex_family;

// Opens a mutex (cbmutexa); statuses as CBL_MUTEX_*.
int cb_mutex_open(void** handle, uint32_t flags);

// Init and tidy hooks.
void cb_mutex_init();
void cb_mutex_tidy(ThreadContext* ctx);
