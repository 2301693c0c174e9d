// Support operations as generated code calls them, beside a plain 64-bit add in a function that
// is not inlined (the floor: what any call costs):
// - loads of the decimal accumulator: an S9(18) COMP-3 item through _zK3712 and an S9(18) DISPLAY
//   item with a trailing sign through _zK3314, each into accumulator A of a program's work area;
// - a MOVE of a 30-byte item into 40 bytes (_zK0601) and a compare of two 30-byte items that
//   differ in their last byte (_zK0701), each beside memcpy and memset, or memcmp, of the same
//   lengths;
// - IS NUMERIC of 18 display digits (_zK0101) and of an S9(18) COMP-3 item (_zK0301).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "cobgen.h"
#include "rts/gencode/crtnacc.h"

namespace {

struct Program {
  ProgramFrame frame{};
  alignas(16) unsigned char work[kWorkBelow + kWorkSlotsEnd] = {};
  Program() { frame.work_area = frame.work_area2 = work + kWorkBelow; }
};

__attribute__((noinline)) int64_t add64(int64_t a, int64_t b) { return a + b; }

void BM_Int64AddFloor(benchmark::State& state) {
  int64_t sum = 0, step = 123456789012345678;
  for (auto _ : state) {
    sum = add64(sum, step);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Int64AddFloor);

void BM_LoadPacked18IntoA(benchmark::State& state) {
  Program p;
  const unsigned char item[10] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9D};
  for (auto _ : state) {
    _zK3712(item + sizeof item, sizeof item, 18, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p.work);
}
BENCHMARK(BM_LoadPacked18IntoA);

void BM_LoadDisplay18IntoA(benchmark::State& state) {
  Program p;
  const unsigned char item[18] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                  '0', '1', '2', '3', '4', '5', '6', '7', 0x78};
  for (auto _ : state) {
    _zK3314(item + sizeof item, sizeof item, 18, &p.frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(p.work);
}
BENCHMARK(BM_LoadDisplay18IntoA);

struct AlnumItems {
  unsigned char source[30], other[30], target[40];
  AlnumItems() {
    for (size_t i = 0; i < sizeof source; ++i) source[i] = other[i] = 'A' + i % 26;
    other[sizeof other - 1] ^= 1;
  }
};

void BM_Move30Into40(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    _zK0601(d.source, d.target, sizeof d.source, sizeof d.target);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(d.target);
}
BENCHMARK(BM_Move30Into40);

void BM_MemcpyMemset30Into40(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.source);
    std::memcpy(d.target, d.source, sizeof d.source);
    std::memset(d.target + sizeof d.source, ' ', sizeof d.target - sizeof d.source);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(d.target);
}
BENCHMARK(BM_MemcpyMemset30Into40);

void BM_Compare30DifferingLast(benchmark::State& state) {
  AlnumItems d;
  if (_zK0701(d.source, d.other, sizeof d.source, sizeof d.other) == 0) {
    state.SkipWithError("the items compare equal");
  }
  for (auto _ : state) {
    int32_t answer = _zK0701(d.source, d.other, sizeof d.source, sizeof d.other);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Compare30DifferingLast);

void BM_Memcmp30DifferingLast(benchmark::State& state) {
  AlnumItems d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.source);
    benchmark::DoNotOptimize(d.other);
    int answer = std::memcmp(d.source, d.other, sizeof d.source);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Memcmp30DifferingLast);

void BM_NumericDisplay18(benchmark::State& state) {
  const unsigned char item[18] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                  '0', '1', '2', '3', '4', '5', '6', '7', '8'};
  if (_zK0101(item + sizeof item, sizeof item) != 0) state.SkipWithError("not numeric");
  for (auto _ : state) {
    int32_t answer = _zK0101(item + sizeof item, sizeof item);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NumericDisplay18);

void BM_NumericPacked18(benchmark::State& state) {
  const unsigned char item[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x8C};
  if (_zK0301(item + sizeof item, 18) != 0) state.SkipWithError("not numeric");
  for (auto _ : state) {
    int32_t answer = _zK0301(item + sizeof item, 18);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NumericPacked18);

}  // namespace
