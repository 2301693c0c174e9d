// The run-time event lists: five lists of procedures in ascending priority through which modules
// follow the life of run units in a server process. List 0 fires once the process is initialised
// (its procedures register those of the other lists); 1 when a run-unit block is made; 2 is the
// server module's; 3 when a run unit or subsystem ends; 4 at tidy.
//
// Owns the nodes (heap tag 200, unlisted). Lock: the service monitor (sv_monitor), for writing by
// registration, firing and clearing. A firing holds it for writing, not reading, so that a list-0
// procedure can register its procedures while list 0 fires: the write hold nests for its owner,
// where a read hold could not be raised to one. The monitor is taken after any program or loader
// lock a procedure's caller holds, never before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobserver.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"

struct ThreadContext;

using SvEventProc = int (*)(ThreadContext* ctx, void* argument);

struct SvEventNode {
  SvEventNode* next;
  uint32_t priority;
  SvEventProc procedure;
  uint32_t trace_id;
};
static_assert(offsetof(SvEventNode, procedure) == 16 && sizeof(SvEventNode) == 32);

inline constexpr int kSvEventLists = 5;

// Holds the service monitor for writing while it exists (it does from the init list to tidy).
struct ServiceHold {
  ServiceHold() {
    if (sv_monitor) op_monitor_write(sv_monitor);
  }
  ~ServiceHold() {
    if (sv_monitor) op_monitor_unwrite(sv_monitor);
  }
  ServiceHold(const ServiceHold&) = delete;
  ServiceHold& operator=(const ServiceHold&) = delete;
};

// Trace events of a firing: the list's start and end (argument: the list number; class CONTAINER
// at level below 2) and each procedure's bracket (on or off, trace id; level 0).
inline constexpr uint32_t kSvTraceListStart = 41;
inline constexpr uint32_t kSvTraceListEnd = 42;
inline constexpr uint32_t kSvTraceProcedure = 43;

// Inserts procedure by priority (after nodes of equal priority) under the service monitor and
// answers the node. A list outside 0-4 is internal error 200; no memory is run-time error 105.
extern "C" ZK_API SvEventNode* sv_event_register(SvEventProc procedure, int list, uint32_t priority,
                                                 uint32_t trace_id);
// Fires a list: for lists 0-4 only (others do nothing). Clears mode bit 0x40000000 of the
// context's call state (ctx null: the calling thread's), then, under the service monitor, calls
// each procedure (ctx, argument) in order, each bracketed by the procedure trace event; sets
// kModeListFailed when a procedure set 0x40000000. Without a usable call state the bits are left.
extern "C" ZK_API void sv_event_fire(ThreadContext* ctx, int list, void* argument);
// sv_trace_event (cobserver.h) emits trace event `event` with the on/off word.
// Frees every node of every list.
void sv_event_clear();
// The first node of a list, for inspection.
const SvEventNode* sv_event_first(int list);

// Tidy hook: runs list 4, then empties all lists.
void sv_event_tidy(ThreadContext* ctx);
