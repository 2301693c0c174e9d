// Events for programs: the CBL_EVENT_* routines, the open list and its hooks. The handle blocks
// (tag 257) and their operations are cbeventa's.
//
// Locks: the family lock guards the open list only (see cbsync.h); an event's own lock is taken
// under it by the kill's wake walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cobsync.h>
#include "rts/core/cbsync.h"

struct EventHandle;

struct EventOps {
  int (*close)(EventHandle* h);
  int (*post)(EventHandle* h);
  int (*clear)(EventHandle* h);
  int (*wait)(EventHandle* h, uint32_t flags);
};

struct EventHandle {
  SyncLink link;
  uint32_t magic;
  std::atomic<uint32_t> users;  // routines at work on the block (cbsync.h)
  const EventOps* ops;
  OsEvent* event;
};
static_assert(offsetof(EventHandle, magic) == 16 && offsetof(EventHandle, ops) == 24 &&
              offsetof(EventHandle, event) == 32);
static_assert(offsetof(EventHandle, users) == offsetof(EventHandle, magic) + sizeof(uint32_t));

enum : uint32_t {
  kEventMagicOpen = 0x4556543A,
  kEventMagicClosed = 0x21455654,
};

extern SyncFamily cb_event_family;

// Opens an event (cbeventa): the block is published on the open list; statuses as CBL_EVENT_*.
int cb_event_open(void** handle, uint32_t flags);

// Init and tidy hooks.
void cb_event_init();
void cb_event_tidy(ThreadContext* ctx);
