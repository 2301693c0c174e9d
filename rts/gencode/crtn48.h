// Accumulator A to an alphanumeric-edited item, family 48: the family's rows of the table in
// crtn46.h.
//
//   ENTRY(nnnn, symbols)  _zKnnnn(program start, destination start, lengths, scale, frame): A
//                         stored as lengths' low half of unsigned digits at scale code scale, the
//                         sign lost, then edited as the alphanumeric source of the program of
//                         lengths' high half bytes
//   DEFAULT(nnnn, mmmm)   _zKnnnn: _zKmmmm with scale code 20, without the scale
//   TWIN(nnnn, symbols)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

// clang-format off
#define CRTN48_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  DEFAULT(4801, 4802) ENTRY(4802, kEditSymbolsAscii)  TWIN(4802, kEditSymbolsAscii)               \
  DEFAULT(4803, 4804) ENTRY(4804, kEditSymbolsEbcdic) TWIN(4804, kEditSymbolsEbcdic)
// clang-format on
