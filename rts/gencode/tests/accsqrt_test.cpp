// The square root of the decimal accumulator: worked roots, the values it leaves alone, and what
// it leaves untouched (B, the scratch accumulator, the rest of the work area).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtnsqrt.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

// ORed with form 1 to make a negative operand in the normal form.
constexpr uint8_t kNeg = kFormNegative;

class AccSqrtTest : public GencodeFixture {};

// The expected exponents follow (E + 32768) / 2, cut to an integer. The value 2 has E = 32768 and
// 20 has E = 32769, and both roots get 32768; the smallest, 2, gives 16385 and the largest, 65534,
// gives 49151.
TEST_F(AccSqrtTest, RootsOfWorkedCases) {
  struct Case {
    const char* what;
    DecimalAccumulator a;
    uint32_t mode;
    // Expected in A after the call. In the rows that are left alone these repeat the input, except
    // for the negative A, which gains kStatusInvalid and keeps the rest.
    uint8_t form, status;
    uint16_t exponent;
    const char* digits;
  } cases[] = {
      // Truncated: the 40th digit of the root of 2 is 7, so rounding would end in 7.
      {"2, even exponent", acc_of("2", 32768), kArithDecimal39, 1, 0, 32768,
       "141421356237309504880168872420969807856"},
      {"20, odd exponent", acc_of("2", 32769), kArithDecimal39, 1, 0, 32768,
       "447213595499957939281834733746255247088"},
      {"2 in the intrinsics' mode keeps 32 digits", acc_of("2", 32768, kArithStandard),
       kArithStandard, kArithStandard, 0, 32768, "14142135623730950488016887242096"},
      {"0.01", acc_of("1", 32766), kArithDecimal39, 1, 0, 32767, "1"},
      {"a perfect square stops with the remainder", acc_of("1524157875323883675019051998750190521",
       32767 + 37), kArithDecimal39, 1, 0, 32767 + 19, "1234567890123456789"},
      {"status bits 0x01 and 0x02 stay and do not stop it", acc_of("9", 32768, 1, 0x03),
       kArithDecimal39, 1, 0x03, 32768, "3"},
      {"the smallest exponent", acc_of("4", 2), kArithDecimal39, 1, 0, 16385, "2"},
      {"the largest exponent", acc_of("9", 65534), kArithDecimal39, 1, 0, 49151, "3"},
      {"an odd exponent near the top", acc_of("9", 65533), kArithDecimal39, 1, 0, 49150,
       "948683298050513799599668063329815560115"},
      {"a fixed-form 4 is normalised first", acc_of("00000000000000000004", 1, 0),
       kArithDecimal39, 1, 0, 32768, "2"},
      // Left alone.
      {"zero stays zero", acc_of("", 0, 0x21), kArithDecimal39, 0x21, 0, 0, ""},
      {"a negative zero stays zero", acc_of("", 0, 1 | kNeg), kArithDecimal39, 1 | kNeg, 0, 0,
       ""},
      {"a negative A is invalid and keeps its value", acc_of("25", 32769, 1 | kNeg),
       kArithDecimal39, 1 | kNeg, kStatusInvalid, 32769, "25"},
      {"an unusable status ends it", acc_of("4", 32768, 1, kStatusDivideByZero),
       kArithDecimal39, 1, kStatusDivideByZero, 32768, "4"},
      {"an overflowed A is left as it is", acc_of("4", 65535, 1, kStatusOverflow),
       kArithDecimal39, 1, kStatusOverflow, 65535, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acc_a() = c.a;
    run([&] { crtn_acc_sqrt(frame(), c.mode); });
    EXPECT_TRUE(acc_holds(acc_a(), c.form, c.status, c.exponent, c.digits));
  }
}

TEST_F(AccSqrtTest, WritesNothingButA) {
  fill_work(0x5A);
  acc_a() = acc_of("123456789012345678901234567890123456789", 32800);
  // Copied after A is loaded, so only what the root itself writes can differ.
  std::vector<uint8_t> before(work(-kWorkBelow), work(kWorkSlotsEnd));
  run([&] { crtn_acc_sqrt(frame(), kArithDecimal39); });
  const std::vector<uint8_t> after(work(-kWorkBelow), work(kWorkSlotsEnd));
  // Work-area offsets count from W, but the copy starts kWorkBelow bytes below it, so A's index in
  // the vector is its offset plus kWorkBelow.
  const auto a_begin = static_cast<size_t>(kWorkAccA + kWorkBelow);
  for (size_t i = 0; i < before.size(); ++i) {
    if (i >= a_begin && i < a_begin + sizeof(DecimalAccumulator)) continue;
    // The cast comes before the subtraction so that bytes below W print with a negative offset; in
    // size_t the difference would wrap to a huge number.
    EXPECT_EQ(after[i], before[i]) << "work-area byte W" << static_cast<ptrdiff_t>(i) - kWorkBelow;
  }
  // Shows that a root was really taken, since an early return would also leave the rest untouched.
  // E = 32800 means 33 integer digits, and the root has 17: (32800 + 32768) / 2 = 32784 = 32767 +
  // 17.
  EXPECT_TRUE(acc_holds(acc_a(), 1, 0, 32784, "111111110611111109936111105818611081081"));
}

}  // namespace
