// Conversion of a buffer through the outside code-set program "_CODESET", which converts a buffer
// in place: function 0 from the host (EBCDIC) code set to ISO-8859-1, function 1 back. Owns no
// state; holds no lock while the program runs.
#pragma once

#include <cstdint>

// A copy of length bytes of buffer (a new run-time block the caller frees with mm_free), converted
// by "_CODESET" function 0 (xe_codeset_copy0) or 1 (xe_codeset_copy1). The call state's call
// descriptor is cleared before the call, so the program sees a plain call with three arguments:
// the one-byte function, the length as 4 bytes big-endian and the copy. No memory for the copy is
// run-time error 105; a program that cannot be found raises its load error.
void* xe_codeset_copy0(const void* buffer, int32_t length);
void* xe_codeset_copy1(const void* buffer, int32_t length);
