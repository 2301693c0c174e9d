// The class of a data item's type code (cobgen.h's xe_type_class): the size-independent kind that
// argument information and the conversions report. Owns one constant table; no state, no locks.
#pragma once

#include <cstdint>

#include "cobgen.h"

// Entries of the class table: one per type code 0-63.
inline constexpr uint32_t kTypeClassCount = 64;
