// ZKIMSDI2's cached answers per call against ZKIMSDI3's answers to the same calls, in the same
// run: GU of a random record of a cached 100-record DBD, and GN through that DBD (an STN< each
// time the DBD ends). ZKIMSDI3 reads library 1 through the database I/O module and the SQLite
// handler; trace off, the kit's stand-ins not recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbdbench.h"

namespace {

using dbdbench::call;
using dbdbench::kDbd;

constexpr int kRecords = 100;

// A started run time over a library 1 holding the DBD, opened through ZKIMSDI2, the DBD cached.
struct Fixture {
  std::vector<std::string> keys;
  Fixture() {
    char dir[] = "/tmp/di2bench_XXXXXX";
    keys =
        dbdbench::start(dir, kRecords,
                        {"ZKIMSCB", "ZKIMSCB_GETI", "ZKIMSCB_ALLOC", "ZKIMSCB_THREAD_LOCK",
                         "ZKIMSCB_THREAD_UNLOCK", "DBX42SET", "DBX42SYS", "DBX42CAN", "ZKIMSIOM"});
    char status[2], area[256] = {};
    call(dbdbench::di2(), "OPEN", status, area);  // a cache of one segment: 250 records
    if (std::memcmp(status, "00", 2) != 0) std::abort();
    std::memcpy(area, kDbd, 8);
    call(dbdbench::di2(), "STN<", status, area);
    if (std::memcmp(status, "00", 2) != 0) std::abort();
    std::atexit(close);
  }
  static void close() {
    char status[2], area[256] = {};
    call(dbdbench::di3(), "CLOS", status, area);
    dbdbench::finish();
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void get_unique(benchmark::State& state, ImsBenchCall& module) {
  Fixture& f = fixture();
  std::mt19937 random(1);
  char status[2], area[256];
  for (auto _ : state) {
    const std::string& key = f.keys[random() % kRecords];
    std::memcpy(area, key.data(), key.size());
    call(module, "GU  ", status, area);
    if (status[0] != '0' || status[1] != '0') state.SkipWithError("GU failed");
  }
}

void get_next(benchmark::State& state, ImsBenchCall& module) {
  fixture();
  char status[2] = {'1', '0'}, area[256] = {};
  for (auto _ : state) {
    // The cache runs on past the DBD's last record; ZKIMSDI3 answers "10" there.
    if (status[0] != '0' || status[1] != '0' || std::memcmp(area, kDbd, 8) != 0) {
      std::memcpy(area, kDbd, 8);
      call(module, "STN<", status, area);
    }
    call(module, "GN  ", status, area);
  }
}

void BM_CachedGetUnique(benchmark::State& state) { get_unique(state, dbdbench::di2()); }
void BM_Di3GetUnique(benchmark::State& state) { get_unique(state, dbdbench::di3()); }
void BM_CachedGetNext(benchmark::State& state) { get_next(state, dbdbench::di2()); }
void BM_Di3GetNext(benchmark::State& state) { get_next(state, dbdbench::di3()); }

}  // namespace

BENCHMARK(BM_CachedGetUnique);
BENCHMARK(BM_Di3GetUnique);
BENCHMARK(BM_CachedGetNext);
BENCHMARK(BM_Di3GetNext);
