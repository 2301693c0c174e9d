// The family table of the size test for a store into an external floating-point item, family b1:
// one row per exported name, expanded by crtnb1.cpp into the entries and by tests into name lists.
// Both entries do the same test.
//
//   ENTRY(nnnn)   _zKnnnn(length, scale, frame): length bits 0-5 the mantissa digits, bits 6 up
//                 the exponent digits; 1 and the size-error bit set when accumulator A does not fit
//   TWIN(nnnn)    _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

#define CRTNB1_ROWS(ENTRY, DEFAULT, TWIN) ENTRY(b101) TWIN(b101) ENTRY(b102) TWIN(b102)
