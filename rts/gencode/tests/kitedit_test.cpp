// MOVEs into edited and display items through the binding layer: KITEDIT's programs, CALLed by
// name through the loader, bind the editing and conversion operations through the module's stubs
// and edit with the characters their own headers carry. The test checks the receiving items.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// S9(6)V99 COMP-3 holding hundredths.
Bytes price(int64_t hundredths) {
  Bytes b(5, 0);
  b.back() = hundredths < 0 ? 0x0D : 0x0C;
  uint64_t m = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : hundredths;
  for (int k = 1; k < 10; ++k, m /= 10) {
    b[4 - k / 2] |= static_cast<uint8_t>(k % 2 ? (m % 10) << 4 : m % 10);
  }
  return b;
}

class KitEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITEDIT", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }

  static std::string shown_by(const char* program, int64_t hundredths) {
    Bytes item = price(hundredths);
    std::string shown(11, '#');
    void* argv[] = {item.data(), shown.data()};
    EXPECT_EQ(cobcall(program, 2, argv), 0);
    return shown;
  }
};

TEST_F(KitEditTest, PackedIntoNumericEdited) {
  const struct {
    int64_t hundredths;
    const char* through_a;   // KITEDA and KITEDD
    const char* comma;       // KITEDC
  } rows[] = {
      {-123456789, "-234,567.89", "-234.567,89"},  // high-order digits beyond the item lost
      {12345678, " 123,456.78", " 123.456,78"},
      {5, "       0.05", "       0,05"},
      {-100, "-      1.00", "-      1,00"},
      {0, "       0.00", "       0,00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shown_by("KITEDA", row.hundredths), row.through_a) << row.hundredths;
    EXPECT_EQ(shown_by("KITEDD", row.hundredths), row.through_a) << row.hundredths;
    EXPECT_EQ(shown_by("KITEDC", row.hundredths), row.comma) << row.hundredths;
  }
}

TEST_F(KitEditTest, WideBinaryThroughSignedDisplay) {
  const struct {
    int64_t value;
    const char* digits;
  } rows[] = {
      {-123456789012345678, "123456789012345678"},
      {987654321, "000000000987654321"},
      {0, "000000000000000000"},
  };
  for (const auto& row : rows) {
    int64_t wide = row.value, back = 7;
    std::string digits(18, '#');
    void* argv[] = {&wide, digits.data(), &back};
    EXPECT_EQ(cobcall("KITEDW", 3, argv), 0);
    std::string expected = row.digits;
    if (row.value < 0) expected.back() += 0x40;  // the ASCII embedded sign: zone 7
    EXPECT_EQ(digits, expected) << row.value;
    EXPECT_EQ(back, row.value);
  }
}

}  // namespace
