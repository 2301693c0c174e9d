// File-name library routines: the COBOL-callable entries that split a name into path, base name
// and extension and join them again (CBL_SPLIT_FILENAME, CBL_JOIN_FILENAME, x"8C", x"8D"),
// convert names between COBOL fields and NUL-terminated text, report the longest name, and read or
// change the program-directory lists COBDIR and COBPATH. Their declarations are public:
// cobfname.h, and cobgen.h for the call-by-number entries.
//
// Every routine works on the caller's storage through the name functions of rtfname, which give
// this system's rules: "/" separates ("\" too), there are no drive letters, names keep their case.
// The module owns no state and no lock; the directory-list routines take the environment monitor
// through cob_env_get and cobputenv, and the heap lock inside it.
#pragma once

#include "cobfname.h"
#include "cobgen.h"
