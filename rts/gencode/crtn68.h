// The family table of family 68, the carry and borrow through display digits after generated code
// added or subtracted in place: one row per exported name, expanded by crtn68.cpp into the entries
// and by tests into name lists (the register group's whole table is CRTN60_ROWS, crtn60.h).
//
//   ENTRY(nnnn, kind, zero)  _zKnnnn(digit, positions): kind carry or borrow through the digits
//                            whose zero character is zero (0x30 ASCII, 0xF0 EBCDIC), from the
//                            digit byte at digit with positions digit bytes to its left
#pragma once

// clang-format off
#define CRTN68_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(6801, carry, 0x30)                                                                        \
  ENTRY(6802, borrow, 0x30)                                                                       \
  ENTRY(6803, carry, 0xF0)                                                                        \
  ENTRY(6804, borrow, 0xF0)
// clang-format on
