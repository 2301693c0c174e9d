// The synchronisation objects for programs: events, semaphores, mutexes and monitors through their
// CBL_ routines, handles after close and of other kinds, the tidy of handles left open, kills of
// threads waiting on them, and the C mutex. Threads meet the test on latches, never on sleeps.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cobexit.h"
#include "cobinit.h"
#include "cobsync.h"
#include "cobthread.h"
#include "rts/core/cbevent.h"
#include "rts/core/cbmon.h"
#include "rts/core/cbmutex.h"
#include "rts/core/cbsema.h"
#include "rts/core/cbsync.h"
#include "rts/core/rtinit.h"

namespace {

using Procedure = int32_t (*)(void* parameter);

// Waits until the word has reached value; a count already past it also passes. wait(seen) returns
// at once if the word no longer equals seen, so a bump between the load and the wait is not lost.
// With value 2, a word going 0, 1, 2 gives wait(0), then wait(1), then the loop ends.
void wait_for(const std::atomic<int>& word, int value = 1) {
  for (int seen = word.load(); seen < value; seen = word.load()) word.wait(seen);
}
// The count goes up before the wake, so a woken waiter reads the new value. Counting, instead of
// setting a flag, lets several threads report on one word.
void bump(std::atomic<int>& word) {
  ++word;
  word.notify_all();
}

// Gives each case a run unit of its own. Handles left open by a case that stops early on a failed
// ASSERT are left to the tidy in TearDown.
class Sync : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    // A case can end with no run unit up, for instance when cobinit failed in SetUp; there is then
    // nothing to tidy.
    if (_zKinit != 0) cobtidy();
  }
  // A COBOL thread running p; joinable unless flags say otherwise.
  static void* create(Procedure p, void* parameter, uint32_t flags = 1) {
    void* handle = nullptr;
    // Size 0 passes the parameter's own address and not a copy, so the thread and the test share
    // the latches in it. This is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(CBL_THREAD_CREATE_P(reinterpret_cast<void*>(p), parameter, 0, flags, 0, 0, &handle), 0);
    return handle;
  }
  // Returns what the thread's procedure returned. The bodies below return the code of their last
  // CBL_ call, so a join result of 0 means that this call succeeded on the other thread.
  static int32_t join(void* handle) {
    int32_t value = -1;
    EXPECT_EQ(CBL_THREAD_WAIT(handle, &value), 0);
    return value;
  }
};

// Runs body on a thread of its own, which the run time did not start, and gives its result.
template <class Body>
int on_other_thread(Body body) {
  // The thread is joined before the return, so body may refer to the caller's locals and rc is
  // read only after it was written.
  int rc = -1;
  std::thread t([&] { rc = body(); });
  t.join();
  return rc;
}

// ---- Events ------------------------------------------------------------------------------------

TEST_F(Sync, EventOpenFlagsChooseStartAndClearing) {
  // Starts as a non-null value, so that the null check below proves that a refused open clears the
  // handle.
  void* ev = &ev;
  EXPECT_EQ(CBL_EVENT_OPEN_INTRA(&ev, 4), 1009);
  EXPECT_EQ(ev, nullptr);

  ASSERT_EQ(CBL_EVENT_OPEN_INTRA(&ev, 1), 0);
  // Mode 1 tests without blocking and mode 0 waits. With flags 1 neither uses up the post, so both
  // succeed in a row.
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 1), 0) << "starts posted";
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 0), 0) << "and stays posted";
  EXPECT_EQ(CBL_EVENT_CLEAR(ev), 0);
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 1), 1007) << "a test of a clear event answers at once";
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 2), 1009);
  EXPECT_EQ(CBL_EVENT_CLOSE(ev), 0);

  ASSERT_EQ(CBL_EVENT_OPEN_INTRA(&ev, 0), 0);
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 1), 1007);
  EXPECT_EQ(CBL_EVENT_POST(ev), 0);
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 0), 0);
  EXPECT_EQ(CBL_EVENT_WAIT(ev, 0), 0) << "flags 0: a wait does not clear";
  EXPECT_EQ(CBL_EVENT_CLOSE(ev), 0);
}

// Shared by two waiting threads and the test: started counts threads about to wait, released those
// whose wait has returned.
struct Waiters {
  void* event;
  std::atomic<int> started{0};
  std::atomic<int> released{0};
};

TEST_F(Sync, AutoClearingEventReleasesOneWaiterPerPost) {
  // Static, so that the threads still have valid memory if a failed ASSERT leaves the case before
  // the joins. The counts are set to 0 by hand because a static keeps its values when the case is
  // repeated in one process.
  static Waiters w;
  w.started = 0;
  w.released = 0;
  ASSERT_EQ(CBL_EVENT_OPEN_INTRA(&w.event, 2), 0);
  Procedure waiter = [](void* p) -> int32_t {
    auto* w = static_cast<Waiters*>(p);
    // Reported before the wait, so the test knows only that the thread is about to wait. That is
    // enough: a post that comes first stays until a wait takes it.
    bump(w->started);
    int rc = CBL_EVENT_WAIT(w->event, 0);
    bump(w->released);
    return rc;
  };
  void* a = create(waiter, &w);
  void* b = create(waiter, &w);
  wait_for(w.started, 2);
  ASSERT_EQ(CBL_EVENT_POST(w.event), 0);
  wait_for(w.released, 1);
  // One waiter is through, so the event must be clear again. Had the post stayed, this test would
  // get 0 and the second waiter would have been let through as well.
  EXPECT_EQ(CBL_EVENT_WAIT(w.event, 1), 1007) << "the post was used up by one waiter";
  EXPECT_EQ(w.released.load(), 1);
  // Frees the second waiter; without this post its join would never return.
  ASSERT_EQ(CBL_EVENT_POST(w.event), 0);
  EXPECT_EQ(join(a), 0);
  EXPECT_EQ(join(b), 0);
  EXPECT_EQ(CBL_EVENT_CLOSE(w.event), 0);
}

// ---- Semaphores --------------------------------------------------------------------------------

TEST_F(Sync, SemaphoreCountsAndMaximum) {
  void* s = nullptr;
  EXPECT_EQ(CBL_SEMAPHORE_OPEN_INTRA(&s, 0, 2), 1009);
  // The second argument is the starting count and the third the flags.
  ASSERT_EQ(CBL_SEMAPHORE_OPEN_INTRA(&s, 0, 1), 0);
  EXPECT_EQ(CBL_SEMAPHORE_RELEASE(s), 1010) << "flags 1: the maximum is the count, 0";
  EXPECT_EQ(CBL_SEMAPHORE_CLOSE(s), 0);

  ASSERT_EQ(CBL_SEMAPHORE_OPEN_INTRA(&s, 1, 0), 0);
  // The count starts at 1: this acquire takes it to 0, so the next try finds no unit and answers
  // 1010 without blocking.
  EXPECT_EQ(CBL_SEMAPHORE_ACQUIRE(s, 1), 0);
  EXPECT_EQ(CBL_SEMAPHORE_ACQUIRE(s, 1), 1010);
  EXPECT_EQ(CBL_SEMAPHORE_ACQUIRE(s, 3), 1009);
  // Two releases take the count from 0 to 2, past the 1 it was opened with, which flags 1 would
  // have refused.
  EXPECT_EQ(CBL_SEMAPHORE_RELEASE(s), 0);
  EXPECT_EQ(CBL_SEMAPHORE_RELEASE(s), 0) << "flags 0: no maximum to speak of";
  EXPECT_EQ(CBL_SEMAPHORE_CLOSE(s), 0);
}

struct Blocked {
  void* handle;
  std::atomic<int> started{0};
};

TEST_F(Sync, BlockedAcquireGoesOnAfterRelease) {
  static Blocked b;
  b.started = 0;
  ASSERT_EQ(CBL_SEMAPHORE_OPEN_INTRA(&b.handle, 0, 0), 0);
  void* t = create([](void* p) -> int32_t {
    auto* b = static_cast<Blocked*>(p);
    // The release may come before or after the thread blocks in its acquire. The result is the
    // same, since the test's own try is made before the release and the next one after the join.
    bump(b->started);
    return CBL_SEMAPHORE_ACQUIRE(b->handle, 0);
  }, &b);
  wait_for(b.started);
  EXPECT_EQ(CBL_SEMAPHORE_ACQUIRE(b.handle, 1), 1010);
  ASSERT_EQ(CBL_SEMAPHORE_RELEASE(b.handle), 0);
  EXPECT_EQ(join(t), 0);
  // The count went from 0 to 1 with the release and back to 0 with the waiter's acquire, so
  // nothing is left to take.
  EXPECT_EQ(CBL_SEMAPHORE_ACQUIRE(b.handle, 1), 1010) << "the waiter took the unit";
  EXPECT_EQ(CBL_SEMAPHORE_CLOSE(b.handle), 0);
}

// ---- Mutexes -----------------------------------------------------------------------------------

int try_elsewhere(void* mutex) {
  // Tries the mutex from a thread that holds nothing and gives the acquire's code. Both 0 and 1001
  // mean that it was taken, so it is released on that same thread before it ends; otherwise the
  // probe itself would leave the mutex abandoned.
  return on_other_thread([&] {
    int rc = CBL_MUTEX_ACQUIRE(mutex, 1);
    if (rc == 0 || rc == 1001) CBL_MUTEX_RELEASE(mutex);
    return rc;
  });
}

TEST_F(Sync, MutexIsRecursiveForItsHolderOnly) {
  void* m = nullptr;
  EXPECT_EQ(CBL_MUTEX_OPEN_INTRA(&m, 2), 1009);
  ASSERT_EQ(CBL_MUTEX_OPEN_INTRA(&m, 0), 0);
  // Two acquisitions by one thread, one waiting and one trying, so two releases are needed. After
  // the first, another thread still gets 1010; after the second, a third release is refused with
  // 1006.
  ASSERT_EQ(CBL_MUTEX_ACQUIRE(m, 0), 0);
  ASSERT_EQ(CBL_MUTEX_ACQUIRE(m, 1), 0);
  EXPECT_EQ(CBL_MUTEX_CLOSE(m), 1006) << "held by the caller";
  // The refused release must not lower the holder's count: both of the holder's own releases below
  // still succeed.
  EXPECT_EQ(on_other_thread([&] { return CBL_MUTEX_RELEASE(m); }), 1006) << "not the holder";
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 0);
  EXPECT_EQ(try_elsewhere(m), 1010) << "one acquisition is still held";
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 0);
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 1006) << "nothing left to release";
  EXPECT_EQ(try_elsewhere(m), 0);
  EXPECT_EQ(CBL_MUTEX_CLOSE(m), 0);
}

TEST_F(Sync, MutexAcquiredAtOpenIsReleasedLikeAnyOther) {
  void* m = nullptr;
  // Flags 1 opens the mutex already held once by the caller, so a single release frees it.
  ASSERT_EQ(CBL_MUTEX_OPEN_INTRA(&m, 1), 0);
  EXPECT_EQ(try_elsewhere(m), 1010);
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 0);
  EXPECT_EQ(try_elsewhere(m), 0);
  EXPECT_EQ(CBL_MUTEX_CLOSE(m), 0);
}

TEST_F(Sync, MutexHeldAtAThreadsEndIsReleased) {
  // Static, so that the lambda can reach it without a capture; only a captureless lambda converts
  // to a Procedure.
  static void* m;
  ASSERT_EQ(CBL_MUTEX_OPEN_INTRA(&m, 0), 0);
  // Bit 2: no report of the objects the thread still holds as it ends.
  void* t = create([](void*) -> int32_t { return CBL_MUTEX_ACQUIRE(m, 0); }, nullptr, 0x5);
  EXPECT_EQ(join(t), 0);
  // The answer is 0 and not 1001: the end of a thread created by the routines releases the mutex
  // in good order. The next case shows the other outcome.
  EXPECT_EQ(CBL_MUTEX_ACQUIRE(m, 1), 0);
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 0);
  EXPECT_EQ(CBL_MUTEX_CLOSE(m), 0);
}

TEST_F(Sync, MutexOfAThreadThatEndedUntidiedIsTakenAsAbandoned) {
  void* m = nullptr;
  ASSERT_EQ(CBL_MUTEX_OPEN_INTRA(&m, 0), 0);
  // This thread was not started by the run time and ends without releasing, so the mutex is left
  // with a holder that no longer exists.
  EXPECT_EQ(on_other_thread([&] { return CBL_MUTEX_ACQUIRE(m, 0); }), 0);
  // 1001 reports the dead holder but still gives the mutex to the caller. The try from another
  // thread proves it, and one release is enough to free it.
  EXPECT_EQ(CBL_MUTEX_ACQUIRE(m, 1), 1001) << "abandoned, and taken";
  EXPECT_EQ(try_elsewhere(m), 1010);
  EXPECT_EQ(CBL_MUTEX_RELEASE(m), 0);
  EXPECT_EQ(CBL_MUTEX_CLOSE(m), 0);
}

// ---- Monitors ----------------------------------------------------------------------------------

TEST_F(Sync, MonitorRefusesToLetGoOfAHoldTheCallerLacks) {
  void* mon = nullptr;
  EXPECT_EQ(CBL_MONITOR_OPEN_INTRA(&mon, 2), 1009);
  ASSERT_EQ(CBL_MONITOR_OPEN_INTRA(&mon, 0), 0);
  EXPECT_EQ(CBL_MONITOR_UNREAD(mon), 1006);
  EXPECT_EQ(CBL_MONITOR_UNWRITE(mon), 1006);
  EXPECT_EQ(CBL_MONITOR_BROWSE_TO_READ(mon), 1006);
  EXPECT_EQ(CBL_MONITOR_RELEASE(mon), 1006);
  // The refused calls above must leave the monitor's state alone. A write from another thread
  // would block or fail if one of them had left a hold or a wrong count.
  EXPECT_EQ(on_other_thread([&] {
              int rc = CBL_MONITOR_WRITE(mon);
              return rc ? rc : CBL_MONITOR_UNWRITE(mon);
            }),
            0)
      << "the monitor was not touched: a writer enters at once";
  EXPECT_EQ(CBL_MONITOR_CLOSE(mon), 0);
}

// The steps share one signature, so a table row names the routines themselves, to be called in
// order by one thread.
struct MonitorSequence {
  const char* name;
  std::vector<int (*)(void*)> steps;
};

class MonitorSequences : public Sync, public testing::WithParamInterface<MonitorSequence> {};

// Each sequence ends holding nothing: the monitor closes, which needs it free and not listed as
// held by the caller.
TEST_P(MonitorSequences, LeaveNothingHeld) {
  void* mon = nullptr;
  ASSERT_EQ(CBL_MONITOR_OPEN_INTRA(&mon, 1), 0);
  // Stops at the first refusal, because each step relies on the hold that the step before it left.
  for (auto step : GetParam().steps) ASSERT_EQ(step(mon), 0);
  EXPECT_EQ(CBL_MONITOR_RELEASE(mon), 1006) << "no entry left";
  EXPECT_EQ(CBL_MONITOR_CLOSE(mon), 0);
}

// In Conversions one hold changes from write to browse to read and is let go by the call for its
// last kind. NestedWrites enters twice and so needs two unwrites. The Release rows show that
// CBL_MONITOR_RELEASE lets go of a hold of whichever kind.
const MonitorSequence kMonitorSequences[] = {
    {"Conversions", {CBL_MONITOR_WRITE, CBL_MONITOR_WRITE_TO_BROWSE, CBL_MONITOR_BROWSE_TO_READ,
                     CBL_MONITOR_UNREAD}},
    {"BrowseToWrite", {CBL_MONITOR_BROWSE, CBL_MONITOR_BROWSE_TO_WRITE, CBL_MONITOR_UNWRITE}},
    {"NestedWrites", {CBL_MONITOR_WRITE, CBL_MONITOR_WRITE, CBL_MONITOR_UNWRITE, CBL_MONITOR_UNWRITE}},
    {"ReleaseRead", {CBL_MONITOR_READ, CBL_MONITOR_RELEASE}},
    {"ReleaseWrite", {CBL_MONITOR_WRITE, CBL_MONITOR_RELEASE}},
    {"ReleaseBrowse", {CBL_MONITOR_BROWSE, CBL_MONITOR_RELEASE}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, MonitorSequences, testing::ValuesIn(kMonitorSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sync, MonitorHeldIsNotClosed) {
  void* mon = nullptr;
  ASSERT_EQ(CBL_MONITOR_OPEN_INTRA(&mon, 0), 0);
  // A single read hold is enough to refuse a close with 1006, from the reader and from another
  // thread alike. After the unread the same close succeeds.
  ASSERT_EQ(CBL_MONITOR_READ(mon), 0);
  EXPECT_EQ(CBL_MONITOR_CLOSE(mon), 1006) << "held by the caller";
  EXPECT_EQ(on_other_thread([&] { return CBL_MONITOR_CLOSE(mon); }), 1006) << "held by another";
  EXPECT_EQ(CBL_MONITOR_UNREAD(mon), 0);
  EXPECT_EQ(CBL_MONITOR_CLOSE(mon), 0);
}

// ---- Handles -----------------------------------------------------------------------------------

struct Family {
  // Also the suffix of the generated test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  int (*open)(void** handle);
  int (*close)(void* handle);
  // A routine that checks its handle first. It is called here only on handles that must be
  // refused, so nothing it takes has to be given back.
  int (*use)(void* handle);
  SyncFamily* family;
  int busy;  // the close's answer while another routine is at work on the handle
};

// Lambdas fill in the opening arguments so that the four families fit one signature. The first two
// rows also serve as the foreign objects in the handle test, so they must stay of different
// families.
const Family kFamilies[] = {
    {"Event", [](void** h) { return CBL_EVENT_OPEN_INTRA(h, 0); }, CBL_EVENT_CLOSE, CBL_EVENT_POST,
     &cb_event_family, 1007},
    {"Semaphore", [](void** h) { return CBL_SEMAPHORE_OPEN_INTRA(h, 0, 0); }, CBL_SEMAPHORE_CLOSE,
     CBL_SEMAPHORE_RELEASE, &cb_semaphore_family, 1010},
    {"Mutex", [](void** h) { return CBL_MUTEX_OPEN_INTRA(h, 0); }, CBL_MUTEX_CLOSE,
     [](void* h) { return CBL_MUTEX_ACQUIRE(h, 1); }, &cb_mutex_family, 1007},
    {"Monitor", [](void** h) { return CBL_MONITOR_OPEN_INTRA(h, 0); }, CBL_MONITOR_CLOSE,
     CBL_MONITOR_READ, &cb_monitor_family, 1006},
};

class Handles : public Sync, public testing::WithParamInterface<Family> {};

TEST_P(Handles, ClosedUnknownAndForeignHandlesAreRefused) {
  const Family& f = GetParam();
  void* h = nullptr;
  ASSERT_EQ(f.open(&h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.close(h), 0);
  // A handle that was once valid answers 1002. An address no open ever gave, a null or another
  // family's handle answers 1001.
  EXPECT_EQ(f.close(h), 1002);
  EXPECT_EQ(f.use(h), 1002);
  char arbitrary[128] = {};
  EXPECT_EQ(f.use(arbitrary), 1001);
  EXPECT_EQ(f.close(nullptr), 1001);
  // A handle of another family is not one of this family's.
  const Family& other = f.open == kFamilies[0].open ? kFamilies[1] : kFamilies[0];
  // The event family is tried with a semaphore, the other three with an event. The foreign object
  // must come through the refused call unharmed, so its own close still succeeds.
  void* foreign = nullptr;
  ASSERT_EQ(other.open(&foreign), 0);
  EXPECT_EQ(f.use(foreign), 1001);
  EXPECT_EQ(other.close(foreign), 0);
}

// A routine that has passed the handle check but is not yet a waiter of the object (entered here
// as the routines enter) keeps the block from a close on another thread.
TEST_P(Handles, CloseWhileAnotherRoutineIsAtWorkIsRefused) {
  const Family& f = GetParam();
  void* h = nullptr;
  ASSERT_EQ(f.open(&h), 0);
  {
    ASSERT_EQ(sync_enter(f.family, h), 0);
    // The use lasts until the end of this inner block. Only then can the close below succeed,
    // which also shows that the refused close left the object open.
    SyncUse use(f.family, static_cast<SyncLink*>(h));
    EXPECT_EQ(on_other_thread([&] { return f.close(h); }), f.busy);
  }
  EXPECT_EQ(f.close(h), 0);
  EXPECT_EQ(f.close(h), 1002);
}

TEST_P(Handles, TidyClosesWhatWasLeftOpen) {
  const Family& f = GetParam();
  // Two objects, so that the tidy has to go on past the first one it closes.
  void* h[2] = {};
  ASSERT_EQ(f.open(&h[0]), 0);
  ASSERT_EQ(f.open(&h[1]), 0);
  ASSERT_EQ(cobtidy(), 0);
  // The handles are tried in a new run unit: they must still be known as closed (1002), not as
  // unknown (1001).
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(f.close(h[0]), 1002);
  EXPECT_EQ(f.close(h[1]), 1002);
}

INSTANTIATE_TEST_SUITE_P(Families, Handles, testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Kills -------------------------------------------------------------------------------------

struct Victim {
  void* object;
  std::atomic<int> ready{0};
};

// Waits until the killed thread's handle is gone: it ended (a kill detaches it).
void wait_ended(void* handle) {
  // A killed thread that is still ending gives another code, such as 1003 for a detached thread,
  // so the loop yields and asks again until 1002. The value is not used.
  int32_t value;
  while (CBL_THREAD_WAIT(handle, &value) != 1002) CBL_THREAD_YIELD();
}

// The test's thread opens the object, the victim runs on a created thread and is killed, then the
// test's thread runs serves and close.
struct KillCase {
  const char* name;
  int (*open)(void** handle);
  Procedure victim;
  int (*serves)(void* object);  // the object still works for the test's thread
  int (*close)(void* handle);
};

const KillCase kKillCases[] = {
    {"Event", [](void** h) { return CBL_EVENT_OPEN_INTRA(h, 0); },
     [](void* p) -> int32_t {
       auto* v = static_cast<Victim*>(p);
       bump(v->ready);
       return CBL_EVENT_WAIT(v->object, 0);
     },
     [](void* h) {
       int rc = CBL_EVENT_POST(h);
       return rc ? rc : CBL_EVENT_WAIT(h, 1);
     },
     CBL_EVENT_CLOSE},
    {"Semaphore", [](void** h) { return CBL_SEMAPHORE_OPEN_INTRA(h, 0, 0); },
     [](void* p) -> int32_t {
       auto* v = static_cast<Victim*>(p);
       bump(v->ready);
       return CBL_SEMAPHORE_ACQUIRE(v->object, 0);
     },
     [](void* h) {
       // The release takes the count from 0 to 1 and the try takes that unit. If the killed waiter
       // had still been served, the try would answer 1010.
       int rc = CBL_SEMAPHORE_RELEASE(h);
       return rc ? rc : CBL_SEMAPHORE_ACQUIRE(h, 1);
     },
     CBL_SEMAPHORE_CLOSE},
    {"Mutex", [](void** h) {
       int rc = CBL_MUTEX_OPEN_INTRA(h, 1);  // held by the test's thread while the victim waits
       return rc;
     },
     [](void* p) -> int32_t {
       auto* v = static_cast<Victim*>(p);
       bump(v->ready);
       return CBL_MUTEX_ACQUIRE(v->object, 0);
     },
     [](void* h) {
       // Gives up the hold taken at the open, then takes the mutex again. A dead waiter that had
       // been handed the mutex would make the second step fail.
       int rc = CBL_MUTEX_RELEASE(h);
       if (rc) return rc;
       rc = CBL_MUTEX_ACQUIRE(h, 1);
       return rc ? rc : CBL_MUTEX_RELEASE(h);
     },
     CBL_MUTEX_CLOSE},
    {"HoldingAMutex", [](void** h) { return CBL_MUTEX_OPEN_INTRA(h, 0); },
     [](void* p) -> int32_t {
       auto* v = static_cast<Victim*>(p);
       if (int rc = CBL_MUTEX_ACQUIRE(v->object, 0)) return rc;
       // An event of the victim's own that nobody posts, so only the kill ends the wait. ready is
       // raised after the mutex is taken, so the kill finds the thread holding it. The event is
       // left open for the tidy.
       void* never = nullptr;
       CBL_EVENT_OPEN_INTRA(&never, 0);
       bump(v->ready);
       return CBL_EVENT_WAIT(never, 0);
     },
     [](void* h) {
       // Only 0 passes: the kill must have released the mutex, neither leaving it held (1010) nor
       // abandoned (1001).
       int rc = CBL_MUTEX_ACQUIRE(h, 1);
       return rc ? rc : CBL_MUTEX_RELEASE(h);
     },
     CBL_MUTEX_CLOSE},
};

class Kills : public Sync, public testing::WithParamInterface<KillCase> {};

TEST_P(Kills, KilledWaiterEndsAndTheObjectStillServes) {
  const KillCase& k = GetParam();
  static Victim v;
  v.ready = 0;
  ASSERT_EQ(k.open(&v.object), 0);
  void* t = create(k.victim, &v);
  wait_for(v.ready);
  ASSERT_EQ(CBL_THREAD_KILL(t), 0);
  // The object is tried only once the thread has gone; before that it could still be waiting on
  // the object or holding it.
  wait_ended(t);
  EXPECT_EQ(k.serves(v.object), 0);
  EXPECT_EQ(k.close(v.object), 0);
}

INSTANTIATE_TEST_SUITE_P(Objects, Kills, testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The C mutex -------------------------------------------------------------------------------

TEST_F(Sync, CMutexArgumentsAndKinds) {
  void* m = nullptr;
  EXPECT_EQ(cobsync_mutex_init(nullptr, 0), 2);
  EXPECT_EQ(cobsync_mutex_init(&m, 3), 2);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(cobsync_mutex_init(&m, 0), 0);
  // Init wants a null handle, which keeps it from overwriting a live mutex. A successful deinit
  // sets the handle back to null.
  EXPECT_EQ(cobsync_mutex_init(&m, 0), 2) << "the handle is set";
  EXPECT_EQ(cobsync_mutex_lock(&m, 2), 2) << "a critical section cannot be tried";
  EXPECT_EQ(cobsync_mutex_lock(&m, 1), 2);
  char arbitrary[64] = {};
  void* unknown = arbitrary;
  EXPECT_EQ(cobsync_mutex_lock(&unknown, 0), 2);
  EXPECT_EQ(cobsync_mutex_unlock(&unknown), 2);
  EXPECT_EQ(cobsync_mutex_deinit(&unknown), 2);
  EXPECT_EQ(cobsync_mutex_deinit(&m), 0);
  EXPECT_EQ(m, nullptr);
}

// The parameter is the mutex type given to cobsync_mutex_init.
class CMutexTypes : public Sync, public testing::WithParamInterface<int> {};

// The scheduler state of a thread of this process ('R', 'S', ...).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // one, hence the search from the end. For "12 (a) b) S 1" the last ')' is at index 8 and the
  // state at index 10. An unreadable file gives '?'.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

TEST_P(CMutexTypes, OnlyTheHolderUnlocks) {
  void* m = nullptr;
  ASSERT_EQ(cobsync_mutex_init(&m, GetParam()), 0);
  EXPECT_EQ(cobsync_mutex_unlock(&m), 9) << "not held";
  ASSERT_EQ(cobsync_mutex_lock(&m, 0), 0);
  EXPECT_EQ(on_other_thread([&] { return cobsync_mutex_unlock(&m); }), 9);
  // Lock mode 2 tries without blocking. It is asked only of type 2, since type 0 refuses that mode
  // as a bad argument.
  if (GetParam() == 2) {
    EXPECT_EQ(on_other_thread([&] { return cobsync_mutex_lock(&m, 2); }), 9) << "taken";
  }
  EXPECT_EQ(cobsync_mutex_unlock(&m), 0);
  if (GetParam() == 2) {
    // Lock and unlock run on the same thread, as only the holder may unlock.
    EXPECT_EQ(on_other_thread([&] {
                int rc = cobsync_mutex_lock(&m, 2);
                return rc ? rc : cobsync_mutex_unlock(&m);
              }),
              0);
  }
  EXPECT_EQ(cobsync_mutex_deinit(&m), 0);
}

// A deinit while another thread is taking the mutex, waiting for it or just let in, is refused:
// the block stays until that thread has let go of it.
TEST_P(CMutexTypes, DeinitWhileAnotherThreadTakesItIsRefused) {
  void* m = nullptr;
  ASSERT_EQ(cobsync_mutex_init(&m, GetParam()), 0);
  ASSERT_EQ(cobsync_mutex_lock(&m, 0), 0);
  std::atomic<int> started{0}, go{0};
  std::atomic<pid_t> tid{0};
  // The checks from here to the join are EXPECTs: an ASSERT would return with the thread still
  // joinable, and the destructor of std::thread would then end the process.
  std::thread taker([&] {
    // Stored before started is raised, so the test never looks up a thread id of 0. The kernel's
    // id is the one that names the thread's directory under /proc.
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    bump(started);
    EXPECT_EQ(cobsync_mutex_lock(&m, 0), 0);
    // Keeps the mutex until the test has tried its deinit, so the refusal does not depend on how
    // far the taker has come.
    wait_for(go);
    EXPECT_EQ(cobsync_mutex_unlock(&m), 0);
  });
  wait_for(started);
  // Once the taker sleeps it is waiting inside the lock call: the mutex is held here.
  while (thread_state(tid) != 'S') sched_yield();
  EXPECT_EQ(cobsync_mutex_unlock(&m), 0);
  EXPECT_EQ(cobsync_mutex_deinit(&m), 9);
  // The refused deinit must leave the handle set, because the taker still unlocks through it.
  EXPECT_NE(m, nullptr);
  bump(go);
  taker.join();
  EXPECT_EQ(cobsync_mutex_deinit(&m), 0);
}

// Types 0, 1 and 2 are the ones init accepts; 3 is refused above.
INSTANTIATE_TEST_SUITE_P(Types, CMutexTypes, testing::Values(0, 1, 2));

}  // namespace
