// A test whose programs are the kit modules of the test's own kit directory (ZK_KIT_DIR, defined
// for the test by zk_kit_use): COBPATH names it and the run time is initialised for each case,
// and tidied after it. Death tests run threadsafe (a child re-runs the test from the start).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "cobkrnm.h"
// The run time's own declaration of _zKinit, for tests built with its sources; a test against the
// shared library has the public one of cobkrnm.h.
#ifdef ZK_RTS_INTERNAL
#include "rts/core/rtinit.h"
#endif

class KitRunTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("COBPATH");
  }
};
