// ZKIMSIOM against EXTFH on the same block and operation code, in the same run: keyed reads
// (class X'DA', F6, the keys in a fixed random order) and reads next (F5, back to the first record
// at the end) of a 10,000-record indexed file of the SQLite handler. Trace levels '0', no hooks,
// no enqueue, the manager's stand-in not recording. The goal: a ZKIMSIOM call takes at most 1.15
// times the EXTFH call. ManagerCalls measures the two calls of the control-block manager that
// each request makes before its file operation, for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cobcall.h"
#include "cobextfh.h"
#include "cobimsiom.h"
#include "cobinit.h"
#include "cobkrnm.h"
#include "ims/dbio/bench/keyedfile.h"
#include "testing/standins/ims/imsscript.h"

namespace {

using dbbench::key;
using dbbench::kKeySize;
constexpr uint32_t kRecordSize = 100;

// The file, open for input, and its short block in low storage.
struct Bench {
  std::string dir;
  dbbench::KeyedFile* file = nullptr;  // kept for the run
  unsigned char* b = nullptr;
  unsigned char* rec = nullptr;
  unsigned char* request = nullptr;

  Bench() {
    char d[] = "/tmp/iombenchXXXXXX";
    dir = mkdtemp(d);
    setenv("COBPATH", ZK_IOM_BENCH_PATH, 1);
    setenv("ZK_REGISTRY_DIR", dir.c_str(), 1);
    cobinit();
    for (const char* s : {"ZKIMSCB", "ZKIMSCB_GETI", "ZKIMSCB_ALLOC", "ZKIMSSYS"}) {
      ims_script_record(s, 0);
    }
    cobcall("ZKIMSCB", 0, nullptr);

    file = new dbbench::KeyedFile(dir + "/BENCH.DAT", kRecordSize);
    b = file->file.b;
    rec = file->file.rec;
    request = iomtest::low(IOM_REQUEST_SIZE);
    entry = reinterpret_cast<Entry>(cobgetfuncaddr(0, "ZKIMSIOM"));
  }

  // The run unit ends here, before the modules' own static objects go at the process's exit; the
  // directory goes with it.
  ~Bench() {
    cobtidy();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void op(unsigned char code) { file->op(code); }
  // The entry's address, looked up once, as a C caller keeps it.
  using Entry = int32_t (*)(unsigned char*, unsigned char*);
  Entry entry = nullptr;

  int32_t iom(unsigned char function) {
    request[IOM_CLASS] = IOM_CLASS_DATABASE;
    request[IOM_FUNCTION] = function;
    return entry(request, b);
  }
  bool at_end() const { return b[0] == '1'; }
};

Bench& bench() {
  static Bench b;
  return b;
}

void KeyedRead_Extfh(benchmark::State& state) {
  Bench& b = bench();
  size_t i = 0;
  for (auto _ : state) {
    b.file->set_key(i++);
    b.op(0xF6);
  }
}
BENCHMARK(KeyedRead_Extfh);

void KeyedRead_Iom(benchmark::State& state) {
  Bench& b = bench();
  size_t i = 0;
  for (auto _ : state) {
    b.file->set_key(i++);
    b.iom(0xF6);
  }
}
BENCHMARK(KeyedRead_Iom);

void ReadNext_Extfh(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.op(0xF5);
    if (b.at_end()) {
      std::memcpy(b.rec, key(0).data(), kKeySize);
      b.op(0xF6);
    }
  }
}
BENCHMARK(ReadNext_Extfh);

void ReadNext_Iom(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    b.iom(0xF5);
    if (b.at_end()) {
      std::memcpy(b.rec, key(0).data(), kKeySize);
      b.iom(0xF6);
    }
  }
}
BENCHMARK(ReadNext_Iom);

// What every request pays before it reaches its file: the two calls of the control-block
// manager the module makes on each entry (its start and GETI), here of the kit's stand-in.
void ManagerCalls(benchmark::State& state) {
  bench();
  using Start = int32_t (*)();
  using Geti = int32_t (*)(unsigned char*);
  auto start = reinterpret_cast<Start>(cobgetfuncaddr(0, "ZKIMSCB"));
  auto geti = reinterpret_cast<Geti>(cobgetfuncaddr(0, "ZKIMSCB_GETI"));
  unsigned char cell[4];
  for (auto _ : state) {
    start();
    geti(cell);
  }
}
BENCHMARK(ManagerCalls);

// The least a request can cost: three program entries and exits (the module's own and the
// manager's two), here of the kit's empty system module, which only enters and leaves.
void ThreeEmptyPrograms(benchmark::State& state) {
  bench();
  using Empty = int32_t (*)();
  auto empty = reinterpret_cast<Empty>(cobgetfuncaddr(0, "ZKIMSSYS"));
  if (!empty) {
    state.SkipWithError("ZKIMSSYS not found");
    return;
  }
  for (auto _ : state) {
    empty();
    empty();
    empty();
  }
}
BENCHMARK(ThreeEmptyPrograms);

}  // namespace
