// The fixture of region control's tests: ZKIMSCIC found by name through the run time, its
// request and pointer item in low storage as an application's, the fixture message file
// tests/cicwnd.msg found under "IMSWND.MSG" by the data-file mapping, and the scripted ZKIMSDI2
// first on COBPATH.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cobmem.h"
#include "imsfixture.h"
#include "wtomessages.h"

namespace cictest {

constexpr uint32_t kRequest = 33;

inline std::string padded(const std::string& s, size_t n) {
  std::string t = s.substr(0, n);
  t.resize(n, ' ');
  return t;
}

inline uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class CicTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSDI2"}; }

  void SetUp() override {
    setenv("dd_IMSWND_MSG", ZK_CIC_MSG_FILE, 1);
    ImsTest::SetUp();
    req_ = static_cast<unsigned char*>(ow_low_alloc(kRequest));
    item_ = static_cast<unsigned char*>(ow_low_alloc(4));
    ASSERT_NE(req_, nullptr);
    ASSERT_NE(item_, nullptr);
    std::memset(req_, ' ', kRequest);
  }
  void TearDown() override {
    ow_low_free(req_);
    ow_low_free(item_);
    ImsTest::TearDown();
    unsetenv("dd_IMSWND_MSG");
  }

  // CALL "ZKIMSCIC" USING the request with function and kind [, the pointer item].
  int32_t cic(const char* function, bool with_item = true, const char* kind = nullptr) {
    std::memcpy(req_, function, 4);
    if (kind) std::memcpy(req_ + 28, kind, 4);
    return with_item ? call("ZKIMSCIC", {req_, item_}) : call("ZKIMSCIC", {req_});
  }
  int32_t load(const char* kind) { return cic("LOAD", false, kind); }

  std::string result() const { return std::string(reinterpret_cast<char*>(req_ + 12), 4); }
  static unsigned char* cic_region() {
    return static_cast<unsigned char*>(ow_addr32_get(geti() + 68));
  }
  static unsigned char* cic_work() {
    return static_cast<unsigned char*>(ow_addr32_get(work() + 84));
  }

  // The functions of the definition reader's calls, in order.
  static std::vector<std::string> gio_functions() {
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSGIO")) out.push_back(item(c, 0).substr(2, 4));
    return out;
  }
  // The ACBTABLE requests "PUTC", in order.
  static std::vector<size_t> putc_calls() {
    std::vector<size_t> out;
    for (size_t c : calls_of("ACBTABLE")) {
      if (item(c, 0).compare(0, 4, "PUTC") == 0) out.push_back(c);
    }
    return out;
  }
  // The calls of DBX42SYS with one request word.
  static std::vector<size_t> sys_calls(const std::string& word) {
    std::vector<size_t> out;
    for (size_t c : calls_of("DBX42SYS")) {
      if (item(c, 0) == word) out.push_back(c);
    }
    return out;
  }

  // The operator messages sent, in order: each the class and its lines, trailing blanks removed,
  // joined by "|".
  static std::vector<std::string> messages() { return regiontest::operator_messages(); }

  unsigned char* req_ = nullptr;
  unsigned char* item_ = nullptr;
};

inline void script_gio(const char* function, const char* status) {
  ims_script("ZKIMSGIO", function, 0);
  ims_script_bytes("ZKIMSGIO", function, 0, 15, status, 2);
}

inline void script_record(const std::string& record) {
  ims_script("ZKIMSGIO", "GU  ", 0);
  ims_script_bytes("ZKIMSGIO", "GU  ", 0, 192, record.data(), record.size());
}

}  // namespace cictest
