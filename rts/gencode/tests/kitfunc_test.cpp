// Intrinsic functions through the binding layer: KITFUNC's programs, CALLed by name through the
// loader, bind the CBL_FN_ routines through the module's stubs and call them with a call record
// on their stack. Their answers and stored results must equal the same calls made here on a work
// area of our own. A routine the library does not export ends the process at the first call
// through the stub, so the test fails there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/modules/kitfunc.h"

namespace {

class KitFuncTest : public GencodeFixture {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITFUNC", 0, nullptr), 0) << "loads the kit's programs";
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }
  void TearDown() override {
    GencodeFixture::TearDown();
    if (_zKinit != 0) cobtidy();
  }
  // The packed result A gives when stored as KITNUMV stores it.
  std::string stored() {
    unsigned char value[kKitNumvValue] = {};
    _zK3734(value + kKitNumvValue, 2 * kKitNumvValue - 1, kKitNumvScale, frame());
    return std::string(reinterpret_cast<char*>(value), sizeof value);
  }
};

std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(KitFuncTest, NumvalThroughTheBindingEqualsTheDirectCalls) {
  const struct {
    const char* text;      // 12 bytes
    const char* currency;  // 5 bytes
    uint32_t numval_c;
    const unsigned char value[kKitNumvValue];     // S9(9)V9(4) COMP-3
    const unsigned char position[kKitNumvValue];  // TEST-NUMVAL's answer, the same way
  } rows[] = {
      {"USD1,234.50 ", " USD ", 0, {0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x0C},
       {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x0C}},
      // A currency of spaces is discarded (status 0x02); the text has none.
      {"  -12.5     ", "     ", 0x80000002, {0x00, 0x00, 0x00, 0x01, 0x25, 0x00, 0x0D},
       {0, 0, 0, 0, 0, 0, 0x0C}},
      {"12X4        ", "$    ", 0x80000001, {0, 0, 0, 0, 0, 0, 0x0C},
       {0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x0C}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = row.text, currency = row.currency;
    unsigned char value[kKitNumvValue] = {};
    KitNumvAnswers answers{7, 7, {}};
    void* argv[] = {text.data(), currency.data(), value, &answers};
    ASSERT_EQ(cobcall("KITNUMV", 4, argv), 0);
    EXPECT_EQ(answers.numval_c, row.numval_c);
    EXPECT_EQ(answers.test, 0u);
    EXPECT_EQ(bytes(value, sizeof value), bytes(row.value, sizeof row.value));
    EXPECT_EQ(bytes(answers.test_value, sizeof answers.test_value),
              bytes(row.position, sizeof row.position));

    const KitFnDescriptor<3> c = kitfn_descriptor<3>(
        1, {{{24, kKitFnAccumulator}}, {{kKitNumvText, kKitFnAlphanumeric}},
            {{kKitNumvCurrency, kKitFnAlphanumeric}}});
    KitFnCall<3> numval{c.get(), frame(), {&acc_a(), text.data(), currency.data()}};
    EXPECT_EQ(CBL_FN_NUMVAL0C(numval.record()), answers.numval_c);
    EXPECT_EQ(stored(), bytes(value, sizeof value));
    const KitFnDescriptor<2> t =
        kitfn_descriptor<2>(1, {{{24, kKitFnAccumulator}}, {{kKitNumvText, kKitFnAlphanumeric}}});
    KitFnCall<2> test{t.get(), frame(), {&acc_a(), text.data()}};
    EXPECT_EQ(CBL_FN_TEST0NUMVAL(test.record()), answers.test);
    EXPECT_EQ(stored(), bytes(answers.test_value, sizeof answers.test_value));
  }
}

}  // namespace
