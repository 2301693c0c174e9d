// Per-thread block look-up: the path every run-time entry takes to reach its thread's state.
#include <benchmark/benchmark.h>

#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"

namespace {

void BM_ContextLookup(benchmark::State& state) {
  benchmark::DoNotOptimize(rt_thread_context());
  for (auto _ : state) benchmark::DoNotOptimize(rt_thread_context());
}
BENCHMARK(BM_ContextLookup)->ThreadRange(1, 4);

void BM_AreaLookup(benchmark::State& state) {
  ThreadContext* ctx = rt_thread_context();
  for (auto _ : state) benchmark::DoNotOptimize(rt_thread_block_get(&cb_area_key, &ctx->owner, ctx));
}
BENCHMARK(BM_AreaLookup);

}  // namespace
