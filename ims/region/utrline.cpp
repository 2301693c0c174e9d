/*
 * Fills the caller's request in place through copies that need no alignment.
 */
#include "ims/region/utrline.h"

#include <cstring>

void region_utr_line(unsigned char* q, const char* module) {
  const uint16_t one = 1, zero = 0;
  const uint32_t length = 70;
  std::memcpy(q + 2, &one, 2);
  std::memcpy(q + 4, &length, 4);
  std::memcpy(q + 10, &zero, 2);
  std::memset(q + 12, ' ', 16);
  // A full 16-character name needs no terminating zero.
  std::memcpy(q + 12, module, strnlen(module, 16));
}
