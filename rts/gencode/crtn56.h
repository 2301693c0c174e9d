// The family tables of the 64-bit integer conversions, families 56 to 58: display items (family
// 56), display items with a sign letter (57) and packed items (58) to and from the 64-bit work
// registers, one row per exported name, expanded by each family's module into its entries and by
// tests into name lists. CRTN56_ROWS is the whole group (56, then 57 and 58 from their own
// headers); CRTN56_OWN_ROWS is family 56's share:
//
//   ENTRY(nnnn, READ_R1, sign)            _zKnnnn(item end, digits, frame): R1 := the item
//   ENTRY(nnnn, READ_R2, sign)            _zKnnnn(item end, digits, frame): R2 := the item,
//                                         answered
//   ENTRY(nnnn, WRITE_PAIR, sign, zone)   _zKnnnn(item end, digits, low, high, frame): the pair
//                                         into R2, then R2 written into the item; answers its
//                                         status word
//   ENTRY(nnnn, WRITE_R3, sign, zone)     _zKnnnn(item end, digits, frame): R3 written into the
//                                         item; answers its status word
//   DEFAULT, TWIN                         (none in these families)
//
// sign is a DisplaySign position (crtnint32.h); zone is kZoneAscii or kZoneEbcdic. The item's end
// includes a trailing separate sign byte; digits never counts a separate sign. Reading serves
// ASCII and EBCDIC alike. 5606-5610 take the item's end from A1, 5611-5615 from A2; generated code
// tells them apart, the run time does not.
#pragma once

#include "rts/gencode/crtn57.h"
#include "rts/gencode/crtn58.h"

// clang-format off
#define CRTN56_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                    \
  /* into R1; into R2 from A1; into R2 from A2: unsigned, trailing, trailing separate, leading,  \
     leading separate */                                                                          \
  ENTRY(5601, READ_R1, kNone)            ENTRY(5602, READ_R1, kTrailing)                          \
  ENTRY(5603, READ_R1, kTrailingSeparate) ENTRY(5604, READ_R1, kLeading)                          \
  ENTRY(5605, READ_R1, kLeadingSeparate)                                                          \
  ENTRY(5606, READ_R2, kNone)            ENTRY(5607, READ_R2, kTrailing)                          \
  ENTRY(5608, READ_R2, kTrailingSeparate) ENTRY(5609, READ_R2, kLeading)                          \
  ENTRY(5610, READ_R2, kLeadingSeparate)                                                          \
  ENTRY(5611, READ_R2, kNone)            ENTRY(5612, READ_R2, kTrailing)                          \
  ENTRY(5613, READ_R2, kTrailingSeparate) ENTRY(5614, READ_R2, kLeading)                          \
  ENTRY(5615, READ_R2, kLeadingSeparate)                                                          \
  /* ASCII, by pairs (value from the pair, from R3), the same five positions */                   \
  ENTRY(5616, WRITE_PAIR, kNone, kZoneAscii)             ENTRY(5617, WRITE_R3, kNone, kZoneAscii) \
  ENTRY(5618, WRITE_PAIR, kTrailing, kZoneAscii)                                                  \
  ENTRY(5619, WRITE_R3, kTrailing, kZoneAscii)                                                    \
  ENTRY(5620, WRITE_PAIR, kTrailingSeparate, kZoneAscii)                                          \
  ENTRY(5621, WRITE_R3, kTrailingSeparate, kZoneAscii)                                            \
  ENTRY(5622, WRITE_PAIR, kLeading, kZoneAscii)                                                   \
  ENTRY(5623, WRITE_R3, kLeading, kZoneAscii)                                                     \
  ENTRY(5624, WRITE_PAIR, kLeadingSeparate, kZoneAscii)                                           \
  ENTRY(5625, WRITE_R3, kLeadingSeparate, kZoneAscii)                                             \
  /* EBCDIC, the same */                                                                          \
  ENTRY(5632, WRITE_PAIR, kNone, kZoneEbcdic)            ENTRY(5633, WRITE_R3, kNone, kZoneEbcdic)\
  ENTRY(5634, WRITE_PAIR, kTrailing, kZoneEbcdic)                                                 \
  ENTRY(5635, WRITE_R3, kTrailing, kZoneEbcdic)                                                   \
  ENTRY(5636, WRITE_PAIR, kTrailingSeparate, kZoneEbcdic)                                         \
  ENTRY(5637, WRITE_R3, kTrailingSeparate, kZoneEbcdic)                                           \
  ENTRY(5638, WRITE_PAIR, kLeading, kZoneEbcdic)                                                  \
  ENTRY(5639, WRITE_R3, kLeading, kZoneEbcdic)                                                    \
  ENTRY(5640, WRITE_PAIR, kLeadingSeparate, kZoneEbcdic)                                          \
  ENTRY(5641, WRITE_R3, kLeadingSeparate, kZoneEbcdic)

#define CRTN56_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  CRTN56_OWN_ROWS(ENTRY, DEFAULT, TWIN)                                                           \
  CRTN57_ROWS(ENTRY, DEFAULT, TWIN)                                                               \
  CRTN58_ROWS(ENTRY, DEFAULT, TWIN)
// clang-format on

