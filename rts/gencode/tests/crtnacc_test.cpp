// The decimal accumulator: its primitives and rounding on the digit words, the loads of every
// usage with their signs and exponents, the default entries against their continuations, and
// items longer than the accumulator holds.
#include "rts/gencode/crtnacc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtn33.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An accumulator whose digits are the given decimal string from digit 39 down, the rest zero.
DecimalAccumulator make_acc(const std::string& digits, uint16_t exponent, uint8_t form = kFormNormal,
                            uint8_t status = 0) {
  // The accumulator starts zeroed because the loop below only ORs nibbles in. The string may hold
  // at most 40 decimal characters; a longer one would give a negative digit index.
  DecimalAccumulator acc{};
  acc.form = form;
  acc.status = status;
  acc.exponent = exponent;
  for (size_t i = 0; i < digits.size(); ++i) {
    const int k = kAccDigits - 1 - static_cast<int>(i);
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // An odd digit number is the high nibble of its byte. The first character becomes digit 39,
    // the high nibble of byte 19; the second becomes digit 38, the low nibble of the same byte.
    acc.digits[k / 2] |= static_cast<uint8_t>(k % 2 ? d << 4 : d);
  }
  return acc;
}

// The 40 digits from digit 39 down, trailing zeros dropped.
std::string digits_of(const DecimalAccumulator& acc) {
  std::string s;
  for (int k = kAccDigits - 1; k >= 0; --k) {
    const int nibble = k % 2 ? acc.digits[k / 2] >> 4 : acc.digits[k / 2] & 0x0F;
    // A nibble above nine prints as A to F, so a corrupt digit shows in the failure text instead
    // of passing for a decimal one.
    s += static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  // With no nonzero digit, find_last_not_of gives npos, and npos + 1 wraps to 0, so a zero
  // accumulator yields the empty string.
  return s.substr(0, s.find_last_not_of('0') + 1);
}

::testing::AssertionResult acc_is(const DecimalAccumulator& acc, uint8_t form,
                                  const std::string& digits, uint16_t exponent) {
  // Trailing zeros are dropped here because digits_of drops them too: an expected "10" is compared
  // as "1", and the exponent alone tells ten from one. Leading zeros stay significant, so digits
  // that are not left-justified fail.
  const std::string significant = digits.substr(0, digits.find_last_not_of('0') + 1);
  if (acc.form == form && acc.status == 0 && acc.exponent == exponent &&
      digits_of(acc) == significant) {
    return ::testing::AssertionSuccess();
  }
  // The byte fields are widened to int because a stream would print them as characters. The stream
  // keeps its base, hence the switches between hex and dec around the exponent.
  return ::testing::AssertionFailure()
         << "form " << std::hex << int{acc.form} << " status " << int{acc.status} << std::dec
         << " E " << acc.exponent << " digits '" << digits_of(acc) << "'; expected form " << std::hex
         << int{form} << std::dec << " E " << exponent << " digits '" << digits << "'";
}

constexpr uint8_t kNeg = kFormNormal | kFormNegative;
constexpr uint8_t kPos = kFormNormal;

// --- Primitives ------------------------------------------------------------------------------

TEST(AccPrimitives, InitSetsTheFirstWordAndClearsTheDigits) {
  DecimalAccumulator acc = make_acc("123456789", 40000);
  // The value is the first word as a whole: the low byte 0x41 is the form, the next byte 0x02 the
  // status and the high half 0x8001 the exponent. The digits set above must be gone afterwards.
  crtn_acc_init(&acc, 0x80010241u);
  EXPECT_EQ(acc.form, 0x41);
  EXPECT_EQ(acc.status, 0x02);
  EXPECT_EQ(acc.exponent, 0x8001);
  EXPECT_EQ(digits_of(acc), "");
}

// The count is the number of leading zeros plus one, and 0 is kept for an accumulator without a
// nonzero digit. Eight leading zeros before "12" therefore give 9.
TEST(AccPrimitives, LeftJustifyCountsOnePlusThePlacesShifted) {
  const struct {
    std::string digits;  // from digit 39 down
    int count;
    std::string after;
  } cases[] = {
      {"", 0, ""},
      {"7", 1, "7"},
      {"0000000000000000000000000000000000000005", 40, "5"},
      {"0000000012", 9, "12"},  // across the top word
      {"00000000000000000000000000000000012345", 34, "12345"},
  };
  for (const auto& c : cases) {
    DecimalAccumulator acc = make_acc(c.digits, 123);
    EXPECT_EQ(crtn_acc_left_justify(&acc), c.count) << c.digits;
    EXPECT_EQ(digits_of(acc), c.after) << c.digits;
    // The shift leaves the exponent alone, so a caller has to correct it from the returned count.
    EXPECT_EQ(acc.exponent, 123);
  }
}

TEST(AccPrimitives, ShiftsMoveEveryDigitAndFillWithZeros) {
  const std::string all = "1234567890987654321123456789098765432112";  // 40 digits
  // The counts lie on and beside the borders of the eight-digit words (7, 8, 9 and 31, 32, 33) and
  // of the whole length (39, 40, 41), where a shift between words changes its path.
  for (int n : {0, 1, 4, 7, 8, 9, 16, 31, 32, 33, 39, 40, 41, 80}) {
    const DecimalAccumulator src = make_acc(all, 5);
    // Both targets start with digits and an exponent of their own, so stale digits would show and
    // the exponent can be seen to survive.
    DecimalAccumulator down = make_acc("99", 7), up = make_acc("99", 7);
    crtn_acc_shift_down(&src, &down, n);
    crtn_acc_shift_up(&src, &up, n);
    // Shifting down loses digits at the low end and shifting up loses them at the high end. From
    // 40 places on nothing is left; the test for it also keeps substr from being asked for a start
    // past the end, which throws.
    const std::string expect_down = n >= 40 ? "" : std::string(n, '0') + all.substr(0, 40 - n);
    const std::string expect_up = n >= 40 ? "" : all.substr(n);
    EXPECT_EQ(digits_of(down), expect_down.substr(0, expect_down.find_last_not_of('0') + 1)) << n;
    EXPECT_EQ(digits_of(up), expect_up.substr(0, expect_up.find_last_not_of('0') + 1)) << n;
    EXPECT_EQ(down.exponent, 7) << "the first word is not the shift's";
    // Source and target may be the same accumulator when shifting up, so the words must be moved
    // in an order that reads each one before it is overwritten.
    DecimalAccumulator in_place = src;
    crtn_acc_shift_up(&in_place, &in_place, n);
    EXPECT_EQ(digits_of(in_place), digits_of(up)) << n;
  }
}

TEST(AccPrimitives, CompareDigitsAndDigitExtent) {
  const struct {
    std::string x, y;
    // The sign is the reverse of memcmp's: -1 means that x is the larger. Digits are compared from
    // digit 39 down, so "10" is larger than "09999".
    int compare;  // 1: x smaller
  } compares[] = {
      {"5", "5", 0},         {"4", "5", 1},
      {"5", "4", -1},        {"", "0000000000000000000000000000000000000001", 1},
      {"10", "09999", -1},   {"1234567890123456789012345678901234567891", "1234567890123456789012345678901234567892", 1},
  };
  for (const auto& c : compares) {
    // The exponents are far apart on purpose: the result must come from the digits alone.
    const DecimalAccumulator x = make_acc(c.x, 1), y = make_acc(c.y, 60000);
    EXPECT_EQ(crtn_acc_compare_digits(&x, &y), c.compare) << c.x << " " << c.y;
  }
  const struct {
    std::string digits;
    // The extent is the distance from digit 39 to the lowest nonzero digit, counting both. Zeros
    // above or between count, so "000000001" gives 9, while trailing zeros do not.
    int extent;
  } extents[] = {
      {"", 0}, {"5", 1}, {"1234", 4}, {"000000001", 9}, {std::string(39, '0') + "3", 40}, {"100000000000000000000000000000000001", 36},
  };
  for (const auto& c : extents) {
    const DecimalAccumulator acc = make_acc(c.digits, 1);
    EXPECT_EQ(crtn_acc_digit_extent(&acc, kAccDigits), c.extent) << c.digits;
  }
}

TEST(AccPrimitives, NormaliseTakesTheFixedFormToTheNormalForm) {
  // Fixed form: 20 integer digits then 20 fraction digits. 12.5 has digits 21, 20 and 19.
  DecimalAccumulator acc = make_acc(std::string(18, '0') + "125", 999, kFormNegative);
  // The exponent is 32768 plus the power of ten of the leading digit. Digit 39 of the fixed form
  // stands for 10^19, so 32787 less the 18 places shifted gives 32769 for 12.5. The old exponent
  // 999 is replaced, and the sign is kept.
  crtn_acc_normalise(&acc);
  EXPECT_TRUE(acc_is(acc, kNeg, "125", 32769));

  DecimalAccumulator fraction = make_acc(std::string(22, '0') + "7", 999, 0);  // 0.007
  // Here 22 leading zeros are shifted out: 32787 - 22 = 32765, which is 10^-3.
  crtn_acc_normalise(&fraction);
  EXPECT_TRUE(acc_is(fraction, kPos, "7", 32765));

  // Zero has no leading digit to take an exponent from, so it gets the reserved kExpZero.
  DecimalAccumulator zero = make_acc("", 999, 0);
  crtn_acc_normalise(&zero);
  EXPECT_TRUE(acc_is(zero, kPos, "", kExpZero));
}

// --- Rounding ------------------------------------------------------------------------------------

TEST(AccRound, RoundsHalfUpWithTheCarryThroughTheWords) {
  const struct {
    const char* what;
    std::string digits;
    uint16_t exponent;
    uint8_t form;
    // In these rows 0x80 asks for rounding to the scale, and 0 leaves the choice to the form's
    // bits. With 0x01 the form's stored-rounding bit is ignored and 39 digits are kept.
    uint32_t mode;
    // A limit of zero or more is the count of digits to keep. With -1 the count comes from the
    // scale or the form: for a scale it is exponent - 32767 + 20 - scale, so 0.99995 (32767) at
    // scale 16 keeps 4.
    int32_t scale, limit;
    // 0 means that the digits were cut or rounded in place, and 1 that the carry left the top
    // digit, giving a single 1 and an exponent one higher. -1 means that no rounding took place,
    // either because the discarded digits are zero or because the value lies wholly below the
    // first discarded place.
    int result;
    std::string after;  // dst's digits when the result is 0 or 1
    uint16_t exponent_after;
    // A carry out can push the exponent past its range: at 65534, or at 32866 (99 integer digits)
    // when the form has kFormRange99. The status then reports it and the exponent becomes
    // kExpOverflow, although the result is still 1.
    uint8_t status_after;
  } cases[] = {
      {"0.99995 to four decimals", "99995", 32767, kPos, 0x80, 16, -1, 1, "1", 32768, 0},
      {"0.12345 to four decimals", "12345", 32767, kPos, 0x80, 16, -1, 0, "1235", 32767, 0},
      {"0.12344 to four decimals", "12344", 32767, kPos, 0x80, 16, -1, 0, "1234", 32767, 0},
      {"discarded digits all zero", "12340", 32767, kPos, 0x80, 16, -1, -1, "", 32767, 0},
      {"ROUNDED from the form", "12345", 32767, kFormNormal | kFormRounded, 0, 16, -1, 0, "1235",
       32767, 0},
      {"mode 0 takes the form's stored rounding", std::string(38, '9') + "45", 32800,
       kFormNormal | kFormRoundStored, 0, 20, -1, 0, std::string(38, '9'), 32800, 0},
      {"a mode with kind bits does not", std::string(38, '9') + "45", 32800,
       kFormNormal | kFormRoundStored, 0x01, 20, -1, 0, std::string(38, '9') + "5", 32800, 0},
      {"carry into the next word", "19999999995", 32767, kPos, 0, 20, 10, 0, "2", 32767, 0},
      {"carry through three words", "1" + std::string(25, '9') + "7", 32767, kPos, 0, 20, 26, 0,
       "2", 32767, 0},
      {"highest discarded digit at the top of a word", "123456789", 32767, kPos, 0, 20, 8, 0,
       "12345679", 32767, 0},
      {"0.5 at no decimals", "5", 32767, kPos, 0x80, 20, -1, 1, "1", 32768, 0},
      {"below half a unit is not rounded", "4", 32766, kPos, 0x80, 20, -1, -1, "", 32766, 0},
      {"stored rounding keeps 38 digits", std::string(39, '9'), 32800,
       kFormNormal | kFormRoundStored, 0, 20, -1, 1, "1", 32801, 0},
      {"32-digit kind keeps 31", std::string(31, '1') + "5", 32800,
       kFormNormal32 | kFormRoundStored, 0, 20, -1, 0, std::string(30, '1') + "2", 32800, 0},
      {"no rounding bits keep 39", std::string(39, '9') + "4", 32800, kPos, 0, 20, -1, 0,
       std::string(39, '9'), 32800, 0},
      {"carry out at the largest exponent", std::string(3, '9'), 65534, kPos, 0, 20, 2, 1, "1",
       kExpOverflow, kStatusRoundOverflow},
      {"carry out past 99 integer digits", std::string(3, '9'), 32866, kPos | kFormRange99, 0, 20,
       2, 1, "1", kExpOverflow, kStatusRoundOverflow},
      {"32866 without the range limit", std::string(3, '9'), 32866, kPos, 0, 20, 2, 1, "1", 32867,
       0},
  };
  for (const auto& c : cases) {
    const DecimalAccumulator src = make_acc(c.digits, c.exponent, c.form);
    // The eights would show through wherever rounding into a separate target failed to clear
    // digits below the kept ones.
    DecimalAccumulator apart = make_acc(std::string(40, '8'), 3);
    DecimalAccumulator in_place = src;
    EXPECT_EQ(crtn_acc_round(&src, &apart, c.mode, c.scale, c.limit), c.result) << c.what;
    EXPECT_EQ(crtn_acc_round(&in_place, &in_place, c.mode, c.scale, c.limit), c.result) << c.what;
    // After -1 the target's contents are not part of what is checked, so the caller must go on
    // with the source.
    if (c.result < 0) continue;
    for (const DecimalAccumulator& dst : {apart, in_place}) {
      EXPECT_EQ(digits_of(dst), c.after) << c.what;
      EXPECT_EQ(dst.exponent, c.exponent_after) << c.what;
      EXPECT_EQ(dst.status, c.status_after) << c.what;
      // The form goes over to a separate target as well, including its sign and rounding bits.
      EXPECT_EQ(dst.form, c.form) << c.what;
    }
  }
  const DecimalAccumulator src = make_acc("99995", 32767);
  DecimalAccumulator dst{};
  ASSERT_EQ(crtn_acc_round(&src, &dst, 0x80, 16, -1), 1);
  // After a carry out the 1 must stand in digit 39, the highest nibble of word 4. digits_of reads
  // by nibble; this checks the same place through the word access.
  EXPECT_EQ(acc_word(&dst, 4), 0x10000000u);
}

// Every count of kept digits from 0 to 39 over random digits, many of them runs of nines (a
// rounding that carries far) or of zeros (discarded digits that are all zero, or a highest
// discarded digit of 5 with nothing below it), against rounding half up done on the digit string.
TEST(AccRound, EveryKeptCountAgainstTheDigitString) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(0x3902AD);
  const auto digit = [&](int run) {
    const auto r = static_cast<int>(rng() % 10);
    return static_cast<char>(run == 0 ? '9' : run == 1 ? '0' : '0' + r);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s(kAccDigits, '0');
    int run = static_cast<int>(rng() % 3);
    for (char& c : s) {
      // The kind of run changes at about one digit in eight, which leaves stretches long enough
      // for a carry to cross whole words.
      if (rng() % 8 == 0) run = static_cast<int>(rng() % 3);
      c = digit(run);
    }
    // A nonzero digit 39 keeps the number left-justified, as a normalised value is.
    if (s[0] == '0') s[0] = '1';
    const int keep = static_cast<int>(rng() % kAccDigits);
    if (rng() % 4 == 0) {  // exactly half a unit below the kept digits
      s[keep] = '5';
      std::fill(s.begin() + keep + 1, s.end(), '0');
    }
    std::string kept = s.substr(0, keep);
    int result = 0;
    uint16_t exponent = 32800;
    // This test comes before the one for rounding up: discarded digits that are all zero give -1,
    // while a nonzero rest that starts below 5 is cut off and gives 0.
    if (s.find_first_not_of('0', keep) == std::string::npos) {
      result = -1;
    } else if (s[keep] >= '5') {
      // The carry turns nines into zeros from the right. Keeping 4 of "12997" stops at the 2 and
      // gives "1300"; keeping 2 of "997" runs off the left end and gives "1" with the exponent
      // raised. With nothing kept, i starts at -1 and takes that second way at once.
      int i = keep - 1;
      for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
      if (i < 0) {
        result = 1;
        kept = "1";
        ++exponent;
      } else {
        ++kept[i];
      }
    }
    const DecimalAccumulator src = make_acc(s, 32800);
    DecimalAccumulator dst = make_acc(std::string(40, '8'), 3);
    SCOPED_TRACE(s + " keeping " + std::to_string(keep));
    // With mode 0 and no rounding bits in the form, the limit decides the count and the scale
    // plays no part.
    ASSERT_EQ(crtn_acc_round(&src, &dst, 0, 20, keep), result);
    if (result < 0) continue;
    EXPECT_EQ(digits_of(dst), kept.substr(0, kept.find_last_not_of('0') + 1));
    EXPECT_EQ(dst.exponent, exponent);
  }
}

// --- Loads -----------------------------------------------------------------------------------

class AccLoadTest : public GencodeFixture {
 protected:
  // The item's bytes in a buffer with room on both sides; item() is its start.
  const unsigned char* place(const Bytes& bytes) {
    // The item is inserted in the middle of 64 filler bytes, leaving 32 on either side. Filler of
    // 0xEE would disturb the result if an entry read outside its item. The pointer is good until
    // the next call, which refills the buffer.
    buffer_.assign(64, 0xEE);
    buffer_.insert(buffer_.begin() + 32, bytes.begin(), bytes.end());
    return buffer_.data() + 32;
  }
  const unsigned char* place(const std::string& text) { return place(Bytes(text.begin(), text.end())); }
  // Every byte of acc still holds fill_work's 0x5A.
  static bool untouched(const DecimalAccumulator& acc) {
    // The object is examined as raw bytes so that the form, status and exponent count as well as
    // the digits.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&acc);
    return std::all_of(bytes, bytes + sizeof acc, [](uint8_t b) { return b == 0x5A; });
  }
  std::vector<uint8_t> buffer_;
};

using ItemEntry = void (*)(const unsigned char*, int32_t, int32_t, ProgramFrame*);

TEST_F(AccLoadTest, DisplaySignsAndSignLetters) {
  const struct {
    const char* what;
    ItemEntry entry;
    Bytes item;
    // The length counts digits and leaves out a separate sign byte: "42-" has three bytes and
    // length 2.
    int32_t length;
    uint8_t form;
    std::string digits;
  } cases[] = {
      {"ASCII trailing 0x75", _zK3314, {0x75}, 1, kNeg, "5"},
      {"EBCDIC trailing 0xD5", _zK3314, {0xF1, 0xD5}, 2, kNeg, "15"},
      {"EBCDIC trailing 0xB5", _zK3314, {0xB5}, 1, kNeg, "5"},
      {"EBCDIC trailing 0xC5", _zK3314, {0xC5}, 1, kPos, "5"},
      {"trailing 0xF5", _zK3314, {0xF5}, 1, kPos, "5"},
      {"ASCII leading 0x71", _zK3318, {0x71, 0x32}, 2, kNeg, "12"},
      {"EBCDIC leading 0xC1", _zK3318, {0xC1, 0x32}, 2, kPos, "12"},
      {"trailing separate -", _zK3316, {'4', '2', 0x2D}, 2, kNeg, "42"},
      {"trailing separate EBCDIC -", _zK3316, {'4', '2', 0x60}, 2, kNeg, "42"},
      {"trailing separate +", _zK3316, {'4', '2', 0x2B}, 2, kPos, "42"},
      {"trailing separate EBCDIC +", _zK3316, {'4', '2', 0x4E}, 2, kPos, "42"},
      {"leading separate -", _zK3320, {0x2D, '4', '2'}, 2, kNeg, "42"},
      {"leading separate EBCDIC -", _zK3320, {0x60, '4', '2'}, 2, kNeg, "42"},
      {"leading separate +", _zK3320, {0x2B, '4', '2'}, 2, kPos, "42"},
      {"leading separate EBCDIC +", _zK3320, {0x4E, '4', '2'}, 2, kPos, "42"},
      {"leading separate space", _zK3320, {' ', '4', '2'}, 2, kPos, "42"},
      {"unsigned ignores zones", _zK3312, {0x71, 0xD2}, 2, kPos, "12"},
      {"sign letter J", _zK3414, {0x31, 'J'}, 2, kNeg, "11"},
      {"sign letter R", _zK3414, {'R'}, 1, kNeg, "9"},
      {"sign letter }", _zK3414, {'1', '}'}, 2, kNeg, "10"},
      {"sign letter {", _zK3414, {'1', '{'}, 2, kPos, "10"},
      {"sign letter I", _zK3414, {'1', 'I'}, 2, kPos, "19"},
      {"plain last digit", _zK3414, {'1', '3'}, 2, kPos, "13"},
      {"leading sign letter N", _zK3418, {'N', '0'}, 2, kNeg, "50"},
      {"leading sign letter A", _zK3418, {'A', '0', '7'}, 3, kPos, "107"},
  };
  for (const auto& c : cases) {
    const unsigned char* start = place(c.item);
    // These entries take the address just past the item, a trailing separate sign included. A
    // leading separate sign is then found at length + 1 bytes before the end.
    const unsigned char* end = start + c.item.size();
    fill_work(0x5A);
    run([&] { c.entry(end, c.length, kScaleInteger, frame()); });
    // At the integer scale the leading digit of n digits stands for 10^(n-1), hence 32768 + n - 1.
    // The row's untrimmed digits are counted, so "10" gives 32769 although its zero is dropped in
    // the comparison.
    const uint16_t exponent = static_cast<uint16_t>(32767 + c.digits.size());
    EXPECT_TRUE(acc_is(acc_a(), c.form, c.digits, exponent)) << c.what;
    // A load into A must leave B as it was, since B may hold the other operand.
    EXPECT_TRUE(untouched(acc_b())) << c.what;
  }
}

TEST_F(AccLoadTest, ExponentsAndDigitsOfEachUsage) {
  // The length is taken from the item's size, so items with a separate sign cannot go through
  // here. The accumulator is returned as a copy, which outlives the next fill of the work area.
  const auto load = [&](ItemEntry entry, const Bytes& item, int32_t scale, bool at_start = false) {
    const unsigned char* start = place(item);
    const auto length = static_cast<int32_t>(item.size());
    fill_work(0x5A);
    // The entries for low-byte-first binary items are given the start of the item, the others its
    // end.
    run([&] { entry(at_start ? start : start + length, length, scale, frame()); });
    return acc_a();
  };
  const Bytes max127 = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::string max127_digits = "170141183460469231731687303715884105727";  // 39 digits
  Bytes max127_le(max127.rbegin(), max127.rend());
  // This is -2^127, whose magnitude does not fit a signed 128-bit integer; negating it in the
  // signed type would overflow.
  Bytes min127_le(16, 0x00);
  min127_le[15] = 0x80;

  // Zero gets kExpZero whether its last byte has a plain zone or a negative one.
  for (const Bytes& zeros : {Bytes{'0', '0', '0', '0', '0'}, Bytes{'0', '0', '0', '0', 0x70},
                             Bytes{'0', '0', '0', '0', 0xD0}}) {
    EXPECT_EQ(load(_zK3314, zeros, kScaleInteger).exponent, kExpZero);
  }
  const unsigned char* zero_minus = place(std::string("00-"));
  // The pointer is past the sign and the length is the two digits. A negative zero keeps its
  // negative form, so code that tests the sign must look at the exponent as well.
  run([&] { _zK3316(zero_minus + 3, 2, kScaleInteger, frame()); });
  EXPECT_TRUE(acc_is(acc_a(), kNeg, "", kExpZero));
  EXPECT_TRUE(acc_is(load(_zK3514, {0xFF, 0xFE}, 20), kNeg, "2", 32768));
  EXPECT_TRUE(acc_is(load(_zK3512, max127, 20), kPos, max127_digits, 32806));
  EXPECT_TRUE(acc_is(load(_zK3514, max127, 20), kPos, max127_digits, 32806));
  EXPECT_TRUE(acc_is(load(_zK3612, max127_le, 20, true), kPos, max127_digits, 32806));
  EXPECT_TRUE(acc_is(load(_zK3614, min127_le, 20, true), kNeg,
                     "170141183460469231731687303715884105728", 32806));
  EXPECT_TRUE(acc_is(load(_zK3712, {0x01, 0x23, 0x4D}, 20), kNeg, "1234", 32771));
  EXPECT_TRUE(acc_is(load(_zK3712, {0x00, 0x00, 0x0D}, 20), kNeg, "", kExpZero));
  // The scale code less 20 is the power of ten of the last digit: 18 stands for two decimals.
  // Three digits give 32768 + 2 - 2 = 32768, the exponent of 1.23.
  EXPECT_TRUE(acc_is(load(_zK3712, {0x12, 0x3B}, 18), kNeg, "123", 32768));  // 1.23
  EXPECT_TRUE(acc_is(load(_zK3712, {0x12, 0x3F}, 22), kPos, "123", 32772));  // 12300 (P)
  // This entry takes packed items without a sign nibble, so the final 5 is a digit; reading it as
  // a sign would leave 1234.
  EXPECT_TRUE(acc_is(load(_zK3716, {0x01, 0x23, 0x45}, 20), kPos, "12345", 32772));
  EXPECT_TRUE(acc_is(load(_zK3716, {0x12, 0x34}, 19), kPos, "1234", 32770));  // 123.4
  // S9(18) COMP-3 through its fast path, and a 39-digit packed item.
  EXPECT_TRUE(acc_is(load(_zK3712, {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67, 0x8D}, 20),
                     kNeg, "123456789012345678", 32785));
  Bytes p39(20, 0x99);
  p39.back() = 0x9C;
  EXPECT_TRUE(acc_is(load(_zK3712, p39, 20), kPos, std::string(39, '9'), 32806));
  // Display: leading zeros and spaces skipped, scale codes, all 40 digits.
  EXPECT_TRUE(acc_is(load(_zK3312, {' ', '0', '1', '2', '3', '4', '5'}, 18), kPos, "12345", 32770));
  EXPECT_TRUE(acc_is(load(_zK3312, Bytes(40, '7'), 20), kPos, std::string(40, '7'), 32807));
  EXPECT_TRUE(acc_is(load(_zK3312, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 40), kPos,
                     "123456789", 32796));
  // Binary of each size in both orders, a high byte of the signed form, an int32 of the extremes.
  EXPECT_TRUE(acc_is(load(_zK3512, {0x80}, 20), kPos, "128", 32770));
  // The byte that was 128 above is -128 here: the entry, not the item, decides whether the high
  // bit is a sign.
  EXPECT_TRUE(acc_is(load(_zK3514, {0x80}, 20), kNeg, "128", 32770));
  // An item of five bytes fits no native integer, so its sign has to be extended by the load;
  // otherwise this would be a large positive value.
  EXPECT_TRUE(acc_is(load(_zK3514, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 20), kNeg, "1", 32768));
  EXPECT_TRUE(acc_is(load(_zK3612, {0x00, 0x00, 0x00, 0x00, 0x01}, 20, true), kPos,
                     "4294967296", 32777));
  // The last byte is the most significant, so this is -2^72. Its 22 digits with four decimals give
  // 32768 + 21 - 4 = 32785.
  EXPECT_TRUE(acc_is(load(_zK3614, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, 16,
                          true),
                     kNeg, "4722366482869645213696", 32785));
  EXPECT_TRUE(acc_is(load(_zK3512, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20), kPos, "", kExpZero));

  fill_work(0x5A);
  // The value entries take the scale before the value. The magnitude of INT32_MIN is one more than
  // an int32 can hold, so it must be formed in an unsigned or wider type.
  run([&] { _zK3814(20, INT32_MIN, frame()); });
  EXPECT_TRUE(acc_is(acc_a(), kNeg, "2147483648", 32777));
  // The unsigned entry receives the same int32 parameter and reads its bits as 2^32 - 1.
  run([&] { _zK3812(20, -1, frame()); });
  EXPECT_TRUE(acc_is(acc_a(), kPos, "4294967295", 32777));
  // This entry loads B, where the ones around it load A.
  run([&] { _zK3804(17, 7, frame()); });
  EXPECT_TRUE(acc_is(acc_b(), kPos, "7", 32765));  // 0.007
  run([&] { _zK3814(20, 0, frame()); });
  EXPECT_TRUE(acc_is(acc_a(), kPos, "", kExpZero));
}

TEST_F(AccLoadTest, LongUnsignedItemFromItsStartKeepsTheLast39Digits) {
  std::string item;
  for (int i = 0; i < 45; ++i) item += static_cast<char>('1' + i % 9);
  const unsigned char* start = place(item);
  fill_work(0x5A);
  run([&] { _zK3341(start, 45, frame()); });
  // Of 45 digits the first six are dropped, and the exponent is that of the 39 remaining, 32768 +
  // 38, not of the full item. The digits run from 1 to 9 without a zero, so neither end is
  // trimmed.
  EXPECT_TRUE(acc_is(acc_a(), kPos, item.substr(6), 32806));
  run([&] { _zK3341(start + 40, 5, frame()); });
  EXPECT_TRUE(acc_is(acc_a(), kPos, item.substr(40), 32772));
}

// Each default entry does what its continuation does with scale code 20: accumulators and the
// whole work area equal.
TEST_F(AccLoadTest, DefaultEntriesLoadWithTheIntegerScale) {
  struct Row {
    const char* name;
    std::function<void(const unsigned char*, ProgramFrame*)> by_default, continued;
  };
  constexpr int32_t kLength = 6;
  constexpr int32_t kValue = -1234567;
// Row kinds that have no default entry expand to nothing, which leaves just the pairs to be
// compared in the table.
#define ROW_NONE(...)
// n is the default entry and m its continuation, which takes the same arguments with the scale
// code added.
#define ROW_ITEM(n, m)                                                                        \
  Row{"_zK" #n, [](const unsigned char* p, ProgramFrame* f) { _zK##n(p, kLength, f); },      \
      [](const unsigned char* p, ProgramFrame* f) { _zK##m(p, kLength, kScaleInteger, f); }},
// In the continuation the scale comes before the value, unlike the item entries, where it follows
// the length.
#define ROW_VALUE(n, m)                                                                       \
  Row{"_zK" #n, [](const unsigned char*, ProgramFrame* f) { _zK##n(kValue, f); },            \
      [](const unsigned char*, ProgramFrame* f) { _zK##m(kScaleInteger, kValue, f); }},
  const Row rows[] = {CRTN33_ITEM_ROWS(ROW_NONE, ROW_ITEM, ROW_NONE)
                          CRTN33_VALUE_ROWS(ROW_NONE, ROW_VALUE, ROW_NONE)};
#undef ROW_NONE
#undef ROW_ITEM
#undef ROW_VALUE
  // Digits and sign bytes that every usage reads as a nonzero value; the pointer is a valid end
  // and a valid start with room before it for a leading separate sign.
  const unsigned char* p = place(std::string("-1234567-J12345N3456-"));
  // An item ending here is the six digits "234567"; one starting here begins with "-J1234". One
  // address thus serves the entries that want an end and those that want a start.
  p += 8;
  for (const Row& row : rows) {
    fill_work(0x5A);
    run([&] { row.continued(p, frame()); });
    const std::vector<uint8_t> expected(work(-kWorkBelow), work(kWorkSlotsEnd));
    // Without this check, two entries that both did nothing would compare equal.
    ASSERT_FALSE(untouched(acc_a()) && untouched(acc_b())) << row.name;
    // The same filler is laid down again, so bytes that neither call writes agree and any
    // difference comes from the entries.
    fill_work(0x5A);
    run([&] { row.by_default(p, frame()); });
    EXPECT_EQ(std::vector<uint8_t>(work(-kWorkBelow), work(kWorkSlotsEnd)), expected) << row.name;
  }
}

// Items longer than the accumulator holds load their low-order digits and write nothing else;
// debug builds stop at the assertion instead.
TEST_F(AccLoadTest, OverlongItemsLoadTheirLowOrderPartOnly) {
  std::string display45;
  for (int i = 0; i < 45; ++i) display45 += static_cast<char>('1' + i % 9);
  // The 24 bytes hold 47 digits and a sign nibble. The low 20 bytes are what fits, which makes 39
  // digits: "12" nineteen times and the 3.
  Bytes packed24(24, 0x12);
  packed24.back() = 0x3D;
  Bytes binary20(20, 0x00);
  binary20[0] = 0x01;  // 2^152, beyond 16 bytes
  binary20[19] = 0x05;
  const struct {
    const char* what;
    ItemEntry entry;
    Bytes item;
    uint8_t form;
    std::string digits;
  } cases[] = {
      {"45-digit display", _zK3312, Bytes(display45.begin(), display45.end()), kPos,
       display45.substr(5)},
      {"45-digit trailing sign letter", _zK3414,
       [&] { Bytes b(display45.begin(), display45.end()); b.back() = 'J'; return b; }(), kNeg,
       display45.substr(5, 39) + "1"},
      {"24-byte packed", _zK3712, packed24, kNeg, [] { std::string d; for (int i = 0; i < 19; ++i) d += "12"; return d + "3"; }()},
      {"20-byte binary", _zK3512, binary20, kPos, "5"},
  };
  for (const auto& c : cases) {
    const unsigned char* start = place(c.item);
    const auto length = static_cast<int32_t>(c.item.size());
    fill_work(0x5A);
    // The copy is taken before the call and read only in builds with NDEBUG, hence the attribute.
    [[maybe_unused]] const DecimalAccumulator b_before = acc_b();
    // In a debug build the call runs in a child process, which must stop with a message containing
    // "beyond", so this process's work area stays unloaded. With NDEBUG the macro simply executes
    // the call here, and the checks below can look at its result.
    EXPECT_DEBUG_DEATH(c.entry(start + c.item.size(), length, kScaleInteger, frame()), "beyond");
#ifdef NDEBUG
    EXPECT_TRUE(guards_intact()) << c.what;
    EXPECT_EQ(std::memcmp(&acc_b(), &b_before, sizeof b_before), 0) << c.what << ": B overwritten";
    // Accumulator A takes 24 bytes: form, status, the two-byte exponent and 20 bytes of digits.
    // Whatever follows it up to the end of the slots must still be filler.
    for (ptrdiff_t off = kWorkAccA + 24; off < static_cast<ptrdiff_t>(kWorkSlotsEnd); ++off) {
      ASSERT_EQ(*work(off), 0x5A) << c.what << ": W" << off << " written";
    }
    EXPECT_EQ(acc_a().form, c.form) << c.what;
    std::string expected = c.digits.substr(0, c.digits.find_last_not_of('0') + 1);
    EXPECT_EQ(digits_of(acc_a()), expected) << c.what;
#endif
  }
}

TEST(SignLetters, ZoneToSignLetterAndBack) {
  const struct {
    uint8_t zoned, letter;
  } cases[] = {{0x30, '{'}, {0x31, 'A'}, {0x39, 'I'}, {0x70, '}'}, {0x71, 'J'}, {0x79, 'R'}};
  for (const auto& c : cases) {
    EXPECT_EQ(crtn_zone_to_sign_letter(c.zoned), c.letter) << int{c.zoned};
    EXPECT_EQ(crtn_sign_letter_to_zone(c.letter), c.zoned) << c.letter;
  }
}

TEST(BcdTable, MapsPackedBytesAndValuesBothWays) {
  for (int v = 0; v < 100; ++v) {
    const uint8_t packed = static_cast<uint8_t>((v / 10) << 4 | v % 10);
    EXPECT_EQ(BcdByteTable[packed], v);
    // The second half of the table, from kBcdFromValue on, is indexed by value: entry 42 there is
    // 0x42, and entry 0x42 of the first half is 42.
    EXPECT_EQ(BcdByteTable[kBcdFromValue + v], packed);
  }
  // A byte with a nibble above nine reads as 0, the same as a packed 00, so a lookup cannot tell
  // an invalid byte from a zero.
  for (int b : {0x0A, 0x1F, 0x5C, 0x9A, 0x9B}) EXPECT_EQ(BcdByteTable[b], 0) << b;
}

}  // namespace
