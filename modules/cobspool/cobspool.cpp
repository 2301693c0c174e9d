// cobspool: the printer-support library the run time's printer driver calls by name. A printer
// is a print job: PC_PRINTER_OPEN starts lp -s -t <title> reading a pipe, PC_PRINTER_WRITE writes
// into it and PC_PRINTER_CLOSE ends the input and waits for lp, which then sends the job.
//
// Owns the open jobs: one slot each, numbered from 1 in the 4-byte printer handle. Invariant: a
// slot in use holds our write end (close-on-exec, so that no later child inherits it) and the lp
// child, which only PC_PRINTER_CLOSE reaps. Locks: the job mutex guards the slots.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

extern char** environ;

#define SPOOL_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;
constexpr uint32_t kJobs = 64;

struct Job {
  int fd;      // our end of lp's standard input; -1 free
  pid_t child;
  bool short_job;  // lp refused bytes written to it
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Job g_jobs[kJobs] = {};
bool g_ready = false;

// The job of a handle, taken out of its slot (nothing when the handle is unknown).
bool take(const uint32_t* printer, Job* job) {
  if (printer == nullptr || *printer == 0 || *printer > kJobs) return false;
  pthread_mutex_lock(&g_lock);
  Job& slot = g_jobs[*printer - 1];
  const bool known = g_ready && slot.fd >= 0;
  if (known) {
    *job = slot;
    slot.fd = -1;
  }
  pthread_mutex_unlock(&g_lock);
  return known;
}

// Starts lp -s -t title with our pipe as its standard input: 0 with *job filled, else an errno.
int start(const std::string& title, Job* job) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  const char* argv[] = {"lp", "-s", "-t", title.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "lp", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (rc != 0) {
    close(ends[1]);
    return rc;
  }
  job->fd = ends[1];
  job->child = pid;
  return 0;
}

// Notes that lp refused bytes of the job in slot number, while the slot still holds fd.
void note_short(uint32_t number, int fd) {
  pthread_mutex_lock(&g_lock);
  Job& slot = g_jobs[number - 1];
  if (slot.fd == fd) slot.short_job = true;
  pthread_mutex_unlock(&g_lock);
}

// Whether lp has closed its input while bytes it never read remain in the pipe (a pipe without
// readers reports an error condition to its writer).
bool left_unread(int fd) {
  struct pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLERR)) return false;
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

// Opens a printer: title is a 16-bit little-endian length followed by the text. 0 with the job's
// number in *printer; 1 when no slot is free or lp cannot be started.
SPOOL_API int32_t PC_PRINTER_OPEN(uint32_t* printer, const void* title, int32_t, int32_t) {
  if (printer == nullptr) return kFailed;
  std::string text;
  if (title != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(title);
    text.assign(reinterpret_cast<const char*>(bytes + 2), static_cast<size_t>(bytes[0] | bytes[1] << 8));
  }
  Job job{};
  if (start(text, &job) != 0) return kFailed;
  pthread_mutex_lock(&g_lock);
  if (!g_ready) {
    for (Job& slot : g_jobs) slot.fd = -1;
    g_ready = true;
  }
  uint32_t number = 0;
  for (uint32_t i = 0; i < kJobs && number == 0; ++i) {
    if (g_jobs[i].fd < 0) {
      g_jobs[i] = job;
      number = i + 1;
    }
  }
  pthread_mutex_unlock(&g_lock);
  if (number == 0) {
    close(job.fd);
    waitpid(job.child, nullptr, 0);
    return kFailed;
  }
  *printer = number;
  return kOk;
}

// Writes count bytes to the job: 0, or 1 when the handle is unknown or lp took not all of them
// (a job whose lp has gone takes nothing, and the process is not ended by SIGPIPE).
SPOOL_API int32_t PC_PRINTER_WRITE(uint32_t* printer, const void* buffer, uint32_t count) {
  if (printer == nullptr || *printer == 0 || *printer > kJobs) return kFailed;
  pthread_mutex_lock(&g_lock);
  const int fd = g_ready ? g_jobs[*printer - 1].fd : -1;
  pthread_mutex_unlock(&g_lock);
  if (fd < 0) return kFailed;
  sigset_t pipe_signal;
  sigset_t old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  bool broken = false;
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  if (broken) {
    struct timespec none {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (done == count) return kOk;
  note_short(*printer, fd);
  return kFailed;
}

// Ends the job's input and waits for lp: 0, or 1 for an unknown handle, a job lp did not take
// whole or a failed lp.
SPOOL_API int32_t PC_PRINTER_CLOSE(uint32_t* printer) {
  Job job{};
  if (!take(printer, &job)) return kFailed;
  if (left_unread(job.fd)) job.short_job = true;
  close(job.fd);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(job.child, &status, 0);
  } while (r < 0 && errno == EINTR);
  *printer = 0;
  const bool printed = r == job.child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return printed && !job.short_job ? kOk : kFailed;
}
