// The ADIS bridge: the screen-section requests and function calls that reach the program "ADIS"
// (_zKgFB, _zKg2FB, x"AF" and _ADISFN), the cursor position and status bytes around them
// (_zKgFC, cx_adis_set_cursor, x"AE"), and the screen-support call-by-number routines x"AB",
// x"B9", x"B3", x"E6", x"AA" and x"BA" (declared in cobterm.h and cobgen.h).
//
// Owns no process-wide state. Each thread's AdisParameterBlock lives in its CxThreadArea, so
// threads that hold different lock records never see each other's cursor or status bytes; beside
// it the area names the program whose cursor position waits for its next request, so a position
// reaches neither another thread's request nor another program's. The values kept for a program
// live in its ProgramRecord (item number, user word), its frame (item address) and its register
// block (data and second address).
//
// Locks: requests, the cursor and position entries hold the calling thread's lock record lock for
// writing, x"AE" for reading; "ADIS" runs with it held, between console operations 16 with 0 and
// 1 (the second sent also when an error unwinds the call). x"B3" writes the editing characters
// under the program header's monitor and takes nothing inside it; a request copies the header
// values it needs under that monitor before it takes the lock record lock, the order the rest of
// the run time keeps.
#pragma once

#include <cstdint>

#include "cobterm.h"

struct ThreadContext;

// The calling thread's block (ctx: its context), made zero-filled on first use.
AdisParameterBlock* cx_adis_block(ThreadContext* ctx);

// A screen request of generated code for the program at the head of ctx's chain: the block is
// built with request code 0 and value, and "ADIS" is called with parameter, the data address of
// the program's register block (0 without one), the frame's ADIS item address as it stands, the
// block and the program's ADIS user word. Answers what "ADIS" answers. Takes the lock record lock.
int32_t cx_adis_request(ThreadContext* ctx, void* parameter, int32_t value);
