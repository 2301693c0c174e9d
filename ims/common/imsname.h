// Names in the fixed-width fields of the IMS modules' requests and blocks: a name is present when
// it compares greater than blanks, so that blanks, binary zeros and a first non-blank byte below
// the blank all mean "no name".
#pragma once

#include <cstddef>

inline bool ims_present(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != ' ') return b[i] > ' ';
  }
  return false;
}
