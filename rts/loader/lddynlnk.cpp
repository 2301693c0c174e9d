// Native modules. See lddynlnk.h.
#include "rts/loader/lddynlnk.h"

RT_MODULE_VERSION("lddynlnk");

void ld_dynlnk_init() {}
void ld_dynlnk_init_late() {}
void ld_dynlnk_tidy(ThreadContext*) {}
