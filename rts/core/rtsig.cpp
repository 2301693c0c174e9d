// Signal handlers and critical run-time sections. See rtsig.h.
#include "rts/core/rtsig.h"

#include "rts/core/owsignal.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/screen/cxb0.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("rtsig");

constinit PriorityList rt_signal_proc_list{};
void (*ff_signal_state_set)(int value) = nullptr;

namespace {

// The locks an outermost critical section took (RtThreadArea::critical_locks).
enum : uint32_t {
  kHeldFileHandler = 0x01,
  kHeldEntryTable = 0x02,
  kHeldModuleList = 0x04,
  kHeldErrorLock = 0x08,
  kHeldConsole = 0x10,
};

// The console lock the outermost section of this thread took: the thread's lock record may change
// inside the section, and the leave must release the monitor the enter took.
thread_local Monitor* t_console_held = nullptr;

// The monitors a section takes with takeLocks, in order.
Monitor* section_monitor(ThreadContext* ctx, uint32_t which) {
  switch (which) {
    case kHeldFileHandler: return fh_monitor;
    case kHeldConsole: return t_console_held ? t_console_held : sh_console_lock(ctx);
    case kHeldEntryTable: return ld_table_monitor;
    case kHeldModuleList: return ld_dynlnk_list_monitor();
    default: return nullptr;
  }
}
constexpr uint32_t kSectionMonitors[] = {kHeldFileHandler, kHeldConsole, kHeldEntryTable, kHeldModuleList};

RtThreadArea* rt_area(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotRt);
  if (!slot) slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  return static_cast<RtThreadArea*>(slot);
}

// What the list caller hands each handler; the signal is first, as the walk's match reads it.
struct SigCall {
  uint32_t signal;
  int32_t value;
  int found;
};
static_assert(offsetof(SigCall, signal) == 0);

// Registered value 1 stands for the ignore disposition: nothing is called.
int rt_sig_call_one(RtPlistProc procedure, void* argument, uint32_t) {
  auto* call = static_cast<SigCall*>(argument);
  call->found = 1;
  if (reinterpret_cast<uintptr_t>(procedure) == 1) return -1;
  auto handler = reinterpret_cast<cob_sighandler_t>(reinterpret_cast<void*>(procedure));
  return handler(static_cast<int>(call->signal), call->value);
}

// The error text "(Signal n)".
[[noreturn]] void raise_249(int signal) {
  char extra[64];
  if (rt_msg_build(extra, sizeof extra, 23, {signal}) < 0) extra[0] = '\0';
  zKt_rt_error_exec_extra(249, nullptr, "%s", extra);
}

void trace_deferred(int signal) {
  if (rt_trace_level.load(std::memory_order_relaxed) > 3) return;
  unsigned char value[4];
  rt_put_be32(value, static_cast<uint32_t>(signal));
  rt_trace_event_args(252, 3 | kTraceFlagEvent, 1, TRACE_ARG_BIG_ENDIAN, 4, value);
}

// Interrupt routing follows lower-case switch i, which the switches may set after start-up.
RtSwitchListener g_interrupt_listener{};

void interrupt_follow_switch() {
  if (rt_sig_interrupt_default() & 0x08) {
    __atomic_fetch_or(&ow_console_interrupt_state, 0x08u, __ATOMIC_ACQ_REL);
  } else {
    __atomic_fetch_and(&ow_console_interrupt_state, ~0x08u, __ATOMIC_ACQ_REL);
  }
}

}  // namespace

int rt_sig_regime(int signal) {
  const RtsConfigBlock& b = rt_config_block;
  if (signal >= 1 && signal <= 22 && b.signal_regime[signal] != 0) return b.signal_regime[signal];
  return b.signal_regime[0];
}

void* cobpostsighandler(int signal, int priority, cob_sighandler_t handler) {
  if (rt_sig_regime(signal) == 2) return nullptr;
  PriorityNode* node = nullptr;
  if (handler != rt_sig_list_caller) {
    auto stored = static_cast<uint8_t>(priority > 255 ? 0 : 255 - (priority < 0 ? 0 : priority));
    node = rt_plist_add(&rt_signal_proc_list, stored, reinterpret_cast<RtPlistProc>(reinterpret_cast<void*>(handler)),
                        static_cast<uint32_t>(signal), kPlistMatchData | kPlistMove);
    if (!node) return nullptr;
  }
  ow_signal_install(signal, rt_sig_list_caller);
  return node;
}

void cobremovesighandler(void* node) {
  if (!node) return;
  rt_plist_unlink(&rt_signal_proc_list, static_cast<PriorityNode*>(node), kPlistLock | kPlistFree);
}

int rt_sig_list_caller(int signal, int value) {
  rt_error_lock();
  if (ff_signal_state_set) ff_signal_state_set(signal);
  SigCall call{static_cast<uint32_t>(signal), value, 0};
  rt_plist_walk_all(&rt_signal_proc_list, kWalkOwnedOrFree | kWalkStopOnZero | kWalkMatchData,
                    rt_sig_call_one, &call);
  rt_error_unlock();
  return call.found;
}

int rt_sig_terminate(int signal) {
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  cs->exit_flags |= kExitBySignal;
  RtThreadArea* rt = rt_area(ctx);
  if (rt->critical_depth > 0) {
    rt->deferred_signal = signal;
    return 0;
  }
  if (cs->mode_bits & kModeSignalErrors) raise_249(signal);
  rt_error_reset(ctx, 0);
  cobexit(16);
}

void rt_sig_critical_enter(ThreadContext* ctx, int take_locks) {
  if (!ctx) ctx = rt_thread_context();
  RtThreadArea* rt = rt_area(ctx);
  if (++rt->critical_depth != 1) return;
  rt->critical_locks = 0;
  if (xe_call_state(ctx)->terminating) return;
  if (take_locks) {
    for (uint32_t which : kSectionMonitors) {
      if (Monitor* m = section_monitor(ctx, which)) {
        op_monitor_write(m);
        rt->critical_locks |= which;
        if (which == kHeldConsole) t_console_held = m;
      }
    }
  }
  rt_error_lock();
  rt->critical_locks |= kHeldErrorLock;
}

void rt_sig_critical_leave(ThreadContext* ctx, int) {
  if (!ctx) ctx = rt_thread_context();
  RtThreadArea* rt = rt_area(ctx);
  RT_CHECK(rt->critical_depth > 0);
  if (--rt->critical_depth != 0) return;
  // Exactly what the enter took: termination may have begun in between.
  uint32_t held = rt->critical_locks;
  rt->critical_locks = 0;
  if (held & kHeldErrorLock) rt_error_unlock();
  for (int i = static_cast<int>(std::size(kSectionMonitors)) - 1; i >= 0; --i) {
    uint32_t which = kSectionMonitors[i];
    if (held & which) op_monitor_unwrite(section_monitor(ctx, which));
    if (which == kHeldConsole) t_console_held = nullptr;
  }
  int signal = rt->deferred_signal;
  if (!signal) return;
  trace_deferred(signal);
  rt->deferred_signal = 0;
  ThreadCallState* cs = xe_call_state(ctx);
  if (cs->mode_bits & kModeSignalErrors) raise_249(signal);
  rt_error_reset(ctx, 1);
  cs->exit_flags |= kExitBySignal;
  cobexit(16);
}

void rt_sig_program_enter(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  rt_sig_critical_enter(ctx, 0);
  ++rt_area(ctx)->program_sections;
}

void rt_sig_program_leave(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  RtThreadArea* rt = rt_area(ctx);
  if (rt->program_sections <= 0) return;
  // Counted down first: the leave may end the run unit for a deferred signal.
  --rt->program_sections;
  rt_sig_critical_leave(ctx, 0);
}

uint32_t rt_sig_interrupt_default() {
  const RtsConfigBlock& b = rt_config_block;
  bool switch_i = b.case_sensitivity && b.lower_switches['i' - 'a'];
  return switch_i ? 0 : 0x08;
}

void rt_sig_init() {
  uint32_t state = rt_sig_interrupt_default();
  // With switch i on, a program's x"B0" mode bit 2 makes the break key interrupt the run.
  if (state == 0 && (cx_b0_mode() & 0x04)) state = 0x80;
  __atomic_store_n(&ow_console_interrupt_state, state, __ATOMIC_RELEASE);
  g_interrupt_listener.procedure = interrupt_follow_switch;
  zKt_rt_switch_register(&g_interrupt_listener);
}

int rt_sig_subsys_end(ThreadContext*, void* argument) {
  // The argument is the ending run-unit block; one that is kept (flag 1), or names no subsystem,
  // owns no handlers.
  const auto* record = static_cast<const SvRunUnitBlock*>(argument);
  if (!record || (record->flags & kSvBlockKeepSubsystems) || !record->subsystem_id) return 0;
  rt_plist_remove_owner(&rt_signal_proc_list, record->subsystem_id);
  return 0;
}

int rt_sig_subsys_hooks(ThreadContext*, void*) {
  sv_event_register(rt_sig_subsys_end, 3, 350, 33);
  return 0;
}

void rt_sig_event_hook() { sv_event_register(rt_sig_subsys_hooks, 0, 0, 34); }

void rt_sig_tidy(ThreadContext*) {
  zKt_rt_switch_deregister(&g_interrupt_listener);
  if (rt_signal_proc_list.monitor) rt_monitor_destroy(&rt_signal_proc_list.monitor, kMonNoError);
}
