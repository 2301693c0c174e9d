// Process initialisation and tidy: the hook walks, their locking, the thread accounting, the
// diversions of tidy and the module hooks of the core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rts/core/owattach.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/svevent.h"
#include "rts/screen/shinit.h"

namespace {

// What the test hooks did, in order.
std::mutex g_log_lock;
std::vector<std::string> g_log;

void log(const std::string& what) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.push_back(what);
}

std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return std::exchange(g_log, {});
}

// Waits until the thread of record r is blocked in the run time for the given reason (waiting on
// a wait list, or acquiring a lock), so that a test acts while another thread is known to be
// blocked there rather than guessing with a delay.
void wait_until_parked(ThreadRecord* r, uint32_t why) {
  while (r->marks.parked.load() != why) std::this_thread::yield();
}

class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(m_);
    cv_.wait(hold, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Tidies the run time that the library's constructor brought up, then walks the given lists
// instead of the module lists.
class OwnLists : public ::testing::Test {
 protected:
  void use(const RtInitEntry* init, const RtTidyEntry* tidy) {
    ASSERT_EQ(cobtidy(), 0);
    ASSERT_EQ(_zKinit.load(), 0u);
    rt_hook_lists_override(init, tidy);
    take_log();
  }
  void TearDown() override { rt_hook_lists_override(nullptr, nullptr); }
};

const RtInitEntry kInitABC[] = {
    {"a", [] { log("init a"); }},
    {"none", nullptr},
    {"b", [] { log("init b"); }},
    {"c", [] { log("init c"); }},
    {nullptr, nullptr},
};
const RtTidyEntry kTidyXYZ[] = {
    {"x", [](ThreadContext*) { log("tidy x"); }},
    {"none", nullptr},
    {"y", [](ThreadContext*) { log("tidy y"); }},
    {"z", [](ThreadContext*) { log("tidy z"); }},
    {nullptr, nullptr},
};

TEST(Attach, RunsTheProcessStageAndFindsTheLibraryDirectory) {
  EXPECT_EQ(_zKinit.load(), kInitProcess);
  EXPECT_EQ(rt_library_attached.load(), 1u);
  ASSERT_NE(rt_library_dir(), nullptr);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<size_t>(n));
  EXPECT_EQ(std::string(rt_library_dir()), path.substr(0, path.rfind('/') + 1));
  ThreadContext* ctx = rt_thread_context_peek();
  ASSERT_NE(ctx, nullptr) << "attach gives the attaching thread its context";
  EXPECT_EQ(xe_call_state(ctx)->rt_called, 1u);
}

TEST(Attach, TidyRightAfterLoadTidies) {
  EXPECT_EQ(rt_tidy(nullptr), 1);
  EXPECT_EQ(_zKinit.load(), 0u);
  EXPECT_EQ(rt_context_key.record, nullptr) << "the thread-context hook deleted its key";
  EXPECT_EQ(rt_run_unit_monitor, nullptr);
  EXPECT_EQ(rt_run_unit_event, kOsBadEvent);
}

TEST(Attach, FullCycleCanBeRepeated) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(cobinit(), 0);
    EXPECT_EQ(_zKinit.load(), kInitAll);
    EXPECT_NE(rt_thread_context(), nullptr);
    EXPECT_NE(fh_monitor, nullptr);
    EXPECT_EQ(cobtidy(), 0);
    EXPECT_EQ(_zKinit.load(), 0u);
    EXPECT_EQ(fh_monitor, nullptr);
  }
}

TEST_F(OwnLists, HooksRunInListOrderOnce) {
  use(kInitABC, kTidyXYZ);
  EXPECT_EQ(cobinit(), 0);
  EXPECT_EQ(_zKinit.load(), kInitAll);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"init a", "init b", "init c"}));

  EXPECT_EQ(cobinit(), 0);
  EXPECT_EQ(rt_process_init(kInitAll), 0) << "nothing left to run";
  EXPECT_TRUE(take_log().empty());

  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(_zKinit.load(), 0u);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"tidy x", "tidy y", "tidy z"}));
}

TEST_F(OwnLists, TidyWithoutInitialisationDoesNothing) {
  use(kInitABC, kTidyXYZ);
  EXPECT_EQ(rt_tidy(nullptr), 0);
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_TRUE(take_log().empty());
}

TEST_F(OwnLists, StagesRunSeparately) {
  use(kInitABC, kTidyXYZ);
  EXPECT_EQ(rt_process_init(kInitProcess), 1);
  EXPECT_EQ(_zKinit.load(), kInitProcess);
  EXPECT_EQ(take_log().size(), 3u);
  EXPECT_EQ(rt_process_init(kInitAll), 1) << "the switch stage is still to run";
  EXPECT_EQ(_zKinit.load(), kInitAll);
  EXPECT_TRUE(take_log().empty()) << "the init list runs once";
}

// A tidy hook that fails ends neither tidy nor the process: the walk goes on with the next hook.
// Error procedures run once, so each failing hook posts one that keeps the report's text.
std::vector<std::string> g_reports;
int keep_report(const char* text, uint32_t) {
  g_reports.emplace_back(text);
  return -1;
}

const RtTidyEntry kTidyWithFailures[] = {
    {"first", [](ThreadContext*) { log("first"); }},
    {"execerr", [](ThreadContext*) {
       log("execerr");
       cobposterrorproc(200, keep_report);
       zKt_execerr(181);
     }},
    {"after1", [](ThreadContext*) { log("after1"); }},
    {"internal", [](ThreadContext*) {
       log("internal");
       cobposterrorproc(200, keep_report);
       rt_internal_error(200, 0, "@(#)tmod.c\t1.0", "tmod.cpp", 7);
     }},
    {"after2", [](ThreadContext*) { log("after2"); }},
    {"unwind", [](ThreadContext*) { log("unwind"); rt_unwind_to(RtBase::TidyResume, 1); }},
    {"last", [](ThreadContext*) { log("last"); }},
    {nullptr, nullptr},
};

// The error module comes up with the lists, so that the failing hooks report as usual.
const RtInitEntry kInitWithErrors[] = {{"rterror", rt_error_init}, {nullptr, nullptr}};

TEST_F(OwnLists, FailingTidyHookIsSkipped) {
  use(kInitWithErrors, kTidyWithFailures);
  ASSERT_EQ(cobinit(), 0);
  take_log();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cobtidy(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(take_log(), (std::vector<std::string>{"first", "execerr", "after1", "internal", "after2",
                                                  "unwind", "last"}));
  ASSERT_EQ(g_reports.size(), 2u) << err;
  EXPECT_NE(g_reports[0].find("error code: 181,"), std::string::npos) << g_reports[0];
  EXPECT_NE(g_reports[1].find("200      error message text not found (in tmod.c:1.0, line 7)"),
            std::string::npos)
      << g_reports[1];
  EXPECT_EQ(_zKinit.load(), 0u);
  // The failed hooks' reports gave back the error lock: another thread's report can take it.
  EXPECT_EQ(rt_error_holds_here(), 0u);
  std::thread([] {
    rt_error_lock();
    rt_error_unlock();
  }).join();
  // The thread is not left "in a tidy walk": a later error ends the run unit as usual (an unwind
  // with no walk to catch it would abort instead).
  EXPECT_EXIT(zKt_execerr(114), testing::ExitedWithCode(32), "");
}

// Hooks that call back into initialisation get nothing done and no deadlock.
const RtInitEntry kInitReentrant[] = {
    {"reenter", [] {
       log("rt_process_init " + std::to_string(rt_process_init(kInitAll)));
       log("cobinit " + std::to_string(cobinit()));
     }},
    {nullptr, nullptr},
};
const RtTidyEntry kTidyReentrant[] = {
    {"reenter", [](ThreadContext*) {
       log("rt_process_init " + std::to_string(rt_process_init(kInitAll)));
     }},
    {nullptr, nullptr},
};

TEST_F(OwnLists, HookCallingBackIntoInitDoesNotDeadlock) {
  use(kInitReentrant, kTidyReentrant);
  EXPECT_EQ(cobinit(), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"rt_process_init 0", "cobinit 0"}));
  EXPECT_EQ(cobtidy(), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"rt_process_init 0"}));
  EXPECT_EQ(_zKinit.load(), 0u);
}

// Keeps a thread counted into the run unit, holding the run-unit monitor for reading, until
// released: the way a thread started by the run time's thread routines lives in the run unit.
class CountedThread {
 public:
  CountedThread() {
    rt_thread_count_add();
    worker_ = std::thread([this] {
      op_monitor_read(rt_run_unit_monitor);
      started_.open();
      go_.wait();
      if (on_leave_) on_leave_();
      rt_thread_leave_run_unit();
    });
    started_.wait();
    op_monitor_unwrite(rt_thread_count_monitor);
  }
  ~CountedThread() { release(); }
  void on_leave(std::function<void()> f) { on_leave_ = std::move(f); }
  void release() {
    go_.open();
    if (worker_.joinable()) worker_.join();
  }

 private:
  Latch started_, go_;
  std::function<void()> on_leave_;
  std::thread worker_;
};

// Two threads tidy at once: one walks the hooks, the other waits and returns 1 without walking.
std::atomic<int> g_tidy_runs{0};
const RtInitEntry kInitRunUnit[] = {{"rtinit", rt_init_run_unit}, {nullptr, nullptr}};
const RtTidyEntry kTidyCount[] = {{"count", [](ThreadContext*) { ++g_tidy_runs; }},
                                  {nullptr, nullptr}};

TEST_F(OwnLists, ConcurrentTidyRunsHooksOnce) {
  use(kInitRunUnit, kTidyCount);
  ASSERT_EQ(cobinit(), 0);
  // The counted thread holds the first tidier in its wait for other threads, so that the second
  // tidier arrives while the first is still under way.
  CountedThread counted;
  std::atomic<ThreadRecord*> r1{nullptr}, r2{nullptr};
  std::atomic<int> rc1{-1}, rc2{-1};
  std::thread first([&] {
    r1 = ow_thread_record_get();
    rc1 = rt_tidy(nullptr);
  });
  while (!r1.load()) std::this_thread::yield();
  wait_until_parked(r1.load(), kParkedWaiting);  // on the run-unit monitor, holding the init lock
  std::thread second([&] {
    r2 = ow_thread_record_get();
    rc2 = rt_tidy(nullptr);
  });
  while (!r2.load()) std::this_thread::yield();
  wait_until_parked(r2.load(), kParkedAcquiring);  // on the init lock
  counted.release();
  first.join();
  second.join();
  EXPECT_EQ(rc1.load(), 1);
  EXPECT_EQ(rc2.load(), 1) << "the other thread had tidied";
  EXPECT_EQ(g_tidy_runs.load(), 1);
  EXPECT_EQ(_zKinit.load(), 0u);
}

// A thread the run time counts into the run unit holds the run-unit monitor for reading; tidy
// waits until it has left.
std::atomic<bool> g_worker_left{false};
std::atomic<bool> g_hook_saw_worker_left{false};

TEST(RunUnit, TidyWaitsForActiveThreads) {
  ASSERT_EQ(cobinit(), 0);
  CountedThread counted;
  counted.on_leave([] { g_worker_left = true; });
  EXPECT_EQ(rt_active_thread_count(), 1);

  ThreadRecord* tidier = ow_thread_record_get();
  std::thread releaser([&] {
    wait_until_parked(tidier, kParkedWaiting);
    counted.release();
  });
  // The probe comes first; the real hooks follow, so that the run unit is tidied whole for the
  // cases after this one in the process.
  std::vector<RtTidyEntry> probe{
      {"probe", [](ThreadContext*) { g_hook_saw_worker_left = g_worker_left.load(); }}};
  for (const RtTidyEntry* e = rt_tidy_list; e->module; ++e) probe.push_back(*e);
  probe.push_back({nullptr, nullptr});
  rt_hook_lists_override(nullptr, probe.data());
  EXPECT_EQ(cobtidy(), 0);
  rt_hook_lists_override(nullptr, nullptr);
  releaser.join();
  EXPECT_TRUE(g_hook_saw_worker_left.load());
  EXPECT_EQ(rt_active_thread_count(), 0);
}

// Tidy on a thread with an armed base does not tidy: it unwinds to that base.
struct Diversion {
  const char* name;
  void (*arm)(ThreadCallState*);
  RtBase base;
};

void PrintTo(const Diversion& d, std::ostream* os) { *os << d.name; }

class TidyDiversion : public ::testing::TestWithParam<Diversion> {};

TEST_P(TidyDiversion, UnwindsToTheArmedBase) {
  ASSERT_EQ(cobinit(), 0);
  const Diversion& d = GetParam();
  std::thread t([&] {
    ThreadContext* ctx = rt_thread_context();
    d.arm(xe_call_state(ctx));
    try {
      rt_tidy(nullptr);
      ADD_FAILURE() << "tidy returned";
    } catch (const RtUnwind& u) {
      EXPECT_EQ(u.base, d.base);
      EXPECT_EQ(u.value, 1);
    }
    EXPECT_EQ(cobthreadtidy(), 0);
  });
  t.join();
  EXPECT_EQ(_zKinit.load(), kInitAll) << "nothing was tidied";
}

INSTANTIATE_TEST_SUITE_P(
    Bases, TidyDiversion,
    ::testing::Values(
        Diversion{"thread", [](ThreadCallState* cs) { cs->thread_program = 1; }, RtBase::Thread},
        Diversion{"session", [](ThreadCallState* cs) { cs->session_base = 1; }, RtBase::Session},
        Diversion{"server", [](ThreadCallState* cs) { cs->mode_bits |= kModeServerRun; },
                  RtBase::ServerRunUnit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadTidy, DiscardsTheContextAndReleasesTheRecord) {
  ASSERT_EQ(cobinit(), 0);
  ThreadContext* seen = nullptr;
  std::thread t([&] {
    seen = rt_thread_context();
    xe_call_state(seen);
    EXPECT_NE(ow_thread_record_peek(), nullptr);
    EXPECT_EQ(cobthreadtidy(), 0);
    EXPECT_EQ(rt_thread_context_peek(), nullptr);
    EXPECT_EQ(ow_thread_record_peek(), nullptr);
  });
  t.join();
  ASSERT_EQ(rt_thread_context_lock(), 1);
  for (ThreadContext* c = rt_thread_context_next(nullptr); c; c = rt_thread_context_next(c)) {
    EXPECT_NE(c, seen) << "the thread's context is no longer listed";
  }
  rt_thread_context_unlock();
}

// The per-thread module areas: each key hangs its block in its slot and its destroy procedure
// clears the slot again.
struct Area {
  const char* module;
  ThreadKey* key;
  int slot;
};

void PrintTo(const Area& a, std::ostream* os) { *os << a.module; }

class ModuleArea : public ::testing::TestWithParam<Area> {};

TEST_P(ModuleArea, FillsAndClearsItsSlot) {
  const Area& a = GetParam();
  ThreadContext* ctx = rt_thread_context();
  ASSERT_NE(a.key->record, nullptr);
  void* block = rt_thread_block_get(a.key, &ctx->owner, ctx);
  rt_context_slot(ctx, a.slot) = block;
  EXPECT_EQ(rt_thread_block_get(a.key, &ctx->owner, ctx), block);
  EXPECT_EQ(rt_thread_block_free(block, ctx), 0);
  EXPECT_EQ(rt_context_slot(ctx, a.slot), nullptr);
}

TEST_P(ModuleArea, KeyIsDeletedAtTidy) {
  const Area& a = GetParam();
  ThreadContext* ctx = rt_thread_context();
  rt_context_slot(ctx, a.slot) = rt_thread_block_get(a.key, &ctx->owner, ctx);
  ASSERT_EQ(cobtidy(), 0);
  EXPECT_EQ(a.key->record, nullptr);
  EXPECT_EQ(a.key->state.load(), kKeyDeleted);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleArea,
    ::testing::Values(Area{"xeglobal", &xe_area_key, kSlotCallState},
                      Area{"ldglobal", &ld_area_key, kSlotLd}, Area{"gpglobal", &gp_area_key, kSlotGp},
                      Area{"cxglobal", &cx_area_key, kSlotCx}, Area{"cbglobal", &cb_area_key, kSlotCb},
                      Area{"shglobal", &sh_area_key, kSlotScreen},
                      Area{"rtglobal", &rt_area_key, kSlotRt}, Area{"fhglobal", &fh_area_key, kSlotFh},
                      Area{"osglobal", &os_area_key, kSlotOs}, Area{"dbglobal", &db_area_key, kSlotDb},
                      Area{"ooglobal", &oo_area_key, kSlotOo}, Area{"svglobal", &sv_area_key, kSlotSv}),
    [](const auto& info) { return std::string(info.param.module); });

int g_destructor_runs = 0;
void* g_cleanup_argument = nullptr;

TEST(ModuleAreaProcedures, MakeAndEndTheirAreas) {
  ThreadContext* ctx = rt_thread_context();
  auto get = [&](ThreadKey* key, int slot) {
    return rt_context_slot(ctx, slot) = rt_thread_block_get(key, &ctx->owner, ctx);
  };

  auto* sb = static_cast<ScreenThreadBlock*>(get(&sh_area_key, kSlotScreen));
  EXPECT_EQ(sb->lock_record, sh_terminal_default());
  EXPECT_EQ(sb->current, sh_terminal_default());
  EXPECT_EQ(sh_terminal_default()->mode, 1u) << "the default terminal is a character stream";
  EXPECT_EQ(sh_terminal_default()->ops, &sh_tty_ops);
  EXPECT_NE(sh_terminal_default()->lock, nullptr) << "the default terminal has its lock";

  auto* db = static_cast<DbThreadArea*>(get(&db_area_key, kSlotDb));
  EXPECT_EQ(db->frame, -1);

  auto* cb = static_cast<CbThreadArea*>(get(&cb_area_key, kSlotCb));
  mm_alloc(16, &cb->memory, [](void*) { ++g_destructor_runs; }, 0, 1);
  mm_alloc(16, &cb->memory, [](void*) { ++g_destructor_runs; }, 0, 1);
  rt_thread_block_free(cb, ctx);
  EXPECT_EQ(g_destructor_runs, 2) << "the thread's memory is freed with its destructors";

  auto* oo = static_cast<OoThreadArea*>(get(&oo_area_key, kSlotOo));
  int marker = 0;
  oo->cleanup = [](void* arg) { g_cleanup_argument = arg; };
  oo->argument = &marker;
  rt_thread_block_free(oo, ctx);
  EXPECT_EQ(g_cleanup_argument, &marker);

  auto* cs = xe_call_state(ctx);
  rt_exit_code_store(ctx, 7);
  rt_thread_block_free(cs, ctx);
  EXPECT_EQ(rt_process_return_code.load(), 7) << "the run unit's code becomes the process's";
  EXPECT_EQ(rt_context_slot(ctx, kSlotCallState), nullptr);
}

TEST(ModuleAreaProcedures, MonitorsLiveFromInitToTidy) {
  EXPECT_NE(rt_area_monitor, nullptr);
  EXPECT_NE(fh_monitor, nullptr);
  EXPECT_NE(sv_monitor, nullptr);
  EXPECT_NE(rt_run_unit_monitor, nullptr);
  EXPECT_NE(rt_thread_count_monitor, nullptr);
  ASSERT_EQ(cobtidy(), 0);
  EXPECT_EQ(rt_area_monitor, nullptr);
  EXPECT_EQ(fh_monitor, nullptr);
  EXPECT_EQ(sv_monitor, nullptr);
}

// Every module on the init list has its start-up part built: no position is a null hook.
TEST(ModuleLists, EveryInitPositionHasAHook) {
  for (const RtInitEntry* e = rt_init_list; e->module; ++e) EXPECT_NE(e->hook, nullptr) << e->module;
}

// The run-unit end procedures that the module registers through run-time event list 0.
int g_unload_calls = 0;
int g_event_arg = 0;
const LoadedModuleOps kOpsNoUnload = {
    [](ThreadContext*, LoadedModule*) { ++g_unload_calls; return 0; },
    nullptr,
    [](ThreadContext*, LoadedModule*, int e) { g_event_arg = e; return 0; },
    {},
    nullptr,
};

TEST(RunUnitEvents, EndProceduresAreRegisteredAndRun) {
  const SvEventNode* hook = sv_event_first(0);
  while (hook && hook->procedure != rt_event_hook) hook = hook->next;
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->procedure, rt_event_hook);
  EXPECT_EQ(hook->priority, 0u);
  EXPECT_EQ(hook->trace_id, 32u);

  sv_event_fire(rt_thread_context(), 0, nullptr);
  const SvEventNode* end = sv_event_first(3);  // other modules' procedures come before 150
  while (end && end->procedure != rt_subsys_end_cancel) end = end->next;
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->priority, 150u);
  const SvEventNode* unload = end->next;  // other modules' procedures share priority 250
  while (unload && unload->procedure != rt_subsys_end_unload) unload = unload->next;
  ASSERT_NE(unload, nullptr);
  EXPECT_EQ(unload->priority, 250u);

  LoadedModule module{};
  module.ops = &kOpsNoUnload;
  SvRunUnitBlock spared{};
  spared.flags = kSvBlockKeepSubsystems;
  spared.subsystem_id = 5;
  spared.module = &module;
  sv_event_fire(rt_thread_context(), 3, &spared);
  EXPECT_EQ(g_unload_calls, 0);
  EXPECT_EQ(spared.module, &module) << "a subsystem with flag 1 is left alone";

  SvRunUnitBlock ending{};
  ending.kind = 1;
  ending.subsystem_id = 5;
  ending.module = &module;
  sv_event_fire(rt_thread_context(), 3, &ending);
  EXPECT_EQ(g_unload_calls, 1);
  EXPECT_EQ(g_event_arg, 1) << "a module that did not unload is told of the run-unit end";
  EXPECT_EQ(ending.module, nullptr);
}

TEST(RunUnitEvents, UnloadWithoutEventOperationReportsFailure) {
  static const LoadedModuleOps ops = {};
  LoadedModule module{};
  module.ops = &ops;
  SvRunUnitBlock rec{};
  rec.subsystem_id = 9;
  rec.module = &module;
  ThreadContext* ctx = rt_thread_context();
  xe_call_state(ctx)->mode_bits = 0;
  rt_subsys_end_unload(ctx, &rec);
  EXPECT_TRUE(xe_call_state(ctx)->mode_bits & kModeRunFailed);
  EXPECT_EQ(rec.module, nullptr);
}

// Errors end the run unit with their exit codes.
TEST(RunUnitEnd, ExitCodes) {
  EXPECT_EXIT(cobexit(5), testing::ExitedWithCode(5), "");
  EXPECT_EXIT(zKt_execerr(105), testing::ExitedWithCode(32), "error code: 105,");
  EXPECT_EXIT(rt_thread_context_missing(), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*\\(in rtthred.c:5.0.0, line 105\\)");
  EXPECT_EXIT(
      {
        zKt_rt_register_cancel_sort_comparison([](const ProgramHeader*, const ProgramHeader*) { return 0; });
        zKt_rt_register_cancel_sort_comparison([](const ProgramHeader*, const ProgramHeader*) { return 1; });
      },
      testing::ExitedWithCode(32), "error code: 200,(.|\n)*\\(in rtinit.c");
}

// An error's own tidy still runs every hook when one of them fails.
TEST(RunUnitEnd, ErrorTidyGoesOnAfterAFailingHook) {
  static const RtTidyEntry failing[] = {
      {"bad", [](ThreadContext*) { zKt_execerr(198); }},
      {"after", [](ThreadContext*) { std::fputs("after hook ran\n", stderr); }},
      {nullptr, nullptr},
  };
  EXPECT_EXIT(
      {
        rt_hook_lists_override(nullptr, failing);
        zKt_execerr(181);
      },
      testing::ExitedWithCode(32), "error code: 181,(.|\n)*after hook ran");
}

// An error on a thread whose context cannot be had is reported without one, and its run-unit
// end does not raise another error trying to reach the context.
TEST(RunUnitEnd, ErrorWithoutAThreadContextIsReported) {
  EXPECT_EXIT(
      {
        rt_context_key.state = kKeyDeleted;
        zKt_execerr(181);
      },
      testing::ExitedWithCode(32), testing::StartsWith("\nExecution error : file ''\nerror code: 181,"));
}

// The run unit's return code reaches the process even when another thread still has a call
// state, so that the call-state key cannot be deleted at tidy.
TEST(RunUnitEnd, CodeSurvivesAnotherThreadsCallState) {
  std::thread([] { xe_call_state(rt_thread_context()); }).join();
  EXPECT_EXIT(cobexit(5), testing::ExitedWithCode(5), "");
  EXPECT_EXIT(zKt_execerr(181), testing::ExitedWithCode(32), "");
}

}  // namespace
