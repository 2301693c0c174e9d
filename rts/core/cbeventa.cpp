// Event handle blocks and their operations. See cbeventa.h.
#include "rts/core/cbeventa.h"

#include "rts/core/mmkey.h"

// Builds event blocks and supplies the operations reached through their ops pointer. Each
// operation turns the result of an ow_event call into a kSync status.
RT_MODULE_VERSION("cbeventa");

namespace {

constexpr uint16_t kTagEvent = 257;
constexpr uint32_t kEventFlags = 0x3;

// A close under a waiter keeps the event and its block.
int event_close(EventHandle* h) {
  int s = ow_event_close(h->event);
  // Any nonzero result returns before sync_free, so the block outlives a failed close: negative
  // gives kSyncBadHandle, positive kSyncFailed.
  if (s != 0) return s < 0 ? kSyncBadHandle : kSyncFailed;
  sync_free(&cb_event_family, &h->link);
  return kSyncOk;
}

int event_post(EventHandle* h) {
  switch (ow_event_set(&h->event)) {
    case 0: return kSyncOk;
    case 1: return kSyncBadHandle;
    default: return kSyncFailed;
  }
}

int event_clear(EventHandle* h) { return ow_event_clear(h->event) == 0 ? kSyncOk : kSyncBadHandle; }

int event_wait(EventHandle* h, uint32_t flags) {
  if (flags > 1) return kSyncBadParameter;
  // Flag 1 polls: an event that is not posted gives kSyncFailed instead of a wait.
  if (flags & 1) return ow_event_test(h->event) ? kSyncOk : kSyncFailed;
  ow_event_wait(h->event);
  return kSyncOk;
}

}  // namespace

const EventOps cb_event_ops = {event_close, event_post, event_clear, event_wait};

int cb_event_open(void** handle, uint32_t flags) {
  *handle = nullptr;
  // Flags of 4 leave 4 after masking with ~3 and are refused, with *handle already null.
  if (flags & ~kEventFlags) return kSyncBadParameter;
  auto* h = reinterpret_cast<EventHandle*>(sync_alloc(&cb_event_family, sizeof(EventHandle), kTagEvent));
  if (!h) return kSyncNoMemory;
  h->event = ow_event_create(flags & CBL_EVENT_POSTED, !(flags & CBL_EVENT_AUTO_CLEAR));
  if (!h->event) {
    sync_free(&cb_event_family, &h->link);
    return kSyncFailed;
  }
  h->ops = &cb_event_ops;
  // Published last, since the wake walk reads the event of listed blocks.
  sync_publish(&cb_event_family, &h->link);
  *handle = h;
  return kSyncOk;
}
