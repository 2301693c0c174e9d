// The family table of the packed-decimal compare, ADD and SUBTRACT, families 28 and 29: one row
// per exported name, expanded by crtn28.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, operation)  in CRTN28_COMPARE_ROWS _zKnnnn(first start, second start, first
//                           bytes, second bytes): twice the value of the compare; in
//                           CRTN28_ZERO_ROWS _zKnnnn(source end, target end, source bytes, D =
//                           target bytes - source bytes): the operation (crtn28.cpp)
//   DEFAULT(nnnn, mmmm)     in CRTN28_COMPARE_ROWS _zKnnnn(first start, second start, bytes):
//                           _zKmmmm with both items of the first length; in CRTN28_ZERO_ROWS
//                           _zKnnnn(source end, target end, bytes): _zKmmmm with D = 0; in
//                           CRTN28_SWAPPED_ROWS _zKnnnn(source end, target end, target bytes,
//                           source bytes - target bytes): _zKmmmm with the lengths given from the
//                           target's side
//   TWIN(nnnn)              (none in these families)
//
// The groups differ in their parameters, so crtn28.cpp expands them apart; CRTN28_ROWS is the
// whole table.
#pragma once

// clang-format off
#define CRTN28_COMPARE_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  DEFAULT(2801, 2802) ENTRY(2802, compare_packed)

#define CRTN28_ZERO_ROWS(ENTRY, DEFAULT, TWIN)                                                     \
  /* ADD, SUBTRACT: the target keeps its sign nibble, or gets C or D */                            \
  DEFAULT(2901, 2902) ENTRY(2902, add_keeping_sign)                                                \
  DEFAULT(2904, 2905) ENTRY(2905, subtract_keeping_sign)                                           \
  DEFAULT(2907, 2908) ENTRY(2908, add_signed)                                                      \
  DEFAULT(2910, 2911) ENTRY(2911, subtract_signed)

#define CRTN28_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  DEFAULT(2903, 2902) DEFAULT(2906, 2905) DEFAULT(2909, 2908) DEFAULT(2912, 2911)
// clang-format on

#define CRTN28_ROWS(ENTRY, DEFAULT, TWIN)                                                          \
  CRTN28_COMPARE_ROWS(ENTRY, DEFAULT, TWIN) CRTN28_ZERO_ROWS(ENTRY, DEFAULT, TWIN)                 \
  CRTN28_SWAPPED_ROWS(ENTRY, DEFAULT, TWIN)
