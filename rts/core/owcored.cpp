// The core-dump launcher and the debugger-present test. See owcored.h.
#include "rts/core/owcored.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// Written by the init hook (the path, and what the launch takes from elsewhere, prepared so that a
// launch inside a fault's handling looks nothing up) and by the one running launch (the list).
struct CoreDumpState {
  char path[4096] = {};
  const char* executable = nullptr;
  const TunableRecord* debugger_command = nullptr;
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

// Starts cobpmdx with the pipe's write end as its event; the child's pid, or -1. The write end is
// close-on-exec and only the child's copy loses the flag, so no other program this process starts
// holds the event. cobpmdx starts with no signal blocked (the launch may run inside the fault's
// handling) and attaches to this process.
pid_t start(const OwCoreWords& words, int write_end) {
  pid_t child = -1;
  // A thread that holds the environment monitor already keeps the table unchanged; taking it
  // again from a fault inside its own hold would wait on itself.
  const bool hold = !cob_env_held_here();
  if (hold) cob_env_hold();
  int rc = ow_spawn_tracer_safe(&child, g_core.path, words.argv, environ, write_end);
  if (hold) cob_env_release();
  return rc == 0 ? child : -1;
}

// Lays the words out in a fixed buffer; a word that does not fit is cut to the room left.
class WordWriter {
 public:
  explicit WordWriter(OwCoreWords* words) : w_(words), at_(words->text) {}
  void text(const char* s) {
    if (count_ >= OwCoreWords::kWords) return;
    w_->argv[count_++] = at_;
    char* const last = w_->text + sizeof w_->text - 1;
    while (s && *s && at_ < last) *at_++ = *s++;
    if (at_ <= last) *at_++ = '\0';
    w_->argv[count_] = nullptr;
  }
  void number(int64_t value) {
    decimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), value < 0);
  }
  void unsigned_number(uint64_t value) { decimal(value, false); }
  void address(const void* p) { decimal(reinterpret_cast<uintptr_t>(p), false); }

 private:
  void decimal(uint64_t magnitude, bool negative) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    text(p);
  }

  OwCoreWords* w_;
  char* at_;
  int count_ = 0;
};

// What the launch needs from other modules, looked up before any fault.
void prepare() {
  g_core.executable = ow_executable_path();
  g_core.debugger_command = rt_tunable_find("debugger_command");
}

}  // namespace

bool ow_status_names_tracer(const char* text) {
  const char* at = text ? std::strstr(text, kTracerField) : nullptr;
  if (!at || (at != text && at[-1] != '\n')) return false;
  return std::strtol(at + std::strlen(kTracerField), nullptr, 10) != 0;
}

// Read with system calls only: the test may run inside a fault's handling.
bool ow_debugger_present() {
  char text[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t n = 0;
  for (;;) {
    const ssize_t got = read(fd, text + n, sizeof text - 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
    if (n == sizeof text - 1) break;
  }
  close(fd);
  text[n] = '\0';
  return ow_status_names_tracer(text);
}

void ow_core_arguments(const char* path, int event, int32_t reason, uint32_t value,
                       const char* name, OwCoreWords* words) {
  if (!g_core.debugger_command) prepare();
  const RtsConfigBlock& b = rt_config_block;
  const char* command =
      g_core.debugger_command ? rt_tunable_text(&b, g_core.debugger_command) : nullptr;
  WordWriter out(words);
  out.text(path);
  out.text("-p");
  out.number(getpid());
  out.text("-e");
  out.number(event);
  out.text("-o");
  out.address(db_rtcfg_area());
  out.text("-v");
  out.text(kVersion);
  out.text("-r");
  out.number(reason);
  out.text("-d");
  out.number(b.debug_on_error);
  out.text("-c");
  out.number(b.core_on_error);
  out.text("-n");
  out.address(command);
  out.text("-s");
  out.text(name ? name : "");
  out.text("-t");
  out.unsigned_number(value);
  out.text("-m");
  out.unsigned_number(rt_run_unit_id());
  out.text(g_core.executable ? g_core.executable : "");
}

int32_t ow_core_launch(int32_t reason, int32_t, uint32_t value, const char* name) {
  if (reason == kDbReasonStart && !db_core_mutex_present()) return 0;
  if (!g_core.path[0]) return 0;
  ow_launched_reap_ended(&g_core.unreaped);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  OwCoreWords words;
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
  prepare();
}

void ow_core_init() {
  const char* dir = rt_library_dir();
  if (dir) {
    std::snprintf(g_core.path, sizeof g_core.path, "%s%s", dir, kProgram);
  } else {
    g_core.path[0] = '\0';
  }
  prepare();
  ow_debugger_present_test = ow_debugger_present;
  db_start_proc_set(ow_core_launch);
}

void ow_core_tidy(ThreadContext*) {
  db_start_proc_set(nullptr);
  ow_debugger_present_test = nullptr;
  ow_launched_reap_ended(&g_core.unreaped);
}
