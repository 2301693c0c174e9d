/* Start-up and tidy of the run time in a process and in a thread. */
#ifndef COBINIT_H
#define COBINIT_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the run time fully; returns 0 (-1 when the library is out of service). */
COBKRNM_API int cobinit(void);
/* Tidies the run time; returns 0 (-1 when the library is out of service). */
COBKRNM_API int cobtidy(void);
/* Ends the run time's part in the calling thread; returns 0. */
COBKRNM_API int cobthreadtidy(void);
/* As cobthreadtidy, for a module that leaves the thread: the programs on the thread's call chain
   are dropped without being walked (no program counts as active on the thread any more); 0
   (-1 when the library is out of service). */
COBKRNM_API int cobthreadtidydll(void);

/* Initialisation state: 1 the process stage ran, 3 fully initialised, 0 after tidy. The run
   time's own sources define it as an atomic word of the same layout and build with
   ZK_RTS_INTERNAL. */
#ifndef ZK_RTS_INTERNAL
COBKRNM_API extern const volatile uint32_t _zKinit;
#endif

#ifdef __cplusplus
}
#endif

#endif
