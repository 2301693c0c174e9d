// The load hook. See ldsrch.h.
#include "rts/loader/ldsrch.h"

void ld_jit_init() {}
void ld_jit_tidy(ThreadContext*) {}
