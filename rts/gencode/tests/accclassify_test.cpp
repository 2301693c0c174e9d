// The class word of an accumulator's value, decimal (normal and fixed form) and floating.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "rts/gencode/crtnclassify.h"
#include "rts/gencode/tests/accdigits.h"

namespace {

// Combined with a form: 1 | kNeg gives a negative normal-form value, kNeg alone a negative
// fixed-form one.
constexpr uint8_t kNeg = kFormNegative;

DecimalAccumulator floating(double x) {
  DecimalAccumulator acc{};
  acc.form = kFormFloat;
  // The double goes at the same distance into the accumulator as the work area keeps between
  // kWorkAccA and kWorkAccADouble; memcpy avoids an aliased or misaligned store.
  std::memcpy(reinterpret_cast<unsigned char*>(&acc) + (kWorkAccADouble - kWorkAccA), &x,
              sizeof x);
  return acc;
}

TEST(AccClassifyTest, ClassWordsOfValues) {
  struct Case {
    const char* what;
    // In normal form the first digit weighs 10^(exponent - 32768), so "125" at 32769 is 12.5. In
    // the fixed form the units digit is the twentieth, whatever the exponent.
    DecimalAccumulator acc;
    // In these cases 0x03 is always set, 0x40 marks the sign, 0x80 a fraction, and 0x100, 0x200,
    // 0x400 and 0x800 a nonzero integer part from 1, 10^9, 10^18 and 10^38. Decimal values add
    // 0x10000000 when odd and 0x20000000 for one. So -1 is 0x20000000 + 0x10000000 + 0x100 + 0x40
    // + 0x03 = 0x30000143.
    uint32_t word;
  } cases[] = {
      {"0", acc_of("", 0), 0x03},
      {"-0 keeps its sign", acc_of("", 0, 1 | kNeg), 0x43},
      {"zero digits under a nonzero exponent", acc_of("", 32770), 0x03},
      {"-7", acc_of("7", 32768, 1 | kNeg), 0x10000143},
      {"1", acc_of("1", 32768), 0x30000103},
      {"-1", acc_of("1", 32768, 1 | kNeg), 0x30000143},
      {"3", acc_of("3", 32768), 0x10000103},
      {"11 is odd but not one", acc_of("11", 32769), 0x10000103},
      {"10 is even", acc_of("1", 32769), 0x103},
      {"0.5", acc_of("5", 32767), 0x83},
      {"0.001", acc_of("1", 32765), 0x83},
      {"12.5", acc_of("125", 32769), 0x183},
      {"1.0000001", acc_of("10000001", 32768), 0x183},
      {"999999999", acc_of("999999999", 32776), 0x10000103},
      {"10^9", acc_of("1", 32777), 0x203},
      {"10^18", acc_of("1", 32786), 0x403},
      {"10^38", acc_of("1", 32806), 0x803},
      {"40 digits ending in 3", acc_of("1000000000000000000000000000000000000003", 32807),
       0x10000803},
      {"3 x 10^40: its units digit lies below the stored ones", acc_of("3", 32808), 0x803},
      {"a fixed-form 7.5", acc_of("000000000000000000075", 1, 0), 0x183},
      {"a fixed-form -7", acc_of("00000000000000000007", 1, kNeg), 0x10000143},
      {"a fixed-form zero", acc_of("", 1, 0), 0x03},
      {"the status byte in bits 16-23", acc_of("5", 32768, 1, kStatusDivideByZero), 0x10080103},
      {"an overflowed value", acc_of("1", 65535, 1, kStatusOverflow), 0x800803},
      {"floating 0.5", floating(0.5), 0x83},
      {"floating 12.5", floating(12.5), 0x183},
      {"floating -3 has no odd bit", floating(-3.0), 0x143},
      {"floating 0", floating(0.0), 0x03},
      {"floating 10^9", floating(1e9), 0x203},
      {"floating just below 10^9", floating(999999999.5), 0x183},
      {"floating 10^18", floating(1e18), 0x403},
      {"floating 10^38", floating(1e38), 0x803},
      {"floating infinity", floating(-std::numeric_limits<double>::infinity()), 0x800843},
      {"floating NaN", floating(std::numeric_limits<double>::quiet_NaN()), 0x8003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied before the call so that the byte comparison below catches a write to any field, not
    // just a changed value.
    const DecimalAccumulator before = c.acc;
    EXPECT_EQ(if_acc_classify(&c.acc), c.word) << std::hex << if_acc_classify(&c.acc);
    EXPECT_EQ(std::memcmp(&before, &c.acc, sizeof before), 0) << "the accumulator changed";
  }
}

}  // namespace
