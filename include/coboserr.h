/* Operating-system errors as COBOL sees them: the run-time error number of each internal error
   code of the library's operating-system layer, and the two-byte file status "9" with that
   number in binary. For the library's own modules and other C callers. */
#ifndef COBOSERR_H
#define COBOSERR_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The run-time error number of every internal code 0-32, indexed by the code. */
COBKRNM_API extern const uint8_t op_errno_table[33];
/* The run-time error number of an internal code (another code reads as 32, unmapped). */
COBKRNM_API int32_t op_errno_code(int32_t code);
/* 0x3900 + op_errno_code(code): "9" in the high byte, the error number in the low byte. */
COBKRNM_API int32_t op_errno_file_status(int32_t code);
/* The file status of a system error number (errno). */
COBKRNM_API int32_t op_oserr_file_status(int error);
/* The run-time error number of a system error number; for one not mapped, alternative when it
   is not 0. */
COBKRNM_API int32_t op_oserr_map_or(int error, int32_t alternative);

#ifdef __cplusplus
}
#endif

#endif
