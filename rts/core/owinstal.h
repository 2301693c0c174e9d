// Installation information: the full path of a name.
//
// Owns no state; no locks.
#pragma once

#include "rts/core/rtexport.h"

// The full path of name in a new heap block (tag 10000) of strlen(name) + 261 bytes, freed with
// mm_free: a relative name is joined to the current directory, "\" becomes "/", and "." and ".."
// components and repeated separators are resolved in the text alone (links are not followed and
// nothing need exist). A null or empty name counts as ".". When the current directory cannot be
// read or the result does not fit the block, the block holds the name as given. Null when no
// memory.
extern "C" ZK_API char* ow_full_path(const char* name);
