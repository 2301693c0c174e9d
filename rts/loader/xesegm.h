// Segmented programs: the current segment a program keeps in its work area, the transfers of
// control between segments (_zK9901, _zK9902, _zK9903 in cobgen.h), bringing a program's segment
// back through its loader (ld_overlay_call), and where an error report finds the active program's
// segment and code position.
//
// Owns no state: the segment byte and the code bases live in the program's work area and record,
// which only the program's thread touches while it is active. Takes no locks.
#pragma once

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"

struct ProgramFrame;
struct ThreadContext;

// ld_overlay_call (cobgen.h) calls the overlay operation with (ctx, the entry, the program's
// header, segment).

// The segment and code position an error report shows for the thread's innermost active program
// (ctx null: none is active). A program that keeps its position (state without 0x01 and 0x02):
// its current segment and its code position less the code base of that segment (segment 0: the
// record's code base, else its overlay code base), 0 without activation data. Any other program:
// *segment and *pc are kept for an object-code error, else 0. No active program: 0 and 0.
void xe_segment_position(ThreadContext* ctx, bool object_code, int* segment, uint32_t* pc);
