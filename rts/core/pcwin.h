// The windowed-program entries and the PC_WIN routines (cobwin.h). Every Linux process is a
// console program: _zKgWinMain2 keeps the start-up values a windowed program is handed and runs
// the program as the console main entry does; the routines answer from the kept values, or, in a
// console program that kept none, from the process (its executable's handle, its command tail,
// show flag 1).
//
// Owns pc_win_data (written by the windowed entries before the run unit starts, or filled once
// with the defaults under the module lock), the copy of the default command tail, and the
// printer-redirection procedure (stored and read atomically: the printer driver reads it on any
// thread). The character set is the character-set mode word of owucode.
//
// Locks: the module lock guards the filling of the defaults; it is a leaf.
#pragma once

#include "cobwin.h"
