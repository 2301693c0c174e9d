// The pipe driver. See owpipefs.h.
#include "rts/io/owpipefs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/io/owpipesig.h"

// Runs a shell command behind the file switch's open, read, write and close slots. A claimed name
// is checked against the open mode, then the command is started by ow_spawn_piped, whose two kept
// descriptors and child id go into the handle. Reads and writes loop in ow_read_full and
// ow_write_pipe, and closing ends both pipes before the child is reaped. Registration must come
// first; the node it returns is held here until the tidy hook gives it back.
extern char** environ;

RT_MODULE_VERSION("owpipefs");

namespace {

constexpr uint16_t kTagHandle = 10032;
constexpr int32_t kPriority = 31;
constexpr int32_t kErrorNoMemory = 20;
constexpr int32_t kErrorBadMode = 26;

constinit FsDriverNode* g_node = nullptr;
int driver_word = 0;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

PipeHandle* pipe_of(FsHandle* h) { return reinterpret_cast<PipeHandle*>(h); }

// Storing -1 makes a second call on the same descriptor do nothing, so cleanup may run at any
// stage.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

FsHandle* pipe_match(FsHandle* handle, const char* directory) {
  if (directory == nullptr || (directory[0] != '<' && directory[0] != '>' && directory[0] != '|')) {
    return nullptr;
  }
  handle->ops = &owpipefs_ops;
  handle->data = &driver_word;
  return handle;
}

int pipe_release(FsHandle* handle) {
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

int pipe_stat(FsHandle*, const char*, FsStatInfo*) { return kOsNotFound; }

FsHandle* pipe_open(FsHandle*, const char* name, uint32_t mode, int32_t* error) {
  *error = kOsNotFound;
  // Any first character but "<" and ">" counts as both directions; pipe_match is what limits the
  // third case to "|".
  const uint32_t direction = name[0] == '<'   ? kPipeRead
                             : name[0] == '>' ? kPipeWrite
                                              : kPipeRead | kPipeWrite;
  // The access must match exactly: ">cmd" opened for both reading and writing is refused with 26.
  // The comparison needs kFsRead and kFsWrite to have the same values as kPipeRead and kPipeWrite.
  if ((mode & kFsAccessMask) != direction) {
    *error = kErrorBadMode;
    return nullptr;
  }
  const char* command = name + 1;
  while (*command == ' ') ++command;
  // The handle comes first: once the child runs, nothing may fail without an owner for it.
  auto* p = static_cast<PipeHandle*>(mm_alloc(sizeof(PipeHandle), nullptr, nullptr, 1, kTagHandle));
  if (p == nullptr) {
    *error = kErrorNoMemory;
    return nullptr;
  }
  const char* argv[] = {"/bin/sh", "-c", command, nullptr};
  int read_fd = -1;
  int write_fd = -1;
  pid_t child = -1;
  // The errno value is dropped, so the caller sees the kOsNotFound stored at the top. A command
  // the shell cannot find still opens, because the shell itself did start.
  if (ow_spawn_piped(argv, false, direction, &read_fd, &write_fd, &child) != 0) {
    mm_free(p, nullptr, 0);
    return nullptr;
  }
  p->header.ops = &owpipefs_ops;
  p->header.data = &driver_word;
  p->header.last_error = kOsOk;
  p->flags = 1;
  p->read_fd = read_fd;
  p->write_fd = write_fd;
  p->direction = direction;
  p->child = child;
  *error = kOsOk;
  return &p->header;
}

// Closes the kept ends, so that the command sees the end of its input, then waits for it.
int pipe_close(FsHandle* handle) {
  PipeHandle* p = pipe_of(handle);
  // Both ends must go before the wait: a command still writing into a full pipe would otherwise
  // block forever, and the wait with it.
  close_fd(&p->read_fd);
  close_fd(&p->write_fd);
  if (p->child > 0) ow_child_reap(p->child);
  std::memset(p, 0, sizeof *p);
  mm_free(p, nullptr, 0);
  return 0;
}

int32_t pipe_read(FsHandle* handle, void* buffer, uint32_t count) {
  PipeHandle* p = pipe_of(handle);
  // A handle without the read direction answers like the end of data and leaves last_error as it
  // was.
  if (!(p->direction & kPipeRead)) return 0;
  const int32_t n = ow_read_full(p->read_fd, buffer, count);
  p->header.last_error = n < 0 ? ow_oserr_map(errno) : kOsOk;
  return n;
}

int32_t pipe_write(FsHandle* handle, const void* buffer, uint32_t count) {
  PipeHandle* p = pipe_of(handle);
  if (!(p->direction & kPipeWrite)) return 0;
  const int32_t n = ow_write_pipe(p->write_fd, buffer, count);
  // A reader that has gone gives 0, not -1, and so is recorded as kOsOk.
  p->header.last_error = n < 0 ? ow_oserr_map(errno) : kOsOk;
  return n;
}

uint32_t pipe_seek(FsHandle* handle, uint32_t, uint32_t, uint64_t* position, int) {
  if (position) *position = ~uint64_t{0};
  handle->last_error = kOsNotFound;
  return ~uint32_t{0};
}

int pipe_unlock(FsHandle*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int all) {
  // The lock slot never grants anything, so releasing all locks has nothing to do, while releasing
  // a single range is an internal error.
  if (!all) unsupported();
  return 0;
}

int pipe_info(FsHandle* handle, FsStatInfo* info) {
  // Only the kind is filled in; the other fields keep what the caller put there.
  info->kind = kFsKindPipe;
  handle->last_error = kOsOk;
  return 0;
}

int pipe_set_size(FsHandle* handle, uint32_t, uint32_t) {
  handle->last_error = kOsNotFound;
  return -1;
}

int pipe_flush(FsHandle* handle) {
  handle->last_error = kOsNotFound;
  return -1;
}

int pipe_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

}  // namespace

constinit const FsDriverOps owpipefs_ops{
    .match = pipe_match,
    .release = pipe_release,
    .redirect = FsUnsupported<unsupported, decltype(FsDriverOps::redirect)>::call,
    .flags_of = nullptr,
    .translate = nullptr,
    .stat = pipe_stat,
    .open = pipe_open,
    .close = pipe_close,
    .read = pipe_read,
    .write = pipe_write,
    .seek = pipe_seek,
    .lock = FsUnsupported<unsupported, decltype(FsDriverOps::lock)>::call,
    .unlock = pipe_unlock,
    .info = pipe_info,
    .set_size = pipe_set_size,
    .flush = pipe_flush,
    .dir_scan = pipe_dir_scan,
    .flags = kFsDriverSystemObjects | kFsDriverNoFallThrough,
};

int ow_spawn_piped(const char* const* argv, bool search_path, uint32_t direction, int* read_fd,
                   int* write_fd, pid_t* child) {
  int out[2] = {-1, -1};  // the child's standard output: it writes [1], we read [0]
  int in[2] = {-1, -1};   // the child's standard input: it reads [0], we write [1]
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &in[0], &in[1]}) close_fd(fd);
  };
  if (((direction & kPipeRead) && pipe2(out, O_CLOEXEC) != 0) ||
      ((direction & kPipeWrite) && pipe2(in, O_CLOEXEC) != 0)) {
    // The closes below may change errno, so it is saved first. If the second pipe fails, the first
    // is already open and is closed here.
    const int e = errno;
    close_all();
    return e;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    close_all();
    return rc;
  }
  // dup2 clears close-on-exec on the copy only: the child keeps its two ends and nothing else.
  if (direction & kPipeRead) rc = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (rc == 0 && (direction & kPipeWrite)) {
    rc = posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  }
  pid_t pid = -1;
  if (rc == 0) {
    char* const* args = const_cast<char* const*>(argv);
    // The spawn calls return their error value instead of setting errno, so rc is passed on as it
    // is.
    rc = search_path ? posix_spawnp(&pid, argv[0], &actions, nullptr, args, environ)
                     : posix_spawn(&pid, argv[0], &actions, nullptr, args, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    return rc;
  }
  // The parent must drop the child's ends: with out[1] open here a read would never see the end of
  // data, and with in[0] open a write to a finished child would not get EPIPE.
  close_fd(&out[1]);
  close_fd(&in[0]);
  *read_fd = out[0];
  *write_fd = in[1];
  *child = pid;
  return 0;
}

int ow_child_reap(pid_t child) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  // This is the raw wait status, not the exit code: a child that exits with 3 gives 768, to be
  // decoded with WEXITSTATUS.
  return r == child ? status : -1;
}

int32_t ow_read_full(int fd, void* buffer, uint32_t count) {
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  // A pipe may hand over less than asked. For count 10, reads of 4 and 6 bring done to 4, then 10;
  // if the data end after the first, 4 is returned.
  while (done < count) {
    const ssize_t n = read(fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t ow_write_pipe(int fd, const void* buffer, uint32_t count) {
  PipeSignalBlock block(true);
  const auto* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      // Must be noted before returning, since the destructor of block takes the pending SIGPIPE
      // off only then. The result is 0 even when earlier rounds wrote something: 6 of 10 bytes and
      // then EPIPE still gives 0.
      block.raised();
      errno = 0;
      return 0;
    }
    if (n < 0) return -1;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

bool ow_pipe_left_unread(int write_fd) {
  // A pipe without readers reports an error condition to its writers.
  struct pollfd p{write_fd, POLLOUT, 0};
  // The zero timeout makes this a check that never waits.
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLERR)) return false;
  int unread = 0;
  return ioctl(write_fd, FIONREAD, &unread) == 0 && unread > 0;
}

void owpipefs_init() { g_node = rt_fsys_register(&owpipefs_ops, kPriority); }

void owpipefs_tidy(ThreadContext*) {
  if (g_node) rt_fsys_deregister(g_node);
  g_node = nullptr;
}
