// Floating point, families a2-a5, a9 and b0: one row per exported name, expanded by crtna2.cpp
// into the entries and by tests into name lists. Workers in crtnfloat.h.
//
//   ENTRY(nnnn, shape, target)  _zKnnnn, by shape:
//     CONVERT (frame)                      the accumulator at target into the binary floating form
//     LOAD1 / LOAD2 (item end, frame)      target := the COMP-1 / COMP-2 item ending there
//     STORE1 / STORE2 (item end, frame)    A into the COMP-1 / COMP-2 item ending there
//     EXTERNAL (item start, length, frame) target := the external floating-point digit string
//     SIZE1 / SIZE2 (frame)                1 (and bit 0 of W+0 set) when A does not fit a COMP-1 /
//                                          COMP-2 item, else 0
//   DEFAULT                     (none in these families)
//   TWIN(nnnn, shape, target)   _tMcnnnn: the same operation as an ordinary call
#pragma once

#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTNA2_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  ENTRY(a201, CONVERT, kWorkAccB)                                                                 \
  ENTRY(a202, CONVERT, kWorkAccA)                                                                 \
  ENTRY(a301, LOAD1, kWorkAccB)     TWIN(a301, LOAD1, kWorkAccB)                                  \
  ENTRY(a302, LOAD1, kWorkAccA)     TWIN(a302, LOAD1, kWorkAccA)                                  \
  ENTRY(a303, LOAD1, kWorkAccA)     TWIN(a303, LOAD1, kWorkAccA)                                  \
  ENTRY(a304, STORE1, kWorkAccA)    TWIN(a304, STORE1, kWorkAccA)                                 \
  ENTRY(a305, STORE1, kWorkAccA)                                                                  \
  ENTRY(a401, LOAD2, kWorkAccB)     TWIN(a401, LOAD2, kWorkAccB)                                  \
  ENTRY(a402, LOAD2, kWorkAccA)     TWIN(a402, LOAD2, kWorkAccA)                                  \
  ENTRY(a403, LOAD2, kWorkAccA)     TWIN(a403, LOAD2, kWorkAccA)                                  \
  ENTRY(a404, STORE2, kWorkAccA)    TWIN(a404, STORE2, kWorkAccA)                                 \
  ENTRY(a405, STORE2, kWorkAccA)                                                                  \
  ENTRY(a501, EXTERNAL, kWorkAccB)  TWIN(a501, EXTERNAL, kWorkAccB)                               \
  ENTRY(a502, EXTERNAL, kWorkAccA)  TWIN(a502, EXTERNAL, kWorkAccA)                               \
  ENTRY(a901, SIZE1, kWorkAccA)     TWIN(a901, SIZE1, kWorkAccA)                                  \
  ENTRY(a902, SIZE1, kWorkAccA)                                                                   \
  ENTRY(b001, SIZE2, kWorkAccA)     TWIN(b001, SIZE2, kWorkAccA)                                  \
  ENTRY(b002, SIZE2, kWorkAccA)
// clang-format on
