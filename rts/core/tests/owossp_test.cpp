// The operating-system layer's name services: existence checks, full paths, the disk-space query
// and the mapping of system error numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/owinstal.h"
#include "rts/core/owossp.h"

namespace {

// Gives each path test its own new scratch directory, whose absolute path lets cleanup work from
// whatever directory the test has changed into. The tests then check results against names below
// that directory, while the error-mapping test needs no files and runs without the fixture.
class Names : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the pattern
    // must be a writable string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/owossp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file goes first; for tests that never made it,
    // remove just fails.
    std::remove((dir_ + "/f").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(Names, AccessAcceptsBackslashes) {
  FILE* f = std::fopen((dir_ + "/f").c_str(), "w");
  std::fclose(f);
  EXPECT_EQ(ow_access((dir_ + "/f").c_str(), 0), 0);
  EXPECT_EQ(ow_access((dir_ + "\\f").c_str(), 2), 0);
  EXPECT_EQ(ow_access((dir_ + "/g").c_str(), 0), -1);
  const std::string overlong(PATH_MAX + 10, 'x');
  EXPECT_EQ(ow_access(overlong.c_str(), 0), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Root bypasses the permission bits, so the write check would succeed there.
  if (geteuid() != 0) {
    chmod((dir_ + "/f").c_str(), 0400);
    EXPECT_EQ(ow_access((dir_ + "/f").c_str(), 2), -1) << "read-only";
  }
}

TEST_F(Names, FullPathsAreResolvedInTheTextAlone) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  struct PathCase {
    const char* name;
    std::string full;
  };
  // None of the relative names exist on disk, and ".." at the root stays at the root.
  const PathCase cases[] = {
      {"a/b/../c", dir_ + "/a/c"},   {"", dir_},           {".\\x\\.\\y", dir_ + "/x/y"},
      {"/usr//lib/", "/usr/lib"},    {"/../..", "/"},      {"/a/b/../../..", "/"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    char* full = ow_full_path(c.name);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full, c.full);
    mm_free(full, nullptr, 0);
  }
  char* full = ow_full_path(nullptr);
  EXPECT_EQ(full, dir_);
  mm_free(full, nullptr, 0);
  // A result that does not fit its block (the name's length and 261) gives the name as written.
  const std::string deep = dir_ + "/" + std::string(250, 'd');
  // With /tmp as base, this directory is 18 + 1 + 250 = 269 characters long, so "x" would need
  // over 271 bytes against a block of 1 + 261 = 262.
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  full = ow_full_path("x");
  EXPECT_STREQ(full, "x");
  mm_free(full, nullptr, 0);
  full = ow_full_path("/x");
  EXPECT_STREQ(full, "/x");
  mm_free(full, nullptr, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Must go here, since TearDown's rmdir fails on a directory that still has an entry.
  rmdir(deep.c_str());
}

TEST_F(Names, DiskSpace) {
  OwDiskSpaceBlock block{};
  block.size = sizeof block;
  ASSERT_EQ(ow_disk_space(0, dir_.c_str(), &block), 0);
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t total = uint64_t{block.total_high} << 32 | block.total_low;
  const uint64_t free = uint64_t{block.free_high} << 32 | block.free_low;
  const uint64_t available = uint64_t{block.available_high} << 32 | block.available_low;
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_LE(available, free);
  EXPECT_EQ(block.kind, 15);
  EXPECT_EQ(ow_disk_space(0, nullptr, &block), 0) << "the current directory";
  EXPECT_EQ(ow_disk_space(1, dir_.c_str(), &block), 2);
  block.size = 32;
  EXPECT_EQ(ow_disk_space(0, dir_.c_str(), &block), 2);
  // The size is made valid again so that the next failure, 1 rather than 2, comes from the path.
  block.size = sizeof block;
  EXPECT_EQ(ow_disk_space(0, (dir_ + "/missing").c_str(), &block), 1);
}

int hooked = 0;

TEST(OsErrors, MapToInternalCodes) {
  const std::pair<int, int32_t> cases[] = {
      {0, 0},         {ENOENT, 19},  {ENOTDIR, 21}, {EACCES, 2},  {ENOMEM, 20}, {EEXIST, 6},
      {EISDIR, 15},   {ENOSPC, 28},  {EDQUOT, 28},  {EPIPE, 24},  {EAGAIN, 9},  {EFBIG, 8},
      {EINVAL, 13},   {EMFILE, 17},  {EROFS, 27},   {EIO, 14},    {ENAMETOOLONG, 11},
  };
  for (const auto& [error, code] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(ow_oserr_map(error), code);
  }
  ow_oserr_hook = [](int error) { hooked = error; };
  EXPECT_EQ(ow_oserr_map(ECHILD), 32);
  EXPECT_EQ(hooked, ECHILD) << "an unmapped error is handed to the hook";
  // Cleared so that a hook call for the mapped ENOENT would show.
  hooked = 0;
  EXPECT_EQ(ow_oserr_map(ENOENT), 19);
  EXPECT_EQ(hooked, 0);
  ow_oserr_hook = nullptr;
}

}  // namespace
