// Growable arrays: a heap block of fixed-size elements that grows and never shrinks.
//
// A GrowArray owns its items block. Invariant: while items is not null it holds count elements
// of element_size bytes, every one of which has been through init (when there is one) and not yet
// through finalise; an array without items holds no elements, whatever its count says (before
// create the count is the number asked for). Growing copies the old elements into a new block,
// so element addresses change when the array grows.
//
// No locks: the user of an array serialises every call on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

// Allocation-site tags of the items blocks.
enum : uint16_t {
  kTagArrayCreate = 136,
  kTagArrayGrow = 137,
};

// The element procedures. init(items, first, count) prepares elements first .. first+count-1 and
// returns non-zero on success; finalise(items, first, count) releases them. Either may be null.
struct GrowArrayProcs {
  int (*init)(void* items, uint32_t first, uint32_t count);
  void (*finalise)(void* items, uint32_t first, uint32_t count);
};

struct GrowArray {
  const GrowArrayProcs* procs;  // null when the elements need no procedures
  void* items;                  // heap block, null when none
  uint32_t count;               // elements the items hold
  uint32_t element_size;        // bytes
};
static_assert(sizeof(GrowArray) == 24);
static_assert(offsetof(GrowArray, items) == 8 && offsetof(GrowArray, count) == 16 &&
              offsetof(GrowArray, element_size) == 20);

// Allocates count elements (count and element_size as the caller set them) and runs init over
// all of them. Returns 1, or 0 with items null when there is no memory or init fails. An array
// of no bytes gets no items and succeeds.
extern "C" ZK_API int rt_array_create(GrowArray* array);
// Makes the array hold at least n elements, n rounded up to a multiple of 8. Returns 1, or 0 with
// the array unchanged when there is no memory, init fails or the rounded n does not fit a count.
extern "C" ZK_API int rt_array_ensure(GrowArray* array, uint32_t n);
// Runs finalise over every element and frees the items; items null and count 0 afterwards. An
// array without items is left as it is.
extern "C" ZK_API void rt_array_free(GrowArray* array);

// Makes the array hold at least n elements exactly: 1 when it already does. A new block receives
// the old elements and init runs over the added ones; the old block is freed only on success.
// Returns 0 with the array unchanged when there is no memory or init fails.
int rt_array_grow(GrowArray* array, uint32_t n);
