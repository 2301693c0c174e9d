// A run-time error in a subsystem run: recorded in the run-unit block, nothing printed, the run
// unit ended with 32; a second error on a failed block ends at once; a server that handles its
// subsystems' errors gets the normal report.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xestate.h"

namespace {

using testing::HasSubstr;
using testing::Not;

SvRunUnitBlock g_block;

// Puts the calling thread into a subsystem run on g_block.
void enter_subsystem_run(uint32_t area_flags, uint32_t block_flags) {
  ThreadContext* ctx = rt_thread_context();
  void*& slot = rt_context_slot(ctx, kSlotSv);
  if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx->owner, ctx);
  auto* area = static_cast<SvThreadArea*>(slot);
  area->run_unit_block = &g_block;
  area->flags = area_flags;
  g_block.flags = block_flags;
  xe_call_state(ctx)->mode_bits |= kModeSubsystem;
}

// Shows the block's error when the run unit ends, while its texts are still alive.
int show_block(void*, uint32_t) {
  const SvErrorRecord& e = g_block.error;
  std::fprintf(stderr, "[block flags=%u n=%d kind=%d text=%s extra=%s]\n", g_block.flags, e.number,
               e.kind, e.text ? e.text : "-", e.extra ? e.extra : "-");
  return 0;
}

void watch_block() {
  uint8_t install = 0;
  CblExitProcBlock proc{show_block, 0};
  CBL_EXIT_PROC(&install, &proc);
}

class SubsystemErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_block = {};
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_F(SubsystemErrorTest, TheErrorGoesToTheBlockAndNothingIsPrinted) {
  EXPECT_EXIT(
      {
        enter_subsystem_run(0, 0);
        watch_block();
        rt_error_lock();
        zKt_rt_error_exec_extra(150, "PROGX", "%s", "more");
      },
      testing::ExitedWithCode(32),
      testing::AllOf(HasSubstr("[block flags=2 n=150 kind=3 text=PROGX extra=more]"),
                     Not(HasSubstr("error code"))));
}

TEST_F(SubsystemErrorTest, ASecondErrorOnAFailedBlockEndsAtOnce) {
  EXPECT_EXIT(
      {
        enter_subsystem_run(0, kSvBlockFailed);
        g_block.error.number = 7;
        watch_block();
        zKt_execerr(150);
      },
      testing::ExitedWithCode(32),
      testing::AllOf(HasSubstr("[block flags=2 n=7 "), Not(HasSubstr("error code"))));
}

TEST_F(SubsystemErrorTest, AServerThatHandlesErrorsGetsTheNormalReport) {
  EXPECT_EXIT(
      {
        enter_subsystem_run(kSvAreaHandlesErrors, 0);
        watch_block();
        zKt_execerr(150);
      },
      testing::ExitedWithCode(32),
      testing::AllOf(HasSubstr("error code: 150"), HasSubstr("[block flags=0 n=0 ")));
}

}  // namespace
