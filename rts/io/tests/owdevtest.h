// Kits of the device, pipe and printer tests: an open through the file-system switch, and a fake
// lp, a script in a directory put first on PATH, which appends its arguments (one line per call)
// to "argv" and its standard input to "stdin" in that directory, or fails as a broken printer
// would.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

namespace iotest {

// Opens name through the switch: the handle, or null with the error in *error.
inline FsHandle* fs_open(const std::string& name, uint32_t mode, int32_t* error) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &parse_error, 0);
  if (record == nullptr) {
    *error = parse_error;
    return nullptr;
  }
  FsHandle* h = rt_fsys_open(nullptr, record, mode, error);
  rt_fname_free(record);
  return h;
}

class FakeLp {
 public:
  enum Mode {
    kPrints,           // reads all its input and exits with 0
    kFailsAtTheEnd,    // reads all its input and exits with 1
    kClosesItsInput,   // closes its input at once, then makes "closed" and exits with 1
    kClosesItsInputAndSucceeds,  // the same, but exits with 0
    kTakesPartAndSucceeds,       // reads 3 bytes, closes its input, makes "closed", exits with 0
  };
  // Puts the script into dir, and dir first on PATH (restored by the destructor).
  explicit FakeLp(const std::string& dir, Mode mode = kPrints) : dir_(dir) {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    std::ofstream script(dir + "/lp");
    script << "#!/bin/sh\necho \"$*\" >> '" << dir << "/argv'\n";
    if (mode == kClosesItsInput || mode == kClosesItsInputAndSucceeds) {
      script << "exec 0<&-\n: > '" << dir << "/closed'\nexit " << (mode == kClosesItsInput)
             << "\n";
    } else if (mode == kTakesPartAndSucceeds) {
      script << "dd bs=1 count=3 status=none >> '" << dir << "/stdin'\nexec 0<&-\n: > '" << dir
             << "/closed'\nexit 0\n";
    } else {
      script << "cat >> '" << dir << "/stdin'\n" << (mode == kFailsAtTheEnd ? "exit 1\n" : "");
    }
    script.close();
    chmod((dir + "/lp").c_str(), 0700);
    setenv("PATH", (dir + ":" + old_path_).c_str(), 1);
  }
  ~FakeLp() { setenv("PATH", old_path_.c_str(), 1); }
  FakeLp(const FakeLp&) = delete;
  FakeLp& operator=(const FakeLp&) = delete;

  std::string argv() const { return slurp("argv"); }
  std::string input() const { return slurp("stdin"); }
  // Waits until an lp that closes its input has done so; false when it has not within 10 s.
  bool input_closed() const {
    for (int i = 0; i < 1000; ++i) {
      if (access((dir_ + "/closed").c_str(), F_OK) == 0) return true;
      usleep(10000);
    }
    return false;
  }

 private:
  std::string slurp(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
  std::string old_path_;
};

// PATH naming only an empty directory for a scope: no lp to be found.
class NoLp {
 public:
  explicit NoLp(const std::string& empty_dir) {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", empty_dir.c_str(), 1);
  }
  ~NoLp() { setenv("PATH", old_path_.c_str(), 1); }
  NoLp(const NoLp&) = delete;
  NoLp& operator=(const NoLp&) = delete;

 private:
  std::string old_path_;
};

}  // namespace iotest
