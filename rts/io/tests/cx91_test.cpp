// Tests of CALL x"91": the functions not provided, the command-line buffer, commands and their
// exit code, the drives that are not there, files renamed and deleted, the switches (and the
// switch block's bounds), file control block bits, the shared area, and the loader's services
// (frame count, program state, CHAIN) from the kit program KIT91.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "kit_runtime_fixture.h"
#include "modules/kit91.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rttune.h"

namespace {

class X91Test : public KitRunTimeTest {
 protected:
  // Calls x"91" with the result byte's entry value; answers the result byte.
  uint8_t call(uint8_t function, void* block, uint8_t options = 0) {
    uint8_t result = options;
    EXPECT_EQ(_zKiD791(&result, &function, static_cast<uint8_t*>(block)), 0);
    return result;
  }
  // A counted text or name: the length byte, then the text, in a block of size bytes (the rest
  // spaces).
  static std::vector<uint8_t> counted(const std::string& text, size_t size = 64) {
    std::vector<uint8_t> b(std::max(size, text.size() + 1), ' ');
    b[0] = static_cast<uint8_t>(text.size());
    std::memcpy(b.data() + 1, text.data(), text.size());
    return b;
  }
  // Runs KIT91 with a plan: the options byte, function and counted name.
  int32_t run_kit(uint8_t options, uint8_t function, const std::string& name, Kit91Report* report) {
    Kit91Plan plan{};
    plan.options = options;
    plan.function = function;
    plan.block[0] = static_cast<uint8_t>(name.size());
    std::memcpy(plan.block + 1, name.data(), name.size());
    void* argv[] = {&plan, report};
    return CBL_CALL("KIT91", 0, 2, nullptr, argv);
  }
  static Kit91Seen* seen() {
    void* h = dlopen((std::string(ZK_KIT_DIR) + "/KIT91.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto get = reinterpret_cast<Kit91Seen* (*)()>(dlsym(h, "kit91_seen"));
    dlclose(h);
    return get ? get() : nullptr;
  }
};

// --- Functions not provided ----------------------------------------------------------------------

TEST_F(X91Test, FunctionsNotProvidedSayWhichAndAnswerOne) {
  for (int function : {99, 20, 0, 70, 23, 68, 255}) {
    uint8_t block[8] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(static_cast<uint8_t>(function), block), 1) << function;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cli: function " + std::to_string(function) + " not implemented\n");
  }
}

// --- The command-line buffer and commands --------------------------------------------------------

TEST_F(X91Test, CommandLineBufferWrittenMeasuredAndReadBack) {
  auto abc = counted("ABC");
  EXPECT_EQ(call(2, abc.data()), 0);
  uint8_t length = 0;
  EXPECT_EQ(call(4, &length), 0);
  EXPECT_EQ(length, 3);

  // An area of another size takes what fits and keeps the buffer.
  auto wide = counted("", 6);
  wide[0] = 5;
  EXPECT_EQ(call(3, wide.data()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wide.data() + 1), 5), "ABC  ");
  EXPECT_EQ(call(4, &length), 0);
  EXPECT_EQ(length, 3);

  auto area = counted("xyz");
  EXPECT_EQ(call(3, area.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data() + 1), 3), "ABC");
  EXPECT_EQ(call(4, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(X91Test, CommandsRunAndKeepTheirExitCode) {
  auto command = counted("exit 4");
  ASSERT_EQ(call(2, command.data()), 0);
  auto empty = counted("");
  EXPECT_EQ(call(35, empty.data()), 0);  // the buffer ran; an empty text answers 0
  uint8_t code[2] = {0xFF, 0xFF};
  EXPECT_EQ(call(19, code), 0);
  EXPECT_EQ(code[0], 0);
  EXPECT_EQ(code[1], 4);

  rt_cmdline_clear();
  auto exit3 = counted("exit 3");
  EXPECT_EQ(call(35, exit3.data()), 3);
  EXPECT_EQ(call(19, code), 0);
  EXPECT_EQ(code[1], 3);

  // The text comes first, then the buffer.
  auto first = counted("exit");
  ASSERT_EQ(call(2, counted("5   ").data()), 0);
  EXPECT_EQ(call(35, first.data()), 5);  // "exit 5"
  char nul_command[] = "exit 6";
  EXPECT_EQ(call(59, nul_command), 6);
}

// --- Drives, directories and files ---------------------------------------------------------------

TEST_F(X91Test, ThereAreNoDrives) {
  struct Case {
    uint8_t function;
    uint8_t answer;
  } const cases[] = {{5, 1}, {21, 0}, {22, 0}};
  for (const Case& c : cases) {
    uint8_t block[2] = {0, 'C'};
    EXPECT_EQ(call(c.function, block), c.answer) << int(c.function);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], ' ');
  }
  uint8_t set[2] = {0, 'D'};
  EXPECT_EQ(call(6, set), 1);
}

class X91Files : public X91Test {
 protected:
  void SetUp() override {
    X91Test::SetUp();
    char pattern[] = "/tmp/cx91-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    std::string rm = "rm -rf " + dir_;
    EXPECT_EQ(std::system(rm.c_str()), 0);
    X91Test::TearDown();
  }
  static void touch(const char* name) { close(open(name, O_CREAT | O_WRONLY, 0600)); }
  static bool exists(const char* name) { return access(name, F_OK) == 0; }

  std::string dir_;
  char cwd_[4096];
};

TEST_F(X91Files, RenameReadsTheSecondNameWhereTheFunctionPutsIt) {
  touch("abc");
  // 17: the first name in a 16-byte field, the second at byte 17.
  std::vector<uint8_t> fixed(64, ' ');
  fixed[0] = 3;
  std::memcpy(&fixed[1], "abc", 3);
  fixed[17] = 5;
  std::memcpy(&fixed[18], "moved", 5);
  EXPECT_EQ(call(17, fixed.data()), 0);
  EXPECT_TRUE(exists("moved"));
  EXPECT_FALSE(exists("abc"));

  // 58: the second right after the first.
  std::vector<uint8_t> packed(64, ' ');
  packed[0] = 5;
  std::memcpy(&packed[1], "moved", 5);
  packed[6] = 4;
  std::memcpy(&packed[7], "back", 4);
  EXPECT_EQ(call(58, packed.data()), 0);
  EXPECT_TRUE(exists("back"));

  // A missing file: the low byte of the system's error.
  EXPECT_EQ(call(17, fixed.data()), ENOENT);
  auto name = counted("back");
  EXPECT_EQ(call(18, name.data()), 0);
  EXPECT_FALSE(exists("back"));
  EXPECT_EQ(call(18, name.data()), ENOENT);

  // 18 deletes files only: an empty directory stays.
  ASSERT_EQ(mkdir("emptydir", 0700), 0);
  auto directory = counted("emptydir");
  EXPECT_EQ(call(18, directory.data()), EISDIR);
  EXPECT_TRUE(exists("emptydir"));
}

TEST_F(X91Files, DirectoryFunctions) {
  auto here = counted("", 255);
  here[0] = 254;
  EXPECT_EQ(call(7, here.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(here.data() + 1), dir_.size()), dir_);

  ASSERT_EQ(mkdir("sub", 0700), 0);
  auto sub = counted("sub");
  EXPECT_EQ(call(8, sub.data()), 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), dir_ + "/sub");

  // A single look-up through the scan: the entry record follows the four head bytes.
  touch((dir_ + "/found.txt").c_str());
  std::vector<uint8_t> scan(4 + 9 + 260, ' ');
  scan[0] = 3;
  scan[1] = scan[2] = 0;
  scan[3] = 0;
  std::string pattern = dir_ + "/found.* ";
  std::memcpy(&scan[4], pattern.data(), pattern.size());
  EXPECT_EQ(call(69, scan.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&scan[4 + 9]), 10), "found.txt ");
  scan[0] = 9;  // any other sub-function ends the scan: 2
  EXPECT_EQ(call(69, scan.data()), 2);
}

// --- Switches ------------------------------------------------------------------------------------

TEST_F(X91Test, CobolSwitchesAndSwitchD) {
  uint8_t set[9] = {1, 0, 1, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(call(11, set), 0);
  uint8_t got[9] = {};
  EXPECT_EQ(call(12, got), 0);
  EXPECT_EQ(0, std::memcmp(got, set, 9));
  EXPECT_EQ(rt_config_block.letter_switches['D' - 'A'] & 1, 1);
  set[8] = 0;
  EXPECT_EQ(call(11, set), 0);
  EXPECT_EQ(call(12, got), 0);
  EXPECT_EQ(got[8], 0);
}

TEST_F(X91Test, SwitchBlockRoundTrip) {
  uint8_t block[26];
  for (int i = 0; i < 26; ++i) block[i] = static_cast<uint8_t>(i & 1);
  EXPECT_EQ(call(13, block), 0);
  uint8_t back[26] = {};
  EXPECT_EQ(call(14, back), 0);
  EXPECT_EQ(0, std::memcmp(back, block, 26));
}

// A length above the switch block's is cut to it: the tunables after the block stay as they are,
// and a read writes no more of the caller's area than the block holds.
TEST_F(X91Test, CountedSwitchesStayWithinTheBlock) {
  const RtsConfigBlock before = rt_config_block;
  std::vector<uint8_t> write(2 + 200, 1);
  write[0] = 1;
  write[1] = 200;
  EXPECT_EQ(call(64, write.data()), 0);
  const size_t end = offsetof(RtsConfigBlock, letter_switches) + 26;
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(&rt_config_block) + end,
                           reinterpret_cast<const uint8_t*>(&before) + end,
                           sizeof(RtsConfigBlock) - end));
  for (int i = 0; i < 26; ++i) EXPECT_EQ(rt_config_block.letter_switches[i], 1) << i;

  struct Case {
    uint8_t sub;
    size_t written;  // bytes of data the read fills
  } const reads[] = {{0, 26}, {2, 9}};
  for (const Case& c : reads) {
    std::vector<uint8_t> read(2 + 200, 0xEE);
    read[0] = c.sub;
    read[1] = 200;
    EXPECT_EQ(call(64, read.data()), 0);
    EXPECT_NE(read[2 + c.written - 1], 0xEE) << int(c.sub);
    EXPECT_EQ(read[2 + c.written], 0xEE) << int(c.sub);
  }

  std::vector<uint8_t> set(2 + 200, 0);
  set[0] = 3;
  set[1] = 200;
  set[2] = 1;  // switch D
  set[3] = 1;  // COBOL switch 0
  const RtsConfigBlock mid = rt_config_block;
  EXPECT_EQ(call(64, set.data()), 0);
  EXPECT_EQ(rt_config_block.cobol_switch[0], 1);
  EXPECT_EQ(0, std::memcmp(rt_config_block.cobol_switch + 8, mid.cobol_switch + 8, 56));
}

// --- File control blocks -------------------------------------------------------------------------

TEST_F(X91Test, FileControlBlockBits) {
  struct Case {
    const char* what;
    uint8_t function;
    uint8_t open_mode;
    uint8_t organisation;
    uint8_t flags_before;
    uint8_t answer;
    uint8_t flags_after;
  } const cases[] = {
      {"46 on an open sequential block", 46, 0, 0, 0x80, 0, 0x82},
      {"46 on a closed block", 46, 128, 0, 0x80, 1, 0x80},
      {"46 on an indexed block", 46, 0, 2, 0x80, 1, 0x80},
      {"47 clears", 47, 1, 0, 0x86, 0, 0x84},
      {"48 sets 4", 48, 1, 0, 0, 0, 4},
      {"49 clears 4", 49, 1, 0, 0x0C, 0, 8},
      {"52 sets 8 on a closed block", 52, 128, 2, 0, 0, 8},
      {"53 clears 8 on a closed block", 53, 128, 2, 0xFF, 0, 0xF7},
  };
  for (const Case& c : cases) {
    for (uint8_t layout : {0, 1}) {
      uint8_t fcb[FCD_SIZE_LONG] = {};
      fcb[FCD_LAYOUT] = layout;
      fcb[FCD_OPEN_MODE] = c.open_mode;
      fcb[FCD_ORGANISATION] = c.organisation;
      const size_t at = layout == 0 ? FCD_STATUS_TYPE : FCDL_STATUS_TYPE;
      fcb[at] = c.flags_before;
      EXPECT_EQ(call(c.function, fcb), c.answer) << c.what << " layout " << int(layout);
      EXPECT_EQ(fcb[at], c.flags_after) << c.what << " layout " << int(layout);
    }
  }
}

// --- The shared area -----------------------------------------------------------------------------

TEST_F(X91Test, SharedAreaTextAndByte) {
  auto text = counted("shared!");
  ASSERT_EQ(call(24, text.data()), 0);
  auto back = counted("xxxxxxx");
  EXPECT_EQ(call(25, back.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data() + 1), 7), "shared!");
  uint8_t byte = 0;
  EXPECT_EQ(call(10, &byte), 0);
  EXPECT_EQ(byte, 's');
  byte = 'S';
  EXPECT_EQ(call(9, &byte), 0);
  EXPECT_EQ(call(25, back.data()), 0);
  EXPECT_EQ(back[1], 'S');

  auto too_long = counted(std::string(81, 'x'), 90);
  EXPECT_EQ(call(24, too_long.data()), 1);
  EXPECT_EQ(call(25, too_long.data()), 1);
}

// --- The loader's services -----------------------------------------------------------------------

TEST_F(X91Test, FrameCountIsTheCallersParameterCount) {
  Kit91Report report{};
  EXPECT_EQ(run_kit(0, 16, "", &report), 0);
  EXPECT_EQ(report.result, 0);
  EXPECT_EQ(report.block0, 2);
  uint8_t count = 9;
  EXPECT_EQ(call(16, &count), 0);
  EXPECT_EQ(count, 0);  // no frame
}

TEST_F(X91Test, ProgramState) {
  Kit91Report report{};
  ASSERT_EQ(run_kit(0, 42, "KIT91", &report), 0);
  EXPECT_EQ(report.result, 1);  // its own module is active
  struct Case {
    const char* name;
    uint8_t state;
  } const cases[] = {{"KIT91", 0}, {"NOSUCHPROG", 127}, {"x.lbr", 255}};
  for (const Case& c : cases) {
    auto name = counted(c.name);
    EXPECT_EQ(call(42, name.data()), c.state) << c.name;
  }
}

TEST_F(X91Test, FindProgramAndResolvable) {
  auto name = counted("KIT91", 200);
  EXPECT_EQ(call(15, name.data()), 0);
  std::string found(reinterpret_cast<char*>(name.data() + 1), name[0]);
  EXPECT_NE(found.find("KIT91"), std::string::npos) << found;
  auto missing = counted("NOSUCHPROG");
  EXPECT_EQ(call(15, missing.data()), 1);

  uint8_t result[2] = {9, 9};
  uint8_t function = 32;
  auto kit = counted("KIT91T");
  EXPECT_EQ(_zKiD791(result, &function, kit.data()), 0);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(result[1], 1);
  EXPECT_EQ(_zKiD791(result, &function, missing.data()), 0);
  EXPECT_EQ(result[1], 0);
}

// Option bit 1 leaves the other programs and the thread's state as they are; the target still
// gets the call's items in place of the caller.
TEST_F(X91Test, ChainHandsOnTheThreeItemsAndDoesNotReturn) {
  for (uint8_t options : {0, 2}) {
    Kit91Report report{};
    EXPECT_EQ(run_kit(options, 1, "KIT91T", &report), 60) << int(options);
    EXPECT_EQ(report.returned, 0);
    Kit91Seen* s = seen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->received, 3);
    EXPECT_EQ(s->result, options);
    EXPECT_EQ(s->function, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->block), 7), "\x06KIT91T");
  }
  EXPECT_EQ(seen()->runs, 2);
}

// Function 34 hands the program to the keyboard-provider run; its error's low byte is the result,
// and the run's handle goes to the result's bytes 2-5.
TEST_F(X91Test, SessionRunAnswersTheRunsError) {
  uint8_t result[6] = {0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  uint8_t function = 34;
  auto name = counted("NOSUCHPROG");
  EXPECT_EQ(_zKiD791(result, &function, name.data()), 0);
  EXPECT_EQ(result[0], 198);
}

TEST_F(X91Test, ChainOptionZeroIsError200) {
  EXPECT_EXIT(
      {
        Kit91Report report{};
        run_kit(1, 1, "KIT91T", &report);
      },
      testing::ExitedWithCode(32), "subfunction 0x01 not supported(.|\n)*200");
}

TEST_F(X91Test, ChainToAMissingProgramIsError179) {
  EXPECT_EXIT(
      {
        Kit91Report report{};
        run_kit(0, 1, "NOSUCHPROG", &report);
      },
      testing::ExitedWithCode(32), "179");
}

}  // namespace
