// Bitmap-managed arrays: a growable array of elements whose slots a bitmap hands out, lowest free
// slot first, so that a removed slot is reused.
//
// A BitmapArray owns its element array and its bitmap. Invariant: a slot is taken in the bitmap
// exactly while its element holds a stored item, and the element array covers every taken slot.
// Element addresses change when the array grows, so callers keep slot numbers, not addresses.
//
// No locks: the user of an array serialises every call on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtarray.h"
#include "rts/core/rtbmap.h"

// store(element, item, slot) fills the element of a newly taken slot and returns non-zero on
// success; clear(element, slot) empties the element of a slot being given back.
struct BitmapArrayProcs {
  int (*store)(void* element, void* item, int32_t slot);
  void (*clear)(void* element, int32_t slot);
};

struct BitmapArray {
  const BitmapArrayProcs* procs;
  GrowArray elements;  // procs, element size and initial count set by the caller
  Bitmap bitmap;       // flags and maximum set by the caller
};
static_assert(sizeof(BitmapArray) == 72);
static_assert(offsetof(BitmapArray, elements) == 8 && offsetof(BitmapArray, bitmap) == 32);

// Makes the bitmap (its size the element array's initial count) and the element array. Returns
// 1, or 0 with the bitmap freed when there is no memory or the elements' init fails.
int rt_bmarray_init(BitmapArray* array);
// Stores item in the lowest free slot, growing as needed. Returns the slot, or -1 (slot free
// again) when no slot can be had, there is no memory or store fails.
int32_t rt_bmarray_add(BitmapArray* array, void* item);
// Stores item in the given slot. Returns 1, or 0 (slot free again) when the slot is taken or not
// below the bitmap's size, there is no memory or store fails.
int rt_bmarray_set(BitmapArray* array, int32_t slot, void* item);
// Gives a slot back, calling clear on its element. Returns 1, or 0 when the slot is not taken.
int rt_bmarray_remove(BitmapArray* array, int32_t slot);
// Frees the bitmap and the element array (whose finalise runs over every element).
void rt_bmarray_free(BitmapArray* array);
