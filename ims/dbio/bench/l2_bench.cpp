// ZKIMSL2 per request against the SQLite handler's keyed read, in the same run: a READNEXT walk
// over the worked-example PCB (three requests: the root, its first child, and the end of the
// target after the root is popped), level 3 answered by the benchmark's own DBX42L3P from a
// prepared table; and a keyed read (X'FAF6') of a 200-byte record of a 10,000-record indexed
// file, the keys in a fixed random order. Trace off, the kit's stand-ins not recording. The goal:
// level 2's time per request at most a fifth of the keyed read's. ReadNextWalk_Floor times what
// the calls alone of a request cost (L2FLOOR).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cobcall.h"
#include "cobextfh.h"
#include "cobinit.h"
#include "cobkrnm.h"
#include "ims/dbio/l2layout.h"
#include "ims/dbio/bench/keyedfile.h"
#include "testing/standins/ims/imsscript.h"

namespace {

using namespace l2;

constexpr uint32_t kRecordSize = 200;

void put_name(unsigned char* at, const char* name) {
  std::memset(at, ' ', 8);
  std::memcpy(at, name, std::strlen(name));
}

// One caller's seven items for the worked example: a root (code 1) and two children in one
// target, codes 3 and 2.
struct Level2 {
  std::vector<unsigned char> pointer = std::vector<unsigned char>(4);
  std::vector<unsigned char> request = std::vector<unsigned char>(kRequestSize);
  std::vector<unsigned char> io = std::vector<unsigned char>(kIoSize);
  std::vector<unsigned char> feedback = std::vector<unsigned char>(kFeedbackSize);
  std::vector<unsigned char> level3 = std::vector<unsigned char>(kLevel3Size);
  std::vector<unsigned char> position = std::vector<unsigned char>(kPositionSize, ' ');
  std::vector<unsigned char> senseg = std::vector<unsigned char>(kSensegSize);
  void* items[7];

  Level2() {
    const struct {
      const char* level;
      uint16_t parent, code, parent_code;
    } segs[] = {{"01", 0, 1, 0}, {"02", 1, 3, 1}, {"02", 1, 2, 1}};
    const uint16_t count = 3;
    std::memcpy(senseg.data(), &count, 2);
    for (int i = 0; i < 3; ++i) {
      unsigned char* e = senseg.data() + kSegFirst + i * kSegEntry;
      std::memcpy(e + kSegLevel, segs[i].level, 2);
      put_name(e + kSegName, "SEG");
      e[kSegParent + 1] = static_cast<unsigned char>(segs[i].parent);
      put_name(e + kSegTarget, "DBA");
      std::memcpy(e + kSegTargetLevel, segs[i].level, 2);
      e[kSegCode + 1] = static_cast<unsigned char>(segs[i].code);
      e[kSegParentCode + 1] = static_cast<unsigned char>(segs[i].parent_code);
      put_name(e + kSegRelTarget, "");
    }
    std::memcpy(request.data() + kReqFunction, "READNEXT", 8);
    const uint16_t pcb = 1;
    std::memcpy(request.data() + kReqPcb, &pcb, 2);
    unsigned char* all[] = {pointer.data(), request.data(), io.data(), feedback.data(),
                            level3.data(),  position.data(), senseg.data()};
    for (int i = 0; i < 7; ++i) items[i] = all[i];
  }
  // The entry's address, looked up once, as a C caller keeps it.
  using Entry = int32_t (*)(void*, void*, void*, void*, void*, void*, void*);
  Entry entry = nullptr;

  std::string read_next() {
    if (!entry) entry = reinterpret_cast<Entry>(cobgetfuncaddr(0, "ZKIMSL2"));
    entry(items[0], items[1], items[2], items[3], items[4], items[5], items[6]);
    return std::string(reinterpret_cast<char*>(request.data()) + kReqReturn, 4);
  }
  // The same items through L2FLOOR.
  Entry floor = nullptr;
  void floor_request() {
    if (!floor) floor = reinterpret_cast<Entry>(cobgetfuncaddr(0, "L2FLOOR"));
    floor(items[0], items[1], items[2], items[3], items[4], items[5], items[6]);
  }
};

struct Bench {
  std::string dir;
  dbbench::KeyedFile* file = nullptr;
  Level2* l2 = nullptr;

  Bench() {
    char d[] = "/tmp/l2benchXXXXXX";
    dir = mkdtemp(d);
    setenv("COBPATH", ZK_L2_BENCH_PATH, 1);
    setenv("ZK_REGISTRY_DIR", dir.c_str(), 1);
    cobinit();
    for (const char* s : {"ZKIMSCB", "ZKIMSCB_GETI", "ZKIMSCB_ALLOC", "DBX42VPM"}) {
      ims_script_record(s, 0);
    }
    cobcall("ZKIMSCB", 0, nullptr);

    file = new dbbench::KeyedFile(dir + "/BENCH.DAT", kRecordSize);

    // One walk, checked, so that the timed ones follow the prepared answers.
    l2 = new Level2;
    std::string walk;
    for (int i = 0; i < 3; ++i) walk += l2->read_next();
    if (walk != "000000000010") {
      std::fprintf(stderr, "the walk answered %s\n", walk.c_str());
      std::abort();
    }
  }

  // The run unit ends here, before the modules' own static objects go at the process's exit; the
  // directory goes with it.
  ~Bench() {
    cobtidy();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void KeyedRead_Sqlite(benchmark::State& state) {
  Bench& b = bench();
  size_t i = 0;
  for (auto _ : state) {
    b.file->set_key(i++);
    b.file->op(0xF6);
  }
}
BENCHMARK(KeyedRead_Sqlite);

// Per request: each iteration is one READNEXT, the walk's three requests in turn.
void ReadNextWalk_Level2(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(b.l2->read_next());
}
BENCHMARK(ReadNextWalk_Level2);

// The least a request of the walk can cost with this run time's calls: the entry, GETI and the
// caller's blocks, and the walk's level-3 calls, request by request (L2FLOOR).
void ReadNextWalk_Floor(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) b.l2->floor_request();
  // Level 3 answers the walk's nine calls in turn: whole walks keep it in step for a walk timed
  // after this.
  for (auto n = state.iterations(); n % 3 != 0; ++n) b.l2->floor_request();
}
BENCHMARK(ReadNextWalk_Floor);

}  // namespace
