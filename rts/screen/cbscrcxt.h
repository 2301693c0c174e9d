// Screen contexts: further terminal records that threads attach to, on one process-wide list,
// newest first. Owns the list and sh_context_monitor.
//
// A context exists from create to its removal: on destroy (attach count 0), on the last detach
// unless kept (create or detach flag bit 0), and at tidy. A handle is a node address and is only
// compared with the nodes on the list, never followed before it is found there.
//
// Locks: sh_context_monitor guards the list, the attach counts, the switching of a thread's
// current record by these routines and the binding of the console module. Lock order: a record's
// lock, then the monitor (the console binding runs inside the record lock of the start); removing a
// context closes its record inside the monitor without taking the record's lock. While the monitor
// does not exist the routines run unlocked.
#pragma once

#include <cstdint>

#include "cobterm.h"

struct ThreadContext;
struct Monitor;

extern Monitor* sh_context_monitor;

// Worker results.
enum : int32_t {
  kCxDone = 0,
  kCxNotListed = 1,
  kCxNoMemory = 2,
  kCxBadFlags = 3,
  kCxAttached = 4,
  kCxNullHandle = 5,
  kCxNotCurrent = 6,
};

int32_t sh_context_create(ThreadContext* ctx, uint32_t flags, void** handle);
int32_t sh_context_attach(ThreadContext* ctx, uint32_t flags, void* handle);
int32_t sh_context_detach(ThreadContext* ctx, uint32_t flags, void* handle);
int32_t sh_context_destroy(ThreadContext* ctx, uint32_t flags, void* handle);
int32_t sh_context_get(ThreadContext* ctx, uint32_t flags, void** handle);
// The thread's lock record and current record both become record.
void sh_context_set(ThreadContext* ctx, TerminalRecord* record);
// The default record current for the calling thread, then every context removed.
void sh_context_remove_all(ThreadContext* ctx);
// The status a worker result gives; a result above 6 is internal error 200.
int32_t sh_context_status(int32_t result);

// Init hook (the monitor, no error when it exists) and tidy hook (the monitor, and the cached
// console entry, whose module the loader's tidy unloads).
void sh_context_init();
void sh_context_term(ThreadContext* ctx);
