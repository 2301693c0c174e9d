// Thread keys: one kind of per-thread block each (size, create and destroy procedures).
//
// A key owns its blocks: every block made for any thread is on the key's list (newest first) until
// freed, so a module can visit or free every thread's block. The key's lock guards that list and
// the making and freeing of blocks; finding an existing block takes no lock. Lock order: a key's
// lock before the heap lock; the process key's lock before any other key's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"
#include "rts/core/rtmutex.h"

struct ThreadRecord;
struct ThreadKey;

// A block procedure: (owner word address, block, argument). The owner word holds the ThreadRecord
// of the thread the call is made for; the argument is the call's, else the key's user data.
using ThreadBlockProc = void (*)(ThreadRecord** owner, void* block, void* argument);

struct ThreadBlockHeader {
  ThreadBlockHeader* next;  // older block of the key
  ThreadBlockHeader* prev;  // newer block, null for the first
  ThreadRecord* owner;      // the thread the block was made for
  ThreadKey* key;           // so a block can be freed from its address alone
};
static_assert(sizeof(ThreadBlockHeader) % 16 == 0, "blocks stay 16-byte aligned");

struct ThreadKeyRecord {
  RtMutex lock;
  uint32_t number;  // facility key number holding each thread's block header
  ThreadBlockProc create;
  ThreadBlockProc destroy;
  size_t block_size;
  void* user_data;
  ThreadBlockHeader* first;
};

enum : uint32_t {
  kKeyInUse = 0,
  kKeyRefused = 1,  // a delete was refused: blocks still served, rt_thread_key_lock refused
  kKeyDeleted = 2,
};

struct ThreadKey {
  ThreadKeyRecord* record = nullptr;  // null until created
  std::atomic<uint32_t> state{0};
};

// Creates the key: errors 105 (no memory) and 108 (no key number) are fatal.
ThreadKey* rt_thread_key_create(ThreadKey* key, size_t block_size, ThreadBlockProc create,
                                ThreadBlockProc destroy, void* user_data);
// Returns 0 when deleted, 1 when refused because another thread still holds a block.
int rt_thread_key_delete(ThreadKey* key);

// The calling thread's block of key, made zero-filled with its create procedure run on first use.
// A null owner stands for the calling thread. Errors 198 (deleted key), 105 (no memory) are fatal.
extern "C" ZK_API void* rt_thread_block_get(ThreadKey* key, ThreadRecord** owner, void* argument);
// The calling thread's block, or null when it has none or the key is deleted; never makes one.
extern "C" ZK_API void* rt_thread_block_peek(ThreadKey* key);
// Frees a block through its key: returns the key's state after freeing, or 2 when the key is
// deleted (nothing freed).
int rt_thread_block_free(void* block, void* argument);
// The same with the key's lock held by the caller.
void rt_thread_block_free_locked(ThreadKey* key, void* block, void* argument);
// Frees a block handing the block itself to the destroy procedure as argument.
extern "C" ZK_API int rt_thread_block_discard(void* block);

// Returns 1 with the key's lock held, 0 when the key has no record or is not in use.
int rt_thread_key_lock(ThreadKey* key);
void rt_thread_key_unlock(ThreadKey* key);
// The key's first block for null, else the block after the given one; null at the end. The caller
// holds the key's lock.
void* rt_thread_key_next_block(ThreadKey* key, void* block);
// Takes the key's lock out of, and back into, the list of all run-time mutexes.
void rt_thread_key_mutex_unlink(ThreadKey* key);
void rt_thread_key_mutex_relink(ThreadKey* key);

inline ThreadBlockHeader* rt_thread_block_header(void* block) {
  return static_cast<ThreadBlockHeader*>(block) - 1;
}
