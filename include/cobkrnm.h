/* Public entries of the COBOL run-time library libcobkrnm for C callers. */
#ifndef COBKRNM_H
#define COBKRNM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the run time fully; returns 0 (-1 when the library is out of service). */
int cobinit(void);
/* Tidies the run time; returns 0 (-1 when the library is out of service). */
int cobtidy(void);
/* Ends the run time's part in the calling thread; returns 0. */
int cobthreadtidy(void);
/* Ends the run unit with a return code: tidies and ends the process. */
void cobexit(int rc) __attribute__((noreturn));

/* Initialisation state: 1 the process stage ran, 3 fully initialised, 0 after tidy. */
#ifndef ZK_RTS_INTERNAL
extern const volatile uint32_t _zKinit;
#endif

#ifdef __cplusplus
}
#endif

#endif
