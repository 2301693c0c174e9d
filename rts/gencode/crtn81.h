// The family table of family 81: 15 packed digits and a sign nibble in a 64-bit work register,
// x in R1 and y in R2 (taken from the L2/S pair and answered there); the shifts name their
// register. Rows as in crtn78.h, which joins this table into the table of families 78 to 81.
#pragma once

// clang-format off
#define CRTN81_ROWS(ENTRY, DEFAULT, TWIN)                                                         \
  /* ADD, SUBTRACT (unsigned: the absolute value with y's sign nibble), negate, compare */        \
  ENTRY(8101, REG_PAIR, PackedWord64, add_unsigned)                                               \
  ENTRY(8102, REG_PAIR, PackedWord64, add_signed)                                                 \
  ENTRY(8103, REG_PAIR, PackedWord64, sub_unsigned)                                               \
  ENTRY(8104, REG_PAIR, PackedWord64, sub_signed)                                                 \
  ENTRY(8105, REG_ONE, PackedWord64, negate)                                                      \
  ENTRY(8106, REG_COMPARE, PackedWord64, compare)                                                 \
  /* times 10^n: R1, R2, R3; divided by 10^n, truncated and rounded: R2, R3 */                    \
  ENTRY(8107, REG_SHIFT_R1, PackedWord64, shift_up)                                               \
  ENTRY(8108, REG_SHIFT_R2, PackedWord64, shift_up)                                               \
  ENTRY(8109, REG_SHIFT_R3, PackedWord64, shift_up)                                               \
  ENTRY(8110, REG_SHIFT_R2, PackedWord64, shift_down)                                             \
  ENTRY(8111, REG_SHIFT_R3, PackedWord64, shift_down)                                             \
  ENTRY(8112, REG_SHIFT_R2, PackedWord64, shift_down_rounded)                                     \
  ENTRY(8113, REG_SHIFT_R3, PackedWord64, shift_down_rounded)
// clang-format on
