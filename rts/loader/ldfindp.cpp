// CALL by name. See ldfindp.h.
#include "rts/loader/ldfindp.h"

RT_MODULE_VERSION("ldfindp");

void ld_findp_init() {}
void ld_findp_tidy(ThreadContext*) {}
