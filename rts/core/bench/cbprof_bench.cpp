// A mode-0 paragraph enter/leave pair through CBL_PROF in a profiled program, beside an empty call
// through a procedure pointer timed in the same run; the counter "ratio" is the pair's time over
// the empty call's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cobkrnm.h"
#include "rts/core/cbprof.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

namespace {

using Clock = std::chrono::steady_clock;

__attribute__((noinline)) void empty_procedure() { asm volatile(""); }
void (*volatile g_empty)() = empty_procedure;

char* program_file(EntryRecord*, char* buffer) {
  std::snprintf(buffer, kLoadNameSize, "PROFBENCH");
  return buffer;
}

void BM_ProfPairMode0(benchmark::State& state) {
  static constexpr unsigned char kImage[] = {0x80, 0x04, 0x85, 0x03, 0x01, 0x41, 0x42, 0x86, 0x87};
  static unsigned char data[16] = {};
  static const std::string names = std::string("PROFBENCH") + std::string(2, '\0');
  static ProgramHeader header{};
  static EntryOps ops{};
  static EntryRecord entry{};
  // Made once for every run of the benchmark: the program stays in the table.
  static const bool ready = [] {
    // The counts go to a directory of the run's own when the tidy cancels the program; at the
    // process's exit the run unit ends first, then the directory is removed with what it holds.
    static char dir[] = "/tmp/zk_profbench_XXXXXX";
    if (mkdtemp(dir)) setenv("COBPRFDIR", dir, 1);
    cobinit();
    std::atexit([] {
      cobtidy();
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    ThreadContext* ctx = rt_thread_context();
    rt_config_block.profile_behavior = 0;
    cb_prof_init();
    header.names = names.c_str();
    header.state = kHdrCancelled | kHdrInitData | 0x01;
    header.hook_flags = kHookProfiling;
    header.paragraph_count = 2;
    ops.file_name = program_file;
    entry.name = "PROFBENCH";
    entry.name_length = 9;
    entry.flags = kEntryProgram | kEntryStatic;
    entry.ops = &ops;
    ld_table_insert(ctx, &entry, -1, nullptr);
    _zKginitdat_dll(&header, data + 4, 8, 4, kImage, ' ', nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(ready);
  ProgramFrame frame{};
  frame.header = &header;
  _zKgprogchain(&frame);

  const uint8_t enter = kProfEnter, leave = kProfLeave;
  const uint8_t paragraph[2] = {0, 1};
  const Clock::time_point pair_start = Clock::now();
  for (auto _ : state) {
    CBL_PROF(&enter, paragraph);
    CBL_PROF(&leave, paragraph);
  }
  const double pair_ns = std::chrono::duration<double, std::nano>(Clock::now() - pair_start).count();
  _zKgprogunchain(&frame);

  const Clock::time_point empty_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) g_empty();
  const double empty_ns = std::chrono::duration<double, std::nano>(Clock::now() - empty_start).count();
  state.counters["ratio"] = empty_ns > 0 ? pair_ns / empty_ns : 0;
  state.counters["empty_call_ns"] = empty_ns / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProfPairMode0);

}  // namespace
