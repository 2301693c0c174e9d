// The family table of the alphanumeric compares, family 07: one row per exported name, expanded
// by crtn07.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, compare)  _zKnnnn(first, second, first length, second length): twice the value
//                         of compare, a worker of crtn07.cpp
//   DEFAULT(nnnn, mmmm)   (none in this family)
//   TWIN(nnnn)            _tMcnnnn: the ordinary-call twin, same operands, the value itself
#pragma once

#include <cstdint>

// clang-format off
#define CRTN07_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* the shorter item continued with spaces: ASCII, EBCDIC */                                     \
  ENTRY(0701, padded<kSpaceAscii>)  TWIN(0701)                                                    \
  ENTRY(0705, padded<kSpaceEbcdic>) TWIN(0705)                                                    \
  /* against a repeated pattern: the pattern first, or the item first */                          \
  ENTRY(0702, item_to_pattern)      TWIN(0702)                                                    \
  ENTRY(0703, pattern_to_item)      TWIN(0703)
// clang-format on

// The padded compare of _tMc0701 (ASCII spaces) or _tMc0705 (EBCDIC spaces), for the library's own
// callers: an exported name called inside the library could be interposed.
int32_t crtn_compare_padded(const unsigned char* first, const unsigned char* second,
                            int32_t first_length, int32_t second_length, bool ebcdic);
