// Exit procedures and the end of a run unit: the bands at tidy, CBL_EXIT_PROC and the other
// posting routines, removal at cancel, and the process exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"

namespace {

// What the procedures did, in order, and the terminating word each saw.
std::vector<std::string> g_log;
std::vector<uint32_t> g_terminating;

// Distinct procedures, told apart by their number.
template <int N>
int proc(void* argument, uint32_t user_data) {
  g_log.push_back("p" + std::to_string(N) + (argument ? " arg" : "") +
                  (user_data ? " data" + std::to_string(user_data) : ""));
  if (xe_call_state_usable()) g_terminating.push_back(xe_call_state(rt_thread_context())->terminating);
  return 0;
}

int block_call(uint8_t function, RtPlistProc procedure, uint8_t priority = 0,
               uint8_t* priority_out = nullptr) {
  CblExitProcBlock block{procedure, priority};
  int rc = CBL_EXIT_PROC(&function, &block);
  if (priority_out) *priority_out = block.priority;
  return rc;
}

// (priority, procedure) of every node, in list order.
std::vector<std::pair<int, RtPlistProc>> nodes() {
  std::vector<std::pair<int, RtPlistProc>> out;
  for (PriorityNode* n = rt_exit_proc_list.first; n; n = n->next) out.emplace_back(n->priority, n->procedure);
  return out;
}

class ExitProcs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    g_log.clear();
    g_terminating.clear();
  }
  void TearDown() override {
    rt_hook_lists_override(nullptr, nullptr);
    rt_exit_tidy_free(nullptr);
  }
};

// The position of a module's hook in the tidy list, found by module and hook wherever lines added
// to the list put it; -1 when it is not there.
int tidy_line(const char* module, RtTidyHook hook) {
  for (int i = 0; rt_tidy_list[i].module; ++i) {
    if (std::string(rt_tidy_list[i].module) == module && rt_tidy_list[i].hook == hook) return i;
  }
  return -1;
}

TEST(ExitTidyHooks, StandAroundTheProgramsRunUnitEnd) {
  // The exit module's early and late hooks alternate with the telling of the programs, in one
  // run of adjacent lines.
  const int early = tidy_line("rtdeinit", rt_exit_tidy_early);
  ASSERT_GE(early, 0);
  EXPECT_EQ(tidy_line("rtinit", rt_tidy_sort_programs), early + 1);
  EXPECT_EQ(tidy_line("rtdeinit", rt_exit_tidy_late), early + 2);
  EXPECT_EQ(tidy_line("rtinit", rt_tidy_end_programs), early + 3);
  // The last of the exit module's hooks comes right after the entry table's.
  const int free_at = tidy_line("rtdeinit", rt_exit_tidy_free);
  ASSERT_GE(free_at, 1);
  EXPECT_EQ(tidy_line("ldtable", ld_table_tidy), free_at - 1);
}

// The module tidy list with a marker before each telling of the programs.
std::vector<RtTidyEntry> tidy_with_markers() {
  std::vector<RtTidyEntry> out;
  for (const RtTidyEntry* e = rt_tidy_list; e->module; ++e) {
    if (e->hook == rt_tidy_sort_programs) out.push_back({"told", [](ThreadContext*) { g_log.push_back("told"); }});
    if (e->hook == rt_tidy_end_programs) out.push_back({"told again", [](ThreadContext*) { g_log.push_back("told again"); }});
    out.push_back(*e);
  }
  out.push_back({nullptr, nullptr});
  return out;
}

TEST_F(ExitProcs, RunAtTidyInBandsAndPriorityOrderOnce) {
  std::vector<RtTidyEntry> tidy = tidy_with_markers();
  rt_hook_lists_override(nullptr, tidy.data());
  ASSERT_EQ(block_call(3, proc<200>, 200), 0);
  ASSERT_EQ(block_call(3, proc<10>, 10), 0);
  ASSERT_EQ(block_call(0, proc<64>), 0);
  ASSERT_NE(cobpostexitproc(300, proc<0>), nullptr);    // stored 0
  ASSERT_NE(cobpostexitproc(127, proc<128>), nullptr);  // stored 128
  ASSERT_NE(cobpostexitproc(128, proc<127>), nullptr);  // stored 127
  ASSERT_EQ(block_call(3, proc<255>, 255), 0);
  ASSERT_EQ(block_call(0, proc<1>), 0);
  ASSERT_EQ(block_call(1, proc<1>), 0);
  EXPECT_EQ(cobremoveexitproc(cobpostexitproc(250, proc<2>)), 0);

  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"p0", "p10", "p64", "p127", "told", "p128", "p200",
                                             "p255", "told again"}));
  EXPECT_EQ(g_terminating, std::vector<uint32_t>(7, 1)) << "terminating is set while they run";
  EXPECT_EQ(rt_exit_proc_list.first, nullptr);
  EXPECT_EQ(rt_exit_proc_list.monitor, nullptr);

  g_log.clear();
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(xe_call_state(rt_thread_context())->terminating, 0u);
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"told", "told again"}));
}

// Procedures that post or remove others while the band runs: the list's lock is re-entered.
TEST_F(ExitProcs, ProcedurePostingAndRemovingOthersDuringTheWalk) {
  std::vector<RtTidyEntry> tidy = tidy_with_markers();
  rt_hook_lists_override(nullptr, tidy.data());
  ASSERT_EQ(block_call(3, proc<30>, 30), 0);
  ASSERT_EQ(block_call(3, [](void*, uint32_t) {
              g_log.push_back("poster");
              block_call(3, proc<40>, 40);  // later in this band: called
              block_call(3, proc<5>, 5);    // before the walk's place: called, the walk restarts
              block_call(1, proc<30>);      // removed before its turn
              return 0;
            }, 20), 0);
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"poster", "p5", "p40", "told", "told again"}));
}

struct FunctionStep {
  uint8_t function;
  int procedure;      // 0: a null procedure, 1 or 2: one of two procedures
  uint8_t priority;   // given in the block
  int result;
  int priority_out;   // -1: the block's priority is left as given
};
struct FunctionCase {
  const char* name;
  std::vector<FunctionStep> steps;
  std::vector<int> priorities;  // of the nodes left, in list order
};

const FunctionCase kFunctionCases[] = {
    {"InstallThenQueryAnswers64", {{0, 1, 0, 0, -1}, {2, 1, 7, 0, 64}}, {64}},
    {"InstallAtTheBlocksPriority", {{3, 1, 200, 0, -1}, {2, 1, 0, 0, 200}}, {200}},
    {"InstallAgainChangesThePriority", {{0, 1, 0, 0, -1}, {3, 1, 9, 0, -1}, {2, 1, 0, 0, 9}}, {9}},
    {"TwoProceduresTwoNodes", {{3, 2, 90, 0, -1}, {0, 1, 0, 0, -1}}, {64, 90}},
    {"RemoveInstalled", {{0, 1, 0, 0, -1}, {1, 1, 0, 0, -1}, {1, 1, 0, 1, -1}}, {}},
    {"RemoveNeverInstalled", {{0, 2, 0, 0, -1}, {1, 1, 0, 1, -1}}, {64}},
    {"QueryNeverInstalled", {{2, 1, 33, -1, 33}}, {}},
    {"InstallWithoutProcedureFails", {{0, 0, 0, 1, -1}, {3, 0, 5, 1, -1}}, {}},
    {"OtherFunctions", {{4, 1, 0, -1, -1}, {255, 1, 0, -1, -1}}, {}},
};

void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.name; }

class ExitProcFunctions : public ExitProcs, public testing::WithParamInterface<FunctionCase> {};

TEST_P(ExitProcFunctions, AnswerTheirStatuses) {
  const RtPlistProc procs[] = {nullptr, proc<1>, proc<2>};
  for (const FunctionStep& s : GetParam().steps) {
    uint8_t out = 0;
    EXPECT_EQ(block_call(s.function, procs[s.procedure], s.priority, &out), s.result)
        << "function " << int(s.function);
    EXPECT_EQ(out, s.priority_out < 0 ? s.priority : s.priority_out) << "function " << int(s.function);
  }
  std::vector<int> left;
  for (auto& [priority, procedure] : nodes()) left.push_back(priority);
  EXPECT_EQ(left, GetParam().priorities);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitProcFunctions, testing::ValuesIn(kFunctionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitProcs, PostedPriorityIsReversedAndClamped) {
  const struct {
    int given;
    int stored;
  } cases[] = {{0, 255}, {255, 0}, {300, 0}, {200, 55}, {-5, 255}};
  for (const auto& c : cases) {
    auto* node = static_cast<PriorityNode*>(cobpostexitproc(c.given, proc<3>));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->priority, c.stored) << c.given;
    EXPECT_EQ(node->user_data, 0u);
    EXPECT_EQ(cobremoveexitproc(node), 0);
    EXPECT_EQ(rt_exit_proc_list.first, nullptr);
  }
}

// A handle whose node is gone (removed, or called and freed at tidy) is not touched again.
TEST_F(ExitProcs, RemovingAGoneHandleIsHarmless) {
  void* handle = cobpostexitproc(10, proc<3>);
  void* other = cobpostexitproc(20, proc<4>);
  EXPECT_EQ(cobremoveexitproc(handle), 0);
  EXPECT_EQ(cobremoveexitproc(handle), 0);
  EXPECT_EQ(nodes().size(), 1u);
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(cobremoveexitproc(other), 0);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(cobremoveexitproc(other), 0);
}

// Priorities 200-209 mark the active program once; removing the marking node clears the mark.
TEST_F(ExitProcs, InstallingAt200To209MarksTheActiveProgram) {
  ProgramHeader header{};
  ProgramFrame frame{};
  frame.header = &header;
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  cs->chain_head = &frame;
  ASSERT_EQ(block_call(3, proc<1>, 205), 0);
  ASSERT_EQ(block_call(3, proc<2>, 209), 0);
  ASSERT_EQ(block_call(3, proc<3>, 210), 0);
  std::vector<uint32_t> data;
  for (PriorityNode* n = rt_exit_proc_list.first; n; n = n->next) data.push_back(n->user_data);
  EXPECT_EQ(data, (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(header.load_state & 1, 1);
  EXPECT_EQ(block_call(1, proc<2>), 0);
  EXPECT_EQ(header.load_state & 1, 1) << "an unmarked node leaves the mark";
  EXPECT_EQ(block_call(1, proc<1>), 0);
  EXPECT_EQ(header.load_state & 1, 0);
  cs->chain_head = nullptr;
}

TEST_F(ExitProcs, CancelRemovesOnlyTheNamedProgramsProcedures) {
  ThreadContext* ctx = rt_thread_context();
  struct Entry {
    char name[32];
    EntryRecord record{};
  } entries[2];
  const char* names[] = {"PROGA", "PROGB"};
  const RtPlistProc addresses[] = {proc<1>, proc<2>};
  for (int i = 0; i < 2; ++i) {
    bool folded = false;
    int length = ld_name_table_form(names[i], entries[i].name, &folded);
    ASSERT_GT(length, 0);
    entries[i].record.name = entries[i].name;
    entries[i].record.qualifier = "";
    entries[i].record.name_length = static_cast<uint32_t>(length);
    entries[i].record.flags = kEntryProgram;
    entries[i].record.address = reinterpret_cast<void*>(addresses[i]);
    ASSERT_EQ(ld_table_insert(ctx, &entries[i].record, -1, nullptr), 1);
  }
  block_call(3, proc<1>, 10);
  block_call(3, proc<2>, 20);
  block_call(3, proc<3>, 200);
  const char cancelled[] = "PROGA\0OTHER\0";
  const char* record[2] = {cancelled, nullptr};
  rt_exit_procs_cancel(ctx, record);
  EXPECT_EQ(nodes(), (std::vector<std::pair<int, RtPlistProc>>{{20, proc<2>}, {200, proc<3>}}));
  for (auto& e : entries) ld_table_remove(ctx, &e.record, -1);
}

// ---- The end of the process ---------------------------------------------------------------------

int say(const char* text) {
  std::fputs(text, stderr);
  return 0;
}

TEST(ExitCode, ReachesTheProcessAfterTheExitProcedures) {
  EXPECT_EXIT(
      {
        cobpostexitproc(100, [](void*, uint32_t) { return say("early\n"); });
        cobpostexitproc(0, [](void*, uint32_t) { return say("late\n"); });
        cobexit(7);
      },
      testing::ExitedWithCode(7), testing::Eq("early\nlate\n"));
}

TEST(ExitCode, ExitCallbackHearsTheCodeBeforeTidy) {
  EXPECT_EXIT(
      {
        rt_exit_callback = [](ThreadContext* ctx, int rc) {
          std::fprintf(stderr, "callback %d %s\n", rc, ctx ? "ctx" : "null");
        };
        cobpostexitproc(0, [](void*, uint32_t) { return say("procedure\n"); });
        cobexit(3);
      },
      testing::ExitedWithCode(3), testing::Eq("callback 3 null\nprocedure\n"));
}

TEST(ExitCode, ProgramExitTellsTheDebuggerOutsideSubsystems) {
  EXPECT_EXIT(
      {
        db_callback_set([](void*, int32_t event, intptr_t argument, intptr_t, int32_t, int32_t,
                           int32_t) {
          std::fprintf(stderr, "debugger %d %d\n", event, static_cast<int>(argument));
          return 0;
        });
        cobpostexitproc(0, [](void*, uint32_t) {
          return say(xe_call_state(rt_thread_context())->exit_flags & 4 ? "stop run\n" : "no flag\n");
        });
        rt_program_exit(6);
      },
      testing::ExitedWithCode(6), testing::Eq("debugger 513 6\nstop run\n"));
  EXPECT_EXIT(
      {
        db_callback_set([](void*, int32_t, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
          say("debugger\n");
          return 0;
        });
        xe_call_state(rt_thread_context())->mode_bits |= kModeSubsystem;
        rt_program_exit(2);
      },
      testing::ExitedWithCode(2), testing::Eq(""));
}

// An exit procedure that ends the run unit again is abandoned, not called again, and the next one
// runs; the last code stored is the process's.
TEST(ExitCode, ExitProcedureCallingCobexitIsAbandoned) {
  EXPECT_EXIT(
      {
        cobpostexitproc(200, [](void*, uint32_t) -> int {
          say("first\n");
          cobexit(9);
        });
        cobpostexitproc(100, [](void*, uint32_t) { return say("second\n"); });
        cobexit(4);
      },
      testing::ExitedWithCode(9), testing::Eq("first\nsecond\n"));
}

TEST(ExitCode, ExitProcedureRaisingAnErrorIsReportedAndTheRestRun) {
  EXPECT_EXIT(
      {
        cobpostexitproc(200, [](void*, uint32_t) -> int { zKt_execerr(114); });
        cobpostexitproc(100, [](void*, uint32_t) { return say("after the error\n"); });
        cobexit(0);
      },
      testing::ExitedWithCode(32), testing::ContainsRegex("error code: 114,(.|\n)*after the error\n$"));
}

}  // namespace
