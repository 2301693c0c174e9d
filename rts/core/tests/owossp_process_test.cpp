// The operating-system layer's process services: temporary names (reserved by creating the file),
// drives and the current directory, reserved memory, the time-zone bias, digit strings, the file
// handle limit and the entries that only raise errors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobcall.h"
#include "cobinit.h"
#include "cobgen.h"
#include "cobos.h"
#include "rts/core/owossp.h"
#include "rts/core/rttune.h"
#include "rts/core/tests/msgfile.h"

namespace {

// Each case runs in a temporary directory of its own, made current.
class InTempDir : public msgtest::TempDir {
 protected:
  // The base class goes first because chdir needs dir_. The names under test start with "./", so
  // the current directory decides where their files land.
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // Leaves the directory before the base class cleans up, and gives back the write permission that
  // one of the cases takes away; without it the files inside could not be removed.
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    chmod(dir_.c_str(), 0700);
    TempDir::TearDown();
  }
};

// The number after prefix in a name "./<prefix><n>".
unsigned number_of(const char* name, const char* prefix) {
  // Skips "./" and the prefix: "./p17" with prefix "p" is read from offset 3 and gives 17.
  return static_cast<unsigned>(std::strtoul(name + 2 + std::strlen(prefix), nullptr, 10));
}

TEST_F(InTempDir, TempNamesAreReservedFilesOfTheirOwn) {
  char first[kOwTempNameSize];
  char second[kOwTempNameSize];
  ASSERT_EQ(ow_tempnam(first, "zk"), 0);
  ASSERT_EQ(ow_tempnam(second, "zk"), 0);
  EXPECT_STRNE(first, second);
  for (const char* name : {first, second}) {
    EXPECT_EQ(std::strncmp(name, "./zk", 4), 0) << name;
    // lstat does not follow links, so a link handed out as a name would fail the regular-file
    // check.
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
}

// Names that exist under the next numbers, as files or as links to a file elsewhere, are passed
// over: the name handed out is one this call created, and nothing is written through the links.
TEST_F(InTempDir, APlantedFileOrLinkIsNeverHandedOut) {
  // The first name shows where the numbering stands, so the following numbers can be occupied in
  // advance.
  char name[kOwTempNameSize];
  ASSERT_EQ(ow_tempnam(name, "p"), 0);
  const unsigned n = number_of(name, "p");
  const std::string target = dir_ + "/target";
  // The target does not exist: opening such a link with creation would make it appear, which the
  // lstat on target below would notice.
  for (unsigned i = 1; i <= 4; ++i) {
    ASSERT_EQ(symlink(target.c_str(), ("p" + std::to_string(n + i)).c_str()), 0);
  }
  FILE* planted = std::fopen(("p" + std::to_string(n + 5)).c_str(), "w");
  std::fputs("mine", planted);
  std::fclose(planted);
  ASSERT_EQ(ow_tempnam(name, "p"), 0);
  // Numbers n+1 to n+4 are links and n+5 is a file, so the first free one is n+6.
  EXPECT_EQ(number_of(name, "p"), n + 6);
  struct stat st;
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "created through a planted link";
  ASSERT_EQ(lstat(("p" + std::to_string(n + 5)).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4) << "a planted file was taken over";
}

TEST_F(InTempDir, TempNamesFailEmpty) {
  // Starts non-empty so that the empty string afterwards proves the call cleared it.
  char name[kOwTempNameSize] = "x";
  EXPECT_EQ(ow_tempnam(name, std::string(kOwTempNameSize, 'p').c_str()), 1) << "too long";
  EXPECT_STREQ(name, "");
  char field[kOwTempNameSize];
  // The prefix leaves 8 bytes of the field for everything else in the name, which is too few. A
  // failed field is blank over its whole size, with no terminator.
  EXPECT_EQ(ow_tmpname_build(field, std::string(kOwTempNameSize - 8, 'p').c_str(), 1), 1);
  EXPECT_EQ(std::string(field, sizeof field), std::string(sizeof field, ' '));
}

TEST_F(InTempDir, TempNamesFailEmptyInADirectoryThatCannotTakeFiles) {
  // Root is not held back by permission bits, so the failure could not be provoked.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Read and search permission stay, so the directory remains usable as the current one but takes
  // no new files.
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  char name[kOwTempNameSize] = "x";
  EXPECT_EQ(ow_tempnam(name, "zk"), 1);
  EXPECT_STREQ(name, "");
  char field[kOwTempNameSize];
  EXPECT_EQ(zK_tmpfilename(field), 1);
  EXPECT_EQ(std::string(field, sizeof field), std::string(sizeof field, ' '));
}

TEST_F(InTempDir, BuiltNamesAreCobolFieldsOfAReservedFile) {
  char field[kOwTempNameSize];
  ASSERT_EQ(zK_tmpfilename(field), 0);
  const std::string pid_prefix = "./_cd" + std::to_string(getpid()) + "_";
  // The field is padded with blanks instead of ending in a null, so it is copied by size and the
  // name cut at the first blank.
  std::string text(field, sizeof field);
  const std::string name = text.substr(0, text.find(' '));
  EXPECT_EQ(name.compare(0, pid_prefix.size(), pid_prefix), 0) << name;
  EXPECT_EQ(access(name.c_str(), F_OK), 0);

  ASSERT_EQ(ow_tmpname_build(field, "pre", 12), 0);
  text.assign(field, sizeof field);
  EXPECT_EQ(text.compare(0, 8, "./pre12_"), 0) << text.substr(0, 20);
  // A name with a blank comes back quoted, as a COBOL name field must hold it.
  ASSERT_EQ(ow_tmpname_build(field, "a b", 1), 0);
  EXPECT_EQ(field[0], '"');
}

TEST_F(InTempDir, NoDrivesAndTheCurrentDirectory) {
  char letter = 'Q';
  EXPECT_EQ(ow_read_drive(&letter), -1);
  // A non-zero start shows that the call really stores the empty mask.
  uint32_t mask = 7;
  EXPECT_EQ(ow_logical_drives(&mask), 0);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(ow_set_drive('C'), -1);

  // Byte 0 holds the count and the text starts at byte 1, so 256 bytes fit the longest text a
  // one-byte count can describe. On entry the text is the drive: a letter is refused, a blank
  // means the current directory.
  unsigned char field[256];
  field[0] = 1;
  field[1] = 'C';
  EXPECT_EQ(ow_get_drive_dir(field), 1);
  field[1] = ' ';
  ASSERT_EQ(ow_get_drive_dir(field), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field + 1), field[0]), dir_);

  ASSERT_EQ(ow_mkdir("sub\\inner"), -1) << "no parent yet";
  ASSERT_EQ(ow_mkdir("sub"), 0);
  ASSERT_EQ(ow_mkdir("sub\\inner"), 0);
  EXPECT_EQ(ow_mkdir("sub"), -1);
  EXPECT_EQ(errno, EEXIST);
  // Counted text without a terminator: 9 is the length of "sub/inner".
  const unsigned char counted[] = {9, 's', 'u', 'b', '/', 'i', 'n', 'n', 'e', 'r'};
  ASSERT_EQ(ow_chdir_counted(counted), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(ow_getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir_ + "/sub/inner");
  const unsigned char missing[] = {4, 'n', 'o', 'n', 'e'};
  EXPECT_EQ(ow_chdir_counted(missing), 1);
  // Two levels up is the temporary directory again, which the relative paths of the removals below
  // depend on.
  EXPECT_EQ(ow_chdir("..\\.."), 0);
  EXPECT_EQ(ow_rmdir("sub/inner"), 0);
  EXPECT_EQ(ow_rmdir("sub/inner"), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(ow_getcwd(cwd, 0), nullptr);
  EXPECT_EQ(ow_getcwd(cwd, 3), nullptr);
  EXPECT_EQ(errno, ERANGE);
}

TEST(Separators, SteppedByCharacter) {
  // The two-byte character in the table is one character only under a UTF-8 locale.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    const char* name;
    int position;
    bool separator;
  };
  // Positions are byte offsets; one before the start, on the terminator or past the end is no
  // separator.
  const Case cases[] = {
      {"a/b", 1, true},         {"a\\b", 1, true},  {"a/b", 0, false}, {"a/b", 3, false},
      {"a/b", 9, false},        {"a/b", -1, false}, {"\xC3\xA9/", 2, true},
      {"\xC3\xA9/", 1, false},  // inside the two-byte character
      {"\xC3\\/", 1, true},     // a byte that starts no character is stepped over alone
  };
  for (const Case& c : cases) EXPECT_EQ(ow_is_separator_at(c.name, c.position), c.separator) << c.position;
}

TEST(VirtualMemory, ReserveCommitDecommitRelease) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The second argument is the part to commit at once; asking for 1 byte makes the whole first
  // page usable, as the write to its last byte shows.
  auto* base = static_cast<char*>(ow_vm_reserve(64 * page, 1));
  ASSERT_NE(base, nullptr);
  base[page - 1] = 1;
  // The second argument commits and the third decommits, both in bytes from the given address;
  // here pages 1 to 3 become usable.
  EXPECT_EQ(ow_vm_commit(base + page, 3 * page, 0), 0);
  base[4 * page - 1] = 2;
  EXPECT_EQ(ow_vm_commit(base + page, 0, 3 * page), 0);
  EXPECT_EQ(ow_vm_commit(base + page, page, 0), 0);
  EXPECT_EQ(base[page], 0) << "decommitted pages come back empty";
  EXPECT_EQ(ow_vm_commit(base + 1, page, 0), 105) << "not a page boundary";
  // A fault (or, under a sanitizer, its report) ends the process.
  EXPECT_DEATH(static_cast<volatile char*>(base)[10 * page] = 1, "") << "only reserved";
  ow_vm_release(base, 64 * page);
  // Refused: an empty reservation, and one that would commit more than it reserves.
  EXPECT_EQ(ow_vm_reserve(0, 0), nullptr);
  EXPECT_EQ(ow_vm_reserve(page, 2 * page), nullptr);
}

TEST(TimeZone, BiasInMinutesEastOfUtc) {
  struct Case {
    const char* tz;
    int32_t minutes;
  };
  // TZ counts hours west of UTC as positive, the result counts minutes east: "XYZ-2" gives 120,
  // and "ABC+5:30" gives -(5 * 60 + 30) = -330.
  const Case cases[] = {{"UTC0", 0}, {"XYZ-2", 120}, {"ABC+5:30", -330}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    int32_t minutes = 12345;
    ASSERT_EQ(ow_timezone_bias(&minutes), 0);
    EXPECT_EQ(minutes, c.minutes) << c.tz;
  }
}

TEST(Ecvt, DigitsExponentAndSign) {
  struct Case {
    double value;
    int digits;
    const char* text;
    int exponent;
    int sign;
  };
  // The exponent places the decimal point relative to the first digit: 1234.5678 becomes 123457
  // with the point after 4 digits, 0.00123 becomes 0.123 times ten to the -2. Rounding can carry,
  // so 9.99 in two digits is "10" with exponent 2. A request for 0 digits gives one, and a request
  // for 25 gives 20.
  const Case cases[] = {
      {1234.5678, 6, "123457", 4, 0},   {-0.00123, 3, "123", -2, 1},
      {0.0, 4, "0000", 0, 0},           {9.99, 2, "10", 2, 0},
      {1.0, 0, "1", 1, 0},              {1e300, 25, "10000000000000000525", 301, 0},
      {-5.0, 1, "5", 1, 1},
  };
  for (const Case& c : cases) {
    int exponent = 99;
    int sign = 99;
    EXPECT_STREQ(ow_ecvt(c.value, c.digits, &exponent, &sign), c.text) << c.value;
    EXPECT_EQ(exponent, c.exponent) << c.value;
    EXPECT_EQ(sign, c.sign) << c.value;
  }
}

TEST(Ecvt, NoLocaleDecimalPoint) {
  // The German locale writes a decimal comma, which must not slip in among the digits; where it is
  // not installed the test goes on with C.UTF-8.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "C.UTF-8");
  int exponent = 0;
  int sign = 0;
  EXPECT_STREQ(ow_ecvt(2.5, 3, &exponent, &sign), "250");
}

TEST(HandleCount, RaisedNeverLowered) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Room under the hard limit: the soft limit may always be lowered.
  before.rlim_cur = before.rlim_max == RLIM_INFINITY ? 1024 : before.rlim_max - 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  // With a hard limit of 4096 the soft one is now 4032: asking for 2016 must leave it alone, and
  // asking for 4048 must raise it, still within the hard limit.
  rt_config_block.max_file_handles = static_cast<int32_t>(before.rlim_cur / 2);
  ow_handle_count_set();
  struct rlimit now;
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, before.rlim_cur);
  rt_config_block.max_file_handles = static_cast<int32_t>(before.rlim_cur + 16);
  ow_handle_count_set();
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, before.rlim_cur + 16);
}

TEST(ErrorEntries, SixteenBitThunksRaise107) {
  using Thunk = void (*)();
  // Each entry ends the process, so it runs in a child that initializes the run time itself; the
  // status must be 32 and the message must contain 107.
  for (Thunk thunk : {_zKg3216stack, _zKg3216ret, _zKseltoflat, _zKflattosel}) {
    EXPECT_EXIT(
        {
          cobinit();
          thunk();
        },
        testing::ExitedWithCode(32), "107");
  }
  EXPECT_EQ(zK_pp_error_addr(), reinterpret_cast<void*>(&zK_pp_error));
}

TEST(Windowless, MessageBoxWritesToStandardError) {
  // The return value of -1 is turned into exit status 0, so one check covers both the value and
  // the text. The two calls before it must return without ending the process.
  EXPECT_EXIT(
      {
        ow_console_bind();
        ow_enable_ime(1, 2);
        std::exit(ow_error_message_box("no window") == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "no window\n");
  EXPECT_EQ(ow_write_std(-1, "x", 1), -1);
}

}  // namespace
