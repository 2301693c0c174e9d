// The entry-name map: off it reads nothing; on it maps a name for any caller or for one calling
// program, drops records whose values would not fit, follows an edited file, maps again after the
// target's cancel, and refuses an alias that exists on disk; the map files' parser and line
// splitter; the external-file map's variables and their overrides; the program map.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "testing/modules/kitpinf.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldentmap.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/loader/xezkextm.h"

namespace {

// Drives the entry-name map, the external-file map and the program map through a running run time,
// and feeds the two parsers plain text without one. A mapping test writes a map file into a
// private directory, calls start(), then resolves names and compares entry addresses. To see what
// an active program sees, a test hands a procedure to KITSUBA, which passes it on to be run inside
// KITSUBB. The environment, rt_config_block and the entry table belong to the process, so the
// order is write, start, resolve, tidy.
class MapTest : public testing::Test {
 protected:
  void SetUp() override {
    // This style runs the test again from its start in a new process, so the child of an
    // EXPECT_EXIT makes its own directory and map file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/zkmapXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("COBPATH", ZK_KIT_DIR, 1);
    setenv("ENTRYNAMEMAP", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A test that tidied for itself, as the one looping over calling programs does, leaves _zKinit
    // at zero and must not be tidied twice.
    if (_zKinit != 0) cobtidy();
    std::remove((dir_ + "/zkentmap.dat").c_str());
    std::remove((dir_ + "/zkextmap.dat").c_str());
    // A directory can be removed only once it is empty, so the map files go first; removing one
    // that was not written fails harmlessly.
    std::remove(dir_.c_str());
    unsetenv("ENTRYNAMEMAP");
    unsetenv("ZKEXTMAP");
  }
  void write(const std::string& file, const std::string& text, int age = 0) {
    std::string path = dir_ + "/" + file;
    // The temporary stream closes at the end of this statement. Were it still open, its flush
    // could come after utimes and put the current time back.
    std::ofstream(path, std::ios::trunc) << text;
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval times[2] = {now, now};
    times[0].tv_sec += age;
    times[1].tv_sec += age;
    utimes(path.c_str(), times);
  }
  // Brings the run time up first and sets the switches after it, so that they override whatever
  // start-up left in the block. A test that wants another search order has to set it after this
  // call.
  void start(bool mapper = true) {
    ASSERT_EQ(cobinit(), 0);
    rt_config_block.entry_point_mapper = mapper ? 1 : 0;
    rt_config_block.entry_point_mapper_search_order = 0;
  }
  // The program a name resolves to, or "" when none.
  static std::string resolve(const char* name) {
    LoadStatus status{};
    EntryRecord* e = xe_call_resolve(nullptr, name, &status);
    if (!e) return "";
    // Looked up second, so that the name under test is resolved before this helper itself asks for
    // KITSUBA. Comparing addresses recognises the target even if the entry found carries another
    // name.
    EntryRecord* target = xe_call_resolve(nullptr, "KITSUBA", nullptr);
    return target && target->address == e->address ? "KITSUBA" : e->name;
  }
  // Builds one record: map("OLD", "*", "KITSUBA") gives the lines [ENTRY-POINT] OLD,
  // [PROGRAM-NAME] * and [SUBPROGRAM-NAME] KITSUBA. Results can be joined with + into a file of
  // several records.
  static std::string map(const char* entry, const char* program, const char* sub,
                         const char* alias = nullptr) {
    std::string s = std::string("[ENTRY-POINT] ") + entry + "\n[PROGRAM-NAME] " + program + "\n";
    if (alias) s += std::string("[ALIASED-ENTRY-POINT] ") + alias + "\n";
    return s + "[SUBPROGRAM-NAME] " + sub + "\n";
  }
  std::string dir_;
};

TEST_F(MapTest, OffTheFileIsNeverRead) {
  write("zkentmap.dat", map("OLD", "*", "KITSUBA"));
  start(false);
  EXPECT_EQ(resolve("OLD"), "");
  // An unresolved name alone could also mean a file that was read and then ignored; the count
  // rules that out.
  EXPECT_EQ(ld_entmap_file_count(), 0);
}

TEST_F(MapTest, AStarRecordMapsForAnyCaller) {
  write("zkentmap.dat", "# a comment\n\n" + map("old", "*", "KITSUBA"));
  start();
  EXPECT_EQ(resolve("OLD"), "KITSUBA");
  EXPECT_EQ(resolve("old"), "KITSUBA") << "names upper-cased";
  EXPECT_EQ(ld_entmap_file_count(), 1);
  EXPECT_EQ(ld_table_find(nullptr, "OLD", nullptr, kEntryProgram), ld_table_find(nullptr, "KITSUBA", nullptr, kEntryProgram))
      << "the alias entry answers the target";
}

// From inside KITSUBB, which KITSUBA (the run unit's first program) called.
std::string resolve_inside() {
  // Static because the procedure is a plain function pointer and its lambda can capture nothing.
  // It is cleared on each call, so an answer from an earlier pass cannot pass for a new one.
  static std::string found;
  found.clear();
  KitPinfProc proc = [](ProgramFrame*, void*) -> int32_t {
    LoadStatus status{};
    EntryRecord* e = xe_call_resolve(nullptr, "OLD", &status);
    found = e ? "mapped" : "";
    return 0;
  };
  // The first argument is the address of the procedure pointer, so proc must live until the call
  // returns.
  void* argv[2] = {&proc, nullptr};
  xe_call_by_name(nullptr, "KITSUBA", 2, argv);
  return found;
}

TEST_F(MapTest, AProgramRecordMapsOnlyForItsCallers) {
  // Inside the procedure the active programs are KITSUBB and its caller KITSUBA. A record for
  // either one applies there, one for OTHER does not, and none of the three applies outside, where
  // no program is active.
  struct Case {
    const char* program;
    bool outside;
    bool inside;
  } cases[] = {{"KITSUBB", false, true}, {"KITSUBA", false, true}, {"OTHER", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write("zkentmap.dat", map("OLD", c.program, "KITSUBA"));
    start();
    EXPECT_EQ(resolve("OLD") != "", c.outside);
    EXPECT_EQ(resolve_inside() != "", c.inside);
    // Each pass needs a fresh run time, so that neither the map nor an alias entry from the
    // previous record answers for the next.
    cobtidy();
  }
}

TEST_F(MapTest, AValueThatDoesNotFitDropsItsRecord) {
  std::string long_entry(31, 'E');
  std::string long_sub(260, 's');
  // Five records go in: a 31-character entry name, a 260-character subprogram, FITS, an entry line
  // of 300 x's with nothing after it, and LAST. LAST shows that reading picks up again after a bad
  // record.
  write("zkentmap.dat", map(long_entry.c_str(), "*", "KITSUBA") + map("OLD", "*", long_sub.c_str()) +
                            map("FITS", "*", "KITSUBA") + "[ENTRY-POINT] " +
                            std::string(300, 'x') + "\n" + map("LAST", "*", "KITSUBA"));
  start();
  EXPECT_EQ(resolve("FITS"), "KITSUBA");
  EXPECT_EQ(ld_entmap_record_count(), 2) << "FITS and LAST";
  // Thirty E's are what the 31-character name would become if it were cut by one.
  EXPECT_EQ(resolve(std::string(30, 'E').c_str()), "") << "never cut to another name";
}

TEST_F(MapTest, AnEditedFileChangesTheNextCall) {
  write("zkentmap.dat", map("OLD", "*", "KITSUBA"));
  start();
  EXPECT_EQ(resolve("NEWNAME"), "");
  // The time is put 10 seconds ahead so that it differs from the first file's even when both
  // writes fall within one second. The miss just before must not stick either.
  write("zkentmap.dat", map("NEWNAME", "*", "KITSUBA"), 10);
  EXPECT_EQ(resolve("NEWNAME"), "KITSUBA");
}

TEST_F(MapTest, ACancelOfTheTargetDropsTheAliasAndTheMapMakesItAgain) {
  write("zkentmap.dat", map("OLD", "*", "KITSUBA"));
  start();
  ASSERT_EQ(resolve("OLD"), "KITSUBA");
  EXPECT_EQ(CBL_CANCEL(0x1, "KITSUBA "), 0);
  // Checked before the next resolve, which would make the alias again. Accepting placeholders
  // widens the search, so null means that not even a placeholder is left.
  EXPECT_EQ(ld_table_find(nullptr, "OLD", nullptr, kEntryProgram | kFindAcceptPlaceholder), nullptr);
  EXPECT_EQ(resolve("OLD"), "KITSUBA");
}

TEST_F(MapTest, AnAliasOnDiskIsError198BeforeTheDiskSearch) {
  write("zkentmap.dat", map("COBSVSM", "*", "KITSUBA"));
  start();
  // Set after start(), which clears the search order.
  rt_config_block.entry_point_mapper_search_order = 1;
  rt_config_block.entry_point_mapper_alias_exists_error = 1;
  EXPECT_EXIT(resolve("cobsvsm"), testing::ExitedWithCode(32),
              "198(.|\n)*Alias 'COBSVSM' exists on disk");
}

// --- The parsers -----------------------------------------------------------------------------

TEST(MapLines, AnOverlongLineIsSkippedWholeAndTabsAreBlanks) {
  // With a limit of 256 the 300 x's vanish whole, and the 44 beyond the limit do not come back as
  // a line of their own. The carriage return is dropped, and the last line counts without a
  // newline.
  std::string text = "a\tb\n" + std::string(300, 'x') + "\n" + "tail\r\nlast";
  std::vector<std::string> lines;
  ld_map_lines(text.data(), text.size(), 256, [](void* u, char* t, size_t n) {
    static_cast<std::vector<std::string>*>(u)->emplace_back(t, n);
  }, &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a b", "tail", "last"}));
}

TEST(ExtMapParse, NamesAndValues) {
  // Leading blanks and text after the value are ignored, and a tab separates as a blank does.
  // BROKEN ends the parse: the two pairs before it have already been delivered, and AFTER is not
  // reached.
  std::string text = "# comment\n  DD_IN   /tmp/x  trailing\n\nDD_OUT\t/tmp/y\nBROKEN\nAFTER v\n";
  std::vector<std::string> got;
  bool whole = xe_extmap_parse(text.data(), text.size(), [](void* u, const char* n, const char* v) {
    static_cast<std::vector<std::string>*>(u)->push_back(std::string(n) + "=" + v);
    return true;
  }, &got);
  EXPECT_FALSE(whole) << "a name without a value stops the parse";
  EXPECT_EQ(got, (std::vector<std::string>{"DD_IN=/tmp/x", "DD_OUT=/tmp/y"}));
}

// --- The external-file and program maps ------------------------------------------------------

TEST_F(MapTest, AMappedVariableHoldsUntilTheProgramSetsIt) {
  write("zkextmap.dat", "DD_IN /tmp/x\nDD_OUT /tmp/y\n");
  setenv("ZKEXTMAP", dir_.c_str(), 1);
  // Cleared so that the values read below can only have come from the map file.
  unsetenv("DD_IN");
  unsetenv("DD_OUT");
  start(false);
  EXPECT_EQ(ZKEXTMAP(), 255);
  ASSERT_NE(cobgetenv("DD_IN"), nullptr);
  EXPECT_STREQ(cobgetenv("DD_IN"), "/tmp/x");
  EXPECT_EQ(cobputenv("DD_IN=/mine"), 0);
  bool overridden = false;
  ASSERT_TRUE(xe_extmap_remembered("DD_IN", &overridden));
  EXPECT_TRUE(overridden);
  // A changed file: the values not overridden go before it is applied again.
  write("zkextmap.dat", "DD_IN /tmp/x2\n", 10);
  // DD_IN goes from /tmp/x to /mine to /tmp/x2: the program's override does not shield it from a
  // changed file that names it again.
  cobrescanenv();
  EXPECT_STREQ(cobgetenv("DD_IN"), "/tmp/x2") << "set again by the new file";
  EXPECT_EQ(cobgetenv("DD_OUT"), nullptr) << "dropped: no longer in the map";
}

TEST_F(MapTest, TheProgramMapQualifiesByTheActivePrograms) {
  start(false);
  EXPECT_EQ(ZKPRGMAP(), 255);
  cobputenv("DD_PM=plain");
  cobputenv("KITSUBB.DD_PM=of-b");
  cobputenv("KITSUBA.DD_PM=of-a");
  static std::string seen[3];
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    const char* v = cobgetenv("DD_PM");
    seen[0] = v ? v : "";
    // An empty value takes the qualified variable away, so the next look-up falls back to the
    // plain name although KITSUBA.DD_PM is still set.
    cobputenv("KITSUBB.DD_PM=");
    v = cobgetenv("DD_PM");
    seen[1] = v ? v : "";
    frame->header->load_state |= 0x0001;
    v = cobgetenv("DD_PM");
    seen[2] = v ? v : "";
    // The header outlives this procedure, so the bit is put back before returning.
    frame->header->load_state &= ~0x0001;
    return 0;
  };
  void* argv[2] = {&proc, nullptr};
  xe_call_by_name(nullptr, "KITSUBA", 2, argv);
  EXPECT_EQ(seen[0], "of-b") << "the running program first";
  EXPECT_EQ(seen[1], "plain") << "not the caller's without load state 0x0001";
  EXPECT_EQ(seen[2], "of-a") << "the caller's with it";
  EXPECT_STREQ(cobgetenv("DD_PM"), "plain") << "no program active";
}

}  // namespace
