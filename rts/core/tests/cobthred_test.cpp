// The thread routines for C callers: create and join, detached threads, self, equality, copies,
// exit on threads of either origin, and once routines under contention. Threads meet the test on
// latches, never on sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cobinit.h"
#include "cobthread.h"
#include "rts/core/cbsync.h"
#include "rts/core/rtinit.h"

namespace {

// Blocks until the word reaches at least the given value. The wait ends when the word differs from
// the value last seen, so a count on its way to 8 may wake it several times and is compared again
// each time.
void wait_for(const std::atomic<int>& word, int value = 1) {
  for (int seen = word.load(); seen < value; seen = word.load()) word.wait(seen);
}
// Several threads may wait on one word, as with g_arrived, so all are woken.
void bump(std::atomic<int>& word) {
  ++word;
  word.notify_all();
}

class CThreads : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  // A test may already have ended the run unit; only one that is still up is tidied.
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_F(CThreads, JoinGivesTheRoutinesValueAndClearsTheHandle) {
  void* t = nullptr;
  int value = 20;
  ASSERT_EQ(cobthread_create(&t, [](void* p) -> int32_t { return *static_cast<int*>(p) + 1; },
                             &value, 0, 0),
            0);
  // The copy keeps the node's address after the join has cleared t, which lets the test join a
  // node that is already freed.
  void* copy = nullptr;
  ASSERT_EQ(cobthread_copy(&copy, &t), 0);
  int32_t result = 0;
  EXPECT_EQ(cobthread_join(&t, &result), 0);
  EXPECT_EQ(result, 21);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(cobthread_join(&t, &result), 1) << "null handle";
  EXPECT_EQ(cobthread_join(&copy, &result), 1) << "the node is freed";
  EXPECT_EQ(cobthread_join(nullptr, &result), 1);
  EXPECT_EQ(cobthread_create(nullptr, [](void*) -> int32_t { return 0; }, nullptr, 0, 0), 1);
}

// The routine would return 1, so a result of 7 shows that the exit ended the thread on the spot
// and supplied the value.
TEST_F(CThreads, ExitOfACreatedThreadIsItsResult) {
  void* t = nullptr;
  ASSERT_EQ(cobthread_create(&t, [](void*) -> int32_t {
              cobthread_exit(7);
              return 1;
            }, nullptr, 0, 0),
            0);
  int32_t result = 0;
  EXPECT_EQ(cobthread_join(&t, &result), 0);
  EXPECT_EQ(result, 7);
}

// The routine is held on a latch so that the refusal of the join can be told from a wait: release
// is bumped only after the join, so a join that waited for the thread would hang here.
TEST_F(CThreads, DetachedThreadIsNotJoinedAndFreesItsNode) {
  static std::atomic<int> release;
  release = 0;
  void* t = nullptr;
  ASSERT_EQ(cobthread_create(&t, [](void*) -> int32_t {
              wait_for(release);
              return 0;
            }, nullptr, 0, COBTHREAD_DETACHED),
            0);
  int32_t result = 0;
  EXPECT_EQ(cobthread_join(&t, &result), 1) << "answered at once: the routine still waits";
  EXPECT_EQ(rt_live_check(t, kLiveCThread), kLiveOpen);
  bump(release);
  while (rt_live_check(t, kLiveCThread) == kLiveOpen) cobthread_yield();
  EXPECT_EQ(rt_live_check(t, kLiveCThread), kLiveClosed) << "freed when the routine returned";
}

// Shared between creator and thread without a lock. The creator fills the handle before bumping
// the latch, and reads the two answers only after the join.
struct Seen {
  void* creator_handle;
  int isself;
  int equal;
};

TEST_F(CThreads, SelfFindsTheThreadsOwnNode) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cobthread_self(&a), 0);
  ASSERT_EQ(cobthread_self(&b), 0);
  EXPECT_EQ(a, b) << "the same node";
  EXPECT_EQ(cobthread_isself(&a), 1);
  EXPECT_EQ(cobthread_equal(&a, &b), 1);
  void* none = nullptr;
  EXPECT_EQ(cobthread_equal(&a, &none), 0);
  EXPECT_EQ(cobthread_equal(nullptr, &a), 0);
  EXPECT_EQ(cobthread_isself(&none), 0);
  EXPECT_EQ(cobthread_copy(nullptr, &a), 1);
  EXPECT_EQ(cobthread_copy(&a, nullptr), 1);
  EXPECT_EQ(cobthread_join(&a, nullptr), 1) << "joining oneself would wait for good";
  EXPECT_EQ(cobthread_self(nullptr), 1);

  // A created thread finds the node its creator holds.
  static Seen seen;
  // Statics keep their values when the test is repeated in one process, so both are reset before
  // the thread starts.
  seen = Seen{};
  void* t = nullptr;
  static std::atomic<int> stored;
  stored = 0;
  ASSERT_EQ(cobthread_create(&t, [](void*) -> int32_t {
              wait_for(stored);
              void* own = nullptr;
              cobthread_self(&own);
              seen.isself = cobthread_isself(&seen.creator_handle);
              seen.equal = cobthread_equal(&own, &seen.creator_handle);
              return 0;
            }, nullptr, 0, 0),
            0);
  // Must come before the bump: the thread reads this handle as soon as the latch opens.
  seen.creator_handle = t;
  bump(stored);
  EXPECT_EQ(cobthread_isself(&t), 0);
  ASSERT_EQ(cobthread_join(&t, nullptr), 0);
  EXPECT_EQ(seen.isself, 1);
  EXPECT_EQ(seen.equal, 1);
}

// ---- Once --------------------------------------------------------------------------------------

std::atomic<int> g_runs;
// Threads about to call the once routine; the routine holds back until this reaches the number of
// threads.
std::atomic<int> g_arrived;
std::atomic<int> g_finished;
// The once word: 0 before the routine has run, -1 from the moment it starts.
int32_t g_word;

TEST_F(CThreads, OnceRunsOnceAndNobodyReturnsBeforeItHasFinished) {
  g_runs = 0;
  g_arrived = 0;
  g_finished = 0;
  g_word = 0;
  constexpr int kThreads = 8;
  std::atomic<int> go{0};
  std::atomic<int> early{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      wait_for(go);
      bump(g_arrived);
      // One of the eight threads runs the routine and the rest must wait inside this call. A
      // thread that comes out while g_finished is still 0 is counted as early.
      cobthread_once(&g_word, [] {
        ++g_runs;
        // Let the others reach the word, which already reads -1, before finishing.
        wait_for(g_arrived, kThreads);
        // A thread announces itself just before its call, not inside it, so the yields give the
        // last arrivals time to reach the word.
        for (int i = 0; i < 1000; ++i) cobthread_yield();
        g_finished = 1;
      });
      if (!g_finished.load()) ++early;
    });
  }
  bump(go);
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(early.load(), 0);
  EXPECT_EQ(g_word, -1);
}

TEST_F(CThreads, OnceWithTheWordSetOrFromInsideDoesNothing) {
  g_runs = 0;
  g_word = -1;
  cobthread_once(&g_word, [] { ++g_runs; });
  EXPECT_EQ(g_runs.load(), 0);
  cobthread_once(nullptr, [] { ++g_runs; });
  EXPECT_EQ(g_runs.load(), 0);

  g_word = 0;
  // The word already reads -1 while the routine runs. If the inner call ran its routine the count
  // would be 101, and if it waited for the outer one it would never return.
  cobthread_once(&g_word, [] {
    ++g_runs;
    cobthread_once(&g_word, [] { g_runs += 100; });  // returns at once
  });
  EXPECT_EQ(g_runs.load(), 1);
}

using CThreadsDeathTest = CThreads;

TEST_F(CThreadsDeathTest, ExitOnAThreadTheLibraryDidNotStartEndsTheRunUnit) {
  // This style starts the child by running the test program afresh, instead of going on from a
  // fork of a process that may have threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Exit code 3 would mean that only the thread ended. The expected code is 0, not the 5 handed to
  // the exit routine.
  EXPECT_EXIT(
      {
        std::thread t([] { cobthread_exit(5); });
        t.join();
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(cobthread_exit(5), testing::ExitedWithCode(0), "");
}

}  // namespace
