// The conversion routines x"CC", x"CB" and x"CD" (cobgen.h) between display numbers and binary
// or packed fields, and the general helper that writes an unsigned number as decimal digits.
// Owns no state; takes no locks. The calling program's compile flags decide how a sign letter is
// read.
#pragma once

#include <cstdint>

#include "cobgen.h"

// The unsigned value as length decimal digits, right-aligned in field with leading zeros; higher
// digits that do not fit are dropped. Nothing is written for a length of 0 or less.
void gp_uint_to_digits(uint64_t value, char* field, int length);
