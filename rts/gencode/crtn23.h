// The family table of the display compares, families 23 and 24: one row per exported name,
// expanded by crtn23.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, compare)  _zKnnnn(first start, second start, first digits, second digits): twice
//                         the value of compare, a worker of crtn23.cpp
//   DEFAULT(nnnn, mmmm)   _zKnnnn(first start, second start, digits): _zKmmmm with both items of
//                         the first length
//   TWIN(nnnn)            (none in these families)
#pragma once

// clang-format off
#define CRTN23_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* unsigned: ASCII, EBCDIC */                                                                   \
  ENTRY(2302, compare_unsigned<kZoneAscii>)                                                       \
  ENTRY(2306, compare_unsigned<kZoneEbcdic>)                                                      \
  /* signed, the sign in the last byte's zone: ASCII, EBCDIC */                                   \
  DEFAULT(2401, 2402) ENTRY(2402, compare_signed<kZoneAscii>)                                     \
  DEFAULT(2405, 2406) ENTRY(2406, compare_signed<kZoneEbcdic>)
// clang-format on
