// The COBOL routines of the locale (CBL_NLS_COMPARE, CBL_NLS_INFO, CBL_NLS_TRANSFORM: cobnls.h)
// and the module's part in the run-time event lists: at the end of a run unit or subsystem the
// thread's exit information is cleared.
//
// Owns no state: the routines work on the caller's texts and the innermost program's header, which
// only its own thread changes; no locks.
#pragma once

#include "cobnls.h"

struct ThreadContext;

// Init hook: registers on event list 0 (priority 0) the procedure that registers
// cb_nls_subsys_end on list 3 (priority 250).
void cb_nls_event_hook();
// List 3: clears the exit information of ctx's call state (null ctx: the thread's). Answers 0.
int cb_nls_subsys_end(ThreadContext* ctx, void* argument);
