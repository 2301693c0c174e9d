// The service manager of ORQTCP2 through systemctl. See orqsvc.h.
#include "regdaemon/orqsvc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "regdaemon/orqtcp2.h"
#include "regdaemon/orqunit.h"

extern char** environ;

namespace {

std::string setting_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string systemctl() { return setting_or("ORQTCP2_SYSTEMCTL", "systemctl"); }

// A refusal of the file system is the manager's "access denied"; everything else keeps its errno.
int file_failure(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? kServiceAccessDenied : -error;
}

// Runs the manager's command with arguments, its standard input empty, its standard output into
// *out when out is given (else shared with ours), the default signal mask (the daemon blocks
// SIGTERM and SIGHUP from its start). 0, the errno negated when it could not be started, or
// 256 + its exit status (384 + the signal that killed it).
int run(const std::vector<std::string>& arguments, std::string* out) {
  const std::string command = systemctl();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (out && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -errno;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::fflush(stdout);
  pid_t child = -1;
  const int started =
      ::posix_spawnp(&child, command.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (out) ::close(pipe_fds[1]);
  if (started != 0) {
    if (out) ::close(pipe_fds[0]);
    return -started;
  }
  if (out) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) {
        out->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? 0 : kServiceCommandBase + WEXITSTATUS(status);
  return kServiceCommandBase + 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The value of key in "Key=Value" lines; empty when absent.
std::string property(std::string_view lines, std::string_view key) {
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return std::string(trimmed(line.substr(key.size() + 1)));
    at = end + 1;
  }
  return {};
}

bool named_like_the_unit(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash != std::string::npos && path.compare(slash + 1, std::string::npos, kUnitName) == 0;
}

// The program's path as one quoted word of ExecStart: specifiers (%) and variables ($) doubled,
// backslash and double quote escaped.
std::string quoted_for_unit(const std::string& program) {
  std::string word = "\"";
  for (char c : program) {
    if (c == '%' || c == '$') word += c;
    if (c == '\\' || c == '"') word += '\\';
    word += c;
  }
  return word + "\"";
}

}  // namespace

bool svc_manager_present() {
  std::string out;
  const int rc = run({"is-system-running"}, &out);
  if (rc < 0) return false;  // no command
  const std::string_view first = trimmed(std::string_view(out).substr(0, out.find('\n')));
  return !first.empty() && first != "offline";
}

int svc_query(UnitState* state) {
  std::string out;
  const int rc = run({"show", "--property=LoadState,ActiveState,FragmentPath", kUnitName}, &out);
  if (rc != 0) return rc;
  const std::string load = property(out, "LoadState");
  const std::string active = property(out, "ActiveState");
  *state = UnitState{};
  state->known = !load.empty() && load != "not-found";
  state->fragment = property(out, "FragmentPath");
  if (active == "active" || active == "reloading") {
    state->running = true;
    state->state = 4;
  } else if (active == "activating") {
    state->running = true;
    state->state = 2;
  } else if (active == "deactivating") {
    state->running = true;
    state->state = 3;
  }
  return 0;
}

int svc_command(const char* verb) {
  std::vector<std::string> arguments = {"--no-ask-password", verb};
  if (std::strcmp(verb, "daemon-reload") != 0) arguments.push_back(kUnitName);
  return run(arguments, nullptr);
}

std::string svc_unit_dir() { return setting_or("ORQTCP2_UNIT_DIR", "/etc/systemd/system"); }

std::string svc_unit_path() { return svc_unit_dir() + "/" + kUnitName; }

int svc_unit_dir_access() {
  if (::faccessat(AT_FDCWD, svc_unit_dir().c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return file_failure(errno);
  return 0;
}

// The file is written whole under a temporary name and then linked to its own name, which fails
// when that name exists: the manager never reads half a unit, and an existing unit is kept.
int svc_write_unit(const std::string& text) {
  std::string temporary = svc_unit_dir() + "/.orqtcp2.service.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return file_failure(errno);
  int rc = 0;
  size_t done = 0;
  while (rc == 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      rc = file_failure(errno);
    }
  }
  // The manager and systemctl's readers need to read the unit; it holds nothing secret.
  if (rc == 0 && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) rc = file_failure(errno);
  if (::close(fd) != 0 && rc == 0) rc = file_failure(errno);
  if (rc == 0 && ::link(temporary.c_str(), svc_unit_path().c_str()) != 0)
    rc = errno == EEXIST ? kServiceExists : file_failure(errno);
  ::unlink(temporary.c_str());
  return rc;
}

int svc_remove_unit(const UnitState& state) {
  std::vector<std::string> files = {svc_unit_path()};
  if (named_like_the_unit(state.fragment) && state.fragment != files[0])
    files.push_back(state.fragment);
  for (const std::string& file : files) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return file_failure(errno);
  }
  return 0;
}

std::string svc_unit_text(const std::string& program, bool debug) {
  if (program.find('\n') != std::string::npos || program.empty()) return {};
  std::string text = kShippedUnit;
  const std::string key = "\nExecStart=";
  const size_t line = text.find(key);
  if (line == std::string::npos) return {};
  const size_t start = line + key.size();
  const size_t blank = text.find_first_of(" \n", start);
  text.replace(start, blank - start, quoted_for_unit(program));
  if (debug) text.insert(text.find('\n', start), " -d");
  return text;
}

bool svc_started_by_manager() {
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if (notify && *notify) return true;
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation && *invocation && ::getppid() == 1;
}
