// The family table of the alphanumeric moves, family 06: one row per exported name, expanded by
// crtn06.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, move)  _zKnnnn: shape MOVE (source, target, source length, target length),
//                             FILL (target, length, fill byte) or REVERSE (source, target,
//                             length); move is the worker of crtn06.cpp
//   DEFAULT(nnnn, mmmm)       (none in this family)
//   TWIN(nnnn, shape)         _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

// clang-format off
#define CRTN06_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* copy, then pad with spaces: ASCII, EBCDIC */                                                 \
  ENTRY(0601, MOVE, padded<kSpaceAscii>)     TWIN(0601, MOVE)                                     \
  ENTRY(0605, MOVE, padded<kSpaceEbcdic>)    TWIN(0605, MOVE)                                     \
  /* JUSTIFIED RIGHT */                                                                           \
  ENTRY(0604, MOVE, justified<kSpaceAscii>)  TWIN(0604, MOVE)                                     \
  ENTRY(0608, MOVE, justified<kSpaceEbcdic>) TWIN(0608, MOVE)                                     \
  /* ALL literal, fill byte */                                                                    \
  ENTRY(0602, MOVE, all_literal)             TWIN(0602, MOVE)                                     \
  ENTRY(0603, FILL, fill_byte)               TWIN(0603, FILL)                                     \
  /* byte-reversing copies */                                                                     \
  ENTRY(0610, REVERSE, reversed)                                                                  \
  ENTRY(0611, MOVE, reversed_padded<kSpaceAscii>)                                                 \
  ENTRY(0631, MOVE, reversed_padded<kSpaceEbcdic>)
// clang-format on
