// Data contexts. See rtcdc.h.
#include "rts/io/rtcdc.h"

#include <cstring>

#include "rts/core/rtbmar.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("rtcdc");

constinit Monitor* rt_cdc_monitor = nullptr;

namespace {

constexpr uint32_t kInitialCapacity = 8;
constexpr uint32_t kInitialContexts = 8;
constexpr int kCancelFlagsKeep = 0x40;       // the cancel leaves the program and its arrays
constexpr int kCancelFlagsLogical = 0x46;    // the same, as a logical cancel
constexpr uint32_t kDetachKeep = 0x1;
constexpr uint32_t kDetachAll = 0x2;

int zero_entries(void* items, uint32_t first, uint32_t count) {
  std::memset(static_cast<DataContextEntry*>(items) + first, 0, size_t{count} * sizeof(DataContextEntry));
  return 1;
}
constexpr GrowArrayProcs kEntryProcs{zero_entries, nullptr};

int store_entry(void* element, void* item, int32_t) {
  *static_cast<DataContextEntry*>(element) = DataContextEntry{*static_cast<uint32_t*>(item), 0, 0};
  return 1;
}
void clear_entry(void* element, int32_t) { *static_cast<DataContextEntry*>(element) = DataContextEntry{}; }
constexpr BitmapArrayProcs kSlotProcs{store_entry, clear_entry};

// Guarded by rt_cdc_monitor.
struct CdcState {
  BitmapArray table;
  bool made;
};
constinit CdcState g{};

class CdcLock : public MonitorHold {
 public:
  CdcLock() : MonitorHold(rt_cdc_monitor, true) {}
};

DataContextEntry* entry(int32_t index) {
  return static_cast<DataContextEntry*>(g.table.elements.items) + index;
}

// The index of a live context with a non-zero key, or -1.
int32_t find(uint32_t key) {
  if (!g.made) return -1;
  for (uint32_t i = 1; i < g.table.elements.count; ++i) {
    const DataContextEntry* e = entry(static_cast<int32_t>(i));
    if (e->key == key && !(e->flags & kCdcGoing)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The index of a new context, or -1 without memory.
int32_t add(uint32_t key, uint32_t flags) {
  if (!g.made) return -1;
  const int32_t index = rt_bmarray_add(&g.table, &key);
  if (index >= 0) entry(index)->flags = flags;
  return index;
}

// --- A thread's counts: word 0 the capacity, then one attach count per context index, then one
// count per context index of the thread's live frames whose data block is that context's. ------

RtThreadArea* area_peek(ThreadContext* ctx) {
  return static_cast<RtThreadArea*>(rt_context_slot(ctx, kSlotRt));
}

// The thread's area, made on first use. Taken before rt_cdc_monitor: making it takes the key's
// lock, which comes first.
RtThreadArea* area_of(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotRt);
  if (!slot) slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  return static_cast<RtThreadArea*>(slot);
}

uint32_t* counts_of(RtThreadArea* a) { return static_cast<uint32_t*>(a->array); }

uint32_t* count_at(RtThreadArea* a, int32_t index) {
  uint32_t* c = counts_of(a);
  return c && static_cast<uint32_t>(index) < c[0] ? &c[1 + index] : nullptr;
}

uint32_t* frames_at(RtThreadArea* a, int32_t index) {
  uint32_t* c = counts_of(a);
  return c && static_cast<uint32_t>(index) < c[0] ? &c[1 + c[0] + index] : nullptr;
}

uint32_t attached(RtThreadArea* a, int32_t index) {
  const uint32_t* c = count_at(a, index);
  return c ? *c : 0;
}

uint32_t frames_in(RtThreadArea* a, int32_t index) {
  const uint32_t* c = frames_at(a, index);
  return c ? *c : 0;
}

bool counts_cover(RtThreadArea* a, int32_t index) {
  if (count_at(a, index)) return true;
  uint32_t* c = counts_of(a);
  const uint32_t old = c ? c[0] : 0;
  uint32_t capacity = c ? c[0] : kInitialCapacity;
  while (capacity <= static_cast<uint32_t>(index)) capacity *= 2;
  const size_t bytes = (2 * size_t{capacity} + 1) * sizeof(uint32_t);
  void* grown = c ? mm_realloc(c, bytes, 1) : mm_alloc(bytes, nullptr, nullptr, 1, kTagCdcCounts);
  if (!grown) return false;
  c = static_cast<uint32_t*>(grown);
  // The frame counts move up behind the longer run of attach counts; the growth is zero.
  std::memmove(c + 1 + capacity, c + 1 + old, size_t{old} * sizeof(uint32_t));
  std::memset(c + 1 + old, 0, size_t{capacity - old} * sizeof(uint32_t));
  c[0] = capacity;
  a->array = c;
  return true;
}

// --- The programs' data ------------------------------------------------------------------------

// Under rt_cdc_monitor.
void* context_item(const ContextDataArray* array, int32_t index) {
  if (!array || !array->items || static_cast<uint32_t>(index) >= array->capacity) return nullptr;
  return array->items[index];
}

// The thread's current context is the one being destroyed while a program cancels its data there.
struct CurrentAs {
  ThreadContext* ctx;
  int32_t saved;
  CurrentAs(ThreadContext* c, int32_t index) : ctx(c), saved(rt_cdc_current_index(c)) {
    rt_cdc_current_index_set(c, index);
  }
  ~CurrentAs() { rt_cdc_current_index_set(ctx, saved); }
};

// Cancels every active program's data of the context through its entry's cancel operation, with
// flags that keep the program, its entry and its module, then removes the context. Called without
// rt_cdc_monitor: a cancel takes program monitors, which come before it. The entry table's lock
// is held around the walk, as every cancel by name and the cancel of all programs hold it: the
// walk finds load headers through the table, and a cancel on another thread may not free the
// same program's data meanwhile.
void destroy_context(ThreadContext* ctx, int32_t index) {
  const int mode = rt_config_block.default_cancel_mode == 1 ? kCancelFlagsLogical : kCancelFlagsKeep;
  {
    LdTableLock table;
    SavareaWalkEnd walk;
    for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive); h; h = zKt_rt_savarea_step_p(h)) {
      ProgramRecord* r = hdr_record(h);
      if (!r || !(h->state & kHdrPerContext)) continue;
      bool has_block;
      {
        MonitorHold hold(h->monitor, false);
        has_block = rt_cdc_item(r->cdc_data, index) != nullptr;
      }
      if (!has_block) continue;
      if (!r->load_header) zKt_rt_savarea_ldhdr_find(h);
      auto* e = static_cast<EntryRecord*>(r->load_header);
      if (!e || !e->ops || !e->ops->cancel) continue;
      CurrentAs current(ctx, index);
      e->ops->cancel(ctx, e, mode);
    }
  }
  CdcLock lock;
  rt_bmarray_remove(&g.table, index);
}

// The last thread left the context: unless kept, it is marked going and its index returned for
// destroy_context; else -1. Under rt_cdc_monitor.
int32_t doomed_unless_kept(int32_t index, uint32_t flags) {
  DataContextEntry* e = entry(index);
  if ((flags & kDetachKeep) || e->attach_count != 0) return -1;
  e->flags |= kCdcGoing;
  return index;
}

// Detach of every thread, under the rt area key's lock and rt_cdc_monitor. A context that is some
// thread's current one, or in which some thread's frame runs, is in use: the destroy that follows
// would free the block under the frame.
int detach_all_locked(uint32_t flags, int32_t index, int32_t* doomed) {
  for (void* b = rt_thread_key_next_block(&rt_area_key, nullptr); b;
       b = rt_thread_key_next_block(&rt_area_key, b)) {
    auto* a = static_cast<RtThreadArea*>(b);
    if (a->cdc_current == index || frames_in(a, index) != 0) return kCdcInUse;
  }
  DataContextEntry* e = entry(index);
  if (e->attach_count == 0) return kCdcNotAttached;
  bool any_left = false;
  for (void* b = rt_thread_key_next_block(&rt_area_key, nullptr); b;
       b = rt_thread_key_next_block(&rt_area_key, b)) {
    uint32_t* count = count_at(static_cast<RtThreadArea*>(b), index);
    if (count && *count && --*count == 0) {
      --e->attach_count;
      any_left = true;
    }
  }
  if (!any_left) return kCdcNotAttached;
  *doomed = doomed_unless_kept(index, flags);
  return kCdcNew;
}

}  // namespace

// --- Workers -------------------------------------------------------------------------------------

int rt_cdc_create(ThreadContext*, uint32_t flags, uint32_t key) {
  if (flags > kCdcExclusive) return kCdcBadFlags;
  CdcLock lock;
  if (key == 0 || find(key) >= 0) return kCdcExists;
  return add(key, flags & kCdcExclusive) < 0 ? kCdcNoMemory : kCdcNew;
}

int rt_cdc_attach(ThreadContext* ctx, uint32_t flags, uint32_t key) {
  if (flags > kCdcExclusive) return kCdcBadFlags;
  RtThreadArea* a = area_of(ctx);
  CdcLock lock;
  int32_t index = key == 0 ? 0 : find(key);
  const bool made = index < 0;
  if (made && (index = add(key, flags & kCdcExclusive)) < 0) return kCdcNoMemory;
  if (!counts_cover(a, index)) {
    if (made) rt_bmarray_remove(&g.table, index);
    return kCdcNoMemory;
  }
  DataContextEntry* e = entry(index);
  uint32_t& mine = *count_at(a, index);
  if ((e->flags & kCdcExclusive) && e->attach_count != 0 && mine == 0) return kCdcNotAttached;
  if (++mine == 1) ++e->attach_count;
  return kCdcNew;
}

int rt_cdc_set(ThreadContext* ctx, uint32_t flags, uint32_t key) {
  if (flags != 0) return kCdcBadFlags;
  RtThreadArea* a = area_of(ctx);
  CdcLock lock;
  const int32_t index = key == 0 ? 0 : find(key);
  if (index < 0) return kCdcNotFound;
  // The default context is every thread's: it needs no attach, only the thread's counts.
  if (index == 0) {
    if (!counts_cover(a, 0)) return kCdcNoMemory;
  } else if (attached(a, index) == 0) {
    return kCdcNotAttached;
  }
  a->cdc_current = index;
  return kCdcNew;
}

int rt_cdc_get(ThreadContext* ctx, uint32_t flags, uint32_t* key) {
  if (flags != 0) return kCdcBadFlags;
  RtThreadArea* a = area_of(ctx);
  CdcLock lock;
  if (!counts_cover(a, a->cdc_current)) return kCdcNoMemory;
  *key = g.made ? entry(a->cdc_current)->key : 0;
  return kCdcNew;
}

int rt_cdc_detach(ThreadContext* ctx, uint32_t flags, uint32_t key) {
  if (flags > (kDetachKeep | kDetachAll)) return kCdcBadFlags;
  RtThreadArea* a = area_of(ctx);
  int32_t doomed = -1;
  int rc;
  if (flags & kDetachAll) {
    if (!rt_thread_key_lock(&rt_area_key)) return kCdcNotAttached;
    {
      CdcLock lock;
      const int32_t index = key == 0 ? -1 : find(key);
      rc = index < 0 ? kCdcNotFound : detach_all_locked(flags, index, &doomed);
    }
    rt_thread_key_unlock(&rt_area_key);
  } else {
    CdcLock lock;
    const int32_t index = key == 0 ? -1 : find(key);
    uint32_t* mine = index < 0 ? nullptr : count_at(a, index);
    if (index < 0) {
      rc = kCdcNotFound;
    } else if (a->cdc_current == index) {
      rc = kCdcInUse;
    } else if (!mine || *mine == 0) {
      rc = kCdcNotAttached;
    } else if (*mine == 1 && frames_in(a, index) != 0) {
      rc = kCdcInUse;
    } else {
      if (--*mine == 0) {
        --entry(index)->attach_count;
        doomed = doomed_unless_kept(index, flags);
      }
      rc = kCdcNew;
    }
  }
  if (doomed >= 0) destroy_context(ctx, doomed);
  return rc;
}

int rt_cdc_destroy(ThreadContext* ctx, uint32_t flags, uint32_t key) {
  if (flags != 0) return kCdcBadFlags;
  if (key == 0) return kCdcDefault;
  int32_t index;
  {
    CdcLock lock;
    index = find(key);
    if (index < 0) return kCdcNotFound;
    if (entry(index)->attach_count != 0) return kCdcInUse;
    entry(index)->flags |= kCdcGoing;
  }
  destroy_context(ctx, index);
  return kCdcNew;
}

// --- Programs ----------------------------------------------------------------------------------

namespace {

bool cover(ContextDataArray* array, uint32_t index) {
  if (index < array->capacity && array->items) return true;
  uint32_t capacity = array->capacity ? array->capacity : kInitialCapacity;
  while (capacity <= index) capacity *= 2;
  void* grown = array->items ? mm_realloc(array->items, capacity * sizeof(void*), 1)
                             : mm_alloc(capacity * sizeof(void*), nullptr, nullptr, 1, kTagCdcItems);
  if (!grown) return false;
  array->items = static_cast<void**>(grown);
  array->capacity = capacity;
  return true;
}

}  // namespace

int rt_cdc_program_data(ThreadContext* ctx, ContextDataArray** cell, void** block_out, uint16_t tag,
                        size_t size, MemOwnerList* owner) {
  RtThreadArea* a = rt_area_key.record ? area_of(ctx) : nullptr;
  CdcLock lock;
  if (!*cell) {
    auto* array = static_cast<ContextDataArray*>(
        mm_alloc(sizeof(ContextDataArray), owner, nullptr, 1, kTagCdcArray));
    if (!array) return kCdcNoMemory;
    array->element_size = sizeof(void*);
    *cell = array;
  }
  const int32_t index = a ? a->cdc_current : 0;
  if (index < 0 || (a && !counts_cover(a, index)) || !cover(*cell, static_cast<uint32_t>(index))) {
    return kCdcNoMemory;
  }
  if (!block_out) return kCdcNew;
  void*& item = (*cell)->items[index];
  if (item) {
    *block_out = item;
    return kCdcExists;
  }
  void* block = mm_alloc(size, nullptr, nullptr, 0, tag);
  if (!block) return kCdcNoMemory;
  item = block;
  *block_out = block;
  return kCdcNew;
}

void* rt_cdc_item(const ContextDataArray* array, int32_t index) {
  CdcLock lock;
  return context_item(array, index);
}

void rt_cdc_item_clear(ContextDataArray* array, int32_t index) {
  CdcLock lock;
  if (context_item(array, index)) array->items[index] = nullptr;
}

void* rt_cdc_item_take(ContextDataArray* array, int32_t index) {
  CdcLock lock;
  void* item = context_item(array, index);
  if (item) array->items[index] = nullptr;
  return item;
}

void rt_cdc_frame_enter(ThreadContext* ctx, ProgramFrame* frame, void* block) {
  const ProgramRecord* r = frame->header ? hdr_record(frame->header) : nullptr;
  if (!r || !block || !rt_area_key.record) return;
  if (frame->frame_flags & kFrameInContext) rt_cdc_frame_leave(frame);
  RtThreadArea* a = area_of(ctx);
  CdcLock lock;
  const int32_t index = a->cdc_current;
  if (context_item(r->cdc_data, index) != block || !counts_cover(a, index)) return;
  frame->data_block = block;
  frame->frame_flags |= kFrameInContext;
  ++*frames_at(a, index);
}

void rt_cdc_frame_leave(ProgramFrame* frame) {
  if (!(frame->frame_flags & kFrameInContext)) return;
  frame->frame_flags &= ~kFrameInContext;
  RtThreadArea* a = frame->ctx ? area_peek(frame->ctx) : nullptr;
  const ProgramRecord* r = frame->header ? frame->header->record : nullptr;
  const ContextDataArray* array = r ? r->cdc_data : nullptr;
  if (!a || !array || !rt_cdc_monitor) return;
  CdcLock lock;
  // The block stays at its index while the frame runs: its context cannot go meanwhile.
  for (uint32_t i = 0; array->items && i < array->capacity; ++i) {
    if (array->items[i] != frame->data_block) continue;
    uint32_t* n = frames_at(a, static_cast<int32_t>(i));
    if (n && *n) --*n;
    return;
  }
}

uint32_t rt_cdc_capacity(const ContextDataArray* array) {
  CdcLock lock;
  return array && array->items ? array->capacity : 0;
}

void rt_cdc_program_data_free(MemOwnerList* owner, ContextDataArray** cell) {
  ContextDataArray* array = *cell;
  if (!array) return;
  mm_free(array->items, nullptr, 1);
  mm_free(array, owner, 1);
  *cell = nullptr;
}

int rt_cdc_index_check(const ContextDataArray* array, const void* block, int32_t index) {
  if (!array || !array->items) return 1;
  int32_t found = -1;
  uintptr_t best = 0;
  auto target = reinterpret_cast<uintptr_t>(block);
  for (uint32_t i = 0; i < array->capacity; ++i) {
    auto item = reinterpret_cast<uintptr_t>(array->items[i]);
    if (!item) continue;
    if (item == target) {
      found = static_cast<int32_t>(i);
      break;
    }
    if (item > target && (!best || item < best)) {
      best = item;
      found = static_cast<int32_t>(i);
    }
  }
  return found == index ? 0 : 4;
}

int32_t rt_cdc_current_index(ThreadContext* ctx) {
  RtThreadArea* a = ctx ? area_peek(ctx) : nullptr;
  return a ? a->cdc_current : 0;
}

void rt_cdc_current_index_set(ThreadContext* ctx, int32_t index) {
  if (index == 0 && !area_peek(ctx)) return;  // a thread without an area is in context 0 already
  area_of(ctx)->cdc_current = index;
}

// --- Threads, start-up and shut-down -------------------------------------------------------------

void rt_cdc_thread_release(RtThreadArea* area) {
  uint32_t* c = counts_of(area);
  if (c && rt_cdc_monitor) {
    CdcLock lock;
    for (uint32_t i = 0; g.made && i < c[0] && i < g.table.elements.count; ++i) {
      if (c[1 + i] != 0 && entry(static_cast<int32_t>(i))->attach_count != 0) {
        --entry(static_cast<int32_t>(i))->attach_count;
      }
    }
  }
  mm_free(c, nullptr, 1);
  area->array = nullptr;
}

void rt_cdc_init() {
  rt_monitor_create(&rt_cdc_monitor, kMonNoError);
  CdcLock lock;
  g.table = BitmapArray{&kSlotProcs,
                        {&kEntryProcs, nullptr, kInitialContexts, sizeof(DataContextEntry)},
                        {0, 0, 0, {}}};
  g.made = rt_bmarray_init(&g.table) != 0;
  uint32_t default_key = 0;
  if (g.made && rt_bmarray_set(&g.table, 0, &default_key)) entry(0)->attach_count = 1;
}

void rt_cdc_reset_current(ThreadContext* ctx) {
  if (ctx) rt_cdc_current_index_set(ctx, 0);
}

void rt_cdc_tidy(ThreadContext*) {
  {
    CdcLock lock;
    if (g.made) {
      entry(0)->attach_count = 0;
      rt_bmarray_remove(&g.table, 0);
      rt_bmarray_free(&g.table);
      g.made = false;
    }
  }
  rt_monitor_destroy(&rt_cdc_monitor, kMonNoError);
}
