// The family table of family 05's class test, IS DBCS: one row per exported name, expanded by
// crtn05.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item start, length, frame): the class test test of crtn05.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

// clang-format off
#define CRTN05_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(0501, dbcs_only)                  TWIN(0501, dbcs_only)
// clang-format on
