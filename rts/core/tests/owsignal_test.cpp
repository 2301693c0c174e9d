// The signal tables of threads: the template a new thread's table starts from, written by one
// thread while others make their tables from it (a race the ThreadSanitizer run reports when the
// template is a plain array).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/owsignal.h"

namespace {

int handled_one(int, int) { return 1; }
int handled_two(int, int) { return 2; }

TEST(SignalTemplate, ThreadsStartTheirTablesWhileAnotherInstalls) {
  ASSERT_EQ(cobinit(), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      // The thread's first install makes its table from the template.
      ow_signal_install(kSigIllegal, ow_signal_other);
      cobthreadtidy();
    });
  }
  go.store(true, std::memory_order_release);
  for (int i = 0; i < 200; ++i) ow_signal_install(kSigFloat, i % 2 ? handled_one : handled_two);
  for (std::thread& s : starters) s.join();
  ow_signal_install(kSigFloat, handled_one);
  // A thread started now takes the last handler installed.
  int answer = 0;
  std::thread late([&] {
    answer = ow_signal_dispatch(kSigFloat);
    cobthreadtidy();
  });
  late.join();
  EXPECT_EQ(answer, 1);
  ow_signal_install(kSigFloat, ow_signal_fpe);
  cobtidy();
}

}  // namespace
