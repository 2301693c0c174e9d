/* Run-time messages by number, messages of NLS message files, and the procedures the run time
   sends its messages to. */
#ifndef COBMSG_H
#define COBMSG_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The text of run-time message n (0-42): from the message file when it has one, else built in;
   null for another number. The text stays valid until tidy and must not be freed. */
COBKRNM_API const char* _zKgetrtsmsg(int n);
/* Message n of the message file name + ".msg", in a buffer that the next call overwrites; null
   when there is none. */
COBKRNM_API const char* _zKgetmsg(const char* name, int n);
/* Writes message n of name + ".msg", formatted with the further arguments as its text's conversions
   say, to the standard error stream; returns the length written, 0 when there is no such message
   or its text does not fit the arguments. */
COBKRNM_API int _zKprtmsg(const char* name, int n, ...);
/* The same for run-time message n; the arguments are read as its built-in text's conversions
   say. */
COBKRNM_API int _zKprtrtsmsg(int n, ...);

/* NLS message files. All numbers of the blocks are big-endian; a handle is 4 bytes.
   Statuses: 0 done, 13 file not found (or an open name length of 0), 105 no memory or no cache
   place, 401 no such set, 402 no such message, 403 a buffer or name length below 2, 404 unknown
   handle, 405 not a message file (or a bad name), 406 a conversion the formatter does not know.
   A message text takes its inserts from a CblNlsInserts block: "%s" takes a word as the address of
   a NUL-terminated string, other conversions its low 32 bits, "%n$" (n 1-9) names insert n;
   a conversion without an insert, and every conversion after the sixth, prints nothing. */
typedef struct CblNlsInserts {
  uint8_t count[2];    /* more than 6 counts as 6 */
  uint8_t words[6][8]; /* native 8-byte words, unaligned; only count of them are read */
} CblNlsInserts;
COBKRNM_ASSERT(offsetof(CblNlsInserts, words) == 2 && sizeof(CblNlsInserts) == 50, "inserts");
typedef struct CblNlsMsgId {
  uint8_t set[2];
  uint8_t number[2];
} CblNlsMsgId;
COBKRNM_ASSERT(sizeof(CblNlsMsgId) == 4, "message id");
/* CBL_NLS_GET_MSG's record: result_length receives the length of the text stored. */
typedef struct CblNlsMsgRecord {
  uint8_t set[2];
  uint8_t number[2];
  uint8_t buffer_length[2];
  uint8_t result_length[2];
  uint8_t flags[2]; /* bit 0: use the inserts */
} CblNlsMsgRecord;
COBKRNM_ASSERT(offsetof(CblNlsMsgRecord, result_length) == 6 && sizeof(CblNlsMsgRecord) == 10,
               "message record");
/* Opens the message file of a COBOL name of *name_length bytes (one byte) and stores its handle;
   returns a status. */
COBKRNM_API int CBL_NLS_OPEN_MSG_FILE(const char* file_name, const uint8_t* name_length,
                                      uint8_t* handle);
/* Reads a message of an open file. message_id: a CblNlsMsgId. buffer: a 2-byte length L, then L
   bytes that receive the text, cut to L - 1 characters, and a NUL. inserts may be null. Returns a
   status. */
COBKRNM_API int CBL_NLS_READ_MSG(const uint8_t* handle, const uint8_t* message_id,
                                 const uint8_t* inserts, uint8_t* buffer);
/* Closes a handle; the file leaves the cache with its last handle. Returns a status. */
COBKRNM_API int CBL_NLS_CLOSE_MSG_FILE(const uint8_t* handle);
/* Reads a message without a handle from the file file_name "." extension (COBOL names, ended by a
   space); language_dir, when neither empty nor starting with a space, is the prefix of the next
   language-library path. record: a CblNlsMsgRecord; buffer holds its buffer_length bytes. Returns
   a status. */
COBKRNM_API int CBL_NLS_GET_MSG(const char* language_dir, const char* file_name,
                                const char* extension, uint8_t* record, char* buffer,
                                const uint8_t* inserts);

/* A message procedure, called as procedure(context, type, data) when the run time sends a message
   of its type, in ascending priority (equals in posting order) until one returns non-zero. Types:
   0x18000 (the date and time override changed; data: the new flag word) and 0x18001. */
typedef int (*cob_message_proc_t)(void* context, int32_t type, void* data);
/* Posts a procedure for a type; returns its handle, or 0 for another type or no memory. */
COBKRNM_API void* cobpostmessageproc(int32_t type, int32_t priority,
                                     cob_message_proc_t procedure);
/* Removes a procedure by the handle cobpostmessageproc returned; returns 0. */
COBKRNM_API int cobremovemessageproc(void* handle);
/* Sends a caller's message: a type with bit 0x8000 is the run time's own and refused with 181;
   any other type answers 0. */
COBKRNM_API int cobsendmessage(void* context, int32_t type, void* data);
/* Not supported: each returns 107. */
COBKRNM_API int cobchangemessageproc(void);
COBKRNM_API int cobdefinemessagetype(void);

#ifdef __cplusplus
}
#endif

#endif
