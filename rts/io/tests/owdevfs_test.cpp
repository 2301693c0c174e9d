// The device driver: the name table and its look-up (shared with the name layer), access checks
// that refuse without asking the disk driver, the standard streams and the console (headless
// screen and character-stream tty, with the line feed, padding, end of input and errors), kinds
// and positions, the byte-stream routine's device codes, printers and ports through lp or their
// device files (chosen through the registry's device maps), a port on a pseudo-terminal with its
// read time-out, and terminals that are not the process's console.
#include "rts/io/owdevfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
    // The registry's device maps come from the test's own hive.
    setenv("ZK_REGISTRY_DIR", dir_.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    unsetenv("ZK_REGISTRY_DIR");
    owdiskfs_sys = owdiskfs_sys_default;
    if (_zKinit != 0) cobtidy();
    iotest::TempDir::TearDown();
  }
  static DeviceHandle* device(FsHandle* h) { return reinterpret_cast<DeviceHandle*>(h); }
  // Writes the machine hive with the serial-port and parallel-port maps: device file, name.
  void device_maps(const std::vector<std::pair<std::string, std::string>>& serial,
                   const std::vector<std::pair<std::string, std::string>>& parallel) const {
    std::ofstream hive(path("HKLM.reg"));
    hive << "Windows Registry Editor Version 5.00\n\n";
    using Map = std::vector<std::pair<std::string, std::string>>;
    auto key = [&hive](const char* name, const Map& map) {
      hive << "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\" << name << "]\n";
      for (const auto& [file, device] : map) {
        std::string text;
        for (char c : device) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
        hive << '"' << file << "\"=\"" << text << "\"\n";
      }
      hive << "\n";
    };
    key("SERIALCOMM", serial);
    key("PARALLEL PORTS", parallel);
  }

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

// Without lp a printer is its device file, as a port is: the file the registry's maps give the
// name, else the system's usual one (lp(n-1), ttyS(n-1) in /dev). A mapped file that is missing
// fails the open with 19.
TEST_F(DeviceTest, WithoutLpPrintersAndPortsAreDeviceFiles) {
  mkdir(path("empty").c_str(), 0700);
  iotest::NoLp no_lp(path("empty"));
  device_maps({{path("port3"), "COM3"}, {path("port1"), "com1"}},
              {{path("printer2"), "\\DosDevices\\LPT2"}, {path("printer1"), "LPT1"},
               {path("missing"), "LPT3"}});
  int32_t error = 0;
  EXPECT_EQ(fs_open("LPT3", kFsWrite, &error), nullptr) << "neither lp nor a device";
  EXPECT_EQ(error, 19);
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"LPT2", "printer2"}, {"PRN", "printer1"}, {"COM3", "port3"},
               {"AUX", "port1"},     {"PUN", "port1"}};
  for (const Case& c : cases) {
    write(c.file, "");
    FsHandle* h = fs_open(c.name, kFsWrite, &error);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->ops->write(h, "x", 1), 1) << c.name;
    h->ops->close(h);
    EXPECT_EQ(read(c.file), "x") << c.name;
  }
  EXPECT_EQ(unlink(path("printer1").c_str()), 0);
  FsStatInfo info{};
  EXPECT_EQ(rt_fsys_stat("COM3", &info), 0) << "a stat looks at the mapped file";
  EXPECT_EQ(rt_fsys_stat("PRN", &info), kOsNotFound);
}

// A pseudo-terminal pair stands for a serial port: its slave is the port's device file, its
// master the far end of the line. The port is a character device, not the console: what the
// program writes reaches the line, what the line sends is read. A read waits for the port's read
// time-out (the port's own time setting, here 0.2 s; 30 s for a port without one) and then ends
// with what has come, as a read that times out does: nothing is end of file, a part a short read.
class PortTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(openpty(&line_, &port_, nullptr, nullptr, nullptr), 0);
    struct termios mode{};
    ASSERT_EQ(tcgetattr(port_, &mode), 0);
    cfmakeraw(&mode);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 2;
    ASSERT_EQ(tcsetattr(port_, TCSANOW, &mode), 0);
    device_maps({{ttyname(port_), "COM1"}}, {});
  }
  void TearDown() override {
    close(line_);
    close(port_);
    DeviceTest::TearDown();
  }
  // Sends text down the line to the port.
  void send(const std::string& text) const {
    ASSERT_EQ(::write(line_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(tcdrain(line_), 0);
  }
  // What has reached the line's end, waiting for count bytes.
  std::string received(size_t count) const {
    std::string text;
    char buffer[64];
    while (text.size() < count) {
      const ssize_t n = ::read(line_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  int line_ = -1;
  int port_ = -1;
};

TEST_F(PortTest, BytesGoDownTheLineAndComeBackWithinTheReadTimeOut) {
  const uint8_t access = 3, deny = 0;
  uint8_t code = 0;
  uint8_t handle[4] = {};
  ASSERT_EQ(CBL_OPEN_FILE("COM1 ", &access, &deny, &code, handle), 0);
  EXPECT_EQ(code, 1) << "a character device, not the console";
  uint8_t offset[8] = {};
  uint8_t four[4] = {0, 0, 0, 4};
  const uint8_t flags = 0;
  EXPECT_EQ(CBL_WRITE_FILE(handle, offset, four, &flags, "PING"), 0);
  EXPECT_EQ(received(4), "PING");
  send("PONG");
  char area[5] = {};
  EXPECT_EQ(CBL_READ_FILE(handle, offset, four, &flags, area), 0);
  EXPECT_STREQ(area, "PONG");
  // Nothing sent: the read ends after the time-out with nothing, as at the end of a file.
  EXPECT_EQ(CBL_READ_FILE(handle, offset, four, &flags, area), 0x3130);
  send("PO");
  EXPECT_EQ(CBL_READ_FILE(handle, offset, four, &flags, area), 0x3912);
  EXPECT_EQ(CBL_CLOSE_FILE(handle), 0);
}

TEST_F(PortTest, EveryPortRowIsThePortWithItsReadTimeOut) {
  struct Case {
    const char* name;
    uint32_t mode;
    cc_t time;          // the port's own time setting
    int32_t time_out;   // the read time-out the port gets
  } cases[] = {{"COM1", kFsReadWrite, 2, 200}, {"aux:", kFsReadWrite, 0, kOwPortReadTimeOutMs},
               {"RDR", kFsRead, 15, 1500},     {"PUN", kFsWrite, 0, kOwPortReadTimeOutMs}};
  for (const Case& c : cases) {
    struct termios mode{};
    ASSERT_EQ(tcgetattr(port_, &mode), 0);
    mode.c_cc[VTIME] = c.time;
    ASSERT_EQ(tcsetattr(port_, TCSANOW, &mode), 0);
    int32_t error = 0;
    FsHandle* h = fs_open(c.name, c.mode, &error);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(device(h)->device_type, kDevTypeOther) << c.name;
    EXPECT_EQ(device(h)->device_flags, kDevFlagDevice) << c.name;
    EXPECT_EQ(device(h)->read_time_out_ms, c.time_out) << c.name;
    FsStatInfo info{};
    h->ops->info(h, &info);
    EXPECT_EQ(info.kind, kFsKindCharacter) << c.name;
    if (c.mode & kFsWrite) {
      EXPECT_EQ(h->ops->write(h, c.name, 3), 3) << c.name;
      EXPECT_EQ(received(3), std::string(c.name, 3)) << c.name;
    }
    if (c.mode & kFsRead) {
      send("abc");
      char area[3];
      EXPECT_EQ(h->ops->read(h, area, 3), 3) << c.name;
      EXPECT_EQ(std::string(area, 3), "abc") << c.name;
      EXPECT_EQ(h->last_error, 0) << c.name;
    }
    h->ops->close(h);
  }
  struct termios mode{};
  ASSERT_EQ(tcgetattr(port_, &mode), 0);
  EXPECT_EQ(mode.c_cc[VTIME], 0) << "the port keeps its settings";
}

// The timed transfers of ports and printers end with what has gone through once the time is up:
// here a pipe whose reader reads nothing, and one with no writer that sends nothing yet.
TEST_F(DeviceTest, TimedTransfersEndWithWhatWentThroughWhenTheTimeIsUp) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string big(1 << 20, 'x');
  const int32_t written =
      owdevfs_write_timed(ends[1], big.data(), static_cast<uint32_t>(big.size()), 50);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
  char buffer[16];
  for (int32_t left = written; left > 0;) {
    const size_t piece = std::min<size_t>(sizeof buffer, static_cast<size_t>(left));
    const ssize_t n = ::read(ends[0], buffer, piece);
    ASSERT_GT(n, 0);
    left -= static_cast<int32_t>(n);
  }
  ASSERT_EQ(::write(ends[1], "ab", 2), 2);
  EXPECT_EQ(owdevfs_read_timed(ends[0], buffer, sizeof buffer, 50), 2);
  EXPECT_EQ(owdevfs_read_timed(ends[0], buffer, sizeof buffer, 50), 0);
  close(ends[1]);
  EXPECT_EQ(owdevfs_read_timed(ends[0], buffer, sizeof buffer, -1), 0) << "the data end";
  close(ends[0]);
}

// A standard stream, or a file opened by its name, on a terminal is the console only when that
// terminal is the process's controlling terminal; on any other terminal it is a character device
// whose bytes go to that terminal, not through the screen.
TEST_F(DeviceTest, OnlyTheControllingTerminalIsTheConsole) {
  for (const bool controlling : {false, true}) {
    EXPECT_EXIT(
        {
          int master = -1;
          int slave = -1;
          if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) report("openpty");
          if (controlling && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)) report("ctty");
          dup2(slave, STDOUT_FILENO);
          int32_t error = 0;
          FsHandle* h = fs_open("STDOUT", kFsWrite, &error);
          if (h == nullptr) report("open failed");
          const int32_t type = device(h)->device_type;
          FsStatInfo info{};
          h->ops->info(h, &info);
          const uint32_t stream_kind = info.kind;
          h->ops->close(h);
          h = fs_open(ttyname(slave), kFsWrite, &error);
          if (h == nullptr) report("open by name failed");
          h->ops->info(h, &info);
          const uint32_t named_kind = info.kind;
          h->ops->close(h);
          report(std::to_string(type) + " " + std::to_string(stream_kind) + " " +
                 std::to_string(named_kind));
        },
        testing::ExitedWithCode(0),
        controlling ? "\\[2 8 8\\]" : "\\[3 16 16\\]");
  }
}

}  // namespace
