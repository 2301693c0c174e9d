/* Data contexts: named sets of program data. A program compiled for per-context data has one data
   block per context; each thread runs in one current context, at first the default context (key
   0), which always exists. A context is named by a 4-byte key of the caller's choosing, passed by
   reference; flags are passed by value. Results: 0 success; 1000 no memory; 1001 the default
   context named where it is not allowed; 1006 not attached, or an exclusive context attached by
   another thread; 1009 invalid flags; 1010 the context is in use; 1011 no context with that key;
   1012 a context with that key exists already. */
#ifndef COBCDC_H
#define COBCDC_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attaches the calling thread (attaches nest), making the context when it does not exist; flag 1
   makes a new context exclusive to its attached thread. */
COBKRNM_API int CBL_DATA_CONTEXT_ATTACH(uint32_t flags, const void* key);
/* Makes a context without attaching; flag 1 makes it exclusive. */
COBKRNM_API int CBL_DATA_CONTEXT_CREATE(uint32_t flags, const void* key);
/* Destroys a context no thread is attached to, cancelling the programs' data in it; flags 0. */
COBKRNM_API int CBL_DATA_CONTEXT_DESTROY(uint32_t flags, const void* key);
/* Detaches the calling thread once (flag 2: every attached thread); the context goes with its
   last thread unless flag 1 is given. The current context cannot be detached. */
COBKRNM_API int CBL_DATA_CONTEXT_DETACH(uint32_t flags, const void* key);
/* The key of the calling thread's current context into key; flags 0. */
COBKRNM_API int CBL_DATA_CONTEXT_GET(uint32_t flags, void* key);
/* Makes an attached context (or the default one) the calling thread's current context; flags 0. */
COBKRNM_API int CBL_DATA_CONTEXT_SET(uint32_t flags, const void* key);

#ifdef __cplusplus
}
#endif

#endif
