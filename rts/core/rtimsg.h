// Message procedures: procedures registered for a message type and called, in priority order,
// when the run time sends a message of that type.
//
// Only the two system types exist, each with its own GpPriorityList of ImsgNode records (run-time
// heap, tag 354) in ascending priority, equals in posting order. A node is on its type's list from
// its posting until its removal, which frees it. Locks: each list's monitor guards its links; a
// send holds it for writing while the procedures run, so a procedure may post procedures or remove
// its own node (the monitor is recursive for its writer), but must not remove another node of the
// type it is called for.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

// A message procedure: called as procedure(context, type, data); a non-zero result ends the send
// and is its result.
using ImsgProc = int (*)(void* context, int32_t type, void* data);

enum : int32_t {
  kImsgDateTimeChanged = 0x18000,  // data: the address of the new override flag word
  kImsgSystemSecond = 0x18001,
  kImsgSystemBit = 0x8000,  // types with this bit are sent by the run time alone
};

// Posts procedure for a system type, after every node of lower or equal priority. Returns the
// node, or null for another type, a null procedure or no memory.
extern "C" ZK_API void* cobpostmessageproc(int32_t type, int32_t priority, ImsgProc procedure);
// Removes and frees a node that cobpostmessageproc returned; anything else is left alone.
// Returns 0.
extern "C" ZK_API int cobremovemessageproc(void* node);
// A caller's message: a system type is refused with 181; other types have no procedures: 0.
extern "C" ZK_API int cobsendmessage(void* context, int32_t type, void* data);
// The run time's own send: for a system type, calls the type's procedures in order until one
// returns non-zero and returns that value; 0 when none did or for another type.
int rt_imsg_send(void* context, int32_t type, void* data);
// Not supported: return 107 whatever they are given.
extern "C" ZK_API int cobchangemessageproc();
extern "C" ZK_API int cobdefinemessagetype();
