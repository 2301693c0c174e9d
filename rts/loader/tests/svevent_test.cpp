// Tests of the run-time event lists and of the server binding without a server-support module.
#include <gtest/gtest.h>

#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/svevent.h"

namespace {

// Each test starts a run time, registers procedures on numbered lists, fires a list, and reads
// from this vector which procedures ran and in what order. It is global because the procedures are
// plain functions that capture nothing, so SetUp must empty it.
std::vector<int> g_calls;

class EventListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    g_calls.clear();
    ctx_ = rt_thread_context();
  }
  void TearDown() override {
    // A test may have tidied already, as the list 4 test does.
    if (_zKinit != 0) cobtidy();
  }
  uint32_t& mode() { return xe_call_state(ctx_)->mode_bits; }
  ThreadContext* ctx_ = nullptr;
};

template <int N>
int record(ThreadContext*, void*) {
  g_calls.push_back(N);
  return 0;
}

int fail(ThreadContext* ctx, void*) {
  // The mode bit alone signals the failure; the return value is 0, as in record.
  xe_call_state(ctx)->mode_bits |= kModeRunFailed;
  return 0;
}

TEST_F(EventListTest, ProceduresRunInAscendingPriority) {
  sv_event_clear();
  // Registered out of order, with values on both sides of 255: cut to one byte, 300 would become
  // 44 and 390 would become 134, and both would run before 255.
  sv_event_register(record<390>, 3, 390, 1);
  sv_event_register(record<0>, 3, 0, 2);
  sv_event_register(record<300>, 3, 300, 3);
  sv_event_register(record<255>, 3, 255, 4);
  sv_event_fire(ctx_, 3, nullptr);
  EXPECT_EQ(g_calls, (std::vector<int>{0, 255, 300, 390}));
  g_calls.clear();
  sv_event_fire(ctx_, 5, nullptr);
  sv_event_fire(ctx_, -1, nullptr);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(EventListTest, AFailingProcedureMarksTheFiringAndTheNextStartsClear) {
  sv_event_clear();
  sv_event_register(fail, 1, 10, 1);
  sv_event_fire(ctx_, 1, nullptr);
  EXPECT_TRUE(mode() & kModeListFailed);
  EXPECT_TRUE(mode() & kModeRunFailed);
  sv_event_register(record<1>, 2, 0, 1);
  // record leaves the mode bits alone, so only the firing itself can have cleared the failure left
  // by list 1.
  sv_event_fire(ctx_, 2, nullptr);
  EXPECT_FALSE(mode() & kModeRunFailed);
}

int registers_more(ThreadContext*, void*) {
  sv_event_register(record<7>, 3, 7, 1);
  return 0;
}

TEST_F(EventListTest, AListZeroProcedureRegistersWhileListZeroFires) {
  sv_event_clear();
  sv_event_register(registers_more, 0, 0, 1);
  sv_event_fire(ctx_, 0, nullptr);
  sv_event_fire(ctx_, 3, nullptr);
  EXPECT_EQ(g_calls, (std::vector<int>{7}));
}

TEST_F(EventListTest, TidyRunsListFourOnceThenEveryListIsEmpty) {
  sv_event_register(record<4>, 4, 0, 1);
  sv_event_register(record<3>, 3, 0, 1);
  cobtidy();
  EXPECT_EQ(g_calls, (std::vector<int>{4}));
  for (int list = 0; list < kSvEventLists; ++list) EXPECT_EQ(sv_event_first(list), nullptr);
}

TEST_F(EventListTest, WithoutTheServerModule) {
  EXPECT_EQ(zK_SERVER_LOAD(), -1);
  // Even with no module the hook is callable and answers 0.
  SvExitCheckHook check = sv_hooks.exit_check.load();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(nullptr, nullptr), 0);
  EXPECT_EXIT(CBL_ZK_GET_AMODE(), testing::ExitedWithCode(32), "164.*\n?.*cobsvsm|cobsvsm");
}

}  // namespace
