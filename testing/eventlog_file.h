// A test fixture for code that writes the event log: a private directory, ZK_EVENTLOG naming a
// file in it (not created), and the file's contents. The directory goes at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class EventLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zkevt.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    log_ = dir_ + "/events.log";
    setenv("ZK_EVENTLOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZK_EVENTLOG");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool log_exists() const { return access(log_.c_str(), F_OK) == 0; }

  std::string dir_;
  std::string log_;
};
