// The 32-bit integer conversions against items and values worked out here with int64 arithmetic
// and decimal text, fixed seed. Random int32 values (the whole range, small values, powers of ten
// and their neighbours, 0, -1 and the extremes coming up often) go into every display form (ASCII
// and EBCDIC, every sign position), both sign-letter forms and every packed form at 1-10 digits:
// the bytes and the status word or answer must be the expected ones, and reading the item back
// through each entry of the form must give the value modulo 10^digits (and 2^32), with the sign
// the item carries. Random display items of 1-12 digits with every sign code, and random packed
// items of 1-7 bytes, are read too and must give their value modulo 2^32. Every item lies between
// guard bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/tests/fenced_item.h"
#include "rts/gencode/tests/gencode_values.h"

namespace {

using gencode_test::Bytes;
using gencode_test::FencedItem;
using gencode_test::hex;
using gencode_test::pick;

using FromEnd = int32_t (*)(const unsigned char*);
using FromItem = int32_t (*)(const unsigned char*, int32_t);
using ToItem = int32_t (*)(unsigned char*, int32_t, int32_t);
using ToItemVoid = void (*)(unsigned char*, int32_t, int32_t);

// Every test here runs this many rounds, each drawing from a generator the test seeds for itself,
// so adding a draw to one test does not shift the values of another.
constexpr int kRounds = 3000;

// The result is int64 because callers need moduli past int32: 10^10 for ten display digits and
// 10^11 for the eleven digit positions of a six-byte packed item. For n of 0 or less it gives 1.
int64_t power10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A value of the kinds that break conversions most often.
int32_t random_value(std::mt19937_64& rng) {
  // Draws 4 and 5 both fall to the default, so mid-sized values come up twice as often as each of
  // the other kinds.
  switch (pick(rng, 0, 5)) {
    case 0: return static_cast<int32_t>(static_cast<uint32_t>(rng()));
    case 1: return pick(rng, -999, 999);
    case 2: {
      // The result runs from 10^0 - 1 = 0 to 10^9 + 1, which still fits int32 with either sign, so
      // the cast below loses nothing.
      const int64_t p = power10(pick(rng, 0, 9)) + pick(rng, -1, 1);
      return static_cast<int32_t>(pick(rng, 0, 1) ? -p : p);
    }
    case 3: {
      // INT32_MIN has no int32 negation, which is why the tests take magnitudes in int64.
      const int32_t edges[] = {0, -1, 1, INT32_MIN, INT32_MAX, INT32_MIN + 1};
      return edges[pick(rng, 0, 5)];
    }
    default: return pick(rng, -99999999, 99999999);
  }
}

// The value as int32: modulo 2^32.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The low digits decimal digits of magnitude, as text.
std::string digits_text(int64_t magnitude, int digits) {
  char text[32];
  // The modulo drops high digits and the width pads with zeros, so the text has exactly the digits
  // asked for: 1234 at 3 digits gives "234", and 5 gives "005".
  std::snprintf(text, sizeof text, "%0*lld", digits,
                static_cast<long long>(magnitude % power10(digits)));
  return text;
}

// Runs a writing entry on a fenced item of size bytes: the item and the answer.
template <class Entry>
Bytes written(Entry entry, size_t size, int32_t digits, int32_t value, int32_t* answer) {
  FencedItem item(size, 0xEE);
  // The branch must be settled at compile time, since assigning the result of a void entry would
  // not compile.
  if constexpr (std::is_same_v<Entry, ToItem>) {
    *answer = entry(item.end(), digits, value);
  } else {
    // A void entry leaves *answer untouched, so callers may pass an uninitialised variable but
    // must not read it afterwards.
    entry(item.end(), digits, value);
  }
  // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void, and the
  // caller should still get the bytes to compare.
  EXPECT_TRUE(item.intact()) << "written outside the item";
  return item.item();
}

// The meaning of length depends on the entry: the display and sign-letter forms take a digit
// count, without any separate sign byte, while the packed forms take a count of bytes.
int32_t read_back(FromItem entry, const Bytes& item, int32_t length) {
  FencedItem fenced(item);
  const int32_t value = entry(fenced.end(), length);
  EXPECT_TRUE(fenced.intact());
  return value;
}

// --- Display forms -------------------------------------------------------------------------------

enum Position { kNone, kTrailing, kTrailingSeparate, kLeading, kLeadingSeparate };

// One sign position in one character code. The two writers must produce the same bytes and status
// word, and the three readers the same value.
struct DisplayForm {
  const char* name;
  Position position;
  bool ebcdic;
  ToItem write[2];    // value from S, from V
  FromItem read[3];
};
// The ASCII and EBCDIC rows of a position name the same readers, so each reader is run on both
// codes; only the writers differ.
const DisplayForm kDisplayForms[] = {
    {"ASCII unsigned", kNone, false, {_zK5216, _zK5217}, {_zK5201, _zK5206, _zK5211}},
    {"ASCII trailing", kTrailing, false, {_zK5218, _zK5219}, {_zK5202, _zK5207, _zK5212}},
    {"ASCII trailing separate", kTrailingSeparate, false, {_zK5220, _zK5221},
     {_zK5203, _zK5208, _zK5213}},
    {"ASCII leading", kLeading, false, {_zK5222, _zK5223}, {_zK5204, _zK5209, _zK5214}},
    {"ASCII leading separate", kLeadingSeparate, false, {_zK5224, _zK5225},
     {_zK5205, _zK5210, _zK5215}},
    {"EBCDIC unsigned", kNone, true, {_zK5232, _zK5233}, {_zK5201, _zK5206, _zK5211}},
    {"EBCDIC trailing", kTrailing, true, {_zK5234, _zK5235}, {_zK5202, _zK5207, _zK5212}},
    {"EBCDIC trailing separate", kTrailingSeparate, true, {_zK5236, _zK5237},
     {_zK5203, _zK5208, _zK5213}},
    {"EBCDIC leading", kLeading, true, {_zK5238, _zK5239}, {_zK5204, _zK5209, _zK5214}},
    {"EBCDIC leading separate", kLeadingSeparate, true, {_zK5240, _zK5241},
     {_zK5205, _zK5210, _zK5215}},
};

// True for the forms whose item is one byte longer than its digit count.
bool separate(Position p) { return p == kTrailingSeparate || p == kLeadingSeparate; }

// What a form writes for value at digits digits, and its status word.
Bytes expected_display(const DisplayForm& form, int32_t value, int digits, int32_t* status) {
  // An unsigned form takes a negative value as its 32-bit pattern, so -1 becomes 4294967295 and at
  // 4 digits stores 7295. A signed form negates in int64, which keeps INT32_MIN exact.
  const bool is_signed = form.position != kNone;
  const int64_t magnitude =
      is_signed && value < 0 ? -static_cast<int64_t>(value) : static_cast<uint32_t>(value);
  const std::string text = digits_text(magnitude, digits);
  // Sign and status follow the digits that are kept, not the value: -1000 at 3 digits stores 000,
  // so it is written as positive with the status of zero.
  const bool nonzero = magnitude % power10(digits) != 0;
  const bool minus = nonzero && value < 0;
  const uint8_t zone = form.ebcdic ? 0xF0 : 0x30;
  Bytes b;
  for (char c : text) b.push_back(static_cast<uint8_t>(zone | (c - '0')));
  *status = !nonzero ? 0 : value < 0 ? 0x30040 : 0x10000;
  // An unsigned item carries no mark, yet its status still reports a negative value: -1 at 4
  // digits answers 0x30040.
  if (!is_signed) return b;
  // Taken before the separate sign is added, which may move the bytes and leave this pointer
  // dangling. Only the branches that keep the size of b use it.
  uint8_t* sign_digit = form.position == kTrailing ? &b.back() : &b.front();
  uint8_t sign_byte = 0;
  if (separate(form.position)) {
    // Zero, and a negative value whose kept digits are all zero, get the plus byte.
    sign_byte = form.ebcdic ? (minus ? 0x60 : 0x4E) : (minus ? 0x2D : 0x2B);
    if (form.position == kTrailingSeparate) {
      b.push_back(sign_byte);
    } else {
      b.insert(b.begin(), sign_byte);
    }
  } else if (form.ebcdic) {
    *sign_digit = static_cast<uint8_t>((minus ? 0xD0 : 0xC0) | (*sign_digit & 0x0F));
    // The sign shares the byte of a digit here, so the status ends in that whole byte: -5 at 2
    // digits gives F0 D5 and 0x300D5.
    sign_byte = *sign_digit;
  } else {
    // Setting this bit turns zone 3 into zone 7, so 0x35 becomes 0x75; a positive digit stays as
    // it is. The early return keeps the low status byte at 0x40 or 0 instead of replacing it with
    // a sign byte.
    if (minus) *sign_digit |= 0x40;
    return b;
  }
  *status = (*status & ~0xFF) | sign_byte;
  return b;
}

// The readers are given the expected bytes, not what a writer produced, so a fault in a writer
// cannot hide or cause one in a reader.
TEST(DisplayDifferential, EveryFormWrittenAndReadBack) {
  std::mt19937_64 rng(0x5152);
  for (int round = 0; round < kRounds; ++round) {
    const int32_t value = random_value(rng);
    const int digits = pick(rng, 1, 10);
    for (const DisplayForm& form : kDisplayForms) {
      SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(value) + " in " +
                   std::to_string(digits) + " digits");
      int32_t status = 0;
      const Bytes expected = expected_display(form, value, digits, &status);
      for (ToItem entry : form.write) {
        int32_t answer = -1;
        EXPECT_EQ(written(entry, expected.size(), digits, value, &answer), expected)
            << hex(expected);
        EXPECT_EQ(answer, status);
      }
      const bool is_signed = form.position != kNone;
      const int64_t magnitude =
          is_signed && value < 0 ? -static_cast<int64_t>(value) : static_cast<uint32_t>(value);
      // What the item can still give back after high digits are lost. At 10 digits an unsigned -1
      // is stored as 4294967295 and wraps back to -1, but at 4 digits it reads as 7295.
      const int64_t stored = magnitude % power10(digits);
      const int32_t back = wrap(is_signed && value < 0 ? -stored : stored);
      for (FromItem entry : form.read) EXPECT_EQ(read_back(entry, expected, digits), back);
    }
  }
}

// A display item of 1-12 digits with a random sign code of its position: zones 3, 7, B, C, D, F
// on the sign digit, or a separate "+", "-", 0x4E, 0x60 or space.
TEST(DisplayDifferential, RandomItemsOfEveryPositionRead) {
  std::mt19937_64 rng(0x5201);
  const uint8_t zones[] = {0x30, 0x70, 0xB0, 0xC0, 0xD0, 0xF0};
  const uint8_t separates[] = {0x2B, 0x2D, 0x4E, 0x60, 0x20};
  for (int round = 0; round < kRounds; ++round) {
    const int digits = pick(rng, 1, 12);
    const std::vector<int> d = gencode_test::random_digits(rng, digits);
    // Twelve digits exceed 32 bits, so the expected value needs wrapping: 123456789012 is
    // 3197704724 modulo 2^32, and its negative wraps to 1097262572.
    const int64_t magnitude = static_cast<int64_t>(gencode_test::value_of(d));
    const uint8_t zone = pick(rng, 0, 1) ? 0xF0 : 0x30;
    Bytes b;
    for (int x : d) b.push_back(static_cast<uint8_t>(zone | x));
    for (const DisplayForm& form : kDisplayForms) {
      if (form.ebcdic) continue;  // the reading entries serve both codes
      // Each form starts from the same plain digits, so the sign put on for one position does not
      // reach the next.
      Bytes item = b;
      bool minus = false;
      if (separate(form.position)) {
        const uint8_t s = separates[pick(rng, 0, 4)];
        // Just the two minus codes make the value negative; both plus codes and the space read as
        // positive.
        minus = s == 0x2D || s == 0x60;
        if (form.position == kTrailingSeparate) {
          item.push_back(s);
        } else {
          item.insert(item.begin(), s);
        }
      } else if (form.position != kNone) {
        // Drawn apart from the zone of the other digits, so ASCII digits may carry an EBCDIC sign
        // zone and the reverse.
        const uint8_t z = zones[pick(rng, 0, 5)];
        // Zones 7, B and D are negative, while 3, C and F are positive. The unsigned form skips
        // this branch and keeps its plain zones.
        minus = z == 0x70 || z == 0xB0 || z == 0xD0;
        uint8_t& sign_digit = form.position == kTrailing ? item.back() : item.front();
        sign_digit = static_cast<uint8_t>(z | (sign_digit & 0x0F));
      }
      SCOPED_TRACE(std::string(form.name) + " " + hex(item));
      const int32_t expected = wrap(minus ? -magnitude : magnitude);
      for (FromItem entry : form.read) EXPECT_EQ(read_back(entry, item, digits), expected);
    }
  }
}

TEST(DisplayDifferential, FixedCountsAndSmallValues) {
  // Row N - 1 holds the three entries that read exactly N digits and take the sign from the last
  // one.
  const FromEnd fixed[9][3] = {
      {_zK5101, _zK5110, _zK5119}, {_zK5102, _zK5111, _zK5120}, {_zK5103, _zK5112, _zK5121},
      {_zK5104, _zK5113, _zK5122}, {_zK5105, _zK5114, _zK5123}, {_zK5106, _zK5115, _zK5124},
      {_zK5107, _zK5116, _zK5125}, {_zK5108, _zK5117, _zK5126}, {_zK5109, _zK5118, _zK5127},
  };
  // These read the last 3, 4, 5 and 6 digits before the end, so the index is the digit count less
  // 3.
  const FromEnd small[4] = {_zK6903, _zK6904, _zK6905, _zK6906};
  const uint8_t zones[] = {0x30, 0x70, 0xB0, 0xC0, 0xD0, 0xF0};
  std::mt19937_64 rng(0x5169);
  for (int round = 0; round < kRounds; ++round) {
    const int digits = pick(rng, 1, 9);
    const std::vector<int> d = gencode_test::random_digits(rng, digits);
    const int64_t magnitude = static_cast<int64_t>(gencode_test::value_of(d));
    const uint8_t zone = pick(rng, 0, 1) ? 0xF0 : 0x30;
    Bytes item;
    for (int x : d) item.push_back(static_cast<uint8_t>(zone | x));
    const uint8_t z = zones[pick(rng, 0, 5)];
    // The low nibble keeps the digit while the zone takes the sign, so F2 with zone D0 becomes D2.
    // The same item then serves both families, one heeding that zone and the other ignoring it.
    item.back() = static_cast<uint8_t>(z | (item.back() & 0x0F));
    const bool minus = z == 0x70 || z == 0xB0 || z == 0xD0;
    SCOPED_TRACE(hex(item));
    FencedItem fenced(item);
    for (FromEnd entry : fixed[digits - 1]) {
      // No wrap is needed, since nine digits reach at most 999999999, which fits int32.
      EXPECT_EQ(entry(fenced.end()), minus ? -magnitude : magnitude);
    }
    if (digits >= 3 && digits <= 6) {
      EXPECT_EQ(small[digits - 3](fenced.end()), magnitude) << "the zones carry no sign";
    }
    EXPECT_TRUE(fenced.intact());
  }
}

// --- Sign letters --------------------------------------------------------------------------------

// The letter of a digit and sign: "{", "A"-"I", or "}", "J"-"R".
uint8_t letter(int digit, bool minus) {
  // Zero needs its own characters because the offsets below start at digit 1: digit 3 gives "C" or
  // "L", but 0 would give "@" or "I".
  if (digit == 0) return minus ? '}' : '{';
  return static_cast<uint8_t>((minus ? 'J' - 1 : 'A' - 1) + digit);
}

TEST(SignLetterDifferential, WrittenAndReadBackLastOrFirst) {
  struct Form {
    bool leading;
    ToItemVoid write[2];
    FromItem read[3];
  } forms[] = {
      {false, {_zK5318, _zK5319}, {_zK5302, _zK5307, _zK5312}},
      {true, {_zK5322, _zK5323}, {_zK5304, _zK5309, _zK5314}},
  };
  std::mt19937_64 rng(0x5300);
  for (int round = 0; round < kRounds; ++round) {
    const int32_t value = random_value(rng);
    const int digits = pick(rng, 1, 10);
    // These forms are always signed, so a negative value is negated rather than taken as its
    // unsigned pattern.
    const int64_t stored = (value < 0 ? -static_cast<int64_t>(value) : value) % power10(digits);
    // With no nonzero digit left the positive letter is expected: -1000 at 3 digits is "00{".
    const bool minus = value < 0 && stored != 0;
    Bytes expected;
    for (char c : digits_text(stored, digits)) expected.push_back(static_cast<uint8_t>(c));
    for (const Form& form : forms) {
      Bytes item = expected;
      uint8_t& sign_digit = form.leading ? item.front() : item.back();
      // The right side reads the plain digit through the reference before the letter replaces it.
      // In a one-digit item the first and last byte are the same.
      sign_digit = letter(sign_digit - '0', minus);
      SCOPED_TRACE(std::to_string(value) + " as " + std::string(item.begin(), item.end()));
      for (ToItemVoid entry : form.write) {
        int32_t unused;
        EXPECT_EQ(written(entry, item.size(), digits, value, &unused), item);
      }
      for (FromItem entry : form.read) {
        EXPECT_EQ(read_back(entry, item, digits), wrap(minus ? -stored : stored));
      }
    }
  }
}

// --- Packed --------------------------------------------------------------------------------------

// nibbles as packed bytes (two a byte, the first high).
Bytes packed_bytes(const std::string& nibbles) {
  // Reading each pair of decimal digits as hexadecimal puts one digit in each nibble, so "12"
  // becomes 0x12. The length must be even, or the last digit would land alone in a low nibble.
  Bytes b;
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(nibbles.substr(i, 2), nullptr, 16)));
  }
  return b;
}

TEST(PackedDifferential, WithASignNibbleWrittenAndReadBack) {
  const FromItem read[] = {_zK5401, _zK5402, _zK5403};
  struct Form {
    bool is_signed;
    ToItem write[2];
  } forms[] = {{false, {_zK5404, _zK5405}}, {true, {_zK5406, _zK5407}}};
  std::mt19937_64 rng(0x5400);
  for (int round = 0; round < kRounds; ++round) {
    const int32_t value = random_value(rng);
    const int digits = pick(rng, 1, 10);
    // The sign takes one nibble, so 3 digits fill 2 bytes, and 2 digits also need 2, with the
    // first high nibble left 0.
    const int bytes = digits / 2 + 1;
    for (const Form& form : forms) {
      const int64_t magnitude = form.is_signed && value < 0 ? -static_cast<int64_t>(value)
                                                            : static_cast<uint32_t>(value);
      const int64_t stored = magnitude % power10(digits);
      const bool minus = form.is_signed && value < 0 && stored != 0;
      // The digits with the sign position as 0, for the answer; then the sign nibble.
      Bytes item = packed_bytes(digits_text(stored, 2 * bytes - 1) + "0");
      // Gathered before the sign nibble is put in, because the answer must not include it: -123
      // has the bytes 12 30, which give 0x32, and only then becomes 12 3D.
      int32_t or_of_digits = 0;
      for (uint8_t b : item) or_of_digits |= b;
      // F marks an unsigned item, D a negative one and C a positive one, including a negative
      // value with no digit left.
      item.back() |= !form.is_signed ? 0x0F : minus ? 0x0D : 0x0C;
      SCOPED_TRACE(std::to_string(value) + " in " + std::to_string(digits) + " digits as " +
                   hex(item));
      for (ToItem entry : form.write) {
        int32_t answer = -1;
        EXPECT_EQ(written(entry, item.size(), digits, value, &answer), item);
        EXPECT_EQ(answer, or_of_digits);
      }
      for (FromItem entry : read) {
        // Readers take the item's size in bytes, whereas the writers above take the digit count.
        EXPECT_EQ(read_back(entry, item, bytes), wrap(minus ? -stored : stored));
      }
    }
  }
}

TEST(PackedDifferential, WithoutASignNibbleWrittenAndReadBack) {
  const FromItem read[] = {_zK5408, _zK5409, _zK5410};
  const ToItemVoid write[] = {_zK5411, _zK5412};
  std::mt19937_64 rng(0x5411);
  for (int round = 0; round < kRounds; ++round) {
    const int32_t value = random_value(rng);
    const int digits = pick(rng, 1, 10);
    // Without a sign nibble the digits round up to whole bytes: 3 digits take 2 bytes and the
    // first high nibble is 0.
    const int bytes = (digits + 1) / 2;
    // The value is taken as unsigned, so -1 at 10 digits stores 4294967295 and reads back as -1
    // after wrapping.
    const int64_t stored = static_cast<int64_t>(static_cast<uint32_t>(value)) % power10(digits);
    const Bytes item = packed_bytes(digits_text(stored, 2 * bytes));
    SCOPED_TRACE(std::to_string(value) + " in " + std::to_string(digits) + " digits as " +
                 hex(item));
    for (ToItemVoid entry : write) {
      int32_t unused;
      EXPECT_EQ(written(entry, item.size(), digits, value, &unused), item);
    }
    for (FromItem entry : read) EXPECT_EQ(read_back(entry, item, bytes), wrap(stored));
  }
}

// Packed items of 1-7 bytes (up to 13 digits, so that values wrap) under every sign nibble.
TEST(PackedDifferential, RandomItemsRead) {
  const FromItem signed_read[] = {_zK5401, _zK5402, _zK5403};
  const FromItem digits_read[] = {_zK5408, _zK5409, _zK5410};
  std::mt19937_64 rng(0x5499);
  for (int round = 0; round < kRounds; ++round) {
    const int bytes = pick(rng, 1, 7);
    // One run of digits feeds both kinds of item: the digits-only one uses all of them, and the
    // signed one gives up the last for its sign nibble.
    const std::vector<int> d = gencode_test::random_digits(rng, 2 * bytes);
    std::string nibbles;
    for (int x : d) nibbles += static_cast<char>('0' + x);
    const int sign = pick(rng, 0x0A, 0x0F);
    // The 0 holds the place of the sign, so the OR below sets the nibble exactly.
    Bytes with_sign = packed_bytes(nibbles.substr(0, 2 * bytes - 1) + "0");
    with_sign.back() |= static_cast<uint8_t>(sign);
    const int64_t magnitude = std::stoll(nibbles.substr(0, 2 * bytes - 1));
    // B and D are negative; A, C, E and F are positive.
    const bool minus = sign == 0x0B || sign == 0x0D;
    SCOPED_TRACE(hex(with_sign));
    for (FromItem entry : signed_read) {
      EXPECT_EQ(read_back(entry, with_sign, bytes), wrap(minus ? -magnitude : magnitude));
    }
    const Bytes digits_only = packed_bytes(nibbles);
    for (FromItem entry : digits_read) {
      // Up to 14 digits fit easily in 64 bits, so the full value is formed first and then reduced
      // modulo 2^32.
      EXPECT_EQ(read_back(entry, digits_only, bytes), wrap(std::stoll(nibbles)));
    }
  }
}

}  // namespace
