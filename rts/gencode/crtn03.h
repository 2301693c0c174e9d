// The family table of IS NUMERIC on packed-decimal items, family 03: one row per exported name,
// expanded by crtn03.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, test)  _zKnnnn(item end, digit count): the class test test of crtn03.cpp
//   TWIN(nnnn, test)   _tMcnnnn: the ordinary-call twin, same operands and answer
#pragma once

// clang-format off
#define CRTN03_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(0301, sign_cd)                    /* sign nibble C or D */                                \
  ENTRY(0302, sign_f)                     /* F */                                                 \
  ENTRY(0303, no_sign)                    /* no sign nibble: every nibble a digit */              \
  ENTRY(0304, sign_fc)                    /* F or C */                                            \
  ENTRY(0305, sign_cdf)                   TWIN(0305, sign_cdf)       /* C, D or F */              \
  ENTRY(0306, sign_fc)                    TWIN(0306, sign_fc)        /* F or C */                 \
  ENTRY(0307, sign_any)                   /* any sign nibble */
// clang-format on
