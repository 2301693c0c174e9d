// Helper programs the run time starts and waits on (the fault finder, the core-dump program): the
// start with the permission to trace this process, and the children not yet reaped.
//
// Such a program reads this process's memory; under Yama's restricted ptrace only a named tracer
// may. Its pid is known only once it runs, and it may attach at once: any tracer is allowed across
// the start, then only that program; a failed start withdraws the permission.
#pragma once

#include <spawn.h>
#include <sys/types.h>

// Launched programs not yet reaped, for a launcher that lets a program go on on its own: each is
// reaped once it has ended, so that a process that goes on keeps no ended child. Used by one
// launch at a time.
struct LaunchedList {
  pid_t pids[16];
  int count;
};

// Reaps every listed program that has ended; the others stay listed.
void ow_launched_reap_ended(LaunchedList* list);
// Lists pid; when the list is full the program is left to be reaped at the process's end.
void ow_launched_keep(LaunchedList* list, pid_t pid);
// A descriptor that becomes readable when the process pid ends, or -1.
int ow_pidfd_open(pid_t pid);
// posix_spawn of path with the tracer permission set around it as above. 0 or posix_spawn's error.
int ow_spawn_tracer(pid_t* child, const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
// The same start for a launch that may run inside a fault's handling, where the fault may have
// stopped this thread inside the allocator: it uses no heap and only async-signal-safe calls. The
// program starts in a process group of its own, with no signal blocked and every caught signal at
// its default action, and inherits keep, a close-on-exec descriptor (-1: none). 0, or the errno
// value of the failed start (the program could not be run: nothing is left to reap).
int ow_spawn_tracer_safe(pid_t* child, const char* path, char* const argv[], char* const envp[],
                         int keep);
