// A host process whose threads end the run unit at the same moment: whatever the order, the
// process ends with one of the codes asked for, never by a signal. Each round runs in a child
// process of its own, with two threads released together by one latch.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "cobkrnm.h"

namespace {

constexpr int kRounds = 200;

using Action = void (*)();

// What each thread does once released. A run-time error ends the run unit with 32; an abort
// ends the other threads before it ends the run unit.
void exit5() { cobexit(5); }
void exit6() { cobexit(6); }
void tidy() { cobtidy(); }
void thread_tidy() { cobthreadtidy(); }
void run_time_error() { CBL_ERROR_API_REPORT(114, "CBL_TEST"); }
void abort7() { CBL_ABORT_RUN_UNIT(7); }

struct RaceCase {
  const char* name;
  Action first;
  Action second;
  std::set<int> codes;  // the exit codes a child may end with
};

// One round, in the child: both threads spin on the latch, then act. A thread that returns
// ends; a process still alive a minute later ends with 99.
[[noreturn]] void child_round(const RaceCase& c) {
  std::freopen("/dev/null", "w", stderr);
  if (cobinit() != 0) std::_Exit(98);
  // The actions are copied: the process's exit destroys the test's own records while the thread
  // that lost the race still waits.
  std::atomic<bool> go{false};
  std::thread a([&go, first = c.first] {
    while (!go.load(std::memory_order_acquire)) {
    }
    first();
  });
  std::thread b([&go, second = c.second] {
    while (!go.load(std::memory_order_acquire)) {
    }
    second();
  });
  a.detach();
  b.detach();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::_Exit(99);
}

class ExitRace : public testing::TestWithParam<RaceCase> {};

TEST_P(ExitRace, EveryChildEndsWithOneOfTheCodes) {
  const RaceCase& c = GetParam();
  for (int round = 0; round < kRounds; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child_round(c);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "round " << round << ": signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(c.codes.count(WEXITSTATUS(status))) << "round " << round << ": exit code " << WEXITSTATUS(status);
  }
}

const RaceCase kRaces[] = {
    {"TwoExits", exit5, exit6, {5, 6}},
    {"ExitAndRunTimeError", exit5, run_time_error, {5, 32}},
    {"ExitAndAbort", exit5, abort7, {5, 7}},
    {"ExitAndTidy", exit5, tidy, {5}},
    {"ExitAndThreadTidy", exit5, thread_tidy, {5}},
};

INSTANTIATE_TEST_SUITE_P(Table, ExitRace, testing::ValuesIn(kRaces),
                         [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
