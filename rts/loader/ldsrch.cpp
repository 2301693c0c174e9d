// The program search. See ldsrch.h.
#include "rts/loader/ldsrch.h"

RT_MODULE_VERSION("ldsrch");

void ld_srch_init() {}
void ld_srch_tidy(ThreadContext*) {}
