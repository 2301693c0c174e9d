// A call of a run-time entry through a module's bound stub (one jump through its cell) against a
// direct call of the same entry through a function pointer. The entry is the fake run time's
// zkt_trivial (answers its argument plus one); the stub is MGTESTA's, bound before timing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Entry = int (*)(int);

struct Setup {
  Entry direct = nullptr;
  Entry stub = nullptr;

  Setup() {
    void* fake = dlopen(MG_FAKE_DIR "/good/libcobkrnm.so", RTLD_NOW | RTLD_LOCAL);
    void* module = dlopen(MG_MODULE_DIR "/MGTESTA.so", RTLD_NOW | RTLD_LOCAL);
    if (!fake || !module) {
      std::fprintf(stderr, "modglue_bench: %s\n", dlerror());
      std::exit(1);
    }
    direct = reinterpret_cast<Entry>(dlsym(fake, "zkt_trivial"));
    auto stub_of = reinterpret_cast<void* (*)(const char*)>(dlsym(module, "mg_stub"));
    stub = reinterpret_cast<Entry>(stub_of("zkt_trivial"));
    if (stub(1) != 2) std::exit(1);  // binds the stub
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, Entry entry) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(entry);
    x = entry(x);
    benchmark::DoNotOptimize(x);
  }
}

void BM_CallThroughBoundStub(benchmark::State& state) { run(state, setup().stub); }
void BM_CallThroughPointer(benchmark::State& state) { run(state, setup().direct); }

BENCHMARK(BM_CallThroughBoundStub);
BENCHMARK(BM_CallThroughPointer);

}  // namespace
