/* cobrunw, the run-unit launcher for a program without a terminal: CBL_EXEC_RUN_UNIT starts it
   with the whole command when the starting process runs in window mode (itself started by
   cobrunw), and a user may start it to run a program apart from the terminal. It runs the program
   its first word names, found along COBPATH like any program, in a session of its own with its
   standard streams read from and written to the null device, and enters it through the windowed
   main entry, which builds the command line and ends the run unit with the program's result as
   the exit code. The process counts as window mode, so the run units it starts in turn go through
   cobrunw as well. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cobkrnm.h"
#include "cobwin.h"

/* Starts a session of its own. A process group leader (started from a shell) may not: a child
   does it, and this process hands on the child's exit code (128 + the signal that ended it). */
static int leave_terminal(void) {
  if (setsid() >= 0) return 0;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) return setsid() >= 0 ? 0 : -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

/* The standard streams from and to the null device. */
static int streams_to_null(void) {
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return -1;
  for (int i = 0; i < 3; ++i) {
    if (fd != i && dup2(fd, i) < 0) return -1;
  }
  if (fd > 2) close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("cobrunw: no program named\n", stderr);
    return 1;
  }
  /* The program is looked up while the caller can still read why it is missing. */
  void* program = cobgetfuncaddr(0, argv[1]);
  if (!program) {
    fprintf(stderr, "cobrunw: the program %s is not found\n", argv[1]);
    return 1;
  }
  fflush(stdout);
  fflush(stderr);
  if (leave_terminal() != 0 || streams_to_null() != 0) {
    fputs("cobrunw: the program cannot be started apart from the terminal\n", stderr);
    return 1;
  }
  ow_gui_mode = 3;
  /* The command tail handed to the windowed entry: the words after the program's name, joined by
     blanks, a word holding a blank or a tab, or an empty one, in double quotes. */
  size_t length = 0;
  for (int i = 2; i < argc; ++i) length += strlen(argv[i]) + 3;
  char tail[length + 1];
  tail[0] = '\0';
  for (int i = 2; i < argc; ++i) {
    int quote = argv[i][0] == '\0' || strpbrk(argv[i], " \t") != NULL;
    if (i > 2) strcat(tail, " ");
    if (quote) strcat(tail, "\"");
    strcat(tail, argv[i]);
    if (quote) strcat(tail, "\"");
  }
  _zKgWinMain(NULL, NULL, tail, 1, program);
}
