// The cursor accessors of the COBOL screen routines and the screen-section bridge, and the
// drawing-character routines (CBL_GET_SCR_DRAW_CHARS, CBL_GET_SCR_LINE_DRAW,
// CBL_GET_SCR_GRAPHICS, declared in cobterm.h).
//
// Holds no state: the cursor is the current image's, the drawing tables are the console module's.
// The accessors run under the caller's lock record lock (their callers take it); the drawing
// routines take it themselves, around the console operation that hands the table out.
#pragma once

#include <cstdint>

struct ThreadContext;

// The current image's cursor row or column, after sh_enter with the program's write mode.
int32_t sh_cursor_row(ThreadContext* ctx);
int32_t sh_cursor_col(ThreadContext* ctx);
// sh_enter; 255, 255 hides the cursor; any other position shows it there, the row cut to the last
// line and the column to the last column. The device cursor is placed (mode 1).
void sh_cursor_set(ThreadContext* ctx, int32_t row, int32_t column);
