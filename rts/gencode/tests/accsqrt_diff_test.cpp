// The square root of the decimal accumulator against roots worked out here, fixed seed: random
// radicands of 1-39 digits (some of them perfect squares) with even and odd exponents across the
// whole range, in modes 1 and 0x2A. The expected root is the integer root of the radicand's
// digits scaled to 80 digits, found digit by digit over the digit strings of accbig.h, truncated
// to the mode's digits, with half the value's exponent.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtnsqrt.h"
#include "rts/gencode/tests/accbig.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;

// floor(sqrt(n)) of a digit string of even length, one root digit per pair: the largest d with
// (20 x root + d) x d not above the remainder with the pair brought down.
std::string isqrt_digits(const std::string& n) {
  std::string root = "0", remainder = "0";
  for (size_t i = 0; i < n.size(); i += 2) {
    remainder = accbig::strip(remainder + n.substr(i, 2));
    // 20 x root ends in 0: 20 x root + d is that with d for its last digit.
    const std::string twenty_root = accbig::multiply(root, "20");
    int d = 9;
    for (; d > 0; --d) {
      const std::string digit(1, static_cast<char>('0' + d));
      const std::string trial = accbig::multiply(
          accbig::strip(twenty_root.substr(0, twenty_root.size() - 1) + digit), digit);
      if (accbig::compare(trial, remainder) <= 0) {
        remainder = accbig::subtract(remainder, trial);
        break;
      }
    }
    root = accbig::strip(root + static_cast<char>('0' + d));
  }
  return root;
}

// count digits, the first nonzero, trailing zeros dropped.
std::string random_radicand(std::mt19937_64& rng, int count) {
  std::string s(1, static_cast<char>('1' + pick(rng, 0, 8)));
  while (static_cast<int>(s.size()) < count) s += static_cast<char>('0' + pick(rng, 0, 9));
  return s.substr(0, s.find_last_not_of('0') + 1);
}

class AccSqrtDiffTest : public GencodeFixture {};

TEST_F(AccSqrtDiffTest, RootsAreExactRootsTruncated) {
  std::mt19937_64 rng(0x5A2D1FF);
  const struct {
    uint32_t mode;
    size_t kept;
  } modes[] = {{kArithDecimal39, 39}, {kArithStandard, 32}};
  for (const auto& m : modes) {
    for (int round = 0; round < 1500; ++round) {
      std::string a;
      if (pick(rng, 0, 3) == 0) {
        const std::string k = random_radicand(rng, pick(rng, 1, 19));
        a = accbig::multiply(k, k);
        a = a.substr(0, a.find_last_not_of('0') + 1);
      } else {
        a = random_radicand(rng, pick(rng, 1, 39));
      }
      const int e = pick(rng, 2, 65534);
      const auto form = static_cast<uint8_t>(m.mode);
      acc_a() = acc_of(a, static_cast<uint16_t>(e), form);
      SCOPED_TRACE(a + " E " + std::to_string(e));
      run([&] { crtn_acc_sqrt(frame(), m.mode); });

      // An even exponent is an odd power of ten: one digit down makes it even.
      std::string scaled = (e % 2 == 0 ? "0" : "") + a;
      scaled.resize(80, '0');
      const std::string root = isqrt_digits(scaled);
      ASSERT_EQ(root.size(), 40u);
      EXPECT_TRUE(acc_holds(acc_a(), form, 0, static_cast<uint16_t>((e + 32768) / 2),
                            root.substr(0, m.kept)));
    }
  }
}

}  // namespace
