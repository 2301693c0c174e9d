// The fixture of the data-capture tests: ZKIMSDCX through its entry, with the kit's stand-ins,
// the recording AIBTDLI first on COBPATH and the fake exits DCXEXIT1 and DCXEXIT2. Notices are
// sent as the DL/I engine sends them, their I/O areas in low storage.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "imsexec.h"
#include "imsexecfix.h"
#include "imsfixture.h"
#include "imspsb.h"

namespace dcxtest {

using imstest::DbdFixture;
using imstest::padded;

inline uint32_t be32(const std::string& s, size_t at) {
  return imsexec::be32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline uint16_t be16(const std::string& s, size_t at) {
  return imsexec::be16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

// A native 4-byte address as the XPCB holds it while no mapping is in force.
inline uint32_t native(const void* p) {
  unsigned char cell[4] = {};
  ow_addr32_put(cell, p);
  uint32_t v;
  std::memcpy(&v, cell, 4);
  return v;
}

using DbdSegment = DbdFixture::Segment;

inline constexpr uint16_t kKeyOption = 0x0100, kDataOption = 0x0200;

// DBCUST: a root ROOT (key 6, data 10) and under it CHILD (key 4, data 8); key slots 6 and 4.
// The root's exits are the exit-table entries exits, in that order.
inline DbdFixture customers(uint16_t root_options, uint16_t exit_options,
                            std::initializer_list<uint16_t> exits = {1}) {
  DbdFixture d("DBCUST", {6, 4}, "DBDATA");
  d.add(DbdSegment{"ROOT", 6, 1, 0, 10, root_options});
  d.add(DbdSegment{"CHILD", 4, 2, 1, 8, root_options});
  for (uint16_t e : exits) d.add_exit({1, exit_options, e});
  return d;
}

// The I/O area of a root of DBCUST.
inline std::string root_io(const DbdFixture& d, const std::string& key, const std::string& data) {
  return DbdFixture::io_bytes(d.path({{1, key}}), padded(data, 10));
}

// The exit's record items (dcxexit.cpp): the XPCB, its call count, then the blocks.
enum ExitItem { kXpcb, kCount, kDbData, kKey, kDataXsdb, kBeforeXsdb, kWorkArea, kFirstParent };

class DcxTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"AIBTDLI", "ZKIMSWND"}; }

  // Sends a DCX-REQUEST; answers the module's return code.
  static int32_t send(std::string& request) { return call("ZKIMSDCX", {request.data()}); }

  // A change notice of kind for segment of dbd, its I/O area io in low storage.
  int32_t notice(uint16_t kind, uint16_t segment, const std::string& io, const std::string& dbd,
                 char mode = ' ') {
    unsigned char* area = low_.make(io.size() + 1, io);
    std::string r(19, '\0');
    std::memcpy(&r[0], &kind, 2);
    std::memcpy(&r[2], &segment, 2);
    const uint16_t length = static_cast<uint16_t>(io.size());
    std::memcpy(&r[4], &length, 2);
    ow_addr32_put(&r[6], area);
    r.replace(10, 8, padded(dbd, 8));
    r[18] = mode;
    return send(r);
  }
  // The completion notice: PCB number and the value handed to the exits.
  int32_t completed(uint16_t pcb = 2, const std::string& value = "VAL4") {
    std::string r(16, '\0');
    const uint16_t kind = 42;
    std::memcpy(&r[0], &kind, 2);
    std::memcpy(&r[2], &pcb, 2);
    r.replace(4, 4, value);
    return send(r);
  }
  static int32_t plain(uint16_t kind) {
    std::string r(2, '\0');
    std::memcpy(&r[0], &kind, 2);
    return send(r);
  }
  // Kind 50, with ACBTABLE answering the region's PSB block to "PCBA".
  int32_t run_exits() {
    unsigned char cell[4] = {};
    ow_addr32_put(cell, psb_.block());
    ims_script("ACBTABLE", "PCBA", 0);
    ims_script_bytes("ACBTABLE", "PCBA", 1, 0, cell, 4);
    return plain(50);
  }

  void SetUp() override {
    ImsTest::SetUp();
    imstest::install_exit_names({"DCXEXIT1", "DCXEXIT2"});
  }

  // ISRT of a root, the completion and the exit run.
  void insert_and_run(const DbdFixture& d, const std::string& key) {
    ASSERT_EQ(notice(10, 1, root_io(d, key, "DATA"), d.dbd()), 0);
    completed();
    EXPECT_EQ(run_exits(), 0);
  }

  // Restarts the run time with the stand-ins' directory on COBPATH replaced by one of links to
  // each of its modules but NAME.so, so that no program of that name is found. The scripts and
  // settings stay.
  void restart_without(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(work_) / "standins";
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(ZK_IMS_STANDIN_DIR)) {
      if (e.path().filename() != name + ".so") {
        fs::create_symlink(e.path(), dir / e.path().filename());
      }
    }
    std::string path = getenv("COBPATH");
    path.replace(path.rfind(ZK_IMS_STANDIN_DIR), std::strlen(ZK_IMS_STANDIN_DIR), dir.string());
    cobtidy();
    setenv("COBPATH", path.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("ZKIMSCB", 0, nullptr), 0);
    zk_record_clear();
  }

  // The two 64-character lines of each operator message sent, in order.
  static std::vector<std::pair<std::string, std::string>> messages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t c : calls_of("ZKIMSWTO")) {
      const std::string text = item(c, 1);
      out.emplace_back(trimmed(text.substr(0, 64)), trimmed(text.substr(64, 64)));
    }
    return out;
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  static void mode(char m) { ims_script_bytes("DBX42SYS", "GETSTATE", 1, 29, &m, 1); }

  static uint32_t gdcx_count(const std::string& dbd) {
    uint32_t n = 0;
    ims_setting_get("ACBTABLE", imsexec::dbd_key("GDCX COUNT", padded(dbd, 8).data()).c_str(), &n,
                    4);
    return n;
  }
  static uint32_t live(uint16_t cls) {
    uint32_t n = 0;
    ims_setting_get("DBX42VPM", ("LIVE " + std::to_string(cls)).c_str(), &n, 4);
    return n;
  }

  // The ERR001 window's line 2 ("ABEND CODE: ..."), trimmed; empty without a window.
  static std::string abend_line() {
    const auto w = calls_of("ZKIMSWND");
    if (w.empty()) return "";
    std::string l = item(w.back(), 3);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
  }

  imstest::LowBlocks low_;
  imstest::Psb psb_{"PROGA   ", "PSBA    ", "MPP ",
                    {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}}};
};

}  // namespace dcxtest

namespace dcxtest {

inline constexpr uint16_t kCascade = 0x0800, kCascadeKey = 0x1000, kCascadeData = 0x2000,
                          kCascadePath = 0x4000, kPathOption = 0x0400;

// A tree for deletes: ROOT (key 6, data 10), under it A (key 4, data 8) and B (key 4, data 8),
// under A the segment A1 (key 3, data 5), under A1 the segment A11 (key 2, data 4); every segment
// with options, and one exit (entry 1) with exit_options on each.
inline DbdFixture delete_tree(uint16_t options, uint16_t exit_options) {
  DbdFixture d("DBCUST", {6, 4, 3, 2});
  d.add(DbdSegment{"ROOT", 6, 1, 0, 10, options});
  d.add(DbdSegment{"A", 4, 2, 1, 8, options});
  d.add(DbdSegment{"A1", 3, 3, 2, 5, options});
  d.add(DbdSegment{"A11", 2, 4, 3, 4, options});
  d.add(DbdSegment{"B", 4, 2, 1, 8, options});
  for (uint16_t s = 1; s <= 5; ++s) d.add_exit({s, exit_options, 1});
  return d;
}
enum TreeSegment : uint16_t { kRoot = 1, kA, kA1, kA11, kB };

}  // namespace dcxtest
