// The family table of the display MOVE with zero fill, family 22: one row per exported name,
// expanded by crtn22.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, zone, shape)  _zKnnnn: shape PLAIN (source start, target start, source digits,
//                             D = target digits - source digits) or TRAILING (the same, then the
//                             count of zone digits written after the copy); zone 0x30 or 0xF0
//   DEFAULT(nnnn, mmmm)       (none in this family)
//   TWIN(nnnn)                _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
#pragma once

// clang-format off
#define CRTN22_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(2201, kZoneAscii, PLAIN)     TWIN(2201)                                                   \
  ENTRY(2202, kZoneAscii, TRAILING)                                                               \
  ENTRY(2205, kZoneEbcdic, PLAIN)    TWIN(2205)                                                   \
  ENTRY(2206, kZoneEbcdic, TRAILING)
// clang-format on
