// Floating-point statements through the binding layer: KITFLOAT's programs, CALLed by name through
// the loader, COMPUTE with COMP-1 and COMP-2 items (load, multiply by a display item, ROUNDED
// store into COMP-3 and COMP-2, size tests) through the module's binding stubs. Each case runs
// once in a run unit started with IEEE items and once in one started under
// MAINFRAME_FLOATING_POINT; KITFLTI's compile flags keep IEEE items in both. The test checks the
// bytes stored, the IBM words against an encoder of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttune.h"
#include "rts/gencode/tests/gencode_values.h"
#include "testing/modules/kitfloat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The IBM long word of a normal double of magnitude below 16^63 (exact: its 53 bits shifted by 0
// to 3 fit the 56-bit fraction), most significant byte first.
Bytes ibm_long(double d) {
  Bytes b(8, 0);
  if (d == 0) return b;
  int e;
  const double f = std::frexp(std::fabs(d), &e);  // |d| = f x 2^e, f in [0.5, 1)
  const int hex = e >= 0 ? (e + 3) / 4 : -(-e / 4);  // 16^(hex-1) <= |d| < 16^hex
  const auto fraction = static_cast<uint64_t>(std::ldexp(f, e - 4 * hex + 56));
  const uint64_t w = (d < 0 ? uint64_t{1} << 63 : 0) | static_cast<uint64_t>(hex + 64) << 56 |
                     fraction;
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (56 - 8 * i));
  return b;
}
double from_ibm(const Bytes& b) {
  uint64_t w = 0;
  for (size_t i = 0; i < 8; ++i) w = w << 8 | (i < b.size() ? b[i] : 0);
  const double v = std::ldexp(static_cast<double>(w & 0x00FFFFFFFFFFFFFFULL),
                              4 * (static_cast<int>(w >> 56 & 0x7F) - 64) - 56);
  return w >> 63 ? -v : v;
}
template <class T>
Bytes native(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

using gencode_test::comp3;

// The run unit's floating-point format, from the start-up variable: IBM when the parameter holds.
class KitFloatTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = rt_config_block.mainframe_floating_point;
    setenv("COBPATH", ZK_KIT_DIR, 1);
    setenv("MAINFRAME_FLOATING_POINT", GetParam() ? "true" : "false", 1);
    // The start-up variable is read when the run time starts: start it afresh.
    if (_zKinit != 0) cobtidy();
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(zK_GetFloatingPointFormat(), GetParam() ? 1 : 0);
    ASSERT_EQ(cobcall("KITFLOAT", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("MAINFRAME_FLOATING_POINT");
    rt_config_block.mainframe_floating_point = saved_;
  }
  uint8_t saved_ = 0;
};

constexpr int64_t kUnchangedPacked = 7777777;
constexpr double kUnchangedLong = -42.0;

TEST_P(KitFloatTest, ComputeRoundedIntoPackedAndLong) {
  struct Case {
    const char* program;
    double x;
    const char* d;  // PIC 9(3)V99
    int64_t c;      // hundredths, or kUnchangedPacked
    bool y_fits;
    int32_t answer;
  } cases[] = {
      {"KITFLT2", 1.5, "00250", 375, true, 0},
      // The product's binary noise (1.23499999...) is rounded away before ROUNDED rounds up.
      {"KITFLT2", 1.235, "00100", 124, true, 0},
      {"KITFLT2", -0.1, "00333", -33, true, 0},
      {"KITFLT2", 1.0e10, "99999", kUnchangedPacked, true, kKitFloatPackedSizeError},
      {"KITFLT1", 1.5, "00250", 375, true, 0},
      {"KITFLT1", 0.7, "00100", 70, true, 0},
      {"KITFLT1", -3.0e7, "00050", kUnchangedPacked, true, kKitFloatPackedSizeError},
      {"KITFLTI", 1.235, "00100", 124, true, 0},
      {"KITFLTI", -2.5, "01000", -2500, true, 0},
      // The double product overflows: neither receiver fits.
      {"KITFLTI", 1.0e306, "99999", kUnchangedPacked, false,
       kKitFloatPackedSizeError | kKitFloatLongSizeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.x) + " x " + c.d);
    const bool ieee = !GetParam() || std::strcmp(c.program, "KITFLTI") == 0;
    const bool short_x = std::strcmp(c.program, "KITFLT1") == 0;
    // x as the program's item, and the value it holds.
    Bytes x;
    double loaded;
    if (ieee) {
      x = short_x ? native(static_cast<float>(c.x)) : native(c.x);
      loaded = short_x ? static_cast<double>(static_cast<float>(c.x)) : c.x;
    } else {
      x = ibm_long(c.x);
      if (short_x) x.resize(kKitFloatShortBytes);  // the fraction cut to 24 bits
      loaded = from_ibm(x);
    }
    Bytes d(c.d, c.d + kKitFloatFactorDigits);
    Bytes packed = comp3(kUnchangedPacked, kKitFloatPackedBytes);
    Bytes y = ieee ? native(kUnchangedLong) : ibm_long(kUnchangedLong);
    void* argv[] = {x.data(), d.data(), packed.data(), y.data()};
    EXPECT_EQ(cobcall(c.program, 4, argv), c.answer);

    const double product = loaded * (std::strtod(c.d, nullptr) / 100);
    EXPECT_EQ(packed, comp3(c.c, kKitFloatPackedBytes));
    const double stored = c.y_fits ? product : kUnchangedLong;
    EXPECT_EQ(y, ieee ? native(stored) : ibm_long(stored));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, KitFloatTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Ibm" : "Ieee");
                         });

}  // namespace
