// The device-name routines x"8E" and x"A0" (cobgen.h), and the rule they and the compatibility
// routines share for writing into a caller's field: the size of an argument is the one the call's
// descriptor gives it, or unknown for a plain C caller, which has no descriptor.
//
// Keeps no state and takes no lock of its own: each call works on its caller's fields; x"A0"
// function 5 reads the current program's record, which stays while the program is active.
#pragma once

#include <cstdint>

#include "cobgen.h"

struct CallDescriptor;

// The size in bytes the call of descriptor gives its argument index (from 0); -1 when it gives
// none (no descriptor, or fewer arguments).
int32_t cb_arg_size(const CallDescriptor* descriptor, int index);

// Writes the NUL-terminated text as a COBOL name into field: with a size of 0 or more, quoted when
// needed and padded with spaces to that size, never past it (a name that does not fit leaves the
// field blank); with size -1, the name and one space.
void cb_put_name(const char* text, char* field, int32_t size);
