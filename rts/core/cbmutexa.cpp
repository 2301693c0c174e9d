// Mutex handle blocks and their operations. See cbmutexa.h.
#include "rts/core/cbmutexa.h"

#include "rts/core/mmkey.h"

RT_MODULE_VERSION("cbmutexa");

namespace {

constexpr uint16_t kTagMutex = 250;

MutexHandle* handle_of(void* node) {
  return reinterpret_cast<MutexHandle*>(static_cast<char*>(node) - offsetof(MutexHandle, node));
}

// The procedure of a held entry: run on the holder when it ends, it gives back one acquisition.
// Removing entries and releasing are one step in the routine, so the procedure only releases.
void held_release(void* node) { ow_mutex_release(handle_of(node)->mutex); }

// A mutex held or waited on is kept with its block.
int mutex_close(MutexHandle* h) {
  if (ow_mutex_close(h->mutex) != 0) return kSyncFailed;
  sync_free(&cb_mutex_family, &h->link);
  return kSyncOk;
}

// Enters an acquisition the caller has made in its held-object list; when that fails for want of
// memory the acquisition is undone.
int enter_hold(MutexHandle* h, int status) {
  int op = kCbHeldAdd | ((h->node.flags & kCbNodeListed) ? kCbHeldAllocate : 0);
  if (int s = sync_held(sync_caller(), op, &h->node, held_release)) {
    ow_mutex_release(h->mutex);
    return s;
  }
  return status;
}

int mutex_acquire(MutexHandle* h, uint32_t flags) {
  if (flags > 1) return kSyncBadParameter;
  switch (ow_mutex_acquire(h->mutex, flags & 1)) {
    case kOsMutexTaken: return enter_hold(h, kSyncOk);
    case kOsMutexAbandoned:
      // The owner's entry stays on the list of a thread that will never run it.
      if (h->node.flags & kCbNodeListed) cb_thread_held_forget(&h->node);
      return enter_hold(h, kSyncBadHandle);
    default: return kSyncNotAvailable;
  }
}

int mutex_release(MutexHandle* h) {
  if (sync_held_kept()) {
    if (sync_held(sync_caller(), kCbHeldRemove, &h->node, held_release) != 0) return kSyncNotAllowed;
    return ow_mutex_release(h->mutex) ? kSyncOk : kSyncFailed;
  }
  return ow_mutex_release(h->mutex) ? kSyncOk : kSyncNotAllowed;
}

}  // namespace

const MutexOps cb_mutex_ops = {mutex_close, mutex_acquire, mutex_release};

// An acquisition at open is entered like any other: otherwise its release would be refused and
// nobody could ever acquire the mutex.
int cb_mutex_open(void** handle, uint32_t flags) {
  *handle = nullptr;
  if (flags > 1) return kSyncBadParameter;
  auto* h = reinterpret_cast<MutexHandle*>(sync_alloc(&cb_mutex_family, sizeof(MutexHandle), kTagMutex));
  if (!h) return kSyncNoMemory;
  h->mutex = ow_mutex_create();
  if (!h->mutex) {
    sync_free(&cb_mutex_family, &h->link);
    return kSyncFailed;
  }
  h->ops = &cb_mutex_ops;
  if (flags & 1) {
    ow_mutex_acquire(h->mutex, false);  // a new mutex is free
    if (int s = enter_hold(h, kSyncOk)) {
      ow_mutex_close(h->mutex);
      sync_free(&cb_mutex_family, &h->link);
      return s;
    }
  }
  sync_publish(&cb_mutex_family, &h->link);
  *handle = h;
  return kSyncOk;
}
