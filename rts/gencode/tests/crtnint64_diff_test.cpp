// The 64-bit integer conversions against items and values worked out here from the decimal digits
// of the magnitude in unsigned __int128, fixed seeds. Random int64 values (the whole range, values
// of every digit count, powers of ten and their neighbours, 0, +/-1 and the extremes coming up
// often) go into every display form (ASCII and EBCDIC, every sign position), both sign-letter
// forms and every packed form at 1-20 digits through both writing entries of the form: the bytes
// and the answer must be the expected ones, and reading the item back through every reading entry
// of the form must give the value modulo 10^digits, with the sign the item carries (the value
// itself when its digits fit). Random display, sign-letter and packed items longer than 2^64
// holds are read too and must give their value modulo 2^64.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rts/gencode/tests/gencode_values.h"
#include "rts/gencode/tests/int64_fixture.h"

namespace {

using gencode_test::hex;
using gencode_test::pick;
using gencode_test::power10;
using gencode_test::u128;
using namespace int64_test;

constexpr int kRounds = 1500;

// A value of the kinds that break conversions most often.
uint64_t random_value(std::mt19937_64& rng) {
  const bool minus = pick(rng, 0, 1);
  uint64_t magnitude = 0;
  switch (pick(rng, 0, 4)) {
    case 0: return rng();
    case 1: {
      const uint64_t edges[] = {0, 1, ~uint64_t{0}, uint64_t{1} << 63, (uint64_t{1} << 63) - 1,
                                (uint64_t{1} << 63) + 1};
      return edges[pick(rng, 0, 5)];
    }
    case 2: magnitude = static_cast<uint64_t>(power10(pick(rng, 0, 18))) + pick(rng, -1, 1); break;
    default: magnitude = rng() % static_cast<uint64_t>(power10(pick(rng, 1, 19))); break;
  }
  return minus ? 0 - magnitude : magnitude;
}

// The low digits decimal digits of v, as digit values, most significant first.
std::vector<int> low_digits(u128 v, int digits) {
  std::vector<int> d(digits);
  for (int i = digits - 1; i >= 0; --i, v /= 10) d[i] = static_cast<int>(v % 10);
  return d;
}

uint64_t with_sign(u128 magnitude, bool minus) {
  const uint64_t m = static_cast<uint64_t>(magnitude);  // modulo 2^64
  return minus ? 0 - m : m;
}

// What is written of value into digits digits: the digits kept (value as unsigned, or its
// magnitude when is_signed), and whether the value counts as negative.
struct Written {
  std::vector<int> digits;
  u128 stored;  // their value
  bool negative;  // the value's sign bit
  bool minus;     // negative with a digit written that is not zero: the sign written
};
Written written_of(uint64_t value, int digits, bool is_signed) {
  Written w;
  w.negative = value >> 63;
  const u128 magnitude = is_signed && w.negative ? u128{0 - value} : u128{value};
  w.stored = magnitude % power10(digits);
  w.digits = low_digits(w.stored, digits);
  w.minus = is_signed && w.negative && w.stored != 0;
  return w;
}

// --- Display -------------------------------------------------------------------------------------

Bytes expected_display(const DisplayForm& form, const Written& w, int32_t* status) {
  const uint8_t zone = form.ebcdic ? 0xF0 : 0x30;
  Bytes b;
  for (int d : w.digits) b.push_back(static_cast<uint8_t>(zone | d));
  *status = w.stored == 0 ? 0 : w.negative ? 0x30040 : 0x10000;
  if (form.position == kPlain) return b;
  if (separate(form.position)) {
    const uint8_t sign = form.ebcdic ? (w.minus ? 0x60 : 0x4E) : (w.minus ? 0x2D : 0x2B);
    b.insert(form.position == kTrailingSeparate ? b.end() : b.begin(), sign);
    *status = (*status & ~0xFF) | sign;
    return b;
  }
  uint8_t& sign_digit = form.position == kTrailing ? b.back() : b.front();
  if (form.ebcdic) {
    sign_digit = static_cast<uint8_t>((w.minus ? 0xD0 : 0xC0) | (sign_digit & 0x0F));
  } else if (w.minus) {
    sign_digit += 0x40;
  }
  return b;
}

class Int64Differential : public Int64Fixture {
 protected:
  // The value read back from what was written, and the value itself when its digits fit.
  void expect_read_back(const Readers& r, const Bytes& item, int32_t length, const Written& w,
                        uint64_t value, bool fits) {
    const uint64_t back = read(r, item, length);
    EXPECT_EQ(back, with_sign(w.stored, w.minus));
    if (fits) {
      EXPECT_EQ(back, value) << "round trip";
    }
  }
};

TEST_F(Int64Differential, DisplayFormsWrittenAndReadBack) {
  std::mt19937_64 rng(0x5616);
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t value = random_value(rng);
    const int digits = pick(rng, 1, 20);
    for (const DisplayForm& form : kDisplayForms) {
      SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(static_cast<int64_t>(value)) +
                   " in " + std::to_string(digits) + " digits");
      const bool is_signed = form.position != kPlain;
      const Written w = written_of(value, digits, is_signed);
      int32_t status = 0;
      const Bytes expected = expected_display(form, w, &status);
      int32_t answer = -1;
      EXPECT_EQ(write(form.write, value, expected.size(), digits, &answer), expected)
          << hex(expected);
      EXPECT_EQ(answer, status);
      const u128 magnitude = is_signed && w.negative ? u128{0 - value} : u128{value};
      expect_read_back(form.read, expected, digits, w, value, magnitude < power10(digits));
    }
  }
}

// The letter of a digit and sign: "{", "A"-"I", or "}", "J"-"R".
uint8_t letter(int digit, bool minus) {
  if (digit == 0) return minus ? '}' : '{';
  return static_cast<uint8_t>((minus ? 'J' - 1 : 'A' - 1) + digit);
}

TEST_F(Int64Differential, SignLettersWrittenAndReadBack) {
  std::mt19937_64 rng(0x5718);
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t value = random_value(rng);
    const int digits = pick(rng, 1, 20);
    const Written w = written_of(value, digits, true);
    for (const LetterForm& form : kLetterForms) {
      Bytes item;
      for (int d : w.digits) item.push_back(static_cast<uint8_t>('0' + d));
      uint8_t& sign_digit = form.leading ? item.front() : item.back();
      sign_digit = letter(sign_digit - '0', w.minus);
      SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(static_cast<int64_t>(value)) +
                   " as " + std::string(item.begin(), item.end()));
      int32_t answer = -1;
      EXPECT_EQ(write(form.write, value, item.size(), digits, &answer), item);
      EXPECT_EQ(answer, sign_digit);
      const u128 magnitude = w.negative ? u128{0 - value} : u128{value};
      expect_read_back(form.read, item, digits, w, value, magnitude < power10(digits));
    }
  }
}

// --- Packed --------------------------------------------------------------------------------------

// Nibbles as packed bytes, two a byte, the first high.
Bytes packed_bytes(const std::vector<int>& nibbles) {
  Bytes b;
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return b;
}

TEST_F(Int64Differential, PackedFormsWrittenAndReadBack) {
  std::mt19937_64 rng(0x5806);
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t value = random_value(rng);
    const int digits = pick(rng, 1, 20);
    for (const PackedForm& form : kPackedForms) {
      const size_t size = packed_size(form.mode, digits);
      const Written w = written_of(value, digits, form.mode != kSignF);
      // The digits right-aligned in the digit nibbles, then the sign nibble.
      std::vector<int> nibbles = low_digits(w.stored, form.mode == kNoSign ? 2 * size : 2 * size - 1);
      if (form.mode != kNoSign) nibbles.push_back(form.mode == kSignF ? 0xF : w.minus ? 0xD : 0xC);
      const Bytes expected = packed_bytes(nibbles);
      SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(static_cast<int64_t>(value)) +
                   " in " + std::to_string(digits) + " digits as " + hex(expected));
      EXPECT_EQ(write(form.write, value, size, digits), expected);
      const u128 magnitude = form.mode != kSignF && w.negative ? u128{0 - value} : u128{value};
      // Sign F reads back as the unsigned value it was written as, no sign nibble as the
      // magnitude.
      Written back = w;
      back.minus = form.mode == kSigned && w.minus;
      expect_read_back(form.read, expected, static_cast<int32_t>(size), back, value,
                       magnitude < power10(digits) && (form.mode != kNoSign || !w.negative));
    }
  }
}

// --- Items longer than 2^64 holds ----------------------------------------------------------------

TEST_F(Int64Differential, RandomDisplayAndLetterItemsReadModulo2To64) {
  std::mt19937_64 rng(0x5601);
  const uint8_t zones[] = {0x30, 0x70, 0xB0, 0xC0, 0xD0, 0xF0};
  const uint8_t separates[] = {0x2B, 0x2D, 0x4E, 0x60, 0x20};
  for (int round = 0; round < kRounds; ++round) {
    const int digits = pick(rng, 1, 24);
    const std::vector<int> d = gencode_test::random_digits(rng, digits);
    const u128 magnitude = gencode_test::value_of(d);
    const uint8_t zone = pick(rng, 0, 1) ? 0xF0 : 0x30;
    Bytes plain;
    for (int x : d) plain.push_back(static_cast<uint8_t>(zone | x));
    for (const DisplayForm& form : kDisplayForms) {
      if (form.ebcdic) continue;  // the reading entries serve both codes
      Bytes item = plain;
      bool minus = false;
      if (separate(form.position)) {
        const uint8_t s = separates[pick(rng, 0, 4)];
        minus = s == 0x2D || s == 0x60;
        item.insert(form.position == kTrailingSeparate ? item.end() : item.begin(), s);
      } else if (form.position != kPlain) {
        const uint8_t z = zones[pick(rng, 0, 5)];
        minus = z == 0x70 || z == 0xB0 || z == 0xD0;
        uint8_t& sign_digit = form.position == kTrailing ? item.back() : item.front();
        sign_digit = static_cast<uint8_t>(z | (sign_digit & 0x0F));
      }
      SCOPED_TRACE(std::string(form.name) + " " + hex(item));
      EXPECT_EQ(read(form.read, item, digits), with_sign(magnitude, minus));
    }
    for (const LetterForm& form : kLetterForms) {
      Bytes item;
      for (int x : d) item.push_back(static_cast<uint8_t>('0' + x));
      const bool minus = pick(rng, 0, 1);
      uint8_t& sign_digit = form.leading ? item.front() : item.back();
      sign_digit = letter(sign_digit - '0', minus);
      SCOPED_TRACE(std::string(form.name) + " " + std::string(item.begin(), item.end()));
      EXPECT_EQ(read(form.read, item, digits), with_sign(magnitude, minus));
    }
  }
}

// Packed items of 1-12 bytes under every sign nibble; without a sign nibble, now and then a digit
// nibble above 9, which counts with its own value.
TEST_F(Int64Differential, RandomPackedItemsReadModulo2To64) {
  std::mt19937_64 rng(0x5801);
  for (int round = 0; round < kRounds; ++round) {
    const int bytes = pick(rng, 1, 12);
    std::vector<int> nibbles = gencode_test::random_digits(rng, 2 * bytes);
    if (pick(rng, 0, 3) == 0) nibbles[pick(rng, 0, 2 * bytes - 1)] = pick(rng, 10, 15);
    const Bytes digits_only = packed_bytes(nibbles);
    u128 all = 0;
    for (int x : nibbles) all = all * 10 + x;
    SCOPED_TRACE(hex(digits_only));
    EXPECT_EQ(read(kPackedForms[kNoSign].read, digits_only, bytes), with_sign(all, false));

    std::vector<int> with_nibble(nibbles.begin(), nibbles.end() - 1);
    for (int& x : with_nibble) x %= 10;
    u128 magnitude = 0;
    for (int x : with_nibble) magnitude = magnitude * 10 + x;
    const int sign = pick(rng, 0x0A, 0x0F);
    with_nibble.push_back(sign);
    const Bytes item = packed_bytes(with_nibble);
    SCOPED_TRACE(hex(item));
    EXPECT_EQ(read(kPackedForms[kSigned].read, item, bytes),
              with_sign(magnitude, sign == 0x0B || sign == 0x0D));
  }
}

}  // namespace
