// The text configuration reader: statements, values through the tunables, error lines, the
// COBCONFIG_ name and the init hook, over small files in a private directory.
#include "rts/core/rtcfread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rts/core/cobenv.h"

namespace {

using testing::ExitedWithCode;

// Each test gets its own directory and a fresh copy of kRtsConfigDefaults, so a value that a
// refused statement must not change can be checked against its default. The reader works on block_
// here; only the two init tests at the end go through the process's own block.
class ConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtcfread_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    block_ = kRtsConfigDefaults;
  }
  void TearDown() override {
    // The name lives in the environment, which outlasts the test object. Left set, it would point
    // the next test's read("") at a file in a directory that is about to be deleted.
    cobputenv("COBCONFIG_=");
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Takes the length from the string and adds nothing, so a missing last line feed, a carriage
  // return or a Ctrl-Z reaches the reader exactly as the case spells it. base exists for the test
  // that needs file names of an exact length.
  std::string write(const std::string& text, const std::string& base = "t.cfg") {
    std::string path = dir_ + "/" + base;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }
  // Reads path (empty: the COBCONFIG_ name) into block_; returns the result, line_ the lines.
  int read(const std::string& path) {
    // name_ goes in and comes out: with an empty name the reader looks up COBCONFIG_ and leaves
    // the name it found here, which NameFromCobconfigAndItsLimit checks.
    std::snprintf(name_, sizeof name_, "%s", path.c_str());
    return rt_config_read(&block_, rt_config_set_value, rt_config_set_env, name_, &line_);
  }
  // Offsets are bytes from the start of the block. Copying with memcpy avoids reading through a
  // misaligned or wrongly typed pointer.
  uint32_t word_at(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block_) + offset, 4);
    return v;
  }
  uint8_t byte_at(uint32_t offset) const {
    return reinterpret_cast<const uint8_t*>(&block_)[offset];
  }

  std::string dir_;
  RtsConfigBlock block_;
  char name_[kConfigNameSize];
  // No case expects -1, so a read that fails to store its line count shows up as a mismatch.
  int line_ = -1;
};

// One file: its result, its line count, and a 4-byte (width 4) or 1-byte (width 1) value.
struct SetCase {
  // Also serves as the test's name through the lambda at the end of the suite, so it may hold only
  // letters, digits and underscores and must be unique.
  const char* label;
  std::string text;
  int result;
  int lines;
  uint32_t offset;
  // With 0 neither value check runs, and offset and value are ignored; refusals that have no
  // single field to look at use this.
  int width;
  uint32_t value;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class SetStatements : public ConfigFile, public testing::WithParamInterface<SetCase> {};

// The value is checked after refused reads too. There it must still be the default, or what an
// earlier good line stored: bad_line_three_stops expects 2 from its first line, not the 4 of the
// line after the error.
TEST_P(SetStatements, StoreOrRefuse) {
  const SetCase& c = GetParam();
  EXPECT_EQ(read(write(c.text)), c.result);
  EXPECT_EQ(line_, c.lines);
  if (c.width == 4) {
    EXPECT_EQ(word_at(c.offset), c.value);
  } else if (c.width == 1) {
    EXPECT_EQ(byte_at(c.offset), c.value);
  }
}

// Offsets: 36 max_file_handles (default 255), 40 isam_block_size, 112 lock_mode (default 1),
// 132 signal_regime, 299 filename_escape_char, 389 cobol_locking.
const std::string kLong81 = "set lock_mode = 3" + std::string(64, ' ');

// The line count includes comments and blanks and, on a refusal, stops at the bad line. Array
// indexes start at 0 with 4-byte elements, so signal_regime(2) is looked up at 132 + 2 * 4 = 140.
// kLong81 is 17 characters plus 64 blanks, 81 in all, which still fits a line; the "#" in front
// makes 82, refused even though it is a comment.
INSTANTIATE_TEST_SUITE_P(
    Values, SetStatements,
    testing::Values(
        SetCase{"power_of_two_accepted", "set isam_block_size = 1024\n", 0, 1, 40, 4, 1024},
        SetCase{"not_a_power_refused", "set isam_block_size = 1000\n", 79, 1, 40, 0, 0},
        SetCase{"above_maximum_refused", "set isam_block_size = 8192\n", 79, 1, 40, 0, 0},
        SetCase{"hexadecimal", "set max_file_handles = 0x100\n", 0, 1, 36, 4, 256},
        SetCase{"octal", "set max_file_handles = 0400\n", 0, 1, 36, 4, 256},
        // 2^32 + 100 would wrap to 100, which the range accepts.
        SetCase{"decimal_saturates", "set max_file_handles = 4294967396\n", 79, 1, 36, 4, 255},
        SetCase{"hex_saturates", "set max_file_handles = 0x100000064\n", 79, 1, 36, 4, 255},
        SetCase{"case_folded", "SET Lock_Mode = 2\n", 0, 1, 112, 4, 2},
        SetCase{"quoted_character_is_a_number", "set lock_mode = '\\3'\n", 0, 1, 112, 4, 3},
        SetCase{"array_element", "set signal_regime(2) = 1\n", 0, 1, 140, 4, 1},
        SetCase{"index_past_count", "set signal_regime(23) = 1\n", 79, 1, 0, 0, 0},
        SetCase{"index_on_scalar", "set lock_mode(0) = 2\n", 79, 1, 112, 4, 1},
        SetCase{"unclosed_index", "set signal_regime(2 = 1\n", 79, 1, 0, 0, 0},
        SetCase{"missing_equals", "set lock_mode 2\n", 79, 1, 112, 4, 1},
        SetCase{"trailing_junk_stores_nothing", "set lock_mode = 2 x\n", 79, 1, 112, 4, 1},
        SetCase{"trailing_comment", "set lock_mode = 2 # two\n", 0, 1, 112, 4, 2},
        SetCase{"boolean_any_case", "set cobol_locking = FALSE\n", 0, 1, 389, 1, 0},
        SetCase{"boolean_needs_keyword", "set cobol_locking = 0\n", 79, 1, 0, 0, 0},
        SetCase{"character", "set filename_escape_char = '^'\n", 0, 1, 299, 1, '^'},
        SetCase{"empty_character", "set filename_escape_char = ''\n", 0, 1, 299, 1, 0},
        SetCase{"two_characters", "set filename_escape_char = 'ab'\n", 79, 1, 0, 0, 0},
        SetCase{"unnamed_record", "set sort_memory = 1\n", 79, 1, 0, 0, 0},
        SetCase{"not_a_statement", "frobnicate\n", 79, 1, 0, 0, 0},
        SetCase{"comments_and_blanks", "# note\n\n  \t\nset lock_mode = 3", 0, 4, 112, 4, 3},
        SetCase{"carriage_returns_dropped", "set lock_mode = 3\r\n", 0, 1, 112, 4, 3},
        // The Ctrl-Z after the last line feed comes back as a last, empty line.
        SetCase{"ctrl_z_ends_file", "set lock_mode = 3\n\x1a", 0, 2, 112, 4, 3},
        SetCase{"bad_line_three_stops", "set lock_mode = 2\n#\nset no_such_tunable = 1\n"
                                        "set lock_mode = 4\n", 79, 3, 112, 4, 2},
        SetCase{"reporting_off_goes_on", "set cobconfig_error_report = false\n#\n"
                                         "set no_such_tunable = 1\nset lock_mode = 4\n",
                0, 4, 112, 4, 4},
        SetCase{"line_of_81_characters", kLong81 + "\nset max_file_handles = 30\n",
                0, 2, 36, 4, 30},
        SetCase{"line_of_82_characters", "#" + kLong81 + "\nset lock_mode = 4\n",
                79, 1, 112, 4, 1}),
    [](const testing::TestParamInfo<SetCase>& i) { return std::string(i.param.label); });

TEST_F(ConfigFile, TextValueIsACopyThatOutlivesTheRead) {
  // After C++ unescaping the file holds a backslash before each inner double quote. Inside the
  // single quotes the reader turns that pair into a plain double quote.
  ASSERT_EQ(read(write("set debugger_command = 'cmd /c \\\"dbg\\\"'\n")), 0);
  const char* text = rt_tunable_text(&block_, rt_tunable_find("debugger_command"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "cmd /c \"dbg\"");
  // Neither of these two lines closes its quote; the second ends in a backslash. Both must be
  // refused without touching the text stored before, which the last check confirms.
  EXPECT_EQ(read(write("set debugger_command = 'no end\n")), 79);
  EXPECT_EQ(read(write("set debugger_command = 'x\\\n")), 79);
  EXPECT_STREQ(rt_tunable_text(&block_, rt_tunable_find("debugger_command")), "cmd /c \"dbg\"");
}

struct EnvCase {
  const char* line;
  int result;
  const char* value;  // null: not set
};

TEST_F(ConfigFile, SetenvTakesTheRestOfTheLine) {
  // Backslashes in a setenv value stay as written, and a # in unquoted text belongs to the value,
  // where a set statement would start a comment. An empty quoted value succeeds with 0 but leaves
  // the variable unset. Each case has its own variable, so one case cannot satisfy the check of
  // another.
  const EnvCase cases[] = {
      {"setenv ZK_CFG_A 'c:\\app\\lib;c:\\app'\n", 0, "c:\\app\\lib;c:\\app"},
      {"setenv ZK_CFG_B plain text # kept\n", 0, "plain text # kept"},
      {"setenv ZK_CFG_C \"\"\n", 0, nullptr},
      {"setenv ZK_CFG_D 'unclosed\n", 79, nullptr},
      {"setenv ZK_CFG_E '\n", 79, nullptr},
      {"setenv 9ZK x\n", 79, nullptr},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read(write(c.line)), c.result);
    const char* name = std::strchr(c.line, ' ') + 1;
    // Cuts the name out of the statement, between the first blank and the next: "setenv ZK_CFG_B
    // plain" gives ZK_CFG_B. This needs exactly one blank after the keyword in each case.
    std::string var(name, std::strcspn(name, " "));
    const char* got = getenv(var.c_str());
    if (c.value) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.value);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  // Only lower case is folded for the keyword; the name keeps its case.
  ASSERT_EQ(read(write("SETENV zk_cfg_lower yes\n")), 0);
  EXPECT_STREQ(getenv("zk_cfg_lower"), "yes");
}

TEST_F(ConfigFile, SetenvCobdirChangesNothing) {
  const char* before = getenv("COBDIR");
  // Copied because the pointer from getenv may not survive a change of the environment. Unset and
  // empty count as the same here.
  std::string saved = before ? before : "";
  ASSERT_EQ(read(write("setenv COBDIR /elsewhere\n")), 0);
  const char* after = getenv("COBDIR");
  EXPECT_EQ(std::string(after ? after : ""), saved);
}

TEST_F(ConfigFile, NameFromCobconfigAndItsLimit) {
  std::string path = write("set lock_mode = 4\n");
  ASSERT_EQ(cobputenv(("COBCONFIG_=" + path).c_str()), 0);
  EXPECT_EQ(read(""), 0);
  EXPECT_STREQ(name_, path.c_str());
  EXPECT_EQ(word_at(112), 4u);

  // Two files that exist: a 259-byte name is read, a 260-byte one is refused unopened.
  for (size_t total : {size_t{259}, size_t{260}}) {
    SCOPED_TRACE(total);
    // Without this reset the 3 stored by the 259-byte round would still be there when the 260-byte
    // round expects the default 1.
    block_ = kRtsConfigDefaults;
    // The 1 is the slash that write() puts in. The directory name has 20 characters, so the base
    // gets 238 or 239, which stays below the usual 255-byte limit for one file name.
    std::string base(total - dir_.size() - 1, 'n');
    std::string long_path = write("set lock_mode = 3\n", base);
    ASSERT_EQ(long_path.size(), total);
    ASSERT_EQ(cobputenv(("COBCONFIG_=" + long_path).c_str()), 0);
    EXPECT_EQ(read(""), total < kConfigNameSize ? 0 : 13);
    EXPECT_EQ(word_at(112), total < kConfigNameSize ? 3u : 1u);
  }
}

TEST_F(ConfigFile, NoFileToOpen) {
  EXPECT_EQ(read(dir_ + "/absent.cfg"), 13);
  EXPECT_EQ(read(""), 13);  // COBCONFIG_ empty; the COBDIR search is not built
}

TEST_F(ConfigFile, InitReportsTheFileAndLine) {
  std::string path = write("set lock_mode = 2\n\nset no_such_tunable = 1\n");
  ASSERT_EQ(cobputenv(("COBCONFIG_=" + path).c_str()), 0);
  // The exit happens in a child process, so the lock_mode stored before the error does not reach
  // this process's block.
  EXPECT_EXIT(rt_config_init(), ExitedWithCode(32),
              testing::AllOf(testing::HasSubstr("error code: 79,"),
                             testing::HasSubstr("(file `" + path + "', line `3')")));
}

TEST_F(ConfigFile, InitReadsIntoTheProcessBlock) {
  // rt_config_init writes to the block that the whole process shares, so it is saved first and put
  // back at the end for the tests that follow.
  RtsConfigBlock saved;
  rt_config_save(&saved);
  cobputenv("COBCONFIG_=");
  rt_config_init();  // unset: nothing read
  EXPECT_EQ(std::memcmp(&saved, &rt_config_block, sizeof saved), 0);
  std::string path = write("set max_file_handles = 77\n");
  ASSERT_EQ(cobputenv(("COBCONFIG_=" + path).c_str()), 0);
  rt_config_init();
  EXPECT_EQ(rt_config_block.max_file_handles, 77);
  ASSERT_EQ(cobputenv(("COBCONFIG_=" + dir_ + "/absent.cfg").c_str()), 0);
  rt_config_init();  // cannot be opened: silent
  rt_config_restore(&saved);
}

}  // namespace
