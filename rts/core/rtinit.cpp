// Process initialisation, tidy and the run-unit thread accounting. See rtinit.h.
#include "rts/core/rtinit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cobinit.h"
#include "rts/core/opthrky.h"
#include "rts/core/owattach.h"
#include "rts/core/owexit.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttrace.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/owmvsres.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xeprog.h"

RT_MODULE_VERSION("rtinit");

constinit std::atomic<uint32_t> _zKinit{0};
constinit Monitor* rt_run_unit_monitor = nullptr;
constinit Monitor* rt_thread_count_monitor = nullptr;
constinit OsEvent* rt_run_unit_event = nullptr;

const RtVersionRecord rt_version_record = {
    "COBKRNM RUNTIME", 'V', 5, 0, 0, 'L', 0, {0, 1}, 0, 0, "COBOL run time", {0, 0}, {0, 0, 0, 0},
};

namespace {

enum : uint32_t {
  kTraceEventInit = 129,
  kTraceEventTidy = 130,
  kProgramRunUnitEnd = 32,
  kProgramTidyEnd = 33,
  kProgramCancelledEnd = 1,
};

struct InitState {
  OsCritSec lock;                             // serialises init and tidy
  std::atomic<bool> lock_made{false};
  std::atomic<ThreadRecord*> owner{nullptr};  // the thread running init or tidy
  std::atomic<int32_t> active_threads{0};     // guarded by rt_thread_count_monitor for writes
  std::atomic<int32_t> stepping_threads{0};   // created threads in their start or end steps
  std::atomic<bool> ending{false};            // the run unit's end has begun
  RtCancelSortCompare cancel_sort = nullptr;  // guarded by the init lock
  const RtInitEntry* init_list = nullptr;
  const RtTidyEntry* tidy_list = nullptr;
};

constinit InitState g_init{};
// Set while a tidy of another thread than its owner's runs (see rt_process_init).
constinit std::atomic<bool> g_tidying{false};
// This thread walks the tidy list. Kept per thread, so that asking needs none of the run time's
// state (an exit on another thread may be tearing it down).
thread_local bool t_tidy_walking = false;
// The steps counted in stepping_threads that are this thread's own: a thread that ends the run unit
// from its own end steps does not wait for itself.
thread_local int32_t t_own_steps = 0;

void init_lock_make() {
  if (g_init.lock_made.load(std::memory_order_acquire)) return;
  OsCritSec* os = ow_layer_lock();
  ow_cs_enter(os);
  if (!g_init.lock_made.load(std::memory_order_relaxed)) {
    ow_cs_init(&g_init.lock);
    g_init.lock_made.store(true, std::memory_order_release);
  }
  ow_cs_leave(os);
}

const RtInitEntry* init_list() { return g_init.init_list ? g_init.init_list : rt_init_list; }
const RtTidyEntry* tidy_list() { return g_init.tidy_list ? g_init.tidy_list : rt_tidy_list; }

void trace_event(uint32_t id) {
  if (rt_trace_low_level()) rt_trace_event(id, 1, 0, nullptr, nullptr, nullptr);
}

// Runs one tidy hook. A hook that fails comes back here through the error path's second tidy,
// which unwinds to this resume point: the walk goes on with the next hook.
void run_tidy_hook(RtTidyHook hook, ThreadContext* ctx) {
  const uint32_t error_holds = rt_error_holds_here();
  try {
    hook(ctx);
  } catch (const RtUnwind& u) {
    if (u.base != RtBase::TidyResume) throw;
    rt_error_give_back_to(error_holds);  // the failed hook's error report left them
  }
}

void walk_tidy_list(ThreadContext* ctx) {
  // The context given may be the calling thread's own, which the thread-context hook frees: from
  // then on the remaining hooks get none rather than a freed one.
  bool own = ctx && ctx == rt_thread_context_peek();
  for (const RtTidyEntry* e = tidy_list(); e->module; ++e) {
    if (!e->hook) continue;
    run_tidy_hook(e->hook, ctx);
    if (own && rt_thread_context_peek() != ctx) {
      ctx = nullptr;
      own = false;
    }
  }
}

void programs_notify(ThreadContext* ctx, uint32_t list, int event) {
  for (ProgramHeader* p = rt_savarea_walk_begin(list); p;) {
    ProgramHeader* next = zKt_rt_savarea_step_p(p);
    LoadedModule* module = rt_savarea_module(p);
    if (module && module->ops && module->ops->run_unit_event) {
      module->ops->run_unit_event(ctx, module, event);
    }
    p = next;
  }
  rt_savarea_walk_end();
}

}  // namespace

void rt_hook_lists_override(const RtInitEntry* init, const RtTidyEntry* tidy) {
  g_init.init_list = init;
  g_init.tidy_list = tidy;
}

int rt_process_init(uint32_t stages) {
  if (rt_library_refused.load(std::memory_order_acquire)) return 0;
  op_tls_start_once();
  ThreadRecord* me = ow_thread_record_get();
  if (g_init.owner.load(std::memory_order_acquire) == me) return 0;  // a hook called back
  // Another thread tidies the run unit: a thread that enters now stops here for good rather than
  // wait to start the run time again beside what follows the tidy (the process's teardown).
  if (g_tidying.load(std::memory_order_seq_cst)) ow_thread_park();
  init_lock_make();
  ow_cs_enter(&g_init.lock);
  uint32_t todo = stages & ~_zKinit.load(std::memory_order_acquire);
  if (todo == 0) {
    ow_cs_leave(&g_init.lock);
    return 0;
  }
  g_init.owner.store(me, std::memory_order_release);
  if (todo & kInitProcess) {
    ow_threads_open();
    ow_mvs_reserve();
    for (const RtInitEntry* e = init_list(); e->module; ++e) {
      if (e->hook) e->hook();
    }
    trace_event(kTraceEventInit);
  }
  if (todo & kInitSwitches) rt_switch_apply(kSwitchPhaseInit);
  _zKinit.fetch_or(todo, std::memory_order_acq_rel);
  g_init.owner.store(nullptr, std::memory_order_release);
  ow_cs_leave(&g_init.lock);
  return 1;
}

int rt_tidy(ThreadContext* ctx) {
  if (rt_library_refused.load(std::memory_order_acquire)) return 0;
  OwEnder ender;  // another thread's close never stops a thread that is tidying too
  ThreadRecord* me = ow_thread_record_get();
  bool was_owner = g_init.owner.load(std::memory_order_acquire) == me;
  if (!was_owner && _zKinit.load(std::memory_order_acquire) == 0) return 0;

  // A hook of our own walk failed and its error path tidies again: resume the walk.
  if (t_tidy_walking) {
    xe_prog_unwind(ctx, nullptr);
    rt_unwind_to(RtBase::TidyResume, 1);
  }

  // Before the context key exists (or after it is gone) no thread has a base to divert to.
  if (!ctx && rt_thread_context_usable()) ctx = rt_thread_context();
  if (ctx && xe_call_state_usable()) {
    ThreadCallState* cs = xe_call_state(ctx);
    if (cs->thread_program) {
      xe_prog_unwind(ctx, nullptr);
      rt_unwind_to(RtBase::Thread, 1);
    }
    if (cs->session_base) {
      // The frames above the session owner's are walked here, while their stack still exists.
      xe_prog_unwind(ctx, cs->unwind_to);
      rt_unwind_to(RtBase::Session, 1);
    }
    if (cs->mode_bits & kModeServerRun) {
      auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
      xe_prog_unwind(ctx, sv ? sv->base_frame : nullptr);
      rt_unwind_to(RtBase::ServerRunUnit, 1);
    }
  }

  // The init lock is taken before waiting for the other threads, not after: a second tidying
  // thread then waits on the lock, which outlives tidy, and never on the run-unit monitor, which
  // tidy destroys.
  if (!was_owner) {
    init_lock_make();
    ow_cs_enter(&g_init.lock);
    if (_zKinit.load(std::memory_order_acquire) == 0) {
      ow_cs_leave(&g_init.lock);
      return 1;
    }
  }
  rt_wait_run_unit_end();
  // Threads from outside still in a call leave it or stop before anything they can reach is freed.
  ow_threads_close();
  if (!was_owner) g_tidying.store(true, std::memory_order_seq_cst);
  g_init.owner.store(me, std::memory_order_release);
  _zKinit.store(0, std::memory_order_release);

  rt_run_unit_unlock();
  rt_monitor_destroy(&rt_run_unit_monitor, kMonNoError);
  rt_monitor_destroy(&rt_thread_count_monitor, kMonNoError);
  ow_event_close(rt_run_unit_event);  // a failed close is of no consequence
  rt_run_unit_event = kOsBadEvent;
  trace_event(kTraceEventTidy);

  t_tidy_walking = true;
  try {
    walk_tidy_list(ctx);
  } catch (...) {
    ow_threads_closed_end();
    t_tidy_walking = false;
    g_init.owner.store(was_owner ? me : nullptr, std::memory_order_release);
    if (!was_owner) {
      g_tidying.store(false, std::memory_order_seq_cst);
      ow_cs_leave(&g_init.lock);
    }
    throw;
  }
  // A process that ends next keeps threads from outside stopped until it has ended: one that ran
  // on would begin a new run unit under the exit handlers that tear this one down.
  if (!rt_tidy_for_exit_here()) ow_threads_closed_end();
  t_tidy_walking = false;
  g_init.owner.store(was_owner ? me : nullptr, std::memory_order_release);
  if (!was_owner) {
    g_tidying.store(false, std::memory_order_seq_cst);
    ow_cs_leave(&g_init.lock);
  }
  return 1;
}

bool rt_tidy_walking_here() { return t_tidy_walking; }

int cobinit() {
  if (rt_library_refused.load(std::memory_order_acquire)) return -1;
  rt_trace_api_mark(kTraceApiEntry, 7);
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  rt_trace_api_mark(kTraceApiExit, 7);
  return 0;
}

int cobtidy() {
  if (rt_library_refused.load(std::memory_order_acquire)) return -1;
  // While another thread ends the process, this one waits for good rather than tidy beside it.
  OwEnder ender;
  ExitSection section(true);
  rt_trace_api_mark(kTraceApiEntry, 5);
  rt_tidy(nullptr);
  rt_trace_api_mark(kTraceApiExit, 5);
  return 0;
}

int cobthreadtidy() {
  if (rt_library_refused.load(std::memory_order_acquire)) return -1;
  ExitSection section(true);
  rt_trace_api_mark(kTraceApiEntry, 4);
  if (ThreadContext* ctx = rt_thread_context_peek()) {
    db_tell(ctx, kDbNoteThreadTidy);
    xe_prog_unwind(ctx, nullptr);
    rt_thread_block_discard(ctx);
  }
  ow_thread_record_release();
  rt_trace_api_mark(kTraceApiExit, 4);
  return 0;
}

// Called as a module leaves a thread: the frames on the thread's chain may lie in that module's
// memory, so no program counts as active any more and none is walked before the thread is tidied.
int cobthreadtidydll() {
  if (rt_library_refused.load(std::memory_order_acquire)) return -1;
  if (ThreadContext* ctx = rt_thread_context_peek(); ctx && xe_call_state_usable()) {
    xe_call_state(ctx)->chain_head = nullptr;
  }
  return cobthreadtidy();
}

void rt_thread_count_add() {
  op_monitor_write(rt_thread_count_monitor);
  g_init.active_threads.fetch_add(1, std::memory_order_relaxed);
}

void rt_thread_count_sub() { g_init.active_threads.fetch_sub(1, std::memory_order_relaxed); }

void rt_thread_leave_run_unit() {
  op_monitor_write(rt_thread_count_monitor);
  g_init.active_threads.fetch_sub(1, std::memory_order_relaxed);
  op_monitor_unwrite(rt_thread_count_monitor);
  // The read hold is the thread's place in the run unit, given back by the thread or its killer:
  // it is no hold of the caller's (see cb_thread's start).
  op_monitor_unread(rt_run_unit_monitor);
  ow_lock_holds_add(1);
}

void rt_wait_other_threads() {
  if (!rt_run_unit_monitor) return;
  for (;;) {
    op_monitor_write(rt_run_unit_monitor);
    if (g_init.active_threads.load(std::memory_order_relaxed) == 0) return;
    op_monitor_unwrite(rt_run_unit_monitor);
    ow_yield();
  }
}

// The end mark and the step count are each written before the other is read (both sequentially
// consistent), so a step that begins as the end is marked is either seen here or refused.
void rt_wait_run_unit_end() {
  if (!rt_run_unit_monitor) return;
  for (;;) {
    op_monitor_write(rt_run_unit_monitor);
    if (g_init.active_threads.load(std::memory_order_relaxed) == 0) {
      g_init.ending.store(true, std::memory_order_seq_cst);
      // At most: a thread the reset released may still count itself out after the recount.
      if (g_init.stepping_threads.load(std::memory_order_seq_cst) <= t_own_steps) return;
    }
    op_monitor_unwrite(rt_run_unit_monitor);
    ow_yield();
  }
}

bool rt_thread_steps_begin(bool counted, bool own) {
  g_init.stepping_threads.fetch_add(1, std::memory_order_seq_cst);
  if (counted || !g_init.ending.load(std::memory_order_seq_cst)) {
    if (own) ++t_own_steps;
    return true;
  }
  g_init.stepping_threads.fetch_sub(1, std::memory_order_seq_cst);
  return false;
}

void rt_thread_steps_adopt() { ++t_own_steps; }

void rt_thread_steps_end(bool own) {
  if (own) --t_own_steps;
  g_init.stepping_threads.fetch_sub(1, std::memory_order_seq_cst);
}

void rt_run_unit_unlock() {
  if (rt_run_unit_monitor) op_monitor_unwrite(rt_run_unit_monitor);
}

// A thread the reset ended in its start or end steps left by the thread layer's own path, without
// counting its steps out: none but the caller's own are left.
void rt_thread_count_reset() {
  g_init.active_threads.store(0, std::memory_order_relaxed);
  g_init.stepping_threads.store(t_own_steps, std::memory_order_seq_cst);
}

int32_t rt_active_thread_count() { return g_init.active_threads.load(std::memory_order_relaxed); }

void zKt_rt_register_cancel_sort_comparison(RtCancelSortCompare compare) {
  init_lock_make();
  ow_cs_enter(&g_init.lock);
  if (g_init.cancel_sort) {
    ow_cs_leave(&g_init.lock);
    rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  }
  g_init.cancel_sort = compare;
  ow_cs_leave(&g_init.lock);
}

void rt_init_lock_delete() {
  if (g_init.lock_made.exchange(false, std::memory_order_acq_rel)) ow_cs_delete(&g_init.lock);
}

void rt_init_run_unit() {
  g_init.ending.store(false, std::memory_order_seq_cst);
  rt_monitor_create(&rt_run_unit_monitor, kMonReaderPref);
  rt_monitor_create(&rt_thread_count_monitor, kMonWriterPref);
  rt_run_unit_event = ow_event_create(false);
  if (!rt_run_unit_event) zKt_execerr(105);
}

void rt_init_event_hook() { sv_event_register(rt_event_hook, 0, 0, 32); }

int rt_event_hook(ThreadContext*, void*) {
  sv_event_register(rt_subsys_end_cancel, 3, 150, 30);
  sv_event_register(rt_subsys_end_unload, 3, 250, 31);
  return 0;
}

int rt_subsys_end_cancel(ThreadContext* ctx, void* subsystem) {
  auto* rec = static_cast<SvRunUnitBlock*>(subsystem);
  if (rec->flags & kSvBlockKeepSubsystems) return 0;
  xe_subsys_cancel(ctx, 2, 134, rec->subsystem_id);
  return 0;
}

int rt_subsys_end_unload(ThreadContext* ctx, void* subsystem) {
  auto* rec = static_cast<SvRunUnitBlock*>(subsystem);
  if (rec->flags & kSvBlockKeepSubsystems) return 0;
  if (LoadedModule* module = rec->module; module && module->ops) {
    const LoadedModuleOps* ops = module->ops;
    if (!ops->unload || ops->unload(ctx, module) == 0) {
      if (ops->run_unit_event) {
        ops->run_unit_event(ctx, module, 1);
      } else {
        if (!ctx) ctx = rt_thread_context();
        xe_call_state(ctx)->mode_bits |= kModeRunFailed;
      }
    }
    rec->module = nullptr;
  }
  if (rec->kind & 0x3) {
    xe_subsys_cancel(ctx, 2, 131, rec->subsystem_id);
  } else {
    rec->module = nullptr;
    xe_subsys_cancel(ctx, 9, 1, rec->subsystem_id);
  }
  return 0;
}

void rt_tidy_unwind_programs(ThreadContext* ctx) {
  xe_prog_unwind(ctx, nullptr);
  for (ProgramHeader* p = rt_savarea_walk_begin(kWalkActive); p; p = zKt_rt_savarea_step_p(p)) {
    p->record->flags &= ~kRecActiveAtTidy;
  }
  rt_savarea_walk_end();
}

void rt_tidy_sort_programs(ThreadContext* ctx) {
  if (g_init.cancel_sort) {
    programs_notify(ctx, kWalkCancelled, kProgramTidyEnd);
    rt_savarea_sort(g_init.cancel_sort);
  }
  programs_notify(ctx, kWalkActive, kProgramRunUnitEnd);
}

void rt_tidy_end_programs(ThreadContext* ctx) {
  programs_notify(ctx, kWalkActive, kProgramTidyEnd);
  programs_notify(ctx, kWalkCancelled, kProgramCancelledEnd);
}

// The banner: messages 0 to 4 with the version record's values; the build time as 100 times the
// day of the year plus the years since 1900.
void zKt_rt_print_version() {
  const RtVersionRecord& v = rt_version_record;
  char line[512];
  size_t used = 0;
  auto add = [&](int n, std::initializer_list<MsgArg> args) {
    if (used >= sizeof line) return;
    int len = rt_msg_build(line + used, sizeof line - used, n, args);
    if (len > 0) used += std::min(static_cast<size_t>(len), sizeof line - used - 1);
  };
  add(0, {v.version_letter, static_cast<int>(v.major), static_cast<int>(v.minor),
          static_cast<int>(v.revision), v.build_number[0] << 8 | v.build_number[1]});
  if (v.patch || v.patch2) {
    add(1, {static_cast<int>(v.patch)});
    if (v.patch2) add(2, {static_cast<int>(v.patch2)});
  }
  time_t built = static_cast<time_t>(static_cast<uint32_t>(v.build_time[0]) << 24 |
                                     v.build_time[1] << 16 | v.build_time[2] << 8 | v.build_time[3]);
  struct tm local {};
  int stamp = localtime_r(&built, &local) ? 100 * local.tm_yday + local.tm_year : 0;
  char description[sizeof v.description + 1] = {};
  std::memcpy(description, v.description, sizeof v.description);
  add(3, {v.build_letter, stamp, static_cast<const char*>(description)});
  char product[sizeof v.product + 1] = {};
  std::memcpy(product, v.product, sizeof v.product);
  add(4, {static_cast<const char*>(product)});
  std::fwrite(line, 1, used, stdout);
  std::fflush(stdout);
  cobexit(0);
}
