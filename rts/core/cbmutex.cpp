// The CBL_MUTEX_* routines. See cbmutex.h.
#include "rts/core/cbmutex.h"

#include "rts/core/cbmutexa.h"

// Passes the mutex calls of programs to the acquire and release operations of the handle's block,
// which keep the OS mutex and the caller's held-object list in step. Close first refuses a caller
// that still holds the mutex, and init also registers a procedure that wakes waiters across the
// family.
RT_MODULE_VERSION("cbmutex");

constinit SyncFamily cb_mutex_family{{}, nullptr, false, kLiveMutex, kMutexMagicOpen,
                                     kMutexMagicClosed, offsetof(MutexHandle, magic),
                                     kSyncFailed};

namespace {

enum : uint32_t {
  kApiAcquire = 54,
  kApiClose = 55,
  kApiOpen = 56,
  kApiRelease = 57,
};

template <class Op>
int with_mutex(uint32_t api, void* handle, Op op) {
  return sync_with<MutexHandle>(&cb_mutex_family, api, handle, op);
}

// The cast holds because link is the first member of MutexHandle; moving it would break this.
void wake(SyncLink* block) { ow_mutex_wake(reinterpret_cast<MutexHandle*>(block)->mutex); }
void wake_all() { sync_wake_all(&cb_mutex_family, wake); }

}  // namespace

int CBL_MUTEX_OPEN_INTRA(void** handle, uint32_t flags) {
  return sync_api(kApiOpen, [&] { return handle ? cb_mutex_open(handle, flags) : kSyncBadParameter; });
}

int CBL_MUTEX_CLOSE(void* handle) {
  return sync_close_with<MutexHandle>(&cb_mutex_family, kApiClose, handle, [](MutexHandle* h) {
    return sync_held(sync_caller(), kCbHeldTest, &h->node, nullptr) != 0 ? kSyncNotAllowed : kSyncOk;
  });
}

int CBL_MUTEX_ACQUIRE(void* handle, uint32_t flags) {
  // The flags go on unchecked: mutex_acquire answers kSyncBadParameter for a value above 1.
  return with_mutex(kApiAcquire, handle, [&](MutexHandle* h) { return h->ops->acquire(h, flags); });
}

int CBL_MUTEX_RELEASE(void* handle) {
  return with_mutex(kApiRelease, handle, [](MutexHandle* h) { return h->ops->release(h); });
}

void cb_mutex_init() {
  sync_family_init(&cb_mutex_family);
  // Registered after the family is set up, since wake_all walks that family.
  cb_thread_wake_register(wake_all);
}

void cb_mutex_tidy(ThreadContext*) { sync_family_tidy(&cb_mutex_family, sync_close_block<MutexHandle>); }
