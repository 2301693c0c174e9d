// Exit information. See cbexinf.h.
#include "rts/loader/cbexinf.h"

#include "rts/core/rtexport.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cbexinf");

void cb_exit_info_clear(ThreadContext* ctx) {
  if (!xe_call_state_usable()) return;
  ThreadCallState* cs = xe_call_state(ctx ? ctx : rt_thread_context());
  cs->exit_value = 0;
  cs->exit_value2 = 0;
  cs->exit_flags = 0;
}
