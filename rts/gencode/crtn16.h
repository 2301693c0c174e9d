// The family table of the little-endian (native) binary items, families 16 to 21: one row per
// exported name, expanded by crtn16.cpp into the entries (through crtnbinary.h) and by tests into
// name lists. The rows are those of crtn10.h (which describes them) for the other byte order;
// this family has no default MOVE and no twins.
//
// MOVE and compare take the items' ends, ADD, SUBTRACT and the absolute difference their starts.
#pragma once

// clang-format off
#define CRTN16_OPS_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  /* MOVE, unsigned and signed */                                                                 \
  ENTRY(1602, crtn_bin_move<CrtnLittleEndian, kCrtnUnsigned>)                                     \
  ENTRY(1603, crtn_bin_move<CrtnLittleEndian, kCrtnSigned>)                                       \
  /* ADD, the source unsigned or signed */                                                        \
  DEFAULT(1901, 1902) ENTRY(1902, crtn_bin_add_to<CrtnLittleEndian, kCrtnUnsigned, false>)        \
  ENTRY(1903, crtn_bin_add_to<CrtnLittleEndian, kCrtnSigned, false>)                              \
  /* SUBTRACT, the source unsigned or signed */                                                   \
  DEFAULT(2001, 2002) ENTRY(2002, crtn_bin_add_to<CrtnLittleEndian, kCrtnUnsigned, true>)         \
  ENTRY(2003, crtn_bin_add_to<CrtnLittleEndian, kCrtnSigned, true>)                               \
  /* absolute difference, both unsigned */                                                        \
  DEFAULT(2101, 2102) ENTRY(2102, crtn_bin_absolute_difference<CrtnLittleEndian>)
#define CRTN16_COMPARE_ROWS(ENTRY, DEFAULT, TWIN)                                                \
  DEFAULT(1701, 1702) ENTRY(1702, crtn_bin_compare<CrtnLittleEndian, kCrtnUnsigned>)              \
  DEFAULT(1801, 1802) ENTRY(1802, crtn_bin_compare<CrtnLittleEndian, kCrtnSigned>)
#define CRTN16_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)                                                \
  DEFAULT(2103, 2102)
#define CRTN16_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN16_OPS_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN16_COMPARE_ROWS(ENTRY, DEFAULT, TWIN)                                                       \
  CRTN16_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on
