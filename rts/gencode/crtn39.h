// The family table of rescaling and rounding of accumulator A, family 39: one row per exported
// name, expanded by crtn39.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, worker)  _zKnnnn: shape SCALE (scale, frame), FRAME (frame), LENGTHS
//                               (first length, second length, frame) or LENGTH (first length,
//                               frame); calls worker of crtn39.cpp; answers nothing
//   DEFAULT(nnnn, mmmm)         _zKnnnn(frame): _zKmmmm with scale code 20
//   TWIN(nnnn, shape, worker)   _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// The ROUNDED pair keeps the unrounded value in the scratch accumulator (W-80) from the round to
// the restore; no other operation writes it.
#pragma once

#include <cstdint>

#include "rts/loader/xestate.h"

// clang-format off
#define CRTN39_ROWS(ENTRY, DEFAULT, TWIN)                                                        \
  DEFAULT(3901, 3902) ENTRY(3902, SCALE, crtn_acc_round_rounded)                                  \
                      TWIN(3902, SCALE, crtn_acc_round_rounded)                                   \
  ENTRY(3903, FRAME, crtn_acc_restore_rounded) TWIN(3903, FRAME, crtn_acc_restore_rounded)        \
  ENTRY(3905, LENGTHS, crtn_acc_truncate_item) TWIN(3905, LENGTHS, crtn_acc_truncate_item)        \
  ENTRY(3910, LENGTH, crtn_acc_scale_up)                                                          \
  ENTRY(3911, LENGTH, crtn_acc_scale_down)
// clang-format on

// ROUNDED: the scratch accumulator := A, then A rounded half up in magnitude at the scale code
// and its form bits 0x80 and 0x20 cleared. A binary floating A only gets form bit 0x80 (its
// conversion at the store rounds). An A whose status marks it unusable is saved and not rounded.
void crtn_acc_round_rounded(int32_t scale, ProgramFrame* frame);
// A := the scratch accumulator saved by crtn_acc_round_rounded; a binary floating A only loses
// form bit 0x80.
void crtn_acc_restore_rounded(ProgramFrame* frame);
// A truncated to an intermediate item of 20 - integer_code integer digits at scale code scale:
// digits below the scale's unit cleared; integer digits beyond the item's cleared, with status
// 0x80 when any was nonzero (a value wholly beyond it becomes zero with status 0x80); the rest
// left-justified. A binary floating A, and one whose status marks it unusable, are left alone.
void crtn_acc_truncate_item(int32_t integer_code, int32_t scale, ProgramFrame* frame);
// A := A x 10^n or A / 10^n (n at least 1): a decimal A changes its exponent only (not a zero,
// an underflow or an overflow), past 65534 an overflow (E 65535, status 0x80), below 2 an
// underflow (E 1, status 0x40). A binary floating A has its double scaled, correctly rounded
// (crtn_float_scale10, crtna1.h).
void crtn_acc_scale_up(int32_t n, ProgramFrame* frame);
void crtn_acc_scale_down(int32_t n, ProgramFrame* frame);
