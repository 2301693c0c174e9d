// The end of a run unit. See rtexit.h.
#include "rts/core/rtexit.h"

#include <cstdio>
#include <cstdlib>

#include "cobexit.h"
#include "rts/core/owexit.h"
#include "rts/core/owthred.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/screen/shinit.h"

#include "cobtrace.h"

RT_MODULE_VERSION("rtexit");

constinit std::atomic<int32_t> rt_process_return_code{0};
constinit std::atomic<RtExitCallback> rt_exit_callback{nullptr};

namespace {

constexpr uint32_t kExitRequested = 0x04;    // ThreadCallState::exit_flags: STOP RUN
constexpr uint32_t kTraceEventStopRun = 254;
constexpr uint32_t kModeSubsystemOrServer = kModeSubsystem | kModeServerRun;

thread_local bool t_exiting = false;

// Set once the process is ending: by the run time's own exit, and by an exit handler for a process
// that ends some other way. Modules unloaded after that are told the process is ending.
std::atomic<int> g_process_ending{0};
// Set by cobexit before its tidy.
std::atomic<bool> g_exit_underway{false};
// Set on the thread whose cobexit tidies before it ends the process.
thread_local bool t_tidy_for_exit = false;

void mark_process_ending() { g_process_ending.store(1, std::memory_order_release); }
// Exit handlers run before the shared objects' destructors, so the mark is in place for them.
[[maybe_unused]] const int g_ending_registered = std::atexit(mark_process_ending);

// Only the thread that holds the exit gate gets here: a second thread's exit waits at the gate
// for good, so the standard exit never runs on two threads at once.
[[noreturn]] void process_end(int code) {
  // An exit handler of this very thread that ends the run unit again: end at once.
  if (t_exiting) {
    sh_terminal_emergency();
    std::_Exit(code);
  }
  t_exiting = true;
  mark_process_ending();
  // The exit handlers and the library's destructor tear the run time down: no other thread may
  // still be inside a tidy then.
  ow_exit_close();
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace

int zK_rt_process_ending() { return g_process_ending.load(std::memory_order_acquire); }
bool rt_exit_underway() { return g_exit_underway.load(std::memory_order_acquire); }
bool rt_tidy_for_exit_here() { return t_tidy_for_exit; }

// The library's identification data: its version at 0x58 (major) and 0x59 (minor).
struct RtsIdentification {
  unsigned char reserved[0x58];
  unsigned char major;
  unsigned char minor;
  unsigned char tail[6];
};
extern "C" ZK_API const RtsIdentification zK_ZKid = {{}, 5, 0, {}};

void rt_exit_code_store(ThreadContext* ctx, int rc) {
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  cs->run_unit_rc = rc;
  cs->run_unit_rc_set = 1;
}

void cobexit(int rc) {
  // Before anything else: while another thread ends the process this thread stops here. A call
  // from the tidy walk's own thread resumes the walk instead of ending the process, so it must
  // not wait for the thread that waits for its walk.
  OwEnder ender;
  ExitClaim claim(!rt_tidy_walking_here());
  rt_trace_api_mark(kTraceApiEntry, 6);
  // The code goes to the process at once too: without a call state (not initialised, or tidied)
  // that is the only place it can go.
  rt_process_return_code.store(rc, std::memory_order_relaxed);
  // While tidy runs (an exit procedure ending the run unit again) the run time no longer counts as
  // initialised, but the thread's call state is still there and hands its code to the process
  // later: the new code must go there too, or the earlier one would win.
  if (xe_call_state_usable()) {
    ThreadContext* ctx =
        _zKinit.load(std::memory_order_acquire) != 0 ? rt_thread_context() : rt_thread_context_peek();
    if (ctx) rt_exit_code_store(ctx, rc);
  }
  if (RtExitCallback callback = rt_exit_callback.load(std::memory_order_acquire)) callback(nullptr, rc);
  g_exit_underway.store(true, std::memory_order_release);
  // The process ends after this tidy unless the call only resumes a tidy walk.
  t_tidy_for_exit = !rt_tidy_walking_here();
  cobtidy();
  t_tidy_for_exit = false;
  rt_trace_api_mark(kTraceApiExit, 6);
  process_end(rt_process_return_code.load(std::memory_order_relaxed));
}

void rt_program_exit(int rc) {
  uint32_t mode = kModeSubsystemOrServer;
  if (_zKinit.load(std::memory_order_acquire) != 0 && xe_call_state_usable()) {
    ThreadCallState* cs = xe_call_state(rt_thread_context());
    cs->exit_flags |= kExitRequested;
    mode = cs->mode_bits;
  }
  if (rt_trace_low_level()) rt_trace_event_args(kTraceEventStopRun, 1, 1, TRACE_ARG_NATIVE, 4, &rc);
  // Subsystem and server run units end their own way: the debugger hears of the run unit only.
  if (!(mode & kModeSubsystemOrServer)) db_tell_value(nullptr, kDbNoteStopRun, rc);
  cobexit(rc);
}
