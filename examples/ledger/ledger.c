/* The ledger application's executable: its main program LEDGER lives in the module LEDGER.so,
   found along COBPATH; the main entry builds the command line, runs LEDGER under the run-unit
   base and ends the run unit with its result. */
#include <stdio.h>

#include "cobkrnm.h"

int main(void) {
  void* program = cobgetfuncaddr(0, "LEDGER");
  if (!program) {
    fputs("ledger: the program LEDGER is not found along COBPATH\n", stderr);
    return 1;
  }
  _zKgmain(program);
}
