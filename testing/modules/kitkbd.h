// KITKBD: programs whose bodies run a procedure of the test, for keyboard-provider tests: a
// program runs another with itself as keyboard provider and is called back with key requests.
//   KITKBD(&proc)                 keeps proc for the programs below (no entry protocol); answers 0
//   KBDP, KBDQ, KBDR, KBDS (a, b)  answer proc(their number 0-3, a, b, their frame); a and b are
//                                  null when the program is run without items, the request byte
//                                  and the key block when it is asked as a provider
// The programs always return to their caller (GOBACK never ends the run unit).
#pragma once

#include <cstdint>

struct ProgramFrame;

using KitKbdProc = int32_t (*)(int program, uint8_t* request, uint8_t* key_block, ProgramFrame* frame);
