// The fault finder and the event collectors: the information block, the classes of file
// operations, the history keeper's bound, the file-handler hook around a kit program, and the
// launch of the cobfltd stand-in on a run-time error (its arguments, its signal through the event
// pipe, one launch at a time, no program).
#include "rts/core/ffgen.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/evcfile.h"
#include "rts/core/evcmem.h"
#include "rts/core/evdisp.h"
#include "rts/core/evhffnd.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FaultFinder : public testing::Test {
 protected:
  void SetUp() override {
    // The library's attach ran the process stage without the test's settings: tidy it first.
    cobtidy();
    char dir[] = "/tmp/zk_fltfnd_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/fltfnd.log";
    setenv("COBDIR", ZK_FLTFND_DIR, 1);
    setenv("ZK_FLTFND_LOG", log_.c_str(), 1);
    setenv("ZK_FLTFND_ACTION", "signal", 1);
  }
  void TearDown() override {
    if (initialised_) cobtidy();
    unsetenv("COBCONFIG_");
    std::string rm = "rm -rf " + dir_;
    (void)!std::system(rm.c_str());
  }
  // Initialises with the configuration lines given.
  void init(const std::string& config) {
    std::string path = dir_ + "/ff.cfg";
    std::ofstream(path) << config;
    setenv("COBCONFIG_", path.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    initialised_ = true;
  }
  std::string dir_;
  std::string log_;
  bool initialised_ = false;
};

TEST_F(FaultFinder, InformationBlockCarriesItsChecksum) {
  init("");
  const unsigned char* b = ff_info_block();
  EXPECT_EQ(std::memcmp(b, "FltFnd01", 8), 0);
  uint32_t flags, count, size, checksum, sum = 0;
  std::memcpy(&flags, b + 8, 4);
  std::memcpy(&count, b + 80, 4);
  std::memcpy(&size, b + 96, 4);
  std::memcpy(&checksum, b + 100, 4);
  for (int i = 0; i < 100; ++i) sum += b[i];
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(size, 428u);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(checksum, sum);
  const void* config;
  std::memcpy(&config, b + 88, 8);
  EXPECT_EQ(config, &rt_config_block);
  const void* history;
  std::memcpy(&history, b + 40, 8);
  EXPECT_EQ(history, ev_history_cell());
}

struct ClassCase {
  uint8_t first, second;
  uint32_t cls;
};
class FileClass : public testing::TestWithParam<ClassCase> {};
TEST_P(FileClass, OfOperationCode) {
  EXPECT_EQ(ev_file_class(GetParam().first, GetParam().second), GetParam().cls);
}
INSTANTIATE_TEST_SUITE_P(Codes, FileClass,
                         testing::Values(ClassCase{0x00, 0x06, 12}, ClassCase{0x00, 0x0F, 18},
                                         ClassCase{0xFA, 0x03, 5}, ClassCase{0xFA, 0x0E, 10},
                                         ClassCase{0xFA, 0xDC, 2}, ClassCase{0xFA, 0xF7, 3},
                                         ClassCase{0xFA, 0x83, 0}, ClassCase{0x01, 0x00, 0}));

TEST(Hex8, EightUpperCaseDigits) {
  EXPECT_STREQ(ff_hex8(0x3945FB20u), "3945FB20");
  EXPECT_STREQ(ff_hex8(0xAu), "0000000A");
}

TEST(MemoryKind, DerivedFromFlags) {
  EXPECT_EQ(ev_memory_kind(1, 0x09), 3u);
  EXPECT_EQ(ev_memory_kind(1, 0x08), 2u);
  EXPECT_EQ(ev_memory_kind(1, 0x00), 1u);
  EXPECT_EQ(ev_memory_kind(0, 0x08), 8u);
}

TEST_F(FaultFinder, HistoryKeepsTheLastLevelEvents) {
  init("set faultfind_level=5\n");
  for (uint8_t i = 1; i <= 7; ++i) {
    const unsigned char op[2] = {0xFA, i};
    ev_file_report(kEvBefore, op, nullptr);
  }
  EvList* history = *ev_history_cell();
  ASSERT_NE(history, nullptr);
  std::vector<int> seen;
  for (EvListNode* n = history->head; n; n = n->next) {
    EvFileRecord r;
    std::memcpy(&r, n->data, sizeof r);
    seen.push_back(r.operation[1]);
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 4, 5, 6, 7}));
}

// A consumer that keeps the phase and the first operation byte of each file event.
std::vector<std::pair<uint32_t, int>> g_events;
int keep_event(const EvRecordHeader* record, void*) {
  if (record->key == kEvFileKey) {
    EvFileRecord r;
    std::memcpy(&r, record, sizeof r);
    g_events.emplace_back(r.header.words[1], r.operation[0]);
  }
  return 0;
}

TEST_F(FaultFinder, FileHandlerHookReportsAroundTheHandler) {
  setenv("COBPATH", ZK_KIT_DIR, 1);
  init("");
  EvConsumer consumer{1, 0, keep_event, nullptr, nullptr};
  ev_consumer_register(&consumer);
  g_events.clear();
  // KITPROG adds 1 to the word it is given: the first operation byte goes from FA to FB while
  // the handler runs, so the events show which side of the call each was made on.
  alignas(4) unsigned char op[4] = {0xFA, 0x00, 0, 0};
  alignas(8) unsigned char block[216] = {};
  block[0] = '0';
  block[1] = '0';
  int32_t result = FLTFNDFH("KITPROG", op, block);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0], std::make_pair(kEvBefore, 0xFA));
  EXPECT_EQ(g_events[1], std::make_pair(kEvAfter, 0xFB));
}

struct LaunchCase {
  const char* name;
  std::string config;
  std::vector<std::string> arguments;  // between the path and the pid; "<pid>" is the pid
};
class Launch : public FaultFinder, public testing::WithParamInterface<LaunchCase> {};

TEST_P(Launch, OnRunTimeErrorStartsCobfltdAndGoesOn) {
  EXPECT_EXIT(
      {
        init(GetParam().config);
        zKt_execerr(114);
      },
      ExitedWithCode(32), HasSubstr("error code: 114"));
  std::vector<std::string> lines = read_lines(log_);
  const auto& expected = GetParam().arguments;
  ASSERT_EQ(lines.size(), expected.size() + 4);
  EXPECT_EQ(lines[0], std::string(ZK_FLTFND_DIR) + "/cobfltd");
  const std::string pid = lines[expected.size() + 1];
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string want = expected[i];
    if (size_t at = want.find("<pid>"); at != std::string::npos) want.replace(at, 5, pid);
    EXPECT_EQ(lines[i + 1], want);
  }
  EXPECT_NE(lines[expected.size() + 2], "event -");
  EXPECT_EQ(lines[expected.size() + 3], "pgrp-own 1");
}
INSTANTIATE_TEST_SUITE_P(
    Outfile, Launch,
    testing::Values(
        LaunchCase{"append", "set faultfind_outfile=\">>out%p%p.log\"\n", {"-r", "-F", "out<pid>%p.log"}},
        LaunchCase{"single", "set faultfind_outfile=\">f\"\n", {"-r", "-f", "f"}},
        LaunchCase{"config", "set faultfind_config=3\n", {"-r", "-s", "3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A launch in a process that goes on leaves no ended child behind: one that ended is reaped at the
// latest by the tidy, whether it signalled first or only closed the pipe by ending.
class LaunchAndGoOn : public FaultFinder, public testing::WithParamInterface<const char*> {};

TEST_P(LaunchAndGoOn, LeavesNoEndedChild) {
  setenv("ZK_FLTFND_ACTION", GetParam(), 1);
  init("set faultfind_config=1\n");
  ASSERT_EQ(ff_launch(rt_thread_context(), 0, 0), 0);
  siginfo_t info{};
  // Until the program has ended, without reaping it (unless the launch reaped it already).
  if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
    ASSERT_EQ(errno, ECHILD);
  }
  cobtidy();
  initialised_ = false;
  int status;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
INSTANTIATE_TEST_SUITE_P(Actions, LaunchAndGoOn, testing::Values("signal", "exit"));

TEST_F(FaultFinder, SecondRequestWhileOneRunsIs166) {
  int ready[2], gate[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(gate), 0);
  setenv("ZK_FLTFND_READY", std::to_string(ready[1]).c_str(), 1);
  setenv("ZK_FLTFND_GATE", std::to_string(gate[0]).c_str(), 1);
  init("set faultfind_config=1\n");
  int first = -1;
  std::thread launcher([&] { first = ff_launch(rt_thread_context(), 0, 0); });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(ff_launch(rt_thread_context(), 0, 0), 166);
  ASSERT_EQ(write(gate[1], "x", 1), 1);
  launcher.join();
  EXPECT_EQ(first, 0);
  unsetenv("ZK_FLTFND_READY");
  unsetenv("ZK_FLTFND_GATE");
  for (int fd : {ready[0], ready[1], gate[0], gate[1]}) close(fd);
}

TEST_F(FaultFinder, NoProgramIs200) {
  setenv("COBDIR", dir_.c_str(), 1);
  init("set faultfind_config=1\n");
  ff_program_set(nullptr);
  EXPECT_EQ(ff_error_hook, nullptr);
  EXPECT_EQ(ff_launch(rt_thread_context(), 0, 0), 200);
}

TEST_F(FaultFinder, StopRequestEndsTheRunUnit) {
  EXPECT_EXIT(
      {
        init("set faultfind_config=1\n");
        ff_launch(rt_thread_context(), 0, 1);
      },
      ExitedWithCode(0), "");
}

}  // namespace
