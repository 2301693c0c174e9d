// Tests of the program entry routines over the chain of active programs: parameter mapping into
// the linkage table, chaining and unchaining, the exit test and the recursion test.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtmbcs.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/core/rtunwind.h"
#include "rts/io/rtcdc.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xethrst.h"
#include "rts/loader/xestate.h"

namespace {

// An entry descriptor in the 16-bit form: count, mapping flags, then 16-bit items and, when
// given, (size, flags) pairs.
std::vector<unsigned char> entry16(uint16_t count, uint8_t flags, std::vector<uint16_t> items,
                                   std::vector<std::pair<uint32_t, uint32_t>> sizes = {}) {
  // The four header bytes are the count in bytes 0 and 1, the flags in byte 2 and a zero byte 3.
  // The slot items start at offset 4.
  std::vector<unsigned char> d(4);
  std::memcpy(d.data(), &count, 2);
  d[2] = flags;
  for (uint16_t i : items) {
    d.resize(d.size() + 2);
    std::memcpy(d.data() + d.size() - 2, &i, 2);
  }
  // The pairs follow the items with no padding. After a single 16-bit item the first pair starts
  // at offset 6, so each field is copied bytewise rather than stored through a typed pointer.
  for (auto [size, f] : sizes) {
    d.resize(d.size() + 8);
    std::memcpy(d.data() + d.size() - 8, &size, 4);
    std::memcpy(d.data() + d.size() - 4, &f, 4);
  }
  return d;
}

// Argument words: small numbers stand for addresses so that the mapping is easy to read.
void* w(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Flag 0x02 gives one first slot that the parameters fill upwards. Without it there is a slot
// number per parameter, so {4, 0, 2} sends argument 0 to slot 4, 1 to slot 0 and 2 to slot 2. Flag
// 0x04 makes the sizes count, and 0x08 takes the argument words from the last parameter back. The
// number mapped is the smaller of passed and declared.
TEST(TypeCheck, MapsTheArgumentsIntoTheLinkageTable) {
  void* args[] = {w(11), w(22), w(33), w(44)};
  struct Case {
    const char* what;
    std::vector<unsigned char> entry;
    int passed;  // -1: no call descriptor
    std::vector<int> slots;  // the table's slots 0..5 afterwards, as argument indexes (-1: empty,
                             // 100 + k: the address of argument word k)
    uint16_t mapped;
  };
  // A by-value parameter yields the address of its argument words, and its size decides how many
  // it uses. Of the three parameters in the 12-byte case the second covers words 1 and 2, so the
  // third is read from word 3. With flags 0x0E the last parameter takes word 0, the 16-byte one
  // words 1 and 2, and the first word 3. The plain reverse case carries sizes too, but without
  // 0x04 they have no effect and each parameter uses one word.
  const Case cases[] = {
      {"indexed", entry16(3, 0, {4, 0, 2}), 3, {1, -1, 2, -1, 0, -1}, 3},
      {"first slot", entry16(3, 2, {1}), 3, {-1, 0, 1, 2, -1, -1}, 3},
      {"fewer passed than declared", entry16(3, 2, {1}), 2, {-1, 0, 1, -1, -1, -1}, 2},
      {"no call descriptor: all declared", entry16(2, 0, {5, 3}), -1, {-1, -1, -1, 1, -1, 0}, 2},
      {"more passed than declared", entry16(1, 2, {0}), 4, {0, -1, -1, -1, -1, -1}, 1},
      {"by value: 12 bytes take two words",
       entry16(3, 0x06, {0}, {{4, 0}, {12, kArgByValue}, {8, 0}}), 3, {0, 101, 3, -1, -1, -1}, 3},
      {"indexed with sizes",
       entry16(2, 0x04, {3, 1}, {{2, kArgByValue}, {8, 0}}), 2, {-1, 1, -1, 100, -1, -1}, 2},
      {"reverse", entry16(3, 0x0A, {0}, {{8, 0}, {16, kArgByValue}, {8, 0}}), 3,
       {2, 1, 0, -1, -1, -1}, 3},
      {"reverse with by-value items",
       entry16(3, 0x0E, {0}, {{4, 0}, {16, kArgByValue}, {8, 0}}), 3, {3, 101, 0, -1, -1, -1}, 3},
  };
  for (const Case& c : cases) {
    void* table[6] = {};
    ProgramFrame frame{};
    // This flag makes the routine read the wide descriptor form and store the count in argc16. A
    // frame without it uses the byte form and argc8.
    frame.frame_flags = kFrame16BitCounts;
    CallDescriptor call{};
    // For passed = -1 the cast gives 65535, which does not matter because the descriptor pointer
    // handed over is then null.
    call.count = static_cast<uint16_t>(c.passed);
    _zKgtypecheck(&frame, table, args, c.passed < 0 ? nullptr : &call, c.entry.data());
    // All six slots are compared, so a write to a slot that no parameter names fails the test just
    // as a missing one does.
    for (int s = 0; s < 6; ++s) {
      int want = c.slots[s];
      void* expected = want < 0 ? nullptr : want >= 100 ? static_cast<void*>(&args[want - 100]) : args[want];
      EXPECT_EQ(table[s], expected) << c.what << ", slot " << s;
    }
    EXPECT_EQ(frame.argc16, c.mapped) << c.what;
  }
}

// The byte form has the flags before the count, the reverse of the wide form. With flag 0x02 and
// first slot 1, the two arguments land in slots 1 and 2.
TEST(TypeCheck, TheEightBitFormCountsInItsByte) {
  void* args[] = {w(7), w(8)};
  const unsigned char entry[] = {0x02, 2, 1, 0};  // flags, count, first slot 1
  void* table[4] = {};
  ProgramFrame frame{};
  CallDescriptor call{};
  call.count = 2;
  _zKgtypecheck(&frame, table, args, &call, entry);
  EXPECT_EQ(table[1], w(7));
  EXPECT_EQ(table[2], w(8));
  EXPECT_EQ(frame.argc8, 2);
  _zKgtypecheck(&frame, table, args, &call, nullptr);  // no parameters: nothing mapped
}

// Prepares the calling thread's call state and two program headers. There is no TearDown here, so
// a test that chains its local frames must take them off again itself. Otherwise the thread's
// chain head would point into a stack frame that has ended.
class ChainTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    cs_ = xe_call_state(ctx_);
    // The exit test answers differently when the run time called the outermost program, so every
    // test starts with this word cleared.
    cs_->rt_called = 0;
    // The NULs are appended as a counted string because a literal would end at its first one. The
    // headers hold only pointers into these strings, which are therefore members and last as long
    // as the headers.
    names_a_ = std::string("PROGA") + std::string(2, '\0');
    names_b_ = std::string("PROGB") + std::string(2, '\0');
    a_.names = names_a_.c_str();
    b_.names = names_b_.c_str();
  }
  ThreadContext* ctx_ = nullptr;
  ThreadCallState* cs_ = nullptr;
  std::string names_a_, names_b_;
  ProgramHeader a_{}, b_{};
};

TEST_F(ChainTest, FramesChainAndUnchainInOrder) {
  ProgramFrame outer{}, inner{};
  outer.header = &a_;
  inner.header = &b_;
  _zKgprogchain(&outer);
  EXPECT_EQ(outer.ctx, ctx_);
  EXPECT_EQ(cs_->chain_head, &outer);
  EXPECT_EQ(_zKgprogcheckexit(&outer), 0) << "the outermost program ends the run unit";
  EXPECT_EQ(xe_prog_innermost(ctx_), &a_);

  // Link and context are set before chaining, as a calling program would leave them. Chaining must
  // keep that link and make the inner frame the new head.
  inner.link = &outer;  // called from a program with a frame: its context is inherited
  inner.ctx = ctx_;
  _zKgprogchain(&inner);
  EXPECT_EQ(inner.link, &outer);
  EXPECT_EQ(_zKgprogcheckexit(&inner), 1);
  EXPECT_EQ(xe_prog_is_active(ctx_, &b_), 1);
  EXPECT_EQ(xe_prog_is_recursive(&inner), 0);

  // Unchaining puts the head back to the frame below and clears the link of the frame that left,
  // so the frame can be chained again later.
  _zKgprogunchain(&inner);
  EXPECT_EQ(cs_->chain_head, &outer);
  EXPECT_EQ(inner.link, nullptr);
  EXPECT_EQ(xe_prog_is_active(ctx_, &b_), 0);
  cs_->rt_called = 1;
  EXPECT_EQ(_zKgprogcheckexit(&outer), 1) << "the run time called it: it returns";
  cs_->rt_called = 0;
  _zKgprogunchain(&outer);
  EXPECT_EQ(cs_->chain_head, nullptr);
  EXPECT_EQ(xe_prog_innermost(ctx_), nullptr);
}

// Recursion is judged by header, not by frame: two different frames of a_ are enough. The first
// one alone gives 0 because nothing lies below it.
TEST_F(ChainTest, AProgramActiveBelowItselfIsError166) {
  ProgramFrame first{}, second{};
  first.header = second.header = &a_;
  _zKgprogchain(&first);
  EXPECT_EQ(_zKgprogrecurse(&first), 0);
  second.link = &first;
  second.ctx = ctx_;
  _zKgprogchain(&second);
  // The error ends a child process only. In the parent both frames are still chained and have to
  // be unchained in reverse order.
  EXPECT_EXIT(_zKgprogrecurse(&second), testing::ExitedWithCode(32), "error code: 166,");
  _zKgprogunchain(&second);
  _zKgprogunchain(&first);
}

int g_freed = 0;
// Serves as the release callback of an owned block, so that the test can see the block being freed
// and how often.
void count_freed(void*) { ++g_freed; }

TEST_F(ChainTest, UnwindLeavesTheFramesAboveTheStopFrame) {
  ProgramFrame bottom{}, middle{}, top{};
  bottom.header = &a_;
  middle.header = &a_;
  top.header = &b_;
  // The top program keeps an activation whose blocks go with it, and holds its program lock.
  b_.state = kHdrProgramLock;
  // The monitor has to exist before _zKgproglock takes it, and it is destroyed only at the end of
  // the test, when the unwind has released it.
  rt_monitor_create(&b_.program_lock, 0);
  alignas(8) unsigned char activation[0x40] = {};
  auto* owned = reinterpret_cast<MemOwnerList*>(activation + kActivationOwnerList);
  // The block is entered in the owner list inside the activation. Nobody frees it explicitly, so
  // g_freed can reach 1 only if the unwind releases what the activation owns.
  ASSERT_NE(mm_alloc(16, owned, count_freed, 0, 1), nullptr);
  top.activation = activation;
  g_freed = 0;
  // The frames are chained from the bottom up with no link preset, so each takes the current head
  // as its link and top ends as the innermost.
  for (ProgramFrame* f : {&bottom, &middle, &top}) {
    f->ctx = ctx_;
    _zKgprogchain(f);
  }
  _zKgproglock(&top);
  EXPECT_TRUE(op_monitor_write_held(b_.program_lock));
  EXPECT_EQ(xe_prog_module_active(ctx_, nullptr), 0);

  // The stop frame itself stays on the chain. A null stop frame, as used further down, takes off
  // everything.
  xe_prog_unwind(ctx_, &bottom);
  EXPECT_EQ(cs_->chain_head, &bottom);
  EXPECT_EQ(top.link, nullptr);
  EXPECT_EQ(middle.link, nullptr);
  EXPECT_EQ(g_freed, 1);
  EXPECT_FALSE(op_monitor_write_held(b_.program_lock)) << "released by the unwind";
  xe_prog_unwind(ctx_, nullptr);
  EXPECT_EQ(cs_->chain_head, nullptr);
  rt_monitor_destroy(&b_.program_lock, 0);
}

// --- First-entry data initialisation ----------------------------------------------------------

std::atomic<int> g_initialised{0};
int32_t count_initialised(void*, int32_t event, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
  if (event == 512) g_initialised.fetch_add(1);
  return 0;
}

// Adds a program known to the entry table and a callback that counts initialisations. The base
// SetUp must run first, since it supplies ctx_ and starts the run time.
class InitDataTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    a_.state = 0x7D | kHdrAnnounce;
    entry_.name = "PROGA";
    entry_.name_length = 5;
    entry_.flags = kEntryProgram | kEntryStatic;
    ASSERT_EQ(ld_table_insert(ctx_, &entry_, -1, nullptr), 1);
    g_initialised = 0;
    db_callback_set(count_initialised);
  }
  void TearDown() override {
    // The callback is removed before the run time is tidied, so nothing reported during or after
    // the tidying reaches the counter.
    db_callback_set(nullptr);
    cobtidy();  // while the header still exists
  }
  // The data area is the middle 8 of the 16 bytes, leaving 4 guard bytes on each side. The offset
  // 4 tells the routine that the area lies 4 bytes past the program's origin, which is data_
  // itself.
  int init() { return _zKginitdat_dll(&a_, data_ + 4, 8, 4, kImage, ' ', nullptr); }

  static constexpr unsigned char kImage[] = {0x80, 0x04, 0x85, 0x03, 0x01, 0x41, 0x42, 0x86, 0x87};
  EntryRecord entry_{};
  unsigned char data_[16] = {};
};

// Three entries give two initialisations: the first one, none for the second, and one more after
// the cancel. The changed byte 'Z' shows which entries rewrote the data.
TEST_F(InitDataTest, DataIsInitialisedOnceAndKeptBetweenCalls) {
  std::memset(data_, '#', sizeof data_);
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data_), 16), "####ABABABAB####")
      << "filled, expanded from the program's origin, nothing written outside";
  ASSERT_NE(a_.record, nullptr);
  EXPECT_EQ(a_.state & (kHdrInitData | kHdrCancelled), 0u);
  EXPECT_EQ(a_.record->initialised, 1);
  EXPECT_EQ(a_.record->dbcs_table, rt_mbcs_dbcs_table()) << "the program takes the live table";
  data_[4] = 'Z';  // the program changes its working storage
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(data_[4], 'Z') << "kept between calls";
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a_, 0), 1);
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(data_[4], 'A') << "after a cancel the initial values come back";
  EXPECT_EQ(g_initialised.load(), 2);
}

TEST_F(InitDataTest, TwoThreadsEnteringAtOnceInitialiseOnce) {
  std::latch go(2);
  auto enter = [&] {
    // Both threads wait here until the other has arrived, which makes them likely to meet inside
    // the initialisation instead of running one after the other.
    go.arrive_and_wait();
    init();
  };
  std::thread t1(enter), t2(enter);
  t1.join();
  t2.join();
  EXPECT_EQ(g_initialised.load(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data_ + 4), 8), "ABABABAB");
}

TEST_F(InitDataTest, AProgramThatCannotRunIsError198) {
  a_.load_state = 0x0008;
  EXPECT_EXIT(init(), testing::ExitedWithCode(32), "error code: 198,");
}

TEST_F(InitDataTest, EachDataContextGetsItsOwnInitialisedBlock) {
  a_.state |= kHdrPerContext;
  void* block0 = nullptr;
  // The answer 1 tells the caller to initialise the block with _zKginitdat_dll, after which the
  // header's monitor must be free. The answer 0 hands back the block already in use, which must
  // not be initialised again, and the monitor is free at once.
  ASSERT_EQ(_zKgallocdata(&a_, &block0, 8), 1) << "a new block";
  auto* b0 = static_cast<unsigned char*>(block0);
  EXPECT_EQ(_zKginitdat_dll(&a_, b0, 8, 0, kImage + 2, ' ', nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b0), 8), "ABABABAB");
  EXPECT_FALSE(op_monitor_write_held(a_.monitor)) << "the section is finished";
  b0[0] = 'Z';
  void* again = nullptr;
  EXPECT_EQ(_zKgallocdata(&a_, &again, 8), 0) << "the existing block";
  EXPECT_EQ(again, block0);
  EXPECT_FALSE(op_monitor_write_held(a_.monitor));

  // Blocks are found by the thread's current context index, so the same header yields a second
  // block here. The index goes back to 0 before the test ends.
  rt_cdc_current_index_set(ctx_, 1);
  void* block1 = nullptr;
  ASSERT_EQ(_zKgallocdata(&a_, &block1, 8), 1);
  EXPECT_NE(block1, block0);
  _zKginitdat_dll(&a_, static_cast<unsigned char*>(block1), 8, 0, kImage + 2, ' ', nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block1)[0], 'A');
  EXPECT_EQ(b0[0], 'Z') << "the other context's data is untouched";
  rt_cdc_current_index_set(ctx_, 0);
  // The flag is cleared in the child process only. Asking for a per-context block without it is
  // the error, and the parent's header keeps its state.
  EXPECT_EXIT(
      {
        a_.state &= ~kHdrPerContext;
        _zKgallocdata(&a_, &again, 8);
      },
      testing::ExitedWithCode(32), "error code: 211,");
}

// --- Linking, the switch copy, the run-unit base, the executor fix-up, thread data -------------

TEST_F(ChainTest, LinkingSetsTheLinkWithoutPushing) {
  ProgramFrame outer{}, other{};
  outer.header = &a_;
  other.header = &b_;
  _zKgprogchain(&outer);
  _zKgproglink(&other);
  EXPECT_EQ(other.link, &outer);
  EXPECT_EQ(other.ctx, ctx_);
  EXPECT_EQ(cs_->chain_head, &outer) << "not pushed";
  // Only outer was pushed, so it alone has to be taken off.
  _zKgprogunchain(&outer);
}

TEST_F(ChainTest, TheSwitchesAreCopiedIntoTheProgramsData) {
  rt_config_block.cobol_switch[0] = 1;
  rt_config_block.cobol_switch[2] = 1;
  rt_config_block.letter_switches[3] = 1;  // D: debugging
  unsigned char data[16], local[16];
  // The work area is an array of pointers while the constants are byte offsets, hence the division
  // by the pointer size.
  void* work[8] = {};
  work[kWorkDataBase / sizeof(void*)] = data;
  work[kWorkLocalBase / sizeof(void*)] = local;
  ProgramFrame f{};
  f.header = &a_;
  f.work_area = work;
  a_.switch_offset = 4;
  a_.switch_length = 3;
  struct Case {
    uint32_t state;
    unsigned char* base;
  } cases[] = {{0, data}, {kHdrSwitchSecondBase, local}};
  for (const Case& c : cases) {
    std::memset(data, '#', sizeof data);
    std::memset(local, '#', sizeof local);
    a_.state = c.state;
    EXPECT_EQ(_zKgprogswitch(&f), c.base);
    // Offset 4 and length 3 put switches 0 to 2 into bytes 4 to 6 as 1, 0, 1. Byte 0 of the area
    // is set to 1 as well, and the bytes between and after keep their '#'.
    const unsigned char expected[] = {1, '#', '#', '#', 1, 0, 1, '#'};
    EXPECT_EQ(std::memcmp(c.base, expected, sizeof expected), 0);
  }
  unsigned char out[70];
  std::memset(out, '#', sizeof out);
  // The return value follows letter switch D: 1 while it is on, and 0 in the last call after it
  // has been turned off.
  EXPECT_EQ(_zKg2progswitch(out, 70), 1);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[64], '#') << "no more than the 64 switches are copied";
  rt_config_block.letter_switches[3] = 0;
  EXPECT_EQ(_zKg2progswitch(out, 1), 0);
}

int32_t g_resumes = 0;
// Never returns normally: control goes straight to the run-unit base, which then calls the resume
// routine.
int32_t leave_to_base(void*) { rt_unwind_to(RtBase::RunUnit, 1); }
// Runs after a leave to the base. Its first call leaves again and so is abandoned. The second
// returns 40 + 2 = 42, which becomes the result of the full entry.
int32_t resume_twice(ThreadContext* ctx, int code) {
  EXPECT_EQ(code, 3);
  EXPECT_EQ(xe_call_state(ctx)->base_armed, 1u) << "the resume runs under the base";
  if (++g_resumes == 1) rt_unwind_to(RtBase::RunUnit, 1);  // a second leave comes back too
  return 40 + g_resumes;
}
int32_t nested_entry(void* header) {
  // Already armed: the inner full entry runs its target plainly.
  return _zKg2fullentry([](void*) { return 7; }, nullptr, static_cast<ProgramHeader*>(header),
                        nullptr);
}

// The outer entry arms the base and the nested one finds it armed, so only the outer call may
// disarm it. The nested result 7 passes through both.
TEST_F(ChainTest, AFullEntryArmsTheRunUnitBaseOnce) {
  EXPECT_EQ(_zKg2fullentry(nested_entry, &b_, &a_, nullptr), 7);
  EXPECT_EQ(cs_->base_armed, 0u) << "disarmed when the arming call returns";
  EXPECT_EQ(cs_->base_program, nullptr);

  // The resume routine belongs to the thread's call state, not to one entry. It is reset at the
  // end so that a later leave on this thread does not run it.
  cs_->resume = resume_twice;
  g_resumes = 0;
  EXPECT_EQ(_zKg2fullentry(leave_to_base, nullptr, &a_, nullptr), 42);
  EXPECT_EQ(g_resumes, 2);
  EXPECT_EQ(cs_->base_armed, 0u);

  // A leave to another base passes through.
  auto thread_leave = [](void*) -> int32_t { rt_unwind_to(RtBase::Thread, 1); };
  // The unwind leaves by exception here, so disarming must happen on that path too and not just on
  // a normal return.
  EXPECT_THROW(_zKg2fullentry(thread_leave, nullptr, &a_, nullptr), RtUnwind);
  EXPECT_EQ(cs_->base_armed, 0u);
  cs_->resume = nullptr;
}

// The fix-up stores the content of the executor cell, here &b_, and not the cell's address. The
// header goes into the second word. Both are read back with memcpy because the activation is a
// plain byte array with no pointer alignment.
TEST_F(ChainTest, TheExecutorFixUpStoresItsWords) {
  unsigned char activation[0x30] = {};
  void* cell_value = &b_;
  a_.executor_cell = &cell_value;
  ProgramRecord record{};
  a_.record = &record;
  ProgramFrame f{};
  f.header = &a_;
  f.activation = activation;
  _zKgkdrtfix(&f, &a_);
  void* word;
  std::memcpy(&word, activation + kActivationExceptionByte, sizeof word);
  EXPECT_EQ(word, &b_);
  std::memcpy(&word, activation + kActivationFixValue, sizeof word);
  EXPECT_EQ(word, &a_);
  // The call-back start-up installed: the executor's resolver.
  EXPECT_NE(record.executor_callback, nullptr);
  EXPECT_EQ(record.executor_callback, xe_int_drt_callback);
  a_.record = nullptr;
}

TEST_F(InitDataTest, ThreadDataIsPerThreadAndInitialisedWhenNew) {
  // The program is entered once first, which gives the header its record.
  ASSERT_EQ(init(), 0);
  ProgramFrame f{};
  f.header = &a_;
  f.ctx = ctx_;
  const unsigned char image[] = {0x83, 0x05, 0x01, 'X', 'Y', 0x87};
  auto* mine = static_cast<char*>(_zKgprogthreaddata(&f, 6, image, '-'));
  ASSERT_NE(mine, nullptr);
  // The image supplies five bytes and the sixth keeps the fill character, so both the fill and the
  // expansion are seen.
  EXPECT_EQ(std::string(mine, 6), "XYXYX-");
  mine[0] = 'Q';
  EXPECT_EQ(_zKgprogthreaddata(&f, 6, image, '-'), mine) << "the same block";
  EXPECT_EQ(mine[0], 'Q') << "not initialised again";
  std::string other;
  std::thread([&] {
    ProgramFrame g{};
    g.header = &a_;
    g.ctx = rt_thread_context();
    auto* theirs = static_cast<char*>(_zKgprogthreaddata(&g, 6, image, '-'));
    // The bytes are copied out before the thread is tidied, since its block is not to be used
    // after that.
    other.assign(theirs, 6);
    cobthreadtidy();
  }).join();
  EXPECT_EQ(other, "XYXYX-") << "another thread's own initialised copy";
  EXPECT_EQ(mine[0], 'Q');
}

// A program's record counts its frames on the chains once each, however a frame leaves.
TEST_F(ChainTest, TheRecordCountsEachFrameOnce) {
  ProgramRecord record{};
  a_.record = &record;
  ProgramFrame f{}, g{};
  f.header = g.header = &a_;
  _zKgprogchain(&f);
  _zKgprogchain(&g);
  EXPECT_EQ(rec_active_frames(&record), 2u);
  _zKgprogunchain(&g);
  // The frame is already off the chain, so the count must stay at 1 instead of dropping for f,
  // which is still active.
  _zKgprogunchain(&g);  // a second unchain of the same frame
  EXPECT_EQ(rec_active_frames(&record), 1u);
  xe_prog_unwind(ctx_, nullptr);
  EXPECT_EQ(rec_active_frames(&record), 0u);
  _zKgprogunchain(&f);  // after the unwind took it off
  EXPECT_EQ(rec_active_frames(&record), 0u);
  ProgramFrame linked{};
  linked.header = &a_;
  // The record is set by hand so that the unchain has a count it could wrongly lower, although
  // this frame never raised it.
  linked.record = &record;
  _zKgproglink(&linked);
  _zKgprogunchain(&linked);  // linked, never chained
  EXPECT_EQ(rec_active_frames(&record), 0u);
  a_.record = nullptr;
}

// The first thread to run a program counts its frames in the record's owner count, every other
// thread in the shared count; what another thread reads is their sum, whoever enters and leaves
// first.
TEST_F(ChainTest, FramesOfSeveralThreadsAddUpInTheRecord) {
  ProgramRecord record{};
  a_.record = &record;
  ProgramFrame mine{};
  mine.header = &a_;
  _zKgprogchain(&mine);
  EXPECT_EQ(record.frame_owner, ctx_);
  // The first latch holds the main thread until both workers have chained their frames, the second
  // keeps those frames in place while the sums are checked, and the third reports that they are
  // gone.
  std::latch entered(2), leave(1), left(2);
  std::vector<std::thread> others;
  for (int t = 0; t < 2; ++t) {
    others.emplace_back([&] {
      ProgramFrame f{}, g{};
      f.header = g.header = &a_;
      _zKgprogchain(&f);
      _zKgprogchain(&g);
      entered.count_down();
      leave.wait();
      _zKgprogunchain(&g);
      // A null context stands for the calling thread's own, and the null stop frame removes f, the
      // one frame still on that worker's chain.
      xe_prog_unwind(nullptr, nullptr);
      left.count_down();
      cobthreadtidy();
    });
  }
  entered.wait();
  // One frame of the main thread plus two from each of two workers makes 5. Only the main thread's
  // single frame is in owner_frames.
  EXPECT_EQ(rec_active_frames(&record), 5u);
  EXPECT_EQ(record.owner_frames, 1u);
  _zKgprogunchain(&mine);  // the owner leaves while the others still run it
  EXPECT_EQ(rec_active_frames(&record), 4u);
  leave.count_down();
  left.wait();
  for (std::thread& t : others) t.join();
  EXPECT_EQ(rec_active_frames(&record), 0u);
  EXPECT_EQ(record.frame_owner, ctx_) << "the owner keeps the record";
  ProgramFrame again{};
  again.header = &a_;
  // Ownership outlasts the owner's last frame, so chaining again raises owner_frames and leaves
  // the shared count at 0.
  _zKgprogchain(&again);
  EXPECT_EQ(record.owner_frames, 1u);
  EXPECT_EQ(record.active_frames, 0u);
  _zKgprogunchain(&again);
  a_.record = nullptr;
}

// A module leaving a thread: its frame is still on the chain but its memory is gone. The thread
// is tidied without walking the chain.
TEST_F(ChainTest, AModuleLeavingTheThreadDropsTheChainUnwalked) {
  // A separate thread is used because the tidying destroys the run-time state of the thread that
  // calls it, and the fixture still needs its own.
  std::thread([&] {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The frame gets a page of its own, so that after munmap a single read through the chain head
    // would fault instead of finding stale but readable memory.
    auto* frame = new (page) ProgramFrame{};
    frame->header = &a_;
    _zKgprogchain(frame);
    ASSERT_NE(rt_thread_context_peek(), nullptr);
    munmap(page, 4096);
    EXPECT_EQ(cobthreadtidydll(), 0);
    EXPECT_EQ(rt_thread_context_peek(), nullptr) << "the thread's run-time state is gone";
  }).join();
}

}  // namespace
