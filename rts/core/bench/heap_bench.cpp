// Allocate and free through the run-time heap (strategy 0: no checking aids) beside malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "rts/core/mmkey.h"

namespace {

void set_strategy_zero() {
  uint32_t s = 0;
  mm_strategy(1, &s);
}

void BM_HeapAllocFree(benchmark::State& state) {
  // Thread 0 sets it ahead of the loop, where the library holds all threads until each has
  // arrived, so no timed allocation runs before the strategy is set.
  if (state.thread_index() == 0) set_strategy_zero();
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = mm_alloc(size, nullptr, nullptr, 0, 100);
    benchmark::DoNotOptimize(p);
    mm_free(p, nullptr, 0);
  }
}
// Two sizes by two thread counts give four runs, timed by wall clock rather than CPU time.
BENCHMARK(BM_HeapAllocFree)->Arg(32)->Arg(4096)->Threads(1)->Threads(4)->UseRealTime();

void BM_MallocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    // Keeps the compiler from removing the malloc/free pair.
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(4096)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
