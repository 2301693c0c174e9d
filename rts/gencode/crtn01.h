// The family table of IS NUMERIC on ASCII display items, family 01: one row per exported name,
// expanded by crtn01.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item, length): the class test test of crtn01.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
//
// The item is given by its end, except for the rows marked start.
#pragma once

// clang-format off
#define CRTN01_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(0101, digits)                     /* unsigned */                                          \
  ENTRY(0102, leading_sign)               /* leading embedded sign */                             \
  ENTRY(0103, trailing_sign)              /* trailing embedded sign */                            \
  ENTRY(0104, leading_separate)           /* leading separate sign before the digits */           \
  ENTRY(0105, trailing_separate)          /* trailing separate sign, the end after it */          \
  ENTRY(0106, digits_start)               TWIN(0106, digits_start)   /* unsigned, start */        \
  /* the same, or all spaces */                                                                   \
  ENTRY(0107, digits_or_spaces)                                                                   \
  ENTRY(0108, leading_sign_or_spaces)                                                             \
  ENTRY(0109, trailing_sign_or_spaces)                                                            \
  ENTRY(0110, leading_separate_or_spaces)                                                         \
  ENTRY(0111, trailing_separate_or_spaces)                                                        \
  ENTRY(0112, digits_start_or_spaces)     /* start */                                             \
  ENTRY(0113, low_nibbles)                /* every low nibble 0-9 */
// clang-format on
