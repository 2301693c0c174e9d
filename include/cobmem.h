/* Memory from the run time's heap for outside callers. Statuses: 0 done, 1000 no memory, 1009 a
   bad request. */
#ifndef COBMEM_H
#define COBMEM_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A block of size bytes (zero-filled with flag 1), its status stored in *status (status may be
   null). tag is 0 or a tag of 0x8000-0xFFFF that marks the block in heap reports; another tag or
   flag is 1009. Returns null when there is no block. */
COBKRNM_API void* cobmemalloc(size_t size, int flags, uint32_t tag, int* status);
/* Resizes a block of cobmemalloc (flag 1 zero-fills the growth; a block never shrinks). Returns
   the block, perhaps moved, or null when it could not grow. */
COBKRNM_API void* cobmemrealloc(void* data, size_t size, int flags, int* status);
/* Frees a block of cobmemalloc; null is allowed. */
COBKRNM_API void cobmemfree(void* data);
/* cobmemrealloc without flags and status. */
COBKRNM_API void* ZKregetblk(void* data, size_t size);
/* Stores the bytes the heap holds in a 4-byte area, high byte first (0xFFFFFFFF when more);
   returns 0. */
COBKRNM_API int zK_get_dynmem(unsigned char* area);

/* --- String and memory helpers ---------------------------------------------------------------- */

struct MemBlockHeader; /* a run-time heap block; an owner list is a pointer to the first */

/* A copy of text in run-time memory marked with tag; null when text is null or there is no
   memory. Free it with cobmemfree. */
COBKRNM_API char* gp_strdup(const char* text, uint16_t tag);
/* The same, the copy listed on the owner list *owner (freed with the list). */
COBKRNM_API char* gp_strdup_owned(const char* text, struct MemBlockHeader** owner, uint16_t tag);
/* Sets length bytes at target to byte; returns the address after them. A negative length is
   internal error 200. */
COBKRNM_API void* gp_fill(int32_t length, int byte, void* target);
/* Repeats the pattern of pattern_length bytes at source into target until total bytes are
   written; returns target. A negative total, or a total above 0 with an empty pattern, is
   internal error 200. */
COBKRNM_API void* gp_fill_pattern(const void* source, int32_t pattern_length, void* target,
                                  int32_t total);
/* Copies length bytes from source to target (they may overlap); returns target, or null (copying
   nothing) when either address is null. */
COBKRNM_API void* gp_copy(void* target, const void* source, size_t length);

#ifdef __cplusplus
}
#endif

#endif
