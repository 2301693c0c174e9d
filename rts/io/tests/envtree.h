// A started run time over a private directory tree, with helpers to make directories and to set
// variables through the run time, for the tests of name mapping and the file utilities.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cobkrnm.h"
#include "rts/io/tests/iotest.h"

namespace iotest {

class EnvTree : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    cobtidy();
    for (const std::string& name : names_) unsetenv(name.c_str());
    TempDir::TearDown();
  }
  std::string dir(const std::string& name) const {
    const std::string d = path(name);
    mkdir(d.c_str(), 0700);
    return d;
  }
  // Sets the variable through the run time; it is removed from the process again at the end.
  void set(const std::string& name, const std::string& value) {
    names_.push_back(name);
    ASSERT_EQ(cobputenv((name + "=" + value).c_str()), 0);
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace iotest
