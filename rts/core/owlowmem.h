// Low storage: memory below 4 GB, for blocks whose address goes into a 4-byte address field, the
// thunks whose address goes into a 4-byte procedure field, and the one pair of helpers that store
// and read such fields.
//
// Owns every low block and thunk it hands out, the table of live low blocks and the table of
// thunk groups. Invariants: every address it returns lies, with the whole block, below 4 GB; every
// live block is in the table exactly once; a live thunk counts as a live low block of its own (8
// bytes), a freed one as none; a thunk's code is never writable, its target never executable; a
// 4-byte address field only ever receives an address through ow_addr32_put, which refuses one
// that does not fit instead of truncating it. One lock, a leaf, guards both tables: it is taken
// with any other lock held and no other lock is taken under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmem.h"

// ow_low_alloc, ow_low_free, ow_low_owns, ow_addr32_put, ow_addr32_get, ow_low_thunk and
// ow_low_thunk_free are public (cobmem.h). ow_low_alloc and the thunk calls may block on the
// table lock and take no other lock. ow_low_free refuses a thunk; ow_low_thunk_free ignores an
// address that is not a live thunk.

// Returns whole zero-filled pages (at least size bytes, page-aligned) lying wholly below limit, or
// null when size is 0 or none can be had. A limit of 2 GB or more asks the system for its low
// placement (capped at 4 GB); a lower limit is met by mapping a free region found in the process's
// map below it, never over an existing mapping. A mapping that reaches the limit is released, never
// used. The block is a live low block: ow_low_free, ow_low_owns and ow_addr32_get accept it. Takes
// the table lock; may block on it.
void* ow_low_alloc_below(size_t size, uint64_t limit);
// ow_low_free also frees blocks of ow_low_alloc_below.

// Test seam: the mapping procedure (mmap's arguments and result). Tests replace it to make the
// system answer with memory above 4 GB or fail; null restores the system's.
using OwLowMapProc = void* (*)(void* hint, size_t length, int prot, int flags, int fd, long offset);
void ow_low_set_map_proc(OwLowMapProc proc);
