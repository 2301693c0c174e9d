// COBOL memory routines: blocks of the run-time heap handed to programs and C callers, each on the
// owner list that the flags and the calling program choose (the program's record, the program's
// thread memory on the calling thread, the calling thread's area, or this module's process list),
// and freed with that owner (cancel, thread end, tidy) or by the free routines. Shared requests go
// to the routines the shared segment installs.
//
// Every block handed out is preceded by two 8-byte words, the first the address of the owner list
// it is on (null for a shared block); so requests are size + 16 and the data stay 16-byte aligned.
//
// Owns the process list (guarded by the heap lock, as every owner list is) and the two cells of
// the shared routines, written only by init hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmem.h"
#include "rts/core/mmkey.h"

struct ThreadContext;
struct CbThreadArea;

// The words before every block handed out.
inline constexpr size_t kCbMemPrefix = 16;

// Allocation-site tags: 50 + the offset of the owner's row.
enum : uint16_t {
  kTagCobolMemory = 50,
};

// The shared routines: allocate size bytes of the shared segment into *data (answers the status)
// and give a block back (an address that is not a block of the segment is ignored).
using CbSharedAlloc = int (*)(uint32_t size, void** data);
using CbSharedFree = int (*)(void* data);
// Installs the shared routines; null for both restores the default, which raises run-time error
// 107 "(I_SHAREDMEM)".
void cb_mem_shared_install(CbSharedAlloc alloc, CbSharedFree free);

// The memory event hook of the event collectors, or null: (operation 1 before and 2 after an
// allocation, 3 before and 4 after a free; derive flag; flags; address; size).
using CbMemEventHook = void (*)(int operation, int derive, uint32_t flags, void* address,
                                size_t size);
extern CbMemEventHook cb_mem_event_hook;

// The context's library-routine area, made on first use.
CbThreadArea* cb_area(ThreadContext* ctx);

// Init hook: the default shared routines. Tidy hook: frees the process list, destructors run.
void cb_mem_init();
void cb_mem_tidy(ThreadContext* ctx);
