// The family table of the compares through the program's collating sequence, family 08: one row
// per exported name, expanded by crtn08.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, compare)  _zKnnnn(first, second, first length, second length, frame): twice the
//                         value of compare, a worker of crtn08.cpp
//   DEFAULT(nnnn, mmmm)   (none in this family)
//   TWIN(nnnn)            _tMcnnnn: the ordinary-call twin, same operands, the value itself
#pragma once

#include <cstdint>

struct ProgramFrame;

// clang-format off
#define CRTN08_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* the shorter item continued with spaces: ASCII, EBCDIC */                                     \
  ENTRY(0801, padded<kSpaceAscii>)  TWIN(0801)                                                    \
  ENTRY(0805, padded<kSpaceEbcdic>) TWIN(0805)                                                    \
  /* against a repeated pattern: the pattern first, or the item first */                          \
  ENTRY(0802, item_to_pattern)      TWIN(0802)                                                    \
  ENTRY(0803, pattern_to_item)      TWIN(0803)
// clang-format on

// The padded compare of _tMc0801 (ASCII spaces) or _tMc0805 (EBCDIC spaces) through the frame's
// collating table, for the library's own callers (an exported name could be interposed).
int32_t crtn_collate_padded(const unsigned char* first, const unsigned char* second,
                            int32_t first_length, int32_t second_length,
                            const ProgramFrame* frame, bool ebcdic);
