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

#ifdef __cplusplus
}
#endif

#endif
