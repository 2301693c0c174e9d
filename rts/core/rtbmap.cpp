// Bitmap slot allocator. See rtbmap.h.
#include "rts/core/rtbmap.h"

#include <bit>
#include <cstring>

#include "rts/core/rterror.h"

RT_MODULE_VERSION("rtbmap");

namespace {

int words_init(void* items, uint32_t first, uint32_t count) {
  std::memset(static_cast<uint32_t*>(items) + first, 0, size_t{count} * sizeof(uint32_t));
  return 1;
}

void words_finalise(void* items, uint32_t first, uint32_t count) {
  std::memset(static_cast<uint32_t*>(items) + first, 0, size_t{count} * sizeof(uint32_t));
}

constexpr GrowArrayProcs kWordProcs{words_init, words_finalise};

// Words for size slots plus the one spare bit. Computed in 64 bits: size + 32 overflows 32 bits
// for the largest sizes, which would give a word array far too small for its size.
uint32_t words_for(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} + 32) / 32); }

uint32_t* words(Bitmap* bitmap) { return static_cast<uint32_t*>(bitmap->words.items); }

// The word and bit of a slot below size.
struct Bit {
  uint32_t* word;
  uint32_t mask;
};
Bit bit_of(Bitmap* bitmap, uint32_t slot) {
  RT_CHECK(bitmap->words.items && slot / 32 < bitmap->words.count);
  return Bit{words(bitmap) + slot / 32, uint32_t{1} << (slot % 32)};
}

}  // namespace

int rt_bitmap_init(Bitmap* bitmap, uint32_t size) {
  if (size == 0) size = 31;
  if ((bitmap->flags & kBitmapBounded) && size > bitmap->maximum) size = bitmap->maximum;
  bitmap->words.procs = &kWordProcs;
  bitmap->words.items = nullptr;
  bitmap->words.element_size = sizeof(uint32_t);
  bitmap->words.count = words_for(size);
  if (!rt_array_create(&bitmap->words)) {
    bitmap->words.count = 0;
    bitmap->size = 0;
    return 0;
  }
  bitmap->size = size;
  return 1;
}

int32_t rt_bitmap_take(Bitmap* bitmap) {
  for (;;) {
    // Search only the words the array holds: a freed bitmap has none.
    uint32_t n = bitmap->words.items ? bitmap->words.count : 0;
    uint32_t* w = words(bitmap);
    uint32_t i = 0;
    while (i < n && w[i] == UINT32_MAX) ++i;
    if (i < n) {
      uint64_t slot = uint64_t{i} * 32 + static_cast<unsigned>(std::countr_one(w[i]));
      if (slot < bitmap->size) {
        if (slot > INT32_MAX) return -1;  // indistinguishable from the failure answer
        w[i] |= uint32_t{1} << (slot % 32);
        return static_cast<int32_t>(slot);
      }
    }
    if ((bitmap->flags & kBitmapFixed) || !rt_bitmap_grow(bitmap, 0)) return -1;
  }
}

int rt_bitmap_grow(Bitmap* bitmap, uint32_t n) {
  if (bitmap->flags & kBitmapFixed) return 0;
  bool bounded = (bitmap->flags & kBitmapBounded) != 0;
  uint32_t size = n;
  if (n == 0) {
    uint64_t wanted = uint64_t{bitmap->size} * 3 / 2 + 1;
    size = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
    if (bounded && size > bitmap->maximum) size = bitmap->maximum;
    if (size <= bitmap->size) return 0;
  } else {
    if (bounded && n > bitmap->maximum) return 0;
    // Shrinking would strand taken slots above the size: they could never be cleared, and a
    // later growth would find them still taken.
    if (n <= bitmap->size) return 1;
  }
  if (!rt_array_grow(&bitmap->words, words_for(size))) return 0;
  bitmap->size = size;
  return 1;
}

int rt_bitmap_set(Bitmap* bitmap, uint32_t slot) {
  if (slot >= bitmap->size) return 0;
  Bit b = bit_of(bitmap, slot);
  if (*b.word & b.mask) return 0;
  *b.word |= b.mask;
  return 1;
}

int rt_bitmap_clear(Bitmap* bitmap, uint32_t slot) {
  if (slot >= bitmap->size) return 0;
  Bit b = bit_of(bitmap, slot);
  if (!(*b.word & b.mask)) return 0;
  *b.word &= ~b.mask;
  return 1;
}

void rt_bitmap_free(Bitmap* bitmap) {
  rt_array_free(&bitmap->words);
  bitmap->size = 0;
  bitmap->flags = kBitmapFixed;
}
