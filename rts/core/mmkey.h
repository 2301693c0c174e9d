// The run-time heap: blocks with owner lists, destructors and allocation-site tags.
//
// Owns every block it hands out. A listed block is on exactly one owner list and is freed with
// it. The heap lock serialises the thread reset against allocations; no lock is taken while it
// is held except the operating system's.
//
// This is the least heap the core needs until the full heap (limits, strategies, guards, code
// blocks) arrives behind the same entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

struct MemBlockHeader;
// An owner list: a word holding the newest block's header, null when empty.
using MemOwnerList = MemBlockHeader*;
using MemDestructor = void (*)(void* data);

// Allocation-site tags of the core.
enum : uint16_t {
  kTagThreadKey = 182,
  kTagThreadBlock = 183,
  kTagMonitor = 185,
  kTagEventNode = 200,
};

// Returns size bytes (zero-filled when zero is set), listed on owner when given, or null when no
// memory. A destructor is kept only for a listed block.
extern "C" ZK_API void* mm_alloc(size_t size, MemOwnerList* owner, MemDestructor destructor,
                                 int zero, uint16_t tag);
// Frees a block; a listed block must be freed with its list. call_destructor runs its destructor.
extern "C" ZK_API void mm_free(void* data, MemOwnerList* owner, int call_destructor);
// Resizes an unlisted block; blocks never shrink (a smaller or equal size returns the same
// address). zero_growth zero-fills the added bytes. Null when no memory.
extern "C" ZK_API void* mm_realloc(void* data, size_t size, int zero_growth);
// Frees every block of an owner list, newest first.
extern "C" ZK_API void mm_free_list(MemOwnerList* owner, int call_destructors);

// The heap lock, for the thread reset (it keeps other threads out of the heap while they end).
void mm_lock();
void mm_unlock();

// Init and tidy hooks.
void mm_module_init();
void mm_module_tidy(struct ThreadContext*);
