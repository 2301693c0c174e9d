// DBCS editing, family 50: an alphanumeric or double-byte source into a DBCS-edited item, and the
// family's rows of the table in crtn46.h.
//
//   ENTRY(nnnn, mode)  _zKnnnn(source start, destination start, source length, program bytes,
//                      program start, frame): the source edited in mode (bit 0: restart the
//                      source when it runs out; bit 1: take it two bytes at a time without the
//                      double-byte test)
//   DEFAULT(nnnn, mmmm)  (none in this family)
//   TWIN(nnnn, mode)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// Single bytes become double-byte characters through the program record's single-to-double-byte
// table (256 entries of two bytes). No state, no locks, no allocation.
#pragma once

#include <cstdint>

#include "rts/loader/xestate.h"

// clang-format off
#define CRTN50_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5001, 0) TWIN(5001, 0)                                                                    \
  ENTRY(5002, 1) TWIN(5002, 1)                                                                    \
  ENTRY(5005, 2) TWIN(5005, 2)                                                                    \
  ENTRY(5006, 3) TWIN(5006, 3)
// clang-format on

inline constexpr uint32_t kDbcsEditRepeat = 0x01;
inline constexpr uint32_t kDbcsEditPairs = 0x02;

// The source into the item at destination through the program of program_bytes bytes at program,
// left to right, each position two bytes; a run covers (low nibble / 2) + 1 positions. Opcodes 0,
// 3 and 9 write the double-byte space, "0" and "/" of table; 8 is a character position; the others
// write nothing. A character position takes the double-byte space when the source has run out
// (or restarts it with kDbcsEditRepeat), converts a last single byte through table, and otherwise
// (without kDbcsEditPairs) asks the double-byte test: a single byte is converted, two spaces become
// one double-byte space, a double-byte character is copied. With kDbcsEditPairs two bytes are
// copied.
void crtn_dbcs_edit(const unsigned char* source, int32_t source_length,
                    unsigned char* destination, const unsigned char* program,
                    int32_t program_bytes, const unsigned char* table, uint32_t mode);
