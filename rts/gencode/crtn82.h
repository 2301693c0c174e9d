// The family table of the double-byte compare, family 82: one row per exported name, expanded by
// crtn82.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, compare)  _zKnnnn(first, second, first length, second length, frame): twice the
//                         value of compare, a worker of crtn82.cpp
//   DEFAULT(nnnn, mmmm)   (none in this family)
//   TWIN(nnnn)            _tMcnnnn: the ordinary-call twin, same operands, the value itself
#pragma once

#define CRTN82_ROWS(ENTRY, DEFAULT, TWIN) ENTRY(8201, padded_dbcs) TWIN(8201)
