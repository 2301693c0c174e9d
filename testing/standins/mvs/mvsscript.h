/* The scripts of the MVS-side stand-ins (the job-step resource manager and the catalog reader):
   what each answers, kept by a small shared library that the stand-ins and the tests driving them
   both link, so that they share it. A test scripts before a call; the stand-in takes the next
   answer of its queue when it is called, or answers as it does unscripted. Every function takes
   the script's lock; the lock is never held while a caller's procedure runs. */
#ifndef MVSSCRIPT_H
#define MVSSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MVS_SCRIPT_API __attribute__((visibility("default")))

/* Queues the manager's next answer to function: its result. */
MVS_SCRIPT_API void mvs_rm_script(uint32_t function, int32_t result);
/* Adds to the last answer queued for function n bytes to write at offset of its block. */
MVS_SCRIPT_API void mvs_rm_script_bytes(uint32_t function, uint32_t offset, const void* bytes,
                                        size_t n);
/* Adds to the last answer queued for function a text to leave in low storage, ended by a zero
   byte, its address at offset of the block. */
MVS_SCRIPT_API void mvs_rm_script_text(uint32_t function, uint32_t offset, const char* text);

/* Places text (a copy ended by a zero byte) and stores its address in the 4-byte field. */
typedef void (*mvs_place_text)(unsigned char* field, const char* text);
/* Takes the next answer queued for function and applies it to the block of size bytes (writes
   outside it are dropped): *result gets its result. 0 when none was queued, nothing done. */
MVS_SCRIPT_API int mvs_rm_apply(uint32_t function, unsigned char* block, size_t size,
                                int32_t* result, mvs_place_text place);

/* Queues the catalog reader's next answer: its status and result. */
MVS_SCRIPT_API void mvs_cat_script(uint32_t status, int32_t result);
/* Adds to the last queued catalog answer n bytes to write at offset of the catalog record. */
MVS_SCRIPT_API void mvs_cat_script_bytes(uint32_t offset, const void* bytes, size_t n);
/* Takes the next catalog answer and applies it to the record of size bytes. 0 when none was
   queued, nothing done. */
MVS_SCRIPT_API int mvs_cat_apply(unsigned char* record, size_t size, uint32_t* status,
                                 int32_t* result);

/* Empties every queue. */
MVS_SCRIPT_API void mvs_script_clear(void);

#ifdef __cplusplus
}
#endif

#endif
