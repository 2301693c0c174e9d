// Exit procedures. See rtdeinit.h.
#include "rts/core/rtdeinit.h"

#include "cobexit.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("rtdeinit");

constinit PriorityList rt_exit_proc_list{};

namespace {

constexpr uint8_t kDefaultPriority = 64;
constexpr uint32_t kWalkCallOnce = kWalkRemove | kWalkRestart;
// Priorities that mark the active program as having posted an exit procedure, and the mark: bit 0
// of the program header's load-state word, which no load state uses.
constexpr uint8_t kMarkLow = 200;
constexpr uint8_t kMarkHigh = 209;
constexpr uint16_t kLoadExitProcMark = 0x0001;

RtPlistProc block_procedure(const CblExitProcBlock* block) {
  return reinterpret_cast<RtPlistProc>(block->procedure);
}

// The innermost active program of the caller, or null.
ProgramHeader* active_program() {
  if (!xe_call_state_usable()) return nullptr;
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  ProgramFrame* frame = cs->caller_frame && cs->caller_generated ? cs->caller_frame : cs->chain_head;
  return frame ? frame->header : nullptr;
}

int install(RtPlistProc procedure, uint8_t priority) {
  uint32_t user_data = 0;
  ProgramHeader* program = nullptr;
  if (priority >= kMarkLow && priority <= kMarkHigh) {
    program = active_program();
    if (program && !(program->load_state & kLoadExitProcMark)) user_data = 1;
  }
  if (!rt_plist_add(&rt_exit_proc_list, priority, procedure, user_data, kPlistMove)) return 1;
  if (user_data) program->load_state |= kLoadExitProcMark;
  return 0;
}

int remove(RtPlistProc procedure) {
  PriorityNode* node = rt_plist_remove(&rt_exit_proc_list, procedure, 0, kPlistLock);
  if (!node) return 1;
  if (node->priority >= kMarkLow && node->priority <= kMarkHigh && node->user_data == 1) {
    if (ProgramHeader* program = active_program()) program->load_state &= ~kLoadExitProcMark;
  }
  mm_free(node, nullptr, 1);
  return 0;
}

// Calls one exit procedure so that its failure never stops the walk: a tidy started inside it (a
// run-time error, cobexit or cobtidy) comes back here through the tidy walk's resume point, and a
// CHAIN through the run-unit base, which is armed for the call.
int call_protected(RtPlistProc procedure, void* argument, uint32_t user_data) {
  ThreadContext* ctx = xe_call_state_usable() ? rt_thread_context() : nullptr;
  ThreadCallState* cs = ctx ? xe_call_state(ctx) : nullptr;
  uint32_t base_armed = cs ? cs->base_armed : 0;
  if (cs) cs->base_armed = 1;
  const uint32_t error_holds = rt_error_holds_here();
  try {
    procedure(argument, user_data);
  } catch (const RtUnwind& u) {
    if (u.base == RtBase::RunUnit) {
      if (cs && cs->resume) cs->resume(ctx, 1);
    } else if (u.base != RtBase::TidyResume) {
      if (cs) cs->base_armed = base_armed;
      throw;
    }
    rt_error_give_back_to(error_holds);  // a failed procedure's error report left them
  }
  if (cs) cs->base_armed = base_armed;
  return 0;
}

}  // namespace

int CBL_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block) {
  RtPlistProc procedure = block_procedure(block);
  switch (*function) {
    case 0:
      return install(procedure, kDefaultPriority);
    case 1:
      return remove(procedure);
    case 2: {
      // The node is read under the lock: another thread may remove and free it.
      rt_monitor_create(&rt_exit_proc_list.monitor, kMonNoError);
      MonitorHold hold(rt_exit_proc_list.monitor, false);
      PriorityNode* node = rt_plist_find(&rt_exit_proc_list, procedure, 0, 0);
      if (!node) return -1;
      block->priority = node->priority;
      return 0;
    }
    case 3:
      return install(procedure, block->priority);
    default:
      return -1;
  }
}

void* cobpostexitproc(int priority, RtPlistProc procedure) {
  rt_process_init(kInitAll);
  // A negative priority counts as the lowest, not as one that wraps to the highest.
  int clamped = priority < 0 ? 0 : priority > 255 ? 255 : priority;
  return rt_plist_add(&rt_exit_proc_list, static_cast<uint8_t>(255 - clamped), procedure, 0, 0);
}

int cobremoveexitproc(void* node) {
  // Without a monitor nothing was ever posted, or the list is gone with tidy.
  if (!node || !rt_exit_proc_list.monitor) return 0;
  MonitorHold hold(rt_exit_proc_list.monitor, true);
  // Only a node still on the list is unlinked: one called at tidy or removed before is gone.
  for (PriorityNode* n = rt_exit_proc_list.first; n; n = n->next) {
    if (n == node) {
      rt_plist_unlink(&rt_exit_proc_list, n, kPlistFree);
      break;
    }
  }
  return 0;
}

namespace {

// The exit procedures of the ending subsystem, band by band: each unlinked before its call, the
// walk going on from the list's head so that procedures they post for the subsystem run too.
constexpr uint32_t kWalkSubsystemOnce = kWalkCallOnce | kWalkOwned;

// The subsystem whose procedures go with an ending record; 0 for a record left alone (flag 1) or
// one that names no subsystem, whose procedures are the process's own.
uint32_t ending_subsystem(void* argument) {
  const auto* record = static_cast<const SvRunUnitBlock*>(argument);
  if (!record || (record->flags & kSvBlockKeepSubsystems)) return 0;
  return record->subsystem_id;
}

// The walk selects by the ending record's subsystem, not by the thread's current one: the server
// module may have made another block current, or none, by the time the end fires.
void call_subsystem_band(void* argument, int low, int high) {
  if (uint32_t owner = ending_subsystem(argument)) {
    rt_plist_walk_owner(&rt_exit_proc_list, owner, kWalkSubsystemOnce, call_protected, nullptr, low,
                        high);
  }
}

int subsystem_exit_early(ThreadContext*, void* argument) {
  call_subsystem_band(argument, 0, 127);
  return 0;
}

// After the late band the thread no longer runs the server run unit: it has ended.
int subsystem_exit_late(ThreadContext* ctx, void* argument) {
  call_subsystem_band(argument, 128, 255);
  const auto* record = static_cast<const SvRunUnitBlock*>(argument);
  if (record && !(record->flags & kSvBlockKeepSubsystems) && ctx && xe_call_state_usable()) {
    ThreadCallState* cs = xe_call_state(ctx);
    cs->mode_bits = (cs->mode_bits & ~kModeServerRun) | kModeServerRunEnded;
  }
  return 0;
}

int subsystem_exit_release(ThreadContext*, void* argument) {
  if (uint32_t owner = ending_subsystem(argument)) rt_plist_remove_owner(&rt_exit_proc_list, owner);
  return 0;
}

int exit_event_proc(ThreadContext*, void*) {
  sv_event_register(subsystem_exit_early, 3, 100, 23);
  sv_event_register(subsystem_exit_late, 3, 200, 24);
  sv_event_register(subsystem_exit_release, 3, 350, 25);
  return 0;
}

}  // namespace

void rt_exit_event_hook() { sv_event_register(exit_event_proc, 0, 0, 26); }

void rt_exit_procs_call(ThreadContext* ctx, int low, int high) {
  if (!ctx && xe_call_state_usable()) ctx = rt_thread_context();
  ThreadCallState* cs = ctx && xe_call_state_usable() ? xe_call_state(ctx) : nullptr;
  uint32_t terminating = 0;
  if (cs) {
    xe_prog_unwind(ctx, cs->unwind_to);
    terminating = cs->terminating;
    cs->terminating = 1;
  }
  rt_plist_walk(&rt_exit_proc_list, kWalkCallOnce, call_protected, nullptr, low, high);
  if (cs) cs->terminating = terminating;
}

void rt_exit_procs_cancel(ThreadContext* ctx, const void* cancel_record) {
  rt_plist_cancel_program(ctx, &rt_exit_proc_list, cancel_record);
}

void rt_exit_procs_release_owner(ThreadContext* ctx) {
  rt_plist_release_owner(ctx, &rt_exit_proc_list);
}

void rt_exit_tidy_early(ThreadContext* ctx) { rt_exit_procs_call(ctx, 0, 127); }

void rt_exit_tidy_late(ThreadContext* ctx) { rt_exit_procs_call(ctx, 128, 255); }

// Procedures posted after the late band (by later tidy hooks) are never called: they are freed
// with the monitor.
void rt_exit_tidy_free(ThreadContext*) {
  if (rt_exit_proc_list.monitor) {
    MonitorHold hold(rt_exit_proc_list.monitor, true);
    while (PriorityNode* n = rt_exit_proc_list.first) rt_plist_unlink(&rt_exit_proc_list, n, kPlistFree);
  }
  rt_monitor_destroy(&rt_exit_proc_list.monitor, kMonNoError);
}
