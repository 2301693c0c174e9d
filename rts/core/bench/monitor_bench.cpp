// Monitor holds against std::shared_mutex doing the same work: uncontended read and write
// enter/leave, and a write hold contended by several threads.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "rts/core/rtsymon.h"

namespace {

Monitor* g_monitor = nullptr;
std::shared_mutex g_shared;
uint64_t g_counter = 0;  // the work done under a write hold

Monitor* monitor() {
  if (!g_monitor) rt_monitor_create(&g_monitor, 0);
  return g_monitor;
}

void BM_MonitorRead(benchmark::State& state) {
  Monitor* m = monitor();
  for (auto _ : state) {
    op_monitor_read(m);
    op_monitor_unread(m);
  }
}
BENCHMARK(BM_MonitorRead);

void BM_SharedMutexRead(benchmark::State& state) {
  for (auto _ : state) {
    g_shared.lock_shared();
    g_shared.unlock_shared();
  }
}
BENCHMARK(BM_SharedMutexRead);

void BM_MonitorWrite(benchmark::State& state) {
  Monitor* m = monitor();
  for (auto _ : state) {
    op_monitor_write(m);
    benchmark::DoNotOptimize(++g_counter);
    op_monitor_unwrite(m);
  }
}
BENCHMARK(BM_MonitorWrite)->Threads(1)->Threads(4)->UseRealTime();

void BM_SharedMutexWrite(benchmark::State& state) {
  for (auto _ : state) {
    g_shared.lock();
    benchmark::DoNotOptimize(++g_counter);
    g_shared.unlock();
  }
}
BENCHMARK(BM_SharedMutexWrite)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
