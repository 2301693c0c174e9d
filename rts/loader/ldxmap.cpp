// Call-by-number names. See ldsrch.h.
#include "rts/loader/ldsrch.h"

void ld_xmap_init() {}
void ld_xmap_tidy(ThreadContext*) {}
