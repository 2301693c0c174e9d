// CALL x"91": small operating-system and run-time services chosen by a function number, on three
// items by reference (a result byte that carries options in, the function byte, a parameter
// block). A table of 69 bytes maps functions 1-69 to their cases; a function outside it, or one
// not provided, writes "cli: function N not implemented" to the error stream and answers 1.
//
// Owns the function-1 hook (filled by the init hook with the CHAIN of this module; another module
// may install its own), the exit code of the last command function 35 ran (an atomic process
// word) and the address of the 80-byte shared area, looked up once on first use.
//
// Locks: none of its own. The services take the locks of the modules they call (the command-line
// monitor, the loader's, the console lock around a command).
#pragma once

#include <cstdint>

#include "cobgen.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// The function-1 hook: (thread context, the result byte's value on entry, the parameter block) ->
// the result byte. The CHAIN installed by the init hook does not return.
using Cx91Hook = int32_t (*)(ThreadContext* ctx, uint8_t options, uint8_t* parameter);
extern "C" ZK_API Cx91Hook cx91_function1_hook;

// Init hook at 113: installs the CHAIN as the function-1 hook.
void cx91_init();
