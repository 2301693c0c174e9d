// The external-file map: lines "NAME value" of the file zkextmap.dat (found along ZKEXTMAP, else
// along ZKEXTMAP_, set to ";" and COBDIR's value) set as environment variables, so that file
// names assigned through the environment are mapped. The map remembers each line it set; a line
// whose variable the program sets itself (or that holds another value after a rescan) is
// overridden and no longer the map's to change. A rescan reads the file again when it changed,
// first removing the map's variables that still hold its values.
//
// Owns the remembered lines (tag 464) and the map's monitor. Locks: the map monitor is held for
// writing while the file is read or applied; the environment hook runs under the environment
// monitor and takes the map monitor inside it, so a reader of the map takes the environment
// monitor first (cob_env_hold) when it sets variables.
#pragma once

#include <cstddef>

struct ThreadContext;

// Parses a map file's text: calls set(user, name, value) for each line of a name and a value.
// Answers false when a malformed line (a name without a value) stopped the parse.
bool xe_extmap_parse(const char* data, size_t size,
                     bool (*set)(void* user, const char* name, const char* value), void* user);

// For tests: whether the line of a variable is remembered, and overridden.
bool xe_extmap_remembered(const char* name, bool* overridden);

// Init hooks: at 81 the monitor; at 130 the start-up read when environment_mapper is set; and the
// run-unit procedure on event list 0. Tidy hook: the map's variables removed, the hook and the
// monitor.
void xe_extmap_init();
void xe_extmap_startup();
void xe_extmap_tidy(ThreadContext* ctx);
