// The data-context routines (declarations: cobcdc.h): each takes its caller's thread context,
// traces its API entry and exit, runs its worker (rtcdc.h) and answers the worker's result as a
// return code. Owns no state.
#include <cstring>

#include "cobcdc.h"
#include "rts/core/rttrace.h"
#include "rts/io/rtcdc.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbcdc");

namespace {

enum : uint32_t {
  kApiAttach = 10,
  kApiCreate = 11,
  kApiDestroy = 12,
  kApiDetach = 13,
  kApiGet = 14,
  kApiSet = 15,
};

// The return code of each worker result, by result.
constexpr int kReturnCodes[] = {0, 1001, 1011, 1000, 1006, 1012, 1010, 1009};

bool traced() {
  return (rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassApi) &&
         rt_trace_level.load(std::memory_order_relaxed) <= 1;
}

// Runs worker(ctx) between the entry event (flags, key) and the exit event (the result).
template <typename Worker>
int routine(uint32_t api, uint32_t flags, const void* key, Worker worker) {
  ThreadContext* ctx = xe_caller_context().ctx;
  const bool trace = traced();
  if (trace) {
    rt_trace_api(kTraceApiEntry, 1, api, uintptr_t{flags}, reinterpret_cast<uintptr_t>(key),
                 uintptr_t{0});
  }
  const int result = worker(ctx);
  int rc = kReturnCodes[result];
  if (trace) rt_trace_api(kTraceApiExit, 1, api, reinterpret_cast<uintptr_t>(&rc));
  return rc;
}

uint32_t key_of(const void* key) {
  uint32_t v;
  std::memcpy(&v, key, sizeof v);
  return v;
}

}  // namespace

int CBL_DATA_CONTEXT_ATTACH(uint32_t flags, const void* key) {
  return routine(kApiAttach, flags, key,
                 [&](ThreadContext* ctx) { return rt_cdc_attach(ctx, flags, key_of(key)); });
}

int CBL_DATA_CONTEXT_CREATE(uint32_t flags, const void* key) {
  return routine(kApiCreate, flags, key,
                 [&](ThreadContext* ctx) { return rt_cdc_create(ctx, flags, key_of(key)); });
}

int CBL_DATA_CONTEXT_DESTROY(uint32_t flags, const void* key) {
  return routine(kApiDestroy, flags, key,
                 [&](ThreadContext* ctx) { return rt_cdc_destroy(ctx, flags, key_of(key)); });
}

int CBL_DATA_CONTEXT_DETACH(uint32_t flags, const void* key) {
  return routine(kApiDetach, flags, key,
                 [&](ThreadContext* ctx) { return rt_cdc_detach(ctx, flags, key_of(key)); });
}

int CBL_DATA_CONTEXT_GET(uint32_t flags, void* key) {
  return routine(kApiGet, flags, key, [&](ThreadContext* ctx) {
    uint32_t value = 0;
    const int result = rt_cdc_get(ctx, flags, &value);
    if (result == kCdcNew) std::memcpy(key, &value, sizeof value);
    return result;
  });
}

int CBL_DATA_CONTEXT_SET(uint32_t flags, const void* key) {
  return routine(kApiSet, flags, key,
                 [&](ThreadContext* ctx) { return rt_cdc_set(ctx, flags, key_of(key)); });
}
