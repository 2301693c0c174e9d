// Long jumps: the checks of a saved point (size, thread, the program still active) and the jump
// itself across active programs, with the program's jump state restored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// The initialiser runs before main, so COBPATH is in place before a test first starts the run
// time; the last argument 1 replaces a value set outside.
const bool kKitPath = [] {
  setenv("COBPATH", ZK_KIT_DIR, 1);
  return true;
}();

// Passed by address as KITSIG's one argument. It lives on the caller's stack, which is enough
// because cobcall returns, or is jumped over, before the block goes away.
struct CallbackBlock {
  int32_t (*procedure)(void*);
  void* argument;
};

int32_t run_in_program(int32_t (*procedure)(void*), void* argument) {
  CallbackBlock block{procedure, argument};
  void* argv[] = {&block};
  return cobcall("KITSIG", 1, argv);
}

// Null when no program is active; the tests below use that to prove that a jump unwound
// everything.
ProgramFrame* innermost() { return xe_call_state(rt_thread_context())->chain_head; }

// Global because the callbacks are lambdas without captures, converted to plain function pointers.
cob_savenv_buffer g_point;

// The size is checked on saving and again on jumping: the second case saves a good point and then
// lowers its stored size by one. A null buffer gives the same error even with a sufficient size.
TEST(LongJump, ABufferBelowTheSizeIsError181ForBothEntries) {
  EXPECT_EXIT(cobsavenv2(&g_point, COB_SAVENV_SIZE - 1), ExitedWithCode(32),
              HasSubstr("error code: 181"));
  EXPECT_EXIT(
      {
        cobsavenv(&g_point);
        g_point.size = COB_SAVENV_SIZE - 1;
        coblongjmp(&g_point);
      },
      ExitedWithCode(32), HasSubstr("error code: 181"));
  EXPECT_EXIT(cobsavenv2(nullptr, COB_SAVENV_SIZE), ExitedWithCode(32), HasSubstr("error code: 181"));
}

TEST(LongJump, FromAnotherThreadIsError127) {
  EXPECT_EXIT(
      {
        cobsavenv(&g_point);
        std::thread([] { coblongjmp(&g_point); }).join();
      },
      ExitedWithCode(32), HasSubstr("error code: 127"));
}

// The buffer is still intact here, but the program that was active at the save has returned, so
// its frame is no longer on the chain.
TEST(LongJump, AfterTheSavedProgramReturnedIsError122) {
  EXPECT_EXIT(
      {
        run_in_program([](void*) -> int32_t {
          cobsavenv(&g_point);
          return 0;
        }, nullptr);
        coblongjmp(&g_point);
      },
      ExitedWithCode(32), HasSubstr("error code: 122"));
}

TEST(LongJump, AMovedCodePositionIsError122) {
  EXPECT_EXIT(
      run_in_program([](void*) -> int32_t {
        // The program's activation data, as a compiled program keeps it.
        static uintptr_t activation[8] = {0, 0, 1000};
        auto* frame = innermost();
        frame->activation = activation;
        cobsavenv(&g_point);
        // kActivationCodePosition is a byte offset, hence the char pointer before the cast. Adding
        // 1 makes the position differ from the saved one while the program itself is still active.
        reinterpret_cast<uintptr_t*>(static_cast<char*>(frame->activation) +
                                     kActivationCodePosition)[0] += 1;
        coblongjmp(&g_point);
      }, nullptr),
      ExitedWithCode(32), HasSubstr("error code: 122"));
}

TEST(LongJump, APointWithoutProgramsUnwindsEveryActiveProgram) {
  ASSERT_EQ(cobinit(), 0);
  volatile int jumped = 0;
  if (cobsetjmp(&g_point) == 0) {
    run_in_program([](void*) -> int32_t {
      // Without an active program the jump would have nothing to unwind and the test would prove
      // nothing, so the process ends with a code of its own.
      if (!innermost()) std::_Exit(97);
      coblongjmp(&g_point);
    }, nullptr);
  } else {
    jumped = 1;
  }
  EXPECT_EQ(jumped, 1);
  EXPECT_EQ(innermost(), nullptr);
}

TEST(LongJump, RestoresTheSavedJumpState) {
  ASSERT_EQ(cobinit(), 0);
  static int answer;
  run_in_program([](void*) -> int32_t {
    ProgramFrame* frame = innermost();
    frame->record->jump_state = 5;
    // Returns 0 after saving and 1 when the jump lands here. The state is 5 at the save and 9 at
    // the jump, so reading 5 afterwards shows that it was restored.
    volatile int setjmp_answer = cobsetjmp(&g_point);
    if (setjmp_answer == 0) {
      frame->record->jump_state = 9;
      coblongjmp(&g_point);
    }
    answer = setjmp_answer;
    EXPECT_EQ(innermost(), frame);
    EXPECT_EQ(frame->record->jump_state, 5);
    return 0;
  }, nullptr);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(innermost(), nullptr);
}

}  // namespace
