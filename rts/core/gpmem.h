// General string and memory helpers: a copy of a text in run-time memory (free or on an owner
// list), filling with a byte or a repeated pattern, and a checked copy.
//
// Owns the module's monitor, made by the init hook (position 51 of the init list) and destroyed by
// the tidy hook (position 47 of the tidy list). The helpers themselves keep no state: each works
// on the caller's storage and takes no lock but the heap's, inside mm_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobmem.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// gp_strdup, gp_strdup_owned, gp_fill, gp_fill_pattern and gp_copy are declared in cobmem.h; a
// negative length given to a fill is internal error 200 (the caller's bug, not outside input).

// Init hook: makes the module's monitor (reader preference). Tidy hook: destroys it.
void gp_mem_init();
void gp_mem_tidy(ThreadContext* ctx);
