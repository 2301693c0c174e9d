// The mapper and the environment on two threads: one thread maps a logical name in a loop while
// another sets its variable in a loop. A listener that took the mapper's lock while a mapping
// waits for the environment's would deadlock them; the watchdog ends such a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "rts/io/fhcall.h"

namespace {

constexpr int kRounds = 10000;
constexpr int kValues = 7;

std::string value_of(int i) { return "/race/v" + std::to_string(i % kValues); }

TEST(FhcallRace, MappingAndSettingFinish) {
  ASSERT_EQ(cobinit(), 0);
  ASSERT_EQ(cobputenv(("dd_RACE=" + value_of(0)).c_str()), 0);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.load()) {
      std::fputs("mapping and setting did not finish\n", stderr);
      std::_Exit(1);
    }
  });
  std::set<std::string> seen;
  std::atomic<int> started{0};
  std::atomic<bool> setting_done{false};
  auto start_together = [&] {
    ++started;
    while (started.load() < 2) std::this_thread::yield();
  };
  // The mapper goes on for as long as the setter sets, so that the two overlap throughout.
  std::thread mapper([&] {
    start_together();
    for (int i = 0; i < kRounds || !setting_done.load(); ++i) {
      char name[kDdNameSize] = "RACE";
      char first[kDdNameSize] = {};
      DdMapRequest request{0, {first, nullptr, nullptr}};
      if (fh_name_mapper(name, &request, 0, 0) == kDdKindName) seen.insert(first);
      else seen.insert("<not mapped>");
    }
  });
  std::thread setter([&] {
    start_together();
    for (int i = 0; i < kRounds; ++i) {
      cobputenv(("dd_RACE=" + value_of(i)).c_str());
      if (i % 100 == 0) cobrescanenv();
    }
    setting_done = true;
  });
  mapper.join();
  setter.join();
  done = true;
  watchdog.join();
  std::set<std::string> possible;
  for (int i = 0; i < kValues; ++i) possible.insert(value_of(i));
  for (const std::string& s : seen) EXPECT_TRUE(possible.count(s)) << s;
  cobtidy();
}

}  // namespace
