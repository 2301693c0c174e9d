/* Public entries of the COBOL run-time library libcobkrnm for C callers. */
#ifndef COBKRNM_H
#define COBKRNM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the run time fully; returns 0 (-1 when the library is out of service). */
int cobinit(void);
/* Tidies the run time; returns 0 (-1 when the library is out of service). */
int cobtidy(void);
/* Ends the run time's part in the calling thread; returns 0. */
int cobthreadtidy(void);
/* Ends the run unit with a return code: tidies and ends the process. */
void cobexit(int rc) __attribute__((noreturn));
/* Calls the program of a NUL-terminated name with count arguments (addresses in argv) and answers
   its result; the first such call of a thread is the base a CHAIN inside returns to. */
int32_t cobcall(const char* name, int32_t count, void* const* argv);
/* cobcall, then cobcancel: the next call starts the program in its initial state. */
int32_t cobfunc(const char* name, int32_t count, void* const* argv);
/* The library routine: flags 0x1 the caller is generated code, 0x2 the caller set 0x1 itself,
   0x80000000 hand the count to the program; reserved must be null. */
int32_t CBL_CALL(const char* name, uint32_t flags, int32_t count, void* reserved,
                 void* const* argv);
/* Cancels the program of a NUL-terminated name (nothing when it was never loaded). */
void cobcancel(const char* name);
/* CANCEL of a blank-terminated COBOL name: flags 0x1 physical (a module whose last program goes
   is unloaded), 0x8 logical of kind 4, else logical; 0x80000000 every program, 0x40000000 every
   program with per-context data. Answers 0, or 1009 for flags it does not know. */
int32_t CBL_CANCEL(uint32_t flags, const char* name);
/* 32 when the program of name is loaded or can be found, 64 when only a file that cannot run here
   is, else 0. Flag 0x1 takes the name as it is; 0x2 writes the full name found back into name,
   which must hold 260 bytes. */
int32_t cobfindprog(char* name, uint32_t flags);
/* The address to call for a program or entry name (loading its module when needed), or null.
   Flag 1: answer an error routine instead of null; flag 2: any extension may name a module. */
void* cobgetfuncaddr(int flags, const char* name);
/* The main entry of an executable: builds the command line and runs the program under the
   run-unit base; ends the run unit with its result. The second form applies a binary
   configuration of length bytes first (null: $COBDIR/cobol.gcf). */
void _zKgmain(const void* program) __attribute__((noreturn));
void _zKgmain2(const void* program, const void* config, size_t config_length)
    __attribute__((noreturn));
/* The command-line buffer (2-byte length, high byte first, then the text); the word count and
   vector. Flag 1 drops the program name and takes the next word as the program to run. */
unsigned char* cobcommandline(int32_t flags, int32_t* count, char*** vector, void* unused,
                              char** program);

/* Initialisation state: 1 the process stage ran, 3 fully initialised, 0 after tidy. */

#ifdef __cplusplus
#define COBKRNM_ASSERT(e, m) static_assert(e, m)
#else
#define COBKRNM_ASSERT(e, m) _Static_assert(e, m)
#endif

/* CBL_CANCEL_PROC: a procedure called when a program is cancelled.
   Functions: 0 install at priority 64, 1 install at the block's priority (0-255), 2 change the
   priority of the handle, 3 remove the handle, 4 remove the handle and call it once now.
   The procedure is called as procedure(a, b, program, user_data): b is 2 when the program is
   cancelled, and a has 0x40 when the call comes from function 4. A non-zero result is run-time
   error 181. */
typedef int (*cbl_cancel_proc_t)(int32_t a, int32_t b, void* program, void* user_data);
typedef struct CblCancelProcBlock {
  int32_t version;             /* 0 */
  int32_t reserved;            /* 0 */
  cbl_cancel_proc_t procedure;
  void* handle;                /* install: the program header to watch, 0 for the caller; out: handle */
  void* user_data;             /* copied when length is non-zero */
  int32_t priority;
} CblCancelProcBlock;
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, procedure) == 8, "procedure at 8");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, handle) == 16, "handle at 16");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, user_data) == 24, "user data at 24");
COBKRNM_ASSERT(offsetof(CblCancelProcBlock, priority) == 32, "priority at 32");
int CBL_CANCEL_PROC(int32_t function, CblCancelProcBlock* block, int32_t length);

/* A compiled program's call-name table: a 4-byte total size in bytes (0: resolved entries are
   not cached), 4 zero bytes, then one cell per CALL site, back to back. A cell is the 8-byte
   cache (the entry record found, 0 until resolved), a kind byte (0 program, 1 library routine,
   2 intrinsic-function routine), the name length n, the name in n bytes (blank-padded as
   compiled; the resolved name, NUL-terminated, after the first resolution) and one blank: n + 11
   bytes. Cells are not aligned: read and write the cache with memcpy. */
enum {
  COB_CALLNAMES_HEAD = 8,
  COB_CALLNAME_CACHE = 0,
  COB_CALLNAME_KIND = 8,
  COB_CALLNAME_LENGTH = 9,
  COB_CALLNAME_NAME = 10,
  COB_CALLNAME_EXTRA = 11 /* cell size = name length + 11 */
};

/* CBL_EXIT_PROC: a procedure called once when the run unit ends, as procedure(0, user_data).
   Functions (one byte): 0 install at priority 64, 1 remove, 2 write the installed priority into
   the block, 3 install at the block's priority. Installing an installed procedure again changes
   its priority. Results: 0 done; 1 the install failed or nothing to remove; -1 query of a
   procedure not installed, or another function. Priorities 0-127 run before the programs are
   told of the run-unit end, 128-255 after, lower first. Only the first 9 bytes of the block are
   read or written. */
typedef int (*cbl_exit_proc_t)(void* reserved, uint32_t user_data);
typedef struct CblExitProcBlock {
  cbl_exit_proc_t procedure;
  uint8_t priority;
} CblExitProcBlock;
COBKRNM_ASSERT(offsetof(CblExitProcBlock, procedure) == 0, "procedure at 0");
COBKRNM_ASSERT(sizeof(cbl_exit_proc_t) == 8, "procedure pointer is 8 bytes");
COBKRNM_ASSERT(offsetof(CblExitProcBlock, priority) == 8, "priority at 8");
int CBL_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block);
/* Other callers: a higher priority (0-255) runs earlier. Returns the installed procedure's handle,
   or 0 when it could not be installed. */
void* cobpostexitproc(int priority, cbl_exit_proc_t procedure);
/* Removes a procedure by the handle cobpostexitproc returned; returns 0. */
int cobremoveexitproc(void* handle);

/* Run-time messages. _zKgetrtsmsg: the text of run-time message n (0-42), from the message file
   when it has one, else built in; null for another number; never to be freed. _zKgetmsg: message n
   of the file name + ".msg", valid until the next call; null when there is none. The print entries
   write the message, formatted with the further arguments, to the standard error stream and return
   its length (0 when there is no such message). */
const char* _zKgetrtsmsg(int n);
const char* _zKgetmsg(const char* name, int n);
int _zKprtmsg(const char* name, int n, ...);
int _zKprtrtsmsg(int n, ...);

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
/* name_length: one byte. */
int CBL_NLS_OPEN_MSG_FILE(const char* file_name, const uint8_t* name_length, uint8_t* handle);
/* message_id: a CblNlsMsgId. buffer: a 2-byte length L, then L bytes that receive the text, cut to
   L - 1 characters, and a NUL. inserts may be null. */
int CBL_NLS_READ_MSG(const uint8_t* handle, const uint8_t* message_id, const uint8_t* inserts,
                     uint8_t* buffer);
int CBL_NLS_CLOSE_MSG_FILE(const uint8_t* handle);
/* The file is file_name "." extension (COBOL names, ended by a space); language_dir, when neither
   empty nor starting with a space, is the prefix of the next language-library path. record: a
   CblNlsMsgRecord; buffer holds its buffer_length bytes. */
int CBL_NLS_GET_MSG(const char* language_dir, const char* file_name, const char* extension,
                    uint8_t* record, char* buffer, const uint8_t* inserts);

/* Message procedures, called as procedure(context, type, data) when the run time sends a message
   of their type, in ascending priority (equals in posting order) until one returns non-zero.
   Types: 0x18000 (the date and time override changed; data: the new flag word) and 0x18001.
   cobpostmessageproc returns a handle, or 0 for another type or no memory; cobremovemessageproc
   removes by that handle and returns 0. cobsendmessage refuses a type with bit 0x8000 (181) and
   answers 0 for any other. The last two entries are not supported and return 107. */
typedef int (*cob_message_proc_t)(void* context, int32_t type, void* data);
void* cobpostmessageproc(int32_t type, int32_t priority, cob_message_proc_t procedure);
int cobremovemessageproc(void* handle);
int cobsendmessage(void* context, int32_t type, void* data);
int cobchangemessageproc(void);
int cobdefinemessagetype(void);

#ifndef ZK_RTS_INTERNAL
extern const volatile uint32_t _zKinit;
#endif

#ifdef __cplusplus
}
#endif

#endif
