// Names along a COBDIR of two directories A:B in a started run time: the "$COBDIR" text and its
// expansion, finding a file in one, both or neither, and the readers that open along COBDIR (the
// configuration file's default name, the default message directory).
#include "rts/core/rtcobdr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cobkrnm.h"
#include "rts/core/owinstal.h"
#include "rts/core/rtcfread.h"
#include "rts/core/rttune.h"
#include "rts/core/tests/msgfile.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/iotest.h"

namespace {

// Starts the run time with COBDIR naming two empty directories, A before B. Tests put files into
// one or both and check that the order of the list decides which is used.
class Cobdir : public iotest::TempDir {
 protected:
  void SetUp() override {
    iotest::TempDir::SetUp();
    a_ = path("A");
    b_ = path("B");
    mkdir(a_.c_str(), 0700);
    mkdir(b_.c_str(), 0700);
    setenv("COBDIR", (a_ + ":" + b_).c_str(), 1);
    // A COBCONFIG_ inherited from the caller would be used in place of the default configuration
    // name, which one of the tests below reads.
    unsetenv("COBCONFIG_");
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    cobtidy();
    unsetenv("COBDIR");
    iotest::TempDir::TearDown();
  }
  // Lets a null result be compared as text; building a std::string from a null pointer is
  // undefined.
  static std::string text(const char* s) { return s ? s : "<null>"; }
  // Writes a file below the directory, making the directories it lies in.
  void put(const std::string& name, const std::string& content) {
    const std::string p = path(name);
    // Makes everything up to the last slash: for B/lang/default/m.txt that is B/lang/default,
    // without which the write could not create the file.
    ASSERT_EQ(ow_make_dirs(p.substr(0, p.rfind('/')).c_str()), 0);
    write(name, content);
  }
  std::string a_, b_;
};

TEST_F(Cobdir, GetGivesTheMappedNameOrItsFirstDirectory) {
  EXPECT_EQ(text(rt_cobdir_get("x", nullptr, 0)), "$COBDIR/x");
  // A leading backslash is dropped, so both spellings give the same name with one slash. The last
  // argument chooses between the "$COBDIR" text (0) and a real directory (1).
  EXPECT_EQ(text(rt_cobdir_get("\\x", nullptr, 0)), "$COBDIR/x");
  EXPECT_EQ(text(rt_cobdir_get("x", nullptr, 1)), a_ + "/x");
  char own[kCobdirBufferSize];
  EXPECT_EQ(rt_cobdir_get("y", own, 0), own);
  EXPECT_STREQ(own, "$COBDIR/y");
  // The name alone is as long as the buffer, so there is no room for the prefix and the end of the
  // string. The result is null rather than a cut name.
  EXPECT_EQ(rt_cobdir_get(std::string(kCobdirBufferSize, 'n').c_str(), own, 0), nullptr)
      << "too long for the buffer";
}

TEST_F(Cobdir, GetExpandsToTheFirstDirectoryThatExists) {
  // A is still listed in COBDIR but no longer exists, so the expansion must pass over it and give
  // B.
  rmdir(a_.c_str());
  EXPECT_EQ(text(rt_cobdir_get("x", nullptr, 1)), b_ + "/x");
  unsetenv("COBDIR");
  cobputenv("COBDIR=");
  EXPECT_EQ(text(rt_cobdir_get("x", nullptr, 1)), "x") << "no directory: the name alone";
}

TEST_F(Cobdir, FindFileGivesTheFirstOrEveryDirectoryThatHasIt) {
  write("A/both.cfg", "a");
  write("B/both.cfg", "b");
  write("B/one.cfg", "b");
  // With all set to 1 the result lists each match in COBDIR order, joined by semicolons; with 0 it
  // stops at the first. The suffix may come with or without its dot, or be empty when the name
  // already has one.
  const struct {
    const char* name;
    const char* suffix;
    int all;
    std::string found;
  } cases[] = {
      {"both", "cfg", 1, a_ + "/both.cfg;" + b_ + "/both.cfg"},
      {"both", ".cfg", 0, a_ + "/both.cfg"},
      {"one", "cfg", 1, b_ + "/one.cfg"},
      {"one", "cfg", 0, b_ + "/one.cfg"},
      {"one.cfg", "", 1, b_ + "/one.cfg"},
      {"none", "cfg", 1, "<null>"},
      {"none", "cfg", 0, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.suffix + " " + std::to_string(c.all));
    EXPECT_EQ(text(rt_cobdir_find_file(c.name, c.suffix, c.all)), c.found);
  }
}

TEST_F(Cobdir, FindFileListsGrowPastOneStep) {
  // Eight directories of 40-odd bytes each: the list passes 260 bytes.
  std::string list;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    const std::string d = path("directory-with-a-long-name-" + std::to_string(i));
    mkdir(d.c_str(), 0700);
    // write() takes names relative to the test directory, so that directory and its slash are cut
    // off the front. The search list uses colons, the expected result semicolons.
    write(d.substr(dir_.size() + 1) + "/f.x", "");
    list += (i ? ":" : "") + d;
    expected += (i ? ";" : "") + d + "/f.x";
  }
  // Guards the premise: with a short temporary path the list might not pass one step and the test
  // would prove nothing.
  ASSERT_GT(expected.size(), 260u);
  setenv("COBDIR", list.c_str(), 1);
  EXPECT_EQ(text(rt_cobdir_find_file("f", "x", 1)), expected);
}

TEST_F(Cobdir, OpenTriesEachDirectoryAndTellsWhichServed) {
  put("B/lang/default/m.txt", "from B\n");
  char served[kCobdirBufferSize] = "";
  FsTextStream* s = rt_cobdir_open("lang/default/m.txt", served, "r");
  ASSERT_NE(s, nullptr);
  char line[32];
  ASSERT_NE(rt_fsys_fgets(s, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "from B\n");
  rt_fsys_fclose(s);
  // A has no such file, so the open moves on to B and reports the full path that worked.
  EXPECT_EQ(std::string(served), b_ + "/lang/default/m.txt");
  EXPECT_EQ(rt_cobdir_open("lang/default/none.txt", served, "r"), nullptr);
}

TEST_F(Cobdir, TheConfigurationFilesDefaultNameIsReadAlongCobdir) {
  RtsConfigBlock block = kRtsConfigDefaults;
  char name[kConfigNameSize] = "";
  EXPECT_EQ(rt_config_read(&block, rt_config_set_value, rt_config_set_env, name, nullptr), 13);
  // Even a failed search leaves the default name in the caller's buffer.
  EXPECT_STREQ(name, "\\cobopt.cfg");

  write("B/cobopt.cfg", "setenv ZK_COBDIR_TEST from-b\n");
  // Must be emptied again, since the failed call filled it and a name that is not empty is taken
  // as given instead of being looked up.
  name[0] = '\0';
  int line = 0;
  EXPECT_EQ(rt_config_read(&block, rt_config_set_value, rt_config_set_env, name, &line), 0);
  EXPECT_EQ(line, 1);
  EXPECT_STREQ(getenv("ZK_COBDIR_TEST"), "from-b");
  unsetenv("ZK_COBDIR_TEST");
}

TEST_F(Cobdir, AMessageFileUnderTheDefaultDirectoryOfBIsFound) {
  put("B/lang/default/ONLYB.MSG", msgtest::one_set({"found in B"}));
  char text[64] = {};
  uint8_t record[10] = {0, 1, 0, 1, 0, 63, 0, 0, 0, 0};
  // The file is asked for as "onlyb " and "msg ", in lower case with a trailing blank, yet
  // ONLYB.MSG is found: the name is trimmed and matched in upper case.
  EXPECT_EQ(CBL_NLS_GET_MSG("\0", "onlyb ", "msg ", record, text, nullptr), 0);
  EXPECT_STREQ(text, "found in B");
}

}  // namespace
