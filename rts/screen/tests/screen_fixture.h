// The fixture of the screen tests: the run time started with the headless console module, whose
// test entries `conm` reaches, and the calling thread's current terminal record.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "cobkrnm.h"
#include "conmtest.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/screen/shinit.h"

class HeadlessScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ZK_CONSOLE", "headless", 1);
    ASSERT_TRUE(conm.ok()) << ConmTest::module_path();
    ASSERT_EQ(cobinit(), 0);
    ctx = rt_thread_context();
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("ZK_CONSOLE_LOG");
  }
  TerminalRecord* record() { return sh_current(ctx); }
  ScreenImage* image() { return record()->current; }

  ConmTest conm;
  ThreadContext* ctx = nullptr;
};
