// ZKIMSDI3's retrieval per call against the file handler's own requests on the same file, in the
// same run: GU of a random key against the handler's keyed read (X'FAF6'), and GN through a DBD
// against the handler's read next (X'FAF5'). The DBD lies in library 1, so a GU is one keyed
// read. ZKIMSDI3 runs with the database I/O module and the SQLite handler, trace off, the kit's
// stand-ins not recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "dbdbench.h"

namespace {

constexpr int kRecords = 10000;

// A started run time over a library 1 of kRecords records of one DBD, opened for retrieval.
struct Fixture {
  std::vector<std::string> keys;
  Fixture() {
    char dir[] = "/tmp/di3bench_XXXXXX";
    keys = dbdbench::start(dir, kRecords,
                           {"ZKIMSCB", "ZKIMSCB_GETI", "ZKIMSCB_THREAD_LOCK",
                            "ZKIMSCB_THREAD_UNLOCK", "DBX42SET", "ZKIMSIOM"});
    char status[2], area[256] = {};
    dbdbench::call(dbdbench::di3(), "OPEN", status, area);
    if (status[0] != '0' || status[1] != '0') std::abort();
    std::atexit(close);
  }
  // Closes the library files and ends the run time before the run time's own exit handling.
  static void close() {
    char status[2], area[256] = {};
    dbdbench::call(dbdbench::di3(), "CLOS", status, area);
    dbdbench::finish();
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Di3GetUnique(benchmark::State& state) {
  Fixture& f = fixture();
  std::mt19937 random(1);
  char status[2], area[256];
  for (auto _ : state) {
    const std::string& key = f.keys[random() % kRecords];
    std::memcpy(area, key.data(), key.size());
    dbdbench::call(dbdbench::di3(), "GU  ", status, area);
    if (status[0] != '0') state.SkipWithError("GU failed");
  }
}

void BM_HandlerReadKey(benchmark::State& state) {
  Fixture& f = fixture();
  zkfhtest::Block b(dbdlib::spec("L01/DBDGEN2.DAT"));
  if (b.op(0x00) != "00") state.SkipWithError("open failed");
  std::mt19937 random(1);
  for (auto _ : state) {
    b.set(f.keys[random() % kRecords]);
    if (b.op(0xF6) != "00") state.SkipWithError("read failed");
  }
  b.op(0x80);
}

void BM_Di3GetNext(benchmark::State& state) {
  fixture();
  char status[2] = {'1', '0'}, area[256] = {};
  for (auto _ : state) {
    if (status[0] != '0') {
      std::memcpy(area, "BENCHDBD", 8);
      dbdbench::call(dbdbench::di3(), "STN<", status, area);
    }
    dbdbench::call(dbdbench::di3(), "GN  ", status, area);
  }
}

// The frame alone: the thread lock's two calls around a function that does nothing.
void BM_Di3Load(benchmark::State& state) {
  fixture();
  char status[2], area[256] = {};
  for (auto _ : state) dbdbench::call(dbdbench::di3(), "LOAD", status, area);
}

void BM_HandlerReadNext(benchmark::State& state) {
  zkfhtest::Block b(dbdlib::spec("L01/DBDGEN2.DAT"));
  if (b.op(0x00) != "00") state.SkipWithError("open failed");
  std::string status = "10";
  for (auto _ : state) {
    if (status != "00") {
      b.set(std::string(dbdlib::kKey, '\0'));
      b.op(0xEB);
    }
    status = b.op(0xF5);
  }
  b.op(0x80);
}

}  // namespace

BENCHMARK(BM_Di3GetUnique);
BENCHMARK(BM_HandlerReadKey);
BENCHMARK(BM_Di3GetNext);
BENCHMARK(BM_HandlerReadNext);
BENCHMARK(BM_Di3Load);
