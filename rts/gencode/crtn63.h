// The family table of family 63, a work register divided by a power of ten: one row per exported
// name, expanded by crtn63.cpp into the entries and by tests into name lists (the register
// group's whole table is CRTN60_ROWS, crtn60.h).
//
//   ENTRY(nnnn, shape, op)  _zKnnnn: the pair through R2 (shape PAIR) or R3 (R3) :=
//                           op(register, power), the entry shapes of crtn60.h. op is the
//                           remainder, the quotient truncated, or the quotient rounded (half the
//                           divisor added first, for a negative signed value subtracted), each
//                           unsigned or signed (truncated toward zero, a remainder with the
//                           dividend's sign)
#pragma once

// clang-format off
#define CRTN63_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(6304, PAIR, remainder_unsigned)      ENTRY(6305, R3, remainder_unsigned)                  \
  ENTRY(6306, PAIR, remainder_signed)        ENTRY(6307, R3, remainder_signed)                    \
  ENTRY(6308, PAIR, quotient_unsigned)       ENTRY(6309, R3, quotient_unsigned)                   \
  ENTRY(6310, PAIR, quotient_signed)         ENTRY(6311, R3, quotient_signed)                     \
  ENTRY(6312, PAIR, rounded_unsigned)        ENTRY(6313, R3, rounded_unsigned)                    \
  ENTRY(6314, PAIR, rounded_signed)          ENTRY(6315, R3, rounded_signed)
// clang-format on
