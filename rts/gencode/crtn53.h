// The family table of family 53, display items with a sign letter ("{", "A"-"I" positive, "}",
// "J"-"R" negative) in their last or first digit, to and from a 32-bit integer (part of the group
// 51-54, whose whole table is CRTN51_ROWS in crtn51.h):
//
//   ENTRY(nnnn, TO_INT, leading)       _zKnnnn(item end, digits): the item as a 32-bit integer
//   ENTRY(nnnn, TO_LETTERS, leading)   _zKnnnn(item end, digits, value): value written into the
//                                      ASCII item; answers nothing
//
// leading is false for a letter in the last digit, true for one in the first. 5302 and 5304 answer
// in L2 keeping S, 5307 and 5309 in S, 5312 and 5314 (end in A2) in S; 5318 and 5322 take their
// value from S, 5319 and 5323 from V.
#pragma once

// clang-format off
#define CRTN53_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5302, TO_INT, false)     ENTRY(5304, TO_INT, true)                                        \
  ENTRY(5307, TO_INT, false)     ENTRY(5309, TO_INT, true)                                        \
  ENTRY(5312, TO_INT, false)     ENTRY(5314, TO_INT, true)                                        \
  ENTRY(5318, TO_LETTERS, false) ENTRY(5319, TO_LETTERS, false)                                   \
  ENTRY(5322, TO_LETTERS, true)  ENTRY(5323, TO_LETTERS, true)
// clang-format on
