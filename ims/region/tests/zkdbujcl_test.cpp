// ZKDBUJCL through the run time: parameter texts and the utility's scripted answers against the
// print lines, the step return code and the calls made; the listing read through the real file
// handler from the file the step makes; the configuration form; the run unit ended by a listing
// the utility removed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imsfixture.h"
#include "mvsscript.h"

namespace {

namespace fs = std::filesystem;
using imstest::ImsTest;

constexpr size_t kRequest = 1870, kNameWidth = 260;

std::string padded(const std::string& s, size_t n, char fill = ' ') {
  std::string t = s.substr(0, n);
  t.resize(n, fill);
  return t;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// DBUJCL-PARM as an application passes it: the length, then 100 characters, the text and fill.
std::string parm(const std::string& text, char fill = ' ') {
  const auto n = static_cast<uint16_t>(text.size());
  std::string p(2, '\0');
  p[0] = static_cast<char>(n >> 8);
  p[1] = static_cast<char>(n);
  return p + padded(text, 100, fill);
}

std::string complete(const char* rc) { return std::string("ZKDBUJCL COMPLETE RC(") + rc + ")"; }

class DbujclTest : public ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    mvs_script_clear();
    home_ = fs::current_path();
    fs::current_path(work_);
  }
  void TearDown() override {
    fs::current_path(home_);
    mvs_script_clear();
    ImsTest::TearDown();
  }

  static int32_t step(std::string& p) { return call("ZKDBUJCL", {p.data()}); }

  // The print lines, trailing blanks removed.
  static std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKDBUJC3")) out.push_back(trimmed(item(c, 0)));
    return out;
  }
  // The utility's requests as it received them.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSDBU")) out.push_back(item(c, 0));
    return out;
  }
  // The step's listing files left in the work directory.
  std::vector<std::string> listings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work_)) {
      const std::string name = e.path().filename();
      if (name.rfind("ZKDBUJCL-", 0) == 0) out.push_back(name);
    }
    return out;
  }
  static void listing(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += padded(l, 80);
    ims_setting_put("ZKIMSDBU", "LISTING", all.data(), all.size());
  }

  fs::path home_;
};

// Scripted return codes of the utility: request word and code, in call order.
using Scripts = std::vector<std::pair<const char*, int>>;

struct StepCase {
  const char* label;
  std::string text;
  char fill;
  Scripts utility;
  const char* message;  // the utility's message line at 30 (null: none)
  std::vector<std::string> printed;
  int32_t rc;
  std::vector<std::string> functions;  // the utility's requests' function words
  const char* dbd;                     // DBD name of the function request
  const char* dd;                      // the DD asked for ("": none)
};

const std::vector<std::string> kListing = {"UNLOAD/RELOAD LISTING LINE 1",
                                           "      LINE 2 OF THE LISTING"};

std::vector<std::string> with_listing(std::vector<std::string> before, const char* rc) {
  before.insert(before.end(), kListing.begin(), kListing.end());
  before.push_back(complete(rc));
  return before;
}

TEST_F(DbujclTest, ParameterTextsAndAnswersGiveLinesCodeAndCalls) {
  const std::vector<StepCase> cases = {
      {"load", "LOAD,DBD1", ' ', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "LOAD"}, "DBD1    ", "INPUT   "},
      {"blank after comma", "LOAD, DBD1", ' ', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "LOAD"}, " DBD1   ", "INPUT   "},
      {"lower case", "load,DBD1", ' ', {}, nullptr,
       {"ZKDBUJCL: INVALID FUNCTION SPECIFIED", complete("0020")}, 20, {"VERSION"}, nullptr, ""},
      {"no DBD", "ADD,,X", ' ', {}, nullptr,
       {"ZKDBUJCL: DBD SPECIFICATION REQUIRED", complete("0020")}, 20, {"VERSION"}, nullptr,
       "INPUT   "},
      {"binary zeros", "LOAD,DBD1", '\0', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "LOAD"}, "DBD1    ", "INPUT   "},
      {"handshake 3", "LOAD,DBD1", ' ', {{"VERSION", 3}}, nullptr,
       {"ZKDBUJCL: ZKIMSDBU HANDSHAKE ERROR RC=0003", complete("0020")}, 20, {"VERSION"}, nullptr,
       "INPUT   "},
      {"function 4", "UNLOAD,DBD2,X", ' ', {{"UNLOAD", 4}}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "UNLOAD"}, "DBD2    ", "OUTPUT  "},
      {"function 8", "LOAD,DBD1", ' ', {{"LOAD", 8}}, "DBU0042E DATABASE DBD1 NOT FOUND",
       with_listing({"ZKDBUJCL: ZKIMSDBU FUNCTION ERROR RC=0008",
                     "DBU0042E DATABASE DBD1 NOT FOUND"},
                    "0020"),
       20, {"VERSION", "LOAD"}, "DBD1    ", "INPUT   "},
      {"function X'FFFF'", "ZEROLOAD,DBD3", ' ', {{"ZEROLOAD", 0xFFFF}}, "DBU9999E SEVERE",
       with_listing({"ZKDBUJCL: ZKIMSDBU FUNCTION ERROR RC=5535", "DBU9999E SEVERE"}, "0020"), 20,
       {"VERSION", "ZEROLOAD"}, "DBD3    ", ""},
      {"fourth field", "PTRUPDATE,DBDX,A,B", ' ', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "PTRUPDATE"}, "DBDX    ", ""},
      // A field longer than its width is refused, not cut to another's name.
      {"DBD of 9", "UNLOAD,ABCDEFGHI", ' ', {}, nullptr,
       {"ZKDBUJCL: INVALID DBD SPECIFIED", complete("0020")}, 20, {"VERSION"}, nullptr,
       "OUTPUT  "},
      {"DBD of 14", "ADD,DATABASE12", ' ', {}, nullptr,
       {"ZKDBUJCL: INVALID DBD SPECIFIED", complete("0020")}, 20, {"VERSION"}, nullptr,
       "INPUT   "},
      {"DBD of 8 and blanks", "LOAD,ABCDEFGH   ,X", ' ', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "LOAD"}, "ABCDEFGH", "INPUT   "},
      {"DBD of 8 and zeros", "ZEROLOAD,ABCDEFGH", '\0', {}, nullptr, with_listing({}, "0000"), 0,
       {"VERSION", "ZEROLOAD"}, "ABCDEFGH", ""},
      {"function past 12", "LOAD        X,DBD1", ' ', {}, nullptr,
       {"ZKDBUJCL: INVALID FUNCTION SPECIFIED", complete("0020")}, 20, {"VERSION"}, nullptr,
       "INPUT   "},
  };
  for (const StepCase& k : cases) {
    SCOPED_TRACE(k.label);
    zk_record_clear();
    ims_script_clear();
    mvs_script_clear();
    listing(kListing);
    const std::string data_set = "/data/ims/" + trimmed(k.dd) + ".DAT";
    mvs_rm_script(5, 0);
    mvs_rm_script_text(5, 32, data_set.c_str());
    for (const auto& [word, rc] : k.utility) ims_script("ZKIMSDBU", word, rc);
    if (k.message) {
      ims_script_bytes("ZKIMSDBU", k.utility.back().first, 0, 30, padded(k.message, 80).data(), 80);
    }
    std::string p = parm(k.text, k.fill);
    EXPECT_EQ(step(p), k.rc);
    EXPECT_EQ(printed(), k.printed);
    EXPECT_EQ(calls_of("ZKDBUJC1").size(), 1u);
    const std::vector<std::string> r = requests();
    std::vector<std::string> words;
    for (const std::string& q : r) words.push_back(trimmed(q.substr(6, 12)));
    EXPECT_EQ(words, k.functions);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].substr(0, 2), std::string("\0\3", 2)) << "request version 3";
    EXPECT_EQ(r[0].substr(1024), std::string(kRequest - 1024, '\0')) << "handshake cleared";
    if (k.dbd) {
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[1].substr(494, 8), k.dbd);
      EXPECT_EQ(r[1][1024], 'Y');
      if (*k.dd) {
        EXPECT_EQ(r[1].substr(1305, kNameWidth), padded(data_set, kNameWidth));
      }
    }
    const std::vector<size_t> rm = calls_of("MVS_JOB_STEP_RESOURCE_MGR");
    if (*k.dd) {
      ASSERT_EQ(rm.size(), 1u);
      EXPECT_EQ(item(rm[0], 0), std::string("\5\0\0\0", 4));
      EXPECT_EQ(item(rm[0], 1).substr(12, 8), k.dd);
    } else {
      EXPECT_TRUE(rm.empty());
    }
    EXPECT_TRUE(listings().empty()) << "the listing file is deleted";
  }
}

// The DD's data-set name reaches the function call at 1305, not the handshake.
TEST_F(DbujclTest, DataSetNameGoesToTheFunctionCall) {
  struct Case {
    const char* label;
    int32_t result;
    const char* text;  // left in low storage, its address at 32 (null: the field left 0)
    std::string at1305;
  };
  const std::string blanks(kNameWidth, ' ');
  const std::string longest(300, 'D');
  const std::vector<Case> cases = {
      {"allocated", 0, "/data/ims/DBD1.DAT", padded("/data/ims/DBD1.DAT", kNameWidth)},
      {"allocated, no live address", 0, nullptr, blanks},
      {"negative result", -1, "/x", padded("/x", kNameWidth)},
      {"not allocated", 4, "/data/unused", std::string(kNameWidth, '\0')},
      {"at most 260", 0, longest.c_str(), std::string(kNameWidth, 'D')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    zk_record_clear();
    mvs_script_clear();
    mvs_rm_script(5, k.result);
    if (k.text) mvs_rm_script_text(5, 32, k.text);
    std::string p = parm("LOAD,DBD1");
    EXPECT_EQ(step(p), 0);
    const std::vector<std::string> r = requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].substr(1305, kNameWidth), std::string(kNameWidth, '\0'));
    EXPECT_EQ(r[1].substr(1305, kNameWidth), k.at1305);
  }
}

TEST_F(DbujclTest, NoParameter) {
  EXPECT_EQ(call("ZKDBUJCL", {}), 20);
  EXPECT_EQ(printed(), (std::vector<std::string>{"ZKDBUJCL: PARM= SPECIFICATION MISSING",
                                                 complete("0020")}));
  EXPECT_TRUE(calls_of("ZKIMSDBU").empty());
  EXPECT_EQ(calls_of("ZKDBUJC1").size(), 1u);
}

// The listing file is the step's own: a file of the old fixed name is neither read nor deleted,
// and the name at 1025 names a file that exists while the utility runs and is gone afterwards.
TEST_F(DbujclTest, ListingFileIsTheStepsOwn) {
  { std::ofstream(work_ + "/ZKDBUJCL.TMP") << padded("SOMEONE ELSE'S LISTING", 80) << "\n"; }
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    zk_record_clear();
    listing({"OWN LISTING"});
    std::string p = parm("LOAD,DBD1");
    EXPECT_EQ(step(p), 0);
    EXPECT_EQ(printed(), (std::vector<std::string>{"OWN LISTING", complete("0000")}));
    const std::vector<std::string> r = requests();
    ASSERT_EQ(r.size(), 2u);
    const std::string name = trimmed(r[1].substr(1025, kNameWidth));
    EXPECT_EQ(name.rfind("./ZKDBUJCL-", 0), 0u) << name;
    EXPECT_FALSE(fs::exists(work_ + "/" + name));
    names.push_back(name);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(fs::exists(work_ + "/ZKDBUJCL.TMP"));
  EXPECT_TRUE(listings().empty());
}

// The utility writes nothing: the empty file the step made is read, no error, the step goes on.
TEST_F(DbujclTest, EmptyListing) {
  std::string p = parm("LOAD,DBD1");
  EXPECT_EQ(step(p), 0);
  EXPECT_EQ(printed(), std::vector<std::string>{complete("0000")});
  EXPECT_TRUE(listings().empty());
}

// No listing name can be made (the work directory is gone): none is asked for, none is read.
TEST_F(DbujclTest, NoListingNameNoListing) {
  const std::string gone = work_ + "/gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  listing({"NOT WRITTEN"});
  std::string p = parm("LOAD,DBD1");
  EXPECT_EQ(step(p), 0);
  fs::current_path(work_);
  EXPECT_EQ(printed(), std::vector<std::string>{complete("0000")});
  const std::vector<std::string> r = requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1][1024], ' ');
  EXPECT_EQ(r[1].substr(1025, kNameWidth), std::string(kNameWidth, ' '));
}

// The utility removes the listing: opening it fails, and the I/O error naming it ends the run
// unit.
TEST_F(DbujclTest, RemovedListingEndsTheRunUnit) {
  EXPECT_DEATH(
      {
        ims_setting_put("ZKIMSDBU", "REMOVE", "Y", 1);
        std::string p = parm("LOAD,DBD1");
        step(p);
      },
      "I/O error : file '\\./ZKDBUJCL-[0-9]+'");
}

// DBC-BUFFER records: marker, length byte counting the header, text.
std::string record(unsigned char marker, const std::string& text) {
  return std::string(1, static_cast<char>(marker)) +
         std::string(1, static_cast<char>(text.size() + 2)) + text;
}

// The configuration form: the text goes whole to zK_KS_IMS_DBC, never to the utility; the
// records of marker 0 are printed, and nothing past the 4096-byte buffer is read whatever the
// bytes used say (run under ASan: the buffer lies apart, its end guarded).
TEST_F(DbujclTest, ConfigurationForm) {
  struct Case {
    const char* label;
    std::string records;  // from offset 1
    int32_t used;         // -1: the end of the records
    std::vector<std::string> printed;
  };
  std::string full;
  std::vector<std::string> all;
  for (int n = 0; n < 51; ++n) {
    const std::string text = padded("RECORD " + std::to_string(n), 78);
    full += record(0, text);
    all.push_back(trimmed(text));
  }
  full += record(0, "LAST 13 BYTES");  // to the buffer's last byte
  all.push_back("LAST 13 BYTES");
  all.push_back(complete("0000"));
  std::string past = full.substr(0, full.size() - 15) + record(0, std::string(20, 'P')).substr(0, 15);
  std::vector<std::string> before_past(all.begin(), all.end() - 2);
  before_past.push_back(complete("0000"));
  const std::vector<Case> cases = {
      {"markers 0, 1, 0", record(0, "FIRST") + record(1, "SECOND") + record(0, "THIRD"), -1,
       {"FIRST", "THIRD", complete("0000")}},
      {"text cut at 80", record(0, std::string(90, 'W')), -1,
       {std::string(80, 'W'), complete("0000")}},
      {"bytes used 5000, records to the end", full, 5000, all},
      {"record past the end", past, 5000, before_past},
      {"length byte 1 ends the walk", record(0, "A") + std::string("\0\1", 2) + record(0, "B"), 100,
       {"A", complete("0000")}},
      {"nothing used", record(0, "A"), 1, {complete("0000")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    zk_record_clear();
    ims_script_clear();
    ASSERT_LE(k.records.size() + 1, 4096u);
    const int32_t used = k.used < 0 ? static_cast<int32_t>(k.records.size() + 1) : k.used;
    ims_script("zK_KS_IMS_DBC", "", 0);
    std::string buffer = padded(std::string(1, '\0') + k.records, 4096, '\0');
    ims_script_bytes("zK_KS_IMS_DBC", "", 2, 0, buffer.data(), buffer.size());
    ims_script_bytes("zK_KS_IMS_DBC", "", 3, 0, &used, 4);
    std::string p = parm("/DISPLAY DB=DBD1");
    EXPECT_EQ(step(p), 0);
    EXPECT_EQ(printed(), k.printed);
    EXPECT_TRUE(calls_of("ZKIMSDBU").empty());
    const std::vector<size_t> dbc = calls_of("zK_KS_IMS_DBC");
    ASSERT_EQ(dbc.size(), 1u);
    EXPECT_EQ(item(dbc[0], 0), padded("/DISPLAY DB=DBD1", 100));
    const int32_t length = 100, size = 4096;
    EXPECT_EQ(item(dbc[0], 1), std::string(reinterpret_cast<const char*>(&length), 4));
    EXPECT_EQ(item(dbc[0], 3), std::string(reinterpret_cast<const char*>(&size), 4));
  }
}

}  // namespace
