// Data contexts through their routines: the default context's rules, nesting, exclusive contexts
// between threads, the destroy by the last detach, a thread's end, and the destroy of a context
// while a program with per-context data runs on another thread in the default context; a detach
// of all threads while another thread's frame runs in the context, a destroy racing a cancel of
// the same program's data, and a program's activity read while its array grows.
#include "cobcdc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>

#include "cobcall.h"
#include "cobkrnm.h"
#include "rts/io/tests/iotest.h"
#include "rts/loader/xeprog.h"
#include "testing/kit_runtime_fixture.h"
#include "testing/modules/kitcdc.h"

namespace {

constexpr char kKey[4] = {'K', 'E', 'Y', '1'};
constexpr char kZero[4] = {};

int attach(uint32_t flags, const void* key = kKey) { return CBL_DATA_CONTEXT_ATTACH(flags, key); }
int create(uint32_t flags, const void* key = kKey) { return CBL_DATA_CONTEXT_CREATE(flags, key); }
int destroy(uint32_t flags, const void* key = kKey) { return CBL_DATA_CONTEXT_DESTROY(flags, key); }
int detach(uint32_t flags, const void* key = kKey) { return CBL_DATA_CONTEXT_DETACH(flags, key); }
int set(const void* key = kKey) { return CBL_DATA_CONTEXT_SET(0, key); }

// The calling thread's current key.
std::string current() {
  char key[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(CBL_DATA_CONTEXT_GET(0, key), 0);
  return std::string(key, 4);
}

// Runs body on a thread of its own and waits for its end.
template <typename Body>
void on_thread(Body body) {
  std::thread t(body);
  t.join();
}

class DataContexts : public KitRunTimeTest {};

TEST_F(DataContexts, TheDefaultContextAndBadFlags) {
  EXPECT_EQ(create(0, kZero), 1012);
  EXPECT_EQ(destroy(0, kZero), 1001);
  EXPECT_EQ(detach(0, kZero), 1011);
  EXPECT_EQ(destroy(0), 1011) << "no such context";
  EXPECT_EQ(current(), std::string(4, '\0'));
  EXPECT_EQ(set(kZero), 0) << "the default context is every thread's";
  struct Case {
    int (*routine)(uint32_t, const void*);
    uint32_t flags;
  } bad[] = {{attach, 2}, {create, 2}, {destroy, 1}, {detach, 4}};
  for (const Case& c : bad) EXPECT_EQ(c.routine(c.flags, kKey), 1009);
  char key[4];
  EXPECT_EQ(CBL_DATA_CONTEXT_GET(1, key), 1009);
  EXPECT_EQ(CBL_DATA_CONTEXT_SET(1, kKey), 1009);
}

TEST_F(DataContexts, AttachesNestAndTheLastDetachDestroys) {
  EXPECT_EQ(set(), 1011);
  ASSERT_EQ(attach(0), 0) << "attach makes the context";
  EXPECT_EQ(create(0), 1012);
  ASSERT_EQ(attach(0), 0);
  ASSERT_EQ(set(), 0);
  EXPECT_EQ(current(), "KEY1");
  EXPECT_EQ(detach(0), 1010) << "the current context";
  ASSERT_EQ(set(kZero), 0);
  EXPECT_EQ(destroy(0), 1010) << "still attached";
  ASSERT_EQ(detach(0), 0);
  EXPECT_EQ(set(), 0) << "one attach is left";
  ASSERT_EQ(set(kZero), 0);
  ASSERT_EQ(detach(0), 0);
  EXPECT_EQ(detach(0), 1011) << "the last detach destroyed it";
  EXPECT_EQ(set(), 1011);
}

TEST_F(DataContexts, ADetachThatKeepsAndADestroy) {
  ASSERT_EQ(create(0), 0);
  EXPECT_EQ(detach(0), 1006) << "not attached";
  ASSERT_EQ(attach(0), 0);
  ASSERT_EQ(detach(1), 0);
  EXPECT_EQ(set(), 1006) << "kept, but no longer attached";
  EXPECT_EQ(destroy(0), 0);
  EXPECT_EQ(attach(0), 0) << "made again";
  EXPECT_EQ(detach(0), 0);
}

TEST_F(DataContexts, AnExclusiveContextBetweenThreads) {
  ASSERT_EQ(attach(1), 0);
  on_thread([] { EXPECT_EQ(attach(0), 1006); });
  ASSERT_EQ(detach(1), 0);
  std::latch attached(1), done(1);
  std::thread other([&] {
    EXPECT_EQ(attach(0), 0);
    EXPECT_EQ(attach(0), 0) << "nested";
    attached.count_down();
    done.wait();
    cobthreadtidy();  // the thread's end, still attached
  });
  attached.wait();
  EXPECT_EQ(attach(0), 1006) << "held by the other thread";
  EXPECT_EQ(destroy(0), 1010);
  done.count_down();
  other.join();
  EXPECT_EQ(destroy(0), 0) << "the thread that ended attached no longer counts";
}

TEST_F(DataContexts, DetachingEveryThread) {
  std::latch attached(1), done(1);
  std::thread other([&] {
    EXPECT_EQ(attach(0), 0);
    EXPECT_EQ(set(), 0);
    attached.count_down();
    done.wait();
    EXPECT_EQ(set(kZero), 0);
  });
  attached.wait();
  EXPECT_EQ(detach(2), 1010) << "the other thread's current context";
  done.count_down();
  other.join();
  ASSERT_EQ(attach(0), 0);
  EXPECT_EQ(detach(3), 0);
  EXPECT_EQ(detach(3), 1006) << "no thread is attached";
  EXPECT_EQ(destroy(0), 0);
}

// KITCDC counts its calls in its block of the current context; its hook runs while it is active.
int32_t call_kitcdc(KitCdcHook* hook = nullptr) {
  int32_t n = 0;
  void* argv[] = {&n, hook};
  EXPECT_EQ(cobcall("KITCDC", 2, argv), 0);
  return n;
}

TEST_F(DataContexts, DestroyingAContextFreesOnlyItsData) {
  ASSERT_EQ(attach(0), 0);
  ASSERT_EQ(set(), 0);
  EXPECT_EQ(call_kitcdc(), 1);
  EXPECT_EQ(call_kitcdc(), 2);
  ASSERT_EQ(set(kZero), 0);
  EXPECT_EQ(call_kitcdc(), 1) << "the default context has its own block";
  ASSERT_EQ(detach(1), 0);

  struct Gate {
    std::latch inside{1}, go{1};
  } gate;
  KitCdcHook hook{[](void* g) {
                    static_cast<Gate*>(g)->inside.count_down();
                    static_cast<Gate*>(g)->go.wait();
                  },
                  &gate};
  int32_t other_count = 0;
  std::thread other([&] { other_count = call_kitcdc(&hook); });
  gate.inside.wait();
  EXPECT_EQ(destroy(0), 0) << "the program runs in another context";
  gate.go.count_down();
  other.join();
  EXPECT_EQ(other_count, 2);

  ASSERT_EQ(attach(0), 0);
  ASSERT_EQ(set(), 0);
  EXPECT_EQ(call_kitcdc(), 1) << "the context made again starts from the initial values";
  ASSERT_EQ(set(kZero), 0);
  EXPECT_EQ(call_kitcdc(), 3) << "the default context's block was kept";
  ASSERT_EQ(detach(0), 0);
}

}  // namespace

namespace {

// Inside a frame that uses its block of KEY1, the thread leaves the context; its last attach may
// not go while that frame runs, since the destroy would free the block under it.
TEST_F(DataContexts, AContextStaysWhileAFrameRunsInIt) {
  ASSERT_EQ(attach(0), 0);
  ASSERT_EQ(set(), 0);
  struct Results {
    int set, detach, detach_all, destroy;
  } inside{};
  KitCdcHook hook{[](void* r) {
                    auto* out = static_cast<Results*>(r);
                    out->set = set(kZero);
                    out->detach = detach(0);
                    out->detach_all = detach(2);
                    out->destroy = destroy(0);
                  },
                  &inside};
  EXPECT_EQ(call_kitcdc(&hook), 1);
  EXPECT_EQ(inside.set, 0);
  EXPECT_EQ(inside.detach, 1010) << "the running frame uses the context";
  EXPECT_EQ(inside.detach_all, 1010);
  EXPECT_EQ(inside.destroy, 1010) << "still attached";
  ASSERT_EQ(set(), 0) << "the context and its data are still there";
  EXPECT_EQ(call_kitcdc(), 2);
  ASSERT_EQ(set(kZero), 0);
  EXPECT_EQ(detach(0), 0) << "no frame runs there any more";
  EXPECT_EQ(set(), 1011);
}

}  // namespace

namespace {

// Another thread's frame runs in KEY1 though the thread has made the default context current: a
// detach of all threads may not take that thread's attach, since the destroy would free the
// block under the frame. Once the frame has left, the thread's own last detach goes through.
TEST_F(DataContexts, ADetachOfAllThreadsWaitsForAnotherThreadsFrame) {
  struct Gate {
    std::latch inside{1}, go{1};
  } gate;
  KitCdcHook hook{[](void* g) {
                    EXPECT_EQ(set(kZero), 0);
                    static_cast<Gate*>(g)->inside.count_down();
                    static_cast<Gate*>(g)->go.wait();
                  },
                  &gate};
  int32_t count = 0;
  int own_detach = -1;
  std::thread other([&] {
    ASSERT_EQ(attach(0), 0);
    ASSERT_EQ(set(), 0);
    count = call_kitcdc(&hook);
    own_detach = detach(0);
  });
  gate.inside.wait();
  EXPECT_EQ(detach(2), 1010) << "the other thread's frame runs in the context";
  EXPECT_EQ(detach(3), 1010) << "kept or not";
  gate.go.count_down();
  other.join();
  EXPECT_EQ(count, 1) << "the frame's block stayed whole";
  EXPECT_EQ(own_detach, 0) << "no frame runs there any more";
  EXPECT_EQ(set(), 1011) << "that last detach destroyed the context";
}

// A destroy of KEY1 on one thread while another cancels the program's data of every context by
// name: the two cancels of the same block and list are serialised, so each is freed once. Run in
// a child with a watchdog, many times, since the threads meet at random.
TEST_F(DataContexts, ADestroyRacingACancelOfTheSameData) {
  EXPECT_EQ(iotest::in_child([] {
              alarm(60);
              for (int round = 0; round < 200; ++round) {
                if (attach(0) != 0 || set() != 0) return 1;
                if (call_kitcdc() != 1) return 2;
                if (set(kZero) != 0 || detach(1) != 0) return 3;
                std::latch go(2);
                int destroyed = -1;
                std::thread destroyer([&] {
                  go.arrive_and_wait();
                  destroyed = destroy(0);
                });
                std::thread canceller([&] {
                  go.arrive_and_wait();
                  CBL_CANCEL(0x4, "KITCDC ");
                });
                destroyer.join();
                canceller.join();
                if (destroyed != 0) return 4;
              }
              return 0;
            }),
            0);
}

// While a frame of KITCDC asks whether its program is active, another thread enters it in new
// contexts, so that the program's array of blocks grows and moves.
TEST_F(DataContexts, AProgramsActivityIsReadWhileItsArrayGrows) {
  struct Probe {
    std::atomic<bool> done{false};
    std::latch inside{1};
    int active = 1;
  } probe;
  KitCdcHook hook{[](void* p) {
                    auto* pr = static_cast<Probe*>(p);
                    ProgramHeader* self = xe_prog_innermost(nullptr);
                    pr->inside.count_down();
                    while (!pr->done.load()) pr->active &= xe_prog_is_active(nullptr, self);
                  },
                  &probe};
  std::thread runner([&] { call_kitcdc(&hook); });
  probe.inside.wait();
  // The contexts are kept until the end, so that each has an index of its own.
  constexpr uint32_t kContexts = 40;
  auto key_of = [](uint32_t i) { return std::array<char, 4>{'G', 'R', static_cast<char>(i), 0}; };
  for (uint32_t i = 1; i <= kContexts; ++i) {
    ASSERT_EQ(attach(0, key_of(i).data()), 0);
    ASSERT_EQ(set(key_of(i).data()), 0);
    EXPECT_EQ(call_kitcdc(), 1);
    ASSERT_EQ(set(kZero), 0);
    ASSERT_EQ(detach(1, key_of(i).data()), 0);
  }
  probe.done = true;
  runner.join();
  for (uint32_t i = 1; i <= kContexts; ++i) EXPECT_EQ(destroy(0, key_of(i).data()), 0);
  EXPECT_EQ(probe.active, 1) << "the frame runs in the thread's current context throughout";
}

}  // namespace
