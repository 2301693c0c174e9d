/* The example application: a C program that uses the run time through its public entries. The
 * library attached itself when the program was loaded; the program initialises it fully, shows
 * each step's effect on the initialisation state, and tidies. */
#include <stdio.h>

#include "cobkrnm.h"

static void show(const char* step) { printf("%-28s initialisation state %u\n", step, (unsigned)_zKinit); }

int main(void) {
  show("library attached:");
  if (cobinit() != 0) {
    fprintf(stderr, "hello: the run time is out of service\n");
    return 1;
  }
  show("after cobinit:");
  cobinit();
  show("after a second cobinit:");
  cobtidy();
  show("after cobtidy:");
  cobinit();
  show("initialised again:");
  cobexit(0);
}
