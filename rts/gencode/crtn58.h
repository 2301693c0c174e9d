// The family table of family 58, packed items with and without a sign nibble to and from the
// 64-bit work registers (part of the group 56-58, whose whole table is CRTN56_ROWS in crtn56.h,
// which also gives the shapes):
//
//   ENTRY(nnnn, READ_R1 or READ_R2, no_sign)   _zKnnnn(item end, bytes, frame): the item into R1,
//                                              or into R2 and answered
//   ENTRY(nnnn, WRITE_PAIR or WRITE_R3, mode)  the pair (through R2) or R3 into the item of
//                                              digits digits; answers nothing
//
// no_sign: false for a sign nibble (B and D negative), true when every nibble is a digit. mode
// (crtnstore.h): kPackedSignF (the value taken as unsigned, sign nibble F), kPackedSigned (the
// magnitude, sign C or D), kPackedNoSign (the magnitude, no sign nibble). 5802 and 5809 take the
// item's end from A1, 5803 and 5810 from A2.
#pragma once

// clang-format off
#define CRTN58_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5801, READ_R1, false)             ENTRY(5802, READ_R2, false)                             \
  ENTRY(5803, READ_R2, false)                                                                     \
  ENTRY(5804, WRITE_PAIR, kPackedSignF)   ENTRY(5805, WRITE_R3, kPackedSignF)                     \
  ENTRY(5806, WRITE_PAIR, kPackedSigned)  ENTRY(5807, WRITE_R3, kPackedSigned)                    \
  ENTRY(5808, READ_R1, true)              ENTRY(5809, READ_R2, true)                              \
  ENTRY(5810, READ_R2, true)                                                                      \
  ENTRY(5811, WRITE_PAIR, kPackedNoSign)  ENTRY(5812, WRITE_R3, kPackedNoSign)
// clang-format on
