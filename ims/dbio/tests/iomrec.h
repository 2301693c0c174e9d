// The tests of ZKIMSIOM against the recording handler (kitmodules/fh, testing/modules/kitfh.h):
// its script and record, reached through the module once loaded, and the COBOL clock.
#pragma once

#include <dlfcn.h>

#include "cobtime.h"
#include "iomfix.h"
#include "kitfh.h"

namespace iomtest {

inline KitFhAnswer status_answer(const std::string& s) {
  KitFhAnswer a{};
  a.kind = KitFhAnswer::kStatus;
  a.status[0] = static_cast<unsigned char>(s[0]);
  a.status[1] = static_cast<unsigned char>(s[1]);
  return a;
}

inline std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xF];
  }
  return out;
}

class Iom : public IomTest {
 protected:
  void SetUp() override {
    IomTest::SetUp();
    handler_ = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW);
    ASSERT_NE(handler_, nullptr) << dlerror();
    fh_ = reinterpret_cast<KitFhControlProc>(dlsym(handler_, "kitfh_control"))();
    *fh_ = {};
  }
  void TearDown() override {
    IomTest::TearDown();
    dlclose(handler_);
  }

  // The handler's answers, in turn.
  void answer(std::initializer_list<KitFhAnswer> answers) {
    for (const KitFhAnswer& a : answers) fh_->script[fh_->answers++] = a;
  }
  std::string sent(int n) const { return hex(fh_->calls[n].opcode, 2); }

  // The log's programs in order, one string: hooks by their word, the "PRE " data event as PRE.
  static std::string sequence() {
    std::string out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      std::string name = zk_record_program(c);
      if (name == "IMSHOOK") name = item(c, 0);
      if (name == "DATA" && item(c, 3).substr(4) == "PRE ") name = "PRE";
      out += name + " ";
    }
    return out;
  }

  void* handler_ = nullptr;
  KitFhControl* fh_ = nullptr;
};

// The COBOL clock's time of day.
inline void set_clock(int h, int m, int s, int hundredths) {
  CblDateTime t{};
  t.hour = h;
  t.minute = m;
  t.second = s;
  t.hundredths = hundredths;
  ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_TIME, &t), 0);
}

}  // namespace iomtest
