// The run time's event-log records: their form, the terminal check, the init and tidy hooks, and
// whole processes that end in a run-time error or meet an unknown system error, with their standard
// error stream on a pipe or on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rts/core/owerrno.h"
#include "rts/core/owevtlog.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "testing/eventlog_file.h"

namespace {

using testing::ExitedWithCode;

const std::string kIdentity = "Veltranique Corvane 5.0 RTS";

std::string real_path(const char* path) {
  char out[PATH_MAX];
  return realpath(path, out) ? out : "";
}

// Every LF made CR LF: how a record shows a text whose lines end in LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class EventLog : public EventLogFileTest {
 protected:
  void TearDown() override {
    owevtlog_sys = owevtlog_sys_default;
    EventLogFileTest::TearDown();
  }
};

// ---- Records written in this process --------------------------------------------------------

struct LineEndCase {
  const char* text;
  const char* shown;
};

TEST_F(EventLog, RecordStartsWithTheExecutableAndEndsLinesWithCrLf) {
  const std::string prefix = kIdentity + " information: " + real_path("/proc/self/exe") + "\r\n";
  for (const LineEndCase& c : {LineEndCase{"a\nb", "a\r\nb"}, LineEndCase{"a\rb", "a\r\nb"},
                               LineEndCase{"a\r\nb", "a\r\nb"}, LineEndCase{"\n\r", "\r\n\r\n"},
                               LineEndCase{"\r\r\n", "\r\n\r\n"}, LineEndCase{"x\r", "x\r\n"},
                               LineEndCase{"", ""}}) {
    unlink(log_.c_str());
    ASSERT_EQ(ow_evtlog_write(c.text, kEventLogInfo), 0);
    EXPECT_EQ(log(), prefix + c.shown + "\n") << testing::PrintToString(std::string(c.text));
  }
}

TEST_F(EventLog, WriteLeavesErrnoAndFailsWithoutAPlace) {
  setenv("ZK_EVENTLOG", (dir_ + "/missing/events.log").c_str(), 1);
  errno = EPIPE;
  EXPECT_EQ(ow_evtlog_write("x", kEventLogError), -1);
  EXPECT_EQ(errno, EPIPE);
}

// A terminal on the standard error stream means a person sees the error: nothing is logged.
TEST_F(EventLog, ErrorEventOnlyWithoutATerminal) {
  owevtlog_sys.isatty = [](int fd) { return fd == STDERR_FILENO ? 1 : 0; };
  EXPECT_EQ(ow_evtlog_error_event("shown\n"), 0);
  EXPECT_FALSE(log_exists());
  owevtlog_sys.isatty = [](int) { return 0; };
  EXPECT_EQ(ow_evtlog_error_proc("logged\n", 0), -1) << "the procedures after it must still run";
  EXPECT_THAT(log(), testing::EndsWith(" error: " + real_path("/proc/self/exe") + "\r\nlogged\r\n\n"));
}

TEST_F(EventLog, InitInstallsOnlyWithTheTunableAndTidyRemoves) {
  rt_config_block.os_error_log = 0;
  ow_evtlog_init();
  EXPECT_EQ(ow_oserr_hook, nullptr);
  rt_config_block.os_error_log = 1;
  ow_evtlog_init();
  EXPECT_EQ(ow_oserr_hook, &ow_evtlog_oserr_hook);
  ow_oserr_map(9999);
  EXPECT_EQ(log(), kIdentity + " warning: " + real_path("/proc/self/exe") +
                       "\r\n\r\nGetLastError() returned 9999\r\n\n");
  ow_evtlog_tidy(nullptr);
  EXPECT_EQ(ow_oserr_hook, nullptr);
  // The error procedure went with it: a later error writes no record.
  owevtlog_sys.isatty = [](int) { return 0; };
  unlink(log_.c_str());
  EXPECT_EXIT(zKt_execerr(173), ExitedWithCode(32), "");
  EXPECT_FALSE(log_exists());
}

TEST_F(EventLog, PostFailureIsInternalError200) {
  EXPECT_EXIT(
      {
        rt_config_block.os_error_log = 1;
        owevtlog_sys.post_error_proc = [](int, cbl_error_proc_t) -> void* { return nullptr; };
        ow_evtlog_init();
      },
      ExitedWithCode(32), testing::HasSubstr("(in owevtlog.c:5.0.0, line 234)"));
}

// ---- Whole processes ------------------------------------------------------------------------

struct ProbeRun {
  int exit_code = -1;
  std::string output;  // the standard error stream (and, on a terminal, the standard output)
};

std::string drain(int fd) {
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void exec_probe(const char* mode) {
  execl(ZK_EVTLOG_PROBE, ZK_EVTLOG_PROBE, mode, static_cast<char*>(nullptr));
  _exit(127);
}

// Reads what the probe writes until its side closes (on a terminal, until EIO), then its exit.
ProbeRun finish(pid_t pid, int fd) {
  ProbeRun run;
  run.output = drain(fd);
  close(fd);
  run.exit_code = wait_exit(pid);
  return run;
}

ProbeRun run_on_pipe(const char* mode) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    exec_probe(mode);
  }
  close(fds[1]);
  return finish(pid, fds[0]);
}

ProbeRun run_on_terminal(const char* mode) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) exec_probe(mode);
  return finish(pid, master);
}

class EventLogProcess : public EventLog {
 protected:
  void configure(bool log_errors) {
    const std::string cfg = dir_ + "/zk.cfg";
    std::ofstream(cfg) << (log_errors ? "set os_error_log = true\n" : "set os_error_log = false\n");
    setenv("COBCONFIG_", cfg.c_str(), 1);
  }
  // A record as written: shown is the text with its line ends already made CR LF.
  std::string record(const char* kind, const std::string& shown) const {
    return kIdentity + " " + kind + ": " + real_path(ZK_EVTLOG_PROBE) + "\r\n" + shown + "\n";
  }
};

TEST_F(EventLogProcess, TunableOffLogsNothing) {
  configure(false);
  EXPECT_EQ(run_on_pipe("error").exit_code, 32);
  EXPECT_EQ(run_on_pipe("oserr").exit_code, 0);
  EXPECT_FALSE(log_exists());
}

TEST_F(EventLogProcess, ErrorWithoutATerminalIsOneRecordOfTheMessage) {
  configure(true);
  const ProbeRun run = run_on_pipe("error");
  EXPECT_EQ(run.exit_code, 32);
  ASSERT_THAT(run.output, testing::HasSubstr("error code: 173"));
  // The procedures get the message without the blank line the display adds after it.
  ASSERT_THAT(run.output, testing::EndsWith("\n\n"));
  EXPECT_EQ(log(), record("error", crlf(run.output.substr(0, run.output.size() - 2))));
}

TEST_F(EventLogProcess, UnknownSystemErrorIsAWarning) {
  configure(true);
  EXPECT_EQ(run_on_pipe("oserr").exit_code, 0);
  EXPECT_EQ(log(), record("warning", "\r\nGetLastError() returned 9999\r\n"));
}

TEST_F(EventLogProcess, AfterTidyNothingIsLogged) {
  configure(true);
  EXPECT_EQ(run_on_pipe("tidy").exit_code, 0);
  EXPECT_FALSE(log_exists());
}

// On a terminal the error is only displayed; the warning does not depend on the terminal.
TEST_F(EventLogProcess, ErrorOnATerminalIsNotLogged) {
  configure(true);
  const ProbeRun run = run_on_terminal("error");
  EXPECT_EQ(run.exit_code, 32);
  EXPECT_THAT(run.output, testing::HasSubstr("error code: 173"));
  EXPECT_FALSE(log_exists());
  EXPECT_EQ(run_on_terminal("oserr").exit_code, 0);
  EXPECT_EQ(log(), record("warning", "\r\nGetLastError() returned 9999\r\n"));
}

}  // namespace
