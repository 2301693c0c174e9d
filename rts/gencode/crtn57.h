// The family table of family 57, display items with a sign letter in their last or first digit
// to and from the 64-bit work registers (part of the group 56-58, whose whole table is CRTN56_ROWS
// in crtn56.h, which also gives the shapes):
//
//   ENTRY(nnnn, READ_R1 or READ_R2, leading)       the item into R1, or into R2 and answered
//   ENTRY(nnnn, WRITE_PAIR or WRITE_R3, leading)   the pair (through R2) or R3 written as ASCII
//                                                  digits with the sign letter; answers the letter
//
// leading is false for the letter in the last digit, true for the first. 5707/5709 take the
// item's end from A1, 5712/5714 from A2.
#pragma once

// clang-format off
#define CRTN57_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(5702, READ_R1, false)   ENTRY(5704, READ_R1, true)                                        \
  ENTRY(5707, READ_R2, false)   ENTRY(5709, READ_R2, true)                                        \
  ENTRY(5712, READ_R2, false)   ENTRY(5714, READ_R2, true)                                        \
  ENTRY(5718, WRITE_PAIR, false) ENTRY(5719, WRITE_R3, false)                                     \
  ENTRY(5722, WRITE_PAIR, true)  ENTRY(5723, WRITE_R3, true)
// clang-format on
