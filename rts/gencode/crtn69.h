// The family table of family 69, small unsigned display values to a 32-bit integer: one row per
// exported name, expanded by crtn69.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, digits)  _zKnnnn(item end): the value of the last digits display digits before
//                        the end (low nibbles, no sign); generated code passes the end in V and
//                        finds the answer there, S kept
//   DEFAULT, TWIN        (none in this family)
#pragma once

// clang-format off
#define CRTN69_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(6903, 3) ENTRY(6904, 4) ENTRY(6905, 5) ENTRY(6906, 6)
// clang-format on
