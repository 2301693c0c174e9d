// "$" names. See ldsrch.h.
#include "rts/loader/ldsrch.h"

constinit DdnameMapProc fh_ddname_map_hook = nullptr;

void ld_ddmap_init() {}
