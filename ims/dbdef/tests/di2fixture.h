// The fixture of the ZKIMSDI2 tests: ZKIMSDI3's fixture (the real ZKIMSDI3 over fixture
// libraries, the database I/O module's stand-in first on COBPATH), the window service's stand-in
// beside it, calls of ZKIMSDI2, the state DBX42SYS answers, and the cache's control block read
// where the manager anchors it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "di3fixture.h"
#include "ims/common/imswto.h"
#include "ims/dbdef/di2.h"

namespace di2test {

using di3test::kArea;

// Record i of DBD dbd; byte 100 holds mark, so a case sees which library's copy it got.
inline std::string rec(const std::string& dbd, int i, char mark = 'A') {
  char segment[9];
  std::snprintf(segment, sizeof segment, "S%07d", i);
  std::string r = dbdlib::record(dbd, segment, 2, 0);
  r[100] = mark;
  return r;
}
// Records 1 to n of dbd.
inline std::vector<std::string> dbd(const std::string& name, int n, char mark = 'A') {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(rec(name, i, mark));
  return out;
}
inline std::string key_of(const std::string& r) { return r.substr(0, dbdlib::kKey); }

class Di2Test : public di3test::Di3Test {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSIOM", "ZKIMSWND"}; }

  void SetUp() override {
    Di3Test::SetUp();
    // The manager's blocks outlive a run time in this process: each case starts without a cache.
    std::memset(geti() + di2::kGetiControlAnchor, 0, 4);
    std::memset(work() + di2::kWorkWorkAnchor, 0, 4);
  }

  // CALL "ZKIMSDI2" USING function, status, area; answers the status.
  std::string di2(const std::string& function, std::string& area) {
    function_ = function;
    char status[2] = {'?', '?'};
    call("ZKIMSDI2", {function_.data(), status, area.data()});
    return {status, 2};
  }
  std::string di2(const std::string& function) {
    std::string area(kArea, ' ');
    return di2(function, area);
  }
  // A call whose area starts with text; the record the call left goes to *out.
  std::string di2_with(const std::string& function, const std::string& text,
                       std::string* out = nullptr) {
    std::string area(kArea, ' ');
    area.replace(0, text.size(), text);
    const std::string status = di2(function, area);
    if (out) *out = area.substr(0, dbdlib::kRecord);
    return status;
  }
  std::string gn(std::string* out = nullptr) { return di2_with("GN  ", "", out); }

  // The next GETSTATE answer: the cache size at 32 and the run mode at 41, when given.
  static void state(const std::string& size, const std::string& mode = "") {
    ims_script("DBX42SYS", "GETSTATE", 0);
    if (!size.empty()) ims_script_bytes("DBX42SYS", "GETSTATE", 1, 32, size.data(), 4);
    if (!mode.empty()) ims_script_bytes("DBX42SYS", "GETSTATE", 1, 41, mode.data(), 4);
  }
  // OPEN through ZKIMSDI2 with the cache size given.
  std::string open(const std::string& size) {
    state(size);
    return di2("OPEN");
  }

  static di2::Di2Control* control() {
    return static_cast<di2::Di2Control*>(ow_addr32_get(geti() + di2::kGetiControlAnchor));
  }
  // The table entry status of DBD name, "" when it has no entry.
  static std::string entry_status(const std::string& name) {
    const std::string padded = (name + std::string(8, ' ')).substr(0, 8);
    for (const di2::CacheEntry& e : control()->table) {
      if (padded == std::string(e.name, 8)) return std::string(e.status, 2);
    }
    return "";
  }
  static int entries() {
    int n = 0;
    for (const di2::CacheEntry& e : control()->table) n += e.name[0] != 0;
    return n;
  }

  // The thread lock's depth after each LOCK and UNLOCK, in order: "+1" a lock leaving depth 1,
  // "-0" an unlock leaving 0. With the lock switch 0 only ZKIMSDI3 takes the lock, once per call.
  static std::vector<std::string> locks() {
    std::vector<std::string> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string program = zk_record_program(c);
      if (program != "ZKIMSCB_THREAD_LOCK" && program != "ZKIMSCB_THREAD_UNLOCK") continue;
      int32_t depth = -1;
      const std::string d = item(c, 0);
      if (d.size() == 4) std::memcpy(&depth, d.data(), 4);
      out.push_back((program == "ZKIMSCB_THREAD_LOCK" ? "+" : "-") + std::to_string(depth));
    }
    return out;
  }
  static size_t di3_calls() { return calls_of("ZKIMSCB_THREAD_LOCK").size(); }

  // The lines of each ZKIMSWTO call, and the header bytes.
  static std::vector<std::vector<std::string>> wto() {
    std::vector<std::vector<std::string>> out;
    for (size_t c : calls_of("ZKIMSWTO")) {
      const std::string lines = item(c, 1);
      out.emplace_back();
      for (size_t at = 0; at + 64 <= lines.size(); at += 64) out.back().push_back(lines.substr(at, 64));
    }
    return out;
  }
  static std::string pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }
};

}  // namespace di2test
