// The memory store of heap streams. See rthpswp.h.
#include "rts/io/rthpswp.h"

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/io/rtheap.h"

RT_MODULE_VERSION("rthpswp");

namespace {

// Reading a page that was never written finds none; writing makes it from the pool.
HeapPage* swap_page_get(CblStream*, uint32_t, int for_reading, int* error) {
  if (for_reading) return nullptr;
  HeapPage* p = rt_heap_page_new();
  if (!p) *error = kHeapFailed;
  return p;
}

int swap_unused(CblStream*) { RT_CHECK(false); return 1; }
void swap_nothing(CblStream*) {}
void swap_free(CblStream* stream) { mm_free(stream, nullptr, 1); }

constexpr HeapStreamOps kSwapOps{swap_page_get, swap_unused, swap_nothing, swap_nothing, swap_free};

}  // namespace

CblStream* rt_heap_swap_stream_new(ThreadContext*, char* status) {
  auto* s = static_cast<CblStream*>(mm_alloc(sizeof(CblStream), nullptr, nullptr, 1, kTagHeapStream));
  *status = s ? '0' : '9';
  if (!s) return nullptr;
  s->ops = &kSwapOps;
  s->status = status;
  return s;
}
