// Helper programs the run time starts and waits on. See owlaunch.h.
#include "rts/core/owlaunch.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("owlaunch");

void ow_launched_reap_ended(LaunchedList* list) {
  int kept = 0;
  for (int i = 0; i < list->count; ++i) {
    int status;
    if (waitpid(list->pids[i], &status, WNOHANG) == 0) list->pids[kept++] = list->pids[i];
  }
  list->count = kept;
}

void ow_launched_keep(LaunchedList* list, pid_t pid) {
  if (list->count < static_cast<int>(std::size(list->pids))) list->pids[list->count++] = pid;
}

int ow_pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int ow_spawn_tracer(pid_t* child, const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const int rc = posix_spawn(child, path, actions, attr, argv, envp);
  prctl(PR_SET_PTRACER, rc == 0 ? static_cast<unsigned long>(*child) : 0UL, 0, 0, 0);
  return rc;
}
