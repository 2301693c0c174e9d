// The key definition block of an indexed file, read into the core's layout (fhfile.h). The block
// comes from the caller (a program, or the bridge's expansion of a compact definition): every
// count and offset in it is checked against the bytes given before it is followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/zkfh/fhfile.h"

// A big-endian number of width bytes (at most 4), as the blocks hold them.
inline uint32_t fh_get_be(const unsigned char* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

// The most bytes a key definition block can reach: the offset of a key's first component is a
// 2-byte field and a key has at most 64 components. A caller that cannot tell the block's size
// passes this bound.
constexpr size_t kFhKeyBlockMax = 0xFFFF + 64 * 10;

// Appends to layout->keys the keys of the size bytes at kdb. Answers kFhLayout, with layout->keys
// as it was, for a count of 0 or over 255, a key of 0 or over 64 components, a component of length
// 0 or outside the record (its minimum length for variable records) and for an entry that does
// not lie inside the size bytes. Allocates; takes no lock.
FhResult fh_read_keys(const unsigned char* kdb, size_t size, FhLayout* layout);
