// Program thread-local storage. See xethrst.h.
//
// Owns each program's key block (heap tag 163, on its record's owner list, or on the kept-key list
// once a reset has kept it) and, through the key, every thread's block of the program: a
// TlsBlock header followed by the program's thread-local data.
//
// Invariants: a block is on its thread's list (headed in that thread's call state) exactly when
// its unlisted flag is clear, and its head word then names that list; a block of a deleted key is
// on no thread's list, because the release unlinks every block before it deletes the key.
//
// Locks: the module lock guards every thread's list of program blocks, the blocks' link and head
// words, the unlisted flag and each key's list word. Order: a call-state key's lock (its destroy
// procedure ends the thread's blocks) before the module lock, the module lock before a program
// key's lock, that before the heap lock. The new flag is an atomic word of its own: a thread
// takes it without the module lock, a reset sets it under the lock. A release must not overlap
// the program's use on another thread; the cancel that calls it runs when the program is idle.
#include "rts/loader/xethrst.h"

#include <atomic>
#include <new>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xethrst");

namespace {

enum : uint16_t { kTagProgramKey = 163 };

enum : uint32_t {
  kBlockNew = 0x1,       // the data has not been handed out since the block was made or reset
  kBlockUnlisted = 0x2,  // not yet on its thread's list
};

// A program's key and the owner list its block is on.
struct ProgramKey {
  ThreadKey key;
  MemOwnerList* list;
};

// The head of every program block; the data follow it.
struct alignas(16) TlsBlock {
  TlsBlock* next;  // the thread's list of program blocks
  TlsBlock* prev;
  void** head;     // the list head in the owning thread's call state
  std::atomic<uint32_t> flags;
  MemOwnerList memory;  // the program's thread memory on this thread
  void* data() { return this + 1; }
};
static_assert(sizeof(TlsBlock) % 16 == 0, "the data stay 16-byte aligned");

// Guarded by lock. The lock is constant-initialised, so it is ready before the init hook lists it.
struct XeThrstState {
  RtMutex lock;
  // Keys that a reset kept: off their record's owner list, which the cancel that resets them frees
  // right afterwards.
  MemOwnerList kept_keys;
};
constinit XeThrstState g{};

struct ModuleLock : RtMutexHold {
  ModuleLock() : RtMutexHold(&g.lock) {}
};

ProgramKey* key_of(const ProgramRecord* r) { return static_cast<ProgramKey*>(r->tls_key); }

void block_create(ThreadRecord**, void* block, void*) {
  auto* b = new (block) TlsBlock{};
  b->flags.store(kBlockNew | kBlockUnlisted, std::memory_order_relaxed);
}

// Runs whoever frees the block: the thread's memory goes with it.
void block_destroy(ThreadRecord**, void* block, void*) {
  mm_free_list(&static_cast<TlsBlock*>(block)->memory, 1);
}

void push(void** head, TlsBlock* b) {
  RT_CHECK(rt_mutex_held(&g.lock));
  b->head = head;
  b->prev = nullptr;
  b->next = static_cast<TlsBlock*>(*head);
  if (b->next) b->next->prev = b;
  *head = b;
}

void unlink(TlsBlock* b) {
  RT_CHECK(rt_mutex_held(&g.lock));
  if (b->prev) {
    b->prev->next = b->next;
  } else {
    *b->head = b->next;
  }
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
}

// The calling thread's block of the program, made on first use and put on the thread's list.
TlsBlock* block_get(ThreadContext* ctx, ProgramHeader* header) {
  if (!ctx) ctx = rt_thread_context();
  ProgramRecord* r = header->record;
  void* block = r && r->tls_key ? rt_thread_block_get(&key_of(r)->key, &ctx->owner, nullptr) : nullptr;
  if (!block) rt_internal_error(200, 0, rt_module_version, __FILE__, 169);
  auto* b = static_cast<TlsBlock*>(block);
  // Only the owning thread clears the flag, so it cannot change between the test and the push.
  if (b->flags.load(std::memory_order_acquire) & kBlockUnlisted) {
    // Made before the module lock: making it takes the call-state key's lock, which that key's
    // destroy procedure holds when it takes the module lock.
    ThreadCallState* cs = xe_call_state(ctx);
    ModuleLock lock;
    push(&cs->program_blocks, b);
    b->flags.fetch_and(~kBlockUnlisted, std::memory_order_release);
  }
  return b;
}

}  // namespace

void xe_prog_tls_key_create(ProgramHeader* header, uint32_t size) {
  ProgramRecord* r = header->record;
  RT_CHECK(r != nullptr);
  if (r->tls_key) return;
  void* memory = mm_alloc(sizeof(ProgramKey), &r->owned, nullptr, 1, kTagProgramKey);
  if (!memory) zKt_execerr(105);
  auto* pk = new (memory) ProgramKey{};
  pk->list = &r->owned;
  rt_thread_key_create(&pk->key, sizeof(TlsBlock) + size, block_create, block_destroy, header);
  r->tls_key = pk;
}

void* xe_prog_tls_get(ThreadContext* ctx, ProgramHeader* header, int* is_new) {
  TlsBlock* b = block_get(ctx, header);
  *is_new = (b->flags.fetch_and(~kBlockNew, std::memory_order_acq_rel) & kBlockNew) ? 1 : 0;
  return b->data();
}

// Handing out the memory list leaves the new flag alone: it tells whether the data were handed
// out, and the program's own get still has to see it to initialise them.
MemOwnerList* xe_prog_thread_mem_list(ThreadContext* ctx, ProgramHeader* header) {
  ProgramRecord* r = header->record;
  if (!r || !r->tls_key) {
    rt_monitor_create(&header->monitor, kMonNoError);
    MonitorHold hold(header->monitor, true);
    if (header->state & kHdrInitData) return nullptr;
    xe_prog_tls_key_create(header, 0);
  }
  return &block_get(ctx, header)->memory;
}

void xe_prog_tls_release(ThreadContext*, ProgramHeader* header, int mode) {
  ProgramRecord* r = header->record;
  if (!r) return;
  ModuleLock lock;
  if (!r->tls_key) return;
  ProgramKey* pk = key_of(r);
  ThreadKey* key = &pk->key;
  if (mode == 0) r->tls_key = nullptr;
  RT_CHECK(rt_thread_key_lock(key));
  if (mode != 0) {
    for (void* block = rt_thread_key_next_block(key, nullptr); block;
         block = rt_thread_key_next_block(key, block)) {
      auto* b = static_cast<TlsBlock*>(block);
      mm_free_list(&b->memory, 1);
      b->flags.fetch_or(kBlockNew, std::memory_order_release);
    }
    rt_thread_key_unlock(key);
    // The cancel that resets frees the record's owner list next; the key must outlive it.
    if (pk->list == &r->owned) {
      mm_move_block(pk, &r->owned, &g.kept_keys);
      pk->list = &g.kept_keys;
    }
    return;
  }
  // Freeing a block changes the key's list: start again from its first block each time.
  while (void* block = rt_thread_key_next_block(key, nullptr)) {
    auto* b = static_cast<TlsBlock*>(block);
    mm_free_list(&b->memory, 1);
    if (!(b->flags.load(std::memory_order_relaxed) & kBlockUnlisted)) unlink(b);
    rt_thread_block_free_locked(key, block, nullptr);
  }
  // With no block left the delete cannot be refused; it ends our hold with the key's lock.
  RT_CHECK(rt_thread_key_delete(key) == 0);
  mm_free(pk, pk->list, 0);
}

void xe_prog_tls_thread_end(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context_peek();
  if (!ctx) return;
  auto* cs = static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState));
  if (!cs) return;
  ModuleLock lock;
  while (auto* b = static_cast<TlsBlock*>(cs->program_blocks)) {
    unlink(b);
    rt_thread_block_free(b, nullptr);
  }
}

void rt_program_tls_release(ThreadContext* ctx, ProgramRecord* record, uint32_t flags) {
  xe_prog_tls_release(ctx, record->header, static_cast<int>(flags));
}

void xe_thrst_init() { rt_mutex_init(&g.lock); }
void xe_thrst_tidy(ThreadContext*) { rt_mutex_delete(&g.lock); }
