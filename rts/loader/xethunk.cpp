// Entry thunks: which trampolines of the table are in use, and the cells the assembler routines
// call through. The trampolines, their slots and the call routines are in xeasm.S; see xethunk.h.
//
// Invariant: a thunk is in use exactly when its bit in g_used is set; its code address is
// xe_thunk_table + index * XE_THUNK_STRIDE and its slot xe_thunk_slots[index]. The bitmap is
// constant-initialised to all free and guarded by g_thunk_cs (a leaf lock: nothing is called
// while it is held).
#include "rts/loader/xethunk.h"

#include <bit>
#include <cstring>

#include "rts/core/owsync.h"
#include "rts/loader/xehandle.h"

RT_MODULE_VERSION("xethunk");

// Defined in xeasm.S.
extern "C" const unsigned char xe_thunk_table[];
extern "C" void* xe_thunk_slots[];

constinit XeLandingFn xe_landing_target = &xe_landing;
constinit XeResolverFn xe_thunk_resolver = &ld_thunk_resolve;

namespace {

constexpr size_t kBitsPerWord = 64;
constexpr size_t kWords = XE_THUNK_COUNT / kBitsPerWord;
static_assert(XE_THUNK_COUNT % kBitsPerWord == 0);

constinit OsCritSec g_thunk_cs{};
constinit uint64_t g_used[kWords] = {};

class ThunkLock {
 public:
  ThunkLock() { ow_cs_enter(&g_thunk_cs); }
  ~ThunkLock() { ow_cs_leave(&g_thunk_cs); }
  ThunkLock(const ThunkLock&) = delete;
  ThunkLock& operator=(const ThunkLock&) = delete;
};

// The index of the trampoline that starts at code, or -1 when code is not a trampoline start.
ptrdiff_t thunk_index(const void* code) {
  uintptr_t base = reinterpret_cast<uintptr_t>(xe_thunk_table);
  uintptr_t at = reinterpret_cast<uintptr_t>(code);
  if (at < base) return -1;
  uintptr_t offset = at - base;
  if (offset % XE_THUNK_STRIDE != 0 || offset / XE_THUNK_STRIDE >= XE_THUNK_COUNT) return -1;
  return static_cast<ptrdiff_t>(offset / XE_THUNK_STRIDE);
}

bool used(size_t index) { return (g_used[index / kBitsPerWord] >> (index % kBitsPerWord)) & 1; }

}  // namespace

bool xe_thunk_alloc(XeThunk* out) {
  ThunkLock lock;
  for (size_t w = 0; w < kWords; ++w) {
    if (g_used[w] == ~uint64_t{0}) continue;
    size_t bit = static_cast<size_t>(std::countr_one(g_used[w]));
    g_used[w] |= uint64_t{1} << bit;
    size_t index = w * kBitsPerWord + bit;
    xe_thunk_slots[index] = nullptr;
    out->code = const_cast<unsigned char*>(xe_thunk_table + index * XE_THUNK_STRIDE);
    out->slot = &xe_thunk_slots[index];
    return true;
  }
  return false;
}

void xe_thunk_free(const void* code) {
  ptrdiff_t index = thunk_index(code);
  if (index < 0) return;
  ThunkLock lock;
  g_used[index / kBitsPerWord] &= ~(uint64_t{1} << (index % kBitsPerWord));
}

void** xe_thunk_slot(const void* code) {
  ptrdiff_t index = thunk_index(code);
  if (index < 0) return nullptr;
  ThunkLock lock;
  return used(static_cast<size_t>(index)) ? &xe_thunk_slots[index] : nullptr;
}

void xe_thunk_init() {
  {
    ThunkLock lock;
    std::memset(g_used, 0, sizeof g_used);
  }
  xe_handle_tables_init();
}

void xe_thunk_tidy(ThreadContext*) { xe_handle_tables_tidy(); }
