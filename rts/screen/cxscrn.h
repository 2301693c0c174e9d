// The screen and keyboard call-by-number routines (x"81", x"82", x"83", x"A7", x"B2", x"B7",
// x"B8", x"D7", x"D8", x"D9", x"E3", x"E4", x"E5", exported as _zKiD7NN and declared in
// cobterm.h) and the program-mode step of x"A7" function 16.
//
// Holds no state: the routines work on the caller's current record and image and on the current
// program's record. Numbers in parameter blocks are big-endian; positions in them count from 1.
//
// Locks: each routine holds the caller's lock record lock for writing while it works; x"A7" and
// x"B8" raise their run-time error 164 before taking it (x"B7"'s comes from sh_scr_rw). x"A7"
// function 16 is the exception: it changes program records under their header monitors, and a
// header monitor comes before the record lock (x"B1" holds its program's monitor while it reads
// keys), so it runs without the record lock.
#pragma once

#include <cstdint>

struct CallerContext;

// Flag bits of cx_a7_mode_bits.
inline constexpr uint8_t kA7ModeWriteKeeps = 0x01;  // out: write-mode bit 0 of the program
inline constexpr uint8_t kA7ModeInherit = 0x08;     // in: take over the calling program's settings

// current is the routine's caller (its frame null: no program is active). With kA7ModeInherit set
// and a program below the current one on the chain, the current program's record gets a copy of
// that program's keyboard settings (made on its owner list when needed; run-time error 105 without
// memory; no settings below clear the current ones), its screen-mode byte and its screen-attribute
// word; the flags stay. Without it, bit 0 of the current program's screen-mode byte (0 when no
// program is active) becomes flag bit 0; the other flag bits stay. Takes the two header monitors
// one after the other, never together; the caller holds no record lock.
void cx_a7_mode_bits(const CallerContext& current, uint8_t* flags);
