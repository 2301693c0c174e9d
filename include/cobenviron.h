/* Environment variables as the run time sees them: its own table of entries, kept in step with
   the process environment. Names are looked up as written, then upper-cased ("path" finds PATH). */
#ifndef COBENVIRON_H
#define COBENVIRON_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a variable, or null when it is not set. The text belongs to the run time and stays
   valid until the variable changes. */
COBKRNM_API const char* cobgetenv(const char* name);
/* Sets a variable from "NAME=value" (an empty value deletes it from the process environment).
   Returns 0, or -1 without "=" or when the variable cannot be set. */
COBKRNM_API int cobputenv(const char* entry);
/* Tells the run time's modules that the environment may have changed; returns 0. */
COBKRNM_API int cobrescanenv(void);

#ifdef __cplusplus
}
#endif

#endif
