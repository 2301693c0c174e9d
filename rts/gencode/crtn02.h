// The family table of IS NUMERIC on display items whose sign is a sign letter, family 02: one row
// per exported name, expanded by crtn02.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item end, length): the class test test of crtn02.cpp
#pragma once

// clang-format off
#define CRTN02_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(0202, leading_letter)             /* sign letter in the first byte */                     \
  ENTRY(0203, trailing_letter)            /* sign letter in the last byte */                      \
  ENTRY(0208, leading_letter_or_spaces)                                                           \
  ENTRY(0209, trailing_letter_or_spaces)
// clang-format on
