// The core-dump launcher and the debugger-present test. See owcored.h.
#include "rts/core/owcored.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobdebug.h"
#include "rts/core/cobenv.h"
#include "rts/core/osresrce.h"
#include "rts/core/owattach.h"
#include "rts/core/owlaunch.h"
#include "rts/core/owossp.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"
#include "rts/loader/dbdynam.h"
#include "rts/loader/opdyndbg.h"

extern char** environ;

RT_MODULE_VERSION("owcored");

bool (*ow_debugger_present_test)() = nullptr;

namespace {

constexpr const char* kProgram = "cobpmdx";
constexpr const char* kVersion = "5.0";
constexpr const char* kTracerField = "TracerPid:";

// Written by the init hook (the path) and by the one running launch (the list).
struct CoreDumpState {
  char path[4096] = {};
  // Launched programs not yet reaped: one that signalled goes on with its debugger; each is
  // reaped once it has ended, by the next launch or the tidy.
  LaunchedList unreaped{};
};
CoreDumpState g_core;

// The exit status of an ended child, reaped now.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

enum class Outcome { kEvent, kEnded };

// Waits until cobpmdx writes a byte to the pipe (the event) or ends. Its end also closes the
// pipe's write end, which only it holds, so an end of file is not the event: the wait goes on for
// its end alone. Without a pidfd the end of file stands for the end.
Outcome wait_event_or_end(int read_end, pid_t pid) {
  int pidfd = ow_pidfd_open(pid);
  struct pollfd fds[2] = {{read_end, POLLIN, 0}, {pidfd, POLLIN, 0}};
  Outcome outcome = Outcome::kEnded;
  for (;;) {
    if (poll(fds, pidfd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char byte;
      ssize_t n = read(read_end, &byte, 1);
      if (n > 0) {
        outcome = Outcome::kEvent;
        break;
      }
      if (n < 0 && errno == EINTR) continue;
      if (pidfd < 0) break;
      fds[0].fd = -1;  // poll skips a negative descriptor
    }
    if (pidfd >= 0 && (fds[1].revents & POLLIN)) break;
  }
  if (pidfd >= 0) close(pidfd);
  return outcome;
}

// Starts cobpmdx with the pipe's write end as its event; the child's pid, or -1.
pid_t start(const std::vector<std::string>& words, int write_end) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end is close-on-exec: a descriptor duplicated onto itself loses that flag in the
  // child alone, so no other program this process starts holds the event.
  posix_spawn_file_actions_adddup2(&actions, write_end, write_end);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launch may run inside the fault's signal handling: cobpmdx starts with no signal blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // cobpmdx attaches to this process.
  pid_t child = -1;
  cob_env_hold();
  int rc = ow_spawn_tracer(&child, g_core.path, &actions, &attr, argv.data(), environ);
  cob_env_release();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? child : -1;
}

std::string decimal_address(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

bool ow_status_names_tracer(const char* text) {
  const char* at = text ? std::strstr(text, kTracerField) : nullptr;
  if (!at || (at != text && at[-1] != '\n')) return false;
  return std::strtol(at + std::strlen(kTracerField), nullptr, 10) != 0;
}

bool ow_debugger_present() {
  char text[4096];
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return false;
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  return ow_status_names_tracer(text);
}

void ow_core_arguments(const char* path, int event, int32_t reason, uint32_t value,
                       const char* name, std::vector<std::string>* words) {
  const RtsConfigBlock& b = rt_config_block;
  const char* command = rt_tunable_text(&b, rt_tunable_find("debugger_command"));
  const char* executable = ow_executable_path();
  *words = {path,
            "-p", std::to_string(getpid()),
            "-e", std::to_string(event),
            "-o", decimal_address(db_rtcfg_area()),
            "-v", kVersion,
            "-r", std::to_string(reason),
            "-d", std::to_string(b.debug_on_error),
            "-c", std::to_string(b.core_on_error),
            "-n", decimal_address(command),
            "-s", name ? name : "",
            "-t", std::to_string(value),
            "-m", std::to_string(rt_run_unit_id()),
            executable ? executable : ""};
}

int32_t ow_core_launch(int32_t reason, int32_t, uint32_t value, const char* name) {
  if (reason == kDbReasonStart && !db_core_mutex_present()) return 0;
  if (!g_core.path[0]) return 0;
  ow_launched_reap_ended(&g_core.unreaped);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  std::vector<std::string> words;
  ow_core_arguments(g_core.path, pipe_fds[1], reason, value, name, &words);
  pid_t child = start(words, pipe_fds[1]);
  close(pipe_fds[1]);
  if (child < 0) {
    close(pipe_fds[0]);
    return 0;
  }
  Outcome outcome = wait_event_or_end(pipe_fds[0], child);
  close(pipe_fds[0]);
  if (outcome == Outcome::kEvent) {
    ow_launched_keep(&g_core.unreaped, child);
    // A breakpoint trap with no tracer would end the process: it is raised only for a debugger.
    if (reason > 0 && ow_debugger_present_test && ow_debugger_present_test()) raise(SIGTRAP);
    return -1;
  }
  int status = reap(child);
  // The pid may be reused once reaped: the permission to attach goes with the program.
  prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

const char* ow_core_program() { return g_core.path; }

void ow_core_program_set(const char* path) {
  std::snprintf(g_core.path, sizeof g_core.path, "%s", path ? path : "");
}

void ow_core_init() {
  const char* dir = rt_library_dir();
  if (dir) {
    std::snprintf(g_core.path, sizeof g_core.path, "%s%s", dir, kProgram);
  } else {
    g_core.path[0] = '\0';
  }
  ow_debugger_present_test = ow_debugger_present;
  db_start_proc_set(ow_core_launch);
}

void ow_core_tidy(ThreadContext*) {
  db_start_proc_set(nullptr);
  ow_debugger_present_test = nullptr;
  ow_launched_reap_ended(&g_core.unreaped);
}
