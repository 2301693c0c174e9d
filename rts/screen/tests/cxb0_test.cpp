// x"B0" (break routing, the program's keyboard settings and header flags, its own critical
// sections, the routing's hand-over to child run units) and x"B4" (key-sequence tables), on the
// headless console module, with KITPINF's programs as callers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "cobrunit.h"
#include "cobterm.h"
#include "rts/core/owsignal.h"
#include "rts/core/rtresrce.h"
#include "rts/core/rtsig.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cxb0.h"
#include "screen_fixture.h"
#include "testing/modules/kitpinf.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

constexpr int kWaitMs = 20000;

// x"B0" with a one-byte parameter; answers the parameter as the routine left it.
uint8_t b0(uint8_t function, uint8_t parameter) {
  _zKiD7B0(&function, &parameter);
  return parameter;
}

uint32_t interrupt_state() { return __atomic_load_n(&ow_console_interrupt_state, __ATOMIC_ACQUIRE); }

[[noreturn]] void outlive() {
  ow_signal_finished_wait(ow_signal_finished_count(), kWaitMs);
  _exit(99);
}

class CxB0Test : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    HeadlessScreenTest::SetUp();
    // Loading the module makes all its programs callable.
    ASSERT_NE(xe_call_resolve(nullptr, "KITPINF", nullptr), nullptr);
  }
  void TearDown() override {
    HeadlessScreenTest::TearDown();
    unsetenv("COBPATH");
  }
  // Runs proc inside the program KITPIIN (so x"B0" has a current program); answers its answer.
  static int32_t in_program(KitPinfProc proc, void* data = nullptr) {
    void* argv[] = {&proc, data};
    return xe_call_by_name(nullptr, "KITPIIN", 2, argv);
  }
};

// --- Break routing (functions 4, 5, 6) ---

TEST_F(CxB0Test, RoutingSetsTheInterruptStateAndReadsBack) {
  b0(4, 1);
  struct Case {
    uint8_t value;
    uint8_t routing;  // function 5's answer
    uint32_t mode;
    uint32_t state;
  };
  const Case cases[] = {
      {2, 2, 2, 0x60}, {3, 3, 3, 0x80}, {1, 1, 1, 0x20},
      {0, 1, 1, 0x20},  // other values change nothing
      {9, 1, 1, 0x20},
      {4, 1, 5, 0x20},  // bit 2 joins the mode, the routing stays
      {2, 2, 2, 0x60},  // a routing replaces the mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << int{c.value});
    b0(4, c.value);
    EXPECT_EQ(b0(5, 0xEE), c.routing);
    EXPECT_EQ(cx_b0_mode(), c.mode);
    EXPECT_EQ(interrupt_state(), c.state);
  }
}

TEST_F(CxB0Test, ABreakKeyRoutedToTheProgramIsReportedOnce) {
  b0(4, 1);
  b0(6, 0);
  const uint32_t seen = ow_signal_finished_count();
  kill(getpid(), SIGINT);
  ASSERT_TRUE(ow_signal_finished_wait(seen, kWaitMs));
  // The run went on: the key was only marked.
  EXPECT_EQ(b0(6, 0xEE), 1);
  EXPECT_EQ(b0(6, 0xEE), 0);
  EXPECT_EQ(interrupt_state(), 0x20u);
}

// The signal module's init: with switch i on, bit 2 of the mode makes the break key interrupt
// (0x80); with it off, the key goes to the keyboard (0x08) whatever the mode.
TEST_F(CxB0Test, InitialisationFollowsSwitchIAndModeBitTwo) {
  const std::string dir = testing::TempDir() + "cxb0_cfg";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/case.cfg") << "set case_sensitivity = TRUE\n";
  struct Case {
    bool switch_i;
    std::vector<uint8_t> values;
    uint32_t state;
  };
  const Case cases[] = {
      {false, {1}, 0x08}, {false, {1, 4}, 0x08}, {true, {1}, 0}, {true, {1, 4}, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switch i " << c.switch_i << ", values " << c.values.size());
    for (uint8_t v : c.values) b0(4, v);
    setenv("COBCONFIG_", (dir + "/case.cfg").c_str(), 1);
    setenv("COBSW", c.switch_i ? "+i" : "-i", 1);
    cobtidy();
    ASSERT_EQ(cobinit(), 0);
    EXPECT_EQ(interrupt_state(), c.state);
    unsetenv("COBSW");
    unsetenv("COBCONFIG_");
  }
  std::filesystem::remove_all(dir);
}

TEST_F(CxB0Test, WithoutAProgramOnlyTheProcessFunctionsAct) {
  b0(4, 2);
  const size_t calls = conm.log().size();
  for (uint8_t function : {0, 1, 2, 3, 7, 12, 13, 15, 255}) {
    SCOPED_TRACE(testing::Message() << "function " << int{function});
    uint8_t parameter[2] = {0xEE, 0xEE};
    _zKiD7B0(&function, parameter);
    EXPECT_EQ(parameter[0], 0xEE);
    EXPECT_EQ(parameter[1], 0xEE);
  }
  EXPECT_EQ(conm.log().size(), calls) << "no console operation";
  EXPECT_EQ(cx_b0_mode(), 2u);
  EXPECT_EQ(interrupt_state(), 0x60u);
}

// --- Program functions (0, 2, 12) ---

TEST_F(CxB0Test, HeaderFlagsTakeOnlyBitsZeroOneAndSeven) {
  struct Case {
    uint16_t before;
    uint8_t value;
    uint16_t after;
  };
  const Case cases[] = {
      {0x0000, 0xFF, 0x0083}, {0xFFFF, 0x00, 0xFF7C}, {0x5A00, 0x81, 0x5A81}, {0x0083, 0x7C, 0x0000}};
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << ", value " << int{c.value});
    KitPinfProc proc = [](ProgramFrame* frame, void* data) -> int32_t {
      auto* k = static_cast<Case*>(data);
      const uint16_t saved = frame->header->compile_flags;
      frame->header->compile_flags = k->before;
      b0(12, k->value);
      k->after = frame->header->compile_flags;
      frame->header->compile_flags = saved;
      return 0;
    };
    Case got = c;
    ASSERT_EQ(in_program(proc, &got), 0);
    EXPECT_EQ(got.after, c.after);
  }
}

// A console whose keyboard answers are not 0, so that what is kept of them shows.
void state_abcd(ThreadContext*, uint16_t* state) { *state = 0xABCD; }
int32_t table_seven(ThreadContext*) { return 7; }

TEST_F(CxB0Test, KeyboardSettingsAndStateComeFromTheConsole) {
  sh_terminal_start();
  const ConsoleDeviceOps* plain = record()->console;
  static ConsoleDeviceOps answering;
  answering = *plain;
  answering.kbd_state = state_abcd;
  answering.kbd_table = table_seven;
  record()->console = &answering;

  struct Seen {
    uint8_t list[4] = {0, 1, 'a', 0};
    uint8_t state[2] = {};
    KeyboardSettings settings{};
  } seen;
  KitPinfProc proc = [](ProgramFrame* frame, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    uint8_t function = 0;
    _zKiD7B0(&function, s->list);
    function = 2;
    _zKiD7B0(&function, s->state);
    if (!frame->record->keyboard_settings) return 1;
    s->settings = *frame->record->keyboard_settings;
    return 0;
  };
  EXPECT_EQ(in_program(proc, &seen), 0);
  record()->console = plain;
  EXPECT_EQ(seen.settings.function_keys, seen.list);
  EXPECT_EQ(seen.settings.kbd_table, 7);
  EXPECT_EQ(seen.settings.state, 0x00C0) << "only bits 4-7 are kept";
  EXPECT_EQ(seen.state[0], 0xAB) << "function 2 gives the whole word, big-endian";
  EXPECT_EQ(seen.state[1], 0xCD);
}

// The settings record lives on the program's owned list: a CANCEL frees it, and the program's
// next function 0 must make a new one rather than write into the freed block.
TEST_F(CxB0Test, ACancelledProgramGetsNewKeyboardSettings) {
  sh_terminal_start();
  struct Seen {
    uint8_t list[4] = {0, 1, 'a', 0};
    ProgramRecord* record = nullptr;
  } seen;
  KitPinfProc proc = [](ProgramFrame* frame, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    uint8_t function = 0;
    _zKiD7B0(&function, s->list);
    s->record = frame->record;
    return frame->record->keyboard_settings ? 0 : 1;
  };
  ASSERT_EQ(in_program(proc, &seen), 0);
  _zKgCE("KITPIIN", 7);
  ASSERT_NE(seen.record, nullptr);
  EXPECT_EQ(seen.record->keyboard_settings, nullptr) << "the freed record is forgotten";
  EXPECT_EQ(in_program(proc, &seen), 0);
  EXPECT_EQ(seen.record->keyboard_settings->function_keys, seen.list);
}

// --- A program's critical sections (function 14) ---

// A leave the program never entered must not end the run time's own section: the terminating
// signal that arrives in it still waits for its end.
TEST_F(CxB0Test, ALeaveWithoutAnEnterLeavesTheRunTimesSectionAlone) {
  EXPECT_EXIT(
      {
        rt_sig_critical_enter(nullptr, 1);
        b0(14, 2);
        b0(14, 2);
        const uint32_t seen = ow_signal_taken_count();
        kill(getpid(), SIGTERM);
        if (!ow_signal_taken_wait(seen, kWaitMs)) _exit(98);
        std::fputs("before the section's end\n", stderr);
        rt_sig_critical_leave(nullptr, 1);
        outlive();
      },
      ExitedWithCode(16), "before the section's end");
}

TEST_F(CxB0Test, AProgramsSectionDefersATerminatingSignalToItsLeave) {
  EXPECT_EXIT(
      {
        b0(14, 1);
        const uint32_t seen = ow_signal_taken_count();
        kill(getpid(), SIGTERM);
        if (!ow_signal_taken_wait(seen, kWaitMs)) _exit(98);
        std::fputs("inside the program's section\n", stderr);
        b0(14, 2);
        outlive();
      },
      ExitedWithCode(16), "inside the program's section");
}

// --- The hand-over to child run units ---

// A received block holding one record of provider 3.
std::vector<unsigned char> handover_block(uint32_t mode) {
  std::vector<unsigned char> b(32, 0);
  const uint32_t id = 3, length = 8 + 4;
  std::memcpy(&b[8], &id, 4);
  std::memcpy(&b[12], &length, 4);
  std::memcpy(&b[16], &mode, 4);
  return b;
}

TEST_F(CxB0Test, AHandedOverModeIsAppliedAsFunctionFourWould) {
  struct Case {
    uint32_t handed;
    uint32_t mode;
    uint32_t state;
  };
  const Case cases[] = {{0, 2, 0x60}, {1, 1, 0x20}, {2, 2, 0x60}, {3, 3, 0x80}, {5, 5, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handed " << c.handed);
    b0(4, 2);
    std::vector<unsigned char> b = handover_block(c.handed);
    ASSERT_EQ(rt_handover_receive(ctx, b.data(), b.size()), 1);
    EXPECT_EQ(cx_b0_mode(), c.mode);
    EXPECT_EQ(interrupt_state(), c.state);
  }
}

TEST_F(CxB0Test, TheProviderHandsOverFourBytesUnlessFlagBitOne) {
  EXPECT_EQ(cx_b0_resource.id, 3u);
  EXPECT_EQ(cx_b0_resource.size(0), 4u);
  EXPECT_EQ(cx_b0_resource.size(COB_RUNUNIT_WAIT), 4u);
  EXPECT_EQ(cx_b0_resource.size(COB_RUNUNIT_KEEP_BLOCK), 0u);
  b0(4, 3);
  uint32_t filled = 0;
  EXPECT_EQ(cx_b0_resource.fill(ctx, &filled, sizeof filled), 1);
  EXPECT_EQ(filled, 3u);
}

TEST_F(CxB0Test, AChildRunUnitStartsWithTheParentsRouting) {
  // The run units of this test go in a table of their own.
  cobtidy();
  const std::string table = "/dev/shm/zk_cxb0_test." + std::to_string(getpid());
  setenv("ZK_RUNUNIT_TABLE", table.c_str(), 1);
  ASSERT_EQ(cobinit(), 0);
  const std::string log = testing::TempDir() + "cxb0_probe." + std::to_string(getpid()) + ".log";
  std::filesystem::remove(log);
  struct Case {
    uint32_t flags;
    const char* line;
  };
  const Case cases[] = {{COB_RUNUNIT_WAIT, "mode 1 marks 1"},
                        {COB_RUNUNIT_WAIT | COB_RUNUNIT_KEEP_BLOCK, "mode 0 marks 0"}};
  b0(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(log);
    const std::string command = std::string(ZK_CXB0_PROBE) + " " + log;
    const int32_t length = static_cast<int32_t>(command.size());
    EXPECT_EQ(CBL_EXEC_RUN_UNIT(command.c_str(), length, nullptr, nullptr, c.flags), 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_THAT(text.str(), HasSubstr(c.line));
  }
  std::filesystem::remove(log);
  cobtidy();
  unsetenv("ZK_RUNUNIT_TABLE");
  unlink(table.c_str());
}

// --- x"B4" ---

struct B4Result {
  uint32_t code;
  uint16_t position;
};

// x"B4" on table from position start with the code item's value base (2 bytes with a wide table).
B4Result b4(const std::vector<uint8_t>& table, const std::vector<uint8_t>& input, uint32_t base,
            uint16_t start = 1) {
  const bool wide = table.size() >= 2 && table[0] == 255 && table[1] == 255;
  uint8_t code[2] = {static_cast<uint8_t>(wide ? base >> 8 : base), static_cast<uint8_t>(base)};
  const uint8_t length = static_cast<uint8_t>(input.size());
  uint8_t position[2] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
  EXPECT_EQ(_zKiD7B4(code, input.data(), &length, table.data(), position), 0);
  return {wide ? uint32_t{code[0]} << 8 | code[1] : code[0],
          static_cast<uint16_t>(position[0] << 8 | position[1])};
}

struct B4Case {
  const char* what;
  std::vector<uint8_t> table;
  std::vector<uint8_t> input;
  uint32_t base;
  uint32_t code;
  uint16_t position;  // after the matching entry; 1 (unchanged) otherwise
};

TEST(KeySequenceTable, MatchesWholeInputOnly) {
  const std::vector<uint8_t> up_arrow = {0x13, 0x1B, 0x5B, 0x41, 0x00};
  // Wide: base 0x0100; "ESC digit" adds the digit; "x" then A-D adds twice the letter's distance.
  const std::vector<uint8_t> wide = {255, 255, 255, 0x01, 0x00, 0x02, 0x1B, 255, 254, '0', 9,
                                     0x12, 'x', 255, 253, 'A', 3, 1, 0x00};
  // Narrow: a new base between entries, and an element that matches the byte 255.
  const std::vector<uint8_t> based = {0x01, 'a', 255, 0x20, 0x01, 'b', 0x21, 255, 0x00, 0x00};
  const B4Case cases[] = {
      {"whole sequence", up_arrow, {0x1B, 0x5B, 0x41}, 10, 11, 5},
      {"input ends inside", up_arrow, {0x1B, 0x5B}, 10, 255, 1},
      {"a byte differs", up_arrow, {0x1B, 0x5C}, 10, 254, 1},
      {"input goes on past it", up_arrow, {0x1B, 0x5B, 0x41, 0x41}, 10, 254, 1},
      {"range adds the distance", wide, {0x1B, '7'}, 0, 0x0107, 10},
      {"range's upper bound", wide, {0x1B, '9'}, 0, 0x0109, 10},
      {"outside the range", wide, {0x1B, ':'}, 0, 254, 1},
      {"scaled range", wide, {'x', 'C'}, 0, 0x0100 + 1 + 2 * 2, 17},
      {"wide, more needed", wide, {'x'}, 0, 255, 1},
      {"first entry on the given base", based, {'a'}, 10, 10, 3},
      {"entry after a new base", based, {'b'}, 10, 0x20, 7},
      {"escaped byte 255", based, {255}, 10, 0x22, 10},
  };
  for (const B4Case& c : cases) {
    SCOPED_TRACE(c.what);
    const B4Result r = b4(c.table, c.input, c.base);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.position, c.position);
  }
}

// A search can go on after the entry that matched: the position it gave starts the next.
TEST(KeySequenceTable, TheGivenPositionContinuesTheSearch) {
  const std::vector<uint8_t> table = {0x11, 'q', 0x21, 'q', 0x31, 'z', 0x00};
  B4Result first = b4(table, {'q'}, 0);
  EXPECT_EQ(first.code, 1u);
  EXPECT_EQ(first.position, 3);
  B4Result second = b4(table, {'q'}, 0, first.position);
  EXPECT_EQ(second.code, 2u);
  EXPECT_EQ(second.position, 5);
  EXPECT_EQ(b4(table, {'q'}, 0, second.position).code, 254u);
}

}  // namespace
