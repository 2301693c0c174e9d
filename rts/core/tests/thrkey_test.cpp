// Tests of the thread-key facility, thread keys and the thread context.
//
// The library's constructor has started the facility and run the init list before main(), so
// rt_context_key and the area keys exist and the main thread already has a context. Each test runs
// in its own process, so a test may leave process state (keys, contexts, hooks) as it likes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <set>
#include <vector>

#include "rts/core/opthrky.h"
#include "rts/core/owthred.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/thrareas.h"

namespace {

// Distinct non-null values that never point at anything the library owns.
int g_marks[8];
void* mark(int i) { return &g_marks[i]; }

std::set<uint32_t> g_numbers_taken;  // by the facility's cases, given back after each

uint32_t new_number() {
  uint32_t n = ~uint32_t{0};
  EXPECT_EQ(op_tls_ops.create(&n), kTlsOk);
  g_numbers_taken.insert(n);
  return n;
}

// The calling thread's value under a number; the sentinel start value shows a get that wrote
// nothing.
void* value_of(uint32_t n) {
  void* v = mark(7);
  EXPECT_EQ(op_tls_ops.get(n, &v), kTlsOk);
  return v;
}

// Every block of a key, first (newest) to last, walked under the key's own lock: the walk must
// also work on a key whose deletion was refused, which rt_thread_key_lock turns away.
std::vector<void*> blocks_of(ThreadKey* key) {
  std::vector<void*> out;
  rt_mutex_enter(&key->record->lock);
  for (void* b = rt_thread_key_next_block(key, nullptr); b; b = rt_thread_key_next_block(key, b)) {
    out.push_back(b);
  }
  rt_mutex_leave(&key->record->lock);
  return out;
}

std::vector<ThreadContext*> listed_contexts() {
  std::vector<ThreadContext*> out;
  for (void* b : blocks_of(&rt_context_key)) out.push_back(static_cast<ThreadContext*>(b));
  return out;
}

bool contains(const std::vector<ThreadContext*>& v, ThreadContext* ctx) {
  return std::find(v.begin(), v.end(), ctx) != v.end();
}

// ---------------------------------------------------------------------------------------------
// The facility

// Each case gives back the numbers it took, so that the next finds the facility as it was.
class TlsFacility : public testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t n : g_numbers_taken) op_tls_ops.del(n);
    g_numbers_taken.clear();
  }
};

// The library holds some numbers of its own (the thread-record number, the context and area
// keys), and cases run before in the process may hold more: the case takes numbers up to the next
// word of the bitmap (the second, in a process of its own) and computes from what create returns.
TEST_F(TlsFacility, ThirtyThirdNumberGrowsTheBitmapByOneWord) {
  std::vector<uint32_t> taken;
  uint32_t n;
  do {
    n = new_number();
    taken.push_back(n);
    ASSERT_LE(taken.size(), 33u) << "the word never ran out";
  } while (n % 32 != 0 || taken.size() == 1);

  const uint32_t word = n;
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "a number twice";
  EXPECT_EQ(taken[taken.size() - 2], word - 1) << "the word before was used up first";
  EXPECT_EQ(new_number(), word + 1) << "the new word has 31 more free numbers";

  // This thread's vector was sized before the growth: a set above it resizes the vector and keeps
  // what the old slots held.
  ASSERT_EQ(op_tls_ops.set(taken.front(), mark(0)), kTlsOk);
  ASSERT_EQ(op_tls_ops.set(word + 1, mark(1)), kTlsOk);
  EXPECT_EQ(value_of(taken.front()), mark(0));
  EXPECT_EQ(value_of(word + 1), mark(1));
  EXPECT_EQ(value_of(word), nullptr);
}

TEST_F(TlsFacility, LowestFreeNumberIsHandedOutFirst) {
  uint32_t a = new_number(), b = new_number(), c = new_number();
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);

  ASSERT_EQ(op_tls_ops.del(b), kTlsOk);
  EXPECT_EQ(new_number(), b);

  ASSERT_EQ(op_tls_ops.del(c), kTlsOk);
  ASSERT_EQ(op_tls_ops.del(a), kTlsOk);
  EXPECT_EQ(new_number(), a);
  EXPECT_EQ(new_number(), c);
}

TEST_F(TlsFacility, GetOfAnUnsetNumberIsNull) {
  uint32_t n = new_number();
  EXPECT_EQ(value_of(n), nullptr) << "allocated, never set";
  EXPECT_EQ(value_of(1u << 20), nullptr) << "beyond every vector";

  void* in_thread = mark(0);
  std::thread([&] { in_thread = value_of(n); }).join();
  EXPECT_EQ(in_thread, nullptr) << "a thread without a vector";
}

TEST_F(TlsFacility, SetOfANumberNotAllocatedIsBadKey) {
  constexpr uint32_t kFar = 1u << 20;  // far above any count the bitmap reaches here
  EXPECT_EQ(op_tls_ops.set(kFar, mark(0)), kTlsBadKey);
  EXPECT_EQ(value_of(kFar), nullptr);
  EXPECT_EQ(op_tls_ops.del(kFar), kTlsBadKey);

  // A free number below count, from a thread whose vector does not cover it (it has none).
  uint32_t freed = new_number();
  ASSERT_EQ(op_tls_ops.del(freed), kTlsOk);
  int rc = -1;
  void* after = mark(0);
  std::thread([&] {
    rc = op_tls_ops.set(freed, mark(1));
    after = value_of(freed);
  }).join();
  EXPECT_EQ(rc, kTlsBadKey);
  EXPECT_EQ(after, nullptr);
}

// A vector freed while still listed, or still the thread's value, is found by the sanitizer build
// at the next get or set of the thread or at the next delete's walk of the list.
TEST_F(TlsFacility, EmptiedVectorIsFreedAndALaterSetMakesANewOneAtTheCurrentCount) {
  uint32_t a = new_number();
  uint32_t b = new_number();
  std::thread([&] {
    ASSERT_EQ(op_tls_ops.set(a, mark(0)), kTlsOk);
    ASSERT_EQ(op_tls_ops.set(b, mark(1)), kTlsOk);
    ASSERT_EQ(op_tls_ops.set(a, nullptr), kTlsOk);
    EXPECT_EQ(value_of(b), mark(1)) << "a vector with a value left stays";
    ASSERT_EQ(op_tls_ops.set(b, nullptr), kTlsOk);  // the last one: the vector goes
    EXPECT_EQ(value_of(a), nullptr);
    EXPECT_EQ(value_of(b), nullptr);

    // Grow the bitmap while this thread has no vector; the new vector must cover the new count.
    uint32_t high;
    do high = new_number();
    while (high < 32);
    ASSERT_EQ(op_tls_ops.set(high, mark(2)), kTlsOk);
    ASSERT_EQ(op_tls_ops.set(a, mark(3)), kTlsOk);
    EXPECT_EQ(value_of(high), mark(2));
    EXPECT_EQ(value_of(a), mark(3));
    EXPECT_EQ(value_of(b), nullptr) << "the new vector starts empty";
    ASSERT_EQ(op_tls_ops.set(high, nullptr), kTlsOk);
    ASSERT_EQ(op_tls_ops.set(a, nullptr), kTlsOk);
  }).join();
  // Walks the list of vectors: a freed vector left on it would be written here.
  EXPECT_EQ(op_tls_ops.del(a), kTlsOk);
}

// Thread keys read their slot straight from the thread's vector (op_tls_value): it must answer
// what get answers through every change of the vector, the vector's move and its freeing
// included (a stale vector read after a move or a free shows up here, or under the address
// sanitizer).
TEST_F(TlsFacility, TheDirectReadAnswersAsGetThroughEveryChangeOfTheVector) {
  uint32_t a = new_number();
  uint32_t b = new_number();
  auto agree = [&](uint32_t n) {
    void* direct = op_tls_value(n);
    EXPECT_EQ(direct, value_of(n)) << "number " << n;
    return direct;
  };
  std::thread([&] {
    EXPECT_EQ(agree(a), nullptr) << "no vector yet";
    ASSERT_EQ(op_tls_ops.set(a, mark(0)), kTlsOk);
    EXPECT_EQ(agree(a), mark(0));
    EXPECT_EQ(agree(b), nullptr);

    // A number beyond the vector's length makes the vector grow; a block taken just after the
    // vector keeps it from growing where it lies, so that it moves.
    std::unique_ptr<char[]> neighbour(new char[64]);
    uint32_t high;
    do high = new_number();
    while (high < 96);
    ASSERT_EQ(op_tls_ops.set(high, mark(1)), kTlsOk);
    EXPECT_EQ(agree(a), mark(0));
    EXPECT_EQ(agree(high), mark(1));

    ASSERT_EQ(op_tls_ops.set(a, nullptr), kTlsOk);
    ASSERT_EQ(op_tls_ops.set(high, nullptr), kTlsOk);  // the last value: the vector is freed
    EXPECT_EQ(agree(a), nullptr);
    EXPECT_EQ(agree(high), nullptr);
    ASSERT_EQ(op_tls_ops.set(b, mark(2)), kTlsOk);     // a new vector
    EXPECT_EQ(agree(b), mark(2));
    EXPECT_EQ(agree(a), nullptr);
    ASSERT_EQ(op_tls_ops.set(b, nullptr), kTlsOk);
  }).join();
  // The main thread's own vector was never touched by the other thread's.
  EXPECT_EQ(agree(a), nullptr);
  ASSERT_EQ(op_tls_ops.set(a, mark(3)), kTlsOk);
  EXPECT_EQ(agree(a), mark(3));
  ASSERT_EQ(op_tls_ops.set(a, nullptr), kTlsOk);
}

TEST_F(TlsFacility, DeletedNumberIsClearedInEveryThread) {
  uint32_t n = new_number();
  ASSERT_EQ(op_tls_ops.set(n, mark(0)), kTlsOk);

  std::latch other_set(1), deleted(1);
  void* other_before = nullptr;
  void* other_after = mark(7);
  std::thread other([&] {
    op_tls_ops.set(n, mark(1));
    other_before = value_of(n);
    other_set.count_down();
    deleted.wait();
    other_after = value_of(n);
    op_tls_ops.set(n, nullptr);
  });
  other_set.wait();
  EXPECT_EQ(value_of(n), mark(0)) << "each thread has its own value";

  ASSERT_EQ(op_tls_ops.del(n), kTlsOk);
  EXPECT_EQ(value_of(n), nullptr);
  // The number goes to a new owner, who must not find the old owner's values under it.
  EXPECT_EQ(new_number(), n);
  deleted.count_down();
  other.join();

  EXPECT_EQ(other_before, mark(1));
  EXPECT_EQ(other_after, nullptr);
}

// A module's tidy may delete its number while another thread still reads its slot: every read
// answers the thread's value until it answers null, and null from then on.
TEST_F(TlsFacility, ANumberDeletedWhileAnotherThreadReadsItAnswersItsValueOrNull) {
  uint32_t n = new_number();
  std::latch other_set(1);
  std::atomic<bool> stop{false};
  bool wrong = false;
  std::thread other([&] {
    op_tls_ops.set(n, mark(1));
    other_set.count_down();
    bool cleared = false;
    while (!stop.load()) {
      void* direct = op_tls_value(n);
      void* got = value_of(n);
      for (void* v : {direct, got}) {
        if (v == nullptr) {
          cleared = true;
        } else if (v != mark(1) || cleared) {
          wrong = true;
        }
      }
    }
  });
  other_set.wait();
  ASSERT_EQ(op_tls_ops.del(n), kTlsOk);
  stop = true;
  other.join();
  EXPECT_FALSE(wrong);
}

// ---------------------------------------------------------------------------------------------
// Thread keys

constexpr size_t kBlockSize = 48;

// What the block procedures saw. The owner word lives only for the call, so the record it held is
// kept, not its address.
struct ProcCall {
  ThreadRecord* owner;
  void* block;
  void* argument;
  bool zero_filled;
};

std::mutex g_calls_lock;
std::vector<ProcCall> g_creates;
std::vector<ProcCall> g_destroys;

bool all_zero(const void* block, size_t size) {
  auto* p = static_cast<const unsigned char*>(block);
  return std::all_of(p, p + size, [](unsigned char c) { return c == 0; });
}

void record_create(ThreadRecord** owner, void* block, void* argument) {
  std::lock_guard<std::mutex> hold(g_calls_lock);
  g_creates.push_back({*owner, block, argument, all_zero(block, kBlockSize)});
}

void record_destroy(ThreadRecord** owner, void* block, void* argument) {
  std::lock_guard<std::mutex> hold(g_calls_lock);
  g_destroys.push_back({*owner, block, argument, false});
}

class ThreadKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    g_creates.clear();
    g_destroys.clear();
    rt_thread_key_create(&key_, kBlockSize, record_create, record_destroy, user_data_);
    ASSERT_NE(key_.record, nullptr);
  }

  void* get() { return rt_thread_block_get(&key_, nullptr, nullptr); }

  void* const user_data_ = mark(5);
  ThreadKey key_{};
};

TEST_F(ThreadKeyTest, BlockIsMadeZeroFilledOnceForEachThread) {
  void* mine = get();
  ThreadRecord* me = ow_thread_record_peek();
  ASSERT_NE(me, nullptr) << "the accessor gives the thread a record";
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(g_creates[0].block, mine);
  EXPECT_EQ(g_creates[0].owner, me) << "a null owner stands for the calling thread";
  EXPECT_TRUE(g_creates[0].zero_filled);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % 16, 0u);
  EXPECT_EQ(rt_thread_block_header(mine)->owner, me);
  EXPECT_EQ(rt_thread_block_header(mine)->key, &key_);

  std::memset(mine, 0xAB, kBlockSize);
  EXPECT_EQ(get(), mine);
  EXPECT_EQ(rt_thread_block_peek(&key_), mine);
  EXPECT_EQ(g_creates.size(), 1u) << "a second get must not run the create procedure again";

  void* theirs = nullptr;
  void* theirs_again = nullptr;
  ThreadRecord* them = nullptr;
  std::thread([&] {
    EXPECT_EQ(rt_thread_block_peek(&key_), nullptr) << "peek never makes a block";
    theirs = get();
    theirs_again = get();
    them = ow_thread_record_peek();
    rt_thread_block_discard(theirs);
  }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs_again, theirs);
  ASSERT_EQ(g_creates.size(), 2u);
  EXPECT_EQ(g_creates[1].block, theirs);
  EXPECT_EQ(g_creates[1].owner, them);
  EXPECT_TRUE(g_creates[1].zero_filled);
  EXPECT_EQ(get(), mine) << "the other thread's block is not ours";
}

TEST_F(ThreadKeyTest, GivenOwnerWordNamesTheBlocksOwner) {
  ThreadRecord* stranger = reinterpret_cast<ThreadRecord*>(mark(6));
  void* block = rt_thread_block_get(&key_, &stranger, nullptr);
  EXPECT_EQ(rt_thread_block_header(block)->owner, stranger);
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(g_creates[0].owner, stranger);
}

TEST(ThreadKeyArgument, ProceduresGetTheArgumentElseTheUserData) {
  struct Case {
    const char* what;
    void* user_data;
    void* argument;
    void* expected;
  };
  const Case cases[] = {
      {"argument over user data", mark(0), mark(1), mark(1)},
      {"user data for no argument", mark(0), nullptr, mark(0)},
      {"null for neither", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_creates.clear();
    g_destroys.clear();
    ThreadKey key{};
    rt_thread_key_create(&key, kBlockSize, record_create, record_destroy, c.user_data);
    void* block = rt_thread_block_get(&key, nullptr, c.argument);
    EXPECT_EQ(rt_thread_block_free(block, c.argument), kKeyInUse);
    ASSERT_EQ(g_creates.size(), 1u);
    ASSERT_EQ(g_destroys.size(), 1u);
    EXPECT_EQ(g_creates[0].argument, c.expected);
    EXPECT_EQ(g_destroys[0].argument, c.expected);
    EXPECT_EQ(g_destroys[0].block, block);
    EXPECT_EQ(rt_thread_key_delete(&key), 0);
  }
}

TEST_F(ThreadKeyTest, DiscardHandsTheBlockItselfToDestroy) {
  void* block = get();
  EXPECT_EQ(rt_thread_block_discard(block), kKeyInUse);
  ASSERT_EQ(g_destroys.size(), 1u);
  EXPECT_EQ(g_destroys[0].block, block);
  EXPECT_EQ(g_destroys[0].argument, block);
  EXPECT_EQ(g_destroys[0].owner, ow_thread_record_peek());

  // The own slot is cleared: the next get makes a fresh block.
  EXPECT_EQ(rt_thread_block_peek(&key_), nullptr);
  EXPECT_TRUE(blocks_of(&key_).empty());
  get();
  EXPECT_EQ(g_creates.size(), 2u);
}

// Three blocks made on three threads in turn; freeing from the middle, the front and the back must
// each leave the list whole.
TEST_F(ThreadKeyTest, KeyListsEveryThreadsBlockNewestFirst) {
  void* made[3];
  for (void*& b : made) std::thread([&] { b = get(); }).join();
  EXPECT_EQ(blocks_of(&key_), (std::vector<void*>{made[2], made[1], made[0]}));

  ASSERT_EQ(rt_thread_key_lock(&key_), 1);
  EXPECT_TRUE(rt_mutex_held(&key_.record->lock));
  rt_thread_key_unlock(&key_);
  EXPECT_FALSE(rt_mutex_held(&key_.record->lock));

  EXPECT_EQ(rt_thread_block_free(made[1], nullptr), kKeyInUse);
  EXPECT_EQ(blocks_of(&key_), (std::vector<void*>{made[2], made[0]}));
  EXPECT_EQ(rt_thread_block_free(made[2], nullptr), kKeyInUse);
  EXPECT_EQ(blocks_of(&key_), (std::vector<void*>{made[0]}));
  EXPECT_EQ(rt_thread_block_free(made[0], nullptr), kKeyInUse);
  EXPECT_TRUE(blocks_of(&key_).empty());
  EXPECT_EQ(g_destroys.size(), 3u);
  EXPECT_EQ(rt_thread_key_delete(&key_), 0);
}

// Only a thread itself may write its slot vector: freeing its block from elsewhere leaves its slot
// pointing at the freed header (compared here, never followed) until the key number is given back.
TEST_F(ThreadKeyTest, FreeingAnotherThreadsBlockLeavesItsSlotUntilTheKeyIsDeleted) {
  const uint32_t number = key_.record->number;
  void* mine = get();
  std::latch made(1), freed(1), looked(1), deleted(1);
  void* theirs = nullptr;
  void* slot_after_free = nullptr;
  void* slot_after_delete = mark(7);
  std::thread other([&] {
    theirs = get();
    made.count_down();
    freed.wait();
    slot_after_free = value_of(number);
    looked.count_down();
    deleted.wait();
    slot_after_delete = value_of(number);
  });
  made.wait();
  EXPECT_EQ(rt_thread_block_free(theirs, nullptr), kKeyInUse);
  ASSERT_EQ(g_destroys.size(), 1u);
  EXPECT_EQ(g_destroys[0].block, theirs);
  EXPECT_EQ(g_destroys[0].owner, ow_thread_record_peek()) << "the freeing thread's record";
  EXPECT_EQ(blocks_of(&key_), std::vector<void*>{mine});
  EXPECT_EQ(get(), mine) << "the freeing thread's own slot is left alone too";
  EXPECT_EQ(g_creates.size(), 2u);
  freed.count_down();
  looked.wait();

  EXPECT_EQ(rt_thread_key_delete(&key_), 0) << "only the caller's block left";
  deleted.count_down();
  other.join();
  EXPECT_EQ(slot_after_free, rt_thread_block_header(theirs));
  EXPECT_EQ(slot_after_delete, nullptr);
}

TEST_F(ThreadKeyTest, DeleteIsRefusedWhileAnotherThreadHoldsABlock) {
  std::latch held(1), go(1);
  void* theirs = nullptr;
  void* theirs_after = nullptr;
  int their_free_rc = -1;
  std::thread other([&] {
    theirs = get();
    held.count_down();
    go.wait();
    theirs_after = get();
    their_free_rc = rt_thread_block_discard(theirs_after);
  });
  held.wait();

  EXPECT_EQ(rt_thread_key_delete(&key_), 1);
  EXPECT_EQ(key_.state.load(), kKeyRefused);
  EXPECT_NE(key_.record, nullptr);
  EXPECT_TRUE(g_destroys.empty()) << "a refused delete leaves every block in place";
  EXPECT_EQ(blocks_of(&key_), (std::vector<void*>{theirs}));
  if (rt_thread_key_lock(&key_) != 0) {
    ADD_FAILURE() << "a key whose delete was refused must refuse its lock";
    rt_thread_key_unlock(&key_);
  }

  // The accessor still serves the key, old blocks and new ones.
  void* mine = get();
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(g_creates.size(), 2u);
  go.count_down();
  other.join();
  EXPECT_EQ(theirs_after, theirs);
  EXPECT_EQ(their_free_rc, kKeyRefused) << "a free returns the key's state";

  EXPECT_EQ(rt_thread_block_discard(mine), kKeyRefused) << "the refused state does not go back";
  EXPECT_EQ(rt_thread_key_delete(&key_), 0);
  EXPECT_EQ(key_.state.load(), kKeyDeleted);
}

TEST_F(ThreadKeyTest, DeleteOfTheCallersOnlyBlockRunsDestroyAndGivesTheNumberBack) {
  void* mine = get();
  const uint32_t number = key_.record->number;
  ThreadRecord* me = ow_thread_record_peek();

  EXPECT_EQ(rt_thread_key_delete(&key_), 0);
  EXPECT_EQ(key_.state.load(), kKeyDeleted);
  EXPECT_EQ(key_.record, nullptr);
  ASSERT_EQ(g_destroys.size(), 1u);
  EXPECT_EQ(g_destroys[0].block, mine);
  EXPECT_EQ(g_destroys[0].owner, me);
  EXPECT_EQ(g_destroys[0].argument, user_data_);

  EXPECT_EQ(value_of(number), nullptr) << "the caller's slot is cleared";
  EXPECT_EQ(new_number(), number) << "the number is given back";
  EXPECT_EQ(rt_thread_block_peek(&key_), nullptr);
  EXPECT_EQ(rt_thread_key_lock(&key_), 0);
  EXPECT_EQ(rt_thread_key_delete(&key_), 0) << "a second delete has nothing to do";
}

// No ordinary sequence leaves a block alive under a deleted key (a delete succeeds only when no
// other thread holds one); a free racing a delete can meet one, which the state word stands for.
TEST_F(ThreadKeyTest, FreeThroughADeletedKeyReturns2AndFreesNothing) {
  void* mine = get();
  key_.state.store(kKeyDeleted);
  EXPECT_EQ(rt_thread_block_free(mine, nullptr), kKeyDeleted);
  EXPECT_EQ(rt_thread_block_discard(mine), kKeyDeleted);
  EXPECT_TRUE(g_destroys.empty());
  EXPECT_EQ(rt_thread_block_peek(&key_), nullptr) << "peek treats the key as deleted";

  key_.state.store(kKeyInUse);
  EXPECT_EQ(blocks_of(&key_), (std::vector<void*>{mine}));
  EXPECT_EQ(rt_thread_block_peek(&key_), mine);
  std::memset(mine, 0, kBlockSize);  // still ours to write
}

// A thread from outside may have read a key's record just before the run unit's end deletes the
// key: the record stays readable after the delete (the sanitizer build reports a use after free
// otherwise), keeps what it held, and is not handed to the keys made right after.
TEST(ThreadKey, ADeletedKeysRecordStaysReadableAndIsNotReusedAtOnce) {
  ThreadKey key{};
  rt_thread_key_create(&key, kBlockSize, nullptr, nullptr, nullptr);
  rt_thread_block_get(&key, nullptr, nullptr);
  const ThreadKeyRecord* old = key.record;
  const uint32_t number = old->number;
  ASSERT_EQ(rt_thread_key_delete(&key), 0);
  EXPECT_EQ(old->number, number);
  EXPECT_EQ(key.record, nullptr);
  for (int i = 0; i < 32; ++i) {
    ThreadKey next{};
    rt_thread_key_create(&next, kBlockSize, nullptr, nullptr, nullptr);
    EXPECT_NE(next.record, old) << "made again after " << i << " keys";
    ASSERT_EQ(rt_thread_key_delete(&next), 0);
  }
}

TEST(ThreadKeyDeathTest, DeletedKeyIsRunTimeError198) {
  ThreadKey key{};
  rt_thread_key_create(&key, kBlockSize, nullptr, nullptr, nullptr);
  rt_thread_block_get(&key, nullptr, nullptr);
  ASSERT_EQ(rt_thread_key_delete(&key), 0);
  EXPECT_EXIT(rt_thread_block_get(&key, nullptr, nullptr), testing::ExitedWithCode(32),
              "error code: 198,");
}

TEST(ThreadKeyDeathTest, MissingContextIsRunTimeError200AtLine105) {
  EXPECT_EXIT(rt_thread_context_missing(), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*\\(in rtthred.*, line 105\\)");
}

// ---------------------------------------------------------------------------------------------
// The thread context

struct HookLog {
  std::mutex lock;
  std::vector<int> order;  // slot numbers freed, then kEnded
  std::vector<void*> ended;
  std::vector<int> end_flags;
  std::vector<void*> made_for;     // contexts the make-record hook was asked for
  std::vector<void*> created_ctx;  // context-created hook: (context, record)
  std::vector<void*> created_record;
  std::vector<void*> destroy_args;
};
// Never destroyed: the library's own tidy at process exit may still call the hooks.
HookLog& g_log = *new HookLog;
constexpr int kEnded = -1;

void log_end_record(void* record, int flags) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  g_log.order.push_back(kEnded);
  g_log.ended.push_back(record);
  g_log.end_flags.push_back(flags);
}

void* log_make_record(ThreadContext* ctx) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  g_log.made_for.push_back(ctx);
  return mark(4);
}

void log_context_created(ThreadContext* ctx, void* record) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  g_log.created_ctx.push_back(ctx);
  g_log.created_record.push_back(record);
}

// Destroy procedure of the test areas: each block holds the slot it hangs in.
void log_slot_destroy(ThreadRecord**, void* block, void* argument) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  g_log.order.push_back(*static_cast<int*>(block));
  g_log.destroy_args.push_back(argument);
}

// The records these cases attach are markers, not COBOL thread records: none of the thread
// routines' hooks may look at them, only the hooks a case installs, and none at all once the case
// has ended (the tidy at the process's end still finds the markers in their contexts). Each case
// starts with an empty log, whatever ran before it in the process.
class OnlyTestThreadHooks {
 public:
  OnlyTestThreadHooks() {
    rt_thread_hooks = RtThreadHooks{};
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.order.clear();
    g_log.ended.clear();
    g_log.end_flags.clear();
    g_log.made_for.clear();
    g_log.created_ctx.clear();
    g_log.created_record.clear();
    g_log.destroy_args.clear();
  }
  ~OnlyTestThreadHooks() { rt_thread_hooks = RtThreadHooks{}; }
  OnlyTestThreadHooks(const OnlyTestThreadHooks&) = delete;
  OnlyTestThreadHooks& operator=(const OnlyTestThreadHooks&) = delete;
};

TEST(ThreadContext, DestroyFreesSlots2To14InOrderAndOnlyThenEndsTheRecord) {
  OnlyTestThreadHooks only_test_hooks;
  rt_thread_hooks.end_record = log_end_record;
  ThreadKey keys[kContextSlots]{};
  // Made and filled from the top down, so neither key numbers nor list order match slot order.
  // Slots 5 and 13 stay empty and must be skipped.
  std::vector<int> filled;
  for (int slot = kContextSlots - 1; slot >= kSlotCallState; --slot) {
    if (slot == kSlotCx || slot == kSlotUnused) continue;
    rt_thread_key_create(&keys[slot], sizeof(int), nullptr, log_slot_destroy, nullptr);
    filled.insert(filled.begin(), slot);
  }

  ThreadContext* ctx = nullptr;
  int discard_rc = -1;
  std::vector<int> left;  // slots whose block the thread could still find afterwards
  std::thread([&] {
    ctx = rt_thread_context_attach(mark(0));
    for (auto it = filled.rbegin(); it != filled.rend(); ++it) {
      void* b = rt_thread_block_get(&keys[*it], &ctx->owner, ctx);
      *static_cast<int*>(b) = *it;
      rt_context_slot(ctx, *it) = b;
    }
    discard_rc = rt_thread_block_discard(ctx);
    for (int slot : filled) {
      if (rt_thread_block_peek(&keys[slot])) left.push_back(slot);
    }
    if (rt_thread_context_peek()) left.push_back(0);
  }).join();

  std::vector<int> expected = filled;
  expected.push_back(kEnded);
  EXPECT_EQ(g_log.order, expected);
  EXPECT_EQ(g_log.ended, std::vector<void*>{mark(0)});
  EXPECT_EQ(g_log.end_flags, std::vector<int>{0});
  EXPECT_EQ(g_log.destroy_args, std::vector<void*>(filled.size(), ctx)) << "areas get the context";
  EXPECT_EQ(discard_rc, kKeyInUse);
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(contains(listed_contexts(), ctx));
}

// A thread keeps what its look-ups found between calls; a context that went is not answered
// again, and the next look-up makes a new one.
TEST(ThreadContext, ALookUpAfterTheThreadsContextWentMakesANewOne) {
  OnlyTestThreadHooks only_test_hooks;
  ThreadContext* first = nullptr;
  ThreadContext* kept = nullptr;
  ThreadContext* again = nullptr;
  ThreadContext* listed = nullptr;
  std::thread([&] {
    first = rt_thread_context_attach(mark(0));
    kept = rt_thread_context();
    rt_thread_block_discard(first);
    again = rt_thread_context();
    listed = rt_thread_context_peek();
  }).join();
  EXPECT_EQ(kept, first);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, listed) << "the thread's context is the one it has now";
}

// The process key deleted while another thread still has a context is refused; made again, it
// gives this thread a new context, not the one it found under the old key.
TEST(ThreadContext, AKeyMadeAgainAfterARefusedDeleteGivesANewContext) {
  OnlyTestThreadHooks only_test_hooks;
  std::latch parked{1}, go{1};
  std::thread other([&] {
    rt_thread_context();
    parked.count_down();
    go.wait();
  });
  parked.wait();
  ThreadContext* old = rt_thread_context();
  rt_thread_context_tidy(old);
  ASSERT_NE(rt_context_key.state.load(), kKeyDeleted) << "the delete is refused";
  rt_thread_context_init();
  ThreadContext* now = rt_thread_context();
  EXPECT_EQ(rt_thread_context_peek(), now);
  go.count_down();
  other.join();
}

ThreadContext* g_ending_ctx;
std::vector<int> g_slots_set_at_end;
int g_end_calls;

void note_slots_at_end(void*, int) {
  ++g_end_calls;
  for (int slot = kSlotCallState; slot < kContextSlots; ++slot) {
    if (rt_context_slot(g_ending_ctx, slot)) g_slots_set_at_end.push_back(slot);
  }
}

// The real areas' destroy procedures clear their slot in the context they are given; all have run
// by the time the record is ended.
TEST(ThreadContext, RealAreasAreFreedAndTheirSlotsClearedBeforeTheRecordEnds) {
  OnlyTestThreadHooks only_test_hooks;
  g_end_calls = 0;
  g_slots_set_at_end.clear();
  rt_thread_hooks.end_record = note_slots_at_end;
  struct Area {
    ThreadKey* key;
    int slot;
  };
  const Area areas[] = {
      {&xe_area_key, kSlotCallState}, {&ld_area_key, kSlotLd}, {&gp_area_key, kSlotGp},
      {&cx_area_key, kSlotCx},        {&cb_area_key, kSlotCb}, {&sh_area_key, kSlotScreen},
      {&rt_area_key, kSlotRt},        {&fh_area_key, kSlotFh}, {&os_area_key, kSlotOs},
      {&db_area_key, kSlotDb},        {&oo_area_key, kSlotOo}, {&sv_area_key, kSlotSv},
  };
  std::vector<int> still_found;
  std::thread([&] {
    ThreadContext* ctx = rt_thread_context_attach(mark(0));
    for (const Area& a : areas) {
      rt_context_slot(ctx, a.slot) = rt_thread_block_get(a.key, &ctx->owner, ctx);
    }
    g_ending_ctx = ctx;
    rt_thread_block_discard(ctx);
    for (const Area& a : areas) {
      if (rt_thread_block_peek(a.key)) still_found.push_back(a.slot);
    }
  }).join();
  EXPECT_EQ(g_end_calls, 1);
  EXPECT_TRUE(g_slots_set_at_end.empty());
  EXPECT_TRUE(still_found.empty());
}

TEST(ThreadContext, AttachStoresTheGivenRecordElseAsksTheMakeRecordHook) {
  OnlyTestThreadHooks only_test_hooks;
  struct Case {
    const char* what;
    void* record;
    bool make_hook;
    void* expected;
  };
  const Case cases[] = {
      {"record given", mark(0), true, mark(0)},
      {"no record, hook set", nullptr, true, mark(4)},
      {"no record, no hook", nullptr, false, nullptr},
  };
  rt_thread_hooks.context_created = log_context_created;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.made_for.clear();
    g_log.created_ctx.clear();
    g_log.created_record.clear();
    rt_thread_hooks.make_record = c.make_hook ? log_make_record : nullptr;

    ThreadContext* ctx = nullptr;
    ThreadContext* again = nullptr;
    bool owner_is_own_record = false;
    void* slot1 = mark(7);
    void* slot1_later = mark(7);
    // A fresh thread: the main thread's context already exists.
    std::thread([&] {
      ctx = rt_thread_context_attach(c.record);
      owner_is_own_record = ctx->owner && ctx->owner == ow_thread_record_peek();
      slot1 = ctx->cobol_thread;
      again = rt_thread_context_attach(mark(1));  // an existing context is only returned
      slot1_later = ctx->cobol_thread;
      rt_thread_block_discard(ctx);
    }).join();

    EXPECT_EQ(slot1, c.expected);
    EXPECT_TRUE(owner_is_own_record);
    EXPECT_EQ(again, ctx);
    EXPECT_EQ(slot1_later, c.expected);
    EXPECT_EQ(g_log.made_for,
              c.make_hook && !c.record ? std::vector<void*>{ctx} : std::vector<void*>{});
    EXPECT_EQ(g_log.created_ctx, std::vector<void*>{ctx});
    EXPECT_EQ(g_log.created_record, std::vector<void*>{c.expected});
  }
}

// ---------------------------------------------------------------------------------------------
// Thread end

// Record memory stays with the thread layer after a record is freed, so the record can be looked
// at after its thread ended.
TEST(ThreadEnd, ReleasesTheRecordButLeavesTheContextListed) {
  ThreadContext* ctx = nullptr;
  ThreadRecord* record = nullptr;
  std::thread([&] {
    ctx = rt_thread_context_attach(mark(0));
    record = ow_thread_record_peek();
  }).join();

  EXPECT_EQ(record->state.load(), kThreadFreed);
  EXPECT_TRUE(contains(listed_contexts(), ctx));
  EXPECT_EQ(ctx->cobol_thread, mark(0)) << "the context itself is not freed";
  EXPECT_EQ(ctx->owner, nullptr) << "the listed context no longer names the freed record";
  EXPECT_EQ(rt_thread_block_header(ctx)->owner, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The thread reset

uint32_t never_started(void*) { return 0; }

// Two other threads with contexts, parked until the reset is done; each then reports what became
// of its own record (it is the record's only safe reader: the record lives until its thread ends).
class ThreadResetTest : public testing::Test {
 protected:
  static constexpr int kOthers = 2;
  OnlyTestThreadHooks only_test_hooks_;

  void SetUp() override {
    rt_thread_hooks.end_record = log_end_record;
    own_ = rt_thread_context();
    own_->cobol_thread = mark(3);
    for (int i = 0; i < kOthers; ++i) {
      threads_[i] = std::thread([this, i] {
        contexts_[i] = rt_thread_context_attach(mark(i));
        parked_.count_down();
        go_.wait();
        ThreadRecord* r = ow_thread_record_peek();
        states_[i] = r ? r->state.load() : 0;
        kills_[i] = r ? r->kill_requested.load() : 0;
      });
    }
    parked_.wait();
  }

  void TearDown() override {
    go_.count_down();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void release_others() {
    go_.count_down();
    for (std::thread& t : threads_) t.join();
  }

  ThreadContext* own_ = nullptr;
  ThreadContext* contexts_[kOthers]{};
  uint32_t states_[kOthers]{};
  uint32_t kills_[kOthers]{};
  std::thread threads_[kOthers];
  std::latch parked_{kOthers};
  std::latch go_{1};
};

struct ResetCase {
  const char* name;
  int flags;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ThreadResetFlags : public ThreadResetTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(ThreadResetFlags, FreesOtherContextsAndTheOwnOneOnlyWithFlag2) {
  const int flags = GetParam().flags;
  const bool keep_own = !(flags & kResetOwnContext);
  const bool end_others = flags & kResetOtherThreads;
  ThreadRecord* me = ow_thread_record_peek();
  me->start = never_started;
  ASSERT_EQ(rt_thread_context(), own_);  // kept as the thread's own when the reset begins

  ASSERT_EQ(rt_thread_reset(own_, flags), 1);
  EXPECT_TRUE(rt_mutex_held(&rt_context_key.record->lock))
      << "the reset keeps the process key's lock";
  EXPECT_EQ(listed_contexts(),
            keep_own ? std::vector<ThreadContext*>{own_} : std::vector<ThreadContext*>{});
  rt_thread_context_unlock();
  EXPECT_EQ(rt_thread_context_peek(), keep_own ? own_ : nullptr);
  // The thread's next look-up finds the context it has now, a new one when its own went.
  ThreadContext* now = rt_thread_context();
  EXPECT_EQ(rt_thread_context_peek(), now);
  if (keep_own) {
    EXPECT_EQ(now, own_);
  }

  std::vector<void*> ended = g_log.ended;
  std::sort(ended.begin(), ended.end());
  std::vector<void*> expected{mark(0), mark(1)};
  if (!keep_own) expected.push_back(mark(3));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ended, expected);

  // The caller counts as a thread the library did not start once the others are ended.
  EXPECT_EQ(me->start, end_others ? nullptr : never_started);
  me->start = nullptr;
  EXPECT_EQ(me->state.load(), kThreadRunning) << "the caller is not ended";
  EXPECT_EQ(me->kill_requested.load(), 0u);

  release_others();
  for (int i = 0; i < kOthers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(states_[i], end_others ? kThreadDetached : kThreadRunning);
    EXPECT_EQ(kills_[i], end_others ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, ThreadResetFlags,
                         testing::Values(ResetCase{"OtherThreads", kResetOtherThreads},
                                         ResetCase{"OwnContext", kResetOwnContext},
                                         ResetCase{"Both", kResetOtherThreads | kResetOwnContext}),
                         [](const testing::TestParamInfo<ResetCase>& info) {
                           return info.param.name;
                         });

void* g_detachable;
std::vector<void*> g_detached;

int is_detachable(void* record) { return record == g_detachable; }
int log_detach(void* record) {
  g_detached.push_back(record);
  return 0;
}

// A thread the COBOL thread routines can detach goes through them; its record is then left to
// them, but the kill request still reaches it.
TEST_F(ThreadResetTest, DetachesThroughTheHookWhenTheRecordIsDetachable) {
  g_detachable = mark(1);
  g_detached.clear();
  rt_thread_hooks.is_detachable = is_detachable;
  rt_thread_hooks.detach = log_detach;

  ASSERT_EQ(rt_thread_reset(own_, kResetOtherThreads), 1);
  rt_thread_context_unlock();
  EXPECT_EQ(g_detached, std::vector<void*>{mark(1)});
  release_others();
  EXPECT_EQ(states_[0], kThreadDetached);
  EXPECT_EQ(states_[1], kThreadRunning);
  EXPECT_EQ(kills_[0], 1u);
  EXPECT_EQ(kills_[1], 1u);
}

TEST_F(ThreadResetTest, RefusedProcessKeyMeansNoReset) {
  ASSERT_EQ(rt_thread_key_delete(&rt_context_key), 1) << "other threads hold contexts";
  EXPECT_EQ(rt_thread_reset(own_, kResetOtherThreads | kResetOwnContext), 0);
  EXPECT_FALSE(rt_mutex_held(&rt_context_key.record->lock));
  EXPECT_TRUE(g_log.ended.empty());
  EXPECT_EQ(rt_thread_context_peek(), own_);
  release_others();
  EXPECT_EQ(states_[0], kThreadRunning);
  EXPECT_EQ(kills_[0], 0u);
  // The process key serves the cases that follow in this process.
  rt_context_key.state.store(kKeyInUse, std::memory_order_release);
}

// A thread that ended without tidying leaves its context listed, but its record is gone: the
// reset must not reach the freed record through the context (the sanitizer build would report a
// use after free).
TEST(ThreadReset, FreesTheContextsOfThreadsThatEndedUntidied) {
  ThreadContext* own = rt_thread_context();
  ThreadContext* gone = nullptr;
  std::thread([&] { gone = rt_thread_context(); }).join();
  ASSERT_TRUE(contains(listed_contexts(), gone));

  ASSERT_EQ(rt_thread_reset(own, kResetOtherThreads), 1);
  EXPECT_EQ(listed_contexts(), std::vector<ThreadContext*>{own});
  rt_thread_context_unlock();
}

// The ended thread's record memory goes to the next record made, here the one of a thread that
// entered the library but has no context. The reset must not detach that bystander or ask it to
// end through the ended thread's context.
TEST(ThreadReset, LeavesThreadsWithoutAContextAlone) {
  ThreadContext* own = rt_thread_context();
  std::thread([] { rt_thread_context(); }).join();

  std::latch entered(1), go(1);
  uint32_t state = 0;
  uint32_t kill = 0;
  std::thread bystander([&] {
    ow_thread_record_get();
    entered.count_down();
    go.wait();
    ThreadRecord* r = ow_thread_record_peek();
    state = r->state.load();
    kill = r->kill_requested.load();
  });
  entered.wait();
  ASSERT_EQ(rt_thread_reset(own, kResetOtherThreads), 1);
  rt_thread_context_unlock();
  go.count_down();
  bystander.join();
  EXPECT_EQ(state, kThreadRunning);
  EXPECT_EQ(kill, 0u);
}

}  // namespace
