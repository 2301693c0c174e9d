// The COBOL thread routines: creating (by name, by procedure, as a generated caller), waiting,
// detaching, exit values and STOP RUN in a thread, parameters passed or copied, suspend and
// resume, the thread list, identifier data, program locks (also of threads that end holding them),
// kills of threads wherever they wait and as they start, and the held objects of a thread that
// ends. Threads meet the test on latches, never on sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cobcall.h"
#include "coberror.h"
#include "cobenviron.h"
#include "cobexit.h"
#include "cobgen.h"
#include "cobinit.h"
#include "cobmem.h"
#include "cobsync.h"
#include "cobthread.h"
#include "rts/core/cbmon.h"
#include "rts/core/cbthred.h"
#include "rts/core/owthred.h"
#include "rts/core/rtsymon.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "testing/modules/kitthrd.h"
#include "testing/sanitizer.h"

extern "C" int32_t KITTHCR(void*);

namespace {

// A hang of a child is ended by this alarm, which the death test reports as a wrong exit. It is
// far above what the loops take on a loaded machine, and below the test's own time-out.
constexpr unsigned kHangLimitSeconds = 240;

using Procedure = int32_t (*)(void* parameter);

void* as_procedure(Procedure p) { return reinterpret_cast<void*>(p); }

void wait_for(const std::atomic<int>& word) {
  while (!word.load()) word.wait(0);
}
void raise(std::atomic<int>& word) {
  word = 1;
  word.notify_all();
}

class Threads : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    char module[] = "KITTHRD";  // its main entry: its programs are known from now on
    ASSERT_EQ(cobcall(module, 0, nullptr), 0);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }

  static void* create(Procedure p, void* parameter, uint32_t flags = 1, uint32_t size = 0) {
    void* handle = nullptr;
    EXPECT_EQ(CBL_THREAD_CREATE_P(as_procedure(p), parameter, size, flags, 0, 0, &handle), 0);
    return handle;
  }
  static int32_t wait(void* handle) {
    int32_t value = -12345;
    EXPECT_EQ(CBL_THREAD_WAIT(handle, &value), 0);
    return value;
  }
  // Calls CBL_THREAD_CREATE from a kit program, as compiled code calls it.
  static KitThreadCreate generated(const char* name, uint32_t name_size, uint16_t count,
                                   void* parameter) {
    KitThreadCreate c{};
    std::strncpy(c.name, name, sizeof c.name);
    c.name_size = name_size;
    c.count = count;
    c.parameter = parameter;
    c.flags = 1;
    char program[] = "KITTHCR";
    void* argv[] = {&c};
    cobcall(program, 1, argv);
    return c;
  }
};

// ---- Creating, waiting, exit values ------------------------------------------------------------

TEST_F(Threads, WaitGivesTheExitValueOnceAndOnlyForJoinableThreads) {
  Procedure exits9 = [](void*) -> int32_t { return CBL_THREAD_EXIT(9); };
  void* joinable = create(exits9, nullptr);
  EXPECT_EQ(wait(joinable), 9);
  int32_t value;
  EXPECT_EQ(CBL_THREAD_WAIT(joinable, &value), 1002) << "the record is freed";
  int never = 0;
  EXPECT_EQ(CBL_THREAD_WAIT(&never, &value), 1001);
  EXPECT_EQ(CBL_THREAD_RESUME(&never), 1001);
}

TEST_F(Threads, DetachedThreadIsNotWaitedFor) {
  int32_t value;
  // Static: the detached thread may still read it after this case has returned.
  static std::atomic<int> release;
  release = 0;
  void* detached = create([](void* p) -> int32_t {
    wait_for(*static_cast<std::atomic<int>*>(p));
    return 0;
  }, &release, 0);
  EXPECT_EQ(CBL_THREAD_WAIT(detached, &value), 1003);
  EXPECT_EQ(CBL_THREAD_DETACH(detached), 1003);
  raise(release);
}

TEST_F(Threads, ReturnValueOfTheProcedureIsTheResult) {
  EXPECT_EQ(wait(create([](void*) -> int32_t { return 41; }, nullptr)), 41);
}

TEST_F(Threads, OwnThreadAndTheMainThreadAreRefused) {
  EXPECT_EQ(CBL_THREAD_EXIT(3), 1006);
  void* self = nullptr;
  ASSERT_EQ(CBL_THREAD_SELF(&self), 0);
  int32_t value;
  EXPECT_EQ(CBL_THREAD_WAIT(self, &value), 1006);
  EXPECT_EQ(CBL_THREAD_KILL(self), 1006) << "the main thread was not created by the routines";
}

TEST_F(Threads, ProgramsAreFoundByNameAsCallsFindThem) {
  int32_t value = 4;
  void* handle = nullptr;
  EXPECT_EQ(CBL_THREAD_CREATE("NOSUCHPROG", &value, 0, 1, 0, 0, &handle), 1011);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHR", &value, 0, 1, 0, 0, &handle), 0);
  EXPECT_EQ(wait(handle), 5);
}

TEST_F(Threads, GeneratedCallerDescribesTheNameItem) {
  int32_t value = 10;
  KitThreadCreate six = generated("KITTHR", 6, 6, &value);
  EXPECT_EQ(six.rc, 1009) << "a call of six arguments";
  // Only the item's six bytes name the program: the whole field names none.
  KitThreadCreate named = generated("KITTHRUNNING", 6, 7, &value);
  ASSERT_EQ(named.rc, 0);
  EXPECT_EQ(wait(named.handle), 11);
  KitThreadCreate whole = generated("KITTHRUNNING", 12, 7, &value);
  EXPECT_EQ(whole.rc, 1011);
}

TEST_F(Threads, ParameterIsSharedOrCopied) {
  Procedure bump = [](void* p) -> int32_t { return ++*static_cast<int32_t*>(p); };
  int32_t shared = 1;
  EXPECT_EQ(wait(create(bump, &shared, 1, 0)), 2);
  EXPECT_EQ(shared, 2) << "size 0 passes the caller's bytes";

  uint64_t before = mm_total();
  int32_t copied = 1;
  EXPECT_EQ(wait(create(bump, &copied, 1, 4)), 2);
  EXPECT_EQ(copied, 1) << "size 4 passes a copy";
  EXPECT_EQ(mm_total(), before) << "the copy goes with the record";
}

// ---- Threads that call programs together -------------------------------------------------------

struct Gate {
  std::atomic<int> started{0};
  std::atomic<int> release{0};
};

int32_t call_kitthr(int32_t* value) {
  char name[] = "KITTHR";
  void* argv[] = {value};
  return cobcall(name, 1, argv);
}

struct Caller {
  Gate* gate;
  int32_t value;
};

// Threads that enter a program not yet entered at the same moment, by a call and as the program
// a thread is created to run: whichever comes first makes the first entry, and every one gets the
// program's answer. Each round is a new run unit, so that each enters the program anew.
TEST_F(Threads, ThreadsEnterAProgramForTheFirstTimeTogether) {
  for (int round = 0; round < zk_rounds(20, 5); ++round) {
    if (round > 0) {
      cobtidy();
      ASSERT_EQ(cobinit(), 0);
      char module[] = "KITTHRD";
      ASSERT_EQ(cobcall(module, 0, nullptr), 0);
    }
    Gate gate;
    Caller callers[3] = {{&gate, 10}, {&gate, 20}, {&gate, 30}};
    void* by_call[3];
    for (int i = 0; i < 3; ++i) {
      by_call[i] = create([](void* p) -> int32_t {
        auto* c = static_cast<Caller*>(p);
        wait_for(c->gate->release);
        return call_kitthr(&c->value);
      }, &callers[i]);
    }
    int32_t by_name_values[2] = {40, 50};
    void* by_name[2] = {};
    raise(gate.release);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CBL_THREAD_CREATE("KITTHR", &by_name_values[i], 0, 1, 0, 0, &by_name[i]), 0);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wait(by_call[i]), 11 + 10 * i);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(wait(by_name[i]), 41 + 10 * i);
  }
}

// Threads that call a program over and over while others start, call it once and end: every
// call is answered and counted once, and the ends tear down nothing the callers use.
TEST_F(Threads, ThreadsEndWhileOthersCallPrograms) {
  static std::atomic<int> stop;
  stop = 0;
  struct Looper {
    int32_t value = 0;
    int32_t calls = 0;
  } loopers[2];
  void* handles[2];
  for (int i = 0; i < 2; ++i) {
    handles[i] = create([](void* p) -> int32_t {
      auto* l = static_cast<Looper*>(p);
      do {
        if (call_kitthr(&l->value) != ++l->calls) return -1;
      } while (!stop.load());
      return 0;
    }, &loopers[i]);
  }
  for (int round = 0; round < zk_rounds(300, 50); ++round) {
    int32_t value = round;
    void* handle = create([](void* p) -> int32_t {
      return call_kitthr(static_cast<int32_t*>(p));
    }, &value, round % 2, 4);  // a copy: a detached thread may outlive this round
    if (round % 2) {
      EXPECT_EQ(wait(handle), round + 1);
    }
  }
  stop = 1;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(wait(handles[i]), 0);
    EXPECT_EQ(loopers[i].value, loopers[i].calls);
  }
}

// ---- Suspend and resume ------------------------------------------------------------------------

TEST_F(Threads, ResumeBeforeSuspendIsKept) {
  void* self = nullptr;
  CBL_THREAD_SELF(&self);
  EXPECT_EQ(CBL_THREAD_RESUME(self), -1);
  EXPECT_EQ(CBL_THREAD_SUSPEND(nullptr), -1) << "returns at once";
  EXPECT_EQ(CBL_THREAD_RESUME(self), -1);
  EXPECT_EQ(CBL_THREAD_SUSPEND(self), -1);
}

int32_t park_on_gate(void* p) {
  auto* gate = static_cast<Gate*>(p);
  raise(gate->started);
  wait_for(gate->release);
  return 0;
}

// Byte 4 of the thread's state in the list.
uint8_t listed_state(void* target) {
  void* handle = nullptr;
  uint8_t state[4] = {};
  uint8_t found = 0xFF;
  EXPECT_EQ(CBL_THREAD_LIST_START(&handle, state, nullptr), 0);
  for (; handle; CBL_THREAD_LIST_NEXT(&handle, state, nullptr)) {
    if (handle == target) found = state[3];
  }
  CBL_THREAD_LIST_END();
  return found;
}

TEST_F(Threads, SuspendIsOwnThreadOnlyAndResumeWakesIt) {
  Gate gate;
  void* other = create(park_on_gate, &gate);
  wait_for(gate.started);
  EXPECT_EQ(CBL_THREAD_SUSPEND(other), 1006);
  raise(gate.release);
  wait(other);

  std::atomic<int> ran{0};
  void* suspended = create([](void* p) -> int32_t {
    raise(*static_cast<std::atomic<int>*>(p));
    return 0;
  }, &ran, 1 | 8);
  while (listed_state(suspended) != 0x02) CBL_THREAD_YIELD();
  EXPECT_EQ(ran.load(), 0) << "flags bit 3 starts the thread suspended";
  EXPECT_EQ(CBL_THREAD_RESUME(suspended), 0);
  wait(suspended);
  EXPECT_EQ(ran.load(), 1);
}

// ---- The thread list ---------------------------------------------------------------------------

TEST_F(Threads, ListVisitsEachThreadOnce) {
  Gate gates[3];
  void* handles[3];
  for (int i = 0; i < 3; ++i) {
    handles[i] = create(park_on_gate, &gates[i]);
    wait_for(gates[i].started);
  }
  void* self = nullptr;
  CBL_THREAD_SELF(&self);
  void* handle = nullptr;
  uint8_t state[4];
  EXPECT_EQ(CBL_THREAD_LIST_NEXT(&handle, state, nullptr), 1006);
  EXPECT_EQ(CBL_THREAD_LIST_END(), 1006);

  int seen[3] = {};
  int main_seen = 0;
  ASSERT_EQ(CBL_THREAD_LIST_START(&handle, state, nullptr), 0);
  void* created = nullptr;
  EXPECT_EQ(CBL_THREAD_CREATE_P(as_procedure(park_on_gate), &gates[0], 0, 1, 0, 0, &created), 1006)
      << "the new thread's context would wait for the list";
  EXPECT_EQ(CBL_THREAD_LIST_START(&handle, state, nullptr), 1006);
  while (handle) {
    for (int i = 0; i < 3; ++i) seen[i] += handle == handles[i];
    if (handle == self) {
      ++main_seen;
      EXPECT_EQ(state[3], 0x05);
    }
    ASSERT_EQ(CBL_THREAD_LIST_NEXT(&handle, state, nullptr), 0);
  }
  EXPECT_EQ(CBL_THREAD_LIST_END(), 0);
  EXPECT_EQ(main_seen, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], 1) << i;
  for (Gate& g : gates) raise(g.release);
  for (void* h : handles) wait(h);
}

// ---- Identifier data and locks -----------------------------------------------------------------

TEST_F(Threads, IdentifierData) {
  void* data = nullptr;
  ASSERT_EQ(CBL_THREAD_IDDATA_ALLOC("abcd", 4), 0);
  ASSERT_EQ(CBL_THREAD_IDDATA_GET(&data, nullptr), 0);
  EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
  ASSERT_EQ(CBL_THREAD_IDDATA_ALLOC(nullptr, 3), 0);
  CBL_THREAD_IDDATA_GET(&data, nullptr);
  EXPECT_EQ(std::memcmp(data, "\0\0\0", 3), 0);
  ASSERT_EQ(CBL_THREAD_IDDATA_ALLOC("x", 0), 0);
  CBL_THREAD_IDDATA_GET(&data, nullptr);
  EXPECT_EQ(data, nullptr);

  struct Mine {
    Gate gate;
    std::atomic<int> set{0};
  } mine;
  void* other = create([](void* p) -> int32_t {
    auto* m = static_cast<Mine*>(p);
    CBL_THREAD_IDDATA_ALLOC("thrd", 4);
    raise(m->set);
    wait_for(m->gate.release);
    return 0;
  }, &mine);
  wait_for(mine.set);
  ASSERT_EQ(CBL_THREAD_IDDATA_GET(&data, other), 0);
  EXPECT_EQ(std::memcmp(data, "thrd", 4), 0);
  raise(mine.gate.release);
  wait(other);
}

TEST_F(Threads, ProgramLockHoldsOffAnotherThreadOfTheProgram) {
  EXPECT_EQ(CBL_THREAD_PROG_LOCK(), 1006) << "no program is active";
  EXPECT_EQ(CBL_THREAD_LOCK(), 0);
  EXPECT_EQ(CBL_THREAD_UNLOCK(), 0);

  std::atomic<int> order{0};
  KitThreadLatch first, second;
  first.order = second.order = &order;
  first.mark = 1;
  second.mark = 2;
  void* handle_a = nullptr;
  void* handle_b = nullptr;
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHPL", &first, 0, 1, 0, 0, &handle_a), 0);
  wait_for(first.reached);
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHPL", &second, 0, 1, 0, 0, &handle_b), 0);
  wait_for(second.trying);
  raise(second.release);
  for (int i = 0; i < 1000 && !second.reached; ++i) CBL_THREAD_YIELD();
  EXPECT_EQ(second.reached.load(), 0) << "the second waits for the first's unlock";
  raise(first.release);
  EXPECT_EQ(wait(handle_a), 0);
  EXPECT_EQ(wait(handle_b), 0);
  EXPECT_EQ(order.load(), 12);
}

// ---- Kills -------------------------------------------------------------------------------------

std::atomic<int> g_released{0};
void release_object(void* object) {
  if (object != &g_released) return;
  g_released = 1;
  std::fputs("procedure ran\n", stderr);
}

struct KillCase {
  const char* name;
  Procedure body;
};

struct Victim {
  std::atomic<int> ready{0};
  KitThreadLatch latch;
};

void hold_test_object() {
  ThreadContext* ctx = rt_thread_context();
  ASSERT_EQ(rt_thread_hooks.held_objects(ctx->cobol_thread, kCbHeldAdd | kCbHeldAllocate,
                                         &g_released, reinterpret_cast<void*>(release_object)),
            0);
}

const KillCase kKillCases[] = {
    {"suspended", [](void* p) -> int32_t {
       hold_test_object();
       raise(static_cast<Victim*>(p)->ready);
       CBL_THREAD_SUSPEND(nullptr);
       return 1;
     }},
    {"sleeping", [](void* p) -> int32_t {
       hold_test_object();
       raise(static_cast<Victim*>(p)->ready);
       CBL_THREAD_SLEEP(600000);
       return 1;
     }},
    {"in a program", [](void* p) -> int32_t {
       auto* v = static_cast<Victim*>(p);
       hold_test_object();
       raise(v->ready);
       char name[] = "KITTHBLK";
       void* argv[] = {&v->latch};
       cobcall(name, 1, argv);
       return 1;
     }},
};

class Kill : public Threads, public testing::WithParamInterface<KillCase> {};

TEST_P(Kill, EndsTheThreadWhereItWaitsAndReleasesWhatItHolds) {
  g_released = 0;
  Victim victim;
  void* handle = create(GetParam().body, &victim);
  wait_for(victim.ready);
  if (std::string(GetParam().name) == "in a program") wait_for(victim.latch.reached);
  int32_t active = rt_active_thread_count();
  ASSERT_EQ(CBL_THREAD_KILL(handle), 0);
  EXPECT_EQ(rt_active_thread_count(), active - 1) << "out of the run unit at once";
  // A second kill leaves the ending thread its record (it may have ended and freed it already).
  const int32_t again = CBL_THREAD_KILL(handle);
  EXPECT_TRUE(again == 0 || again == 1002) << again;
  EXPECT_EQ(rt_active_thread_count(), active - 1) << "and leaves the run unit only once";
  raise(victim.latch.release);
  int32_t value;
  // A killed thread is detached: waiting for it is refused while it ends, and once it has
  // ended (it may already have, woken by the kill) its handle is gone.
  const int32_t first = CBL_THREAD_WAIT(handle, &value);
  EXPECT_TRUE(first == 1003 || first == 1002) << first;
  while (CBL_THREAD_WAIT(handle, &value) != 1002) CBL_THREAD_YIELD();
  EXPECT_EQ(g_released.load(), 1) << "the procedure ran on the killed thread";
  EXPECT_EQ(victim.latch.after.load(), 0) << "the program's run-time call was the kill point";
  EXPECT_EQ(_zKinit.load(), kInitAll) << "no report of held objects";
}

INSTANTIATE_TEST_SUITE_P(Where, Kill, testing::ValuesIn(kKillCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

using ThreadsDeathTest = Threads;

TEST_F(ThreadsDeathTest, StopRunDoesNotWaitForAKilledThread) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Victim victim;
        void* handle = create([](void* p) -> int32_t {
          auto* v = static_cast<Victim*>(p);
          raise(v->ready);
          wait_for(v->latch.release);  // never released: the thread stays outside the run time
          return 0;
        }, &victim);
        wait_for(victim.ready);
        CBL_THREAD_KILL(handle);
        cobexit(4);
      },
      testing::ExitedWithCode(4), "");
}

// A program's own lock, which an exit procedure of the run unit's end also takes.
std::mutex g_program_lock;
int take_program_lock(void*, uint32_t) {
  std::lock_guard<std::mutex> hold(g_program_lock);
  return 0;
}

// A thread from outside that a run-time error on another thread kills inside a program gives
// back what the program's frames hold before it parks: an exit procedure that takes the
// program's lock lets the run unit end.
TEST_F(ThreadsDeathTest, HostThreadKilledInAProgramGivesBackItsLocksBeforeItParks) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static KitThreadLatch latch;
        static std::atomic<ThreadRecord*> host{nullptr};
        latch.held = &g_program_lock;
        std::thread([] {
          host = ow_thread_record_get();
          char name[] = "KITTHLK";
          void* argv[] = {&latch};
          cobcall(name, 1, argv);
          std::_Exit(1);  // the program returned: the kill was never honoured
        }).detach();
        wait_for(latch.reached);
        uint8_t install = 0;
        CblExitProcBlock block{};
        block.procedure = take_program_lock;
        if (CBL_EXIT_PROC(&install, &block) != 0) std::_Exit(2);
        std::thread([] { CBL_ERROR_API_REPORT(114, "CBL_TEST"); }).detach();
        // This thread is killed too: it stays out of the run time from here on.
        while (!host.load()->kill_requested.load()) std::this_thread::yield();
        raise(latch.release);
        for (;;) pause();
      },
      testing::ExitedWithCode(32), "");
}

// What the exit procedure below sees of two threads from outside while another thread ends the
// run unit: one is inside a program as the end begins, the other calls one after it has begun.
struct LateCallers {
  KitThreadLatch latch;
  std::atomic<ThreadRecord*> inside{nullptr};
  std::atomic<ThreadRecord*> late{nullptr};
  std::atomic<int> tidy_begun{0};
  std::atomic<int> call_late{0};
  std::atomic<int> ran_on{0};  // a thread went on running programs past the end's start
};
LateCallers g_late;

bool parked(ThreadRecord* r) { return r->marks.parked.load() == kParkedKilled; }

// Runs in the tidy: the tidy must already have stopped the thread that was inside; the late
// caller is let go and must stop too.
int watch_late_callers(void*, uint32_t) {
  raise(g_late.tidy_begun);
  raise(g_late.call_late);
  while (!g_late.ran_on.load() && !(parked(g_late.inside) && parked(g_late.late))) std::this_thread::yield();
  if (g_late.ran_on.load()) std::_Exit(1);
  return 0;
}

// Threads from outside still calling programs while another thread ends the run unit stop in the
// run time, one where it is and one as it enters, before the tidy frees anything they can reach.
TEST_F(ThreadsDeathTest, HostThreadsStillCallingProgramsStopBeforeTheTidyFreesWhatTheyReach) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        std::thread([] {
          g_late.inside = ow_thread_record_get();
          char name[] = "KITTHBLK";
          void* argv[] = {&g_late.latch};
          cobcall(name, 1, argv);
          raise(g_late.ran_on);
          for (;;) pause();
        }).detach();
        std::thread([] {
          g_late.late = ow_thread_record_get();
          wait_for(g_late.call_late);
          int32_t value = 0;
          char name[] = "KITTHR";
          void* argv[] = {&value};
          cobcall(name, 1, argv);
          raise(g_late.ran_on);
          for (;;) pause();
        }).detach();
        wait_for(g_late.latch.reached);
        while (!g_late.late.load()) std::this_thread::yield();
        uint8_t install = 0;
        CblExitProcBlock block{};
        block.procedure = watch_late_callers;
        if (CBL_EXIT_PROC(&install, &block) != 0) std::_Exit(2);
        std::thread([] { cobexit(5); }).detach();
        // The program inside goes on once it is killed (or, were it not, once the tidy has begun).
        while (!g_late.inside.load()->kill_requested.load() && !g_late.tidy_begun.load()) {
          std::this_thread::yield();
        }
        raise(g_late.latch.release);
        for (;;) pause();
      },
      testing::ExitedWithCode(5), "");
}

// A thread from outside that has a context but is outside every call when another thread resets
// the threads (as a terminating signal's end does) has that context freed under it. When it next
// enters the run time it stops there, without reading what was freed.
TEST_F(ThreadsDeathTest, HostThreadWhoseContextTheResetFreedStopsAsItEnters) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static std::atomic<ThreadRecord*> host{nullptr};
        static std::atomic<int> go{0};
        static std::atomic<int> ran_on{0};
        std::thread([] {
          rt_thread_context();
          host = ow_thread_record_get();
          wait_for(go);
          rt_thread_context();
          raise(ran_on);
          for (;;) pause();
        }).detach();
        while (!host.load()) std::this_thread::yield();
        rt_thread_reset(rt_thread_context(), kResetOtherThreads);
        if (!host.load()->context_freed.load()) std::_Exit(2);
        raise(go);
        while (!ran_on.load() && !parked(host.load())) std::this_thread::yield();
        std::_Exit(ran_on.load() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Threads that start and end together, and kills inside the run time's own steps -----------

// Returns once the created thread of handle sleeps in the kernel (it is blocked in its wait).
void wait_until_blocked(void* handle) {
  const uint32_t tid = static_cast<CbThreadRecord*>(handle)->thread->thread_id;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the command name, which ends with the last ')'.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
    CBL_THREAD_YIELD();
  }
}

// Waits until a killed (so detached) thread has ended and its record is gone.
void wait_gone(void* handle) {
  int32_t value;
  while (CBL_THREAD_WAIT(handle, &value) != 1002) CBL_THREAD_YIELD();
}

TEST_F(ThreadsDeathTest, ThreadsCreatedWhileOthersEndNeverWaitForEachOther) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        Procedure quick = [](void*) -> int32_t { return 3; };
        for (int round = 0; round < zk_rounds(200, 20); ++round) {
          void* handles[16];
          for (void*& h : handles) h = create(quick, nullptr);
          for (void* h : handles) {
            if (wait(h) != 3) std::_Exit(1);
          }
        }
        static std::atomic<int> ended;
        ended = 0;
        const int detached = zk_rounds(10000, 500);
        for (int i = 0; i < detached; ++i) {
          create([](void*) -> int32_t {
            ended.fetch_add(1);
            return 0;
          }, nullptr, 0);
        }
        while (ended.load() != detached || rt_active_thread_count() != 0) CBL_THREAD_YIELD();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ThreadsDeathTest, AThreadKilledAsItStartsLeavesNoLockHeld) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        for (int round = 0; round < zk_rounds(1000, 100); ++round) {
          void* handle = create([](void*) -> int32_t {
            CBL_THREAD_SLEEP(600000);
            return 1;
          }, nullptr);
          if (CBL_THREAD_KILL(handle) != 0) std::_Exit(2);
          wait_gone(handle);
        }
        while (rt_active_thread_count() != 0) CBL_THREAD_YIELD();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Joinable threads killed as soon as they are made, at whatever step of their start or end the
// kill finds them, and waited for at once: no round keeps a count or a lock, and the run unit
// then ends.
struct StartKillCase {
  const char* name;
  Procedure body;
};

const StartKillCase kStartKillCases[] = {
    {"Returns", [](void*) -> int32_t { return 3; }},
    {"Yields", [](void*) -> int32_t { return CBL_THREAD_YIELD(); }},
    {"Sleeps", [](void*) -> int32_t { return CBL_THREAD_SLEEP(600000); }},
};

class KillAtStart : public Threads, public testing::WithParamInterface<StartKillCase> {};

TEST_P(KillAtStart, RoundsAndTheRunUnitsEndFinish) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const Procedure body = GetParam().body;
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        for (int round = 0; round < zk_rounds(1000, 100); ++round) {
          void* handle = nullptr;
          if (CBL_THREAD_CREATE_P(as_procedure(body), nullptr, 0, 1, 0, 0, &handle) != 0) {
            std::_Exit(2);
          }
          if (CBL_THREAD_KILL(handle) != 0) std::_Exit(3);
          int32_t value;
          const int32_t s = CBL_THREAD_WAIT(handle, &value);
          if (s != 1002 && s != 1003) std::_Exit(4);
        }
        cobexit(0);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Bodies, KillAtStart, testing::ValuesIn(kStartKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread that ends holding its program's lock, however it ends, gives the lock up: the next
// thread of the program gets it.
struct ProgramLockEndCase {
  const char* name;
  bool kill;  // killed while it holds the lock (its unlock is then its kill point), else it
              // returns still holding the lock
};

class ProgramLockAtEnd : public Threads, public testing::WithParamInterface<ProgramLockEndCase> {};

TEST_P(ProgramLockAtEnd, TheLockIsGivenUp) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const ProgramLockEndCase c = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static std::atomic<int> order{0};
        static KitThreadLatch holder;
        static KitThreadLatch next;
        holder.order = next.order = &order;
        holder.mark = 1;
        next.mark = 2;
        holder.keep = c.kill ? 0 : 1;
        void* first = nullptr;
        if (CBL_THREAD_CREATE("KITTHPL", &holder, 0, 1, 0, 0, &first) != 0) std::_Exit(2);
        wait_for(holder.reached);
        if (c.kill && CBL_THREAD_KILL(first) != 0) std::_Exit(3);
        raise(holder.release);
        if (c.kill) {
          wait_gone(first);
        } else if (wait(first) != 0) {
          std::_Exit(4);
        }
        raise(next.release);
        void* second = nullptr;
        if (CBL_THREAD_CREATE("KITTHPL", &next, 0, 1, 0, 0, &second) != 0) std::_Exit(5);
        int32_t value = -1;
        if (CBL_THREAD_WAIT(second, &value) != 0 || value != 0) std::_Exit(6);  // waits for good
        std::fprintf(stderr, "order %d\n", order.load());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), testing::HasSubstr("order 12"));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramLockAtEnd,
                         testing::Values(ProgramLockEndCase{"Killed", true},
                                         ProgramLockEndCase{"Returns", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Threads, ACallerHoldingTheModuleLockMayNotCreate) {
  ASSERT_EQ(CBL_THREAD_LOCK(), 0);
  void* handle = nullptr;
  EXPECT_EQ(CBL_THREAD_CREATE_P(as_procedure([](void*) -> int32_t { return 0; }), nullptr, 0, 1, 0,
                                0, &handle),
            1006);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(CBL_THREAD_UNLOCK(), 0);
}

// A thread killed while it waits for a monitor another thread writes: once the writer lets go,
// the killed thread's hold is recorded and let go as it ends, so the monitor can be taken again.
struct MonitorKillCase {
  const char* name;
  int (*take)(void* handle);
};

struct MonitorVictim {
  void* monitor;
  int (*take)(void* handle);
};

class KillMonitorWaiter : public Threads, public testing::WithParamInterface<MonitorKillCase> {};

TEST_P(KillMonitorWaiter, TheHoldIsLetGoWhenTheKilledThreadEnds) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const MonitorKillCase c = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static MonitorVictim victim;
        victim.take = c.take;
        if (CBL_MONITOR_OPEN_INTRA(&victim.monitor, 0) != 0) std::_Exit(2);
        static Gate writer;
        void* holder = create([](void* p) -> int32_t {
          auto* g = static_cast<Gate*>(p);
          CBL_MONITOR_WRITE(victim.monitor);
          raise(g->started);
          wait_for(g->release);
          CBL_MONITOR_UNWRITE(victim.monitor);
          return 0;
        }, &writer);
        wait_for(writer.started);
        void* waiter = create([](void* p) -> int32_t {
          auto* v = static_cast<MonitorVictim*>(p);
          v->take(v->monitor);
          return 0;
        }, &victim);
        wait_until_blocked(waiter);
        if (CBL_THREAD_KILL(waiter) != 0) std::_Exit(3);
        raise(writer.release);
        wait(holder);
        wait_gone(waiter);
        CBL_MONITOR_WRITE(victim.monitor);  // waits for good while a hold is left behind
        CBL_MONITOR_UNWRITE(victim.monitor);
        std::_Exit(CBL_MONITOR_CLOSE(victim.monitor));
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillMonitorWaiter,
                         testing::Values(MonitorKillCase{"Read", CBL_MONITOR_READ},
                                         MonitorKillCase{"Write", CBL_MONITOR_WRITE},
                                         MonitorKillCase{"Browse", CBL_MONITOR_BROWSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread killed in a wait of its own making wakes and ends; what it waited for can be had by
// another thread afterwards.
struct WaitKillCase {
  const char* name;
  void (*set_up)();                // makes the object waited for, held by the main thread
  int32_t (*waiter)(void* unused); // waits for it
  bool (*release)();               // lets it go and takes it again: true when all went well
};

struct WaitTarget {
  Gate gate;
  void* thread = nullptr;   // CBL_THREAD_WAIT's
  void* cthread = nullptr;  // cobthread_join's
  void* mutex = nullptr;    // the critical-section C mutex
};
WaitTarget g_target;

int32_t blocked_until_released(void* p) {
  raise(static_cast<Gate*>(p)->started);
  wait_for(static_cast<Gate*>(p)->release);
  return 7;
}

const WaitKillCase kWaitKillCases[] = {
    {"ThreadWait",
     [] {
       CBL_THREAD_CREATE_P(as_procedure(blocked_until_released), &g_target.gate, 0, 1, 0, 0,
                           &g_target.thread);
       wait_for(g_target.gate.started);
     },
     [](void*) -> int32_t {
       int32_t value;
       return CBL_THREAD_WAIT(g_target.thread, &value);
     },
     [] {
       raise(g_target.gate.release);
       int32_t value = 0;
       return CBL_THREAD_WAIT(g_target.thread, &value) == 0 && value == 7;
     }},
    {"CJoin",
     [] {
       cobthread_create(&g_target.cthread, blocked_until_released, &g_target.gate, 0, 0);
       wait_for(g_target.gate.started);  // its start steps are done before the waiter's begin
     },
     [](void*) -> int32_t {
       int32_t value;
       return cobthread_join(&g_target.cthread, &value);
     },
     [] {
       raise(g_target.gate.release);
       int32_t value = 0;
       return cobthread_join(&g_target.cthread, &value) == 0 && value == 7;
     }},
    {"CMutexSection",
     [] {
       cobsync_mutex_init(&g_target.mutex, COBSYNC_MUTEX_TYPE_CS);
       cobsync_mutex_lock(&g_target.mutex, COBSYNC_LOCK_WAIT);
     },
     [](void*) -> int32_t { return cobsync_mutex_lock(&g_target.mutex, COBSYNC_LOCK_WAIT); },
     [] {
       return cobsync_mutex_unlock(&g_target.mutex) == 0 &&
              cobsync_mutex_lock(&g_target.mutex, COBSYNC_LOCK_WAIT) == 0 &&
              cobsync_mutex_unlock(&g_target.mutex) == 0 && cobsync_mutex_deinit(&g_target.mutex) == 0;
     }},
};

class KillWaiter : public Threads, public testing::WithParamInterface<WaitKillCase> {};

TEST_P(KillWaiter, TheKillWakesTheWaitAndTheObjectStaysUsable) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const WaitKillCase c = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        c.set_up();
        void* waiter = create(c.waiter, nullptr);
        wait_until_blocked(waiter);
        if (CBL_THREAD_KILL(waiter) != 0) std::_Exit(2);
        wait_gone(waiter);  // waits for good while the killed thread is not woken
        std::_Exit(c.release() ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Waits, KillWaiter, testing::ValuesIn(kWaitKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- STOP RUN and held objects at a thread's end -----------------------------------------------

TEST_F(ThreadsDeathTest, StopRunOnTheMainThreadWaitsForRunningThreads) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        static Gate gate;
        create([](void* p) -> int32_t {
          auto* g = static_cast<Gate*>(p);
          raise(g->started);
          wait_for(g->release);
          std::fputs("thread done\n", stderr);
          return 0;
        }, &gate, 0);
        wait_for(gate.started);
        cobpostexitproc(0, [](void*, uint32_t) {
          std::fputs("exit procedure\n", stderr);
          return 0;
        });
        raise(gate.release);
        cobexit(5);
      },
      testing::ExitedWithCode(5), testing::HasSubstr("thread done\nexit procedure\n"));
}

TEST_F(Threads, StopRunInACreatedThreadEndsThatThreadOnly) {
  void* handle = create([](void*) -> int32_t {
    cobexit(17);
    return 0;
  }, nullptr);
  EXPECT_EQ(wait(handle), 17);
  EXPECT_EQ(_zKinit.load(), kInitAll);
}

struct HeldCase {
  uint32_t flags;
  bool reported;
};

class HeldAtEnd : public Threads, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldAtEnd, ProcedureRunsThenTheFirstEndIsReported) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const HeldCase c = GetParam();
  auto body = [c] {
    void* handle = create([](void*) -> int32_t {
      hold_test_object();
      return 0;
    }, nullptr, 1 | c.flags);
    int32_t value;
    CBL_THREAD_WAIT(handle, &value);
    std::fprintf(stderr, "released %d\n", g_released.load());
    std::exit(0);
  };
  if (c.reported) {
    EXPECT_EXIT(body(), testing::ExitedWithCode(32),
                testing::ContainsRegex("procedure ran(.|\n)*1010"));
  } else {
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), testing::HasSubstr("released 1"));
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, HeldAtEnd,
                         testing::Values(HeldCase{0, true}, HeldCase{4, false}),
                         [](const auto& info) { return info.param.reported ? "Reported" : "Quiet"; });

// ---- Host threads at the run unit's end ---------------------------------------------------------

// A thread killed while it waits for a program lock never holds it: the holder's unlock hands the
// lock to the next taker, and the killed thread's program never runs on.
TEST_F(Threads, AThreadKilledWhileItWaitsForAProgramLockNeverHoldsIt) {
  std::atomic<int> order{0};
  KitThreadLatch holder, killed, next;
  holder.order = killed.order = next.order = &order;
  holder.mark = 1;
  killed.mark = 2;
  next.mark = 3;
  raise(killed.release);
  raise(next.release);
  void* first = nullptr;
  void* second = nullptr;
  void* third = nullptr;
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHPL", &holder, 0, 1, 0, 0, &first), 0);
  wait_for(holder.reached);
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHPL", &killed, 0, 1, 0, 0, &second), 0);
  wait_for(killed.trying);
  wait_until_blocked(second);
  ASSERT_EQ(CBL_THREAD_KILL(second), 0);
  ASSERT_EQ(CBL_THREAD_CREATE("KITTHPL", &next, 0, 1, 0, 0, &third), 0);
  wait_for(next.trying);
  wait_until_blocked(third);
  raise(holder.release);
  EXPECT_EQ(wait(first), 0);
  EXPECT_EQ(wait(third), 0);
  wait_gone(second);
  EXPECT_EQ(killed.reached.load(), 0) << "the killed thread's program held the lock";
  EXPECT_EQ(order.load(), 13);
}

// Set once a cobtidy of the case has returned: a call made after that would start a new run unit
// beside the process's exit, which is not what the cases ask.
std::atomic<bool> g_tidied{false};

// How a case ends the run unit: cobexit(7), or cobtidy and then the process's own exit with 7.
void end_run_unit(bool tidy) {
  if (!tidy) cobexit(7);
  cobtidy();
  g_tidied = true;
  std::_Exit(7);
}

// A thread from outside calls KITTHR over and over until the run unit's end stops it.
void call_programs_for_ever() {
  while (!g_tidied.load()) {
    int32_t value = 0;
    char name[] = "KITTHR";
    void* argv[] = {&value};
    cobcall(name, 1, argv);
  }
  for (;;) pause();
}

struct HeldAtRunUnitEndCase {
  const char* name;
  int hold;   // kKitHold*
  bool tidy;  // the end is cobtidy, else cobexit
};

class HeldAtRunUnitEnd : public Threads, public testing::WithParamInterface<HeldAtRunUnitEndCase> {};

// A thread from outside holds a program lock, the thread routines' lock or an open thread list
// inside a program while the main thread ends the run unit; once the end has begun its program
// gives the hold back through the run time. The kill of the end waits until the thread holds
// nothing; the thread stops at its next run-time call, and the run unit ends with its code.
TEST_P(HeldAtRunUnitEnd, TheHoldIsGivenBackAndTheProcessEnds) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const HeldAtRunUnitEndCase c = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static KitThreadLatch latch;
        static std::atomic<ThreadRecord*> holder{nullptr};
        latch.hold = c.hold;
        std::thread([] {
          holder = ow_thread_record_get();
          char name[] = "KITTHHD";
          void* argv[] = {&latch};
          cobcall(name, 1, argv);
          int32_t value = 0;
          char next[] = "KITTHR";
          void* next_argv[] = {&value};
          cobcall(next, 1, next_argv);
          std::_Exit(1);  // a program ran after the run unit's end had begun
        }).detach();
        wait_for(latch.reached);
        if (c.hold != kKitHoldThreadLock && c.hold != kKitHoldThreadList) {
          std::thread(call_programs_for_ever).detach();
        }
        // The holder's program goes on once the end has begun (the end kills the holder).
        std::thread([] {
          while (!holder.load()->kill_requested.load()) std::this_thread::yield();
          raise(latch.release);
          for (;;) pause();
        }).detach();
        end_run_unit(c.tidy);
      },
      testing::ExitedWithCode(7), "");
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldAtRunUnitEnd,
    testing::Values(HeldAtRunUnitEndCase{"ProgramLockExit", kKitHoldProgramLock, false},
                    HeldAtRunUnitEndCase{"ProgramLockTidy", kKitHoldProgramLock, true},
                    HeldAtRunUnitEndCase{"ThreadLockExit", kKitHoldThreadLock, false},
                    HeldAtRunUnitEndCase{"ThreadLockTidy", kKitHoldThreadLock, true},
                    HeldAtRunUnitEndCase{"ThreadListExit", kKitHoldThreadList, false},
                    HeldAtRunUnitEndCase{"ThreadListTidy", kKitHoldThreadList, true}),
    [](const auto& info) { return std::string(info.param.name); });

class StoresAtRunUnitEnd : public Threads, public testing::WithParamInterface<bool> {};

// Threads from outside get their blocks of two stores (one of the process, one a program's list
// would own were a program active) over and over while the main thread ends the run unit: the
// process ends with the run unit's code.
TEST_P(StoresAtRunUnitEnd, TheProcessEndsWithTheCode) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const bool tidy = GetParam();
  EXPECT_EXIT(
      {
        alarm(kHangLimitSeconds);
        static void* stores[2];
        static std::atomic<int> getting{0};
        if (CBL_TSTORE_CREATE(&stores[0], 64, 4) != 0) std::_Exit(2);
        if (CBL_TSTORE_CREATE(&stores[1], 16, 0) != 0) std::_Exit(3);
        for (int i = 0; i < 3; ++i) {
          std::thread([] {
            for (unsigned n = 0;; ++n) {
              void* area = nullptr;
              CBL_TSTORE_GET(stores[n % 2], &area);
              if (n == 100) getting.fetch_add(1);
            }
          }).detach();
        }
        while (getting.load() < 3) std::this_thread::yield();
        end_run_unit(tidy);
      },
      testing::ExitedWithCode(7), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, StoresAtRunUnitEnd, testing::Bool(),
                         [](const auto& info) { return info.param ? "Tidy" : "Exit"; });

// Who ends the run unit while threads from outside call programs.
struct EndRaceCase {
  const char* name;
  int enders;  // 0: the main thread; 1: another thread from outside; 2: two of them at once
  bool tidy;
};

// Many rounds, each in a child process of its own: threads from outside call programs while the
// run unit ends; every child ends with the code, never by a signal (a kill honoured where it
// cannot unwind aborts the process).
class EndWhileCalling : public testing::TestWithParam<EndRaceCase> {};

constexpr int kEndRounds = 40;

[[noreturn]] void end_while_calling_round(const EndRaceCase& c) {
  std::freopen("/dev/null", "w", stderr);
  alarm(kHangLimitSeconds);
  setenv("COBPATH", ZK_KIT_DIR, 1);
  if (cobinit() != 0) std::_Exit(98);
  char module[] = "KITTHRD";
  if (cobcall(module, 0, nullptr) != 0) std::_Exit(97);
  static std::atomic<int> calling{0};
  for (int i = 0; i < 3; ++i) {
    std::thread([] {
      calling.fetch_add(1);
      call_programs_for_ever();
    }).detach();
  }
  while (calling.load() < 3) std::this_thread::yield();
  static bool tidy;
  tidy = c.tidy;
  if (c.enders == 0) end_run_unit(c.tidy);
  static std::atomic<bool> go{false};
  for (int i = 0; i < c.enders; ++i) {
    std::thread([i] {
      while (!go.load()) {
      }
      end_run_unit(tidy && i == 0);
    }).detach();
  }
  go.store(true);
  for (;;) pause();
}

// Runs round(c) in a child process of its own, rounds times: each child must end with code 7,
// never by a signal.
template <class Case>
void expect_children_end_with_7(int rounds, void (*round)(const Case&), const Case& c) {
  for (int n = 0; n < rounds; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      round(c);
      std::_Exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "round " << n << ": signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 7) << "round " << n;
  }
}

TEST_P(EndWhileCalling, EveryChildEndsWithTheCode) {
  expect_children_end_with_7(kEndRounds, end_while_calling_round, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Enders, EndWhileCalling,
    testing::Values(EndRaceCase{"MainExit", 0, false}, EndRaceCase{"MainTidy", 0, true},
                    EndRaceCase{"OtherExit", 1, false}, EndRaceCase{"OtherTidy", 1, true},
                    EndRaceCase{"TwoExit", 2, false}, EndRaceCase{"TwoTidyAndExit", 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads from outside at the run unit's end, each where the end meets it: blocked in a run-time
// wait nobody posts, in one that times out while the tidy runs, waiting for a mutex that a thread
// still running hands on after the end has begun, or calling the run time in no call at all (the
// environment, a store, programs).
enum BesideKind { kBesideEventWait, kBesideSleep, kBesideMutexHandedOn, kBesideOutsideCalls };

struct BesideCase {
  const char* name;
  BesideKind kind;
  bool tidy;
};

class EndBesideThreads : public testing::TestWithParam<BesideCase> {};

constexpr int kBesideRounds = 20;

std::atomic<int> g_beside_ready{0};
std::atomic<bool> g_beside_release{false};
void* g_beside_event = nullptr;
void* g_beside_mutex = nullptr;
void* g_beside_store = nullptr;

// Runs body inside a call of its own, as a program's full entry does.
void run_inside(int32_t (*body)(void*)) {
  std::thread([body] {
    _zKg2fullentry(body, nullptr, nullptr, nullptr);
    for (;;) pause();
  }).detach();
}

int32_t wait_for_event(void*) {
  g_beside_ready.fetch_add(1);
  return CBL_EVENT_WAIT(g_beside_event, 0);
}

int32_t sleep_briefly(void*) {
  g_beside_ready.fetch_add(1);
  return CBL_THREAD_SLEEP(20);
}

int32_t hold_then_hand_on(void*) {
  CBL_MUTEX_ACQUIRE(g_beside_mutex, 0);
  g_beside_ready.fetch_add(1);
  while (!g_beside_release.load()) std::this_thread::yield();
  return CBL_MUTEX_RELEASE(g_beside_mutex);
}

int32_t take_mutex(void*) {
  g_beside_ready.fetch_add(1);
  CBL_MUTEX_ACQUIRE(g_beside_mutex, 0);
  return CBL_MUTEX_RELEASE(g_beside_mutex);
}

[[noreturn]] void end_beside_threads_round(const BesideCase& c) {
  std::freopen("/dev/null", "w", stderr);
  alarm(kHangLimitSeconds);
  setenv("COBPATH", ZK_KIT_DIR, 1);
  if (cobinit() != 0) std::_Exit(98);
  char module[] = "KITTHRD";
  if (cobcall(module, 0, nullptr) != 0) std::_Exit(97);
  if (CBL_EVENT_OPEN_INTRA(&g_beside_event, 0) != 0) std::_Exit(96);
  if (CBL_MUTEX_OPEN_INTRA(&g_beside_mutex, 0) != 0) std::_Exit(95);
  if (CBL_TSTORE_CREATE(&g_beside_store, 32, 0) != 0) std::_Exit(94);
  int threads = 0;
  switch (c.kind) {
    case kBesideEventWait: run_inside(wait_for_event); threads = 1; break;
    case kBesideSleep: run_inside(sleep_briefly); threads = 1; break;
    case kBesideMutexHandedOn:
      run_inside(hold_then_hand_on);
      while (g_beside_ready.load() < 1) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) run_inside(take_mutex);
      threads = 4;
      // The holder lets go once the end has begun.
      std::thread([] {
        while (ow_kills_requested() == 0) std::this_thread::yield();
        g_beside_release.store(true);
      }).detach();
      break;
    case kBesideOutsideCalls:
      std::thread([] {
        g_beside_ready.fetch_add(1);
        for (unsigned n = 0; !g_tidied.load(); ++n) {
          char entry[16];
          std::snprintf(entry, sizeof entry, "ZKBESIDE%u=1", n % 4);
          cobputenv(entry);
          cobgetenv("ZKBESIDE1");
        }
        for (;;) pause();
      }).detach();
      std::thread([] {
        g_beside_ready.fetch_add(1);
        while (!g_tidied.load()) {
          void* area = nullptr;
          CBL_TSTORE_GET(g_beside_store, &area);
        }
        for (;;) pause();
      }).detach();
      std::thread([] {
        g_beside_ready.fetch_add(1);
        call_programs_for_ever();
      }).detach();
      threads = 3;
      break;
  }
  while (g_beside_ready.load() < threads) std::this_thread::yield();
  end_run_unit(c.tidy);
  std::_Exit(99);  // end_run_unit does not return
}

TEST_P(EndBesideThreads, EveryChildEndsWithTheCode) {
  expect_children_end_with_7(kBesideRounds, end_beside_threads_round, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Places, EndBesideThreads,
    testing::Values(BesideCase{"EventWaitExit", kBesideEventWait, false},
                    BesideCase{"EventWaitTidy", kBesideEventWait, true},
                    BesideCase{"SleepExit", kBesideSleep, false},
                    BesideCase{"SleepTidy", kBesideSleep, true},
                    BesideCase{"MutexHandedOnExit", kBesideMutexHandedOn, false},
                    BesideCase{"MutexHandedOnTidy", kBesideMutexHandedOn, true},
                    BesideCase{"OutsideCallsExit", kBesideOutsideCalls, false},
                    BesideCase{"OutsideCallsTidy", kBesideOutsideCalls, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
