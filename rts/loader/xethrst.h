// Program thread-local storage: a program compiled for threads gets, per thread, a block holding
// its thread-local data and the owner list of the memory it allocates as thread memory. The key
// lives in the program's record; each thread keeps a list of its program blocks in its call state.
#pragma once

#include <cstdint>

#include "rts/core/mmkey.h"
#include "rts/core/rtexport.h"

struct ProgramHeader;
struct ProgramRecord;
struct ThreadContext;

// Creates the program's key when it has none (block = header + size bytes of data), on the
// record's owner list. The program must have a record; the caller holds the program's monitor.
// No memory: run-time error 105.
extern "C" ZK_API void xe_prog_tls_key_create(ProgramHeader* header, uint32_t size);
// The calling thread's data of the program (ctx null: the calling thread's context), made
// zero-filled on first use and put on the thread's list of program blocks; *is_new is 1 when the
// data has not been handed out since it was made or reset, else 0. A program without a key is
// internal error 200.
extern "C" ZK_API void* xe_prog_tls_get(ThreadContext* ctx, ProgramHeader* header, int* is_new);
// The owner list of the program's thread memory on the calling thread, or null while the
// program's data is not initialised (state flag 0x08). Without a key, creates one with no data
// under the program's monitor (made on demand). Leaves the data's new flag as it is.
MemOwnerList* xe_prog_thread_mem_list(ThreadContext* ctx, ProgramHeader* header);
// Frees every thread's thread memory of the program, under the module lock. Mode 0 also frees
// every block, deletes the key and clears the record's key; another mode keeps the blocks and the
// key (off the record's owner list) and makes each thread's next get report new data.
extern "C" ZK_API void xe_prog_tls_release(ThreadContext* ctx, ProgramHeader* header, int mode);
// Frees the program blocks of ctx's thread (null: the calling thread) and their thread memory:
// its call state is going away. Callable from another thread, with the call-state key's lock held.
void xe_prog_tls_thread_end(ThreadContext* ctx);

// Init hook: lists the module lock (so the thread reset can reset it); tidy hook: deletes it.
void xe_thrst_init();
void xe_thrst_tidy(ThreadContext* ctx);
