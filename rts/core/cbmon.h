// Monitors for programs: the CBL_MONITOR_* routines, the open list and its hooks. The handle
// blocks (tag 267) and their operations are cbmona's.
//
// Every hold is entered in the caller's held-object list with the procedure that lets it go (a
// write in the block's embedded node when that is not listed yet, everything else in allocated
// nodes), so that a thread that ends holding the monitor lets it go, and a routine that lets go of
// a hold the caller does not have is refused before the monitor is touched. Locks: the family lock
// guards the open list only; the monitor has its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cobsync.h>
#include "rts/core/cbsync.h"

struct Monitor;
struct MonitorHandle;

// Operation slots: close, read, unread, write, unwrite, browse, unbrowse, write to browse, browse
// to read, browse to write, release.
struct MonitorHandleOps {
  int (*close)(MonitorHandle* h);
  int (*op[10])(MonitorHandle* h);
};

enum : int {
  kMonOpRead = 0,
  kMonOpUnread,
  kMonOpWrite,
  kMonOpUnwrite,
  kMonOpBrowse,
  kMonOpUnbrowse,
  kMonOpWriteToBrowse,
  kMonOpBrowseToRead,
  kMonOpBrowseToWrite,
  kMonOpRelease,
};

struct MonitorHandle {
  SyncLink link;
  CbHeldNode node;
  uint32_t magic;
  std::atomic<uint32_t> users;  // routines at work on the block (cbsync.h)
  const MonitorHandleOps* ops;
  Monitor* monitor;
};
static_assert(offsetof(MonitorHandle, node) == 16 && offsetof(MonitorHandle, magic) == 56 &&
              offsetof(MonitorHandle, monitor) == 72);
static_assert(offsetof(MonitorHandle, users) == offsetof(MonitorHandle, magic) + sizeof(uint32_t));

enum : uint32_t {
  kMonitorMagicOpen = 0x4D4F4E3A,
  kMonitorMagicClosed = 0x214D4F4E,
};

extern SyncFamily cb_monitor_family;

// Opens a monitor (cbmona); statuses as CBL_MONITOR_*.
int cb_monitor_open(void** handle, uint32_t flags);

// Init and tidy hooks.
void cb_monitor_init();
void cb_monitor_tidy(ThreadContext* ctx);
