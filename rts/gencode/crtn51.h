// The family tables of the 32-bit integer conversions, families 51 to 54: one row per exported
// name, expanded by each family's module into its entries and by tests into name lists.
// CRTN51_ROWS is the whole group (51, then 52, 53 and 54 from their own headers); CRTN51_OWN_ROWS
// is family 51's share:
//
//   ENTRY(nnnn, digits)  _zKnnnn(item end): the display item of exactly digits digits, its sign in
//                        the zone of its last byte (ASCII or EBCDIC), as a 32-bit integer
//   DEFAULT, TWIN        (none in these families)
//
// The three groups of nine take the same operands; generated code finds the answer in a
// different slot for each (5101-5109 in L2, keeping S; 5110-5118 in S; 5119-5127 take the end
// in A2 and answer in S).
#pragma once

#include "rts/gencode/crtn52.h"
#include "rts/gencode/crtn53.h"
#include "rts/gencode/crtn54.h"

// clang-format off
#define CRTN51_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  ENTRY(5101, 1) ENTRY(5102, 2) ENTRY(5103, 3) ENTRY(5104, 4) ENTRY(5105, 5) ENTRY(5106, 6)       \
  ENTRY(5107, 7) ENTRY(5108, 8) ENTRY(5109, 9)                                                    \
  ENTRY(5110, 1) ENTRY(5111, 2) ENTRY(5112, 3) ENTRY(5113, 4) ENTRY(5114, 5) ENTRY(5115, 6)       \
  ENTRY(5116, 7) ENTRY(5117, 8) ENTRY(5118, 9)                                                    \
  ENTRY(5119, 1) ENTRY(5120, 2) ENTRY(5121, 3) ENTRY(5122, 4) ENTRY(5123, 5) ENTRY(5124, 6)       \
  ENTRY(5125, 7) ENTRY(5126, 8) ENTRY(5127, 9)

#define CRTN51_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN51_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN52_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN53_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN54_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on
