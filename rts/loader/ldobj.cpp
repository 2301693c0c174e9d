// Static entry-name tables. See ldobj.h.
#include "rts/loader/ldobj.h"

RT_MODULE_VERSION("ldobj");

void zK_ld_load_ldnames(unsigned char*) {}
void zK_ld_load_ldnames_lock() {}
void zK_ld_load_ldnames_unlock() {}
void ld_obj_init() {}
void ld_obj_tidy(ThreadContext*) {}
