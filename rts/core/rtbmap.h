// Bitmap slot allocator: hands out the lowest free slot number, growing as slots run out.
//
// A Bitmap owns its word array. A set bit means the slot is taken, and only slots below size are
// ever set. Invariant: the word array holds at least (size + 32) / 32 words, one bit more than
// there are slots, so a word with a clear bit always exists and a search for a free slot always
// stops inside the array. size only grows, never beyond maximum when kBitmapBounded is set, and
// never at all when kBitmapFixed is set. A freed bitmap has no words, size 0 and is fixed.
//
// No locks: the user of a bitmap serialises every call on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtarray.h"

enum : uint32_t {
  kBitmapFixed = 0x01,    // the size never grows
  kBitmapBounded = 0x02,  // the size never exceeds maximum
};

struct Bitmap {
  uint32_t flags;    // kBitmapFixed, kBitmapBounded
  uint32_t maximum;  // slots, with kBitmapBounded
  uint32_t size;     // usable slots 0 .. size-1
  GrowArray words;   // 32-bit words, bit i of word w standing for slot 32 * w + i
};
static_assert(sizeof(Bitmap) == 40);
static_assert(offsetof(Bitmap, size) == 8 && offsetof(Bitmap, words) == 16);

// Makes the word array for size slots (31 when size is 0, at most maximum when bounded), all
// free; flags and maximum are as the caller set them. Returns 1, or 0 when there is no memory.
int rt_bitmap_init(Bitmap* bitmap, uint32_t size);
// Takes the lowest free slot, growing the bitmap when every slot is taken. Returns the slot, or
// -1 when none is free and the bitmap cannot grow (fixed, at its bound, no memory, or a slot
// number that a signed 32-bit result cannot carry).
int32_t rt_bitmap_take(Bitmap* bitmap);
// Grows the bitmap to n slots; n = 0 asks for size * 1.5 + 1 (cut to maximum when bounded).
// Returns 1, or 0 when the bitmap is fixed, an explicit n exceeds the bound, an automatic growth
// would not change the size, or there is no memory (size unchanged). An explicit n that is not
// above the size changes nothing and returns 1.
int rt_bitmap_grow(Bitmap* bitmap, uint32_t n);
// Take or free one given slot: 1, or 0 when the slot is not below size or is already taken (set)
// or already free (clear).
int rt_bitmap_set(Bitmap* bitmap, uint32_t slot);
int rt_bitmap_clear(Bitmap* bitmap, uint32_t slot);
// Frees the word array; size 0 and fixed afterwards.
void rt_bitmap_free(Bitmap* bitmap);
