// Families 78 to 81 against integer arithmetic done here, fixed seeds: random values (leading
// zeros and zero common) under every sign the items may carry (display zones 3, 7, B, C, D, F;
// packed nibbles A to F) through ADD, SUBTRACT, negate, compare and the shifts (every n, both
// divisions). The expected word is built from the exact result reduced modulo 10 to the digit
// count: signed results carry a negative mark only when non-zero, unsigned ones the plain zone or
// y's own nibble, shifts keep y's sign except that zero is positive (and an ASCII division keeps
// only the sign, an EBCDIC division turns a negative zone into D). Compares are checked for the
// order of the values and the digit-word difference they answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;

struct Format {
  int digits;
  bool packed;
  uint8_t zone;   // display: the zone of unsigned digits
  bool ascii;
};

int64_t pow10(int n) { return static_cast<int64_t>(power10(n)); }

// The word of value (below 10^digits) under the units zone or sign nibble sign.
uint64_t encode(const Format& f, int64_t value, uint8_t sign) {
  uint64_t w = 0;
  for (int i = 0; i < f.digits; ++i, value /= 10) {
    const uint64_t d = static_cast<uint64_t>(value % 10);
    if (f.packed) {
      w |= d << (4 * (i + 1));
    } else {
      w |= (d | (i == 0 ? sign : f.zone)) << (8 * i);
    }
  }
  return f.packed ? w | sign : w;
}
// The digits as the compares subtract them: one a byte (display) or a nibble (packed).
uint64_t digit_word(const Format& f, int64_t value) {
  uint64_t w = 0;
  for (int i = 0; i < f.digits; ++i, value /= 10) {
    w |= static_cast<uint64_t>(value % 10) << ((f.packed ? 4 : 8) * i);
  }
  return w;
}
bool negative_sign(const Format& f, uint8_t sign) {
  const unsigned code = f.packed ? sign : sign >> 4;
  return code == 0x7 || code == 0xB || code == 0xD;
}
uint8_t signed_sign(const Format& f, bool negative) {
  if (f.packed) return negative ? 0x0D : 0x0C;
  if (f.ascii) return negative ? 0x70 : 0x30;
  return negative ? 0xD0 : 0xC0;
}

struct Operand {
  int64_t value;  // magnitude
  uint8_t sign;
  bool negative;
  uint64_t word;
  int64_t signed_value() const { return negative ? -value : value; }
};

Operand random_operand(std::mt19937_64& rng, const Format& f) {
  static const uint8_t kZones[] = {0x30, 0x70, 0xB0, 0xC0, 0xD0, 0xF0};
  static const uint8_t kNibbles[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  Operand o;
  o.value = static_cast<int64_t>(value_of(random_digits(rng, f.digits)));
  o.sign = f.packed ? kNibbles[pick(rng, 0, 5)] : kZones[pick(rng, 0, 5)];
  o.negative = negative_sign(f, o.sign);
  o.word = encode(f, o.value, o.sign);
  return o;
}

// The entries of one family as calls on 64-bit words: the 32-bit families take their words in
// slots; the register families on the fixture's work area, where the check also reads R2.
enum Op { kAddUnsigned, kAddSigned, kSubUnsigned, kSubSigned };

class Family {
 public:
  virtual ~Family() = default;
  virtual uint64_t pair(Op op, uint64_t x, uint64_t y) = 0;
  virtual uint64_t negate(uint64_t y) = 0;
  virtual int32_t compare(uint64_t x, uint64_t y) = 0;
  // Each entry of the kind (times 10^n, divided, rounded) on y.
  virtual std::vector<uint64_t> shift(int kind, int n, uint64_t y) = 0;
};

using WordPair = int32_t (*)(int32_t, int32_t);
using WordOne = int32_t (*)(int32_t);

class WordFamily : public Family {
 public:
  WordFamily(const WordPair (&pairs)[4], WordOne neg, WordPair cmp,
             std::vector<std::vector<WordPair>> shifts)
      : neg_(neg), cmp_(cmp), shifts_(std::move(shifts)) {
    std::memcpy(pairs_, pairs, sizeof pairs_);
  }
  uint64_t pair(Op op, uint64_t x, uint64_t y) override {
    return static_cast<uint32_t>(pairs_[op](static_cast<int32_t>(x), static_cast<int32_t>(y)));
  }
  uint64_t negate(uint64_t y) override {
    return static_cast<uint32_t>(neg_(static_cast<int32_t>(y)));
  }
  int32_t compare(uint64_t x, uint64_t y) override {
    return cmp_(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
  std::vector<uint64_t> shift(int kind, int n, uint64_t y) override {
    std::vector<uint64_t> out;
    for (WordPair e : shifts_[kind]) {
      out.push_back(static_cast<uint32_t>(e(n, static_cast<int32_t>(y))));
    }
    return out;
  }

 private:
  WordPair pairs_[4];
  WordOne neg_;
  WordPair cmp_;
  std::vector<std::vector<WordPair>> shifts_;
};

using RegPair = int64_t (*)(int32_t, int32_t, ProgramFrame*);
using RegCompare = int32_t (*)(int32_t, int32_t, ProgramFrame*);
using RegShiftR2 = int64_t (*)(int32_t, int32_t, int32_t, ProgramFrame*);
using RegShiftIn = void (*)(int32_t, ProgramFrame*);
struct RegShift {
  RegShiftR2 r2;     // or null, then:
  RegShiftIn in;
  ptrdiff_t reg;
};

class RegFamily : public Family {
 public:
  RegFamily(ProgramFrame* frame, const RegPair (&pairs)[4], RegPair neg, RegCompare cmp,
            std::vector<std::vector<RegShift>> shifts)
      : frame_(frame), neg_(neg), cmp_(cmp), shifts_(std::move(shifts)) {
    std::memcpy(pairs_, pairs, sizeof pairs_);
  }
  uint64_t pair(Op op, uint64_t x, uint64_t y) override {
    set(kWorkR1, x);
    return answer(pairs_[op](low(y), high(y), frame()));
  }
  uint64_t negate(uint64_t y) override { return answer(neg_(low(y), high(y), frame())); }
  int32_t compare(uint64_t x, uint64_t y) override {
    set(kWorkR1, x);
    return cmp_(low(y), high(y), frame());
  }
  std::vector<uint64_t> shift(int kind, int n, uint64_t y) override {
    std::vector<uint64_t> out;
    for (const RegShift& s : shifts_[kind]) {
      if (s.r2 != nullptr) {
        out.push_back(answer(s.r2(n, low(y), high(y), frame())));
      } else {
        set(s.reg, y);
        s.in(n, frame());
        out.push_back(get(s.reg));
      }
    }
    return out;
  }

 private:
  ProgramFrame* frame() { return frame_; }
  static int32_t low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
  static int32_t high(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }
  uint64_t get(ptrdiff_t reg) {
    uint64_t v;
    std::memcpy(&v, work_base(frame_) + reg, sizeof v);
    return v;
  }
  void set(ptrdiff_t reg, uint64_t v) { std::memcpy(work_base(frame_) + reg, &v, sizeof v); }
  // The answer of an entry on R2, which must also be left in R2.
  uint64_t answer(int64_t a) {
    EXPECT_EQ(get(kWorkR2), static_cast<uint64_t>(a)) << "R2 after the call";
    return static_cast<uint64_t>(a);
  }

  ProgramFrame* frame_;
  RegPair pairs_[4];
  RegPair neg_;
  RegCompare cmp_;
  std::vector<std::vector<RegShift>> shifts_;
};

enum ShiftKind { kUp, kDown, kRounded };

class WordDiff : public GencodeFixture {
 protected:
  void check(Family& family, const Format& f, uint64_t seed);
};

void WordDiff::check(Family& family, const Format& f, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int64_t modulus = pow10(f.digits);
  const auto reduce = [&](int64_t r) { return (r < 0 ? -r : r) % modulus; };
  const auto signed_word = [&](int64_t r) {
    const int64_t m = reduce(r);
    return encode(f, m, signed_sign(f, r < 0 && m != 0));
  };
  const auto unsigned_word = [&](int64_t m, const Operand& y) {
    return encode(f, m % modulus, f.packed ? (y.sign & 0x0F) : f.zone);
  };

  for (int round = 0; round < 3000; ++round) {
    const Operand x = random_operand(rng, f), y = random_operand(rng, f);
    SCOPED_TRACE(testing::Message() << std::hex << "x " << x.word << " y " << y.word);

    EXPECT_EQ(family.pair(kAddUnsigned, x.word, y.word), unsigned_word(y.value + x.value, y));
    EXPECT_EQ(family.pair(kSubUnsigned, x.word, y.word),
              unsigned_word(y.value > x.value ? y.value - x.value : x.value - y.value, y));
    EXPECT_EQ(family.pair(kAddSigned, x.word, y.word),
              signed_word(y.signed_value() + x.signed_value()));
    EXPECT_EQ(family.pair(kSubSigned, x.word, y.word),
              signed_word(y.signed_value() - x.signed_value()));
    EXPECT_EQ(family.negate(y.word), signed_word(-y.signed_value()));

    // Compare: the order of the values, and the value the entries answer.
    const int32_t c = family.compare(x.word, y.word);
    const int64_t order = y.signed_value() - x.signed_value();
    EXPECT_EQ(c < 0, order < 0);
    EXPECT_EQ(c == 0, order == 0);
    int64_t expected;
    if (x.negative != y.negative) {
      expected = x.value == 0 && y.value == 0 ? 0 : (y.negative ? -1 : 1);
    } else {
      const uint64_t b = digit_word(f, y.value), a = digit_word(f, x.value);
      if (f.digits == 15) {
        expected = b == a ? 0 : (b > a ? 1 : -1);
      } else if (f.digits == 8 && (b >> 32) != (a >> 32)) {
        expected = static_cast<int64_t>(b >> 32) - static_cast<int64_t>(a >> 32);
      } else {
        expected = static_cast<int64_t>(b & 0xFFFFFFFF) - static_cast<int64_t>(a & 0xFFFFFFFF);
      }
      if (y.negative) expected = -expected;
    }
    EXPECT_EQ(c, 2 * expected);

    // Shifts, every n.
    for (int n = 1; n < f.digits; ++n) {
      SCOPED_TRACE(testing::Message() << "n " << n);
      const int64_t up = static_cast<int64_t>(static_cast<u128>(y.value) * power10(n) % modulus);
      const int64_t down = y.value / pow10(n);
      const int64_t rounded = (y.value + 5 * pow10(n - 1)) / pow10(n);
      const auto kept = [&](int64_t m) {
        return encode(f, m, m == 0 && y.negative ? signed_sign(f, false) : y.sign);
      };
      const auto divided = [&](int64_t m) {
        if (f.packed) return kept(m);
        if (y.negative) return encode(f, m, signed_sign(f, m != 0));
        return encode(f, m, f.ascii ? 0x30 : y.sign);
      };
      for (uint64_t r : family.shift(kUp, n, y.word)) EXPECT_EQ(r, kept(up)) << "times 10^n";
      for (uint64_t r : family.shift(kDown, n, y.word)) EXPECT_EQ(r, divided(down)) << "divided";
      for (uint64_t r : family.shift(kRounded, n, y.word)) {
        EXPECT_EQ(r, divided(rounded)) << "rounded";
      }
    }
    if (HasFailure()) return;  // one failing pair tells enough
  }
}

TEST_F(WordDiff, AsciiWords) {
  WordFamily f({_zK7801, _zK7802, _zK7803, _zK7804}, _zK7805, _zK7806,
               {{_zK7808, _zK7809}, {_zK7810, _zK7811}, {_zK7812, _zK7813}});
  check(f, {4, false, 0x30, true}, 7801);
}

TEST_F(WordDiff, EbcdicWords) {
  WordFamily f({_zK7821, _zK7822, _zK7823, _zK7824}, _zK7825, _zK7826,
               {{_zK7828}, {_zK7830, _zK7831}, {_zK7832, _zK7833}});
  check(f, {4, false, 0xF0, false}, 7821);
}

TEST_F(WordDiff, AsciiRegisters) {
  RegFamily f(frame(), {_zK7901, _zK7902, _zK7903, _zK7904}, _zK7905, _zK7906,
              {{{nullptr, _zK7907, kWorkR1}, {_zK7908, nullptr, 0}, {nullptr, _zK7909, kWorkR3}},
               {{_zK7910, nullptr, 0}, {nullptr, _zK7911, kWorkR3}},
               {{_zK7912, nullptr, 0}, {nullptr, _zK7913, kWorkR3}}});
  check(f, {8, false, 0x30, true}, 7901);
}

TEST_F(WordDiff, EbcdicRegisters) {
  RegFamily f(frame(), {_zK7921, _zK7922, _zK7923, _zK7924}, _zK7925, _zK7926,
              {{{_zK7928, nullptr, 0}},
               {{_zK7930, nullptr, 0}, {nullptr, _zK7931, kWorkR3}},
               {{_zK7932, nullptr, 0}, {nullptr, _zK7933, kWorkR3}}});
  check(f, {8, false, 0xF0, false}, 7921);
}

TEST_F(WordDiff, PackedWords) {
  WordFamily f({_zK8001, _zK8002, _zK8003, _zK8004}, _zK8005, _zK8006,
               {{_zK8007, _zK8008, _zK8009}, {_zK8010, _zK8011}, {_zK8012, _zK8013}});
  check(f, {7, true, 0, false}, 8001);
}

TEST_F(WordDiff, PackedRegisters) {
  RegFamily f(frame(), {_zK8101, _zK8102, _zK8103, _zK8104}, _zK8105, _zK8106,
              {{{nullptr, _zK8107, kWorkR1}, {_zK8108, nullptr, 0}, {nullptr, _zK8109, kWorkR3}},
               {{_zK8110, nullptr, 0}, {nullptr, _zK8111, kWorkR3}},
               {{_zK8112, nullptr, 0}, {nullptr, _zK8113, kWorkR3}}});
  check(f, {15, true, 0, false}, 8101);
}

// The bare multiply keeps the zones of the bytes it moves, except the former units byte's.
TEST(WordDiffBare, BytesMovedUpKeepTheirZones) {
  std::mt19937_64 rng(7807);
  const Format f{4, false, 0x30, true};
  for (int round = 0; round < 2000; ++round) {
    const Operand y = random_operand(rng, f);
    for (int n = 1; n < 4; ++n) {
      uint32_t expected = 0;
      for (int i = 3; i >= n; --i) {
        uint8_t byte = static_cast<uint8_t>(y.word >> (8 * (i - n)));
        if (i == n) byte &= 0x0F;
        expected |= uint32_t{byte} << (8 * i);
      }
      const bool zero = (expected & 0x0F0F0F0F) == 0;
      expected |= zero && y.negative ? 0x30 : (y.sign & 0xF0);
      EXPECT_EQ(static_cast<uint32_t>(_zK7807(n, static_cast<int32_t>(y.word))), expected)
          << std::hex << y.word << " n " << n;
    }
  }
}

}  // namespace
