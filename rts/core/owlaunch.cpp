// Helper programs the run time starts and waits on. See owlaunch.h.
#include "rts/core/owlaunch.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

// vfork, not posix_spawn: the file action that lets the child keep a descriptor is allocated on
// the heap. The child shares this process's memory until it execs, so it makes system calls only,
// and every signal stays blocked here until it has put its handlers back to their defaults: no
// handler of this process runs on the child's side of the shared memory.
//
// The address sanitizer's vfork clears the shadow of the stack from the thread's stack base up to
// the stack pointer, which on a signal's alternate stack spans unmapped memory: in that build the
// child is a copy made by fork, and a failed exec is seen as its exit with 127.
#if defined(__SANITIZE_ADDRESS__)
#define ZK_LAUNCH_FORK fork
#else
#define ZK_LAUNCH_FORK vfork
#endif
int ow_spawn_tracer_safe(pid_t* child, const char* path, char* const argv[], char* const envp[],
                         int keep) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  volatile int exec_error = 0;  // written by the child before it ends, when the exec fails
  const pid_t pid = ZK_LAUNCH_FORK();
  if (pid == 0) {
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction action {};
      if (sigaction(s, nullptr, &action) != 0) continue;
      const bool plain = !(action.sa_flags & SA_SIGINFO);
      if (plain && (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)) continue;
      action = {};
      action.sa_handler = SIG_DFL;
      sigaction(s, &action, nullptr);
    }
    setpgid(0, 0);
    if (keep >= 0) fcntl(keep, F_SETFD, 0);  // the child's descriptor table is its own
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, envp);
    exec_error = errno != 0 ? errno : ENOEXEC;
    _exit(127);
  }
  int rc = pid < 0 ? errno : exec_error;
  if (pid > 0 && rc != 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  prctl(PR_SET_PTRACER, rc == 0 ? static_cast<unsigned long>(pid) : 0UL, 0, 0, 0);
  if (rc == 0) *child = pid;
  return rc;
}
