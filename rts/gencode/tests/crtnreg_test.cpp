// The 64-bit work registers: tables of edge rows for the loads and stores between binary items and
// registers, the power-of-ten scaling, the register multiply and divide, the integer square roots
// and the carry and borrow through display digits. Every register call runs on a filled work
// area and must change only the register it answers in; every digit field lies between guard
// bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cobgen.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtn86.h"
#include "rts/gencode/tests/regfixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The conversion wraps to 2^64 - 25, so one bit pattern serves as -25 for the signed operations
// and as a very large number for the unsigned ones.
constexpr uint64_t kMinus25 = static_cast<uint64_t>(-25);
// -1 when read as signed, 2^64 - 1 as unsigned; it also fills registers so that bits left
// uncleared show up.
constexpr uint64_t kAllOnes = ~uint64_t{0};

class WorkRegisters : public RegFixture {};

// --- Loads and stores ---------------------------------------------------------------------------

struct LoadCase {
  const char* what;
  CrtnRegLoad load;
  // The register the load answers in, and the one run_only is told may change.
  ptrdiff_t reg;
  // Also decides which address is passed: big-endian entries take the one just past the item,
  // little-endian entries that of its first byte.
  bool big_endian;
  Bytes item;
  uint64_t expected;
};

TEST_F(WorkRegisters, LoadsFillTheRegisterAndCopyAtMostEightBytes) {
  // Signed loads extend the item's top bit: 34 12 80 is 0x801234 unsigned, but FFFFFFFFFF801234
  // signed because 0x80 has that bit set. Items over eight bytes lose their high-order end in
  // either order: AA BB at the front of the ten-byte item, the final 9 of the nine-byte one.
  const LoadCase cases[] = {
      {"_tMc6001 unsigned", _tMc6001, kWorkR1, true, {0xFF, 0xFE}, 0xFFFE},
      {"R1 signed negative", crtn_r1_load_be_signed, kWorkR1, true, {0xFF, 0xFE}, uint64_t(-2)},
      {"R1 signed positive", crtn_r1_load_be_signed, kWorkR1, true, {0x7F, 0xFE}, 0x7FFE},
      {"_tMc6009 one byte", _tMc6009, kWorkR2, true, {0x80}, 0x80},
      {"R2 signed one byte", crtn_r2_load_be_signed, kWorkR2, true, {0x80}, uint64_t(-128)},
      {"_tMc6009 eight bytes", _tMc6009, kWorkR2, true,
       {0x81, 2, 3, 4, 5, 6, 7, 8}, 0x8102030405060708ULL},
      {"big-endian ten bytes: the last eight", _tMc6009, kWorkR2, true,
       {0xAA, 0xBB, 0x81, 2, 3, 4, 5, 6, 7, 8}, 0x8102030405060708ULL},
      {"R1 little-endian", crtn_r1_load_le, kWorkR1, false, {0x34, 0x12, 0x80}, 0x801234},
      {"R1 little-endian signed", crtn_r1_load_le_signed, kWorkR1, false, {0x34, 0x12, 0x80},
       0xFFFFFFFFFF801234ULL},
      {"R2 little-endian", crtn_r2_load_le, kWorkR2, false, {0xFE, 0xFF}, 0xFFFE},
      {"R2 little-endian signed", crtn_r2_load_le_signed, kWorkR2, false, {0xFE, 0xFF},
       uint64_t(-2)},
      {"little-endian nine bytes: the first eight", crtn_r2_load_le, kWorkR2, false,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0807060504030201ULL},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned char* at = c.big_endian ? c.item.data() + c.item.size() : c.item.data();
    // Starting from all ones shows a load that fails to clear the upper bytes: FF FE would then
    // read as FFFFFFFFFFFFFFFE instead of FFFE.
    run_only(c.reg, kAllOnes, kAllOnes, kAllOnes,
             [&] { c.load(at, static_cast<int32_t>(c.item.size()), frame()); });
    EXPECT_EQ(reg(c.reg), c.expected);
  }
}

struct StoreCase {
  const char* what;
  CrtnRegStore store;
  bool big_endian;
  // The size of the item, which takes that many low-order bytes of R2 and drops the rest without
  // any sign of overflow.
  int32_t bytes;
  uint64_t r2;
  Bytes expected;  // the item; the bytes around it keep their guard
};

TEST_F(WorkRegisters, StoresWriteTheLowBytesOfR2AndNothingBeside) {
  // Three bytes of 1122334455667788 keep 667788, stored as 66 77 88 in big-endian order and as 88
  // 77 66 in little-endian order.
  const StoreCase cases[] = {
      {"_tMc6013 three bytes", _tMc6013, true, 3, 0x1122334455667788ULL, {0x66, 0x77, 0x88}},
      {"_tMc6013 eight bytes", _tMc6013, true, 8, 0x1122334455667788ULL,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"_tMc6013 a negative value", _tMc6013, true, 2, uint64_t(-2), {0xFF, 0xFE}},
      {"little-endian three bytes", crtn_r2_store_le, false, 3, 0x1122334455667788ULL,
       {0x88, 0x77, 0x66}},
      {"little-endian eight bytes", crtn_r2_store_le, false, 8, 0x1122334455667788ULL,
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Four guard bytes stand on each side of the item, and the whole buffer is compared at the
    // end, so a stray write on either side fails the row.
    Bytes field(c.expected.size() + 8, 0xA5);
    unsigned char* start = field.data() + 4;
    unsigned char* at = c.big_endian ? start + c.bytes : start;
    // kNone because a store answers in memory and must leave the registers as they were.
    run_only(kNone, 0, c.r2, 0, [&] { c.store(at, c.bytes, frame()); });
    Bytes expected(4, 0xA5);
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.insert(expected.end(), 4, 0xA5);
    EXPECT_EQ(field, expected);
  }
}

TEST_F(WorkRegisters, AStoredItemLoadsBackToItsValue) {
  // The value fits two signed bytes, 80 01, with the sign bit set. The store drops the upper 48
  // bits, and only a sign-extending load brings them back.
  const uint64_t value = 0xFFFFFFFFFFFF8001ULL;  // -32767
  unsigned char item[2];
  set_reg(kWorkR2, value);
  _tMc6013(item + 2, 2, frame());
  crtn_r1_load_be_signed(item + 2, 2, frame());
  EXPECT_EQ(reg(kWorkR1), value);
  // R2 still holds the value set at the top, since the load just before went to R1. This store
  // overwrites the item in the other byte order.
  crtn_r2_store_le(item, 2, frame());
  // Cleared first; otherwise R2 would already hold the expected value and a load that did nothing
  // would pass.
  set_reg(kWorkR2, 0);
  crtn_r2_load_le_signed(item, 2, frame());
  EXPECT_EQ(reg(kWorkR2), value);
}

// --- Scaling by powers of ten --------------------------------------------------------------------

struct PowerCase {
  PowerOp op;
  // Raw bits; the operation decides whether they are read as signed or unsigned.
  uint64_t value;
  // The exponent of ten, 0 to 19. 10^19 is the largest power that fits an unsigned 64-bit word.
  int32_t power;
  uint64_t expected;
};

TEST_F(WorkRegisters, PowerOfTenEntriesOnEveryRegister) {
  // Signed quotients drop the fraction toward zero, so -25 / 10 is -2. The rounded form first
  // moves away from zero by half the divisor: -25 - 5 = -30 gives -3, while -24 - 5 = -29 gives
  // -2. With power 0 the divisor is 1 and its half is 0, so 15 stays 15.
  const PowerCase cases[] = {
      {PowerOp::kScaleUp, 123, 2, 12300},
      {PowerOp::kScaleUp, 123, 19, 12514891135169593344ULL},  // 123 x 10^19 mod 2^64
      {PowerOp::kScaleUp, kMinus25, 1, uint64_t(-250)},
      {PowerOp::kScaleUp, 7, 0, 7},
      {PowerOp::kRemainderSigned, kMinus25, 1, uint64_t(-5)},
      {PowerOp::kRemainderUnsigned, kMinus25, 1, 1},  // 2^64 - 25
      {PowerOp::kRemainderSigned, 25, 1, 5},
      {PowerOp::kRemainderUnsigned, 12345, 0, 0},
      {PowerOp::kQuotientSigned, kMinus25, 1, uint64_t(-2)},
      {PowerOp::kQuotientUnsigned, kMinus25, 1, 1844674407370955159ULL},
      {PowerOp::kQuotientUnsigned, kAllOnes, 19, 1},
      {PowerOp::kQuotientSigned, 0x8000000000000000ULL, 18, uint64_t(-9)},
      // 10^19 does not fit a signed word, yet it divides as the positive number it is.
      {PowerOp::kQuotientSigned, 0x8000000000000000ULL, 19, 0},
      {PowerOp::kRemainderSigned, uint64_t(-9000000000000000000LL), 19,
       uint64_t(-9000000000000000000LL)},
      {PowerOp::kRoundedSigned, uint64_t(-4000000000000000000LL), 19, 0},
      {PowerOp::kRoundedSigned, kMinus25, 1, uint64_t(-3)},
      {PowerOp::kRoundedSigned, uint64_t(-24), 1, uint64_t(-2)},
      {PowerOp::kRoundedSigned, 25, 1, 3},
      {PowerOp::kRoundedSigned, 24, 1, 2},
      {PowerOp::kRoundedUnsigned, 25, 1, 3},
      {PowerOp::kRoundedUnsigned, kMinus25, 1, 1844674407370955159ULL},
      {PowerOp::kRoundedUnsigned, 15, 0, 15},
      // Half the divisor added wraps past the top: (2^64 - 1 + 5) mod 2^64 = 4.
      {PowerOp::kRoundedUnsigned, kAllOnes, 1, 0},
      // Half subtracted from the most negative value wraps to a large positive one.
      {PowerOp::kRoundedSigned, 0x8000000000000000ULL, 1, (0x8000000000000000ULL - 5) / 10},
  };
  for (const PowerCase& c : cases) {
    // Each row runs through every entry of the table that has its operation, so the same expected
    // value is checked for all of them.
    for (const PowerEntry& e : kPowerEntries) {
      if (e.op != c.op) continue;
      EXPECT_EQ(apply(e, c.value, c.power), c.expected)
          << e.name << " of " << int64_t(c.value) << " with power " << c.power;
    }
  }
}

// --- Multiply and divide -------------------------------------------------------------------------

TEST_F(WorkRegisters, MultiplyAnswersTheLowBitsInR2) {
  using Multiply = int64_t (*)(int32_t, int32_t, ProgramFrame*);
  // Only the low 64 bits are kept, and these are the same for signed and unsigned operands. 2^32
  // times 2^32 + 1 is 2^64 + 2^32, which leaves 2^32, and all ones squared is -1 times -1, which
  // is 1.
  const struct {
    uint64_t r1, pair, expected;
  } cases[] = {
      {6, 7, 42},
      {uint64_t(-3), 7, uint64_t(-21)},
      {0x100000000ULL, 0x100000001ULL, 0x100000000ULL},
      {kAllOnes, kAllOnes, 1},
  };
  for (Multiply multiply : {Multiply{_zK6501}, Multiply{_tMc6501}}) {
    for (const auto& c : cases) {
      int64_t answer = 0;
      // One factor waits in R1, the other is passed as two 32-bit halves, the low one first.
      run_only(kWorkR2, c.r1, 0, 0,
               [&] { answer = multiply(low(c.pair), high(c.pair), frame()); });
      EXPECT_EQ(reg(kWorkR2), c.expected) << c.r1 << " x " << c.pair;
      // The product comes back twice, in R2 and as the return value, and the two must agree.
      EXPECT_EQ(static_cast<uint64_t>(answer), c.expected);
      EXPECT_EQ(reg(kWorkR1), c.r1);
    }
  }
}

TEST_F(WorkRegisters, DivideLeavesTheQuotientInR2AndAnswersTheZeroDivisor) {
  using Divide = int32_t (*)(int32_t, int32_t, ProgramFrame*);
  const struct {
    const char* name;
    Divide divide;
    // The divisor in R1, the dividend passed as a pair of halves, and what R2 must hold
    // afterwards.
    uint64_t r1, pair, quotient;
    // 1 for a zero divisor, in which case R2 receives the dividend unchanged; 0 after a division.
    int32_t answer;
  } cases[] = {
      {"_zK6601", _zK6601, 0, 12345, 12345, 1},
      {"_tMc6601", _tMc6601, 0, 12345, 12345, 1},
      {"_zK6602", _zK6602, 0, kMinus25, kMinus25, 1},
      {"_zK6601", _zK6601, 7, 100, 14, 0},
      {"_tMc6601", _tMc6601, 7, kMinus25, (kMinus25) / 7, 0},
      {"_zK6602", _zK6602, 7, kMinus25, uint64_t(-3), 0},
      {"_zK6602", _zK6602, uint64_t(-7), 25, uint64_t(-3), 0},
      {"_zK6602", _zK6602, uint64_t(-7), kMinus25, 3, 0},
      {"_zK6602", _zK6602, kAllOnes, 0x8000000000000000ULL, 0x8000000000000000ULL, 0},
      {"_zK6601", _zK6601, 0x100000000ULL, kAllOnes, 0xFFFFFFFFULL, 0},
  };
  for (const auto& c : cases) {
    int32_t answer = -1;
    // R2 starts at a value no row expects, so a divide that leaves it alone is caught, also for a
    // zero divisor, where the dividend must still be put there.
    run_only(kWorkR2, c.r1, 0x5555, 0,
             [&] { answer = c.divide(low(c.pair), high(c.pair), frame()); });
    EXPECT_EQ(answer, c.answer) << c.name << " " << c.pair << " / " << c.r1;
    EXPECT_EQ(reg(kWorkR2), c.quotient) << c.name << " " << c.pair << " / " << c.r1;
  }
}

// --- Square roots ----------------------------------------------------------------------------------

TEST_F(WorkRegisters, SquareRootsAreTheFloor) {
  // 4294836225 is 65535 squared, so its root is exact and one less gives 65534. Values from 2^31
  // up reach the entry as negative int32_t and must still be read as unsigned.
  const struct {
    uint32_t value, root;
  } words[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10}, {4294967295U, 65535},
               {4294836225U, 65535}, {4294836224U, 65534}};
  for (const auto& c : words) {
    EXPECT_EQ(_zK8601(static_cast<int32_t>(c.value)), static_cast<int32_t>(c.root)) << c.value;
  }
  // The same edge for 64 bits: 18446744065119617025 is 4294967295 squared. 2^32 has a zero low
  // half, so its root of 65536 depends on the high half being used.
  const struct {
    uint64_t value, root;
  } pairs[] = {{0, 0}, {2, 1}, {0x100000000ULL, 0x10000}, {kAllOnes, 4294967295U},
               {18446744065119617025ULL, 4294967295U}, {18446744065119617024ULL, 4294967294U}};
  for (const auto& c : pairs) {
    int64_t answer = -1;
    // R2 begins as all ones; since every root fits 32 bits, its upper half must come out zero.
    run_only(kWorkR2, 0, kAllOnes, 0, [&] { answer = _zK8602(low(c.value), high(c.value), frame()); });
    EXPECT_EQ(reg(kWorkR2), c.root) << c.value;  // the high word cleared
    EXPECT_EQ(static_cast<uint64_t>(answer), c.root);
  }
}

// --- Display carry and borrow ----------------------------------------------------------------------

TEST(DisplayCarry, CarryAndBorrowThroughTheDigitsLeftOfTheChangedOne) {
  using Adjust = void (*)(unsigned char*, int32_t);
  // Traced for 31 39 3A with two positions: 3A is one above nine, so it becomes 30 and carries; 39
  // turns to 30 and carries again; 31 becomes 32. Borrowing from 31 30 2F is 100 - 1, giving 30 39
  // 39. When the borrow finds nothing to take from, the field holds the magnitude instead: 00 with
  // a last digit of -1 becomes 01. _zK6803 and _zK6804 do the same for digits F0 to F9.
  const struct {
    const char* name;
    Adjust adjust;
    Bytes digits;  // the last is the digit generated code changed
    // How many digits to the left of the changed one may be altered; the changed digit itself is
    // not counted.
    int32_t positions;
    Bytes expected;
  } cases[] = {
      {"_zK6801", _zK6801, {0x31, 0x39, 0x3A}, 2, {0x32, 0x30, 0x30}},
      {"_zK6801 no carry", _zK6801, {0x31, 0x39, 0x39}, 2, {0x31, 0x39, 0x39}},
      // At the left end the carry stops: the leftmost digit stays above nine.
      {"_zK6801 at the left end", _zK6801, {0x39, 0x3A}, 1, {0x3A, 0x30}},
      {"_zK6801 no positions", _zK6801, {0x3A}, 0, {0x3A}},
      {"_zK6803", _zK6803, {0xF1, 0xF9, 0xFA}, 2, {0xF2, 0xF0, 0xF0}},
      {"_zK6802", _zK6802, {0x30, 0x30, 0x2F}, 2, {0x30, 0x30, 0x31}},
      {"_zK6802 within the field", _zK6802, {0x31, 0x30, 0x2F}, 2, {0x30, 0x39, 0x39}},
      {"_zK6802 no borrow", _zK6802, {0x31, 0x30, 0x30}, 2, {0x31, 0x30, 0x30}},
      {"_zK6802 no positions", _zK6802, {0x2F}, 0, {0x31}},
      // 0 - 5 below zero: the magnitude 5.
      {"_zK6802 by five", _zK6802, {0x30, 0x2B}, 1, {0x30, 0x35}},
      {"_zK6804", _zK6804, {0xF0, 0xF0, 0xEF}, 2, {0xF0, 0xF0, 0xF1}},
      {"_zK6804 within the field", _zK6804, {0xF2, 0xF0, 0xEF}, 2, {0xF1, 0xF9, 0xF9}},
  };
  for (const auto& c : cases) {
    // Guard bytes that would pass for digits in either code on both sides: a carry or borrow
    // that runs past the positions it was given changes them.
    Bytes field{0x35, 0xF5};
    field.insert(field.end(), c.digits.begin(), c.digits.end());
    field.insert(field.end(), {0x35, 0xF5});
    // The address is that of the last digit, the changed one: two guard bytes in, then to the end
    // of the digits. The entry works leftwards from there.
    c.adjust(field.data() + 2 + c.digits.size() - 1, c.positions);
    Bytes expected{0x35, 0xF5};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.insert(expected.end(), {0x35, 0xF5});
    EXPECT_EQ(field, expected) << c.name;
  }
}

}  // namespace
