// KITPINF: programs whose bodies run a procedure of the test, so that a test can look at the
// chain of active programs from inside a called program.
//   KITPINF(&proc, data)   CALLs KITPIIN with the same two items and answers what it answers
//   KITPIIN(&proc, data)   answers proc(its frame, data); other entry names KITPIALT, KITPIAL2
//   KITPIST(&proc, data)   the same, with header state flag 0x01 (no code position kept)
//   KITPINX(&proc, data)   the same, with state flag 0x100, compile flag 0x80 and the other
//                          entry name KITPIXE; no test enters it, so it stays never entered
#pragma once

#include <cstdint>

struct ProgramFrame;

using KitPinfProc = int32_t (*)(ProgramFrame* frame, void* data);
