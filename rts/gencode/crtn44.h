// Sign and exchange of the decimal accumulators: the rows of family 44 in the table of crtn42.h,
// and the workers the numeric intrinsics also call.
//
//   ENTRY(nnnn, worker)   _zKnnnn(frame): worker on the frame's accumulators; answers nothing
//   TWIN(nnnn, worker)    _tMcnnnn(frame): the same (4405 has only the twin)
#pragma once

#include "rts/gencode/crtnacc.h"

// clang-format off
#define CRTN44_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  TWIN(4405, crtn_acc_exchange)                                                                   \
  ENTRY(4406, crtn_acc_negate) TWIN(4406, crtn_acc_negate)                                        \
  ENTRY(4407, crtn_acc_absolute)
// clang-format on

// A := -A: the double's sign bit flipped in the binary floating form, else form bit 0x40
// toggled (a zero keeps E = 0, so its sign bit means nothing).
void crtn_acc_negate(ProgramFrame* frame);
// A := |A|: the double's sign bit or form bit 0x40 cleared.
void crtn_acc_absolute(ProgramFrame* frame);
// A and B exchange all 24 bytes.
void crtn_acc_exchange(ProgramFrame* frame);
