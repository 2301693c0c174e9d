// The family table of the conversions of display, sign-letter and packed items to a 32-bit
// integer, families 30 to 32: one row per exported name, expanded by crtn30.cpp into the entries
// and by tests into name lists.
//
//   ENTRY(nnnn, convert)  _zKnnnn(digits or bytes, item start): the item's value modulo 2^32 as
//                         convert, a worker of crtn30.cpp, reads it
//   DEFAULT(nnnn, mmmm)   (none in these families)
//   TWIN(nnnn)            (none in these families)
#pragma once

// clang-format off
#define CRTN30_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  /* display: unsigned, trailing sign, trailing separate, leading sign, leading separate */       \
  ENTRY(3001, display_unsigned)                                                                   \
  ENTRY(3002, display_trailing)                                                                   \
  ENTRY(3003, display_trailing_separate)                                                          \
  ENTRY(3004, display_leading)                                                                    \
  ENTRY(3005, display_leading_separate)                                                           \
  /* a sign letter in the last or first byte */                                                   \
  ENTRY(3102, letter_trailing)                                                                    \
  ENTRY(3104, letter_leading)                                                                     \
  /* packed with a sign nibble, packed with every nibble a digit */                               \
  ENTRY(3201, packed_signed)                                                                      \
  ENTRY(3203, packed_unsigned)
// clang-format on
