// Data contexts as the program records use them: each per-context program keeps a growable array
// of blocks indexed by data context, and each thread has a current context index.
//
// Only context 0 exists until the data-context routines are built: a thread's index starts at 0
// and changes only through rt_cdc_current_index_set. Arrays belong to their program record; the
// caller serialises changes to one array (the program's monitor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// A growable array of block addresses; unused elements are null.
struct ContextDataArray {
  const void* ops;       // element operations, none yet
  void** items;
  uint32_t capacity;
  uint32_t element_size;
};
static_assert(sizeof(ContextDataArray) == 24);

enum : uint16_t {
  kTagCdcArray = 347,
  kTagCdcItems = 348,
};

enum : int {
  kCdcNew = 0,
  kCdcNoMemory = 3,
  kCdcExists = 5,
};

// The program's block for the thread's current context. Makes the array in *cell when empty (on
// owner when given) and grows it to cover the index. With a null block_out answers 0 there.
// Otherwise an existing block goes to *block_out with 5; else a new block of size bytes (not
// zero-filled) is made, stored and given with 0. Any failure to allocate answers 3.
extern "C" ZK_API int rt_cdc_program_data(ThreadContext* ctx, ContextDataArray** cell,
                                          void** block_out, uint16_t tag, size_t size,
                                          MemOwnerList* owner);
// Frees the array in *cell (its descriptor on owner) and clears the cell; the blocks it holds
// are not freed.
void rt_cdc_program_data_free(MemOwnerList* owner, ContextDataArray** cell);
// 1 when the array or its elements are missing; else 0 when the element that holds block (or
// the nearest element above it) is at index, 4 when not.
int rt_cdc_index_check(const ContextDataArray* array, const void* block, int32_t index);

// The thread's current data context index, and a change of it.
int32_t rt_cdc_current_index(ThreadContext* ctx);
void rt_cdc_current_index_set(ThreadContext* ctx, int32_t index);
