// Thread stores. See cbtstor.h.
#include "rts/core/cbtstor.h"

#include <atomic>
#include <new>

#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtlive.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbtstor");

namespace {

enum : uint16_t {
  kTagStore = 399,
  kTagAnchor = 400,
};

enum : uint32_t {
  kMagicOpen = 0x54535452,
  kMagicClosed = 0x54535421,
  kIndependent = 0x4,
};

enum : int {
  kOk = 0,
  kNoMemory = 1000,
};

struct StoreHandle {
  uint32_t magic;
  std::atomic<uint32_t> users;  // GETs between their handle check and their end
  ThreadKey key;
  MemOwnerList* list;  // the owner list the handle is on; null once closed
};

// The head of each thread's block; the area follows.
struct alignas(16) StoreBlock {
  StoreBlock* next;
  StoreBlock** prev_link;  // the word that points at this block; null when on no list
  void* area() { return this + 1; }
};
static_assert(sizeof(StoreBlock) == 16, "the areas stay 16-byte aligned");

struct TstoreState {
  RtMutex lock;
  RtMutex uses;  // guards a handle's check with its user count, and a close's claim; a leaf
  MemOwnerList process_list;  // guarded by the heap lock
  bool initialised;
};
constinit TstoreState g{};

struct ModuleLock : RtMutexHold {
  ModuleLock() : RtMutexHold(&g.lock) {}
};

// The anchor's destructor: the area is being freed (its memory list goes first), so its blocks
// leave the list whose head is about to vanish. Runs under the heap lock; the module lock is a
// leaf, so taking it here is safe. After the module's tidy every store is closed and no thread
// runs, so no block is left and no lock is needed.
void anchor_gone(void* data) {
  auto* area = *static_cast<CbThreadArea**>(data);
  auto detach = [area] {
    for (auto* b = static_cast<StoreBlock*>(area->tstore_blocks); b;) {
      StoreBlock* next = b->next;
      b->next = nullptr;
      b->prev_link = nullptr;
      b = next;
    }
    area->tstore_blocks = nullptr;
    area->tstore_anchor = nullptr;
  };
  if (!g.initialised) return detach();
  ModuleLock lock;
  detach();
}

// The area's anchor, made on its first store block. False when there is no memory.
bool anchor(CbThreadArea* area) {
  if (area->tstore_anchor) return true;
  auto* a = static_cast<CbThreadArea**>(
      mm_alloc(sizeof(CbThreadArea*), &area->memory, anchor_gone, 0, kTagAnchor));
  if (!a) return false;
  *a = area;
  area->tstore_anchor = a;
  return true;
}

// Block procedures of every store's key. create runs for the thread whose context is the argument.
void block_create(ThreadRecord**, void* block, void* argument) {
  auto* ctx = static_cast<ThreadContext*>(argument);
  auto* area = ctx ? static_cast<CbThreadArea*>(rt_context_slot(ctx, kSlotCb)) : nullptr;
  if (!area) rt_thread_context_missing();
  auto* b = new (block) StoreBlock{};
  ModuleLock lock;
  auto** head = reinterpret_cast<StoreBlock**>(&area->tstore_blocks);
  b->next = *head;
  b->prev_link = head;
  if (b->next) b->next->prev_link = &b->next;
  *head = b;
}

void block_destroy(ThreadRecord**, void* block, void*) {
  auto* b = static_cast<StoreBlock*>(block);
  ModuleLock lock;
  if (!b->prev_link) return;
  *b->prev_link = b->next;
  if (b->next) b->next->prev_link = b->prev_link;
  b->prev_link = nullptr;
}

// Claims an open store for its close, under the uses lock: from now on its handle reads closed and
// no GET counts itself in. False when a close claimed it first.
bool claim(StoreHandle* h) {
  if (h->magic != kMagicOpen) return false;
  h->magic = kMagicClosed;
  rt_live_close(h, LiveKind::kThreadStore);
  return true;
}

// Closes a claimed store: every thread's block goes under the key's lock, then the key. A store of
// the process list is closed the same way while other threads still hold blocks: they would
// otherwise keep the key from being deleted.
void close_claimed(StoreHandle* h) {
  if (rt_thread_key_lock(&h->key)) {
    while (void* block = rt_thread_key_next_block(&h->key, nullptr)) {
      rt_thread_block_free_locked(&h->key, block, nullptr);
    }
    rt_thread_key_unlock(&h->key);
  }
  RT_CHECK(rt_thread_key_delete(&h->key) == 0);
}

// The handle's destructor: its owner list is being freed (program cancel, tidy), or the handle by
// its close, which claimed it already.
void store_gone(void* data) {
  auto* h = static_cast<StoreHandle*>(data);
  bool claimed;
  {
    RtMutexHold hold(&g.uses);
    claimed = claim(h);
  }
  if (claimed) close_claimed(h);
}

}  // namespace

int CBL_TSTORE_CREATE(void** handle, uint32_t size, uint32_t flags) {
  *handle = nullptr;
  MemOwnerList* list = &g.process_list;
  if (!(flags & kIndependent)) {
    CallerContext cc = xe_caller_context();
    ProgramHeader* header = cc.header();
    if (ProgramRecord* record = header ? hdr_record(header) : nullptr) list = &record->owned;
  }
  auto* h = static_cast<StoreHandle*>(mm_alloc(sizeof(StoreHandle), list, store_gone, 1, kTagStore));
  if (!h) return kNoMemory;
  new (h) StoreHandle{};
  if (!rt_live_add(h, LiveKind::kThreadStore)) {
    mm_free(h, list, 0);
    return kNoMemory;
  }
  rt_thread_key_create(&h->key, sizeof(StoreBlock) + size_t{size}, block_create, block_destroy,
                       nullptr);
  h->list = list;
  h->magic = kMagicOpen;
  *handle = h;
  return kOk;
}

int CBL_TSTORE_GET(void* handle, void** pointer) {
  *pointer = nullptr;
  auto* h = static_cast<StoreHandle*>(handle);
  {
    RtMutexHold hold(&g.uses);
    if (int status = rt_live_check(handle, LiveKind::kThreadStore)) return status;
    h->users.fetch_add(1, std::memory_order_relaxed);
  }
  OwCountHold use(&h->users);  // to the GET's end, also when a kill unwinds it
  ThreadContext* ctx = xe_caller_context().ctx;
  CbThreadArea* area = cb_area(ctx);
  if (!anchor(area)) return kNoMemory;
  auto* b = static_cast<StoreBlock*>(rt_thread_block_get(&h->key, &ctx->owner, ctx));
  *pointer = b->area();
  return kOk;
}

// Of two closes at once, one claims the store and the other answers 1002. The GETs already counted
// in finish before the key goes (they take no lock a close holds); the handle itself is freed
// last, its destructor finding it claimed.
int CBL_TSTORE_CLOSE(void* handle) {
  auto* h = static_cast<StoreHandle*>(handle);
  MemOwnerList* list;
  {
    RtMutexHold hold(&g.uses);
    if (int status = rt_live_check(handle, LiveKind::kThreadStore)) return status;
    if (!claim(h)) return kLiveClosed;
    list = h->list;
    h->list = nullptr;
  }
  while (h->users.load(std::memory_order_acquire) != 0) ow_yield();
  close_claimed(h);
  mm_free(h, list, 1);
  return kOk;
}

void cb_tstore_init() {
  if (g.initialised) return;
  rt_mutex_init(&g.lock);
  rt_mutex_init(&g.uses);
  g.initialised = true;
}

void cb_tstore_tidy(ThreadContext*) {
  if (!g.initialised) return;
  mm_free_list(&g.process_list, 1);
  g.initialised = false;
  rt_mutex_delete(&g.uses);
  rt_mutex_delete(&g.lock);
}
