// De-editing, parsing and typed items through the binding layer: KITNUM, CALLed by name through
// the loader, binds its operations through the module's stubs and runs them on its own work area
// and working storage. Its answers must equal the same operations called here on a work area of
// our own. An entry the library does not export ends the process at the first call through the
// stub, so the test fails there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/modules/kitnum.h"

namespace {

class KitNumTest : public GencodeFixture {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }
  void TearDown() override {
    GencodeFixture::TearDown();
    if (_zKinit != 0) cobtidy();
  }
};

std::string a_bytes(const DecimalAccumulator& a) {
  return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}
std::string bytes(const unsigned char* p) {
  return std::string(reinterpret_cast<const char*>(p), sizeof(DecimalAccumulator));
}

TEST_F(KitNumTest, DeeditParseAndTypedAddThroughTheBindingEqualTheDirectCalls) {
  const struct {
    const char* shown;
    const char* text;
    const char* addend;
    const char* total;
    const char* total_after;  // through KITNUM
    int32_t add_answer;
    bool valid;  // the edited item and the text
  } rows[] = {
      {"-  1,234.56", "  -12.50    ", "00042", "0000099", "0000141", 0, true},
      {"      12.05", "1,234.5CR   ", "99999", "000001q", "0099988", 0, true},  // -11 + 99999
      {"  12,34.56 ", "12X4        ", "00001", "9999999", "9999999", 1, false},  // kept
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    std::string shown = row.shown, text = row.text, addend = row.addend, total = row.total;
    KitNumAnswers answers{-7, -7, -7, {}, {}};
    void* argv[] = {shown.data(), text.data(), addend.data(), total.data(), &answers};
    ASSERT_EQ(cobcall("KITNUM", 5, argv), 0);
    EXPECT_EQ(total, row.total_after);
    EXPECT_EQ(answers.add_answer, row.add_answer);
    EXPECT_EQ(answers.deedit_result, row.valid ? 0 : 1);
    EXPECT_EQ(answers.parse_status, row.valid ? 0 : 1);

    const auto* u = reinterpret_cast<const unsigned char*>(row.shown);
    EXPECT_EQ(answers.deedit_result,
              _zK8302(u + kKitNumShown, kKitNumFlags, kKitNumShownScale,
                      kKitNumProgram + sizeof kKitNumProgram, frame()));
    EXPECT_EQ(bytes(answers.deedited), a_bytes(acc_a()));
    EXPECT_EQ(answers.parse_status,
              _zK4701(reinterpret_cast<const unsigned char*>(row.text), kKitNumText, frame()));
    EXPECT_EQ(bytes(answers.parsed), a_bytes(acc_a()));

    std::string direct_addend = row.addend, direct_total = row.total;
    unsigned char ws[kKitNumPacked + kKitNumTotal] = {};
    auto* da = reinterpret_cast<unsigned char*>(direct_addend.data());
    auto* dt = reinterpret_cast<unsigned char*>(direct_total.data());
    TypedItemDescriptor a = kitnum_item(da, kKitNumAddend, kKitNumAddend, 18);
    TypedItemDescriptor t = kitnum_item(dt, kKitNumTotal, kKitNumTotal, 16);
    TypedItemDescriptor p = kitnum_item(ws, kKitNumPacked, 2 * kKitNumPacked - 1, 12);
    TypedItemDescriptor d = kitnum_item(ws + kKitNumPacked, kKitNumTotal, kKitNumTotal, 16);
    xe_num_move(&a, &p, frame());
    xe_num_move(&t, &d, frame());
    EXPECT_EQ(xe_num_add(0, &p, &d, frame(), 1), answers.add_answer);
    xe_num_move(&d, &t, frame());
    EXPECT_EQ(total, direct_total);
  }
}

}  // namespace
