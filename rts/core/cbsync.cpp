// The shared machinery of the synchronisation-object families. See cbsync.h.
#include "rts/core/cbsync.h"

#include <new>

#include "rts/core/mmkey.h"
#include "rts/core/rtthred.h"
#include "rts/loader/xecall.h"

// Carries a family's handle blocks from allocation to free: a block is registered as live,
// published with its open magic at the front of the list, counted in by its users, then marked
// closed and freed. The family lock, usable only between init and tidy, keeps a routine's handle
// check and the closing mark apart. The held-object call stands beside this and works through the
// thread module's hooks.
RT_MODULE_VERSION("cbsync");

int sync_check(const SyncFamily* f, void* handle) {
  if (!handle) return kSyncBadHandle;
  switch (rt_live_check(handle, f->kind)) {
    case kLiveOpen: break;
    case kLiveClosed: return kSyncClosed;
    default: return kSyncBadHandle;
  }
  // The magic is read only once the registry reports the handle open. A semaphore block allocated
  // but not yet published still has magic 0, which matches neither mark, and gives 1001.
  uint32_t magic = sync_magic(f, static_cast<SyncLink*>(handle));
  if (magic == f->open_magic) return kSyncOk;
  return magic == f->closed_magic ? kSyncClosed : kSyncBadHandle;
}

SyncLink* sync_alloc(SyncFamily* f, size_t size, uint16_t tag) {
  void* block = mm_alloc(size, nullptr, nullptr, 1, tag);
  if (!block) return nullptr;
  // An unregistered block would fail its handle checks, so the memory goes back and the caller
  // sees null.
  if (!rt_live_add(block, f->kind)) {
    mm_free(block, nullptr, 0);
    return nullptr;
  }
  return static_cast<SyncLink*>(block);
}

int sync_enter(SyncFamily* f, void* handle) {
  if (!handle) return kSyncBadHandle;
  RtMutexHold hold(&f->lock);
  if (int s = sync_check(f, handle)) return s;
  // Counted under the same hold as the check, so no close can come between them and free the
  // block.
  sync_users(f, static_cast<SyncLink*>(handle)).fetch_add(1, std::memory_order_relaxed);
  return kSyncOk;
}

// A check under the family lock either finds the block live, and then allocated until the lock is
// free, or finds it closed without reading it.
void sync_free(SyncFamily* f, SyncLink* block) {
  {
    RtMutexHold hold(&f->lock);
    sync_magic(f, block) = f->closed_magic;
    rt_live_close(block, f->kind);
  }
  mm_free(block, nullptr, 0);
}

void sync_publish(SyncFamily* f, SyncLink* block) {
  sync_magic(f, block) = f->open_magic;
  sync_relist(f, block);
}

void sync_relist(SyncFamily* f, SyncLink* block) {
  RtMutexHold hold(&f->lock);
  block->prev = nullptr;
  block->next = f->head;
  if (f->head) f->head->prev = block;
  f->head = block;
}

void sync_unlink_locked(SyncFamily* f, SyncLink* block) {
  if (block->prev) block->prev->next = block->next;
  else f->head = block->next;
  if (block->next) block->next->prev = block->prev;
  block->next = block->prev = nullptr;
}

void sync_wake_all(SyncFamily* f, void (*wake)(SyncLink* block)) {
  // Before init and after tidy there is no lock to take.
  if (!f->initialised) return;
  RtMutexHold hold(&f->lock);
  for (SyncLink* l = f->head; l; l = l->next) wake(l);
}

void sync_family_init(SyncFamily* f) {
  if (f->initialised) return;
  rt_mutex_init(&f->lock);
  f->head = nullptr;
  f->initialised = true;
}

void sync_family_tidy(SyncFamily* f, int (*close)(SyncLink* block)) {
  if (!f->initialised) return;
  for (;;) {
    SyncLink* block;
    {
      RtMutexHold hold(&f->lock);
      block = f->head;
      if (!block) break;
      // Popped before its close, so a block whose close fails is not met again and the loop ends.
      f->head = block->next;
      if (f->head) f->head->prev = nullptr;
      block->next = block->prev = nullptr;
    }
    close(block);  // a block whose object cannot be closed stays allocated
  }
  f->initialised = false;
  rt_mutex_delete(&f->lock);
}

bool sync_held_kept() { return rt_thread_hooks.held_objects.get() != nullptr; }

int sync_held(ThreadContext* ctx, int operation, CbHeldNode* object, CbHeldProc procedure) {
  // Each hook is read once: the tidy may withdraw it in between.
  auto held = rt_thread_hooks.held_objects.get();
  if (!held) return kSyncOk;
  if (auto make = rt_thread_hooks.make_record.get(); !ctx->cobol_thread && make) {
    ctx->cobol_thread = make(ctx);
    // Runs just for a record made here; a thread that already has one skips both hooks.
    if (auto created = rt_thread_hooks.context_created.get(); ctx->cobol_thread && created) {
      created(ctx, ctx->cobol_thread);
    }
  }
  // Reached without a record when the make hook is absent or returned null.
  if (!ctx->cobol_thread) return kSyncNoMemory;
  return held(ctx->cobol_thread, operation, object, reinterpret_cast<void*>(procedure));
}

ThreadContext* sync_caller() { return xe_caller_context().ctx; }
