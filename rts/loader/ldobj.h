// Static entry-name tables: the entry names a compiled module's binding layer registers for its
// programs, and the operations of the entries made from them.
#pragma once

#include "cobgen.h"

struct ThreadContext;

// zK_ld_load_ldnames and its lock (cobgen.h) register the entries of a module's entry-name table.

// Init hook (the registration lock) and tidy hook (removes every static-table entry).
void ld_obj_init();
void ld_obj_tidy(ThreadContext* ctx);
