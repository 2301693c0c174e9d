// The file store of heap streams: pages are filled, once and read-only, from an open byte-stream
// file of the disk driver; a page stays in memory until the stream closes, and writes change only
// that copy. A page wholly beyond the file's size does not exist.
//
// Owns the one operations table of the store. The file stays its opener's: the stream neither
// closes it nor writes it. No lock of its own: callers hold cb_vfile_mutex (cbheap.h), and reading
// the file takes fh_monitor after it.
#pragma once

#include <cstdint>

struct CblStream;
struct ThreadContext;

// A new file-store stream over the byte-stream file number, status set "0"; null with status "9"
// when the number is not an open disk file or there is no memory. A file of 0xFFFFFFFF bytes or
// more is fatal run-time error 106.
CblStream* rt_heap_file_stream_new(ThreadContext* ctx, uint32_t file, char* status);
