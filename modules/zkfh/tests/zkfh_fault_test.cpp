// A unit of work that SQLite ends on its own. A failing write can make SQLite roll the whole
// transaction back (a full disk, an I/O error): the program must hear of it, at that write and
// at every later update and the commit of the same unit, instead of its later updates standing
// as a new unit without the earlier ones. The fault is a real one: the database's writes go
// through a file system of ours that answers "full" when told to, and a small soft heap limit
// makes SQLite write the unit's pages out before its commit.
#include <sqlite3.h>

#include <memory>

#include "modules/zkfh/tests/zkfh_actor.h"

namespace zkfhtest {
namespace {

// The file system of the test: the default one, whose writes fail with SQLITE_FULL while
// g_full is set.
bool g_full = false;
sqlite3_vfs* g_default = nullptr;
sqlite3_vfs g_faulty{};
sqlite3_io_methods g_methods{};

struct FaultyFile {
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real(); }

// Forwards a method to the default file system's file.
template <auto Member, typename... Args>
int forward(sqlite3_file* f, Args... args) {
  sqlite3_file* r = real_of(f);
  return (r->pMethods->*Member)(r, args...);
}

int faulty_write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
  if (g_full) return SQLITE_FULL;
  return forward<&sqlite3_io_methods::xWrite>(f, data, size, offset);
}

void shm_barrier(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  r->pMethods->xShmBarrier(r);
}

int faulty_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
  auto* file = reinterpret_cast<FaultyFile*>(f);
  const int rc = g_default->xOpen(g_default, name, file->real(), flags, out);
  file->base.pMethods = rc == SQLITE_OK ? &g_methods : nullptr;
  return rc;
}

void install_faulty_vfs() {
  g_default = sqlite3_vfs_find(nullptr);
  g_faulty = *g_default;
  g_faulty.zName = "zkfh-faulty";
  g_faulty.szOsFile = static_cast<int>(sizeof(FaultyFile)) + g_default->szOsFile;
  g_faulty.xOpen = faulty_open;
  g_methods.iVersion = 2;  // no memory-mapped pages: every write goes through xWrite
  g_methods.xClose = forward<&sqlite3_io_methods::xClose>;
  g_methods.xRead = forward<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>;
  g_methods.xWrite = faulty_write;
  g_methods.xTruncate = forward<&sqlite3_io_methods::xTruncate, sqlite3_int64>;
  g_methods.xSync = forward<&sqlite3_io_methods::xSync, int>;
  g_methods.xFileSize = forward<&sqlite3_io_methods::xFileSize, sqlite3_int64*>;
  g_methods.xLock = forward<&sqlite3_io_methods::xLock, int>;
  g_methods.xUnlock = forward<&sqlite3_io_methods::xUnlock, int>;
  g_methods.xCheckReservedLock = forward<&sqlite3_io_methods::xCheckReservedLock, int*>;
  g_methods.xFileControl = forward<&sqlite3_io_methods::xFileControl, int, void*>;
  g_methods.xSectorSize = forward<&sqlite3_io_methods::xSectorSize>;
  g_methods.xDeviceCharacteristics = forward<&sqlite3_io_methods::xDeviceCharacteristics>;
  g_methods.xShmMap = forward<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>;
  g_methods.xShmLock = forward<&sqlite3_io_methods::xShmLock, int, int, int>;
  g_methods.xShmBarrier = shm_barrier;
  g_methods.xShmUnmap = forward<&sqlite3_io_methods::xShmUnmap, int>;
  sqlite3_vfs_register(&g_faulty, 1);
}

void remove_faulty_vfs() {
  sqlite3_vfs_unregister(&g_faulty);
  sqlite3_vfs_register(g_default, 1);
}

class LostUnit : public Handler {
 protected:
  void SetUp() override {
    Handler::SetUp();
    busy_ = reinterpret_cast<int* (*)()>(dlsym(module_, "zkfh_busy_ms"))();
    install_faulty_vfs();
    saved_limit_ = sqlite3_soft_heap_limit64(64 * 1024);
  }
  void TearDown() override {
    g_full = false;
    sqlite3_soft_heap_limit64(saved_limit_);
    remove_faulty_vfs();
    Handler::TearDown();
  }
  int* busy_ = nullptr;
  sqlite3_int64 saved_limit_ = 0;
};

TEST_F(LostUnit, EveryLaterUpdateAndTheCommitAnswerTheFailure) {
  FileSpec spec{2, "f.dat", kActorRecord};
  spec.keys = {{{{0, 8}}}};
  Block f = file(spec);
  Actor a(f, false, busy_);
  ASSERT_EQ(a.run("open out"), "00");
  ASSERT_EQ(a.run("fill 1 5"), "00");
  ASSERT_EQ(a.run("close"), "00");
  struct Case {
    const char* ends;
    bool fails;  // the end of the unit answers the failure
  } cases[] = {{"commit", true}, {"rollback", false}, {"close", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ends);
    ASSERT_EQ(a.run("open io u"), "00");
    ASSERT_EQ(a.run("write 10"), "00");
    g_full = true;
    const std::string failure = a.run("fill 100 5000");
    g_full = false;
    ASSERT_EQ(failure.size(), 2u);
    ASSERT_EQ(failure[0], '9') << failure;
    // The unit is gone, record 10 with it; later updates do not start another behind its back.
    EXPECT_EQ(a.run("write 20"), failure);
    EXPECT_EQ(a.run("rewrite 1"), failure);
    EXPECT_EQ(a.run("read 10"), "23 10");
    EXPECT_EQ(a.run(c.ends), c.fails ? failure : "00");
    if (std::string(c.ends) != "close") {
      // A new unit begins afresh.
      ASSERT_EQ(a.run("write 30"), "00");
      ASSERT_EQ(a.run("rollback"), "00");
      ASSERT_EQ(a.run("close"), "00");
    }
    ASSERT_EQ(a.run("open in"), "00");
    EXPECT_EQ(a.run("count"), "5");
    ASSERT_EQ(a.run("close"), "00");
  }
}

}  // namespace
}  // namespace zkfhtest
