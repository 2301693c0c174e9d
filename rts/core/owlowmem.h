// Low storage: memory below 4 GB, for blocks whose address goes into a 4-byte address field, and the
// one pair of helpers that store and read such fields.
//
// Owns every low block it hands out and the table of live low blocks. Invariants: every address
// it returns lies, with the whole block, below 4 GB; every live block is in the table exactly once;
// a 4-byte address field only ever receives an address through ow_addr32_put, which refuses one
// that does not fit instead of truncating it. One lock, a leaf, guards the table: it is taken
// with any other lock held and no other lock is taken under it.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns size bytes (zero-filled, 16-byte aligned) that lie wholly below 4 GB, or null when size
// is 0 or no such memory can be had. May block on the table lock; takes no other lock.
void* ow_low_alloc(size_t size);
// Returns whole zero-filled pages (at least size bytes, page-aligned) lying wholly below limit, or
// null when size is 0 or none can be had. A limit of 2 GB or more asks the system for its low
// placement (capped at 4 GB); a lower limit is met by mapping a free region found in the process's
// map below it, never over an existing mapping. A mapping that reaches the limit is released, never
// used. The block is a live low block: ow_low_free, ow_low_owns and ow_addr32_get accept it. Takes
// the table lock; may block on it.
void* ow_low_alloc_below(size_t size, uint64_t limit);
// Frees a block of ow_low_alloc or ow_low_alloc_below; null does nothing. Returns false (and frees nothing) for an
// address that is not the start of a live low block.
bool ow_low_free(void* p);
// True when [p, p + size) lies inside one live low block.
bool ow_low_owns(const void* p, size_t size);

// Stores p in the 4-byte field (native order; null stores 0). Returns false, leaving the field
// as it was, when p is not below 4 GB.
bool ow_addr32_put(void* field, const void* p);
// Reads the 4-byte field back as an address: null for 0 and for an address that is not inside a
// live low block (the field came from outside or its block was freed).
void* ow_addr32_get(const void* field);

// Test seam: the mapping procedure (mmap's arguments and result). Tests replace it to make the
// system answer with memory above 4 GB or fail; null restores the system's.
using OwLowMapProc = void* (*)(void* hint, size_t length, int prot, int flags, int fd, long offset);
void ow_low_set_map_proc(OwLowMapProc proc);
