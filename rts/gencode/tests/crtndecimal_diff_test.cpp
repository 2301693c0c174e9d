// The display and packed direct operations against arithmetic done here, fixed seed: random
// display items (ASCII and EBCDIC, unsigned and with a trailing embedded sign) and packed items
// (sign nibbles C, D, F and B) of 1-18 digits, zero of either sign coming up often, every length
// difference D from -3 to 3. The expected result is computed from the decoded values with
// unsigned __int128 (sums and differences reduced modulo 10 to the target's digit count) and
// encoded again; compares are expected to order as the values do, and the unsigned display
// compares to answer the difference of the highest digits that differ. The conversions to a
// 32-bit integer of every form are expected to give the value modulo 2^32. Every target lies
// between guard bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;
using gencode_test::hex;

using Op = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t);
using Compare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t);

constexpr int kRounds = 4000;

// A decoded number: magnitude and sign (a negative zero is kept as such).
struct Value {
  u128 magnitude;
  bool negative;
};

std::vector<int> digits_of(u128 v, int count) {
  std::vector<int> d(count);
  for (int i = count - 1; i >= 0; --i, v /= 10) d[i] = static_cast<int>(v % 10);
  return d;
}

// --- Display items -------------------------------------------------------------------------------

struct Code {
  uint8_t zone;             // of the unsigned digits
  uint8_t sign_zones[4];    // the zones a sign takes: two negative, then two positive
};
const Code kAscii = {0x30, {0x70, 0x70, 0x30, 0x30}};
const Code kEbcdic = {0xF0, {0xD0, 0xB0, 0xC0, 0xF0}};

// A display item of 1-18 digits; signed: its last byte's zone one of the code's sign zones.
Bytes display(std::mt19937_64& rng, const Code& code, bool is_signed, Value* value) {
  const std::vector<int> digits = random_digits(rng, pick(rng, 1, 18));
  Bytes b;
  for (int d : digits) b.push_back(static_cast<uint8_t>(code.zone | d));
  value->magnitude = value_of(digits);
  value->negative = false;
  if (is_signed) {
    const int z = pick(rng, 0, 3);
    b.back() = static_cast<uint8_t>(code.sign_zones[z] | digits.back());
    value->negative = z < 2;
  }
  return b;
}

// What a signed result is written as: digits under the zone, the last byte marked.
Bytes display_result(const Code& code, u128 magnitude, bool negative, int count) {
  Bytes b;
  for (int d : digits_of(magnitude, count)) b.push_back(static_cast<uint8_t>(code.zone | d));
  if (code.zone == 0x30) {
    if (negative) b.back() |= 0x40;
  } else {
    b.back() = static_cast<uint8_t>((negative ? 0xD0 : 0xC0) | (b.back() & 0x0F));
  }
  return b;
}

// --- Packed items --------------------------------------------------------------------------------

const uint8_t kSignNibbles[] = {0x0C, 0x0D, 0x0F, 0x0B};

// A packed item of 1-10 bytes (at most 18 digits), any of the sign nibbles C, D, F, B.
Bytes packed(std::mt19937_64& rng, Value* value) {
  const int bytes = pick(rng, 1, 10);
  const int count = 2 * bytes - 1 > 18 ? 18 : 2 * bytes - 1;
  std::vector<int> nibbles(2 * bytes - 1 - count, 0);
  const std::vector<int> digits = random_digits(rng, count);
  nibbles.insert(nibbles.end(), digits.begin(), digits.end());
  const uint8_t sign = kSignNibbles[pick(rng, 0, 3)];
  nibbles.push_back(sign);
  Bytes b;
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  value->magnitude = value_of(digits);
  value->negative = sign == 0x0D || sign == 0x0B;
  return b;
}

Bytes packed_result(u128 magnitude, uint8_t sign, int bytes) {
  std::vector<int> nibbles = digits_of(magnitude, 2 * bytes - 1);
  nibbles.push_back(sign);
  Bytes b;
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return b;
}

// --- Shared --------------------------------------------------------------------------------------

// Grows or cuts item (digits or bytes) at its front by difference units of fill.
Bytes resized(Bytes item, int difference, uint8_t fill) {
  if (difference > 0) item.insert(item.begin(), difference, fill);
  else item.erase(item.begin(), item.begin() - difference);
  return item;
}

// An operation's result between guard bytes: runs op on copies and checks the guards.
Bytes run_op(Op op, const Bytes& source, const Bytes& target) {
  constexpr size_t kGuard = 8;
  Bytes s(source), t(kGuard, 0xA5);
  t.insert(t.end(), target.begin(), target.end());
  t.insert(t.end(), kGuard, 0xA5);
  const int32_t length = static_cast<int32_t>(source.size());
  op(s.data() + s.size(), t.data() + kGuard + target.size(), length,
     static_cast<int32_t>(target.size()) - length);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(t[i], 0xA5) << "written before the target";
    EXPECT_EQ(t[kGuard + target.size() + i], 0xA5) << "written after the target";
  }
  EXPECT_EQ(s, source) << "the source is written";
  return Bytes(t.begin() + kGuard, t.begin() + kGuard + target.size());
}

// The signed result of target + source (or target - source), its magnitude modulo 10^digits, and
// whether it is negative and not zero.
Value combined(Value target, Value source, bool subtract, int digits) {
  const bool source_negative = source.negative != subtract;
  Value r;
  if (target.negative == source_negative) {
    r = {target.magnitude + source.magnitude, target.negative};
  } else if (target.magnitude >= source.magnitude) {
    r = {target.magnitude - source.magnitude, target.negative};
  } else {
    r = {source.magnitude - target.magnitude, !target.negative};
  }
  r.magnitude %= power10(digits);
  r.negative = r.negative && r.magnitude != 0;
  return r;
}

int order(Value first, Value second) {
  const bool zero = first.magnitude == 0 && second.magnitude == 0;
  if (zero) return 0;
  auto less = [](Value a, Value b) {  // a < b
    if (a.negative != b.negative) return a.negative;
    return a.negative ? a.magnitude > b.magnitude : a.magnitude < b.magnitude;
  };
  return less(second, first) ? -1 : less(first, second) ? 1 : 0;
}

// --- Display -------------------------------------------------------------------------------------

TEST(DisplayDifferential, MoveKeepsTheLowOrderBytesAndFillsWithZeros) {
  std::mt19937_64 rng(22);
  for (int round = 0; round < kRounds; ++round) {
    const Code& code = round % 2 ? kEbcdic : kAscii;
    Value v;
    const Bytes source = display(rng, code, pick(rng, 0, 1), &v);
    const int32_t length = static_cast<int32_t>(source.size());
    const int32_t difference = pick(rng, -std::min(3, length - 1), 3);
    const int32_t trailing = pick(rng, 0, 3);
    Bytes expected = resized(source, difference, code.zone);
    Bytes plain(expected.size(), 0xEE), twin = plain, zeros(expected.size() + trailing, 0xEE);
    if (code.zone == 0x30) {
      _zK2201(source.data(), plain.data(), length, difference);
      _tMc2201(source.data(), twin.data(), length, difference);
      _zK2202(source.data(), zeros.data(), length, difference, trailing);
    } else {
      _zK2205(source.data(), plain.data(), length, difference);
      _tMc2205(source.data(), twin.data(), length, difference);
      _zK2206(source.data(), zeros.data(), length, difference, trailing);
    }
    SCOPED_TRACE(hex(source) + "D " + std::to_string(difference));
    EXPECT_EQ(hex(plain), hex(expected));
    EXPECT_EQ(hex(twin), hex(expected));
    expected.insert(expected.end(), trailing, code.zone);
    EXPECT_EQ(hex(zeros), hex(expected));
  }
}

TEST(DisplayDifferential, AddAndSubtractUnsignedAndSigned) {
  struct Form {
    Op op;
    const Code* code;
    bool is_signed, subtract;
  };
  const Form forms[] = {
      {_zK2502, &kAscii, false, false}, {_zK2510, &kEbcdic, false, false},
      {_zK2602, &kAscii, false, true},  {_zK2610, &kEbcdic, false, true},
      {_zK2702, &kAscii, true, false},  {_zK2705, &kAscii, true, true},
      {_zK2710, &kEbcdic, true, false}, {_zK2713, &kEbcdic, true, true},
  };
  std::mt19937_64 rng(25);
  for (int round = 0; round < kRounds; ++round) {
    for (const Form& f : forms) {
      Value s, t;
      const Bytes source = display(rng, *f.code, f.is_signed, &s);
      const int32_t length = static_cast<int32_t>(source.size());
      const int32_t difference = pick(rng, -std::min(3, length - 1), 3);
      Bytes target = display(rng, *f.code, f.is_signed, &t);
      target = target.size() > size_t(length + difference)
                   ? Bytes(target.end() - (length + difference), target.end())
                   : resized(target, length + difference - static_cast<int>(target.size()),
                             f.code->zone);
      t.magnitude %= power10(length + difference);
      SCOPED_TRACE(hex(source) + "into " + hex(target));
      Bytes expected;
      if (!f.is_signed) {
        const u128 m = f.subtract ? (t.magnitude > s.magnitude ? t.magnitude - s.magnitude
                                                               : s.magnitude - t.magnitude)
                                  : t.magnitude + s.magnitude;
        for (int d : digits_of(m % power10(length + difference), length + difference)) {
          expected.push_back(static_cast<uint8_t>(f.code->zone | d));
        }
      } else {
        const Value r = combined(t, s, f.subtract, length + difference);
        expected = display_result(*f.code, r.magnitude, r.negative, length + difference);
      }
      EXPECT_EQ(hex(run_op(f.op, source, target)), hex(expected));
    }
  }
}

TEST(DisplayDifferential, ComparesOrderAsTheValues) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < kRounds; ++round) {
    const Code& code = round % 2 ? kEbcdic : kAscii;
    for (bool is_signed : {false, true}) {
      Value a, b;
      Bytes first = display(rng, code, is_signed, &a);
      Bytes second = display(rng, code, is_signed, &b);
      if (pick(rng, 0, 3) == 0) {  // the same value with leading zeros, on either side
        second = resized(first, pick(rng, 0, 3), code.zone);
        b = a;
        if (pick(rng, 0, 1)) std::swap(first, second);
      }
      SCOPED_TRACE(hex(first) + "/ " + hex(second));
      const int32_t l1 = static_cast<int32_t>(first.size());
      const int32_t l2 = static_cast<int32_t>(second.size());
      if (!is_signed) {
        // The highest digit position where the values differ decides, by its digit difference.
        int32_t expected = 0;
        for (int p = 17; p >= 0 && expected == 0; --p) {
          const int da = static_cast<int>(a.magnitude / power10(p) % 10);
          const int db = static_cast<int>(b.magnitude / power10(p) % 10);
          expected = db - da;
        }
        EXPECT_EQ((code.zone == 0x30 ? _zK2302 : _zK2306)(first.data(), second.data(), l1, l2),
                  2 * expected);
      } else {
        EXPECT_EQ((code.zone == 0x30 ? _zK2402 : _zK2406)(first.data(), second.data(), l1, l2),
                  2 * order(a, b));
      }
    }
  }
}

// --- Packed --------------------------------------------------------------------------------------

TEST(PackedDifferential, AddAndSubtractWithBothSignRules) {
  struct Form {
    Op op;
    bool subtract, keep_sign;
  };
  const Form forms[] = {
      {_zK2902, false, true}, {_zK2905, true, true}, {_zK2908, false, false},
      {_zK2911, true, false},
  };
  std::mt19937_64 rng(29);
  for (int round = 0; round < kRounds; ++round) {
    for (const Form& f : forms) {
      Value s, t;
      const Bytes source = packed(rng, &s);
      const int32_t length = static_cast<int32_t>(source.size());
      const int32_t n = length + pick(rng, -std::min(3, length - 1), 3);
      Bytes target = packed(rng, &t);
      const uint8_t target_sign = target.back() & 0x0F;
      if (target.size() > size_t(n)) {
        target.erase(target.begin(), target.end() - n);
      } else {
        target = resized(target, n - static_cast<int>(target.size()), 0x00);
      }
      t.magnitude %= power10(2 * n - 1);
      SCOPED_TRACE(hex(source) + "into " + hex(target));
      const Value r = combined(t, s, f.subtract, 2 * n - 1);
      const uint8_t sign = f.keep_sign ? target_sign : r.negative ? 0x0D : 0x0C;
      EXPECT_EQ(hex(run_op(f.op, source, target)), hex(packed_result(r.magnitude, sign, n)));
    }
  }
}

TEST(PackedDifferential, CompareOrdersAsTheValues) {
  std::mt19937_64 rng(28);
  for (int round = 0; round < kRounds; ++round) {
    Value a, b;
    const Bytes first = packed(rng, &a);
    Bytes second = packed(rng, &b);
    if (pick(rng, 0, 3) == 0) {  // the same value, longer, another positive or negative nibble
      second = resized(first, pick(rng, 0, 3), 0x00);
      second.back() = static_cast<uint8_t>((second.back() & 0xF0) | kSignNibbles[pick(rng, 0, 3)]);
      b = {a.magnitude, (second.back() & 0x0F) == 0x0D || (second.back() & 0x0F) == 0x0B};
    }
    SCOPED_TRACE(hex(first) + "/ " + hex(second));
    EXPECT_EQ(_zK2802(first.data(), second.data(), static_cast<int32_t>(first.size()),
                      static_cast<int32_t>(second.size())),
              2 * order(a, b));
  }
}

// --- To a 32-bit integer -------------------------------------------------------------------------

int32_t modulo32(Value v) {
  const uint32_t low = static_cast<uint32_t>(v.magnitude);
  return static_cast<int32_t>(v.negative ? 0u - low : low);
}

TEST(ToInt32Differential, EveryFormModulo2To32) {
  std::mt19937_64 rng(30);
  for (int round = 0; round < kRounds; ++round) {
    Value v;
    // Display, ASCII or EBCDIC: unsigned, embedded sign last or first, separate sign after or
    // before the digits.
    const Code& code = round % 2 ? kEbcdic : kAscii;
    const Bytes digits = display(rng, code, false, &v);
    const int32_t count = static_cast<int32_t>(digits.size());
    SCOPED_TRACE(hex(digits));
    EXPECT_EQ(_zK3001(count, digits.data()), modulo32(v));
    const int zone = pick(rng, 0, 3);
    const bool negative = zone < 2;
    Bytes last = digits, first = digits;
    last.back() = static_cast<uint8_t>(code.sign_zones[zone] | (last.back() & 0x0F));
    first.front() = static_cast<uint8_t>(code.sign_zones[zone] | (first.front() & 0x0F));
    EXPECT_EQ(_zK3002(count, last.data()), modulo32({v.magnitude, negative}));
    EXPECT_EQ(_zK3004(count, first.data()), modulo32({v.magnitude, negative}));
    static const uint8_t separate[] = {'-', 0x60, '+', 0x4E, ' '};
    const int s = pick(rng, 0, 4);
    Bytes after = digits, before = digits;
    after.push_back(separate[s]);
    before.insert(before.begin(), separate[s]);
    EXPECT_EQ(_zK3003(count, after.data()), modulo32({v.magnitude, s < 2}));
    EXPECT_EQ(_zK3005(count, before.data()), modulo32({v.magnitude, s < 2}));

    // Sign letters, last or first: "{" A-I positive, "}" J-R negative.
    Bytes ascii = digits;
    for (uint8_t& c : ascii) c = static_cast<uint8_t>(0x30 | (c & 0x0F));
    auto letter = [&](uint8_t digit, bool minus) -> uint8_t {
      if (digit == 0) return minus ? '}' : '{';
      return static_cast<uint8_t>((minus ? 'J' : 'A') + digit - 1);
    };
    const bool minus = pick(rng, 0, 1);
    Bytes letter_last = ascii, letter_first = ascii;
    letter_last.back() = letter(ascii.back() & 0x0F, minus);
    letter_first.front() = letter(ascii.front() & 0x0F, minus);
    EXPECT_EQ(_zK3102(count, letter_last.data()), modulo32({v.magnitude, minus}));
    EXPECT_EQ(_zK3104(count, letter_first.data()), modulo32({v.magnitude, minus}));

    // Packed with a sign nibble, and every nibble a digit.
    Value p;
    const Bytes item = packed(rng, &p);
    const int32_t bytes = static_cast<int32_t>(item.size());
    EXPECT_EQ(_zK3201(bytes, item.data()), modulo32(p)) << hex(item);
    Bytes all = item;
    all.back() = static_cast<uint8_t>((all.back() & 0xF0) | (p.magnitude % 10));
    EXPECT_EQ(_zK3203(bytes, all.data()), modulo32({p.magnitude * 10 + p.magnitude % 10, false}))
        << hex(all);
  }
}

}  // namespace
