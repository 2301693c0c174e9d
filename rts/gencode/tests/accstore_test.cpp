// The decimal accumulator's stores, fetches and size tests on chosen values: the store rules
// (alignment, high- and low-order truncation, rounding when the form asks, the sign conventions),
// the result codes, and the size-error byte. Each store is checked to write its item and nothing
// around it (the item sits between fence bytes) and nothing of the work area but what it may.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/tests/gencode_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// No expected item contains this byte except the zero-length one, where finding it proves that
// nothing was written.
constexpr uint8_t kFence = 0xEE;

// Values reach A through a real load entry, so a fault in _zK3314 would show up in nearly all of
// these tests. Tests that need a state the load does not give change acc_a() afterwards.
class AccStoreTest : public GencodeFixture {
 protected:
  // A = value x 10^(scale - 20), with extra bits ORed into its form.
  void load_a(int64_t value, int32_t scale, uint8_t form_bits = 0) {
    // The magnitude is taken by negating value, so value must be above INT64_MIN, whose negation
    // does not fit in int64_t.
    const std::string digits = std::to_string(value < 0 ? -value : value);
    std::vector<unsigned char> item(digits.begin(), digits.end());
    // A minus is embedded in the last digit by adding 0x40: -12 becomes the bytes 0x31 0x72.
    if (value < 0) item.back() += 0x40;
    // The entry takes the address just past the item. A scale of 20 means units, and each step
    // below it one decimal place: -123456 at scale 18 is -1234.56.
    _zK3314(item.data() + item.size(), static_cast<int32_t>(item.size()), scale, frame());
    // Done after the load, so the extra bits are added to the form the load has just given A.
    acc_a().form |= form_bits;
  }
  // An item of size bytes between fences; the store call gets its start and end.
  template <class Store>
  Bytes store(size_t size, Store&& call) {
    Bytes area(size + 16, kFence);
    // Both ends are passed because the entries differ: display, packed and big-endian binary
    // stores take the address past the item, alphanumeric and little-endian ones its start.
    run([&] { call(area.data() + 8, area.data() + 8 + size); });
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(area[i], kFence) << "before the item";
      EXPECT_EQ(area[8 + size + i], kFence) << "after the item";
    }
    return Bytes(area.begin() + 8, area.begin() + 8 + size);
  }
};

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct DisplayCase {
  const char* what;
  int64_t value;
  int32_t value_scale;
  uint8_t form_bits;
  int32_t (*entry)(unsigned char*, int32_t, int32_t, ProgramFrame*);
  int32_t digits, scale;
  size_t size;  // bytes of the item (a separate sign adds one)
  Bytes expected;
  // The upper part gives the class of the digits written: 0 for zero, 0x10000 for positive,
  // 0x30000 for negative. The low byte is the sign byte where the sign is separate or EBCDIC
  // embedded, such as 0x2D for '-'. Otherwise it is 0x40 for a negative value and 0 for the rest.
  int32_t result;
};

// Sign and class follow the digits that were stored, not the value in A. -0.004 at two decimals
// becomes 000 and loses its minus. -0.005 with rounding reaches 0.01, so the last digit is '1' +
// 0x40, which is 'q'.
TEST_F(AccStoreTest, DisplayStoresAlignTruncateRoundAndSign) {
  const DisplayCase cases[] = {
      {"high-order digits dropped", 12345, 20, 0, _zK3332, 3, 20, 3, text("345"), 0x10000},
      {"-0.004 cut to zeros: positive zone", -4, 17, 0, _zK3334, 3, 18, 3, text("000"), 0},
      {"-0.004 rounded stays zero", -4, 17, 0x80, _zK3334, 3, 18, 3, text("000"), 0},
      {"-0.005 rounded to -0.01", -5, 17, 0x80, _zK3334, 3, 18, 3, text("00q"), 0x30040},
      {"0x20 rounds too", 5, 17, 0x20, _zK3332, 3, 18, 3, text("000"), 0},
      {"aligned below the point", 125, 19, 0, _zK3332, 4, 18, 4, text("1250"), 0x10000},
      {"trailing separate minus", -12, 20, 0, _zK3336, 3, 20, 4, text("012-"), 0x3002D},
      {"trailing separate plus", 12, 20, 0, _zK3336, 3, 20, 4, text("012+"), 0x1002B},
      {"leading embedded", -12, 20, 0, _zK3338, 3, 20, 3, Bytes{0x70, '1', '2'}, 0x30040},
      {"leading separate", -12, 20, 0, _zK3340, 2, 20, 3, text("-12"), 0x3002D},
      {"leading separate zero", 0, 20, 0, _zK3340, 2, 20, 3, text("+00"), 0x2B},
      {"EBCDIC unsigned", -12, 20, 0, _zK3348, 3, 20, 3, Bytes{0xF0, 0xF1, 0xF2}, 0x30040},
      {"EBCDIC trailing minus", -12, 20, 0, _zK3350, 3, 20, 3, Bytes{0xF0, 0xF1, 0xD2}, 0x300D2},
      {"EBCDIC trailing zero", 0, 20, 0, _zK3350, 2, 20, 2, Bytes{0xF0, 0xC0}, 0xC0},
      {"EBCDIC trailing separate", -12, 20, 0, _zK3352, 2, 20, 3, Bytes{0xF1, 0xF2, 0x60}, 0x30060},
      {"EBCDIC leading embedded", 12, 20, 0, _zK3354, 2, 20, 2, Bytes{0xC1, 0xF2}, 0x100C1},
      {"EBCDIC leading separate", 12, 20, 0, _zK3356, 2, 20, 3, Bytes{0x4E, 0xF1, 0xF2}, 0x1004E},
      {"sign letter last", -10, 20, 0, _zK3434, 3, 20, 3, text("01}"), 0x30040},
      {"sign letter first", 123, 20, 0, _zK3438, 3, 20, 3, text("A23"), 0x10000},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.what);
    load_a(c.value, c.value_scale, c.form_bits);
    // -1 is no valid answer in the table, so a result that was never assigned cannot pass.
    int32_t result = -1;
    const Bytes item = store(c.size, [&](unsigned char*, unsigned char* end) {
      result = c.entry(end, c.digits, c.scale, frame());
    });
    EXPECT_EQ(item, c.expected);
    EXPECT_EQ(result, c.result) << std::hex << result;
  }
}

TEST_F(AccStoreTest, DefaultsStoreAtScaleTwentyAndTwinsAnswerAsTheirEntries) {
  // One load serves both stores, since a store cuts only its item and leaves the value in A. The
  // entry without a scale argument drops the .4 and writes 0123 with the minus in the 3; the twin
  // at scale 19 still finds all four digits.
  load_a(-1234, 19);  // -123.4
  EXPECT_EQ(store(4, [&](unsigned char*, unsigned char* end) { _zK3333(end, 4, frame()); }),
            text("012s"));
  EXPECT_EQ(store(5, [&](unsigned char*, unsigned char* end) {
              EXPECT_EQ(_tMc3336(end, 4, 19, frame()), 0x3002D);
            }),
            text("1234-"));
}

TEST_F(AccStoreTest, AlphanumericStoreFillsOrKeepsTheLeftmostDigits) {
  load_a(12345, 20);
  int32_t result = 0;
  // Too short an item loses digits on the right here, giving 123, where a numeric display store of
  // three digits would keep 345.
  EXPECT_EQ(store(3, [&](unsigned char* start, unsigned char*) {
              result = _zK3343(start, 5, 3, 20, frame());
            }),
            text("123"));
  EXPECT_EQ(result, 0x10000);
  EXPECT_EQ(store(8, [&](unsigned char* start, unsigned char*) { _zK3342(start, 5, 8, frame()); }),
            text("12345   "));
  EXPECT_EQ(store(6, [&](unsigned char* start, unsigned char*) { _tMc3359(start, 5, 6, 20, frame()); }),
            (Bytes{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0x40}));
  // With length 0 the answer is 0 as well, although A holds a positive value.
  EXPECT_EQ(store(2, [&](unsigned char* start, unsigned char*) {
              EXPECT_EQ(_zK3343(start, 5, 0, 20, frame()), 0);
            }),
            (Bytes{kFence, kFence})) << "a zero-length item is left alone";
}

TEST_F(AccStoreTest, BinaryStoresTwoComplementAndDigitLimit) {
  load_a(-7, 20);
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { _zK3534(end, 2, 20, frame()); }),
            (Bytes{0xFF, 0xF9}));
  // The unsigned entry stores the magnitude, so -7 becomes 7 and not its two's complement.
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { _zK3531(end, 2, frame()); }),
            (Bytes{0x00, 0x07}));
  EXPECT_EQ(store(3, [&](unsigned char* start, unsigned char*) { _zK3634(start, 3, 20, frame()); }),
            (Bytes{0xF9, 0xFF, 0xFF}));
  // 123456789012 keeps its last 10 digits, 3456789012 = 0xCE0A6A14.
  load_a(123456789012, 20);
  EXPECT_EQ(store(8, [&](unsigned char*, unsigned char* end) { _zK3536(end, 8, 10, 20, frame()); }),
            (Bytes{0, 0, 0, 0, 0xCE, 0x0A, 0x6A, 0x14}));
  // 9 digits take the 32-bit path, where the limit plays no part: 123456789 = 0x075BCD15.
  load_a(123456789, 20);
  EXPECT_EQ(store(4, [&](unsigned char* start, unsigned char*) {
              _zK3636(start, 4, 4, 20, frame());
            }),
            (Bytes{0x15, 0xCD, 0x5B, 0x07}));
  // Modulo 256^n: 300 into one byte.
  load_a(300, 20);
  // 300 - 256 = 44 = 0x2C.
  EXPECT_EQ(store(1, [&](unsigned char*, unsigned char* end) { _tMc3532(end, 1, 20, frame()); }),
            (Bytes{0x2C}));
}

TEST_F(AccStoreTest, PackedStoresWriteTheirSignNibble) {
  load_a(-1234, 20);
  int32_t sign = 0;
  // Five digits and the sign nibble fill three bytes exactly. An even digit count leaves the top
  // nibble zero, as an item takes digits / 2 + 1 bytes.
  EXPECT_EQ(store(3, [&](unsigned char*, unsigned char* end) { sign = _zK3734(end, 5, 20, frame()); }),
            (Bytes{0x01, 0x23, 0x4D}));
  EXPECT_EQ(sign, 13);
  // Three digits keep 234 of 1234, and the unsigned sign nibble F hides the minus.
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { _zK3732(end, 3, 20, frame()); }),
            (Bytes{0x23, 0x4F}));
  // No sign nibble at all: the digits end at the last nibble, so three digits in two bytes have a
  // leading zero nibble.
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { _zK3736(end, 3, 20, frame()); }),
            (Bytes{0x02, 0x34}));
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { _zK3736(end, 4, 21, frame()); }),
            (Bytes{0x01, 0x23})) << "a scale above 20 drops units";
  // -0: a negative value whose digits are all zero gets C.
  load_a(-4, 17);
  EXPECT_EQ(store(2, [&](unsigned char*, unsigned char* end) { sign = _zK3733(end, 3, frame()); }),
            (Bytes{0x00, 0x0C}));
  EXPECT_EQ(sign, 12);
  acc_a() = DecimalAccumulator{};
  // Set by hand because load_a embeds a sign only for values below zero and cannot make a negative
  // zero. The sign nibble must come from the digits written, not from this bit.
  acc_a().form = kFormNormal | kFormNegative;  // zero with the sign bit left set
  EXPECT_EQ(store(1, [&](unsigned char*, unsigned char* end) { sign = _tMc3734(end, 1, 20, frame()); }),
            (Bytes{0x0C}));
  EXPECT_EQ(sign, 12);
}

TEST_F(AccStoreTest, Fetches) {
  load_a(-123456, 18);  // -1234.56
  EXPECT_EQ(_zK3834(20, frame()), -1234);
  EXPECT_EQ(_zK3832(20, frame()), 1234);
  EXPECT_EQ(_zK3833(frame()), -1234);
  // At scale 19 the value is 12345 tenths, the 6 being cut; the limit of two digits keeps 45, and
  // the sign is applied last.
  EXPECT_EQ(_zK3838(2, 19, frame()), -45);
  EXPECT_EQ(_zK3837(3, frame()), -234);
  acc_a().form |= kFormRounded;
  // The same 12345.6 tenths, now rounded because the form asks for it.
  EXPECT_EQ(_zK3834(19, frame()), -12346);
  // 2^32 + 1, of which the low 32 bits are 1.
  load_a(4294967297, 20);  // wraps
  EXPECT_EQ(_zK3831(frame()), 1);
}

TEST_F(AccStoreTest, FixedFormIsNormalisedFirst) {
  // 12.5 in the fixed form: 20 integer and 20 fraction digits.
  acc_a() = DecimalAccumulator{};
  // Digits are packed two to a byte with the lowest byte first. The 20 fraction digits take bytes
  // 0 to 9, so byte 10 holds the tens and units and byte 9 the first two decimals.
  acc_a().digits[10] = 0x12;
  acc_a().digits[9] = 0x50;
  EXPECT_EQ(store(3, [&](unsigned char*, unsigned char* end) { _zK3332(end, 3, 19, frame()); }),
            text("125"));
  // The normalising is done in A itself and stays after the store. The exponent becomes 32767 plus
  // the two integer digits.
  EXPECT_EQ(acc_a().form, kFormNormal);
  EXPECT_EQ(acc_a().exponent, 32769);
}

TEST_F(AccStoreTest, SizeTestSetsTheSizeErrorBitAndNeverClearsIt) {
  *work(kWorkSizeError) = 0x10;
  load_a(9995, 19);  // 999.5 into three integer digits
  EXPECT_EQ(_zK4002(15, 19, frame()), 0);
  EXPECT_EQ(*work(kWorkSizeError), 0x10);
  acc_a().form |= kFormRounded;
  // At units 999.5 rounds up to 1000, a fourth integer digit; at scale 19 above it was exact and
  // nothing was rounded.
  EXPECT_EQ(_zK4001(15, frame()), 1) << "rounding carries into 1000";
  EXPECT_EQ(*work(kWorkSizeError), 0x11);
  acc_a().form &= ~kFormRounded;
  EXPECT_EQ(_tMc4002(15, 20, frame()), 0);
  EXPECT_EQ(*work(kWorkSizeError), 0x11) << "a later fit leaves the bit set";

  load_a(1000, 20);
  EXPECT_EQ(_zK4002(15, 20, frame()), 1);
  load_a(99, 20);
  // 99 is small enough to fit, so only the status can make this fail.
  acc_a().status = kStatusDivideByZero;
  EXPECT_EQ(_zK4002(15, 20, frame()), 1) << "an unusable value never fits";
}

TEST_F(AccStoreTest, ExternalFloatingSizeTestRoundsForTheTestOnly) {
  // Two exponent digits (F = 99), three mantissa digits.
  const int32_t length = 2 << 6 | 3;
  load_a(1, 20);
  EXPECT_EQ(_zKb102(length, 20, frame()), 0);
  // 999.4 x 10^99 and 999.5 x 10^99 need the exponent 99 = F for three mantissa digits: at that
  // edge rounding to three digits decides.
  load_a(9994, 20 + 99 - 1);
  EXPECT_EQ(_zKb101(length, 20, frame()), 0);
  EXPECT_EQ(acc_a().form & kFormRounded, 0) << "the form bit is restored";
  // 999.5 rounds to 1000, which in three digits is 100 x 10 and pushes the exponent from 99 to
  // 100, one more than two digits can hold.
  load_a(9995, 20 + 99 - 1);
  EXPECT_EQ(_tMcb102(length, 20, frame()), 1);
  EXPECT_EQ(*work(kWorkSizeError) & kSizeErrorBit, 1);
  load_a(1, 20 + 102);  // needs the exponent 100
  EXPECT_EQ(_tMcb101(length, 20, frame()), 1);
  acc_a().form |= kFormRounded;
  load_a(0, 20);
  EXPECT_EQ(_zKb102(length, 20, frame()), 0) << "zero fits";
}

TEST_F(AccStoreTest, IntToDisplayDropsHighDigitsAndKeepsTheSignBit) {
  unsigned char out[3];
  EXPECT_EQ(crtn_int_to_display(1234, out + 3, 3, kZoneAscii, false), 0x10000);
  EXPECT_EQ(Bytes(out, out + 3), text("234"));
  // The low three digits of 1000 are all zero, so the answer is the code for zero although the
  // value is not.
  EXPECT_EQ(crtn_int_to_display(1000, out + 3, 3, kZoneAscii, false), 0);
  // The last argument makes the 32-bit value signed. The digits show the magnitude 5 with a plain
  // zone, and only the returned code tells of the minus.
  EXPECT_EQ(crtn_int_to_display(static_cast<uint32_t>(-5), out + 3, 3, kZoneEbcdic, true),
            0x30040);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xF0, 0xF0, 0xF5}));
}

TEST_F(AccStoreTest, ExponentModeWritesTheExponentAndReportsClasses) {
  // 12.3 as a four-digit mantissa at scale 20 with a two-digit exponent: 1230 x 10^-2.
  load_a(123, 19);
  Bytes item(12, 0);
  const int32_t result =
      crtn_acc_store_display(item.data() + 12, 4, 20, frame(), &acc_a(), 2, kZoneAscii);
  EXPECT_EQ(result, 0x10000 | 0x40000 | 0x80000);
  // The last two bytes hold the magnitude of the exponent, 02 for -2, while the mantissa starts at
  // the front of the item.
  EXPECT_EQ(Bytes(item.begin() + 10, item.end()), text("02"));
  EXPECT_EQ(Bytes(item.begin(), item.begin() + 4), text("1230"));
  // The digits in A still say 12.3; the changed answer comes from the status alone.
  acc_a().status = kStatusOverflow;
  EXPECT_EQ(crtn_acc_store_display(item.data() + 12, 4, 20, frame(), &acc_a(), 2, kZoneAscii),
            0x250000);
  acc_a().status = kStatusUnderflow | kStatusOverflow;
  // A minus adds 0x20040, the difference between the codes 0x30040 and 0x10000 of the plain
  // display stores.
  acc_a().form |= kFormNegative;
  EXPECT_EQ(crtn_acc_store_display(item.data() + 12, 4, 20, frame(), &acc_a(), 2, kZoneAscii),
            0x350000 + 0x20040);
}

}  // namespace
