// Semaphore handle blocks and their operations. See cbsemaa.h.
#include "rts/core/cbsemaa.h"

#include "rts/core/mmkey.h"

RT_MODULE_VERSION("cbsemaa");

namespace {

constexpr uint16_t kTagSemaphore = 251;
constexpr int32_t kNoMaximum = 0x7FFFFFFF;

// A close under a waiter keeps the semaphore and its block.
int semaphore_close(SemaphoreHandle* h) {
  if (ow_semaphore_close(h->semaphore) != 0) return kSyncNotAvailable;
  sync_free(&cb_semaphore_family, &h->link);
  return kSyncOk;
}

int semaphore_acquire(SemaphoreHandle* h, uint32_t flags) {
  if (flags > 1) return kSyncBadParameter;
  return ow_semaphore_acquire(h->semaphore, flags & 1) ? kSyncOk : kSyncNotAvailable;
}

int semaphore_release(SemaphoreHandle* h) {
  return ow_semaphore_release(h->semaphore) ? kSyncOk : kSyncNotAvailable;
}

}  // namespace

const SemaphoreOps cb_semaphore_ops = {semaphore_close, semaphore_acquire, semaphore_release};

int cb_semaphore_open(void** handle, int32_t count, uint32_t flags) {
  *handle = nullptr;
  if (flags > 1) return kSyncBadParameter;
  // A count no semaphore can start with is refused as the system refuses it.
  if (count < 0) return kSyncFailed;
  auto* h = reinterpret_cast<SemaphoreHandle*>(
      sync_alloc(&cb_semaphore_family, sizeof(SemaphoreHandle), kTagSemaphore));
  if (!h) return kSyncNoMemory;
  h->semaphore = ow_semaphore_create(count, (flags & 1) ? count : kNoMaximum);
  if (!h->semaphore) {
    sync_free(&cb_semaphore_family, &h->link);
    return kSyncFailed;
  }
  h->ops = &cb_semaphore_ops;
  sync_publish(&cb_semaphore_family, &h->link);
  *handle = h;
  return kSyncOk;
}
