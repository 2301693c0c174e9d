// The end of a run unit. See rtexit.h. Exit procedures and the exit callback come with the exit
// module; this ends the run unit through tidy as they will.
#include "rts/core/rtexit.h"

#include <cstdio>
#include <cstdlib>

#include "rts/core/rtinit.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"

RT_MODULE_VERSION("rtexit");

constinit std::atomic<int32_t> rt_process_return_code{0};

void rt_exit_code_store(ThreadContext* ctx, int rc) {
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  cs->run_unit_rc = rc;
  cs->run_unit_rc_set = 1;
}

void cobexit(int rc) {
  rt_trace_api_mark(kTraceApiEntry, 6);
  // The code goes to the process at once too: without a call state (not initialised, or tidied)
  // that is the only place it can go.
  rt_process_return_code.store(rc, std::memory_order_relaxed);
  if (_zKinit.load(std::memory_order_acquire) != 0 && xe_call_state_usable()) {
    rt_exit_code_store(nullptr, rc);
  }
  cobtidy();
  rt_trace_api_mark(kTraceApiExit, 6);
  std::fflush(nullptr);
  std::exit(rt_process_return_code.load(std::memory_order_relaxed));
}

void rt_exit_procs_cancel(ThreadContext*, const void*) {}
