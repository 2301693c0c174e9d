// The family table of family 80: 7 packed digits and a sign nibble in a 32-bit word, x in L2
// and y in S, a shift's word in the slot it names. Rows as in crtn78.h, which joins this table
// into the table of families 78 to 81.
#pragma once

// clang-format off
#define CRTN80_ROWS(ENTRY, DEFAULT, TWIN)                                                         \
  /* ADD, SUBTRACT (unsigned: the absolute value with y's sign nibble), negate, compare */        \
  ENTRY(8001, WORD_PAIR, PackedWord32, add_unsigned)                                              \
  ENTRY(8002, WORD_PAIR, PackedWord32, add_signed)                                                \
  ENTRY(8003, WORD_PAIR, PackedWord32, sub_unsigned)                                              \
  ENTRY(8004, WORD_PAIR, PackedWord32, sub_signed)                                                \
  ENTRY(8005, WORD_ONE, PackedWord32, negate)                                                     \
  ENTRY(8006, WORD_COMPARE, PackedWord32, compare)                                                \
  /* times 10^n: L2, S, V; divided by 10^n, truncated and rounded: S, V */                        \
  ENTRY(8007, WORD_SHIFT, PackedWord32, shift_up)                                                 \
  ENTRY(8008, WORD_SHIFT, PackedWord32, shift_up)                                                 \
  ENTRY(8009, WORD_SHIFT, PackedWord32, shift_up)                                                 \
  ENTRY(8010, WORD_SHIFT, PackedWord32, shift_down)                                               \
  ENTRY(8011, WORD_SHIFT, PackedWord32, shift_down)                                               \
  ENTRY(8012, WORD_SHIFT, PackedWord32, shift_down_rounded)                                       \
  ENTRY(8013, WORD_SHIFT, PackedWord32, shift_down_rounded)
// clang-format on
