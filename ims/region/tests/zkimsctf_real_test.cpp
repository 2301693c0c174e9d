// ZKIMSCTF with the trace module the system delivers (a copy lies beside this program, where the
// run time looks first): the output form it answers for "OUTPUT" reaches the caller's flags, and
// the levels its configuration gives reach the flags of every tracer.
#include <fstream>
#include <string>

#include "imsfixture.h"

namespace {

class CtfRealTest : public imstest::ImsTest {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/trace.cfg") << "output = " << dir_ << "/out\nlevel = 2\n";
    setenv("ZKTRACE_CONFIG", (dir_ + "/trace.cfg").c_str(), 1);
    setenv("dd_IMSWND_MSG", ZK_CTF_MSG_FILE, 1);
    unsetenv("ZKIMS_CTF_SW");
    ImsTest::SetUp();
  }
  void TearDown() override {
    ImsTest::TearDown();
    unsetenv("ZKTRACE_CONFIG");
    unsetenv("dd_IMSWND_MSG");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_F(CtfRealTest, OutputFormAndLevelsComeFromTheTraceModule) {
  char flags[23];
  std::memset(flags, '*', sizeof flags);
  TraceEvent event{};
  int32_t function = 5;
  ASSERT_EQ(call("ZKIMSCTF", {&function, flags, &event}), 0);
  EXPECT_EQ(std::string(flags + 15, 8), "TEXT    ");
  EXPECT_EQ(std::string(flags, 15), std::string(15, '2'));
  std::ifstream out(dir_ + "/out");
  std::string first;
  std::getline(out, first);
  EXPECT_EQ(first.rfind("# trace of process ", 0), 0u) << "the delivered module is bound";
}

}  // namespace
