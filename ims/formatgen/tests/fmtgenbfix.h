// The fixture of FMTGENB's tests through the run time: records of testing/ims/mfsrecfix.h in a
// virtual heap, the module called by name, its files written by the real disk driver into a
// directory made for the case (the current directory during the case), its console lines
// captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobheap.h"
#include "cobkrnm.h"
#include "mfsrecfix.h"
#include "rts/io/owdiskfs.h"

#ifndef ZK_IMS_MODULE_PATH
#define ZK_IMS_MODULE_PATH ""
#endif

namespace fgbtest {

namespace fs = std::filesystem;
using mfsrec::DevLit;
using mfsrec::Dfld;
using mfsrec::InField;
using mfsrec::OutField;
using mfsrec::Record;

// The string of the given byte values.
inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

inline std::string padded(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

class Fmtgenb : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fgbXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    work_ = dir;
    old_cwd_ = fs::current_path();
    fs::current_path(work_);
    setenv("COBPATH", ZK_IMS_MODULE_PATH, 1);
    setenv("ZK_REGISTRY_DIR", work_.c_str(), 1);
    unsetenv("MFS_TESTING");
    unsetenv("KS_MFSLIB");
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(CBL_OPEN_VFILE(&handle_, heap_status_), 0);
  }

  void TearDown() override {
    owdiskfs_sys = owdiskfs_sys_default;
    cobcancel("FMTGENB");
    CBL_CLOSE_VFILE(handle_);
    cobtidy();
    unsetenv("MFS_TESTING");
    unsetenv("KS_MFSLIB");
    fs::current_path(old_cwd_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Appends the records to the heap; the end offset follows them.
  void put(const std::vector<Record>& records) {
    for (const Record& r : records) {
      const std::vector<uint8_t> b = r.bytes();
      ASSERT_EQ(CBL_WRITE_VFILE(handle_, end_, static_cast<uint32_t>(b.size()), b.data()), 0);
      end_ += static_cast<uint32_t>(b.size());
      ++count_;
    }
  }

  // CALL "FMTGENB" with the heap, its end offset and record count, no OPCTL tables, the
  // directory and the IDE file name; the console lines it wrote into lines_.
  int32_t run(const std::string& directory = "", const std::string& ide = "GEN.MFS") {
    uint8_t handle[2], end[4], count[2] = {static_cast<uint8_t>(count_ >> 8),
                                           static_cast<uint8_t>(count_)};
    std::memcpy(handle, &handle_, 2);
    std::memcpy(end, &end_, 4);
    if (records_override_ >= 0) {
      count[0] = static_cast<uint8_t>(records_override_ >> 8);
      count[1] = static_cast<uint8_t>(records_override_);
    }
    std::vector<uint8_t> opctl = opctl_;
    std::string dir = padded(directory, 300), name = padded(ide, 260);
    void* items[6] = {handle, end, count, opctl.data(), dir.data(), name.data()};
    testing::internal::CaptureStdout();
    const int32_t rc = CBL_CALL("FMTGENB", 0x80000000u, 6, nullptr, items);
    std::istringstream out(testing::internal::GetCapturedStdout());
    lines_.clear();
    for (std::string line; std::getline(out, line);) lines_.push_back(line);
    return rc;
  }

  std::string file(const std::string& name) const {
    std::ifstream in(work_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename());
    return names;
  }
  static uint16_t be16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) << 8 |
                                 static_cast<uint8_t>(b.at(at + 1)));
  }

  std::string work_;
  fs::path old_cwd_;
  uint16_t handle_ = 0;
  char heap_status_[2] = {};  // bound to the heap while it is open
  uint32_t end_ = 0;
  uint32_t count_ = 0;
  int records_override_ = -1;
  std::vector<uint8_t> opctl_{0};  // parameter 4: count byte, then 443-byte tables
  std::vector<std::string> lines_;
};

// A record whose output message has one field, mapped to no device field, and member name.
inline Record one_field(const std::string& member = "ABC") {
  Record r;
  r.member = member;
  r.out.push_back(OutField{1, 4});
  return r;
}

}  // namespace fgbtest
