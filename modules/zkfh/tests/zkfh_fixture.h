// The handler's test fixture: a started run time over a private directory, the real zKFH.so found
// along COBPATH, and blocks built as applications build them (testing/zkfhblock.h).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cobkrnm.h"
#include "cobmodule.h"
#include "rts/io/tests/envtree.h"
#include "modules/zkfh/fhos.h"
#include "testing/zkfhblock.h"

namespace zkfhtest {

class Handler : public iotest::EnvTree {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("COBPATH", ZK_ZKFH_DIR, 1);
    iotest::EnvTree::SetUp();
    module_ = dlopen(ZK_ZKFH_DIR "/zKFH.so", RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    os_ = reinterpret_cast<FhOsProcs* (*)()>(dlsym(module_, "zkfh_os_procs"))();
    saved_ = *os_;
  }
  void TearDown() override {
    *os_ = saved_;
    iotest::EnvTree::TearDown();
    dlclose(module_);
  }

  // Closes every file the process has open, as the module's terminator does.
  void close_all() {
    auto* info = static_cast<DllInfo*>(dlsym(module_, "_zKdllinfo"));
    ASSERT_NE(info, nullptr);
    for (cob_module_proc_t* p = info->term_list; *p; ++p) (*p)();
  }

  // A block for a file in the test's directory.
  Block file(FileSpec spec) {
    spec.name = path(spec.name);
    return Block(spec);
  }

  void* module_ = nullptr;
  FhOsProcs* os_ = nullptr;
  FhOsProcs saved_{};
};

}  // namespace zkfhtest
