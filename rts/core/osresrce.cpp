// Run units as processes. See osresrce.h.
#include "rts/core/osresrce.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "rts/core/cobenv.h"
#include "rts/core/owmfm.h"
#include "rts/core/owossp.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtresrce.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/screen/shroute.h"

extern char** environ;

RT_MODULE_VERSION("osresrce");

namespace {

// Header words and entry fields.
constexpr uint32_t kUsed = 0;
constexpr uint32_t kFree = 4;
constexpr uint32_t kNever = 8;
constexpr uint32_t kCount = 12;
constexpr uint32_t kMax = 16;
constexpr uint32_t kFirstEntry = 20;
constexpr uint32_t kEntries = kRunUnitEntries;
constexpr uint32_t kEntrySize = 24;
constexpr uint32_t kTableSize = kFirstEntry + kEntries * kEntrySize;
static_assert(kTableSize == kRunUnitTableSize);
constexpr uint32_t kNext = 0;
constexpr uint32_t kPrev = 4;
constexpr uint32_t kRunUnit = 8;
constexpr uint32_t kPid = 12;
constexpr uint32_t kState = 16;
constexpr uint32_t kHandover = 20;
constexpr uint32_t kLive = 1;

enum : int {
  kOk = 0,
  kNoMemory = 105,
  kAborted = 115,
  kNotFound = 173,
  kEmpty = 181,
  kNoLauncher = 198,
  kFailed = 200,
};

// Written by registration (init 24), then read; the table is used under its lock.
struct RunUnitState {
  OsCritSec lock;  // the process's half of the table lock
  bool lock_made = false;
  OwMappedFile table;
  bool usable = false;  // the table is open and may be used
  char path[256] = {};
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> override_id{0};
};
RunUnitState g_ru;

void table_format(unsigned char* base, size_t, void*) {
  const uint32_t header[5] = {0, 0, kFirstEntry, 0, kEntries};
  std::memcpy(base, header, sizeof header);
}

class TableLock {
 public:
  TableLock() {
    ow_cs_enter(&g_ru.lock);
    if (!ow_mfm_lock(&g_ru.table)) {
      ow_cs_leave(&g_ru.lock);
      rt_internal_error(200, 0, nullptr, nullptr, 0);
    }
  }
  ~TableLock() {
    ow_mfm_unlock(&g_ru.table);
    ow_cs_leave(&g_ru.lock);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

}  // namespace

// --- The table's entries ---------------------------------------------------------------------

uint32_t RunUnitTable::get(uint32_t offset) const {
  uint32_t v;
  std::memcpy(&v, base_ + offset, 4);
  return v;
}
void RunUnitTable::put(uint32_t offset, uint32_t v) { std::memcpy(base_ + offset, &v, 4); }

bool RunUnitTable::entry_ok(uint32_t offset) {
  return offset >= kFirstEntry && offset < kTableSize && (offset - kFirstEntry) % kEntrySize == 0;
}

uint32_t RunUnitTable::find(uint32_t pid) const {
  uint32_t at = get(kUsed);
  for (uint32_t steps = 0; steps < kEntries && entry_ok(at); ++steps) {
    if (get(at + kPid) == pid) return at;
    at = get(at + kNext);
  }
  return 0;
}

void RunUnitTable::unlink(uint32_t at) {
  uint32_t next = get(at + kNext), prev = get(at + kPrev);
  if (entry_ok(prev)) put(prev + kNext, entry_ok(next) ? next : 0);
  else put(kUsed, entry_ok(next) ? next : 0);
  if (entry_ok(next)) put(next + kPrev, entry_ok(prev) ? prev : 0);
  std::memset(base_ + at, 0, kEntrySize);
  put(at + kNext, entry_ok(get(kFree)) ? get(kFree) : 0);
  put(kFree, at);
  uint32_t count = get(kCount);
  put(kCount, count ? count - 1 : 0);
}

// The count becomes the number of entries kept: a process ended between a change of the list and
// its count leaves the count wrong, and a count too high would refuse every new entry.
void RunUnitTable::reap() {
  uint32_t at = get(kUsed);
  uint32_t kept = 0;
  for (uint32_t steps = 0; steps < kEntries && entry_ok(at); ++steps) {
    uint32_t next = get(at + kNext);
    if (!ow_process_alive(get(at + kPid))) unlink(at);
    else ++kept;
    at = next;
  }
  put(kCount, kept);
}

uint32_t RunUnitTable::take() {
  auto take_one = [this]() -> uint32_t {
    if (get(kCount) >= kEntries) return 0;
    uint32_t at = get(kFree);
    if (entry_ok(at)) {
      uint32_t next = get(at + kNext);
      put(kFree, entry_ok(next) ? next : 0);
      return at;
    }
    at = get(kNever);
    if (!entry_ok(at)) return 0;
    put(kNever, at + kEntrySize);
    return at;
  };
  uint32_t at = take_one();
  if (!at) {
    reap();
    at = take_one();
  }
  if (!at) return 0;
  uint32_t head = get(kUsed);
  put(at + kNext, entry_ok(head) ? head : 0);
  put(at + kPrev, 0);
  if (entry_ok(head)) put(head + kPrev, at);
  put(kUsed, at);
  put(kCount, get(kCount) + 1);
  return at;
}

bool RunUnitTable::room() {
  if (get(kCount) < kEntries && (entry_ok(get(kFree)) || entry_ok(get(kNever)))) return true;
  reap();
  return get(kCount) < kEntries && (entry_ok(get(kFree)) || entry_ok(get(kNever)));
}

bool RunUnitTable::set(uint32_t pid, uint32_t run_unit, int32_t handover) {
  uint32_t at = find(pid);
  if (!at) at = take();
  if (!at) return false;
  put(at + kRunUnit, run_unit);
  put(at + kPid, pid);
  put(at + kState, kLive);
  put(at + kHandover, static_cast<uint32_t>(handover));
  return true;
}

namespace {

// The mapped table; use it under the table lock only.
RunUnitTable table() { return RunUnitTable(g_ru.table.base); }

// The program as found for a first word: with a directory as written, a bare name along PATH.
// elf: the file must start with the ELF signature.
bool executable_file(const char* path, bool elf) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, X_OK) != 0) return false;
  if (!elf) return true;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char magic[4] = {};
  size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  return n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Searches name as execvp does: a name with "/" as written, else each PATH element (an empty
// element, which execvp reads as the current directory, is skipped: a command never runs a file
// only because it lies in the current directory).
bool program_search(const char* name, bool elf, std::string* out) {
  if (!*name) return false;
  if (std::strchr(name, '/')) {
    if (!executable_file(name, elf)) return false;
    *out = name;
    return true;
  }
  const char* path = std::getenv("PATH");
  if (!path) path = "/bin:/usr/bin";
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n > 0) {
      std::string candidate(p, n);
      candidate += '/';
      candidate += name;
      if (executable_file(candidate.c_str(), elf)) {
        *out = candidate;
        return true;
      }
    }
    if (!end) return false;
    p = end + 1;
  }
}

// The environment block ("NAME=VALUE" strings ended by an empty one) as an array.
std::vector<char*> environment_array(const char* block) {
  std::vector<char*> env;
  for (const char* p = block; *p; p += std::strlen(p) + 1) env.push_back(const_cast<char*>(p));
  env.push_back(nullptr);
  return env;
}

// Switch bit 0x08 of the start: bit 0 of the first switch byte, restored afterwards.
class SwitchBit {
 public:
  explicit SwitchBit(bool on) : on_(on) {
    if (!on_) return;
    saved_ = rt_config_block.cobol_switch[0];
    rt_config_block.cobol_switch[0] = static_cast<uint8_t>(saved_ | 0x01);
  }
  ~SwitchBit() { restore(); }
  void restore() {
    if (on_) rt_config_block.cobol_switch[0] = saved_;
    on_ = false;
  }

 private:
  bool on_;
  uint8_t saved_ = 0;
};

// Starts path as posix_spawn does (keep_fd inherited, the directory changed), with the child traced
// by the calling thread: it stops at its start (SIGTRAP after exec) for the caller, its debugger,
// which goes on with ptrace and waitpid. Answers 0 with *pid, or the errno of the failed start.
// Between fork and exec the child makes only async-signal-safe calls.
int traced_spawn(pid_t* pid, const char* path, int keep_fd, const char* directory,
                 char* const* argv, char* const* envp) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return e;
  }
  if (child == 0) {
    int e = 0;
    if (keep_fd >= 0 && fcntl(keep_fd, F_SETFD, 0) != 0) e = errno;
    if (!e && directory && *directory && chdir(directory) != 0) e = errno;
    if (!e && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) e = errno;
    if (!e) {
      execve(path, argv, envp);
      e = errno;
    }
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return e ? e : ENOEXEC;
  }
  *pid = child;
  return 0;
}

// Starts are made one at a time, so that one start's switch bit never shows in another's
// hand-over nor stays set. Guards the children started without waiting too.
std::mutex g_exec_mutex;
std::vector<pid_t> g_unwaited;

// Reaps the children started without waiting that have ended, and frees the table entries they
// left (one that is not a COBOL program, or died, never removes its own). Holds g_exec_mutex.
void reap_unwaited() {
  for (size_t i = 0; i < g_unwaited.size();) {
    const pid_t pid = g_unwaited[i];
    // Only an end is taken: a child started for debugging stops for its debugger, whose wait must
    // still see the stop.
    siginfo_t info{};
    const int w = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    const bool ended = info.si_pid == pid && (info.si_code == CLD_EXITED ||
                                              info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
    if ((w == 0 && !ended) || (w < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    if (ended) {
      int status;
      waitpid(pid, &status, WNOHANG);
    }
    if (g_ru.usable) {
      TableLock hold;
      RunUnitTable t = table();
      if (uint32_t at = t.find(static_cast<uint32_t>(pid))) t.unlink(at);
    }
    g_unwaited[i] = g_unwaited.back();
    g_unwaited.pop_back();
  }
}

// --- The start-up information ---------------------------------------------------------------

// What this process was started with, handed from parent to run unit through the hand-over block
// (provider 5: the flags, 4 bytes little-endian, then the title's bytes). Guarded by its mutex.
// Constant-initialised: the run time starts (and receives it) before dynamic initialisation when
// it is linked into a program.
constexpr size_t kTitleMax = 1024;
struct StartupInfo {
  std::mutex lock;
  uint32_t flags = 0;
  size_t title_size = 0;
  char title[kTitleMax] = {};  // title_size bytes, not ended by a null
};
constinit StartupInfo g_startup;

constexpr uint32_t kStartupProvider = 5;
constexpr uint32_t kStartupStdHandles = 0x100;  // the standard streams are the parent's
constexpr uint32_t kStartupTitleLink = 0x800;   // the title names a link: never handed on

// Whether this process holds its three standard streams.
bool holds_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) return false;
  }
  return true;
}

// The flags a child is started with: this process's own, without the link-title flag, and with
// the standard-streams flag when this process holds its streams (the child inherits them).
uint32_t startup_flags_for_child() {
  std::lock_guard<std::mutex> hold(g_startup.lock);
  uint32_t flags = g_startup.flags & ~kStartupTitleLink;
  return holds_standard_streams() ? flags | kStartupStdHandles : flags & ~kStartupStdHandles;
}

uint32_t startup_size(uint32_t) {
  std::lock_guard<std::mutex> hold(g_startup.lock);
  return static_cast<uint32_t>(4 + g_startup.title_size);
}

int startup_fill(ThreadContext*, void* destination, uint32_t length) {
  if (length < 4) return 0;
  const uint32_t flags = startup_flags_for_child();
  unsigned char* out = static_cast<unsigned char*>(destination);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(flags >> (8 * i));
  std::lock_guard<std::mutex> hold(g_startup.lock);
  const size_t n = std::min<size_t>(length - 4, g_startup.title_size);
  std::memcpy(out + 4, g_startup.title, n);
  std::memset(out + 4 + n, ' ', length - 4 - n);
  return 1;
}

int startup_receive(ThreadContext*, const void* data, uint32_t length) {
  if (length < 4) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  uint32_t flags = 0;
  for (int i = 0; i < 4; ++i) flags |= uint32_t{in[i]} << (8 * i);
  std::string title(reinterpret_cast<const char*>(in + 4), length - 4);
  os_startup_set(flags, title.c_str());
  os_startup_title_show(STDOUT_FILENO);
  return 1;
}

RtResourceProvider g_startup_provider{kStartupProvider, startup_size, startup_fill,
                                      startup_receive, nullptr};

}  // namespace

void os_startup_set(uint32_t flags, const char* title) {
  std::string kept;
  // Another process wrote it: a control character could end the terminal's title sequence and
  // start another, so none is kept.
  for (const char* p = title ? title : ""; *p && kept.size() < kTitleMax; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) kept += *p;
  }
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  std::lock_guard<std::mutex> hold(g_startup.lock);
  g_startup.flags = flags;
  g_startup.title_size = kept.size();
  std::memcpy(g_startup.title, kept.data(), kept.size());
}

uint32_t os_startup_flags() {
  std::lock_guard<std::mutex> hold(g_startup.lock);
  return g_startup.flags;
}

std::string os_startup_title() {
  std::lock_guard<std::mutex> hold(g_startup.lock);
  return std::string(g_startup.title, g_startup.title_size);
}

bool os_startup_title_show(int fd) {
  std::string title = os_startup_title();
  if (title.empty() || !ow_console_terminal(fd)) return false;
  const std::string sequence = "\033]0;" + title + "\007";
  size_t done = 0;
  while (done < sequence.size()) {
    const ssize_t n = write(fd, sequence.data() + done, sequence.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t rt_run_unit_id() {
  uint32_t id = g_ru.override_id.load(std::memory_order_acquire);
  if (!id) id = g_ru.id.load(std::memory_order_acquire);
  return id ? id : static_cast<uint32_t>(getpid());
}

void rt_run_unit_id_set(uint32_t id) { g_ru.override_id.store(id, std::memory_order_release); }

void os_run_unit_table_path(char* out, size_t size) {
  const char* seam = std::getenv("ZK_RUNUNIT_TABLE");
  if (seam && *seam) std::snprintf(out, size, "%s", seam);
  else std::snprintf(out, size, "/dev/shm/ZK_RU_MEM32_V2.%lu", static_cast<unsigned long>(geteuid()));
}

void os_split_arguments(const char* arguments, std::vector<std::string>* words) {
  const char* p = arguments ? arguments : "";
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) return;
    std::string word;
    bool quoted = false;
    for (; *p && (quoted || *p != ' '); ++p) {
      if (*p == '"') quoted = !quoted;
      else word += *p;
    }
    words->push_back(word);
  }
}

void os_run_unit_add(uint32_t process_id, int32_t handover) {
  if (!g_ru.usable) zKt_execerr(kNoMemory);
  bool done;
  {
    TableLock hold;
    done = table().set(process_id, rt_run_unit_id(), handover);
  }
  if (!done) zKt_execerr(kNoMemory);
}

int ow_exec_process(int64_t* process_id, const char* program, const char* arguments,
                    uint32_t flags, const char* environment, const char* directory) {
  if (!program || !*program) return kNotFound;
  ThreadContext* ctx = rt_thread_context();
  void*& screen = rt_context_slot(ctx, kSlotScreen);
  if (!screen) screen = rt_thread_block_get(&sh_area_key, &ctx->owner, ctx);
  // A planted or foreign table leaves this process its own run unit: it starts none.
  if (!g_ru.usable) return kNoMemory;

  std::vector<std::string> words{program};
  os_split_arguments(arguments, &words);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A relative program name is the caller's: the child changes directory before it starts.
  std::string path = program;
  if (directory && *directory && program[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + program;
  }

  std::unique_lock<std::mutex> exec(g_exec_mutex);
  reap_unwaited();
  SwitchBit bit((flags & COB_RUNUNIT_SWITCH0) != 0);
  HandoverBlock block;
  os_run_unit_handover_build(ctx, flags, &block);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The block is close-on-exec: only this child gets it, not children other threads start.
  if (block.fd >= 0) posix_spawn_file_actions_adddup2(&actions, block.fd, block.fd);
  if (directory && *directory) posix_spawn_file_actions_addchdir_np(&actions, directory);

  pid_t pid = -1;
  int rc = 0;
  bool room;
  {
    TableLock hold;
    // Checked before the spawn, so that no child runs without its entry.
    room = table().room();
    const bool traced = (flags & COB_RUNUNIT_DEBUG) != 0;
    auto start = [&](char* const* env) {
      return traced ? traced_spawn(&pid, path.c_str(), block.fd, directory, argv.data(), env)
                    : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env);
    };
    if (room && environment) {
      std::vector<char*> env = environment_array(environment);
      rc = start(env.data());
    } else if (room) {
      cob_env_hold();
      rc = start(environ);
      cob_env_release();
    }
    if (room && rc == 0) table().set(static_cast<uint32_t>(pid), rt_run_unit_id(), block.fd);
  }
  bit.restore();
  if (!room) {
    posix_spawn_file_actions_destroy(&actions);
    os_run_unit_handover_close(&block);
    exec.unlock();  // the error's tidy reaps under it
    zKt_execerr(kNoMemory);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!(flags & COB_RUNUNIT_KEEP_BLOCK) || rc != 0) os_run_unit_handover_close(&block);
  if (rc != 0) return rc == ENOENT || rc == ENOTDIR ? kNotFound : kNoMemory;

  if (!(flags & COB_RUNUNIT_WAIT)) {
    g_unwaited.push_back(pid);
    if (process_id) *process_id = static_cast<int64_t>(static_cast<int32_t>(pid));
    return kOk;
  }
  exec.unlock();
  int status = 0;
  pid_t w;
  for (;;) {
    w = waitpid(pid, &status, 0);
    if (w < 0 && errno == EINTR) continue;
    // A child started for debugging stops for this thread, its debugger; a caller that waits
    // does not debug it, so it goes on untraced (the stop at its start delivers no signal).
    if (w == pid && WIFSTOPPED(status)) {
      const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
      continue;
    }
    break;
  }
  {
    // The waited run unit had the terminal: the screen is resumed under the console lock.
    ShConsoleHold hold(ctx);
    if (hold.ctx()) sh_route_resume(ctx);
  }
  if (w < 0) return kFailed;
  {
    // A child that never registered (not a COBOL program) or died before its tidy leaves its
    // entry: it goes now, before the pid can name another process.
    TableLock hold;
    RunUnitTable t = table();
    if (uint32_t at = t.find(static_cast<uint32_t>(pid))) t.unlink(at);
  }
  if (WIFSIGNALED(status)) return kAborted;
  int code = WEXITSTATUS(status);
  return code == 32 ? kFailed : code;
}

int ow_exec_run_unit(int64_t* process_id, const char* program, const char* arguments,
                     uint32_t flags) {
  return ow_exec_process(process_id, program, arguments, flags, nullptr, nullptr);
}

int CBL_EXEC_RUN_UNIT(const char* command, int32_t length, int64_t* run_unit_id, void*,
                      uint32_t flags) {
  if (!command || length <= 0) return kEmpty;
  std::string text(command, strnlen(command, static_cast<size_t>(length)));
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return kEmpty;
  text.erase(0, start);

  char first[260];
  int used = gp_cobol_to_cname(text.c_str(), static_cast<int>(text.size()), first, sizeof first, 0);
  std::string program;
  std::string arguments;
  if (used > 0 && program_search(first, true, &program)) {
    arguments = text.substr(static_cast<size_t>(used));
  } else if (program_search(ow_is_gui_process() ? "cobrunw" : "cobrunx", false, &program)) {
    arguments = text;
  } else {
    return kNoLauncher;
  }
  int64_t pid = 0;
  int status = ow_exec_run_unit(&pid, program.c_str(), arguments.c_str(), flags);
  if (status == kOk && !(flags & COB_RUNUNIT_WAIT) && run_unit_id) *run_unit_id = pid;
  return status;
}

int CBL_CULL_RUN_UNITS() { return 0; }

int CBL_YIELD_RUN_UNIT() {
  struct timespec ms = {0, 1000000};
  while (nanosleep(&ms, &ms) != 0 && errno == EINTR) {
  }
  return 0;
}

void os_run_unit_register() {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  g_ru.id.store(pid, std::memory_order_release);
  if (!g_ru.lock_made) {
    ow_cs_init(&g_ru.lock);
    g_ru.lock_made = true;
  }
  char path[sizeof g_ru.path];
  os_run_unit_table_path(path, sizeof path);
  // A table kept from an earlier initialisation is used again while its name is the same.
  if (g_ru.table.fd >= 0 && std::strcmp(path, g_ru.path) != 0) ow_mfm_close(&g_ru.table);
  std::memcpy(g_ru.path, path, sizeof path);
  bool created = false;
  if (g_ru.table.fd < 0 && ow_mfm_open(g_ru.path, kTableSize, kTableSize, table_format, nullptr,
                                       &g_ru.table, &created) != kMfmOk) {
    return;
  }
  // A table of another shape is not ours to write.
  if (table().get(kMax) != kEntries) {
    ow_mfm_close(&g_ru.table);
    return;
  }
  g_ru.usable = true;
  TableLock hold;
  // An entry for this pid was written by the launcher when the parent stands in the table in the
  // same run unit; otherwise an ended process of this pid left it, and its run unit is not ours.
  RunUnitTable t = table();
  uint32_t at = t.find(pid);
  uint32_t parent = at ? t.find(static_cast<uint32_t>(getppid())) : 0;
  if (at && parent && t.get(parent + kRunUnit) == t.get(at + kRunUnit)) {
    g_ru.id.store(t.get(at + kRunUnit), std::memory_order_release);
    t.put(at + kState, kLive);
  } else {
    t.set(pid, rt_run_unit_id(), 0);
  }
}

void os_run_unit_receive() {
  // Registered here, late in start-up once providers can register, in the parent as in the child.
  rt_resource_register(&g_startup_provider);
  if (!g_ru.usable) return;
  int fd;
  {
    TableLock hold;
    RunUnitTable t = table();
    uint32_t at = t.find(static_cast<uint32_t>(getpid()));
    if (!at) return;
    fd = static_cast<int32_t>(t.get(at + kHandover));
    t.put(at + kHandover, 0);
  }
  if (fd <= 2) return;
  // The descriptor must be the inherited block: a memory file whose word 0 names it.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 24 || st.st_size > (1 << 30)) {
    return;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (base != MAP_FAILED) {
    uint32_t word0;
    std::memcpy(&word0, base, 4);
    const bool ours = word0 == static_cast<uint32_t>(fd);
    if (ours) rt_handover_receive(rt_thread_context(), static_cast<unsigned char*>(base), size);
    munmap(base, size);
    // Another descriptor of that number belongs to someone else and stays open.
    if (ours) close(fd);
  }
}

void os_run_unit_tidy(ThreadContext*) {
  // Not waited for: a start under way on this thread (an error raised inside it) keeps it.
  if (g_exec_mutex.try_lock()) {
    reap_unwaited();
    g_exec_mutex.unlock();
  }
  if (!g_ru.usable) return;
  {
    TableLock hold;
    RunUnitTable t = table();
    if (uint32_t at = t.find(static_cast<uint32_t>(getpid()))) t.unlink(at);
  }
  // The table stays open and mapped for a later initialisation of this process (hosts tidy and
  // initialise again); the kernel closes it when the process ends. The entry is what others see.
  g_ru.usable = false;
}
