// Operating-system error numbers: the mapping of a system error number (errno) to the small
// internal error code (OsErrorCode) that file-system handles and drivers report, and the hook that
// is told of every system error the mapping does not know.
//
// Owns the hook cell, which is installed at start-up and read without a lock.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

// The internal error codes a driver leaves in its handles or reports through its error arguments.
enum OsErrorCode : int32_t {
  kOsOk = 0,
  kOsAccessDenied = 2,
  kOsExists = 6,
  kOsMemoryDamaged = 7,
  kOsTooLarge = 8,         // a file or position beyond 4 GB without large-file access
  kOsShareViolation = 9,   // a sharing or lock conflict
  kOsBufferOverflow = 10,
  kOsBadName = 11,
  kOsBadArgument = 13,
  kOsIoError = 14,
  kOsIsDirectory = 15,
  kOsTooManyFiles = 17,
  kOsNoDevice = 18,
  kOsNotFound = 19,
  kOsNoMemory = 20,
  kOsPathNotFound = 21,
  kOsBrokenPipe = 24,
  kOsNotSupported = 26,
  kOsWriteProtected = 27,
  kOsDiskFull = 28,
  kOsTimeout = 31,
  kOsUnmapped = 32,
};

// Called with every system error number the mapping does not know; null when none is installed.
using OsErrorHook = void (*)(int error);
extern "C" ZK_API OsErrorHook ow_oserr_hook;

// The internal code of a system error number (0 for 0). An unknown number gives kOsUnmapped; first,
// when trace class FSYS or API is on at level 2 or lower, its text is traced as event 0x36, and the
// hook is called. Never allocates.
extern "C" ZK_API int32_t ow_oserr_map(int error);
