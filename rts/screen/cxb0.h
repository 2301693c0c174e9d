// x"B0": the break key, a program's keyboard settings and header flags, and a program's own
// critical sections; the break mode's hand-over to child run units (provider 3).
//
// Owns the process's break mode: 0 until a program chooses one; 1, 2 or 3 (the break-key routing
// chosen), plus 0x04 when a program asked that the break key still interrupt with lower-case
// switch i on. The interrupt state word it selects (ow_console_interrupt_state) belongs to the
// signal layer: this module only exchanges it atomically, as the signal thread reads and sets it.
//
// Invariants: the mode keeps its value across a tidy and a new initialisation of the run time in
// the same process (the signal module's init reads it to choose the interrupt state).
//
// Locks: the mode is read and written under rt_area_monitor, which is never held around a call
// out of this module. Functions 0 and 2 ask the console under the lock record's lock (a keyboard
// provider program may answer inside it); function 0 then fills the settings under the calling
// program's header monitor, and function 12 changes the header's flags under it.
#pragma once

#include <cstdint>

#include "rts/core/rtresrce.h"

// The process's x"B0" mode (see the file comment).
uint32_t cx_b0_mode();

// The hand-over provider of the mode, id 3: 4 bytes (the mode, native order) unless the start's
// flags have 0x02; a child applies a mode of 1, 2 or 3 (and bit 0x04) as x"B0" function 4 would.
extern RtResourceProvider cx_b0_resource;

// Init hook (112): registers the hand-over provider.
void cx_b0_init();
