// The fault finder. See ffgen.h.
#include "rts/core/ffgen.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cobexit.h"
#include "cobinit.h"
#include "cobinstal.h"
#include "cobrunit.h"
#include "rts/core/cobenv.h"
#include "rts/core/evhffnd.h"
#include "rts/core/owlaunch.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/rtsvarea.h"

extern char** environ;

RT_MODULE_VERSION("ffgen");

int (*ff_error_hook)(ThreadContext* ctx, int error, int stop) = nullptr;

namespace {

constexpr char kMagic[8] = {'F', 'l', 't', 'F', 'n', 'd', '0', '1'};
constexpr const char* kEventVariable = "COBQNTR_EVENT_FLTFND";
enum : int { kOk = 0, kRunning = 166, kNoProgram = 200 };

// Offsets in the information block.
enum : size_t {
  kInfoMagic = 0,
  kInfoFlags = 8,
  kInfoKeyBlocks = 16,
  kInfoActive = 24,
  kInfoCancelled = 32,
  kInfoHistory = 40,
  kInfoOpenFiles = 48,
  kInfoDataWord = 56,
  kInfoErrorStatus = 64,
  kInfoTunables = 72,
  kInfoTunableCount = 80,
  kInfoConfig = 88,
  kInfoConfigSize = 96,
  kInfoChecksum = 100,
};
static_assert(kInfoChecksum + 4 == kFfInfoSize);

// Written at init (the block, the path) and by the one running launch (the status block).
struct FaultFinderState {
  alignas(8) unsigned char info[kFfInfoSize] = {};
  FfErrorStatus status{};
  char path[4096] = {};
  std::atomic<bool> running{false};
  std::atomic<bool> launched{false};  // the launch an explicit stop made: the reset skips its own
  // Launched programs not yet reaped: reaped by the next launch or the tidy.
  LaunchedList unreaped{};
};
FaultFinderState g_ff;

void put32(size_t at, uint32_t v) { std::memcpy(g_ff.info + at, &v, 4); }
void put_address(size_t at, const void* p) { std::memcpy(g_ff.info + at, &p, sizeof p); }

void info_fill() {
  std::memset(g_ff.info, 0, sizeof g_ff.info);
  std::memcpy(g_ff.info + kInfoMagic, kMagic, sizeof kMagic);
  put32(kInfoFlags, 0x01);
  put_address(kInfoKeyBlocks,
              rt_context_key.record ? static_cast<const void*>(&rt_context_key.record->first) : nullptr);
  ProgramRecord** active = nullptr;
  ProgramRecord** cancelled = nullptr;
  rt_savarea_list_heads(&active, &cancelled);
  put_address(kInfoActive, active);
  put_address(kInfoCancelled, cancelled);
  put_address(kInfoHistory, ev_history_cell());
  put_address(kInfoOpenFiles, ev_open_files_cell());
  put_address(kInfoDataWord, &_zKinit);
  put_address(kInfoErrorStatus, &g_ff.status);
  int count = 0;
  const TunableRecord* const* table = rt_tunables_table(&count);
  put_address(kInfoTunables, table);
  put32(kInfoTunableCount, static_cast<uint32_t>(count));
  put_address(kInfoConfig, &rt_config_block);
  put32(kInfoConfigSize, kFfRecordsInfo);
  uint32_t sum = 0;
  for (size_t i = 0; i < kInfoChecksum; ++i) sum += g_ff.info[i];
  put32(kInfoChecksum, sum);
}

void signal_state_store(int value) { g_ff.status.extra = value; }

bool configured() {
  const RtsConfigBlock& b = rt_config_block;
  return b.faultfind_level != 0 || b.faultfind_config != 0 ||
         rt_tunable_text(&b, rt_tunable_find("faultfind_outfile")) != nullptr;
}

// Waits until cobfltd writes to (or closes) the pipe, or ends.
void answer_wait(int read_end, pid_t pid) {
  int pidfd = ow_pidfd_open(pid);
  struct pollfd fds[2] = {{read_end, POLLIN, 0}, {pidfd, POLLIN, 0}};
  int rc;
  do {
    rc = poll(fds, pidfd >= 0 ? 2 : 1, -1);
  } while (rc < 0 && errno == EINTR);
  const bool ended = pidfd >= 0 && rc > 0 && (fds[1].revents & POLLIN);
  if (pidfd >= 0) close(pidfd);
  int status;
  // A program that has ended is reaped now. One that signalled goes on inspecting on its own, and
  // one that closed the pipe may still be ending: either is reaped once it has ended.
  if (ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  if (waitpid(pid, &status, WNOHANG) != 0) return;
  ow_launched_keep(&g_ff.unreaped, pid);
}

int launch(ThreadContext* ctx, int error) {
  if (!g_ff.path[0]) return kNoProgram;
  g_ff.status.error = error;
  g_ff.status.context = ctx;
  if (EvList* history = *ev_history_cell()) {
    g_ff.status.event_count = history->count;
    g_ff.status.current_event = history->count;
  }
  const uint32_t pid = static_cast<uint32_t>(getpid());
  std::vector<std::string> words;
  ff_arguments(g_ff.path, pid, &words);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  ow_launched_reap_ended(&g_ff.unreaped);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return kNoProgram;
  std::string variable = std::string(kEventVariable) + "=" + std::to_string(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end is close-on-exec: cobfltd alone inherits it.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], pipe_fds[1]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t child = -1;
  int rc;
  {
    cob_env_hold();
    std::vector<char*> env;
    const size_t name_length = std::strlen(kEventVariable);
    for (char** e = environ; e && *e; ++e) {
      if (std::strncmp(*e, kEventVariable, name_length) == 0 && (*e)[name_length] == '=') continue;
      env.push_back(*e);
    }
    env.push_back(variable.data());
    env.push_back(nullptr);
    // cobfltd reads this process's memory.
    rc = ow_spawn_tracer(&child, g_ff.path, &actions, &attr, argv.data(), env.data());
    cob_env_release();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return kNoProgram;
  }
  answer_wait(pipe_fds[0], child);
  close(pipe_fds[0]);
  return kOk;
}

int hook(ThreadContext* ctx, int error, int stop) {
  // The reset that follows an explicit stop's own error does not launch a second time.
  if (!stop && g_ff.launched.exchange(false)) return kOk;
  return ff_launch(ctx, error, stop);
}

}  // namespace

const unsigned char* ff_info_block() { return g_ff.info; }

const char* ff_hex8(uint32_t value) {
  // One buffer per thread, so that concurrent callers do not write each other's digits.
  static thread_local char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}
const FfErrorStatus* ff_error_status() { return &g_ff.status; }

void ff_arguments(const char* path, uint32_t pid, std::vector<std::string>* words) {
  words->push_back(path);
  words->push_back("-r");
  if (int32_t config = rt_config_block.faultfind_config) {
    words->push_back("-s");
    words->push_back(std::to_string(config));
  }
  const char* out = rt_tunable_text(&rt_config_block, rt_tunable_find("faultfind_outfile"));
  if (out && *out) {
    std::string name;
    if (out[0] == '>' && out[1] == '>') {
      words->push_back("-F");
      name = out + 2;
    } else {
      words->push_back("-f");
      name = out[0] == '>' ? out + 1 : out;
    }
    // Only the first "%p" is the process id; any other "%" stays as text.
    size_t at = name.find("%p");
    if (at != std::string::npos) name.replace(at, 2, std::to_string(pid));
    words->push_back(name);
  }
  words->push_back(std::to_string(pid));
}

int ff_launch(ThreadContext* ctx, int error, int stop) {
  if (g_ff.running.exchange(true)) return kRunning;
  int status = launch(ctx, error);
  g_ff.running.store(false);
  if (stop) {
    if (error == 0) cobexit(0);
    g_ff.launched.store(true);
    zKt_execerr(error);
  }
  return status;
}

void ff_program_set(const char* path) {
  std::snprintf(g_ff.path, sizeof g_ff.path, "%s", path ? path : "");
}

void ff_init() {
  info_fill();
  ff_signal_state_set = signal_state_store;
  if (!configured()) return;
  if (const char* found = rt_cobdir_find_file("cobfltd", nullptr, 0)) ff_program_set(found);
  if (g_ff.path[0]) ff_error_hook = hook;
}

void ff_tidy(ThreadContext*) {
  if (!g_ff.running.load()) ow_launched_reap_ended(&g_ff.unreaped);
  ff_error_hook = nullptr;
  ff_signal_state_set = nullptr;
  g_ff.path[0] = '\0';
}
