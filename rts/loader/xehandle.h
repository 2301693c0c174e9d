// Handle tables: small numbers handed to programs in place of addresses. Handle n stands for slot
// n - 1 of a bitmap-managed array of pointers, so 0 is never a handle and a removed handle's number
// is handed out again by the next add.
//
// Owns the two tables (the first, of at most 65,535 handles, serves the virtual-heap file
// routines; the second, of at most 0xFFFFFFFE, has no user yet) and their lock, an RtMutex that is
// a leaf but for the heap lock, taken when a table grows. The tables are made by the entry thunks'
// init hook and freed by their tidy hook (xethunk.h).
#pragma once

#include <cstdint>

enum : int {
  kHandleTableVheap = 0,
  kHandleTableSpare = 1,
};

// The handle of pointer in table, or 0 when no slot can be had.
uint32_t xe_handle_add(int table, void* pointer);
// 1 with the handle's pointer in *pointer, or 0 for handle 0 or a handle not in use.
int xe_handle_get(int table, void** pointer, uint32_t handle);
// Gives a handle back: 1 with its pointer in *pointer, or 0 for handle 0 or a handle not in use.
// A release path: a kill met at the tables' lock waits for the next kill point outside.
int xe_handle_remove(int table, void** pointer, uint32_t handle);

// Called by the entry thunks' init and tidy hooks: make and free both tables and the lock.
void xe_handle_tables_init();
void xe_handle_tables_tidy();
