// Operating-system errors as COBOL sees them: the run-time error number of each internal error
// code (OsErrorCode, owerrno.h) and the two-byte file status "9" with that number in binary.
//
// Owns the constant table of codes 0-32; no state, no locks.
#pragma once

#include <cstdint>

#include "rts/core/rtexport.h"

// The run-time error number of every internal code, indexed by the code.
extern "C" ZK_API const uint8_t op_errno_table[33];

// The run-time error number of an internal code (0-32; the code must be one, another reads as
// 32, unmapped).
extern "C" ZK_API int32_t op_errno_code(int32_t code);
// The file status of an internal code: 0x3900 + op_errno_code(code), "9" in the high byte and the
// binary error number in the low byte.
extern "C" ZK_API int32_t op_errno_file_status(int32_t code);
// The file status of a system error number (errno), through ow_oserr_map.
extern "C" ZK_API int32_t op_oserr_file_status(int error);
// The run-time error number of a system error number; when ow_oserr_map does not know it and
// alternative is not 0, alternative.
extern "C" ZK_API int32_t op_oserr_map_or(int error, int32_t alternative);
