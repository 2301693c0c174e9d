/* Information about programs for COBOL programs: the calling program, a program by name and the
   programs active on the thread, with their names, entry names, file path, attributes and the
   number of parameters received; the run unit's exit information; and the diagnostic line
   writer. */
#ifndef COBPROGINF_H
#define COBPROGINF_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block of CBL_GET_PROGRAM_INFO, native numbers, 28 bytes without padding. */
typedef struct __attribute__((packed, aligned(4))) ProgramInfoParams {
  uint32_t size;       /* must be 28 */
  uint32_t flags;      /* below 32: COB_PINFO_* */
  void* handle;        /* in/out: the walk's handle (flag COB_PINFO_HANDLE) */
  void* program;       /* out: the frame or header found */
  uint32_t attributes; /* out: with COB_PINFO_ATTRIBUTES */
} ProgramInfoParams;
COBKRNM_ASSERT(offsetof(ProgramInfoParams, flags) == 4 &&
                   offsetof(ProgramInfoParams, handle) == 8 &&
                   offsetof(ProgramInfoParams, program) == 16 &&
                   offsetof(ProgramInfoParams, attributes) == 24 && sizeof(ProgramInfoParams) == 28,
               "ProgramInfoParams layout");

enum {
  COB_PINFO_HANDLE = 0x01,          /* make a handle for further calls */
  COB_PINFO_NAME = 0x02,            /* return the name */
  COB_PINFO_NUL_NAMES = 0x04,       /* names NUL-terminated; else COBOL form */
  COB_PINFO_ATTRIBUTES = 0x08,      /* return the attribute word */
  COB_PINFO_SKIP_SUBSYSTEMS = 0x10  /* function 2: skip programs of a subsystem of their own */
};

/* The block function 8 answers in the name buffer: size 16 in, the parameters received out. */
typedef struct ProgramInfoArgs {
  uint32_t size;
  uint32_t count;
  uint32_t reserved[2];
} ProgramInfoArgs;
COBKRNM_ASSERT(offsetof(ProgramInfoArgs, count) == 4 && sizeof(ProgramInfoArgs) == 16,
               "ProgramInfoArgs layout");

/* The block of CBL_GET_EXIT_INFO. */
typedef struct ExitInfo {
  uint32_t size; /* at least 16 */
  int32_t exit_value;
  int32_t exit_value2;
  uint32_t exit_flags;
} ExitInfo;
COBKRNM_ASSERT(offsetof(ExitInfo, exit_value) == 4 && offsetof(ExitInfo, exit_value2) == 8 &&
                   offsetof(ExitInfo, exit_flags) == 12 && sizeof(ExitInfo) == 16,
               "ExitInfo layout");

/* Function 0 the calling program; 1 the program named in name; 2 the next program of the
   handle's walk towards the outermost; 3 frees the handle; 4 and 5 the first and next of the
   program's other entry names; 6 restarts the names; 7 the program file's path; 8 the handle's
   program's parameter count into the ProgramInfoArgs at name. *length: the buffer's size in, the
   name's length out. 0; 500 no more programs or names; 1000 no memory; 1001 bad handle; 1006 the
   program has returned; 1009 bad block or function; 1011 not found; 1013 the name does not fit. */
COBKRNM_API int CBL_GET_PROGRAM_INFO(int32_t function, ProgramInfoParams* block, char* name,
                                     uint32_t* length);
/* The thread's exit value, second exit value and exit flags (with a debugger attached, 0x01 added
   to the flags, 0x03 while the run unit is not stopping). 0; 1006 when the thread keeps no exit
   information; 1009 for a size below 16. */
COBKRNM_API int CBL_GET_EXIT_INFO(ExitInfo* block);

/* Appends text, up to its first blank or NUL, and a newline to the process's diagnostic file, an
   owner-only temporary file made on the first call. A failure is internal error 200. */
COBKRNM_API void zK_xtrint(const char* text);

#ifdef __cplusplus
}
#endif

#endif
