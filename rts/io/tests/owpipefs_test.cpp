// The pipe driver: commands whose output is read or whose input is written, the mode that must
// fit the direction, reads that wait for the command's end, close reaping the child, a reader that
// has gone, the descriptors a child inherits, and an open whose handle cannot be allocated.
#include "rts/io/owpipefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "rts/core/mmkey.h"
#include "rts/io/tests/envtree.h"
#include "rts/io/tests/owdevtest.h"

namespace {

using iotest::fs_open;

// Commands run as real child processes, so a test that closes its handles ends with no_child_left,
// which holds only if close has waited for the command. A handle left open would make that check
// fail.
class PipeTest : public iotest::EnvTree {
 protected:
  // Every byte the handle reads, read in pieces of size.
  static std::string read_all(FsHandle* h, uint32_t size = 64) {
    std::string text;
    char buffer[256];
    // The loop ends on 0, the end of the output, and also on a negative count. size must not
    // exceed the 256 bytes of buffer.
    for (int32_t n; (n = h->ops->read(h, buffer, size)) > 0;) text.append(buffer, n);
    return text;
  }
  // With WNOHANG a running child gives 0 and an ended but unreaped one gives its pid. Only a
  // process with no children at all gets -1 with ECHILD.
  static bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }
  // The cast holds only for handles this driver opened, whose FsHandle part lies at the start of
  // the PipeHandle.
  static PipeHandle* pipe_of(FsHandle* h) { return reinterpret_cast<PipeHandle*>(h); }
};

TEST_F(PipeTest, ACommandsOutputIsReadToItsEnd) {
  int32_t error = -1;
  FsHandle* h = fs_open("<echo hi", kFsRead, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ops, &owpipefs_ops);
  EXPECT_EQ(error, 0);
  FsStatInfo info{};
  // 77 is a marker: info fills in the kind but must leave this field as the caller had it.
  info.size_low = 77;
  EXPECT_EQ(h->ops->info(h, &info), 0);
  EXPECT_EQ(info.kind, kFsKindPipe);
  EXPECT_EQ(info.size_low, 77u) << "the size is not touched";
  char buffer[16];
  EXPECT_EQ(h->ops->read(h, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "hi\n");
  EXPECT_EQ(h->ops->read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(h->last_error, 0);
  EXPECT_EQ(h->ops->write(h, "x", 1), 0) << "a read-only pipe writes nothing";
  h->ops->close(h);
  EXPECT_TRUE(no_child_left());
}

TEST_F(PipeTest, TheModeMustBeTheNamesDirection) {
  struct Case {
    const char* name;
    uint32_t mode;
  } cases[] = {{">sort", kFsRead}, {"<echo", kFsWrite}, {"|cat", kFsRead}, {"<echo", kFsReadWrite}};
  for (const Case& c : cases) {
    // Starting from 0 shows that the 26 was stored by the refused open.
    int32_t error = 0;
    EXPECT_EQ(fs_open(c.name, c.mode, &error), nullptr) << c.name;
    EXPECT_EQ(error, 26) << c.name;
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(PipeTest, AReadWaitsForTheWholeCountOrTheCommandsEnd) {
  int32_t error = 0;
  // The pause parts the two outputs. A read that returned with the first data would give 3; asking
  // for 256 and getting 6 shows that it goes on until the command ends.
  FsHandle* h = fs_open("<printf abc; sleep 0.2; printf def", kFsRead, &error);
  ASSERT_NE(h, nullptr);
  char buffer[256];
  EXPECT_EQ(h->ops->read(h, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  h->ops->close(h);
}

TEST_F(PipeTest, ClosingEndsTheInputAndReapsTheCommand) {
  int32_t error = 0;
  FsHandle* h = fs_open(">cat > '" + path("f") + "'", kFsWrite, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ops->write(h, "some bytes", 10), 10);
  char buffer[4];
  EXPECT_EQ(h->ops->read(h, buffer, sizeof buffer), 0) << "a write-only pipe reads nothing";
  EXPECT_EQ(h->ops->close(h), 0);
  // The file can be compared right after close because close waits for cat to end. Without that
  // wait the bytes might not have reached the file yet.
  EXPECT_EQ(read("f"), "some bytes");
  EXPECT_TRUE(no_child_left());
}

TEST_F(PipeTest, BothDirectionsTalkToOneCommand) {
  int32_t error = 0;
  FsHandle* h = fs_open("|read line; echo \"got $line\"", kFsReadWrite, &error);
  ASSERT_NE(h, nullptr);
  // The newline lets the shell's read finish while the input pipe is still open. Without it the
  // command would wait for more input and read_all for output, and neither would move on.
  EXPECT_EQ(h->ops->write(h, "abc\n", 4), 4);
  EXPECT_EQ(read_all(h), "got abc\n");
  h->ops->close(h);
}

TEST_F(PipeTest, AWriteAfterTheCommandEndedWritesNothingAndTheProcessLives) {
  int32_t error = 0;
  FsHandle* h = fs_open(">true", kFsWrite, &error);
  ASSERT_NE(h, nullptr);
  siginfo_t info{};
  // Waits for the end of the command without reaping it: close still owns it.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pipe_of(h)->child), &info, WEXITED | WNOWAIT), 0);
  // The command has ended by now, so the pipe has no reader left. Written earlier, the 4 bytes
  // could have gone into the pipe's buffer and counted as taken. Reaching the next line shows that
  // SIGPIPE did not end the test process.
  EXPECT_EQ(h->ops->write(h, "lost", 4), 0);
  EXPECT_EQ(h->last_error, 0);
  EXPECT_EQ(h->ops->close(h), 0);
  EXPECT_TRUE(no_child_left());
}

// The pipe inodes a command sees on its descriptors above 2, from its own listing.
std::set<std::string> pipes_above_two(const std::string& listing) {
  std::set<std::string> pipes;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // For "5 -> pipe:[123]" the arrow is at 1, so fd is "5" and the text from arrow + 4 is
    // "pipe:[123]", the form pipe_name builds.
    const size_t arrow = line.find(" -> pipe:");
    if (arrow == std::string::npos) continue;
    const std::string fd = line.substr(0, arrow);
    // Descriptors 0 to 2 are left out because the command's own output is a pipe of ours by
    // design.
    if (fd != "0" && fd != "1" && fd != "2") pipes.insert(line.substr(arrow + 4));
  }
  return pipes;
}

// Both ends of a pipe share one inode, so the name made from our end also matches the end that a
// command holds.
std::string pipe_name(int fd) {
  struct stat st{};
  fstat(fd, &st);
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

TEST_F(PipeTest, ACommandHoldsNoOtherPipeEndOfOurs) {
  int32_t error = 0;
  // The writer is opened first, so that its write end already exists and could be inherited when
  // the lister starts.
  FsHandle* writer = fs_open(">cat > /dev/null", kFsWrite, &error);
  ASSERT_NE(writer, nullptr);
  FsHandle* lister = fs_open(
      "<cd /proc/$$/fd && for f in *; do echo \"$f -> $(readlink $f)\"; done", kFsRead, &error);
  ASSERT_NE(lister, nullptr);
  const std::string listing = read_all(lister);
  EXPECT_NE(listing.find("1 -> " + pipe_name(pipe_of(lister)->read_fd)), std::string::npos)
      << listing;
  // Two given inodes are looked for, not an empty set, since the shell may hold other pipes that
  // have nothing to do with this driver.
  const std::set<std::string> inherited = pipes_above_two(listing);
  EXPECT_EQ(inherited.count(pipe_name(pipe_of(writer)->write_fd)), 0u) << listing;
  EXPECT_EQ(inherited.count(pipe_name(pipe_of(lister)->read_fd)), 0u) << listing;
  lister->ops->close(lister);
  writer->ops->close(writer);
  EXPECT_TRUE(no_child_left());
}

TEST_F(PipeTest, AHandleThatCannotBeMadeStartsNoCommand) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse("<echo never", -1, &parse_error, kParseSplit);
  ASSERT_NE(record, nullptr);
  const int descriptors = iotest::open_descriptors();
  // The limit is in force only around the open. The name is parsed before it and the record freed
  // after it, so the open is the only step that can run short of memory.
  mm_set_limit(1);
  int32_t error = 0;
  FsHandle* h = rt_fsys_open(nullptr, record, kFsRead, &error);
  mm_set_limit(0);
  rt_fname_free(record);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(error, 20);
  EXPECT_TRUE(no_child_left());
  EXPECT_EQ(iotest::open_descriptors(), descriptors);
}

TEST_F(PipeTest, PositioningSizesAndFlushingAreNotForPipes) {
  int32_t error = 0;
  FsHandle* h = fs_open("<true", kFsRead, &error);
  ASSERT_NE(h, nullptr);
  uint64_t position = 5;
  EXPECT_EQ(h->ops->seek(h, 0, 0, &position, 0), ~uint32_t{0});
  EXPECT_EQ(position, ~uint64_t{0});
  EXPECT_EQ(h->last_error, 19);
  EXPECT_EQ(h->ops->set_size(h, 0, 0), -1);
  EXPECT_EQ(h->ops->flush(h), -1);
  EXPECT_EQ(h->ops->unlock(h, 0, 0, 0, 0, 0, 1), 0);
  // The lock call ends the process, so it runs in a child of the test: exit code 32, with "200" in
  // what it writes to stderr.
  EXPECT_EXIT(h->ops->lock(h, 0, 0, 1, 0, 0), testing::ExitedWithCode(32), "200");
  FsStatInfo info{};
  FsHandle matched{};
  // stat is called on a bare handle that was never opened, and answers 19 as its result instead of
  // storing it in last_error.
  EXPECT_EQ(owpipefs_ops.stat(&matched, "<true", &info), 19);
  h->ops->close(h);
}

}  // namespace
