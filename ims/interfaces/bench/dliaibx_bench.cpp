// The cost of one DL/I call through AIBTDLI against a keyed read through EXTFH, in the same run:
//   BM_AibtdliGu        a plain-form GU on a database PCB, the kit's COBOLDLI answering at once
//                       (no stand-in recording)
//   BM_AibtdliFloor     the same GU through AIBFLOOR, which makes only the calls the GU must make
//                       (the module's entry, GETI and the caller's blocks, the item count, the ACB
//                       table, the PCB's address, the three program-information calls, the DL/I
//                       processor): the least AIBTDLI can cost with this run time's calls
//   BM_ExtfhKeyedRead   a keyed read of a 10,000-record indexed file (100-byte records, 10-byte
//                       key) through the SQLite file handler, the keys in random order
// The goal is AIBTDLI at most 0.2 of the read: compare the two times of one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "cobextfh.h"
#include "imsbenchcall.h"
#include "imsfixture.h"
#include "imspsb.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kRecordSize = 100;
constexpr int kKeySize = 10;

void start_run_time() {
  static bool started = [] {
    setenv("COBPATH", ZK_IMS_MODULE_DIR ":" ZK_IMS_STANDIN_DIR ":" ZK_ZKFH_DIR ":" ZK_AIB_FLOOR_DIR,
           1);
    if (cobinit() != 0) std::exit(1);
    cobcall("ZKIMSCB", 0, nullptr);
    cobcall("DLIAIBX", 0, nullptr);
    for (const char* s : {"ZKIMSCB_GETI", "ACBTABLE", "COBOLDLI", "DBX42SET", "DBX42SYS"}) {
      ims_script_record(s, 0);
    }
    return true;
  }();
  (void)started;
}

// A plain-form GU on DBPCB1 through the entry named.
void gu(benchmark::State& state, const char* entry) {
  start_run_time();
  imstest::Psb psb("PROGA   ", "PSBA    ", "BMP ",
                   {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}});
  psb.answer();
  imstest::Aib aib("DBPCB1  ", 64);
  char function[] = "GU  ";
  char io[64];
  char ssa[] = "ROOTSEG  ";
  ImsBenchCall call(entry);
  if (call(function, aib.get(), io, ssa) != 0) state.SkipWithError("the GU failed");
  for (auto _ : state) call(function, aib.get(), io, ssa);
}

void BM_AibtdliGu(benchmark::State& state) { gu(state, "AIBTDLI"); }
BENCHMARK(BM_AibtdliGu);

void BM_AibtdliFloor(benchmark::State& state) { gu(state, "AIBFLOOR"); }
BENCHMARK(BM_AibtdliFloor);

// A short file control block with its record area, name and key definition in low storage.
struct File {
  unsigned char* fcd;
  unsigned char* record;
};

int op(File& f, unsigned char code) {
  unsigned char c[2] = {0xFA, code};
  EXTFH(c, f.fcd);
  return f.fcd[0] == '0' ? 0 : (f.fcd[0] << 8 | f.fcd[1]);
}

File make_file(const std::string& path) {
  File f{static_cast<unsigned char*>(ow_low_alloc(FCD_SIZE_SHORT)),
         static_cast<unsigned char*>(ow_low_alloc(128))};
  std::memset(f.fcd, 0, FCD_SIZE_SHORT);
  std::memset(f.record, ' ', 128);
  auto* name = static_cast<char*>(ow_low_alloc(path.size() + 1));
  std::memcpy(name, path.c_str(), path.size() + 1);
  auto* keys = static_cast<unsigned char*>(ow_low_alloc(64));
  std::memset(keys, 0, 64);
  keys[7] = 1;                   // one key
  unsigned char* key = keys + 14;
  key[1] = 1;                    // one component, at 30
  key[3] = 30;
  key[4] = 0x10;
  keys[30 + 9] = kKeySize;       // at offset 0, 10 bytes
  f.fcd[FCD_ORGANISATION] = 2;
  f.fcd[FCD_OPEN_MODE] = 128;
  f.fcd[39] = kRecordSize;
  f.fcd[FCD_NAME_LENGTH] = static_cast<unsigned char>(path.size() >> 8);
  f.fcd[FCD_NAME_LENGTH + 1] = static_cast<unsigned char>(path.size());
  f.fcd[25] = 0x20;  // commit without a full sync
  f.fcd[FCD_STATUS_TYPE] = 0x80;
  ow_addr32_put(f.fcd + FCD_RECORD_AREA, f.record);
  ow_addr32_put(f.fcd + FCD_FILE_NAME, name);
  ow_addr32_put(f.fcd + FCD_KEY_DEFINITION, keys);
  return f;
}

void key_of(int i, unsigned char* out) {
  char text[kKeySize + 1];
  std::snprintf(text, sizeof text, "%010d", i);
  std::memcpy(out, text, kKeySize);
}

void BM_ExtfhKeyedRead(benchmark::State& state) {
  start_run_time();
  const std::string path = "/tmp/dliaibx_bench_" + std::to_string(getpid());
  File f = make_file(path);
  if (op(f, 0x01) != 0) state.SkipWithError("open output");
  for (int i = 0; i < kRecords; ++i) {
    std::memset(f.record, 'a' + i % 26, kRecordSize);
    key_of(i, f.record);
    op(f, 0xF3);
  }
  op(f, 0x80);
  if (op(f, 0x00) != 0) state.SkipWithError("open input");
  std::mt19937 rng(7);
  for (auto _ : state) {
    key_of(static_cast<int>(rng() % kRecords), f.record);
    if (op(f, 0xF6) != 0) state.SkipWithError("read");
  }
  op(f, 0x80);
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-lock"}) {
    unlink((path + suffix).c_str());
  }
}
BENCHMARK(BM_ExtfhKeyedRead);

}  // namespace

// The run time is tidied before the process ends, as a region ends it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cobtidy();
  return 0;
}
