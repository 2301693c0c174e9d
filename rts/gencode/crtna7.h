// External floating-point items parsed as text into accumulator A, family a7: its rows of the
// table that crtna6.h gives for families a6 and a7, expanded by crtna7.cpp into the entries.
//
//   ENTRY(nnnn, symbols)  _zKnnnn(item start, item length, frame): parsed with options 0x090 and
//                         the ASCII or EBCDIC symbols; answers the status bits
//   TWIN(nnnn, symbols)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// The item start comes in slot A2. No state, no locks, no allocation.
#pragma once

// clang-format off
#define CRTNA7_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(a701, kEditSymbolsAscii)  TWIN(a701, kEditSymbolsAscii)                                   \
  ENTRY(a702, kEditSymbolsEbcdic) TWIN(a702, kEditSymbolsEbcdic)
// clang-format on
