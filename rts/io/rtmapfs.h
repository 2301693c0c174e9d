// The mapped-name driver of the file-system switch (priority 16, flags 0x3C): a directory written
// "$NAME" or "$NAME/rest" stands for the directories listed in the environment variable NAME
// (elements separated by ":" or ";", quotes as in every path list), each with the rest appended. A
// name in such a directory is tried in each listed directory in turn: the handle's current
// directory serves open and stat, and redirect moves it on, so that the switch walks the list
// (flag 0x8) and never falls through to a driver that would take "$NAME" literally (flag 0x20).
//
// Owns every MappedNameList (one allocation each, tag 146), every handle's data (tags 144 and
// 145) and the names being expanded on each thread (tag 416, kept in the thread's run-time area).
// A "$NAME" list is built once per value of NAME and cached under the upper-cased name until NAME
// is set or the environment rescanned; a "$NAME/rest" list is never cached and lives until its last
// handle is released. A listed directory naming another mapped directory is expanded through the
// switch; a name that is being expanded further up the same thread is cut from the list (traced).
//
// Invariants: a list is in the cache exactly when its links are set; a list is freed exactly when
// it is neither cached nor referenced by a handle; a list's entries and texts never change after
// it is built.
// Locks: the cache mutex guards the cache links, the cache generation and every list's reference
// count, and is held for nothing else: values are read and directories matched outside it, because
// the environment listener runs with the environment monitor held and takes it. Lock order:
// switch's list monitor, environment monitor, cache mutex (a leaf but for the heap lock).
#pragma once

#include <cstdint>

#include "rts/io/rtfsys.h"

struct ThreadContext;

// The driver's table.
extern const FsDriverOps rtmapfs_ops;

// Init hook (cache mutex, registration at priority 16, environment listener) and tidy hook (undoes
// them and frees every cached list).
void rtmapfs_init();
void rtmapfs_tidy(ThreadContext* ctx);
