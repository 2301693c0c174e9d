// Static entry-name tables: the entry names a compiled module's binding layer registers for its
// programs, and the operations of the entries made from them.
#pragma once

#include "rts/core/rtexport.h"

struct ThreadContext;

// Registers the entries of a module's entry-name table once (the table's first byte is 0 after).
extern "C" ZK_API void zK_ld_load_ldnames(unsigned char* table);
// The critical section the binding layers hold around their whole registration.
extern "C" ZK_API void zK_ld_load_ldnames_lock();
extern "C" ZK_API void zK_ld_load_ldnames_unlock();

// Init hook (the registration lock) and tidy hook (removes every static-table entry).
void ld_obj_init();
void ld_obj_tidy(ThreadContext* ctx);
