// Tests of the windowed entries and the PC_WIN routines: the start-up values of a console program
// and of one entered through _zKgWinMain2 (in a child process started with the words under test),
// the code-page copies, the character-set switch, the printer-redirection procedure and the
// window handle of a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/owucode.h"
#include "rts/screen/tests/screen_fixture.h"

extern char** environ;

namespace {

struct ProbeResult {
  // The -1 stays when the spawn fails or the child is ended by a signal, so neither can pass for
  // an exit code.
  int status = -1;
  std::string out;
};

// Runs the probe with ZK_PROBE=mode and the argument words; its standard output comes back.
ProbeResult probe(const char* mode, std::vector<std::string> words) {
  // The process id in the name keeps test processes that run side by side from writing to one
  // file. Calls within this process reuse the name, which works because they run one after another
  // and the file is truncated on opening.
  std::string out = testing::TempDir() + "pcwin-out-" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The argument and environment arrays hold bare pointers into words and mode_text, so both
  // strings must outlive the spawn and must not be resized once their pointers are taken.
  std::vector<char*> argv{const_cast<char*>(ZK_PCWIN_PROBE)};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string mode_text = std::string("ZK_PROBE=") + mode;
  std::vector<char*> env{mode_text.data()};
  for (char** e = environ; *e; ++e) {
    // An inherited ZK_PROBE is left out, so the child's getenv finds the mode set here and not a
    // second entry of the same name.
    if (std::strncmp(*e, "ZK_PROBE=", 9)) env.push_back(*e);
  }
  env.push_back(nullptr);
  ProbeResult r;
  pid_t pid = 0;
  if (posix_spawn(&pid, ZK_PCWIN_PROBE, &actions, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    // The child must have ended before the file is read, or its output could still be incomplete.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) r.out.append(b, n);
    std::fclose(f);
  }
  std::remove(out.c_str());
  return r;
}

TEST(PcWinStart, ConsoleProgramGetsTheExecutableTheTailAndShowOne) {
  ProbeResult r = probe("console", {"a", "b c"});
  EXPECT_EQ(r.status, 0);
  // The word with a space comes back in quotes, which keeps it apart from its neighbour. The probe
  // starts previous at 1, so (nil) proves that a null was stored there.
  EXPECT_EQ(r.out, "rc 0 executable 1 previous (nil) tail [a \"b c\"] show 1 instance-call 1\n");
}

TEST(PcWinStart, ConsoleProgramWithoutArgumentsHasAnEmptyTail) {
  ProbeResult r = probe("console", {});
  // Empty brackets mean an empty string; the probe would print a null tail as (null).
  EXPECT_EQ(r.out, "rc 0 executable 1 previous (nil) tail [] show 1 instance-call 1\n");
}

TEST(PcWinStart, WindowedEntryKeepsItsValuesAndRunsTheProgram) {
  ProbeResult r = probe("winmain", {"a", "b c"});
  // 5 is what probe_program returns. The probe's main returns 3 if _zKgWinMain2 comes back, so 5
  // shows that the entry ended the process with the program's own answer.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "rc 0 executable 1 previous 0x5678 tail [kept tail] show 3 instance-call 1\n");
}

// --- Code pages and the character set ----------------------------------------------------------

using Convert = int32_t (*)(const char*, char*, int32_t, int32_t);

TEST(PcWinCodePage, CopiesUnchangedOrRefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    int32_t length;
    int32_t size;
    int32_t answer;
    // The # filling shows which bytes were written: no NUL is added after the copied text, and a
    // refused call leaves the destination untouched.
    const char* after;  // the 12-byte destination after the call
  } const cases[] = {
      {"length 0 takes the text up to its NUL", 0, 12, 0, "0123456789##"},
      {"length 0, 10 characters into 5", 0, 5, 1, "############"},
      {"an explicit length", 4, 5, 0, "0123########"},
      {"a length above the size", 6, 5, 1, "############"},
      {"a length equal to the size", 5, 5, 0, "01234#######"},
  };
  for (Convert convert : {&PC_WIN_OEM_TO_CHAR, &PC_WIN_CHAR_TO_OEM}) {
    for (const Case& c : cases) {
      char destination[12];
      std::memset(destination, '#', sizeof destination);
      EXPECT_EQ(convert("0123456789", destination, c.length, c.size), c.answer) << c.what;
      // The string is built with an explicit size because the destination need not hold a NUL.
      EXPECT_EQ(std::string(destination, sizeof destination), c.after) << c.what;
    }
  }
}

TEST(PcWinCodePage, SetCharsetStoresOnlyZeroAndOne) {
  ow_charset_mode_set(0);
  EXPECT_EQ(PC_WIN_SET_CHARSET(1), 0);
  EXPECT_EQ(ow_charset_mode(), 1);
  // The answer is the mode in force before the call. A refused 7 or -1 therefore answers 1 and
  // changes nothing, and the final 0 also answers 1 although it is stored.
  EXPECT_EQ(PC_WIN_SET_CHARSET(7), 1);
  EXPECT_EQ(ow_charset_mode(), 1);
  EXPECT_EQ(PC_WIN_SET_CHARSET(-1), 1);
  EXPECT_EQ(PC_WIN_SET_CHARSET(0), 1);
  EXPECT_EQ(ow_charset_mode(), 0);
}

// --- Printer redirection -------------------------------------------------------------------------

std::vector<uint32_t> g_first_seen;
std::vector<uint32_t> g_second_seen;
int32_t first_proc(uint32_t printer) {
  g_first_seen.push_back(printer);
  // A value other than 0, so that the 0 expected from pc_printer_redirect_call cannot be this
  // answer passed on.
  return 9;
}
int32_t second_proc(uint32_t printer) {
  g_second_seen.push_back(printer);
  return 9;
}

TEST(PcPrinterRedirection, TheRegisteredProcedureGetsThePrinterAndNullKeepsIt) {
  // The registration is shared by the whole process, so this test needs to run before anything
  // else registers a procedure.
  ASSERT_EQ(pc_printer_redirect_proc, nullptr);
  EXPECT_EQ(pc_printer_redirect_call(1), 0);  // none registered: nothing to call

  EXPECT_EQ(PC_PRINTER_REDIRECTION_PROC(0, &first_proc), &first_proc);
  EXPECT_EQ(PC_PRINTER_REDIRECTION_PROC(0, nullptr), nullptr);
  EXPECT_EQ(pc_printer_redirect_proc, &first_proc);
  EXPECT_EQ(pc_printer_redirect_call(42), 0);
  EXPECT_EQ(g_first_seen, std::vector<uint32_t>{42});

  EXPECT_EQ(PC_PRINTER_REDIRECTION_PROC(0, &second_proc), &second_proc);
  EXPECT_EQ(pc_printer_redirect_call(7), 0);
  EXPECT_EQ(g_second_seen, std::vector<uint32_t>{7});
  // The second registration replaces the first and does not chain to it: printer 7 did not reach
  // first_proc.
  EXPECT_EQ(g_first_seen.size(), 1u);
}

TEST(PcWinSmall, YieldAndAboutAnswerZero) {
  EXPECT_EQ(PC_WIN_YIELD(), 0);
  EXPECT_EQ(PC_WIN_ABOUT(), 0);
}

// --- The window handle ---------------------------------------------------------------------------

class PcWinHandle : public HeadlessScreenTest {};

TEST_F(PcWinHandle, StartsTheTerminalAndStoresNull) {
  ASSERT_TRUE(record() == nullptr || record()->open_marker == nullptr);
  // The handle starts as its own address, which is not null, so the null found afterwards must
  // have been stored by the call.
  void* handle = &handle;
  EXPECT_EQ(PC_WIN_HANDLE(&handle), 0);
  EXPECT_EQ(handle, nullptr);
  ASSERT_NE(record(), nullptr);
  EXPECT_NE(record()->open_marker, nullptr);
}

}  // namespace
