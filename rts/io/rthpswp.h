// The memory store of heap streams: pages exist only in memory, made when first written.
//
// Owns the one operations table of the store; the streams it makes belong to their opener. No
// lock of its own: callers hold cb_vfile_mutex (cbheap.h).
#pragma once

struct CblStream;
struct ThreadContext;

// A new memory-store stream whose status byte is status, set "0"; "9" and null without memory.
CblStream* rt_heap_swap_stream_new(ThreadContext* ctx, char* status);
