// Tests of the command line: the split of the process's words (in a child process started with
// them), the command-line buffer and its growth, ACCEPT and DISPLAY on it, the arguments in their
// modes, the main entry and the launcher.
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
#include "rts/core/rtcmdln.h"
#include "rts/core/rttune.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

struct ProbeResult {
  // Stays -1 if the probe could not be started or did not exit normally, so it cannot be confused
  // with an exit code, which is 0 to 255.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text, so a probe that never started gives empty
// output.
std::string slurp(const char* path) {
  std::string s;
  if (FILE* f = std::fopen(path, "r")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
  }
  return s;
}

// Runs the probe with argument words after its name and ZK_PROBE=mode.
ProbeResult probe(const char* mode, std::vector<std::string> words) {
  // The process id keeps test processes that run at the same time apart. Calls within one process
  // can reuse the names, since each call waits for its child and removes both files.
  std::string out = testing::TempDir() + "probe-out-" + std::to_string(getpid());
  std::string err = out + "-err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
  // parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(ZK_CMDLINE_PROBE)};
  // The array only borrows the strings' storage; words must not change until the spawn has
  // returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text{std::string("ZK_PROBE=") + mode};
  std::vector<char*> env{env_text[0].data()};
  for (char** e = environ; *e; ++e) {
    // Drops a ZK_PROBE inherited from the caller, so the child sees only the one set above. The 9
    // is the length of "ZK_PROBE=".
    if (std::strncmp(*e, "ZK_PROBE=", 9)) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = 0;
  ProbeResult r;
  if (posix_spawn(&pid, ZK_CMDLINE_PROBE, &actions, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out.c_str());
  r.err = slurp(err.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

TEST(CommandLineSplit, SwitchWordQuotedWordAndBuffer) {
  // The switch word sets X and is taken out of the words, so the count of 3 is the program name, a
  // and b c. The word with a blank gets double quotes back in the buffer: 1 + 1 + 5 = 7
  // characters.
  ProbeResult r = probe("split", {"(X+)", "a", "b c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "count 3\n"
            "word 1 [a]\n"
            "word 2 [\"b c\"]\n"
            "buffer 7 [a \"b c\"]\n"
            "switch X 1\n");
}

TEST(CommandLineSplit, OnlyTheProgramName) {
  ProbeResult r = probe("split", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "count 1\nbuffer 0 []\nswitch X 0\n");
}

TEST(CommandLineSplit, AnArgumentWithADoubleQuoteIsTakenAsWritten) {
  // The quote opens a quoted part for the splitter, so the words run together up to the next one.
  ProbeResult r = probe("split", {"say\"", "x", "y\""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "count 2\nword 1 [say\" x y\"]\nbuffer 9 [say\" x y\"]\nswitch X 0\n");
}

TEST(CommandLineSplit, AnEmptyArgumentKeepsItsPlace) {
  // The empty argument is written as a pair of double quotes. Dropped, it would make x word 1
  // instead of word 2.
  ProbeResult r = probe("split", {"", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "count 3\nword 1 [\"\"]\nword 2 [x]\nbuffer 4 [\"\" x]\nswitch X 0\n");
}

// A command line the run time cannot take is refused when a program uses it; a process that only
// loads the library goes on.
TEST(CommandLineSplit, ATooLongCommandLineIsRefusedWhenUsed) {
  // A single word of 65535 characters is still taken. The refused line has words that would each
  // fit, but together with the blank between them they make 65601.
  ProbeResult fits = probe("split", {std::string(65535, 'a')});
  EXPECT_EQ(fits.status, 0) << fits.err;
  std::vector<std::string> too_long{std::string(65000, 'a'), std::string(600, 'b')};
  ProbeResult r = probe("split", too_long);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("command line is too long"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The same words with a mode that does not use the command line: the refusal must wait for the
  // first use.
  EXPECT_EQ(probe("none", too_long).status, 0);
}

TEST(CommandLineSplit, ASwitchWordWithoutItsParenthesisIsError155WhenUsed) {
  ProbeResult r = probe("split", {"(abc", "x"});
  EXPECT_EQ(r.status, 32);
  EXPECT_NE(r.err.find("error code: 155,"), std::string::npos) << r.err;
  EXPECT_EQ(probe("none", {"(abc", "x"}).status, 0);
}

TEST(MainEntry, RunsTheProgramWithTheCommandLineAndEndsWithItsResult) {
  ProbeResult r = probe("main", {"one", "two"});
  // 7 is the result of the probe's program, passed on as the exit code. Its 40-byte read shows the
  // 7 characters of "one two" followed by 33 blanks.
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "program read 40 [one two                                 ]\n");
}

TEST(MainEntry, TheLauncherWithoutAProgramPrintsTheBannerAndEndsWith0) {
  ProbeResult r = probe("trigger", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("V5.0 revision 0 build 1 L; "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(MainEntry, TheLauncherRunsTheNamedProgram) {
  ProbeResult r = probe("trigger", {"NOSUCHPROGRAM", "x"});
  EXPECT_EQ(r.status, 32) << r.out;
  // The name in the error text shows that the launcher took the first word as the program to run.
  EXPECT_NE(r.err.find("NOSUCHPROGRAM"), std::string::npos) << r.err;
}

// --- In-process: the buffer, ACCEPT and DISPLAY, arguments ----------------------------------

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cobinit(), 0); }
  void TearDown() override { cobtidy(); }
  static std::string text() {
    char field[80];
    // A null field of length 0 asks only for the length of the text. It can exceed the 80 bytes
    // here, hence the minimum when the string is built.
    int32_t n = zK_rt_cmdline_read(nullptr, 0);
    zK_rt_cmdline_read(field, sizeof field);
    return std::string(field, static_cast<size_t>(std::min<int32_t>(n, sizeof field)));
  }
};

TEST_F(CommandLineTest, TheBufferGrowsInStepsOf260) {
  unsigned char* first = cobcommandline(0, nullptr, nullptr, nullptr, nullptr);
  struct Step {
    size_t length;
    // The text fits up to 257 characters, and one more step of 260 takes it to 517. One character
    // past either limit must move the buffer, which is seen as a new address.
    bool grows;
  } steps[] = {{257, false}, {258, true}, {517, false}, {518, true}};
  unsigned char* buffer = first;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.length);
    std::string t(s.length, 'x');
    rt_cmdline_write(t.data(), static_cast<int32_t>(t.size()));
    unsigned char* now = cobcommandline(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(now != buffer, s.grows);
    buffer = now;
  }
}

TEST_F(CommandLineTest, AcceptReadsOnlyWhatWasWrittenSinceTheLastAccept) {
  char field[8];
  rt_cmdline_write("hello", 5);
  // The return value is the size of the blank-padded field, not the 5 characters written. This
  // read also uses up the change, so the next one gives -1 until something is written again.
  EXPECT_EQ(rt_cmdline_read_changed(field, sizeof field, 0), 8);
  EXPECT_EQ(std::string(field, 8), "hello   ");
  EXPECT_EQ(rt_cmdline_read_changed(field, sizeof field, 0), -1) << "nothing new";
  rt_cmdline_write("  ", 2);
  EXPECT_EQ(rt_cmdline_read_changed(field, sizeof field, 2), -1) << "mode 2 wants a non-blank";
  rt_cmdline_write_mark("x", 1);
  EXPECT_EQ(rt_cmdline_read_clear(field, sizeof field), 8);
  EXPECT_EQ(zK_rt_cmdline_read(nullptr, 0), 0) << "emptied";
  // While writing is disabled a DISPLAY is dropped without an error and the buffer stays empty.
  // The switch is turned back below so that the state is not left behind.
  rt_cmdline_write_disable(true);
  rt_cmdline_write("ignored", 7);
  EXPECT_EQ(text(), "");
  rt_cmdline_write_disable(false);
}

TEST_F(CommandLineTest, ArgumentsComeFromTheDisplayedTextAfterADisplay) {
  // 21 is the full length: a leading blank, one, a blank, 11 characters of quoted text, a blank
  // and four.
  rt_cmdline_write(" one \"two three\" four", 21);
  unsigned char count[4];
  zK_get_num_arg(count);
  // The count comes back as four bytes with the most significant first, so a small number sits in
  // the last one. The index and length fields of the argument block are filled the same way.
  EXPECT_EQ(count[3], 3);
  struct Case {
    int32_t index;
    const char* expected;  // null: not found
  } cases[] = {{1, "one     "}, {2, "\"two thr"}, {3, "four    "}, {4, nullptr}};
  // A value is padded or cut to the 8-byte field and keeps its quotes, so argument 2 ends after
  // thr. The # filling shows that an index past the last argument leaves the field alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    char field[8];
    std::memset(field, '#', sizeof field);
    ArgValueBlock block{};
    block.index[3] = static_cast<uint8_t>(c.index);
    block.field = field;
    block.length[3] = sizeof field;
    zK_get_arg_val(&block);
    if (c.expected) {
      EXPECT_EQ(block.status, 0);
      EXPECT_EQ(std::string(field, 8), c.expected);
    } else {
      EXPECT_EQ(block.status, 128);
      EXPECT_EQ(std::string(field, 8), "########") << "field unchanged";
    }
  }
  char digits[3];
  // Starts at a value other than 0, so the check below proves that the call stored a status.
  int32_t status = -1;
  rt_cmdline_arg_count_digits(digits, sizeof digits, &status);
  EXPECT_EQ(std::string(digits, 3), "003");
  EXPECT_EQ(status, 0);
}

TEST_F(CommandLineTest, TheProgramDirectoryAndTheApplicationName) {
  std::string dir = rt_program_dir();
  std::string exe = ZK_SELF;
  EXPECT_EQ(dir, exe.substr(0, exe.find_last_of('/')));
  const char* copy = nullptr;
  // Returns the length of the name and hands back a pointer to the stored copy.
  EXPECT_EQ(rt_app_name_set("APP", &copy), 3);
  EXPECT_STREQ(copy, "APP");
}

}  // namespace
