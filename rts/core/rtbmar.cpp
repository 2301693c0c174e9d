// Bitmap-managed arrays. See rtbmar.h.
#include "rts/core/rtbmar.h"

RT_MODULE_VERSION("rtbmar");

namespace {

void* element(BitmapArray* array, int32_t slot) {
  return static_cast<char*>(array->elements.items) +
         static_cast<size_t>(slot) * array->elements.element_size;
}

// Makes sure the elements cover every slot of the bitmap, then stores item in slot.
bool fill(BitmapArray* array, int32_t slot, void* item) {
  if (!rt_array_ensure(&array->elements, array->bitmap.size)) return false;
  if (!array->procs || !array->procs->store) return true;
  return array->procs->store(element(array, slot), item, slot) != 0;
}

}  // namespace

int rt_bmarray_init(BitmapArray* array) {
  if (!rt_bitmap_init(&array->bitmap, array->elements.count)) return 0;
  if (!rt_array_create(&array->elements)) {
    rt_bitmap_free(&array->bitmap);
    return 0;
  }
  return 1;
}

int32_t rt_bmarray_add(BitmapArray* array, void* item) {
  int32_t slot = rt_bitmap_take(&array->bitmap);
  if (slot < 0) return -1;
  if (!fill(array, slot, item)) {
    rt_bitmap_clear(&array->bitmap, static_cast<uint32_t>(slot));
    return -1;
  }
  return slot;
}

int rt_bmarray_set(BitmapArray* array, int32_t slot, void* item) {
  if (slot < 0 || !rt_bitmap_set(&array->bitmap, static_cast<uint32_t>(slot))) return 0;
  // The bitmap may hold more slots than the elements do (an initial count of 0 gives 31 slots
  // over no elements), so a given slot needs the same covering as an added one.
  if (!fill(array, slot, item)) {
    rt_bitmap_clear(&array->bitmap, static_cast<uint32_t>(slot));
    return 0;
  }
  return 1;
}

int rt_bmarray_remove(BitmapArray* array, int32_t slot) {
  if (slot < 0 || !rt_bitmap_clear(&array->bitmap, static_cast<uint32_t>(slot))) return 0;
  if (array->procs && array->procs->clear) array->procs->clear(element(array, slot), slot);
  return 1;
}

void rt_bmarray_free(BitmapArray* array) {
  rt_bitmap_free(&array->bitmap);
  rt_array_free(&array->elements);
}
