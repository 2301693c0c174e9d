// The numeric intrinsic functions through the binding layer: KITNUMF, CALLed by name through the
// loader, binds SUM, MAX and RANDOM through its module's stubs. Its answers must equal the same
// calls made here on a work area of our own (RANDOM's on a fresh thread, whose sequence starts
// where the program's did).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/modules/kitfunc.h"

namespace {

class KitFuncNumTest : public GencodeFixture {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITFUNC", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    GencodeFixture::TearDown();
    if (_zKinit != 0) cobtidy();
  }
};

std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(KitFuncNumTest, SumMaxAndRandomThroughTheBindingEqualTheDirectCalls) {
  std::string first = "PEAR  ", second = "APPLE ", third = "PLUM  ";
  KitNumfAnswers answers{};
  void* argv[] = {first.data(), second.data(), third.data(), &answers};
  ASSERT_EQ(cobcall("KITNUMF", 4, argv), 0);
  EXPECT_EQ(answers.answer[0], 0u);
  // 11 - 22 + 33 + 44 + 55 + 66 = 187 as S9(9)V9(4) COMP-3.
  const unsigned char sum[kKitNumvValue] = {0x00, 0x00, 0x00, 0x18, 0x70, 0x00, 0x0C};
  EXPECT_EQ(bytes(answers.sum, sizeof answers.sum), bytes(sum, sizeof sum));
  EXPECT_EQ(answers.answer[1], static_cast<uint32_t>(kKitNumfText));
  EXPECT_EQ(bytes(answers.max, sizeof answers.max), "PLUM  ");

  // The same calls made directly.
  int32_t table[6];
  std::memcpy(table, kKitNumfTable, sizeof table);
  const auto d = kitnumf_sum_descriptor();
  KitFnCall<2> s{reinterpret_cast<const IntrinsicDescriptor*>(d.data()), frame(),
                 {&acc_a(), table}};
  EXPECT_EQ(CBL_FN_SUM(s.record()), answers.answer[0]);
  unsigned char direct_sum[kKitNumvValue] = {};
  _zK3734(direct_sum + kKitNumvValue, 2 * kKitNumvValue - 1, kKitNumvScale, frame());
  EXPECT_EQ(bytes(direct_sum, sizeof direct_sum), bytes(answers.sum, sizeof answers.sum));

  const KitFnDescriptor<4> m = kitfn_descriptor<4>(
      0, {{{kKitNumfText, kKitFnAlphanumeric}}, {{kKitNumfText, kKitFnAlphanumeric}},
          {{kKitNumfText, kKitFnAlphanumeric}}, {{kKitNumfText, kKitFnAlphanumeric}}});
  unsigned char max[kKitNumfText] = {};
  KitFnCall<4> mc{m.get(), frame(), {max, first.data(), second.data(), third.data()}};
  EXPECT_EQ(CBL_FN_MAX(mc.record()), answers.answer[1]);
  EXPECT_EQ(bytes(max, sizeof max), bytes(answers.max, sizeof answers.max));

  const KitFnDescriptor<1> r = kitfn_descriptor<1>(0, {{{24, kKitFnAccumulator}}});
  double direct[2] = {};
  uint32_t direct_answer[2] = {7, 7};
  std::thread([&] {
    for (int k = 0; k < 2; ++k) {
      KitFnCall<1> rc{r.get(), frame(), {&acc_a()}};
      direct_answer[k] = CBL_FN_RANDOM(rc.record());
      std::memcpy(&direct[k], work(kWorkAccADouble), sizeof(double));
    }
  }).join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(answers.answer[2 + k], direct_answer[k]);
    EXPECT_EQ(answers.random[k], direct[k]);
  }
  EXPECT_NE(answers.random[0], answers.random[1]);
}

}  // namespace
