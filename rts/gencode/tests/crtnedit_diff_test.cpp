// Numeric editing against a reference editor: a table of common pictures, compiled by the test's
// own picture compiler, and random values (digit counts, scales, signs, zero) from each kind of
// source (the accumulator, display and packed items, 32- and 64-bit integers), each edited by the
// ASCII and the EBCDIC entry and compared byte for byte with the reference's text; then
// accumulator values of up to 40 digits into pictures of up to 18 digit positions, and display and
// packed items of many digits, also into pictures wider than the digit string. Fixed seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/tests/editpic.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using namespace gencode_test;

constexpr int kValuesPerPicture = 300;

struct PictureRow {
  const char* text;
  bool blank_when_zero;
};
constexpr PictureRow kPictures[] = {
    {"Z", false},         {"ZZZ", false},       {"ZZ9.99", false},     {"-Z(6)9.99", false},
    {"$$$,$$9.99", false}, {"++++9", false},    {"***,**9.99", false}, {"9(5)CR", false},
    {"9(5)DB", false},    {"ZZ.ZZ", true},      {"99/99/99", false},   {"9B9B0", false},
    {"---9", false},      {"ZZ,ZZ9", false},    {"+Z(4)9", false},     {"$ZZ9.99", false},
};

// A value as the reference reads it: integer and fraction digit characters and its sign.
struct Value {
  std::string integer, fraction;
  bool negative = false;
  std::string text() const { return (negative ? "-" : "") + integer + "." + fraction; }
};

std::string digit_text(const std::vector<int>& d) {
  std::string s;
  for (int x : d) s += static_cast<char>('0' + x);
  return s;
}

// A value whose digits end in the picture's decimals (an item or integer at the picture's scale).
Value scaled_value(std::string digits, bool negative, int decimals) {
  if (static_cast<int>(digits.size()) < decimals) digits.insert(0, decimals - digits.size(), '0');
  Value v;
  v.negative = negative;
  v.integer = digits.substr(0, digits.size() - decimals);
  v.fraction = digits.substr(digits.size() - decimals);
  return v;
}

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class EditDiffFixture : public GencodeFixture {
 protected:
  EditDiffFixture() {
    std::memcpy(header_.cr_letters, "CR", 2);
    std::memcpy(header_.db_letters, "DB", 2);
  }

  // Calls edit(destination end) for the ASCII or EBCDIC entry and checks the item against the
  // reference's text.
  template <class Edit>
  void check(const EditPicture& p, const Value& v, bool ebcdic, const char* entry, Edit edit) {
    const std::string expected = reference_edit(p, v.integer, v.fraction, v.negative, chars_);
    FencedItem target(static_cast<size_t>(p.width), '#');
    run([&] { edit(target.end()); });
    ASSERT_TRUE(target.intact()) << entry << " " << p.text << " of " << v.text();
    if (ebcdic) {
      EXPECT_EQ(target.item(), to_ebcdic_symbols(expected))
          << entry << " " << p.text << " of " << v.text() << " expected " << expected;
    } else {
      EXPECT_EQ(text_of(target.item()), expected) << entry << " " << p.text << " of " << v.text();
    }
  }

  // A := v, loaded from a display item of v's own scale with an embedded trailing sign.
  void load_a(const Value& v) {
    std::string digits = v.integer + v.fraction;
    if (digits.empty()) digits = "0";
    std::vector<uint8_t> item(digits.begin(), digits.end());
    if (v.negative) item.back() = static_cast<uint8_t>(item.back() + 0x40);
    crtn_acc_load_display(item.data() + item.size(), static_cast<int32_t>(item.size()),
                          20 - static_cast<int32_t>(v.fraction.size()), &acc_a(), item.back());
  }

  EditChars chars_;
};

TEST_F(EditDiffFixture, AgreesWithTheReferenceEditor) {
  std::mt19937_64 rng(0x5EED4602);
  for (const PictureRow& row : kPictures) {
    const EditPicture p = compile_picture(row.text, row.blank_when_zero);
    const uint8_t* program_end = p.program.data() + p.program.size();
    const int32_t flag_word = static_cast<int32_t>(p.flags);
    const int32_t lengths = p.digits | flag_word << 16;
    for (int n = 0; n < kValuesPerPicture; ++n) {
      const bool ebcdic = n & 1;
      const uint8_t zone = ebcdic ? 0xF0 : 0x30;

      // Accumulator A from a display item of its own scale.
      {
        Value v;
        v.integer = digit_text(random_digits(rng, pick(rng, 0, p.digits - p.decimals + 2)));
        v.fraction = digit_text(random_digits(rng, pick(rng, 0, 4)));
        v.negative = pick(rng, 0, 1);
        load_a(v);
        const int32_t scale = 20 - p.decimals;
        check(p, v, ebcdic, ebcdic ? "_zK4604" : "_zK4602", [&](unsigned char* end) {
          (ebcdic ? _zK4604 : _zK4602)(program_end, end, lengths, scale, frame());
        });
      }
      // A display item at the picture's scale.
      {
        const int size = pick(rng, 1, 18);
        const std::string digits = digit_text(random_digits(rng, size));
        const bool negative = pick(rng, 0, 1);
        std::vector<uint8_t> item;
        for (char c : digits) item.push_back(static_cast<uint8_t>(zone | (c - '0')));
        if (negative) item.back() = static_cast<uint8_t>((item.back() & 0x0F) | (ebcdic ? 0xD0 : 0x70));
        const Value v = scaled_value(digits, negative, p.decimals);
        FencedItem source(item);
        check(p, v, ebcdic, ebcdic ? "_zK7003" : "_zK7001", [&](unsigned char* end) {
          (ebcdic ? _zK7003 : _zK7001)(source.end(), end, p.digits, flag_word, size, program_end,
                                       frame());
        });
      }
      // A packed item at the picture's scale.
      {
        const int bytes = pick(rng, 1, 10);
        const std::string digits = digit_text(random_digits(rng, 2 * bytes - 1));
        const int sign_nibble = std::vector<int>{0xC, 0xD, 0xF, 0xB}[pick(rng, 0, 3)];
        std::vector<uint8_t> item(static_cast<size_t>(bytes));
        const std::string nibbles = digits + static_cast<char>('0' + sign_nibble);
        for (int i = 0; i < bytes; ++i) {
          item[i] = static_cast<uint8_t>((nibbles[2 * i] - '0') << 4 | (nibbles[2 * i + 1] - '0'));
        }
        const Value v = scaled_value(digits, sign_nibble == 0xD || sign_nibble == 0xB, p.decimals);
        FencedItem source(item);
        check(p, v, ebcdic, ebcdic ? "_zK7004" : "_zK7002", [&](unsigned char* end) {
          (ebcdic ? _zK7004 : _zK7002)(source.end(), end, p.digits, flag_word, bytes, program_end,
                                       frame());
        });
      }
      // 32- and 64-bit integers, their last digits the picture's decimals.
      auto integer_value = [&](u128 magnitude, bool negative) {
        std::string digits;
        do {
          digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
          magnitude /= 10;
        } while (magnitude != 0);
        return scaled_value(digits, negative, p.decimals);
      };
      {
        const int32_t value = pick(rng, 0, 3) == 0 ? pick(rng, -99, 99)
                                                   : static_cast<int32_t>(rng());
        const int64_t wide = value;
        const Value v = integer_value(static_cast<u128>(wide < 0 ? -wide : wide), wide < 0);
        check(p, v, ebcdic, ebcdic ? "_zK5503" : "_zK5501", [&](unsigned char* end) {
          (ebcdic ? _zK5503 : _zK5501)(program_end, end, lengths, value, frame());
        });
      }
      {
        constexpr int64_t kEdges[] = {0, 1, -1, INT64_MIN, INT64_MAX};
        const int64_t value = pick(rng, 0, 7) == 0
                                  ? kEdges[pick(rng, 0, 4)]
                                  : static_cast<int64_t>(rng() >> pick(rng, 0, 63));
        const auto bits = static_cast<uint64_t>(value);
        const u128 magnitude = value < 0 ? (static_cast<u128>(1) << 64) - bits : bits;
        const Value v = integer_value(magnitude, value < 0);
        check(p, v, ebcdic, ebcdic ? "_zK5903" : "_zK5901", [&](unsigned char* end) {
          (ebcdic ? _zK5903 : _zK5901)(program_end, end, lengths, static_cast<int32_t>(bits),
                                       static_cast<int32_t>(bits >> 32), frame());
        });
      }
    }
  }
}

// Accumulator A of every digit count up to 18 (the common shape's 16 and beyond), its unit at
// every height of the accumulator (more fraction digits than the picture keeps, more integer
// digits, zero), in both character sets and with either pair of program characters. The work
// area is left as it was.
TEST_F(EditDiffFixture, AccumulatorShapesAgreeWithTheReferenceEditor) {
  constexpr PictureRow kWide[] = {
      {"9(16)", false},
      {"Z(15)9", false},
      {"-Z(14)9.99", false},
      {"Z(17)9", false},
      {"9V9(15)", false},
      {"9", false},
      {"+Z,ZZZ,ZZZ,ZZZ,ZZ9.99", false},
      {"$$,$$$,$$$,$$$,$$9.99CR", false},
      {"*(12)9.99DB", false},
      {"--,---,---,--9.9(4)", false},
      {"ZZZ,ZZZ.ZZ", false},
      {"99/99/9999B0", false},
      {"+(10)9.9", false},
      {"ZZZ9.99-", true},
  };
  std::mt19937_64 rng(0x5EED4603);
  for (const PictureRow& row : kWide) {
    const EditPicture p = compile_picture(row.text, row.blank_when_zero);
    const uint8_t* program_end = p.program.data() + p.program.size();
    const int32_t lengths = p.digits | static_cast<int32_t>(p.flags << 16);
    const int32_t scale = 20 - p.decimals;
    for (int n = 0; n < kValuesPerPicture; ++n) {
      const bool ebcdic = n & 1;
      const bool comma = n & 2;
      chars_ = comma ? EditChars{',', '.', "#"} : EditChars{};
      header_.decimal_point = chars_.decimal_point;
      header_.separator = chars_.separator;
      header_.currency_sign[0] = chars_.currency[0];

      Value v;
      // A quarter of the values have up to 40 digits: the item's unit low in the accumulator.
      const int integers =
          std::min(40, pick(rng, 0, p.digits - p.decimals + (n % 4 == 0 ? 30 : 3)));
      v.integer = digit_text(random_digits(rng, integers));
      v.fraction =
          digit_text(random_digits(rng, pick(rng, 0, std::min(p.decimals + 6, 40 - integers))));
      v.negative = pick(rng, 0, 1);
      load_a(v);
      const std::vector<uint8_t> before(w() - kWorkBelow, w() + kWorkSlotsEnd);
      check(p, v, ebcdic, ebcdic ? "_zK4604" : "_zK4602", [&](unsigned char* end) {
        (ebcdic ? _zK4604 : _zK4602)(program_end, end, lengths, scale, frame());
      });
      ASSERT_EQ(std::vector<uint8_t>(w() - kWorkBelow, w() + kWorkSlotsEnd), before)
          << p.text << " of " << v.text();
    }
  }
}

// Display and packed sources of up to 35 digits into pictures of 10 to 16 digit positions, and
// into pictures of more positions than the digit string holds: the positions left of it read
// zeros, in digit runs and in suppressible ones.
TEST_F(EditDiffFixture, ItemSourcesOfManyDigits) {
  constexpr const char* kLong[] = {"Z(13)9",      "-Z(11)9.99", "9(15)",  "Z(15)9",
                                   "9(16)",       "Z(16)9",     "$$,$$$,$$$,$$9.99",
                                   "Z(30)B9(20)", "Z(50)9",     "9(49)",  "-(45),--9.99",
                                   "$(52)9"};
  std::mt19937_64 rng(0x5EED7001);
  for (const char* text : kLong) {
    const EditPicture p = compile_picture(text);
    const uint8_t* program_end = p.program.data() + p.program.size();
    const auto flag_word = static_cast<int32_t>(p.flags);
    for (int n = 0; n < 100; ++n) {
      const bool ebcdic = n & 1;
      const bool packed = n & 2;
      const int size = pick(rng, 1, 18);
      const bool negative = pick(rng, 0, 1);
      // Display: size digits; packed: size bytes of 2 * size - 1 digits and the sign.
      const std::string digits = digit_text(random_digits(rng, packed ? 2 * size - 1 : size));
      std::vector<uint8_t> item;
      if (packed) {
        const std::string nibbles = digits + (negative ? "\x0D" : "\x0C");
        for (size_t k = 0; k < nibbles.size(); k += 2) {
          const auto high = static_cast<uint8_t>(nibbles[k] & 0x0F);
          item.push_back(static_cast<uint8_t>(high << 4 | (nibbles[k + 1] & 0x0F)));
        }
      } else {
        const uint8_t zone = ebcdic ? 0xF0 : 0x30;
        for (char c : digits) item.push_back(static_cast<uint8_t>(zone | (c - '0')));
        if (negative) {
          item.back() = static_cast<uint8_t>((item.back() & 0x0F) | (ebcdic ? 0xD0 : 0x70));
        }
      }
      const Value v = scaled_value(digits, negative, p.decimals);
      FencedItem source(item);
      const auto entry = packed ? (ebcdic ? _zK7004 : _zK7002) : (ebcdic ? _zK7003 : _zK7001);
      check(p, v, ebcdic, text, [&](unsigned char* end) {
        entry(source.end(), end, p.digits, flag_word, static_cast<int32_t>(item.size()),
              program_end, frame());
      });
    }
  }
}

}  // namespace
