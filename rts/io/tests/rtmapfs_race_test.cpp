// The mapped-name driver under threads: first opens of "$X/f" (each builds X's list, reading the
// environment) while another thread sets X over and over (each setting tells the driver's
// listener, which takes the cache lock while the environment is held). Every open must finish and
// find the file; the wait is bounded so that a lock-order deadlock fails instead of hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/iotest.h"

namespace {

class MappedRace : public iotest::TempDir {
 protected:
  void SetUp() override {
    iotest::TempDir::SetUp();
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    cobtidy();
    iotest::TempDir::TearDown();
  }
};

bool opens(const char* name) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &parse_error, 0);
  int32_t error = 0;
  FsHandle* h = rt_fsys_open(nullptr, record, kFsRead, &error);
  rt_fname_free(record);
  if (h == nullptr) return false;
  h->ops->close(h);
  return true;
}

TEST_F(MappedRace, FirstOpensFinishWhileAnotherThreadSetsTheVariable) {
  const std::string one = path("one"), two = path("two");
  mkdir(one.c_str(), 0700);
  mkdir(two.c_str(), 0700);
  write("one/f", "1");
  write("two/f", "2");
  const std::string set_one = "ZKRACE=" + one, set_two = "ZKRACE=" + two;
  ASSERT_EQ(cobputenv(set_one.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) cobputenv((i % 2 ? set_one : set_two).c_str());
  });
  // Two openers, so that two threads also build the same list at once.
  auto opener = [] {
    int found = 0;
    for (int i = 0; i < 300; ++i) found += opens("$ZKRACE/f") ? 1 : 0;
    return found;
  };
  auto a = std::async(std::launch::async, opener);
  auto b = std::async(std::launch::async, opener);
  const auto limit = std::chrono::seconds(60);
  if (a.wait_for(limit) != std::future_status::ready ||
      b.wait_for(limit) != std::future_status::ready) {
    std::fputs("the opens did not finish: deadlock\n", stderr);
    std::_Exit(1);
  }
  stop = true;
  setter.join();
  EXPECT_EQ(a.get(), 300);
  EXPECT_EQ(b.get(), 300);
}

}  // namespace
