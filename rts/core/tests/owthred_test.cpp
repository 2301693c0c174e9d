// Tests of the operating-system thread layer: thread records, create, exit, join, detach, kill,
// check, and the cooperative kill as the thread reset sees it.
//
// The library's constructor has started the run time before main(), so the main thread already has
// a record and a context. Each test runs in its own process, so a test may leave threads blocked or
// parked for good. Threads are ordered with latches, joins and polls of atomics (with a yield);
// nothing depends on how long anything takes. Record memory is never given back, so a test may read
// a record's atomics after it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "rts/core/owcond.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rtcond.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthred.h"

namespace {

template <class Pred>
void poll_until(Pred pred) {
  while (!pred()) ow_yield();
}

ThreadRecord* start_thread(ThreadStart start, void* argument, uint32_t stack_size = 0) {
  ThreadRecord* r = nullptr;
  EXPECT_EQ(ow_thread_create(&r, start, argument, stack_size), kThreadOk);
  EXPECT_NE(r, nullptr);
  return r;
}

// Waits until a thread the library started has finished its record (exited or freed).
void wait_ended(ThreadRecord* r) {
  poll_until([r] { return r->state.load() != kThreadRunning && r->state.load() != kThreadDetached; });
}

// What a blocked library thread shares with the test. `started` is counted down by the thread,
// `go` by the test; `after` is set by code that must not run.
struct Gate {
  std::latch started{1};
  std::latch go{1};
  std::atomic<bool> after{false};
  uint32_t value = 0;
};

uint32_t block_then_return(void* argument) {
  auto* g = static_cast<Gate*>(argument);
  g->started.count_down();
  g->go.wait();
  return g->value;
}

uint32_t return_at_once(void* argument) { return static_cast<Gate*>(argument)->value; }

// ---------------------------------------------------------------------------------------------
// Join

std::atomic<int> g_after_exit{0};

void exit_deep(int depth, uint32_t value) {
  if (depth == 0) {
    ow_thread_exit(value);
  } else {
    exit_deep(depth - 1, value);
  }
  g_after_exit.fetch_add(1);
}

uint32_t exit_from_deep_inside(void* argument) {
  exit_deep(5, static_cast<Gate*>(argument)->value);
  g_after_exit.fetch_add(1);
  return 1;
}

struct JoinCase {
  const char* name;
  ThreadStart start;
  uint32_t value;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinTwice : public testing::TestWithParam<JoinCase> {};

// The first join hands over the whole 32-bit exit code and frees the record; the second finds it
// freed.
TEST_P(JoinTwice, FirstGivesTheExitCodeSecondFindsTheRecordFreed) {
  Gate g;
  g.value = GetParam().value;
  ThreadRecord* r = start_thread(GetParam().start, &g);
  uint32_t code = 0;
  EXPECT_EQ(ow_thread_join(r, &code), kThreadOk);
  EXPECT_EQ(code, GetParam().value);
  EXPECT_EQ(r->state.load(), kThreadFreed);
  code = 77;
  EXPECT_EQ(ow_thread_join(r, &code), kThreadGone);
  EXPECT_EQ(code, 77u) << "a failed join stores no exit code";
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_EQ(g_after_exit.load(), 0) << "code after ow_thread_exit ran";
}

INSTANTIATE_TEST_SUITE_P(Ends, JoinTwice,
                         testing::Values(JoinCase{"Return", return_at_once, 0x80000001u},
                                         JoinCase{"ReturnZero", return_at_once, 0},
                                         JoinCase{"ExitDeepInside", exit_from_deep_inside, 0xCAFEF00Du}),
                         [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

TEST(Join, WithoutACodeWordStillFreesTheRecord) {
  Gate g;
  g.value = 9;
  ThreadRecord* r = start_thread(return_at_once, &g);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadOk);
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
}

// The thread is still held on its latch when both calls return, so neither waited for it.
TEST(Join, DetachedThreadGives4099WithoutWaiting) {
  Gate g;
  ThreadRecord* r = start_thread(block_then_return, &g);
  g.started.wait();
  ASSERT_EQ(ow_thread_detach(&r), kThreadOk);
  EXPECT_EQ(r->state.load(), kThreadDetached);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadIsDetached);
  EXPECT_EQ(ow_thread_detach(&r), kThreadIsDetached);
  EXPECT_EQ(ow_thread_check(&r), kThreadOk);
  g.go.count_down();
  // A detached thread frees its own record when it ends.
  poll_until([&] { return ow_thread_check(&r) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
}

TEST(Detach, ExitedThreadIsFreedAtOnce) {
  Gate g;
  ThreadRecord* r = start_thread(return_at_once, &g);
  wait_ended(r);
  ASSERT_EQ(r->state.load(), kThreadExited);
  EXPECT_EQ(ow_thread_check(&r), kThreadOk) << "an exited record is still live";
  EXPECT_EQ(ow_thread_detach(&r), kThreadOk);
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_EQ(ow_thread_detach(&r), kThreadGone);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
}

// Both joiners are waiting for the thread before it ends (each shows as waiting in its marks).
TEST(Join, OfTwoConcurrentJoinersExactlyOneGetsTheThread) {
  Gate g;
  g.value = 41;
  ThreadRecord* r = start_thread(block_then_return, &g);
  g.started.wait();

  std::latch have_records(2);
  ThreadRecord* joiner[2]{};
  int rc[2]{-1, -1};
  uint32_t code[2]{0, 0};
  std::vector<std::thread> joiners;
  for (int i = 0; i < 2; ++i) {
    joiners.emplace_back([&, i] {
      joiner[i] = ow_thread_record_get();
      have_records.count_down();
      rc[i] = ow_thread_join(r, &code[i]);
    });
  }
  have_records.wait();
  for (ThreadRecord* j : joiner) {
    poll_until([j] { return j->marks.parked.load() == kParkedWaiting; });
  }
  g.go.count_down();
  for (std::thread& t : joiners) t.join();

  std::vector<int> got{rc[0], rc[1]};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{kThreadOk, kThreadGone}));
  EXPECT_EQ(code[rc[0] == kThreadOk ? 0 : 1], 41u);
  EXPECT_EQ(code[rc[0] == kThreadOk ? 1 : 0], 0u);
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
}

// A joiner that is already waiting when the thread ends without becoming "exited" (killed, or
// detached meanwhile) must still be woken: the record is freed, so it gets 4098.
enum class JoinerCase { Killed, Detached };
void PrintTo(JoinerCase c, std::ostream* os) { *os << (c == JoinerCase::Killed ? "Killed" : "Detached"); }

RtMutex g_kill_mutex;

uint32_t block_then_enter_mutex(void* argument) {
  auto* g = static_cast<Gate*>(argument);
  g->started.count_down();
  g->go.wait();
  rt_mutex_enter(&g_kill_mutex);
  g->after.store(true);
  rt_mutex_leave(&g_kill_mutex);
  return 5;
}

class WaitingJoiner : public testing::TestWithParam<JoinerCase> {};

// A joiner already waiting learns of the thread's end even when the record is freed at once
// (the thread was killed or detached meanwhile) rather than kept as exited.
TEST_P(WaitingJoiner, IsWokenWhenTheThreadEndsFreed) {
  rt_mutex_init(&g_kill_mutex);
  Gate g;
  ThreadRecord* r = start_thread(block_then_enter_mutex, &g);
  g.started.wait();

  std::latch have_record(1);
  ThreadRecord* joiner = nullptr;
  int rc = -1;
  std::thread j([&] {
    joiner = ow_thread_record_get();
    have_record.count_down();
    rc = ow_thread_join(r, nullptr);
  });
  have_record.wait();
  poll_until([&] { return joiner->marks.parked.load() == kParkedWaiting; });

  if (GetParam() == JoinerCase::Killed) {
    ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  } else {
    ASSERT_EQ(ow_thread_detach(&r), kThreadOk);
  }
  g.go.count_down();
  poll_until([&] { return r->state.load() == kThreadFreed; });
  j.join();  // hangs while the fault is present
  EXPECT_EQ(rc, kThreadGone);
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitingJoiner, testing::Values(JoinerCase::Killed, JoinerCase::Detached),
                         [](const testing::TestParamInfo<JoinerCase>& info) {
                           return info.param == JoinerCase::Killed ? "Killed" : "Detached";
                         });

// ---------------------------------------------------------------------------------------------
// Handles: check, and addresses that were never records

TEST(Check, FollowsTheRecordThroughItsStates) {
  Gate a, b;
  ThreadRecord* running = start_thread(block_then_return, &a);
  ThreadRecord* detached = start_thread(block_then_return, &b);
  a.started.wait();
  b.started.wait();
  ASSERT_EQ(ow_thread_detach(&detached), kThreadOk);
  EXPECT_EQ(ow_thread_check(&running), kThreadOk);
  EXPECT_EQ(ow_thread_check(&detached), kThreadOk);

  a.go.count_down();
  wait_ended(running);
  ASSERT_EQ(running->state.load(), kThreadExited);
  EXPECT_EQ(ow_thread_check(&running), kThreadOk);
  EXPECT_EQ(ow_thread_join(running, nullptr), kThreadOk);
  EXPECT_EQ(ow_thread_check(&running), kThreadGone);

  ThreadRecord* none = nullptr;
  EXPECT_EQ(ow_thread_check(&none), kThreadInvalid);
  EXPECT_EQ(ow_thread_check(nullptr), kThreadInvalid);
  EXPECT_EQ(ow_thread_detach(&none), kThreadInvalid);
  EXPECT_EQ(ow_thread_detach(nullptr), kThreadInvalid);
  EXPECT_EQ(ow_thread_join(nullptr, nullptr), kThreadInvalid);
  EXPECT_EQ(ow_thread_kill(nullptr), kThreadInvalid);
  // The detached thread frees its own record; the test waits for that so that the thread is not
  // still inside the thread-record lock while the process tears the library down.
  b.go.count_down();
  poll_until([&] { return ow_thread_check(&detached) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&detached), kThreadGone);
}

TEST(Kill, ExitedThreadGives4097AndStaysJoinable) {
  Gate g;
  g.value = 3;
  ThreadRecord* r = start_thread(return_at_once, &g);
  wait_ended(r);
  ASSERT_EQ(r->state.load(), kThreadExited);
  EXPECT_EQ(ow_thread_kill(r), kThreadInvalid);
  uint32_t code = 0;
  EXPECT_EQ(ow_thread_join(r, &code), kThreadOk);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ow_thread_kill(r), kThreadGone);
}

enum class Op { Join, Detach, Kill, Check };
const char* const kOpNames[] = {"Join", "Detach", "Kill", "Check"};
void PrintTo(Op op, std::ostream* os) { *os << kOpNames[static_cast<int>(op)]; }

int apply(Op op, ThreadRecord* r) {
  switch (op) {
    case Op::Join: return ow_thread_join(r, nullptr);
    case Op::Detach: return ow_thread_detach(&r);
    case Op::Kill: return ow_thread_kill(r);
    case Op::Check: return ow_thread_check(&r);
  }
  return -1;
}

class NeverHandedOut : public testing::TestWithParam<Op> {};

// Look-alikes carrying every state tag, on the stack and on the heap, are refused without being
// changed: only records this layer made are read as records.
TEST_P(NeverHandedOut, AddressGives4097AndIsLeftAlone) {
  auto heap = std::make_unique<ThreadRecord>();
  ThreadRecord stack{};
  for (ThreadRecord* fake : {&stack, heap.get()}) {
    for (uint32_t tag : {0u, uint32_t{kThreadRunning}, uint32_t{kThreadDetached},
                         uint32_t{kThreadExited}, uint32_t{kThreadFreed}}) {
      SCOPED_TRACE(testing::Message() << (fake == &stack ? "stack" : "heap") << " tag 0x" << std::hex << tag);
      fake->state.store(tag);
      fake->handle = ow_thread_self_id();
      EXPECT_EQ(apply(GetParam(), fake), kThreadInvalid);
      EXPECT_EQ(fake->state.load(), tag);
      EXPECT_EQ(fake->kill_requested.load(), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, NeverHandedOut, testing::Values(Op::Join, Op::Detach, Op::Kill, Op::Check),
                         [](const testing::TestParamInfo<Op>& info) {
                           return kOpNames[static_cast<int>(info.param)];
                         });

// ---------------------------------------------------------------------------------------------
// Create

struct Seen {
  ThreadRecord** word;
  ThreadRecord* stored = nullptr;  // what the out word held when the start routine began
  ThreadRecord* self = nullptr;
  uint32_t state = 0;
  ThreadStart start = nullptr;
  uint64_t handle = 0;
  uint64_t self_id = 0;
};

uint32_t look_at_own_record(void* argument) {
  auto* s = static_cast<Seen*>(argument);
  s->stored = *s->word;
  s->self = ow_thread_record_peek();
  if (s->self) {
    s->state = s->self->state.load();
    s->start = s->self->start;
    s->handle = s->self->handle;
  }
  s->self_id = ow_thread_self_id();
  return 0;
}

class CreateStack : public testing::TestWithParam<uint32_t> {};

// Repeated, so that a start routine running ahead of its creator would be caught.
TEST_P(CreateStack, StartRoutineSeesItsRecordComplete) {
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    ThreadRecord* r = nullptr;
    Seen s{&r};
    ASSERT_EQ(ow_thread_create(&r, look_at_own_record, &s, GetParam()), kThreadOk);
    ThreadRecord* kept = r;
    ASSERT_EQ(ow_thread_join(kept, nullptr), kThreadOk);
    EXPECT_EQ(s.self, kept) << "the record is in the new thread's slot";
    EXPECT_EQ(s.stored, kept) << "the out word was filled before the start routine ran";
    EXPECT_EQ(s.state, kThreadRunning);
    EXPECT_EQ(s.start, &look_at_own_record);
    EXPECT_EQ(s.handle, s.self_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CreateStack, testing::Values(0u, 1u, 64u * 1024u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "Stack" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// Threads the library did not start

TEST(Foreign, ExitReturnsWithoutEndingTheThread) {
  ThreadRecord* r = nullptr;
  bool went_on = false;
  std::thread([&] {
    ow_thread_exit(12);  // makes the thread's record first
    went_on = true;
    r = ow_thread_record_peek();
  }).join();
  EXPECT_TRUE(went_on);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->start, nullptr);
}

TEST(Foreign, ReleaseFreesTheRecordAndClearsTheSlot) {
  ThreadRecord* r = nullptr;
  ThreadRecord* after = reinterpret_cast<ThreadRecord*>(1);
  std::thread([&] {
    r = ow_thread_record_get();
    EXPECT_EQ(ow_thread_record_get(), r) << "one record per thread";
    ow_thread_record_release();
    after = ow_thread_record_peek();
  }).join();
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
}

uint32_t release_own_record(void*) {
  ow_thread_record_release();
  return 0;
}

TEST(ForeignDeathTest, ReleaseOnALibraryThreadIsError164) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThreadRecord* r = nullptr;
        ow_thread_create(&r, release_own_record, nullptr, 0);
        ow_thread_join(r, nullptr);
      },
      testing::ExitedWithCode(32), "error code: 164,");
}

// ---------------------------------------------------------------------------------------------
// Kill

struct KillPointCase {
  const char* name;
  void (*enter)();
};
void PrintTo(const KillPointCase& c, std::ostream* os) { *os << c.name; }

OsCritSec g_cs;

void enter_rt_mutex() {
  rt_mutex_enter(&g_kill_mutex);
  rt_mutex_leave(&g_kill_mutex);
}
void enter_cs() {
  ow_cs_enter(&g_cs);
  ow_cs_leave(&g_cs);
}
void kill_point() { ow_kill_point(); }

struct KillGate : Gate {
  void (*enter)() = nullptr;
};

uint32_t block_then_enter(void* argument) {
  auto* g = static_cast<KillGate*>(argument);
  g->started.count_down();
  g->go.wait();
  g->enter();
  g->after.store(true);
  return 1;
}

class KillPoint : public testing::TestWithParam<KillPointCase> {
 protected:
  void SetUp() override {
    rt_mutex_init(&g_kill_mutex);
    ow_cs_init(&g_cs);
  }
};

// Killed while blocked outside the run time, the thread ends at its next outermost entry: its
// record is freed, the code after the entry never runs, and it holds nothing.
TEST_P(KillPoint, LibraryThreadEndsThereAndItsRecordIsFreed) {
  KillGate g;
  g.enter = GetParam().enter;
  ThreadRecord* r = start_thread(block_then_enter, &g);
  g.started.wait();
  // Threads that earlier cases of this process left parked for good stay counted.
  const uint32_t pending = ow_kills_pending.load();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  EXPECT_EQ(ow_thread_kill(r), kThreadOk) << "a second kill of a live thread";
  EXPECT_EQ(ow_thread_check(&r), kThreadOk) << "the kill only marks the record";
  g.go.count_down();
  poll_until([&] { return ow_thread_check(&r) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
  EXPECT_EQ(ow_thread_kill(r), kThreadGone);
  EXPECT_FALSE(g.after.load());
  EXPECT_EQ(r->kill_requested.load(), 0u) << "the request is dropped with the record";
  EXPECT_EQ(ow_kills_pending.load(), pending);
  // Nothing is left held by the ended thread.
  rt_mutex_enter(&g_kill_mutex);
  ow_cs_enter(&g_cs);
  ow_cs_leave(&g_cs);
  rt_mutex_leave(&g_kill_mutex);
}

INSTANTIATE_TEST_SUITE_P(Entries, KillPoint,
                         testing::Values(KillPointCase{"RtMutexEnter", enter_rt_mutex},
                                         KillPointCase{"CritSecEnter", enter_cs},
                                         KillPointCase{"KillPoint", kill_point}),
                         [](const testing::TestParamInfo<KillPointCase>& info) {
                           return info.param.name;
                         });

struct NestedGate : Gate {
  std::atomic<bool> nested_ran{false};
};

// The thread holds g_cs across the kill: entering the mutex inside it is no kill point (the thread
// would leave g_cs held for good); the next outermost entry is.
uint32_t hold_then_nest(void* argument) {
  auto* g = static_cast<NestedGate*>(argument);
  ow_cs_enter(&g_cs);
  g->started.count_down();
  g->go.wait();
  rt_mutex_enter(&g_kill_mutex);
  g->nested_ran.store(true);
  rt_mutex_leave(&g_kill_mutex);
  ow_cs_leave(&g_cs);
  rt_mutex_enter(&g_kill_mutex);
  g->after.store(true);
  rt_mutex_leave(&g_kill_mutex);
  return 1;
}

TEST(Kill, NestedEntryIsNoKillPoint) {
  rt_mutex_init(&g_kill_mutex);
  ow_cs_init(&g_cs);
  NestedGate g;
  ThreadRecord* r = start_thread(hold_then_nest, &g);
  g.started.wait();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  g.go.count_down();
  poll_until([&] { return ow_thread_check(&r) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_TRUE(g.nested_ran.load());
  EXPECT_FALSE(g.after.load());
  ow_cs_enter(&g_cs);
  ow_cs_leave(&g_cs);
}

// Killed, the thread meets no kill point and returns by itself: its record is freed all the same,
// not kept as exited for a joiner.
TEST(Kill, ThreadEndingByItselfAfterAKillIsFreed) {
  Gate g;
  ThreadRecord* r = start_thread(block_then_return, &g);
  g.started.wait();
  const uint32_t pending = ow_kills_pending.load();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  g.go.count_down();
  wait_ended(r);
  EXPECT_EQ(r->state.load(), kThreadFreed);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
  EXPECT_EQ(ow_kills_pending.load(), pending);
}

TEST(Kill, DetachedThreadEndsAtItsKillPoint) {
  rt_mutex_init(&g_kill_mutex);
  Gate g;
  ThreadRecord* r = start_thread(block_then_enter_mutex, &g);
  g.started.wait();
  ASSERT_EQ(ow_thread_detach(&r), kThreadOk);
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  g.go.count_down();
  poll_until([&] { return ow_thread_check(&r) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_FALSE(g.after.load());
}

RtMutex g_foreign_mutex;

// A thread the library did not start cannot be unwound: it parks for good at its next outermost
// entry, before taking the lock. It is detached and left parked when the test ends.
TEST(Kill, ForeignThreadParksAtItsNextOutermostEntry) {
  rt_mutex_init(&g_foreign_mutex);
  // Made per round and never freed: the parked thread keeps reading it after the case returns.
  struct Foreign {
    std::latch started{1}, go{1};
    std::atomic<ThreadRecord*> rec{nullptr};
    std::atomic<bool> after{false};
  };
  auto* s = new Foreign;
  std::thread f([s] {
    s->rec.store(ow_thread_record_get());
    s->started.count_down();
    s->go.wait();
    rt_mutex_enter(&g_foreign_mutex);
    s->after.store(true);
    rt_mutex_leave(&g_foreign_mutex);
  });
  f.detach();
  s->started.wait();
  ThreadRecord* r = s->rec.load();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  s->go.count_down();
  poll_until([r] { return r->marks.parked.load() == kParkedKilled; });
  EXPECT_FALSE(s->after.load());
  ow_thread_wait_killed(r);  // returns: the thread is parked
  rt_mutex_enter(&g_foreign_mutex);
  EXPECT_TRUE(rt_mutex_held(&g_foreign_mutex)) << "the parked thread does not hold the mutex";
  rt_mutex_leave(&g_foreign_mutex);
}

// ---------------------------------------------------------------------------------------------
// Waiting for killed threads

struct HoldGate : Gate {
  std::atomic<bool> leaving{false};  // set just before the thread leaves g_cs
};

uint32_t hold_cs_until_go(void* argument) {
  auto* g = static_cast<HoldGate*>(argument);
  ow_cs_enter(&g_cs);
  g->started.count_down();
  g->go.wait();
  g->leaving.store(true);
  ow_cs_leave(&g_cs);
  rt_mutex_enter(&g_kill_mutex);
  g->after.store(true);
  rt_mutex_leave(&g_kill_mutex);
  return 1;
}

// While the killed thread holds g_cs (it is blocked on a latch, neither parked nor ended), the
// waiter cannot be done; so "not done" is asserted only before the thread is let go.
TEST(WaitKilled, WaitsUntilTheThreadLeavesItsCriticalSection) {
  rt_mutex_init(&g_kill_mutex);
  ow_cs_init(&g_cs);
  HoldGate g;
  ThreadRecord* r = start_thread(hold_cs_until_go, &g);
  g.started.wait();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);

  std::latch waiting(1);
  std::atomic<bool> done{false};
  std::atomic<bool> leaving_when_done{false};
  std::thread w([&] {
    waiting.count_down();
    ow_thread_wait_killed(r);
    leaving_when_done.store(g.leaving.load());
    done.store(true);
  });
  waiting.wait();
  for (int i = 0; i < 1000 && !done.load(); ++i) ow_yield();  // let the waiter spin
  EXPECT_FALSE(done.load()) << "wait_killed returned while the killed thread held a lock";
  g.go.count_down();
  w.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(leaving_when_done.load()) << "wait_killed returned before the thread left g_cs";
  poll_until([&] { return ow_thread_check(&r) != kThreadOk; });
  EXPECT_EQ(ow_thread_check(&r), kThreadGone);
  EXPECT_FALSE(g.after.load());
}

TEST(WaitKilled, ReturnsAtOnceForFreedAndUnknownRecords) {
  Gate g;
  ThreadRecord* r = start_thread(return_at_once, &g);
  ASSERT_EQ(ow_thread_join(r, nullptr), kThreadOk);
  ow_thread_wait_killed(r);
  ThreadRecord stack{};
  stack.state.store(kThreadRunning);
  stack.marks.cs_holds.store(1);
  ow_thread_wait_killed(&stack);
  ow_thread_wait_killed(nullptr);
}

// The thread reset ends other threads; one suspended in a run-time wait counts as parked, so the
// reset does not wait for it.
RtCond g_cond;

struct WaitGate : Gate {
  std::atomic<bool> woke{false};
};

uint32_t wait_on_condition(void* argument) {
  auto* g = static_cast<WaitGate*>(argument);
  rt_thread_context();
  ow_cs_enter(&g_cs);
  g->started.count_down();
  ow_wait_list_wait(&g_cond.list, &g_cs, kWaitLockCritSec, 0);
  g->woke.store(true);
  ow_cs_leave(&g_cs);
  return 1;
}

TEST(ThreadReset, ReturnsWhileAnotherThreadWaitsOnACondition) {
  ow_cs_init(&g_cs);
  rt_cond_init(&g_cond);
  // Made per round and never freed: the waiter is never woken and outlives the test body.
  auto& g = *new WaitGate;
  ThreadRecord* r = start_thread(wait_on_condition, &g);
  g.started.wait();
  poll_until([r] { return r->marks.parked.load() == kParkedWaiting; });

  ThreadContext* own = rt_thread_context();
  ASSERT_EQ(rt_thread_reset(own, kResetOtherThreads), 1);
  rt_thread_context_unlock();
  EXPECT_EQ(r->state.load(), kThreadDetached);
  EXPECT_EQ(r->kill_requested.load(), 1u);
  EXPECT_FALSE(g.woke.load());
}

}  // namespace

// A killed thread that was blocked where the reset does not wait for it (acquiring a lock, or in
// a run-time wait while holding another lock) must not go on once it wakes: the locks it held may
// have been re-initialised.
namespace {

OsCritSec g_blocked_on;
OsCritSec g_second_lock;
OsCond g_wake_cond;
std::atomic<bool> g_went_on{false};
std::atomic<bool> g_reached_lock{false};  // the thread is past its start, at the point under test

// The thread may also block briefly on the creation handshake: wait for the point under test.
void wait_parked(ThreadRecord* r, uint32_t why) {
  while (!g_reached_lock.load() || r->marks.parked.load() != why) std::this_thread::yield();
}

TEST(KillWhileBlocked, AcquiringThreadDoesNotRunItsSection) {
  ow_cs_init(&g_blocked_on);
  ow_cs_enter(&g_blocked_on);
  ThreadRecord* r = nullptr;
  ASSERT_EQ(ow_thread_create(&r, [](void*) -> uint32_t {
              g_reached_lock = true;
              ow_cs_enter(&g_blocked_on);
              g_went_on = true;
              ow_cs_leave(&g_blocked_on);
              return 0;
            }, nullptr, 0), kThreadOk);
  wait_parked(r, kParkedAcquiring);
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  ow_thread_wait_killed(r);
  ow_cs_leave(&g_blocked_on);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone) << "the killed thread freed its own record";
  EXPECT_FALSE(g_went_on.load());
}

TEST(KillWhileBlocked, WaiterHoldingAnotherLockDoesNotGoOnWhenWoken) {
  ow_cs_init(&g_blocked_on);
  ow_cs_init(&g_second_lock);
  ow_cond_init(&g_wake_cond);
  ThreadRecord* r = nullptr;
  ASSERT_EQ(ow_thread_create(&r, [](void*) -> uint32_t {
              ow_cs_enter(&g_blocked_on);
              ow_cs_enter(&g_second_lock);
              g_reached_lock = true;
              ow_cond_wait(&g_wake_cond, &g_second_lock);
              g_went_on = true;
              return 0;
            }, nullptr, 0), kThreadOk);
  wait_parked(r, kParkedWaiting);
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  ow_thread_wait_killed(r);
  ow_cond_broadcast(&g_wake_cond);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
  EXPECT_FALSE(g_went_on.load());
}

}  // namespace

namespace {

// A thread killed while it waits for its creator's handshake ends there, before its start routine
// runs, instead of unwinding past its base.
std::atomic<bool> g_started_anyway{false};

TEST(KillWhileBlocked, KilledDuringTheStartHandshakeEndsBeforeStarting) {
  ow_cs_enter(&ow_thread_lock);  // the handshake waits for this
  ThreadRecord* r = nullptr;
  ASSERT_EQ(ow_thread_create(&r, [](void*) -> uint32_t {
              g_started_anyway = true;
              return 0;
            }, nullptr, 0), kThreadOk);
  while (r->marks.parked.load() != kParkedAcquiring) std::this_thread::yield();
  ASSERT_EQ(ow_thread_kill(r), kThreadOk);
  ow_cs_leave(&ow_thread_lock);
  EXPECT_EQ(ow_thread_join(r, nullptr), kThreadGone);
  EXPECT_FALSE(g_started_anyway.load());
}

}  // namespace
