// Integer square roots, and the family table of family 86 (expanded by crtn86.cpp into the
// entries and by tests into name lists). The decimal square root and the extended binary format
// take their roots from here too. No state, no locks.
//
//   ENTRY(nnnn, WORD)  _zKnnnn(value): the root of the 32-bit unsigned value, answered as the
//                      new scale word
//   ENTRY(nnnn, PAIR)  _zKnnnn(low, high, frame): R2 := the root of the pair as an unsigned
//                      64-bit value (high word 0), answered as the new pair
#pragma once

#include <cstdint>

// clang-format off
#define CRTN86_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(8601, WORD)                                                                               \
  ENTRY(8602, PAIR)
// clang-format on

// floor(sqrt(value)).
uint32_t crtn_isqrt32(uint32_t value);
uint32_t crtn_isqrt64(uint64_t value);
