// The character-stream tty: lines and keys from standard input, text to standard output, and the
// slots it refuses. Each case runs in a child whose standard input (and output) is a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "child_stdin.h"
#include "cobkrnm.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/screen/shckdtty.h"

namespace {

class TtyTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(cobinit(), 0);
    ctx = rt_thread_context();
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
  ThreadContext* ctx = nullptr;
};

using zk_test::report;
using zk_test::stdin_from;

// Reads lines until end of input (at most 6): each as "count:text ", the end as "-1".
std::string read_lines(ThreadContext* ctx, int32_t length) {
  std::string seen;
  for (int i = 0; i < 6; ++i) {
    char buffer[16];
    const int32_t n = sh_tty_ops.read_line(ctx, buffer, length);
    seen += std::to_string(n);
    if (n < 0) break;
    seen += ":" + std::string(buffer, static_cast<size_t>(n)) + " ";
  }
  return seen;
}

TEST_F(TtyTest, ReadLineCutsLongLinesAndEndsWithMinusOne) {
  struct Case {
    const char* input;
    int32_t length;
    const char* seen;
  } cases[] = {
      {"", 8, "-1"},
      {"ABCDEFGHIJ\nXY\n", 4, "4:ABCD 2:XY -1"},
      {"\nZ", 4, "0: 1:Z -1"},
      {"ABC\n", 0, "0: -1"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          stdin_from(c.input);
          report(read_lines(ctx, c.length));
        },
        testing::ExitedWithCode(0), std::string("\\[") + c.seen + "\\]")
        << c.input;
  }
}

TEST_F(TtyTest, KeysReadOneAheadAndLinesTakeTheLookAhead) {
  EXPECT_EXIT(
      {
        stdin_from("12Q\nR\n");
        std::string seen;
        seen += std::to_string(sh_tty_ops.key_waiting(ctx)) + " ";
        seen += std::to_string(sh_tty_ops.key_waiting(ctx)) + " ";
        seen += std::to_string(sh_tty_ops.read_key(ctx)) + " ";
        seen += std::to_string(sh_tty_ops.read_key_timed(ctx, 100)) + " ";
        seen += std::to_string(sh_tty_ops.key_waiting(ctx)) + " ";
        seen += read_lines(ctx, 8) + " ";
        seen += std::to_string(sh_tty_ops.key_waiting(ctx)) + " ";
        seen += std::to_string(sh_tty_ops.read_key(ctx));
        report(seen);
      },
      testing::ExitedWithCode(0), "\\[1 1 49 50 1 1:Q 1:R -1 0 -1\\]");
}

// A stream error is -2 and is cleared, so that reading can go on.
TEST_F(TtyTest, AStreamErrorIsMinusTwoAndCleared) {
  EXPECT_EXIT(
      {
        const int directory = open("/", O_RDONLY | O_DIRECTORY);
        dup2(directory, STDIN_FILENO);
        char buffer[4];
        const int32_t n = sh_tty_ops.read_line(ctx, buffer, 4);
        report(std::to_string(n) + " " + std::to_string(std::ferror(stdin)));
      },
      testing::ExitedWithCode(0), "\\[-2 0\\]");
}

TEST_F(TtyTest, TextGoesToStandardOutputAtOnce) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // the test program's own output stays out of the pipe
        int p[2];
        if (pipe(p) != 0) _exit(90);
        dup2(p[1], STDOUT_FILENO);
        close(p[1]);
        const int32_t n = sh_tty_ops.write(ctx, "hi", 2);
        sh_tty_ops.write_char(ctx, '!');
        sh_tty_ops.beep(ctx);
        // Nothing is left in the stream's buffer: the pipe already holds it all.
        char got[8] = {};
        const ssize_t r = read(p[0], got, sizeof got);
        report(std::to_string(n) + " " + std::to_string(r) + " " + std::string(got, 3) +
               (got[3] == '\a' ? " BEL" : " no BEL"));
      },
      testing::ExitedWithCode(0), "\\[2 4 hi! BEL\\]");
}

// True while the thread sleeps in a read or a poll (its stat state and current system call).
bool waits_for_input(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S') return false;
  std::ifstream syscall_file(task + "/syscall");
  long number = -1;
  syscall_file >> number;
  return number == SYS_read || number == SYS_poll || number == SYS_ppoll;
}

// A reader waiting for a line does not hold the error lock: another thread takes and releases it
// before the line is written. A watchdog ends the child if the lock cannot be had.
TEST_F(TtyTest, AReaderWaitingForInputLeavesTheErrorLockFree) {
  EXPECT_EXIT(
      {
        int p[2];
        if (pipe(p) != 0) _exit(90);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        std::clearerr(stdin);

        std::mutex m;
        std::condition_variable done_cv;
        bool done = false;
        std::thread watchdog([&] {
          std::unique_lock hold(m);
          if (!done_cv.wait_for(hold, std::chrono::seconds(30), [&] { return done; })) report("hang");
        });

        std::atomic<pid_t> reader_tid{0};
        std::string line;
        std::thread reader([&] {
          reader_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
          char buffer[16];
          const int32_t n = sh_tty_ops.read_line(rt_thread_context(), buffer, sizeof buffer);
          line = n < 0 ? std::to_string(n) : std::string(buffer, static_cast<size_t>(n));
        });
        while (reader_tid.load() == 0 || !waits_for_input(reader_tid.load())) std::this_thread::yield();

        std::latch locked(1);
        std::thread other([&] {
          rt_error_lock();
          rt_error_unlock();
          locked.count_down();
        });
        locked.wait();
        other.join();

        if (write(p[1], "LINE\n", 5) != 5) _exit(91);
        reader.join();
        {
          std::lock_guard hold(m);
          done = true;
        }
        done_cv.notify_one();
        watchdog.join();
        report(line);
      },
      testing::ExitedWithCode(0), "\\[LINE\\]");
}

TEST_F(TtyTest, SizesAndTheDelaySlot) {
  EXPECT_EQ(sh_tty_ops.kind, 1);
  EXPECT_EQ(sh_tty_ops.columns(ctx), -1);
  EXPECT_EQ(sh_tty_ops.lines(ctx), -1);
  EXPECT_EQ(sh_tty_ops.wait_key(ctx, 0), 0);
  EXPECT_EQ(sh_tty_ops.wait_key(ctx, 1), 0);
  // The slot is the terminal delay: (195 + 5) / 10 = 20 ms at least, with no key read.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sh_tty_ops.wait_key(ctx, 195), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// The tty has no cells, colours or attributes.
TEST_F(TtyTest, CellSlotsAreInternalErrors) {
  EXPECT_EXIT(sh_tty_ops.attribute_slot[0](ctx, nullptr, nullptr, nullptr, nullptr),
              testing::ExitedWithCode(32), "200(.|\n)*shckdtty|shckdtty(.|\n)*200");
  EXPECT_EXIT(sh_tty_ops.attribute_slot2[6](ctx, nullptr, nullptr, nullptr, nullptr),
              testing::ExitedWithCode(32), "200");
  EXPECT_EXIT(sh_tty_ops.colour_count(nullptr), testing::ExitedWithCode(32), "200");
  EXPECT_EXIT(sh_tty_ops.scroll_up(ctx, 0, 1, 1), testing::ExitedWithCode(32), "200");
}

}  // namespace
