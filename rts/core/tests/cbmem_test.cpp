// COBOL memory routines and thread stores for a caller without a program: the owner each set of
// flags chooses, refused combinations, alignment, thread memory freed with its thread, a free that
// leaves foreign memory alone, the strategy and validation pass-throughs; thread stores per thread,
// closed and unknown handles, a close that meets blocks of other threads, before and after their
// areas went, and closes racing GETs and each other.
#include "rts/core/cbmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "testing/sanitizer.h"

namespace {

using AllocRoutine = int (*)(void**, uint32_t, uint32_t);

void* owner_word(void* data) { return static_cast<void**>(data)[-2]; }

class CobolMemory : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override { cobtidy(); }
};

TEST_F(CobolMemory, FlagsChooseTheOwnerOrAreRefused) {
  void* thread_list = &cb_area(rt_thread_context())->memory;
  struct Case {
    const char* what;
    AllocRoutine routine;
    uint32_t flags;
    int status;
    void* owner;  // null: any process-wide list
  } cases[] = {
      {"shared and independent", CBL_ALLOC_MEM, CBL_MEM_SHARED | CBL_MEM_INDEPENDENT, 181, nullptr},
      {"shared thread memory", CBL_ALLOC_MEM, CBL_MEM_SHARED | CBL_MEM_THREAD, 181, nullptr},
      {"plain", CBL_ALLOC_MEM, 0, 0, nullptr},
      {"thread", CBL_ALLOC_MEM, CBL_MEM_THREAD, 0, thread_list},
      {"independent thread", CBL_ALLOC_MEM, CBL_MEM_INDEPENDENT | CBL_MEM_THREAD, 0, thread_list},
      {"dynamic ignores shared and thread", CBL_ALLOC_DYN_MEM, CBL_MEM_SHARED | CBL_MEM_THREAD, 0,
       nullptr},
      {"thread routine ignores shared", CBL_ALLOC_THREAD_MEM, CBL_MEM_SHARED, 0, thread_list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* data = nullptr;
    ASSERT_EQ(c.routine(&data, 40, c.flags), c.status);
    if (c.status != 0) {
      EXPECT_EQ(data, nullptr);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    ASSERT_NE(owner_word(data), nullptr) << "ordinary memory, not a shared block";
    if (c.owner) {
      EXPECT_EQ(owner_word(data), c.owner);
    } else {
      EXPECT_NE(owner_word(data), thread_list);
    }
    std::memset(data, 0xA5, 40);
    EXPECT_EQ(CBL_FREE_MEM(data), 0);
  }
  EXPECT_EQ(CBL_FREE_MEM(nullptr), 0);
}

TEST_F(CobolMemory, ThreadMemoryIsFreedWhenTheThreadEnds) {
  constexpr uint32_t kSize = 1u << 20;
  uint64_t before = mm_total();
  uint64_t during = 0;
  std::thread([&] {
    void* data = nullptr;
    ASSERT_EQ(CBL_ALLOC_MEM(&data, kSize, CBL_MEM_THREAD), 0);
    during = mm_total();
    cobthreadtidy();
  }).join();
  EXPECT_GE(during, before + kSize);
  EXPECT_LT(mm_total(), before + kSize);
}

TEST_F(CobolMemory, AFreeOfForeignMemoryWithoutOwnerChangesNothing) {
  alignas(16) unsigned char foreign[64];
  std::memset(foreign, 0, 16);  // the owner word is null, as a shared block's
  std::memset(foreign + 16, 0x5A, sizeof foreign - 16);
  unsigned char copy[sizeof foreign];
  std::memcpy(copy, foreign, sizeof foreign);
  EXPECT_EQ(CBL_FREE_MEM(foreign + 16), 0);
  EXPECT_EQ(std::memcmp(copy, foreign, sizeof foreign), 0);
}

TEST_F(CobolMemory, StrategyAndValidationPassThrough) {
  uint32_t word = 0, expected = 0;
  ASSERT_EQ(mm_strategy(0, &expected), 0);
  EXPECT_EQ(CBL_MEM_STRATEGY(0, &word), 0);
  EXPECT_EQ(word, expected);
  EXPECT_EQ(CBL_MEM_STRATEGY(9, &word), 1009);

  CblMemValidation block{};
  block.zero = 1;
  EXPECT_EQ(CBL_MEM_VALIDATE(1, &block), 1009);
  block = CblMemValidation{};
  EXPECT_EQ(CBL_MEM_VALIDATE(1, &block), 0);
  EXPECT_EQ(CBL_MEM_VALIDATE(0x40, &block), 1009);
}

TEST_F(CobolMemory, SharedMemoryWithoutTheSegmentRoutinesIsError107) {
  cb_mem_shared_install(nullptr, nullptr);
  EXPECT_EXIT(
      {
        void* data = nullptr;
        CBL_ALLOC_MEM(&data, 8, CBL_MEM_SHARED);
      },
      testing::ExitedWithCode(32), "107.*\\(I_SHAREDMEM\\)");
}

// --- Thread stores -----------------------------------------------------------------------------

class ThreadStore : public CobolMemory {
 protected:
  void SetUp() override {
    CobolMemory::SetUp();
    ASSERT_EQ(CBL_TSTORE_CREATE(&handle_, kSize, CBL_MEM_INDEPENDENT), 0);
    ASSERT_NE(handle_, nullptr);
  }
  static bool zero(const void* area) {
    static const unsigned char zeros[kSize] = {};
    return std::memcmp(area, zeros, kSize) == 0;
  }
  static constexpr uint32_t kSize = 32;
  void* handle_ = nullptr;
};

TEST_F(ThreadStore, EachThreadGetsItsOwnZeroFilledArea) {
  void* mine = nullptr;
  ASSERT_EQ(CBL_TSTORE_GET(handle_, &mine), 0);
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(zero(mine));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % 16, 0u);
  std::memset(mine, 1, kSize);
  void* theirs = nullptr;
  std::thread([&] {
    ASSERT_EQ(CBL_TSTORE_GET(handle_, &theirs), 0);
    EXPECT_TRUE(zero(theirs));
    std::memset(theirs, 2, kSize);
  }).join();
  EXPECT_NE(theirs, mine);
  void* again = nullptr;
  ASSERT_EQ(CBL_TSTORE_GET(handle_, &again), 0);
  EXPECT_EQ(again, mine);
  EXPECT_EQ(static_cast<unsigned char*>(again)[0], 1);
  EXPECT_EQ(CBL_TSTORE_CLOSE(handle_), 0);
}

TEST_F(ThreadStore, ClosedAndUnknownHandlesAreRefused) {
  ASSERT_EQ(CBL_TSTORE_CLOSE(handle_), 0);
  int local = 0;
  struct Case {
    void* handle;
    int status;
  } cases[] = {{handle_, 1002}, {&local, 1001}, {nullptr, 1001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    void* area = &local;
    EXPECT_EQ(CBL_TSTORE_GET(c.handle, &area), c.status);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(CBL_TSTORE_CLOSE(c.handle), c.status);
  }
}

// A process-wide store closed while another thread holds its area: every thread's area goes with
// it, and the thread's later end finds nothing of the store.
TEST_F(ThreadStore, ACloseFreesTheAreasOfLiveThreads) {
  std::latch got(1), closed(1);
  std::thread t([&] {
    void* area = nullptr;
    EXPECT_EQ(CBL_TSTORE_GET(handle_, &area), 0);
    got.count_down();
    closed.wait();
    EXPECT_EQ(CBL_TSTORE_GET(handle_, &area), 1002);
    cobthreadtidy();
  });
  got.wait();
  EXPECT_EQ(CBL_TSTORE_CLOSE(handle_), 0);
  closed.count_down();
  t.join();
}

// The thread's area (and the list its blocks were on) goes before the store is closed.
TEST_F(ThreadStore, ACloseAfterTheThreadsTidyFreesItsAreaAlone) {
  uint64_t before = mm_total();
  std::thread([&] {
    void* area = nullptr;
    EXPECT_EQ(CBL_TSTORE_GET(handle_, &area), 0);
    cobthreadtidy();
  }).join();
  EXPECT_GT(mm_total(), before) << "the area stays with the store";
  EXPECT_EQ(CBL_TSTORE_CLOSE(handle_), 0);
  EXPECT_LT(mm_total(), before);
}

// A process-wide store closed while other threads are inside CBL_TSTORE_GET, and by two closes at
// once: every GET answers 0 or 1002 and reads nothing freed; one close answers 0, the other 1002.
TEST_F(ThreadStore, GetsAndClosesRacingACloseReadNothingFreed) {
  constexpr int kGetters = 6;
  const int rounds = zk_rounds(200, 40);
  for (int round = 0; round < rounds; ++round) {
    void* store = handle_;
    if (round > 0) {
      ASSERT_EQ(CBL_TSTORE_CREATE(&store, kSize, CBL_MEM_INDEPENDENT), 0);
    }
    std::latch started(kGetters + 1);
    std::atomic<int> other_close{-1};
    std::vector<std::thread> threads;
    for (int i = 0; i < kGetters; ++i) {
      threads.emplace_back([&] {
        started.count_down();
        void* area = nullptr;
        int s;
        while ((s = CBL_TSTORE_GET(store, &area)) == 0) {
        }
        EXPECT_EQ(s, 1002);
        cobthreadtidy();
      });
    }
    threads.emplace_back([&] {
      started.arrive_and_wait();
      other_close = CBL_TSTORE_CLOSE(store);
      cobthreadtidy();
    });
    started.wait();
    const int mine = CBL_TSTORE_CLOSE(store);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mine + other_close.load(), 1002) << mine << " and " << other_close.load();
    if (HasFailure()) return;
  }
}

}  // namespace
