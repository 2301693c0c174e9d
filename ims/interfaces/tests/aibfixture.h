// The fixture of the AIBTDLI tests: a fresh run time per case with DLIAIBX's entries known by
// name, a three-entry PSB (IOPCB, DBPCB1, DBPCB3), and calls in the forms applications use.
#pragma once

#include <string>
#include <vector>

#include "imsfixture.h"
#include "imspsb.h"

namespace aibtest {

using imstest::Aib;
using imstest::LowBlock;
using imstest::Psb;

inline std::string text(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

inline std::string be32(uint32_t v) {
  unsigned char b[4];
  Aib::put_be32(b, v);
  return text(b, 4);
}

inline uint16_t native16(const std::string& s) {
  uint16_t v = 0;
  std::memcpy(&v, s.data(), 2);
  return v;
}

// Offsets in COBOLDLI's item 0 (the interface area from +4).
inline constexpr size_t kKind = 6 - 4;
inline constexpr size_t kAibCopy = 10 - 4;

class AibTest : public imstest::ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    // The module's name reaches the entry that only enters and leaves, which makes its entries
    // known by name.
    ASSERT_EQ(call("DLIAIBX", {}), 0);
    zk_record_clear();
  }

  // The calling thread's DLI-INTERFACE-AREA (after its first call).
  static unsigned char* area() {
    return static_cast<unsigned char*>(ow_addr32_get(geti() + 20));
  }

  // A plain-form call: function, AIB, I/O area and the SSAs.
  int32_t dli(const char* function, const Aib& aib, std::initializer_list<void*> ssas = {}) {
    std::memcpy(function_, function, 4);
    std::vector<void*> items{function_, aib.get(), io_};
    items.insert(items.end(), ssas);
    return imstest::call_counted("AIBTDLI", static_cast<int32_t>(items.size()), items.data());
  }

  // A control call with its 4-character word.
  static int32_t control(uint32_t head, const char* word) {
    unsigned char h[4];
    Aib::put_be32(h, head);
    char w[4];
    std::memcpy(w, word, 4);
    return call("AIBTDLI", {h, w});
  }

  // The last call of program in the log (fails the test when there is none).
  static size_t last(const char* program) {
    const auto calls = calls_of(program);
    EXPECT_FALSE(calls.empty()) << program;
    return calls.empty() ? 0 : calls.back();
  }

  static std::string codes(const Aib& aib) {
    return be32(Aib::be32(aib.get() + 64)) + be32(Aib::be32(aib.get() + 68));
  }
  static std::string codes(uint32_t code, uint32_t reason) { return be32(code) + be32(reason); }

  static void script_status(const char* function, const char* status) {
    ims_script("COBOLDLI", function, 0);
    ims_script_bytes("COBOLDLI", function, 2, 10, status, 2);
  }

  char function_[4] = {};
  char io_[512] = {};
  Psb psb{"PROGA   ", "PSBA    ", "MPP ",
          {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}, {"DBPCB3  ", 'D', true}}};
};

}  // namespace aibtest
