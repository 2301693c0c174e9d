// The ledger's screen form end to end: the ledger executable runs with the argument "form" on a
// pseudo-terminal, with the real console module, and the test types amounts as a person would,
// reads the form back from the terminal's screen, and checks the exit code, the printer file and
// the terminal left behind; and that the form loads nothing of the build tree that building the
// ledger alone (as scripts/run does) leaves unbuilt.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ptyterm.h"
#include "rts/io/tests/iotest.h"

namespace {

constexpr int kRows = 25;
constexpr int kSummaryRow = kRows - 1;

class LedgerForm : public iotest::TempDir {
 protected:
  // Starts `ledger form`; printer: the value of COBPRINTER, none when empty.
  void start(const std::string& printer) {
    PtyLaunch launch;
    launch.argv = {LEDGER_EXE, "form"};
    launch.term = "xterm-256color";
    launch.rows = kRows;
    launch.columns = 80;
    launch.environment = {{"COBPATH", LEDGER_MODULES}, {"COBCONFIG_", LEDGER_CONFIG}};
    for (const char* name : {"PATH", "HOME", "ZK_REGISTRY_DIR"}) {
      if (const char* value = std::getenv(name)) launch.environment.emplace_back(name, value);
    }
    if (!printer.empty()) launch.environment.emplace_back("COBPRINTER", printer);
#ifdef __SANITIZE_ADDRESS__
    // The console module's terminfo library keeps caches that it never frees; unloaded with the
    // module when the run unit ends, it leaves them unreachable for the leak check at exit, which
    // would fail the run. Loaded from the start, it stays, and the check covers everything else.
    launch.environment.emplace_back("LD_PRELOAD", LEDGER_TINFO);
    launch.environment.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
    ASSERT_EQ(term.start(launch), "");
  }

  // Waits until row shows the prompt with the cursor in its entry, then types the keys.
  void enter(int row, const std::string& keys) {
    ASSERT_TRUE(term.wait_for([&] {
      return term.line_text(row).rfind("Amount: ", 0) == 0 && term.cursor() == std::make_pair(row, 8);
    })) << "no prompt on row " << row << "; the row shows [" << term.line_text(row) << "]";
    term.type(keys);
  }

  // The text from column on, trailing blanks cut.
  std::string text_at(int row, int column) const {
    std::string text = term.line_text(row).substr(static_cast<size_t>(column));
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  bool shows_summary(const std::string& summary) {
    return term.wait_for([&] { return text_at(kSummaryRow, 0) == summary; });
  }

  // Ends the pause with Enter: the pause reads its key as a line of one character, which on the
  // screen ends at Enter. The exit code, or -1 when the ledger did not exit.
  int end_pause() {
    term.type("\r");
    const PtyEnd end = term.wait_end();
    return end.kind == PtyEnd::kExited ? end.value : -1;
  }

  PtyTerm term;
};

TEST_F(LedgerForm, PostsEachRowPrintsItAndPutsTheTerminalBack) {
  const std::string backspace = pty_terminfo_strings("xterm-256color", {"kbs"})[0];
  ASSERT_FALSE(backspace.empty());
  start(path("printer"));
  // Typed ahead, all at once: the keys wait for the form's next ACCEPT.
  enter(2, "100\r" "25x" + backspace + "0\r" "-75\r" "\r");
  ASSERT_TRUE(shows_summary("3 postings, balance 275 - press a key"))
      << "the last row shows [" << term.line_text(kSummaryRow) << "]";
  EXPECT_TRUE(term.alt_screen());
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Amount: 100", "posting 1: +100, balance 100"},
      {"Amount: 250", "posting 2: +250, balance 350"},
      {"Amount: -75", "posting 3: -75, balance 275"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = 2 + static_cast<int>(i);
    std::string entry = rows[i].first;
    entry.resize(30, ' ');
    EXPECT_EQ(term.line_text(row).substr(0, 30), entry) << "row " << row;
    EXPECT_EQ(text_at(row, 30), rows[i].second) << "row " << row;
  }
  EXPECT_EQ(text_at(5, 0), "Amount:");

  EXPECT_EQ(end_pause(), 3);
  EXPECT_EQ(read("printer"),
            "posting 1: +100, balance 100\nposting 2: +250, balance 350\nposting 3: -75, balance 275\n");
  ASSERT_TRUE(term.sync());
  termios modes{};
  ASSERT_TRUE(term.slave_termios(&modes));
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
  EXPECT_FALSE(term.alt_screen());
}

// An entry that is not a whole amount, or that would take the balance out of range, is refused
// beside it and its row asked again.
TEST_F(LedgerForm, RefusedEntriesAreAskedAgainOnTheirRow) {
  start(path("printer"));
  struct Refused {
    const char* keys;
    const char* reason;
  };
  for (const Refused& r : {Refused{"12a\r", "not an amount"}, Refused{"99999999999\r", "balance out of range"},
                           Refused{"-\r", "not an amount"}}) {
    enter(2, r.keys);
    // The entry blanked, the reason beside it, the cursor back in the entry.
    const std::string asked_again = "Amount:" + std::string(23, ' ') + r.reason;
    ASSERT_TRUE(term.wait_for([&] { return text_at(2, 0) == asked_again && term.cursor() == std::make_pair(2, 8); }))
        << r.keys << ": row 2 shows [" << term.line_text(2) << "]";
  }
  // An amount beyond a 32-bit number is refused even when the balance it gives would fit.
  enter(2, "-2147483648\r");
  enter(3, "4294967295\r");
  const std::string out_of_range = "Amount:" + std::string(23, ' ') + "balance out of range";
  ASSERT_TRUE(term.wait_for([&] { return text_at(3, 0) == out_of_range && term.cursor() == std::make_pair(3, 8); }))
      << "row 3 shows [" << term.line_text(3) << "]";
  enter(3, "2147483647\r" "\r");
  ASSERT_TRUE(shows_summary("2 postings, balance -1 - press a key"))
      << "the last row shows [" << term.line_text(kSummaryRow) << "]";
  EXPECT_EQ(text_at(2, 30), "posting 1: -2147483648, balance -2147483648");
  EXPECT_EQ(text_at(3, 30), "posting 2: +2147483647, balance -1");
  EXPECT_EQ(end_pause(), 2);
  EXPECT_EQ(read("printer"),
            "posting 1: -2147483648, balance -2147483648\nposting 2: +2147483647, balance -1\n");
}

// Without COBPRINTER the form prints nothing: the printer entries' default device "lpt1" would
// otherwise take the lines (a print job, or a file of that name in the current directory), and
// without a spooler the print would end the run with an error.
TEST_F(LedgerForm, WithoutAPrinterNothingIsPrinted) {
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  start("");
  enter(2, "5\r" "6\r" "\r");
  ASSERT_TRUE(shows_summary("2 postings, balance 11 - press a key"))
      << "the last row shows [" << term.line_text(kSummaryRow) << "]";
  EXPECT_EQ(end_pause(), 2);
  std::vector<std::string> left;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  EXPECT_TRUE(left.empty()) << "the ledger left " << left.size() << " file(s), the first " << left.front();
}

#ifdef LEDGER_NINJA
// The shared objects of the build tree that process pid maps, by their paths in the tree.
std::set<std::string> mapped_from_tree(pid_t pid) {
  std::set<std::string> files;
  char* root = ::realpath(LEDGER_BUILD_DIR, nullptr);
  if (!root) return files;
  const std::string prefix = std::string(root) + "/";
  std::free(root);
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    const std::string file = line.substr(at + prefix.size());
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) files.insert(file);
  }
  return files;
}

// The files that building the target builds, by their paths in the tree: the build tool's own
// closure of its inputs.
std::set<std::string> built_with(const std::string& target) {
  std::set<std::string> files;
  const std::string command =
      std::string("'") + LEDGER_NINJA + "' -C '" + LEDGER_BUILD_DIR + "' -t inputs " + target + " 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      std::string file(line);
      file.erase(file.find_last_not_of("\n") + 1);
      files.insert(file);
    }
    ::pclose(p);
  }
  return files;
}
#endif

// scripts/run builds the ledger target alone: every module the form loads from the build tree must
// be built by it, or the README's form command ends with a load error after scripts/run.
TEST_F(LedgerForm, LoadsOnlyWhatBuildingTheLedgerBuilds) {
#ifndef LEDGER_NINJA
  GTEST_SKIP() << "the build tool's dependency graph is read from Ninja";
#else
  start(path("printer"));
  enter(2, "5\r" "\r");
  ASSERT_TRUE(shows_summary("1 postings, balance 5 - press a key"))
      << "the last row shows [" << term.line_text(kSummaryRow) << "]";
  const std::set<std::string> mapped = mapped_from_tree(term.pid());
  EXPECT_EQ(end_pause(), 1);
  const std::set<std::string> built = built_with("ledger");
  ASSERT_TRUE(built.count("rts/libcobkrnm.so")) << "the build graph was not read";
  EXPECT_TRUE(mapped.count("rts/cobconm.so")) << "the form runs on the console module";
  for (const std::string& file : mapped) {
    EXPECT_TRUE(built.count(file)) << file << " is loaded by the form but not built with the ledger";
  }
#endif
}

}  // namespace
