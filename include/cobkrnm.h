/* Public entries of the COBOL run-time library libcobkrnm for C callers. */
#ifndef COBKRNM_H
#define COBKRNM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the run time fully; returns 0 (-1 when the library is out of service). */
int cobinit(void);
/* Tidies the run time; returns 0 (-1 when the library is out of service). */
int cobtidy(void);
/* Ends the run time's part in the calling thread; returns 0. */
int cobthreadtidy(void);
/* Ends the run unit with a return code: tidies and ends the process. */
void cobexit(int rc) __attribute__((noreturn));
/* Cancels the program of a NUL-terminated name (nothing when it was never loaded). */
void cobcancel(const char* name);

/* Initialisation state: 1 the process stage ran, 3 fully initialised, 0 after tidy. */

#ifdef __cplusplus
#define COBKRNM_ASSERT(e, m) static_assert(e, m)
#else
#define COBKRNM_ASSERT(e, m) _Static_assert(e, m)
#endif

/* CBL_CANCEL_PROC: a procedure called when a program is cancelled.
   Functions: 0 install at priority 64, 1 install at the block's priority (0-255), 2 change the
   priority of the handle, 3 remove the handle, 4 remove the handle and call it once now.
   The procedure is called as procedure(a, b, program, user_data): b is 2 when the program is
   cancelled, and a has 0x40 when the call comes from function 4. A non-zero result is run-time
   error 181. */
typedef int (*cbl_cancel_proc_t)(int32_t a, int32_t b, void* program, void* user_data);
typedef struct CblCancelProcBlock {
  int32_t version;             /* 0 */
  int32_t reserved;            /* 0 */
  cbl_cancel_proc_t procedure;
  void* handle;                /* install: the program header to watch, 0 for the caller; out: handle */
  void* user_data;             /* copied when length is non-zero */
  int32_t priority;
} CblCancelProcBlock;
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, procedure) == 8, "procedure at 8");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, handle) == 16, "handle at 16");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, user_data) == 24, "user data at 24");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, priority) == 32, "priority at 32");
int CBL_CANCEL_PROC(int32_t function, CblCancelProcBlock* block, int32_t length);

/* A compiled program's call-name table: a 4-byte total size in bytes (0: resolved entries are
   not cached), 4 zero bytes, then one cell per CALL site, back to back. A cell is the 8-byte
   cache (the entry record found, 0 until resolved), a kind byte (0 program, 1 library routine,
   2 intrinsic-function routine), the name length n, the name in n bytes (blank-padded as
   compiled; the resolved name, NUL-terminated, after the first resolution) and one blank: n + 11
   bytes. Cells are not aligned: read and write the cache with memcpy. */
enum {
  COB_CALLNAMES_HEAD = 8,
  COB_CALLNAME_CACHE = 0,
  COB_CALLNAME_KIND = 8,
  COB_CALLNAME_LENGTH = 9,
  COB_CALLNAME_NAME = 10,
  COB_CALLNAME_EXTRA = 11 /* cell size = name length + 11 */
};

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
int CBL_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block);
/* Other callers: a higher priority (0-255) runs earlier. Returns the installed procedure's handle,
   or 0 when it could not be installed. */
void* cobpostexitproc(int priority, cbl_exit_proc_t procedure);
/* Removes a procedure by the handle cobpostexitproc returned; returns 0. */
int cobremoveexitproc(void* handle);

#ifndef ZK_RTS_INTERNAL
extern const volatile uint32_t _zKinit;
#endif

#ifdef __cplusplus
}
#endif

#endif
