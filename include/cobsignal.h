/* Signals and long jumps: handlers that programs and C callers post for a signal, the crash report
   of an unhandled fault, and the save and jump routines that return to a marked point across
   active COBOL programs.

   Signal numbers are the run time's own, whatever the system's are: 2 interrupt (Ctrl-C),
   4 illegal instruction, 8 floating-point or integer-divide fault, 11 segment violation,
   15 termination request, 21 break (Ctrl-C when routed as break), 22 close of the terminal. */
#ifndef COBSIGNAL_H
#define COBSIGNAL_H

#include <setjmp.h>

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A signal handler, called as handler(signal, 0). The handlers of a signal run from the highest
   priority down until one answers 0: the handlers after it, the run time's default one included
   (which ends the run unit for 2, 15, 21 and 22), are not called. */
typedef int (*cob_sighandler_t)(int signal, int value);

/* Posts handler for signal with priority 0-255 (higher runs earlier; above 255 counts as the
   lowest). Posting the same handler again moves it. Returns its node, or null when the signal is
   left to handlers the process installed itself, or when no memory. */
COBKRNM_API void* cobpostsighandler(int signal, int priority, cob_sighandler_t handler);
/* Removes a node cobpostsighandler returned; a null node does nothing. */
COBKRNM_API void cobremovesighandler(void* node);

/* The save buffer of the long jumps, at least COB_SAVENV_SIZE bytes, aligned as a pointer. */
typedef struct cob_savenv_buffer {
  int32_t size;            /* 0: the buffer's size, as cobsavenv2 was given it */
  int32_t unused_4;
  int32_t state;           /* 8: low byte, the innermost program's jump state */
  int32_t unused_12;
  void* frame;             /* 16: the innermost active program frame, null when none */
  void* thread_context;    /* 24: the saving thread's context */
  uintptr_t position;      /* 32: the innermost program's code position */
  jmp_buf jump;            /* 40: the caller's setjmp buffer */
} cob_savenv_buffer;

#define COB_SAVENV_SIZE 240
COBKRNM_ASSERT(offsetof(cob_savenv_buffer, state) == 8, "state word at 8");
COBKRNM_ASSERT(offsetof(cob_savenv_buffer, frame) == 16, "frame at 16");
COBKRNM_ASSERT(offsetof(cob_savenv_buffer, thread_context) == 24, "thread context at 24");
COBKRNM_ASSERT(offsetof(cob_savenv_buffer, position) == 32, "code position at 32");
COBKRNM_ASSERT(offsetof(cob_savenv_buffer, jump) == 40, "jump buffer at 40");
COBKRNM_ASSERT(sizeof(cob_savenv_buffer) == COB_SAVENV_SIZE, "the save buffer is 240 bytes");

/* Records the COBOL state of the point in buffer (size bytes; below COB_SAVENV_SIZE is run-time
   error 181) and returns the address of its jump buffer, for the caller's setjmp. */
COBKRNM_API void* cobsavenv2(void* buffer, int size);
/* cobsavenv2(buffer, COB_SAVENV_SIZE). */
COBKRNM_API void* cobsavenv(void* buffer);
/* Returns to the point saved in buffer, whose setjmp then answers 1, after unwinding the programs
   that became active since. A point of another thread is error 127; one whose program returned,
   or moved on, is error 122. No C++ destructor of the frames jumped over runs. */
COBKRNM_API void coblongjmp(void* buffer) __attribute__((noreturn));
/* Saves the point in buffer and sets the jump: 0 now, 1 when coblongjmp returns to it. */
#define cobsetjmp(buffer) setjmp(*(jmp_buf*)cobsavenv(buffer))

/* What the crash report is told of a fault: the system's signal number, its siginfo_t and its
   ucontext_t. */
typedef struct cob_exception_pointers {
  int signal;
  const void* siginfo;
  const void* ucontext;
} cob_exception_pointers;
/* Writes the crash report zkdebug.log in the current directory and shows it on the standard error
   stream; returns 0 (the fault goes on to its handlers). */
COBKRNM_API int zK_exception_filter(const cob_exception_pointers* pointers);

#ifdef __cplusplus
}
#endif

#endif
