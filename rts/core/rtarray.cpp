// Growable arrays. See rtarray.h.
#include "rts/core/rtarray.h"

#include <cstring>

#include "rts/core/mmkey.h"

RT_MODULE_VERSION("rtarray");

namespace {

// The bytes of n elements: two 32-bit factors always fit a 64-bit size.
size_t bytes_of(const GrowArray* array, uint32_t n) {
  return static_cast<size_t>(n) * array->element_size;
}

bool run_init(const GrowArray* array, void* items, uint32_t first, uint32_t count) {
  if (!array->procs || !array->procs->init) return true;
  return array->procs->init(items, first, count) != 0;
}

}  // namespace

int rt_array_create(GrowArray* array) {
  size_t bytes = bytes_of(array, array->count);
  array->items = nullptr;
  // The heap refuses empty blocks, yet an array that starts empty (a bitmap-managed array with
  // an initial count of 0) is no failure: it holds nothing until it first grows.
  if (bytes == 0) return 1;
  void* items = mm_alloc(bytes, nullptr, nullptr, 0, kTagArrayCreate);
  array->items = items;
  if (!items) return 0;
  if (!run_init(array, items, 0, array->count)) {
    mm_free(items, nullptr, 1);
    array->items = nullptr;
    return 0;
  }
  return 1;
}

int rt_array_grow(GrowArray* array, uint32_t n) {
  // Without items (never created, or a failed create that kept the count asked for) the array
  // holds nothing, so it must not answer that it covers n nor copy from a null block.
  uint32_t old = array->items ? array->count : 0;
  if (old >= n) return 1;
  void* items = mm_alloc(bytes_of(array, n), nullptr, nullptr, 0, kTagArrayGrow);
  if (!items) return 0;
  if (old) std::memcpy(items, array->items, bytes_of(array, old));
  if (!run_init(array, items, old, n - old)) {
    mm_free(items, nullptr, 1);
    return 0;
  }
  mm_free(array->items, nullptr, 1);
  array->items = items;
  array->count = n;
  return 1;
}

int rt_array_ensure(GrowArray* array, uint32_t n) {
  // Rounded in 64 bits: near the top of the range the rounded count no longer fits, which must
  // fail rather than wrap to a small count that the array already holds.
  uint64_t rounded = (static_cast<uint64_t>(n) + 7) & ~uint64_t{7};
  if (rounded > UINT32_MAX) return 0;
  return rt_array_grow(array, static_cast<uint32_t>(rounded));
}

void rt_array_free(GrowArray* array) {
  if (!array->items) return;
  if (array->procs && array->procs->finalise) array->procs->finalise(array->items, 0, array->count);
  mm_free(array->items, nullptr, 1);
  array->items = nullptr;
  array->count = 0;
}
