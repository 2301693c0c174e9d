// The core-dump launcher with the cobpmdx stand-in as a real child: its argument words, its
// answers by what the child does, the start-up reason without the user's object, no program, no
// ended child left behind, the launch from a run-time error with core_on_error 2; and the
// debugger-present test, read from a status text and in a child with a real tracer.
#include "rts/core/owcored.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cobdebug.h"
#include "cobkrnm.h"
#include "rts/core/osresrce.h"
#include "rts/core/rtinit.h"
#include "rts/core/owattach.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "rts/loader/dbdynam.h"
#include "rts/loader/opdyndbg.h"

// The heap as a fault inside the allocator leaves it: while a thread has closed it, any allocation
// on that thread is noted. The allocator's own entries are taken over for this process (the
// sanitizers' builds keep theirs: the test is skipped there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapSeen = false;
thread_local bool t_heap_closed = false;
thread_local bool t_heap_used = false;
#else
constexpr bool kHeapSeen = true;
thread_local bool t_heap_closed = false;
thread_local bool t_heap_used = false;
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
__attribute__((visibility("default"))) void* malloc(size_t size) {
  if (t_heap_closed) t_heap_used = true;
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  if (t_heap_closed) t_heap_used = true;
  return __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
  if (t_heap_closed) t_heap_used = true;
  return __libc_realloc(p, size);
}
}
#endif

namespace {

const std::string kFake = std::string(ZK_PMDX_DIR) + "/cobpmdx";

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CoreDump : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zk_pmdx_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/pmdx.log";
    setenv("ZK_PMDX_LOG", log_.c_str(), 1);
    setenv("ZK_PMDX_ACTION", "signal", 1);
    if (_zKinit == 0) {
      ASSERT_EQ(cobinit(), 0);
    }
    ow_core_program_set(kFake.c_str());
  }
  void TearDown() override {
    unsetenv("ZK_PMDX_LOG");
    unsetenv("ZK_PMDX_ACTION");
    std::string rm = "rm -rf " + dir_;
    (void)!std::system(rm.c_str());
  }
  std::string dir_;
  std::string log_;
};

TEST_F(CoreDump, InitInstallsTheLauncherBesideTheLibrary) {
  cobtidy();
  ASSERT_EQ(cobinit(), 0);
  ASSERT_NE(rt_library_dir(), nullptr);
  EXPECT_EQ(std::string(ow_core_program()), std::string(rt_library_dir()) + "cobpmdx");
  EXPECT_EQ(ow_debugger_present_test, &ow_debugger_present);
  // The trigger's cell holds the launcher: swapped out and back.
  EXPECT_EQ(db_start_proc_set(ow_core_launch), &ow_core_launch);
  cobtidy();
  EXPECT_EQ(ow_debugger_present_test, nullptr);
  EXPECT_NE(db_start_proc_set(nullptr), &ow_core_launch) << "the tidy put the trigger's own back";
  ASSERT_EQ(cobinit(), 0);
}

TEST_F(CoreDump, TheProgramReceivesItsArgumentsInOrder) {
  ASSERT_EQ(ow_core_launch(kDbReasonBreak, 0, 7, "PROG"), -1);
  const std::vector<std::string> lines = read_lines(log_);
  ASSERT_EQ(lines.size(), 25u);
  const RtsConfigBlock& b = rt_config_block;
  const void* command = rt_tunable_text(&b, rt_tunable_find("debugger_command"));
  const std::vector<std::string> want = {
      kFake,
      "-p", std::to_string(getpid()),
      "-e", lines[4],  // the descriptor: checked below
      "-o", std::to_string(reinterpret_cast<uintptr_t>(db_rtcfg_area())),
      "-v", "5.0",
      "-r", "-2",
      "-d", std::to_string(b.debug_on_error),
      "-c", std::to_string(b.core_on_error),
      "-n", std::to_string(reinterpret_cast<uintptr_t>(command)),
      "-s", "PROG",
      "-t", "7",
      "-m", std::to_string(rt_run_unit_id()),
      ow_executable_path(),
      "pgrp-own 1"};
  EXPECT_EQ(lines, want);
  EXPECT_GT(std::atoi(lines[4].c_str()), 2);
  // The write end was this process's only for the start.
  EXPECT_EQ(fcntl(std::atoi(lines[4].c_str()), F_GETFD), -1);
}

TEST_F(CoreDump, NoNameIsAnEmptyWord) {
  ASSERT_EQ(ow_core_launch(kDbReasonBreak, 0, 0, nullptr), -1);
  const std::vector<std::string> lines = read_lines(log_);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[17], "-s");
  EXPECT_EQ(lines[18], "");
}

struct AnswerCase {
  const char* action;
  int32_t reason;
  int32_t answer;
};

// The launch runs from a processor fault's handling, which may have stopped the thread inside the
// allocator: with the heap closed it still starts the program with its whole arguments, for the
// fault's reason and for the run-time error the fault then raises.
TEST_F(CoreDump, TheLaunchForAFaultUsesNoHeap) {
  if (!kHeapSeen) GTEST_SKIP() << "the sanitizers keep the allocator's entries";
  t_heap_closed = true;
  std::string* seen = new std::string(64, 'x');
  t_heap_closed = false;
  delete seen;
  ASSERT_TRUE(t_heap_used) << "the allocator's entries are not this test's";
  struct Case {
    int32_t reason;
    const char* name;
    const char* reason_word;
  } cases[] = {{kDbReasonFault, nullptr, "0"}, {114, "PROG", "114"}};
  for (const Case& c : cases) {
    std::remove(log_.c_str());
    t_heap_used = false;
    t_heap_closed = true;
    const int32_t answer = ow_core_launch(c.reason, 0, 9, c.name);
    t_heap_closed = false;
    EXPECT_EQ(answer, -1) << c.reason;
    EXPECT_FALSE(t_heap_used) << c.reason;
    const std::vector<std::string> lines = read_lines(log_);
    ASSERT_EQ(lines.size(), 25u) << c.reason;
    EXPECT_EQ(lines[0], kFake);
    EXPECT_EQ(lines[2], std::to_string(getpid()));
    EXPECT_EQ(lines[10], c.reason_word);
    EXPECT_EQ(lines[18], c.name ? c.name : "");
    EXPECT_EQ(lines[20], "9");
    EXPECT_EQ(lines[23], ow_executable_path());
  }
}

TEST_F(CoreDump, AnswersByWhatTheProgramDid) {
  const AnswerCase cases[] = {
      {"signal", kDbReasonBreak, -1},
      {"signal", kDbReasonFault, -1},
      // A positive reason with no tracer attached: no trap, the process goes on.
      {"signal", 114, -1},
      {"exit=0", kDbReasonBreak, 1},
      {"exit=3", kDbReasonBreak, 0},
      {"exit=0", kDbReasonFault, 1},
  };
  for (const AnswerCase& c : cases) {
    setenv("ZK_PMDX_ACTION", c.action, 1);
    EXPECT_EQ(ow_core_launch(c.reason, 0, 0, "P"), c.answer) << c.action << " " << c.reason;
  }
}

TEST_F(CoreDump, StartUpReasonWithoutTheUsersObjectStartsNothing) {
  if (db_core_mutex_present()) GTEST_SKIP() << "the user's core-dump object exists";
  EXPECT_EQ(ow_core_launch(kDbReasonStart, 0, 0, "P"), 0);
  struct stat st{};
  EXPECT_NE(stat(log_.c_str(), &st), 0) << "the program was started";
}

TEST_F(CoreDump, NoProgramAnswersZero) {
  ow_core_program_set((dir_ + "/cobpmdx").c_str());
  EXPECT_EQ(ow_core_launch(kDbReasonBreak, 0, 0, "P"), 0);
  ow_core_program_set(nullptr);
  EXPECT_EQ(ow_core_launch(kDbReasonBreak, 0, 0, "P"), 0);
}

// A program that signalled goes on on its own; once it has ended, the tidy reaps it.
TEST_F(CoreDump, LeavesNoEndedChild) {
  ASSERT_EQ(ow_core_launch(kDbReasonBreak, 0, 0, "P"), -1);
  siginfo_t info{};
  if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
    ASSERT_EQ(errno, ECHILD);
  }
  cobtidy();
  int status;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_EQ(cobinit(), 0);
}

TEST_F(CoreDump, CoreOnErrorStartsTheProgramForTheFault) {
  setenv("ZK_PMDX_ACTION", "exit=3", 1);
  auto raise_with_core = [] {
    rt_config_block.core_on_error = 2;
    zKt_execerr(173);
  };
  EXPECT_EXIT(raise_with_core(), testing::KilledBySignal(SIGSEGV), "");
  const std::vector<std::string> lines = read_lines(log_);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[9], "-r");
  EXPECT_EQ(lines[10], "0");
  EXPECT_EQ(lines[13], "-c");
  EXPECT_EQ(lines[14], "2");
}

TEST(DebuggerPresent, ReadFromTheStatusText) {
  struct Case {
    const char* text;
    bool present;
  };
  const Case cases[] = {
      {"Name:\tx\nTracerPid:\t0\nUid:\t1\n", false},
      {"Name:\tx\nTracerPid:\t4321\nUid:\t1\n", true},
      {"TracerPid:\t17\n", true},
      {"Name:\tx\nUid:\t1\n", false},
      {"Name:\tNotTracerPid:\t5\n", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ow_status_names_tracer(c.text), c.present) << (c.text ? c.text : "null");
  }
}

// A child that asks this process to trace it sees a debugger; the parent does not see one.
TEST(DebuggerPresent, SeesARealTracer) {
  ASSERT_FALSE(ow_debugger_present()) << "the test itself runs under a debugger";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(5);
    _exit(ow_debugger_present() ? 7 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
