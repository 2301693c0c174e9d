/* cobrunx, the run-unit launcher: CBL_EXEC_RUN_UNIT starts it with the whole command when the
   command's first word is not a program file. It runs the program that word names, found along
   COBPATH like any program, through the main entry, which builds the command line and ends the run
   unit with the program's result. */
#include <stdio.h>

#include "cobkrnm.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("cobrunx: no program named\n", stderr);
    return 1;
  }
  void* program = cobgetfuncaddr(0, argv[1]);
  if (!program) {
    fprintf(stderr, "cobrunx: the program %s is not found\n", argv[1]);
    return 1;
  }
  _zKgmain(program);
}
