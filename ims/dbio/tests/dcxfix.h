// The fixture of the data-capture tests: ZKIMSDCX through its entry, with the kit's stand-ins,
// the recording AIBTDLI first on COBPATH and the fake exits DCXEXIT1 and DCXEXIT2. Notices are
// sent as the DL/I engine sends them, their I/O areas in low storage.
#pragma once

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
