// Speed of indexed files through EXTFH, by the wall clock: 100,000 records of 100 bytes with a
// 10-byte prime key, commits without a full sync.
//   WRITE      an output open (an I-O open of the empty file while another process reads it);
//              every record written and committed on its own, the keys in random order (a fixed
//              seed); the open and the close count
//   READ       an input open; every key read once, in another random order
//   READ NEXT  an input open; reads next from the first record to the end
// Each runs on a file with the prime key only, on a file with an alternate key that has
// duplicates (100 records per value; its reads go by that key), and on the prime-key file while
// another process has it open for input and reads a record each millisecond.
//
// The floor, in the same run: SQLite itself on the same rows in one transaction with prepared
// statements (insert in the same random order, look-up, a step through the table). Each phase
// prints records per second and its ratio to the floor's phase.
//
// Below the table, two references from SQLite itself on the handler's own settings, as ratios to
// the floor too: the same inserts each committed on its own (the file held alone, the WAL
// checkpointed at the handler's bound, the close counted), which is what a WRITE outside a unit
// of work asks of SQLite at least; and a step through the rows along an index on the alternate
// key's values, each row fetched from the table, which is what a READ NEXT by that key asks.
//
// A plain program, built by the bench target: zkfh_bench [records]. Run with "--reader PATH" it
// is the other process: it opens PATH for input, says so on its standard output, and reads until
// its standard input closes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cobkrnm.h"

extern char** environ;

namespace {

constexpr int kRecordSize = 100;
constexpr int kKeySize = 10;
constexpr int kAltKeyAt = 10;  // the alternate key: 4 bytes after the prime key
constexpr int kAltKeySize = 4;
constexpr int kAltValues = 1000;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string temp_path(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zkfh_bench_" + std::to_string(getpid()) + "_" + name;
}

void remove_db(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-lock"}) unlink((path + suffix).c_str());
}

void key_of(int i, unsigned char* out) {
  char text[kKeySize + 1];
  std::snprintf(text, sizeof text, "%010d", i);
  std::memcpy(out, text, kKeySize);
}

void alt_of(int i, unsigned char* out) {
  char text[kAltKeySize + 1];
  std::snprintf(text, sizeof text, "%04d", i % kAltValues);
  std::memcpy(out, text, kAltKeySize);
}

std::vector<int> shuffled(int n, unsigned seed) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

// One file control block (short layout) with its record area, name and key definition in low
// storage, as a program builds them.
struct File {
  unsigned char* b;
  unsigned char* rec;
};

int op(File& f, unsigned char code) {
  unsigned char c[2] = {0xFA, code};
  EXTFH(c, f.b);
  return f.b[0] == '0' && f.b[1] == '0' ? 0 : (f.b[0] << 8 | f.b[1]);
}

File make_file(const std::string& path, bool alternate) {
  File f{static_cast<unsigned char*>(ow_low_alloc(FCD_SIZE_SHORT)), static_cast<unsigned char*>(ow_low_alloc(128))};
  std::memset(f.b, 0, FCD_SIZE_SHORT);
  std::memset(f.rec, ' ', 128);
  auto* name = static_cast<char*>(ow_low_alloc(path.size() + 1));
  std::memcpy(name, path.c_str(), path.size() + 1);
  const int keys = alternate ? 2 : 1;
  auto* kdb = static_cast<unsigned char*>(ow_low_alloc(64));
  std::memset(kdb, 0, 64);
  kdb[7] = static_cast<unsigned char>(keys);
  const int components = 14 + 16 * keys;
  for (int k = 0; k < keys; ++k) {
    unsigned char* e = kdb + 14 + 16 * k;
    e[1] = 1;
    e[3] = static_cast<unsigned char>(components + 10 * k);
    e[4] = k ? 0x40 : 0x10;  // the alternate key allows duplicates
    kdb[components + 10 * k + 5] = static_cast<unsigned char>(k ? kAltKeyAt : 0);
    kdb[components + 10 * k + 9] = static_cast<unsigned char>(k ? kAltKeySize : kKeySize);
  }
  f.b[FCD_ORGANISATION] = 2;
  f.b[FCD_OPEN_MODE] = 128;
  f.b[39] = kRecordSize;  // maximum record length
  f.b[FCD_NAME_LENGTH] = static_cast<unsigned char>(path.size() >> 8);
  f.b[FCD_NAME_LENGTH + 1] = static_cast<unsigned char>(path.size());
  f.b[25] = 0x20;  // commit without a full sync
  f.b[FCD_STATUS_TYPE] = 0x80;
  ow_addr32_put(f.b + FCD_RECORD_AREA, f.rec);
  ow_addr32_put(f.b + FCD_FILE_NAME, name);
  ow_addr32_put(f.b + FCD_KEY_DEFINITION, kdb);
  return f;
}

void check(int status, const char* what) {
  if (status != 0 && status != ('0' << 8 | '2')) {
    std::fprintf(stderr, "zkfh_bench: %s answered %c%c\n", what, status >> 8, status & 0xFF);
    std::exit(1);
  }
}

void set_key_of_reference(File& f, int key) {
  f.b[52] = 0;
  f.b[53] = static_cast<unsigned char>(key);
}

// The phases' rates, records per second.
struct Rates {
  double write = 0, read = 0, next = 0;
};

// Runs the three phases on a new file at path.
Rates run_handler(const std::string& path, int records, bool alternate, const std::vector<int>& write_order,
                  const std::vector<int>& read_order, const char* self, bool with_reader);

// The other process: opens the file for input and reads a record each millisecond.
int reader_main(const char* path) {
  cobinit();
  File f = make_file(path, false);
  check(op(f, 0x00), "the reader's open");
  std::printf("open\n");
  std::fflush(stdout);
  std::mt19937 rng(11);
  pollfd p{0, POLLIN, 0};
  while (poll(&p, 1, 1) == 0) {
    key_of(static_cast<int>(rng() % 1000), f.rec);
    op(f, 0xF6);
  }
  op(f, 0x80);
  return 0;
}

// The other process, started on path once the file exists; its pipes to and from it.
struct Reader {
  pid_t pid = -1;
  int to = -1;
};

Reader start_reader(const char* self, const std::string& path) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, down[0], 0);
  posix_spawn_file_actions_adddup2(&actions, up[1], 1);
  posix_spawn_file_actions_addclose(&actions, down[1]);
  posix_spawn_file_actions_addclose(&actions, up[0]);
  const char* argv[] = {self, "--reader", path.c_str(), nullptr};
  Reader r;
  if (posix_spawn(&r.pid, self, &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(down[0]);
  close(up[1]);
  r.to = down[1];
  char line[16] = {};
  if (read(up[0], line, sizeof line - 1) <= 0 || std::strncmp(line, "open", 4) != 0) {
    std::fprintf(stderr, "zkfh_bench: the reader did not open the file\n");
    std::exit(1);
  }
  close(up[0]);
  return r;
}

void stop_reader(Reader& r) {
  if (r.pid < 0) return;
  close(r.to);
  int status = 0;
  waitpid(r.pid, &status, 0);
  r.pid = -1;
}

Rates run_handler(const std::string& path, int records, bool alternate, const std::vector<int>& write_order,
                  const std::vector<int>& read_order, const char* self, bool with_reader) {
  remove_db(path);
  File f = make_file(path, alternate);
  Reader reader;
  if (with_reader) {
    // The reader needs the file: an I-O open of it, made empty beforehand.
    check(op(f, 0x01), "open output");
    check(op(f, 0x80), "close");
    reader = start_reader(self, path);
  }
  Rates rates;

  double t = now();
  check(op(f, with_reader ? 0x02 : 0x01), "open");
  for (int i : write_order) {
    std::memset(f.rec, 'a' + i % 26, kRecordSize);
    key_of(i, f.rec);
    alt_of(i, f.rec + kAltKeyAt);
    check(op(f, 0xF3), "write");
  }
  check(op(f, 0x80), "close");
  rates.write = records / (now() - t);

  const int key = alternate ? 1 : 0;
  t = now();
  check(op(f, 0x00), "open input");
  set_key_of_reference(f, key);
  for (int i : read_order) {
    if (alternate) alt_of(i, f.rec + kAltKeyAt);
    else key_of(i, f.rec);
    check(op(f, 0xF6), "read");
  }
  check(op(f, 0x80), "close");
  rates.read = records / (now() - t);

  t = now();
  check(op(f, 0x00), "open input");
  int count = 0;
  if (alternate) {
    // Along the alternate key: a start before its first value.
    set_key_of_reference(f, key);
    std::memset(f.rec + kAltKeyAt, 0, kAltKeySize);
    check(op(f, 0xEB), "start");
  }
  while (op(f, 0xF5) != ('1' << 8 | '0')) ++count;
  check(op(f, 0x80), "close");
  rates.next = records / (now() - t);
  if (count != records) {
    std::fprintf(stderr, "zkfh_bench: read next delivered %d records of %d\n", count, records);
    std::exit(1);
  }
  stop_reader(reader);
  remove_db(path);
  return rates;
}

// Inserts the benchmark's rows in write_order through one prepared statement, each row its own
// transaction unless one is open; with alternate, the table has the alternate key as column a.
void insert_rows(sqlite3* db, const std::vector<int>& write_order, bool alternate = false) {
  unsigned char data[kRecordSize];
  sqlite3_stmt* st = nullptr;
  const char* insert =
      alternate ? "INSERT INTO r VALUES(?1, ?2, ?3, ?4)" : "INSERT INTO r VALUES(?1, ?2, ?3)";
  sqlite3_prepare_v2(db, insert, -1, &st, nullptr);
  for (int i : write_order) {
    std::memset(data, 'a' + i % 26, kRecordSize);
    key_of(i, data);
    sqlite3_bind_blob(st, 1, data, kKeySize, SQLITE_STATIC);
    sqlite3_bind_int(st, 2, i);
    if (alternate) {
      alt_of(i, data + kAltKeyAt);
      sqlite3_bind_blob(st, 3, data + kAltKeyAt, kAltKeySize, SQLITE_STATIC);
    }
    sqlite3_bind_blob(st, alternate ? 4 : 3, data, kRecordSize, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// The floor: the same rows through SQLite directly, in one transaction.
Rates run_sqlite(const std::string& path, int records, const std::vector<int>& write_order,
                 const std::vector<int>& read_order) {
  remove_db(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE r(k BLOB PRIMARY KEY, n INTEGER UNIQUE, d BLOB) WITHOUT ROWID; BEGIN",
               nullptr, nullptr, nullptr);
  unsigned char data[kRecordSize];
  Rates rates;
  sqlite3_stmt* st = nullptr;
  double t = now();
  insert_rows(db, write_order);
  rates.write = records / (now() - t);

  t = now();
  sqlite3_prepare_v2(db, "SELECT d FROM r WHERE k = ?1", -1, &st, nullptr);
  for (int i : read_order) {
    key_of(i, data);
    sqlite3_bind_blob(st, 1, data, kKeySize, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) std::memcpy(data, sqlite3_column_blob(st, 0), kRecordSize);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  rates.read = records / (now() - t);

  t = now();
  sqlite3_prepare_v2(db, "SELECT d FROM r ORDER BY k", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) std::memcpy(data, sqlite3_column_blob(st, 0), kRecordSize);
  sqlite3_finalize(st);
  rates.next = records / (now() - t);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  remove_db(path);
  return rates;
}

// The references: SQLite committing each insert, and stepping along a secondary index.
struct References {
  double write_each = 0, next_by_index = 0;
};

References run_references(const std::string& path, int records, const std::vector<int>& write_order) {
  References refs;
  remove_db(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "PRAGMA wal_autocheckpoint=16384;"
               "CREATE TABLE r(k BLOB PRIMARY KEY, n INTEGER UNIQUE, d BLOB) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  unsigned char data[kRecordSize];
  sqlite3_stmt* st = nullptr;
  double t = now();
  insert_rows(db, write_order);
  sqlite3_close(db);
  refs.write_each = records / (now() - t);
  remove_db(path);

  // Made in one transaction, untimed; then stepped along the index on (a, n).
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE r(k BLOB PRIMARY KEY, n INTEGER UNIQUE, a BLOB, d BLOB) WITHOUT ROWID;"
               "CREATE INDEX r_a ON r(a, n); BEGIN",
               nullptr, nullptr, nullptr);
  insert_rows(db, write_order, true);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  t = now();
  sqlite3_prepare_v2(db, "SELECT d FROM r ORDER BY a, n", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) std::memcpy(data, sqlite3_column_blob(st, 0), kRecordSize);
  sqlite3_finalize(st);
  refs.next_by_index = records / (now() - t);
  sqlite3_close(db);
  remove_db(path);
  return refs;
}

void print_row(const char* phase, const char* file, double rate, double floor) {
  std::printf("| %-9s | %-34s | %12.0f | %13.0f | %7.3fx |\n", phase, file, rate, floor, rate / floor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--reader") == 0) return reader_main(argv[2]);
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (records <= 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  setenv("COBPATH", ZK_ZKFH_DIR, 1);
  cobinit();
  const std::vector<int> write_order = shuffled(records, 7);
  const std::vector<int> read_order = shuffled(records, 8);
  const std::string path = temp_path("file");
  const Rates floor = run_sqlite(temp_path("raw"), records, write_order, read_order);
  const Rates prime = run_handler(path, records, false, write_order, read_order, argv[0], false);
  const Rates alt = run_handler(path, records, true, write_order, read_order, argv[0], false);
  const Rates shared = run_handler(path, records, false, write_order, read_order, argv[0], true);
  const References refs = run_references(temp_path("refs"), records, write_order);

  std::printf("%d records of %d bytes, %d-byte prime key; records/s by the wall clock\n\n", records, kRecordSize,
              kKeySize);
  std::printf("| phase     | file                               |    records/s |  SQLite floor |   ratio |\n");
  std::printf("|-----------|------------------------------------|--------------|--------------|---------|\n");
  const struct {
    const char* phase;
    double Rates::*rate;
  } phases[] = {{"WRITE", &Rates::write}, {"READ", &Rates::read}, {"READ NEXT", &Rates::next}};
  for (const auto& p : phases) {
    print_row(p.phase, "prime key", prime.*p.rate, floor.*p.rate);
    print_row(p.phase, "alternate key with duplicates", alt.*p.rate, floor.*p.rate);
    print_row(p.phase, "prime key, another process reading", shared.*p.rate, floor.*p.rate);
  }
  std::printf("\nalternate key / prime key: WRITE %.2fx, READ %.2fx, READ NEXT %.2fx\n", alt.write / prime.write,
              alt.read / prime.read, alt.next / prime.next);
  std::printf("with another process reading / alone: WRITE %.2fx, READ %.2fx, READ NEXT %.2fx\n",
              shared.write / prime.write, shared.read / prime.read, shared.next / prime.next);
  std::printf("\nSQLite itself: each insert committed %.0f/s (%.3fx of the floor; the prime-key WRITE is %.2fx of "
              "it);\n  a step along an index on the alternate values %.0f/s (%.3fx of the floor; the alternate READ "
              "NEXT is %.2fx of it)\n",
              refs.write_each, refs.write_each / floor.write, prime.write / refs.write_each, refs.next_by_index,
              refs.next_by_index / floor.next, alt.next / refs.next_by_index);
  return 0;
}
