// SYSTEM runs a command through the shell and answers how it ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cobos.h"
#include "rts/core/ossystem.h"

namespace {

// A normal end gives the exit code. A death by signal gives 128 plus the signal's number, so TERM
// (15) gives 143.
TEST(System, ExitCodeOrSignal) {
  struct Case {
    const char* command;
    int result;
  };
  // In the kill cases $$ is the shell's own process id, so the signal ends the shell itself.
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
      {"no_such_command_zk 2>/dev/null", 127},
  };
  for (const Case& c : cases) EXPECT_EQ(SYSTEM(c.command), c.result) << c.command;
  EXPECT_EQ(SYSTEM(nullptr), 1) << "a shell is there";
  // -1 is system()'s own failure, not a wait status, and passes through unchanged.
  EXPECT_EQ(os_system_status(-1), -1);
}

TEST(System, TheCommandRuns) {
  char path[] = "/tmp/zk_system_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(SYSTEM(("printf ran > " + std::string(path)).c_str()), 0);
  FILE* f = std::fopen(path, "r");
  // Zeroed, so an empty file compares as "".
  char text[8] = {};
  ASSERT_NE(f, nullptr);
  std::fgets(text, sizeof text, f);
  std::fclose(f);
  std::remove(path);
  EXPECT_STREQ(text, "ran");
}

}  // namespace
