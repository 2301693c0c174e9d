// Entry-table look-up by name (ld_table_find) with 10,000 entries, against
// std::unordered_map<std::string, void*> holding the same names: hits and misses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cobkrnm.h"
#include "rts/loader/ldtable.h"

namespace {

constexpr int kEntries = 10000;

struct Names {
  std::vector<std::string> hits;    // names in the table and the map
  std::vector<std::string> misses;  // names in neither
  std::vector<std::unique_ptr<EntryRecord>> records;
  std::unordered_map<std::string, void*> map;
};

std::string numbered(const char* prefix, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%05d", prefix, i);
  return name;
}

// The run time started and the table filled once for every benchmark.
Names& names() {
  static Names* n = [] {
    cobinit();
    auto* n = new Names;
    for (int i = 0; i < kEntries; ++i) {
      n->hits.push_back(numbered("PROG", i));
      n->misses.push_back(numbered("MISS", i));
    }
    for (const std::string& name : n->hits) {
      auto e = std::make_unique<EntryRecord>();
      e->name = name.c_str();
      e->name_length = static_cast<uint32_t>(name.size());
      e->flags = kEntryProgram | kEntryFile;
      e->address = e.get();
      ld_table_insert(nullptr, e.get(), -1, nullptr);
      n->map.emplace(name, e.get());
      n->records.push_back(std::move(e));
    }
    return n;
  }();
  return *n;
}

// Visits the names in a scattered order, every one once per round.
int next(int i) { return (i + 7919) % kEntries; }

void BM_TableFindHit(benchmark::State& state) {
  Names& n = names();
  if (!ld_table_find(nullptr, n.hits[0].c_str(), nullptr, 0)) state.SkipWithError("not found");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ld_table_find(nullptr, n.hits[i].c_str(), nullptr, 0));
    i = next(i);
  }
}
BENCHMARK(BM_TableFindHit);

void BM_TableFindMiss(benchmark::State& state) {
  Names& n = names();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ld_table_find(nullptr, n.misses[i].c_str(), nullptr, 0));
    i = next(i);
  }
}
BENCHMARK(BM_TableFindMiss);

void BM_UnorderedMapHit(benchmark::State& state) {
  Names& n = names();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n.map.find(n.hits[i]));
    i = next(i);
  }
}
BENCHMARK(BM_UnorderedMapHit);

void BM_UnorderedMapMiss(benchmark::State& state) {
  Names& n = names();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n.map.find(n.misses[i]));
    i = next(i);
  }
}
BENCHMARK(BM_UnorderedMapMiss);

}  // namespace
