// The 64-bit register multiply, and the family table of family 65 (expanded by crtn65.cpp into
// the entries and by tests into name lists; the register group's whole table is CRTN60_ROWS,
// crtn60.h).
//
//   ENTRY(nnnn)  _zKnnnn(low, high, frame): R2 := the pair x R1, answers R2 as the new pair
//   TWIN(nnnn)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

#include <cstdint>

// clang-format off
#define CRTN65_ROWS(ENTRY, DEFAULT, TWIN) ENTRY(6501) TWIN(6501)
// clang-format on

// target x multiplier modulo 2^64: the same bits for signed and unsigned operands; overflow is
// not reported.
inline uint64_t crtn_reg_multiply(uint64_t multiplier, uint64_t target) {
  return target * multiplier;
}
