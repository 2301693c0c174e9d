// Every load form of the decimal accumulator against arithmetic done here: random items of every
// kind (display with each sign position and the ASCII and EBCDIC signs, sign letters, packed with
// and without a sign nibble, binary of 1-16 bytes in both orders, 32-bit values), random scale
// codes, loaded into B, into A and into A from the second operand (and through the twins). The
// expected accumulator is computed from the item's value as an unsigned 128-bit magnitude and a
// sign: the digits left-justified, E = 32767 + significant digits - decimal places, E = 0 for
// zero. A load writes nothing of the work area but its accumulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/accdigits.h"
#include "rts/gencode/tests/gencode_values.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using namespace gencode_test;
using gencode_test::hex;

using ItemLoad = void (*)(const unsigned char*, int32_t, int32_t, ProgramFrame*);
using ValueLoad = void (*)(int32_t, int32_t, ProgramFrame*);

// A random item: its bytes, the length operand (digits or bytes), its value.
struct Item {
  Bytes bytes;
  int32_t length;
  u128 magnitude;
  bool negative;
};

// How an item is addressed: its end, or its start.
enum class Address { kEnd, kStart };

struct ItemForm {
  const char* name;
  Item (*make)(std::mt19937_64&);
  Address address;
  ItemLoad into_b, into_a, into_a2, twin;  // twin: null where the form has none
};

// --- Display items --------------------------------------------------------------------------

// An embedded sign: the digit with a zone; zones 7 (ASCII), B and D (EBCDIC) are negative.
uint8_t embedded(std::mt19937_64& rng, int digit, bool* negative) {
  static const uint8_t zones[] = {0x3, 0x7, 0xB, 0xC, 0xD, 0xF};
  uint8_t zone = zones[pick(rng, 0, 5)];
  *negative = zone == 0x7 || zone == 0xB || zone == 0xD;
  return static_cast<uint8_t>(zone << 4 | digit);
}
// A separate sign byte: ASCII and EBCDIC minus are negative, anything else positive.
uint8_t separate(std::mt19937_64& rng, bool* negative) {
  static const uint8_t signs[] = {'+', '-', 0x4E, 0x60, ' '};
  uint8_t sign = signs[pick(rng, 0, 4)];
  *negative = sign == '-' || sign == 0x60;
  return sign;
}
// A sign letter: "{", A-I positive, "}", J-R negative; a plain digit is positive too.
uint8_t letter(std::mt19937_64& rng, int digit, bool* negative) {
  int kind = pick(rng, 0, 2);
  *negative = kind == 1;
  if (kind == 2) return static_cast<uint8_t>('0' + digit);
  if (digit == 0) return kind == 1 ? '}' : '{';
  return static_cast<uint8_t>((kind == 1 ? 'J' : 'A') + digit - 1);
}

enum class Sign { kNone, kTrailing, kTrailingSeparate, kLeading, kLeadingSeparate, kLetterLast,
                  kLetterFirst };

template <Sign sign>
Item make_display(std::mt19937_64& rng) {
  int count = pick(rng, 1, 18);
  std::vector<int> digits = random_digits(rng, count);
  Item item{{}, count, value_of(digits), false};
  for (int d : digits) item.bytes.push_back(static_cast<uint8_t>('0' + d));
  switch (sign) {
    case Sign::kNone: break;
    case Sign::kTrailing: item.bytes.back() = embedded(rng, digits.back(), &item.negative); break;
    case Sign::kLeading: item.bytes.front() = embedded(rng, digits.front(), &item.negative); break;
    case Sign::kTrailingSeparate: item.bytes.push_back(separate(rng, &item.negative)); break;
    case Sign::kLeadingSeparate:
      item.bytes.insert(item.bytes.begin(), separate(rng, &item.negative));
      break;
    case Sign::kLetterLast: item.bytes.back() = letter(rng, digits.back(), &item.negative); break;
    case Sign::kLetterFirst: item.bytes.front() = letter(rng, digits.front(), &item.negative); break;
  }
  return item;
}

// --- Packed items ---------------------------------------------------------------------------

template <bool with_sign>
Item make_packed(std::mt19937_64& rng) {
  int bytes = with_sign ? pick(rng, 1, 10) : pick(rng, 1, 9);
  int count = with_sign ? 2 * bytes - 1 : 2 * bytes;  // 1-19 digits with a sign, 2-18 without
  if (with_sign && count == 19) count = 18;            // 18 digits at most, the top nibble 0
  std::vector<int> digits = random_digits(rng, count);
  std::vector<int> nibbles(2 * bytes - (with_sign ? 1 : 0) - count, 0);
  nibbles.insert(nibbles.end(), digits.begin(), digits.end());
  Item item{{}, bytes, value_of(digits), false};
  if (with_sign) {
    static const int signs[] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    int s = signs[pick(rng, 0, 5)];
    item.negative = s == 0xB || s == 0xD;
    nibbles.push_back(s);
  }
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    item.bytes.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return item;
}

// --- Binary items ---------------------------------------------------------------------------

template <bool big_endian, bool is_signed>
Item make_binary(std::mt19937_64& rng) {
  int bytes = pick(rng, 1, 16);
  // Random low bytes, the rest all zero or all one bits, so that short values come up too.
  int random = pick(rng, 0, bytes);
  uint8_t fill = pick(rng, 0, 1) ? 0xFF : 0x00;
  Bytes le(bytes, fill);
  for (int i = 0; i < random; ++i) le[i] = static_cast<uint8_t>(rng());
  u128 raw = 0;
  for (int i = bytes - 1; i >= 0; --i) raw = raw << 8 | le[i];
  Item item{{}, bytes, raw, false};
  if (is_signed && (le[bytes - 1] & 0x80)) {
    u128 extended = bytes == 16 ? raw : raw | (~u128{0} << (8 * bytes));
    item.magnitude = ~extended + 1;
    item.negative = true;
  }
  item.bytes = le;
  if (big_endian) item.bytes.assign(le.rbegin(), le.rend());
  return item;
}

const ItemForm kForms[] = {
    {"display unsigned", make_display<Sign::kNone>, Address::kEnd, _zK3302, _zK3312, _zK3322,
     _tMc3312},
    {"display trailing sign", make_display<Sign::kTrailing>, Address::kEnd, _zK3304, _zK3314,
     _zK3324, _tMc3314},
    {"display trailing separate", make_display<Sign::kTrailingSeparate>, Address::kEnd, _zK3306,
     _zK3316, _zK3326, _tMc3316},
    {"display leading sign", make_display<Sign::kLeading>, Address::kEnd, _zK3308, _zK3318,
     _zK3328, _tMc3318},
    {"display leading separate", make_display<Sign::kLeadingSeparate>, Address::kEnd, _zK3310,
     _zK3320, _zK3330, _tMc3320},
    {"sign letter last", make_display<Sign::kLetterLast>, Address::kEnd, _zK3404, _zK3414,
     _zK3424, nullptr},
    {"sign letter first", make_display<Sign::kLetterFirst>, Address::kEnd, _zK3408, _zK3418,
     _zK3428, nullptr},
    {"big-endian unsigned", make_binary<true, false>, Address::kEnd, _zK3502, _zK3512, _zK3522,
     _tMc3512},
    {"big-endian signed", make_binary<true, true>, Address::kEnd, _zK3504, _zK3514, _zK3524,
     _tMc3514},
    {"little-endian unsigned", make_binary<false, false>, Address::kStart, _zK3602, _zK3612,
     _zK3622, _tMc3612},
    {"little-endian signed", make_binary<false, true>, Address::kStart, _zK3604, _zK3614, _zK3624,
     _tMc3614},
    {"packed", make_packed<true>, Address::kEnd, _zK3702, _zK3712, _zK3722, _tMc3712},
    {"packed without sign", make_packed<false>, Address::kEnd, _zK3706, _zK3716, _zK3726,
     _tMc3716},
};

// --- The expected accumulator -----------------------------------------------------------------

DecimalAccumulator expected(u128 magnitude, bool negative, int32_t scale) {
  DecimalAccumulator acc{};
  acc.form = kFormNormal;
  if (magnitude == 0) return acc;
  std::string text;
  for (u128 v = magnitude; v != 0; v /= 10) text.insert(text.begin(), char('0' + int(v % 10)));
  int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    int position = kAccDigits - 1 - i;  // digit 39 is the most significant
    int digit = text[i] - '0';
    acc.digits[position / 2] |= static_cast<uint8_t>(position % 2 ? digit << 4 : digit);
  }
  if (negative) acc.form |= kFormNegative;
  acc.exponent = static_cast<uint16_t>(scale + n + 32747);
  return acc;
}

// A zero may keep its sign bit (E = 0 says zero whatever the form's sign).
bool same(const DecimalAccumulator& got, const DecimalAccumulator& want) {
  if (want.exponent == 0) {
    DecimalAccumulator g = got;
    g.form &= static_cast<uint8_t>(~kFormNegative);
    return std::memcmp(&g, &want, sizeof want) == 0;
  }
  return std::memcmp(&got, &want, sizeof want) == 0;
}

std::string hex(const DecimalAccumulator& a) {
  Bytes b(reinterpret_cast<const uint8_t*>(&a), reinterpret_cast<const uint8_t*>(&a) + 24);
  return hex(b);
}

class AccLoadDiffTest : public GencodeFixture {
 protected:
  static constexpr uint8_t kUntouched = 0x5A;

  // Loads through one entry into the accumulator at offset and compares it. The scratch regions
  // are the operations' locals here, so nothing else of the work area changes: not the other
  // accumulator, not the scratch accumulator the rounding keeps, not R1-R3 or the slots above W.
  void check(const std::string& what, ptrdiff_t offset, const DecimalAccumulator& want,
             const std::function<void()>& load) {
    fill_work(kUntouched);
    run(load);
    const auto& got = *reinterpret_cast<const DecimalAccumulator*>(work(offset));
    if (!same(got, want)) {
      ADD_FAILURE() << what << "\n  got  " << hex(got) << "\n  want " << hex(want);
      ++failures_;
    }
    for (ptrdiff_t at = -kWorkBelow; at < static_cast<ptrdiff_t>(kWorkSlotsEnd); ++at) {
      if ((at < offset || at >= offset + 24) && *work(at) != kUntouched) {
        ADD_FAILURE() << what << ": wrote W" << at;
        ++failures_;
        break;
      }
    }
  }
  int failures_ = 0;
};

constexpr int kCasesPerForm = 3000;

TEST_F(AccLoadDiffTest, EveryItemFormIntoBAAndAFromTheSecondOperand) {
  std::mt19937_64 rng(0x5EED0033);
  for (const ItemForm& form : kForms) {
    for (int i = 0; i < kCasesPerForm && failures_ < 10; ++i) {
      Item item = form.make(rng);
      int32_t scale = pick(rng, 14, 26);
      const unsigned char* operand =
          form.address == Address::kEnd ? item.bytes.data() + item.bytes.size() : item.bytes.data();
      std::ostringstream what;
      what << form.name << " [" << hex(item.bytes) << "] length " << item.length << " scale "
           << scale;
      DecimalAccumulator want = expected(item.magnitude, item.negative, scale);
      auto through = [&](const char* entry, ptrdiff_t offset, ItemLoad load) {
        check(what.str() + " via " + entry, offset, want,
              [&] { load(operand, item.length, scale, frame()); });
      };
      through("B", kWorkAccB, form.into_b);
      through("A", kWorkAccA, form.into_a);
      through("A from the second operand", kWorkAccA, form.into_a2);
      if (form.twin) through("twin", kWorkAccA, form.twin);
    }
  }
}

TEST_F(AccLoadDiffTest, UnsignedDisplayAtItsStartIntoAAtScaleTwenty) {
  std::mt19937_64 rng(0x5EED3341);
  for (int i = 0; i < kCasesPerForm && failures_ < 10; ++i) {
    Item item = make_display<Sign::kNone>(rng);
    check("_zK3341 [" + hex(item.bytes) + "]", kWorkAccA,
          expected(item.magnitude, false, kScaleInteger),
          [&] { _zK3341(item.bytes.data(), item.length, frame()); });
  }
}

TEST_F(AccLoadDiffTest, ThirtyTwoBitValuesUnsignedAndSigned) {
  std::mt19937_64 rng(0x5EED0038);
  struct Entry {
    const char* name;
    ValueLoad load;
    ptrdiff_t offset;
    bool is_signed;
  } entries[] = {{"_zK3802", _zK3802, kWorkAccB, false}, {"_zK3812", _zK3812, kWorkAccA, false},
                 {"_zK3804", _zK3804, kWorkAccB, true},  {"_zK3814", _zK3814, kWorkAccA, true}};
  for (int i = 0; i < kCasesPerForm && failures_ < 10; ++i) {
    // Values of every length: a random word shifted down by a random amount, or an edge.
    static const uint32_t edges[] = {0, 1, 99, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    uint32_t bits = i < 7 ? edges[i] : static_cast<uint32_t>(rng()) >> pick(rng, 0, 31);
    int32_t scale = pick(rng, 14, 26);
    for (const Entry& e : entries) {
      int32_t value = static_cast<int32_t>(bits);
      bool negative = e.is_signed && value < 0;
      u128 magnitude = negative ? u128(0u - bits) : u128(bits);
      std::ostringstream what;
      what << e.name << " value 0x" << std::hex << bits << std::dec << " scale " << scale;
      check(what.str(), e.offset, expected(magnitude, negative, scale),
            [&] { e.load(scale, value, frame()); });
    }
  }
}

// Packed items of every length the accumulator takes, 1-20 bytes (up to 39 digits with a sign
// nibble, 40 without), with leading zero digits: the expected accumulator comes from the digit
// string, left-justified.
TEST_F(AccLoadDiffTest, PackedItemsOfEveryLength) {
  std::mt19937_64 rng(0x5EED0037);
  for (int i = 0; i < kCasesPerForm && failures_ < 10; ++i) {
    const bool with_sign = pick(rng, 0, 1) == 1;
    const int bytes = pick(rng, 1, kAccDigitBytes);
    const int count = with_sign ? 2 * bytes - 1 : 2 * bytes;
    std::string digits;
    const int zeros = pick(rng, 0, count);
    for (int d = 0; d < count; ++d) {
      digits += static_cast<char>('0' + (d < zeros ? 0 : pick(rng, 0, 9)));
    }
    Bytes item;
    std::string nibbles = digits + (with_sign ? "D" : "");
    if (nibbles.size() % 2) nibbles.insert(nibbles.begin(), '0');
    for (size_t n = 0; n < nibbles.size(); n += 2) {
      auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
      item.push_back(static_cast<uint8_t>(nibble(nibbles[n]) << 4 | nibble(nibbles[n + 1])));
    }
    const int32_t scale = pick(rng, 14, 26);
    const size_t first = digits.find_first_not_of('0');
    DecimalAccumulator want{};
    if (first != std::string::npos) {
      const std::string significant = digits.substr(first);
      want = acc_of(significant,
                    static_cast<uint16_t>(scale + static_cast<int>(significant.size()) + 32747),
                    kFormNormal | (with_sign ? kFormNegative : 0));
    } else {
      want.form = kFormNormal;  // the sign of a zero is not compared
    }
    const unsigned char* end = item.data() + item.size();
    check((with_sign ? "_zK3712 [" : "_zK3716 [") + hex(item) + "] scale " + std::to_string(scale),
          kWorkAccA, want, [&] {
            if (with_sign) {
              _zK3712(end, bytes, scale, frame());
            } else {
              _zK3716(end, bytes, scale, frame());
            }
          });
  }
}

}  // namespace
