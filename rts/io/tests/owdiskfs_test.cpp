// The disk driver: open errors and create modes, sharing between processes, the 4 GB rule, the
// position cache, failing writes (injected through the system-call table), size changes, handle
// information, range locks within a process and across fork, matching and trace events.
#include "rts/io/owdiskfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/io/tests/iotest.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// Added to the offset of a zero-length lock on an ordinary handle: a lock at 1000 lands on byte
// 0x40000000 + 1000 = 1073742824. A large-file handle uses the same constant shifted left by
// another 32 bits.
constexpr uint64_t kZeroLengthShift = 0x40000000;

// Counters and faults of the replaced system calls.
struct SysFaults {
  // Counts the calls that reach the replaced lseek. A test may set it back to 0 halfway to count
  // afresh.
  int lseeks = 0;
  int writes_until_failure = 0;  // the write call that fails (1 = the next); 0: none fails
  size_t partial = 0;            // bytes the failing call still stores before it fails
  int error = ENOSPC;
};
// The replacement functions capture nothing, so what they count and obey has to live outside the
// fixture. A forked child works on its own copy, and its counts never come back to the parent.
SysFaults faults;

// Stands behind both write and pwrite, so one countdown covers a write whichever of the two calls
// carries it. With writes_until_failure at 3 the first two calls take it to 2 and 1 and pass
// through; the third takes it to 0 and fails. At 0 the countdown is off, so the calls after the
// failure succeed again.
ssize_t store_or_fail(bool positioned, int fd, const void* buffer, size_t count, off_t offset) {
  if (faults.writes_until_failure > 0 && --faults.writes_until_failure == 0) {
    // A short write is a success to the caller, so the error has to come from the next call. With
    // partial 2 and count 4, two bytes are stored and the countdown is set back to 1. A follow-up
    // call for the remaining 2 bytes then finds partial no longer below count and takes the error
    // path.
    if (faults.partial > 0 && faults.partial < count) {
      faults.writes_until_failure = 1;  // the call after the partial one fails
      return positioned ? owdiskfs_sys_default.pwrite(fd, buffer, faults.partial, offset)
                        : owdiskfs_sys_default.write(fd, buffer, faults.partial);
    }
    // The driver sees a failing system call as -1 with errno set, so the injected failure has to
    // look the same.
    errno = faults.error;
    return -1;
  }
  return positioned ? owdiskfs_sys_default.pwrite(fd, buffer, count, offset)
                    : owdiskfs_sys_default.write(fd, buffer, count);
}

// Fixture that drives the driver through its table of operations in a temporary directory. The
// system-call table is replaced while a test runs, and the run-time configuration is saved before
// and restored after it. The helpers split 64-bit values into the 32-bit halves the table takes,
// and probe locks from child processes.
class Disk : public iotest::TempDir {
 protected:
  // The configuration is saved before a test can change optimized_seeks, lock_mode or
  // use_lock_wait, and the faults are cleared so that no countdown is carried over from the test
  // before.
  void SetUp() override {
    iotest::TempDir::SetUp();
    rt_config_save(&saved_);
    faults = SysFaults{};
    // Counts, then makes the real call, so a test can tell a seek answered from the cache from one
    // that reached the system.
    owdiskfs_sys.lseek = [](int fd, off_t offset, int whence) {
      ++faults.lseeks;
      return owdiskfs_sys_default.lseek(fd, offset, whence);
    };
    owdiskfs_sys.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) {
      return store_or_fail(true, fd, buffer, count, offset);
    };
    owdiskfs_sys.write = [](int fd, const void* buffer, size_t count) {
      return store_or_fail(false, fd, buffer, count, 0);
    };
  }
  // Assigning the whole table also takes back a replacement made inside a single test, such as the
  // failing ftruncate of SetSizeAndFlush.
  void TearDown() override {
    owdiskfs_sys = owdiskfs_sys_default;
    rt_config_restore(&saved_);
    iotest::TempDir::TearDown();
  }

  // Calls the driver's open directly with a handle prepared as already matched, so no other driver
  // can claim the name. The error starts as -1, which lets a test that expects 0 notice an open
  // that never stored one.
  FsHandle* open(const std::string& name, uint32_t mode, int32_t* error = nullptr) const {
    FsHandle matched{&owdiskfs_ops, nullptr, 0};
    int32_t e = -1;
    FsHandle* h = owdiskfs_ops.open(&matched, path(name).c_str(), mode, &e);
    if (error) *error = e;
    return h;
  }
  static void close(FsHandle* h) { h->ops->close(h); }
  // Gives the tests sight of position, lock_count and lock_capacity. The cast holds only while the
  // FsHandle handed out is the start of a DiskHandle.
  static DiskHandle* disk(FsHandle* h) { return reinterpret_cast<DiskHandle*>(h); }
  // Results the tests rely on: 0 granted, 1 refused because of a conflicting lock, 2 failed with
  // the reason in last_error, 3 already inside a range this handle holds.
  static int lock(FsHandle* h, uint64_t offset, uint64_t length, uint32_t flags = 0) {
    return h->ops->lock(h, fs_low(offset), fs_high(offset), fs_low(length), fs_high(length), flags);
  }
  // The last argument, 0 here, releases just the given range. UnlockAndTheLockList passes 1
  // directly to release everything the handle holds.
  static int unlock(FsHandle* h, uint64_t offset, uint64_t length, uint32_t flags = 0) {
    return h->ops->unlock(h, fs_low(offset), fs_high(offset), fs_low(length), fs_high(length),
                          flags, 0);
  }
  // Returns only the low 32 bits of the new position; the full value goes to *position. A result
  // of 0 may be a real position or a failure, so last_error has to decide. A negative offset
  // travels as its two's complement bits in the two halves.
  static uint32_t seek(FsHandle* h, int64_t offset, int whence, uint64_t* position = nullptr) {
    const auto bits = static_cast<uint64_t>(offset);
    return h->ops->seek(h, fs_low(bits), fs_high(bits), position, whence);
  }
  // Gives an empty string both at the end of the data and on an error; callers that care look at
  // last_error afterwards.
  static std::string read_some(FsHandle* h, uint32_t count) {
    std::string s(count, '\0');
    const int32_t n = h->ops->read(h, s.data(), count);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
  }
  // 1 when some other open file description holds a lock on the byte at offset.
  int held_elsewhere(const std::string& name, uint64_t offset) const {
    const std::string p = path(name);
    // The probe runs in a child with a descriptor of its own. An open file description never
    // conflicts with its own locks, so only a separate one can see what the handle under test
    // holds.
    return iotest::in_child([&] {
      const int fd = ::open(p.c_str(), O_RDWR);
      // The braces matter: the F_OFD commands require l_pid to be 0. Asking for a write lock makes
      // the probe meet shared locks as well as exclusive ones.
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(offset);
      fl.l_len = 1;
      // 9 is neither of the two real answers, so a probe that could not run fails an expectation
      // of 0 and of 1 alike.
      if (fd < 0 || fcntl(fd, F_OFD_GETLK, &fl) != 0) return 9;
      return fl.l_type == F_UNLCK ? 0 : 1;
    });
  }
  // The result of a lock through a handle of a child process.
  int lock_in_child(const std::string& name, uint64_t offset, uint64_t length,
                    uint32_t flags = 0) const {
    // The handle is not closed here; its lock ends with the child. A granted result therefore
    // leaves nothing behind for the checks that follow. 9 means the open failed.
    return iotest::in_child([&] {
      FsHandle* h = open(name, kFsRead | kFsWrite);
      return h ? lock(h, offset, length, flags) : 9;
    });
  }

  RtsConfigBlock saved_;
};

struct OpenErrorCase {
  const char* name;
  uint32_t mode;
  int32_t error;
};

TEST_F(Disk, OpenErrors) {
  write("f.dat", "data");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  // A missing file gives 19 but a missing directory on the way gives 2, and so does a path that
  // goes through a plain file. A directory gives 15 even when creation is asked for. A mode with
  // neither read nor write, with or without kFsBinary, gives 13.
  const OpenErrorCase cases[] = {
      {"sub", kFsRead, 15},                    {"sub", kFsRead | kFsWrite, 15},
      {"sub", kFsWrite | kFsCreate, 15},       {"none.dat", kFsRead, 19},
      {"nodir/f.dat", kFsRead, 2},             {"nodir/f.dat", kFsWrite | kFsCreate, 2},
      {"f.dat/x", kFsRead, 2},                 {"f.dat", 0, 13},
      {"f.dat", kFsBinary, 13},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    int32_t error = -1;
    EXPECT_EQ(open(c.name, c.mode, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(Disk, CreateModesMakeOwnerOnlyFilesAndFollowNoPlantedLink) {
  int32_t error = -1;
  FsHandle* h = open("new.dat", kFsWrite | kFsCreate, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, 0);
  close(h);
  struct stat st;
  ASSERT_EQ(stat(path("new.dat").c_str(), &st), 0);
  // The mask 077 covers all rights of group and others, so the check holds whatever the umask of
  // the test run is.
  EXPECT_EQ(st.st_mode & 077, 0u);

  write("old.dat", "content");
  h = open("old.dat", kFsWrite | kFsOpenOrCreate);
  ASSERT_NE(h, nullptr);
  close(h);
  EXPECT_EQ(read("old.dat"), "content") << "open or create keeps an existing file";
  h = open("old.dat", kFsWrite | kFsCreate);
  ASSERT_NE(h, nullptr);
  close(h);
  EXPECT_EQ(read("old.dat"), "") << "create truncates";

  write("target.dat", "precious");
  ASSERT_EQ(symlink(path("target.dat").c_str(), path("link.dat").c_str()), 0);
  // Both creating modes refuse a name that is a symbolic link, although the file behind it exists.
  // The read of target.dat below shows that the refusal came before any truncation.
  for (uint32_t mode : {kFsWrite | kFsCreate, kFsWrite | kFsOpenOrCreate}) {
    EXPECT_EQ(open("link.dat", mode, &error), nullptr);
    EXPECT_EQ(error, 2);
  }
  EXPECT_EQ(read("target.dat"), "precious");
  h = open("link.dat", kFsRead);
  ASSERT_NE(h, nullptr) << "an existing file is opened through a link";
  EXPECT_EQ(read_some(h, 20), "precious");
  close(h);
}

struct ShareCase {
  uint32_t first;
  uint32_t second;
  int32_t error;  // of the second open
};

TEST_F(Disk, DenyModesHoldBetweenProcesses) {
  write("f.dat", "data");
  // The check works in both directions: what the first open denies against what the second wants,
  // and what the second denies against the access the first already has. Row four is the second
  // kind: a reader denying writes is refused because a writer is there. An open's own access does
  // not count against its own denial, as in kFsRead | kFsDenyRead.
  const ShareCase cases[] = {
      {kFsRead | kFsExclusive, kFsRead, 9},     {kFsRead | kFsDenyWrite, kFsRead, 0},
      {kFsRead | kFsDenyWrite, kFsReadWrite, 9}, {kFsReadWrite, kFsRead | kFsDenyWrite, 9},
      {kFsRead | kFsDenyRead, kFsWrite, 0},     {kFsRead | kFsDenyRead, kFsRead, 9},
      {kFsWrite, kFsRead | kFsDenyRead, 0},     {kFsRead, kFsRead | kFsDenyRead, 9},
      {kFsRead, kFsRead, 0},                    {kFsReadWrite, kFsReadWrite, 0},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    FsHandle* first = open("f.dat", c.first);
    ASSERT_NE(first, nullptr);
    const int got = iotest::in_child([&] {
      int32_t error = -1;
      FsHandle* h = open("f.dat", c.second, &error);
      if (h) close(h);
      return error;
    });
    EXPECT_EQ(got, c.error);
    int32_t here = -1;
    // Sharing has to be enforced between two handles of one process too, so the same pair is tried
    // again here while first is still open.
    FsHandle* second = open("f.dat", c.second, &here);
    EXPECT_EQ(here, c.error) << "the same within one process";
    if (second) close(second);
    close(first);
    // Must come after both handles are closed: it shows that neither the first open nor a refused
    // second one leaves a denial behind.
    second = open("f.dat", c.second, &here);
    EXPECT_NE(second, nullptr) << "nothing is left once the first is closed";
    if (second) close(second);
  }
}

// An opener in a child: on each "o" it opens the file and tells the error (0: granted), on each
// "c" it closes what it holds; it ends when its pipe closes.
class Opener {
 public:
  // Commands go down one pipe and answers come up the other. Each side closes the ends it does not
  // use; if the child kept down[1], its own read could never see the end of the pipe and the
  // destructor would wait forever.
  Opener(const std::function<FsHandle*(int32_t*)>& open) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      FsHandle* held = nullptr;
      for (char c; ::read(down[0], &c, 1) == 1;) {
        if (c == 'o') {
          int32_t error = -1;
          // A refused open leaves held null, so the "c" that follows does nothing. The error is
          // sent either way, which lets the parent read one answer for each "o".
          held = open(&error);
          if (::write(up[1], &error, sizeof error) != sizeof error) break;
        } else if (held) {
          held->ops->close(held);
          held = nullptr;
        }
      }
      // Leaves without running the exit handlers and destructors copied from the test process. A
      // file still held is closed by the system.
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = down[1];
    in_ = up[0];
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  // The pipes have to be closed before the wait, since their end is what makes the child leave its
  // loop. An Opener made later inherits the write end of an earlier one, so they must be destroyed
  // in reverse order, as locals of one scope are.
  ~Opener() {
    ::close(out_);
    ::close(in_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  void say(char c) const { EXPECT_EQ(::write(out_, &c, 1), 1); }
  // Blocks until the child has answered. -2 means no answer came, which differs from the -1 of an
  // open that stored no error.
  int32_t error() const {
    int32_t e = -2;
    if (::read(in_, &e, sizeof e) != sizeof e) return -2;
    return e;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

// Two processes open one file at the same moment, round after round. Whatever the order their
// calls meet in, an open is refused by sharing only when the other was granted: of two opens that
// deny each other exactly one is granted; two that may share are both granted. The winner still
// holds the file when the loser answers, so a round's outcome does not depend on timing.
TEST_F(Disk, OfTwoOpensRacingExactlyOneWinsUnlessTheyMayShare) {
  constexpr int kRounds = 300;
  write("f.dat", "data");
  const ShareCase cases[] = {
      {kFsRead | kFsExclusive, kFsRead | kFsExclusive, 9},
      {kFsReadWrite | kFsDenyWrite, kFsReadWrite | kFsDenyWrite, 9},
      {kFsRead | kFsDenyWrite, kFsReadWrite, 9},
      {kFsRead | kFsDenyRead, kFsRead, 9},
      {kFsWrite | kFsExclusive, kFsRead | kFsExclusive, 9},
      {kFsRead | kFsDenyWrite, kFsRead | kFsDenyWrite, 0},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " against " + std::to_string(c.second));
    Opener a([&](int32_t* e) { return open("f.dat", c.first, e); });
    // The child of b holds a copy of a's command pipe. As b is destroyed first, that copy is gone
    // by the time a waits for its own child.
    Opener b([&](int32_t* e) { return open("f.dat", c.second, e); });
    for (int round = 0; round < kRounds; ++round) {
      // Both commands go out before either answer is read; reading a's answer first would put the
      // opens in a fixed order and end the race.
      a.say('o');
      b.say('o');
      const int32_t ea = a.error(), eb = b.error();
      if (c.error == 0) {
        ASSERT_TRUE(ea == 0 && eb == 0) << "round " << round << ": " << ea << " " << eb;
      } else {
        ASSERT_TRUE((ea == 0 && eb == c.error) || (ea == c.error && eb == 0))
            << "round " << round << ": " << ea << " " << eb;
      }
      // Closing needs no answer. If the loser opens again while the winner still holds last
      // round's handle, it is refused, but the winner then closes, opens and is granted, so the
      // round still has exactly one winner.
      a.say('c');
      b.say('c');
    }
  }
}

TEST_F(Disk, CreateRefusedBySharingLeavesTheFileIntact) {
  write("f.dat", "keep me");
  // Denying writes makes the create below conflict. The file keeps its content only if sharing is
  // settled before the truncation.
  FsHandle* reader = open("f.dat", kFsRead | kFsDenyWrite);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(iotest::in_child([&] {
              int32_t error = -1;
              FsHandle* h = open("f.dat", kFsWrite | kFsCreate, &error);
              if (h) close(h);
              return error;
            }),
            9);
  EXPECT_EQ(read("f.dat"), "keep me");
  close(reader);
}

TEST_F(Disk, FilesBeyondFourGigabytesNeedLargeFileAccess) {
  const std::string big = write("big.dat", "");
  // Makes a sparse file of 5 GB, 5368709120 bytes, without storing that much data.
  ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);
  // Counted before the refused open, since the size can be known only after the file has been
  // opened; the descriptor must be given back on that path.
  const int descriptors = iotest::open_descriptors();
  int32_t error = -1;
  EXPECT_EQ(open("big.dat", kFsRead, &error), nullptr);
  EXPECT_EQ(error, 8);
  EXPECT_EQ(iotest::open_descriptors(), descriptors) << "no handle is left open";
  for (uint32_t mode : {kFsRead | kFsLargeFile, kFsRead | kFsLargeIfAble}) {
    FsHandle* h = open("big.dat", mode, &error);
    ASSERT_NE(h, nullptr);
    uint64_t position = 0;
    // 5 GB is 0x140000000, whose low half is 0x40000000. The full position comes back only through
    // the pointer.
    EXPECT_EQ(seek(h, 0, 2, &position), 0x40000000u);
    EXPECT_EQ(position, 5ULL << 30);
    EXPECT_EQ(h->last_error, 0);
    close(h);
  }

  write("small.dat", "x");
  FsHandle* h = open("small.dat", kFsRead);
  ASSERT_NE(h, nullptr);
  uint64_t position = 0;
  // The low half of 4 GB is 0, the same result as the good seek to 0 further down. Only
  // last_error, 8 here and 0 there, tells them apart.
  EXPECT_EQ(seek(h, 1LL << 32, 0, &position), 0u);
  EXPECT_EQ(h->last_error, 8);
  EXPECT_EQ(position, 1ULL << 32) << "the position reached is reported";
  EXPECT_EQ(seek(h, 0, 0), 0u);
  EXPECT_EQ(h->last_error, 0);
  close(h);
}

TEST_F(Disk, SeeksToTheCachedPositionCostNoSystemCall) {
  write("f.dat", std::string(200, '.') + "0123456789");
  FsHandle* h = open("f.dat", kFsReadWrite);
  ASSERT_NE(h, nullptr);
  // The first seek costs the one system call. The read of 10 bytes moves the cached position from
  // 100 to 110, so a seek to 110 and a relative seek by 0 are both answered without another.
  EXPECT_EQ(seek(h, 100, 0), 100u);
  EXPECT_EQ(seek(h, 100, 0), 100u);
  EXPECT_EQ(faults.lseeks, 1);
  EXPECT_EQ(read_some(h, 10), "..........");
  EXPECT_EQ(seek(h, 110, 0), 110u);
  uint64_t position = 0;
  EXPECT_EQ(seek(h, 0, 1, &position), 110u);
  EXPECT_EQ(position, 110u);
  EXPECT_EQ(faults.lseeks, 1);
  // 110 + 90 = 200, where the digits begin. This is a real move, so the count goes to 2.
  EXPECT_EQ(seek(h, 90, 1), 200u) << "relative to the cached position";
  EXPECT_EQ(faults.lseeks, 2);
  EXPECT_EQ(read_some(h, 4), "0123");
  close(h);

  // With the option off even a repeated seek to the same place reaches the system, so two seeks
  // count as two.
  rt_config_block.optimized_seeks = 0;
  faults.lseeks = 0;
  h = open("f.dat", kFsRead);
  ASSERT_NE(h, nullptr);
  seek(h, 100, 0);
  seek(h, 100, 0);
  EXPECT_EQ(faults.lseeks, 2);
  EXPECT_EQ(read_some(h, 3), "...");
  EXPECT_EQ(seek(h, 0, 1), 103u) << "the system's offset followed the read";
  close(h);
}

TEST_F(Disk, TransfersMoveThePosition) {
  write("f.dat", "abcdefghij");
  FsHandle* h = open("f.dat", kFsReadWrite);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_some(h, 3), "abc");
  EXPECT_EQ(seek(h, 0, 1), 3u);
  EXPECT_EQ(read_some(h, 2), "de");
  EXPECT_EQ(seek(h, 8, 0), 8u);
  // Writing 3 bytes at 8 replaces "ij" and extends the file by one byte, which leaves the position
  // at 11. The read there finds the end of the file, which is no error.
  EXPECT_EQ(h->ops->write(h, "XYZ", 3), 3);
  EXPECT_EQ(seek(h, 0, 1), 11u);
  EXPECT_EQ(read_some(h, 5), "");
  EXPECT_EQ(h->last_error, 0);
  close(h);
  EXPECT_EQ(read("f.dat"), "abcdefghXYZ");
}

struct WriteFailureCase {
  const char* label;
  bool positioned;  // a seek first makes the position known
  size_t partial;
};

TEST_F(Disk, AWriteThatFindsTheDiskFullLosesNoEarlierData) {
  const WriteFailureCase cases[] = {
      {"at_the_system_offset", false, 0},
      {"positioned", true, 0},
      {"positioned_partly_stored", true, 2},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The create mode empties the file that the case before has left.
    FsHandle* h = open("f.dat", kFsReadWrite | kFsCreate);
    ASSERT_NE(h, nullptr);
    if (c.positioned) seek(h, 0, 0);
    // Armed after the open and the seek, so the third write, "CCCC", is the one that fails,
    // provided that each of the first two takes one system call.
    faults.writes_until_failure = 3;
    faults.partial = c.partial;
    EXPECT_EQ(h->ops->write(h, "AAAA", 4), 4);
    EXPECT_EQ(h->ops->write(h, "BBBB", 4), 4);
    const int32_t n = h->ops->write(h, "CCCC", 4);
    // The error is reported even when 2 bytes were stored and the result is positive, so a caller
    // that looks only at the count would miss it.
    EXPECT_EQ(h->last_error, 28);
    if (c.partial) {
      EXPECT_EQ(n, 2) << "what was stored is counted";
    } else {
      EXPECT_EQ(n, -1);
    }
    // Must go right behind the last stored byte: at 8 after a complete failure, at 10 when "CC"
    // was stored. A position moved on by the failed bytes would leave a gap in the file.
    EXPECT_EQ(h->ops->write(h, "DDDD", 4), 4);
    EXPECT_EQ(h->last_error, 0);
    close(h);
    EXPECT_EQ(read("f.dat"), c.partial ? "AAAABBBBCCDDDD" : "AAAABBBBDDDD");
  }
}

TEST_F(Disk, SetSizeAndFlush) {
  write("f.dat", "abcdefghij");
  FsHandle* h = open("f.dat", kFsReadWrite);
  ASSERT_NE(h, nullptr);
  seek(h, 8, 0);
  EXPECT_EQ(h->ops->set_size(h, 3, 0), 0);
  EXPECT_EQ(h->last_error, 0);
  // Resizing drops the cached position of 8, which lies past the new end at 3.
  EXPECT_EQ(disk(h)->position, kDiskPositionUnknown);
  EXPECT_EQ(read_some(h, 4), "") << "the handle stands at the new size";
  EXPECT_EQ(read("f.dat"), "abc");
  owdiskfs_sys.ftruncate = [](int, off_t) {
    errno = EIO;
    return -1;
  };
  // The result is 0 even though the truncation failed; the failure shows only in last_error.
  EXPECT_EQ(h->ops->set_size(h, 1, 0), 0);
  EXPECT_EQ(h->last_error, 14) << "a failed truncation is reported";
  EXPECT_EQ(read("f.dat"), "abc");
  EXPECT_EQ(h->ops->flush(h), 0);
  EXPECT_EQ(h->last_error, 0);
  close(h);
}

TEST_F(Disk, HandleInformationAndStat) {
  write("f.dat", "12345");
  const std::string file = path("f.dat");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The expected time is counted in units of 100 ns, after 11644473600 seconds are added to the
  // Unix time. Second 0 would become 116444736000000000.
  const uint64_t utc = static_cast<uint64_t>(st.st_mtim.tv_sec + 11644473600LL) * 10000000 +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
  struct tm local;
  // Taken at the file's own time, so that the offset matches the daylight saving rule in force at
  // that moment. An offset of one hour adds 36000000000 units.
  localtime_r(&st.st_mtim.tv_sec, &local);

  FsHandle* h = open("f.dat", kFsRead);
  ASSERT_NE(h, nullptr);
  FsStatInfo info{};
  info.request = kFsWantSize | kFsWantTime;
  EXPECT_EQ(h->ops->info(h, &info), 0);
  EXPECT_EQ(h->last_error, 0);
  EXPECT_EQ(info.kind, kFsKindFile);
  EXPECT_EQ(fs_join64(info.size_low, info.size_high), 5u);
  EXPECT_EQ(fs_join64(info.time_low, info.time_high),
            utc + static_cast<uint64_t>(local.tm_gmtoff * 10000000LL))
      << "handle information gives local time";
  info = FsStatInfo{};
  // A value planted to show that the driver stores 0 itself and does not merely leave the field
  // alone.
  info.size_low = 99;
  EXPECT_EQ(h->ops->info(h, &info), 0);
  EXPECT_EQ(info.size_low, 0u) << "no size asked: 0";
  close(h);

  FsHandle matched{&owdiskfs_ops, nullptr, 0};
  info = FsStatInfo{};
  // Unlike info on a handle, stat fills in size and time with no request bits set. It also returns
  // its error directly, as the 19 for a missing name below shows.
  EXPECT_EQ(owdiskfs_ops.stat(&matched, file.c_str(), &info), 0);
  EXPECT_EQ(info.kind, kFsKindFile);
  EXPECT_EQ(info.size_low, 5u);
  EXPECT_EQ(fs_join64(info.time_low, info.time_high), utc) << "stat gives the time as stored";
  EXPECT_EQ(owdiskfs_ops.stat(&matched, dir_.c_str(), &info), 0);
  EXPECT_EQ(info.kind, kFsKindDirectory);
  EXPECT_EQ(owdiskfs_ops.stat(&matched, path("none").c_str(), &info), 19);

  int32_t error = -1;
  FsHandle* null_device = owdiskfs_ops.open(&matched, "/dev/null", kFsReadWrite, &error);
  ASSERT_NE(null_device, nullptr);
  info = FsStatInfo{};
  null_device->ops->info(null_device, &info);
  EXPECT_EQ(info.kind, kFsKindCharacter);
  close(null_device);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO for both reading and writing does not wait for a partner on Linux, so one
  // process can do it alone.
  FsHandle* fifo = open("fifo", kFsReadWrite);
  ASSERT_NE(fifo, nullptr);
  fifo->ops->info(fifo, &info);
  EXPECT_EQ(info.kind, kFsKindCharacter);
  close(fifo);

  // A pipe whose writer has gone reads as its end, reported as a broken pipe.
  const int writer = ::open(path("fifo").c_str(), O_RDWR);  // so that the reader's open returns
  ASSERT_GE(writer, 0);
  FsHandle* reader = open("fifo", kFsRead);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(::write(writer, "ab", 2), 2);
  ::close(writer);
  // Bytes written before the writer went away are still delivered without an error. Only the next
  // read, which finds the pipe empty and without a writer, gives 24.
  EXPECT_EQ(read_some(reader, 8), "ab");
  EXPECT_EQ(reader->last_error, 0);
  EXPECT_EQ(read_some(reader, 8), "");
  EXPECT_EQ(reader->last_error, 24);
  close(reader);
}

TEST_F(Disk, WriteToAPipeWhoseReaderHasGone) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer. Once a reader exists, the writer's open
  // below returns at once.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FsHandle* writer = open("fifo", kFsWrite);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->ops->write(writer, "ab", 2), 2);
  ::close(reader);
  EXPECT_EQ(writer->ops->write(writer, "cd", 2), 0) << "the end of the pipe, and no signal";
  EXPECT_EQ(writer->last_error, 24);
  // SIGPIPE would end the process by default. The test makes sure that none is left pending, where
  // it would strike later, and that the signal is not left blocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  // With a null set the call changes nothing and only reads the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the mask is restored";
  close(writer);
}

TEST_F(Disk, MatchClaimsDirectoriesAndNetworkPaths) {
  write("f.dat", "");
  struct MatchCase {
    std::string directory;
    bool claimed;
  };
  // An existing directory is claimed with or without a final slash, and so is the empty name. A
  // plain file and a missing name are not. Names in the network style are claimed with either kind
  // of slash, although the host is made up.
  const MatchCase cases[] = {
      {"", true},
      {dir_, true},
      {dir_ + "/", true},
      {"/", true},
      {path("f.dat"), false},
      {path("missing"), false},
      {"//no-such-host/share", true},
      {"\\\\no-such-host\\share", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.directory);
    FsHandle h{};
    EXPECT_EQ(owdiskfs_ops.match(&h, c.directory.c_str()) != nullptr, c.claimed);
    // The handle gets its operations even when the name is not claimed, so release is called in
    // both cases to clear them.
    EXPECT_EQ(h.ops, &owdiskfs_ops);
    EXPECT_EQ(owdiskfs_ops.release(&h), 0);
    EXPECT_EQ(h.ops, nullptr);
  }
  EXPECT_EQ(ow_stat_mode(dir_.c_str()), 0x4000);
  EXPECT_EQ(ow_stat_mode(path("f.dat").c_str()), 0x8000);
  std::string backslashed = path("f.dat");
  // The index dir_.size() is the separator right after the directory; turning it round checks that
  // backslashes are accepted in the name.
  backslashed[dir_.size()] = '\\';
  EXPECT_EQ(ow_stat_mode(backslashed.c_str()), 0x8000);
  EXPECT_EQ(ow_stat_mode(path("missing").c_str()), 0);
}

TEST_F(Disk, RedirectIsNotServed) {
  FsHandle h{&owdiskfs_ops, nullptr, 0};
  // The call ends the process, so it runs in a child, whose exit status and error output are
  // checked.
  EXPECT_EXIT(owdiskfs_ops.redirect(&h, nullptr), ExitedWithCode(32),
              HasSubstr("error code: 200,"));
}

// --- Locks ---------------------------------------------------------------------------------------

TEST_F(Disk, ZeroLengthLockIsPlacedBeyondTheData) {
  write("f.dat", "data");
  FsHandle* a = open("f.dat", kFsReadWrite);
  FsHandle* b = open("f.dat", kFsReadWrite);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lock(a, 1000, 0), 0);
  // The lock sits at the shifted offset and nowhere near the data, so it meets other zero-length
  // locks but no ordinary lock on byte 1000.
  EXPECT_EQ(held_elsewhere("f.dat", kZeroLengthShift + 1000), 1);
  EXPECT_EQ(held_elsewhere("f.dat", 1000), 0);
  EXPECT_EQ(lock(a, 1000, 0), 3) << "the same handle asking again";
  EXPECT_EQ(lock(b, 1000, 0), 1) << "another handle of this process";
  EXPECT_EQ(lock_in_child("f.dat", 1000, 0), 1) << "a handle of another process";
  EXPECT_EQ(lock(b, 1000, 1), 0) << "the data byte itself is free";
  close(a);
  close(b);

  FsHandle* large = open("f.dat", kFsReadWrite | kFsLargeFile);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(lock(large, 1000, 0), 0);
  // A large-file handle puts it at 0x40000000000003E8. The next check shows that the place used by
  // ordinary handles stays free.
  EXPECT_EQ(held_elsewhere("f.dat", (kZeroLengthShift << 32) + 1000), 1);
  EXPECT_EQ(held_elsewhere("f.dat", kZeroLengthShift + 1000), 0);
  close(large);

  rt_config_block.lock_mode = 2;
  FsHandle* c = open("f.dat", kFsReadWrite);
  EXPECT_EQ(lock(c, 1000, 0), 0);
  EXPECT_EQ(held_elsewhere("f.dat", 1000), 1) << "lock_mode 2 does not move it";
  close(c);
}

TEST_F(Disk, WholeFileLockPlacesByLockMode) {
  write("f.dat", "data");
  struct WholeCase {
    int32_t mode;
    uint32_t open_mode;
    // A byte that must be locked; the next field is one that must not be. Together they pin down
    // where the lock was put.
    uint64_t held;
    uint64_t free;
  };
  // The given range of 500 to 509 is used only with lock_mode 3, where 510 is the first free byte.
  // The other modes put the lock on a fixed place, which for mode 1 lies higher on a large-file
  // handle.
  const WholeCase cases[] = {
      {1, kFsReadWrite, 0x7FFFFFFF, 0x7FFFFFFE},
      {2, kFsReadWrite, 0x7FFFFFFF, 0},
      {0, kFsReadWrite, 0x3FFFFFFE, 0x3FFFFFFF},
      {1, kFsReadWrite | kFsLargeFile, 0x7FFFFFFFFFFFFFFF, 0x7FFFFFFF},
      {3, kFsReadWrite, 500, 510},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    rt_config_block.lock_mode = c.mode;
    FsHandle* h = open("f.dat", c.open_mode);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lock(h, 500, 10, kFsLockWholeFile), 0);
    EXPECT_EQ(held_elsewhere("f.dat", c.held), 1);
    EXPECT_EQ(held_elsewhere("f.dat", c.free), 0);
    EXPECT_EQ(disk(h)->lock_count, 0) << "whole-file locks are not recorded";
    // As nothing was recorded, the unlock needs the same flag and the same lock_mode to arrive at
    // the same place again.
    EXPECT_EQ(unlock(h, 500, 10, kFsLockWholeFile), 0);
    EXPECT_EQ(held_elsewhere("f.dat", c.held), 0);
    close(h);
  }
}

TEST_F(Disk, TestOnlyLockLeavesNothing) {
  write("f.dat", "data");
  FsHandle* a = open("f.dat", kFsReadWrite);
  FsHandle* b = open("f.dat", kFsReadWrite);
  EXPECT_EQ(lock(a, 10, 5, kFsLockTestOnly), 0);
  EXPECT_EQ(disk(a)->lock_count, 0);
  EXPECT_EQ(held_elsewhere("f.dat", 10), 0);
  // Succeeds only because a's test-only lock on this range kept nothing.
  EXPECT_EQ(lock(b, 10, 5), 0);
  EXPECT_EQ(lock(a, 10, 5, kFsLockTestOnly), 1) << "a test finds the other's lock";
  close(a);
  close(b);
}

TEST_F(Disk, CloseReleasesEveryLockAndOnlyClose) {
  write("f.dat", "data");
  FsHandle* a = open("f.dat", kFsReadWrite);
  FsHandle* b = open("f.dat", kFsReadWrite);
  const uint64_t offsets[] = {0, 100, 5000};
  for (uint64_t offset : offsets) EXPECT_EQ(lock(a, offset, 10), 0);
  EXPECT_EQ(disk(a)->lock_count, 3);
  // Another descriptor of the same file, opened and closed, takes none of the locks with it.
  FsHandle* other = open("f.dat", kFsReadWrite);
  close(other);
  // With classic per-process fcntl locks, closing any descriptor of the file would drop every lock
  // the process has on it. This raw open and close checks that the driver's locks do not behave
  // that way.
  const int fd = ::open(path("f.dat").c_str(), O_RDWR);
  ::close(fd);
  for (uint64_t offset : offsets) {
    EXPECT_EQ(lock(b, offset, 10), 1);
    EXPECT_EQ(lock_in_child("f.dat", offset, 10), 1);
  }
  close(a);
  // The children go first, because their locks end with them. Were b to lock first and keep its
  // ranges, each child would be refused.
  for (uint64_t offset : offsets) EXPECT_EQ(lock_in_child("f.dat", offset, 10), 0);
  for (uint64_t offset : offsets) EXPECT_EQ(lock(b, offset, 10), 0);
  close(b);
}

TEST_F(Disk, UnlockAndTheLockList) {
  write("f.dat", "data");
  FsHandle* a = open("f.dat", kFsReadWrite);
  FsHandle* b = open("f.dat", kFsReadWrite);
  EXPECT_EQ(lock(a, 10, 10), 0);
  // The held range is 10 to 19. Byte 15 lies inside it and gives 3, while 5 to 14 only overlaps it
  // and gives 1, like a conflict with someone else.
  EXPECT_EQ(lock(a, 15, 1), 3) << "inside a range held through this handle";
  EXPECT_EQ(lock(a, 5, 10), 1) << "overlapping a range held through this handle";
  // A release has to name a range exactly as it was locked; splitting is refused with 2, and the
  // held range stays as it was.
  EXPECT_EQ(unlock(a, 12, 2), 2) << "a piece of a held range";
  EXPECT_EQ(unlock(a, 30, 2), 2) << "a range not held";
  EXPECT_EQ(a->last_error, 32);
  EXPECT_EQ(lock(b, 12, 2), 1) << "the range is still held whole";
  EXPECT_EQ(unlock(a, 10, 10), 0);
  EXPECT_EQ(disk(a)->lock_count, 0);
  EXPECT_EQ(lock(a, 15, 1), 0);
  EXPECT_EQ(unlock(a, 15, 1), 0);

  // Past the first storage block; freed entries are used again.
  for (uint64_t i = 0; i < 250; ++i) ASSERT_EQ(lock(a, i * 10, 5), 0) << i;
  EXPECT_EQ(disk(a)->lock_count, 250);
  EXPECT_EQ(disk(a)->lock_capacity, 300);
  // Frees the 125 even entries; the next loop takes 125 new ranges beside them, such as 5 to 9 in
  // place of 0 to 4. An unchanged capacity of 300 shows that the freed entries were filled again.
  for (uint64_t i = 0; i < 250; i += 2) ASSERT_EQ(unlock(a, i * 10, 5), 0);
  for (uint64_t i = 0; i < 250; i += 2) ASSERT_EQ(lock(a, i * 10 + 5, 5), 0);
  EXPECT_EQ(disk(a)->lock_count, 250);
  EXPECT_EQ(disk(a)->lock_capacity, 300);
  // Entry 248 was locked anew at 2485 to 2489, so byte 2487 is covered by an entry that was used
  // again.
  EXPECT_EQ(lock(a, 2487, 1), 3) << "found among the entries used again";
  EXPECT_EQ(lock(b, 5, 1), 1);
  // With the last argument 1 the range is ignored, which is why it is all zeros.
  EXPECT_EQ(a->ops->unlock(a, 0, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(disk(a)->lock_count, 0);
  EXPECT_EQ(lock(b, 0, 2500), 0) << "unlock all released every range";
  close(a);
  close(b);
}

TEST_F(Disk, ALockTheListCannotHoldIsGivenBack) {
  write("f.dat", "data");
  FsHandle* a = open("f.dat", kFsReadWrite);
  FsHandle* b = open("f.dat", kFsReadWrite);
  // Sets the limit to what is already in use, so the storage for the first entry of the lock list
  // cannot be had.
  mm_set_limit(mm_total());
  EXPECT_EQ(lock(a, 10, 5), 2);
  EXPECT_EQ(a->last_error, 20);
  // The limit has to be lifted before b locks, since b needs list storage of its own.
  mm_set_limit(0);
  EXPECT_EQ(disk(a)->lock_count, 0);
  // Would be refused with 1 if the system's lock had stayed in place after the list failed to
  // record it.
  EXPECT_EQ(lock(b, 10, 5), 0) << "nothing is held untracked";
  close(a);
  close(b);
}

TEST_F(Disk, AReadOnlyHandleLocksAgainstWriters) {
  write("f.dat", "data");
  FsHandle* reader = open("f.dat", kFsRead);
  FsHandle* writer = open("f.dat", kFsReadWrite);
  // fcntl refuses an exclusive lock on a descriptor not open for writing, so this handle is a case
  // apart from the read-write ones. The range must still be held against a writer.
  EXPECT_EQ(lock(reader, 0, 4), 0);
  EXPECT_EQ(lock(writer, 0, 4), 1);
  close(reader);
  close(writer);
}

TEST_F(Disk, WaitingLockIsGrantedOnceTheHolderLetsGo) {
  write("f.dat", "data");
  for (uint8_t use_wait : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(use_wait));
    // Runs the same exchange with the option on and off; the results must not differ.
    rt_config_block.use_lock_wait = use_wait;
    // The first pipe tells the parent that the child holds the lock, the second tells the child to
    // go. Without the first, the refusal expected below would be a matter of timing.
    int locked[2];
    int release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      FsHandle* h = open("f.dat", kFsReadWrite);
      const char ok = h && lock(h, 40, 2) == 0 ? 'y' : 'n';
      (void)!::write(locked[1], &ok, 1);
      char go;
      (void)!::read(release[0], &go, 1);
      _exit(0);  // the lock goes with the process
    }
    char ok = 0;
    ASSERT_EQ(::read(locked[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    FsHandle* h = open("f.dat", kFsReadWrite);
    // Without kFsLockWait a conflict is answered at once, while the child is still held up in its
    // read.
    EXPECT_EQ(lock(h, 40, 2), 1);
    // Has to be sent before the waiting lock: this process is about to block and could not release
    // the child any more.
    ASSERT_EQ(::write(release[1], "g", 1), 1);
    // A test-only lock, granted after a wait or at once, leaves nothing held.
    EXPECT_EQ(lock(h, 40, 2, kFsLockWait | kFsLockTestOnly), 0);
    EXPECT_EQ(disk(h)->lock_count, 0);
    EXPECT_EQ(held_elsewhere("f.dat", 40), 0);
    EXPECT_EQ(lock(h, 40, 2, kFsLockWait), 0);
    EXPECT_EQ(disk(h)->lock_count, 1);
    close(h);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
  }
}

// --- Trace ---------------------------------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> events;  // id, slot

int32_t record_event(uint32_t, void**, const TraceEvent* e) {
  const auto* values = static_cast<const uint64_t*>(e->values);
  uint32_t slot = 0;
  // The first value is the address of the data, not the data itself, so the 32-bit slot is copied
  // from there. An event that carries no values is recorded as slot 0.
  if (e->count > 0) std::memcpy(&slot, reinterpret_cast<const void*>(values[0]), sizeof slot);
  events.emplace_back(e->id, slot);
  return 0;
}

TEST_F(Disk, SlotsAreTracedInTheFsysClass) {
  write("f.dat", "data");
  // A copy of the built-in operations with only the trace function replaced, so everything else
  // keeps working as usual.
  CtfOps ops = rt_trace_builtin_ops;
  ops.trace = record_event;
  rt_trace_ops_install(&ops);
  rt_trace_flags.store(kTraceClassFsys);
  rt_trace_level.store(0);
  FsHandle matched{};
  owdiskfs_ops.match(&matched, dir_.c_str());
  FsHandle* h = open("f.dat", kFsRead);
  read_some(h, 2);
  close(h);
  using E = std::vector<std::pair<uint32_t, uint32_t>>;
  // Each call gives 0x34 on the way in and 0x35 on the way out. In order of the calls the slots
  // are 0 for match, 6 for open, 8 for read and 7 for close.
  EXPECT_EQ(events, (E{{0x34, 0}, {0x35, 0}, {0x34, 6}, {0x35, 6}, {0x34, 8}, {0x35, 8},
                       {0x34, 7}, {0x35, 7}}));
  events.clear();
  rt_trace_level.store(1);
  owdiskfs_ops.match(&matched, dir_.c_str());
  // Mode 0 makes the open fail with 13, so there is no handle to close, yet the call is still
  // traced.
  open("f.dat", 0);
  EXPECT_EQ(events, (E{{0x34, 6}, {0x35, 6}})) << "match is traced at level 0 only";
  events.clear();
  rt_trace_level.store(2);
  open("f.dat", 0);
  EXPECT_EQ(events, E{});
  rt_trace_level.store(0);
  rt_trace_flags.store(0);
  open("f.dat", 0);
  EXPECT_EQ(events, E{}) << "class off";
  // Takes the recorder out for the tests that follow. The checks above are all EXPECTs, which do
  // not leave the test early, so this line is reached even when one fails.
  rt_trace_ops_install(nullptr);
}

}  // namespace
