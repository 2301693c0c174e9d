// The conversion routines x"CC", x"CB" and x"CD" for a caller without a program (no compile
// flags), the digits helper and the sign letters. The calling program's flags are shown with kit
// programs in the loader's tests (cblib_test).
#include "rts/core/cbconv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts the run time afresh for each test, as the routines are called directly from C++ with no
// calling program. TearDown tidies only while _zKinit says the run time is still up.
class ConvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

// x"CC" into a display field with a guard byte after it.
std::string cc(const Bytes& binary, uint8_t digits) {
  std::string display(digits + 1u, '#');
  const uint8_t bytes = static_cast<uint8_t>(binary.size());
  EXPECT_EQ(_zKiD7CC(display.data(), binary.data(), &digits, &bytes), 0);
  EXPECT_EQ(display.back(), '#') << "written past the field";
  display.pop_back();
  return display;
}

// Gives the routine one byte less than the buffer holds; the spare 0xAB shows a write past the
// field. Both sizes go by address, as one-byte values.
Bytes cb(const std::string& display, uint8_t bytes) {
  Bytes binary(bytes + 1u, 0xAB);
  const uint8_t digits = static_cast<uint8_t>(display.size());
  EXPECT_EQ(_zKiD7CB(display.data(), binary.data(), &digits, &bytes), 0);
  EXPECT_EQ(binary.back(), 0xAB) << "written past the field";
  binary.pop_back();
  return binary;
}

// Like cb, but with a sign flag: 1 asks for a C or D sign nibble, 0 for F.
Bytes cd(uint8_t sign, const std::string& display, uint8_t bytes) {
  Bytes packed(bytes + 1u, 0xAB);
  const uint8_t digits = static_cast<uint8_t>(display.size());
  EXPECT_EQ(_zKiD7CD(&sign, display.data(), packed.data(), &digits, &bytes), 0);
  EXPECT_EQ(packed.back(), 0xAB) << "written past the field";
  packed.pop_back();
  return packed;
}

// 0x04D2 is 1234, cut to 234 in three digits and zero-filled to 001234 in six. Sixteen FF bytes
// are the largest input, 2^128 - 1, which takes all 39 digits; the nine-byte case is 2^64, just
// past a 64-bit value.
TEST_F(ConvTest, BinaryToDisplay) {
  EXPECT_EQ(cc({0x00, 0x00, 0x04, 0xD2}, 3), "234") << "1234 does not fit: its first digit goes";
  EXPECT_EQ(cc({0x00, 0x00, 0x04, 0xD2}, 6), "001234");
  EXPECT_EQ(cc({0xFF}, 3), "255") << "unsigned";
  EXPECT_EQ(cc({}, 2), "00");
  EXPECT_EQ(cc(Bytes(16, 0xFF), 39), "340282366920938463463374607431768211455");
  EXPECT_EQ(cc({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 21), "018446744073709551616");
}

// The routine ends the process instead of returning, so each call runs in a death test's child
// process and this one goes on.
TEST_F(ConvTest, BinaryToDisplayBeyondItsLimitsIsInternalError200) {
  uint8_t digits = 3;
  uint8_t bytes = 17;
  uint8_t binary[17] = {};
  char display[40];
  EXPECT_EXIT(_zKiD7CC(display, binary, &digits, &bytes), testing::ExitedWithCode(32),
              "error code: 200");
  // Puts bytes back within its limit, so that 40 digits, one above the accepted 39, is the only
  // cause of the second exit.
  digits = 40;
  bytes = 4;
  EXPECT_EXIT(_zKiD7CC(display, binary, &digits, &bytes), testing::ExitedWithCode(32),
              "error code: 200");
}

// The low nibble is the digit and bit 0x40 the sign. 'r' is 0x72, so "1r" is -12, or FFF4. 'K' is
// 0x4B: its nibble counts as 11, giving -(10 + 11) = -21, or FFEB. 70000 is 0x11170, of which two
// bytes keep 0x1170.
TEST_F(ConvTest, DisplayToBinary) {
  EXPECT_EQ(cb("1r", 2), (Bytes{0xFF, 0xF4})) << "a zone with 0x40 is negative";
  EXPECT_EQ(cb("0012", 2), (Bytes{0x00, 0x0C}));
  EXPECT_EQ(cb("1K", 2), (Bytes{0xFF, 0xEB})) << "no sign letters without the compile flags";
  EXPECT_EQ(cb("70000", 2), (Bytes{0x11, 0x70})) << "only the field's bytes are kept";
  EXPECT_EQ(cb("1p", 20), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6}))
      << "a field wider than 16 bytes is sign-extended";
  EXPECT_EQ(cb("", 2), (Bytes{0x00, 0x00}));
}

// Two packed bytes hold three digits and the sign nibble, so 12345 keeps 345. 'J' is 0x4A: its low
// nibble A is stored undecoded and bit 0x40 makes the sign D, hence 01 AD.
TEST_F(ConvTest, DisplayToPacked) {
  EXPECT_EQ(cd(1, "1r", 2), (Bytes{0x01, 0x2D}));
  EXPECT_EQ(cd(1, "12", 2), (Bytes{0x01, 0x2C}));
  EXPECT_EQ(cd(0, "12", 2), (Bytes{0x01, 0x2F}));
  EXPECT_EQ(cd(0, "1r", 2), (Bytes{0x01, 0x2F})) << "no sign flag: F whatever the zone";
  EXPECT_EQ(cd(1, "12345", 2), (Bytes{0x34, 0x5C})) << "higher digits are dropped";
  EXPECT_EQ(cd(1, "1J", 2), (Bytes{0x01, 0xAD})) << "no sign letters without the compile flag";
}

TEST(DigitsHelper, RightAlignsAndDropsHigherDigits) {
  struct Case {
    uint64_t value;
    int length;
    const char* want;
  } cases[] = {{7, 3, "007"}, {1234, 3, "234"}, {0, 1, "0"},
               {UINT64_MAX, 20, "18446744073709551615"}, {5, 0, ""}};
  for (const Case& c : cases) {
    std::string field(static_cast<size_t>(c.length), '#');
    gp_uint_to_digits(c.value, field.data(), c.length);
    EXPECT_EQ(field, c.want) << c.value;
  }
}

// 'A' to 'I' become the positive digits 1 to 9 and 'J' to 'R' the negative ones, with bit 0x40
// set; the braces are the two zeros. '@' and 'S' lie just outside the letter ranges and must come
// back unchanged.
TEST(SignLetters, BecomeZonedDigits) {
  struct Case {
    uint8_t letter;
    uint8_t zone;
  } cases[] = {{'A', 0x31}, {'I', 0x39}, {'J', 0x71}, {'R', 0x79}, {'{', 0x30},
               {'}', 0x70}, {'5', '5'},  {'S', 'S'},  {'@', '@'},  {'a', 'a'}};
  for (const Case& c : cases) EXPECT_EQ(crtn_sign_letter_to_zone(c.letter), c.zone) << c.letter;
}

}  // namespace
