// Handle tables. See xehandle.h.
//
// Invariant: a slot holds a pointer exactly while its bit is taken; a free slot holds null. A
// handle is looked up by its bit, not by its content, so a removed handle is not found even though
// its slot still lies within the array.
#include "rts/loader/xehandle.h"

#include <cstring>

#include "rts/core/rtbmar.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"

RT_MODULE_VERSION("xehandle");

namespace {

constexpr uint32_t kInitialSlots = 32;
constexpr uint32_t kMaxSlots[] = {65535, 0xFFFFFFFE};
constexpr int kTables = 2;

int zero_pointers(void* items, uint32_t first, uint32_t count) {
  std::memset(static_cast<void**>(items) + first, 0, size_t{count} * sizeof(void*));
  return 1;
}
constexpr GrowArrayProcs kPointerProcs{zero_pointers, nullptr};

int store_pointer(void* element, void* item, int32_t) {
  *static_cast<void**>(element) = item;
  return 1;
}
void clear_pointer(void* element, int32_t) { *static_cast<void**>(element) = nullptr; }
constexpr BitmapArrayProcs kSlotProcs{store_pointer, clear_pointer};

// Guarded by lock.
struct HandleState {
  RtMutex lock;
  BitmapArray tables[kTables];
  bool made;
};
constinit HandleState g{};

struct TableLock : RtMutexHold {
  TableLock() : RtMutexHold(&g.lock) {}
};

BitmapArray* table_of(int table) {
  RT_CHECK(table >= 0 && table < kTables);
  return &g.tables[table];
}

// The slot of a handle that is in use, or -1.
int64_t slot_in_use(const BitmapArray* a, uint32_t handle) {
  if (handle == 0 || handle > a->bitmap.size) return -1;
  uint32_t slot = handle - 1;
  const auto* words = static_cast<const uint32_t*>(a->bitmap.words.items);
  if (!words || !((words[slot / 32] >> (slot % 32)) & 1)) return -1;
  return slot;
}

void** element(BitmapArray* a, int64_t slot) { return static_cast<void**>(a->elements.items) + slot; }

}  // namespace

uint32_t xe_handle_add(int table, void* pointer) {
  BitmapArray* a = table_of(table);
  TableLock lock;
  if (!g.made) return 0;
  int32_t slot = rt_bmarray_add(a, pointer);
  return slot < 0 ? 0 : static_cast<uint32_t>(slot) + 1;
}

int xe_handle_get(int table, void** pointer, uint32_t handle) {
  BitmapArray* a = table_of(table);
  if (handle == 0) return 0;
  TableLock lock;
  int64_t slot = g.made ? slot_in_use(a, handle) : -1;
  if (slot < 0) return 0;
  *pointer = *element(a, slot);
  return 1;
}

int xe_handle_remove(int table, void** pointer, uint32_t handle) {
  BitmapArray* a = table_of(table);
  if (handle == 0) return 0;
  OwNoUnwind release_path;  // destructors and cleanups give handles back
  TableLock lock;
  int64_t slot = g.made ? slot_in_use(a, handle) : -1;
  if (slot < 0) return 0;
  *pointer = *element(a, slot);
  return rt_bmarray_remove(a, static_cast<int32_t>(slot));
}

void xe_handle_tables_init() {
  // The entry thunks' init hook may run again without a tidy between (their tests call it).
  if (g.made) return;
  rt_mutex_init(&g.lock);
  TableLock lock;
  g.made = true;
  for (int t = 0; t < kTables; ++t) {
    g.tables[t] = BitmapArray{&kSlotProcs,
                              {&kPointerProcs, nullptr, kInitialSlots, sizeof(void*)},
                              {kBitmapBounded, kMaxSlots[t], 0, {}}};
    // Without memory now, the table stays empty (its bitmap fixed at no slots): every add
    // answers 0.
    if (!rt_bmarray_init(&g.tables[t])) g.tables[t].elements.count = 0;
  }
}

void xe_handle_tables_tidy() {
  // Tidy runs alone; tables its init never made have no lock to take either.
  if (!g.made) return;
  {
    TableLock lock;
    for (BitmapArray& a : g.tables) rt_bmarray_free(&a);
    g.made = false;
  }
  rt_mutex_delete(&g.lock);
}
