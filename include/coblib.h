/* Small library routines for COBOL programs and C callers: bit-wise logic on byte strings, the
   calling thread's flag word, the COBOL switches, information on a call's arguments and the
   pointer cells of programs that keep 4-byte BLL cells. Each answers a status (0: done). */
#ifndef COBLIB_H
#define COBLIB_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Logic on byte strings: each of the length bytes of target, with source's byte s --------- */

/* t = NOT t. */
COBKRNM_API int CBL_NOT(uint8_t* target, uint32_t length);
/* t = s AND t. */
COBKRNM_API int CBL_AND(const uint8_t* source, uint8_t* target, uint32_t length);
/* t = s OR t. */
COBKRNM_API int CBL_OR(const uint8_t* source, uint8_t* target, uint32_t length);
/* t = NOT (s XOR t). */
COBKRNM_API int CBL_EQ(const uint8_t* source, uint8_t* target, uint32_t length);
/* t = s XOR t. */
COBKRNM_API int CBL_XOR(const uint8_t* source, uint8_t* target, uint32_t length);
/* t = t OR NOT s. */
COBKRNM_API int CBL_IMP(const uint8_t* source, uint8_t* target, uint32_t length);

/* --- The calling thread's flag word (0 when the thread starts) -------------------------------- */

/* word = word OR mask. */
COBKRNM_API int CBL_THREAD_SETC(uint32_t mask);
/* word = word AND NOT mask. */
COBKRNM_API int CBL_THREAD_CLEARC(uint32_t mask);
/* *result = word AND mask. */
COBKRNM_API int CBL_THREAD_TESTC(uint32_t mask, uint32_t* result);

/* --- COBOL switches 0-63 ---------------------------------------------------------------------- */

/* Sets switch *number on when value is not 0, else off; 1 (nothing changed) when *number is above
   63. */
COBKRNM_API int CBL_SET_COBOL_SWITCH(const uint32_t* number, uint32_t value);
/* *result receives switch *number (0 or 1); 1 (nothing written) when *number is above 63. */
COBKRNM_API int CBL_GET_COBOL_SWITCH(const uint32_t* number, uint8_t* result);

/* --- Argument information --------------------------------------------------------------------- */

/* The block of CBL_ARG_GET_INFO; every number is big-endian. The caller sets length to 18. */
typedef struct CblArgInfoBlock {
  uint8_t length[4];     /* 18 */
  uint8_t value[4];      /* argument 0: the parameter count; else the argument's class byte */
  uint8_t by_value[4];   /* bit 15 of the argument's class word (1: passed by value) */
  uint8_t size[4];       /* the argument's size in bytes */
  uint8_t detail[2];     /* bits 16-23 of the argument's descriptor, and bits 24-31 plus 44 */
} CblArgInfoBlock;
COBKRNM_ASSERT(sizeof(CblArgInfoBlock) == 18, "CBL_ARG_GET_INFO's block is 18 bytes");

/* Information on argument *number of list (a call descriptor; null: the call that entered the
   calling program). 0 done, 1 no such call or argument (block untouched), 3 length is not 18. */
COBKRNM_API int CBL_ARG_GET_INFO(const void* list, const int32_t* number, CblArgInfoBlock* block);

/* --- Pointer cells: a 4-byte cell, big-endian unless the calling program keeps them native ---- */

/* *pointer = the address in cell (0xFF000000: null). A negative address while
   bll_cell_address_check is on is run-time error 181. */
COBKRNM_API int _PTRFN1(const uint8_t* cell, void** pointer);
/* cell = *pointer (null: 0xFF000000). An address at or above 4 GB is run-time error 181, and so
   is a negative one stored big-endian while bll_cell_address_check is on. */
COBKRNM_API int _PTRFN2(uint8_t* cell, void* const* pointer);

#ifdef __cplusplus
}
#endif

#endif
