// Synchronisation objects of the daemon and the transport: mutexes (recursive and robust, as the
// transport's own locks expect: the owner may take one again, and a mutex whose owner thread or
// process died is handed on as "abandoned") and manual-reset events, reached through handles.
//
// Every handle is checked against the table of live handles before use, so a closed or made-up
// handle answers EBADF and never touches freed memory; a waiter keeps its object alive while it
// waits, so a close during a wait is safe. Names are labels only: two objects of one name are two
// objects. System errors are errno values.
//
// Locks: the handle table's mutex is a leaf, held only to look a handle up, add or remove it. The
// change notifier (signalled by every event_set and mutex_release, watched by sync_wait_any) is
// taken with no other lock held.
#pragma once

#include <cstdint>

struct SyncObject;
using SyncHandle = SyncObject*;

enum : int {
  kSyncTimedOut = -1,
  kSyncNotOwner = -5,
};
// A wait without limit.
constexpr uint32_t kSyncForever = 0xFFFFFFFFu;

// event set: a manual-reset event, signalled when initial is nonzero; else a mutex, owned by the
// calling thread when initial is nonzero. name is a label (may be null). 0, or the system error.
int sync_create(SyncHandle* out, int initial, const char* name, int event);
// Releases a mutex once: 0; -5 when the caller does not own it; else the system error.
int mutex_release(SyncHandle mutex);
// Waits for an event to be signalled or takes a mutex: 0 (also for a mutex whose owner died),
// -1 when milliseconds pass first, else the system error.
int sync_wait(SyncHandle handle, uint32_t milliseconds);
int event_wait(SyncHandle handle, uint32_t milliseconds);
// Waits for any one of count handles: 0 with its index in *index, -1 on time-out, else the system
// error (EINVAL for a count outside 1 to 64).
int sync_wait_any(int count, const SyncHandle* handles, uint32_t milliseconds, int* index);
// 0 or the system error (EINVAL for a handle of the other kind).
int event_set(SyncHandle event);
int event_reset(SyncHandle event);
int handle_close(SyncHandle handle);
