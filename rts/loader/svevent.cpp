// The run-time event lists. See svevent.h.
#include "rts/loader/svevent.h"

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"

RT_MODULE_VERSION("svevent");

namespace {

SvEventNode* g_lists[kSvEventLists];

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
  if (sv_monitor) op_monitor_write(sv_monitor);
  SvEventNode** link = &g_lists[list];
  while (*link && (*link)->priority <= priority) link = &(*link)->next;
  node->next = *link;
  *link = node;
  if (sv_monitor) op_monitor_unwrite(sv_monitor);
  return node;
}

void sv_event_fire(ThreadContext* ctx, int list, void* argument) {
  if (list < 0 || list >= kSvEventLists) return;
  // Held for writing, not reading: a procedure may register others (list 0 procedures register
  // their run-unit procedures), and a write hold nests for its owner where a read hold cannot
  // be turned into one.
  if (sv_monitor) op_monitor_write(sv_monitor);
  for (SvEventNode* n = g_lists[list]; n; n = n->next) n->procedure(ctx, argument);
  if (sv_monitor) op_monitor_unwrite(sv_monitor);
}

void sv_event_clear() {
  if (sv_monitor) op_monitor_write(sv_monitor);
  for (SvEventNode*& head : g_lists) {
    while (SvEventNode* n = head) {
      head = n->next;
      mm_free(n, nullptr, 0);
    }
  }
  if (sv_monitor) op_monitor_unwrite(sv_monitor);
}

const SvEventNode* sv_event_first(int list) { return g_lists[list]; }

void sv_event_tidy(ThreadContext* ctx) {
  sv_event_fire(nullptr, 4, nullptr);
  sv_event_clear();
}
