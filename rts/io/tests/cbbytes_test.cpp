// Byte-stream files over a private directory: reads at and past the end, size queries and
// truncation, writes cut short by the file-size limit and counts above 2^31 - 1, opens of
// directories and missing files, handle numbers after close, region and whole-file locks against
// another process, a waiting semaphore between two threads of one process, a failing lock call,
// and the read buffer of a pipe (a scripted test driver).
#include "rts/io/cbbytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/owerrno.h"
#include "rts/core/rttune.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/envtree.h"

namespace {

constexpr int kBadHandle = 0x3902;
constexpr int kLocked = 0x3944;
constexpr uint8_t kAsGiven = 32;

std::array<uint8_t, 8> be8(uint64_t v) {
  std::array<uint8_t, 8> b{};
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}
std::array<uint8_t, 4> be4(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
uint64_t from_be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

class ByteFiles : public iotest::EnvTree {
 protected:
  void TearDown() override {
    owdiskfs_sys = owdiskfs_sys_default;
    rt_config_block.oc_compat_locking = 0;
    iotest::EnvTree::TearDown();
  }

  // Opens (or creates) a file by its full path; the status, the handle in *handle.
  int open(const std::string& name, uint8_t access, uint32_t* handle, bool create = false,
           uint8_t device = 0) {
    const std::string field = path(name) + " ";
    const uint8_t deny = 3;
    return create ? CBL_CREATE_FILE(field.c_str(), &access, &deny, &device, handle)
                  : CBL_OPEN_FILE(field.c_str(), &access, &deny, &device, handle);
  }
  uint32_t open_rw(const std::string& name) {
    uint32_t h = 0;
    EXPECT_EQ(open(name, 3 | kAsGiven, &h), 0) << name;
    return h;
  }
};

struct Read {
  int status;
  uint64_t offset;
  uint32_t count;
};

Read read_at(uint32_t h, uint64_t offset, uint32_t count, uint8_t flags, char* buffer) {
  auto o = be8(offset);
  auto c = be4(count);
  const int status = CBL_READ_FILE(&h, o.data(), c.data(), &flags, buffer);
  return {status, from_be(o.data(), 8), static_cast<uint32_t>(from_be(c.data(), 4))};
}

int write_at(uint32_t h, uint64_t offset, const std::string& data) {
  auto o = be8(offset);
  auto c = be4(static_cast<uint32_t>(data.size()));
  const uint8_t flags = 0;
  return CBL_WRITE_FILE(&h, o.data(), c.data(), &flags, data.data());
}

TEST_F(ByteFiles, ReadsNearAndAtTheEnd) {
  write("f.dat", std::string(200, 'x'));
  const uint32_t h = open_rw("f.dat");
  struct Case {
    uint64_t offset;
    uint32_t count;
    uint8_t flags;
    Read expected;
  } cases[] = {
      {170, 100, 0, {0x3912, 170, 100}},   // short: offset written back, count kept
      {170, 100, 64, {0x3912, 170, 30}},   // short with flags 64: the count read
      {200, 100, 0, {0x3130, 200, 100}},   // at the end
      {500, 10, 0, {0x3130, 500, 10}},     // past the end
      {50, 0, 0, {0, 50, 0}},              // nothing asked
      {0, 200, 0, {0, 0, 200}},
  };
  for (const Case& c : cases) {
    char buffer[256];
    const Read r = read_at(h, c.offset, c.count, c.flags, buffer);
    EXPECT_EQ(r.status, c.expected.status) << c.offset << "+" << c.count;
    EXPECT_EQ(r.offset, c.expected.offset) << c.offset << "+" << c.count;
    EXPECT_EQ(r.count, c.expected.count) << c.offset << "+" << c.count;
  }
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
}

TEST_F(ByteFiles, SizeQueryAndSettingTheSize) {
  write("f.dat", std::string(5000, 'x'));
  const uint32_t h = open_rw("f.dat");
  char buffer[4] = {'#', '#', '#', '#'};
  const Read r = read_at(h, 0, 4, 128, buffer);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.offset, 5000u);
  EXPECT_EQ(buffer[0], '#') << "a size query reads nothing";
  EXPECT_EQ(write_at(h, 10, ""), 0);
  EXPECT_EQ(write_at(h, 3, "abc"), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
  EXPECT_EQ(read("f.dat"), "xxxabcxxxx");
}

// Writes that the file-size limit of a child cuts short (the signal ignored: the write fails as on
// a full disk): the status says so, and what fitted stays.
TEST_F(ByteFiles, AShortWriteAnswersItsError) {
  constexpr rlim_t kLimit = 100;
  struct Case {
    uint64_t offset;
    uint32_t count;
    int status;
    size_t size;  // of the file afterwards
  } cases[] = {
      {0, 200, 0x3907, 100},  // half stored
      {100, 1, 0x3907, 0},    // nothing stored
      {0, 100, 0, 100},       // up to the limit
  };
  for (const Case& c : cases) {
    write("f.dat", "");
    const int got = iotest::in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
      const uint32_t h = open_rw("f.dat");
      const int status = write_at(h, c.offset, std::string(c.count, 'w'));
      CBL_CLOSE_FILE(&h);
      return status == 0 || status >> 8 == 0x39 ? status & 0xFF : 254;
    });
    EXPECT_EQ(got, c.status & 0xFF) << c.offset << "+" << c.count << ": the status's low byte";
    EXPECT_EQ(read("f.dat"), std::string(c.size, 'w')) << c.offset << "+" << c.count;
  }
}

// What the replaced system writes were asked to store.
uint64_t g_stored = 0;
ssize_t count_stored(size_t count) {
  g_stored += count;
  return static_cast<ssize_t>(count);
}

// A count above 2^31 - 1 is written whole, not cut to what one driver call can count. The system's
// writes stand in: they store nothing and touch no byte of the buffer, which is mapped unbacked.
TEST_F(ByteFiles, ACountAboveTwoGigabytesIsWrittenWhole) {
  write("f.dat", "");
  const uint32_t h = open_rw("f.dat");
  g_stored = 0;
  owdiskfs_sys.pwrite = [](int, const void*, size_t count, off_t) { return count_stored(count); };
  owdiskfs_sys.write = [](int, const void*, size_t count) { return count_stored(count); };
  constexpr uint32_t kCount = 0x80000010;
  void* buffer = mmap(nullptr, kCount, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(buffer, MAP_FAILED);
  auto o = be8(0);
  auto c = be4(kCount);
  const uint8_t flags = 0;
  EXPECT_EQ(CBL_WRITE_FILE(&h, o.data(), c.data(), &flags, buffer), 0);
  EXPECT_EQ(g_stored, kCount);
  munmap(buffer, kCount);
  owdiskfs_sys = owdiskfs_sys_default;
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
}

TEST_F(ByteFiles, OpensDirectoriesMissingFilesAndNoAccess) {
  dir("sub");
  uint32_t h = 0xABCD;
  EXPECT_EQ(open("sub", 1 | kAsGiven, &h), 0x3915);
  EXPECT_EQ(open("sub", 3 | kAsGiven, &h), 0x3915);
  EXPECT_EQ(h, 0xABCDu) << "no handle";
  EXPECT_EQ(open("new.dat", 3, &h), 0x3900 + 13) << "a missing file is not found";
  EXPECT_EQ(open("new.dat", 0, &h), 0x39B5) << "no access bits";
  EXPECT_EQ(open("new.dat", 9, &h), 0) << "access 9 creates it";
  EXPECT_EQ(access(path("new.dat").c_str(), F_OK), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
  write("new.dat", "hello");
  uint32_t c = 0;
  ASSERT_EQ(open("new.dat", 0, &c, /*create=*/true), 0) << "create turns access 0 into 3";
  EXPECT_EQ(write_at(c, 0, "ab"), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&c), 0);
  EXPECT_EQ(read("new.dat"), "ab") << "create empties the file";
}

TEST_F(ByteFiles, NumbersThatAreNotOpenAreRefused) {
  write("a.dat", "aaaa");
  write("b.dat", "bbbb");
  const uint32_t a = open_rw("a.dat");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(CBL_CLOSE_FILE(&a), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&a), kBadHandle) << "closed twice";
  const uint32_t b = open_rw("b.dat");
  EXPECT_NE(b, a) << "a number is not handed out again";
  const uint32_t never = 0x7777777;
  const uint32_t zero = 0;
  const uint8_t offset4[4] = {}, length4[4] = {0, 0, 0, 1}, flags2[2] = {}, flag1 = 0;
  const uint8_t offset8[8] = {};
  for (uint32_t h : {a, never, zero}) {
    char buffer[4];
    EXPECT_EQ(read_at(h, 0, 4, 0, buffer).status, kBadHandle) << h;
    EXPECT_EQ(write_at(h, 0, "x"), kBadHandle) << h;
    EXPECT_EQ(CBL_FLUSH_FILE(&h), kBadHandle) << h;
    EXPECT_EQ(CBL_CLOSE_FILE(&h), kBadHandle) << h;
    EXPECT_EQ(CBL_GET_RECORD_LOCK(&h, offset4, length4, flags2), kBadHandle) << h;
    EXPECT_EQ(CBL_TEST_LOCK(&h, offset8, length4, flags2), kBadHandle) << h;
    EXPECT_EQ(CBL_UNLOCK(&h), kBadHandle) << h;
    EXPECT_EQ(CBL_SETSEMA(&h), kBadHandle) << h;
    EXPECT_EQ(CBL_FREE_SEMAPHORE(&h, &flag1), kBadHandle) << h;
    uint8_t info[8];
    EXPECT_EQ(zK_GETFILEINFO(&h, info), kBadHandle) << h;
  }
  char buffer[4];
  EXPECT_EQ(read_at(b, 0, 4, 0, buffer).status, 0);
  EXPECT_EQ(std::string(buffer, 4), "bbbb");
  EXPECT_EQ(CBL_FLUSH_FILE(&b), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&b), 0);
}

// The descriptors of this process open on path.
int descriptors_on(const std::string& path) {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) ++n;
  }
  return n;
}

TEST_F(ByteFiles, HandlesLeftOpenAreClosedByTheTidy) {
  write("a.dat", "aaaa");
  open_rw("a.dat");
  open_rw("a.dat");
  EXPECT_EQ(descriptors_on(path("a.dat")), 2);
  cobtidy();
  EXPECT_EQ(descriptors_on(path("a.dat")), 0);
  ASSERT_EQ(cobinit(), 0);
}

// --- Locks ---------------------------------------------------------------------------------------

int record_lock(uint32_t h, uint32_t offset, uint32_t length, uint16_t flags = 0, char op = 'g') {
  auto o = be4(offset);
  auto l = be4(length);
  const uint8_t f[2] = {static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
  switch (op) {
    case 'f': return CBL_FREE_RECORD_LOCK(&h, o.data(), l.data(), f);
    case 't': return CBL_TEST_RECORD_LOCK(&h, o.data(), l.data(), f);
    default: return CBL_GET_RECORD_LOCK(&h, o.data(), l.data(), f);
  }
}

int lock8(uint32_t h, uint64_t offset, uint32_t length) {
  auto o = be8(offset);
  auto l = be4(length);
  const uint8_t f[2] = {};
  return CBL_GET_LOCK(&h, o.data(), l.data(), f);
}

TEST_F(ByteFiles, RegionLocksWithinAndAcrossProcesses) {
  write("f.dat", std::string(100, 'x'));
  const uint32_t h = open_rw("f.dat");
  // What a fresh handle of another process gets for a region (compatible offsets off there).
  auto other = [&](uint32_t offset, uint32_t length) {
    return iotest::in_child([&] {
      rt_config_block.oc_compat_locking = 0;
      uint32_t c = 0;
      if (open("f.dat", 3 | kAsGiven, &c) != 0) return 99;
      const int status = record_lock(c, offset, length);
      return status == 0 ? 0 : status == kLocked ? 1 : 98;
    });
  };
  EXPECT_EQ(record_lock(h, 10, 5), 0);
  EXPECT_EQ(record_lock(h, 10, 5), 1) << "already held through this handle";
  EXPECT_EQ(other(10, 5), 1);
  EXPECT_EQ(other(20, 5), 0);
  EXPECT_EQ(record_lock(h, 30, 5, 0, 't'), 0);
  EXPECT_EQ(other(30, 5), 0) << "a test takes nothing";
  EXPECT_EQ(lock8(h, uint64_t{5} << 32, 4), 0) << "an 8-byte offset";
  EXPECT_EQ(record_lock(h, 10, 5, 0, 'f'), 0);
  EXPECT_EQ(other(10, 5), 0);
  EXPECT_EQ(record_lock(h, 60, 5), 0);
  EXPECT_EQ(CBL_UNLOCK(&h), 0);
  EXPECT_EQ(other(60, 5), 0) << "unlock released the region";

  rt_config_block.oc_compat_locking = 1;
  EXPECT_EQ(record_lock(h, 0, 1), 0);
  EXPECT_EQ(other(0, 1), 0) << "byte 0 stays free";
  EXPECT_EQ(other(1, 1), 1) << "byte 1 is held";
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
}

TEST_F(ByteFiles, UnlockReleasesTheWholeFileLock) {
  write("f.dat", "data");
  const uint32_t h = open_rw("f.dat");
  ASSERT_EQ(CBL_SETSEMA(&h), 0);
  auto other_gets_it = [&] {
    return iotest::in_child([&] {
      alarm(20);  // a lock still held would keep the waiting test call from returning
      uint32_t c = 0;
      if (open("f.dat", 3 | kAsGiven, &c) != 0) return 99;
      const uint8_t test_only = 0x20;
      return CBL_SET_SEMAPHORE(&c, &test_only);
    });
  };
  EXPECT_EQ(CBL_UNLOCK(&h), 0);
  EXPECT_EQ(other_gets_it(), 0);
  ASSERT_EQ(CBL_SETSEMA(&h), 0);
  EXPECT_EQ(CBL_RELSEMA(&h), 0);
  EXPECT_EQ(other_gets_it(), 0);
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
}

TEST_F(ByteFiles, AFailingLockCallIsNotReportedAsGranted) {
  write("f.dat", "data");
  const uint32_t h = open_rw("f.dat");
  owdiskfs_sys.lock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  EXPECT_EQ(CBL_SETSEMA(&h), 0x3900 + op_errno_code(kOsUnmapped));
  EXPECT_EQ(record_lock(h, 0, 4), 0x3900 + op_errno_code(kOsUnmapped));
  owdiskfs_sys = owdiskfs_sys_default;
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
}

// The waiting lock call as the driver makes it, announced before it blocks.
std::latch* g_waiting = nullptr;
int announcing_lock(int fd, int command, struct flock* fl) {
  if (command == F_OFD_SETLKW && g_waiting) g_waiting->count_down();
  return ::fcntl(fd, command, fl);
}

TEST_F(ByteFiles, AWaitingSemaphoreLetsTheHolderFreeIt) {
  write("f.dat", "data");
  // In a child with a watchdog: a wait that blocked the holder's free would never end.
  EXPECT_EQ(iotest::in_child([&] {
              alarm(20);
              rt_config_block.use_lock_wait = 1;
              const uint32_t h1 = open_rw("f.dat");
              const uint32_t h2 = open_rw("f.dat");
              if (CBL_SETSEMA(&h1) != 0) return 1;
              std::latch waiting(1);
              g_waiting = &waiting;
              owdiskfs_sys.lock = announcing_lock;
              std::atomic<int> granted{-1};
              std::thread b([&] { granted = CBL_SETSEMA(&h2); });
              waiting.wait();
              char buffer[4];
              if (read_at(h1, 0, 4, 0, buffer).status != 0) return 2;  // the routines still run
              if (CBL_RELSEMA(&h1) != 0) return 3;
              b.join();
              if (granted != 0) return 4;
              if (CBL_CLOSE_FILE(&h2) != 0) return 5;  // B's handle is idle again
              return CBL_CLOSE_FILE(&h1);
            }),
            0);
}

// --- The read buffer of a pipe -------------------------------------------------------------------

// A driver for names under "zkpipe" that reports a pipe and hands out scripted reads.
struct PipeScript {
  std::vector<int32_t> refills;  // bytes each read delivers, then 0
  std::vector<uint32_t> asked;   // counts the driver was asked for
  size_t next = 0;
  char fill = 'a';
};
PipeScript g_pipe;
FsHandle g_pipe_handle;

FsDriverOps g_pipe_ops;

FsHandle* pipe_match(FsHandle* h, const char* directory) {
  if (!std::strstr(directory, "zkpipe")) return nullptr;
  h->ops = &g_pipe_ops;
  h->data = nullptr;
  return h;
}
int pipe_release(FsHandle*) { return 0; }
int pipe_stat(FsHandle*, const char*, FsStatInfo* info) {
  info->kind = kFsKindPipe;
  return 0;
}
FsHandle* pipe_open(FsHandle*, const char*, uint32_t, int32_t* error);
int pipe_close(FsHandle*) { return 0; }
int32_t pipe_read(FsHandle*, void* buffer, uint32_t count) {
  g_pipe.asked.push_back(count);
  const int32_t n = g_pipe.next < g_pipe.refills.size() ? g_pipe.refills[g_pipe.next++] : 0;
  std::memset(buffer, g_pipe.fill++, static_cast<size_t>(n));
  return n;
}
int pipe_info(FsHandle* h, FsStatInfo* info) {
  info->kind = kFsKindPipe;
  h->last_error = 0;
  return 0;
}
void make_pipe_ops() {
  FsDriverOps& ops = g_pipe_ops;
  ops = owdiskfs_ops;
  ops.match = pipe_match;
  ops.release = pipe_release;
  ops.redirect = [](FsHandle*, FsHandle*) -> FsHandle* { return nullptr; };
  ops.flags_of = nullptr;
  ops.translate = nullptr;
  ops.stat = pipe_stat;
  ops.open = pipe_open;
  ops.close = pipe_close;
  ops.read = pipe_read;
  ops.info = pipe_info;
  ops.flags = 0;
}
FsHandle* pipe_open(FsHandle*, const char*, uint32_t, int32_t* error) {
  g_pipe_handle = {&g_pipe_ops, nullptr, 0};
  *error = 0;
  return &g_pipe_handle;
}

TEST_F(ByteFiles, APipeIsReadThroughItsBuffer) {
  make_pipe_ops();
  FsDriverNode* node = rt_fsys_register(&g_pipe_ops, 1);
  struct Case {
    int32_t buffer_size;
    std::vector<int32_t> refills;
    std::vector<uint32_t> counts;   // one read each
    std::vector<int> statuses;
    std::string data;               // all bytes read
    std::vector<uint32_t> asked;
  } cases[] = {
      // Full refills go on; the short third ends the read.
      {4, {4, 4, 2, 4}, {20}, {0x3912}, "aaaabbbbcc", {4, 4, 4}},
      // What a refill leaves is handed out first; the next read refills only when it runs out.
      {4, {4, 4, 4}, {6, 2, 1}, {0, 0, 0}, "aaaabbbbc", {4, 4, 4}},
      // A refill that brings nothing is the end of the data.
      {4, {}, {3}, {0x3130}, "", {4}},
      // Without a buffer every read goes to the driver with its own count.
      {0, {5, 2}, {5, 2}, {0, 0}, "aaaaabb", {5, 2}},
  };
  for (const Case& c : cases) {
    rt_config_block.pipe_buffer_size = c.buffer_size;
    g_pipe = PipeScript{c.refills, {}, 0, 'a'};
    uint32_t h = 0;
    uint8_t device = 13;
    const uint8_t access = 3, deny = 3;
    const std::string name = path("zkpipe/p") + " ";
    ASSERT_EQ(CBL_OPEN_FILE(name.c_str(), &access, &deny, &device, &h), 0);
    EXPECT_EQ(device, 8) << "a pipe opened for reading and writing";
    std::string data;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      char buffer[64] = {};
      const Read r = read_at(h, 0, c.counts[i], 64, buffer);
      EXPECT_EQ(r.status, c.statuses[i]) << c.buffer_size << " read " << i;
      if (r.status != 0x3130) data.append(buffer, r.count);
    }
    EXPECT_EQ(data, c.data) << c.buffer_size;
    EXPECT_EQ(g_pipe.asked, c.asked) << c.buffer_size;
    EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
  }
  rt_fsys_deregister(node);
}

}  // namespace
