// The fixture of tests that run their own procedures inside the KITPINF programs: the run time
// initialised with the kit's directory as COBPATH and the module loaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/loader/xecall.h"
#include "testing/modules/kitpinf.h"

class KitPinfTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    // Loading the module makes all its programs callable.
    ASSERT_NE(xe_call_resolve(nullptr, "KITPINF", nullptr), nullptr);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
  // CALL program USING proc data: proc runs inside the program with its frame.
  static int32_t run(const char* program, KitPinfProc proc, void* data = nullptr) {
    void* argv[] = {&proc, data};
    return xe_call_by_name(nullptr, program, 2, argv);
  }
};
