// The raw terminal's text and key slots and image scrolling, against the headless console module:
// what the image and the device show after writing, reading lines and keys, and scrolling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "conmtest.h"
#include "locale_child.h"
#include "screen_fixture.h"
#include "rts/core/rttune.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/thrareas.h"
#include "rts/screen/opconsol.h"
#include "rts/screen/oprawtty.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

namespace {

constexpr uint32_t kDefault = 0x47;  // the record's own default attribute in these tests
// Character 13 in the high byte and scan code 0x1C in the low one, 0x0D1C, the layout key()
// builds.
constexpr int32_t kEnter = (13 << 8) | 0x1C;

// Packs a console key word: key('A') is 0x4110. The default scan code serves the cases where a
// plain character's scan code does not matter.
int32_t key(uint8_t character, uint8_t scan = 0x10) { return (character << 8) | scan; }

class RawTest : public HeadlessScreenTest {
 protected:

  // Starts the screen with a default attribute that is not 0 and forgets the calls so far.
  void start() {
    sh_terminal_start();
    record()->own_attribute = kDefault;
    // Reset stays last, so that the calls made by starting the terminal are not in the log a test
    // examines.
    conm.reset();
  }
  void at(uint8_t row, uint8_t column) {
    image()->cursor_row = row;
    image()->cursor_column = column;
  }
  uint32_t columns() { return image()->columns; }

  // Line `row` of the image, and of the device, as text.
  std::string line(uint32_t row) {
    return std::string(reinterpret_cast<char*>(image()->characters) + row * columns(), columns());
  }
  std::string device_line(uint32_t row) {
    std::string text;
    for (uint32_t x = 0; x < columns(); ++x) {
      uint8_t c = 0;
      uint32_t a = 0;
      // Asks the console module for the cell, not the image, so a change that was made in the
      // image but never shown is noticed. The attribute is read and dropped.
      conm.cell(record(), row * columns() + x, &c, &a);
      text += static_cast<char>(c);
    }
    return text;
  }
  int32_t write(const std::string& text) {
    return sh_route_write(ctx, text.data(), static_cast<int32_t>(text.size()));
  }
  void push(const std::vector<int32_t>& words) {
    for (int32_t w : words) conm.push_key(w);
  }
  // Every line starts as its own letter with attribute 0x11, on the device too.
  void fill_lines() {
    for (uint32_t row = 0; row < image()->lines; ++row) {
      std::memset(image()->characters + row * columns(), 'a' + static_cast<int>(row), columns());
    }
    std::fill(image()->attributes, image()->attributes + record()->cells, 0x11u);
    // Shows all cells at once. Without it the device would keep its old text, and comparing
    // device_line with line would fail on lines a scroll did not touch.
    sh_update_region(ctx, 0, static_cast<int32_t>(record()->cells), -1);
  }
};

// The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string& text, size_t width = 80) { return text + std::string(width - text.size(), ' '); }

TEST_F(RawTest, WritingInterpretsTeletypeControls) {
  // Tab stops are 8 columns apart: 3 goes to 8, and 8 itself goes on to 16. From 77 the next stop
  // is 80, past the last column, so the cursor lands at column 0 of the next line.
  struct Case {
    const char* name;
    uint8_t row, column;
    std::string text;
    uint8_t row_after, column_after;
  } cases[] = {
      {"A B LF C", 0, 0, "AB\nC", 1, 1},
      {"tab at 3", 0, 3, "\t", 0, 8},
      {"tab at 8", 0, 8, "\t", 0, 16},
      {"tab at 77", 0, 77, "\t", 1, 0},
      {"BS at 0 stays", 2, 0, "\b", 2, 0},
      {"CR", 2, 40, "\r", 2, 0},
      {"NUL and BEL ignored", 2, 5, std::string("\0\a", 2), 2, 5},
  };
  start();
  for (const Case& c : cases) {
    at(c.row, c.column);
    // The result counts the bytes taken, controls included: "AB\nC" answers 4 though it shows
    // three characters.
    EXPECT_EQ(write(c.text), static_cast<int32_t>(c.text.size())) << c.name;
    EXPECT_EQ(image()->cursor_row, c.row_after) << c.name;
    EXPECT_EQ(image()->cursor_column, c.column_after) << c.name;
  }
  EXPECT_EQ(line(0).substr(0, 3), "AB ");
  EXPECT_EQ(line(1).substr(0, 2), "C ");
  EXPECT_EQ(device_line(1).substr(0, 1), "C");
  EXPECT_EQ(image()->attributes[0], kDefault);
}

TEST_F(RawTest, TheLastColumnWrapsAndTheRegionBottomScrolls) {
  start();
  at(3, 79);
  write("X");
  EXPECT_EQ(line(3)[79], 'X');
  EXPECT_EQ(image()->cursor_row, 4);
  EXPECT_EQ(image()->cursor_column, 0);

  fill_lines();
  at(24, 78);
  write("XYZ");
  EXPECT_EQ(line(23), std::string(78, 'y') + "XY");
  EXPECT_EQ(line(24), padded("Z"));
  EXPECT_EQ(line(0), std::string(80, 'b')) << "the whole region moved up one line";
  EXPECT_EQ(device_line(23), line(23));
  EXPECT_EQ(device_line(24), line(24));
  EXPECT_EQ(image()->cursor_row, 24);
  EXPECT_EQ(image()->cursor_column, 1);
}

TEST_F(RawTest, FormFeedClearsToAttributeZero) {
  start();
  fill_lines();
  at(7, 7);
  write("\f");
  // The default is still in force here, so the zeros below come from the form feed itself and not
  // from a changed default.
  EXPECT_EQ(record()->default_attribute, kDefault);
  for (uint32_t n = 0; n < record()->cells; ++n) {
    ASSERT_EQ(image()->characters[n], ' ') << n;
    ASSERT_EQ(image()->attributes[n], 0u) << n;
  }
  EXPECT_EQ(device_line(24), padded(""));
  EXPECT_EQ(image()->cursor_row, 0);
  EXPECT_EQ(image()->cursor_column, 0);
  write("Q");
  EXPECT_EQ(image()->attributes[0], kDefault) << "later characters get the default attribute";
}

TEST_F(RawTest, WriteModeBitZeroKeepsTheAttributes) {
  start();
  fill_lines();
  write("");  // selects the image, which resets the write mode
  record()->write_mode = 1;
  at(0, 0);
  // The run covers columns 0 and 1 and leaves the cursor at 2, where the single character follows.
  // Both paths must keep the 0x11 that fill_lines stored.
  oprawtty_put_run(ctx, reinterpret_cast<const uint8_t*>("ab"), 2);
  oprawtty_put_char(ctx, 'c');
  EXPECT_EQ(line(0).substr(0, 3), "abc");
  EXPECT_EQ(image()->attributes[0], 0x11u);
  EXPECT_EQ(image()->attributes[2], 0x11u);
  EXPECT_EQ(image()->cursor_column, 3);
}

// The editor stores what fits and echoes every key; nothing outside the buffer is touched.
TEST_F(RawTest, TheLineEditorStaysInsideTheBuffer) {
  const int32_t up = 0x0048;  // an extended key: character 0, scan code 0x48
  // The buffer takes three bytes, but the echo goes on. In "ABCDE BS BS" the two backspaces remove
  // D and E, which were never stored, so ABC and the result 3 stay. A backspace over a stored byte
  // blanks it ("A ."), whereas erasing everything with 255 only restarts the count: X overwrites A
  // and the old BC remains.
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    int32_t result;
    const char* stored;  // the 3 buffer bytes after the read
    const char* shown;   // the start of the line echoed
  } cases[] = {
      {"ABCDE", {key('A'), key('B'), key('C'), key('D'), key('E'), kEnter}, 3, "ABC", "ABCDE"},
      {"ABCDE BS BS",
       {key('A'), key('B'), key('C'), key('D'), key('E'), key(8), key(8), kEnter},
       3,
       "ABC",
       "ABC  "},
      {"AB BS", {key('A'), key('B'), key(8), kEnter}, 1, "A .", "A  "},
      {"BS first", {key(8), key('A'), kEnter}, 1, "A..", "A "},
      {"erase all", {key('A'), key('B'), key('C'), key('D'), key(255), key('X'), kEnter}, 1, "XBC", "X    "},
      {"extended key dropped", {key('A'), up, key('B'), kEnter}, 2, "AB.", "AB "},
      {"LF ends", {key('A'), key(10)}, 1, "A..", "A "},
      {"no key", {key('A')}, -2, "A..", "A "},
  };
  start();
  for (const Case& c : cases) {
    // Drops keys an earlier case may have left unread, which would otherwise start this case's
    // line.
    conm.reset();
    push(c.keys);
    at(5, 0);
    std::memset(image()->characters + 5 * 80, ' ', 80);
    // Eight guard bytes, the three-byte buffer, then eight more guard bytes, all dots, so a store
    // on either side of the buffer is visible.
    char area[3 + 16];
    std::memset(area, '.', sizeof area);
    char* buffer = area + 8;
    EXPECT_EQ(oprawtty_read_line(ctx, buffer, 3), c.result) << c.name;
    EXPECT_EQ(std::string(buffer, 3), c.stored) << c.name;
    EXPECT_EQ(std::string(area, 8), std::string(8, '.')) << c.name << ": guard before";
    EXPECT_EQ(std::string(buffer + 3, 8), std::string(8, '.')) << c.name << ": guard after";
    EXPECT_EQ(line(5).substr(0, std::strlen(c.shown)), c.shown) << c.name;
    // When the keys run out (-2) no end key was typed, so the cursor is not expected on the next
    // line.
    if (c.result >= 0) {
      EXPECT_EQ(image()->cursor_row, 6) << c.name << ": CR LF echoed";
      EXPECT_EQ(image()->cursor_column, 0) << c.name;
    }
  }
}

TEST_F(RawTest, KeysComeAByteAtATime) {
  // The high byte is the character. 0 there, or 0xE0 with a scan code, marks an extended key
  // delivered as 0 and then the scan code: 0xE04B gives 0, 0x4B. 0xE000 has no scan code, so its
  // 0xE0 is an ordinary character.
  struct Case {
    const char* name;
    int32_t word;
    std::vector<int32_t> bytes;
  } cases[] = {
      {"character, scan code dropped", key('a', 0x1E), {'a'}},
      {"extended key", 0x0048, {0, 0x48}},
      {"0xE0 extended key", 0xE04B, {0, 0x4B}},
      {"0xE0 character", 0xE000, {0xE0}},
  };
  start();
  for (const Case& c : cases) {
    conm.reset();
    conm.push_key(c.word);
    for (int32_t expected : c.bytes) EXPECT_EQ(sh_route_read_key(ctx), expected) << c.name;
    EXPECT_EQ(sh_route_read_key(ctx), -1) << c.name << ": nothing more";
  }
  conm.reset();
  EXPECT_EQ(sh_route_key_waiting(ctx), 0);
  conm.push_key(0x0048);
  // The answer for an extended key is 2, and drops to 1 once its leading 0 has been read.
  EXPECT_EQ(sh_route_key_waiting(ctx), 2);
  EXPECT_EQ(sh_route_key_waiting(ctx), 2) << "the key is kept";
  EXPECT_EQ(op_rawtty_ops.read_key_timed(ctx, 5), 0);
  EXPECT_EQ(sh_route_key_waiting(ctx), 1) << "its scan code is pending";
  EXPECT_EQ(sh_route_read_key(ctx), 0x48);

  conm.reset();
  EXPECT_EQ(op_rawtty_ops.wait_key(ctx, 0), 0);
  EXPECT_TRUE(conm.log().empty()) << "a time-out of 0 does nothing";
  conm.push_key(key('z'));
  op_rawtty_ops.wait_key(ctx, 30);
  std::vector<ConmCall> calls = conm.log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, 20);
  EXPECT_EQ(calls[0].args, (std::vector<intptr_t>{30}));
  // The key that ended the wait is still delivered, so waiting must not consume it.
  EXPECT_EQ(op_rawtty_ops.read_key_timed(ctx, 7), 'z');
}

TEST_F(RawTest, ScrollingClampsTheRegion) {
  struct Case {
    bool up;
    int32_t top, bottom, count;
    const char* lines;  // each line's letter afterwards; a blank for a blanked line
  } cases[] = {
      {true, 5, 9, 9, "abcde     klmnopqrstuvwxy"},
      {true, 5, 9, 2, "abcdehij  klmnopqrstuvwxy"},
      {true, -3, 1, 1, "b cdefghijklmnopqrstuvwxy"},
      {true, 23, 40, 1, "abcdefghijklmnopqrstuvwy "},
      {true, 9, 5, 1, "abcdefghijklmnopqrstuvwxy"},
      {true, 5, 9, 0, "abcdefghijklmnopqrstuvwxy"},
      {false, 5, 9, 2, "abcde  fghklmnopqrstuvwxy"},
      {false, 0, 24, 30, "                         "},
  };
  start();
  for (const Case& c : cases) {
    fill_lines();
    if (c.up) {
      sh_scroll_up(ctx, c.top, c.bottom, c.count);
    } else {
      sh_scroll_down(ctx, c.top, c.bottom, c.count);
    }
    const std::string name = std::string(c.up ? "up " : "down ") + std::to_string(c.top) + ".." +
                             std::to_string(c.bottom) + " by " + std::to_string(c.count);
    for (uint32_t row = 0; row < 25; ++row) {
      const char letter = c.lines[row];
      EXPECT_EQ(line(row), std::string(80, letter)) << name << " line " << row;
      EXPECT_EQ(device_line(row), line(row)) << name << " line " << row;
      // Attributes move with their lines, sampled at column 40. Blanked lines get the default
      // attribute, unlike a form feed, which leaves 0.
      EXPECT_EQ(image()->attributes[row * 80 + 40], letter == ' ' ? kDefault : 0x11u) << name << " line " << row;
    }
  }
}

TEST_F(RawTest, WritingBelowTheRegionScrollsItFirst) {
  start();
  fill_lines();
  image()->scroll_top = 2;
  image()->scroll_bottom = 10;
  at(13, 0);
  write("Z");
  EXPECT_EQ(line(1), std::string(80, 'b'));
  EXPECT_EQ(line(2), std::string(80, 'f')) << "three lines up";
  EXPECT_EQ(line(10), padded("Z"));
  EXPECT_EQ(line(11), std::string(80, 'l'));
  EXPECT_EQ(image()->cursor_row, 10);
}

std::string temp_log(const char* name) {
  return "/tmp/zk_shraw_" + std::to_string(getuid()) + "_" + name + ".log";
}

// With switch K4 the report waits for a key from the screen, after suspending it.
TEST_F(RawTest, AnErrorWithSwitchK4WaitsForAKey) {
  const std::string log = temp_log("k4");
  std::remove(log.c_str());
  // The error ends a child process, whose console calls the parent's conm cannot see. The log file
  // carries them across, so the variable must be set before the child starts.
  setenv("ZK_CONSOLE_LOG", log.c_str(), 1);
  EXPECT_EXIT(
      {
        sh_terminal_start();
        rt_config_block.letter_switches['K' - 'A'] |= 0x10;
        zKt_execerr(173);
      },
      testing::ExitedWithCode(32), "Press any key to continue");
  std::vector<int32_t> slots;
  for (const ConmCall& c : conm_log_read(log)) slots.push_back(c.slot);
  // The search for key reads begins at the suspend (slot 8), so a read made before it would not
  // count.
  auto suspend = std::find(slots.begin(), slots.end(), 8);
  ASSERT_NE(suspend, slots.end());
  EXPECT_EQ(std::count(suspend, slots.end(), 20), 1) << "one key read after the suspend";
  std::remove(log.c_str());
}

// In a double-byte code page a pair never straddles two lines, in the editor's echo and in text.
TEST_F(RawTest, ADoubleBytePairThatDoesNotFitGoesToTheNextLine) {
  EXPECT_CHILD_PASSES("ja_JP.SJIS", "PairAtTheLastColumn");
}

// The DISABLED_ prefix keeps googletest from running this in the ordinary pass; it needs the
// double-byte locale that the test above asks for.
TEST_F(RawTest, DISABLED_PairAtTheLastColumn) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  // Static because op_console_module_name keeps a bare pointer into the string, which must outlive
  // this function. It is set before start(), which starts the terminal.
  static const std::string module = ConmTest::module_path();
  op_console_module_name = module.c_str();
  start();
  fill_lines();
  // The editor: the pair typed at column 79 of the last line.
  at(24, 79);
  // The first two key words are the two bytes of one character. One cell is left at column 79, so
  // the pair has to move down, and on the last line that means a scroll.
  push({key(0x82), key(0xA0), key('X'), key('Y'), kEnter});
  char buffer[8] = {};
  EXPECT_EQ(oprawtty_read_line(ctx, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "\x82\xA0XY");
  // Two scrolls: the pair's own line advance and the echoed LF.
  EXPECT_EQ(line(22), std::string(80, 'y'));
  EXPECT_EQ(line(23), padded("\x82\xA0XY"));
  EXPECT_EQ(device_line(23), line(23));
  for (const ConmCall& c : conm.log()) {
    if (c.slot != 9) continue;
    EXPECT_LT(c.args[2], 80) << "cursor column";
    // Start plus count may not pass the 80 * 25 = 2000 cells of the screen.
    EXPECT_LE(c.args[0] + c.args[1], 2000) << "cells shown";
  }

  // Text: a pair at the last column moves to the next line; one ending the line wraps after it.
  at(3, 78);
  write("a\x82\xA0");
  EXPECT_EQ(line(3)[78], 'a');
  EXPECT_NE(line(3)[79], '\x82');
  EXPECT_EQ(line(4).substr(0, 2), "\x82\xA0");
  EXPECT_EQ(image()->cursor_row, 4);
  EXPECT_EQ(image()->cursor_column, 2);
  at(6, 76);
  // Here the pair fits exactly in columns 78 and 79. The literal is split before "c" because c is
  // a hex digit and would otherwise be read as part of the \xA0 escape.
  write("ab\x82\xA0" "c");
  EXPECT_EQ(line(6).substr(76), "ab\x82\xA0");
  EXPECT_EQ(line(7)[0], 'c');
}

}  // namespace
