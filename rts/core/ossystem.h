// SYSTEM: a command run through the shell. Owns no state; takes no locks of its own.
//
// While the command runs the screen must be left to it: once the terminal routes exist, SYSTEM
// takes the thread's terminal lock, tells the screen handler of the command, flushes and suspends
// the screen before it, and resumes it and runs the terminal's after-command operation after it.
#pragma once

#include "cobos.h"

// The result of SYSTEM for a wait status of system(3): -1 when no shell ran, 128 + the signal
// number when a signal ended it, else its exit code.
int os_system_status(int wait_status);
