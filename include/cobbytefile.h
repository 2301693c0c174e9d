/* Byte-stream files, region locks and semaphores, and the file-handler settings. A byte-stream
   file is opened by name and known to its caller by a 4-byte handle: a number (never 0, never
   handed out twice in a process) that every routine checks against the open files. Numbers in
   parameter blocks are big-endian: offsets 8 bytes (4 for the record-lock routines), counts and
   lengths 4 bytes, lock flags 2 bytes, single-byte options 1 byte. A status is 0, x"3130" ("10",
   end of file), 1 (lock routines: already held through this handle) or 0x3900 + a run-time error
   number: x"3902" not an open handle, x"3907" nothing written, x"3912" short read, x"3915" the
   name is a directory, x"3944" locked by another, x"39B5" no access mode, x"39BC" a name longer
   than 259 characters (refused, never cut). */
#ifndef COBBYTEFILE_H
#define COBBYTEFILE_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ThreadContext;

/* --- Byte-stream files -------------------------------------------------------------------------
   name: a COBOL name field. access: bits 0-1 read 1, write 2, both 3; bit 3 (open only) open or
   create; bit 5 use the name as given. deny: 0 deny both, 1 deny write, 2 deny read, 3 none.
   device: in, how to take the name (0, 10 search along a "$NAME" list; 2-4 console streams);
   out, what was opened (see the table of codes). handle: 4 bytes out. */

/* Creates (or empties) the file; access 0 reads as 3. */
COBKRNM_API int CBL_CREATE_FILE(const char* name, const uint8_t* access, const uint8_t* deny,
                                uint8_t* device, void* handle);
/* Opens the file; access 0 is refused with x"39B5". */
COBKRNM_API int CBL_OPEN_FILE(const char* name, const uint8_t* access, const uint8_t* deny,
                              uint8_t* device, void* handle);
/* Reads count bytes at offset. flags 128: the file size into offset, nothing read; flags 64: on a
   short read the number read into count (offset left alone); otherwise offset is written back. */
COBKRNM_API int CBL_READ_FILE(const void* handle, uint8_t* offset, uint8_t* count,
                              const uint8_t* flags, void* buffer);
/* Writes count bytes at offset; count 0 sets the file size to offset. flags is ignored. A write
   that stores fewer bytes than count answers the error's status (0x3907 for a full disk or the
   file-size limit); what was stored stays. */
COBKRNM_API int CBL_WRITE_FILE(const void* handle, const uint8_t* offset, const uint8_t* count,
                               const uint8_t* flags, const void* buffer);
/* Closes the file; its number is never valid again. */
COBKRNM_API int CBL_CLOSE_FILE(const void* handle);
/* Flushes the file's data to the system. */
COBKRNM_API int CBL_FLUSH_FILE(const void* handle);

/* The workers of create and open for C callers: NUL-terminated name, native numbers, ctx null
   for the calling thread's; the handle number into *handle. */
COBKRNM_API int cb_file_create(struct ThreadContext* ctx, const char* name, int access, int deny,
                               uint8_t* device, uint32_t* handle);
COBKRNM_API int cb_file_open(struct ThreadContext* ctx, const char* name, int access, int deny,
                             uint8_t* device, uint32_t* handle);
/* The worker of the write: count bytes of buffer at the offset (low and high word). */
COBKRNM_API int cb_file_write(uint32_t handle, uint32_t count, uint32_t offset_low,
                              uint32_t offset_high, uint32_t reserved, const void* buffer);
/* The worker of the read: flags and results as CBL_READ_FILE, natively. */
COBKRNM_API int cb_file_read(uint32_t handle, uint64_t* offset, uint32_t* count, uint32_t flags,
                             void* buffer);

/* --- Region locks and semaphores ----------------------------------------------------------------
   flags: 4 wait until granted, 0x20 test only (the driver's lock flags). A lock routine answers
   0 granted, 1 already held through this handle, x"3944" held by another, or a mapped error. */

/* Lock, unlock and test a region at a 4-byte offset. */
COBKRNM_API int CBL_GET_RECORD_LOCK(const void* handle, const uint8_t* offset,
                                    const uint8_t* length, const uint8_t* flags);
COBKRNM_API int CBL_FREE_RECORD_LOCK(const void* handle, const uint8_t* offset,
                                     const uint8_t* length, const uint8_t* flags);
COBKRNM_API int CBL_TEST_RECORD_LOCK(const void* handle, const uint8_t* offset,
                                     const uint8_t* length, const uint8_t* flags);
/* The same at an 8-byte offset. */
COBKRNM_API int CBL_GET_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                             const uint8_t* flags);
COBKRNM_API int CBL_FREE_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                              const uint8_t* flags);
COBKRNM_API int CBL_TEST_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                              const uint8_t* flags);
/* Releases every lock of the handle, the whole-file lock included. */
COBKRNM_API int CBL_UNLOCK(const void* handle);
/* Takes (waiting until granted) and releases the whole-file lock. */
COBKRNM_API int CBL_SETSEMA(const void* handle);
COBKRNM_API int CBL_RELSEMA(const void* handle);
/* The same with the caller's lock flags (1 byte); setting always waits. */
COBKRNM_API int CBL_SET_SEMAPHORE(const void* handle, const uint8_t* flags);
COBKRNM_API int CBL_FREE_SEMAPHORE(const void* handle, const uint8_t* flags);

/* --- File-handler settings and small entries ---------------------------------------------------- */

/* The tunable isam_block_size, 2 bytes big-endian. Returns 0. */
COBKRNM_API int zK_GETIXBLKSZ(uint8_t* field);
/* The tunable lock_mode, 2 bytes big-endian. Returns 0. */
COBKRNM_API int zK_GETLOCKMODE(uint8_t* field);
/* 00 01 when the tunable noretry_on_decl is on, else 00 00. Returns 0. */
COBKRNM_API int zK_GETRETRY(uint8_t* field);
/* 00 01 when the tunable skip_on_lock is on, else 00 00. Returns 0. */
COBKRNM_API int zK_GETSKIPONLOCK(uint8_t* field);
/* For an open byte-stream file: DOS date and time of the last change (local time, big-endian; 0
   when not representable) and the low 32 bits of the size, 8 bytes. 0, or x"3902" for a handle
   that is not open or not a plain file. */
COBKRNM_API int zK_GETFILEINFO(const void* handle, uint8_t* field);
/* Compares length bytes (2 bytes) from offset (2 bytes) of both fields by the locale's collation:
   0 equal, 1 field1 sorts first, 2 field2 sorts first. The first argument is ignored. */
COBKRNM_API int CBL_CMPNLS(const void* ignored, const uint8_t* length, const uint8_t* offset,
                           const char* field1, const char* field2);
/* Marks the calling program as using the file handler (bit 0 of its header's load state). 0. */
COBKRNM_API int CBL_FHINIT(void);
/* Kept for older programs: take any arguments, do nothing, answer 0. */
COBKRNM_API int CBL_LCKFILE(void);
COBKRNM_API int CBL_UNLFILE(void);
COBKRNM_API int CBL_CMPTYP(void);
COBKRNM_API int CBL_EXITPRC(void);
/* Gives up the processor for one millisecond. Returns 0. */
COBKRNM_API int cob_COYIELD(void);

#ifdef __cplusplus
}
#endif

#endif
