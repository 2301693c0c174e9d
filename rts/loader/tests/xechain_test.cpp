// CHAIN, with the kit's chaining program KITCHN1 run by the first CBL_CALL of a thread (or under
// a full entry's base): the run-unit base gets the chained-to program's result through the
// resume routine; the target receives copies of the items as they were at the CHAIN, although
// the chaining program is cancelled and its module let go; the cancel spares the target, its
// module and the base program; the thread's state is made afresh around the words it keeps; the
// chain buffer is reused, and a program that passes on an item it received by a CHAIN hands over
// what it holds; by-value items reach the target in its argument words; the failures.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xechain.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"
#include "testing/modules/kitchain.h"

namespace {

const std::string kTargetModule = std::string(ZK_KIT_DIR) + "/KITCHN2.so";

std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

bool inside(const void* p, size_t n, const void* block, size_t size) {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(block);
  return a >= b && a + n <= b + size;
}

KitChainPlan plan(int32_t action, int32_t count = 0, int32_t size = 0) {
  return KitChainPlan{action, count, size, 0};
}

// The buffer size of a CHAIN of count items of size bytes by reference.
size_t chain_need(size_t count, size_t size) { return 8 + 8 * count + 8 * count + count * size; }

class ChainTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    // Loading the target's module as a CALL would, to reach the record its targets leave.
    ASSERT_NE(xe_call_resolve(nullptr, "KITCHN2", nullptr), nullptr);
    target_module_ = dlopen(kTargetModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(target_module_, nullptr);
    auto seen = reinterpret_cast<KitChainSeen* (*)()>(dlsym(target_module_, "kit_chain_seen"));
    ASSERT_NE(seen, nullptr);
    seen_ = seen();
    *seen_ = KitChainSeen{};
  }
  void TearDown() override {
    if (target_module_) dlclose(target_module_);
    if (_zKinit != 0) cobtidy();
  }
  // CBL_CALL "KITCHN1" with the plan, as a host program calls it.
  static int32_t chaining_call(KitChainPlan p, KitChainReport* report = nullptr) {
    KitChainReport own{};
    void* argv[] = {&p, report ? report : &own};
    return CBL_CALL("KITCHN1", 0, 2, nullptr, argv);
  }
  static ThreadCallState* call_state() { return xe_call_state(rt_thread_context()); }
  // Whether the target's parameter i is a copy in the chain buffer holding text.
  static void expect_copy(const KitChainSeen* seen, int i, const std::string& text) {
    SCOPED_TRACE(i);
    ThreadCallState* cs = call_state();
    ASSERT_NE(seen->items[i], nullptr);
    EXPECT_TRUE(inside(seen->items[i], text.size(), cs->chain_buffer, cs->chain_buffer_size));
    EXPECT_EQ(bytes(seen->items[i], text.size()), text);
  }

  void* target_module_ = nullptr;
  KitChainSeen* seen_ = nullptr;
};

TEST_F(ChainTest, TheFirstCblCallOfAThreadAnswersTheChainedToProgramsResult) {
  KitChainReport report{};
  EXPECT_EQ(chaining_call(plan(kKitChainText), &report), 41) << "KITCHN2 with one parameter";
  EXPECT_EQ(report.returned, 0) << "control never came back to the chaining program";
  EXPECT_EQ(bytes(report.text, 8), "ORIGINAL");
  EXPECT_EQ(seen_->entries, 1);
  EXPECT_EQ(seen_->received, 1);
  EXPECT_EQ(seen_->below, 0) << "the chaining program's frame left the chain";
  // The working storage the chaining program passed had "CHAINED!" in it; the cancel has
  // initialised it again since, and its module went, but the target holds the copy.
  expect_copy(seen_, 0, "CHAINED!");
  KitChainReport later{};
  EXPECT_EQ(chaining_call(plan(kKitChainReport), &later), 1) << "a later CALL starts afresh";
  EXPECT_EQ(bytes(later.text, 8), "ORIGINAL");
  EXPECT_EQ(call_state()->base_armed, 0u) << "the base went with the call that armed it";
}

// The chained-to program is the run unit's first program: with no program left below it, its
// GOBACK under a main program's state (not run by the run time) ends the run unit.
TEST_F(ChainTest, TheChainedToProgramIsTheRunUnitsOutermostProgram) {
  EXPECT_EXIT(
      {
        call_state()->rt_called = 0;
        chaining_call(plan(kKitChainText));
        std::fprintf(stderr, "returned\n");
        std::exit(99);
      },
      testing::ExitedWithCode(41), "");
}

// The cancel of the other programs, under a full entry whose base program is KITCHN4: every
// program below ran once first, so that it is active with its count at 1.
TEST_F(ChainTest, TheCancelSparesTheTargetItsModuleAndTheBaseProgram) {
  for (const char* name : {"KITCHN3", "KITCHN4", "KITCHN2B"}) {
    ASSERT_EQ(cobcall(name, 0, nullptr), 1) << name;
  }
  ASSERT_EQ(CBL_CALL("KITCHN2", kCallExplicitCount, 0, nullptr, nullptr), 40) << "no parameters";
  EntryRecord* base_entry = xe_call_resolve(nullptr, "KITCHN4", nullptr);
  ASSERT_NE(base_entry, nullptr);
  ProgramRecord* base_record = base_entry->ops->program_record(rt_thread_context(), base_entry);
  ASSERT_NE(base_record, nullptr);

  KitChainReport report{};
  auto chain = [](void* report) -> int32_t {
    KitChainPlan text = plan(kKitChainText);
    void* argv[] = {&text, report};
    return cobcall("KITCHN1", 2, argv);
  };
  EXPECT_EQ(_zKg2fullentry(chain, &report, base_record->header, nullptr), 41);
  EXPECT_EQ(report.returned, 0);
  EXPECT_EQ(seen_->runs, 2) << "the target's own program kept its working storage";

  struct Case {
    const char* name;
    int32_t count;  // the count of its next call: 1 when it was cancelled
    const char* why;
  } cases[] = {
      {"KITCHN3", 1, "a program of another module is cancelled"},
      {"KITCHN4", 2, "the base program is not"},
      {"KITCHN2B", 2, "nor is a program of the target's module"},
  };
  for (const Case& c : cases) EXPECT_EQ(cobcall(c.name, 0, nullptr), c.count) << c.why;
  KitChainReport later{};
  EXPECT_EQ(chaining_call(plan(kKitChainReport), &later), 1) << "the chaining program was cancelled";
}

// A target in the chaining program's own module, never run before: the chaining program is
// spared with the module, which must stay loaded for the target to be called.
TEST_F(ChainTest, ATargetInTheChainingProgramsModuleKeepsTheModule) {
  ASSERT_EQ(chaining_call(plan(kKitChainReport)), 1);
  KitChainReport report{};
  EXPECT_EQ(chaining_call(plan(kKitChainSameModule), &report), 101) << "one item reading CHAINED!";
  EXPECT_EQ(report.returned, 0);
  KitChainReport later{};
  EXPECT_EQ(chaining_call(plan(kKitChainReport), &later), 3);
  EXPECT_EQ(bytes(later.text, 8), "CHAINED!") << "its working storage was kept";
}

// The thread's per-thread state is made afresh, in place: the context and call state keep their
// addresses and the thread's records, the words that describe the thread survive, the rest (and
// every other area) starts empty.
TEST_F(ChainTest, TheThreadsStateStartsAfreshAroundTheWordsItKeeps) {
  constexpr uint32_t kSomeModeBit = 0x00100000;
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  ThreadRecord* owner = ctx->owner;
  void* cobol_thread = ctx->cobol_thread;
  ProgramFrame thread_base{};
  cs->unwind_to = &thread_base;
  cs->mode_bits |= kSomeModeBit;
  cs->last_error = 5;
  cs->buffers[0] = mm_alloc(64, nullptr, nullptr, 0, 1);  // freed with the old state
  auto* rt = static_cast<RtThreadArea*>(rt_thread_block_get(&rt_area_key, &ctx->owner, ctx));
  rt_context_slot(ctx, kSlotRt) = rt;
  rt->os_error = 77;

  EXPECT_EQ(chaining_call(plan(kKitChainText)), 41);
  EXPECT_EQ(rt_thread_context(), ctx);
  EXPECT_EQ(xe_call_state(ctx), cs);
  EXPECT_EQ(ctx->owner, owner);
  EXPECT_EQ(ctx->cobol_thread, cobol_thread);
  EXPECT_EQ(cs->unwind_to, &thread_base);
  EXPECT_TRUE(cs->mode_bits & kSomeModeBit);
  EXPECT_EQ(cs->rt_called, 1u);
  EXPECT_EQ(cs->last_error, 0);
  EXPECT_EQ(cs->buffers[0], nullptr);
  auto* rt_now = static_cast<RtThreadArea*>(rt_context_slot(ctx, kSlotRt));
  if (rt_now) {
    EXPECT_EQ(rt_now->os_error, 0);
  }
  EXPECT_NE(rt_context_slot(ctx, kSlotLd), nullptr);
  cs->unwind_to = nullptr;
  cs->mode_bits &= ~kSomeModeBit;
}

// A second CHAIN reuses the kept buffer when it needs no more; otherwise it takes one of the size
// it needs. Either way the target gets each item whole.
TEST_F(ChainTest, ASecondChainReusesTheKeptBufferWhenItFits) {
  struct Case {
    const char* what;
    int32_t count1, size1, count2, size2;
    bool reused;
  } cases[] = {
      {"fewer arguments", 3, 16, 1, 16, true},
      {"shorter arguments", 2, 32, 2, 8, true},
      {"as many, as long", 2, 24, 2, 24, true},
      {"more and longer arguments", 1, 8, 3, 64, false},
  };
  ThreadCallState* cs = call_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chaining_call(plan(kKitChainSized, c.count1, c.size1)), 40 + c.count1);
    void* kept = cs->chain_buffer;
    size_t kept_size = cs->chain_buffer_size;
    EXPECT_GE(kept_size, chain_need(c.count1, c.size1));
    ASSERT_EQ(chaining_call(plan(kKitChainSized, c.count2, c.size2)), 40 + c.count2);
    EXPECT_EQ(cs->chain_buffer == kept, c.reused);
    EXPECT_EQ(cs->chain_buffer_size, c.reused ? kept_size : chain_need(c.count2, c.size2));
    for (int i = 0; i < c.count2; ++i) {
      expect_copy(seen_, i, std::string(static_cast<size_t>(c.size2), static_cast<char>('a' + i)));
    }
  }
}

// KITCHNR passes on the item it received by a CHAIN, which lies in the chain buffer, with four
// of its own in front of the new layout: into a new buffer when the kept one is too small, and
// when the kept one would do, where the new descriptor copy would overwrite the item before it
// is copied.
TEST_F(ChainTest, AnItemReceivedByAChainIsPassedOnWhole) {
  struct Case {
    const char* what;
    int32_t first_items;  // of the first CHAIN, to KITCHNR
  } cases[] = {{"the kept buffer is too small", 1}, {"the kept buffer is large enough", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitChainReport report{};
    ASSERT_EQ(chaining_call(plan(kKitChainRelay, c.first_items), &report), 45);
    EXPECT_EQ(report.returned, 0);
    EXPECT_EQ(seen_->received, 5);
    expect_copy(seen_, 0, "RELAYED!");
    for (int i = 1; i < 5; ++i) expect_copy(seen_, i, std::string(8, static_cast<char>('o' + i)));
  }
}

// Two by-value items (4 bytes: one word; 12 bytes: two words) and five by reference: eight
// argument words, the last two of which reach the CHAIN routine on the stack.
TEST_F(ChainTest, ByValueItemsReachTheTargetInItsArgumentWords) {
  EXPECT_EQ(chaining_call(plan(kKitChainByValue)), 57) << "KITCHNV with seven parameters";
  EXPECT_EQ(seen_->received, 7);
  int32_t v4 = 0;
  std::memcpy(&v4, seen_->values[0], sizeof v4);
  EXPECT_EQ(v4, kKitChainValue4);
  EXPECT_EQ(bytes(seen_->values[1], 12), bytes(kKitChainValue12.bytes, 12));
  for (int i = 2; i < 7; ++i) expect_copy(seen_, i, std::string(8, static_cast<char>('a' + i - 2)));
}

// Keeps a thread counted into the run unit, holding the run-unit monitor for reading, until
// released: the way a thread started by the run time's thread routines lives in the run unit.
class CountedThread {
 public:
  CountedThread() {
    rt_thread_count_add();
    worker_ = std::thread([this] {
      op_monitor_read(rt_run_unit_monitor);
      started_.count_down();
      go_.wait();
      rt_thread_leave_run_unit();
    });
    started_.wait();
    op_monitor_unwrite(rt_thread_count_monitor);
  }
  ~CountedThread() { release(); }
  void release() {
    if (!worker_.joinable()) return;
    go_.count_down();
    worker_.join();
  }

 private:
  std::latch started_{1}, go_{1};
  std::thread worker_;
};

TEST_F(ChainTest, TheCancelWaitsUntilNoOtherThreadIsInTheRunUnit) {
  CountedThread counted;
  std::atomic<ThreadRecord*> chainer{nullptr};
  std::atomic<int32_t> rc{0};
  std::atomic<bool> returned{false};
  std::thread t([&] {
    chainer = ow_thread_record_get();
    rc = chaining_call(plan(kKitChainText));
    returned = true;
  });
  auto parked = [&] {
    ThreadRecord* r = chainer.load();
    return r && r->marks.parked.load() == kParkedWaiting;
  };
  while (!parked() && !returned.load()) std::this_thread::yield();
  EXPECT_FALSE(returned.load()) << "the CHAIN waited for the other thread";
  counted.release();
  t.join();
  EXPECT_EQ(rc.load(), 41);
  EXPECT_EQ(seen_->entries, 1);
}

// Internal error 200: xe_chain called by plain C code, or through the call routines by a caller
// without a frame; and a CHAIN on a thread whose run-unit base is not armed (a program the test
// calls directly), which only that base could finish.
TEST_F(ChainTest, AChainThatCannotBeFinishedIsInternalError200) {
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"not through the call routines", [] { xe_chain(); }},
      {"a caller without a frame",
       [] { xe_call_c_entry(xe_chain_addr(), 0, nullptr, nullptr, nullptr); }},
      {"no run-unit base",
       [] {
         EntryRecord* e = xe_call_resolve(nullptr, "KITCHN1", nullptr);
         KitChainPlan text = plan(kKitChainText);
         KitChainReport report{};
         void* argv[] = {&text, &report};
         xe_call_c_entry(e->address, 2, argv, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          c.act();
          std::exit(99);
        },
        testing::ExitedWithCode(32), "error code: 200,");
  }
}

}  // namespace
