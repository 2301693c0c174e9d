// The family table of family 62, a work register multiplied by a power of ten (the low 64 bits
// of the product): one row per exported name, expanded by crtn62.cpp into the entries and by
// tests into name lists (the register group's whole table is CRTN60_ROWS, crtn60.h).
//
//   ENTRY(nnnn, shape, op)  _zKnnnn: R1 (shape R1), the pair through R2 (PAIR) or R3 (R3) :=
//                           op(register, power), the entry shapes of crtn60.h
#pragma once

// clang-format off
#define CRTN62_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(6201, R1, scale_up)                                                                       \
  ENTRY(6202, PAIR, scale_up)                                                                     \
  ENTRY(6203, R3, scale_up)
// clang-format on
