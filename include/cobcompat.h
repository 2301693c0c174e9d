/* Routines kept for programs written for PC systems: drives, the printer test, exit procedures,
   the yield, environment names, and entries that do nothing on this system. There are no drive
   letters on this system: no drive exists and none can be made current. */
#ifndef COBCOMPAT_H
#define COBCOMPAT_H

#include "cobbase.h"
#include "cobexit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the bit mask of existing drives (bit 0 drive A) in 4 bytes, high byte first: 0, since
   no drive exists. Answers 0. */
COBKRNM_API int32_t PC_FIND_DRIVES(uint8_t* mask);
/* Stores the current drive letter: answers -1, leaving *letter, since the current directory has
   no drive. */
COBKRNM_API int32_t PC_READ_DRIVE(char* letter);
/* Makes the drive of *letter current: answers -1, since there is none to make current. */
COBKRNM_API int32_t PC_SET_DRIVE(const char* letter);
/* Answers 1: the printer is taken to be ready. */
COBKRNM_API int32_t PC_TEST_PRINTER(void);
/* CBL_EXIT_PROC with the same parameters and answer. */
COBKRNM_API int PC_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block);
/* Gives up the processor for 1 millisecond. Answers 0. */
COBKRNM_API int32_t _COYIELD(void);
/* Looks up the COBOL name field name (ended by a space), upper-cased, in the environment. When
   set, its value followed by a space goes to result, answer 0; else result's first byte is a
   space, answer 1. A COBOL caller's result field is written no further than its size. */
COBKRNM_API int32_t _EXTNAME(const char* name, char* result);
/* A program is about to show its own screen: a debugger asking for screen events is told.
   Answers 0. */
COBKRNM_API int32_t _USRSCRN(void);
/* Answers 202: the value is not available. */
COBKRNM_API int32_t _TGETVAL(void);
/* Do nothing; answer 0. */
COBKRNM_API int32_t _ZKSTOP(void);
COBKRNM_API int32_t CICS(void);

#ifdef __cplusplus
}
#endif

#endif
