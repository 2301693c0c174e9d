// CANCEL by name for callers outside generated CALLs.
#pragma once

#include "rts/core/rtexport.h"

// Cancels the program of a NUL-terminated name: logically (mode 2) under the default cancel
// mode 1, else mode 0. A program that was never loaded is left alone.
extern "C" ZK_API void cobcancel(const char* name);
