// The run-time event lists. See svevent.h.
#include "rts/loader/svevent.h"

#include "cobtrace.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"

// Keeps priority-ordered linked lists of procedures and calls a whole list on request.
// Registration, firing and clearing change or walk the lists under the same write hold, while
// sv_event_first reads a head without it. Tidy fires list 4 and then frees the nodes.
RT_MODULE_VERSION("svevent");

namespace {

SvEventNode* g_lists[kSvEventLists];

// A lower trace level lets more through: at 0 both the list and the procedure events pass, at 1
// the list events but not the procedure ones.
bool level_admits(uint32_t level) {
  return rt_trace_level.load(std::memory_order_relaxed) <= level;
}

void trace_list(uint32_t event, int list) {
  if (!(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassContainer) || !level_admits(1)) {
    return;
  }
  uint32_t value = static_cast<uint32_t>(list);
  rt_trace_event_args(event, 1 | kTraceFlagEvent, 1, TRACE_ARG_BIG_ENDIAN, 4, &value);
}

void trace_procedure(const SvEventNode* n, uint32_t on) {
  if (!level_admits(0)) return;
  uint32_t values[2] = {on, n->trace_id};
  rt_trace_event_args(kSvTraceProcedure, 0 | kTraceFlagEvent, 2, TRACE_ARG_BIG_ENDIAN, 4, values);
}

}  // namespace

SvEventNode* sv_event_register(SvEventProc procedure, int list, uint32_t priority,
                               uint32_t trace_id) {
  RT_CHECK(list >= 0 && list < kSvEventLists);
  auto* node = static_cast<SvEventNode*>(
      mm_alloc(sizeof(SvEventNode), nullptr, nullptr, 1, kTagEventNode));
  if (!node) zKt_execerr(105);
  node->priority = priority;
  node->procedure = procedure;
  node->trace_id = trace_id;
  ServiceHold hold;
  // link is the address of the pointer to change, so an empty list or a new head needs no special
  // case. With priorities 10, 20, 30, a new 20 goes in just before 30.
  SvEventNode** link = &g_lists[list];
  while (*link && (*link)->priority <= priority) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return node;
}

void sv_event_fire(ThreadContext* ctx, int list, void* argument) {
  if (list < 0 || list >= kSvEventLists) return;
  ThreadCallState* cs = nullptr;
  if (!ctx && rt_thread_context_usable()) ctx = rt_thread_context();
  if (ctx && xe_call_state_usable()) cs = xe_call_state(ctx);
  if (cs) cs->mode_bits &= ~kModeRunFailed;
  {
    ServiceHold hold;
    trace_list(kSvTraceListStart, list);
    // next is read after the procedure returns, so a node it registers further down this list runs
    // in the same firing.
    for (SvEventNode* n = g_lists[list]; n; n = n->next) {
      trace_procedure(n, 1);
      n->procedure(ctx, argument);
      trace_procedure(n, 0);
    }
    trace_list(kSvTraceListEnd, list);
  }
  if (cs && (cs->mode_bits & kModeRunFailed)) cs->mode_bits |= kModeListFailed;
}

void sv_trace_event(uint32_t event, uint32_t on) {
  if (rt_trace_level.load(std::memory_order_relaxed) == kTraceOff) return;
  rt_trace_event_args(event, 0 | kTraceFlagEvent, 1, TRACE_ARG_BIG_ENDIAN, 4, &on);
}

void sv_event_clear() {
  ServiceHold hold;
  for (SvEventNode*& head : g_lists) {
    while (SvEventNode* n = head) {
      // The head moves on before the node is freed, as next lies inside it.
      head = n->next;
      mm_free(n, nullptr, 0);
    }
  }
}

const SvEventNode* sv_event_first(int list) { return g_lists[list]; }

void sv_event_tidy(ThreadContext*) {
  sv_event_fire(nullptr, 4, nullptr);
  sv_event_clear();
}
