// ZKIMSCTF, IMS call tracing through the run-time trace facility: one component "ZK.IMS" and
// fourteen tracers below it, their levels cached in a table of fifteen entries, and on every
// request one flag character per entry telling the caller which trace items are wanted. Events
// the caller builds are emitted through the component's handle; the callback IMSCTFCB keeps the
// cached levels current. Everything outside goes through CtfOps.
//
// CtfState is the module's working storage (taken from low storage at the first entry, so that a
// CANCEL starts it afresh) and is shared by every thread. Locks are used only in thread mode
// (region block +26 = 1):
//  - the manager's thread lock covers initialisation and close; the initialise flag is tested
//    before it and again under it, and set only when the table is built;
//  - the table monitor guards the tracer table: read to compute flags, copy a handle or decide a
//    context event, written to store a level from the callback. No trace-facility routine is
//    called while it is held. Registration fills the table under the thread lock alone; since
//    the facility may call back as soon as a tracer is registered, the counts, positions and
//    levels are atomic words and an entry is filled before the count that shows it;
//  - the message monitor is held for writing across a whole message (request, text area,
//    ZKIMSMSG, the operator message), inside which ZKIMSCB_ENQ/DEQ on the request bracket
//    the operator message.
// Lock order: thread lock, message monitor, enqueue. The table monitor is never held together
// with another lock.
#pragma once

#include <cstdint>

#include "cobtrace.h"
#include "ims/common/imscommon.h"

inline constexpr int kCtfTracers = 15;
inline constexpr uint32_t kCtfFlagsSize = 23;  // CTF-ITEM-FLAGS
inline constexpr uint32_t kCtfOutputForm = 15;  // offset of the output form in the flags

// One entry of the tracer table.
struct CtfEntry {
  void* handle;
  int32_t level;  // -1: no level (the read failed)
  char name[16];
};

struct CtfState {
  CtfEntry table[kCtfTracers];
  uint32_t in_use;
  uint32_t item_count;             // entries of the component and the item tracers
  int32_t position[kCtfTracers];   // each tracer's entry; -1: the facility refused it
  uint8_t switch_state;            // 0 not read, 1 switch blank, 2 switch set
  bool inactive;                   // no trace configuration: flags only, for the module's life
  bool initialised;                // the tracers are registered (cleared by close)
  void* monitors[3];               // table, message, a third opened and closed with them
  unsigned char msg_request[124];
  unsigned char text[10 * 80];
};

enum CtfSite : int {
  kCtfSiteMsg = kImsModuleSites,  // ZKIMSMSG
  kCtfSiteWto,                    // ZKIMSWTO
  kCtfSiteEnq,                    // ZKIMSCB_ENQ
  kCtfSiteDeq,                    // ZKIMSCB_DEQ
};

// The module's call-name table (the manager's entries first).
ImsNames& ctf_names();

struct CtfOps {
  const ImsOps* ims;
  // The trace facility (cobtrace.h).
  int32_t (*tracer_get)(uint32_t flags, const char* name, void** handle);
  int32_t (*tracer_notify)(uint32_t function, CtfNotifyBlock* block);
  int32_t (*tracer_level_get)(uint32_t flags, void** handle, uint32_t* level);
  int32_t (*level)(uint32_t flags, const char* name, uint32_t* level);
  int32_t (*property_get)(uint32_t flags, void** handle, const char* name, uint32_t size,
                          uint32_t* value);
  int32_t (*trace)(uint32_t flags, void** handle, const TraceEvent* event);
  // Run-time monitors (cobsync.h) and the report that ends the run unit (coberror.h).
  int (*monitor_open)(void** handle, uint32_t flags);
  int (*monitor_read)(void* handle);
  int (*monitor_unread)(void* handle);
  int (*monitor_write)(void* handle);
  int (*monitor_unwrite)(void* handle);
  int (*monitor_close)(void* handle);
  int (*error_report)(int32_t status, const char* name);
  // The environment variable name into field (length characters; unchanged when not set).
  void (*env_read)(const char* name, char* field, int32_t length);
  // The callback entry IMSCTFCB as a procedure address.
  CtfChangeProc (*callback)();
};

// ZKIMSCTF (function code, CTF-ITEM-FLAGS, trace event). Answers the return code: 1 after
// message CT0001, otherwise the last hook's or module's.
int32_t ctf_request(CtfState& s, const CtfOps& ops, int32_t function, unsigned char* flags,
                    const TraceEvent* event);

// ZKIMSCTF0CLOSE: withdraws the callback registrations, empties the table and closes the
// monitors; the next request registers anew.
int32_t ctf_close(CtfState& s, const CtfOps& ops);

// The module's cancel routine: closes the monitors an initialisation opened and no close has
// closed (also those of an initialisation that found no trace configuration). A monitor that
// does not close is left as it is: the cancel reports nothing. The callback registrations are
// the run time's to withdraw. Calls nothing by name.
void ctf_cancel(CtfState& s, const CtfOps& ops);

// IMSCTFCB (handle, value not read, notification): a notification beginning with "0" reads the
// tracer's level again; a change of an item tracer may lower the component's level.
int32_t ctf_callback(CtfState& s, const CtfOps& ops, void* handle, const unsigned char* data);
