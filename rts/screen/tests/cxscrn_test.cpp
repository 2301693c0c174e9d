// The screen and keyboard call-by-number routines against the headless console module: what the
// image, the device and the program records hold afterwards and what the module was asked. The
// program-mode takeover runs in kit programs (KITKBD) calling one another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kitkbd.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cbscrn.h"
#include "rts/screen/cxscrn.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shkbd.h"
#include "rts/screen/shroute.h"
#include "screen_fixture.h"

namespace {

// What KBDP (0) and KBDQ (1) do when run.
std::array<std::function<int32_t(ProgramFrame*)>, 2> g_body;

// The bodies are looked up by program number, 0 for KBDP and 1 for KBDQ. A program whose body is
// empty, or whose number is 2 or more, just returns 0.
int32_t dispatch(int program, uint8_t*, uint8_t*, ProgramFrame* frame) {
  return program < 2 && g_body[program] ? g_body[program](frame) : 0;
}

// A cell block of x"B7" and x"B8".
std::array<uint8_t, 6> cell_block(uint16_t count, uint16_t screen_position, uint16_t buffer_position) {
  // Three two-byte big-endian fields: cell_block(3, 81, 2) gives 00 03 00 51 00 02. Both positions
  // count from 1, so screen position 81 on an 80-column screen is the first cell of row 1.
  std::array<uint8_t, 6> b{};
  rt_put_be16(b.data(), count);
  rt_put_be16(b.data() + 2, screen_position);
  rt_put_be16(b.data() + 4, buffer_position);
  return b;
}

// Fixture for the routines called directly. A test calls start() first, as the image and record it
// looks at belong to the started terminal, and calls program() only when it needs a current
// program on the call chain. State outside the fixture (COBPATH, the S switch byte, the chain
// head) is set back in TearDown.
class CxScrnTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    HeadlessScreenTest::SetUp();
    // Bodies left by an earlier test capture that test's locals by reference, so they must be gone
    // before a kit program can run again.
    g_body = {};
    switches_ = rt_config_block.letter_switches['S' - 'A'];
  }
  void TearDown() override {
    rt_config_block.letter_switches['S' - 'A'] = switches_;
    // program() leaves the chain head pointing at frame_, a member of this fixture. It is cleared
    // before the base class tears down, so nothing there walks into a frame about to be destroyed;
    // a thread context that is no longer usable is left alone.
    if (rt_thread_context_usable()) xe_call_state(ctx)->chain_head = nullptr;
    HeadlessScreenTest::TearDown();
    unsetenv("COBPATH");
  }

  // The size has to be given to the console module before the terminal starts, because the start
  // takes it from there. The calls made by the start are then dropped, so a test sees only its
  // own.
  void start(uint32_t lines = 25, uint32_t columns = 80) {
    conm.set_size(lines, columns);
    sh_terminal_start();
    forget_calls();
  }
  void forget_calls() {
    // The size is read before the reset and given back after it, so that clearing the log does not
    // also change the screen size the module reports.
    const uint32_t lines = record()->screen_lines, columns = record()->screen_columns;
    conm.reset();
    conm.set_size(lines, columns);
  }

  // The caller becomes an active program with this write mode and screen-attribute word.
  void program(uint8_t mode, uint32_t attribute) {
    // The write mode and attribute go into the record, the record into the frame, and the frame
    // becomes the head of the call chain, where the routines look for the current program. Calling
    // it again replaces the settings of the same program.
    program_.screen_mode = mode;
    program_.screen_attribute = attribute;
    frame_.record = &program_;
    frame_.ctx = ctx;
    xe_call_state(ctx)->chain_head = &frame_;
  }

  // The attribute table is read under the console hold. Tests compare the words found here rather
  // than the indices, so an answered index passes whenever it stands for the right word.
  uint32_t table_word(uint8_t index) {
    ShConsoleHold hold(ctx);
    return shattr_prepare(ctx, false)->words[index];
  }
  // Rows and columns count from 0 here: cell(1, 0) is 80 on an 80-column image, which a cell block
  // names as position 81.
  uint32_t cell(uint32_t row, uint32_t column) const { return row * image_columns() + column; }
  uint32_t image_columns() const { return sh_current(ctx)->current->columns; }
  std::string text(uint32_t first, uint32_t count) {
    return std::string(reinterpret_cast<const char*>(image()->characters) + first, count);
  }
  void put_text(uint32_t first, const std::string& s) {
    std::memcpy(image()->characters + first, s.data(), s.size());
  }
  // The show calls (console slot 9) made since the log was cleared.
  std::vector<ConmCall> shows() {
    // Arguments the tests rely on: 0 is the first cell counted from 0, 1 the number of cells, 2
    // and 3 the cursor's column and row, and 4 the mode.
    std::vector<ConmCall> v;
    for (const ConmCall& c : conm.log()) {
      if (c.slot == 9) v.push_back(c);
    }
    return v;
  }

  int32_t a7(uint8_t function, uint8_t* block) { return _zKiD7A7(&function, block); }

  // The record and frame are members rather than locals of program(), since the call chain keeps
  // pointing at them after that method returns.
  ProgramRecord program_{};
  ProgramFrame frame_{};
  uint8_t switches_ = 0;
};

// ---- x"A7" -------------------------------------------------------------------------------------

// Functions whose whole effect shows in the parameter block they answer.
TEST_F(CxScrnTest, A7AnswersInTheBlock) {
  start(30, 100);
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, std::array<uint8_t, 4>>> before;  // functions run first
    uint8_t function;
    std::array<uint8_t, 4> in, out;
  } cases[] = {
      {"2 does nothing", {}, 2, {9, 8, 7, 6}, {9, 8, 7, 6}},
      {"25 answers 17", {}, 25, {0, 1, 2, 3}, {17, 1, 2, 3}},
      {"8: the screen's corners", {}, 8, {9, 9, 9, 9}, {0, 0, 29, 99}},
      {"14 with 20, then 11", {{14, {20, 0, 0, 0}}}, 11, {5, 0, 0, 0}, {20, 0, 0, 0}},
      {"14 with 0, then 11", {{14, {20, 0, 0, 0}}, {14, {0, 0, 0, 0}}}, 11, {5, 0, 0, 0}, {0, 0, 0, 0}},
      {"14 past the screen: the region ends on the last line", {{14, {200, 0, 0, 0}}}, 11, {5, 0, 0, 0},
       {29, 0, 0, 0}},
      {"10: the cursor", {}, 10, {0, 0, 7, 7}, {4, 12, 7, 7}},
  };
  // The cursor is set once, before the loop, and read by the last case, so the functions run
  // before it must leave the cursor where it is.
  image()->cursor_row = 4;
  image()->cursor_column = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The binding copies each pair. The case itself is const, while a routine may write its answer
    // into the block it is given.
    for (auto [function, block] : c.before) EXPECT_EQ(a7(function, block.data()), 0);
    forget_calls();
    std::array<uint8_t, 4> block = c.in;
    EXPECT_EQ(a7(c.function, block.data()), 0);
    EXPECT_EQ(block, c.out);
    EXPECT_TRUE(conm.log().empty()) << "nothing reaches the console";
  }
}

TEST_F(CxScrnTest, A7PassesTheBlockToConsoleOperations) {
  start();
  const struct {
    uint8_t function;
    int32_t slot;
  } cases[] = {{17, 13}, {22, 14}, {23, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.function});
    forget_calls();
    uint8_t block[8] = {};
    EXPECT_EQ(a7(c.function, block), 0);
    const std::vector<ConmCall> calls = conm.log();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, c.slot);
    // The logged argument is compared as an address: the console must get the caller's own block,
    // not a copy, so that it can answer in it.
    EXPECT_EQ(calls[0].args, std::vector<intptr_t>{reinterpret_cast<intptr_t>(block)});
  }
}

// Function 18: bit 0x20 of the S switch byte, the other bits kept, then console operation 17.
TEST_F(CxScrnTest, A7Function18SetsTheSwitchBitThenTellsTheConsole) {
  start();
  // This is the process-wide switch byte, not a copy, so each case changes it for real; TearDown
  // puts the saved value back.
  uint8_t& s = rt_config_block.letter_switches['S' - 'A'];
  const struct {
    // Any nonzero p0 sets the bit, as 0xFF does. 0x01 with 1 becomes 0x01 | 0x20 = 0x21, and 0x21
    // with 0 goes back to 0x01.
    uint8_t before, p0, after;
  } cases[] = {{0x01, 1, 0x21}, {0x21, 0, 0x01}, {0x20, 0, 0x00}, {0x00, 0xFF, 0x20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.before} << " with " << int{c.p0});
    s = c.before;
    forget_calls();
    uint8_t block[1] = {c.p0};
    EXPECT_EQ(a7(18, block), 0);
    EXPECT_EQ(s, c.after);
    EXPECT_EQ(conm.slots(), std::vector<int32_t>{17});
  }
}

// The current program's screen-attribute word: 27 from the block's bytes, 7 from an index, and 6
// answers an index of the word.
TEST_F(CxScrnTest, A7SetsAndReadsTheProgramsAttributeWord) {
  start();
  program(0, 0);
  // Bytes 1 to 3 become the three high bytes of the word in that order, which gives 0x11223300.
  // Byte 0 and the low byte of the word are both 0 here.
  uint8_t bytes[4] = {0x00, 0x11, 0x22, 0x33};
  EXPECT_EQ(a7(27, bytes), 0);
  EXPECT_EQ(program_.screen_attribute, 0x11223300u);

  uint8_t index[1] = {0x1E};
  EXPECT_EQ(a7(7, index), 0);
  EXPECT_EQ(program_.screen_attribute, table_word(0x1E));
  uint8_t answer[1] = {0};
  EXPECT_EQ(a7(6, answer), 0);
  // The answered index is turned back into a word before comparing, since another index than 0x1E
  // with the same word would be just as right.
  EXPECT_EQ(table_word(answer[0]), program_.screen_attribute);
}

// A frame filled before its program's first entry made the record does not hold it yet: the
// program's record is then its header's.
TEST_F(CxScrnTest, A7FindsTheProgramsRecordThroughItsHeader) {
  start();
  program(0, 0);
  ProgramHeader header{};
  header.record = &program_;
  frame_.header = &header;
  // With the frame's own pointer null, the header is the one way left to the record. Functions 27,
  // 7 and 16 are each tried, as writing and reading must both find it.
  frame_.record = nullptr;
  uint8_t bytes[4] = {0x00, 0x44, 0x55, 0x66};
  EXPECT_EQ(a7(27, bytes), 0);
  EXPECT_EQ(program_.screen_attribute, 0x44556600u);
  uint8_t index[1] = {0x1E};
  EXPECT_EQ(a7(7, index), 0);
  EXPECT_EQ(program_.screen_attribute, table_word(0x1E));
  program_.screen_mode = 1;
  uint8_t flags = 0;
  EXPECT_EQ(a7(16, &flags), 0);
  EXPECT_EQ(flags, 0x01) << "function 16 reads the same record";
}

// Functions 0, 1 and 3 give the cells of row p0 from column p1 up to p2 an attribute.
TEST_F(CxScrnTest, A7FillsARunOfARowWithAnAttribute) {
  start();
  const uint32_t kProgramWord = 0x84000012u;
  const struct {
    uint8_t function;
    uint8_t index;
    bool program_word;
  } cases[] = {{0, 0, false}, {1, 0, true}, {3, 0x4F, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.function});
    // The chain is emptied first, so that the expected word is worked out with no current program;
    // program() below puts one back before the call.
    xe_call_state(ctx)->chain_head = nullptr;
    // A word that differs from the expected ones, so that a cell written by mistake shows up and
    // an untouched one keeps it.
    const uint32_t marker = 0x5A5A5A5Au;
    std::fill(image()->attributes, image()->attributes + record()->cells, marker);
    // Function 0 uses the screen's own attribute and function 1 the program's word, both whatever
    // the index byte says; function 3 looks up the index in p3.
    const uint32_t expected = c.function == 0   ? record()->own_attribute
                              : c.program_word ? kProgramWord
                                               : table_word(c.index);
    program(0, kProgramWord);
    // Row 2 from column 3 up to but not including 6, so columns 3, 4 and 5 change while 2 and 6
    // keep the marker.
    uint8_t block[4] = {2, 3, 6, c.index};
    EXPECT_EQ(a7(c.function, block), 0);
    for (uint32_t column = 0; column < 10; ++column) {
      const bool inside = column >= 3 && column < 6;
      EXPECT_EQ(image()->attributes[cell(2, column)], inside ? expected : marker) << "column " << column;
    }
    EXPECT_EQ(image()->attributes[cell(1, 4)], marker);
    EXPECT_EQ(image()->attributes[cell(3, 4)], marker);
  }
}

TEST_F(CxScrnTest, A7ScrollsLinesUpAndDown) {
  start();
  const struct {
    uint8_t function;
    std::array<std::string, 4> lines;
  } cases[] = {
      {4, {"bbb", "ccc", "   ", "ddd"}},
      {5, {"   ", "aaa", "bbb", "ddd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.function});
    const char* fill[] = {"aaa", "bbb", "ccc", "ddd"};
    for (uint32_t line = 0; line < 4; ++line) put_text(cell(line, 0), fill[line]);
    uint8_t block[3] = {0, 2, 1};  // lines 0 to 2 by one line
    EXPECT_EQ(a7(c.function, block), 0);
    for (uint32_t line = 0; line < 4; ++line) EXPECT_EQ(text(cell(line, 0), 3), c.lines[line]) << "line " << line;
  }
}

TEST_F(CxScrnTest, A7SystemAttributesRoundTrip) {
  start();
  uint8_t set[16];
  // Sixteen different values, 0x70 to 0x7F, so that a byte dropped or put in the wrong place shows
  // in the comparison.
  for (int i = 0; i < 16; ++i) set[i] = static_cast<uint8_t>(0x70 + i);
  EXPECT_EQ(a7(21, set), 0);
  uint8_t got[16] = {};
  EXPECT_EQ(a7(20, got), 0);
  EXPECT_EQ(std::memcmp(got, set, sizeof set), 0);
}

// Function 9 resizes the primary image within its room; a size beyond it is refused.
TEST_F(CxScrnTest, A7Function9SetsTheScreenSize) {
  start();
  // The cases build on each other. 201 lines by 255 columns is refused and leaves the 20 by 40 set
  // before it, and the last case shows that a reduced screen can grow back to 25 by 80.
  const struct {
    uint8_t lines_less_1, columns_less_1;
    uint8_t want_line, want_column;
  } cases[] = {{19, 39, 19, 39}, {200, 254, 19, 39}, {24, 79, 24, 79}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.lines_less_1} << "," << int{c.columns_less_1});
    uint8_t block[4] = {0, 0, c.lines_less_1, c.columns_less_1};
    EXPECT_EQ(a7(9, block), 0);
    uint8_t line = 0, column = 0;
    EXPECT_EQ(_zKiD7E3(&line, &column), 0);
    EXPECT_EQ(line, c.want_line);
    EXPECT_EQ(column, c.want_column);
  }
}

TEST_F(CxScrnTest, A7FunctionsOutsideTheTableAreError164) {
  start();
  // 26 is a gap between the valid functions 25 and 27, so a check against the highest number alone
  // would not catch it.
  for (uint8_t function : {uint8_t{26}, uint8_t{28}, uint8_t{255}}) {
    SCOPED_TRACE(int{function});
    // The error ends the process, so the call runs in a child whose exit code and error text are
    // checked. The pattern uses (.|\n)* to let the routine's name stand on a later line than the
    // number.
    EXPECT_EXIT(
        {
          uint8_t block[4] = {};
          a7(function, block);
        },
        testing::ExitedWithCode(32), "164(.|\n)*A7");
  }
}

// ---- The program-mode step (x"A7" function 16) -------------------------------------------------

class ModeBitsTest : public CxScrnTest {
 protected:
  void SetUp() override {
    CxScrnTest::SetUp();
    // KITKBD is given the address of a variable holding the function pointer, not the function
    // itself. This call must come before KBDP or KBDQ runs, as their bodies are reached through
    // dispatch.
    KitKbdProc proc = dispatch;
    void* argv[1] = {&proc};
    ASSERT_EQ(cobcall("KITKBD", 1, argv), 0);
  }
  // KBDP, with these settings, calls KBDQ, whose body runs inside.
  void p_calls_q(uint8_t mode, uint32_t attribute, const KeyboardSettings* settings,
                 std::function<void(ProgramFrame*)> q_body) {
    // The body copies the settings pointer, not the settings, so they must live until the call
    // below returns. The calls nest: KBDP fills its record first and then calls KBDQ, which
    // therefore finds those values in its caller.
    g_body[0] = [=, this](ProgramFrame* frame) {
      p_record_ = frame->record;
      frame->record->screen_mode = mode;
      frame->record->screen_attribute = attribute;
      // Without settings the caller's record is left without a settings block being asked for,
      // which is the case of a caller that has none to hand on.
      if (settings) *sh_kbd_settings(frame->record) = *settings;
      return cobcall("KBDQ", 0, nullptr);
    };
    g_body[1] = [=, this](ProgramFrame* frame) {
      q_record_ = frame->record;
      q_body(frame);
      return 0;
    };
    // KBDP returns what KBDQ returned, so this covers both calls. A failure here leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(cobcall("KBDP", 0, nullptr), 0);
  }
  // Set when the bodies run and read after the programs have returned; null means that the body
  // never ran.
  ProgramRecord* p_record_ = nullptr;
  ProgramRecord* q_record_ = nullptr;
};

TEST_F(ModeBitsTest, WithBit3TheCalledProgramTakesItsCallersSettings) {
  uint8_t keys[] = {0, 1, 'a', 0};
  const KeyboardSettings settings{keys, 7, 0x30, 0};
  uint8_t flags = kA7ModeInherit;
  p_calls_q(1, 0x12345678u, &settings, [&](ProgramFrame*) { EXPECT_EQ(a7(16, &flags), 0); });
  ASSERT_NE(q_record_, nullptr);
  EXPECT_EQ(q_record_->screen_mode, 1);
  EXPECT_EQ(q_record_->screen_attribute, 0x12345678u);
  ASSERT_NE(q_record_->keyboard_settings, nullptr);
  EXPECT_NE(q_record_->keyboard_settings, p_record_->keyboard_settings) << "a copy of its own";
  // The settings block is copied but not the key list it points to, so both programs share one
  // list, which must outlive them both.
  EXPECT_EQ(q_record_->keyboard_settings->function_keys, keys);
  EXPECT_EQ(q_record_->keyboard_settings->kbd_table, 7);
  EXPECT_EQ(q_record_->keyboard_settings->state, 0x30);
  EXPECT_EQ(flags, kA7ModeInherit);
}

TEST_F(ModeBitsTest, ACallerWithoutSettingsClearsTheCalledProgramsOwn) {
  uint8_t flags = kA7ModeInherit;
  uint8_t keys[] = {0, 0};
  // The called program first gets settings of its own. Its block must survive the takeover with
  // its contents cleared, while the attribute word 5 still comes from the caller.
  p_calls_q(0, 5, nullptr, [&](ProgramFrame* frame) {
    *sh_kbd_settings(frame->record) = KeyboardSettings{keys, 3, 0x10, 0};
    a7(16, &flags);
  });
  ASSERT_NE(q_record_->keyboard_settings, nullptr);
  EXPECT_EQ(q_record_->keyboard_settings->function_keys, nullptr);
  EXPECT_EQ(q_record_->keyboard_settings->kbd_table, 0);
  EXPECT_EQ(q_record_->screen_attribute, 5u);
}

// The called program's settings block is made under its header monitor. Without memory for it
// the run-time error re-initialises the monitors and, with a server module that handles errors,
// unwinds to the server run's base through the hold: the hold must leave the monitor it no
// longer holds alone. The heap is full only until the server hears of the error, so that the
// report has room for its text.
int unwind_at_the_end(ThreadContext* ctx, int phase, SvErrorUnwind unwind) {
  // Phase 1 lifts the heap limit so that the error text can be built, and phase 3 starts the
  // unwind, which reaches the test as RtUnwind. In the other phases it just returns 1.
  if (phase == 1) mm_set_limit(0);
  if (phase == 3) unwind(ctx);
  return 1;
}

TEST_F(ModeBitsTest, NoMemoryForTheCopiedSettingsIsError105AndUnwinds) {
  uint8_t keys[] = {0, 1, 'a', 0};
  const KeyboardSettings settings{keys, 7, 0x30, 0};
  EXPECT_EXIT(
      {
        static SvThreadArea server{};
        server.error_callback = unwind_at_the_end;
        rt_context_slot(ctx, kSlotSv) = &server;
        xe_call_state(ctx)->mode_bits |= kModeServerErrors;
        uint8_t flags = kA7ModeInherit;
        try {
          // The exit code tells how far the child came: 97 if there is no header monitor, 96 if
          // function 16 returned, 95 if the program calls returned without an unwind, and 0 only
          // from the catch block.
          p_calls_q(1, 0, &settings, [&](ProgramFrame* frame) {
            if (!frame->header->monitor) _exit(97);  // the case needs a monitor to hold
            // The limit is set only now, with both programs already running, so that the first
            // request to fail is the one for the copied settings.
            mm_set_limit(1);
            a7(16, &flags);
            _exit(96);
          });
        } catch (const RtUnwind& u) {
          std::fprintf(stderr, "unwound to base %d\n", static_cast<int>(u.base));
          std::fflush(stderr);
          _exit(0);
        }
        _exit(95);
      },
      testing::ExitedWithCode(0), "error code: 105(.|\n)*unwound to base 4");
}

// Without bit 3, flag bit 0 reports the current program's write mode; the other bits stay.
TEST_F(ModeBitsTest, WithoutBit3TheFlagsReportTheWriteMode) {
  const struct {
    // Only bit 0 of the mode counts: mode 3 turns 0xF0 into 0xF1, and mode 2 turns 0x05 into 0x04.
    // None of the flag values has bit 3 (0x08) set, which would ask for the takeover instead.
    uint8_t q_mode, flags, want;
  } cases[] = {{1, 0x00, 0x01}, {0, 0x01, 0x00}, {3, 0xF0, 0xF1}, {2, 0x05, 0x04}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.q_mode} << " " << int{c.flags});
    uint8_t flags = c.flags;
    p_calls_q(1, 0, nullptr, [&](ProgramFrame* frame) {
      frame->record->screen_mode = c.q_mode;
      a7(16, &flags);
    });
    EXPECT_EQ(flags, c.want);
    EXPECT_EQ(q_record_->screen_mode, c.q_mode) << "nothing taken over";
  }
}

// The outermost program has no caller to take from.
TEST_F(ModeBitsTest, TheOutermostProgramKeepsItsOwn) {
  uint8_t flags = kA7ModeInherit;
  ProgramRecord* record = nullptr;
  g_body[0] = [&](ProgramFrame* frame) {
    record = frame->record;
    // Both values are nonzero, so a takeover that cleared them for want of a caller would show.
    record->screen_mode = 1;
    record->screen_attribute = 9;
    a7(16, &flags);
    return 0;
  };
  ASSERT_EQ(cobcall("KBDP", 0, nullptr), 0);
  EXPECT_EQ(record->screen_mode, 1);
  EXPECT_EQ(record->screen_attribute, 9u);
}

// ---- x"B7" and x"B8" ---------------------------------------------------------------------------

TEST_F(CxScrnTest, B7MovesTheBlocksRunFromTheBufferPosition) {
  start();
  uint8_t buffer[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  uint8_t type = kScrWriteChars;
  // Three characters from buffer position 2, which is 'b', go to screen position 81, which is row
  // 1, column 0. The checks on both sides, a space after "bcd" and one in cell 79, catch a
  // position that is off by one.
  auto block = cell_block(3, 81, 2);
  EXPECT_EQ(_zKiD7B7(&type, block.data(), buffer), 0);
  EXPECT_EQ(text(cell(1, 0), 4), "bcd ");
  EXPECT_EQ(text(cell(0, 79), 1), " ");

  uint8_t read[6] = {'.', '.', '.', '.', '.', '.'};
  type = kScrReadChars;
  // Position 82 holds 'c', and buffer position 4 is read[3], so "cd" lands in read[3] and read[4]
  // and the other dots stay.
  block = cell_block(2, 82, 4);
  EXPECT_EQ(_zKiD7B7(&type, block.data(), read), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 6), "...cd.");

  block = cell_block(3, 0, 1);  // no cell 0
  EXPECT_EQ(_zKiD7B7(&type, block.data(), read), -1);
}

TEST_F(CxScrnTest, B7UnknownTypeIsError164) {
  start();
  const auto block = cell_block(1, 1, 1);
  EXPECT_EXIT(
      {
        uint8_t type = 10;
        uint8_t buffer[4] = {};
        _zKiD7B7(&type, block.data(), buffer);
      },
      testing::ExitedWithCode(32), "164(.|\n)*B7");
}

// Type 2 exchanges characters and attribute indices between the cells and the buffers; types 1
// and 2 show the run with mode 0.
TEST_F(CxScrnTest, B8ReadsWritesAndSwaps) {
  start();
  const uint8_t kOld = 0x07, kNew = 0x4F;
  // If both indices gave the same word, the exchange of attributes could not be seen, so the test
  // stops here.
  ASSERT_NE(table_word(kOld), table_word(kNew));
  put_text(cell(1, 0), "xyz");
  std::fill(image()->attributes + cell(1, 0), image()->attributes + cell(1, 3), table_word(kOld));
  const auto block = cell_block(3, 81, 2);

  uint8_t type = 2;
  // Buffer position 2 is element 1. The outer elements are guards that must stay as they are,
  // since only three are exchanged.
  uint8_t characters[] = {'-', 'A', 'B', 'C', '-'};
  uint8_t attributes[] = {0, kNew, kNew, kNew, 0};
  EXPECT_EQ(_zKiD7B8(&type, block.data(), characters, attributes), 0);
  EXPECT_EQ(text(cell(1, 0), 3), "ABC");
  for (uint32_t column = 0; column < 3; ++column) {
    EXPECT_EQ(image()->attributes[cell(1, column)], table_word(kNew));
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(characters), 5), "-xyz-");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(table_word(attributes[i]), table_word(kOld)) << i;
  EXPECT_EQ(attributes[0], 0);
  EXPECT_EQ(attributes[4], 0);
  std::vector<ConmCall> s = shows();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].args[0], static_cast<intptr_t>(cell(1, 0)));
  EXPECT_EQ(s[0].args[1], 3);
  EXPECT_EQ(s[0].args[4], 0) << "mode 0";

  type = 0;
  uint8_t read_characters[5] = {}, read_attributes[5] = {};
  EXPECT_EQ(_zKiD7B8(&type, block.data(), read_characters, read_attributes), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read_characters) + 1, 3), "ABC");
  EXPECT_EQ(table_word(read_attributes[2]), table_word(kNew));

  type = 1;
  uint8_t write_characters[] = {'p', 'q', 'r', 's'};
  uint8_t write_attributes[] = {kOld, kOld, kOld, kOld};
  // Position 1999 of 2000 leaves cells 1998 and 1999. The block asks for 10 while the buffers hold
  // 4, so the count must be cut before the buffers are read.
  const auto cut = cell_block(10, 25 * 80 - 1, 1);  // two cells are left
  forget_calls();
  EXPECT_EQ(_zKiD7B8(&type, cut.data(), write_characters, write_attributes), 0);
  EXPECT_EQ(text(25 * 80 - 2, 2), "pq");
  s = shows();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].args[1], 2) << "cut to the cells left";
  EXPECT_EQ(s[0].args[4], 0);
}

TEST_F(CxScrnTest, B8UnknownTypeIsError164NamingB8) {
  start();
  const auto block = cell_block(1, 1, 1);
  EXPECT_EXIT(
      {
        uint8_t type = 3;
        uint8_t characters[1] = {};
        uint8_t attributes[1] = {};
        _zKiD7B8(&type, block.data(), characters, attributes);
      },
      testing::ExitedWithCode(32), "164(.|\n)*B8");
}

// ---- x"B2", x"E3", x"E4" -----------------------------------------------------------------------

TEST_F(CxScrnTest, B2NarrowsTheScreenInUse) {
  start();
  // Each pair is the last line and column counted from 0. If either is too large both are refused:
  // 30, 30 leaves 9, 39 although column 30 alone would fit. The limit is the real screen, not the
  // narrowed one, so the last case can widen it again.
  const struct {
    uint8_t line, column;
    uint8_t want_line, want_column;
  } cases[] = {
      {25, 79, 24, 79},  // 26 lines: larger than the screen
      {24, 80, 24, 79},
      {9, 39, 9, 39},
      {30, 30, 9, 39},
      {24, 79, 24, 79},  // back to the whole screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.line} << "," << int{c.column});
    // The routine answers 0 for a refused size too, so the outcome has to be read back through
    // x"E3".
    EXPECT_EQ(_zKiD7B2(&c.line, &c.column), 0);
    uint8_t line = 0, column = 0;
    EXPECT_EQ(_zKiD7E3(&line, &column), 0);
    EXPECT_EQ(line, c.want_line);
    EXPECT_EQ(column, c.want_column);
    EXPECT_EQ(image()->scroll_bottom, c.want_line);
    // The cell count follows the size in use: 9, 39 gives 10 * 40 = 400 cells.
    EXPECT_EQ(record()->cells, (c.want_line + 1u) * (c.want_column + 1u));
  }
}

// The cells become spaces with the program's attribute, or with system attribute 11 when the
// program keeps attributes; the cursor stays.
TEST_F(CxScrnTest, E4ClearsTheScreen) {
  start();
  uint8_t system[16] = {};
  // System attribute 11 counts from 1, so it is element 10.
  system[10] = 0x4F;
  ASSERT_EQ(a7(21, system), 0);
  const uint32_t kDefault = 0x80000011u;
  ASSERT_NE(table_word(0x4F), kDefault);
  const struct {
    uint8_t write_mode;
    uint32_t want;
  } cases[] = {{1, table_word(0x4F)}, {0, kDefault}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.write_mode});
    put_text(cell(3, 3), "text");
    image()->cursor_row = 5;
    image()->cursor_column = 6;
    program(c.write_mode, kDefault);
    forget_calls();
    EXPECT_EQ(_zKiD7E4(), 0);
    const uint32_t cells = record()->cells;
    EXPECT_EQ(text(0, cells), std::string(cells, ' '));
    // Stops at the first wrong cell, where an EXPECT could report 2000 of them.
    for (uint32_t n = 0; n < cells; ++n) ASSERT_EQ(image()->attributes[n], c.want) << "cell " << n;
    EXPECT_EQ(image()->cursor_row, 5);
    EXPECT_EQ(image()->cursor_column, 6);
    const std::vector<ConmCall> s = shows();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].args, (std::vector<intptr_t>{0, static_cast<intptr_t>(cells), 6, 5, 1})) << "the whole screen, mode 1";
  }
}

// ---- Keyboard and character routines -----------------------------------------------------------

TEST_F(CxScrnTest, D8StoresTheTranslatedKeyByte) {
  start();
  // The key value carries the character in its high byte and the scan code in its low byte.
  conm.push_key(('q' << 8) | 0x10);
  uint8_t key = 0;
  EXPECT_EQ(_zKiD7D8(&key), 0);
  EXPECT_EQ(key, 'q');
  bool translated = false;
  // Reading a key makes other console calls too, so the log is searched for this one rather than
  // compared as a whole.
  for (const ConmCall& c : conm.log()) translated |= c.slot == 25 && c.args == std::vector<intptr_t>{'q'};
  EXPECT_TRUE(translated) << "console operation 25 asked with the key byte";

  // A value no key gave, to show that the byte is left untouched when there is nothing to read.
  key = 0x55;
  EXPECT_EQ(_zKiD7D8(&key), -1) << "no key";
  EXPECT_EQ(key, 0x55);
}

TEST_F(CxScrnTest, KeyReadsAndStatus) {
  start();
  using Read = int32_t (*)(uint8_t*);
  // A key without a character takes two reads: the first gives 0, the second the scan code. The
  // status is 1 between them and 0 after, so nothing is left waiting when the second routine takes
  // its turn.
  for (Read read : {&_zKiD781, &_zKiD783}) {
    conm.push_key((0 << 8) | 0x3B);  // F1: 0, then its scan code
    uint8_t key = 0xFF;
    EXPECT_EQ(read(&key), 0);
    EXPECT_EQ(key, 0);
    uint8_t status = 0;
    EXPECT_EQ(_zKiD7D9(&status), 0);
    EXPECT_EQ(status, 1) << "the scan code waits";
    EXPECT_EQ(read(&key), 0);
    EXPECT_EQ(key, 0x3B);
    EXPECT_EQ(_zKiD7D9(&status), 0);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(CxScrnTest, CharacterWritesAndBeep) {
  start();
  using Write = int32_t (*)(const uint8_t*);
  image()->cursor_row = 2;
  image()->cursor_column = 0;
  // Both routines write at the cursor and move it on, so X goes to column 0, Y to column 1, and
  // the cursor ends at column 2.
  for (Write write : {&_zKiD782, &_zKiD7D7}) {
    const uint8_t character = write == &_zKiD782 ? 'X' : 'Y';
    EXPECT_EQ(write(&character), 0);
  }
  EXPECT_EQ(text(cell(2, 0), 3), "XY ");
  EXPECT_EQ(image()->cursor_column, 2);
  // The writes have reached the console too, so the log is cleared to leave the beep's call, slot
  // 12, as the only one.
  forget_calls();
  EXPECT_EQ(_zKiD7E5(), 0);
  EXPECT_EQ(conm.slots(), std::vector<int32_t>{12});
}

}  // namespace
