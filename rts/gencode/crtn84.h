// The family table of IS NUMERIC on EBCDIC display items, family 84: one row per exported name,
// expanded by crtn84.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item, length): the class test test of crtn84.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
//
// The item is given by its end, except for the rows marked start.
#pragma once

// clang-format off
#define CRTN84_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(8401, digits)                     /* unsigned */                                          \
  ENTRY(8402, leading_sign)               /* first byte zone C or D */                            \
  ENTRY(8403, trailing_sign)              /* last byte zone C or D */                             \
  ENTRY(8404, leading_separate)           /* separate sign before the digits */                   \
  ENTRY(8405, trailing_separate)          /* separate sign, the end after it */                   \
  ENTRY(8406, digits_start)               TWIN(8406, digits_start)   /* unsigned, start */        \
  /* the same, or all spaces */                                                                   \
  ENTRY(8407, digits_or_spaces)                                                                   \
  ENTRY(8408, leading_sign_or_spaces)                                                             \
  ENTRY(8409, trailing_sign_or_spaces)                                                            \
  ENTRY(8410, leading_separate_or_spaces)                                                         \
  ENTRY(8411, trailing_separate_or_spaces)                                                        \
  ENTRY(8412, digits_start_or_spaces)     /* start */                                             \
  ENTRY(8413, trailing_cf)                TWIN(8413, trailing_cf)    /* last byte zone C or F */  \
  ENTRY(8414, leading_cdf)                TWIN(8414, leading_cdf)    /* first byte zone C, D, F */ \
  ENTRY(8415, trailing_cdf)               TWIN(8415, trailing_cdf)   /* last byte zone C, D, F */
// clang-format on
