/* Reading the run time's configuration: its tunables by name and the floating-point format. */
#ifndef COBCONFIG_H
#define COBCONFIG_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of the tunable of a COBOL name (ended by a space or NUL, at most 31 characters; the
   tunables' names are lower case). An integer, boolean or character goes into result as 4 bytes,
   high byte first; a text is copied into result, blank-padded to the size that length (4 bytes,
   high byte first) gives on entry, and length receives the text's length. unused is not read.
   Returns 0, -1 when no tunable has that name, 79 for a tunable of another type. */
COBKRNM_API int zK_getrtsconf(const char* name, const void* unused, uint8_t* length,
                              uint8_t* result);
/* 1 when COMP-1 and COMP-2 items are IBM hexadecimal floating point (the tunable
   mainframe_floating_point is on), 0 when they are IEEE. */
COBKRNM_API int zK_GetFloatingPointFormat(void);

#ifdef __cplusplus
}
#endif

#endif
