// The COBOL screen and keyboard routines, the transfer engine, the cursor accessors and the
// drawing-character routines, against the headless console module: what the image and the device
// hold afterwards, what the module was asked (call log) and what the routines answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "conmtest.h"
#include "screen_fixture.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"
#include "rts/screen/cbscrn.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shcursor.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

namespace {

// Runs the routines on a real terminal record whose device is simulated, and compares three views
// of each result: the record's image, the cells the device holds and the log of console calls. A
// test calls start() to fix the size, open the terminal and empty the log, then often clears the
// log again so that only the call under test is counted. Logged calls of slot 9 carry first cell,
// cell count, column, row and mode. Several case tables run on one screen without a reset, so the
// order of their rows matters.
constexpr int32_t kEnter = (13 << 8) | 0x1C;

// Holds the row and column bytes the routines take by address. In at(2, 0).p() the temporary lives
// until the end of the full call expression, so the pointer may be passed on but not stored.
struct Pos {
  uint8_t bytes[2];
  const uint8_t* p() const { return bytes; }
};
Pos at(uint8_t row, uint8_t column) { return Pos{{row, column}}; }

// A two-byte length, high byte first: 6000 is held as 0x17, 0x70. It is writable because the
// routines hand the cut length back in it, which value() then reads. len() keeps the low 16 bits
// only.
struct Len {
  uint8_t bytes[2];
  uint8_t* p() { return bytes; }
  uint32_t value() const { return (uint32_t{bytes[0]} << 8) | bytes[1]; }
};
Len len(uint32_t n) { return Len{{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}}; }

const uint8_t* u8(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

class CbScrnTest : public HeadlessScreenTest {
 protected:
  // Puts back what tests change outside the fixture: the read-back switch, the memory limit and
  // the program chain. The chain head may point at frame_, a member of this object, so it is
  // cleared before the object goes away. The context check comes first because the chain is
  // reached through the thread context.
  void TearDown() override {
    sh_device_readback.store(1);
    mm_set_limit(0);
    if (rt_thread_context_usable()) xe_call_state(ctx)->chain_head = nullptr;
    HeadlessScreenTest::TearDown();
  }

  // Starts the screen at the module's size and forgets the calls so far.
  void start(uint32_t lines = 25, uint32_t columns = 80) {
    // The size is set before the terminal starts, so that the record is opened with these lines
    // and columns.
    conm.set_size(lines, columns);
    sh_terminal_start();
    clear_log();
  }
  void clear_log() {
    // Taken from the record before the module is reset and given back to it afterwards, so module
    // and record still agree on the size when a test goes on after clearing the log.
    const uint32_t lines = record()->screen_lines, columns = record()->screen_columns;
    conm.reset();
    conm.set_size(lines, columns);
  }
  // Cells count row by row from 0: with 80 columns, row 2 column 0 is cell 160 and row 24 column
  // 79 is cell 1999, the last of a 25 by 80 screen.
  uint32_t cell(uint32_t row, uint32_t column) { return row * image()->columns + column; }

  // The word of an attribute index in the screen's table.
  uint32_t word(uint8_t index) {
    // Also taken when the caller already holds the console lock, as in TransferTypes, so this
    // relies on the hold nesting on one thread.
    ShConsoleHold hold(ctx);
    return shattr_prepare(ctx, false)->words[index];
  }

  // Makes the caller an active program whose record gives the write mode and default attribute.
  void program(uint8_t write_mode, uint32_t default_attribute) {
    record_.screen_mode = write_mode;
    record_.screen_attribute = default_attribute;
    frame_.record = &record_;
    frame_.ctx = ctx;
    xe_call_state(ctx)->chain_head = &frame_;
  }

  std::string text(uint32_t first, uint32_t count) {
    return std::string(reinterpret_cast<char*>(image()->characters) + first, count);
  }
  // Reads the cells back from the console module, not from the image, so a change that was made in
  // the image but not shown on the device is noticed.
  std::string device_text(uint32_t first, uint32_t count) {
    std::string s;
    for (uint32_t n = first; n < first + count; ++n) {
      uint8_t c = 0;
      uint32_t a = 0;
      conm.cell(record(), n, &c, &a);
      s += static_cast<char>(c);
    }
    return s;
  }
  uint32_t device_attribute(uint32_t n) {
    uint8_t c = 0;
    uint32_t a = 0;
    conm.cell(record(), n, &c, &a);
    return a;
  }
  // Every character and attribute word of the image.
  std::vector<uint32_t> snapshot() {
    // Character and attribute of a cell stand next to each other, so a 25 by 80 screen gives 4000
    // entries and one comparison covers both.
    std::vector<uint32_t> v;
    for (uint32_t n = 0; n < record()->cells; ++n) {
      v.push_back(image()->characters[n]);
      v.push_back(image()->attributes[n]);
    }
    return v;
  }
  int count_slot(int32_t slot) {
    int n = 0;
    for (int32_t s : conm.slots()) n += s == slot;
    return n;
  }

  ProgramRecord record_{};
  ProgramFrame frame_{};
};

// ---- Cursor ------------------------------------------------------------------------------------

TEST_F(CbScrnTest, CursorSetCutsToTheScreenAndHides) {
  start();
  struct Case {
    int32_t row, column;
    uint8_t shown, want_row, want_column;
  } cases[] = {
      {100, 5, 1, 24, 5},
      {3, 200, 1, 3, 79},
      {24, 79, 1, 24, 79},
      {255, 255, 0, 24, 79},  // hidden: the position stays
  };
  // The rows build on each other: the hiding case expects 24, 79 because the case before it left
  // the cursor there. Positions too large are cut, 100 to row 24 and 200 to column 79, not
  // refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    clear_log();
    {
      ShConsoleHold hold(ctx);
      sh_cursor_set(ctx, c.row, c.column);
      EXPECT_EQ(sh_cursor_row(ctx), c.want_row);
      EXPECT_EQ(sh_cursor_col(ctx), c.want_column);
    }
    EXPECT_EQ(image()->cursor_shown, c.shown);
    const std::vector<ConmCall> calls = conm.log();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 9);
    // A cell count of 0 means that no cells are shown and only the cursor is placed, at the cut
    // position even when it is hidden.
    EXPECT_EQ(calls[0].args, (std::vector<intptr_t>{0, 0, c.want_column, c.want_row, 1})) << "cursor placed";
  }
}

TEST_F(CbScrnTest, CursorPositionRoutines) {
  start();
  struct Case {
    Pos set;
    int32_t result;
    uint8_t got_row, got_column;
  } cases[] = {
      {at(24, 79), 0, 24, 79},
      {at(255, 255), 0, 255, 255},
      {at(25, 0), -1, 255, 255},  // refused: still hidden
      {at(0, 80), -1, 255, 255},
      {at(3, 4), 0, 3, 4},        // shown again
      {at(255, 0), -1, 3, 4},
  };
  // Unlike sh_cursor_set, this routine refuses a position off the screen. The pair 255, 255 hides
  // the cursor and is what the query then reports; 255 in the row alone is refused, so the last
  // case still finds 3, 4. The refused cases in the middle show that the hidden state outlives
  // them.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.set.bytes[0]} << "," << int{c.set.bytes[1]});
    clear_log();
    EXPECT_EQ(CBL_SET_CSR_POS(c.set.p()), c.result);
    EXPECT_EQ(count_slot(9), c.result == 0 ? 1 : 0) << "accepted calls place the device cursor";
    uint8_t got[2] = {0, 0};
    EXPECT_EQ(CBL_GET_CSR_POS(got), 0);
    EXPECT_EQ(got[0], c.got_row);
    EXPECT_EQ(got[1], c.got_column);
  }
}

// ---- Drawing characters ------------------------------------------------------------------------

// Console tables with recognisable bytes: each table's byte n is n plus its own offset.
struct DrawTables {
  static inline uint8_t line[256], pairs[512], graphics[64], graphics2[64], chars[5];
  static void fill() {
    for (int i = 0; i < 256; ++i) line[i] = static_cast<uint8_t>(i + 1);
    // Neighbouring bytes differ by 3, so a pair given in the wrong order is noticed: pairs[10] is
    // 37 and pairs[11] is 40. Values wrap at 256.
    for (int i = 0; i < 512; ++i) pairs[i] = static_cast<uint8_t>(i * 3 + 7);
    for (int i = 0; i < 64; ++i) graphics[i] = static_cast<uint8_t>(100 + i);
    for (int i = 0; i < 64; ++i) graphics2[i] = static_cast<uint8_t>(200 + i);
    std::memcpy(chars, "abcde", 5);
  }
  static const uint8_t* line_draw() { return line; }
  static const uint8_t* line_pairs() { return pairs; }
  static const uint8_t* graphics1() { return graphics; }
  static const uint8_t* graphics_2() { return graphics2; }
  static const void* draw_chars(int32_t* count) {
    *count = 5;
    return chars;
  }
};

class DrawTest : public CbScrnTest {
 protected:
  void SetUp() override {
    CbScrnTest::SetUp();
    // Must come before the console table is taken from the record, since the terminal start opens
    // the record.
    start();
    DrawTables::fill();
    original_ = record()->console;
    // The whole table is copied and five entries replaced, so the remaining console operations
    // still reach the headless module.
    ops_ = *original_;
    ops_.line_draw = DrawTables::line_draw;
    ops_.line_pairs = DrawTables::line_pairs;
    ops_.graphics = DrawTables::graphics1;
    ops_.graphics2 = DrawTables::graphics_2;
    ops_.draw_chars = DrawTables::draw_chars;
    record()->console = &ops_;
  }
  void TearDown() override {
    // The record would otherwise keep pointing at ops_, a member of this fixture, so the module's
    // own table goes back before the base class tears the screen down.
    record()->console = original_;
    CbScrnTest::TearDown();
  }
  const ConsoleDeviceOps* original_ = nullptr;
  ConsoleDeviceOps ops_{};
};

TEST_F(DrawTest, GraphicsCopiesAtMostThirty) {
  struct Case {
    uint8_t table;
    uint32_t wanted;
    int32_t result;
    uint32_t copied;
    const uint8_t* source;
  } cases[] = {
      {0, 40, 1, 30, DrawTables::graphics}, {1, 10, 0, 10, DrawTables::graphics},
      {2, 30, 0, 30, DrawTables::graphics2}, {3, 40, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "table " << int{c.table} << " count " << c.wanted);
    // Byte 0 names the table, bytes 1 and 2 hold the count, high byte first, and the characters
    // come back from byte 3. Tables 0 and 1 both give the first graphics table. Asking for 40
    // copies 30 and answers 1; an unknown table also answers 1 but copies nothing.
    uint8_t buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    buffer[0] = c.table;
    buffer[1] = static_cast<uint8_t>(c.wanted >> 8);
    buffer[2] = static_cast<uint8_t>(c.wanted);
    EXPECT_EQ(CBL_GET_SCR_GRAPHICS(buffer), c.result);
    if (c.copied) {
      EXPECT_EQ(std::memcmp(buffer + 3, c.source, c.copied), 0);
    }
    // For the case of 40 this looks at byte 33, the first one after the 30 copied. The fill value
    // 0xEE, 238, is not among the bytes copied, which run from 100 to 129 or from 200 to 229.
    EXPECT_EQ(buffer[3 + c.copied], 0xEE) << "nothing past the characters given";
  }
}

TEST_F(DrawTest, LineDrawFunctions) {
  // Function 1 returns 512 bytes after byte 0, so 513 are needed.
  uint8_t buffer[520];
  const uint8_t fn3 = 3, fn2 = 2, fn0 = 0, fn1 = 1, fn9 = 9;

  // For functions 3 and 2 byte 0 is the index going in. Index 5 selects the pair at bytes 10 and
  // 11, which come back as 40 and then 37.
  buffer[0] = 5;
  EXPECT_EQ(CBL_GET_SCR_LINE_DRAW(&fn3, buffer), 0);
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[1], DrawTables::pairs[11]) << "the pair's second byte first";
  EXPECT_EQ(buffer[2], DrawTables::pairs[10]);

  // Set again because the call before has overwritten byte 0 with 6. Function 2 gives the single
  // byte line[5], which is 6.
  buffer[0] = 5;
  EXPECT_EQ(CBL_GET_SCR_LINE_DRAW(&fn2, buffer), 0);
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[1], DrawTables::line[5]);

  EXPECT_EQ(CBL_GET_SCR_LINE_DRAW(&fn0, buffer), 0);
  EXPECT_EQ(std::memcmp(buffer + 1, DrawTables::line, 256), 0);
  EXPECT_EQ(CBL_GET_SCR_LINE_DRAW(&fn1, buffer), 0);
  EXPECT_EQ(std::memcmp(buffer + 1, DrawTables::pairs, 512), 0);

  // Refilled so that a function number outside the known ones can be seen to write byte 0 and
  // leave byte 1 alone.
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(CBL_GET_SCR_LINE_DRAW(&fn9, buffer), 0);
  EXPECT_EQ(buffer[0], 6) << "any function leaves byte 0 = 6";
  EXPECT_EQ(buffer[1], 0xEE);
}

TEST_F(DrawTest, DrawCharsGivesTheSmallerOfRoomAndCount) {
  struct Case {
    uint32_t room, given;
  } cases[] = {{3, 3}, {10, 5}, {0, 0}};
  for (const Case& c : cases) {
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    buffer[0] = 0;
    // This byte carries the room going in and the number of characters given coming out; the
    // characters start at byte 2. Room for 10 gives the 5 there are, and room for 3 gives "abc".
    buffer[1] = static_cast<uint8_t>(c.room);
    EXPECT_EQ(CBL_GET_SCR_DRAW_CHARS(buffer), 0);
    EXPECT_EQ(buffer[1], c.given) << c.room;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), c.given), std::string("abcde", c.given));
    EXPECT_EQ(buffer[2 + c.given], 0xEE);
  }
}

// ---- Cell transfers -----------------------------------------------------------------------------

TEST_F(CbScrnTest, ReadLengthsAreCutToTheScreen) {
  start();
  struct Case {
    Pos from;
    uint32_t asked;
    int32_t result;
    uint32_t handed_back;
  } cases[] = {
      {at(24, 79), 10, 0, 1},
      {at(24, 70), 20, 0, 10},
      {at(0, 0), 5, 0, 5},
      {at(0, 0), 0, -1, 0},
      {at(25, 0), 5, -1, 5},  // off the screen: nothing touched
  };
  // The last cell is 1999, so 10 cells asked from there become 1, and 20 from row 24 column 70,
  // cell 1990, become 10. A length of 0 is refused, not treated as an empty read, and a start off
  // the screen leaves the length as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.from.bytes[0]} << "," << int{c.from.bytes[1]} << " " << c.asked);
    uint8_t buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    Len l = len(c.asked);
    EXPECT_EQ(CBL_READ_SCR_CHARS(c.from.p(), buffer, l.p()), c.result);
    EXPECT_EQ(l.value(), c.handed_back);
    // After a success this is the first byte behind the run, after a refusal the first byte of the
    // buffer.
    EXPECT_EQ(buffer[c.result == 0 ? c.handed_back : 0], 0xEE) << "nothing past the run";
  }
}

TEST_F(CbScrnTest, OffTheScreenWritesChangeNothing) {
  start();
  const std::vector<uint32_t> before = snapshot();
  // Rows and columns count from 0, so the sizes themselves are the first values off the screen.
  // Row 0 column 80 would come out as cell 80, the start of row 1, so the column needs a check of
  // its own and a test of the cell number alone would miss it.
  const uint8_t lines = static_cast<uint8_t>(coblines());
  const uint8_t columns = static_cast<uint8_t>(cobcols());
  const uint8_t x = 'X', attr = 3;
  struct Case {
    const char* name;
    Pos where;
  } cases[] = {{"row = coblines", at(lines, 0)}, {"column = cobcols", at(0, columns)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    Len l = len(3);
    EXPECT_EQ(CBL_WRITE_SCR_CHARS(c.where.p(), u8("abc"), l.p()), -1);
    EXPECT_EQ(CBL_WRITE_SCR_ATTRS(c.where.p(), u8("\1\2\3"), l.p()), -1);
    EXPECT_EQ(CBL_WRITE_SCR_N_CHAR(c.where.p(), &x, l.p()), -1);
    EXPECT_EQ(CBL_WRITE_SCR_CHATTRS(c.where.p(), u8("abc"), u8("\1\2\3"), l.p()), -1);
    EXPECT_EQ(CBL_WRITE_SCR_N_CHATTR(c.where.p(), &x, &attr, l.p()), -1);
    EXPECT_EQ(snapshot(), before);
    for (const ConmCall& call : conm.log()) {
      if (call.slot == 9) {
        // Argument 1 is the number of cells shown, so 0 is a call that changes no cell on the
        // device.
        EXPECT_EQ(call.args[1], 0) << "only cursor placements reach the device";
      }
    }
  }
}

TEST_F(CbScrnTest, WriteCharsGivesTheDefaultAttributeUnlessTheModeKeepsIt) {
  start();
  struct Case {
    uint8_t write_mode;
    bool kept;
  } cases[] = {{0, false}, {1, true}};
  const uint8_t index = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.write_mode});
    // Drops the program the previous round made active, so that the marking write below runs
    // without one in both rounds.
    xe_call_state(ctx)->chain_head = nullptr;
    Len l = len(3);
    ASSERT_EQ(CBL_WRITE_SCR_ATTRS(at(2, 0).p(), u8("\5\5\5"), l.p()), 0);
    const uint32_t marked = word(index);
    // The default attribute 0x70 is to appear in write mode 0, while mode 1 leaves the word marked
    // a moment ago in place.
    program(c.write_mode, 0x70);
    ASSERT_EQ(CBL_WRITE_SCR_CHARS(at(2, 0).p(), u8("abc"), l.p()), 0);
    EXPECT_EQ(text(cell(2, 0), 3), "abc");
    EXPECT_EQ(device_text(cell(2, 0), 3), "abc");
    for (uint32_t n = cell(2, 0); n < cell(2, 3); ++n) {
      EXPECT_EQ(image()->attributes[n], c.kept ? marked : 0x70u) << n;
      EXPECT_EQ(device_attribute(n), image()->attributes[n]) << n;
    }
  }
}

TEST_F(CbScrnTest, AttributesReadBackAsIndices) {
  start();
  Len l = len(4);
  ASSERT_EQ(CBL_WRITE_SCR_CHATTRS(at(1, 0).p(), u8("wxyz"), u8("\1\1\4\2"), l.p()), 0);
  uint8_t attributes[4] = {}, characters[4] = {};
  Len back = len(4);
  EXPECT_EQ(CBL_READ_SCR_CHATTRS(at(1, 0).p(), characters, attributes, back.p()), 0);
  EXPECT_EQ(back.value(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(characters), 4), "wxyz");
  // Compared through the table's words, not index by index, so an index other than the one written
  // passes as long as it names the same word.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word(attributes[i]), word(u8("\1\1\4\2")[i])) << i;
  uint8_t only[4] = {};
  Len l2 = len(4);
  EXPECT_EQ(CBL_READ_SCR_ATTRS(at(1, 0).p(), only, l2.p()), 0);
  EXPECT_EQ(std::memcmp(only, attributes, 4), 0);
}

TEST_F(CbScrnTest, SwapExchangesScreenAndBuffers) {
  start();
  Len l = len(4);
  ASSERT_EQ(CBL_WRITE_SCR_CHATTRS(at(2, 0).p(), u8("ABCD"), u8("\1\2\3\4"), l.p()), 0);
  // Both sets of words are looked up before the swap, because attributes holds the new indices
  // going in and those of the old cells coming out.
  const uint32_t old_words[4] = {word(1), word(2), word(3), word(4)};
  uint8_t characters[4] = {'w', 'x', 'y', 'z'};
  uint8_t attributes[4] = {5, 6, 7, 9};
  const uint32_t new_words[4] = {word(5), word(6), word(7), word(9)};
  EXPECT_EQ(CBL_SWAP_SCR_CHATTRS(at(2, 0).p(), characters, attributes, l.p()), 0);
  EXPECT_EQ(text(cell(2, 0), 4), "wxyz");
  EXPECT_EQ(device_text(cell(2, 0), 4), "wxyz");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(characters), 4), "ABCD");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(image()->attributes[cell(2, 0) + i], new_words[i]) << i;
    EXPECT_EQ(word(attributes[i]), old_words[i]) << i;
  }
  // At the last cell only one cell changes places.
  uint8_t c1[3] = {'q', 'r', 's'}, a1[3] = {1, 1, 1};
  const char last_before = static_cast<char>(image()->characters[cell(24, 79)]);
  // From cell 1999 a run of three is cut to one, so 'q' goes to the screen, the old character
  // comes back in c1[0], and 'r' stays where it was.
  Len three = len(3);
  EXPECT_EQ(CBL_SWAP_SCR_CHATTRS(at(24, 79).p(), c1, a1, three.p()), 0);
  EXPECT_EQ(image()->characters[cell(24, 79)], 'q');
  EXPECT_EQ(c1[0], last_before);
  EXPECT_EQ(c1[1], 'r') << "the buffer past the cut is left alone";
}

TEST_F(CbScrnTest, RepeatedWritesAndTheirOwnAttribute) {
  start();
  const uint8_t star = '*', idx = 6, dash = '-';
  Len l = len(5);
  EXPECT_EQ(CBL_WRITE_SCR_N_CHAR(at(3, 1).p(), &star, l.p()), 0);
  // The run covers columns 1 to 5, and the spaces on both sides show that neither neighbour was
  // written.
  EXPECT_EQ(text(cell(3, 0), 7), " ***** ");
  EXPECT_EQ(CBL_WRITE_SCR_N_ATTR(at(3, 1).p(), &idx, l.p()), 0);
  // Cell 245 is the last of the five, so a run that stopped short would fail here.
  EXPECT_EQ(image()->attributes[cell(3, 5)], word(idx));
  EXPECT_EQ(CBL_WRITE_SCR_N_CHATTR(at(4, 0).p(), &dash, &idx, l.p()), 0);
  EXPECT_EQ(text(cell(4, 0), 5), "-----");
  for (uint32_t n = cell(4, 0); n < cell(4, 5); ++n) EXPECT_EQ(image()->attributes[n], word(idx));
  const uint8_t attr = 7;
  EXPECT_EQ(CBL_WRITE_SCR_CHARS_ATTR(at(5, 0).p(), u8("hello"), l.p(), &attr), 0);
  EXPECT_EQ(device_text(cell(5, 0), 5), "hello");
  for (uint32_t n = cell(5, 0); n < cell(5, 5); ++n) EXPECT_EQ(device_attribute(n), word(attr));
  EXPECT_EQ(sh_device_readback.load(), 1);
}

TEST_F(CbScrnTest, NoTemporaryBlockAnswers105AndChangesNothing) {
  start();
  (void)word(0);  // the table made ready before the heap is closed
  const uint8_t star = '*', idx = 6;
  uint8_t characters[6000] = {'w', 'x', 'y', 'z'}, attributes[6000] = {1, 2, 3, 4};
  const std::vector<uint32_t> before = snapshot();
  // Room for small blocks, none for a block of the run's length.
  mm_set_limit(mm_total() + 4096);
  // The run has to stay longer than the 4096 bytes of room left above. The screen has only 2000
  // cells, and a block of one byte for each of those would fit, so a length near the screen's size
  // would not do.
  Len l = len(6000);
  EXPECT_EQ(CBL_WRITE_SCR_N_CHAR(at(0, 0).p(), &star, l.p()), 105);
  EXPECT_EQ(CBL_WRITE_SCR_N_ATTR(at(0, 0).p(), &idx, l.p()), 105);
  EXPECT_EQ(CBL_WRITE_SCR_N_CHATTR(at(0, 0).p(), &star, &idx, l.p()), 105);
  EXPECT_EQ(CBL_SWAP_SCR_CHATTRS(at(0, 0).p(), characters, attributes, l.p()), 105);
  mm_set_limit(0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(characters), 4), "wxyz");
  // A swap or fill that gives up half way must not leave read-back switched off, since the switch
  // outlives the call.
  EXPECT_EQ(sh_device_readback.load(), 1);
}

TEST_F(CbScrnTest, ClearScreenFillsEveryCellAndKeepsTheCursor) {
  start();
  // The cursor is put away from the origin so that a clear which moved it home would be noticed,
  // both in the image and in the position sent to the device.
  image()->cursor_row = 7;
  image()->cursor_column = 9;
  const uint8_t c = '.', a = 4;
  clear_log();
  EXPECT_EQ(CBL_CLEAR_SCR(&c, &a), 0);
  for (uint32_t n = 0; n < record()->cells; ++n) {
    ASSERT_EQ(image()->characters[n], '.') << n;
    ASSERT_EQ(image()->attributes[n], word(a)) << n;
  }
  EXPECT_EQ(device_text(cell(24, 0), 80), std::string(80, '.'));
  EXPECT_EQ(image()->cursor_row, 7);
  EXPECT_EQ(image()->cursor_column, 9);
  bool whole = false;
  for (const ConmCall& call : conm.log()) {
    // First cell 0, 25 times 80 cells, then the cursor's column 9 and row 7. Other calls in the
    // log are allowed; one such call is enough.
    whole |= call.slot == 9 && call.args == std::vector<intptr_t>{0, 2000, 9, 7, 1};
  }
  EXPECT_TRUE(whole) << "the whole screen shown with mode 1";
}

// Every type of the engine on one run of three cells from cell 10.
TEST_F(CbScrnTest, TransferTypes) {
  start();
  // Write mode 0 with default attribute 0x1234: the types that give cells the default attribute
  // must produce this word.
  program(0, 0x1234);
  ShConsoleHold hold(ctx);
  // Four bytes for each cell, high byte first: the words are 1, 0xA0000002 and 0x3003. The fill
  // with one word takes it in the machine's own byte order instead, which is why native is passed
  // as it lies in memory.
  const uint8_t words_be[12] = {0, 0, 0, 1, 0xA0, 0, 0, 2, 0, 0, 0x30, 3};
  uint32_t native = 0xCAFE0001;
  struct Case {
    int32_t type;
    const uint8_t* buffer;
    const char* characters;  // the three cells after, or null: unchanged
    std::vector<uint32_t> attributes;  // or empty: unchanged
  } cases[] = {
      {kScrWriteChars, u8("abc"), "abc", {0x1234, 0x1234, 0x1234}},
      {kScrWriteWords, words_be, nullptr, {1, 0xA0000002u, 0x3003}},
      {kScrWriteCharsOnly, u8("xyz"), "xyz", {}},
      {kScrFillSpaces, nullptr, "   ", {0x1234, 0x1234, 0x1234}},
      {kScrFillChar, u8("#"), "###", {}},
      {kScrFillAttr, u8("\2"), nullptr, {word(2), word(2), word(2)}},
      {kScrFillWord, reinterpret_cast<const uint8_t*>(&native), nullptr, {native, native, native}},
      {kScrWriteAttrs, u8("\1\2\3"), nullptr, {word(1), word(2), word(3)}},
      {kScrFillDefault, nullptr, nullptr, {0x1234, 0x1234, 0x1234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // What counts as unchanged is whatever the type before left in the three cells, so each case
    // is compared with the state just ahead of it.
    const std::string chars_before = text(10, 3);
    std::vector<uint32_t> attrs_before(image()->attributes + 10, image()->attributes + 13);
    EXPECT_EQ(sh_scr_rw(ctx, c.type, 10, 3, const_cast<uint8_t*>(c.buffer)), 0);
    EXPECT_EQ(text(10, 3), c.characters ? c.characters : chars_before);
    std::vector<uint32_t> attrs(image()->attributes + 10, image()->attributes + 13);
    EXPECT_EQ(attrs, c.attributes.empty() ? attrs_before : c.attributes);
    EXPECT_EQ(device_text(10, 3), text(10, 3)) << "shown on the device";
  }
  // Relies on the last type in the table having left 0x1234 in the cells; its low bytes come back
  // as 0x12 and 0x34 at offsets 2 and 3.
  uint8_t read_be[12] = {};
  EXPECT_EQ(sh_scr_rw(ctx, kScrReadWords, 10, 3, read_be), 0);
  EXPECT_EQ(read_be[3], 0x34);
  EXPECT_EQ(read_be[2], 0x12);
  uint8_t dummy = 0;
  EXPECT_EQ(sh_scr_rw(ctx, kScrWriteChars, 10, 0, &dummy), -1);
  // The image has cells 0 to 1999, so 2000 is the first one refused.
  EXPECT_EQ(sh_scr_rw(ctx, kScrWriteChars, 2000, 1, &dummy), -1) << "past the image";
  // Takes no cells and no buffer, so the count of 0 refused above is accepted here.
  EXPECT_EQ(sh_scr_rw(ctx, kScrReadbackOff, 0, 0, nullptr), 0);
  EXPECT_EQ(sh_scr_rw(ctx, kScrReadbackOn, 0, 0, nullptr), 0);
}

TEST_F(CbScrnTest, TransferType10IsError164NamingB7) {
  start();
  // The error ends the process, so the call runs in a child process whose exit code and error
  // output are matched. The pattern spells out the newline so that the two parts may stand on
  // different lines.
  EXPECT_EXIT(
      {
        ShConsoleHold hold(ctx);
        uint8_t b[4] = {};
        sh_scr_rw(ctx, 10, 0, 1, b);
      },
      testing::ExitedWithCode(32), "164(.|\n)*B7");
}

// With read-back on the run comes back from the device first and is shown with mode 0; off, it
// is shown with -1 and nothing is read.
TEST_F(CbScrnTest, DeviceReadBack) {
  start();
  struct Case {
    uint8_t readback;
    bool read_first;
    intptr_t mode;
  } cases[] = {{1, true, 0}, {0, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.readback});
    sh_device_readback.store(c.readback);
    // Empties the log after the switch is set, so the calls of the previous round are not counted
    // in this one.
    clear_log();
    Len l = len(3);
    ASSERT_EQ(CBL_WRITE_SCR_ATTRS(at(1, 2).p(), u8("\1\2\3"), l.p()), 0);
    const std::vector<ConmCall> calls = conm.log();
    std::vector<ConmCall> cells, shows;
    for (const ConmCall& call : calls) {
      if (call.slot == 27) cells.push_back(call);
      // Slot 9 also places the cursor without showing cells, so calls with a count of 0 are left
      // out and exactly one real show remains.
      if (call.slot == 9 && call.args[1] != 0) shows.push_back(call);
    }
    ASSERT_EQ(cells.size(), c.read_first ? 1u : 0u);
    if (c.read_first) {
      // Row 1 column 2 is cell 82, and the run has 3 cells.
      EXPECT_EQ(cells[0].args, (std::vector<intptr_t>{82, 3, 1})) << "the run's characters";
      EXPECT_EQ(calls.front().slot, 27) << "before anything is shown";
    }
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].args[0], 82);
    EXPECT_EQ(shows[0].args[4], c.mode);
  }
  // Starts with read-back off to show that a write of characters with attributes does not put the
  // old setting back: the switch is on afterwards whatever it was before.
  sh_device_readback.store(0);
  Len l = len(2);
  EXPECT_EQ(CBL_WRITE_SCR_CHATTRS(at(0, 0).p(), u8("hi"), u8("\1\1"), l.p()), 0);
  EXPECT_EQ(sh_device_readback.load(), 1) << "left on";
}

// ---- Saves --------------------------------------------------------------------------------------

TEST_F(CbScrnTest, SaveRefusesBadLineRanges) {
  start();
  struct Case {
    int32_t first, last;
  } cases[] = {{3, 2}, {1, 26}, {-1, 2}, {26, 0}};
  // The screen has 25 lines and 0 is the answer for no save. A reversed range, an end at 26, a
  // negative start and a start at 26 are each refused; 0, 0 is not among them because it asks for
  // the bottom line.
  for (const Case& c : cases) EXPECT_EQ(CBL_SCR_SAVE(nullptr, c.first, c.last), 0) << c.first << "," << c.last;
}

TEST_F(CbScrnTest, SaveAndRestoreTheBottomLine) {
  start();
  Len l = len(6);
  ASSERT_EQ(CBL_WRITE_SCR_CHATTRS(at(24, 0).p(), u8("BOTTOM"), u8("\3\3\3\3\3\3"), l.p()), 0);
  ASSERT_EQ(CBL_WRITE_SCR_CHATTRS(at(23, 0).p(), u8("ABOVE!"), u8("\3\3\3\3\3\3"), l.p()), 0);
  const int32_t save = CBL_SCR_SAVE(nullptr, 0, 0);
  ASSERT_NE(save, 0);
  const uint8_t dot = '.', zero = 0;
  // Overwrites both lines, so that any text found later can only have come from the save.
  ASSERT_EQ(CBL_CLEAR_SCR(&dot, &zero), 0);
  clear_log();
  EXPECT_EQ(CBL_SCR_RESTORE(nullptr, static_cast<uint32_t>(save)), 0);
  // Seven characters are looked at for a text of six: the blank after it shows that the whole line
  // came back over the dots.
  EXPECT_EQ(text(cell(24, 0), 7), "BOTTOM ") << "the saved line, spaces and all";
  EXPECT_EQ(device_text(cell(24, 0), 6), "BOTTOM");
  EXPECT_EQ(image()->attributes[cell(24, 0)], word(3));
  EXPECT_EQ(text(cell(23, 0), 6), "......") << "only the saved line";
  EXPECT_EQ(count_slot(9), 1);

  // Neither a second restore nor numbers never handed out change anything.
  ASSERT_EQ(CBL_CLEAR_SCR(&dot, &zero), 0);
  const std::vector<uint32_t> before = snapshot();
  uint64_t attribute_save = 0;
  ASSERT_EQ(CBL_SCR_SAVE_ATTRIBUTES(&attribute_save), 0);
  // The first number was used up by the restore above, so it now acts like one never given out.
  // The last belongs to a live save of another kind, which this routine must pass over without
  // using it up.
  for (uint32_t number : {static_cast<uint32_t>(save), 12345u, 0u, static_cast<uint32_t>(attribute_save)}) {
    clear_log();
    EXPECT_EQ(CBL_SCR_RESTORE(nullptr, number), 0) << number;
    EXPECT_EQ(snapshot(), before) << number;
    EXPECT_EQ(count_slot(9), 0) << number;
  }
  EXPECT_EQ(CBL_SCR_RESTORE_ATTRIBUTES(&attribute_save), 0) << "another routine's number stays its own";
}

// A save of a larger screen restored after the console reopened smaller: only the cells up to
// the end of the current image come back.
TEST_F(CbScrnTest, RestoreAfterTheScreenShrankStaysInside) {
  // 12000 cells, six times the later screen, so that a saved run can begin inside the small image
  // and end outside it, or begin outside it altogether.
  start(60, 200);
  const uint8_t hash = '#', one = 1;
  ASSERT_EQ(CBL_CLEAR_SCR(&hash, &one), 0);
  const int32_t tail = CBL_SCR_SAVE(nullptr, 5, 60);  // cells 800-11999
  const int32_t bottom = CBL_SCR_SAVE(nullptr, 0, 0);  // cells 11800-11999
  ASSERT_NE(tail, 0);
  ASSERT_NE(bottom, 0);
  {
    // The terminal is closed under the console lock, and the hold ends with this block, before
    // start opens it again at the smaller size.
    ShConsoleHold hold(ctx);
    sh_terminal_close(ctx);
  }
  start(25, 80);
  const uint8_t dot = '.', zero = 0;
  ASSERT_EQ(CBL_CLEAR_SCR(&dot, &zero), 0);
  const std::string beyond = std::string(reinterpret_cast<char*>(image()->characters) + 2000, 100);
  EXPECT_EQ(CBL_SCR_RESTORE(nullptr, static_cast<uint32_t>(bottom)), 0);
  EXPECT_EQ(text(0, 2000), std::string(2000, '.')) << "a save beyond the image puts nothing back";
  EXPECT_EQ(CBL_SCR_RESTORE(nullptr, static_cast<uint32_t>(tail)), 0);
  // Saves go back by cell number, not by line: cell 800 was the start of row 4 with 200 columns
  // and is the start of row 10 with 80. The cells before it keep their dots.
  EXPECT_EQ(text(0, 800), std::string(800, '.'));
  EXPECT_EQ(text(800, 1200), std::string(1200, '#')) << "the bottom cells restored";
  EXPECT_EQ(device_text(1999, 1), "#");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image()->characters) + 2000, 100), beyond);
}

// ---- Sizes, text and keyboard -------------------------------------------------------------------

TEST_F(CbScrnTest, SizesStartTheTerminal) {
  // Only the module's size is set and start() is left out, so the size query itself has to open
  // the terminal. The unusual 30 by 100 tells a real answer from the 25 by 80 used elsewhere.
  conm.set_size(30, 100);
  uint8_t lines = 0, columns = 0;
  EXPECT_EQ(CBL_GET_SCR_SIZE(&lines, &columns), 0);
  EXPECT_EQ(lines, 30);
  EXPECT_EQ(columns, 100);
  const std::vector<int32_t> slots = conm.slots();
  EXPECT_NE(std::find(slots.begin(), slots.end(), 5), slots.end()) << "the console opened";
  EXPECT_EQ(coblines(), 30);
  EXPECT_EQ(cobcols(), 100);
}

TEST_F(CbScrnTest, TtyWriteGoesThroughTheTerminal) {
  start();
  // The text is written at the cursor, so its cells are 320 and 321, and the cursor moves on by
  // the two characters.
  image()->cursor_row = 4;
  image()->cursor_column = 0;
  Len l = len(2);
  EXPECT_EQ(CBL_WRITE_SCR_TTY("hi", l.p()), 0);
  EXPECT_EQ(device_text(cell(4, 0), 2), "hi");
  EXPECT_EQ(image()->cursor_column, 2);
}

TEST_F(CbScrnTest, KeyboardRoutines) {
  start();
  // Begins with a value that is neither answer, so that the 0 for no key waiting must really have
  // been stored.
  uint8_t status = 9, c = 0;
  EXPECT_EQ(CBL_GET_KBD_STATUS(&status), 0);
  EXPECT_EQ(status, 0);
  // A key has its character in the high byte and its scan code in the low byte.
  conm.push_key(('A' << 8) | 0x1E);
  conm.push_key(0x0048);  // an extended key
  conm.push_key(kEnter);
  EXPECT_EQ(CBL_GET_KBD_STATUS(&status), 0);
  EXPECT_EQ(status, 1);
  // Three keys take four reads: the extended key has no character, so it gives 0 first and its
  // scan code 0x48 on the next read. Enter gives only its character, 13.
  const uint8_t expected[] = {'A', 0, 0x48, 13};
  for (uint8_t e : expected) {
    EXPECT_EQ(CBL_READ_KBD_CHAR(&c), 0);
    EXPECT_EQ(c, e);
  }
  c = 0x55;
  EXPECT_EQ(CBL_READ_KBD_CHAR(&c), -1) << "no key: no success, nothing stored";
  EXPECT_EQ(c, 0x55);
}

}  // namespace
