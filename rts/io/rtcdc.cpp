// Data contexts as the program records use them. See rtcdc.h.
#include "rts/io/rtcdc.h"

#include <cstring>

RT_MODULE_VERSION("rtcdc");

namespace {

// Context 0 is every thread's context until contexts can be made and attached.
thread_local int32_t t_current_index = 0;

constexpr uint32_t kInitialCapacity = 8;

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
  if (!*cell) {
    auto* array = static_cast<ContextDataArray*>(
        mm_alloc(sizeof(ContextDataArray), owner, nullptr, 1, kTagCdcArray));
    if (!array) return kCdcNoMemory;
    array->element_size = sizeof(void*);
    *cell = array;
  }
  int32_t index = rt_cdc_current_index(ctx);
  if (index < 0 || !cover(*cell, static_cast<uint32_t>(index))) return kCdcNoMemory;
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

int32_t rt_cdc_current_index(ThreadContext*) { return t_current_index; }

void rt_cdc_current_index_set(ThreadContext*, int32_t index) { t_current_index = index; }
