// SYSTEM. See ossystem.h.
#include "rts/core/ossystem.h"

#include <sys/wait.h>

#include <cstdlib>

#include "rts/core/rtexport.h"
#include "rts/core/rtthred.h"
#include "rts/screen/shroute.h"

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
  ShConsoleHold hold(rt_thread_context_usable() ? rt_thread_context() : nullptr);
  ThreadContext* ctx = hold.ctx();
  if (ctx) {
    sh_event_notify(ctx, 1);
    sh_route_flush(ctx);
    sh_route_suspend(ctx);
  }
  const int status = os_system_status(std::system(command));
  if (ctx) {
    sh_route_resume(ctx);
    sh_route_after_system(ctx);
  }
  return status;
}
