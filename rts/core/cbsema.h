// Semaphores for programs: the CBL_SEMAPHORE_* routines, the open list and its hooks. The handle
// blocks (tag 251) and their operations are cbsemaa's.
//
// Locks: the family lock guards the open list only (see cbsync.h); a semaphore's own lock is taken
// under it by the kill's wake walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cobsync.h>
#include "rts/core/cbsync.h"

struct SemaphoreHandle;

struct SemaphoreOps {
  int (*close)(SemaphoreHandle* h);
  int (*acquire)(SemaphoreHandle* h, uint32_t flags);
  int (*release)(SemaphoreHandle* h);
};

struct SemaphoreHandle {
  SyncLink link;
  uint32_t magic;
  std::atomic<uint32_t> users;  // routines at work on the block (cbsync.h)
  const SemaphoreOps* ops;
  OsSemaphore* semaphore;
};
static_assert(offsetof(SemaphoreHandle, magic) == 16 && offsetof(SemaphoreHandle, semaphore) == 32);
static_assert(offsetof(SemaphoreHandle, users) == offsetof(SemaphoreHandle, magic) + sizeof(uint32_t));

enum : uint32_t {
  kSemaphoreMagicOpen = 0x53454D3A,
  kSemaphoreMagicClosed = 0x2153454D,
};

extern SyncFamily cb_semaphore_family;

// Opens a semaphore (cbsemaa); statuses as CBL_SEMAPHORE_*.
int cb_semaphore_open(void** handle, int32_t count, uint32_t flags);

// Init and tidy hooks.
void cb_semaphore_init();
void cb_semaphore_tidy(ThreadContext* ctx);
