// The CBL_EVENT_* routines. See cbevent.h.
#include "rts/core/cbevent.h"

#include "rts/core/cbeventa.h"

// Exposes the event routines as thin wrappers. Post, clear and wait go through with_event to the
// handle's ops table, while open calls cb_event_open directly because there is no handle yet.
// cb_event_init sets up the family that they share.
RT_MODULE_VERSION("cbevent");

constinit SyncFamily cb_event_family{{}, nullptr, false, kLiveEvent, kEventMagicOpen,
                                     kEventMagicClosed, offsetof(EventHandle, magic),
                                     kSyncFailed};

namespace {

enum : uint32_t {
  kApiClear = 37,
  kApiClose = 38,
  kApiOpen = 39,
  kApiPost = 40,
  kApiWait = 41,
};

template <class Op>
int with_event(uint32_t api, void* handle, Op op) {
  return sync_with<EventHandle>(&cb_event_family, api, handle, op);
}

// The cast from list link to handle holds only while link stays the first member of EventHandle.
void wake(SyncLink* block) { ow_event_wake(reinterpret_cast<EventHandle*>(block)->event); }
void wake_all() { sync_wake_all(&cb_event_family, wake); }

}  // namespace

int CBL_EVENT_OPEN_INTRA(void** handle, uint32_t flags) {
  // A null handle pointer is refused here because cb_event_open stores through it at once.
  return sync_api(kApiOpen, [&] { return handle ? cb_event_open(handle, flags) : kSyncBadParameter; });
}

int CBL_EVENT_CLOSE(void* handle) {
  return sync_close_with<EventHandle>(&cb_event_family, kApiClose, handle);
}

int CBL_EVENT_POST(void* handle) {
  return with_event(kApiPost, handle, [](EventHandle* h) { return h->ops->post(h); });
}

int CBL_EVENT_CLEAR(void* handle) {
  return with_event(kApiClear, handle, [](EventHandle* h) { return h->ops->clear(h); });
}

int CBL_EVENT_WAIT(void* handle, uint32_t flags) {
  return with_event(kApiWait, handle, [&](EventHandle* h) { return h->ops->wait(h, flags); });
}

void cb_event_init() {
  sync_family_init(&cb_event_family);
  cb_thread_wake_register(wake_all);
}

void cb_event_tidy(ThreadContext*) { sync_family_tidy(&cb_event_family, sync_close_block<EventHandle>); }
