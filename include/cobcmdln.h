/* The main entries of an executable, the command line and the argument routines. The command-line
   buffer holds a 2-byte length, high byte first, then the text: the words after the program name,
   joined by single blanks (a word holding a blank or a tab, or an empty one, in double quotes). */
#ifndef COBCMDLN_H
#define COBCMDLN_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The main entry of an executable: builds the command line and runs program(command-line buffer)
   under the run-unit base; ends the run unit with its result. */
COBKRNM_API void _zKgmain(const void* program) __attribute__((noreturn));
/* The same, applying first the binary configuration of config_length bytes compiled into the
   executable (without its signature; null: $COBDIR/cobol.gcf). */
COBKRNM_API void _zKgmain2(const void* program, const void* config, size_t config_length)
    __attribute__((noreturn));
/* The launcher entry (for launcher programs such as cobrunx): the first word after the
   launcher's own name names the program to run, found by name like any CALLed program; the
   program gets the command-line buffer of the words after its name, and the run unit ends with its
   result. With no program named, prints the version banner and ends with 0. The words come from
   the process's own command line: args is not read and may be null. */
typedef struct RtMainArgs {
  int32_t count;
  char** vector;
} RtMainArgs;
COBKRNM_ASSERT(offsetof(RtMainArgs, vector) == 8, "vector at 8");
COBKRNM_API void rt_trigger_main(const RtMainArgs* args) __attribute__((noreturn));
/* Answers the command-line buffer and stores the word count and the word vector as they are before
   any shift (word 0 the program name). Flag 1 shifts: the next word becomes the program to run
   (its C name stored in *program) and the buffer holds the words after it. unused is not read. */
COBKRNM_API unsigned char* cobcommandline(int32_t flags, int32_t* count, char*** vector,
                                          void* unused, char** program);
/* Copies the command-line text, leading blanks skipped, into field, cut or blank-padded to length
   bytes; answers the length. A null field only measures: the text's length, 0 when it is all
   blanks. */
COBKRNM_API int32_t zK_rt_cmdline_read(char* field, int32_t length);
/* Stores the argument count in field as 4 bytes, high byte first; raises the calling program's
   exception condition when it exceeds 99. */
COBKRNM_API void zK_get_num_arg(unsigned char* field);

/* zK_get_arg_val's block: argument number index goes into field, leading blanks skipped, cut or
   blank-padded to length bytes; status 0 found, 128 no such argument (field unchanged). */
typedef struct ArgValueBlock {
  uint8_t index[4]; /* high byte first */
  uint8_t reserved[4];
  char* field;
  uint8_t length[4]; /* high byte first */
  uint8_t status;
} ArgValueBlock;
COBKRNM_ASSERT(offsetof(ArgValueBlock, field) == 8, "field at 8");
COBKRNM_ASSERT(offsetof(ArgValueBlock, length) == 16, "length at 16");
COBKRNM_ASSERT(offsetof(ArgValueBlock, status) == 20, "status at 20");
/* Fetches the argument the block names. */
COBKRNM_API void zK_get_arg_val(ArgValueBlock* block);

#ifdef __cplusplus
}
#endif

#endif
