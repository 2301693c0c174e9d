/* The end of the run unit and the exit procedures that run when it ends. */
#ifndef COBEXIT_H
#define COBEXIT_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the run unit with a return code: runs the exit procedures, tidies and ends the process
   with that code. From an exit procedure, or while tidy runs, it leaves to tidy's resume point. */
COBKRNM_API void cobexit(int rc) __attribute__((noreturn));

/* CBL_EXIT_PROC: a procedure called once when the run unit ends, as procedure(0, user_data).
   Functions (one byte): 0 install at priority 64, 1 remove, 2 write the installed priority into
   the block, 3 install at the block's priority. Installing an installed procedure again changes
   its priority. Results: 0 done; 1 the install failed or nothing to remove; -1 query of a
   procedure not installed, or another function. Priorities 0-127 run before the programs are
   told of the run-unit end, 128-255 after, lower first. Only the first 9 bytes of the block are
   read or written. */
typedef int (*cbl_exit_proc_t)(void* reserved, uint32_t user_data);
typedef struct CblExitProcBlock {
  cbl_exit_proc_t procedure;
  uint8_t priority;
} CblExitProcBlock;
COBKRNM_ASSERT(offsetof(CblExitProcBlock, procedure) == 0, "procedure at 0");
COBKRNM_ASSERT(sizeof(cbl_exit_proc_t) == 8, "procedure pointer is 8 bytes");
COBKRNM_ASSERT(offsetof(CblExitProcBlock, priority) == 8, "priority at 8");
COBKRNM_API int CBL_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block);
/* Other callers: a higher priority (0-255) runs earlier. Returns the installed procedure's handle,
   or 0 when it could not be installed. */
COBKRNM_API void* cobpostexitproc(int priority, cbl_exit_proc_t procedure);
/* Removes a procedure by the handle cobpostexitproc returned; returns 0. */
COBKRNM_API int cobremoveexitproc(void* handle);

#ifdef __cplusplus
}
#endif

#endif
