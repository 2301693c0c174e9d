// The family table of the display ADD and SUBTRACT, families 25 to 27: one row per exported name,
// expanded by crtn25.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, operation)  _zKnnnn(source end, target end, source digits, D = target digits -
//                           source digits): operation, a worker of crtn25.cpp
//   DEFAULT(nnnn, mmmm)     in CRTN25_ZERO_ROWS _zKnnnn(source end, target end, digits): _zKmmmm
//                           with D = 0; in CRTN25_SWAPPED_ROWS _zKnnnn(source end, target end,
//                           target digits, source digits - target digits): _zKmmmm with the
//                           lengths given from the target's side
//   TWIN(nnnn)              (none in these families)
//
// The two kinds of default differ in their parameters, so crtn25.cpp expands them apart;
// CRTN25_ROWS is the whole table.
#pragma once

// clang-format off
#define CRTN25_ZERO_ROWS(ENTRY, DEFAULT, TWIN)                                                   \
  /* unsigned ADD, unsigned SUBTRACT giving the absolute value: ASCII, EBCDIC */                  \
  DEFAULT(2501, 2502) ENTRY(2502, add_unsigned<kZoneAscii>)                                       \
  DEFAULT(2509, 2510) ENTRY(2510, add_unsigned<kZoneEbcdic>)                                      \
  DEFAULT(2601, 2602) ENTRY(2602, subtract_unsigned<kZoneAscii>)                                  \
  DEFAULT(2609, 2610) ENTRY(2610, subtract_unsigned<kZoneEbcdic>)                                 \
  /* signed, trailing embedded signs: ADD and SUBTRACT, ASCII then EBCDIC */                      \
  DEFAULT(2701, 2702) ENTRY(2702, add_signed<kZoneAscii>)                                         \
  DEFAULT(2704, 2705) ENTRY(2705, subtract_signed<kZoneAscii>)                                    \
  DEFAULT(2709, 2710) ENTRY(2710, add_signed<kZoneEbcdic>)                                        \
  DEFAULT(2712, 2713) ENTRY(2713, subtract_signed<kZoneEbcdic>)

#define CRTN25_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)                                                \
  DEFAULT(2603, 2602) DEFAULT(2611, 2610)                                                         \
  DEFAULT(2703, 2702) DEFAULT(2706, 2705) DEFAULT(2711, 2710) DEFAULT(2714, 2713)
// clang-format on

#define CRTN25_ROWS(ENTRY, DEFAULT, TWIN) \
  CRTN25_ZERO_ROWS(ENTRY, DEFAULT, TWIN) CRTN25_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)
