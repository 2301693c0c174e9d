// The device driver: the name table and its look-up (shared with the name layer), access checks
// that refuse without asking the disk driver, the standard streams and the console (headless
// screen and character-stream tty, with the line feed, padding, end of input and errors), kinds
// and positions, the byte-stream routine's device codes, and printers and ports through lp or the
// device directory.
#include "rts/io/owdevfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "child_stdin.h"
#include "cobkrnm.h"
#include "conmtest.h"
#include "rts/core/owerrno.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/tests/iotest.h"
#include "rts/io/tests/owdevtest.h"
#include "rts/screen/shinit.h"

namespace {

using iotest::fs_open;

constexpr int32_t kEnter = (13 << 8) | 0x1C;

class DeviceTest : public iotest::TempDir {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    iotest::TempDir::SetUp();
    setenv("ZK_CONSOLE", "headless", 1);
    ASSERT_TRUE(conm.ok()) << ConmTest::module_path();
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    owdevfs_dev_dir = "/dev";
    owdiskfs_sys = owdiskfs_sys_default;
    if (_zKinit != 0) cobtidy();
    iotest::TempDir::TearDown();
  }
  static DeviceHandle* device(FsHandle* h) { return reinterpret_cast<DeviceHandle*>(h); }

  ConmTest conm;
};

TEST_F(DeviceTest, NamesAreLookedUpWithoutCaseColonOrLeadingSeparator) {
  struct Case {
    const char* text;
    const char* row;  // null: not a device
    int unit;
  } cases[] = {
      {"CON:", "CON", 1},     {"con", "CON", 1},      {"/CON", "CON", 1},     {"\\con:", "CON", 1},
      {"COM12", nullptr, 0},  {"LPTX", nullptr, 0},   {"lpt3", "LPTn", 3},    {"COM2:", "COMn", 2},
      {"stdout", "STDOUT", 1}, {"LPT0", "LPTn", 0},   {"NULL", nullptr, 0},   {":bb", ":BB", 1},
      {"STDOUTS", nullptr, 0}, {"", nullptr, 0},      {":", nullptr, 0},      {"lpt", "LPT", 1},
  };
  for (const Case& c : cases) {
    int unit = -1;
    const OwDeviceRow* row = owdevfs_lookup(c.text, static_cast<int>(std::strlen(c.text)), &unit);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.text;
    EXPECT_STREQ(row->name, c.row) << c.text;
    EXPECT_EQ(unit, c.unit) << c.text;
    // The name layer makes the same call: a device name is its own directory.
    const char* cursor = c.text;
    EXPECT_EQ(gp_fname_classify(&cursor, static_cast<int>(std::strlen(c.text))), 2) << c.text;
  }
}

TEST_F(DeviceTest, TheConsoleNamesOpenTheThreadsConsole) {
  for (const char* name : {"CON:", "con", "/CON"}) {
    int32_t error = -1;
    FsHandle* h = fs_open(name, kFsReadWrite, &error);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->ops, &owdevfs_ops) << name;
    EXPECT_EQ(device(h)->origin, kDevOriginConsole) << name;
    EXPECT_EQ(device(h)->device_flags, kDevFlagDevice | kDevFlagConsole) << name;
    EXPECT_EQ(device(h)->device_type, kDevTypeConsole) << name;
    FsStatInfo info{};
    h->ops->info(h, &info);
    EXPECT_EQ(info.kind, kFsKindConsole) << name;
    h->ops->close(h);
  }
}

TEST_F(DeviceTest, AccessTheRowDoesNotAllowFailsWithoutTheDiskDriver) {
  static int disk_opens;
  disk_opens = 0;
  owdiskfs_sys.open = [](const char* path, int flags, mode_t mode) {
    ++disk_opens;
    return owdiskfs_sys_default.open(path, flags, mode);
  };
  struct Case {
    const char* name;
    uint32_t mode;
  } cases[] = {{"STDIN", kFsWrite}, {"PRN", kFsRead}, {"NUL", 0}, {":CO", kFsRead}, {"LPT0", kFsWrite}};
  for (const Case& c : cases) {
    int32_t error = 0;
    EXPECT_EQ(fs_open(c.name, c.mode, &error), nullptr) << c.name;
    EXPECT_EQ(error, 19) << c.name;
  }
  EXPECT_EQ(disk_opens, 0);
}

// A console read of a 10-byte buffer that receives "abc": the text and a line feed, or with the
// padding mode the text and seven spaces; the bytes after the answer stay as they were.
struct ConsoleRead {
  uint32_t mode;
  int32_t result;
  std::string stored;
};
const ConsoleRead kConsoleReads[] = {
    {kFsRead, 4, std::string("abc\n") + "......"},
    {kFsRead | kFsPadConsole, 10, "abc       "},
};

std::string read_console(uint32_t mode, int32_t* result, int32_t* error) {
  int32_t open_error = 0;
  FsHandle* h = fs_open("CON", mode, &open_error);
  if (h == nullptr) return "open failed";
  char area[1 + 10 + 1];
  std::memset(area, '.', sizeof area);
  *result = h->ops->read(h, area + 1, 10);
  *error = h->last_error;
  h->ops->close(h);
  if (area[0] != '.' || area[11] != '.') return "guard damaged";
  return std::string(area + 1, 10);
}

TEST_F(DeviceTest, AConsoleReadOnTheHeadlessScreen) {
  sh_terminal_start();
  for (const ConsoleRead& c : kConsoleReads) {
    conm.reset();
    for (int32_t key : {'a' << 8 | 0x1E, 'b' << 8 | 0x30, 'c' << 8 | 0x2E, kEnter}) conm.push_key(key);
    int32_t result = 0;
    int32_t error = -1;
    EXPECT_EQ(read_console(c.mode, &result, &error), c.stored) << c.mode;
    EXPECT_EQ(result, c.result) << c.mode;
    EXPECT_EQ(error, 0) << c.mode;
  }
}

using zk_test::report;
using zk_test::stdin_from;

TEST_F(DeviceTest, AConsoleReadOnTheCharacterStreamTty) {
  for (const ConsoleRead& c : kConsoleReads) {
    EXPECT_EXIT(
        {
          stdin_from("abc\n");
          int32_t result = 0;
          int32_t error = 0;
          const std::string stored = read_console(c.mode, &result, &error);
          report(std::to_string(result) + " " + std::to_string(error) + " " + stored);
        },
        testing::ExitedWithCode(0), "\\[" + std::to_string(c.result) + " 0 " + c.stored + "\\]");
  }
}

TEST_F(DeviceTest, EndOfInputIsZeroAndAnInputErrorMinusOneWithTheGuardIntact) {
  EXPECT_EXIT(
      {
        stdin_from("");
        int32_t result = 0;
        int32_t error = 0;
        const std::string stored = read_console(kFsRead, &result, &error);
        report(std::to_string(result) + " " + std::to_string(error) + " " + stored);
      },
      testing::ExitedWithCode(0), "\\[0 0 \\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\]");
  EXPECT_EXIT(
      {
        // Reading a directory fails: the stream reports an error.
        const int directory = open("/", O_RDONLY | O_DIRECTORY);
        dup2(directory, STDIN_FILENO);
        int32_t result = 0;
        int32_t error = 0;
        const std::string stored = read_console(kFsRead, &result, &error);
        report(std::to_string(result) + " " + std::to_string(error) + " " + stored);
      },
      testing::ExitedWithCode(0), "\\[-1 14 \\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\]");
}

TEST_F(DeviceTest, AStandardOutputOnAFileIsNotPositionedButKnowsItsSize) {
  const std::string file = path("out");
  EXPECT_EXIT(
      {
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        if (::write(STDOUT_FILENO, "hello", 5) != 5) _exit(1);
        int32_t error = 0;
        FsHandle* h = fs_open("STDOUT", kFsWrite, &error);
        if (h == nullptr) report("open failed");
        uint64_t position = 0;
        const uint32_t low = h->ops->seek(h, 0, 0, &position, 0);
        FsStatInfo info{};
        h->ops->info(h, &info);
        const int32_t written = h->ops->write(h, "!!", 2);
        const uint32_t flags = device(h)->device_flags;
        h->ops->close(h);
        report(std::to_string(low == ~uint32_t{0}) + std::to_string(position == ~uint64_t{0}) +
               " kind " + std::to_string(info.kind) + " size " + std::to_string(info.size_low) +
               " wrote " + std::to_string(written) + " flags " + std::to_string(flags) +
               " open " + std::to_string(fcntl(STDOUT_FILENO, F_GETFD) != -1));
      },
      testing::ExitedWithCode(0), "\\[11 kind 1 size 5 wrote 2 flags 5 open 1\\]");
}

TEST_F(DeviceTest, AClosedStandardStreamIsTheConsole) {
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        int32_t error = 0;
        FsHandle* h = fs_open("STDIN", kFsRead, &error);
        if (h == nullptr) report("open failed");
        report(std::to_string(device(h)->origin) + " " + std::to_string(device(h)->device_flags));
      },
      testing::ExitedWithCode(0), "\\[100 9\\]");
}

TEST_F(DeviceTest, TheNullDeviceIsACharacterDevice) {
  for (const char* name : {"NUL", "nul:", ":BB"}) {
    int32_t error = 0;
    FsHandle* h = fs_open(name, kFsReadWrite, &error);
    ASSERT_NE(h, nullptr) << name;
    FsStatInfo info{};
    h->ops->info(h, &info);
    EXPECT_EQ(info.kind, kFsKindCharacter) << name;
    char buffer[4];
    EXPECT_EQ(h->ops->read(h, buffer, sizeof buffer), 0) << name;
    EXPECT_EQ(h->ops->write(h, "abc", 3), 3) << name;
    uint64_t position = 0;
    EXPECT_EQ(h->ops->seek(h, 0, 0, &position, 0), ~uint32_t{0}) << name;
    EXPECT_EQ(position, ~uint64_t{0}) << name;
    EXPECT_EQ(h->last_error, 0) << name;
    EXPECT_EQ(h->ops->flush(h), 0) << name;
    EXPECT_EQ(h->last_error, 2) << name;
    h->ops->close(h);
  }
  FsStatInfo info{};
  EXPECT_EQ(rt_fsys_stat("NUL", &info), 0);
  EXPECT_EQ(info.kind, kFsKindCharacter) << "a device is no plain file";
}

// A name inside a device's "directory" that is no device of its own is not found, as any missing
// file is: the stat answers the not-found code, never a value outside the codes.
TEST_F(DeviceTest, ANameUnderADeviceIsNotFound) {
  for (const char* name : {"STDIN/x", "STDOUT/a.dat", "NUL/x"}) {
    FsStatInfo info{};
    EXPECT_EQ(rt_fsys_stat(name, &info), kOsNotFound) << name;
    const std::string field = std::string(name) + " ";
    CblFileInfo file{};
    EXPECT_EQ(CBL_CHECK_FILE_EXIST(field.c_str(), &file), CBL_CHECK_FILE_EXIST("/nonexistent/x ", &file))
        << name;
  }
}

TEST_F(DeviceTest, TheByteStreamRoutineReportsTheDeviceCodes) {
  struct Case {
    const char* name;
    uint8_t access;
    uint8_t code;
  } cases[] = {{"NUL", 3, 11}, {"nul:", 3, 11}, {"<echo hi", 1, 6}, {">cat >/dev/null", 2, 7},
               {"|cat", 3, 8}};
  for (const Case& c : cases) {
    const std::string field = std::string(c.name) + " ";
    const uint8_t deny = 0;
    uint8_t code = 0;
    uint8_t handle[4] = {};
    ASSERT_EQ(CBL_OPEN_FILE(field.c_str(), &c.access, &deny, &code, handle), 0) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(CBL_CLOSE_FILE(handle), 0) << c.name;
  }
}

TEST_F(DeviceTest, PrintersPipeIntoLpWhichGetsTheJobAtClose) {
  mkdir(path("bin").c_str(), 0700);
  iotest::FakeLp lp(path("bin"));
  struct Case {
    const char* name;
    const char* argv;
  } cases[] = {{"LPT2", "-s -d lpt2\n"}, {"PRN", "-s\n"}, {"lpt1:", "-s\n"}};
  std::string argv;
  std::string input;
  for (const Case& c : cases) {
    int32_t error = 0;
    FsHandle* h = fs_open(c.name, kFsWrite, &error);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->ops->write(h, c.name, static_cast<uint32_t>(std::strlen(c.name))),
              static_cast<int32_t>(std::strlen(c.name)));
    EXPECT_EQ(h->ops->close(h), 0);
    argv += c.argv;
    input += c.name;
    EXPECT_EQ(lp.argv(), argv) << c.name;
    EXPECT_EQ(lp.input(), input) << c.name << ": the job is complete once close returns";
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no lp left behind";
}

TEST_F(DeviceTest, WithoutLpPrintersAndPortsAreDeviceFiles) {
  mkdir(path("empty").c_str(), 0700);
  iotest::NoLp no_lp(path("empty"));
  owdevfs_dev_dir = dir_.c_str();
  int32_t error = 0;
  EXPECT_EQ(fs_open("LPT2", kFsWrite, &error), nullptr) << "neither lp nor a device";
  EXPECT_EQ(error, 19);
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"LPT2", "lp1"}, {"PRN", "lp0"}, {"COM3", "ttyS2"}, {"AUX", "ttyS0"}, {"PUN", "ttyS0"}};
  for (const Case& c : cases) {
    write(c.file, "");
    FsHandle* h = fs_open(c.name, kFsWrite, &error);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->ops->write(h, "x", 1), 1) << c.name;
    h->ops->close(h);
    EXPECT_EQ(read(c.file), "x") << c.name;
  }
}

}  // namespace
