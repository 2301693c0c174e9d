/* The debugger binding: the callback through which an attached debugger hears of programs,
 * threads and errors, the routines programs call to start, stop and query the debugger, and the
 * description record outside tools read.
 *
 * Addresses and the two notification arguments are 8 bytes; numbers keep their 32-bit width. */
#ifndef COBDEBUG_H
#define COBDEBUG_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The debugger's callback: (context, code, argument 1, argument 2, 0, 255, 0) -> result. */
typedef int32_t (*db_callback_t)(void* context, int32_t code, intptr_t arg1, intptr_t arg2,
                                 int32_t zero, int32_t mask, int32_t zero2);

/* Sets (null: clears) the debugger's callback. */
COBKRNM_API void db_callback_set(db_callback_t procedure);
/* Tells the debugger of an event: the callback's result, -1 when no callback is set. */
COBKRNM_API int32_t db_notify(void* context, int32_t code, intptr_t arg1, intptr_t arg2,
                              int32_t zero, int32_t mask, int32_t zero2);

/* The debugger-present word: non-zero while a debugger is attached. */
COBKRNM_API int32_t CBL_DBG_ISDEBUGGED(void);
/* Sends a notification: the callback's result, or -1 without a callback (code 768 then keeps its
   two arguments for a debugger that attaches later). */
COBKRNM_API int32_t CBL_DBG_SENDNOTIF(int32_t code, intptr_t arg1, intptr_t arg2);
/* Calls CBL_DBG_INIT2 of the debugger support module: its result, 173 when it is not found. */
COBKRNM_API int32_t CBL_DBG_INIT(void* argument);
/* Asks for a debugger: 0 when one received the break, -1 when none answered. */
COBKRNM_API int32_t CBL_DEBUGBREAK(void);
/* Starts a debugger for the program name (a COBOL name, ended by a space) when none is attached;
   flags 0x01: do not retry, 0x02: only set the debug-start flag. 0, or 1 when none started. */
COBKRNM_API int32_t CBL_DEBUG_START(uint32_t flags, uint32_t value, const char* name);
/* Tells the debugger to stop (notification 546); 0. */
COBKRNM_API int32_t CBL_DEBUG_STOP(uint32_t argument);
/* The debugger ends the run unit: cobexit(0) after the error state is reset. */
COBKRNM_API void db_exit_run_unit(void);
/* The address of the description record (288 bytes; checksum at 240). */
COBKRNM_API void* db_rtcfg_area(void);
/* Reads group 3 of a binary configuration buffer of length bytes into eight words (out). 0, or the
   walk's status when the buffer is malformed. */
COBKRNM_API int32_t zK_db_cf_date(const void* buffer, uint32_t length, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif
