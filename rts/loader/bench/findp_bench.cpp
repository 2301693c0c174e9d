// A CALL by name: through its cell once cached (the path of every CALL after the first), the
// first CALL of a program already in the entry table (the resolver's search), and a plain
// indirect C call for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"

namespace {

int32_t program(const char* a, const char* b) { return a != b ? 1 : 0; }

// One program in the entry table and a one-cell call-name table calling it.
struct Setup {
  std::string name = "BENCHPROG";
  EntryRecord rec{};
  std::vector<unsigned char> table;
  size_t cell = 8;
  ProgramHeader caller{};
  ProgramFrame frame{};

  Setup() {
    cobinit();
    rec.name = name.c_str();
    rec.name_length = static_cast<uint32_t>(name.size());
    rec.flags = kEntryProgram | kEntryDirectCall | kEntryStatic;
    rec.address = reinterpret_cast<void*>(program);
    ld_table_insert(nullptr, &rec, -1, nullptr);
    table.assign(8 + 10 + name.size() + 1, 0);
    uint32_t total = static_cast<uint32_t>(table.size());
    std::memcpy(table.data(), &total, sizeof total);
    table[cell + 9] = static_cast<unsigned char>(name.size());
    std::memcpy(table.data() + cell + 10, name.data(), name.size());
    table[cell + 10 + name.size()] = ' ';
    // The calling program, active on this thread, owns the call-name table.
    caller.names = "CALLER\0";
    caller.call_names = table.data();
    frame.header = &caller;
    xe_call_state(rt_thread_context())->chain_head = &frame;
  }
  unsigned char* c() { return table.data() + cell; }
  void reset() {
    std::memset(c(), 0, 8);
    std::memcpy(c() + 10, name.data(), name.size());
    c()[10 + name.size()] = ' ';
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

using Program = int32_t (*)(const char*, const char*);

// Generated code's CALL: the cached entry unless it is missing or callback-style.
inline int32_t call_through(unsigned char* cell, int length) {
  EntryRecord* e;
  std::memcpy(&e, cell, sizeof e);
  void* target;
  if (e && !(reinterpret_cast<unsigned char*>(e)[kEntryCallbackByte] & kEntryCallbackBit)) {
    target = e->address;
  } else {
    target = _zKfindp(reinterpret_cast<const char*>(cell + 10), length, cell, 0);
  }
  return reinterpret_cast<Program>(target)("a", "b");
}

void BM_CachedCall(benchmark::State& state) {
  Setup& s = setup();
  unsigned char* cell = s.c();
  int length = static_cast<int>(s.name.size());
  call_through(cell, length);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cell);
    benchmark::DoNotOptimize(call_through(cell, length));
  }
}
BENCHMARK(BM_CachedCall);

void BM_FirstCall(benchmark::State& state) {
  Setup& s = setup();
  int length = static_cast<int>(s.name.size());
  // The cell is emptied inside the timed loop: pausing the timer costs more than the reset.
  for (auto _ : state) {
    s.reset();
    benchmark::DoNotOptimize(call_through(s.c(), length));
  }
}
BENCHMARK(BM_FirstCall);

void BM_IndirectCall(benchmark::State& state) {
  Program target = program;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(target("a", "b"));
  }
}
BENCHMARK(BM_IndirectCall);

}  // namespace
