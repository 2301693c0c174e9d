// Run-time errors: the raising entries.
//
// A run-time error is fatal: it is reported and the run unit ends with exit code 32, through
// cobexit, whose tidy takes the thread's armed diversions (a failing tidy hook resumes the walk).
// This is the least reporting the core needs; the message files, error procedures and the error
// lock come with the errors module.
#pragma once

#include "rts/core/rtexport.h"

// Execution error n. Does not return.
extern "C" ZK_API [[noreturn]] void zKt_execerr(int n);

// Execution error n with an extra text formatted from format (at most 255 characters; a longer
// text is cut and ends with "..."). file_name null or empty names the current program's file.
// Does not return.
extern "C" ZK_API [[noreturn]] void zKt_rt_error_exec_extra(int n, const char* file_name,
                                                           const char* format, ...);

// Internal error n (200 for a failed consistency check) at line of a module, named by its
// identification string when that is well formed, else by source_file. Does not return.
extern "C" ZK_API [[noreturn]] void rt_internal_error(int n, int kind, const char* version,
                                                      const char* source_file, unsigned line);

// Consistency check of a module that has RT_MODULE_VERSION: error 200 naming module and line.
#define RT_CHECK(cond) \
  ((cond) ? (void)0 : rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__))
