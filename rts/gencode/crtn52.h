// The family table of family 52, display items of the five sign positions to and from a 32-bit
// integer (part of the group 51-54, whose whole table is CRTN51_ROWS in crtn51.h):
//
//   ENTRY(nnnn, TO_INT, sign)             _zKnnnn(item end, digits): the item as a 32-bit integer
//   ENTRY(nnnn, TO_DISPLAY, sign, zone)   _zKnnnn(item end, digits, value): value written into
//                                         the item; answers its status word
//
// sign is a DisplaySign position (crtnint32.h); zone is kZoneAscii or kZoneEbcdic. The item's end
// includes a trailing separate sign byte; digits never counts a separate sign. The reading entries
// serve ASCII and EBCDIC alike. Of each reading triple the first answers in L2 keeping S (end in
// A1), the second in S (end in A1), the third in S (end in A2); of each writing pair the first
// takes its value from S, the second from V.
#pragma once

// clang-format off
#define CRTN52_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5201, TO_INT, kNone)             ENTRY(5206, TO_INT, kNone)                               \
  ENTRY(5211, TO_INT, kNone)                                                                      \
  ENTRY(5202, TO_INT, kTrailing)         ENTRY(5207, TO_INT, kTrailing)                           \
  ENTRY(5212, TO_INT, kTrailing)                                                                  \
  ENTRY(5203, TO_INT, kTrailingSeparate) ENTRY(5208, TO_INT, kTrailingSeparate)                   \
  ENTRY(5213, TO_INT, kTrailingSeparate)                                                          \
  ENTRY(5204, TO_INT, kLeading)          ENTRY(5209, TO_INT, kLeading)                            \
  ENTRY(5214, TO_INT, kLeading)                                                                   \
  ENTRY(5205, TO_INT, kLeadingSeparate)  ENTRY(5210, TO_INT, kLeadingSeparate)                    \
  ENTRY(5215, TO_INT, kLeadingSeparate)                                                           \
  /* ASCII: unsigned, trailing, trailing separate, leading, leading separate */                   \
  ENTRY(5216, TO_DISPLAY, kNone, kZoneAscii)                                                      \
  ENTRY(5217, TO_DISPLAY, kNone, kZoneAscii)                                                      \
  ENTRY(5218, TO_DISPLAY, kTrailing, kZoneAscii)                                                  \
  ENTRY(5219, TO_DISPLAY, kTrailing, kZoneAscii)                                                  \
  ENTRY(5220, TO_DISPLAY, kTrailingSeparate, kZoneAscii)                                          \
  ENTRY(5221, TO_DISPLAY, kTrailingSeparate, kZoneAscii)                                          \
  ENTRY(5222, TO_DISPLAY, kLeading, kZoneAscii)                                                   \
  ENTRY(5223, TO_DISPLAY, kLeading, kZoneAscii)                                                   \
  ENTRY(5224, TO_DISPLAY, kLeadingSeparate, kZoneAscii)                                           \
  ENTRY(5225, TO_DISPLAY, kLeadingSeparate, kZoneAscii)                                           \
  /* EBCDIC, the same positions */                                                                \
  ENTRY(5232, TO_DISPLAY, kNone, kZoneEbcdic)                                                     \
  ENTRY(5233, TO_DISPLAY, kNone, kZoneEbcdic)                                                     \
  ENTRY(5234, TO_DISPLAY, kTrailing, kZoneEbcdic)                                                 \
  ENTRY(5235, TO_DISPLAY, kTrailing, kZoneEbcdic)                                                 \
  ENTRY(5236, TO_DISPLAY, kTrailingSeparate, kZoneEbcdic)                                         \
  ENTRY(5237, TO_DISPLAY, kTrailingSeparate, kZoneEbcdic)                                         \
  ENTRY(5238, TO_DISPLAY, kLeading, kZoneEbcdic)                                                  \
  ENTRY(5239, TO_DISPLAY, kLeading, kZoneEbcdic)                                                  \
  ENTRY(5240, TO_DISPLAY, kLeadingSeparate, kZoneEbcdic)                                          \
  ENTRY(5241, TO_DISPLAY, kLeadingSeparate, kZoneEbcdic)
// clang-format on
