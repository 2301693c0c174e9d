// Terminal operations that need no terminal state: the delay slot of the terminal table and the
// stub that device ACCEPT and DISPLAY use where a terminal does nothing. Owns no state; no locks.
#pragma once

#include <cstdint>

struct TerminalRecord;

// Sleeps (count + 5) / 10 milliseconds; a count of 0 or less returns at once. The terminal is not
// used.
void op_tty_delay(TerminalRecord* terminal, int32_t count);
// Answers 0.
int op_tty_zero();
