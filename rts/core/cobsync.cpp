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

// Guards the step from a handle word to a counted use of its block, and a deinit's test that the
// block is unused together with its retirement from the live handles.
constinit OsCritSec g_uses{};

// The block a handle word names, or null when it names none. Under g_uses: a live block stays
// allocated while it is held.
CMutexBlock* block_of(void** handle) {
  if (!handle || !*handle || rt_live_check(*handle, kLiveCMutex) != kLiveOpen) return nullptr;
  auto* b = static_cast<CMutexBlock*>(*handle);
  uint32_t k = b->kind;
  return k == kCMutexCritSec0 || k == kCMutexCritSec1 || k == kCMutexSystem ? b : nullptr;
}

// A routine's use of the block its handle word names; block() is null when it names none. The use
// ends without a lock (also when a kill unwinds the routine out of a wait): it is the last touch.
class Use {
 public:
  explicit Use(void** handle) {
    ow_cs_enter(&g_uses);
    b_ = block_of(handle);
    if (b_) b_->users.fetch_add(1, std::memory_order_relaxed);
    ow_cs_leave(&g_uses);
  }
  ~Use() {
    if (b_) b_->users.fetch_sub(1, std::memory_order_release);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  CMutexBlock* block() const { return b_; }

 private:
  CMutexBlock* b_;
};

// A locker of a critical section held by another thread does not block inside the section, where
// a kill could not reach it: it waits on one condition that every release with waiters, and every
// kill, broadcasts, and tries the section again.
constinit OsCritSec g_waits{};
constinit OsCond g_released{};

void wake_section_waiters() {
  ow_cs_enter(&g_waits);
  ow_cond_broadcast(&g_released);
  ow_cs_leave(&g_waits);
}

// A waiter counts itself, then tries the section under g_waits before it reads the condition's
// sequence; a release leaves the section, then reads the count: one of the two sees the other,
// and a broadcast under g_waits cannot fall between the waiter's try and its wait.
void section_lock(CMutexBlock* b) {
  if (ow_cs_try_enter(&b->section.cs)) return;
  cb_thread_wake_register(wake_section_waiters);
  b->waiters.fetch_add(1, std::memory_order_seq_cst);
  OwCountHold waiting(&b->waiters);
  ow_cs_enter(&g_waits);
  while (!ow_cs_try_enter(&b->section.cs)) ow_cond_wait(&g_released, &g_waits);
  ow_cs_leave(&g_waits);
}

void section_unlock(CMutexBlock* b) {
  rt_mutex_leave(&b->section);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the release before the count is read
  if (b->waiters.load(std::memory_order_seq_cst) != 0) wake_section_waiters();
}

void block_retire(CMutexBlock* b) {
  ow_cs_enter(&g_uses);
  rt_live_close(b, kLiveCMutex);
  ow_cs_leave(&g_uses);
}

void block_free(void** handle, CMutexBlock* b) {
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
      block_retire(b);
      block_free(handle, b);
      return kBadArgument;
  }
  block_retire(b);
  block_free(handle, b);
  return kFailed;
}

int cobsync_mutex_lock(void** handle, int mode) {
  Use use(handle);
  CMutexBlock* b = use.block();
  if (!b) return kBadArgument;
  if (b->kind != kCMutexSystem) {
    if (mode != COBSYNC_LOCK_WAIT) return kBadArgument;
    section_lock(b);
    return kOk;
  }
  if (mode != COBSYNC_LOCK_WAIT && mode != COBSYNC_LOCK_TRY) return kBadArgument;
  // A mutex abandoned by its owner is taken all the same: the caller holds it.
  return ow_mutex_acquire(b->mutex, mode == COBSYNC_LOCK_TRY) == kOsMutexBusy ? kFailed : kOk;
}

// Leaving a critical section the caller does not hold would be silently ignored by the section;
// it is refused instead, as the system mutex refuses it.
int cobsync_mutex_unlock(void** handle) {
  // A release path, run by callers' scope guards: a kill met at a lock here waits for the next
  // kill point outside.
  OwNoUnwind release_path;
  Use use(handle);
  CMutexBlock* b = use.block();
  if (!b) return kBadArgument;
  if (b->kind != kCMutexSystem) {
    if (!rt_mutex_held(&b->section)) return kFailed;
    section_unlock(b);
    return kOk;
  }
  return ow_mutex_release(b->mutex) ? kOk : kFailed;
}

// A mutex that is held, waited on or about to be taken is kept: deleting it would pull it from
// under them.
int cobsync_mutex_deinit(void** handle) {
  ow_cs_enter(&g_uses);
  CMutexBlock* b = block_of(handle);
  int status = kOk;
  if (!b) {
    status = kBadArgument;
  } else if (b->users.load(std::memory_order_acquire) != 0) {
    status = kFailed;
  } else if (b->kind != kCMutexSystem) {
    if (b->section.cs.owner.load(std::memory_order_relaxed) != 0) status = kFailed;
    else rt_mutex_delete(&b->section);
  } else if (ow_mutex_close(b->mutex) != 0) {
    status = kFailed;
  }
  if (status == kOk) rt_live_close(b, kLiveCMutex);
  ow_cs_leave(&g_uses);
  if (status == kOk) block_free(handle, b);
  return status;
}
