// The family table of family 79: 8 display digits in a 64-bit work register, ASCII (79 01-13)
// and EBCDIC (79 21-33). The operand x is R1; the target y is R2, taken from the L2/S pair and
// answered there; the shifts name their register. Rows as in crtn78.h, which joins this table
// into the table of families 78 to 81.
#pragma once

// clang-format off
#define CRTN79_ROWS(ENTRY, DEFAULT, TWIN)                                                         \
  /* ASCII: ADD, SUBTRACT (unsigned: the absolute value), negate, compare */                      \
  ENTRY(7901, REG_PAIR, AsciiWord64, add_unsigned)                                                \
  ENTRY(7902, REG_PAIR, AsciiWord64, add_signed)                                                  \
  ENTRY(7903, REG_PAIR, AsciiWord64, sub_unsigned)                                                \
  ENTRY(7904, REG_PAIR, AsciiWord64, sub_signed)                                                  \
  ENTRY(7905, REG_ONE, AsciiWord64, negate)                                                       \
  ENTRY(7906, REG_COMPARE, AsciiWord64, compare)                                                  \
  /* times 10^n: R1, R2, R3; divided by 10^n, truncated and rounded: R2, R3 */                    \
  ENTRY(7907, REG_SHIFT_R1, AsciiWord64, shift_up)                                                \
  ENTRY(7908, REG_SHIFT_R2, AsciiWord64, shift_up)                                                \
  ENTRY(7909, REG_SHIFT_R3, AsciiWord64, shift_up)                                                \
  ENTRY(7910, REG_SHIFT_R2, AsciiWord64, shift_down)                                              \
  ENTRY(7911, REG_SHIFT_R3, AsciiWord64, shift_down)                                              \
  ENTRY(7912, REG_SHIFT_R2, AsciiWord64, shift_down_rounded)                                      \
  ENTRY(7913, REG_SHIFT_R3, AsciiWord64, shift_down_rounded)                                      \
  /* EBCDIC */                                                                                    \
  ENTRY(7921, REG_PAIR, EbcdicWord64, add_unsigned)                                               \
  ENTRY(7922, REG_PAIR, EbcdicWord64, add_signed)                                                 \
  ENTRY(7923, REG_PAIR, EbcdicWord64, sub_unsigned)                                               \
  ENTRY(7924, REG_PAIR, EbcdicWord64, sub_signed)                                                 \
  ENTRY(7925, REG_ONE, EbcdicWord64, negate)                                                      \
  ENTRY(7926, REG_COMPARE, EbcdicWord64, compare)                                                 \
  ENTRY(7928, REG_SHIFT_R2, EbcdicWord64, shift_up)                                               \
  ENTRY(7930, REG_SHIFT_R2, EbcdicWord64, shift_down)                                             \
  ENTRY(7931, REG_SHIFT_R3, EbcdicWord64, shift_down)                                             \
  ENTRY(7932, REG_SHIFT_R2, EbcdicWord64, shift_down_rounded)                                     \
  ENTRY(7933, REG_SHIFT_R3, EbcdicWord64, shift_down_rounded)
// clang-format on
