// Thread keys. See rtthrlc.h.
#include "rts/core/rtthrlc.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/opthrky.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"

RT_MODULE_VERSION("rtthrlc");

namespace {

void* block_of(ThreadBlockHeader* h) { return h + 1; }

// Key records are never given back to the system: a thread from outside in no call may have
// read a key's record just before the run unit's end deletes the key, and read it again after.
// A deleted record waits on a retired queue (its lock still usable) before it is reused, so such
// a thread reads what it read before, and finds the key deleted or made anew under the lock.
constexpr size_t kRetiredKeysKept = 32;

struct KeyRecords {
  OsCritSec lock;
  std::deque<ThreadKeyRecord*> retired;
  // Every record made, so that each stays reachable: a key whose delete was refused is made
  // anew over its record at the next run unit, and a key of static storage is never deleted.
  std::vector<ThreadKeyRecord*> made;
};

KeyRecords& key_records() {
  static KeyRecords* records = new KeyRecords;
  return *records;
}

ThreadKeyRecord* key_record_new() {
  KeyRecords& k = key_records();
  ThreadKeyRecord* rec = nullptr;
  ow_cs_enter(&k.lock);
  if (k.retired.size() > kRetiredKeysKept) {
    rec = k.retired.front();
    k.retired.pop_front();
  }
  if (!rec) {
    rec = static_cast<ThreadKeyRecord*>(std::malloc(sizeof(ThreadKeyRecord)));
    try {
      if (rec) k.made.push_back(rec);
    } catch (const std::bad_alloc&) {
      std::free(rec);
      rec = nullptr;
    }
  }
  ow_cs_leave(&k.lock);
  if (rec) new (rec) ThreadKeyRecord{};
  return rec;
}

void key_record_retire(ThreadKeyRecord* rec) {
  KeyRecords& k = key_records();
  ow_cs_enter(&k.lock);
  try {
    k.retired.push_back(rec);
  } catch (const std::bad_alloc&) {
    // Left unlisted: the record is lost, never freed under a reader.
  }
  ow_cs_leave(&k.lock);
}

void unlink_block(ThreadKeyRecord* rec, ThreadBlockHeader* h) {
  if (h->prev) {
    h->prev->next = h->next;
  } else {
    rec->first = h->next;
  }
  if (h->next) h->next->prev = h->prev;
}

}  // namespace

// Everything else rt_thread_block_get does: kill point, errors, and the making of a missing block.
[[gnu::noinline]] static void* block_get_full(ThreadKey* key, ThreadRecord** owner, void* argument);

ThreadKey* rt_thread_key_create(ThreadKey* key, size_t block_size, ThreadBlockProc create,
                                ThreadBlockProc destroy, void* user_data) {
  key->record = nullptr;
  key->state.store(kKeyInUse, std::memory_order_relaxed);
  ThreadKeyRecord* rec = key_record_new();
  if (!rec) zKt_execerr(105);
  rt_mutex_init(&rec->lock);
  if (!op_tls_ops.create || op_tls_ops.create(&rec->number) != kTlsOk) {
    rt_mutex_delete(&rec->lock);
    key_record_retire(rec);
    zKt_execerr(108);
  }
  rec->create = create;
  rec->destroy = destroy;
  rec->block_size = block_size;
  rec->user_data = user_data;
  rec->first = nullptr;
  key->record = rec;
  return key;
}

// The block of a key, made when missing. The common case, a block the thread has, reads the slot
// straight from the thread's vector; the rest goes the full way.
void* rt_thread_block_get(ThreadKey* key, ThreadRecord** owner, void* argument) {
  if (ow_kills_pending.load(std::memory_order_relaxed) == 0) {
    const ThreadKeyRecord* rec = key->record;
    if (rec && key->state.load(std::memory_order_acquire) != kKeyDeleted) {
      if (void* slot = op_tls_value(rec->number)) return block_of(static_cast<ThreadBlockHeader*>(slot));
    }
  }
  return block_get_full(key, owner, argument);
}

static void* block_get_full(ThreadKey* key, ThreadRecord** owner, void* argument) {
  ow_kill_point();
  // A thread whose context the thread reset freed while it ran on outside the run time is killed
  // and ending: it stops here rather than read its slots.
  if (ThreadRecord* self = ow_thread_record_peek();
      self && self->context_freed.load(std::memory_order_seq_cst)) {
    ow_thread_park();
  }
  ThreadKeyRecord* rec = key->record;
  void* slot = nullptr;
  if (!rec || key->state.load(std::memory_order_acquire) == kKeyDeleted || !op_tls_ops.get ||
      op_tls_ops.get(rec->number, &slot) != kTlsOk) {
    zKt_execerr(198);
  }
  if (slot) return block_of(static_cast<ThreadBlockHeader*>(slot));

  ThreadRecord* self = nullptr;
  if (!owner) {
    self = ow_thread_record_get();
    owner = &self;
  }
  rt_mutex_enter(&rec->lock);
  if (key->state.load(std::memory_order_relaxed) == kKeyDeleted || key->record != rec) {
    // Deleted, or deleted and made anew, since the record was read: look again.
    rt_mutex_leave(&rec->lock);
    return block_get_full(key, owner == &self ? nullptr : owner, argument);
  }
  auto* h = static_cast<ThreadBlockHeader*>(
      mm_alloc(sizeof(ThreadBlockHeader) + rec->block_size, nullptr, nullptr, 1, kTagThreadBlock));
  if (!h) {
    rt_mutex_leave(&rec->lock);
    zKt_execerr(105);
  }
  if (int rc = op_tls_ops.set(rec->number, h); rc != kTlsOk) {
    // Listed but unreachable, the block would be made anew on every call.
    mm_free(h, nullptr, 0);
    rt_mutex_leave(&rec->lock);
    zKt_execerr(rc == kTlsNoMemory ? 105 : 198);
  }
  h->owner = *owner;
  h->key = key;
  h->prev = nullptr;
  h->next = rec->first;
  if (rec->first) rec->first->prev = h;
  rec->first = h;
  void* block = block_of(h);
  if (rec->create) rec->create(owner, block, argument ? argument : rec->user_data);
  rt_mutex_leave(&rec->lock);
  return block;
}

void* rt_thread_block_peek(ThreadKey* key) {
  ThreadKeyRecord* rec = key->record;
  if (!rec || key->state.load(std::memory_order_acquire) == kKeyDeleted || !op_tls_ops.get) {
    return nullptr;
  }
  void* slot = nullptr;
  if (op_tls_ops.get(rec->number, &slot) != kTlsOk || !slot) return nullptr;
  return block_of(static_cast<ThreadBlockHeader*>(slot));
}

void rt_thread_block_free_locked(ThreadKey* key, void* block, void* argument) {
  ThreadKeyRecord* rec = key->record;
  RT_CHECK(rt_mutex_held(&rec->lock));
  ThreadRecord* self = ow_thread_record_get();
  ThreadBlockHeader* h = rt_thread_block_header(block);
  if (rec->destroy) rec->destroy(&self, block, argument ? argument : rec->user_data);
  unlink_block(rec, h);
  // Another thread's slot is left alone: only that thread may write its vector. The slot is
  // cleared in every thread when the key number is given back.
  if (h->owner == self) {
    op_tls_ops.set(rec->number, nullptr);
  } else {
    op_tls_epoch.fetch_add(1, std::memory_order_acq_rel);
  }
  mm_free(h, nullptr, 1);
}

int rt_thread_block_free(void* block, void* argument) {
  ThreadKey* key = rt_thread_block_header(block)->key;
  if (key->state.load(std::memory_order_acquire) == kKeyDeleted) return kKeyDeleted;
  rt_mutex_enter(&key->record->lock);
  rt_thread_block_free_locked(key, block, argument);
  rt_mutex_leave(&key->record->lock);
  return static_cast<int>(key->state.load(std::memory_order_relaxed));
}

int rt_thread_block_discard(void* block) { return rt_thread_block_free(block, block); }

int rt_thread_key_delete(ThreadKey* key) {
  ThreadKeyRecord* rec = key->record;
  if (!rec || key->state.load(std::memory_order_acquire) == kKeyDeleted) return 0;
  rt_mutex_enter(&rec->lock);
  ThreadRecord* self = ow_thread_record_peek();
  ThreadBlockHeader* first = rec->first;
  if (first && (first->next || first->owner != self)) {
    key->state.store(kKeyRefused, std::memory_order_release);
    rt_mutex_leave(&rec->lock);
    return 1;
  }
  if (first) {
    if (rec->destroy) rec->destroy(&first->owner, block_of(first), rec->user_data);
    op_tls_ops.set(rec->number, nullptr);
    rec->first = nullptr;
    mm_free(first, nullptr, 1);
  }
  key->state.store(kKeyDeleted, std::memory_order_release);
  rt_mutex_leave(&rec->lock);
  rt_mutex_delete(&rec->lock);
  op_tls_ops.del(rec->number);
  key->record = nullptr;
  key_record_retire(rec);
  return 0;
}

int rt_thread_key_lock(ThreadKey* key) {
  ThreadKeyRecord* rec = key->record;
  if (!rec || key->state.load(std::memory_order_acquire) != kKeyInUse) return 0;
  rt_mutex_enter(&rec->lock);
  return 1;
}

void rt_thread_key_unlock(ThreadKey* key) { rt_mutex_leave(&key->record->lock); }

void* rt_thread_key_next_block(ThreadKey* key, void* block) {
  ThreadBlockHeader* h = block ? rt_thread_block_header(block)->next : key->record->first;
  return h ? block_of(h) : nullptr;
}

void rt_thread_key_mutex_unlink(ThreadKey* key) { rt_mutex_unlink(&key->record->lock); }
void rt_thread_key_mutex_relink(ThreadKey* key) { rt_mutex_relink(&key->record->lock); }
