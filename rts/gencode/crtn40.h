// The family table of the size test before a store, family 40: one row per exported name,
// expanded by crtn40.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn)           _zKnnnn(range code, scale, frame): 1 and the size-error bit set when
//                         accumulator A does not fit an item of 18 - code integer digits
//   DEFAULT(nnnn, mmmm)   _zKnnnn: _zKmmmm with scale code 20, without the scale
//   TWIN(nnnn)            _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

#define CRTN40_ROWS(ENTRY, DEFAULT, TWIN) DEFAULT(4001, 4002) ENTRY(4002) TWIN(4002)
