// The logic routines on byte strings, the thread flag word and the COBOL-switch routines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttune.h"

namespace {

// Brings the run time up before each test and tidies it afterwards if it is still up, so thread
// flags and switches are exercised against an initialised run time.
class LibTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

// --- Logic ---------------------------------------------------------------------------------------

using Logic = int (*)(const uint8_t*, uint8_t*, uint32_t);
// CBL_NOT takes no source operand; this adapter drops it so that NOT fits the same table as the
// two-operand routines.
int not_of(const uint8_t*, uint8_t* target, uint32_t length) { return CBL_NOT(target, length); }

// One row of the truth table: want is the byte expected in target after routine has combined
// source into it.
struct LogicCase {
  const char* name;
  Logic routine;
  uint8_t source;
  uint8_t target;
  uint8_t want;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the routine's name and not
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LogicCase& c) { return os << c.name; }

class LogicRoutine : public LibTest, public ::testing::WithParamInterface<LogicCase> {};

// Each routine works on every byte of the length, and on none beyond it.
TEST_P(LogicRoutine, CombinesEachByteOfTheLengthOnly) {
  const LogicCase& c = GetParam();
  // Three bytes are supplied but a length of 2 is passed. The third pair differs from the case's
  // own values, so an overrun would alter 0xA5 for the routines here.
  const std::array<uint8_t, 3> source{c.source, c.source, 0x5A};
  std::array<uint8_t, 3> target{c.target, c.target, 0xA5};
  EXPECT_EQ(c.routine(source.data(), target.data(), 2), 0);
  EXPECT_EQ(target[0], c.want);
  EXPECT_EQ(target[1], c.want);
  EXPECT_EQ(target[2], 0xA5) << "the byte after the length is untouched";
}

TEST_P(LogicRoutine, ALengthOfZeroChangesNothing) {
  const LogicCase& c = GetParam();
  uint8_t target = c.target;
  EXPECT_EQ(c.routine(&c.source, &target, 0), 0);
  EXPECT_EQ(target, c.target);
}

// EQ gives a 1 bit where the operands agree: 0x0F with 0xF0 agree nowhere, giving 0x00. IMP is
// (not source) or target: for 0x0F and 0x0A that is 0xF0 | 0x0A = 0xFA. The names become test-name
// suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LogicRoutine,
    ::testing::Values(LogicCase{"NOT", not_of, 0x00, 0x3C, 0xC3},
                      LogicCase{"AND", CBL_AND, 0x0F, 0x3C, 0x0C},
                      LogicCase{"OR", CBL_OR, 0x0F, 0x30, 0x3F},
                      LogicCase{"XOR", CBL_XOR, 0x0F, 0x3C, 0x33},
                      LogicCase{"EQ", CBL_EQ, 0x0F, 0xF0, 0x00},
                      LogicCase{"EQ_same", CBL_EQ, 0x5A, 0x5A, 0xFF},
                      LogicCase{"IMP", CBL_IMP, 0x0F, 0x00, 0xF0},
                      LogicCase{"IMP_kept", CBL_IMP, 0x0F, 0x0A, 0xFA}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Thread flags ------------------------------------------------------------------------------

TEST_F(LibTest, ThreadFlagsAreSetClearedAndTested) {
  // Setting 0x5 and clearing 0x1 leaves 0x4, which the test through mask 0xF reports.
  EXPECT_EQ(CBL_THREAD_SETC(0x5), 0);
  EXPECT_EQ(CBL_THREAD_CLEARC(0x1), 0);
  uint32_t result = 0xDEAD;
  EXPECT_EQ(CBL_THREAD_TESTC(0xF, &result), 0);
  EXPECT_EQ(result, 4u);
}

TEST_F(LibTest, EachThreadHasItsOwnFlagWordStartingAtZero) {
  // All bits are set here first, so a word shared or inherited by the new thread would show up in
  // other as nonzero. The join makes reading its results free of races.
  CBL_THREAD_SETC(0xFFFFFFFF);
  uint32_t other = 0xDEAD;
  uint32_t other_after = 0;
  std::thread([&] {
    CBL_THREAD_TESTC(0xFFFFFFFF, &other);
    CBL_THREAD_SETC(0x10);
    CBL_THREAD_TESTC(0xFFFFFFFF, &other_after);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(other_after, 0x10u);
  uint32_t mine = 0;
  CBL_THREAD_TESTC(0xFFFFFFFF, &mine);
  EXPECT_EQ(mine, 0xFFFFFFFFu) << "the other thread's word is its own";
}

// --- COBOL switches ----------------------------------------------------------------------------

TEST_F(LibTest, ASwitchIsSetToOneForAnyNonZeroValueAndRead) {
  // The switch number goes by address, the new value by value. Storing 7 must read back as 1, and
  // 63 is the last valid number.
  const uint32_t five = 5;
  EXPECT_EQ(CBL_SET_COBOL_SWITCH(&five, 7), 0);
  EXPECT_EQ(rt_config_block.cobol_switch[5], 1);
  uint8_t value = 0xEE;
  EXPECT_EQ(CBL_GET_COBOL_SWITCH(&five, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(CBL_SET_COBOL_SWITCH(&five, 0), 0);
  EXPECT_EQ(CBL_GET_COBOL_SWITCH(&five, &value), 0);
  EXPECT_EQ(value, 0);
  const uint32_t last = 63;
  EXPECT_EQ(CBL_SET_COBOL_SWITCH(&last, 1), 0);
  EXPECT_EQ(rt_config_block.cobol_switch[63], 1);
}

TEST_F(LibTest, ASwitchNumberAbove63IsRefusedAndChangesNothing) {
  // A snapshot of the whole configuration block, compared at the end, catches a write that lands
  // outside the switch array but inside the block. 64 is the first number refused, and 0xFFFFFFFF
  // would be -1 if taken as signed.
  const RtsConfigBlock before = rt_config_block;
  for (uint32_t number : {64u, 300u, 0xFFFFFFFFu}) {
    EXPECT_EQ(CBL_SET_COBOL_SWITCH(&number, 1), 1) << number;
    uint8_t value = 0xEE;
    EXPECT_EQ(CBL_GET_COBOL_SWITCH(&number, &value), 1) << number;
    EXPECT_EQ(value, 0xEE) << "nothing written for " << number;
  }
  EXPECT_EQ(std::memcmp(&before, &rt_config_block, sizeof before), 0);
}

}  // namespace
