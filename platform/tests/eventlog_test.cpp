// The event log's file form: the record layout per kind, appending, the owner-only creation, the
// refusal of a planted link, and whole records from concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "testing/eventlog_file.h"

namespace {

using EventLogFile = EventLogFileTest;

struct KindCase {
  EventLogKind kind;
  const char* word;
};

TEST_F(EventLogFile, OneLinePerRecordNamingIdentityAndKind) {
  for (const KindCase& c : {KindCase{kEventLogError, "error"}, KindCase{kEventLogWarning, "warning"},
                            KindCase{kEventLogInfo, "information"}}) {
    ASSERT_EQ(eventlog_write("src one", c.kind, "a\r\nb"), 0) << c.word;
  }
  EXPECT_EQ(log(),
            "src one error: a\r\nb\nsrc one warning: a\r\nb\nsrc one information: a\r\nb\n");
}

TEST_F(EventLogFile, AppendsToWhatIsThereAndCreatesOwnerOnly) {
  const mode_t old_mask = umask(0);  // the mode must not depend on the caller's mask
  ASSERT_EQ(eventlog_write("id", kEventLogInfo, "first"), 0);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(eventlog_write("id", kEventLogInfo, ""), 0);
  EXPECT_EQ(log(), "id information: first\nid information: \n");
}

TEST_F(EventLogFile, RefusesAPlantedLinkAndUnwritablePlaces) {
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep\n";
  ASSERT_EQ(symlink(target.c_str(), log_.c_str()), 0);
  EXPECT_EQ(eventlog_write("id", kEventLogError, "x"), -1);
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep");
  EXPECT_FALSE(std::getline(in, line));

  setenv("ZK_EVENTLOG", dir_.c_str(), 1);  // a directory
  EXPECT_EQ(eventlog_write("id", kEventLogError, "x"), -1);
  setenv("ZK_EVENTLOG", (dir_ + "/missing/events.log").c_str(), 1);
  EXPECT_EQ(eventlog_write("id", kEventLogError, "x"), -1);
}

TEST_F(EventLogFile, BadKindWritesNothing) {
  EXPECT_EQ(eventlog_write("id", static_cast<EventLogKind>(3), "x"), -1);
  EXPECT_EQ(eventlog_write("id", static_cast<EventLogKind>(-1), "x"), -1);
  EXPECT_FALSE(log_exists());
}

// Several threads and a long text: every record arrives whole, on its own line.
TEST_F(EventLogFile, ConcurrentRecordsStayWhole) {
  const std::string text(3000, 'x');
  constexpr int kThreads = 6, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string id = "writer" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) eventlog_write(id.c_str(), kEventLogWarning, text.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  std::istringstream lines(log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.size(), 7 + 1 + 9 + text.size()) << "line " << count;
    EXPECT_EQ(line.substr(7), " warning: " + text);
  }
  EXPECT_EQ(count, kThreads * kEach);
}

// Without a file the record goes to the system log and counts as written.
TEST(EventLogSystem, WithoutAFileTheSystemLogTakesIt) {
  unsetenv("ZK_EVENTLOG");
  EXPECT_EQ(eventlog_write("zk eventlog test", kEventLogInfo, "system log record"), 0);
  setenv("ZK_EVENTLOG", "", 1);
  EXPECT_EQ(eventlog_write("zk eventlog test", kEventLogInfo, "system log record"), 0);
  unsetenv("ZK_EVENTLOG");
}

}  // namespace
