// The pseudo-terminal harness on its own, with small system programs as children: what they write
// shows in the cells and properties, keys typed reach them, their end and stop are seen, and the
// slave's termios can be read after they end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ptyterm.h"

namespace {

// Runs printf(1) with the format given and waits for its end.
void print(PtyTerm& term, const std::string& format, int rows = 25, int columns = 80) {
  // A failed ASSERT here leaves only this function, not the test that called it.
  PtyLaunch launch;
  launch.argv = {"/usr/bin/printf", format};
  launch.rows = rows;
  launch.columns = columns;
  ASSERT_EQ(term.start(launch), "");
  PtyEnd end = term.wait_end();
  ASSERT_EQ(end.kind, PtyEnd::kExited);
  ASSERT_EQ(end.value, 0);
  // The child's end does not mean its output has been taken in; the sync brings the cells up to
  // date before they are looked at.
  ASSERT_TRUE(term.sync());
}

TEST(PtyTermHarness, CellsShowCharactersAttributesAndColours) {
  PtyTerm term;
  // The position counts from 1, so 3;5 is row 2, column 4 in the cells. Each later SGR starts with
  // 0 to shed the one before, so every letter shows its own attribute alone.
  print(term, "\033[3;5H\033[1mB\033[0;4mU\033[0;7mR\033[0;5mK\033[0;33;44mY\033[0;38;2;1;2;3mT\033[0m\u2554");
  struct Case {
    int column;
    uint32_t character;
    bool bold, underline, reverse, blink;
  } cases[] = {{4, 'B', true, false, false, false},
               {5, 'U', false, true, false, false},
               {6, 'R', false, false, true, false},
               {7, 'K', false, false, false, true}};
  for (const Case& c : cases) {
    PtyCell cell = term.cell(2, c.column);
    EXPECT_EQ(cell.character, c.character);
    EXPECT_EQ(cell.bold, c.bold) << c.column;
    EXPECT_EQ(cell.underline, c.underline) << c.column;
    EXPECT_EQ(cell.reverse, c.reverse) << c.column;
    EXPECT_EQ(cell.blink, c.blink) << c.column;
    EXPECT_EQ(cell.foreground.kind, PtyColour::kDefault);
  }
  PtyCell yellow = term.cell(2, 8);
  EXPECT_EQ(yellow.foreground.kind, PtyColour::kIndexed);
  EXPECT_EQ(yellow.foreground.index, 3);
  EXPECT_EQ(yellow.background.index, 4);
  PtyCell rgb = term.cell(2, 9);
  EXPECT_EQ(rgb.foreground.kind, PtyColour::kRgb);
  EXPECT_EQ(rgb.foreground.blue, 3);
  EXPECT_EQ(term.cell(2, 10).character, 0x2554u);
  // The length is in bytes: four blanks, six letters and three bytes of UTF-8 for the corner make
  // 13.
  EXPECT_EQ(term.line_text(2).substr(0, 13), "    BURKYT\u2554");
  EXPECT_EQ(term.cursor(), std::make_pair(2, 11));
}

TEST(PtyTermHarness, PropertiesFollowTheModes) {
  PtyTerm on;
  print(on, "\033[?1049h\033[?25lA");
  EXPECT_TRUE(on.alt_screen());
  EXPECT_FALSE(on.cursor_visible());
  EXPECT_EQ(on.cell(0, 0).character, 'A');

  PtyTerm off;
  // N is written on the normal screen and A on the alternate one, so finding N shows that leaving
  // the alternate screen restored the cells.
  print(off, "N\033[?1049hA\033[?1049l\033[?25h");
  EXPECT_FALSE(off.alt_screen());
  EXPECT_TRUE(off.cursor_visible());
  EXPECT_EQ(off.cell(0, 0).character, 'N') << "the normal screen is back";
}

TEST(PtyTermHarness, TheSizeIsTheOneAsked) {
  PtyTerm term;
  PtyLaunch launch;
  launch.argv = {"/usr/bin/stty", "size"};
  launch.rows = 30;
  launch.columns = 100;
  ASSERT_EQ(term.start(launch), "");
  ASSERT_EQ(term.wait_end().kind, PtyEnd::kExited);
  ASSERT_TRUE(term.sync());
  // stty prints rows before columns.
  EXPECT_EQ(term.line_text(0).substr(0, 6), "30 100");
}

TEST(PtyTermHarness, TheSlaveTermiosOutlivesTheChild) {
  PtyTerm term;
  PtyLaunch launch;
  launch.argv = {"/usr/bin/stty", "-icanon", "-echo"};
  ASSERT_EQ(term.start(launch), "");
  ASSERT_EQ(term.wait_end().kind, PtyEnd::kExited);
  termios modes{};
  ASSERT_TRUE(term.slave_termios(&modes));
  // A new pseudo-terminal starts with both flags on, so finding them clear shows the child's
  // change.
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), 0u);
}

TEST(PtyTermHarness, KeysReachTheChildAndItsStopAndEndAreSeen) {
  PtyTerm term;
  PtyLaunch launch;
  launch.argv = {"/usr/bin/cat"};
  ASSERT_EQ(term.start(launch), "");
  // The terminal turns the carriage return into a newline, and only then hands the line to cat,
  // which reads whole lines in this mode.
  term.type_parts({"he", "llo\r"}, std::chrono::milliseconds(10));
  // The line is echoed, then cat writes it back.
  ASSERT_TRUE(term.wait_for([&] { return term.line_text(1).substr(0, 5) == "hello"; }))
      << term.line_text(0) << "|" << term.line_text(1);
  EXPECT_EQ(term.line_text(0).substr(0, 5), "hello");

  term.signal(SIGSTOP);
  // A stop is reported through the same call as an end, so the child is still there and can be
  // continued.
  PtyEnd stopped = term.wait_end();
  EXPECT_EQ(stopped.kind, PtyEnd::kStopped);
  EXPECT_EQ(stopped.value, SIGSTOP);
  // Needed before the end of file is typed: a stopped cat would not read it.
  term.signal(SIGCONT);
  term.mark();
  // Counts as end of file only because the line is empty at this point; cat then reads nothing and
  // exits with 0.
  term.type("\x04");  // end of file
  PtyEnd end = term.wait_end();
  EXPECT_EQ(end.kind, PtyEnd::kExited);
  EXPECT_EQ(end.value, 0);
}

TEST(PtyTermHarness, ASignalledEndIsSeen) {
  PtyTerm term;
  PtyLaunch launch;
  launch.argv = {"/usr/bin/cat"};
  ASSERT_EQ(term.start(launch), "");
  ASSERT_TRUE(term.sync());
  // With no input cat waits in its read, so the signal is what ends it, and the value is the
  // signal's number rather than an exit status.
  term.signal(SIGTERM);
  PtyEnd end = term.wait_end();
  EXPECT_EQ(end.kind, PtyEnd::kSignalled);
  EXPECT_EQ(end.value, SIGTERM);
}

TEST(PtyTermHarness, WithoutATerminalOutputGoesToTheFile) {
  const std::string path = testing::TempDir() + "ptyterm_harness_out";
  PtyTerm term;
  PtyLaunch launch;
  launch.argv = {"/usr/bin/tty"};
  launch.no_terminal = true;
  launch.output_path = path;
  ASSERT_EQ(term.start(launch), "");
  PtyEnd end = term.wait_end();
  EXPECT_EQ(end.kind, PtyEnd::kExited);
  EXPECT_EQ(end.value, 1) << "tty(1) finds no terminal";
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Filled with zeros and read one byte short, so the text is terminated whatever its length.
  char text[64] = {};
  EXPECT_GT(std::fread(text, 1, sizeof text - 1, f), 0u);
  std::fclose(f);
  std::remove(path.c_str());
  // Searching backwards from position 0 can match only at the start, so the newline tty prints
  // does not matter.
  EXPECT_EQ(std::string(text).rfind("not a tty", 0), 0u) << text;
}

}  // namespace
