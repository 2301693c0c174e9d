/* Trace: the text events programs write, and the event record the run time hands to the trace
 * module, in its 64-bit form.
 *
 * Address fields and address values are 8 bytes; numbers keep their 32-bit width. In the ordinary
 * form each argument has its own type, length and 8-byte value slot; in the packed form (hand-over
 * option 0x2000) the type and length arrays each hold one word shared by every argument and
 * `values` points at the argument values themselves, stored one after another. */
#ifndef COBTRACE_H
#define COBTRACE_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Emits trace event 127 with text as its one argument, when text is not null and level is not
   below the trace level. */
COBKRNM_API void zK_CTF_TRACE(uint32_t level, const char* text);

/* Argument types. */
enum {
  TRACE_ARG_TEXT = 1,       /* the slot holds the text's address; length without NUL */
  TRACE_ARG_VALUE = 2,      /* the slot holds the value itself (an address; an absent text is 0) */
  TRACE_ARG_NATIVE = 3,     /* binary value in native byte order at the address in the slot */
  TRACE_ARG_BIG_ENDIAN = 4  /* binary value, most significant byte first, at that address */
};

/* Event flag passed through from the caller's level argument. */
#define TRACE_EVENT_FLAG 0x1000u

typedef struct TraceEvent {
  uint32_t reserved;        /* 0 */
  uint32_t flags;           /* TRACE_EVENT_FLAG or 0 */
  uint32_t id;              /* event id */
  uint32_t level;           /* level, less TRACE_EVENT_FLAG */
  uint32_t count;           /* number of arguments */
  uint32_t reserved2;       /* 0; keeps the addresses on 8-byte boundaries */
  const uint32_t* lengths;  /* argument lengths */
  const uint32_t* types;    /* argument types */
  const void* values;       /* 8-byte value slots, or the packed values */
} TraceEvent;

COBKRNM_ASSERT(sizeof(TraceEvent) == 48, "TraceEvent is 48 bytes in its 64-bit form");
COBKRNM_ASSERT(offsetof(TraceEvent, flags) == 4 && offsetof(TraceEvent, id) == 8 &&
                   offsetof(TraceEvent, level) == 12 && offsetof(TraceEvent, count) == 16,
               "TraceEvent numbers keep their offsets");
COBKRNM_ASSERT(offsetof(TraceEvent, lengths) == 24 && offsetof(TraceEvent, types) == 32 &&
                   offsetof(TraceEvent, values) == 40,
               "TraceEvent addresses are 8-byte fields");

/* --- The component trace and audit facilities ------------------------------------------------
 * Each routine passes its arguments unchanged to the trace module (flags by value, blocks by
 * reference) and returns its result; 0 before the run time is initialised, -1 when no trace
 * module is bound. */

/* A change of the trace configuration: what 1, the new level is the first word of data; what 0,
   data describes a class switched on or off. */
typedef void (*CtfChangeProc)(void* handle, uint32_t what, const void* data);
/* The notification block: who to tell of changes, or (CBL_CTF_TRACER_NOTIFY) the tracer handle
   and the entry address of the program that owns it. */
typedef struct CtfNotifyBlock {
  uint32_t flags;         /* 0 */
  void* component;        /* the tracer (component) handle */
  CtfChangeProc callback; /* the procedure; for a tracer, the owning program's entry */
} CtfNotifyBlock;
COBKRNM_ASSERT(offsetof(CtfNotifyBlock, component) == 8 && offsetof(CtfNotifyBlock, callback) == 16 &&
                   sizeof(CtfNotifyBlock) == 24,
               "CtfNotifyBlock addresses are 8-byte fields");

/* A component's property (name) read into value. */
COBKRNM_API int32_t CBL_CTF_COMP_PROPERTY_GET(uint32_t flags, void** component, const char* name,
                                              uint32_t reserved, uint32_t* value);
/* A component's property (name) set from value. */
COBKRNM_API int32_t CBL_CTF_COMP_PROPERTY_SET(uint32_t flags, void** component, const char* name,
                                              uint32_t reserved, uint32_t* value);
/* Names a trace destination (name) and its setting (value). */
COBKRNM_API int32_t CBL_CTF_DEST(uint32_t flags, const char* name, const char* value);
/* Finds or creates the emitter name, its handle into emitter. */
COBKRNM_API int32_t CBL_CTF_EMITTER(uint32_t flags, const char* name, void** emitter);
/* An emitter's property (name) read into value. */
COBKRNM_API int32_t CBL_CTF_EMITTER_PROPERTY_GET(uint32_t flags, void** emitter, const char* name,
                                                 void* value);
/* An emitter's property (name) set from value. */
COBKRNM_API int32_t CBL_CTF_EMITTER_PROPERTY_SET(uint32_t flags, void** emitter, const char* name,
                                                 void* value);
/* Sets the level of the component name. */
COBKRNM_API int32_t CBL_CTF_LEVEL(uint32_t flags, const char* name, uint32_t* level);
/* Emits an event of a component. */
COBKRNM_API int32_t CBL_CTF_TRACE(uint32_t flags, void** component, const TraceEvent* event);
/* Registers the component name, its handle into component. */
COBKRNM_API int32_t CBL_CTF_TRACER_GET(uint32_t flags, const char* name, void** component);
/* The level of a component into level. */
COBKRNM_API int32_t CBL_CTF_TRACER_LEVEL_GET(uint32_t flags, void** component, uint32_t* level);
/* Function 0 asks that the procedure of block be told of changes of its component, 1 withdraws
   it; a registered tracer is withdrawn when the program that owns the procedure is cancelled.
   5 when the run time cannot follow the program. */
COBKRNM_API int32_t CBL_CTF_TRACER_NOTIFY(uint32_t function, CtfNotifyBlock* block);
/* The C forms of CBL_CTF_TRACE and CBL_CTF_TRACER_NOTIFY. */
COBKRNM_API int32_t cobctf_trace(uint32_t flags, void** component, const TraceEvent* event);
COBKRNM_API int32_t cobctf_tracer_notify(uint32_t flags, const CtfNotifyBlock* block);

/* The audit facility: configuration and emitter properties, events and the audit files. */
COBKRNM_API int32_t CBL_AUDIT_CONFIG_PROPERTY_GET(uint32_t flags, const char* name, void* value);
COBKRNM_API int32_t CBL_AUDIT_CONFIG_PROPERTY_SET(uint32_t flags, const char* name, void* value);
COBKRNM_API int32_t CBL_AUDIT_EMITTER_PROPERTY_GET(uint32_t flags, void** emitter, const char* name,
                                                   void* value);
COBKRNM_API int32_t CBL_AUDIT_EMITTER_PROPERTY_SET(uint32_t flags, void** emitter, const char* name,
                                                   void* value);
COBKRNM_API int32_t CBL_AUDIT_EVENT(uint32_t flags, void** emitter, void* event);
COBKRNM_API int32_t CBL_AUDIT_HANDLE_GET(uint32_t flags, const char* name, void** emitter);
COBKRNM_API int32_t CBL_AUDIT_FILE_CLOSE(uint32_t flags, void** file);
COBKRNM_API int32_t CBL_AUDIT_FILE_OPEN(uint32_t flags, const char* name, void** file);
COBKRNM_API int32_t CBL_AUDIT_FILE_READ(uint32_t flags, void** file, void* record);
COBKRNM_API int32_t cobaudit_event(uint32_t flags, void* emitter, void* event);
COBKRNM_API int32_t cobaudit_file_read(uint32_t flags, void* file, void* record);

/* Sets trace option 3 of the trace module: while it is set, emitting clears the calling thread's
   mode bit 0x01. */
COBKRNM_API void op_ctf_option_set(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
