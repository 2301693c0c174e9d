// The family table of IS ALPHABETIC, -LOWER and -UPPER on EBCDIC items, family 85: one row per
// exported name, expanded by crtn85.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item start, length): the class test test of crtn85.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

// clang-format off
#define CRTN85_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(8501, letters)                    TWIN(8501, letters)                                     \
  ENTRY(8502, lower)                      TWIN(8502, lower)                                       \
  ENTRY(8503, upper)                      TWIN(8503, upper)
// clang-format on
