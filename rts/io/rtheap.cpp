// Heap streams and their pages. See rtheap.h.
#include "rts/io/rtheap.h"

#include <algorithm>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"

RT_MODULE_VERSION("rtheap");

namespace {

constexpr uint32_t kPositionMask = kHeapPageSize - 1;

// Guarded by cb_vfile_mutex (the callers').
struct HeapPagePool {
  HeapPage* first;  // pages in use, most recently used first
  HeapPage* last;
  HeapPage* free;   // free nodes, linked through pool_next
};
constinit HeapPagePool g{};

void pool_unlink(HeapPage* p) {
  (p->pool_prev ? p->pool_prev->pool_next : g.first) = p->pool_next;
  (p->pool_next ? p->pool_next->pool_prev : g.last) = p->pool_prev;
  p->pool_next = p->pool_prev = nullptr;
}

void pool_push_front(HeapPage* p) {
  p->pool_prev = nullptr;
  p->pool_next = g.first;
  (g.first ? g.first->pool_prev : g.last) = p;
  g.first = p;
}

void stream_unlink(HeapPage* p) {
  CblStream* s = p->stream;
  (p->prev ? p->prev->next : s->pages) = p->next;
  if (p->next) p->next->prev = p->prev;
  p->next = p->prev = nullptr;
}

void stream_push_front(HeapPage* p) {
  CblStream* s = p->stream;
  p->prev = nullptr;
  p->next = s->pages;
  if (s->pages) s->pages->prev = p;
  s->pages = p;
}

uint32_t piece_of(uint32_t offset, uint32_t remaining) {
  return std::min(remaining, kHeapPageSize - (offset & kPositionMask));
}

}  // namespace

HeapPage* rt_heap_page_new() {
  if (HeapPage* p = g.free) {
    g.free = p->pool_next;
    p->pool_next = nullptr;
    return p;
  }
  auto* p = static_cast<HeapPage*>(mm_alloc(sizeof(HeapPage), nullptr, nullptr, 1, kTagHeapPage));
  if (!p) return nullptr;
  p->base = static_cast<unsigned char*>(ow_vm_reserve(kHeapPageSize, 0));
  if (!p->base) {
    mm_free(p, nullptr, 1);
    return nullptr;
  }
  return p;
}

void rt_heap_page_free(HeapPage* page) {
  RT_CHECK(!page->next && !page->prev && !page->pool_prev);
  if (page->committed) ow_vm_commit(page->base, 0, page->committed);
  unsigned char* base = page->base;
  *page = HeapPage{};
  page->base = base;
  page->pool_next = g.free;
  g.free = page;
}

int rt_heap_page_commit(HeapPage* page, uint32_t bytes) {
  if (bytes <= page->committed) return kHeapOk;
  uint32_t size = std::min((bytes + kHeapCommitStep - 1) & ~(kHeapCommitStep - 1), kHeapPageSize);
  if (ow_vm_commit(page->base, size, 0) != 0) return kHeapNoMemory;
  page->committed = size;
  return kHeapOk;
}

unsigned char* rt_heap_page_get(CblStream* stream, uint32_t number, int for_reading, int* error,
                                uint32_t needed) {
  *error = kHeapOk;
  HeapPage* p = stream->pages;
  while (p && p->number != number) p = p->next;
  if (p) {
    pool_unlink(p);
    stream_unlink(p);
  } else {
    p = stream->ops->page_get(stream, number, for_reading, error);
    if (!p) return nullptr;
    p->stream = stream;
    p->number = number;
    p->flags = 0;
  }
  pool_push_front(p);
  stream_push_front(p);
  if (rt_heap_page_commit(p, needed) != kHeapOk) {
    *error = kHeapNoMemory;
    return nullptr;
  }
  return p->base;
}

namespace {

// Walks offset .. offset + length piece by piece, each piece within one page, getting each page
// for reading or for writing; visit(data, done, piece) gets the piece's bytes in the page and
// answers false to fail. A page the store does not have (no error) fails with missing_fails, else
// its piece is skipped. 0, or 1 on a failure or a range past 4 GB.
template <typename Visit>
int each_piece(CblStream* stream, uint32_t offset, uint32_t length, int for_reading,
               bool missing_fails, Visit visit) {
  if (!rt_heap_range_ok(offset, length)) return 1;
  for (uint32_t done = 0; done < length;) {
    const uint32_t at = offset + done;
    const uint32_t position = at & kPositionMask;
    const uint32_t piece = piece_of(at, length - done);
    int error;
    unsigned char* base =
        rt_heap_page_get(stream, at >> kHeapPageShift, for_reading, &error, position + piece);
    if (base ? !visit(base + position, done, piece) : (missing_fails || error != kHeapOk)) {
      return 1;
    }
    done += piece;
  }
  return 0;
}

}  // namespace

int rt_heap_stream_write(CblStream* stream, uint32_t offset, uint32_t length, const void* buffer) {
  auto* from = static_cast<const unsigned char*>(buffer);
  return each_piece(stream, offset, length, 0, true, [from](unsigned char* data, uint32_t done,
                                                            uint32_t piece) {
    std::memcpy(data, from + done, piece);
    return true;
  });
}

int rt_heap_stream_read(CblStream* stream, uint32_t offset, uint32_t length, void* buffer) {
  auto* to = static_cast<unsigned char*>(buffer);
  return each_piece(stream, offset, length, 1, false, [to](unsigned char* data, uint32_t done,
                                                           uint32_t piece) {
    std::memcpy(to + done, data, piece);
    return true;
  });
}

void rt_heap_stream_close(CblStream* stream) {
  // The stream's pages stand in the process-wide list in the order of its own list, so each run
  // of them is one stretch of that list.
  while (HeapPage* p = stream->pages) {
    HeapPage* end = p;
    while (end->next && end->pool_next == end->next) end = end->next;
    HeapPage* before = p->pool_prev;
    HeapPage* after = end->pool_next;
    (before ? before->pool_next : g.first) = after;
    (after ? after->pool_prev : g.last) = before;
    stream->pages = end->next;
    if (stream->pages) stream->pages->prev = nullptr;
    for (HeapPage* q = p; q;) {
      HeapPage* next = q == end ? nullptr : q->next;
      q->next = q->prev = q->pool_next = q->pool_prev = nullptr;
      rt_heap_page_free(q);
      q = next;
    }
  }
  stream->ops->close(stream);
  *stream->status = '0';
  stream->pages = nullptr;
  stream->ops->free(stream);
}

namespace {

// Copies one piece within pages of both streams; false when a page is missing or not to be had.
bool copy_piece(CblStream* source, uint32_t from, CblStream* target, uint32_t to, uint32_t piece) {
  if (piece == 0) return true;
  const uint32_t from_position = from & kPositionMask;
  const uint32_t to_position = to & kPositionMask;
  int error;
  unsigned char* in =
      rt_heap_page_get(source, from >> kHeapPageShift, 1, &error, from_position + piece);
  if (!in) return false;
  unsigned char* out = rt_heap_page_get(target, to >> kHeapPageShift, 0, &error, to_position + piece);
  if (!out) return false;
  // Within one page of one stream the two ranges may overlap.
  std::memmove(out + to_position, in + from_position, piece);
  return true;
}

// The longest piece ending at end (exclusive) that stays within one page.
uint32_t piece_before(uint32_t end, uint32_t remaining) {
  return std::min(remaining, ((end - 1) & kPositionMask) + 1);
}

}  // namespace

int rt_heap_copy_range(CblStream* source, uint32_t source_offset, CblStream* target,
                       uint32_t target_offset, uint32_t length) {
  *source->status = '9';
  *target->status = '9';
  if (!rt_heap_range_ok(source_offset, length) || !rt_heap_range_ok(target_offset, length)) {
    return 1;
  }
  // A copy to a higher offset of the same stream that overlaps its source runs from the end, so
  // that no byte is overwritten before it has been copied.
  const bool backwards = source == target && target_offset > source_offset &&
                         target_offset - source_offset < length;
  for (uint32_t done = 0; done < length;) {
    const uint32_t remaining = length - done;
    uint32_t piece;
    uint32_t at;  // relative position of the piece
    if (backwards) {
      piece = std::min(piece_before(source_offset + remaining, remaining),
                       piece_before(target_offset + remaining, remaining));
      at = remaining - piece;
    } else {
      piece = std::min(piece_of(source_offset + done, remaining),
                       piece_of(target_offset + done, remaining));
      at = done;
    }
    if (!copy_piece(source, source_offset + at, target, target_offset + at, piece)) return 1;
    done += piece;
  }
  *source->status = '0';
  *target->status = '0';
  return 0;
}

namespace {

// The page-by-page transfer of copy out and in: move(data, piece) answers whether it moved all.
template <typename Move>
int copy_file(CblStream* stream, uint32_t offset, uint32_t length, int for_reading, Move move) {
  *stream->status = '9';
  if (each_piece(stream, offset, length, for_reading, true,
                 [&](unsigned char* data, uint32_t, uint32_t piece) { return move(data, piece); })) {
    return 1;
  }
  *stream->status = '0';
  return 0;
}

}  // namespace

int rt_heap_copy_out(CblStream* stream, uint32_t offset, uint32_t length, FILE* file) {
  int rc = copy_file(stream, offset, length, 1, [file](unsigned char* data, uint32_t n) {
    return std::fwrite(data, 1, n, file) == n;
  });
  // A buffered write fails only when the buffer goes out: the copy is done once it has.
  if (rc == 0 && std::fflush(file) != 0) {
    *stream->status = '9';
    rc = 1;
  }
  return rc;
}

int rt_heap_copy_in(CblStream* stream, uint32_t offset, uint32_t length, FILE* file) {
  return copy_file(stream, offset, length, 0, [file](unsigned char* data, uint32_t n) {
    return std::fread(data, 1, n, file) == n;
  });
}
