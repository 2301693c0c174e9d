// Data contexts: the context table, each thread's attach counts and current context, and each
// per-context program's array of data blocks indexed by context (DESIGN: one block per context).
//
// Owns the context table (a BitmapArray of DataContextEntry, slot = context index, slot 0 the
// default context with key 0 and attach count 1 from init to tidy) and rt_cdc_monitor, which
// guards the table and every thread's attach counts. Invariant: an entry's attach count is the
// number of threads whose count at its index is not 0. A thread's counts and current index live
// in its RtThreadArea (thrareas.h); only the thread writes its current index, and reads it without
// the monitor. A program's ContextDataArray belongs to its record; it grows under rt_cdc_monitor,
// so other modules read its elements through rt_cdc_item. A context that one of a thread's active
// frames uses keeps that thread attached: its last detach answers 1010, so the context and the
// frame's block cannot go while the frame runs. Each thread counts its live frames per context
// beside its attach counts, so that a detach of all threads sees other threads' frames too.
// Lock order: the rt area key's lock (a thread's end, detach of all threads) before rt_cdc_monitor;
// the save-area and program monitors (a program's entry) before rt_cdc_monitor. A destroy holds
// the monitor neither while it walks the programs nor while they cancel: it marks the context as
// going first, so that nothing attaches to it meanwhile. It takes the entry table's lock before
// the save-area monitor (the order every path holding both keeps), which also serialises it with
// a cancel by name of the same program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"

struct Monitor;
struct ProgramFrame;
struct RtThreadArea;
struct ThreadContext;

// A growable array of block addresses; unused elements are null.
struct ContextDataArray {
  const void* ops;       // element operations, none yet
  void** items;
  uint32_t capacity;
  uint32_t element_size;
};
static_assert(sizeof(ContextDataArray) == 24);

// One context of the table.
struct DataContextEntry {
  uint32_t key;           // 0 for the default context and for free slots
  uint32_t attach_count;  // threads attached
  uint32_t flags;         // kCdcExclusive, kCdcGoing
};
static_assert(sizeof(DataContextEntry) == 12);

enum : uint32_t {
  kCdcExclusive = 0x1,  // made with flag 1: one thread attached at a time
  kCdcGoing = 0x2,      // being destroyed
};

enum : uint16_t {
  kTagCdcArray = 347,
  kTagCdcItems = 348,
  kTagCdcCounts = 357,
};

// Results of the workers.
enum : int {
  kCdcNew = 0,
  kCdcDefault = 1,      // the default context named where it is not allowed
  kCdcNotFound = 2,
  kCdcNoMemory = 3,
  kCdcNotAttached = 4,  // or exclusive and attached by another thread
  kCdcExists = 5,
  kCdcInUse = 6,
  kCdcBadFlags = 7,
};

extern Monitor* rt_cdc_monitor;

// The workers of CBL_DATA_CONTEXT_* (cobcdc.h): each answers one of the results above.
int rt_cdc_attach(ThreadContext* ctx, uint32_t flags, uint32_t key);
int rt_cdc_create(ThreadContext* ctx, uint32_t flags, uint32_t key);
int rt_cdc_destroy(ThreadContext* ctx, uint32_t flags, uint32_t key);
int rt_cdc_detach(ThreadContext* ctx, uint32_t flags, uint32_t key);
int rt_cdc_get(ThreadContext* ctx, uint32_t flags, uint32_t* key);
int rt_cdc_set(ThreadContext* ctx, uint32_t flags, uint32_t key);

// The program's block for the thread's current context. Makes the array in *cell when empty (on
// owner when given) and grows it and the thread's attach counts to cover the index. With a null
// block_out answers 0 there. Otherwise an existing block goes to *block_out with 5; else a new
// block of size bytes (not zero-filled) is made, stored and given with 0. Any failure to allocate
// answers 3.
extern "C" ZK_API int rt_cdc_program_data(ThreadContext* ctx, ContextDataArray** cell,
                                          void** block_out, uint16_t tag, size_t size,
                                          MemOwnerList* owner);
// The element at index (null past the end or for no array), its clearing, and the number of
// elements, each under rt_cdc_monitor: the array grows (and moves) under it while other threads
// enter the program.
void* rt_cdc_item(const ContextDataArray* array, int32_t index);
void rt_cdc_item_clear(ContextDataArray* array, int32_t index);
// The element at index, read and cleared in one hold of rt_cdc_monitor, so that of two threads
// cancelling the same data one alone gets it (null past the end, for no array or an empty one).
void* rt_cdc_item_take(ContextDataArray* array, int32_t index);
uint32_t rt_cdc_capacity(const ContextDataArray* array);
// Frees the array in *cell (its descriptor on owner) and clears the cell; the blocks it holds
// are the program cancel's to free.
void rt_cdc_program_data_free(MemOwnerList* owner, ContextDataArray** cell);
// A frame of a per-context program takes block (its program's block of the thread's current
// context) for its activation: the thread's count of frames running in that context goes up, and
// the frame is marked until rt_cdc_frame_leave, which the frame's leaving of the chain calls. The
// thread's last attach to a context in which it has such frames cannot be given up, by its own
// detach or by a detach of all threads (1010). A second block for the same frame moves its count.
void rt_cdc_frame_enter(ThreadContext* ctx, ProgramFrame* frame, void* block);
void rt_cdc_frame_leave(ProgramFrame* frame);
// 1 when the array or its elements are missing; else 0 when the element that holds block (or
// the nearest element above it) is at index, 4 when not.
int rt_cdc_index_check(const ContextDataArray* array, const void* block, int32_t index);

// The thread's current data context index (0 for a thread that never chose one), and a change of
// it. The change makes the thread's area when it has none.
int32_t rt_cdc_current_index(ThreadContext* ctx);
void rt_cdc_current_index_set(ThreadContext* ctx, int32_t index);

// A thread's area is going: its attaches are given up (while the run time is initialised) and its
// counts freed. Called with the rt area key's lock held.
void rt_cdc_thread_release(RtThreadArea* area);

// Init hook: the monitor and the table with the default context. Tidy hooks: the calling thread's
// current context becomes the default one; the table and the monitor go.
void rt_cdc_init();
void rt_cdc_reset_current(ThreadContext* ctx);
void rt_cdc_tidy(ThreadContext* ctx);
