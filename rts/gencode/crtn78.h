// The family table of the arithmetic on short display and packed items held in words, families
// 78 to 81: one row per exported name, expanded by crtn78.cpp ... crtn81.cpp into the entries and
// by tests into name lists.
//
//   ENTRY(nnnn, shape, format, op)  _zKnnnn: the entry shape (crtnword.h: WORD_* for words in
//                                   slots, REG_* for the work registers), the word format and
//                                   the operation
//   DEFAULT, TWIN                   (none in these families)
//
// Family 78 holds 4 display digits in a 32-bit word, ASCII (78 01-13) and EBCDIC (78 21-33).
// CRTN78_ROWS is the whole table of the four families; each module expands its own family's.
#pragma once

#include "rts/gencode/crtn79.h"
#include "rts/gencode/crtn80.h"
#include "rts/gencode/crtn81.h"

// clang-format off
#define CRTN78_FAMILY_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  /* ASCII: ADD, SUBTRACT (unsigned: the absolute value), negate, compare */                      \
  ENTRY(7801, WORD_PAIR, AsciiWord32, add_unsigned)                                               \
  ENTRY(7802, WORD_PAIR, AsciiWord32, add_signed)                                                 \
  ENTRY(7803, WORD_PAIR, AsciiWord32, sub_unsigned)                                               \
  ENTRY(7804, WORD_PAIR, AsciiWord32, sub_signed)                                                 \
  ENTRY(7805, WORD_ONE, AsciiWord32, negate)                                                      \
  ENTRY(7806, WORD_COMPARE, AsciiWord32, compare)                                                 \
  /* times 10^n: L2 without zones, S, V; divided by 10^n, truncated and rounded: S, V */          \
  ENTRY(7807, WORD_SHIFT, AsciiWord32, shift_up_bare)                                             \
  ENTRY(7808, WORD_SHIFT, AsciiWord32, shift_up)                                                  \
  ENTRY(7809, WORD_SHIFT, AsciiWord32, shift_up)                                                  \
  ENTRY(7810, WORD_SHIFT, AsciiWord32, shift_down)                                                \
  ENTRY(7811, WORD_SHIFT, AsciiWord32, shift_down)                                                \
  ENTRY(7812, WORD_SHIFT, AsciiWord32, shift_down_rounded)                                        \
  ENTRY(7813, WORD_SHIFT, AsciiWord32, shift_down_rounded)                                        \
  /* EBCDIC */                                                                                    \
  ENTRY(7821, WORD_PAIR, EbcdicWord32, add_unsigned)                                              \
  ENTRY(7822, WORD_PAIR, EbcdicWord32, add_signed)                                                \
  ENTRY(7823, WORD_PAIR, EbcdicWord32, sub_unsigned)                                              \
  ENTRY(7824, WORD_PAIR, EbcdicWord32, sub_signed)                                                \
  ENTRY(7825, WORD_ONE, EbcdicWord32, negate)                                                     \
  ENTRY(7826, WORD_COMPARE, EbcdicWord32, compare)                                                \
  ENTRY(7828, WORD_SHIFT, EbcdicWord32, shift_up)                                                 \
  ENTRY(7830, WORD_SHIFT, EbcdicWord32, shift_down)                                               \
  ENTRY(7831, WORD_SHIFT, EbcdicWord32, shift_down)                                               \
  ENTRY(7832, WORD_SHIFT, EbcdicWord32, shift_down_rounded)                                       \
  ENTRY(7833, WORD_SHIFT, EbcdicWord32, shift_down_rounded)
// clang-format on

#define CRTN78_ROWS(ENTRY, DEFAULT, TWIN)                                                         \
  CRTN78_FAMILY_ROWS(ENTRY, DEFAULT, TWIN) CRTN79_ROWS(ENTRY, DEFAULT, TWIN)                      \
  CRTN80_ROWS(ENTRY, DEFAULT, TWIN) CRTN81_ROWS(ENTRY, DEFAULT, TWIN)
