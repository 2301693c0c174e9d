// Small kits of the file-service tests: a private temporary directory that is removed afterwards,
// file helpers, and a child process that reports through its exit code.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/casedir.h"

namespace iotest {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it, also the ones the
// case's death-test children made (casedir.h).
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    dir_ = case_dir_.make(std::string(base && *base ? base : "/tmp") + "/zkio_XXXXXX");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    nftw(dir_.c_str(),
         [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
    case_dir_.remove();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = path(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return p;
  }
  std::string read(const std::string& name) const {
    std::string content;
    if (FILE* f = std::fopen(path(name).c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
      std::fclose(f);
    }
    return content;
  }

  zktest::CaseDir case_dir_;
  std::string dir_;
};

// Runs body in a child process; returns the child's exit code (body's result), or -1 when the
// child did not exit normally.
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number of open descriptors of this process.
inline int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace iotest
