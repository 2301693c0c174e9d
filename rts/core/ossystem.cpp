// SYSTEM. See ossystem.h.
#include "rts/core/ossystem.h"

#include <sys/wait.h>

#include <cstdlib>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("ossystem");

int os_system_status(int wait_status) {
  if (wait_status == -1) return -1;
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;
}

// system(3) is the command processor: it runs /bin/sh -c, and keeps SIGINT and SIGQUIT from the
// caller while the command has the terminal.
int SYSTEM(const char* command) {
  if (!command) return std::system(nullptr) != 0 ? 1 : 0;
  return os_system_status(std::system(command));
}
