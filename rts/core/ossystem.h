// SYSTEM: a command run through the shell. Owns no state.
//
// While the command runs the screen is left to it: SYSTEM holds the thread's console lock, tells
// a debugger of the command, flushes and suspends the screen before it, and resumes it and runs
// the terminal's after-command operation after it.
#pragma once

#include "cobos.h"

// The result of SYSTEM for a wait status of system(3): -1 when no shell ran, 128 + the signal
// number when a signal ended it, else its exit code.
int os_system_status(int wait_status);
