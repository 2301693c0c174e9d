// The encodings of CBL_STRING_CONVERT as code sets of the system's converter. Owns no state.
#pragma once

#include <cstddef>

// String types: 0 UTF-8, 1 UTF-16 host order, 3 ANSI and 5 OEM code page (both the locale's code
// set on Linux), and kOwStringHost, the ISO-8859-1 text the code-set program makes of EBCDIC (type
// 4). UTF-16 big-endian (2) is swapped to type 1 by the caller.
inline constexpr int kOwStringHost = 100;
// The code set of a string type, or null for a type that has none.
const char* ow_string_codeset(int type);
// Converts in_length bytes from code set from to code set to, as ow_convert: with out_size 0 only
// *needed is set, the length of the whole result. Returns 0, or 80 when the text cannot be
// converted.
int ow_string_convert(const char* from, const char* to, const void* in, size_t in_length, void* out,
                      size_t out_size, size_t* needed);
