// The WAL file system that gathers a commit's frames (fhwal.h): a commit is in the WAL file when
// it returns, so that another connection, which reads the file through its own descriptor, finds
// every committed row and nothing else; a write that fails keeps the commit from standing, and
// the same commit made again afterwards stands whole.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "modules/zkfh/fhwal.h"

namespace {

// The default file system with writes that fail while g_fail is set; made the default so that
// the WAL file system lies over it.
bool g_fail = false;
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_failing{};
sqlite3_io_methods g_methods{};
const sqlite3_io_methods* g_real = nullptr;

int failing_write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
  return g_fail ? SQLITE_IOERR_WRITE : g_real->xWrite(f, data, size, offset);
}

int failing_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  const int rc = g_base->xOpen(g_base, name, f, flags, out);
  if (rc == SQLITE_OK && f->pMethods && (flags & SQLITE_OPEN_WAL)) {
    g_real = f->pMethods;
    g_methods = *g_real;
    g_methods.xWrite = failing_write;
    f->pMethods = &g_methods;
  }
  return rc;
}

class WalGather : public ::testing::Test {
 protected:
  void SetUp() override {
    g_base = sqlite3_vfs_find(nullptr);
    g_failing = *g_base;
    g_failing.zName = "zkfh-wal-test-failing";
    g_failing.xOpen = failing_open;
    sqlite3_vfs_register(&g_failing, 1);
    char dir[] = "/tmp/zkfh_wal_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/t.db";
    const char* vfs = fh_wal_vfs();
    ASSERT_NE(vfs, nullptr);
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    ASSERT_EQ(exec(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=20;"
                            "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)"),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader_, SQLITE_OPEN_READONLY, g_base->zName), SQLITE_OK);
  }
  void TearDown() override {
    g_fail = false;
    sqlite3_close(reader_);
    sqlite3_close(writer_);
    sqlite3_vfs_unregister(&g_failing);
    sqlite3_vfs_register(g_base, 1);
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    rmdir(dir_.c_str());
  }

  static int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // Inserts row k with a value of size bytes, each byte k's low byte.
  int insert(int k, int size) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(writer_, "INSERT INTO t VALUES(?1, ?2)", -1, &st, nullptr);
    const std::string v(static_cast<size_t>(size), static_cast<char>(k));
    sqlite3_bind_int(st, 1, k);
    sqlite3_bind_blob(st, 2, v.data(), size, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc;
  }

  // What the reader finds: the row count and the sum of the values' sizes; -1 when it fails.
  long long reader_sum() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(reader_, "SELECT count(*) * 1000000000 + total(length(v)) FROM t WHERE "
                                    "v = zeroblob(0) OR substr(v, 1, 1) = substr(v, -1, 1)",
                           -1, &st, nullptr) != SQLITE_OK) {
      return -1;
    }
    const long long sum = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return sum;
  }

  std::string dir_, path_;
  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
};

TEST_F(WalGather, EveryCommitIsInTheFileWhenItReturns) {
  // Single rows of one frame, rows over several overflow pages, and a transaction larger than
  // the writer's cache, whose pages go to the WAL before its commit.
  struct Case {
    const char* what;
    int rows;
    int size;
    bool one_transaction;
  } cases[] = {{"small rows", 50, 100, false},
               {"rows over overflow pages", 20, 20000, false},
               {"a transaction that spills", 300, 3000, true}};
  long long rows = 0, bytes = 0;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.one_transaction) {
      ASSERT_EQ(exec(writer_, "BEGIN"), SQLITE_OK);
    }
    for (int i = 0; i < c.rows; ++i, ++k) {
      ASSERT_EQ(insert(k, c.size), SQLITE_DONE);
      if (c.one_transaction) continue;
      ++rows;
      bytes += c.size;
      ASSERT_EQ(reader_sum(), rows * 1000000000 + bytes) << "after row " << k;
    }
    if (c.one_transaction) {
      ASSERT_EQ(reader_sum(), rows * 1000000000 + bytes);  // nothing of it before the commit
      ASSERT_EQ(exec(writer_, "COMMIT"), SQLITE_OK);
      rows += c.rows;
      bytes += static_cast<long long>(c.rows) * c.size;
      ASSERT_EQ(reader_sum(), rows * 1000000000 + bytes);
    }
  }
}

TEST_F(WalGather, AFailedWriteKeepsTheCommitOutAndItsRetryStands) {
  ASSERT_EQ(insert(1, 100), SQLITE_DONE);
  for (int size : {100, 20000}) {
    SCOPED_TRACE(size);
    g_fail = true;
    EXPECT_NE(insert(2, size), SQLITE_DONE);
    g_fail = false;
    EXPECT_EQ(reader_sum(), 1LL * 1000000000 + 100);
    // The same commit again, over the frames the failed one left gathered.
    ASSERT_EQ(insert(2, size), SQLITE_DONE);
    EXPECT_EQ(reader_sum(), 2LL * 1000000000 + 100 + size);
    ASSERT_EQ(exec(writer_, "DELETE FROM t WHERE k = 2"), SQLITE_OK);
  }
}

}  // namespace
