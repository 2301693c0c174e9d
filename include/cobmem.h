/* Memory from the run time's heap for outside callers. Statuses: 0 done, 1000 no memory, 1009 a
   bad request. */
#ifndef COBMEM_H
#define COBMEM_H

#include "cobbase.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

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

/* --- COBOL memory, the shared segment and thread stores -------------------------------------- */

/* Allocation flags of CBL_ALLOC_MEM. */
#define CBL_MEM_SHARED 0x1u      /* from the run unit's shared segment */
#define CBL_MEM_INDEPENDENT 0x4u /* not owned by the calling program */
#define CBL_MEM_THREAD 0x8u      /* freed when the calling thread ends */

/* size bytes into *pointer (16-byte aligned), owned as flags choose: the calling program, its
   thread, the calling thread or the process. 0, 157 no memory, 181 shared with 0x4 or 0x8. */
COBKRNM_API int CBL_ALLOC_MEM(void** pointer, uint32_t size, uint32_t flags);
/* Frees a block of the allocation routines; null does nothing. Always 0. */
COBKRNM_API int CBL_FREE_MEM(void* address);
/* CBL_ALLOC_MEM honouring flag 0x4 only: never shared or thread memory. */
COBKRNM_API int CBL_ALLOC_DYN_MEM(void** pointer, uint32_t size, uint32_t flags);
/* CBL_FREE_MEM. */
COBKRNM_API int CBL_FREE_DYN_MEM(void* address);
/* CBL_ALLOC_MEM with 0x8 always added, honouring flag 0x4 only. */
COBKRNM_API int CBL_ALLOC_THREAD_MEM(void** pointer, uint32_t size, uint32_t flags);
/* CBL_FREE_MEM. */
COBKRNM_API int CBL_FREE_THREAD_MEM(void* address);
/* Function 0 reads the heap's strategy word into *value, 1 sets it, 2 reads the ring size, 3 sets
   it; the value is written back. 0 or 1009. */
COBKRNM_API int CBL_MEM_STRATEGY(int32_t function, uint32_t* value);

/* The result block of CBL_MEM_VALIDATE. */
typedef struct CblMemValidation {
  uint32_t zero;  /* 0 on entry */
  uint32_t found; /* 0x1 address, 0x2 guard damaged, 0x4 tag, 0x8 size, 0x10 fill damaged,
                     0x20 a system heap failed */
  uint32_t tag;   /* the damaged block's tag */
  uint32_t size;  /* its total size, or the number of damaged pattern words */
  void* address;  /* its header, or the start of the damaged pattern */
} CblMemValidation;
COBKRNM_ASSERT(sizeof(CblMemValidation) == 24, "CBL_MEM_VALIDATE's block is 24 bytes");
COBKRNM_ASSERT(offsetof(CblMemValidation, address) == 16, "the address is an 8-byte pointer");
/* Checks the heap (what: 0x1 blocks, 0x2 the ring of freed blocks, 0x80000000 compact when
   clean). 0 clean, 1000 damage (block filled), 1009 a bad request or zero not 0. */
COBKRNM_API int CBL_MEM_VALIDATE(uint32_t what, CblMemValidation* result);

/* A block of size bytes of the run unit's shared segment into *pointer. 0, 157 no room, 200 the
   segment cannot be opened. */
COBKRNM_API int CBL_ALLOC_SHMEM(void** pointer, uint32_t size);
/* Frees a block of CBL_ALLOC_SHMEM; an address that is not one is ignored. 0, 200. */
COBKRNM_API int CBL_FREE_SHMEM(void* address);
/* Stores pointer (an address inside the segment, or null) under name (a length byte and up to
   255 characters) for every process of the run unit. 0, 157 no room, 181 a pointer outside the
   segment, 200. */
COBKRNM_API int CBL_PUT_SHMEM_PTR(void* pointer, const unsigned char* name);
/* The pointer stored under name, as this process's address. 0, 118 no such name, 200 a damaged
   segment, 202 the segment cannot be opened. */
COBKRNM_API int CBL_GET_SHMEM_PTR(void** pointer, const unsigned char* name);
/* The segment's 80-byte user area (opened when needed) into *area and 80 into *size. 0, 200. */
COBKRNM_API int cb_shmem_area_get(void** area, uint32_t* size);

/* Whether the bytes from *pointer for the 4-byte big-endian length are accessible: 0 yes (a
   shorter accessible part is written back as the length), 1 not at the start (length kept). */
COBKRNM_API int CBL_MEMCK(void* const* pointer, unsigned char* length);

/* A thread store: a handle in *handle to an area of size bytes per thread, owned by the calling
   program unless flags has 0x4. 0, 1000 no memory. */
COBKRNM_API int CBL_TSTORE_CREATE(void** handle, uint32_t size, uint32_t flags);
/* The calling thread's zero-filled area of the store into *pointer (null on failure). 0, 1001 not
   a store, 1002 a closed store. */
COBKRNM_API int CBL_TSTORE_GET(void* handle, void** pointer);
/* Closes a store, freeing every thread's area. 0, 1001, 1002. */
COBKRNM_API int CBL_TSTORE_CLOSE(void* handle);

/* --- Low storage ------------------------------------------------------------------------------ */

/* size bytes (zero-filled, 16-byte aligned) lying wholly below 4 GB, for blocks whose address goes
   into a 4-byte address field; null when size is 0 or there is none. */
COBKRNM_API void* ow_low_alloc(size_t size);
/* Frees a block of ow_low_alloc; null does nothing. False (nothing freed) for an address that is
   not the start of a live low block. */
COBKRNM_API bool ow_low_free(void* p);
/* True when [p, p + size) lies inside one live low block. */
COBKRNM_API bool ow_low_owns(const void* p, size_t size);
/* Stores p in the 4-byte field (native order; null stores 0). False, the field unchanged, when p
   is not below 4 GB. */
COBKRNM_API bool ow_addr32_put(void* field, const void* p);
/* The address in the 4-byte field: null for 0 and for one outside every live low block. */
COBKRNM_API void* ow_addr32_get(const void* field);
/* A thunk below 4 GB that jumps to procedure: its address fits a 4-byte procedure field
   (ow_addr32_put/ow_addr32_get accept it). Null when no low storage is left, or procedure is
   null. */
COBKRNM_API void* ow_low_thunk(void* procedure);
/* Frees a thunk of ow_low_thunk; null does nothing. */
COBKRNM_API void ow_low_thunk_free(void* thunk);

/* --- Call-by-number memory and byte moves (x"D0", x"E1", x"E2") ---------------------------------
   Numbers in parameters are big-endian: a size of 4 bytes, the others 2; positions from 1. */

/* x"D0": function 0 only. Subfunction 0 stores in the 8-byte pointer item a block of size bytes
   filled with spaces, owned by the calling program (freed with it); when there is none, size and
   pointer become 0. Subfunction 1 frees the block the pointer holds and clears it, when x"D0" gave
   that block to the same program and it is still allocated; any other address is left alone.
   Another function or subfunction is run-time error 164; 0. */
COBKRNM_API int32_t _zKiD7D0(void* pointer, uint8_t* size, const uint8_t* function,
                             const uint8_t* subfunction);
/* x"E1": the bytes from position from up to position to - 1 move count places towards the start
   (ascending); those that would land before position 1 are not moved; 0. */
COBKRNM_API int32_t _zKiD7E1(uint8_t* buffer, const uint8_t* from, const uint8_t* to, const uint8_t* count);
/* x"E2": the bytes from position from up to position to - 1 move count places towards the end
   (descending); 0. */
COBKRNM_API int32_t _zKiD7E2(uint8_t* buffer, const uint8_t* from, const uint8_t* to, const uint8_t* count);

#ifdef __cplusplus
}
#endif

#endif
