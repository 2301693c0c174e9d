// File and directory utility routines: delete, rename and copy a file; locate a file along the
// directory list of a "$NAME" variable; create, remove, read and change the current directory;
// existence, size and time of a file; disk space. Their declarations are public: cobfile.h.
//
// Names are COBOL fields converted into 260-byte buffers; delete, rename, copy, file information
// and locate pass them through the data-file name mapper (fhcall) first: kinds 1 and 8 give the
// name to use, 0 the name as given, any other kind (or a name that does not fit) x"3904". An
// operating-system failure gives "9" and the run-time error of the mapped errno.
//
// The module owns no state and no lock of its own; it takes the mapper's monitor through the
// mapper, the environment monitor through the environment look-ups, and the loader's locks
// through the program search of cb_file_exists.
#pragma once

#include "cobfile.h"
