// The family table of IS ALPHABETIC, -LOWER and -UPPER by the current locale's character
// classes, family 76: one row per exported name, expanded by crtn76.cpp into the entries and by
// tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item start, length, frame): the class test test of crtn76.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

// clang-format off
#define CRTN76_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(7601, letters)                    TWIN(7601, letters)                                     \
  ENTRY(7602, lower)                      TWIN(7602, lower)                                       \
  ENTRY(7603, upper)                      TWIN(7603, upper)
// clang-format on
