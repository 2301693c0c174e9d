// External floating-point items de-edited into a decimal accumulator, family a6, and the family
// table of the row that groups families a6 and a7 (external floating-point items parsed as text,
// crtna7.h): one row per exported name, expanded by each family's module into its entries and by
// tests into name lists.
//
//   ENTRY(nnnn, target, symbols)  _zKnnnn(item start, edit flag word, program start, frame): the
//                                 item de-edited with its exponent into accumulator target
//                                 (work_acc_b or work_acc_a) with the ASCII or EBCDIC symbols;
//                                 answers 0 for a valid item, 1 otherwise. The item start comes in
//                                 slot A1, or A2 where the row's entry says (a603, a606): the
//                                 C parameters are the same
//   DEFAULT(nnnn, mmmm)           (none in this family)
//   TWIN(nnnn, target, symbols)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/gencode/crtn83.h"
#include "rts/gencode/crtna7.h"

// clang-format off
#define CRTNA6_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  ENTRY(a601, work_acc_b, kEditSymbolsAscii)  TWIN(a601, work_acc_b, kEditSymbolsAscii)           \
  ENTRY(a602, work_acc_a, kEditSymbolsAscii)                                                      \
  ENTRY(a603, work_acc_a, kEditSymbolsAscii)  TWIN(a603, work_acc_a, kEditSymbolsAscii)           \
  ENTRY(a604, work_acc_b, kEditSymbolsEbcdic) TWIN(a604, work_acc_b, kEditSymbolsEbcdic)          \
  ENTRY(a605, work_acc_a, kEditSymbolsEbcdic)                                                     \
  ENTRY(a606, work_acc_a, kEditSymbolsEbcdic) TWIN(a606, work_acc_a, kEditSymbolsEbcdic)
#define CRTNA6_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTNA6_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTNA7_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

// acc := the external floating-point item starting at item_start, de-edited through the program
// starting at program_start (its length in the low byte of flags): the program end is the start
// plus that length, the item end the start plus the program's width; flag 0x8000 is forced and
// the scale code is 0. Results as crtn_deedit.
int32_t crtn_deedit_ext_float(const unsigned char* program_start,
                              const unsigned char* item_start, uint32_t flags,
                              const ProgramHeader* header, DecimalAccumulator* acc,
                              const EditSymbolTable& symbols);
