// The program-library driver of the file-system switch (priority 48, flags 0x12): a directory
// name that is a library file is served as a directory of its members, read-only, so that the
// disk search loads a member with the library's path as its directory and any reader of the
// switch (the message files among them) opens a member by name.
//
// Owns the open member handles (each holds its library's use count while open) and the scans.
// A matched handle holds its library's use count until it is released.
// Locks: the library's monitor around each seek and read of the shared library file; the
// entry-table lock inside the library module's look-ups. The match guards itself against being
// asked again, by the switch it calls, for the library file's own directory.
#pragma once

#include "rts/io/rtfsys.h"

struct ThreadContext;

extern const FsDriverOps fhlbr_ops;

// Init hook (init 110: registers the driver) and tidy hook (tidy 16: deregisters it).
void fhlbr_init();
void fhlbr_tidy(ThreadContext* ctx);
