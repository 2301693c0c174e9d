// The CBL_MONITOR_* routines. See cbmon.h.
#include "rts/core/cbmon.h"

#include "rts/core/cbmona.h"

// Routes the monitor calls of programs to the operations of the handle's block. A call that takes
// or gives up a hold goes through with_op and sync_with to one slot of the block's table, where
// the caller's held-object list and the monitor change together. Open and close have paths of
// their own, because open has no block yet and close must first look at the caller's holds.
RT_MODULE_VERSION("cbmon");

constinit SyncFamily cb_monitor_family{{}, nullptr, false, kLiveMonitor, kMonitorMagicOpen,
                                       kMonitorMagicClosed, offsetof(MonitorHandle, magic),
                                     kSyncNotAllowed};

namespace {

enum : uint32_t {
  kApiBrowse = 42,
  kApiBrowseToRead = 43,
  kApiBrowseToWrite = 44,
  kApiClose = 45,
  kApiOpen = 46,
  kApiRead = 47,
  kApiRelease = 48,
  kApiUnbrowse = 49,
  kApiUnread = 50,
  kApiUnwrite = 51,
  kApiWrite = 52,
  kApiWriteToBrowse = 53,
};

// The slot counts from the op array, which leaves out close: CBL_MONITOR_UNREAD passes 1, which
// reaches step_op<1> and the second row of kSteps, so the enum, the table and the rows must keep
// one order.
int with_op(uint32_t api, void* handle, int slot) {
  return sync_with<MonitorHandle>(&cb_monitor_family, api, handle,
                                  [&](MonitorHandle* h) { return h->ops->op[slot](h); });
}

}  // namespace

int CBL_MONITOR_OPEN_INTRA(void** handle, uint32_t flags) {
  // Tested here because cb_monitor_open stores null through the pointer before anything else.
  return sync_api(kApiOpen, [&] { return handle ? cb_monitor_open(handle, flags) : kSyncBadParameter; });
}

int CBL_MONITOR_CLOSE(void* handle) {
  return sync_close_with<MonitorHandle>(&cb_monitor_family, kApiClose, handle, [](MonitorHandle* h) {
    // This sees just the caller's own entries; holds and waits of other threads are found by idle,
    // when monitor_close runs.
    return sync_held(sync_caller(), kCbHeldTest, &h->node, nullptr) != 0 ? kSyncNotAllowed : kSyncOk;
  });
}

int CBL_MONITOR_READ(void* handle) { return with_op(kApiRead, handle, kMonOpRead); }
int CBL_MONITOR_UNREAD(void* handle) { return with_op(kApiUnread, handle, kMonOpUnread); }
int CBL_MONITOR_WRITE(void* handle) { return with_op(kApiWrite, handle, kMonOpWrite); }
int CBL_MONITOR_UNWRITE(void* handle) { return with_op(kApiUnwrite, handle, kMonOpUnwrite); }
int CBL_MONITOR_BROWSE(void* handle) { return with_op(kApiBrowse, handle, kMonOpBrowse); }
int CBL_MONITOR_UNBROWSE(void* handle) { return with_op(kApiUnbrowse, handle, kMonOpUnbrowse); }
int CBL_MONITOR_WRITE_TO_BROWSE(void* handle) {
  return with_op(kApiWriteToBrowse, handle, kMonOpWriteToBrowse);
}
int CBL_MONITOR_BROWSE_TO_READ(void* handle) {
  return with_op(kApiBrowseToRead, handle, kMonOpBrowseToRead);
}
int CBL_MONITOR_BROWSE_TO_WRITE(void* handle) {
  return with_op(kApiBrowseToWrite, handle, kMonOpBrowseToWrite);
}
int CBL_MONITOR_RELEASE(void* handle) { return with_op(kApiRelease, handle, kMonOpRelease); }

void cb_monitor_init() { sync_family_init(&cb_monitor_family); }

void cb_monitor_tidy(ThreadContext*) {
  sync_family_tidy(&cb_monitor_family, sync_close_block<MonitorHandle>);
}
