// Thread stores: CBL_TSTORE_CREATE gives a program a handle to an area of a chosen size that each
// thread has its own of (zero-filled on the thread's first CBL_TSTORE_GET); CBL_TSTORE_CLOSE frees
// every thread's area. A handle is a block of the run-time heap, checked in the registry of live
// handles before use; its ticket, a small block on the owner list of the calling program (freed
// with the program's save area) or on this module's process list (flag 0x4, or no calling
// program), closes the store when that list is freed.
//
// Owns the process list, each handle (open until closed: then its key and every thread's block
// are gone) and, through each handle's thread key, the per-thread blocks: two link words, then the
// area. A block is on the list of its thread's CbThreadArea while that area lives; when the area
// goes first (the thread's context is tidied), the area's anchor block detaches the blocks and
// they stay with their key until the store is closed.
//
// Locks: the module lock (an RtMutex) guards the thread lists of blocks and each area's list word;
// nothing is taken while it is held. A key's lock is taken before it. Closing frees the blocks
// under the key's lock before deleting the key, so the deletion is never refused. The uses lock
// (a leaf, taken after the heap lock where both are held) guards each handle's check together with
// its reference count, and a close's claim of the handle. A handle holds one reference while open
// and one for each GET at work; nothing of the store is freed before its last reference goes.
// CBL_TSTORE_CLOSE waits for the GETs counted in; the free of a ticket's list runs under the heap
// lock, which those GETs may need, so the last of them frees the store, and the tidy waits for
// them.
#pragma once

#include "cobmem.h"

struct ThreadContext;

// Init hook: the module lock. Tidy hook (only after the init hook ran): closes every store of the
// process list, waits for the GETs still inside closed stores and deletes the lock; with kills
// pending (a parked thread never ends its GET) the lock and such stores are kept.
void cb_tstore_init();
void cb_tstore_tidy(ThreadContext* ctx);
