// The run unit's shared segment: its block heap (the 4-byte unit, whole blocks and splits, the
// merge pass), named pointers, the user area, shared blocks of CBL_ALLOC_MEM, frees and offsets
// that must not be trusted; and between processes of one run unit (forked children): pointers
// read as each process's own address, one segment for concurrent creators, the file gone with the
// last process, a dead lock holder, and a segment file others could write.
#include "rts/core/cbmemsh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/osresrce.h"

namespace {

constexpr uint32_t kFreeList = 8;
constexpr uint32_t kNames = 4;

uint32_t word(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void set_word(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t block_state(const void* data) {
  uint16_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(data) - 16, 2);
  return v;
}
uint32_t block_size(const void* data) { return word(static_cast<const unsigned char*>(data) - 12); }

// A COBOL name: a length byte and the characters.
std::string cobol_name(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One byte through a pipe, to order the steps of two processes.
class Signal {
 public:
  Signal() { EXPECT_EQ(pipe(fds_), 0); }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void raise() { (void)!write(fds_[1], "x", 1); }
  bool wait() {
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class SharedSegment : public testing::Test {
 protected:
  void SetUp() override {
    static uint32_t counter = 0;
    rt_run_unit_id_set(0x50000000u | (static_cast<uint32_t>(getpid()) & 0xFFFFF) << 8 | ++counter);
    cb_shmem_path(rt_run_unit_id(), path_, sizeof path_);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    cobtidy();
    rt_run_unit_id_set(0);
    EXPECT_FALSE(exists()) << "no segment file is left";
    unlink(path_);
  }
  bool exists() const { return access(path_, F_OK) == 0; }

  // Runs body in a child process of the same run unit; the child tidies (taking its record off the
  // segment) and ends with body's answer: 0 for success, else the number of the failed step.
  pid_t child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      int rc = body();
      cobtidy();
      _exit(rc);
    }
    return pid;
  }
  static int finish(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  unsigned char* base(uint32_t* size = nullptr) {
    void* area = nullptr;
    uint32_t area_size = 0;
    EXPECT_EQ(cb_shmem_area_get(&area, &area_size), 0);
    return cb_shmem_base(size);
  }

  char path_[128] = {};
};

TEST_F(SharedSegment, BlocksAreCutIn4ByteUnitsAndSplitOnlyWithRoomToSpare) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(CBL_ALLOC_SHMEM(&a, 1), 0);
  ASSERT_EQ(CBL_ALLOC_SHMEM(&b, 1), 0);
  EXPECT_EQ(block_size(a), 4u);
  EXPECT_EQ(static_cast<unsigned char*>(b) - static_cast<unsigned char*>(a), 20);

  // A free block of 40 data bytes between blocks in use, then requests that leave 24 and 28 spare.
  struct Case {
    uint32_t request;
    uint32_t size_given;
  } cases[] = {{16, 40}, {12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* hole = nullptr;
    void* guard = nullptr;
    ASSERT_EQ(CBL_ALLOC_SHMEM(&hole, 40), 0);
    ASSERT_EQ(CBL_ALLOC_SHMEM(&guard, 4), 0);
    ASSERT_EQ(CBL_FREE_SHMEM(hole), 0);
    EXPECT_EQ(block_state(hole), 0xDEAD);
    void* got = nullptr;
    ASSERT_EQ(CBL_ALLOC_SHMEM(&got, c.request), 0);
    EXPECT_EQ(got, hole) << "the smallest block that fits";
    EXPECT_EQ(block_state(got), 0xBABE);
    EXPECT_EQ(block_size(got), c.size_given);
  }
  // The split's tail (12 data bytes) is the smallest free block now.
  void* tail = nullptr;
  ASSERT_EQ(CBL_ALLOC_SHMEM(&tail, 12), 0);
  EXPECT_EQ(block_size(tail), 12u);
}

TEST_F(SharedSegment, ARequestThatNeedsMergedNeighboursSucceeds) {
  void* p[4] = {};
  for (void*& block : p) ASSERT_EQ(CBL_ALLOC_SHMEM(&block, 40), 0);
  // Fill the rest of the segment.
  unsigned char* seg = base();
  uint32_t rest = word(seg + word(seg + kFreeList) + 4);
  void* filler = nullptr;
  ASSERT_EQ(CBL_ALLOC_SHMEM(&filler, rest), 0);
  void* none = nullptr;
  EXPECT_EQ(CBL_ALLOC_SHMEM(&none, 4), 157);
  // Freed in address order, no block finds a free follower: three free blocks of 40.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CBL_FREE_SHMEM(p[i]), 0);
  void* merged = nullptr;
  ASSERT_EQ(CBL_ALLOC_SHMEM(&merged, 96), 0);
  EXPECT_EQ(merged, p[0]);
  EXPECT_EQ(CBL_ALLOC_SHMEM(&none, 200), 157);
}

TEST_F(SharedSegment, NamedPointersAndTheUserArea) {
  void* block = nullptr;
  ASSERT_EQ(CBL_ALLOC_SHMEM(&block, 8), 0);
  const std::string first = cobol_name("FIRST"), null = cobol_name("NULLPTR"),
                    unknown = cobol_name("NOSUCH");
  EXPECT_EQ(CBL_PUT_SHMEM_PTR(block, bytes(first)), 0);
  EXPECT_EQ(CBL_PUT_SHMEM_PTR(nullptr, bytes(null)), 0);
  int local = 0;
  EXPECT_EQ(CBL_PUT_SHMEM_PTR(&local, bytes(first)), 181) << "outside the segment";
  void* got = &local;
  EXPECT_EQ(CBL_GET_SHMEM_PTR(&got, bytes(first)), 0);
  EXPECT_EQ(got, block);
  EXPECT_EQ(CBL_GET_SHMEM_PTR(&got, bytes(null)), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(CBL_GET_SHMEM_PTR(&got, bytes(unknown)), 118);

  void* area = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(cb_shmem_area_get(&area, &size), 0);
  EXPECT_EQ(area, base() + 28);
  EXPECT_EQ(size, 80u);
}

TEST_F(SharedSegment, SharedBlocksOfTheMemoryRoutinesAndFreesThatAreIgnored) {
  void* data = nullptr;
  ASSERT_EQ(CBL_ALLOC_MEM(&data, 24, CBL_MEM_SHARED), 0);
  // The segment hands out 4-byte aligned blocks: the owner word is read bytewise.
  void* owner = &owner;
  std::memcpy(&owner, static_cast<unsigned char*>(data) - 16, sizeof owner);
  EXPECT_EQ(owner, nullptr) << "a shared block has no owner";
  unsigned char* block = static_cast<unsigned char*>(data) - 16;
  EXPECT_EQ(block_state(block), 0xBABE);
  EXPECT_EQ(CBL_FREE_MEM(data), 0);
  EXPECT_EQ(block_state(block), 0xDEAD);

  // Addresses inside the segment that are no block in use: nothing is written.
  uint32_t size = 0;
  unsigned char* seg = base(&size);
  std::vector<unsigned char> before(seg, seg + size);
  for (void* address : {static_cast<void*>(block), static_cast<void*>(seg + 28),
                        static_cast<void*>(seg + 60)}) {
    EXPECT_EQ(CBL_FREE_SHMEM(address), 0);
  }
  int local[8] = {};
  EXPECT_EQ(CBL_FREE_SHMEM(local + 4), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), seg));
}

TEST_F(SharedSegment, OffsetsThatLeaveTheSegmentEndTheOperation) {
  const std::string name = cobol_name("N");
  ASSERT_EQ(CBL_PUT_SHMEM_PTR(nullptr, bytes(name)), 0);
  uint32_t size = 0;
  unsigned char* seg = base(&size);
  struct Case {
    const char* what;
    uint32_t field;
  } cases[] = {{"name tree", kNames}, {"free list", kFreeList}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t saved = word(seg + c.field);
    for (uint32_t bad : {size - 4, 0xFFFFFFF0u, 110u}) {
      set_word(seg + c.field, bad);
      void* p = nullptr;
      if (c.field == kNames) {
        EXPECT_EQ(CBL_GET_SHMEM_PTR(&p, bytes(name)), 200);
        EXPECT_EQ(CBL_PUT_SHMEM_PTR(nullptr, bytes(name)), 200);
      } else {
        EXPECT_EQ(CBL_ALLOC_SHMEM(&p, 4), 200);
      }
    }
    set_word(seg + c.field, saved);
  }
}

TEST_F(SharedSegment, TwoProcessesSeeTheSameBytesAtTheirOwnAddresses) {
  Signal put, read_done;
  pid_t a = child([&] {
    void* block = nullptr;
    if (CBL_ALLOC_SHMEM(&block, 16) != 0) return 1;
    std::memcpy(block, "shared bytes", 13);
    if (CBL_PUT_SHMEM_PTR(block, bytes(cobol_name("SHARED"))) != 0) return 2;
    put.raise();
    return read_done.wait() ? 0 : 3;
  });
  pid_t b = child([&] {
    // Something mapped first, so that this process maps the segment elsewhere.
    void* shift = mmap(nullptr, 1 << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (shift == MAP_FAILED) return 10;
    if (!put.wait()) return 11;
    void* got = nullptr;
    int rc = CBL_GET_SHMEM_PTR(&got, bytes(cobol_name("SHARED")));
    read_done.raise();
    if (rc != 0) return 12;
    uint32_t size = 0;
    auto* seg = cb_shmem_base(&size);
    auto* at = static_cast<unsigned char*>(got);
    if (!seg || at < seg || at >= seg + size) return 13;
    return std::strcmp(static_cast<char*>(got), "shared bytes") == 0 ? 0 : 14;
  });
  EXPECT_EQ(finish(a), 0);
  EXPECT_EQ(finish(b), 0);
  EXPECT_FALSE(exists()) << "the last process removed the segment";
}

TEST_F(SharedSegment, ConcurrentCreatorsShareOneSegment) {
  constexpr int kChildren = 4;
  Signal go, done, check;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    pids.push_back(child([&, i] {
      if (!go.wait()) return 1;
      void* block = nullptr;
      if (CBL_ALLOC_SHMEM(&block, 4) != 0) return 2;
      if (CBL_PUT_SHMEM_PTR(block, bytes(cobol_name("P" + std::to_string(i)))) != 0) return 3;
      done.raise();
      if (!check.wait()) return 4;
      for (int j = 0; j < kChildren; ++j) {
        void* p = nullptr;
        if (CBL_GET_SHMEM_PTR(&p, bytes(cobol_name("P" + std::to_string(j)))) != 0) return 5;
      }
      done.raise();
      return 0;
    }));
  }
  for (int i = 0; i < kChildren; ++i) go.raise();
  for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(done.wait());
  for (int i = 0; i < kChildren; ++i) check.raise();
  for (pid_t pid : pids) EXPECT_EQ(finish(pid), 0);
}

TEST_F(SharedSegment, AProcessKilledHoldingTheLockDoesNotBlockTheNext) {
  Signal holding;
  pid_t a = child([&] {
    if (!cb_shmem_lock()) return 1;
    holding.raise();
    pause();
    return 2;
  });
  ASSERT_TRUE(holding.wait());
  kill(a, SIGKILL);
  EXPECT_EQ(finish(a), 128 + SIGKILL);
  pid_t b = child([&] {
    alarm(20);
    void* p = nullptr;
    return CBL_ALLOC_SHMEM(&p, 8);
  });
  EXPECT_EQ(finish(b), 0);
  EXPECT_FALSE(exists()) << "the dead process's record does not keep the file";
}

TEST_F(SharedSegment, ASegmentFileOthersCouldWriteIsRefused) {
  int fd = open(path_, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 65536), 0);
  ASSERT_EQ(fchmod(fd, 0640), 0);
  close(fd);
  void* p = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(CBL_ALLOC_SHMEM(&p, 8), 200);
  EXPECT_EQ(CBL_PUT_SHMEM_PTR(nullptr, bytes(cobol_name("X"))), 200);
  EXPECT_EQ(CBL_GET_SHMEM_PTR(&p, bytes(cobol_name("X"))), 202);
  EXPECT_EQ(cb_shmem_area_get(&p, &size), 200);
  EXPECT_EQ(unlink(path_), 0);
}

}  // namespace
