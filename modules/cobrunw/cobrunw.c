/* cobrunw, the run-unit launcher for a program without a terminal: CBL_EXEC_RUN_UNIT starts it
   with the whole command when the starting process runs in window mode (itself started by
   cobrunw), and a user may start it to run a program apart from the terminal. It runs the program
   its first word names, found like any CALLed program (along COBPATH), in a session of its own
   with its standard streams read from and written to the null device. It enters through the
   launcher entry, which hands the program the command line of the words after its name and ends
   the run unit with the program's result as the exit code; the program also finds those words as
   its windowed command tail. The process counts as window mode, so the run units it starts in turn
   go through cobrunw as well. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cobkrnm.h"
#include "cobwin.h"

/* Starts a session of its own. A process group leader (started from a shell) may not: a child
   does it, and this process hands on the child's exit code (128 + the signal that ended it). It
   runs before the run time starts, so that the child is a whole process with its own start-up
   (its threads, its entry in the run-unit table). */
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

int main(void) {
  fflush(stdout);
  fflush(stderr);
  if (leave_terminal() != 0) {
    fputs("cobrunw: the program cannot be started apart from the terminal\n", stderr);
    return 1;
  }
  /* The run time's own words of the command line: word 1 names the program. */
  int32_t count = 0;
  char** words = NULL;
  cobcommandline(0, &count, &words, NULL, NULL);
  /* No program named: the banner, while it can still be read. */
  if (count < 2) rt_trigger_main(NULL);
  /* The program is looked up while the caller can still read why it is missing; a name in double
     quotes is looked up without them, as the launcher entry takes it. */
  const char* word = words[1];
  size_t name_length = strlen(word);
  if (word[0] == '"') {
    const char* end = strchr(word + 1, '"');
    name_length = (end ? (size_t)(end - word) : name_length) - 1;
    ++word;
  }
  char name[name_length + 1];
  memcpy(name, word, name_length);
  name[name_length] = '\0';
  if (!cobgetfuncaddr(0, name)) {
    fprintf(stderr, "cobrunw: the program %s is not found\n", name);
    return 1;
  }
  /* The windowed command tail: the words after the program's name, as the run time split them. */
  size_t length = 1;
  for (int32_t i = 2; i < count; ++i) length += strlen(words[i]) + 1;
  char* tail = malloc(length);
  if (!tail) {
    fputs("cobrunw: out of memory\n", stderr);
    return 1;
  }
  tail[0] = '\0';
  for (int32_t i = 2; i < count; ++i) {
    if (i > 2) strcat(tail, " ");
    strcat(tail, words[i]);
  }
  fflush(stdout);
  fflush(stderr);
  if (streams_to_null() != 0) {
    fputs("cobrunw: the program cannot be started apart from the terminal\n", stderr);
    return 1;
  }
  ow_gui_mode = 3;
  pc_win_data.instance = dlopen(NULL, RTLD_NOLOAD | RTLD_LAZY);
  pc_win_data.tail = tail;
  pc_win_data.show = 1;
  rt_trigger_main(NULL);
}
