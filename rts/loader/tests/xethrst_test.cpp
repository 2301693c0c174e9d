// Tests of program thread-local storage: each thread's block of a program, the new flag, the
// thread memory on its owner list, resets and releases across threads, a thread's end, and the
// cancel of a program that keeps its key.
#include "rts/loader/xethrst.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xestate.h"

namespace {

constexpr uint16_t kTestTag = 9000;
// The tests fill and compare blocks over exactly this many bytes, so index 23 is the last byte
// they touch.
constexpr uint32_t kDataSize = 24;

// Atomic because a destructor can run on a helper thread that ends its own context while the count
// belongs to the test's thread. It is shared by all tests, so SetUp and the looped cases set it
// back to 0.
std::atomic<int> g_destroyed{0};
void count_destroyed(void*) { g_destroyed.fetch_add(1); }

// A block of thread memory whose destructor counts.
void thread_memory(MemOwnerList* list) {
  // An ASSERT in a void helper returns from the helper only: the calling test goes on, and its
  // later count of g_destroyed comes out short.
  ASSERT_NE(list, nullptr);
  // The pointer is not kept, since the list owns the memory. Whatever empties the list runs the
  // destructor, so each call here adds one to g_destroyed later.
  ASSERT_NE(mm_alloc(32, list, count_destroyed, 0, kTestTag), nullptr);
}

struct Got {
  unsigned char* data;
  int is_new;
};

// A program that has been entered: its record is on the active list and its data are initialised.
class ProgramTls : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    entry_.name = "TLSPROG";
    // Counts the characters of TLSPROG without the terminator.
    entry_.name_length = 7;
    entry_.flags = kEntryProgram | kEntryStatic;
    ASSERT_EQ(ld_table_insert(ctx_, &entry_, -1, nullptr), 1);
    header_.names = kNames;
    header_.state = kHdrCancelled | kHdrInitData;  // as emitted
    ASSERT_NE(rt_savarea_record_create(&header_), nullptr);
    rt_savarea_activate_locked(&header_);
    // Done by hand in place of the program's own initialisation. While this bit is set,
    // xe_prog_thread_mem_list makes no key and returns null.
    header_.state &= ~kHdrInitData;
    g_destroyed = 0;
  }

  // The program goes as at the end of a run unit: cancelled, finally released (which releases its
  // storage) and its record freed; its entry leaves the table, which outlives a tidy. Nothing
  // points at this fixture afterwards.
  void TearDown() override {
    // TearDown also runs after an ASSERT in SetUp has failed, when there may be no record yet to
    // cancel or free.
    if (header_.record) {
      if (!(header_.state & kHdrCancelled)) rt_savarea_cancel(ctx_, &header_, 0);
      op_monitor_write(rt_savarea_monitor);
      op_monitor_write(header_.monitor);
      rt_savarea_free(ctx_, &header_);
      op_monitor_unwrite(rt_savarea_monitor);
      // Has to be read before the next call, which frees the record that holds the key.
      EXPECT_EQ(header_.record->tls_key, nullptr) << "the final release deletes the key";
      rt_savarea_record_free(header_.record);
    }
    ld_table_remove(ctx_, &entry_, -1);
    cobtidy();
  }

  // With no context given, null is passed on and the block is that of the calling thread, which
  // lets the helper threads use the same call. The is_new result is written through the pointer
  // into g.
  Got get(ThreadContext* ctx = nullptr) {
    Got g{};
    g.data = static_cast<unsigned char*>(xe_prog_tls_get(ctx, &header_, &g.is_new));
    return g;
  }
  // Reads the record without a check, so it is valid only between the record's creation and its
  // release. The tests use the value just for identity and null comparisons.
  void* key() const { return header_.record->tls_key; }

  // The written NUL and the literal's own terminator make two: 7 characters plus 2 gives 9 bytes.
  static constexpr char kNames[] = "TLSPROG\0";
  ThreadContext* ctx_ = nullptr;
  EntryRecord entry_{};
  ProgramHeader header_{};
};

TEST_F(ProgramTls, TheFirstGetOfAThreadReportsNewData) {
  xe_prog_tls_key_create(&header_, kDataSize);
  void* made = key();
  ASSERT_NE(made, nullptr);
  // A second create with a key already present must leave the key alone, since replacing it would
  // lose the blocks reached through it.
  xe_prog_tls_key_create(&header_, kDataSize);
  EXPECT_EQ(key(), made) << "a program keeps its one key";

  Got first = get();
  EXPECT_EQ(first.is_new, 1);
  unsigned char zeros[kDataSize] = {};
  EXPECT_EQ(std::memcmp(first.data, zeros, kDataSize), 0) << "made zero-filled";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data) % 16, 0u);
  std::memset(first.data, 'x', kDataSize);
  // Passing the context explicitly must reach the same block as the null context did in the first
  // get.
  Got second = get(ctx_);
  EXPECT_EQ(second.is_new, 0);
  EXPECT_EQ(second.data, first.data);
  EXPECT_EQ(second.data[kDataSize - 1], 'x') << "the data are kept between gets";
  EXPECT_NE(xe_call_state(ctx_)->program_blocks, nullptr) << "on the thread's list";
}

TEST_F(ProgramTls, AProgramWithoutAKeyHasNoBlockToGive) {
  // The exit happens in the death test's child process, so the fixture here stays intact for
  // TearDown. The group with the newline lets the match run over several lines of the report.
  EXPECT_EXIT(get(), testing::ExitedWithCode(32), "error code: 200,(.|\n)*xethrst.c:5.0.0, line 169");
}

TEST_F(ProgramTls, EachThreadGetsItsOwnBlock) {
  xe_prog_tls_key_create(&header_, kDataSize);
  Got mine = get();
  std::memset(mine.data, 'M', kDataSize);
  // Counts the two helper threads and not this one, so both make their first get at about the same
  // moment and compete on the one key.
  std::latch go(2);
  Got first[2], again[2];
  auto run = [&](int i) {
    go.arrive_and_wait();
    first[i] = get();
    std::memset(first[i].data, 'a' + i, kDataSize);
    again[i] = get();
  };
  std::thread t0(run, 0), t1(run, 1);
  t0.join();
  t1.join();
  // The helpers ended without freeing their contexts, so their blocks are still there to be read
  // after the joins.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first[i].is_new, 1) << "thread " << i;
    EXPECT_EQ(again[i].is_new, 0) << "thread " << i;
    EXPECT_EQ(again[i].data, first[i].data);
    EXPECT_EQ(first[i].data[0], 'a' + i);
    EXPECT_NE(first[i].data, mine.data);
  }
  EXPECT_NE(first[0].data, first[1].data);
  EXPECT_EQ(mine.data[0], 'M') << "the other threads' data are their own";
  EXPECT_EQ(get().is_new, 0);
}

TEST_F(ProgramTls, AResetMakesEveryThreadsNextGetNew) {
  xe_prog_tls_key_create(&header_, kDataSize);
  void* made = key();
  // Used for two meetings: at the first, both threads hold a block and thread memory; at the
  // second, the reset is done. The other thread is parked in between, so the reset never runs
  // against a get.
  std::barrier step(2);
  Got other_before{}, other_after{}, other_again{};
  std::thread other([&] {
    other_before = get();
    thread_memory(xe_prog_thread_mem_list(nullptr, &header_));
    step.arrive_and_wait();  // got
    step.arrive_and_wait();  // reset
    other_after = get();
    other_again = get();
  });
  Got before = get();
  MemOwnerList* list = xe_prog_thread_mem_list(ctx_, &header_);
  thread_memory(list);
  step.arrive_and_wait();
  // A nonzero last argument resets: thread memory is freed and the data become new again, but
  // blocks and key stay. Zero releases everything.
  xe_prog_tls_release(ctx_, &header_, 2);
  EXPECT_EQ(g_destroyed.load(), 2) << "every thread's thread memory is freed";
  // The list head can still be read through the old pointer because the reset keeps the block.
  EXPECT_EQ(*list, nullptr);
  EXPECT_EQ(key(), made) << "the key is kept";
  step.arrive_and_wait();
  other.join();

  Got after = get();
  EXPECT_EQ(after.is_new, 1);
  EXPECT_EQ(after.data, before.data) << "the block is kept";
  EXPECT_EQ(other_before.is_new, 1);
  EXPECT_EQ(other_after.is_new, 1);
  EXPECT_EQ(other_after.data, other_before.data);
  EXPECT_EQ(other_again.is_new, 0);
}

TEST_F(ProgramTls, ReleaseFreesEveryThreadsBlockAndTheKey) {
  struct Case {
    const char* what;
    bool reset_first;  // the key was kept by a reset before
  };
  for (const Case& c : {Case{"a key on the record's list", false}, Case{"a kept key", true}}) {
    SCOPED_TRACE(c.what);
    g_destroyed = 0;
    // The latches open in the order made, keyed, got, released. The last keeps the other thread
    // alive while its block is freed from here and its call state is inspected.
    std::latch made(1), keyed(1), got(1), released(1);
    ThreadCallState* other_cs = nullptr;
    std::thread other([&] {
      other_cs = xe_call_state(rt_thread_context());
      made.count_down();
      keyed.wait();
      thread_memory(xe_prog_thread_mem_list(nullptr, &header_));
      got.count_down();
      released.wait();
    });
    // The other thread's context and call state must exist before the memory total is read, or
    // their allocation would count as the program's storage.
    made.wait();
    // Called for its effect alone: this thread's call state is also in place before the total is
    // read.
    xe_call_state(ctx_);
    // Everything made from here on belongs to the program's storage.
    uint64_t before = mm_total();
    xe_prog_tls_key_create(&header_, kDataSize);
    keyed.count_down();
    got.wait();
    get();
    thread_memory(xe_prog_thread_mem_list(ctx_, &header_));
    // After this reset the thread memory is already gone, so the release that follows finds none
    // to destroy and the count is 2 in both cases.
    if (c.reset_first) xe_prog_tls_release(ctx_, &header_, 1);
    xe_prog_tls_release(ctx_, &header_, 0);
    EXPECT_EQ(key(), nullptr);
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(mm_total(), before) << "blocks, thread memory and key are all freed";
    EXPECT_EQ(xe_call_state(ctx_)->program_blocks, nullptr);
    EXPECT_EQ(other_cs->program_blocks, nullptr) << "unlinked from the other thread's list";
    released.count_down();
    other.join();

    xe_prog_tls_key_create(&header_, kDataSize);
    EXPECT_EQ(get().is_new, 1) << "a new key gives new data";
    xe_prog_tls_release(ctx_, &header_, 0);
  }
}

// A thread's call state goes with its context: when the thread itself ends it, and when another
// thread frees the context of a thread that is gone (as the thread reset does).
TEST_F(ProgramTls, AThreadsEndFreesItsBlocks) {
  struct Case {
    const char* what;
    bool by_itself;
  };
  for (const Case& c : {Case{"the thread ends its context", true},
                        Case{"another thread frees the context", false}}) {
    SCOPED_TRACE(c.what);
    xe_prog_tls_key_create(&header_, kDataSize);
    Got mine = get();
    std::memset(mine.data, 'M', kDataSize);
    g_destroyed = 0;
    ThreadContext* other_ctx = nullptr;
    std::thread other([&] {
      other_ctx = rt_thread_context();
      get();
      thread_memory(xe_prog_thread_mem_list(other_ctx, &header_));
      thread_memory(xe_prog_thread_mem_list(other_ctx, &header_));
      // Frees the context from the thread it belongs to, as its last action; nothing on this
      // thread may use it afterwards.
      if (c.by_itself) rt_thread_block_free(other_ctx, other_ctx);
    });
    other.join();
    // Comes after the join, so the owner can no longer be using the context that is freed here.
    if (!c.by_itself) rt_thread_block_free(other_ctx, other_ctx);
    EXPECT_EQ(g_destroyed.load(), 2) << "the thread's memory went with its block";
    Got again = get();
    EXPECT_EQ(again.is_new, 0) << "this thread's block is untouched";
    EXPECT_EQ(again.data[0], 'M');
    // The release walks the key's blocks: the freed one must be gone from it.
    xe_prog_tls_release(ctx_, &header_, 0);
    // Still 2: this thread had allocated no thread memory, and that of the ended thread must not
    // be destroyed a second time.
    EXPECT_EQ(g_destroyed.load(), 2);
  }
}

TEST_F(ProgramTls, TheCallingThreadsEndFreesItsBlocksAndAGetMakesNewOnes) {
  xe_prog_tls_key_create(&header_, kDataSize);
  get();
  thread_memory(xe_prog_thread_mem_list(ctx_, &header_));
  ThreadCallState* cs = xe_call_state(ctx_);
  // A null context stands for the calling thread, as the emptied list of cs shows.
  xe_prog_tls_thread_end(nullptr);
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(cs->program_blocks, nullptr);
  // Only the block went with the thread's end. The key survived, so this get needs no new key and
  // makes a fresh block.
  EXPECT_EQ(get().is_new, 1);
  xe_prog_tls_thread_end(ctx_);
  EXPECT_EQ(cs->program_blocks, nullptr);
}

TEST_F(ProgramTls, TheThreadMemoryListWaitsForInitialisedData) {
  header_.state |= kHdrInitData;
  EXPECT_EQ(xe_prog_thread_mem_list(ctx_, &header_), nullptr);
  EXPECT_EQ(key(), nullptr) << "no key is made for data not initialised";

  header_.state &= ~kHdrInitData;
  MemOwnerList* list = xe_prog_thread_mem_list(ctx_, &header_);
  ASSERT_NE(list, nullptr);
  EXPECT_NE(key(), nullptr) << "made on demand";
  EXPECT_EQ(*list, nullptr);
  EXPECT_EQ(xe_prog_thread_mem_list(nullptr, &header_), list) << "one list per thread";
  // Asking for the list already made the block, yet the new flag stays pending until a get reports
  // it. Otherwise the program would skip initialising its data.
  EXPECT_EQ(get().is_new, 1) << "handing out the list does not hand out the data";
  header_.state |= kHdrInitData;
  // The bit holds back only the making of a key, not the use of one that exists.
  EXPECT_EQ(xe_prog_thread_mem_list(ctx_, &header_), list) << "an existing key answers at once";
}

TEST_F(ProgramTls, ThreadMemoryIsFreedWithItsBlock) {
  struct Case {
    const char* what;
    std::function<void(ThreadContext*, ProgramHeader*)> free;
  };
  const Case cases[] = {
      {"reset", [](ThreadContext* ctx, ProgramHeader* h) { xe_prog_tls_release(ctx, h, 4); }},
      {"release", [](ThreadContext* ctx, ProgramHeader* h) { xe_prog_tls_release(ctx, h, 0); }},
      {"thread end", [](ThreadContext* ctx, ProgramHeader*) { xe_prog_tls_thread_end(ctx); }},
  };
  for (const Case& c : cases) {
    g_destroyed = 0;
    // Makes the key when there is none, so the loop needs no create call: after the reset case the
    // kept key is used again, after the release case a new one is made.
    MemOwnerList* list = xe_prog_thread_mem_list(ctx_, &header_);
    thread_memory(list);
    thread_memory(list);
    c.free(ctx_, &header_);
    EXPECT_EQ(g_destroyed.load(), 2) << c.what;
  }
}

// The cancel frees the record's owner list right after it released the program's storage: a key
// that a reset kept must survive it.
TEST_F(ProgramTls, ACancelThatKeepsTheKeyLeavesItUsable) {
  struct Case {
    uint32_t flags;
    bool kept;
  };
  // Flags 0 drop the key with the storage, while 0x02 and 0x04 each turn the cancel into a reset
  // that keeps it.
  for (const Case& c : {Case{0, false}, Case{0x02, true}, Case{0x04, true}}) {
    SCOPED_TRACE(c.flags);
    g_destroyed = 0;
    xe_prog_tls_key_create(&header_, kDataSize);
    void* made = key();
    Got before = get();
    thread_memory(xe_prog_thread_mem_list(ctx_, &header_));
    ASSERT_EQ(rt_savarea_cancel(ctx_, &header_, c.flags), 1);
    EXPECT_EQ(g_destroyed.load(), 1);
    // Compares the pointer itself: a key deleted and made again would not satisfy the kept cases
    // reliably, and the get below also checks that its block is the old one.
    EXPECT_EQ(key(), c.kept ? made : nullptr);
    rt_savarea_revive(&header_);  // entered again
    header_.state &= ~kHdrInitData;
    if (c.kept) {
      Got after = get();
      EXPECT_EQ(after.is_new, 1) << "the data are initialised again";
      EXPECT_EQ(after.data, before.data);
      // A plain cancel drops the key that was kept, so the next case starts without one.
      ASSERT_EQ(rt_savarea_cancel(ctx_, &header_, 0), 1);
      EXPECT_EQ(key(), nullptr);
      rt_savarea_revive(&header_);
      header_.state &= ~kHdrInitData;
    }
  }
}

}  // namespace
