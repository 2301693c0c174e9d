// The family table of the alphanumeric compares by the current locale's collation, family 77: one
// row per exported name, expanded by crtn77.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, compare)  _zKnnnn(first, second, first length, second length): twice the value of
//                         compare, a worker of crtn77.cpp
//   DEFAULT(nnnn, mmmm)   (none in this family)
//   TWIN(nnnn, compare)   _tMcnnnn: the ordinary-call twin, same operands, the value itself
#pragma once

// clang-format off
#define CRTN77_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* item against item; ALL literal first, item second; item first, ALL literal second */         \
  ENTRY(7701, items)                      TWIN(7701, items)                                       \
  ENTRY(7702, literal_to_item)            TWIN(7702, literal_to_item)                             \
  ENTRY(7703, item_to_literal)            TWIN(7703, item_to_literal)
// clang-format on

#include <cstdint>

// The collation threshold of this process: characters below it take no part in a locale compare.
// Computed from the locale's collation keys on first use and kept for the life of the process.
uint32_t crtn_collation_threshold();

// Item against item by the locale's collation (the worker of _zK7701): negative, zero or positive
// as the second item collates before, equal to or after the first.
int32_t crtn_locale_compare(const unsigned char* first, const unsigned char* second,
                            int32_t first_length, int32_t second_length);
