// The trace and debugger bindings in a process that has no trace module and no debugger modules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cobdebug.h"
#include "cobinit.h"
#include "cobtrace.h"
#include "rts/core/rtinit.h"

namespace {

class Bare : public testing::Test {
 protected:
  void SetUp() override { unsetenv("ZKTRACE_CONFIG"); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_F(Bare, ForwardersAnswerZeroBeforeInitialisationAndMinusOneWithoutAModule) {
  EXPECT_EQ(CBL_CTF_DEST(0, "file", "x"), 0);
  EXPECT_EQ(CBL_AUDIT_EVENT(0, nullptr, nullptr), 0);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(CBL_CTF_DEST(0, "file", "x"), -1);
  EXPECT_EQ(CBL_AUDIT_EVENT(0, nullptr, nullptr), -1);
  CtfNotifyBlock block{};
  EXPECT_EQ(CBL_CTF_TRACER_NOTIFY(0, &block), -1);
}

// The configuration is read as the library starts: the child is a new process of this program
// that inherits the variable.
TEST_F(Bare, TracingAskedForWithoutAModuleIsAnInitialisationError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ZKTRACE_CONFIG", "/nonexistent/trace.cfg", 1);
  EXPECT_EXIT(cobinit(), testing::ExitedWithCode(255),
              "Error 164 encountered during initialization");
  unsetenv("ZKTRACE_CONFIG");
}

TEST_F(Bare, DebugInitWithoutTheSupportModuleIs173) {
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(CBL_DBG_INIT(nullptr), 173);
  EXPECT_EQ(CBL_DBG_ISDEBUGGED(), 0);
  EXPECT_EQ(CBL_DEBUGBREAK(), -1) << "no debugger answered";
}

}  // namespace
