// User redirection. See ldsrch.h.
#include "rts/loader/ldsrch.h"

void ld_redir_init() {}
