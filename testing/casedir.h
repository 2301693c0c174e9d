// A test case's temporary directory that a death test's child cannot leave behind.
//
// A death test in the "threadsafe" style runs the test program again in a child, which runs the
// fixture's set-up (making a directory of its own) and then dies in the statement, never running
// the clean-up. The test process names its case directory in ZK_TEST_CASE_DIR (with its pid) for
// the case; a child finds it there and lists its own directory in "<case directory>.children",
// which the test process's remove() reads and removes along with its own. A second CaseDir of the
// same process finds its own pid there and lists nothing.
//
//   zktest::CaseDir dir;
//   std::string path = dir.make("/tmp/zkioXXXXXX");  // set-up
//   dir.remove();                                     // clean-up
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zktest {

class CaseDir {
 public:
  // Makes a directory from pattern, a mkdtemp pattern (ending in XXXXXX): its path, or empty.
  std::string make(const std::string& pattern) {
    std::string made = pattern;
    if (mkdtemp(made.data()) == nullptr) return {};
    path_ = made;
    const std::string me = std::to_string(getpid());
    const char* named = getenv(kVariable);
    const std::string value = named ? named : "";
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
      setenv(kVariable, (me + ":" + path_).c_str(), 1);
      owner_ = true;
    } else if (value.compare(0, colon, me) != 0) {
      std::ofstream(value.substr(colon + 1) + ".children", std::ios::app) << path_ << '\n';
    }
    return path_;
  }

  // Removes the directory with what it holds; the owner also removes what the case's children
  // listed, and ends the naming.
  void remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    if (owner_) {
      const std::string list = path_ + ".children";
      std::ifstream in(list);
      for (std::string child; std::getline(in, child);) {
        if (!child.empty()) std::filesystem::remove_all(child, ignored);
      }
      std::filesystem::remove(list, ignored);
      unsetenv(kVariable);
      owner_ = false;
    }
    path_.clear();
  }

 private:
  static constexpr const char* kVariable = "ZK_TEST_CASE_DIR";
  std::string path_;
  bool owner_ = false;  // this process named the case directory
};

}  // namespace zktest
