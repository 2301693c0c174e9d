/* The operating system for COBOL programs and C callers: the facts of the system and the process
   (CBL_GET_OS_INFO), running a command (SYSTEM), temporary names, the current directory, and the
   small system wrappers sibling modules share. Names use "/" as the separator ("\" is taken as
   one); there are no drive letters. */
#ifndef COBOS_H
#define COBOS_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block of CBL_GET_OS_INFO; every number is big-endian. The caller sets length (more than
   2); the routine writes the smaller of length and 28 bytes, length first. */
typedef struct CblOsInfoBlock {
  uint8_t length[2];      /* bytes written */
  uint8_t fixed1;         /* 131 */
  uint8_t fixed2;         /* 10 */
  uint8_t fixed3;         /* 128 */
  uint8_t os_minor;       /* the kernel's minor version */
  uint8_t os_major;       /* the kernel's major version */
  uint8_t dbcs;           /* 3 when the locale's code set is double-byte, else 0 */
  uint8_t dbcs_set;       /* the double-byte set in use when double-byte, else 0 */
  uint8_t country[2];     /* the locale's country (telephone prefix) */
  uint8_t code_page[2];   /* the locale's code page (65001 UTF-8; 0 when not known) */
  uint8_t mode;           /* 0 console, 3 windowed */
  uint8_t call_mode[4];   /* 3, +16 in a server run, +8 more in a subsystem of it */
  uint8_t fixed4[2];      /* 2 */
  uint8_t fixed5[2];      /* 5 */
  uint8_t fixed6[2];      /* 0 */
  uint8_t fixed7[2];      /* 0 */
  uint8_t fixed8[2];      /* 6 */
} CblOsInfoBlock;
COBKRNM_ASSERT(offsetof(CblOsInfoBlock, mode) == 13 && offsetof(CblOsInfoBlock, call_mode) == 14 &&
                   offsetof(CblOsInfoBlock, fixed8) == 26 && sizeof(CblOsInfoBlock) == 28,
               "os info block");

/* Fills the block as far as its length allows: 0; -1 with nothing written when the length is 2
   or less. */
COBKRNM_API int CBL_GET_OS_INFO(CblOsInfoBlock* block);
/* Runs a command through /bin/sh and waits for it: its exit code, 128 + the signal number when a
   signal ended it, -1 when no shell could be started. A null command answers 1 when a shell is
   there, else 0. */
COBKRNM_API int SYSTEM(const char* command);

/* Reserves a new file name "_cd<pid>_<n>" in the current directory by creating the file (empty,
   owner-only) and writes it into a 260-byte COBOL field (ended by a blank): 0, or 1 with the
   field blank. */
COBKRNM_API int zK_tmpfilename(char* field);
/* Reserves a new file name "./<prefix><n>" by creating the file (empty, owner-only; a name that
   exists, also as a link, is skipped) and copies it into buffer (260 bytes): 0, or 1 with buffer
   empty. */
COBKRNM_API int ow_tempnam(char* buffer, const char* prefix);

/* The process mode word: 3 before start-up, then 0 (every Linux process is a console program). */
extern COBKRNM_API int32_t ow_gui_mode;
/* 0 when the file exists and, when mode has the value 2 set, may be written; else -1. */
COBKRNM_API int ow_access(const char* name, int mode);
/* Changes the current directory: 0, or -1 with errno. */
COBKRNM_API int ow_chdir(const char* path);
/* The current directory into buffer (size bytes); null with ERANGE when it does not fit, and null
   for a size of 0. */
COBKRNM_API char* ow_getcwd(char* buffer, size_t size);
/* The process id. */
COBKRNM_API int ow_getpid(void);
/* The digits of value to digits significant digits (1 to 20), without point or sign, in a
   per-thread buffer; *exponent is the decimal exponent + 1 and *sign 1 when value is negative. */
COBKRNM_API char* ow_ecvt(double value, int digits, int* exponent, int* sign);

#ifdef __cplusplus
}
#endif

#endif
