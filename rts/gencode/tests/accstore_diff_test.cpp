// Every store form of the decimal accumulator against arithmetic done here, fixed seed: random
// values of item shape (1-18 digits, scale codes 14-26, both signs, with and without ROUNDED)
// loaded into A, stored into every display, alphanumeric, binary and packed form and fetched as a
// 32-bit value at random digit counts and scales. The expected item comes from the value as a
// 128-bit integer: the value at the item's unit, cut toward zero or rounded half up in magnitude,
// its high-order digits dropped (binary: modulo 256^n, the digit limit only above 9 digits).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using u128 = unsigned __int128;
using Bytes = std::vector<uint8_t>;

u128 pow10(int n) {
  u128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}
int digit_count(u128 v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

class AccStoreDiffTest : public GencodeFixture {
 protected:
  std::mt19937_64 rng{20260601};
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

  // A random value: magnitude of 1-18 digits (some of them zero), its scale, sign, ROUNDED.
  struct Value {
    u128 magnitude;
    int scale;
    bool negative, rounded;
  };
  Value random_value() {
    const int digits = pick(1, 18);
    u128 m = 0;
    for (int i = 0; i < digits; ++i) m = m * 10 + (pick(0, 3) == 0 ? 0 : pick(0, 9));
    return {m, pick(14, 26), pick(0, 1) == 1, pick(0, 1) == 1};
  }
  // Loads the value into A through a packed item.
  void load(const Value& v) {
    unsigned char item[10] = {};
    u128 m = v.magnitude;
    item[9] = static_cast<unsigned char>((m % 10) << 4 | (v.negative ? 0x0D : 0x0C));
    m /= 10;
    for (int i = 8; i >= 0; --i, m /= 100) item[i] = static_cast<unsigned char>((m / 10 % 10) << 4 | m % 10);
    _zK3712(item + 10, 10, v.scale, frame());
    if (v.rounded) acc_a().form |= kFormRounded;
  }
  // The magnitude at the unit of scale code scale: value x 10^(v.scale - scale).
  static u128 at_scale(const Value& v, int scale) {
    if (v.scale >= scale) return v.magnitude * pow10(v.scale - scale);
    const u128 unit = pow10(scale - v.scale);
    return (v.magnitude + (v.rounded ? unit / 2 : 0)) / unit;
  }
  // The integer digits down to the unit before rounding (the binary store's 32-bit path).
  static int digits_to_unit(const Value& v, int scale) {
    return v.magnitude == 0 ? -1 : digit_count(v.magnitude) + v.scale - scale;
  }
};

Bytes display(u128 q, int digits, uint8_t zone) {
  Bytes b(digits);
  for (int i = digits - 1; i >= 0; --i, q /= 10) b[i] = static_cast<uint8_t>(zone + q % 10);
  return b;
}

TEST_F(AccStoreDiffTest, StoresAgreeWithIntegerArithmetic) {
  for (int round = 0; round < 4000; ++round) {
    const Value v = random_value();
    const int digits = pick(1, 18), scale = pick(14, 26);
    const u128 q = at_scale(v, scale);
    const u128 written = q % pow10(digits);
    const bool minus = v.negative && written != 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " digits " << digits << " scale "
                                      << scale << " value scale " << v.scale);
    const int32_t code = written == 0 ? 0 : (minus ? 0x30040 : 0x10000);

    // Display, ASCII trailing embedded sign and EBCDIC leading separate sign.
    load(v);
    Bytes item(digits);
    int32_t result = 0;
    run([&] { result = _zK3334(item.data() + digits, digits, scale, frame()); });
    Bytes expected = display(q, digits, 0x30);
    if (minus) expected.back() += 0x40;
    EXPECT_EQ(item, expected);
    EXPECT_EQ(result, code);
    load(v);
    item.assign(digits + 1, 0);
    run([&] { result = _zK3356(item.data() + digits + 1, digits, scale, frame()); });
    expected = display(q, digits, 0xF0);
    expected.insert(expected.begin(), minus ? 0x60 : 0x4E);
    EXPECT_EQ(item, expected);
    EXPECT_EQ(result, (code & ~0xFF) | expected.front());

    // Alphanumeric into a random length: the leftmost digits, or the digits and spaces.
    load(v);
    const int length = pick(1, 20);
    item.assign(length, 0);
    run([&] { result = _zK3343(item.data(), digits, length, scale, frame()); });
    // A shorter item takes the value at the unit of its own last digit (rounded there).
    expected = length < digits ? display(at_scale(v, scale + digits - length), length, 0x30)
                               : display(q, digits, 0x30);
    expected.resize(length, ' ');
    EXPECT_EQ(item, expected);

    // Packed, sign nibble C/D.
    load(v);
    item.assign(digits / 2 + 1, 0);
    run([&] { result = _zK3734(item.data() + item.size(), digits, scale, frame()); });
    // Nibbles from the last: the sign, then the digits from the units up.
    std::vector<int> nibbles{minus ? 0x0D : 0x0C};
    for (u128 d = written; d != 0; d /= 10) nibbles.push_back(static_cast<int>(d % 10));
    nibbles.resize(2 * item.size(), 0);
    expected.assign(item.size(), 0);
    for (size_t i = 0; i < item.size(); ++i) {
      expected[item.size() - 1 - i] = static_cast<uint8_t>(nibbles[2 * i + 1] << 4 | nibbles[2 * i]);
    }
    EXPECT_EQ(item, expected);
    EXPECT_EQ(result, minus ? 13 : 12);

    // Binary, big-endian signed with a digit limit, and little-endian unsigned.
    const int bytes = pick(1, 16);
    const u128 limited = digits_to_unit(v, scale) <= 9 ? q : q % pow10(digits);
    const u128 twos = v.negative ? -limited : limited;
    load(v);
    item.assign(bytes, 0);
    run([&] { _zK3538(item.data() + bytes, bytes, digits, scale, frame()); });
    for (int i = 0; i < bytes; ++i) {
      EXPECT_EQ(item[bytes - 1 - i], static_cast<uint8_t>(twos >> (8 * i))) << "byte " << i;
    }
    load(v);
    run([&] { _zK3632(item.data(), bytes, scale, frame()); });
    for (int i = 0; i < bytes; ++i) EXPECT_EQ(item[i], static_cast<uint8_t>(q >> (8 * i)));

    // 32-bit fetch, signed, with a digit limit.
    load(v);
    const auto fetched = static_cast<uint32_t>(_zK3838(digits, scale, frame()));
    const u128 f = digits_to_unit(v, scale) <= 40 ? q % pow10(std::min(digits, 40)) : 0;
    EXPECT_EQ(fetched, static_cast<uint32_t>(v.negative ? -f : f));
  }
}

// Display and packed items of every length, up to and past the accumulator's 40 digits, from
// accumulators of up to 40 digits at exponents that put the item's unit anywhere from above the
// value to below it: digit j of the item (0 the last) is the accumulator's digit at the item's
// unit plus j, zero where that lies outside the 40 digits.
TEST_F(AccStoreDiffTest, LongItemsTakeTheDigitsAtTheirPositions) {
  for (int round = 0; round < 3000; ++round) {
    std::string digits40(kAccDigits, '0');
    const int significant = pick(1, kAccDigits);
    for (int i = 0; i < significant; ++i) digits40[i] = static_cast<char>('0' + pick(0, 9));
    digits40[0] = static_cast<char>('1' + pick(0, 8));
    const bool negative = pick(0, 1) == 1;
    const auto exponent = static_cast<uint16_t>(32767 + pick(-30, 50));
    const DecimalAccumulator value =
        acc_of(digits40, exponent, kFormNormal | (negative ? kFormNegative : 0));
    const int count = pick(1, 45), scale = pick(0, 40);
    SCOPED_TRACE(::testing::Message() << "round " << round << " digits " << digits40 << " E "
                                      << exponent << " count " << count << " scale " << scale);
    // Accumulator digit k (digits40[39 - k]) at item position j: k = j + scale + 32787 - E.
    auto digit_at = [&](int j) {
      const int k = j + scale + 32787 - exponent;
      return k >= 0 && k < kAccDigits ? digits40[kAccDigits - 1 - k] - '0' : 0;
    };
    bool nonzero = false;
    Bytes expected(count);
    for (int j = 0; j < count; ++j) {
      expected[count - 1 - j] = static_cast<uint8_t>(0x30 + digit_at(j));
      nonzero |= digit_at(j) != 0;
    }
    const bool minus = negative && nonzero;

    acc_a() = value;
    Bytes item(count);
    int32_t result = 0;
    run([&] { result = _zK3332(item.data() + count, count, scale, frame()); });
    EXPECT_EQ(item, expected);
    EXPECT_EQ(result, nonzero ? (minus ? 0x30040 : 0x10000) : 0);

    if (count > 39) continue;  // a packed item holds at most 39 digits and its sign
    acc_a() = value;
    const size_t bytes = static_cast<size_t>(count / 2 + 1);
    item.assign(bytes, 0xEE);
    run([&] { _zK3734(item.data() + bytes, count, scale, frame()); });
    Bytes packed(bytes, 0);
    packed[bytes - 1] = minus ? 0x0D : 0x0C;
    for (int j = 0; j < count; ++j) {
      const size_t nibble = static_cast<size_t>(j + 1);  // from the last, after the sign
      packed[bytes - 1 - nibble / 2] |= static_cast<uint8_t>(digit_at(j) << (4 * (nibble % 2)));
    }
    EXPECT_EQ(item, packed);
  }
}

}  // namespace
