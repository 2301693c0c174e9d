// Thread stores. See cbtstor.h.
#include "rts/core/cbtstor.h"

#include <atomic>
#include <new>

#include "rts/core/cbmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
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

struct StoreTicket;

// Not on any owner list: GETs still inside a store when its owner's list is freed keep the handle
// until they end.
struct StoreHandle {
  uint32_t magic;
  // The open store's own reference, and one for each GET between its handle check and its end.
  // Whoever drops the last frees the store's blocks, its key and the handle.
  std::atomic<uint32_t> refs;
  ThreadKey key;
  StoreTicket* ticket;  // guarded by the uses lock; null once a close or the list's free took it
  MemOwnerList* list;   // the list the ticket is on
};

// A store's place on its owner list: the list's free (program cancel, tidy) closes the store.
struct StoreTicket {
  StoreHandle* handle;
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
  RtMutex uses;  // guards a handle's check with its reference count, and a close's claim; a leaf
  MemOwnerList process_list;  // guarded by the heap lock
  std::atomic<uint32_t> closing;  // stores claimed for their close and not yet freed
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
  g.closing.fetch_add(1, std::memory_order_relaxed);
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

// Frees a claimed store once nothing refers to it.
void finish(StoreHandle* h) {
  close_claimed(h);
  mm_free(h, nullptr, 0);
  g.closing.fetch_sub(1, std::memory_order_release);
}

void release(StoreHandle* h) {
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(h);
}

// A GET's reference, given up at the GET's end, also when a kill unwinds it. It counts as a lock
// the thread holds: no kill stops the thread where it stands while it has it (the tidy waits for
// every reference).
class StoreUse {
 public:
  explicit StoreUse(StoreHandle* h) : h_(h) { ow_lock_holds_add(1); }
  ~StoreUse() {
    OwNoUnwind release_path;
    release(h_);
    ow_lock_holds_add(-1);
  }
  StoreUse(const StoreUse&) = delete;
  StoreUse& operator=(const StoreUse&) = delete;

 private:
  StoreHandle* h_;
};

// The ticket's destructor: its owner list is being freed (program cancel, tidy). It runs under the
// heap lock, which a GET may need before it ends, so it cannot wait for the GETs inside the store:
// it gives up the open store's reference, and the last GET to end frees the store.
void ticket_gone(void* data) {
  auto* t = static_cast<StoreTicket*>(data);
  StoreHandle* h;
  {
    RtMutexHold hold(&g.uses);
    h = t->handle;
    if (!h || h->ticket != t) return;
    h->ticket = nullptr;
    h->list = nullptr;
    if (!claim(h)) return;
  }
  release(h);
}

// The heap lock for a scope: a close takes its store's ticket off the list with no list free in
// between.
struct HeapHold {
  HeapHold() { mm_lock(); }
  ~HeapHold() { mm_unlock(); }
  HeapHold(const HeapHold&) = delete;
  HeapHold& operator=(const HeapHold&) = delete;
};

}  // namespace

int CBL_TSTORE_CREATE(void** handle, uint32_t size, uint32_t flags) {
  *handle = nullptr;
  MemOwnerList* list = &g.process_list;
  if (!(flags & kIndependent)) {
    CallerContext cc = xe_caller_context();
    ProgramHeader* header = cc.header();
    if (ProgramRecord* record = header ? hdr_record(header) : nullptr) list = &record->owned;
  }
  auto* h = static_cast<StoreHandle*>(mm_alloc(sizeof(StoreHandle), nullptr, nullptr, 1, kTagStore));
  if (!h) return kNoMemory;
  new (h) StoreHandle{};
  if (!rt_live_add(h, LiveKind::kThreadStore)) {
    mm_free(h, nullptr, 0);
    return kNoMemory;
  }
  rt_thread_key_create(&h->key, sizeof(StoreBlock) + size_t{size}, block_create, block_destroy,
                       nullptr);
  h->refs.store(1, std::memory_order_relaxed);
  {
    HeapHold heap;  // the list is not freed before its ticket names the store
    auto* t = static_cast<StoreTicket*>(
        mm_alloc(sizeof(StoreTicket), list, ticket_gone, 1, kTagStore));
    if (!t) {
      rt_live_close(h, LiveKind::kThreadStore);
      RT_CHECK(rt_thread_key_delete(&h->key) == 0);
      mm_free(h, nullptr, 0);
      return kNoMemory;
    }
    RtMutexHold hold(&g.uses);
    t->handle = h;
    h->ticket = t;
    h->list = list;
    h->magic = kMagicOpen;
  }
  *handle = h;
  return kOk;
}

// The caller's context and area come first: a thread from outside that enters as the run unit
// ends stops in the context's look-up, and must stop holding no reference, or the tidy would wait
// for it for good.
int CBL_TSTORE_GET(void* handle, void** pointer) {
  *pointer = nullptr;
  auto* h = static_cast<StoreHandle*>(handle);
  ThreadContext* ctx = xe_caller_context().ctx;
  CbThreadArea* area = cb_area(ctx);
  if (!anchor(area)) return kNoMemory;
  {
    RtMutexHold hold(&g.uses);
    if (int status = rt_live_check(handle, LiveKind::kThreadStore)) return status;
    h->refs.fetch_add(1, std::memory_order_relaxed);
  }
  StoreUse use(h);  // no kill point lies between the count and the guard
  auto* b = static_cast<StoreBlock*>(rt_thread_block_get(&h->key, &ctx->owner, ctx));
  *pointer = b->area();
  return kOk;
}

// Of two closes at once, one claims the store and the other answers 1002; so does a close after
// the owner list's free claimed it. The GETs already counted in end before the key goes (they take
// no lock a close holds once its ticket is gone).
int CBL_TSTORE_CLOSE(void* handle) {
  auto* h = static_cast<StoreHandle*>(handle);
  {
    HeapHold heap;
    StoreTicket* t;
    MemOwnerList* list;
    {
      RtMutexHold hold(&g.uses);
      if (int status = rt_live_check(handle, LiveKind::kThreadStore)) return status;
      if (!claim(h)) return kLiveClosed;
      t = h->ticket;
      list = h->list;
      h->ticket = nullptr;
      h->list = nullptr;
    }
    if (t) mm_free(t, list, 0);
  }
  while (h->refs.load(std::memory_order_acquire) != 1) ow_yield();
  finish(h);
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
  // GETs still inside stores closed by the free above (or by a program's cancel) free them as they
  // end, and need the module's locks until then. A GET holds its reference only past every place
  // where a thread stops at the run unit's end (a thread from outside stops before it counts
  // itself in, or unwinds out of the GET to its park base); only the thread reset parks a thread
  // inside one: with kills pending the locks are kept and such stores stay.
  while (g.closing.load(std::memory_order_acquire) != 0) {
    if (ow_kills_requested() != 0) return;
    ow_yield();
  }
  g.initialised = false;
  rt_mutex_delete(&g.uses);
  rt_mutex_delete(&g.lock);
}
