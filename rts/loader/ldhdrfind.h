// The header of a compiled program that has not been entered yet. The loader learns a program's
// header when the program is first entered (its entry code hands it over); before that, only the
// module it was loaded from knows it.
#pragma once

#include "rts/loader/ldrecords.h"

// The header that lists name among its program's names, in the compiled module whose export
// entry is: every header a compiled module emits points to the data cell that the module's
// information record names, so the module's writable data is searched for such a header whose
// name list holds the name. Null when entry is not an export of a module with a valid
// information record (a plain library, a program of another loader format), when the record names
// no cell, or when no header lists the name. Takes no lock; the caller keeps the module loaded
// (as while it uses the entry). Allocates a little.
ProgramHeader* ld_unentered_header(const EntryRecord* entry, const char* name);
