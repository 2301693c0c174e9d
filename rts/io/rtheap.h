// Heap streams: sparse byte spaces of up to 4 GB, addressed by a 32-bit offset and kept in pages of
// 0x80000 bytes. A page's address range is reserved inaccessible when its node is made and
// committed read-write in 8 KB steps as far as it is used; a never-written byte of a page reads
// as zero. A stream's backing store sits behind the five slots of HeapStreamOps: the memory store
// (rthpswp) makes pages on demand, the file store (rthpfil) fills them once from a byte-stream
// file and never writes back.
//
// Owns the page pool: every page in use is on the process-wide list (most recently used first)
// and on its stream's own list in the same relative order; a free node is on the free list only,
// keeps its reservation and has nothing committed. Nodes and reservations are never given back
// during the run.
// No lock of its own: every caller holds cb_vfile_mutex (cbheap.h), which serialises all streams,
// because they share the pool and the process-wide list.
#pragma once

#include <cstdint>
#include <cstdio>

struct CblStream;
struct HeapPage;
struct PostedProcNode;
struct ThreadContext;

inline constexpr uint32_t kHeapPageShift = 19;
inline constexpr uint32_t kHeapPageSize = 0x80000;
inline constexpr uint32_t kHeapCommitStep = 8192;

// The errors a store reports through a page request.
enum : int {
  kHeapOk = 0,
  kHeapFailed = 1,
  kHeapNoMemory = 105,
};

enum : uint16_t {
  kTagHeapStream = 237,
  kTagHeapPage = 353,
  kTagHeapFileStream = 0,
};

// A store's operations, in slot order.
struct HeapStreamOps {
  // 0: the page for number, new and on no list (the caller links it), or null: no page (error
  // left 0) or a failure (*error set).
  HeapPage* (*page_get)(CblStream* stream, uint32_t number, int for_reading, int* error);
  int (*unused)(CblStream* stream);                      // 1
  void (*close)(CblStream* stream);                      // 2: before the stream is freed
  void (*release)(CblStream* stream);                    // 3
  void (*free)(CblStream* stream);                       // 4: frees the stream object
};

struct CblStream {
  const HeapStreamOps* ops;
  HeapPage* pages;                     // this stream's pages, most recently used first
  char* status;                        // "0" after success, "9" during an operation or after a failure
  void* close_ticket;                  // cbheap's ticket on the opener's cancel list, or null
  uint64_t serial;                     // unique for the run: a reused handle number is told apart
  CblStream* open_next;                // cbheap's list of open streams
  CblStream* open_prev;
};

struct HeapPage {
  CblStream* stream;
  HeapPage* next;        // this stream's list
  HeapPage* prev;
  HeapPage* pool_next;   // the process-wide list, or the free list
  HeapPage* pool_prev;
  uint32_t flags;
  uint32_t number;       // offset >> 19
  uint32_t committed;    // bytes from base, a multiple of 8192
  unsigned char* base;   // the page's reserved 0x80000 bytes
};
static_assert(sizeof(HeapPage) == 64);

// A node from the free list, else a new one with a fresh reservation; null when none can be had.
HeapPage* rt_heap_page_new();
// Decommits a node's bytes and puts it on the free list. It must be on no list.
void rt_heap_page_free(HeapPage* page);
// Makes committed cover at least bytes (rounded up to 8192): kHeapOk or kHeapNoMemory.
int rt_heap_page_commit(HeapPage* page, uint32_t bytes);

// The base of page number of the stream, its committed bytes covering needed, moved to the front
// of both lists; made by the store when the stream has none. Null with *error 0 when the store has
// no such page (reading), else with the store's error or kHeapNoMemory.
unsigned char* rt_heap_page_get(CblStream* stream, uint32_t number, int for_reading, int* error,
                                uint32_t needed);

// Whether offset + length stays within the 4 GB a stream addresses.
inline bool rt_heap_range_ok(uint32_t offset, uint32_t length) {
  return uint64_t{offset} + length <= uint64_t{1} << 32;
}

// Transfers of length bytes at offset: 0, or 1 (a page could not be had or committed, the store
// failed, or the range passes 4 GB). A read leaves the buffer's bytes of missing pages as they
// were; a write of length 0 does nothing.
int rt_heap_stream_write(CblStream* stream, uint32_t offset, uint32_t length, const void* buffer);
int rt_heap_stream_read(CblStream* stream, uint32_t offset, uint32_t length, void* buffer);
// Frees the stream's pages to the pool, calls its close hook, sets its status "0" and frees it.
void rt_heap_stream_close(CblStream* stream);

// Copies length bytes between two streams (the same one too: overlapping ranges are copied in the
// safe direction). Both status bytes are "9" during the copy and after a failure, "0" after
// success. 0, or 1: a source page missing, a page that cannot be had, a range past 4 GB.
int rt_heap_copy_range(CblStream* source, uint32_t source_offset, CblStream* target,
                       uint32_t target_offset, uint32_t length);
// Copies length bytes at offset to or from a standard-I/O stream, page by page. The status byte
// is "9" during the copy and after a failure, "0" after success. 0, or 1: a page missing (out) or
// not to be had (in), a short fwrite or fread, a range past 4 GB.
int rt_heap_copy_out(CblStream* stream, uint32_t offset, uint32_t length, FILE* file);
int rt_heap_copy_in(CblStream* stream, uint32_t offset, uint32_t length, FILE* file);
