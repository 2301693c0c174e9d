// Run units: children started through CBL_EXEC_RUN_UNIT (the probe, shell scripts standing in for
// the launcher) inherit the run-unit id and the handed-over switches; the statuses of a waited
// child; the command's resolution; the start-up information and the title on the child's
// terminal; starts for debugging; the launcher that runs a program without a terminal; the
// hand-over block's checks; and the table shared with other processes: registration, a full
// table, entries of processes that are gone, a planted table.
#include "rts/core/osresrce.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtresrce.h"
#include "rts/core/rttune.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

constexpr uint32_t kEntries = 1364;
constexpr size_t kTableSize = 20 + kEntries * 24;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

struct Entry {
  uint32_t run_unit;
  uint32_t pid;
};

// A table of entries, written as other processes of the user would have left it.
std::vector<unsigned char> table_bytes(const std::vector<Entry>& entries) {
  std::vector<unsigned char> t(kTableSize, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&t[at], &v, 4); };
  uint32_t n = static_cast<uint32_t>(entries.size());
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = 20 + i * 24;
    put(at + 0, i + 1 < n ? static_cast<uint32_t>(at + 24) : 0);
    put(at + 4, i ? static_cast<uint32_t>(at - 24) : 0);
    put(at + 8, entries[i].run_unit);
    put(at + 12, entries[i].pid);
    put(at + 16, 1);
  }
  put(0, n ? 20 : 0);
  put(4, 0);
  put(8, 20 + n * 24);
  put(12, n);
  put(16, kEntries);
  return t;
}

// Entries for pids, each its own run unit.
std::vector<unsigned char> table_bytes(const std::vector<uint32_t>& pids) {
  std::vector<Entry> entries;
  for (uint32_t p : pids) entries.push_back({p, p});
  return table_bytes(entries);
}

void write_table(const std::string& path, const std::vector<unsigned char>& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  fchmod(fd, mode);
  close(fd);
}

// A process id that no process has: a child that has been reaped.
uint32_t gone_pid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  int status;
  waitpid(p, &status, 0);
  return static_cast<uint32_t>(p);
}

class RunUnits : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The library's attach ran the process stage with the default table: tidy it, so that the
    // initialisation below registers in the test's own table.
    cobtidy();
    table_ = "/dev/shm/zk_ru_test." + std::to_string(getpid()) + "." + std::to_string(++counter);
    setenv("ZK_RUNUNIT_TABLE", table_.c_str(), 1);
    char dir[] = "/tmp/zk_runit_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/probe.log";
    bin_ = dir_ + "/bin";
    mkdir(bin_.c_str(), 0700);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    if (initialised_) cobtidy();
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("ZK_RUNUNIT_TABLE");
    unlink(table_.c_str());
    std::string rm = "rm -rf " + dir_;
    (void)!std::system(rm.c_str());
  }
  void init() {
    ASSERT_EQ(cobinit(), 0);
    initialised_ = true;
  }
  int exec(const std::string& command, int64_t* id, uint32_t flags) {
    return CBL_EXEC_RUN_UNIT(command.c_str(), static_cast<int32_t>(command.size()), id, nullptr,
                             flags);
  }
  std::string probe(const std::string& action = "") const {
    return std::string(ZK_RUNIT_PROBE) + " " + log_ + (action.empty() ? "" : " " + action);
  }
  std::string table_;
  std::string dir_;
  std::string log_;
  std::string bin_;
  std::string saved_path_;
  bool initialised_ = false;
};

TEST_F(RunUnits, ChildInheritsRunUnitAndSwitches) {
  init();
  rt_config_block.cobol_switch[5] = 1;
  int64_t id = 0;
  ASSERT_EQ(exec("   " + probe(), &id, 0), 0);
  int status;
  ASSERT_EQ(waitpid(static_cast<pid_t>(id), &status, 0), static_cast<pid_t>(id));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = "pid " + std::to_string(id) + " ru " + std::to_string(getpid()) + " sw5 1";
  EXPECT_THAT(read_file(log_), HasSubstr(expected));
  EXPECT_EQ(rt_run_unit_id(), static_cast<uint32_t>(getpid()));
}

struct WaitCase {
  const char* action;
  int status;
};
class WaitedChild : public RunUnits, public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitedChild, StatusFollowsHowTheChildEnded) {
  init();
  int64_t id = -5;
  EXPECT_EQ(exec(probe(GetParam().action), &id, COB_RUNUNIT_WAIT), GetParam().status);
  EXPECT_EQ(id, -5) << "a waited start leaves the id alone";
}
INSTANTIATE_TEST_SUITE_P(Ends, WaitedChild,
                         testing::Values(WaitCase{"exit 7", 7}, WaitCase{"exit 32", 200},
                                         WaitCase{"kill", 115}, WaitCase{"exit 0", 0}));

// A waited child that never registers (no COBOL program) leaves no entry behind, which a later
// process with its pid would take for its own.
TEST_F(RunUnits, AWaitedChildLeavesNoEntry) {
  init();
  ASSERT_EQ(exec("/bin/true", nullptr, COB_RUNUNIT_WAIT), 0);
  uint32_t w[4];
  int fd = open(table_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(read(fd, w, sizeof w), static_cast<ssize_t>(sizeof w));
  close(fd);
  EXPECT_EQ(w[3], 1u) << "only this process's entry";
}

TEST_F(RunUnits, EmptyCommandIs181) {
  init();
  int64_t id = 0;
  EXPECT_EQ(exec("    ", &id, 0), 181);
  EXPECT_EQ(CBL_EXEC_RUN_UNIT("x", 0, &id, nullptr, 0), 181);
}

TEST_F(RunUnits, ScriptGoesThroughLauncherWithWholeCommand) {
  write_file(bin_ + "/myscript", "#!/bin/sh\nexit 9\n", 0700);
  write_file(bin_ + "/cobrunx", "#!/bin/sh\nprintf '%s|' \"$@\" > " + dir_ + "/launcher.log\n",
             0700);
  init();
  int64_t id = 0;
  EXPECT_EQ(exec("myscript a \"b c\"", &id, COB_RUNUNIT_WAIT), 0);
  EXPECT_EQ(read_file(dir_ + "/launcher.log"), "myscript|a|b c|");
}

TEST_F(RunUnits, BareNameOutsidePathIsNotRunAndNoLauncherIs198) {
  std::string local = dir_ + "/localprog";
  std::filesystem::copy_file(ZK_RUNIT_PROBE, local);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  init();
  int64_t id = 0;
  int status = exec("localprog " + log_, &id, COB_RUNUNIT_WAIT);
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(status, 198);
  EXPECT_EQ(access(log_.c_str(), F_OK), -1) << "the local copy did not run";
}

// A provider whose fill fails: the whole block is dropped, so the child gets no switches.
uint32_t failing_size(uint32_t) { return 16; }
int failing_fill(ThreadContext*, void*, uint32_t) { return 0; }

TEST_F(RunUnits, FailingFillHandsNothingOver) {
  init();
  static RtResourceProvider failing{77, failing_size, failing_fill, nullptr, nullptr};
  rt_resource_register(&failing);
  rt_config_block.cobol_switch[5] = 1;
  EXPECT_EQ(exec(probe(), nullptr, COB_RUNUNIT_WAIT), 0);
  EXPECT_THAT(read_file(log_), HasSubstr("sw5 0"));
}

TEST_F(RunUnits, RegistrationEntersThisProcessAndTidyRemovesIt) {
  init();
  std::vector<unsigned char> t(kTableSize);
  int fd = open(table_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(read(fd, t.data(), t.size()), static_cast<ssize_t>(t.size()));
  struct stat st;
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint32_t w[5];
  std::memcpy(w, t.data(), sizeof w);
  EXPECT_EQ(w[0], 20u);
  EXPECT_EQ(w[3], 1u);
  EXPECT_EQ(w[4], kEntries);
  uint32_t e[6];
  std::memcpy(e, &t[20], sizeof e);
  EXPECT_EQ(e[2], static_cast<uint32_t>(getpid()));
  EXPECT_EQ(e[3], static_cast<uint32_t>(getpid()));
  EXPECT_EQ(e[4], 1u);
  cobtidy();
  initialised_ = false;
  fd = open(table_.c_str(), O_RDONLY);
  ASSERT_EQ(read(fd, t.data(), 16), 16);
  close(fd);
  std::memcpy(w, t.data(), 16);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[3], 0u);
}

TEST_F(RunUnits, FullTableOfLiveProcessesRaises105) {
  write_table(table_, table_bytes(std::vector<uint32_t>(kEntries, 1)), 0600);
  EXPECT_EXIT(
      {
        cobinit();
        exec(probe(), nullptr, COB_RUNUNIT_WAIT);
        std::exit(0);
      },
      ExitedWithCode(32), HasSubstr("error code: 105"));
  EXPECT_EQ(access(log_.c_str(), F_OK), -1) << "no child was started";
}

TEST_F(RunUnits, EntryOfAProcessThatIsGoneIsFreed) {
  // Two gone: this process's registration takes the first freed entry, the child the second.
  std::vector<uint32_t> pids(kEntries, 1);
  pids[700] = gone_pid();
  pids[701] = gone_pid();
  write_table(table_, table_bytes(pids), 0600);
  init();
  EXPECT_EQ(exec(probe("exit 4"), nullptr, COB_RUNUNIT_WAIT), 4);
}

// A count word left too high by a process that ended between its two updates: the clean-up counts
// the entries again, so new run units still find room.
TEST_F(RunUnits, ACountLeftTooHighIsCountedAgain) {
  std::vector<unsigned char> bytes = table_bytes(std::vector<uint32_t>{1, 1});
  const uint32_t too_high = kEntries;
  std::memcpy(&bytes[12], &too_high, 4);
  write_table(table_, bytes, 0600);
  EXPECT_EXIT(
      {
        cobinit();
        std::exit(exec(probe("exit 4"), nullptr, COB_RUNUNIT_WAIT));
      },
      ExitedWithCode(4), "");
}

// An entry naming this process is taken up only when the parent stands in the table in the same run
// unit (the launcher wrote it); else an ended process of the same pid left it.
struct LeftEntryCase {
  const char* name;
  bool parent_listed;
  uint32_t parent_run_unit;
  bool adopted;
};
class LeftEntry : public RunUnits, public testing::WithParamInterface<LeftEntryCase> {};

TEST_P(LeftEntry, IsTakenUpOnlyFromTheLauncher) {
  constexpr uint32_t kOther = 4242;
  const uint32_t self = static_cast<uint32_t>(getpid());
  std::vector<Entry> entries{{kOther, self}};
  if (GetParam().parent_listed) entries.push_back({GetParam().parent_run_unit, static_cast<uint32_t>(getppid())});
  write_table(table_, table_bytes(entries), 0600);
  init();
  EXPECT_EQ(rt_run_unit_id(), GetParam().adopted ? kOther : self);
  std::vector<unsigned char> t(kTableSize);
  int fd = open(table_.c_str(), O_RDONLY);
  ASSERT_EQ(read(fd, t.data(), t.size()), static_cast<ssize_t>(t.size()));
  close(fd);
  uint32_t e[6];
  std::memcpy(e, &t[20], sizeof e);
  EXPECT_EQ(e[3], self);
  EXPECT_EQ(e[2], GetParam().adopted ? kOther : self) << "the entry carries the run unit in force";
}
INSTANTIATE_TEST_SUITE_P(
    Parents, LeftEntry,
    testing::Values(LeftEntryCase{"parent_in_same_run_unit", true, 4242, true},
                    LeftEntryCase{"parent_in_another_run_unit", true, 77, false},
                    LeftEntryCase{"parent_not_listed", false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlantedCase {
  const char* name;
  mode_t mode;
};
class PlantedTable : public RunUnits, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedTable, IsNotUsed) {
  std::vector<unsigned char> bytes = table_bytes(std::vector<Entry>{});
  write_table(table_, bytes, GetParam().mode);
  init();
  EXPECT_EQ(rt_run_unit_id(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(exec(probe(), nullptr, COB_RUNUNIT_WAIT), 105);
  std::vector<unsigned char> after(kTableSize);
  int fd = open(table_.c_str(), O_RDONLY);
  ASSERT_EQ(read(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
  close(fd);
  EXPECT_EQ(after, bytes) << "the planted table is left as it was";
}
INSTANTIATE_TEST_SUITE_P(Modes, PlantedTable,
                         testing::Values(PlantedCase{"group", 0660}, PlantedCase{"other", 0604}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunUnitOwner, TableOfAnotherOwnerIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  cobtidy();
  std::string table = "/dev/shm/zk_ru_owner." + std::to_string(getpid());
  write_table(table, table_bytes(std::vector<Entry>{}), 0600);
  ASSERT_EQ(chown(table.c_str(), 12345, 12345), 0);
  setenv("ZK_RUNUNIT_TABLE", table.c_str(), 1);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(CBL_EXEC_RUN_UNIT("true", 4, nullptr, nullptr, COB_RUNUNIT_WAIT), 105);
  cobtidy();
  unsetenv("ZK_RUNUNIT_TABLE");
  unlink(table.c_str());
}

// ---- Start-up information, debugging starts, the launcher without a terminal ----------------

// The start-up information reaches the run unit: the flags without the link-title flag and with
// the standard-streams flag (the child inherits this process's streams), the title without its
// control characters. On the child's terminal the title is shown through the title sequence.
TEST_F(RunUnits, StartUpInformationIsHandedOnAndTheTitleShown) {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      ASSERT_EQ(open("/dev/null", O_RDWR), fd);
    }
  }
  // The title goes to the run unit's console: the terminal on its standard output when that is
  // its controlling terminal. Another terminal (a line, another program's pseudo-terminal) gets
  // nothing.
  for (const bool controlling : {true, false}) {
    unlink(log_.c_str());
    EXPECT_EXIT(
        {
          int master = -1;
          int slave = -1;
          if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(90);
          if (controlling && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)) _exit(91);
          if (cobinit() != 0) _exit(92);
          os_startup_set(0x801, "Ledger\033]2;x\007 run");
          std::fflush(stdout);
          dup2(slave, STDOUT_FILENO);
          const int status = exec(probe(), nullptr, COB_RUNUNIT_WAIT);
          fcntl(master, F_SETFL, O_NONBLOCK);
          char shown[256] = {};
          const ssize_t n = read(master, shown, sizeof shown - 1);
          const std::string text(shown, n > 0 ? static_cast<size_t>(n) : 0);
          const char* seen = text == "\033]0;Ledger]2;x run\007" ? "title"
                             : text.empty()                       ? "none"
                                                                  : "other";
          std::fprintf(stderr, "[%d %s]\n", status, seen);
          std::fflush(stderr);
          _exit(0);
        },
        ExitedWithCode(0), controlling ? "\\[0 title\\]" : "\\[0 none\\]");
    EXPECT_THAT(read_file(log_), HasSubstr("startup 101 [Ledger]2;x run]"));
  }

  init();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char shown[256] = {};
  os_startup_set(0x801, "Ledger");
  // Anything else than a terminal is left alone.
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_NONBLOCK), 0);
  EXPECT_FALSE(os_startup_title_show(pipe_ends[1]));
  EXPECT_EQ(read(pipe_ends[0], shown, sizeof shown), -1);
  os_startup_set(0, "");
  EXPECT_FALSE(os_startup_title_show(slave)) << "no title, no sequence";
  for (int fd : {master, slave, pipe_ends[0], pipe_ends[1]}) close(fd);
}

// A start for debugging stops the run unit before it runs, traced by the calling thread, which
// lets it go on.
TEST_F(RunUnits, ADebuggingStartStopsForTheCaller) {
  init();
  int64_t id = 0;
  ASSERT_EQ(exec(probe("exit 6"), &id, COB_RUNUNIT_DEBUG), 0);
  const pid_t pid = static_cast<pid_t>(id);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
  EXPECT_EQ(access(log_.c_str(), F_OK), -1) << "stopped before it ran";
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0) << "this thread traces it";
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6);
}

// A caller that waits does not debug: the run unit runs to its end and its exit code is the
// status.
TEST_F(RunUnits, AWaitedDebuggingStartRunsToItsEnd) {
  init();
  EXPECT_EQ(exec(probe("exit 6"), nullptr, COB_RUNUNIT_WAIT | COB_RUNUNIT_DEBUG), 6);
  EXPECT_THAT(read_file(log_), HasSubstr("pid "));
}

// The launchers run the program their first word names and hand it the words after that word, as
// its command line and its arguments. cobrunw runs it apart from the terminal: a session of its
// own, the standard streams on the null device, the process in window mode with those words as
// its command tail. A command whose first word is a program name goes through the launcher that
// CBL_EXEC_RUN_UNIT finds on PATH (the real one, placed there), cobrunw in window mode.
struct LauncherCase {
  const char* name;
  const char* launcher;  // placed on PATH as itself; null: started by its full path
  int32_t gui_mode;      // the starting process's mode word
  int status;
  const char* log;  // the line KITNOTTY writes (after "session ... tty ..." for cobrunx)
};
class Launchers : public RunUnits, public testing::WithParamInterface<LauncherCase> {};

TEST_P(Launchers, TheProgramGetsTheWordsAfterItsName) {
  const LauncherCase& c = GetParam();
  const std::string notty_log = dir_ + "/notty.log";
  const char* cobpath = std::getenv("COBPATH");
  const std::string saved_cobpath = cobpath ? cobpath : "";
  setenv("COBPATH", ZK_KIT_DIR, 1);
  setenv("ZK_NOTTY_LOG", notty_log.c_str(), 1);
  std::string command = "KITNOTTY a \"b c\"";
  if (c.launcher) {
    const std::string real = std::string(c.launcher) == "cobrunx" ? ZK_COBRUNX : ZK_COBRUNW;
    ASSERT_EQ(symlink(real.c_str(), (bin_ + "/" + c.launcher).c_str()), 0);
  } else {
    command = std::string(ZK_COBRUNW) + " " + command;
  }
  init();
  ow_gui_mode = c.gui_mode;
  const int status = exec(command, nullptr, COB_RUNUNIT_WAIT);
  ow_gui_mode = 0;
  unsetenv("ZK_NOTTY_LOG");
  if (cobpath) setenv("COBPATH", saved_cobpath.c_str(), 1);
  else unsetenv("COBPATH");
  EXPECT_EQ(status, c.status);
  if (c.gui_mode == 3) {
    EXPECT_EQ(read_file(notty_log), c.log);
  } else {
    EXPECT_THAT(read_file(notty_log), HasSubstr(c.log));
  }
}
INSTANTIATE_TEST_SUITE_P(
    Start, Launchers,
    testing::Values(
        LauncherCase{"ApartByItsPath", nullptr, 0, 9,
                     "session own streams null tty none mode 3 line [a \"b c\"] args 2 arg1 [a] "
                     "tail [a \"b c\"]\n"},
        LauncherCase{"ThroughCobrunx", "cobrunx", 0, 9,
                     "mode 0 line [a \"b c\"] args 2 arg1 [a] tail ["},
        LauncherCase{"ThroughCobrunwInWindowMode", "cobrunw", 3, 9,
                     "session own streams null tty none mode 3 line [a \"b c\"] args 2 arg1 [a] "
                     "tail [a \"b c\"]\n"}),
    [](const testing::TestParamInfo<LauncherCase>& info) { return std::string(info.param.name); });

// cobrunw says why it cannot run a program while its caller can still read it; with no program
// named it prints the version banner and ends with 0, as the launcher entry does.
TEST_F(RunUnits, TheLauncherWithoutATerminalAnswersForAMissingProgram) {
  init();
  const std::string out = dir_ + "/out";
  const std::string cobrunw = std::string(ZK_COBRUNW);
  EXPECT_EQ(std::system((cobrunw + " NOSUCHPROGRAM >" + out + " 2>&1").c_str()), 1 << 8);
  EXPECT_THAT(read_file(out), HasSubstr("cobrunw: the program NOSUCHPROGRAM is not found"));
  EXPECT_EQ(std::system((cobrunw + " >" + out + " 2>&1").c_str()), 0);
  EXPECT_THAT(read_file(out), HasSubstr("V5.0 revision 0 build 1 L; "));
}

// A process in window mode (started by cobrunw) starts its run units through cobrunw as well.
TEST_F(RunUnits, AWindowModeProcessStartsThroughTheLauncherWithoutATerminal) {
  write_file(bin_ + "/myscript", "#!/bin/sh\nexit 9\n", 0700);
  write_file(bin_ + "/cobrunx", "#!/bin/sh\nexit 3\n", 0700);
  write_file(bin_ + "/cobrunw", "#!/bin/sh\nprintf '%s|' \"$@\" > " + dir_ + "/launcher.log\n",
             0700);
  init();
  ow_gui_mode = 3;
  const int status = exec("myscript a", nullptr, COB_RUNUNIT_WAIT);
  ow_gui_mode = 0;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir_ + "/launcher.log"), "myscript|a|");
}

// ---- The hand-over block --------------------------------------------------------------------

struct Visits {
  std::vector<std::pair<uint32_t, std::string>> seen;
};
void record_visit(uint32_t id, const unsigned char* data, uint32_t length, void* argument) {
  static_cast<Visits*>(argument)->seen.emplace_back(id, std::string(reinterpret_cast<const char*>(data), length));
}

std::vector<unsigned char> block_of(std::initializer_list<std::pair<uint32_t, uint32_t>> records,
                                    size_t size) {
  std::vector<unsigned char> b(size, 'x');
  size_t at = 8;
  for (auto [id, length] : records) {
    if (at + 8 > size) break;
    std::memcpy(&b[at], &id, 4);
    std::memcpy(&b[at + 4], &length, 4);
    at += (length + 7) & ~7u;
  }
  return b;
}

struct BlockCase {
  const char* name;
  std::vector<unsigned char> block;
  int answer;
};

class HandoverBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(HandoverBlock, IsDeliveredOnlyWhenWellFormed) {
  Visits v;
  std::vector<unsigned char> b = GetParam().block;
  EXPECT_EQ(rt_handover_walk(b.data(), b.size(), record_visit, &v), GetParam().answer);
  EXPECT_EQ(v.seen.size(), GetParam().answer < 0 ? 0u : static_cast<size_t>(GetParam().answer));
}
INSTANTIATE_TEST_SUITE_P(
    Blocks, HandoverBlock,
    testing::Values(BlockCase{"two_records", block_of({{2, 13}, {4, 12}, {0, 0}}, 64), 2},
                    BlockCase{"length_past_end", block_of({{2, 13}, {4, 200}, {0, 0}}, 64), -1},
                    BlockCase{"length_below_header", block_of({{2, 4}, {0, 0}}, 64), -1},
                    BlockCase{"no_end_record", block_of({{2, 24}, {3, 24}}, 56), -1},
                    BlockCase{"empty", block_of({{0, 0}}, 16), 0},
                    BlockCase{"too_small", std::vector<unsigned char>(12, 0), -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandoverBlockData, RecordDataReachesItsProvider) {
  std::vector<unsigned char> b = block_of({{9, 8 + 5}, {0, 0}}, 40);
  std::memcpy(&b[16], "hello", 5);
  Visits v;
  ASSERT_EQ(rt_handover_walk(b.data(), b.size(), record_visit, &v), 1);
  EXPECT_EQ(v.seen[0].first, 9u);
  EXPECT_EQ(v.seen[0].second, "hello");
}

TEST(RunUnitRoutines, CullAndYieldAnswerZero) {
  EXPECT_EQ(CBL_CULL_RUN_UNITS(), 0);
  EXPECT_EQ(CBL_YIELD_RUN_UNIT(), 0);
}

}  // namespace
