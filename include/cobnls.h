/* Text by the process locale's collation, and a program's national conventions (decimal point,
   thousands separator, currency sign) for COBOL programs. */
#ifndef COBNLS_H
#define COBNLS_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compares text1 (length1 bytes) with text2 (length2 bytes) by collation: *result 0 when equal, 1
   when text1 comes after text2, 255 when before. 0; 105 with no memory for the copies. */
COBKRNM_API int CBL_NLS_COMPARE(const char* text1, const char* text2, uint32_t length1,
                                uint32_t length2, uint8_t* result);
/* Reads (function 1) or sets (function 2) a convention of the innermost active program: item 1
   the currency sign (read: its string; set: its first byte from value[0]), 2 the thousands
   separator, 3 the decimal point (read: the character and a NUL). 0; 164 for another function or
   item; 200 when no program is active. */
COBKRNM_API int CBL_NLS_INFO(int32_t function, int32_t item, char* value);
/* The collation transform of source (source_length bytes, ended early by a NUL) into target: its
   length n, with target written only when n is 1 to target_length; 0 for an empty source, a
   failed transform or no memory. */
COBKRNM_API int CBL_NLS_TRANSFORM(int32_t reserved, uint32_t source_length, uint32_t target_length,
                                  const char* source, char* target);

#ifdef __cplusplus
}
#endif

#endif
