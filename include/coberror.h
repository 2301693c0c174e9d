/* Run-time errors: the procedures called when an error ends the run unit, and the routines that
   raise an error. A run-time error is reported once (on the standard error stream) and ends the run
   unit with exit code 32; none of the raising routines comes back. */
#ifndef COBERROR_H
#define COBERROR_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An error procedure, called once as procedure(text, user_data) when a run-time error ends the run
   unit: text is the error's message, followed after its NUL by the error number in two bytes, high
   byte first. A result of 0 stops the calls: the procedures after it are not called. */
typedef int (*cbl_error_proc_t)(const char* text, uint32_t user_data);
/* COBOL callers, both parameters by reference: function byte 0 installs the procedure (installing
   it again moves it), 1 removes it. Returns 0 done, 1 not done (no memory, a null procedure, not
   installed), -1 for another function. */
COBKRNM_API int CBL_ERROR_PROC(const uint8_t* function, cbl_error_proc_t* procedure);
/* Other callers: a higher priority (0-255; a larger value counts as the lowest) runs earlier.
   Returns the installed procedure's handle, or 0. */
COBKRNM_API void* cobposterrorproc(int priority, cbl_error_proc_t procedure);

/* Raises the run-time error of a failed API call: a status below 1000 is that error, 1000-1013 the
   error the status stands for, with name (a COBOL name; null reads "CBL_") in its text; another
   status is error 181. */
COBKRNM_API int CBL_ERROR_API_REPORT(int32_t status, const char* name);
/* Ends the run unit with code after resetting the run time's state as a fatal error does, but
   without a message. */
COBKRNM_API void CBL_ABORT_RUN_UNIT(int32_t code) __attribute__((noreturn));
/* Raises execution error n naming file_name (null: the running program's file), with extra as
   further text when it is not null. */
COBKRNM_API void zK_RTSERR(int n, const char* file_name, const char* extra)
    __attribute__((noreturn));
/* Stores the C library's errno in *out; returns 0. */
COBKRNM_API int zK_get_errno(int* out);
/* Appends run-time message n, formatted with the further arguments, to the text of the error being
   reported (for the error procedures); returns 1, or 0 for a number without a message. */
COBKRNM_API int _zKbldrtsmsg(int n, ...);

#ifdef __cplusplus
}
#endif

#endif
