// The family table of IS ALPHABETIC, -LOWER and -UPPER on ASCII items, family 04: one row per
// exported name, expanded by crtn04.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item start, length): the class test test of crtn04.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

// clang-format off
#define CRTN04_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(0401, letters)                    TWIN(0401, letters)                                     \
  ENTRY(0402, lower)                      TWIN(0402, lower)                                       \
  ENTRY(0403, upper)                      TWIN(0403, upper)
// clang-format on
