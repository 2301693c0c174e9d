// The C mutex. See cobsync.h.
#include "rts/core/cobsync.h"

#include <new>

#include "rts/core/cbsync.h"
#include "rts/core/mmkey.h"

RT_MODULE_VERSION("cobsync");

namespace {

constexpr uint16_t kTagCMutex = 280;

enum : int {
  kOk = 0,
  kBadArgument = 2,
  kNoMemory = 4,
  kFailed = 9,
};

// The block a handle word names, or null when it names none.
CMutexBlock* block_of(void** handle) {
  if (!handle || !*handle || rt_live_check(*handle, kLiveCMutex) != kLiveOpen) return nullptr;
  auto* b = static_cast<CMutexBlock*>(*handle);
  uint32_t k = b->kind;
  return k == kCMutexCritSec0 || k == kCMutexCritSec1 || k == kCMutexSystem ? b : nullptr;
}

void block_free(void** handle, CMutexBlock* b) {
  rt_live_close(b, kLiveCMutex);
  b->~CMutexBlock();
  mm_free(b, nullptr, 0);
  *handle = nullptr;
}

}  // namespace

int cobsync_mutex_init(void** handle, int type) {
  if (!handle || *handle) return kBadArgument;
  void* memory = mm_alloc(sizeof(CMutexBlock), nullptr, nullptr, 1, kTagCMutex);
  if (!memory) return kNoMemory;
  if (!rt_live_add(memory, kLiveCMutex)) {
    mm_free(memory, nullptr, 0);
    return kNoMemory;
  }
  auto* b = new (memory) CMutexBlock{};
  *handle = b;
  switch (type) {
    case COBSYNC_MUTEX_TYPE_CS:
    case COBSYNC_MUTEX_TYPE_CS_ALT:
      rt_mutex_init(&b->section);
      b->kind = type == COBSYNC_MUTEX_TYPE_CS ? kCMutexCritSec0 : kCMutexCritSec1;
      return kOk;
    case COBSYNC_MUTEX_TYPE_SYSTEM:
      b->mutex = ow_mutex_create();
      if (!b->mutex) break;
      b->kind = kCMutexSystem;
      return kOk;
    default:
      block_free(handle, b);
      return kBadArgument;
  }
  block_free(handle, b);
  return kFailed;
}

int cobsync_mutex_lock(void** handle, int mode) {
  CMutexBlock* b = block_of(handle);
  if (!b) return kBadArgument;
  if (b->kind != kCMutexSystem) {
    if (mode != COBSYNC_LOCK_WAIT) return kBadArgument;
    rt_mutex_enter(&b->section);
    return kOk;
  }
  if (mode != COBSYNC_LOCK_WAIT && mode != COBSYNC_LOCK_TRY) return kBadArgument;
  // A mutex abandoned by its owner is taken all the same: the caller holds it.
  return ow_mutex_acquire(b->mutex, mode == COBSYNC_LOCK_TRY) == kOsMutexBusy ? kFailed : kOk;
}

// Leaving a critical section the caller does not hold would be silently ignored by the section;
// it is refused instead, as the system mutex refuses it.
int cobsync_mutex_unlock(void** handle) {
  CMutexBlock* b = block_of(handle);
  if (!b) return kBadArgument;
  if (b->kind != kCMutexSystem) {
    if (!rt_mutex_held(&b->section)) return kFailed;
    rt_mutex_leave(&b->section);
    return kOk;
  }
  return ow_mutex_release(b->mutex) ? kOk : kFailed;
}

// A mutex that is held or waited on is kept: deleting it would pull it from under them.
int cobsync_mutex_deinit(void** handle) {
  CMutexBlock* b = block_of(handle);
  if (!b) return kBadArgument;
  if (b->kind != kCMutexSystem) {
    if (b->section.cs.owner.load(std::memory_order_relaxed) != 0) return kFailed;
    rt_mutex_delete(&b->section);
  } else if (ow_mutex_close(b->mutex) != 0) {
    return kFailed;
  }
  block_free(handle, b);
  return kOk;
}
