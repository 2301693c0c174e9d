// Accumulator add, subtract and compare against arithmetic done here, fixed seeds.
//
// Item-shaped operands (packed items of 1-18 digits at scale codes 14-26, both signs) go through
// the loads, the add or subtract entry, and the packed store into an S9(31) item at the finer of
// the two scales; the exact result comes from unsigned 128-bit arithmetic, which never needs more
// than 31 digits here. Random normalised accumulators of up to 40 digits at exponents across the
// mode's range go through the decimal core in modes 1 and 0x2A against a small digit-array
// decimal truncated as the core does: toward zero at the unit of the lowest digit of the operand
// with the larger exponent, then to the 39 (mode 1) or 32 (0x2A) leading digits. The compare's
// sign in mode 1 is checked over the same operands against the exact difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/gencode_values.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using namespace gencode_test;
using gencode_test::hex;



u128 pow10(int n) {
  u128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// --- Item-shaped operands ------------------------------------------------------------------------

struct Packed {
  std::vector<uint8_t> bytes;  // digits then the sign nibble C or D
  int32_t digits;
  int32_t scale;
  u128 magnitude;
  bool negative;
};

std::vector<uint8_t> packed_bytes(u128 magnitude, int32_t digits, bool negative) {
  std::vector<uint8_t> b(static_cast<size_t>(digits / 2 + 1), 0);
  b.back() = negative ? 0x0D : 0x0C;
  for (int k = 1; k <= digits; ++k, magnitude /= 10) {  // nibble k from the right
    const auto d = static_cast<uint8_t>(magnitude % 10);
    b[b.size() - 1 - k / 2] |= static_cast<uint8_t>(k % 2 ? d << 4 : d);
  }
  return b;
}

Packed random_packed(std::mt19937_64& rng) {
  Packed p;
  p.digits = pick(rng, 1, 18);
  p.scale = pick(rng, 14, 26);
  const int significant = pick(rng, 0, p.digits);
  p.magnitude = 0;
  for (int i = 0; i < significant; ++i) p.magnitude = p.magnitude * 10 + pick(rng, 0, 9);
  p.negative = pick(rng, 0, 1) == 1;
  p.bytes = packed_bytes(p.magnitude, p.digits, p.negative);
  return p;
}

class AccArithDiffTest : public GencodeFixture {};

TEST_F(AccArithDiffTest, ItemOperandsThroughLoadsAddSubtractAndThePackedStore) {
  std::mt19937_64 rng(0x41A5D1FF);
  for (int round = 0; round < 4000; ++round) {
    const Packed a = random_packed(rng), b = random_packed(rng);
    const bool subtract = round % 2 == 1;
    // The exact result at the finer of the two scales (the lower scale code).
    const int32_t scale = std::min(a.scale, b.scale);
    using i128 = __int128;
    const i128 va = static_cast<i128>(a.magnitude * pow10(a.scale - scale)) * (a.negative ? -1 : 1);
    const i128 vb = static_cast<i128>(b.magnitude * pow10(b.scale - scale)) * (b.negative ? -1 : 1);
    const i128 r = subtract ? va - vb : va + vb;
    const u128 magnitude = static_cast<u128>(r < 0 ? -r : r);
    const bool negative = r < 0;
    const int sign = r == 0 ? 0 : negative ? -1 : 1;
    const int order = va == vb ? 0 : va > vb ? 1 : -1;  // how A stands to B
    SCOPED_TRACE(std::string(a.negative ? "-" : "") + decimal(a.magnitude) + " scale " +
                 std::to_string(a.scale) + (subtract ? " - " : " + ") +
                 (b.negative ? "-" : "") + decimal(b.magnitude) + " scale " +
                 std::to_string(b.scale));

    int32_t answer = 7, compared = 7, nibble = 0;
    std::vector<uint8_t> c(16, 0xEE);
    run([&] {
      _zK3712(a.bytes.data() + a.bytes.size(), static_cast<int32_t>(a.bytes.size()), a.scale,
              frame());
      _zK3702(b.bytes.data() + b.bytes.size(), static_cast<int32_t>(b.bytes.size()), b.scale,
              frame());
      compared = crtn_acc_compare(frame(), kArithAdd);
      answer = subtract ? _zK4104(frame()) : _zK4102(frame());
      nibble = _zK3734(c.data() + c.size(), 31, scale, frame());
    });
    EXPECT_EQ(compared, order);
    EXPECT_EQ(answer, (subtract ? 2 : 1) * sign);
    if (sign == 0) {
      EXPECT_EQ(acc_a().exponent, kExpZero);
    } else {
      const std::string digits = decimal(magnitude);
      EXPECT_TRUE(acc_holds(acc_a(), kFormNormal | (negative ? kFormNegative : 0), 0,
                            static_cast<uint16_t>(32767 + digits.size() - (20 - scale)), digits));
    }
    EXPECT_EQ(c, packed_bytes(magnitude, 31, sign < 0));
    EXPECT_EQ(nibble, sign < 0 ? 13 : 12);
  }
}

// --- Accumulators of up to 40 digits -------------------------------------------------------------

// A signed decimal: digit i weighs 10^(low + i).
struct Dec {
  bool negative = false;
  int low = 0;
  std::vector<int> digits;
};

// The accumulator's value: digit j weighs 10^(E - 32767 - 40 + j).
Dec dec_of(const DecimalAccumulator& acc) {
  Dec d;
  d.negative = acc.form & kFormNegative;
  d.low = acc.exponent - 32807;
  const std::string s = acc_digits(acc);
  for (int j = 0; j < kAccDigits; ++j) d.digits.push_back(s[kAccDigits - 1 - j] - '0');
  return d;
}

int digit_at(const Dec& d, int power) {
  const int i = power - d.low;
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[i] : 0;
}

// |x| compared with |y|: -1, 0, 1.
int compare_magnitudes(const Dec& x, const Dec& y) {
  const int low = std::min(x.low, y.low);
  const int high = std::max(x.low + static_cast<int>(x.digits.size()),
                            y.low + static_cast<int>(y.digits.size()));
  for (int p = high; p >= low; --p) {
    if (digit_at(x, p) != digit_at(y, p)) return digit_at(x, p) < digit_at(y, p) ? -1 : 1;
  }
  return 0;
}

// x + y exactly.
Dec add(const Dec& x, const Dec& y) {
  Dec r;
  r.low = std::min(x.low, y.low);
  const int high = std::max(x.low + static_cast<int>(x.digits.size()),
                            y.low + static_cast<int>(y.digits.size())) + 1;
  const Dec* big = &x;
  const Dec* small = &y;
  int sign_small = 1;
  if (x.negative != y.negative) {
    if (compare_magnitudes(x, y) < 0) std::swap(big, small);
    sign_small = -1;
  }
  r.negative = big->negative;
  int carry = 0;
  for (int p = r.low; p <= high; ++p) {
    int v = digit_at(*big, p) + sign_small * digit_at(*small, p) + carry;
    carry = v < 0 ? -1 : v / 10;
    r.digits.push_back((v + 10) % 10);
  }
  return r;
}

// The highest power with a nonzero digit, or INT32_MIN for zero.
int top_power(const Dec& d) {
  for (int i = static_cast<int>(d.digits.size()) - 1; i >= 0; --i) {
    if (d.digits[i] != 0) return d.low + i;
  }
  return INT32_MIN;
}

DecimalAccumulator random_acc(std::mt19937_64& rng, uint16_t exponent, uint8_t form) {
  std::string s(1, static_cast<char>('0' + pick(rng, 1, 9)));
  const int significant = pick(rng, 1, kAccDigits);
  while (static_cast<int>(s.size()) < significant) s += static_cast<char>('0' + pick(rng, 0, 9));
  return acc_of(s, exponent, static_cast<uint8_t>(form | (pick(rng, 0, 1) ? kFormNegative : 0)));
}

// An exponent of the range, often at its ends.
int random_exponent(std::mt19937_64& rng, int low, int high) {
  switch (pick(rng, 0, 5)) {
    case 0: return low + pick(rng, 0, 3);
    case 1: return high - pick(rng, 0, 3);
    default: return pick(rng, low, high);
  }
}

struct ModeCase {
  uint32_t mode;
  int low, high;  // exponent range
  int kept;       // leading digits kept
};

// A + B (A - B with the subtract bit) through crtn_acc_addsub in mode against the digit-array
// decimal truncated as the core does: toward zero at the unit of the lowest digit of the operand
// with the larger exponent, then to the mode's leading digits.
void expect_addsub_as_reference(const DecimalAccumulator& a_in, const DecimalAccumulator& b,
                                const ModeCase& m, uint32_t mode) {
  const uint8_t form = static_cast<uint8_t>(m.mode);
  // An operand wholly below the other's lowest digit truncates the same however far below it
  // lies, so keep it within 42 places.
  Dec da = dec_of(a_in), db = dec_of(b);
  if (mode & kArithSubtractBit) db.negative = !db.negative;
  const int unit = std::max(da.low, db.low);
  if (da.low < unit - 42) da.low = unit - 42;
  if (db.low < unit - 42) db.low = unit - 42;
  Dec exact = add(da, db);
  for (int i = 0; i < static_cast<int>(exact.digits.size()); ++i) {
    if (exact.low + i < unit) exact.digits[i] = 0;
  }
  const int top = top_power(exact);
  for (int i = 0; i < static_cast<int>(exact.digits.size()); ++i) {
    if (top != INT32_MIN && exact.low + i <= top - m.kept) exact.digits[i] = 0;
  }
  DecimalAccumulator a = a_in;
  const int answer = crtn_acc_addsub(&b, &a, mode);
  SCOPED_TRACE("mode " + std::to_string(mode) + " A " + acc_digits(a_in) + " E " +
               std::to_string(a_in.exponent) + (a_in.form & kFormNegative ? "-" : "+") + " B " +
               acc_digits(b) + " E " + std::to_string(b.exponent) +
               (b.form & kFormNegative ? "-" : "+"));
  if (top == INT32_MIN) {
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(acc_holds(a, form, 0, kExpZero, ""));
    return;
  }
  std::string digits;
  for (int p = top; p > top - kAccDigits; --p) digits += static_cast<char>('0' + digit_at(exact, p));
  int exponent = top + 32768;
  uint8_t status = 0;
  const bool range99 = m.mode & kArithRange99;
  if (exponent > 65534 || (range99 && exponent > kExpRange99High)) {
    exponent = kExpOverflow;
    status = kStatusOverflow;
  } else if (exponent < 2 || (range99 && exponent < kExpRange99Low)) {
    exponent = kExpUnderflow;
    status = kStatusUnderflow;
  }
  EXPECT_EQ(answer, exact.negative ? -1 : 1);
  EXPECT_TRUE(acc_holds(a, static_cast<uint8_t>(form | (exact.negative ? kFormNegative : 0)),
                        status, static_cast<uint16_t>(exponent), digits));
}

TEST_F(AccArithDiffTest, RandomAccumulatorsAgainstADigitArrayDecimal) {
  const ModeCase modes[] = {{kArithAdd, 2, 65534, 39},
                            {kArithStandard, kExpRange99Low, kExpRange99High, 32}};
  std::mt19937_64 rng(0x4104C0DE);
  for (const ModeCase& m : modes) {
    const uint8_t form = static_cast<uint8_t>(m.mode);
    for (int round = 0; round < 6000; ++round) {
      const uint32_t mode = m.mode | (round % 2 ? kArithSubtractBit : 0);
      const int ea = random_exponent(rng, m.low, m.high);
      int eb = pick(rng, 0, 3) == 0 ? random_exponent(rng, m.low, m.high)
                                    : std::clamp(ea + pick(rng, -44, 44), m.low, m.high);
      DecimalAccumulator a = random_acc(rng, static_cast<uint16_t>(ea), form);
      DecimalAccumulator b = random_acc(rng, static_cast<uint16_t>(eb), form);
      if (pick(rng, 0, 3) == 0) {  // B close to A: long cancellations
        b = a;
        b.digits[pick(rng, 0, kAccDigitBytes - 1)] ^= static_cast<uint8_t>(pick(rng, 0, 1) ? 0x01 : 0x10);
        if (acc_digits(b)[0] == '0') b.digits[kAccDigitBytes - 1] |= 0x10;
        b.exponent = static_cast<uint16_t>(std::clamp(ea + pick(rng, -1, 1), m.low, m.high));
        if (pick(rng, 0, 1)) b.form ^= kFormNegative;
      }

      // The compare over the same operands (mode 1, exact).
      acc_a() = a;
      acc_b() = b;
      Dec dbc = dec_of(b);
      dbc.negative = !dbc.negative;
      const Dec difference = add(dec_of(a), dbc);
      const int order = top_power(difference) == INT32_MIN ? 0 : difference.negative ? -1 : 1;
      int compared = 7;
      run([&] { compared = crtn_acc_compare(frame(), kArithAdd); });

      EXPECT_EQ(compared, order) << acc_digits(a) << " against " << acc_digits(b);
      run([&] { expect_addsub_as_reference(a, b, m, mode); });
    }
  }
}

// Operands shaped for the ways the add can go wrong, at every distance from 0 to 44 places
// (across the word boundaries of the digits at 16 and 32 and past the 40 digits), in both
// orders, of all four sign pairs, in both modes: digits that a sum carries out of the top
// (nines), differences with long runs of leading zeros (1 followed by zeros less a little, and
// near-equal digits), a smaller operand whose only nonzero digits lie below the larger's unit
// (the borrow that truncates toward zero), single digits, and equal magnitudes.
TEST_F(AccArithDiffTest, ShapedOperandsAtEveryDistance) {
  const ModeCase modes[] = {{kArithAdd, 2, 65534, 39},
                            {kArithStandard, kExpRange99Low, kExpRange99High, 32}};
  const std::string shapes[] = {
      std::string(kAccDigits, '9'),
      "1",
      "1" + std::string(kAccDigits - 1, '0'),
      "10000000000000000000000000000000000000001",
      std::string(39, '9') + "8",
      "5",
      "50000000000000000000000000000000000000005",
      "1234567890123456789",
      "987654321098765432",
      "1000000000000000001",
      "9000000000000000000000000000000000000009",
      "1" + std::string(kAccDigits - 2, '0') + "7",
      // Filling digits 8-39 exactly: sums that spill a digit below them, and differences that
      // cancel all but their last digit.
      std::string(32, '9'),
      std::string(31, '9'),
  };
  std::mt19937_64 rng(0x41D157);
  for (const ModeCase& m : modes) {
    const auto form = static_cast<uint8_t>(m.mode);
    for (int distance = 0; distance <= 44; ++distance) {
      for (const std::string& sa : shapes) {
        for (const std::string& sb : shapes) {
          // Mostly mid-range, sometimes at an edge of the mode's range, where a carry overflows
          // and a difference with leading zeros underflows.
          const int edge = pick(rng, 0, 7);
          const int high = edge == 0 ? m.high : edge == 1 ? m.low + distance : (m.low + m.high) / 2;
          const int low = high - distance;
          for (int signs = 0; signs < 4; ++signs) {
            const auto sign_a = static_cast<uint8_t>(signs & 1 ? kFormNegative : 0);
            const auto sign_b = static_cast<uint8_t>(signs & 2 ? kFormNegative : 0);
            const uint32_t mode = m.mode | (pick(rng, 0, 1) ? kArithSubtractBit : 0);
            const DecimalAccumulator x =
                acc_of(sa.substr(0, kAccDigits), static_cast<uint16_t>(high), form | sign_a);
            const DecimalAccumulator y =
                acc_of(sb.substr(0, kAccDigits), static_cast<uint16_t>(low), form | sign_b);
            expect_addsub_as_reference(x, y, m, mode);
            expect_addsub_as_reference(y, x, m, mode);
            if (distance == 0) expect_addsub_as_reference(x, x, m, mode ^ kArithSubtractBit);
          }
        }
      }
    }
  }
}

}  // namespace
