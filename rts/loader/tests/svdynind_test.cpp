// Tests of the server-support binding with the fake module "cobsvsm": the forwarders reach their
// slots with every argument as passed, the tidy notifications, the life-cycle hooks of a program
// the server follows, run-unit blocks through the event lists, and the server's error callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "cobsvsm_fake.h"
#include "outside_fakes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecancel.h"
#include "rts/loader/xestate.h"

namespace {

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake_ = svsm_fake(ZK_KIT_DIR);
    ASSERT_NE(fake_.control, nullptr) << dlerror();
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("COBPATH");
  }
  SvsmControl& control() { return *fake_.control; }
  // The calls recorded for one slot.
  std::vector<SvsmCall> calls_of(int slot) {
    std::vector<SvsmCall> found;
    for (int i = 0; i < control().call_count && i < kSvsmMaxCalls; ++i) {
      if (control().calls[i].slot == slot) found.push_back(control().calls[i]);
    }
    return found;
  }
  static int32_t call(const char* name, int32_t* item) {
    void* argv[] = {item};
    return xe_call_by_name(nullptr, name, 1, argv);
  }
  SvsmFake fake_{};
  ThreadContext* ctx_ = nullptr;
};

struct Forwarded {
  const char* name;
  int slot;
  int words;
  intptr_t (*call)(const intptr_t* a);
};

const Forwarded kForwarded[] = {
    {"CBL_ZK_GET_AMODE", 2, 2, [](const intptr_t* a) { return CBL_ZK_GET_AMODE(a[0], a[1]); }},
    {"CBL_ZK_SET_AMODE", 7, 1, [](const intptr_t* a) { return CBL_ZK_SET_AMODE(a[0]); }},
    // Seven words: the seventh goes on the stack.
    {"ZKPM", 8, 7,
     [](const intptr_t* a) { return ZKPM(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); }},
    {"MVS_JOB_STEP_EXECUTION_MGR", 22, 3,
     [](const intptr_t* a) { return MVS_JOB_STEP_EXECUTION_MGR(a[0], a[1], a[2]); }},
    {"MVS_CONTROL_BLOCK_TERM", 28, 2,
     [](const intptr_t* a) { return MVS_CONTROL_BLOCK_TERM(a[0], a[1]); }},
};

TEST_F(ServerTest, ForwardersReachTheirSlotsWithEveryArgumentAsPassed) {
  const intptr_t words[7] = {0x1111, -2, 0x7FFFFFFF00000003, 4, 0x55, -0x66, 0x7777777777};
  for (const Forwarded& f : kForwarded) {
    SCOPED_TRACE(f.name);
    // Twice: the first call binds and publishes the cell, the second goes straight through.
    for (int round = 0; round < 2; ++round) {
      control().call_count = 0;
      EXPECT_EQ(f.call(words), kSvsmAnswerBase + f.slot);
      ASSERT_EQ(control().call_count, 1);
      EXPECT_EQ(control().calls[0].slot, f.slot);
      for (int i = 0; i < f.words; ++i) EXPECT_EQ(control().calls[0].args[i], words[i]) << i;
    }
  }
  EXPECT_EQ(zK_SERVER_LOAD(), kSvsmAnswerBase + 0);
  EXPECT_EQ(control().get_funcs_calls, 1) << "the table is asked for once";
}

TEST_F(ServerTest, TidyNotifiesTheServerInItsOrder) {
  EXPECT_EQ(CBL_ZK_GET_SIZE(), kSvsmAnswerBase + 3);
  control().call_count = 0;
  cobtidy();
  EXPECT_EQ(control().slots(), "17 29 30 18");
  // After tidy the table and the cells are forgotten: a new run time binds again.
  ASSERT_EQ(cobinit(), 0);
  control().call_count = 0;
  EXPECT_EQ(CBL_ZK_GET_SIZE(), kSvsmAnswerBase + 3);
  EXPECT_EQ(control().get_funcs_calls, 2);
}

TEST_F(ServerTest, TidyCallsNothingWhenNeverBound) {
  cobtidy();
  EXPECT_EQ(control().call_count, 0);
  EXPECT_EQ(control().get_funcs_calls, 0);
}

TEST_F(ServerTest, WithoutATableOnlyTheQuietRoutinesAnswer) {
  control().no_table = true;
  EXPECT_EQ(zK_SERVER_LOAD(), -1);
  EXPECT_EQ(sv_event_log_forward(nullptr), -1);
  EXPECT_EXIT(CBL_ZK_GET_AMODE(), testing::ExitedWithCode(32), "cobsvsm.\\s+error code: 164");
}

TEST_F(ServerTest, TheHooksFollowARegisteredProgram) {
  int32_t n = 4;
  EXPECT_EQ(call("KITSVHK", &n), 9);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(control().slots(), "13 15 14") << "data registered, entered, exit checked";
  SvsmCall data = calls_of(13).at(0);
  SvsmCall entry = calls_of(15).at(0);
  SvsmCall exit = calls_of(14).at(0);
  ASSERT_NE(data.args[0], 0);
  EXPECT_EQ(entry.args[0], data.args[0]) << "each hook gets the program's header";
  EXPECT_EQ(exit.args[0], data.args[0]);
  auto* header = reinterpret_cast<const ProgramHeader*>(data.args[0]);
  EXPECT_EQ(header->hook_data, 0x4C4Cu);
  EXPECT_EQ(data.args[2], 4) << "the data's length";
  EXPECT_EQ(data.args[3] & 0xFFFFFFFF, 0) << "state 0x100: the data is not shared";
  EXPECT_EQ(data.args[5] & 0xFFFFFFFF, 1) << "the program's own data";
  EXPECT_EQ(entry.args[2] & 0xFFFFFFFF, 0x4C4C) << "the hook data word";
  EXPECT_EQ(entry.args[1], exit.args[1]) << "the work-area word, the same at entry and exit";

  // A second entry: no new data registration.
  control().call_count = 0;
  EXPECT_EQ(call("KITSVHK", &n), 9);
  EXPECT_EQ(control().slots(), "15 14");
}

// Letter switch R in the run-time switch area.
constexpr size_t kSwitchR = 65;

TEST_F(ServerTest, ACancelTellsTheServerOfEachPerContextBlockAndAsksItToKeepIt) {
  int32_t n = 0;
  EXPECT_EQ(call("KITSVHK", &n), 9);  // loads the module, whose other program is KITSVPC
  control().call_count = 0;
  EXPECT_EQ(call("KITSVPC", &n), 9);
  EXPECT_EQ(n, 1);
  std::vector<SvsmCall> registered = calls_of(13);
  ASSERT_EQ(registered.size(), 1u) << "the new block of the data context is registered";
  EXPECT_EQ(registered[0].args[2], 4) << "its length";
  EXPECT_EQ(registered[0].args[5] & 0xFFFFFFFF, 3) << "a new per-context block";
  intptr_t block = registered[0].args[1];
  EXPECT_EQ(call("KITSVPC", &n), 9);
  EXPECT_EQ(n, 2) << "the same block again";
  EXPECT_EQ(calls_of(13).size(), 1u) << "registered once";

  // Run-time switch R lets the server keep a block; without it the server is not asked.
  struct Case {
    uint8_t switch_r;
    int32_t keep;
    const char* slots;
    const char* why;
  } cases[] = {{1, 1, "19 16 14", "the server keeps the block"},
               {1, 0, "19 16 14", "the server lets it go"},
               {0, 1, "19 14", "not asked without switch R"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zK_rt_switches_addr()[kSwitchR] = c.switch_r;
    control().call_count = 0;
    control().keep_data_answer = c.keep;
    ld_cancel_by_name(ctx_, "KITSVPC", 2, 0);  // logical: the program stays loaded
    EXPECT_EQ(control().slots(), c.slots) << "told of the block, maybe asked to keep it, exit checked";
    ASSERT_EQ(calls_of(19).size(), 1u);
    EXPECT_EQ(calls_of(19)[0].args[1], block) << "the program's block";
    if (c.switch_r) {
      EXPECT_EQ(calls_of(16).at(0).args[1], block);
    }
    EXPECT_EQ(calls_of(14).at(0).args[1], 0) << "a cancel has no work-area word";
    // The next call takes a new block, registered anew, counting from 1.
    control().call_count = 0;
    EXPECT_EQ(call("KITSVPC", &n), 9);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(calls_of(13).size(), 1u);
    EXPECT_EQ(calls_of(13)[0].args[5] & 0xFFFFFFFF, 3);
    block = calls_of(13)[0].args[1];
  }
  zK_rt_switches_addr()[kSwitchR] = 0;
}

// The headers on the save-area lists, compared by address only (a header may be in freed memory).
std::vector<const ProgramHeader*> listed_programs() {
  std::vector<const ProgramHeader*> found;
  SavareaWalkEnd end;
  for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive | kWalkCancelled); h;
       h = zKt_rt_savarea_step_p(h)) {
    found.push_back(h);
  }
  return found;
}

// KITSVHK's header does not name its module: the loader finds the program through the entry
// table. Its record must still go when a physical cancel unloads the module.
TEST_F(ServerTest, AProgramFoundThroughTheEntryTableGoesWithItsModule) {
  std::vector<const ProgramHeader*> before = listed_programs();
  int32_t n = 0;
  EXPECT_EQ(call("KITSVHK", &n), 9);
  std::vector<const ProgramHeader*> after = listed_programs();
  ASSERT_EQ(after.size(), before.size() + 1);
  auto added = std::find_if(after.begin(), after.end(), [&](const ProgramHeader* h) {
    return std::count(before.begin(), before.end(), h) == 0;
  });
  const ProgramHeader* header = *added;
  ld_cancel_by_name(ctx_, "KITSVHK", 0, 0);  // physical: the module goes
  std::vector<const ProgramHeader*> left = listed_programs();
  EXPECT_EQ(std::count(left.begin(), left.end(), header), 0) << "no record left in the unloaded module";
  EXPECT_EQ(call("KITSVHK", &n), 9) << "loaded again";
}

TEST_F(ServerTest, ARefusedExitIsError205) {
  int32_t n = 0;
  EXPECT_EQ(call("KITSVHK", &n), 9);
  control().exit_check_answer = 0;
  EXPECT_EXIT(call("KITSVHK", &n), testing::ExitedWithCode(32), "205");
}

TEST_F(ServerTest, RunUnitBlocksFireListsOneAndThree) {
  static std::vector<std::pair<int, void*>> fired;
  fired.clear();
  sv_event_register([](ThreadContext*, void* a) { return fired.emplace_back(1, a), 0; }, 1, 10, 1);
  sv_event_register([](ThreadContext*, void* a) { return fired.emplace_back(3, a), 0; }, 3, 10, 1);
  SvThreadArea area{};
  SvRunUnitBlock* block = fake_.run_unit_begin(ctx_, &area);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(area.run_unit_block, block);
  fake_.run_unit_end(ctx_, &area);
  EXPECT_EQ(area.run_unit_block, nullptr);
  EXPECT_EQ(fired, (std::vector<std::pair<int, void*>>{{1, block}, {3, block}}));
}

// The service area in the thread's slot for a test's scope.
struct AreaInSlot {
  ThreadContext* ctx;
  SvThreadArea area{};
  void* saved;
  explicit AreaInSlot(ThreadContext* c) : ctx(c), saved(rt_context_slot(c, kSlotSv)) {
    rt_context_slot(ctx, kSlotSv) = &area;
  }
  ~AreaInSlot() { rt_context_slot(ctx, kSlotSv) = saved; }
};

TEST_F(ServerTest, TheServerHearsOfAnErrorInEachPhaseAndMayTakeItOver) {
  AreaInSlot slot(ctx_);
  uint32_t& mode = xe_call_state(ctx_)->mode_bits;
  fake_.handle_errors(&mode, &slot.area);
  // 0 in every phase: no reset, no error procedures, and the report comes back.
  control().error_answers[1] = control().error_answers[2] = control().error_answers[3] = 0;
  rt_error_report(150, kErrRuntime, "PROGX", nullptr, 0, 0);
  mode &= ~kModeServerErrors;
  ASSERT_EQ(control().error_count, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(control().errors[i].phase, i + 1);
    EXPECT_EQ(control().errors[i].number, 150);
  }
  EXPECT_FALSE(control().errors[0].has_text) << "no text before it is built";
  ASSERT_TRUE(control().errors[1].has_text);
  EXPECT_NE(std::strstr(control().errors[1].text, "150"), nullptr) << control().errors[1].text;
  EXPECT_NE(std::strstr(control().errors[1].text, "PROGX"), nullptr) << control().errors[1].text;
}

}  // namespace

namespace {

TEST_F(ServerTest, TheFirstXmlCallBindsAllFour) {
  FakeRecorder* xml = fake_recorder(ZK_KIT_DIR, "cobxpsm");
  ASSERT_NE(xml, nullptr) << dlerror();
  EXPECT_EQ(CBL_XMLPARSE_INTERFACE(1, 2, 3), fake_answer("CBL_XMLPARSE_INTERFACE"));
  EXPECT_EQ(CBL_XMLIO(4), fake_answer("CBL_XMLIO"));
  ASSERT_EQ(xml->count, 2);
  EXPECT_STREQ(xml->calls[0].name, "CBL_XMLPARSE_INTERFACE");
  EXPECT_EQ(xml->calls[0].args[2], 3);
  EXPECT_STREQ(xml->calls[1].name, "CBL_XMLIO");
  EXPECT_EQ(xml->calls[1].args[0], 4);
}

// Tidy unloads the XML module with every other module: a run time started again binds it afresh,
// never through what the first run bound.
TEST_F(ServerTest, ARunTimeStartedAgainBindsTheXmlModuleAfresh) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round) ASSERT_EQ(cobinit(), 0);
    EXPECT_EQ(CBL_XMLIO(4), fake_answer("CBL_XMLIO"));
    EXPECT_EQ(CBL_XMLPARSE_EXCEPTION(5), fake_answer("CBL_XMLPARSE_EXCEPTION"));
    EXPECT_EQ(cobtidy(), 0);
  }
}

}  // namespace
