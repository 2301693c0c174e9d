/* Calling programs by name, CANCEL, looking programs and entries up, and the procedures that
   CANCEL and the program search offer to callers. A program is looked for among the entries
   already known, then as a module file along the program search path. */
#ifndef COBCALL_H
#define COBCALL_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls the program of a NUL-terminated name with count arguments (addresses in argv) and answers
   its result; the first such call of a thread is the base a CHAIN inside returns to. */
COBKRNM_API int32_t cobcall(const char* name, int32_t count, void* const* argv);
/* cobcall, then cobcancel: the next call starts the program in its initial state. */
COBKRNM_API int32_t cobfunc(const char* name, int32_t count, void* const* argv);
/* The library routine: flags 0x1 the caller is generated code, 0x2 the caller set 0x1 itself,
   0x80000000 hand the count to the program; reserved must be null. */
COBKRNM_API int32_t CBL_CALL(const char* name, uint32_t flags, int32_t count, void* reserved,
                             void* const* argv);

/* Cancels the program of a NUL-terminated name (nothing when it was never loaded). */
COBKRNM_API void cobcancel(const char* name);
/* CANCEL of a blank-terminated COBOL name: flags 0x1 physical (a module whose last program goes
   is unloaded), 0x8 logical of kind 4, else logical; 0x80000000 every program, 0x40000000 every
   program with per-context data. Answers 0, or 1009 for flags it does not know. */
COBKRNM_API int32_t CBL_CANCEL(uint32_t flags, const char* name);

/* CBL_CANCEL_PROC: a procedure called when a program is cancelled.
   Functions: 0 install at priority 64, 1 install at the block's priority (0-255), 2 change the
   priority of the handle, 3 remove the handle, 4 remove the handle and call it once now.
   The procedure is called as procedure(a, b, program, user_data): b is 2 when the program is
   cancelled, and a has 0x40 when the call comes from function 4. A non-zero result is run-time
   error 181. */
typedef int (*cbl_cancel_proc_t)(int32_t a, int32_t b, void* program, void* user_data);
typedef struct CblCancelProcBlock {
  int32_t version;  /* 0 */
  int32_t reserved; /* 0 */
  cbl_cancel_proc_t procedure;
  void* handle;    /* install: the program header to watch, 0 for the caller; out: the handle */
  void* user_data; /* copied when length is non-zero */
  int32_t priority;
} CblCancelProcBlock;
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, procedure) == 8, "procedure at 8");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, handle) == 16, "handle at 16");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, user_data) == 24, "user data at 24");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, priority) == 32, "priority at 32");
/* Runs a function on the block; length counts the user-data bytes to copy. Returns 0, 1000 no
   memory, 1001 no calling program to watch, 1009 a bad block, function or handle. */
COBKRNM_API int CBL_CANCEL_PROC(int32_t function, CblCancelProcBlock* block, int32_t length);

/* 32 when the program of name is loaded or can be found, 64 when only a file that cannot run here
   is, else 0. Flag 0x1 takes the name as it is; 0x2 writes the full name found back into name,
   which must hold 260 bytes. */
COBKRNM_API int32_t cobfindprog(char* name, uint32_t flags);
/* The address to call for a program or entry name (loading its module when needed), or null.
   Flag 1: answer zK_pp_error instead of null; flag 2: any extension may name a module. */
COBKRNM_API void* cobgetfuncaddr(int32_t flags, const char* name);
/* The entry cobgetfuncaddr answers with flag 1 for a name it does not find: calling it raises load
   error 198, which ends the run unit. */
COBKRNM_API int zK_pp_error(void);
/* The address of the entry of a COBOL name (ended by a blank, at most length bytes), loading its
   module when needed, or null: an entry passed as a procedure address. */
COBKRNM_API void* zK_eloc(const char* cobol_name, int32_t length);

/* A load hook: offered the names the program search finds nowhere else; answers 0 not mine, 1 now
   available (the search looks again), 2 refused (load error 173). */
typedef int (*cob_load_hook_t)(const char* name);
/* Installs the one load hook; returns its handle, or null when a hook is installed already. unused
   is not read. */
COBKRNM_API void* zK_load_hook_register(void* unused, cob_load_hook_t hook);
/* Removes the load hook by its handle; returns 0, or -1 when the handle is not that of an
   installed hook. */
COBKRNM_API int zK_load_hook_deregister(void* unused, void* handle);
/* Loads a module file and registers it with the loader, so that the names it exports are found;
   returns 1, or 0 when it cannot be loaded. */
COBKRNM_API int zK_load_installf(const char* module);
/* Lists the entry names of a generated-code file, one a call: with *first 0 the file (COBOL form,
   ended by a blank) is read and *first set; each call puts the next name, blank-padded, into the
   30-byte buffer and answers 0; after the last, 30 blanks and 0. Answers 1 when the file cannot be
   listed, 2 for a name longer than 30 characters (the listing ends). */
COBKRNM_API int32_t zK_gnt_epoints(uint8_t* first, char* buffer, const char* file_name);

#ifdef __cplusplus
}
#endif

#endif
