// Operating-system errors as COBOL sees them: the run-time error number of each internal error
// code (OsErrorCode, owerrno.h) and the two-byte file status "9" with that number in binary.
//
// Owns the constant table of codes 0-32; no state, no locks.
#pragma once

#include "coboserr.h"
