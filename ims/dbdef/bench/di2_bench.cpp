// ZKIMSDI2's cached answers per call against ZKIMSDI3's answers to the same calls, in the same
// run: GU of a random record of a cached 100-record DBD, and GN through that DBD (an STN< each
// time the DBD ends). ZKIMSDI3 reads library 1 through the stand-in of the database I/O module
// and the SQLite handler; trace off, the kit's stand-ins not recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobkrnm.h"
#include "dbdlib.h"
#include "imsscript.h"

namespace {

constexpr int kRecords = 100;
constexpr char kDbd[] = "BENCHDBD";

std::string record(int i) {
  char segment[9];
  std::snprintf(segment, sizeof segment, "S%07d", i);
  return dbdlib::record(kDbd, segment, 2, 0);
}

int32_t call(const char* module, const char* function, char* status, char* area) {
  void* items[3] = {const_cast<char*>(function), status, area};
  return CBL_CALL(module, 0x80000000u, 3, nullptr, items);
}

// A started run time over a library 1 holding the DBD, opened through ZKIMSDI2, the DBD cached.
struct Fixture {
  std::vector<std::string> keys;
  Fixture() {
    char dir[] = "/tmp/di2bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    setenv("COBPATH",
           ZK_IMS_SYSTEM_STANDIN_DIR "/ZKIMSIOM:" ZK_IMS_MODULE_DIR ":" ZK_ZKFH_DIR
                                     ":" ZK_IMS_STANDIN_DIR,
           1);
    setenv("ZK_REGISTRY_DIR", dir, 1);
    if (cobinit() != 0) std::abort();
    for (const char* s : {"ZKIMSCB", "ZKIMSCB_GETI", "ZKIMSCB_ALLOC", "ZKIMSCB_THREAD_LOCK",
                          "ZKIMSCB_THREAD_UNLOCK", "DBX42SET", "DBX42SYS", "DBX42CAN",
                          "ZKIMSIOM"}) {
      ims_script_record(s, 0);
    }
    if (cobcall("ZKIMSCB", 0, nullptr) != 0) std::abort();
    std::vector<std::string> records;
    for (int i = 0; i < kRecords; ++i) {
      records.push_back(record(i));
      keys.push_back(records.back().substr(0, dbdlib::kKey));
    }
    records.push_back(dbdlib::control());
    dbdlib::write("L01", records);
    ims_setting_put("DBX42SET", "IMSLIB01", "L01/", 4);
    char status[2], area[256] = {};
    call("ZKIMSDI2", "OPEN", status, area);  // a cache of one segment: 250 records
    if (std::memcmp(status, "00", 2) != 0) std::abort();
    std::memcpy(area, kDbd, 8);
    call("ZKIMSDI2", "STN<", status, area);
    if (std::memcmp(status, "00", 2) != 0) std::abort();
    std::atexit(close);
  }
  static void close() {
    char status[2], area[256] = {};
    call("ZKIMSDI3", "CLOS", status, area);
    cobtidy();
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void get_unique(benchmark::State& state, const char* module) {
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

void get_next(benchmark::State& state, const char* module) {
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

void BM_CachedGetUnique(benchmark::State& state) { get_unique(state, "ZKIMSDI2"); }
void BM_Di3GetUnique(benchmark::State& state) { get_unique(state, "ZKIMSDI3"); }
void BM_CachedGetNext(benchmark::State& state) { get_next(state, "ZKIMSDI2"); }
void BM_Di3GetNext(benchmark::State& state) { get_next(state, "ZKIMSDI3"); }

}  // namespace

BENCHMARK(BM_CachedGetUnique);
BENCHMARK(BM_Di3GetUnique);
BENCHMARK(BM_CachedGetNext);
BENCHMARK(BM_Di3GetNext);
