// Speed of indexed files through EXTFH: 100,000 100-byte records with a 10-byte prime key
// (commits without a full sync), written in key order, read at random by key and read next
// through the whole file; the same with an alternate key allowing duplicates; and raw SQLite
// doing the same rows in one transaction as the floor. Records per second in items_per_second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cobkrnm.h"

namespace {

constexpr int kRecords = 100000;

struct Bench {
  unsigned char* b;
  unsigned char* rec;
  std::string path;
};

std::string temp_path(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zkfh_bench_" + std::to_string(getpid()) + "_" + name;
}

// Ten digits and a NUL: 42 gives 0000000042 in bytes 0 to 9 and 0 in byte 10. The zero padding
// makes byte order equal number order, so writing by rising i is writing in key order.
void key_of(int i, unsigned char* out) { std::snprintf(reinterpret_cast<char*>(out), 11, "%010d", i); }

// A status whose first byte is '0' answers 0; otherwise both bytes are packed into one number, so
// '2' '3' gives 0x3233.
int op(Bench& f, unsigned char code) {
  unsigned char c[2] = {0xFA, code};
  EXTFH(c, f.b);
  return f.b[0] == '0' ? 0 : (f.b[0] << 8 | f.b[1]);
}

Bench make(bool alternate, const char* name) {
  // The static runs this once per process, and COBPATH is set before cobinit so that it is in
  // place when the run time starts.
  static bool started = (setenv("COBPATH", ZK_ZKFH_DIR, 1), cobinit(), true);
  (void)started;
  Bench f{static_cast<unsigned char*>(ow_low_alloc(FCD_SIZE_SHORT)), static_cast<unsigned char*>(ow_low_alloc(128)),
          temp_path(name)};
  std::memset(f.b, 0, FCD_SIZE_SHORT);
  std::memset(f.rec, ' ', 128);
  unlink(f.path.c_str());
  auto* n = static_cast<char*>(ow_low_alloc(f.path.size() + 1));
  std::memcpy(n, f.path.c_str(), f.path.size() + 1);
  const int keys = alternate ? 2 : 1;
  auto* kdb = static_cast<unsigned char*>(ow_low_alloc(64));
  std::memset(kdb, 0, 64);
  kdb[7] = static_cast<unsigned char>(keys);
  // The 16-byte key entries start at byte 14 and the 10-byte component entries follow them, so
  // with one key the component is at 30, the offset stored in byte 3 of its key entry.
  const int comp = 14 + 16 * keys;
  for (int k = 0; k < keys; ++k) {
    unsigned char* e = kdb + 14 + 16 * k;
    e[1] = 1;
    e[3] = static_cast<unsigned char>(comp + 10 * k);
    e[4] = k ? 0x40 : 0x10;
    kdb[comp + 10 * k + 5] = static_cast<unsigned char>(k ? 10 : 0);
    kdb[comp + 10 * k + 9] = static_cast<unsigned char>(k ? 4 : 10);
  }
  f.b[5] = 2;
  f.b[7] = 128;
  // The path length goes in high byte first and leaves out the NUL: 300 would be stored as 1 and
  // 44.
  f.b[11] = static_cast<unsigned char>(f.path.size() >> 8);
  f.b[12] = static_cast<unsigned char>(f.path.size());
  f.b[25] = 0x20;
  f.b[33] = 0x80;
  f.b[39] = 100;
  ow_addr32_put(f.b + FCD_RECORD_AREA, f.rec);
  ow_addr32_put(f.b + FCD_FILE_NAME, n);
  ow_addr32_put(f.b + FCD_KEY_DEFINITION, kdb);
  return f;
}

void fill(Bench& f, bool alternate) {
  op(f, 0x01);
  for (int i = 0; i < kRecords; ++i) {
    key_of(i, f.rec);
    // This must follow key_of, whose NUL falls on byte 10, the first byte of the alternate key.
    // Taking i modulo 1000 gives each alternate value 100 records.
    if (alternate) std::snprintf(reinterpret_cast<char*>(f.rec) + 10, 5, "%04d", i % 1000);
    op(f, 0xF3);
  }
  op(f, 0x80);
}

void BM_Write(benchmark::State& state) {
  const bool alternate = state.range(0) != 0;
  for (auto _ : state) {
    Bench f = make(alternate, "write");
    fill(f, alternate);
    unlink(f.path.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RandomRead(benchmark::State& state) {
  const bool alternate = state.range(0) != 0;
  Bench f = make(alternate, "random");
  // The benchmark library may call this function several times while it settles the iteration
  // count; each call fills a new file outside the timed loop.
  fill(f, alternate);
  op(f, 0x00);
  // The fixed seed repeats the same key sequence in each run, and the keys drawn stay within the
  // range fill writes.
  std::mt19937 rng(7);
  for (auto _ : state) {
    key_of(static_cast<int>(rng() % kRecords), f.rec);
    benchmark::DoNotOptimize(op(f, 0xF6));
  }
  op(f, 0x80);
  unlink(f.path.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadNext(benchmark::State& state) {
  const bool alternate = state.range(0) != 0;
  Bench f = make(alternate, "next");
  fill(f, alternate);
  for (auto _ : state) {
    // Opening again puts the position back at the first record; kRecords reads then cover the file
    // without asking for a record past its end.
    op(f, 0x00);
    for (int i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(op(f, 0xF5));
    op(f, 0x80);
  }
  unlink(f.path.c_str());
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor: the same rows through SQLite directly, in one transaction.
void BM_RawSqlite(benchmark::State& state) {
  const std::string path = temp_path("raw");
  unsigned char data[100];
  std::memset(data, ' ', sizeof data);
  for (auto _ : state) {
    unlink(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE r(k BLOB PRIMARY KEY, n INTEGER UNIQUE, d BLOB) WITHOUT ROWID; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?1, ?2, ?3)", -1, &ins, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      key_of(i, data);
      // SQLITE_STATIC makes SQLite use data in place, so it must not change between the bind and
      // the step.
      sqlite3_bind_blob(ins, 1, data, 10, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, i);
      sqlite3_bind_blob(ins, 3, data, 100, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_stmt* get = nullptr;
    sqlite3_prepare_v2(db, "SELECT d FROM r WHERE k = ?1", -1, &get, nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < kRecords; ++i) {
      key_of(static_cast<int>(rng() % kRecords), data);
      sqlite3_bind_blob(get, 1, data, 10, SQLITE_STATIC);
      sqlite3_step(get);
      sqlite3_reset(get);
    }
    sqlite3_finalize(get);
    sqlite3_stmt* all = nullptr;
    sqlite3_prepare_v2(db, "SELECT d FROM r ORDER BY k", -1, &all, nullptr);
    while (sqlite3_step(all) == SQLITE_ROW) {
    }
    sqlite3_finalize(all);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  unlink(path.c_str());
  // Each row counts three times: inserted, looked up and scanned.
  state.SetItemsProcessed(state.iterations() * kRecords * 3);
}

BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomRead)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadNext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
