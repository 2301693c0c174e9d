// The ACCEPT and DISPLAY entries of generated code: DISPLAY's line ends on the character-stream
// terminal and on an open (headless) screen, ACCEPT from the console, the command line and its
// arguments, the date under an injected clock, the environment-name area and its halves, the
// hooks and the display buffer, the pause at end of input, the error stream and the printer.
#include "cobgenacc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "child_stdin.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rttime.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/tests/owdevtest.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"
#include "rts/screen/shcursor.h"
#include "rts/screen/tests/screen_fixture.h"

namespace {

// A key is pushed as one number with the character in the high byte, so Enter is (13 << 8) | 0x1C
// = 0x0D1C. The keys pushed in the tests below are built the same way.
constexpr int32_t kEnter = (13 << 8) | 0x1C;
// Exit status the death tests expect from a run-time error. The status is the same for different
// errors, so each of those tests also matches the error number in the output.
constexpr int kRuntimeErrorExit = 32;

// Hands the entry the string's own buffer, so whatever an ACCEPT stores shows up in field. The
// length is the size without the terminating NUL, and an empty string gives length 0.
int32_t call(int32_t (*entry)(char*, int32_t), std::string& field) {
  return entry(field.data(), static_cast<int32_t>(field.size()));
}

// The text an entry writes to standard output.
std::string stdout_of(int32_t (*entry)(char*, int32_t), std::string field) {
  // The field came in by value, so callers can pass literals and the entry works on a copy.
  // GoogleTest allows one standard output capture at a time, so no caller may have one open
  // already.
  testing::internal::CaptureStdout();
  call(entry, field);
  return testing::internal::GetCapturedStdout();
}

// Base of the tests here. The entries take their settings from process-wide variables (the
// configuration block, the two hooks, the clock) and from the thread's call state, so a test sets
// those, calls an entry, and TearDown puts the process-wide ones back. Tests that need a calling
// program link a FakeProgram into the call state with enter() and unlink it with leave().
class AcceptDisplayTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    // A COBPRINTER inherited from the shell would send the lines of
    // WithoutCobprinterTheFirstPrinterGetsTheLine somewhere else.
    unsetenv("COBPRINTER");
    HeadlessScreenTest::SetUp();
    // Copied after the base set-up, so TearDown restores the block as that set-up left it, without
    // the switches a test has added.
    saved_config_ = rt_config_block;
  }
  void TearDown() override {
    // The hooks are plain global pointers. Left in place, they would catch the DISPLAY and ACCEPT
    // calls of the next test in this process.
    xe_display_hook = nullptr;
    xe_accept_hook = nullptr;
    rt_config_block = saved_config_;
    rt_time_clock_set(nullptr);
    HeadlessScreenTest::TearDown();
  }
  ThreadCallState* call_state() { return xe_call_state(ctx); }
  // Index 0 is 'A', so letter must be an upper-case letter. The bits are added with OR and leave
  // the letter's other switches alone. Switch number n is bit 1 << n: A1 is 0x02 and S5 is 0x20.
  void set_switch(char letter, uint8_t bits) { rt_config_block.letter_switches[letter - 'A'] |= bits; }
  // Starts the headless screen with the given size, cursor at the top left.
  void open_screen(uint32_t lines, uint32_t columns) {
    // The size is given to the headless console before the terminal starts, so that the start
    // already finds it.
    conm.set_size(lines, columns);
    sh_terminal_start();
    sh_cursor_set(ctx, 0, 0);
  }
  // The program the entries see as the caller: the innermost frame of the thread.
  struct FakeProgram {
    // All three parts start zeroed, which makes the fill character NUL and not a blank. Tests that
    // read environment names therefore set record.fill themselves.
    ProgramHeader header{};
    ProgramRecord record{};
    ProgramFrame frame{};
  };
  // Links header, record and frame to each other and makes the frame the head of the thread's
  // chain. An earlier head is replaced, not linked behind it. The chain keeps a bare pointer to p,
  // so p must outlive its time as head; call leave() before p goes out of scope.
  void enter(FakeProgram& p) {
    p.header.record = &p.record;
    p.record.header = &p.header;
    p.frame.header = &p.header;
    p.frame.record = &p.record;
    p.frame.ctx = ctx;
    call_state()->chain_head = &p.frame;
  }
  // Empties the chain outright. It does not bring back a program entered earlier.
  void leave() { call_state()->chain_head = nullptr; }

  RtsConfigBlock saved_config_{};
};

// --- DISPLAY ---------------------------------------------------------------------------------

TEST_F(AcceptDisplayTest, DisplayBeforeTheScreenWritesTheTextAndOneLineFeed) {
  const std::string long_text(600, 'L');
  struct Case {
    const char* what;
    uint8_t a_switch;
    uint8_t s_switch;
    std::string field;
    std::string out;
  } cases[] = {
      {"plain", 0, 0, "AB", "AB\n"},
      {"trailing spaces kept", 0, 0, "AB  ", "AB  \n"},
      {"A1 drops trailing spaces", 0x02, 0, "AB  ", "AB\n"},
      {"A1, all spaces: a line end only", 0x02, 0, std::string(10, ' '), "\n"},
      {"empty field", 0, 0, "", "\n"},
      {"S5 changes nothing here", 0, 0x20, "AB", "AB\n"},
      {"a line longer than one write", 0, 0, long_text, long_text + "\n"},
  };
  for (const Case& c : cases) {
    // Assigned, not added with OR, so that a switch of one case does not reach the next: the A1 of
    // the all-spaces case is gone again when the S5 case runs.
    rt_config_block.letter_switches['A' - 'A'] = c.a_switch;
    rt_config_block.letter_switches['S' - 'A'] = c.s_switch;
    EXPECT_EQ(stdout_of(_zKgF805, c.field), c.out) << c.what;
  }
  EXPECT_EQ(record()->open_marker, nullptr) << "DISPLAY starts no screen";
}

TEST_F(AcceptDisplayTest, DisplayWithoutLineEndWritesTheWholeField) {
  // A1 is on to show that it has no effect on this entry: "AB  " keeps its two spaces, where
  // _zKgF805 would drop them.
  set_switch('A', 0x02);
  EXPECT_EQ(stdout_of(_zKgF806, "AB  "), "AB  ");
  EXPECT_EQ(stdout_of(_zKgF806, ""), "");
}

// On a screen of 10 columns, the cursor after each DISPLAY shows whether a line end followed.
TEST_F(AcceptDisplayTest, DisplayOnTheScreenEndsTheLineByTheCursorColumn) {
  // With 10 columns, "ABCDEFGHIJ" fills row 0 and wraps to row 1, column 0, where no line end is
  // added; S5 adds one and gives row 2. "ABCDEFGHI" stops in column 9, so its line end leads to
  // row 1. An empty field leaves the cursor in column 0, which also counts as nothing to end.
  open_screen(6, 10);
  struct Case {
    const char* what;
    uint8_t a_switch;
    uint8_t s_switch;
    std::string field;
    int row;
    int column;
  } cases[] = {
      {"short text", 0, 0, "AB", 1, 0},
      {"text ending at the line end wraps, nothing more", 0, 0, "ABCDEFGHIJ", 1, 0},
      {"one short of the line end", 0, 0, "ABCDEFGHI", 1, 0},
      {"S5: a line end after the wrap too", 0, 0x20, "ABCDEFGHIJ", 2, 0},
      {"empty field: no line end", 0, 0, "", 0, 0},
      {"S5 with an empty field", 0, 0x20, "", 1, 0},
      {"A1 trims all spaces: an empty line", 0x02, 0, std::string(10, ' '), 1, 0},
      {"spaces kept: they wrap, nothing more", 0, 0, std::string(10, ' '), 1, 0},
  };
  for (const Case& c : cases) {
    rt_config_block.letter_switches['A' - 'A'] = c.a_switch;
    rt_config_block.letter_switches['S' - 'A'] = c.s_switch;
    // The expected rows count from the top, so each case has to start there and not where the
    // previous one stopped.
    sh_cursor_set(ctx, 0, 0);
    std::string field = c.field;
    testing::internal::CaptureStdout();
    call(_zKgF805, field);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": nothing on standard output";
    EXPECT_EQ(image()->cursor_row, c.row) << c.what;
    EXPECT_EQ(image()->cursor_column, c.column) << c.what;
  }
  uint8_t character = 0;
  uint32_t attribute = 0;
  // Earlier cases put an 'A' in this cell, and character starts as 0, so a blank shows that the
  // spaces were really written and the cursor was not merely moved.
  ASSERT_TRUE(conm.cell(record(), 0, &character, &attribute));
  EXPECT_EQ(character, ' ') << "the last case's spaces are on the screen";
}

// --- Hooks and the display buffer --------------------------------------------------------------

struct HookCalls {
  // The texts are copies, because the memory behind the pointer may be reused after the hook
  // returns. The addresses are kept only for comparing and must not be read through.
  std::vector<std::string> texts;
  std::vector<const char*> addresses;
};
// Global because a hook is a plain function pointer with no argument for a test's own data. A test
// that checks the contents clears it first.
HookCalls g_hook;

int32_t record_display(const char* text, int32_t length) {
  g_hook.texts.emplace_back(text, static_cast<size_t>(length));
  g_hook.addresses.push_back(text);
  return 0;
}

// The result 42 differs from the 0 and 128 that other tests expect of the entries, so it can only
// have come from the hook.
int32_t accept_hook(char* field, int32_t length) {
  std::memset(field, 'H', static_cast<size_t>(length));
  return 42;
}

TEST_F(AcceptDisplayTest, TheDisplayHookGetsTheBufferedTextWithTheLineOnce) {
  g_hook = {};
  xe_display_hook = record_display;
  std::string ab = "AB", cd = "CD", ef = "EF", gh = "GH";
  testing::internal::CaptureStdout();
  // _zKgF81A adds to the thread's buffer and _zKgF819 completes the line: "AB", "CD" and "EF"
  // reach the hook as the single text "ABCDEF". The line end itself is not part of the text.
  call(_zKgF81A, ab);
  call(_zKgF81A, cd);
  EXPECT_TRUE(g_hook.texts.empty()) << "text without a line end is only kept";
  call(_zKgF819, ef);
  ASSERT_EQ(g_hook.texts, std::vector<std::string>{"ABCDEF"});
  call(_zKgF819, gh);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing reaches the console";
  ASSERT_EQ(g_hook.texts.size(), 2u);
  EXPECT_EQ(g_hook.texts[1], "GH");
  EXPECT_EQ(g_hook.addresses[1], gh.data()) << "with an empty buffer the hook gets the field itself";
}

// The cases build on each other, so their order matters. 2 bytes allocate 80; 78 more fill those
// exactly; 1 more needs 81, and the buffer grows by the minimum of 80 to 160. 200 more need 281,
// and since 200 is above 80 the buffer grows by 200 to 360.
TEST_F(AcceptDisplayTest, TheDisplayBufferGrowsByTheTextOrEightyBytes) {
  xe_display_hook = record_display;
  ScreenThreadBlock* sb = sh_screen_block(ctx);
  struct Case {
    size_t length;
    uint32_t fill;
    uint32_t capacity;
  } cases[] = {{2, 2, 80}, {78, 80, 80}, {1, 81, 160}, {200, 281, 360}};
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    call(_zKgF81A, text);
    EXPECT_EQ(sb->fill, c.fill) << c.length;
    EXPECT_EQ(sb->capacity, c.capacity) << c.length;
  }
  ASSERT_NE(sb->buffer, nullptr);
  EXPECT_EQ(std::string(sb->buffer, 3), "xxx");
}

TEST_F(AcceptDisplayTest, WithoutHooksTheHookedEntriesUseTheConsole) {
  EXPECT_EQ(stdout_of(_zKgF81A, "AB"), "AB");
  EXPECT_EQ(stdout_of(_zKgF819, "CD"), "CD\n");
  EXPECT_EQ(sh_screen_block(ctx)->buffer, nullptr) << "no buffer without a hook";
}

TEST_F(AcceptDisplayTest, TheAcceptHookFillsTheFieldAndGivesTheResult) {
  xe_accept_hook = accept_hook;
  std::string field(4, ' ');
  EXPECT_EQ(call(_zKgF81B, field), 42);
  EXPECT_EQ(field, "HHHH");
  EXPECT_EQ(record()->open_marker, nullptr) << "the hook replaces the console read";
}

// --- ACCEPT from the console -------------------------------------------------------------------

TEST_F(AcceptDisplayTest, AcceptTakesAMarkedCommandLineWithoutARead) {
  // Taking the text without a read needs both this setting and the mark; the next test writes the
  // mark alone and gets a console read.
  rt_config_block.command_line_accept = 1;
  rt_cmdline_write_mark("hello", 5);
  // Filled with 'x' so that the padding is visible: 5 bytes of text are followed by 3 blanks.
  std::string field(8, 'x');
  call(_zKgF800, field);
  EXPECT_EQ(field, "hello   ");
  EXPECT_EQ(record()->open_marker, nullptr) << "no screen was started for a read";
  // The mark is used up: the next ACCEPT reads the screen.
  conm.push_key(('X' << 8) | 0x2D);
  conm.push_key(('Y' << 8) | 0x15);
  conm.push_key(kEnter);
  call(_zKgF800, field);
  EXPECT_EQ(field, "XY      ");
  EXPECT_NE(record()->open_marker, nullptr);
}

TEST_F(AcceptDisplayTest, WithoutCommandLineAcceptTheConsoleIsRead) {
  rt_cmdline_write_mark("hello", 5);
  conm.push_key(('Z' << 8) | 0x2C);
  conm.push_key(kEnter);
  std::string field(3, 'x');
  call(_zKgF800, field);
  EXPECT_EQ(field, "Z  ");
}

// A run without a screen reads standard input; at its end the field becomes spaces.
TEST_F(AcceptDisplayTest, AServerRunAcceptsFromStandardInput) {
  // The statement runs in a child process, so the replaced standard input and the mode bit do not
  // reach later tests. Changes to variables stay in the child too, which is why the results are
  // passed out as text for the pattern to match. The first ACCEPT takes "abc" and pads it to 5,
  // the second meets the end of input.
  EXPECT_EXIT(
      {
        zk_test::stdin_from("abc\n");
        xe_call_state(ctx)->mode_bits |= kModeServerRun;
        std::string first(5, 'x');
        std::string second(5, 'x');
        call(_zKgF800, first);
        call(_zKgF800, second);
        zk_test::report(first + "|" + second + "|" + (record()->open_marker ? "open" : "closed"));
      },
      testing::ExitedWithCode(0), "\\[abc  \\|     \\|closed\\]");
}

// --- Pause -------------------------------------------------------------------------------------

// The end of input of the screen: no key can come, or the end-of-file character is typed.
TEST_F(AcceptDisplayTest, APauseAtEndOfInputEndsTheRunWithZero) {
  // Zero means that no key is pushed at all, so the pause finds the headless keyboard empty.
  const int32_t no_key = 0;
  const int32_t end_of_file = (0x1A << 8) | 0x2C;
  // If the entry came back, the child would report "returned" and the expected message would be
  // absent.
  for (int32_t key : {no_key, end_of_file}) {
    EXPECT_EXIT(
        {
          if (key) conm.push_key(key);
          std::string text = "Press";
          call(_zKgF804, text);
          zk_test::report("returned");
        },
        testing::ExitedWithCode(0), "User terminated run")
        << key;
  }
}

TEST_F(AcceptDisplayTest, APauseReturnsAfterAKey) {
  // The capture is opened and read inside the child. "Press" directly before the closing bracket
  // shows that the pause text gets no line end.
  EXPECT_EXIT(
      {
        zk_test::stdin_from("y\n");
        xe_call_state(ctx)->mode_bits |= kModeServerRun;
        std::string text = "Press";
        testing::internal::CaptureStdout();
        call(_zKgF804, text);
        zk_test::report("returned " + testing::internal::GetCapturedStdout());
      },
      testing::ExitedWithCode(0), "\\[returned Press\\]");
}

// --- Date and time -----------------------------------------------------------------------------

int64_t g_seconds = 0;
// The clock is a plain function pointer, so the test passes its time in through g_seconds. The
// fixed 780 milliseconds give the 78 hundredths at the end of "12345678".
void clock_sunday(int64_t* seconds, int32_t* milliseconds) {
  *seconds = g_seconds;
  *milliseconds = 780;
}

TEST_F(AcceptDisplayTest, DateEntriesFormatTheCobolClock) {
  // In UTC the entries' local time equals the fields given to timegm, whatever the zone of the
  // machine. tzset makes the C library take up the new TZ.
  setenv("TZ", "UTC0", 1);
  tzset();
  struct tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 7;  // a Sunday
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  g_seconds = timegm(&t);
  rt_time_clock_set(clock_sunday);
  // All cases read Sunday 7 January 2024, 12:34:56.78. Sunday counts as day 7, and 007 is the day
  // of the year in "24007" and "2024007". The widths 10 and 4 show that a longer field is padded
  // with blanks and a shorter one cuts the text on the right.
  struct Case {
    int32_t (*entry)(char*, int32_t);
    size_t width;
    const char* text;
  } cases[] = {
      {_zKgF808, 1, "7"},          {_zKgF816, 8, "20240107"},   {_zKgF816, 10, "20240107  "},
      {_zKgF816, 4, "2024"},       {_zKgF801, 6, "240107"},     {_zKgF803, 5, "24007"},
      {_zKgF807, 8, "01/07/24"},   {_zKgF817, 7, "2024007"},    {_zKgF802, 8, "12345678"},
  };
  for (const Case& c : cases) {
    std::string field(c.width, '?');
    EXPECT_EQ(call(c.entry, field), 0);
    EXPECT_EQ(field, c.text) << c.text;
  }
}

// --- Command line and arguments ----------------------------------------------------------------

TEST_F(AcceptDisplayTest, ArgumentCountAndValuesFollowTheCurrentNumber) {
  rt_cmdline_write("one two three", 13);
  std::string count(2, '?');
  EXPECT_EQ(call(_zKgF80F, count), 0);
  EXPECT_EQ(count, "03");
  std::string field(5, '?');
  // Each successful read moves on to the next argument, so three calls give three different
  // values. The fourth finds none and answers 128.
  for (const char* expected : {"one  ", "two  ", "three"}) {
    EXPECT_EQ(call(_zKgF810, field), 0);
    EXPECT_EQ(field, expected);
  }
  EXPECT_EQ(call(_zKgF810, field), 128) << "no fourth argument";
  // Sets the current number to 2, so the next read gives the second argument again although the
  // list had run out.
  std::string number = "0002";
  EXPECT_EQ(call(_zKgF812, number), 0);
  EXPECT_EQ(call(_zKgF810, field), 0);
  EXPECT_EQ(field, "two  ");
}

TEST_F(AcceptDisplayTest, TheArgumentNumberIsItsLastFourBytesAsDigits) {
  rt_cmdline_write("one two three", 13);
  struct Case {
    // Longer texts count by their end: "99990003" gives 3 and "000012" gives 12 from "0012".
    // Shorter ones are used whole, and an empty field gives 0.
    std::string text;
    uint32_t number;
  } cases[] = {{"0002", 2}, {"000012", 12}, {"7", 7}, {"99990003", 3}, {"", 0}};
  for (const Case& c : cases) {
    std::string text = c.text;
    call(_zKgF812, text);
    EXPECT_EQ(call_state()->arg_number, c.number) << c.text;
  }
  // Were the blank read as a zero, this would be argument 12. Either way there are only three
  // arguments; the untouched question marks show that a failed read leaves the field alone.
  std::string odd = " 12";
  call(_zKgF812, odd);
  std::string field(5, '?');
  EXPECT_EQ(call(_zKgF810, field), 128) << "a blank is not taken as a zero";
  EXPECT_EQ(field, "?????");
}

// The argument number, the environment name and the display buffer belong to their thread, and
// go with it.
TEST_F(AcceptDisplayTest, EachThreadHasItsOwnArgumentNameAndBuffer) {
  rt_cmdline_write("one two three", 13);
  setenv("ZKACC_MAIN", "main", 1);
  std::string field(5, '?');
  // Gives this thread a state that differs from a new one before the other thread starts: the
  // first argument used up, a name stored and 4 bytes buffered.
  call(_zKgF810, field);
  std::string name = "ZKACC_MAIN";
  call(_zKgF813, name);
  xe_display_hook = record_display;
  std::string kept = "kept";
  call(_zKgF81A, kept);
  std::string seen_argument, seen_value;
  // This and seen_fill start with values the checks would reject, so a thread that never stored
  // its results cannot pass.
  int32_t value_status = -1;
  uint32_t seen_fill = 1;
  std::thread([&] {
    std::string own(5, '?');
    call(_zKgF810, own);
    seen_argument = own;
    value_status = call(_zKgF811, own);
    // Looks up the block through the running thread's own context; ctx belongs to the main thread
    // and would show its 4 bytes.
    seen_fill = sh_screen_block(rt_thread_context())->fill;
    // Gives the thread a buffer and a name of its own, so that cobthreadtidy has something to
    // release. It has to be called on the thread itself, as its last step.
    call(_zKgF81A, kept);
    std::string other = "ZKACC_MAIN";
    call(_zKgF813, other);
    cobthreadtidy();
  }).join();
  EXPECT_EQ(seen_argument, "one  ") << "a new thread starts at the first argument";
  EXPECT_EQ(value_status, 128) << "a new thread has no environment name";
  EXPECT_EQ(seen_fill, 0u) << "a new thread has an empty display buffer";
  EXPECT_EQ(call(_zKgF810, field), 0);
  EXPECT_EQ(field, "two  ");
  // Still the 4 bytes of "kept" from this thread; a shared buffer would hold 8, or have gone with
  // the other thread.
  EXPECT_EQ(sh_screen_block(ctx)->fill, 4u);
}

TEST_F(AcceptDisplayTest, TheCommandLineIsReadEmptiedAndReplaced) {
  std::string text = "new words";
  // The result is the number of bytes stored, 9 for "new words".
  EXPECT_EQ(call(_zKgF80A, text), 9);
  std::string field(12, '?');
  call(_zKgF809, field);
  EXPECT_EQ(field, "new words   ");
  call(_zKgF809, field);
  EXPECT_EQ(field, std::string(12, ' ')) << "emptied by the read";
}

TEST_F(AcceptDisplayTest, FillEntries) {
  // The first entry puts a single '0' at the left and blanks after it, not zeros throughout; the
  // second writes blanks only.
  std::string field(4, '?');
  call(_zKgF80B, field);
  EXPECT_EQ(field, "0   ");
  call(_zKgF80C, field);
  EXPECT_EQ(field, "    ");
}

// --- Environment -------------------------------------------------------------------------------

TEST_F(AcceptDisplayTest, EnvironmentNameKeepsTheFirst255Bytes) {
  // The field is 300 bytes long, but those after the 255th are blanks, so the name is accepted.
  std::string field(255, 'N');
  field += std::string(45, ' ');
  EXPECT_EQ(call(_zKgF813, field), 0);
  // The pointer is kept across the second call to show that a new name overwrites the same area.
  // Each half is 256 bytes: up to 255 of name and a closing blank. "AB" is therefore followed by
  // 254 blanks, with no 'N' left over.
  const char* half = call_state()->env_names;
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(std::string(half, 255), std::string(255, 'N'));
  EXPECT_EQ(half[255], ' ');
  std::string shorter = "AB";
  call(_zKgF813, shorter);
  EXPECT_EQ(std::string(half, 256), "AB" + std::string(254, ' ')) << "the earlier name is gone";
}

TEST_F(AcceptDisplayTest, ANonSpaceAfterThe255thByteIsError181) {
  std::string field(300, ' ');
  field[0] = 'N';
  // Position 280 lies past the 255 bytes that are kept, so this byte would be lost; the entry ends
  // the run instead of shortening the name.
  field[280] = 'x';
  EXPECT_EXIT(call(_zKgF813, field), testing::ExitedWithCode(kRuntimeErrorExit), "181");
}

TEST_F(AcceptDisplayTest, EnvironmentValuesAreReadAndSetByTheNamedVariable) {
  setenv("ZKACC_HOME", "/home/somebody", 1);
  std::string name = "ZKACC_HOME";
  call(_zKgF813, name);
  std::string field(16, '?');
  EXPECT_EQ(call(_zKgF811, field), 0);
  EXPECT_EQ(field, "/home/somebody  ");

  // The trailing blanks are dropped from the name here and from the value below: the variable set
  // is ZKACC_SET with "val".
  std::string target = "ZKACC_SET  ";
  call(_zKgF813, target);
  std::string value = "val   ";
  EXPECT_EQ(call(_zKgF814, value), 0);
  ASSERT_NE(std::getenv("ZKACC_SET"), nullptr);
  EXPECT_STREQ(std::getenv("ZKACC_SET"), "val");
  // The length is given explicitly because a string built from the literal alone would stop at the
  // NUL and hold only "v2".
  std::string with_nul("v2\0junk", 7);
  EXPECT_EQ(call(_zKgF814, with_nul), 0);
  EXPECT_STREQ(std::getenv("ZKACC_SET"), "v2") << "the value ends at a NUL";

  unsetenv("ZKACC_NOT_SET");
  std::string unset = "ZKACC_NOT_SET";
  call(_zKgF813, unset);
  EXPECT_EQ(call(_zKgF811, field), 128);
}

TEST_F(AcceptDisplayTest, BeforeAnyNameTheEnvironmentEntriesAnswer128) {
  std::string field(4, '?');
  EXPECT_EQ(call(_zKgF811, field), 128);
  EXPECT_EQ(call(_zKgF814, field), 128);
}

// A program marked for its own environment name uses the second half; the others share the first.
TEST_F(AcceptDisplayTest, AProgramWithItsOwnHalfKeepsItsName) {
  setenv("ZKACC_A", "first", 1);
  setenv("ZKACC_B", "second", 1);
  std::string a = "ZKACC_A", b = "ZKACC_B";
  // Stored while no program is on the chain, so it goes into the shared first half.
  call(_zKgF813, a);
  FakeProgram own;
  // This load state is what selects the second half. The other program keeps the zero state and so
  // finds ZKACC_A, untouched by the name stored here.
  own.header.load_state = kLoadServerNoSubsystem;
  // A blank fill, because a name made up of the program's fill character counts as not given; the
  // zeroed record would have NUL here.
  own.record.fill = ' ';
  enter(own);
  call(_zKgF813, b);
  std::string field(6, '?');
  EXPECT_EQ(call(_zKgF811, field), 0);
  EXPECT_EQ(field, "second");
  FakeProgram shared;
  shared.record.fill = ' ';
  enter(shared);
  EXPECT_EQ(call(_zKgF811, field), 0);
  EXPECT_EQ(field, "first ");
  leave();
  EXPECT_EQ(call(_zKgF811, field), 0);
  EXPECT_EQ(field, "first ");
}

// A name that is the program's fill character over 255 bytes was never given.
TEST_F(AcceptDisplayTest, ANameOfTheProgramsFillCharacterIsNoName) {
  const std::string name(255, 'X');
  // The variable exists, so the 128 further down must come from the comparison with the fill
  // character and not from a variable that was not found.
  setenv(name.c_str(), "set", 1);
  std::string field = name;
  call(_zKgF813, field);
  std::string value(3, '?');
  EXPECT_EQ(call(_zKgF811, value), 0) << "a blank fill character takes every other name";
  EXPECT_EQ(value, "set");
  FakeProgram p;
  // The stored name has not changed; only the calling program has. All 255 bytes now equal its
  // fill character, so neither reading nor setting takes place, and the variable still holds "set"
  // at the end.
  p.record.fill = 'X';
  enter(p);
  EXPECT_EQ(call(_zKgF811, value), 128);
  std::string text = "new";
  EXPECT_EQ(call(_zKgF814, text), 128);
  leave();
  EXPECT_STREQ(std::getenv(name.c_str()), "set");
}

// --- Error stream ------------------------------------------------------------------------------

TEST_F(AcceptDisplayTest, ErrorStreamEntries) {
  // _zKgF815 ends the line and _zKgF818 does not. An empty field still gives a line feed with the
  // first.
  struct Case {
    int32_t (*entry)(char*, int32_t);
    const char* field;
    const char* out;
  } cases[] = {{_zKgF815, "AB", "AB\n"}, {_zKgF818, "AB", "AB"}, {_zKgF815, "", "\n"}};
  for (const Case& c : cases) {
    std::string field = c.field;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(c.entry, field), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out) << c.field;
  }
}

// --- Printer -----------------------------------------------------------------------------------

class PrinterTest : public AcceptDisplayTest {
 protected:
  void SetUp() override {
    AcceptDisplayTest::SetUp();
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the directory would be made in the
    // root.
    dir_ = std::string(base && *base ? base : "/tmp") + "/zkacc_XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer it is given, so dir_ holds the real name from here
    // on and path() may be used.
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    AcceptDisplayTest::TearDown();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch
  // in the comparison. Binary mode leaves the line ends as they were written.
  static std::string slurp(const std::string& p) {
    std::string content;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      char buffer[256];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
      std::fclose(f);
    }
    return content;
  }
  std::string dir_;
};

TEST_F(PrinterTest, PrintingToAFileAppendsEveryLine) {
  const std::string file = path("report.txt");
  {
    // Existing contents make the difference between appending and overwriting visible. The file is
    // closed before the entries open it, so "old" is already written out.
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("old\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(cobputenv(("COBPRINTER=" + file).c_str()), 0);
  std::string one = "line one", two = "line two", tail = "tail";
  // The three calls add to the same file one after another. _zKgF80E writes no line end, which is
  // why the expected text stops right after "tail".
  call(_zKgF80D, one);
  call(_zKgF80D, two);
  call(_zKgF80E, tail);
  EXPECT_EQ(slurp(file), "old\nline one\nline two\ntail");
}

TEST_F(PrinterTest, PrintingToANewFileCreatesIt) {
  const std::string file = path("new.txt");
  ASSERT_EQ(cobputenv(("COBPRINTER=" + file).c_str()), 0);
  std::string one = "A", two = "B";
  call(_zKgF80D, one);
  call(_zKgF80D, two);
  EXPECT_EQ(slurp(file), "A\nB\n");
}

TEST_F(PrinterTest, WithoutCobprinterTheFirstPrinterGetsTheLine) {
  // The directory has to exist before FakeLp is set up in it. COBPRINTER was removed in SetUp, so
  // the line goes to the printing command, which gets "-s" and the text with its line feed as
  // input.
  ASSERT_EQ(mkdir(path("bin").c_str(), 0700), 0);
  iotest::FakeLp lp(path("bin"));
  std::string text = "HELLO";
  call(_zKgF80D, text);
  EXPECT_EQ(lp.argv(), "-s\n");
  EXPECT_EQ(lp.input(), "HELLO\n");
}

TEST_F(PrinterTest, APrintJobThatFailsIsError184) {
  ASSERT_EQ(mkdir(path("bin").c_str(), 0700), 0);
  iotest::FakeLp lp(path("bin"), iotest::FakeLp::kFailsAtTheEnd);
  std::string text = "HELLO";
  EXPECT_EXIT(call(_zKgF80D, text), testing::ExitedWithCode(kRuntimeErrorExit), "184");
}

TEST_F(PrinterTest, ADestinationThatCannotBeOpenedIsError184) {
  // The parent directories do not exist and are not created for the file, so opening it fails,
  // with the same error number as a failed print job.
  ASSERT_EQ(cobputenv(("COBPRINTER=" + path("no/such/dir/file")).c_str()), 0);
  std::string text = "x";
  EXPECT_EXIT(call(_zKgF80D, text), testing::ExitedWithCode(kRuntimeErrorExit), "184");
}

}  // namespace
