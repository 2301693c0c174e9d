// The family table of the big-endian binary items, families 10 to 15: one row per exported name,
// expanded by crtn10.cpp into the entries (through crtnbinary.h) and by tests into name lists.
// Three tables by the shape of their entries; CRTN10_ROWS is the whole family.
//
//   ENTRY(nnnn, worker)   _zKnnnn calling worker, a template of crtnbinary.h
//   DEFAULT(nnnn, mmmm)   _zKnnnn: _zKmmmm with a default loaded (CRTN10_OPS_ROWS difference 0,
//                         CRTN10_COMPARE_ROWS second length = first length, CRTN10_SWAPPED_ROWS
//                         the lengths given from the target's side)
//   TWIN(nnnn)            _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// MOVE and compare take the items' starts, ADD, SUBTRACT and the absolute difference their ends.
#pragma once

// clang-format off
#define CRTN10_OPS_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  /* MOVE, unsigned and signed */                                                                 \
  DEFAULT(1001, 1002) ENTRY(1002, crtn_bin_move<CrtnBigEndian, kCrtnUnsigned>) TWIN(1002)         \
  ENTRY(1003, crtn_bin_move<CrtnBigEndian, kCrtnSigned>)                                          \
  /* ADD, the source unsigned or signed */                                                        \
  DEFAULT(1301, 1302)                                                                             \
  ENTRY(1302, crtn_bin_add_to<CrtnBigEndian, kCrtnUnsigned, false>) TWIN(1302)                    \
  ENTRY(1303, crtn_bin_add_to<CrtnBigEndian, kCrtnSigned, false>)                                 \
  /* SUBTRACT, the source unsigned or signed */                                                   \
  DEFAULT(1401, 1402)                                                                             \
  ENTRY(1402, crtn_bin_add_to<CrtnBigEndian, kCrtnUnsigned, true>) TWIN(1402)                     \
  ENTRY(1403, crtn_bin_add_to<CrtnBigEndian, kCrtnSigned, true>)                                  \
  /* absolute difference, both unsigned */                                                        \
  DEFAULT(1501, 1502) ENTRY(1502, crtn_bin_absolute_difference<CrtnBigEndian>)
#define CRTN10_COMPARE_ROWS(ENTRY, DEFAULT, TWIN)                                                \
  DEFAULT(1101, 1102) ENTRY(1102, crtn_bin_compare<CrtnBigEndian, kCrtnUnsigned>) TWIN(1102)      \
  DEFAULT(1201, 1202) ENTRY(1202, crtn_bin_compare<CrtnBigEndian, kCrtnSigned>)
#define CRTN10_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)                                                \
  DEFAULT(1503, 1502)
#define CRTN10_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN10_OPS_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN10_COMPARE_ROWS(ENTRY, DEFAULT, TWIN)                                                       \
  CRTN10_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on
