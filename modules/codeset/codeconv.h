// The conversion of _CODESET: a buffer converted in place between the host code set (EBCDIC, code
// page 037) and ISO-8859-1. Both are single-byte code sets that map every byte, so the length never
// changes. Shared by the module and its recording variant of the tests.
#pragma once

#include <iconv.h>

#include <cstdint>

namespace codeset {

// The buffer length of a call: 4 bytes, big-endian.
inline uint32_t length_of(const uint8_t* length) {
  return (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) |
         (uint32_t{length[2]} << 8) | length[3];
}

// Converts n bytes in place: function 0 EBCDIC to ISO-8859-1, 1 the reverse. 0, or 1 for another
// function or a conversion the system cannot make.
inline int32_t convert(uint8_t function, uint32_t n, char* buffer) {
  const char* from;
  const char* to;
  switch (function) {
    case 0: from = "IBM037", to = "ISO-8859-1"; break;
    case 1: from = "ISO-8859-1", to = "IBM037"; break;
    default: return 1;
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
  // Byte for byte, so the converter may write over the byte it has just read.
  int32_t rc = 0;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    char in = buffer[i];
    char* ip = &in;
    size_t in_left = 1;
    char* op = buffer + i;
    size_t out_left = 1;
    if (iconv(cd, &ip, &in_left, &op, &out_left) == static_cast<size_t>(-1)) rc = 1;
  }
  iconv_close(cd);
  return rc;
}

}  // namespace codeset
