// ZKIMSNIO through its entry, found by name along COBPATH, with the database I/O module's
// stand-in and the real file handler over IMSGEN2.DAT files the fixture writes: the frame, the
// opens, the search over the libraries, maintenance and its stamp, the browse and the record
// checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cobtime.h"
#include "imsfixture.h"
#include "imsgen2fix.h"

namespace {

using namespace std::string_literals;

const std::string kNoKey(9, '\xFF');

std::string key(char type, const std::string& name) {
  return std::string(1, type) + (name + std::string(8, ' ')).substr(0, 8);
}

// A stored type "1" record of a current layout (not an old record), data bytes fill.
std::string system_record(const std::string& name, char fill = ' ') {
  std::string r = imsgen2fix::record('1', name, fill);
  r[47 + 7] = 'N';
  r[49 + 7] = 'M';
  r[50 + 7] = 'M';
  return r;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

class NioTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSIOM"}; }

  // The case runs in its work directory, so that the libraries' settings are short relative
  // names: a setting and IMSGEN2.DAT together must fit the 24 characters of a library's name.
  void SetUp() override {
    ImsTest::SetUp();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    area_.assign(1024, '.');
  }
  void TearDown() override {
    EXPECT_EQ(chdir(home_), 0);
    ImsTest::TearDown();
  }

  // Library n's directory (relative), made, and (with setting) its setting IMSLIBnn.
  std::string library(int n, bool setting = true) {
    const std::string dir = "L" + std::to_string(n) + "/";
    mkdir(dir.c_str(), 0700);
    if (setting) set_library(n, dir);
    return dir;
  }
  static void set_library(int n, const std::string& value) {
    char name[9];
    std::snprintf(name, sizeof name, "IMSLIB%02d", n);
    ims_setting_put("DBX42SET", name, value.data(), value.size());
  }

  // CALL "ZKIMSNIO" with the function, a status and the test's I/O area; answers the status.
  std::string nio(const char* function) {
    char f[4];
    std::memcpy(f, function, 4);
    char status[2] = {'?', '?'};
    rc_ = call("ZKIMSNIO", {f, status, area_.data()});
    return std::string(status, 2);
  }
  void put(const std::string& bytes, size_t at = 0) { area_.replace(at, bytes.size(), bytes); }
  std::string area(size_t at, size_t n) const { return area_.substr(at, n); }

  // The library settings DBX42SET was asked for, in order.
  static std::vector<std::string> settings_asked() {
    std::vector<std::string> out;
    for (size_t c : calls_of("DBX42SET")) out.push_back(item(c, 0));
    return out;
  }
  // The function bytes sent to ZKIMSIOM, in order.
  static std::string iom_functions() {
    std::string out;
    for (size_t c : calls_of("ZKIMSIOM")) out += item(c, 0)[1];
    return out;
  }

  std::string area_;
  int32_t rc_ = 0;
  char home_[4096] = {};
};

// --- The frame --------------------------------------------------------------------------------

TEST_F(NioTest, FunctionsOutsideTheirStateAnswerWithoutWork) {
  const std::string dir = library(1);
  imsgen2fix::write(dir, {system_record("A")});
  struct Case {
    const char* opened_with;  // nullptr: closed
    const char* function;
    std::string status;
  };
  const Case cases[] = {
      {nullptr, "XXXX", "86"}, {nullptr, "GN  ", "47"}, {nullptr, "GU  ", "47"},
      {nullptr, "GMBF", "47"}, {nullptr, "ISRT", "47"}, {nullptr, "CLOS", "00"},
      {"OPEN", "XXXX", "86"},  {"OPEN", "GN  ", "47"},  {"OPEN", "STN<", "47"},
      {"OPEN", "DLET", "47"},  {"OPEN", "REPL", "47"},  {"OPEN", "OPEN", "00"},
      {"OPEN", "OAIN", "00"},  {"OPEN", "GMBR", "47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opened_with ? c.opened_with : "closed") + " " + c.function);
    if (c.opened_with) {
      ASSERT_EQ(nio(c.opened_with), "00");
    }
    zk_record_clear();
    area_.assign(1024, '.');
    EXPECT_EQ(nio(c.function), c.status);
    EXPECT_EQ(area_, std::string(1024, '.'));
    EXPECT_TRUE(calls_of("DBX42SET").empty());
    EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
    ASSERT_EQ(nio("CLOS"), "00");
  }
  // Still open for retrieval after a second OPEN and an OAIN: the record is found.
  ASSERT_EQ(nio("OPEN"), "00");
  ASSERT_EQ(nio("OPEN"), "00");
  ASSERT_EQ(nio("OAIN"), "00");
  put(key('1', "A"));
  EXPECT_EQ(nio("GU  "), "00");
}

TEST_F(NioTest, TheThreadLockIsHeldOnlyWhileTheSwitchIsOne) {
  for (unsigned char on : {0, 1}) {
    SCOPED_TRACE(on);
    region()[26] = on;
    zk_record_clear();
    EXPECT_EQ(nio("XXXX"), "86");
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_LOCK").size(), on);
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_UNLOCK").size(), on);
  }
  region()[26] = 0;
}

TEST_F(NioTest, TheHooksRunWithTheTraceBitAndGetTheLastResult) {
  EXPECT_EQ(nio("XXXX"), "86");
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
  trace_on(0x08);  // data only: no call hooks
  EXPECT_EQ(nio("XXXX"), "86");
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
  trace_off();

  trace_on(0x10);
  region()[26] = 1;
  ims_script("IMSHOOK", "BEFORE", 7);
  ims_script("ZKIMSCB_THREAD_UNLOCK", "", 5);
  ims_script("IMSHOOK", "AFTER", 9);
  zk_record_clear();
  EXPECT_EQ(nio("XXXX"), "86");
  EXPECT_EQ(rc_, 9);  // the after-call hook's answer is the module's
  const std::vector<size_t> hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  EXPECT_EQ(item(hooks[0], 1), "\xC6\x26\x00"s);
  EXPECT_EQ(item(hooks[1], 0), "AFTER");
  EXPECT_EQ(item(hooks[1], 1), "\xC6\x26\xFF"s);
  // The unlock was the last call made: its answer goes into the result words.
  EXPECT_EQ(item(hooks[1], 2), be32(5) + be32(0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work()) + 188, 4), be32(5));
  // The lock lies between the hooks.
  const std::vector<size_t> lock = calls_of("ZKIMSCB_THREAD_LOCK");
  const std::vector<size_t> unlock = calls_of("ZKIMSCB_THREAD_UNLOCK");
  ASSERT_EQ(lock.size(), 1u);
  ASSERT_EQ(unlock.size(), 1u);
  EXPECT_LT(hooks[0], lock[0]);
  EXPECT_LT(unlock[0], hooks[1]);
  region()[26] = 0;
}

// --- Opens ------------------------------------------------------------------------------------

TEST_F(NioTest, OpenScansUpToTheFirstLibraryWhoseFileOpens) {
  library(1);
  const std::string third = library(3);
  imsgen2fix::write(third, {system_record("A")});
  EXPECT_EQ(nio("OPEN"), "00");
  EXPECT_EQ(settings_asked(), (std::vector<std::string>{"IMSLIB01", "IMSLIB02", "IMSLIB03"}));
  EXPECT_EQ(iom_functions(), "\x00\x00"s);  // libraries 1 ("35") and 3
  put(key('1', "A"));
  EXPECT_EQ(nio("GU  "), "00");
}

TEST_F(NioTest, OpenWithoutAnyFileAnswers35AndStaysClosed) {
  library(1);
  library(2);
  EXPECT_EQ(nio("OPEN"), "35");
  EXPECT_EQ(settings_asked().size(), 25u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work()) + 0x80, 2), "25");  // the number's field
  EXPECT_EQ(nio("GU  "), "47");
}

TEST_F(NioTest, TheFileControlBlockIsBuiltAsTabled) {
  const std::string dir = library(1);
  imsgen2fix::write(dir, {system_record("A")});
  ASSERT_EQ(nio("OPEN"), "00");
  const std::vector<size_t> opens = calls_of("ZKIMSIOM");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(item(opens[0], 0), "\xDD\x00\x00\x00\x00\x00\x00\x00\x00"s);
  const std::string f = item(opens[0], 1);
  ASSERT_EQ(f.size(), 98u);
  std::string want(98, '\0');
  want[5] = 2;
  want[6] = '\x88';
  want[7] = '\x80';
  want[12] = 24;
  want[24] = 2;
  want[25] = 0x20;
  want[33] = '\x80';
  want[34] = 8;
  want.replace(38, 2, "\x04\x00"s);
  want[47] = 1;
  want.replace(48, 2, "\x04\x00"s);
  want.replace(50, 2, "\x00\xA4"s);
  want[55] = 9;
  want.replace(56, 12, f.substr(56, 12));  // the addresses, read below
  EXPECT_EQ(f, want);
  const auto* name = static_cast<const char*>(ow_addr32_get(f.data() + 60));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name, 24), (dir + "IMSGEN2.DAT" + std::string(24, ' ')).substr(0, 24));
  const auto* k = static_cast<const char*>(ow_addr32_get(f.data() + 64));
  ASSERT_NE(k, nullptr);
  std::string kdb(40, '\0');
  kdb[1] = 40;
  kdb[7] = 1;
  kdb[15] = 1;
  kdb[17] = 30;
  kdb[18] = 0x10;
  kdb[39] = 9;
  EXPECT_EQ(std::string(k, 40), kdb);
  EXPECT_NE(ow_addr32_get(f.data() + 56), nullptr);
}

TEST_F(NioTest, SingleLibraryOpens) {
  const std::string second = library(2);
  // No setting for library 3: refused, the bare name returned, nothing opened.
  put("03");
  EXPECT_EQ(nio("OAIO"), "I\x03"s);
  EXPECT_EQ(area(0, 79), ("IMSGEN2.DAT" + std::string(79, ' ')).substr(0, 79));
  EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  EXPECT_EQ(nio("GN  "), "47");  // still closed
  // A setting that starts with a blank but holds more.
  set_library(4, "  x");
  put("04");
  EXPECT_EQ(nio("OAIN"), "I\x02"s);
  // Library 2 for output: its file is made, its name returned.
  zk_record_clear();
  put("02");
  EXPECT_EQ(nio("OAOT"), "00");
  EXPECT_EQ(area(0, 79), (second + "IMSGEN2.DAT" + std::string(79, ' ')).substr(0, 79));
  ASSERT_EQ(iom_functions(), "\x01"s);
  // Records of both lengths written, then read back at their lengths.
  area_.assign(1024, ' ');
  put(key('1', "SYS1"));
  EXPECT_EQ(nio("ISRT"), "00");
  put(key('2', "PGM1"));
  EXPECT_EQ(nio("ISRT"), "00");
  const std::vector<size_t> writes = calls_of("ZKIMSIOM");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(item(writes[1], 1).substr(48, 2), "\x00\xA4"s);  // 164
  EXPECT_EQ(item(writes[2], 1).substr(48, 2), "\x00\xDC"s);  // 220
  EXPECT_EQ(nio("CLOS"), "00");
  EXPECT_EQ(imsgen2fix::read(second, key('1', "SYS1")).size(), 164u);
  EXPECT_EQ(imsgen2fix::read(second, key('2', "PGM1")).size(), 220u);
  // Read back in maintenance mode, in key order.
  put("02");
  ASSERT_EQ(nio("OAIN"), "00");
  EXPECT_EQ(nio("GN  "), "00");
  EXPECT_EQ(area(0, 9), key('1', "SYS1"));
  EXPECT_EQ(nio("GN  "), "00");
  EXPECT_EQ(area(0, 9), key('2', "PGM1"));
  area_.assign(1024, '.');
  EXPECT_EQ(nio("GN  "), "10");
  EXPECT_EQ(area_, std::string(1024, '.'));
}

TEST_F(NioTest, LibraryOneWithoutSettingOpensTheBareName) {
  put("01");
  EXPECT_EQ(nio("OAIN"), "35");  // no such file in the working directory
  const std::vector<size_t> opens = calls_of("ZKIMSIOM");
  ASSERT_EQ(opens.size(), 1u);
  const auto* name = static_cast<const char*>(ow_addr32_get(item(opens[0], 1).data() + 60));
  EXPECT_EQ(std::string(name, 24), "IMSGEN2.DAT" + std::string(13, ' '));
  EXPECT_EQ(area(0, 79), ("IMSGEN2.DAT" + std::string(79, ' ')).substr(0, 79));
}

// A setting of 16 characters without a blank makes a 27-character name: cut to the 24 the entry
// keeps it would name another file, so the library is refused.
TEST_F(NioTest, ANameLongerThanTheEntryIsRefused) {
  const std::string dir16 = "LONGLONGLONGLONG";
  ASSERT_EQ(dir16.size(), 16u);
  set_library(1, dir16);
  set_library(2, dir16);
  const std::string full = dir16 + "IMSGEN2.DAT";
  struct Case {
    const char* function;
    const char* number;
    std::string status;
  };
  for (const Case& c : {Case{"OAOT", "02", "I\x02"s}, Case{"OAIN", "01", "I\x02"s},
                        Case{"OPEN", "  ", "I\x04"s}}) {
    SCOPED_TRACE(c.function);
    zk_record_clear();
    area_.assign(1024, '.');
    put(c.number);
    EXPECT_EQ(nio(c.function), c.status);
    EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
    if (std::string(c.function) != "OPEN") {
      EXPECT_EQ(area(0, 79), (full + std::string(79, ' ')).substr(0, 79));
    }
    EXPECT_EQ(nio("GN  "), "47");
  }
  struct stat st;
  EXPECT_NE(stat(full.substr(0, 24).c_str(), &st), 0);
}

// --- The search -------------------------------------------------------------------------------

TEST_F(NioTest, TheFirstLibraryHoldingTheKeyAnswers) {
  imsgen2fix::write(library(1), {system_record("OTHER", 'a')});
  imsgen2fix::write(library(2), {system_record("K", 'b')});
  library(3);
  library(4);
  imsgen2fix::write(library(5), {system_record("K", 'e')});
  ASSERT_EQ(nio("OPEN"), "00");
  zk_record_clear();
  put(key('1', "K"));
  EXPECT_EQ(nio("GU  "), "00");
  EXPECT_EQ(area(0, 9), key('1', "K"));
  EXPECT_EQ(area(100, 4), "bbbb");
  // Libraries after the one that answered are neither asked for nor opened.
  EXPECT_EQ(settings_asked(), std::vector<std::string>{"IMSLIB02"});
  EXPECT_EQ(iom_functions(), "\xF6\x00\xF6"s);

  area_.assign(1024, '.');
  put(key('1', "NONE"));
  const std::string before = area_;
  EXPECT_EQ(nio("GET "), "23");
  EXPECT_EQ(area_, before);
}

TEST_F(NioTest, ALibraryThatFailedToOpenStopsTheSearch) {
  imsgen2fix::write(library(1), {system_record("OTHER")});
  // Library 2's file was made with fixed 200-byte records: its open is refused with "39".
  zkfhtest::FileSpec spec;
  spec.organisation = 2;
  spec.name = library(2) + "IMSGEN2.DAT";
  spec.max = 200;
  spec.keys = {zkfhtest::KeySpec{{{0, 9}}, false}};
  zkfhtest::Block other(spec);
  ASSERT_EQ(other.op(FH_OP_OPEN_OUTPUT), "00");
  ASSERT_EQ(other.op(FH_OP_CLOSE), "00");
  imsgen2fix::write(library(3), {system_record("K")});
  ASSERT_EQ(nio("OPEN"), "00");
  put(key('1', "K"));
  const std::string before = area_;
  EXPECT_EQ(nio("GU  "), "I\x04"s);
  EXPECT_EQ(area_, before);
  EXPECT_EQ(settings_asked().back(), "IMSLIB02");  // library 3 not reached
  // The failed library stays failed: a browse does not start without it, even after a later
  // request succeeded.
  put(key('1', "OTHER"));
  ASSERT_EQ(nio("GU  "), "00");
  put(key('1', " "));
  EXPECT_EQ(nio("GMBF"), "I\x04"s);
  EXPECT_EQ(nio("GMBR"), "47");
}

// A record stored shorter than its type's length is read with blanks where it ends, never with
// the bytes of the record read before it, whichever request reads it.
TEST_F(NioTest, AShortRecordReadsBlanksWhereItEnds) {
  const std::string dir = library(1);
  const std::string short_record = imsgen2fix::record('2', "SHORT", 's').substr(0, 164);
  imsgen2fix::write(dir, {imsgen2fix::record('2', "LONG", 'L'), short_record});
  // I/O offsets 157 to 212: blanks, with the type's checks applied to them.
  std::string tail(56, ' ');
  tail[192 - 157] = 'N';
  tail[211 - 157] = 'N';
  tail[212 - 157] = 'U';
  struct Step {
    const char* function;
    const char* name;  // the key's name put into the area first; nullptr: the area as it is
  };
  struct Case {
    const char* open;
    std::vector<Step> steps;  // the last one reads the short record, one before it the long
  };
  const Case cases[] = {
      {"OPEN", {{"GU  ", "LONG"}, {"GU  ", "SHORT"}}},
      {"OAIN", {{"GU  ", "LONG"}, {"GET ", "SHORT"}}},
      {"OAIN", {{"STN<", "LONG"}, {"GN  ", nullptr}, {"GN  ", nullptr}}},
      {"OPEN", {{"GMBF", ""}, {"GMBR", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.open) + " " + c.steps.back().function);
    area_.assign(1024, '.');
    put("01");
    ASSERT_EQ(nio(c.open), "00");
    for (const Step& step : c.steps) {
      if (step.name) put(key('2', step.name));
      ASSERT_EQ(nio(step.function), "00") << step.function;
    }
    EXPECT_EQ(area(0, 9), key('2', "SHORT"));
    EXPECT_EQ(area(17, 140), std::string(140, 's'));
    EXPECT_EQ(area(157, 56), tail);
    ASSERT_EQ(nio("CLOS"), "00");
  }
}

// --- The browse -------------------------------------------------------------------------------

class NioBrowseTest : public NioTest {
 protected:
  void SetUp() override {
    NioTest::SetUp();
    imsgen2fix::write(library(1), {system_record("1X"), imsgen2fix::record('2', "2A", 'a'),
                                   imsgen2fix::record('2', "2C", 'a')});
    imsgen2fix::write(library(2), {imsgen2fix::record('2', "2B", 'b'),
                                   imsgen2fix::record('2', "2C", 'b'),
                                   imsgen2fix::record('2', "2D", 'b'),
                                   imsgen2fix::record('3', "3A", 'b')});
    ASSERT_EQ(nio("OPEN"), "00");
  }
  // The key and the library's fill of the record returned.
  std::string returned() const { return area(1, 2) + area(100, 1); }
};

TEST_F(NioBrowseTest, KeysComeInOrderOnceEach) {
  put("2" + std::string(8, ' '));
  EXPECT_EQ(nio("GMBF"), "00");
  EXPECT_EQ(returned(), "2Aa");
  const char* next[] = {"2Bb", "2Ca", "2Db"};
  for (const char* want : next) {
    EXPECT_EQ(nio("GMBR"), "00");
    EXPECT_EQ(returned(), want);
  }
  EXPECT_EQ(nio("GMBR"), "10");
  EXPECT_EQ(area(0, 9), kNoKey);
  EXPECT_EQ(nio("GMBR"), "47");
}

TEST_F(NioBrowseTest, ATypeWithoutRecordsEndsAtOnce) {
  put("4" + std::string(8, ' '));
  EXPECT_EQ(nio("GMBF"), "10");
  EXPECT_EQ(area(0, 9), kNoKey);
  put("4");
  EXPECT_EQ(nio("GMBR"), "47");
}

TEST_F(NioBrowseTest, AnotherTypeByteIsRefusedAndTheBrowseKept) {
  put("2" + std::string(8, ' '));
  ASSERT_EQ(nio("GMBF"), "00");
  put("3");
  EXPECT_EQ(nio("GMBR"), "47");
  put("2");
  EXPECT_EQ(nio("GMBR"), "00");
  EXPECT_EQ(returned(), "2Bb");
}

TEST_F(NioBrowseTest, AReadErrorEndsTheBrowse) {
  put("2" + std::string(8, ' '));
  ASSERT_EQ(nio("GMBF"), "00");
  ims_script_bytes("ZKIMSIOM", "DDF5", 0, 7, "30", 2);
  EXPECT_EQ(nio("GMBR"), "30");
  EXPECT_EQ(nio("GMBR"), "47");
}

// A failed close is reported, and the other libraries are closed all the same: the module can
// be opened again and the browse is over.
TEST_F(NioBrowseTest, CloseGoesOnAfterAFailedClose) {
  put("2" + std::string(8, ' '));
  ASSERT_EQ(nio("GMBF"), "00");
  zk_record_clear();
  ims_script_bytes("ZKIMSIOM", "DD80", 0, 7, "30", 2);
  EXPECT_EQ(nio("CLOS"), "30");
  EXPECT_EQ(iom_functions(), "\x80\x80"s);
  put("2");
  EXPECT_EQ(nio("GMBR"), "47");
  EXPECT_EQ(nio("OPEN"), "00");
}

// --- Maintenance and the stamp ----------------------------------------------------------------

class NioWriteTest : public NioTest {
 protected:
  void SetUp() override {
    NioTest::SetUp();
    dir_ = library(1);
    put("01");
    ASSERT_EQ(nio("OAOT"), "00");
  }
  void set_clock(int year, int month, int day) {
    const CblDateTime t{year, month, day, 14, 30, 22, 55};
    ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_DATE | CBL_DATETIME_TIME, &t), 0);
  }
  void TearDown() override {
    CblDateTime none{};
    CBL_SET_DATETIME(0, &none);
    NioTest::TearDown();
  }
  // The stored record with key after closing the module.
  std::string stored(const std::string& k) {
    EXPECT_EQ(nio("CLOS"), "00");
    return imsgen2fix::read(dir_, k);
  }
  std::string dir_;
};

TEST_F(NioWriteTest, AnInsertIsStampedAndStoredAtItsLength) {
  set_clock(2026, 12, 13);
  area_.assign(1024, ' ');
  put(key('1', "SYS1"));
  put("date", 9);
  put("R", 45);
  EXPECT_EQ(nio("ISRT"), "00");
  EXPECT_EQ(area(45, 1), " ");
  const std::string r = stored(key('1', "SYS1"));
  ASSERT_EQ(r.size(), 164u);
  EXPECT_EQ(r.substr(9, 9), "\x01\x01\x35\x29\x5D\x00\xDA\x3C\x2F"s);
  EXPECT_EQ(r.substr(18, 6), std::string(6, ' '));
  EXPECT_EQ(r[52], 'N');
}

TEST_F(NioWriteTest, YearsFrom90AreOfTheTwentiethCentury) {
  struct Case {
    int year;
    uint32_t stored;
  };
  for (const Case& c : {Case{1995, 19950613}, Case{2089, 20890613}, Case{1990, 19900613}}) {
    SCOPED_TRACE(c.year);
    set_clock(c.year, 6, 13);
    area_.assign(1024, ' ');
    put(key('2', std::to_string(c.year)));
    ASSERT_EQ(nio("ISRT"), "00");
    EXPECT_EQ(stored(key('2', std::to_string(c.year))).substr(10, 4), be32(c.stored));
    put("01");
    ASSERT_EQ(nio("OAIO"), "00");
  }
}

TEST_F(NioWriteTest, OtherTypesMoveTheirDataUnchecked) {
  std::string data(196, 'x');
  data[175] = 'Q';  // I/O 192: a type "2" record would get "N" here
  area_.assign(1024, ' ');
  put(key('3', "OTHER"));
  put(data, 17);
  EXPECT_EQ(nio("ISRT"), "00");
  data[45 - 17] = ' ';  // the byte-order flag's place is blanked whatever the type
  EXPECT_EQ(area(17, 196), data);
  const std::string r = stored(key('3', "OTHER"));
  ASSERT_EQ(r.size(), 220u);
  EXPECT_EQ(r.substr(24), data);
}

TEST_F(NioWriteTest, TheCallersRecordIsCorrectedBeforeItIsWritten) {
  area_.assign(1024, ' ');
  put(key('1', "SYS1"));
  put("NYMMNSNU", 47);
  put("Q", 82);
  EXPECT_EQ(nio("ISRT"), "00");
  EXPECT_EQ(area(82, 1), "R");
  EXPECT_EQ(stored(key('1', "SYS1")).substr(82 + 7, 1), "R");
}

TEST_F(NioWriteTest, ReplaceDeleteAndPosition) {
  area_.assign(1024, ' ');
  for (const char* name : {"A", "B", "C"}) {
    put(key('2', name));
    ASSERT_EQ(nio("ISRT"), "00");
  }
  EXPECT_EQ(nio("ISRT"), "22");  // the key is there already
  EXPECT_EQ(nio("CLOS"), "00");
  put("01");
  ASSERT_EQ(nio("OAIO"), "00");
  put(key('2', "C"));
  put("Y", 211);
  EXPECT_EQ(nio("REPL"), "00");
  put(key('2', "B"));
  EXPECT_EQ(nio("DLET"), "00");
  EXPECT_EQ(nio("DLET"), "23");
  EXPECT_EQ(nio("CLOS"), "00");
  put("01");
  ASSERT_EQ(nio("OAIO"), "00");
  put(key('2', "B"));
  EXPECT_EQ(nio("STN<"), "00");  // the first key not less than B's
  area_.assign(1024, '.');
  EXPECT_EQ(nio("GN  "), "00");
  EXPECT_EQ(area(0, 9), key('2', "C"));
  EXPECT_EQ(area(211, 1), "Y");
  put(key('2', "A"));
  EXPECT_EQ(nio("GU  "), "00");
  EXPECT_EQ(area(211, 1), "N");
  put(key('2', "B"));
  EXPECT_EQ(nio("GET "), "23");
  // The browse on the one open library.
  put("2" + std::string(8, ' '));
  EXPECT_EQ(nio("GMBF"), "00");
  EXPECT_EQ(area(0, 9), key('2', "A"));
  EXPECT_EQ(nio("GMBR"), "00");
  EXPECT_EQ(area(0, 9), key('2', "C"));
  EXPECT_EQ(nio("GMBR"), "10");
}

// --- The checks on reading --------------------------------------------------------------------

struct Patch {
  size_t at;  // stored offset
  std::string bytes;
};

struct ReadCase {
  const char* what;
  char type;
  bool old;  // an old record: blanks at 47, 49 and 50
  std::vector<Patch> stored;
  std::vector<Patch> io;  // expected at these I/O offsets
};

const ReadCase kReadCases[] = {
    {"hour 25", '1', false, {{10, be32(20261213)}, {14, be32(25000000)}}, {{9, std::string(8, '\0')}}},
    {"hour 24 passes", '1', false, {{10, be32(20261213)}, {14, be32(24595999)}},
     {{9, be32(20261213) + be32(24595999)}}},
    {"X at 48", '1', false, {{48 + 7, "X"}}, {{48, "Y"}}},
    {"5 at 41", '1', false, {{41 + 7, "\x00\x05"s}}, {{41, "\x00\x00"s}}},
    {"12 at 41 kept", '1', false, {{41 + 7, "\x00\x0C"s}}, {{41, "\x00\x0C"s}}},
    {"byte order R", '1', false, {{52, "R"}, {44, "\x12\x34"s}}, {{37, "\x34\x12"s}, {45, "R"}}},
    {"zeros at the end", '1', false, {{162, "\x00\x00"s}}, {{155, "  "}}},
    {"limits", '1', false,
     {{67 + 7, "\x03"s}, {69 + 7, "\x05"s}, {73 + 7, "\x0F\x0F"s}, {77 + 7, "\x07\xF5"s},
      {85 + 7, "\x0A\x8D"s}, {65 + 7, "\x00\x00"s}},
     {{67, "\x00"s}, {69, "\x01"s}, {73, "\x01\x01\xFF\xFF"s}, {77, "\x00\x00"s}, {85, "\x00\x00"s},
      {65, "\xFF\xFF"s}}},
    {"old record", '1', true, {},
     {{63, "\x00\x00\xFF\xFF"s}, {68, "\x00"s}, {70, "\x01\xFF\xFF"s},
      {87, "\x80\x00\x00\x00\x00\x00\x00\x00"s}, {47, "NYMM"}, {41, "\x00\x00"s}}},
    {"type 2", '2', false, {{210 + 7, "x"}, {193 + 7, "Q"}},
     {{192, "N"}, {193, " "}, {210, " N"}, {212, "U"}}},
    {"type 3", '3', false, {{210 + 7, "x"}}, {{192, " "}, {210, "x"}}},
};

class NioReadTest : public NioTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(NioReadTest, RecordsAreCorrectedOnTheirWayOut) {
  const ReadCase& c = GetParam();
  std::string r = c.type == '1' && !c.old ? system_record("R1")
                                          : imsgen2fix::record(c.type, "R1");
  for (const Patch& p : c.stored) r.replace(p.at, p.bytes.size(), p.bytes);
  imsgen2fix::write(library(1), {r});
  ASSERT_EQ(nio("OPEN"), "00");
  put(key(c.type, "R1"));
  ASSERT_EQ(nio("GU  "), "00");
  for (const Patch& p : c.io) EXPECT_EQ(area(p.at, p.bytes.size()), p.bytes) << p.at;
}

INSTANTIATE_TEST_SUITE_P(Rows, NioReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           std::string n;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           }
                           return n;
                         });

}  // namespace
