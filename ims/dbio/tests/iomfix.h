// What the tests of ZKIMSIOM share: the blocks (iomblock.h), the request, the fixture and the
// call by name.
#pragma once

#include <string>

#include "cobimsiom.h"
#include "imsfixture.h"
#include "iomblock.h"

namespace iomtest {

// The 9-byte request, in low storage as a caller's item.
struct Request {
  unsigned char* r = low(IOM_REQUEST_SIZE);
  Request(unsigned char cls, unsigned char function, char remote = 'N') {
    r[IOM_CLASS] = cls;
    r[IOM_FUNCTION] = function;
    r[IOM_REMOTE] = static_cast<unsigned char>(remote);
  }
  std::string status() const { return {reinterpret_cast<const char*>(r + IOM_STATUS), 2}; }
  uint32_t length() const { return get_be(r + IOM_LENGTH, 4); }
};

inline std::string nine(unsigned n) { return std::string("9") + static_cast<char>(n); }

class IomTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSSTA", "ZKIMSWND"}; }

  static int32_t iom(Request& q, void* second) { return call("ZKIMSIOM", {q.r, second}); }
  static int32_t iom(Request& q, File& f) { return iom(q, f.b); }

  // The trace levels of the region: library files, database files, plain calls.
  static void levels(char library, char database, char plain) {
    unsigned char* r = region();
    r[48] = static_cast<unsigned char>(library);
    r[49] = static_cast<unsigned char>(database);
    r[50] = static_cast<unsigned char>(plain);
  }

  // The caller's IOM-WORK and IOM-STATISTICS, once the module has made them.
  static unsigned char* iom_work() { return static_cast<unsigned char*>(ow_addr32_get(work() + 12)); }
  static unsigned char* iom_statistics() {
    return static_cast<unsigned char*>(ow_addr32_get(geti() + 24));
  }
};

}  // namespace iomtest
