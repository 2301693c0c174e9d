// File and directory utility routines over a private directory tree: locate along a "$NAME" list,
// delete against another process's deny mode, a refused open and of a FIFO, copy (onto itself, of
// what is no plain file), rename, directories, file information and the current directory.
#include "rts/io/cbfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cobkrnm.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/envtree.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// Name fields end in a blank, so every name handed to a routine gets one; the literals below, such
// as "TARGET ", carry theirs already.
std::string cobol(const std::string& name) { return name + " "; }

class Files : public iotest::EnvTree {
 protected:
  void SetUp() override {
    // The threadsafe style runs the test binary afresh for each death test, so the tests that
    // expect an exit do not fork from a process that may hold other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    iotest::EnvTree::SetUp();
  }
  void TearDown() override {
    // A test may swap an entry of this table and then leave early through a failed ASSERT;
    // restoring the table here keeps the stub out of the next test and out of the base's teardown.
    owdiskfs_sys = owdiskfs_sys_default;
    iotest::EnvTree::TearDown();
  }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
};

// --- Locate -----------------------------------------------------------------------------------------

struct Located {
  int status;
  std::string text;
  int exist;
  int path;
  bool operator==(const Located&) const = default;
};
// Lets gtest print a mismatch as readable fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Located& l) {
  return os << "{" << l.status << ", \"" << l.text << "\", " << l.exist << ", " << l.path << "}";
}

// Calls the routine on a result area made of a two-byte big-endian length and that many bytes of
// text: 200 becomes the bytes 0 and 200. path_flag goes in as the caller's position in the list
// and comes back changed, so it is both an argument and part of the result.
Located locate(const std::string& name, uint8_t mode, uint8_t path_flag = 0, int length = 200) {
  std::string result(2 + length, '#');
  result[0] = static_cast<char>(length >> 8);
  result[1] = static_cast<char>(length);
  // A start value that no row expects, so an exist flag the routine leaves unset shows up as a
  // mismatch.
  uint8_t exist = 0xEE;
  const std::string field = cobol(name);
  const int status = CBL_LOCATE_FILE(field.c_str(), &mode,
                                     reinterpret_cast<uint8_t*>(result.data()), &exist, &path_flag);
  std::string text = result.substr(2);
  // The name ends at the first blank. Without one, find gives npos and the '#' filler stays in the
  // text, so a result that was not blank-terminated fails the comparison.
  text = text.substr(0, text.find(' '));
  return {status, status == 0 ? text : "", exist, path_flag};
}

TEST_F(Files, LocateWalksTheListOfADollarName) {
  const std::string x = dir("x"), y = dir("y");
  // The file is only in the second directory, so finding it shows that the search went past the
  // first.
  write("y/a.dat", "");
  set("PATHS", x + ":" + y);
  // Mode 0 looks for the file along the list; mode 1 gives the first entry's name without finding
  // it there. Mode 2 steps through the list by the path flag: 0 gives x and returns 2, 2 gives y
  // and returns 3, and 3 is past the end, status 2. Its exist flag stays 0 even for y/a.dat, which
  // does exist.
  struct Case {
    std::string name;
    uint8_t mode;
    uint8_t path_flag;
    Located expected;
  } cases[] = {
      {"$PATHS/a.dat", 0, 0, {0, y + "/a.dat", 2, 3}},
      {"$PATHS/none.dat", 0, 0, {2, "", 0, 0}},
      {"$PATHS/a.dat", 1, 0, {0, x + "/a.dat", 0, 2}},
      {"$PATHS/a.dat", 2, 2, {0, y + "/a.dat", 0, 3}},
      {"$PATHS/a.dat", 2, 3, {2, "", 0, 0}},
      {"$PATHS/a.dat", 2, 0, {0, x + "/a.dat", 0, 2}},
      {y + "/a.dat", 0, 0, {0, y + "/a.dat", 2, 0}},
      {path("none.dat"), 0, 0, {0, path("none.dat"), 0, 0}},
      {"a//b", 0, 0, {4, "", 0, 0}},
      {"$ZKUNSETVAR/f", 0, 0, {0, "$ZKUNSETVAR/f", 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate(c.name, c.mode, c.path_flag), c.expected)
        << c.name << " mode " << int{c.mode} << " path " << int{c.path_flag};
  }
  // The name found is y plus the six characters of "/a.dat"; an area of y plus four is two too
  // short.
  EXPECT_EQ(locate("$PATHS/a.dat", 0, 0, static_cast<int>(y.size()) + 4).status, 3);
  EXPECT_EQ(locate("", 0).status, 4);
  uint8_t mode = 0;
  // The area's length field says 8, which is just the room left after its own two bytes.
  uint8_t result[10] = {0, 8};
  uint8_t flags[2] = {};
  EXPECT_EQ(PC_LOCATE_FILE("       ", &mode, result, flags, flags + 1), 4);
}

TEST_F(Files, LocateRefusesAnUnknownMode) {
  EXPECT_EXIT(locate("a.dat", 5), ExitedWithCode(32), HasSubstr("error code: 164,"));
}

// --- Delete, rename and copy ------------------------------------------------------------------------

TEST_F(Files, DeleteLeavesAFileAnotherProcessDeniesWriting) {
  const std::string target = write("held.dat", "kept");
  // The child reports through ready once it has tried its open, and then waits on release, so the
  // parent's first delete falls while the file is held.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    int error = 0;
    FileNameRecord* record = rt_fname_parse(target.c_str(), -1, &error, 0);
    int32_t open_error = 0;
    FsHandle* h = record ? rt_fsys_open(nullptr, record, kFsRead | kFsDenyWrite, &open_error)
                         : nullptr;
    const char answer = h ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) _exit(2);
    char c;
    if (::read(release[0], &c, 1) != 1) _exit(3);
    // _exit skips the exit handlers and buffers inherited from the test process. The handle is not
    // closed explicitly; it goes with the process.
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  EXPECT_EQ(CBL_DELETE_FILE(cobol(target).c_str()), 0x391D);
  EXPECT_EQ(read("held.dat"), "kept");
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // The second delete may run only after the child has ended, as its hold on the file lasts until
  // then.
  waitpid(child, &status, 0);
  EXPECT_EQ(CBL_DELETE_FILE(cobol(target).c_str()), 0);
  EXPECT_FALSE(exists("held.dat"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(Files, DeleteReportsARefusedOpenAndAMissingFile) {
  const std::string target = write("readonly.dat", "kept");
  // The refusal is simulated because permission bits would not stop a test run by the superuser.
  owdiskfs_sys.open = [](const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(CBL_DELETE_FILE(cobol(target).c_str()), 0x3925);
  // The real open must be back before the missing file is tried, or that would report EACCES too
  // instead of ENOENT.
  owdiskfs_sys = owdiskfs_sys_default;
  EXPECT_TRUE(exists("readonly.dat"));
  EXPECT_EQ(CBL_DELETE_FILE(cobol(path("missing.dat")).c_str()), op_oserr_file_status(ENOENT));
}

TEST_F(Files, CopyGivesAWritableCopyAndReplacesTheTarget) {
  const std::string source = write("ro.dat", "source text");
  ASSERT_EQ(chmod(source.c_str(), 0444), 0);
  write("old.dat", "an older and longer target text");
  // One target is new; the other is longer than the source, 31 bytes against 11, so a copy that
  // did not cut it would leave 20 old bytes at the end.
  for (const char* target : {"new.dat", "old.dat"}) {
    EXPECT_EQ(CBL_COPY_FILE(cobol(source).c_str(), cobol(path(target)).c_str()), 0) << target;
    EXPECT_EQ(read(target), "source text") << target;
    struct stat st {};
    ASSERT_EQ(stat(path(target).c_str(), &st), 0);
    // The source is 0444, so this shows that its read-only mode is not carried over.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << target;
  }
  EXPECT_EQ(CBL_COPY_FILE(cobol(path("none")).c_str(), cobol(path("x")).c_str()),
            op_oserr_file_status(ENOENT));
}

// Opening the target for writing would empty the source before it was read. The targets are other
// spellings, a symbolic link and a hard link; the hard link has a path of its own, so comparing
// resolved names would not reveal it.
TEST_F(Files, CopyOntoItselfIsRefusedAndLeavesTheFile) {
  const std::string source = write("a.txt", "the only copy");
  ASSERT_EQ(symlink(source.c_str(), path("soft").c_str()), 0);
  ASSERT_EQ(link(source.c_str(), path("hard").c_str()), 0);
  // "sub/../a.txt" resolves only if sub exists.
  dir("sub");
  for (const std::string& target :
       {source, path("./a.txt"), path("sub/../a.txt"), path("soft"), path("hard")}) {
    EXPECT_EQ(CBL_COPY_FILE(cobol(source).c_str(), cobol(target).c_str()), 0x391D) << target;
    EXPECT_EQ(read("a.txt"), "the only copy") << target;
  }
  EXPECT_EQ(CBL_COPY_FILE(cobol(path("soft")).c_str(), cobol(source).c_str()), 0x391D);
  EXPECT_EQ(read("a.txt"), "the only copy");
}

// A source or target that is no plain file is refused at once, and the target is left as it was:
// a directory cannot be read, a FIFO's open waits for its other side, /dev/zero never ends (a
// file-size limit keeps the child from filling the disk should it try).
TEST_F(Files, CopyRefusesWhatIsNoPlainFile) {
  const std::string plain = write("plain.txt", "plain text");
  const std::string target = write("target.txt", "kept");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string fifo = path("fifo");
  const std::string directory = dir("d");
  struct Case {
    std::string source, target;
  } cases[] = {
      {directory, target}, {fifo, target}, {"/dev/zero", target}, {plain, fifo}, {plain, directory},
  };
  for (const Case& c : cases) {
    const int status = iotest::in_child([&] {
      alarm(10);
      // With the signal ignored, a write past the limit fails with an error instead of killing the
      // child, so the copy can still return its status.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      // The comparison is made in the child, since a status such as 0x3915 does not fit in the
      // eight bits of an exit code.
      return CBL_COPY_FILE(cobol(c.source).c_str(), cobol(c.target).c_str()) == 0x3915 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.source << " onto " << c.target << " (-1: it hung)";
    const std::string kept = read("target.txt");
    // EXPECT_TRUE with the size keeps a failure from printing the whole target, which could be up
    // to 1 MiB.
    EXPECT_TRUE(kept == "kept") << c.source << ": the target holds " << kept.size() << " bytes";
  }
}

TEST_F(Files, DeleteOfAFifoReturnsAtOnce) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(iotest::in_child([&] {
              // Opening a FIFO can block until its other end is opened; the alarm then ends the
              // child.
              alarm(10);
              return CBL_DELETE_FILE(cobol(fifo).c_str());
            }),
            0)
      << "-1: the delete hung";
  EXPECT_FALSE(exists("fifo"));
}

TEST_F(Files, RenameMovesThroughMappedNames) {
  write("from.dat", "moved");
  set("dd_TARGET", path("to.dat"));
  EXPECT_EQ(CBL_RENAME_FILE(cobol(path("from.dat")).c_str(), "TARGET "), 0);
  EXPECT_EQ(read("to.dat"), "moved");
  EXPECT_FALSE(exists("from.dat"));
  // The first rename took the source away, so the same call now finds nothing to move.
  EXPECT_EQ(CBL_RENAME_FILE(cobol(path("from.dat")).c_str(), "TARGET "),
            op_oserr_file_status(ENOENT));
  set("dd_LONG", "/" + std::string(299, 'x'));
  // The logical name is short; it is the 300-character name it maps to that is refused.
  EXPECT_EQ(CBL_DELETE_FILE("LONG "), 0x3904);
  set("dd_RED", "<in");
  EXPECT_EQ(CBL_DELETE_FILE("RED "), 0x3904);
}

// --- Directories --------------------------------------------------------------------------------------

TEST_F(Files, DirectoriesAreMadeEnteredAndRemoved) {
  const std::string sub = path("sub");
  EXPECT_EQ(CBL_CREATE_DIR(cobol(sub).c_str()), 0);
  EXPECT_EQ(CBL_CREATE_DIR(cobol(sub).c_str()), op_oserr_file_status(EEXIST));
  EXPECT_EQ(CBL_CHANGE_DIR(cobol(sub).c_str()), 0);
  char here[512];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), sub);

  // A field exactly as long as the path is refused, since the result also needs its closing blank:
  // a path of 20 characters needs at least 21.
  const uint8_t short_length = static_cast<uint8_t>(sub.size());
  char field[256];
  EXPECT_EQ(CBL_READ_DIR(field, &short_length), 0x39BC);
  const uint8_t length = 255;
  EXPECT_EQ(CBL_READ_DIR(field, &length), 0);
  EXPECT_EQ(std::string(field, sub.size() + 1), sub + " ");

  // These parameters are four-byte big-endian numbers: size is 256, the whole of field, and tiny
  // is 4, too small for the path. A nonzero flags value is refused with a code of its own.
  const uint8_t no_flags[4] = {};
  const uint8_t one_flag[4] = {0, 0, 0, 1};
  const uint8_t size[4] = {0, 0, 1, 0};
  const uint8_t tiny[4] = {0, 0, 0, 4};
  EXPECT_EQ(CBL_GET_CURRENT_DIR(one_flag, size, field), 129);
  EXPECT_EQ(CBL_GET_CURRENT_DIR(no_flags, tiny, field), 128);
  EXPECT_EQ(CBL_GET_CURRENT_DIR(no_flags, size, field), 0);
  EXPECT_EQ(std::string(field, sub.size() + 1), sub + " ");

  // The current directory belongs to the whole process, so the test steps out of sub before
  // removing it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(CBL_DELETE_DIR(cobol(sub).c_str()), 0);
  EXPECT_EQ(CBL_DELETE_DIR(cobol(sub).c_str()), op_oserr_file_status(ENOENT));
}

// --- Information ------------------------------------------------------------------------------------

TEST_F(Files, FileInfoGivesSizeAndLocalTimeOfPlainFiles) {
  ASSERT_EQ(setenv("TZ", "EST5", 1), 0);
  // The C library takes up the changed TZ here. EST5 has no summer time, so the offset is five
  // hours all year.
  tzset();
  const std::string file = write("info.dat", std::string(300, 'i'));
  // 2021-03-04 05:06:07 UTC is 00:06:07 at five hours west.
  const utimbuf times{1614834367, 1614834367};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  CblFileInfo info{};
  const uint8_t flags = 0;
  ASSERT_EQ(CBL_GET_FILE_INFO(&flags, cobol(file).c_str(), &info), 0);
  // Eight bytes of big-endian size, 1 * 256 + 44 = 300, then day 4, month 3, the year 0x07E5 =
  // 2021, and 0 hours, 6 minutes, 7 seconds.
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 1, 44, 4, 3, 0x07, 0xE5, 0, 6, 7, 0};
  EXPECT_EQ(std::memcmp(&info, expected, sizeof expected), 0);
  CblFileInfo same{};
  EXPECT_EQ(CBL_CHECK_FILE_EXIST(cobol(file).c_str(), &same), 0);
  EXPECT_EQ(std::memcmp(&same, expected, sizeof expected), 0);

  EXPECT_EQ(CBL_GET_FILE_INFO(&flags, cobol(dir("d")).c_str(), &info), 0x3915);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& other : {path("fifo"), std::string("/dev/null"), std::string("/dev/zero"),
                                   std::string("NUL")}) {
    EXPECT_EQ(CBL_GET_FILE_INFO(&flags, cobol(other).c_str(), &info), 0x3915) << other;
    EXPECT_EQ(CBL_CHECK_FILE_EXIST(cobol(other).c_str(), &info), 0x3915) << other;
  }
  EXPECT_EQ(CBL_CHECK_FILE_EXIST(cobol(path("none")).c_str(), &info),
            op_oserr_file_status(ENOENT));
  // Unmapped with flag 1: the logical name is taken literally.
  set("dd_INFO", file);
  EXPECT_EQ(CBL_CHECK_FILE_EXIST("INFO ", &info), 0);
  const uint8_t literal = 1;
  // Taken literally, INFO is a file of that name in the current directory, and there is none.
  EXPECT_EQ(CBL_GET_FILE_INFO(&literal, "INFO ", &info), op_oserr_file_status(ENOENT));
}

// A relative name that is short enough, but whose directory made absolute is longer than any
// file name, is looked for and not found: the program goes on.
TEST_F(Files, ANameWhoseFullPathIsTooLongIsNotFound) {
  const std::string name = std::string(250, 'd') + "/x";
  // The block runs in the death test's child, so its chdir does not reach the other tests. Codes 2
  // and 3 tell the failing step apart; reaching code 0 also shows that locate returned instead of
  // ending the run, whatever its result.
  EXPECT_EXIT(
      {
        if (chdir(path("").c_str()) != 0) _exit(2);
        CblFileInfo info{};
        if (CBL_CHECK_FILE_EXIST(cobol(name).c_str(), &info) != op_oserr_file_status(ENOENT)) _exit(3);
        locate(name, 0);
        _exit(0);
      },
      ExitedWithCode(0), "");
}

TEST_F(Files, FileSystemInfoAsksForANameAndABlock) {
  uint8_t block[36] = {};
  const uint32_t size = 36;
  // The block's size goes in at offset 4 in the machine's own byte order, unlike the big-endian
  // fields of the directory routines.
  std::memcpy(block + 4, &size, 4);
  const uint8_t function = 0;
  EXPECT_EQ(CBL_GET_FILE_SYSTEM_INFO(&function, nullptr, block), 2);
  EXPECT_EQ(CBL_GET_FILE_SYSTEM_INFO(&function, cobol(dir_).c_str(), nullptr), 2);
  EXPECT_EQ(CBL_GET_FILE_SYSTEM_INFO(&function, cobol(dir_).c_str(), block), 0);
  uint32_t total_low = 0;
  uint32_t total_high = 0;
  std::memcpy(&total_low, block + 16, 4);
  std::memcpy(&total_high, block + 20, 4);
  // The total is split into two halves, and the low one alone may be zero, as for an exact
  // multiple of 4 GB, so both are tested together.
  EXPECT_NE(total_low | total_high, 0u);
}

}  // namespace
