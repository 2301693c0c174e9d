/* Double-byte and national characters for COBOL programs and C callers: the classification of
   double-byte text in the locale's code page, the full-width table, the conversions between
   alphanumeric and national (UTF-16) text, string conversion between character encodings and
   case conversion. Numeric fields of the COBOL routines are big-endian. */
#ifndef COBCHAR_H
#define COBCHAR_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the locale's double-byte set is the Shift-JIS style one, else 0. */
extern COBKRNM_API int32_t rt_dbcs_type;
/* The double-byte (full-width) form of each single-byte character, lead byte first; two
   single-byte spaces where there is none. */
extern COBKRNM_API unsigned char rt_sbcs_to_dbcs_table[512];

/* The class (1 single, 2 double width) of the character of text at the 1-based 2-byte position,
   decoding from the 2-byte start; a position on the second byte of a two-byte character moves
   back to its first byte. Always 1 on a single-byte code page. Answers 0. */
COBKRNM_API int CBL_CLASSIFY_DBCS_CHAR(const unsigned char* text, const uint8_t* start,
                                       uint8_t* position, uint8_t* char_class);
/* Checks the one-byte length of text as two-byte units; status must be 1 on entry (and length
   above 0), else run-time error 181. status becomes 0 at the first invalid unit or for an odd
   length. Answers 0. */
COBKRNM_API int CBL_VALIDATE_DBCS_STR(const uint8_t* length, const unsigned char* text,
                                      uint8_t* status);
/* result (byte length, display width) of the character at text within the 4-byte length; a
   non-zero 4-byte option answers 2. Answers 0, or 1 for an invalid character. */
COBKRNM_API int CBL_MBCS_CHAR_LEN(uint8_t* result, const unsigned char* text, const uint8_t* length,
                                  const uint8_t* option);

/* National conversions. National text is UTF-16 in host order, big-endian when swap is non-zero;
   lengths are in bytes. Alphanumeric text is in the locale's code set; a CCSID of 1208 selects
   UTF-8 and any other the host code set through the code-set program "_CODESET". Blocks handed
   back are freed with cobmemfree. Each answers 0, 105 (no memory) or 80 (conversion failed). */

/* source as national text in a new block of 2 x length bytes; its length in *result_length. */
COBKRNM_API int rt_ucode_to_national_new(const char* source, int32_t length, uint16_t** result,
                                         int32_t* result_length, int swap);
/* National source as alphanumeric text in a new block of size bytes; the length produced in
   *result_length. */
COBKRNM_API int rt_ucode_to_display_new(const uint16_t* source, int32_t length, int32_t size,
                                        char** result, int32_t* result_length, int swap);
/* source into target (*target_length bytes on entry, twice the characters converted on return);
   the rest of target filled with the 16-bit fill. */
COBKRNM_API int rt_ucode_to_national(const char* source, int32_t length, uint16_t* target,
                                     int32_t* target_length, uint16_t fill, int swap);
/* National source into target of size bytes, default_char for characters the code set lacks, the
   rest filled with fill. */
COBKRNM_API int rt_ucode_to_display(const uint16_t* source, int32_t length, char* target,
                                    int32_t size, char default_char, char fill, int swap);
/* The same four from and to text of a CCSID. */
COBKRNM_API int rt_ucode_to_national_new_ccsid(const char* source, int32_t length, int32_t ccsid,
                                               uint16_t** result, int32_t* result_length,
                                               int swap);
COBKRNM_API int rt_ucode_to_display_new_ccsid(const uint16_t* source, int32_t length,
                                              int32_t ccsid, int32_t size, char** result,
                                              int32_t* result_length, int swap);
COBKRNM_API int rt_ucode_to_national_ccsid(const char* source, int32_t length, int32_t ccsid,
                                           uint16_t* target, int32_t* target_length,
                                           uint16_t fill, int swap);
COBKRNM_API int rt_ucode_to_display_ccsid(const uint16_t* source, int32_t length, int32_t ccsid,
                                          char* target, int32_t size, char default_char,
                                          char fill, int swap);
/* Byte-swaps length bytes of 16-bit units from source to destination (which may be the same). */
COBKRNM_API int rt_ucode_swap16(const void* source, void* destination, int32_t length);
/* Upper-cases (upper non-zero) or lower-cases length bytes of national text in place. */
COBKRNM_API int rt_ucode_national_case(uint16_t* text, int32_t length, int upper, int swap);

/* Converts source_length bytes of type source_type into target; types 0 UTF-8, 1 UTF-16 host
   order, 2 UTF-16 big-endian, 3 and 5 the locale's code set, 4 EBCDIC. target_length (4 bytes,
   big-endian) holds the target's size on entry (0: only the length needed is reported) and the
   length produced or needed on return. Answers 0, 1 target too small, 2 no memory, 3 conversion
   not supported (or text the target type cannot hold). */
COBKRNM_API int CBL_STRING_CONVERT(const void* source, int32_t source_length, int32_t source_type,
                                   void* target, uint8_t* target_length, int32_t target_type,
                                   void* reserved1, void* reserved2);

/* Upper- or lower-cases length bytes of text in place. Answers 0. */
COBKRNM_API int CBL_TOUPPER(char* text, int32_t length);
COBKRNM_API int CBL_TOLOWER(char* text, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
