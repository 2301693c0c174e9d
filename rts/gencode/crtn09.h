// The family table of the double-byte moves, family 09: one row per exported name, expanded by
// crtn09.cpp into the entries and by tests into name lists; and the calling program's double-byte
// table, which these moves and the double-byte compare (family 82) read.
//
//   ENTRY(nnnn, move)    _zKnnnn(source, target, source length, target length, frame): move is
//                        the worker of crtn09.cpp
//   DEFAULT(nnnn, mmmm)  (none in this family)
//   TWIN(nnnn)           _tMcnnnn: the ordinary-call twin, same operands
#pragma once

#include "rts/core/rtmbcs.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"

// clang-format off
#define CRTN09_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* single-byte characters converted to double-byte form: padded, or ALL */                      \
  ENTRY(0901, converting)      TWIN(0901)                                                         \
  ENTRY(0902, converting_all)  TWIN(0902)                                                         \
  /* plain copies padded with the double-byte space: left, or JUSTIFIED RIGHT */                  \
  ENTRY(0905, plain)           TWIN(0905)                                                         \
  ENTRY(0908, plain_justified) TWIN(0908)
// clang-format on

// The calling program's single-byte to double-byte table: 256 entries of two bytes, entry b the
// double-byte form of b, entry 0x20 the double-byte space. Its first entry stores it in the
// program record; a frame whose record has none gets the process's table, the one a program
// entered normally gets.
inline const unsigned char* crtn_dbcs_table(const ProgramFrame* frame) {
  const void* table = frame->record ? frame->record->dbcs_table : nullptr;
  return table ? static_cast<const unsigned char*>(table) : rt_mbcs_dbcs_table();
}
inline constexpr size_t kDbcsSpaceEntry = 2 * 0x20;
