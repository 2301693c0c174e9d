// Alphanumeric editing, family 49: the alphanumeric edit (insertion of spaces, zeros and slashes
// into an alphanumeric source) and the family's rows of the table in crtn46.h.
//
//   ENTRY(nnnn, symbols, repeat)  _zKnnnn(source start, destination start, source length, program
//                                 bytes, program start): the source edited with the ASCII or
//                                 EBCDIC symbols; repeat: the source restarts when it runs out,
//                                 else the rest of the item is spaces
//   DEFAULT(nnnn, mmmm)           (none in this family)
//   TWIN(nnnn, symbols, repeat)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/gencode/crtn70.h"

// clang-format off
#define CRTN49_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(4901, kEditSymbolsAscii, false) TWIN(4901, kEditSymbolsAscii, false)                      \
  ENTRY(4902, kEditSymbolsAscii, true)  TWIN(4902, kEditSymbolsAscii, true)                       \
  ENTRY(4903, kEditSymbolsEbcdic, false) TWIN(4903, kEditSymbolsEbcdic, false)                    \
  ENTRY(4904, kEditSymbolsEbcdic, true) TWIN(4904, kEditSymbolsEbcdic, true)
// clang-format on

// The source (source_length bytes at source) into the item at destination through the
// alphanumeric program of program_bytes bytes at program (at least one byte is processed),
// left to right: opcodes 0, 3 and 9 write n spaces, zeros or slashes; 1, 4 and 8 take the next n
// source characters (after the source, the source again with repeat, else spaces); the others
// write nothing.
void crtn_alnum_edit(const unsigned char* source, int32_t source_length,
                     unsigned char* destination, const unsigned char* program,
                     int32_t program_bytes, const EditSymbolTable& symbols, bool repeat);
