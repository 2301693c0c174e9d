// The wait of x"AD": function 1 holds the calling thread's lock record for its whole wait, so that
// another thread writing to the same screen goes on only after it, and a kill of the waiting
// thread ends the wait and frees the screen; functions 2 and 3 return at once without the lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cobgen.h"
#include "cobterm.h"
#include "cobthread.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/screen/shroute.h"
#include "screen_fixture.h"

namespace {

using WaitHoldsTheScreen = HeadlessScreenTest;

// True once some thread holds the monitor for writing. Nobody contends for the record's lock
// before the writer below, so the hold is one the monitor's word shows.
bool written(Monitor* lock) {
  return (lock->word.load(std::memory_order_acquire) & kMonWordWriter) != 0;
}

TEST_F(WaitHoldsTheScreen, AnotherThreadWritesOnlyAfterTheWait) {
  const uint8_t clear_character = ' ', clear_attribute = 0;
  ASSERT_EQ(CBL_CLEAR_SCR(&clear_character, &clear_attribute), 0);
  Monitor* lock = sh_console_lock(ctx);
  ASSERT_NE(lock, nullptr);
  ASSERT_FALSE(written(lock));

  // The wait lasts three tenths of a second with the lock held, so the other thread's write
  // cannot end sooner than that after the wait began.
  const auto wait_began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point write_finished;
  bool saw_hold = false;
  std::thread writer([&] {
    ThreadContext* own = rt_thread_context();
    EXPECT_EQ(sh_screen_block(own)->lock_record->lock, lock)
        << "the thread shares the default lock record";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written(lock) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    saw_hold = written(lock);
    const uint8_t position[2] = {0, 0}, length[2] = {0, 3};
    EXPECT_EQ(CBL_WRITE_SCR_CHARS(position, reinterpret_cast<const uint8_t*>("abc"), length), 0);
    write_finished = std::chrono::steady_clock::now();
    cobthreadtidy();
  });
  const uint8_t wait = 1, tenths[2] = {0, 3};
  EXPECT_EQ(_zKiD7AD(&wait, tenths), 0);
  writer.join();

  EXPECT_TRUE(saw_hold) << "x\"AD\" took the lock record's lock for writing";
  EXPECT_GE(write_finished - wait_began, std::chrono::milliseconds(300))
      << "the write went on only after the wait";
  EXPECT_FALSE(written(lock));
  uint8_t characters[3] = {};
  const uint8_t position[2] = {0, 0};
  uint8_t length[2] = {0, 3};
  ASSERT_EQ(CBL_READ_SCR_CHARS(position, characters, length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(characters), 3), "abc");
}

// x"AD" function 1 for 65535 tenths of a second, on a created thread.
int32_t longest_wait(void*) {
  const uint8_t wait = 1;
  const uint8_t tenths[2] = {0xFF, 0xFF};
  _zKiD7AD(&wait, tenths);
  return 1;
}

// The child's part of the kill case: a thread in the longest wait is killed; its end must come at
// once and leave the screen free. Exits 0 with a line on success, another code on the step that
// failed.
[[noreturn]] void kill_the_waiter(ThreadContext* ctx) {
  const uint8_t clear_character = ' ', clear_attribute = 0;
  if (CBL_CLEAR_SCR(&clear_character, &clear_attribute) != 0) _exit(98);
  Monitor* lock = sh_console_lock(ctx);
  if (!lock || written(lock)) _exit(97);
  void* handle = nullptr;
  if (CBL_THREAD_CREATE_P(reinterpret_cast<void*>(longest_wait), nullptr, 0, 1, 0, 0, &handle) != 0) {
    _exit(96);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!written(lock)) {
    if (std::chrono::steady_clock::now() > give_up) _exit(95);
    std::this_thread::yield();
  }
  if (CBL_THREAD_KILL(handle) != 0) _exit(94);
  int32_t value = 0;
  while (CBL_THREAD_WAIT(handle, &value) != 1002) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fputs("the killed thread still waits\n", stderr);
      _exit(93);
    }
    std::this_thread::yield();
  }
  if (written(lock)) _exit(92);
  const uint8_t position[2] = {0, 0}, length[2] = {0, 3};
  if (CBL_WRITE_SCR_CHARS(position, reinterpret_cast<const uint8_t*>("abc"), length) != 0) _exit(91);
  std::fputs("the screen is free again\n", stderr);
  std::fflush(stderr);
  _exit(0);
}

// A kill ends the wait where it is, however long it was to last, and the end of the killed thread
// gives the lock record's lock back. In a child process: a wait the kill did not end would
// outlast the test.
TEST_F(WaitHoldsTheScreen, AKillEndsTheWaitAndGivesTheScreenBack) {
  EXPECT_EXIT(kill_the_waiter(ctx), testing::ExitedWithCode(0), "the screen is free again");
}

TEST_F(WaitHoldsTheScreen, FunctionsTwoAndThreeDoNotTakeTheLock) {
  for (uint8_t function : {2, 3}) {
    // Another thread holds the lock record's lock for writing until it is released, or gives it
    // up after a long while, so that a routine that took the lock would only return after that.
    std::atomic<bool> held{false}, release{false}, gave_up{false};
    std::thread holder([&] {
      {
        ShConsoleHold hold(rt_thread_context());
        held = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        gave_up = !release;
      }
      cobthreadtidy();
    });
    while (!held) std::this_thread::yield();
    const uint8_t value[2] = {0, 1};
    EXPECT_EQ(_zKiD7AD(&function, value), 0);
    EXPECT_FALSE(gave_up) << "function " << int{function} << " waited for the lock";
    release = true;
    holder.join();
  }
}

}  // namespace
