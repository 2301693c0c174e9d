// The family table of family 54, packed-decimal items with and without a sign nibble to and from
// a 32-bit integer (part of the group 51-54, whose whole table is CRTN51_ROWS in crtn51.h):
//
//   ENTRY(nnnn, TO_INT, form)     _zKnnnn(item end, bytes): the item as a 32-bit integer
//   ENTRY(nnnn, TO_PACKED, form)  _zKnnnn(item end, digits, value): value written into the item
//                                 of digits digits; answers the OR of the digit bytes stored
//                                 (non-zero when a stored digit is)
//   ENTRY(nnnn, TO_DIGITS, form)  _zKnnnn(item end, digits, value): the same without a sign
//                                 nibble; answers nothing
//
// form: SIGNED (sign nibble; writing: C, or D for a negative value with a non-zero digit),
// UNSIGNED (writing: the value taken as unsigned under sign nibble F), DIGITS (no sign nibble,
// every nibble a digit). 5401 and 5408 answer in L2 keeping S, the others reading in S (5403 and
// 5410 take the end in A2); of each writing pair the first takes its value from S, the second
// from V.
#pragma once

// clang-format off
#define CRTN54_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5401, TO_INT, SIGNED)       ENTRY(5402, TO_INT, SIGNED)       ENTRY(5403, TO_INT, SIGNED) \
  ENTRY(5404, TO_PACKED, UNSIGNED)  ENTRY(5405, TO_PACKED, UNSIGNED)                              \
  ENTRY(5406, TO_PACKED, SIGNED)    ENTRY(5407, TO_PACKED, SIGNED)                                \
  ENTRY(5408, TO_INT, DIGITS)       ENTRY(5409, TO_INT, DIGITS)       ENTRY(5410, TO_INT, DIGITS) \
  ENTRY(5411, TO_DIGITS, DIGITS)    ENTRY(5412, TO_DIGITS, DIGITS)
// clang-format on
