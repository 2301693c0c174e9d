/* Heap streams and virtual-heap files. A stream is a sparse space of up to 4 GB addressed by a
   32-bit offset; bytes never written read as zeros within a page that exists, and a read leaves the
   buffer's bytes of pages that do not exist as they were. A virtual-heap file is such a stream
   known by a 16-bit handle; each routine on it writes the status byte given at its open: "9" while
   it works and after a failure, "0" after success. A file is closed when the program that opened
   it is cancelled. Call-by-number routines take their numbers big-endian: handles 2 bytes,
   offsets and lengths 4 bytes, the x"BF"/x"BE" position 2 bytes counting from 1. */
#ifndef COBHEAP_H
#define COBHEAP_H

#include <stdio.h>

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Streams (a stream is the pointer CBL_STREAM_OPEN answers) --------------------------------- */

/* A new empty stream, or null without memory. */
COBKRNM_API void* CBL_STREAM_OPEN(void);
/* Writes length bytes at offset: 0, or 1 when memory runs out or the range passes 4 GB. */
COBKRNM_API int CBL_STREAM_WRITE(void* stream, uint32_t offset, uint32_t length,
                                 const void* buffer);
/* Reads length bytes at offset: 0, or 1 when the store fails or the range passes 4 GB. */
COBKRNM_API int CBL_STREAM_READ(void* stream, uint32_t offset, uint32_t length, void* buffer);
/* Frees the stream and its pages. */
COBKRNM_API void CBL_STREAM_CLOSE(void* stream);

/* --- Virtual-heap files ------------------------------------------------------------------------ */

/* Opens a file: 0 with the handle and status "0", or 9 with handle 0 and status "9". */
COBKRNM_API int CBL_OPEN_VFILE(uint16_t* handle, char* status);
/* Closes a file; an unknown handle is ignored. 0. */
COBKRNM_API int CBL_CLOSE_VFILE(uint16_t handle);
/* Reads or writes length bytes at offset: 0, or 1 for an unknown handle or a failure. */
COBKRNM_API int CBL_READ_VFILE(uint16_t handle, uint32_t offset, uint32_t length, void* buffer);
COBKRNM_API int CBL_WRITE_VFILE(uint16_t handle, uint32_t offset, uint32_t length,
                                const void* buffer);
/* Copies length bytes between files (one file too, overlapping ranges included): 0, or 1 for an
   unknown handle, a source range never written or a failure. */
COBKRNM_API int CBL_COPY_VFILE(uint16_t source, uint32_t source_offset, uint16_t target,
                               uint32_t target_offset, uint32_t length);
/* Writes length bytes at offset to an open stdio stream, or reads them from one: 0, or 1 for an
   unknown handle, a missing page or a short transfer. */
COBKRNM_API int zK_COPYOUT_VFILE(uint16_t handle, uint32_t offset, uint32_t length, FILE* file);
COBKRNM_API int zK_COPYIN_VFILE(uint16_t handle, uint32_t offset, uint32_t length, FILE* file);

/* --- Call-by-number routines ------------------------------------------------------------------- */

/* x"C9": function 1 opens a file and stores its handle in the field's first 2 bytes; 2 closes the
   handle there; 3 opens over the byte-stream file whose 4-byte native handle the field holds (0:
   an ordinary file), storing the handle as 1 does. Functions 1 and 3 answer the handle, 2 the
   close's result; 4 is run-time error 200, any other code fatal error 106. */
COBKRNM_API int32_t _zKiD7C9(uint8_t* handle_field, const uint8_t* function, char* status);
/* x"CF" reads and x"CE" writes (handle, buffer, offset, length); a failure answers 1 and takes
   the calling CALL's exception branch. */
COBKRNM_API int32_t _zKiD7CF(const uint8_t* handle, void* buffer, const uint8_t* offset,
                             const uint8_t* length);
COBKRNM_API int32_t _zKiD7CE(const uint8_t* handle, const void* buffer, const uint8_t* offset,
                             const uint8_t* length);
/* x"BF" and x"BE": x"CF" and x"CE" with the data at the position (from 1) of the buffer;
   position 0 fails with 1. */
COBKRNM_API int32_t _zKiD7BF(const uint8_t* handle, void* buffer, const uint8_t* position,
                             const uint8_t* offset, const uint8_t* length);
COBKRNM_API int32_t _zKiD7BE(const uint8_t* handle, const void* buffer, const uint8_t* position,
                             const uint8_t* offset, const uint8_t* length);

#ifdef __cplusplus
}
#endif

#endif
