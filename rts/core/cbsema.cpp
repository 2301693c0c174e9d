// The CBL_SEMAPHORE_* routines. See cbsema.h.
#include "rts/core/cbsema.h"

#include "rts/core/cbsemaa.h"

// Puts the semaphore routines on the shared handle machinery: acquire and release check the handle
// and count the caller in before going through the block's operations table, while close has the
// machinery unlink the block first. The init hook must run before the first open, because it sets
// up the lock that publishing a block takes.
RT_MODULE_VERSION("cbsema");

// The last field is the busy status: closing a semaphore while another thread waits in acquire
// answers 1010.
constinit SyncFamily cb_semaphore_family{{}, nullptr, false, kLiveSemaphore, kSemaphoreMagicOpen,
                                         kSemaphoreMagicClosed, offsetof(SemaphoreHandle, magic),
                                     kSyncNotAvailable};

namespace {

enum : uint32_t {
  kApiAcquire = 58,
  kApiClose = 59,
  kApiOpen = 60,
  kApiRelease = 61,
};

template <class Op>
int with_semaphore(uint32_t api, void* handle, Op op) {
  return sync_with<SemaphoreHandle>(&cb_semaphore_family, api, handle, op);
}

void wake(SyncLink* block) {
  ow_semaphore_wake(reinterpret_cast<SemaphoreHandle*>(block)->semaphore);
}
void wake_all() { sync_wake_all(&cb_semaphore_family, wake); }

}  // namespace

int CBL_SEMAPHORE_OPEN_INTRA(void** handle, int32_t count, uint32_t flags) {
  return sync_api(kApiOpen, [&] {
    // Null is refused with 1009 here, since cb_semaphore_open writes through handle at once.
    return handle ? cb_semaphore_open(handle, count, flags) : kSyncBadParameter;
  });
}

int CBL_SEMAPHORE_CLOSE(void* handle) {
  return sync_close_with<SemaphoreHandle>(&cb_semaphore_family, kApiClose, handle);
}

int CBL_SEMAPHORE_ACQUIRE(void* handle, uint32_t flags) {
  return with_semaphore(kApiAcquire, handle,
                        [&](SemaphoreHandle* h) { return h->ops->acquire(h, flags); });
}

int CBL_SEMAPHORE_RELEASE(void* handle) {
  return with_semaphore(kApiRelease, handle, [](SemaphoreHandle* h) { return h->ops->release(h); });
}

void cb_semaphore_init() {
  sync_family_init(&cb_semaphore_family);
  cb_thread_wake_register(wake_all);
}

void cb_semaphore_tidy(ThreadContext*) {
  sync_family_tidy(&cb_semaphore_family, sync_close_block<SemaphoreHandle>);
}
