// The crash report: zK_exception_filter (cobsignal.h) writes zkdebug.log in the current directory
// for a fault on a thread that runs the main program's body, and shows it on the standard error
// stream.
//
// Owns nothing beyond one report at a time on the faulting thread: every piece is formatted into a
// fixed buffer on the stack and written at once; nothing is allocated, so a fault inside the heap
// can still be reported. The report file is created anew (an old one removed first), exclusively,
// never through a link, readable by its owner only.
#pragma once

#include "rts/core/rtexport.h"

struct ThreadContext;

// Marks the calling thread as running the main program's body (on non-zero) or no longer.
void ow_crash_main_body(ThreadContext* ctx, int on);

// The name of the report file.
inline constexpr const char* kCrashReportName = "zkdebug.log";
