// Tests of wait lists, monitors, conditions and run-time mutexes, and of the lists that hold the
// conditions and mutexes for the thread reset.
//
// Threads are ordered only through latches, joins and the monitors' waiting counters (read under
// the monitor's critical section); nothing depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "rts/core/owcond.h"
#include "rts/core/owthred.h"
#include "rts/core/rtcond.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtsymon.h"
#include "testing/sanitizer.h"

namespace {

// The thread sanitizer keeps a lock's holder across its re-initialisation and reports the next
// entry as a double lock; re-initialising a lock a vanished thread held is what these tests do.
#define SKIP_VANISHED_HOLDER_UNDER_TSAN()                                               \
  do {                                                                                  \
    if (kThreadSanitizer) GTEST_SKIP() << "re-initialised lock of a vanished holder"; \
  } while (0)

// --- Helpers ---

// A thread that runs posted tasks in order; done() counts finished tasks.
class Actor {
 public:
  Actor() : s_(std::make_shared<Shared>()) {
    thread_ = std::thread([s = s_] {
      s->record = ow_thread_record_get();
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> lk(s->mu);
          s->cv.wait(lk, [&] { return s->stop || !s->tasks.empty(); });
          if (s->tasks.empty()) return;
          task = std::move(s->tasks.front());
          s->tasks.pop_front();
        }
        task();
        {
          std::lock_guard<std::mutex> lk(s->mu);
          ++s->done;
        }
        s->cv.notify_all();
      }
    });
    post([] {});
    wait_done(1);
  }
  ~Actor() { stop(); }

  // Queues f; returns its ordinal, the start-up task being 1.
  int post(std::function<void()> f) {
    int n;
    {
      std::lock_guard<std::mutex> lk(s_->mu);
      s_->tasks.push_back(std::move(f));
      n = ++s_->posted;
    }
    s_->cv.notify_all();
    return n;
  }
  // Waits until n tasks (the start-up task included) have finished.
  void wait_done(int n) {
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->done >= n; });
  }
  int done() {
    std::lock_guard<std::mutex> lk(s_->mu);
    return s_->done;
  }
  // Runs f on the actor and waits for it.
  void run(std::function<void()> f) { wait_done(post(std::move(f))); }
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lk(s_->mu);
      s_->stop = true;
    }
    s_->cv.notify_all();
    // A failed test may leave the actor blocked for good; do not hang on it.
    if (testing::Test::HasFailure()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  ThreadRecord* record() const { return s_->record; }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int done = 0;
    int posted = 0;
    bool stop = false;
    ThreadRecord* record = nullptr;
  };
  std::shared_ptr<Shared> s_;
  std::thread thread_;
};

MonitorState snap(Monitor* m) {
  m->ops->enter(m);
  MonitorState s = *m->state;
  m->ops->leave(m);
  return s;
}

// Polls the monitor's state under its critical section until pred holds; returns that state.
template <typename P>
MonitorState wait_state(Monitor* m, P pred) {
  for (;;) {
    m->ops->enter(m);
    MonitorState s = *m->state;
    m->ops->leave(m);
    if (pred(s)) return s;
    std::this_thread::yield();
  }
}

void expect_free(Monitor* m) {
  MonitorState s = snap(m);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.write_depth, 0u);
  EXPECT_EQ(s.browse_depth, 0u);
  EXPECT_EQ(s.owner, nullptr);
}

// A monitor in a slot, destroyed at the end of the test.
class MonitorTest : public testing::Test {
 protected:
  void make(uint32_t flags = 0) {
    destroy();
    ASSERT_EQ(rt_monitor_create(&slot_, flags), 0);
    m_ = slot_;
  }
  void destroy() {
    if (slot_) rt_monitor_destroy(&slot_, 0);
    m_ = nullptr;
  }
  void SetUp() override { make(); }
  void TearDown() override {
    if (!HasFailure()) destroy();
  }
  Monitor* slot_ = nullptr;
  Monitor* m_ = nullptr;
};

// --- Nested holds ---

enum class Op { Read, Unread, Write, Unwrite, Browse, Unbrowse, Release };

void apply(Monitor* m, Op op) {
  switch (op) {
    case Op::Read: op_monitor_read(m); break;
    case Op::Unread: op_monitor_unread(m); break;
    case Op::Write: op_monitor_write(m); break;
    case Op::Unwrite: op_monitor_unwrite(m); break;
    case Op::Browse: op_monitor_browse(m); break;
    case Op::Unbrowse: op_monitor_unbrowse(m); break;
    case Op::Release: op_monitor_release(m); break;
  }
}

struct NestCase {
  const char* name;
  std::vector<Op> holds;
  std::vector<Op> releases;
  int32_t count;          // after the holds
  uint32_t write_depth;
  uint32_t browse_depth;
};

TEST_F(MonitorTest, NestedHoldsNeedAsManyReleasesBeforeAWriterGetsIn) {
  const NestCase cases[] = {
      {"write read browse write, each kind",
       {Op::Write, Op::Read, Op::Browse, Op::Write},
       {Op::Unread, Op::Unbrowse, Op::Unwrite, Op::Unwrite},
       -1, 4, 0},
      {"write read browse write, release",
       {Op::Write, Op::Read, Op::Browse, Op::Write},
       {Op::Release, Op::Release, Op::Release, Op::Release},
       -1, 4, 0},
      {"browse read, each kind", {Op::Browse, Op::Read}, {Op::Unread, Op::Unbrowse}, 2, 0, 2},
      {"browse browse read, release",
       {Op::Browse, Op::Browse, Op::Read},
       {Op::Release, Op::Release, Op::Release},
       3, 0, 3},
      {"read read, unread", {Op::Read, Op::Read}, {Op::Unread, Op::Unread}, 2, 0, 0},
      {"read read, release", {Op::Read, Op::Read}, {Op::Release, Op::Release}, 2, 0, 0},
  };
  for (const NestCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    for (Op op : c.holds) apply(m_, op);
    MonitorState s = snap(m_);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.write_depth, c.write_depth);
    EXPECT_EQ(s.browse_depth, c.browse_depth);

    Actor writer;
    std::atomic<bool> wrote{false};
    writer.post([&] {
      op_monitor_write(m_);
      wrote = true;
      op_monitor_unwrite(m_);
    });
    wait_state(m_, [](const MonitorState& st) { return st.waiting_writers == 1; });
    for (size_t i = 0; i + 1 < c.releases.size(); ++i) {
      apply(m_, c.releases[i]);
      s = snap(m_);
      EXPECT_EQ(s.waiting_writers, 1u) << "after release " << i;
      EXPECT_NE(s.count, 0) << "after release " << i;
      EXPECT_FALSE(wrote) << "after release " << i;
    }
    apply(m_, c.releases.back());
    writer.wait_done(2);
    EXPECT_TRUE(wrote);
    writer.stop();
    expect_free(m_);
    if (HasFailure()) return;
  }
}

TEST_F(MonitorTest, BrowseReadUnreadUnbrowseLeavesTheMonitorFree) {
  op_monitor_browse(m_);
  op_monitor_read(m_);
  op_monitor_unread(m_);
  MonitorState s = snap(m_);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.browse_depth, 1u);
  op_monitor_unbrowse(m_);
  expect_free(m_);
  // Another thread may browse now.
  Actor a;
  a.run([&] {
    op_monitor_browse(m_);
    op_monitor_unbrowse(m_);
  });
  expect_free(m_);
}

TEST_F(MonitorTest, ReleaseOfAPlainReadBesideAnotherThreadsBrowseIsAnUnread) {
  Actor browser;
  browser.run([&] { op_monitor_browse(m_); });
  op_monitor_read(m_);
  op_monitor_release(m_);  // mine is a read: the browse hold of the other thread stays
  MonitorState s = snap(m_);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.browse_depth, 1u);
  EXPECT_EQ(s.owner, browser.record());
  browser.run([&] { op_monitor_release(m_); });
  expect_free(m_);
}

// --- Preference ---

struct PrefCase {
  const char* name;
  uint32_t flags;
  bool reader_waits;
};

TEST_F(MonitorTest, NewReaderWhileAWriterWaitsFollowsThePreference) {
  const PrefCase cases[] = {
      {"default", 0, true},
      {"writer preference", kMonWriterPref, true},
      {"reader preference", kMonReaderPref, false},
  };
  for (const PrefCase& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.flags);
    op_monitor_read(m_);
    Actor writer, reader;
    std::vector<char> order;
    std::mutex order_mu;
    auto note = [&](char who) {
      std::lock_guard<std::mutex> lk(order_mu);
      order.push_back(who);
    };
    writer.post([&] {
      op_monitor_write(m_);
      note('W');
      op_monitor_unwrite(m_);
    });
    wait_state(m_, [](const MonitorState& st) { return st.waiting_writers == 1; });
    reader.post([&] {
      op_monitor_read(m_);
      note('R');
      op_monitor_unread(m_);
    });
    // Either the reader queues or it has entered (and maybe already left).
    MonitorState s = wait_state(m_, [&](const MonitorState& st) {
      return st.waiting_readers == 1 || reader.done() == 2 || st.count == 2;
    });
    EXPECT_EQ(s.waiting_readers == 1, c.reader_waits);
    op_monitor_unread(m_);
    writer.wait_done(2);
    reader.wait_done(2);
    writer.stop();
    reader.stop();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], c.reader_waits ? 'W' : 'R');
    expect_free(m_);
    if (HasFailure()) return;
  }
}

// --- Browse ---

TEST_F(MonitorTest, SecondBrowserWaitsWhilePlainReadersEnter) {
  Actor first, second, reader;
  first.run([&] { op_monitor_browse(m_); });
  second.post([&] { op_monitor_browse(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_readers == 1; });
  reader.post([&] { op_monitor_read(m_); });
  MonitorState s = wait_state(m_, [&](const MonitorState& st) {
    return st.waiting_readers == 2 || st.count == 2;
  });
  EXPECT_EQ(s.count, 2) << "a plain reader must enter beside a browse hold";
  EXPECT_EQ(s.owner, first.record());
  reader.wait_done(2);
  // The first browser leaves; the waiting one gets in while the reader still holds.
  first.run([&] { op_monitor_unbrowse(m_); });
  s = wait_state(m_, [&](const MonitorState& st) { return st.owner == second.record(); });
  EXPECT_EQ(s.browse_depth, 1u);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.waiting_readers, 0u);
  second.wait_done(2);
  second.run([&] { op_monitor_unbrowse(m_); });
  reader.run([&] { op_monitor_unread(m_); });
  expect_free(m_);
}

TEST_F(MonitorTest, WaitingBrowserEntersWhenTheLastHolderIsTheFirstBrowser) {
  // First browser and a reader hold; the reader leaves first, then the browser: the waiting
  // browser must still be woken.
  Actor first, second, reader;
  first.run([&] { op_monitor_browse(m_); });
  reader.run([&] { op_monitor_read(m_); });
  second.post([&] { op_monitor_browse(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_readers == 1; });
  reader.run([&] { op_monitor_unread(m_); });
  first.run([&] { op_monitor_unbrowse(m_); });
  second.wait_done(2);
  EXPECT_EQ(snap(m_).owner, second.record());
  second.run([&] { op_monitor_unbrowse(m_); });
  expect_free(m_);
}

// --- Conversions ---

TEST_F(MonitorTest, WriteToBrowseOnANestedWriteChangesNothing) {
  op_monitor_write(m_);
  op_monitor_write(m_);
  Actor reader;
  reader.post([&] { op_monitor_read(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_readers == 1; });
  op_monitor_write_to_browse(m_);
  MonitorState s = snap(m_);
  EXPECT_EQ(s.write_depth, 2u);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(s.browse_depth, 0u);
  EXPECT_EQ(s.waiting_readers, 1u);
  op_monitor_unwrite(m_);
  op_monitor_unwrite(m_);
  reader.wait_done(2);
  reader.run([&] { op_monitor_unread(m_); });
  expect_free(m_);
}

TEST_F(MonitorTest, WriteToBrowseAtDepthOneLetsWaitingReadersInButNotBrowsers) {
  op_monitor_write(m_);
  Actor reader, browser;
  reader.post([&] { op_monitor_read(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_readers == 1; });
  browser.post([&] { op_monitor_browse(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_readers == 2; });
  op_monitor_write_to_browse(m_);
  MonitorState s = wait_state(m_, [](const MonitorState& st) { return st.count == 2; });
  EXPECT_EQ(s.write_depth, 0u);
  EXPECT_EQ(s.browse_depth, 1u);
  EXPECT_EQ(s.owner, ow_thread_record_get());
  EXPECT_EQ(s.waiting_readers, 1u) << "the browser must wait again";
  reader.wait_done(2);
  // Leaving the browse hold while the reader stays lets the browser in.
  op_monitor_unbrowse(m_);
  browser.wait_done(2);
  s = snap(m_);
  EXPECT_EQ(s.owner, browser.record());
  EXPECT_EQ(s.count, 2);
  browser.run([&] { op_monitor_unbrowse(m_); });
  reader.run([&] { op_monitor_unread(m_); });
  expect_free(m_);
}

TEST_F(MonitorTest, UpgradesByAWriterChangeNothing) {
  struct Case {
    const char* name;
    void (*upgrade)(Monitor*);
  } const ups[] = {{"read to write", op_monitor_read_to_write},
                   {"browse to write", op_monitor_browse_to_write}};
  for (const Case& c : ups) {
    for (uint32_t depth : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
      for (uint32_t i = 0; i < depth; ++i) op_monitor_write(m_);
      c.upgrade(m_);
      MonitorState s = snap(m_);
      EXPECT_EQ(s.write_depth, depth);
      EXPECT_EQ(s.count, -1);
      EXPECT_EQ(s.browse_depth, 0u);
      EXPECT_EQ(s.owner, ow_thread_record_get());
      for (uint32_t i = 0; i < depth; ++i) op_monitor_unwrite(m_);
      expect_free(m_);
    }
  }
}

TEST_F(MonitorTest, ReadToWriteWaitsForOtherReadersAndGoesBeforeAWaitingWriter) {
  Actor upgrader, reader, writer;
  upgrader.run([&] { op_monitor_read(m_); });
  reader.run([&] { op_monitor_read(m_); });
  writer.post([&] { op_monitor_write(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_writers == 1; });
  upgrader.post([&] { op_monitor_read_to_write(m_); });
  MonitorState s = wait_state(m_, [](const MonitorState& st) { return st.waiting_upgraders == 1; });
  EXPECT_EQ(s.count, 1) << "the other reader still holds";
  EXPECT_EQ(s.waiting_writers, 2u);
  reader.run([&] { op_monitor_unread(m_); });
  upgrader.wait_done(3);
  s = snap(m_);
  EXPECT_EQ(s.owner, upgrader.record());
  EXPECT_EQ(s.write_depth, 1u);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(s.waiting_writers, 1u) << "the plain writer still waits";
  EXPECT_EQ(s.waiting_upgraders, 0u);
  upgrader.run([&] { op_monitor_unwrite(m_); });
  writer.wait_done(2);
  EXPECT_EQ(snap(m_).owner, writer.record());
  writer.run([&] { op_monitor_unwrite(m_); });
  expect_free(m_);
}

TEST_F(MonitorTest, BrowseToWriteWaitsForReadersThenKeepsTheDepth) {
  Actor browser, reader;
  browser.run([&] {
    op_monitor_browse(m_);
    op_monitor_browse(m_);
  });
  reader.run([&] { op_monitor_read(m_); });
  browser.post([&] { op_monitor_browse_to_write(m_); });
  MonitorState s = wait_state(m_, [](const MonitorState& st) { return st.waiting_writers == 1; });
  EXPECT_EQ(s.count, 1);
  reader.run([&] { op_monitor_unread(m_); });
  browser.wait_done(3);
  s = snap(m_);
  EXPECT_EQ(s.write_depth, 2u);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(s.browse_depth, 0u);
  EXPECT_EQ(s.owner, browser.record());
  browser.run([&] {
    op_monitor_release(m_);
    op_monitor_release(m_);
  });
  expect_free(m_);
}

// --- Create, destroy, reset ---

// A browser waiting to write for the last reader, which then asks to write too: the browser goes
// first (the reader's upgrade waits for the browse hold to end), and the reader follows.
TEST_F(MonitorTest, AReaderUpgradingBesideAnUpgradingBrowserLetsTheBrowserGoFirst) {
  Actor browser, reader;
  browser.run([&] { op_monitor_browse(m_); });
  reader.run([&] { op_monitor_read(m_); });
  int upgraded = browser.post([&] { op_monitor_browse_to_write(m_); });
  wait_state(m_, [](const MonitorState& st) { return st.waiting_writers == 1; });
  int reader_upgraded = reader.post([&] { op_monitor_read_to_write(m_); });
  browser.wait_done(upgraded);
  MonitorState s = snap(m_);
  EXPECT_EQ(s.owner, browser.record());
  EXPECT_EQ(s.write_depth, 1u);
  browser.run([&] { op_monitor_unwrite(m_); });
  reader.wait_done(reader_upgraded);
  s = snap(m_);
  EXPECT_EQ(s.owner, reader.record());
  EXPECT_EQ(s.count, -1);
  reader.run([&] { op_monitor_unwrite(m_); });
  expect_free(m_);
}

TEST_F(MonitorTest, CreateAndDestroyWithNoErrorFlag) {
  Monitor* before = slot_;
  EXPECT_EQ(rt_monitor_create(&slot_, kMonNoError), 0);
  EXPECT_EQ(slot_, before);
  EXPECT_EQ(rt_monitor_create(&slot_, kMonNoError | kMonReaderPref), 0);
  EXPECT_EQ(slot_, before);
  EXPECT_EQ(snap(slot_).flags, kMonWriterPref);
  Monitor* empty = nullptr;
  EXPECT_EQ(rt_monitor_destroy(&empty, kMonNoError), 0);
  EXPECT_EQ(empty, nullptr);
}

TEST(MonitorFlags, CreateKeepsPreferenceAndUnlistedBits) {
  struct Case {
    uint32_t in, out;
  } const cases[] = {{0, kMonWriterPref},
                     {kMonReaderPref, kMonReaderPref},
                     {kMonWriterPref, kMonWriterPref},
                     {kMonNoError | kMonReaderPref, kMonReaderPref},
                     {kMonUnlisted, kMonUnlisted | kMonWriterPref}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Monitor* slot = nullptr;
    ASSERT_EQ(rt_monitor_create(&slot, c.in), 0);
    EXPECT_EQ(slot->state, &slot->s);
    EXPECT_EQ(slot->state->flags, c.out);
    EXPECT_EQ(rt_monitor_destroy(&slot, 0), 0);
    EXPECT_EQ(slot, nullptr);
  }
}

using MonitorDeathTest = MonitorTest;

TEST_F(MonitorDeathTest, CreateOnATakenSlotIsError108) {
  EXPECT_EXIT(rt_monitor_create(&slot_, 0), testing::ExitedWithCode(32), "error code: 108,");
}

TEST_F(MonitorDeathTest, DestroyOfAnEmptySlotIsError108) {
  Monitor* empty = nullptr;
  EXPECT_EXIT(rt_monitor_destroy(&empty, 0), testing::ExitedWithCode(32), "error code: 108,");
}

TEST_F(MonitorDeathTest, ResetOfAnEmptySlotIsInternalError200) {
  Monitor* empty = nullptr;
  EXPECT_EXIT(rt_monitor_reset(&empty), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*rtsymon.*436");
}

TEST_F(MonitorTest, ResetAllFreesAListedMonitorWhoseWriterVanished) {
  {
    Actor gone;
    gone.run([&] {
      op_monitor_write(m_);
      op_monitor_read(m_);
    });
  }
  EXPECT_EQ(snap(m_).write_depth, 2u);
  rt_monitor_reset_all();
  MonitorState s = snap(m_);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.write_depth, 0u);
  EXPECT_EQ(s.browse_depth, 0u);
  EXPECT_EQ(s.waiting_writers + s.waiting_readers + s.waiting_upgraders, 0u);
  EXPECT_EQ(s.flags, kMonWriterPref);
  // Another thread gets write and read at once.
  Actor next;
  next.post([&] {
    op_monitor_write(m_);
    op_monitor_unwrite(m_);
    op_monitor_read(m_);
    op_monitor_unread(m_);
  });
  s = wait_state(m_, [&](const MonitorState& st) { return st.waiting_writers + st.waiting_readers > 0 || next.done() == 2; });
  EXPECT_EQ(s.waiting_writers + s.waiting_readers, 0u);
  next.wait_done(2);
  EXPECT_EQ(snap(m_).count, 0);
}

TEST_F(MonitorTest, ResetAllLeavesUnlistedMonitorsAlone) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool reset;
  } const cases[] = {{"listed", kMonReaderPref, true}, {"unlisted", kMonUnlisted, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.flags);
    op_monitor_write(m_);
    op_monitor_browse(m_);
    uint32_t flags = snap(m_).flags;
    rt_monitor_reset_all();
    MonitorState s = snap(m_);
    EXPECT_EQ(s.write_depth, c.reset ? 0u : 2u);
    EXPECT_EQ(s.count, c.reset ? 0 : -1);
    EXPECT_EQ(s.flags, flags);
    EXPECT_EQ(s.owner, ow_thread_record_get()) << "the owner pair is kept";
    if (!c.reset) {
      op_monitor_release(m_);
      op_monitor_release(m_);
    }
    // The reset monitor works as a fresh one.
    op_monitor_write(m_);
    op_monitor_unwrite(m_);
    expect_free(m_);
  }
}

TEST_F(MonitorTest, ResetOfOneUnlistedMonitorKeepsOnlyThePreferenceBits) {
  make(kMonUnlisted | kMonReaderPref);
  op_monitor_read(m_);
  op_monitor_read(m_);
  rt_monitor_reset(&slot_);
  MonitorState s = snap(m_);
  EXPECT_EQ(s.flags, kMonReaderPref);
  EXPECT_EQ(s.count, 0);
  op_monitor_write(m_);
  op_monitor_unwrite(m_);
  expect_free(m_);
}

// Eight threads mixing every kind of hold, nested holds and upgrades on one monitor, each checking
// inside its hold that nobody holds what the hold excludes. Most holds meet no other thread and take
// the fast path; the rest meet and go through the section, so both paths and the hand-overs
// between them are crossed many times.
TEST_F(MonitorTest, MixedHoldsOfManyThreadsKeepTheirExclusions) {
  constexpr int kThreads = 8;
  constexpr int kRounds = kThreadSanitizer ? 3000 : 20000;
  std::atomic<int> readers{0}, browsers{0}, writers{0}, faults{0};
  uint64_t written = 0;  // changed only under a write hold
  std::atomic<uint64_t> writes{0};
  auto exclusive = [&] {
    if (readers.load() != 0 || browsers.load() != 0 || writers.fetch_add(1) != 0) faults.fetch_add(1);
    ++written;
    writes.fetch_add(1, std::memory_order_relaxed);
  };
  auto unexclusive = [&] { writers.fetch_sub(1); };
  auto shared = [&] {
    if (writers.load() != 0) faults.fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 2654435761u * static_cast<uint32_t>(t + 1);
      for (int i = 0; i < kRounds; ++i) {
        seed = seed * 1103515245u + 12345u;
        switch ((seed >> 16) % 6) {
          case 0:
          case 1:  // a plain read (not nested: a waiting writer goes first)
            op_monitor_read(m_);
            readers.fetch_add(1);
            shared();
            readers.fetch_sub(1);
            op_monitor_unread(m_);
            break;
          case 2:  // a write with a read and a browse nested in it
            op_monitor_write(m_);
            exclusive();
            if (seed & 1) {
              op_monitor_read(m_);
              op_monitor_browse(m_);
              op_monitor_unbrowse(m_);
              op_monitor_unread(m_);
            }
            unexclusive();
            op_monitor_unwrite(m_);
            break;
          case 3:  // a browse, then up to a write and back
            op_monitor_browse(m_);
            if (browsers.fetch_add(1) != 0) faults.fetch_add(1);
            shared();
            browsers.fetch_sub(1);
            op_monitor_browse_to_write(m_);
            exclusive();
            unexclusive();
            op_monitor_write_to_browse(m_);
            if (browsers.fetch_add(1) != 0) faults.fetch_add(1);
            browsers.fetch_sub(1);
            op_monitor_unbrowse(m_);
            break;
          case 4:  // a read upgraded to a write
            op_monitor_read(m_);
            op_monitor_read_to_write(m_);
            exclusive();
            unexclusive();
            op_monitor_unwrite(m_);
            break;
          default:  // a browse let down to a read
            op_monitor_browse(m_);
            if (browsers.fetch_add(1) != 0) faults.fetch_add(1);
            browsers.fetch_sub(1);
            op_monitor_browse_to_read(m_);
            readers.fetch_add(1);
            shared();
            readers.fetch_sub(1);
            op_monitor_unread(m_);
            break;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(written, writes.load());
  expect_free(m_);
  MonitorState s = snap(m_);
  EXPECT_EQ(s.waiting_readers + s.waiting_writers + s.waiting_upgraders, 0u);
}

// --- Wait lists ---

// A waiter: takes its lock, counts itself under it, waits, records what it saw on return.
struct Waiter {
  Waiter(WaitList* l, OsCritSec* c, void* lk, int k, std::atomic<int>* q)
      : list(l), cs(c), lock(lk), kind(k), queued(q) {}
  WaitList* list;
  OsCritSec* cs;
  void* lock;
  int kind;
  std::atomic<int>* queued;
  std::atomic<bool> returned{false};
  std::atomic<bool> held_on_return{false};
  std::thread t;

  void start(std::function<void()> on_return = {}) {
    t = std::thread([this, on_return] {
      ow_cs_enter(cs);
      ++*queued;
      ow_wait_list_wait(list, lock, kind, 0);
      held_on_return = ow_cs_held(cs);
      if (on_return) on_return();
      returned = true;
      ow_cs_leave(cs);
    });
  }
};

bool head_queued(WaitList* l) {
  ow_cs_enter(&l->cs);
  bool q = l->head != nullptr;
  ow_cs_leave(&l->cs);
  return q;
}

// With the waiters' lock held and n counted, every counted waiter is on the list: a waiter
// releases the lock only after it has queued.
void wait_queued(OsCritSec* cs, std::atomic<int>& queued, int n) {
  for (;;) {
    ow_cs_enter(cs);
    bool ok = queued.load() >= n;
    ow_cs_leave(cs);
    if (ok) return;
    std::this_thread::yield();
  }
}

class WaitListTest : public testing::Test {
 protected:
  void SetUp() override {
    ow_wait_list_init(&list_);
    ow_cs_init(&cs_);
    word_ = &cs_;
  }
  void TearDown() override {
    ow_wait_list_delete(&list_);
    ow_cs_delete(&cs_);
  }
  WaitList list_;
  OsCritSec cs_;
  OsCritSec* word_;
  std::atomic<int> queued_{0};
};

TEST_F(WaitListTest, SignalOnceQueuedWakesTheWaiterWithEitherLockKind) {
  // Many rounds: the signal comes as soon as the waiter is on the list, which often is before it
  // has blocked.
  struct Case {
    const char* name;
    int kind;
  } const cases[] = {{"critical section", kWaitLockCritSec}, {"word", kWaitLockMutex}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 200; ++round) {
      Waiter w{&list_, &cs_, c.kind == kWaitLockMutex ? static_cast<void*>(&word_) : &cs_, c.kind,
               &queued_};
      w.start();
      while (!head_queued(&list_)) std::this_thread::yield();
      ow_wait_list_signal(&list_);
      w.t.join();
      ASSERT_TRUE(w.returned);
      ASSERT_TRUE(w.held_on_return) << "the lock is held again on return";
      ASSERT_FALSE(head_queued(&list_));
      EXPECT_EQ(list_.tail, nullptr);
    }
  }
}

TEST_F(WaitListTest, WakeOnAnEmptyListIsNotRemembered) {
  struct Case {
    const char* name;
    int (*wake)(WaitList*);
  } const cases[] = {{"signal", ow_wait_list_signal}, {"broadcast", ow_wait_list_broadcast}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queued_ = 0;
    EXPECT_EQ(c.wake(&list_), 0);
    Waiter w{&list_, &cs_, &cs_, kWaitLockCritSec, &queued_};
    w.start();
    wait_queued(&cs_, queued_, 1);
    // The waiter is queued and has released the lock; the earlier wake must not reach it.
    ow_cs_enter(&cs_);
    EXPECT_TRUE(head_queued(&list_));
    EXPECT_FALSE(w.returned);
    ow_cs_leave(&cs_);
    ow_wait_list_signal(&list_);
    w.t.join();
    EXPECT_TRUE(w.returned);
    EXPECT_FALSE(head_queued(&list_));
  }
}

TEST_F(WaitListTest, BroadcastWakesEveryWaiter) {
  constexpr int kN = 4;
  std::vector<std::unique_ptr<Waiter>> ws;
  for (int i = 0; i < kN; ++i) {
    ws.push_back(std::unique_ptr<Waiter>(new Waiter{&list_, &cs_, &cs_, kWaitLockCritSec, &queued_}));
    ws.back()->start();
  }
  wait_queued(&cs_, queued_, kN);
  EXPECT_EQ(ow_wait_list_broadcast(&list_), 0);
  EXPECT_FALSE(head_queued(&list_));
  EXPECT_EQ(list_.tail, nullptr);
  for (auto& w : ws) {
    w->t.join();
    EXPECT_TRUE(w->returned);
  }
}

TEST_F(WaitListTest, SignalWakesInQueueOrder) {
  constexpr int kN = 4;
  std::vector<int> order;  // guarded by cs_
  std::vector<std::unique_ptr<Waiter>> ws;
  for (int i = 0; i < kN; ++i) {
    ws.push_back(std::unique_ptr<Waiter>(new Waiter{&list_, &cs_, &cs_, kWaitLockCritSec, &queued_}));
    ws.back()->start([&order, i] { order.push_back(i); });
    wait_queued(&cs_, queued_, i + 1);  // waiter i is queued before waiter i+1 starts
  }
  for (int i = 0; i < kN; ++i) {
    ow_wait_list_signal(&list_);
    ws[i]->t.join();
    ow_cs_enter(&cs_);
    EXPECT_EQ(order.size(), static_cast<size_t>(i + 1));
    ow_cs_leave(&cs_);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// --- Conditions and run-time mutexes ---

TEST(RtCondTest, ResetAllReinitialisesListedConditions) {
  SKIP_VANISHED_HOLDER_UNDER_TSAN();
  RtCond c;
  rt_cond_init(&c);
  // A thread holds the condition's list lock and ends: only the reset can free it.
  std::thread([&] { ow_cs_enter(&c.list.cs); }).join();
  EXPECT_FALSE(ow_cs_held(&c.list.cs));
  EXPECT_NE(c.list.cs.owner.load(), 0u);
  rt_cond_reset_all();
  EXPECT_EQ(c.list.cs.owner.load(), 0u);
  EXPECT_EQ(c.list.head, nullptr);
  // The condition works afterwards.
  OsCritSec cs;
  ow_cs_init(&cs);
  std::atomic<int> queued{0};
  Waiter w{&c.list, &cs, &cs, kWaitLockCritSec, &queued};
  w.start();
  wait_queued(&cs, queued, 1);
  ow_wait_list_signal(&c.list);
  w.t.join();
  EXPECT_TRUE(w.returned);
  rt_cond_delete(&c);
  ow_cs_delete(&cs);
}

TEST(RtMutexTest, ResetAllFreesListedMutexesOnly) {
  SKIP_VANISHED_HOLDER_UNDER_TSAN();
  struct Case {
    const char* name;
    bool listed;
  } const cases[] = {{"listed", true}, {"unlisted", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtMutex store;
    RtMutex* m = &store;
    rt_mutex_init(m);
    if (!c.listed) rt_mutex_unlink(m);
    std::thread([&] { rt_mutex_enter(m); }).join();  // the holder vanishes
    uint64_t holder = m->cs.owner.load();
    ASSERT_NE(holder, 0u);
    rt_mutex_reset_all();
    if (c.listed) {
      ASSERT_EQ(m->cs.owner.load(), 0u);
      rt_mutex_enter(m);
      EXPECT_TRUE(rt_mutex_held(m));
      rt_mutex_leave(m);
      rt_mutex_delete(m);
    } else {
      EXPECT_EQ(m->cs.owner.load(), holder);
      // Left as it is: an unlisted mutex held by a vanished thread is never usable again.
    }
  }
}

// Whether o is linked from the word its prev_link names and the list from o onwards ends,
// passing each object once.
template <typename T>
bool whole_from(T* o) {
  if (!o->prev_link || *o->prev_link != o) return false;
  std::unordered_set<T*> seen;
  for (T* p = o; p; p = p->next) {
    if (!seen.insert(p).second) return false;
  }
  return true;
}

// Two objects are listed, then one of them is initialised again: the newest (at the front) or the
// older one (behind the other). The list stays whole and the reset's walk of it ends.
template <typename T>
void second_init_keeps_the_list_whole(void (*init)(T*), void (*reset_all)(), void (*remove)(T*)) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "the older object" : "the newest object");
    T first, second;
    init(&first);
    init(&second);
    init(older ? &first : &second);
    EXPECT_TRUE(whole_from(&first));
    ASSERT_TRUE(whole_from(&second));
    reset_all();
    remove(&second);
    remove(&first);
    EXPECT_EQ(first.prev_link, nullptr);
    EXPECT_EQ(second.prev_link, nullptr);
  }
}

TEST(RtObjectListTest, ASecondInitOfAListedObjectKeepsTheListWhole) {
  {
    SCOPED_TRACE("mutex");
    second_init_keeps_the_list_whole<RtMutex>(rt_mutex_init, [] { rt_mutex_reset_all(); },
                                              rt_mutex_delete);
  }
  {
    SCOPED_TRACE("condition");
    second_init_keeps_the_list_whole<RtCond>(rt_cond_init, rt_cond_reset_all, rt_cond_delete);
  }
}

TEST(RtMutexTest, DeleteLeavesAnUnlistedMutexUntouched) {
  RtMutex m;
  rt_mutex_init(&m);
  rt_mutex_unlink(&m);
  EXPECT_EQ(m.prev_link, nullptr);
  rt_mutex_enter(&m);
  unsigned char before[sizeof m.cs];
  std::memcpy(before, &m.cs, sizeof before);
  rt_mutex_delete(&m);
  EXPECT_EQ(std::memcmp(before, &m.cs, sizeof before), 0);
  EXPECT_TRUE(rt_mutex_held(&m));
  rt_mutex_leave(&m);
  // Listed again, it is deleted for real.
  rt_mutex_relink(&m);
  rt_mutex_delete(&m);
  EXPECT_EQ(m.prev_link, nullptr);
  EXPECT_FALSE(rt_mutex_held(&m));
}

}  // namespace
