// Conversions between alphanumeric and national (UTF-16) text for programs and C callers: the ten
// rt_ucode_* entries of cobchar.h. Alphanumeric text is in the code set of the character-set mode
// (the process locale's on Linux), or of a CCSID: 1208 is UTF-8, any other the host code set,
// which the code-set program "_CODESET" turns into ISO-8859-1 and back. Owns no state; the heap is
// the only lock taken.
#pragma once

#include "cobchar.h"
