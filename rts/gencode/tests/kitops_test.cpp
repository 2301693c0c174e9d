// The support operations through the binding layer: KITOPS's programs, CALLed by name through the
// loader, bind their operations through the module's stubs and run them on their own work area.
// KITACCLD copies accumulators B and A out from where generated code addresses them: the bytes
// must equal the same loads called here on a work area of our own. KITALNUM does a class test, a
// JUSTIFIED move and a compare through the collating sequence its header carries. An entry the
// library does not export ends the process at the first call through the stub, so the test fails
// there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/modules/kitops.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An item of the kind an entry loads, with its length operand: negative where the kind has a
// sign, with leading zeros where it can.
struct Sample {
  Bytes item;
  // Length counts digits, not a separate sign: "012345-" is seven bytes with length 6. It is 0 for
  // the default sample, a four-byte integer whose length the request passes as 0 too.
  int32_t length;
};

// The last two digits of the entry pick the shape within a family. The choice depends on them
// modulo ten, so an entry that loads B and its counterpart ten higher, which loads A, get the same
// sample.
Sample sample_for(int32_t entry) {
  int32_t family = entry / 100, xx = entry % 100;
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  switch (family) {
    case 33: {
      if (entry == 3341) return {text("987654321098765432109876543210987654321098765"), 45};
      // Entries go in pairs through five shapes. For 3313, xx is 13 and (13 - 1) % 10 / 2 is 1, so
      // it gets the item whose last byte carries the sign; 3310 gives 9 / 2 = 4, the default
      // shape.
      switch ((xx - 1) % 10 / 2) {
        case 0: return {text("0012345"), 7};
        case 1: return {Bytes{'0', '1', '2', '3', '4', 0x75}, 6};           // -12345
        case 2: return {text("012345-"), 6};
        case 3: return {Bytes{0xD1, '2', '3', '4', '5'}, 5};                // -12345
        default: return {Bytes{0x60, '1', '2', '3', '4', '5'}, 5};          // -12345
      }
    }
    case 34: return {xx % 10 < 5 ? text("01234J") : text("J23450"), 6};
    // The letter stands last for entries whose final digit is below 5 and first for the others, so
    // the byte that differs from a plain digit moves with the entry.
    case 35: return {Bytes{0x00, 0xFF, 0xFE}, 3};     // big-endian: 65534 or -2
    case 36: return {Bytes{0xFE, 0xFF, 0xFF}, 3};     // little-endian: 16777214 or -2
    case 37:  // with a sign nibble (-1234), or every nibble a digit
      return {xx % 10 < 5 ? Bytes{0x00, 0x01, 0x23, 0x4D} : Bytes{0x00, 0x01, 0x23, 0x45}, 4};
    // Any family not listed above lands here, including 38, which supplies the partner loads. The
    // value is copied in the machine's own byte order and takes four bytes.
    default: {
      int32_t value = -1234567;
      Bytes b(sizeof value);
      std::memcpy(b.data(), &value, sizeof value);
      return {b, 0};
    }
  }
}

// Loads into B come before the A entries in each group of ten.
bool loads_b(int32_t entry) { return entry % 100 < 11; }

// Each test starts the run time, loads KITOPS and ends the run time again, so no test depends on
// programs or state that an earlier one left.
class KitOpsTest : public GencodeFixture {
 protected:
  void SetUp() override {
    // The path must be set before the CALL below, which finds KITOPS by name. If an assertion here
    // fails, the test body is skipped but TearDown still runs.
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("KITOPS", 0, nullptr), 0) << "loads the kit's programs";
  }
  void TearDown() override {
    GencodeFixture::TearDown();
    // SetUp may have failed before the run time started, so cobtidy is called only while _zKinit
    // is nonzero.
    if (_zKinit != 0) cobtidy();
  }
};

// The list is expanded from KITOPS_LOADS, so a load added there is tested with no change here,
// provided sample_for has an item that suits its family.
constexpr int32_t kEntries[] = {
#define KITOPS_NUMBER(n) n,
    KITOPS_LOADS(KITOPS_NUMBER)
#undef KITOPS_NUMBER
};

// Each load runs twice, once inside KITACCLD and once here, and the raw 24 bytes of both
// accumulators are compared. This shows that the two paths agree; it does not check the loaded
// value against a constant.
TEST_F(KitOpsTest, EveryLoadThroughTheBindingEqualsTheLoadCalledHere) {
  for (int32_t entry : kEntries) {
    SCOPED_TRACE("_zK" + std::to_string(entry));
    // The entry, and a load into the other accumulator after it, so that both are filled.
    int32_t partner = loads_b(entry) ? 3811 : 3801;
    Sample first = sample_for(entry), second = sample_for(partner);
    // The digit length and the byte size of the item are passed separately because they differ
    // where the sign has its own byte, as in 6 and 7 for "012345-".
    KitOpsLoad requests[2] = {
        {entry, first.length, 18, static_cast<int32_t>(first.item.size())},
        {partner, 0, kScaleInteger, 4}};
    unsigned char result[48];
    std::memset(result, 0xEE, sizeof result);
    void* argv[] = {&requests[0], first.item.data(), &requests[1], second.item.data(), result};
    ASSERT_EQ(cobcall("KITACCLD", 5, argv), 0);

    fill_work(0);  // as the program's entry leaves its work area
    // Both loads run in the order of the requests given to KITACCLD, on the same item bytes.
    run([&] {
      ASSERT_TRUE(kitops_load(requests[0], first.item.data(), frame()));
      ASSERT_TRUE(kitops_load(requests[1], second.item.data(), frame()));
    });
    EXPECT_EQ(std::memcmp(result, &acc_b(), 24), 0) << "accumulator B";
    EXPECT_EQ(std::memcmp(result + 24, &acc_a(), 24), 0) << "accumulator A";
    // Two loads that both did nothing would still compare equal, so the accumulator under test
    // must also have a nonzero exponent; a zero value has exponent 0.
    const DecimalAccumulator& loaded = loads_b(entry) ? acc_b() : acc_a();
    EXPECT_NE(loaded.exponent, 0) << "the sample loads a value";
  }
}

// Here the result is checked against fixed bytes, which the comparison of two runs in the test
// above cannot do.
TEST_F(KitOpsTest, APackedItemReachesAccumulatorAThroughTheBinding) {
  // 01 23 4D with scale 20 (the default entry): -1234, four integer digits.
  KitOpsLoad requests[2] = {{3711, 3, 0, 3}, {3801, 0, 0, 4}};
  const unsigned char packed[] = {0x01, 0x23, 0x4D};
  int32_t zero = 0;
  // KITACCLD writes accumulator B to the first 24 bytes and accumulator A to the last 24.
  unsigned char result[48];
  void* argv[] = {&requests[0], const_cast<unsigned char*>(packed), &requests[1], &zero, result};
  ASSERT_EQ(cobcall("KITACCLD", 5, argv), 0);
  const unsigned char* a = result + 24;
  EXPECT_EQ(a[0], kFormNormal | kFormNegative);
  EXPECT_EQ(a[1], 0);
  // The two bytes are joined low byte first, so 32771 (0x8003) means 0x03 in a[2] and 0x80 in
  // a[3].
  EXPECT_EQ(a[2] | a[3] << 8, 32771);
  // Digits fill the accumulator from its last byte downwards: 1234 puts 12 in byte 23 and 34 in
  // byte 22, and the bytes below, down to 4, stay zero.
  EXPECT_EQ(a[23], 0x12);
  EXPECT_EQ(a[22], 0x34);
  for (int i = 4; i < 22; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(result[2] | result[3] << 8, 0) << "B holds zero";
}

// Each key pair orders differently by byte value than by KITALNUM's sequence, so the answer
// shows which order the compare used.
struct AlnumCase {
  const char* tested;
  const char* source;
  const char* first;
  const char* second;
  char numeric;
  // The four source bytes are set against the right edge: a field of six gets two spaces in front,
  // and a field of two keeps only the last two bytes, "CD" of "ABCD".
  const char* justified6;
  const char* justified2;
  char order;
};

TEST_F(KitOpsTest, AProgramWithACollatingSequenceTestsMovesAndComparesThroughTheBinding) {
  const AlnumCase cases[] = {
      {"0123", "ABCD", "ab1", "AB1  ", 'Y', "  ABCD", "CD", '='},  // cases weigh the same
      {"12 4", "WXYZ", "A1 ", "1A   ", 'N', "  WXYZ", "YZ", '>'},  // digits above letters
      {"-123", "9 8 ", "ZZ9", "ZZA  ", 'N', "  9 8 ", "8 ", '<'},
  };
  for (const AlnumCase& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    std::string tested = c.tested, source = c.source, first = c.first, second = c.second;
    // Only addresses are passed to KITALNUM, not lengths, so each literal must have exactly the
    // size that the program assumes for that item.
    ASSERT_EQ(tested.size(), size_t{kKitAlnumTested});
    ASSERT_EQ(source.size(), size_t{kKitAlnumSource});
    ASSERT_EQ(first.size(), size_t{kKitAlnumFirstKey});
    ASSERT_EQ(second.size(), size_t{kKitAlnumSecondKey});
    KitAlnumAnswers answers;
    // No expected answer is 0xEE, so a field that the program leaves unwritten fails its check.
    std::memset(&answers, 0xEE, sizeof answers);
    void* argv[] = {tested.data(), source.data(), first.data(), second.data(), &answers};
    ASSERT_EQ(cobcall("KITALNUM", 5, argv), 0);

    EXPECT_EQ(answers.numeric, c.numeric);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answers.justified6), 6), c.justified6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answers.justified2), 2), c.justified2);
    EXPECT_EQ(answers.order, c.order);
    int native = _tMc0701(reinterpret_cast<const unsigned char*>(c.first),
                          reinterpret_cast<const unsigned char*>(c.second), kKitAlnumFirstKey,
                          kKitAlnumSecondKey);
    EXPECT_NE(native < 0 ? '<' : native > 0 ? '>' : '=', c.order) << "by byte value";
    EXPECT_EQ(answers.dbcs_table, 'Y') << "an entered program's record has its double-byte table";
  }
}

// S9(18) COMP-3 as 10 packed bytes, sign nibble C or D.
std::vector<uint8_t> comp3_18(int64_t v) {
  std::vector<uint8_t> b(10, 0);
  b[9] = v < 0 ? 0x0D : 0x0C;
  // The magnitude is taken in unsigned arithmetic because negating the lowest int64_t would
  // overflow.
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Digits are placed from the units up: k = 1 goes to the high nibble of byte 9 beside the sign,
  // k = 2 and 3 to byte 8, and k = 18 to the low nibble of byte 0, whose high nibble stays zero.
  // So 777 ends in 77 7C and -5 in 5D. Digits beyond the eighteenth are dropped.
  for (int k = 1; k <= 18; ++k, m /= 10) {
    b[9 - k / 2] |= static_cast<uint8_t>(k % 2 ? (m % 10) << 4 : m % 10);
  }
  return b;
}

TEST_F(KitOpsTest, AddGivingWithASizeErrorThroughTheBinding) {
  struct Case {
    int64_t a, b;
    int32_t answer;
  } cases[] = {
      {123456789012345678, -23456789012345677, 0},
      {-5, 3, 0},
      {999999999999999999, 1, 1},  // 19 digits
      {-999999999999999999, -999999999999999999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    // The target starts as 777 so that the test can tell a stored sum from a target left alone.
    std::vector<uint8_t> a = comp3_18(c.a), b = comp3_18(c.b), target = comp3_18(777);
    unsigned char size_error = 0xEE;
    void* argv[] = {a.data(), b.data(), target.data(), &size_error};
    // The program's return code is 1 on a size error, so a nonzero answer is expected in some rows
    // and does not end the test.
    EXPECT_EQ(cobcall("KITADDGV", 4, argv), c.answer);
    // A sum of 19 digits, such as 999999999999999999 + 1, must leave the old 777 in place;
    // otherwise the target holds the exact sum.
    EXPECT_EQ(target, c.answer ? comp3_18(777) : comp3_18(c.a + c.b));
    // Only the size error bit is compared, as the byte starts at 0xEE and its other bits are not
    // part of the answer.
    EXPECT_EQ(size_error & kSizeErrorBit, c.answer ? kSizeErrorBit : 0);
  }
}

TEST_F(KitOpsTest, PackedAndBinaryStatementsThroughTheBindingEqualTheDirectCalls) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    int64_t first, second;
    Bytes binary_source, binary_target, converted;
  };
  const Case cases[] = {
      {123456789012345678, 123456789012345679, {0x00, 0x00, 0x00, 0x01},
       {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0x12, 0x34, 0x56, 0x78, 0x9D}},
      {-5, 3, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x00, 0x00, 0x0C}},
      {999999999999999999, -999999999999999999, {0x80, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00}, {0x99, 0x99, 0x99, 0x99, 0x9F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " / " + std::to_string(c.second));
    Bytes first = comp3_18(c.first), second = comp3_18(c.second);
    Bytes source = c.binary_source, target = c.binary_target, converted = c.converted;
    KitPackAnswers answers{-7, -7};
    void* argv[] = {first.data(), second.data(), source.data(), target.data(), converted.data(),
                    &answers};
    ASSERT_EQ(cobcall("KITPACK", 6, argv), 0);

    // The direct calls get their own copies of the operands that are written, so the program's
    // results and these can be compared afterwards.
    Bytes direct_second = comp3_18(c.second), direct_target = c.binary_target;
    // The compare must come before the add below, which replaces direct_second with the sum.
    const int32_t order = _zK2802(first.data(), direct_second.data(), kKitPackDecimal,
                                  kKitPackDecimal);
    // This call takes the address just past each item, while the compare above takes the address
    // of the first byte. Mixing the two up would work on the wrong bytes.
    _zK2908(first.data() + kKitPackDecimal, direct_second.data() + kKitPackDecimal,
            kKitPackDecimal, 0);
    // Both addresses are again just past the items, and the last operand is the number of bytes by
    // which the target is longer than the source.
    _zK1302(c.binary_source.data() + kKitPackBinarySource,
            direct_target.data() + kKitPackBinaryTarget, kKitPackBinarySource,
            kKitPackBinaryTarget - kKitPackBinarySource);
    EXPECT_EQ(answers.order, order);
    EXPECT_EQ(answers.value, _zK3201(kKitPackConverted, c.converted.data()));
    EXPECT_EQ(second, direct_second);
    // This check does not rely on the direct call. In the last row the operands cancel, so the sum
    // must be zero with the positive sign nibble C.
    EXPECT_EQ(second, comp3_18(c.first + c.second)) << "the sum";
    EXPECT_EQ(target, direct_target);
    EXPECT_EQ(first, comp3_18(c.first)) << "the source is not written";
  }
}


TEST_F(KitOpsTest, IntegerConversionsAndARegisterAddThroughTheBindingEqualTheDirectCalls) {
  using Bytes = std::vector<uint8_t>;
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  struct Case {
    Bytes display;        // S9(9), trailing sign
    Bytes addend, sum;    // S9(8), trailing sign
    int32_t value;        // what the display item holds
    Bytes expected_sum;
  };
  // A final letter u is 0x75, a 5 with a minus sign, so "00000012u" is -125. In the second row -5
  // + 3 = -2 is written with a final r (0x72). In the third, 99999999 + 1 needs nine digits, and
  // the item keeps the low eight, all zero.
  const Case cases[] = {
      {text("00000012u"), text("00000007"), text("00000095"), -125, text("00000102")},
      {text("123456789"), text("0000000u"), text("00000003"), 123456789, text("0000000r")},
      {text("000000000"), text("99999999"), text("00000001"), 0, text("00000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display.begin(), c.display.end()));
    Bytes display = c.display, copy(kKitIntDisplay, 0xEE), packed(kKitIntPacked, 0xEE);
    Bytes addend = c.addend, sum = c.sum;
    // No row holds -7 in its display item, so a value the program did not store would show.
    KitIntAnswers answers{-7, -7, -7};
    void* argv[] = {display.data(), copy.data(), packed.data(), addend.data(), sum.data(),
                    &answers};
    ASSERT_EQ(cobcall("KITINT32", 6, argv), 0);

    Bytes direct_copy(kKitIntDisplay, 0xEE), direct_packed(kKitIntPacked, 0xEE);
    const int32_t value = _zK5202(c.display.data() + kKitIntDisplay, kKitIntDisplay);
    EXPECT_EQ(answers.value, value);
    EXPECT_EQ(answers.value, c.value);
    EXPECT_EQ(answers.display_status,
              _zK5218(direct_copy.data() + kKitIntDisplay, kKitIntDisplay, value));
    // An item of n packed bytes has 2n - 1 digits, because the last nibble holds the sign.
    EXPECT_EQ(answers.packed_answer,
              _zK5406(direct_packed.data() + kKitIntPacked, 2 * kKitIntPacked - 1, value));
    EXPECT_EQ(copy, direct_copy);
    EXPECT_EQ(packed, direct_packed);
    EXPECT_EQ(display, c.display) << "the source is not written";

    // Each eight-digit item is handled whole as one 64-bit word. The addend goes into R1, and the
    // other operand is passed as two 32-bit halves, low half first.
    uint64_t x = kitops_word64(c.addend.data()), y = kitops_word64(c.sum.data());
    int64_t direct = 0;
    run([&] {
      std::memcpy(work(kWorkR1), &x, sizeof x);
      direct = _zK7902(static_cast<int32_t>(y), static_cast<int32_t>(y >> 32), frame());
    });
    Bytes direct_sum(8);
    kitops_store_word64(direct_sum.data(), static_cast<uint64_t>(direct));
    EXPECT_EQ(sum, direct_sum);
    EXPECT_EQ(sum, c.expected_sum);
    EXPECT_EQ(addend, c.addend) << "the addend is not written";
  }
}

TEST_F(KitOpsTest, NationalMoveCompareAndLocaleCompareThroughTheBindingEqualTheDirectCalls) {
  for (const char* text : {"AB", "ZZ", "A1"}) {
    SCOPED_TRACE(text);
    // The target is filled with 0xEE, so the comparison also covers the padding after the two
    // source characters.
    Bytes source(text, text + kKitNatSource), target(kKitNatTarget, 0xEE);
    KitNatAnswers answers{-7, -7, -7};
    void* argv[] = {source.data(), target.data(), &answers};
    ASSERT_EQ(cobcall("KITNATNL", 3, argv), 0);

    Bytes direct(kKitNatTarget, 0xEE);
    run([&] { _zKb205(source.data(), direct.data(), kKitNatSource, kKitNatTarget, frame()); });
    EXPECT_EQ(target, direct);
    // The national operations read the target that the move just filled, so the move has to run
    // first.
    EXPECT_EQ(answers.national_order,
              _zKb225(kKitNatLiteral, direct.data(), sizeof kKitNatLiteral, kKitNatTarget,
                      frame()));
    EXPECT_EQ(answers.alphabetic, _zKb241(direct.data(), kKitNatTarget, frame()));
    EXPECT_EQ(answers.locale_order,
              _zK7701(source.data(), kKitNatKey, kKitNatSource, sizeof kKitNatKey));
  }
  // The loop above only compares two runs of the same operations; these fixed bytes also pin the
  // result itself: two bytes for each character, low byte first, then two national spaces.
  const Bytes ab = {0x41, 0, 0x42, 0, 0x20, 0, 0x20, 0};  // little-endian "AB  "
  Bytes source = {'A', 'B'}, target(kKitNatTarget);
  KitNatAnswers answers{-7, -7, -7};
  void* argv[] = {source.data(), target.data(), &answers};
  ASSERT_EQ(cobcall("KITNATNL", 3, argv), 0);
  EXPECT_EQ(target, ab);
  EXPECT_EQ(answers.national_order, 0) << "equal to N\"AB\" padded with national spaces";
  EXPECT_EQ(answers.alphabetic, 1) << "a national space is not a letter";
}

}  // namespace
