/* cobrunx, the run-unit launcher: CBL_EXEC_RUN_UNIT starts it with the whole command when the
   command's first word is not a program file. It enters through the launcher entry, which runs the
   program that word names, found like any CALLed program (along COBPATH), hands it the command
   line of the words after its name, as the program would see it run from an executable of its
   own, and ends the run unit with the program's result. With no program named it prints the
   version banner. */
#include "cobkrnm.h"

int main(void) { rt_trigger_main(NULL); }
