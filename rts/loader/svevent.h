// The run-time event lists: five lists of procedures in ascending priority through which modules
// follow the life of run units in a server process. List 0 fires once the process is initialised;
// 1 when a run-unit block is made; 2 is the server module's; 3 when a run unit or subsystem ends;
// 4 at tidy. Guarded by the service monitor.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

struct ThreadContext;

using SvEventProc = int (*)(ThreadContext* ctx, void* argument);

struct SvEventNode {
  SvEventNode* next;
  uint32_t priority;
  SvEventProc procedure;
  uint32_t trace_id;
};

inline constexpr int kSvEventLists = 5;

// Inserts procedure by priority (after nodes of equal priority); returns the node. No memory is
// error 105.
extern "C" ZK_API SvEventNode* sv_event_register(SvEventProc procedure, int list, uint32_t priority,
                                                 uint32_t trace_id);
// Calls each procedure of list in order with (ctx, argument).
extern "C" ZK_API void sv_event_fire(ThreadContext* ctx, int list, void* argument);
// Frees every node of every list.
void sv_event_clear();
// The first node of a list, for inspection.
const SvEventNode* sv_event_first(int list);

// Tidy hook: runs list 4, then empties all lists.
void sv_event_tidy(ThreadContext* ctx);
