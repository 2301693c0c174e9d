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

#include "cobmsg.h"

// A message procedure: called as procedure(context, type, data); a non-zero result ends the send
// and is its result.
using ImsgProc = cob_message_proc_t;

enum : int32_t {
  kImsgDateTimeChanged = 0x18000,  // data: the address of the new override flag word
  kImsgSystemSecond = 0x18001,
  kImsgSystemBit = 0x8000,  // types with this bit are sent by the run time alone
};

// cobpostmessageproc (cobmsg.h) posts after every node of lower or equal priority and answers
// null for a null procedure too; cobremovemessageproc leaves alone what is not a posted node.
// The run time's own send: for a system type, calls the type's procedures in order until one
// returns non-zero and returns that value; 0 when none did or for another type.
int rt_imsg_send(void* context, int32_t type, void* data);
