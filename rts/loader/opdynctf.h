// The binding of the trace and audit facilities to the outside trace module "cobtrcm": the
// forwarders of CBL_CTF_*, cobctf_*, CBL_AUDIT_* and cobaudit_* (cobtrace.h), the three stored trace
// options, and the tracers registered through CBL_CTF_TRACER_NOTIFY, followed for the life of the
// program that owns them.
//
// Owns the module handle, the audit table in use, the activation result and the three options
// (all under the binding's critical section), and the array of tracer records (tag 406, under its
// own leaf lock). The trace table itself lives in rttrace (rt_trace_ops_install); the forwarders
// read it without a lock: it changes only from "not bound" to a table under the section, and back
// to the built-in table at tidy. Lock order: the binding's section, then whatever the module takes;
// the tracer lock is a leaf, never held while the module or CBL_CANCEL_PROC is called, because a
// cancel procedure that takes it runs under the program's locks.
#pragma once

#include <cstdint>

#include "cobtrace.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttrace.h"

struct ThreadContext;

// Slot n at word n; the built-in table's slots 2-12 answer -1.
struct AuditOps {
  void* unused0[2];
  CtfForward slots[11];  // 2-12
};
static_assert(sizeof(AuditOps) == 13 * sizeof(void*));
extern const AuditOps op_audit_builtin_ops;

// The trace event ids of the binding.
inline constexpr uint32_t kTraceEventBound = 128;
inline constexpr uint32_t kTraceEventUnbound = 131;

// Binds the trace module once (see the .cpp for the steps). Takes the binding's section; may load
// a module, allocate and raise error 164 when ZKTRACE_CONFIG asks for tracing that cannot be done.
void op_ctf_bind();
// The table the forwarders call: null before initialisation (they answer 0), else bound first.
const CtfOps* op_ctf_ops();
// The audit table in use; never null.
const AuditOps* op_audit_ops();

// The option setters of slots 36 and 34 (op_ctf_option_set, slot 35, is in cobtrace.h).
void op_ctf_option_set1(uint32_t value);
void op_ctf_option_set2(uint32_t value);

// Init hook (7): the section, ZKTRACE_CONFIG, a binding at once when it is set, event 128. Tidy
// hooks: 90 frees the tracer records while the heap exists; 95 unbinds and deletes the section,
// allocating nothing.
void op_ctf_init();
void op_ctf_tidy_tracers(ThreadContext* ctx);
void op_ctf_tidy(ThreadContext* ctx);
