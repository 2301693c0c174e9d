// Numeric-edited output of external floating-point items, family a8: one row per exported name,
// expanded by crtna8.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, symbols)  _zKnnnn(program start, destination start, lengths, scale, frame): A,
//                         rounded, edited as by _zK4602 with the exponent flag set; lengths as
//                         for _zK4602. The destination's end is its start plus the width of the
//                         program's runs, the program's end its start plus its length
//   DEFAULT(nnnn, mmmm)   (none in this family)
//   TWIN(nnnn, symbols)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

// clang-format off
#define CRTNA8_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(a801, kEditSymbolsAscii)  TWIN(a801, kEditSymbolsAscii)                                   \
  ENTRY(a802, kEditSymbolsAscii)  TWIN(a802, kEditSymbolsAscii)                                   \
  ENTRY(a803, kEditSymbolsEbcdic) TWIN(a803, kEditSymbolsEbcdic)                                  \
  ENTRY(a804, kEditSymbolsEbcdic) TWIN(a804, kEditSymbolsEbcdic)
// clang-format on
