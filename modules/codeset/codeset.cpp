// _CODESET, the code-set converter as the run time calls it: converts a buffer in place between
// the host code set (EBCDIC, code page 037) and ISO-8859-1 (codeconv.h). Keeps no state.
#include <cstdint>

#include "codeconv.h"

#define CODESET_API extern "C" __attribute__((visibility("default")))

// function: 0 EBCDIC to ISO-8859-1, 1 the reverse. length: 4 bytes, big-endian. Answers 0, or 1
// for another function or a conversion the system cannot make.
CODESET_API int32_t _CODESET(const uint8_t* function, const uint8_t* length, char* buffer) {
  return codeset::convert(*function, codeset::length_of(length), buffer);
}
