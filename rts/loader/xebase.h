// The run-unit base: the first outside call of a thread (the main entry, CBL_CALL, a full entry)
// runs the program under it, so that a leave to the base (a CHAIN) comes back there and the
// thread's resume routine runs the rest of the run unit.
#pragma once

#include <cstdint>

#include "rts/core/owthred.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"

// Runs call() inside a park base: an entry from outside that may arm the run-unit base (the main
// entry, CBL_CALL, a full entry) runs its whole body so, from before its first look at the
// thread's context to after its last, so that a thread from outside counts as inside a call (the
// run unit's close waits for it and it stops at its next kill point) for as long as it touches
// its context. A killed thread from outside unwinds here, below every frame of the call (they
// gave back what they held), and parks after the handler, which frees the unwind.
template <class Call>
auto xe_park_base(Call call) -> decltype(call()) {
  struct Leave {
    ~Leave() { ow_thread_park_base_leave(); }
  } leave;
  ow_thread_park_base_enter();
  try {
    return call();
  } catch (const RtUnwind& u) {
    if (u.base != RtBase::Parked) throw;
  }
  ow_thread_park_at_base();
}

// Runs call() under the thread's run-unit base, unless an outer call armed it already (then call()
// runs plainly). A leave to the base runs the resume routine with code resume_code (3, or 2 for a
// thread the COBOL thread routines started), still under the base,
// so that a further leave comes back again; its answer is the result. The base is disarmed when
// the call that armed it returns, so a later leave never lands in a frame that is gone.
template <int resume_code = 3, class Call>
int32_t xe_run_unit_base(ThreadContext* ctx, ProgramHeader* base_program, Call call) {
  ThreadCallState* cs = xe_call_state(ctx);
  if (cs->base_armed) return call();
  struct Disarm {
    ThreadCallState* cs;
    ~Disarm() {
      cs->base_armed = 0;
      cs->base_program = nullptr;
    }
  } disarm{cs};
  cs->base_armed = 1;
  cs->base_program = base_program;
  bool resumed = false;
  for (;;) {
    try {
      return resumed ? cs->resume(ctx, resume_code) : call();
    } catch (const RtUnwind& u) {
      if (u.base != RtBase::RunUnit || !cs->resume) throw;
    }
    resumed = true;
  }
}
