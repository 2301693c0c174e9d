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
  xe_call_state(ctx)->run_unit_rc = rc;
}

void cobexit(int rc) {
  rt_trace_api_mark(kTraceApiEntry, 6);
  // Without a call state (not initialised, or tidied) the code goes to the process directly.
  if (_zKinit.load(std::memory_order_acquire) != 0 && rt_context_key.record && xe_area_key.record) {
    rt_exit_code_store(nullptr, rc);
  } else {
    rt_process_return_code.store(rc, std::memory_order_relaxed);
  }
  cobtidy();
  rt_trace_api_mark(kTraceApiExit, 6);
  std::fflush(nullptr);
  std::exit(rt_process_return_code.load(std::memory_order_relaxed));
}
