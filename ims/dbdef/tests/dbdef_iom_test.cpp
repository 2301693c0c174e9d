// ZKIMSDI3, ZKIMSDI2 and ZKIMSNIO over the real database I/O module and file handler, with no
// stand-in of ZKIMSIOM on COBPATH: for each, an open that searches past a library without the
// file, an insert through an update open, the record read back after a reopen, a missing key
// answered "23" and an input open that refuses an insert. The other tests of these modules run
// over the recording stand-in, so this is where a change of ZKIMSIOM that breaks them shows.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "di2fixture.h"
#include "imsgen2fix.h"

using namespace std::string_literals;

namespace {

// The definition modules' fixture with only the window service's stand-in before the modules.
class OverIom : public di2test::Di2Test {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSWND"}; }
};

// A DBDGEN2.DAT record with byte 100 marked, so that a read shows whose bytes it returned.
std::string dbd_record(const std::string& dbd, const std::string& segment, char mark) {
  std::string r = dbdlib::record(dbd, segment, 2, 0);
  r[100] = mark;
  return r;
}

TEST_F(OverIom, Zkimsdi3InsertsAndReadsBackThroughTheRealModule) {
  setting(1, "L01/");  // no file there: the open goes on to library 2
  library(2, {dbd_record("DBDA", "SEG1", 'a'), dbdlib::control()});
  // Insert into library 2 opened for update.
  const std::string added = dbd_record("DBDB", "SEG1", 'b');
  ASSERT_EQ(run_with("OAIO", "02"), "00");
  EXPECT_EQ(run_with("ISRT", added), "00");
  EXPECT_EQ(run_with("ISRT", added), "22");  // the key is stored now
  ASSERT_EQ(run("CLOS"), "00");
  // Reopened for retrieval across the libraries: both records are there, a third is not.
  ASSERT_EQ(run("OPEN"), "00");
  for (const std::string& r : {dbd_record("DBDA", "SEG1", 'a'), added}) {
    std::string out;
    EXPECT_EQ(run_with("GU  ", r.substr(0, dbdlib::kKey), &out), "00");
    EXPECT_EQ(out.substr(0, dbdlib::kKey), r.substr(0, dbdlib::kKey));
    EXPECT_EQ(out[100], r[100]);
  }
  EXPECT_EQ(run_with("GU  ", dbd_record("DBDC", "SEG1", 'c').substr(0, dbdlib::kKey)), "23");
  ASSERT_EQ(run("CLOS"), "00");
  // Opened for input, the library refuses an insert and keeps what it held.
  ASSERT_EQ(run_with("OAIN", "02"), "00");
  EXPECT_EQ(run_with("ISRT", dbd_record("DBDD", "SEG1", 'd')), "48");
  EXPECT_EQ(run_with("GET ", dbd_record("DBDD", "SEG1", 'd').substr(0, dbdlib::kKey)), "23");
  std::string out;
  EXPECT_EQ(run_with("GET ", added.substr(0, dbdlib::kKey), &out), "00");
  EXPECT_EQ(out[100], 'b');
}

TEST_F(OverIom, Zkimsdi2LoadsADbdWrittenThroughTheRealModule) {
  setting(1, "L01/");
  library(2, {dbd_record("DBDA", "SEG1", 'a'), dbdlib::control()});
  ASSERT_EQ(run_with("OAIO", "02"), "00");
  const std::vector<std::string> added = {dbd_record("DBDB", "SEG1", '1'),
                                          dbd_record("DBDB", "SEG2", '2')};
  for (const std::string& r : added) {
    ASSERT_EQ(run_with("ISRT", r), "00");
  }
  ASSERT_EQ(run("CLOS"), "00");
  // The cache opens ZKIMSDI3 across the libraries and loads the DBD from library 2.
  ASSERT_EQ(open("0050"), "00");
  for (const std::string& r : added) {
    std::string out;
    EXPECT_EQ(di2_with("GU  ", di2test::key_of(r), &out), "00");
    EXPECT_EQ(out.substr(0, dbdlib::kKey), di2test::key_of(r));
    EXPECT_EQ(out[100], r[100]);
  }
  EXPECT_EQ(di2_with("GU  ", di2test::key_of(dbd_record("DBDB", "SEG3", '3'))), "23");
  EXPECT_EQ(di2_with("GU  ", di2test::key_of(dbd_record("DBDZ", "SEG1", 'z'))), "23");
  ASSERT_EQ(di2("CLOS"), "00");
  // Before the cache's OPEN, calls go to ZKIMSDI3: an input open refuses the insert.
  ASSERT_EQ(run_with("OAIN", "02"), "00");
  EXPECT_EQ(di2_with("ISRT", dbd_record("DBDE", "SEG1", 'e')), "48");
}

class NioOverIom : public imstest::ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }
  void TearDown() override {
    nio("CLOS");
    EXPECT_EQ(chdir(home_), 0);
    ImsTest::TearDown();
  }

  // Library n's directory "Ln/", made, and its setting.
  static std::string library(int n) {
    const std::string dir = "L" + std::to_string(n) + "/";
    mkdir(dir.c_str(), 0700);
    char name[9];
    std::snprintf(name, sizeof name, "IMSLIB%02d", n);
    ims_setting_put("DBX42SET", name, dir.data(), dir.size());
    return dir;
  }

  // CALL "ZKIMSNIO" with the function, a status and an area starting with text; the area as the
  // module left it goes to *out.
  std::string nio(const char* function, const std::string& text = "",
                  std::string* out = nullptr) {
    char f[4];
    std::memcpy(f, function, 4);
    char status[2] = {'?', '?'};
    std::string area(1024, ' ');
    area.replace(0, text.size(), text);
    call("ZKIMSNIO", {f, status, area.data()});
    if (out) *out = area;
    return {status, 2};
  }

  static std::string key(char type, const std::string& name) {
    return std::string(1, type) + (name + std::string(8, ' ')).substr(0, 8);
  }

  char home_[4096] = {};
};

TEST_F(NioOverIom, ZkimsnioInsertsAndReadsBackThroughTheRealModule) {
  library(1);  // no file there: the search goes on to library 2
  const std::string dir = library(2);
  imsgen2fix::write(dir, {imsgen2fix::record('2', "OLD", 'o')});
  ASSERT_EQ(nio("OAIO", "02"), "00");
  std::string record = key('2', "NEW");
  record.resize(100, ' ');
  record += "nnnn";
  EXPECT_EQ(nio("ISRT", record), "00");
  EXPECT_EQ(nio("ISRT", record), "22");
  ASSERT_EQ(nio("CLOS"), "00");
  EXPECT_EQ(imsgen2fix::read(dir, key('2', "NEW")).size(), 220u);
  // Reopened across the libraries.
  ASSERT_EQ(nio("OPEN"), "00");
  std::string out;
  EXPECT_EQ(nio("GU  ", key('2', "NEW"), &out), "00");
  EXPECT_EQ(out.substr(0, 9), key('2', "NEW"));
  EXPECT_EQ(out.substr(100, 4), "nnnn");
  EXPECT_EQ(nio("GU  ", key('2', "OLD"), &out), "00");
  EXPECT_EQ(out.substr(0, 9), key('2', "OLD"));
  EXPECT_EQ(nio("GET ", key('2', "NONE")), "23");
  ASSERT_EQ(nio("CLOS"), "00");
  // Opened for input, the file refuses an insert.
  ASSERT_EQ(nio("OAIN", "02"), "00");
  EXPECT_EQ(nio("ISRT", key('2', "INPUT")), "48");
  ASSERT_EQ(nio("CLOS"), "00");
  EXPECT_EQ(imsgen2fix::read(dir, key('2', "INPUT")), "");
}

}  // namespace
