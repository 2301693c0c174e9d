// The run-time heap: blocks with an allocation-site tag and a size, optionally on an owner list
// (freed all at once) and with a destructor; the process-wide limit; executable code blocks; and
// the checking aids chosen by the memory strategy word (guard bytes, a ring of freed blocks kept
// filled with a pattern, page-guarded blocks, a whole-heap check on every call).
//
// Owns every block it hands out, the two block index tables (code blocks, everything else) and the
// thread caches: every indexed block is in exactly one table entry, whose number its flag word
// holds, and a listed block is on exactly one owner list. One heap lock, a listed RtMutex,
// serialises every operation but one: with strategy 0, an unlisted block of up to 4 KiB is
// allocated and freed through its thread's cache (freed blocks, reserved index entries, and a quota
// of bytes already counted in the total) without the lock. The total is the locked count less the
// caches' unused quotas; operations that read other threads' blocks or entries, or take quotas
// back, pause the fast paths under the heap lock. An ending thread hands its cache to the heap
// without the lock; the next lock holder releases it. Destructors run with the heap lock held. It
// is taken after any module lock and before none but the operating system's; the thread reset
// takes it after the process key's lock.
//
// Block layout: [front guard] header [flag word] data [back guard]. The header area (front guard,
// header, flag word) is a multiple of 16 bytes, so data are 16-byte aligned; the flag word, just
// before the data, says how far back the header is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmem.h"
#include "rts/core/rtexport.h"

struct MemBlockHeader;
// An owner list: a word holding the newest block's header, null when empty.
using MemOwnerList = MemBlockHeader*;
using MemDestructor = void (*)(void* data);

// Allocation-site tags of the core.
enum : uint16_t {
  kTagCode = 1,
  kTagIndexTable = 2,
  kTagRing = 3,
  kTagThreadKey = 182,
  kTagThreadBlock = 183,
  kTagMonitor = 185,
  kTagEventNode = 200,
  kTagDefaultHeap = 10027,
};

// Strategy word bits.
enum : uint32_t {
  kMemGuards = 0x00000001,
  kMemRing = 0x00000002,
  kMemRingReuse = 0x00000004,
  kMemPageGuardProgram = 0x00200000,  // tags 50 to 65
  kMemPageGuardListed = 0x00400000,   // tags 1, 154, 164, 322, 410, 411
  kMemPageGuardAll = 0x00800000,
  kMemNoIndex = 0x40000000,
  kMemCheckAlways = 0x80000000,
  kMemRefused = 0x3F1FFFF8,
};

enum : int {
  kMemOk = 0,
  kMemNoMemory = 1000,
  kMemBadRequest = 1009,
};

// Damage kinds of a report.
enum : int {
  kDamageFrontGuard = 0,
  kDamageBackGuard = 1,
  kDamageHeader = 2,
  kDamageFill = 3,
  kDamageNotFound = 4,
  kDamageSystemHeap = 5,
};

// What validation found: flags 0x1 address given, 0x2 guard damaged, 0x4 tag given, 0x8 size
// given, 0x10 freed-block fill damaged, 0x20 a system heap failed its validation.
struct MemValidation {
  uint32_t flags;
  uint32_t tag;
  uint64_t size;
  void* address;
};

// Returns size bytes (zero-filled when zero is set), listed on owner when given, or null when
// size is 0 or above 0x7FFFFFFF, the limit would be passed, or no memory. A destructor is kept only
// for a listed block.
extern "C" ZK_API void* mm_alloc(size_t size, MemOwnerList* owner, MemDestructor destructor,
                                 int zero, uint16_t tag);
// Frees a block; a listed block must be freed with its list, and only listed blocks may be.
// call_destructor runs its destructor. Null data does nothing. This, mm_free_list and
// mm_free_code are release paths: a kill met at the heap lock there waits for the next kill point
// outside, so that destructors and cleanups may free blocks.
extern "C" ZK_API void mm_free(void* data, MemOwnerList* owner, int call_destructor);
// Frees every block of an owner list, running their destructors when asked.
extern "C" ZK_API void mm_free_list(MemOwnerList* owner, int call_destructors);
// Resizes an unlisted block; blocks never shrink (a smaller or equal size returns the same
// address). zero_growth zero-fills the added bytes. Null when no memory or over the limit.
extern "C" ZK_API void* mm_realloc(void* data, size_t size, int zero_growth);
// Moves a listed block from one owner list to the front of another.
void mm_move_block(void* data, MemOwnerList* from, MemOwnerList* to);

// Code blocks: whole pages, written while read-write, then made read-execute by mm_protect_code.
// *size is rounded up to what the pages hold; extra bytes follow the pages and stay read-write.
// low places the whole block below 2 GB (low storage), so that code reaches it through a 32-bit
// absolute operand, which the processor sign-extends.
void* mm_alloc_code(size_t* size, size_t extra, bool low = false);
void mm_free_code(void* data);
// Returns the size of the part made read-execute, 0 on failure.
size_t mm_protect_code(void* data);

// The size asked for when the block was made (or last resized).
size_t mm_block_user_size(void* data);
// The distance from a block's header to its data.
extern "C" ZK_API size_t mm_block_overhead(MemBlockHeader* header);
// The same from the flag word alone; *guard gets the guard size.
extern "C" ZK_API size_t mm_header_size_of(const uint32_t* flag_word, size_t* guard);

// Function 0 reads the strategy word, 1 sets it, 2 reads the ring size, 3 sets it. Returns 0,
// 1009 for a bad request, 1000 when the ring cannot be made.
int mm_strategy(int function, uint32_t* value);
// Checks the heap: what 0x1 the indexed blocks, 0x2 the ring, 0x80000000 compact when clean.
// Returns 0, 1000 with the record filled, or 1009.
int mm_validate(uint32_t what, MemValidation* result);
// 0 means no limit; a limit below the current total makes every further allocation fail.
void mm_set_limit(uint64_t limit);
// The sum of the total sizes of all blocks held.
uint64_t mm_total();
// True when the calling thread holds the heap lock or is inside a call of the heap into the system
// allocator: a fault there may have left either lock held. Takes no lock; async-signal-safe.
bool mm_heap_busy_here();

// The heap lock, for the thread reset (it keeps other threads out of the heap while they end).
void mm_lock();
void mm_unlock();

// Init and tidy hooks.
void mm_module_init_heaps();     // the system heaps
void mm_module_init();           // page size, heap lock, strategy 1
void mm_module_init_strategy();  // the strategy and ring size settings
void mm_module_tidy(struct ThreadContext*);
