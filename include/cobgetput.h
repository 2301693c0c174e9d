/* COBOL binary items for callers in other languages. COMP-X items are unsigned and big-endian,
   COMP-5 items native (little-endian) and signed or not. The variable-length routines use only the
   low 8 bits of their length (0 to 255 bytes): a COMP-X read counts the last 8 bytes, a COMP-5
   read the first 8; a write fills bytes beyond the eighth with 0 (0xFF for a negative value of
   cobput_sxn_comp5). A pointer item holds an 8-byte native pointer. */
#ifndef COBGETPUT_H
#define COBGETPUT_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A procedure-pointer as an item holds it. */
typedef void (*cob_ppointer_t)(void);

/* The value of a fixed-size item. */
COBKRNM_API uint8_t cobget_x1_compx(const void* item);
COBKRNM_API uint8_t cobget_x1_comp5(const void* item);
COBKRNM_API int8_t cobget_sx1_comp5(const void* item);
COBKRNM_API uint16_t cobget_x2_compx(const void* item);
COBKRNM_API uint32_t cobget_x4_compx(const void* item);
COBKRNM_API uint64_t cobget_x8_compx(const void* item);
COBKRNM_API uint16_t cobget_x2_comp5(const void* item);
COBKRNM_API uint32_t cobget_x4_comp5(const void* item);
COBKRNM_API uint64_t cobget_x8_comp5(const void* item);
COBKRNM_API int16_t cobget_sx2_comp5(const void* item);
COBKRNM_API int32_t cobget_sx4_comp5(const void* item);
COBKRNM_API int64_t cobget_sx8_comp5(const void* item);
/* The value of an item of length bytes. */
COBKRNM_API uint64_t cobget_xn_compx(const void* item, int length);
COBKRNM_API uint64_t cobget_xn_comp5(const void* item, int length);
COBKRNM_API int64_t cobget_sxn_comp5(const void* item, int length);
/* The pointer an item holds. */
COBKRNM_API void* cobget_pointer(const void* item);
COBKRNM_API cob_ppointer_t cobget_ppointer(const void* item);

/* Stores the value's low bytes into a fixed-size item. */
COBKRNM_API void cobput_x1_compx(void* item, uint8_t value);
COBKRNM_API void cobput_x1_comp5(void* item, uint8_t value);
COBKRNM_API void cobput_sx1_comp5(void* item, int8_t value);
COBKRNM_API void cobput_x2_compx(void* item, uint32_t value);
COBKRNM_API void cobput_x4_compx(void* item, uint32_t value);
COBKRNM_API void cobput_x8_compx(void* item, uint64_t value);
COBKRNM_API void cobput_x2_comp5(void* item, uint16_t value);
COBKRNM_API void cobput_sx2_comp5(void* item, int16_t value);
COBKRNM_API void cobput_x4_comp5(void* item, uint32_t value);
COBKRNM_API void cobput_sx4_comp5(void* item, int32_t value);
COBKRNM_API void cobput_x8_comp5(void* item, uint64_t value);
COBKRNM_API void cobput_sx8_comp5(void* item, int64_t value);
/* Stores the value into an item of length bytes. */
COBKRNM_API void cobput_xn_compx(void* item, int length, uint64_t value);
COBKRNM_API void cobput_xn_comp5(void* item, int length, uint64_t value);
COBKRNM_API void cobput_sxn_comp5(void* item, int length, int64_t value);
/* Stores a pointer into an item. */
COBKRNM_API void cobput_pointer(void* item, void* pointer);
COBKRNM_API void cobput_ppointer(void* item, cob_ppointer_t pointer);

/* Kept for older callers: does nothing and answers -1. */
COBKRNM_API int CBL_ZKIO(void);

#ifdef __cplusplus
}
#endif

#endif
