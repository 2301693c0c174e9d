// The loaded-program driver of the file-system switch (priority 0, flags 0x6): a name without a
// directory that is a program the loader already has in its entry table can be opened and asked
// about like a file, through the open and stat operations of the entry's loader (EntryOps slots
// 10 and 11). Every other name is handed on to the drivers after it.
//
// Owns nothing but its registration: a matched handle carries the table and no data.
// Locks: none of its own; the entry-table look-up takes the table monitor for browsing.
#pragma once

#include "rts/io/rtfsys.h"

struct ThreadContext;

// The driver's table.
extern const FsDriverOps rtldtfs_ops;

// Init hook (registers the driver at priority 0) and tidy hook (deregisters it).
void rtldtfs_init();
void rtldtfs_tidy(ThreadContext* ctx);
