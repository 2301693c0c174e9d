// DBDDATF2, ZKIMSDI3's second entry, found by name once ZKIMSDI3 is loaded, over fixture libraries
// holding DBDGEN2.DAT and DBDGEN2F.DAT written with the real file handler: its frame and the
// retrieval gate, the byte order of its records, retrieval that follows ZKIMSDI3's libraries and
// cache, and maintenance of one library's file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "di3fixture.h"
#include "ims/dbdef/di3.h"

using namespace std::string_literals;
using di3test::kArea;

namespace {

using dbdlib::f2_control;
using dbdlib::f2_record;

std::string main_rec(const std::string& dbd) { return dbdlib::record(dbd, "SEG1", 1, 0); }
std::string key_of(const std::string& r) { return r.substr(0, dbdlib::kF2Key); }
const std::string kNumbersStored = "\x00\x05\x00\x10\x00\x01"s;
const std::string kNumbersSwapped = "\x05\x00\x10\x00\x01\x00"s;

class Di3F2 : public di3test::Di3Test {
 protected:
  void SetUp() override {
    Di3Test::SetUp();
    ASSERT_EQ(run("LOAD"), "00");
  }
  void TearDown() override {
    f2("CLOS");
    Di3Test::TearDown();
  }

  // CALL "DBDDATF2" USING function, status, area; answers the status.
  std::string f2(const std::string& function, std::string& area) {
    f2_function_ = function;
    char status[2] = {'?', '?'};
    call("DBDDATF2", {f2_function_.data(), status, area.data()});
    return {status, 2};
  }
  std::string f2(const std::string& function) {
    std::string area(kArea, ' ');
    return f2(function, area);
  }
  // A call whose area starts with text; the area after the call in *out.
  std::string f2_with(const std::string& function, const std::string& text,
                      std::string* out = nullptr) {
    std::string area(kArea, ' ');
    area.replace(0, text.size(), text);
    const std::string status = f2(function, area);
    if (out) *out = area;
    return status;
  }
  // The 34-byte record a GU, GN or READ left in the area; empty unless "00" (in *status).
  std::string f2_read(const std::string& function, const std::string& key, std::string* status) {
    std::string area;
    *status = f2_with(function, key, &area);
    return *status == "00" ? area.substr(0, dbdlib::kF2Record) : std::string();
  }

  // Library n ("Lnn/"): its setting, its DBDGEN2.DAT when main is not empty, its DBDGEN2F.DAT
  // when f2s is not empty.
  static void lib(int n, const std::vector<std::string>& main, const std::vector<std::string>& f2s) {
    const std::string dir = "L" + key(n).substr(6);
    ::mkdir(dir.c_str(), 0700);
    if (!main.empty()) dbdlib::write(dir, main);
    if (!f2s.empty()) dbdlib::write_f2(dir, f2s);
    setting(n, dir + "/");
  }

  // The files of DBDDATF2 opened since the record was cleared.
  static std::vector<std::string> f2_opens() {
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSIOM")) {
      const std::string request = item(c, 0);
      const std::string block = item(c, 1);
      if (request[1] != 0 || block.size() < 64) continue;
      const auto* name = static_cast<const char*>(ow_addr32_get(block.data() + 60));
      std::string n(name, 24);
      if (n.find("DBDGEN2F") != std::string::npos) out.push_back(n.substr(0, n.find(' ')));
    }
    return out;
  }
  static size_t can_calls() { return calls_of("DBX42CAN").size(); }

  std::string f2_function_;
};

// --- The frame and the gate --------------------------------------------------------------------

TEST_F(Di3F2, CodesOfZkimsdi3AreNotItsFunctions) {
  for (const char* code : {"OPEN", "ISIT", "SLIB", "GET ", "GETL", "OMAP", "SETD", "GMBF", "GMBR",
                           "GMBN", "LOAD", "XXXX"}) {
    SCOPED_TRACE(code);
    zk_record_clear();
    std::string area(kArea, '#');
    EXPECT_EQ(f2(code, area), "86");
    EXPECT_EQ(area, std::string(kArea, '#'));
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_LOCK").size(), 1u);
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_UNLOCK").size(), 1u);
    EXPECT_EQ(f2("?OPN"), "  ");
  }
}

TEST_F(Di3F2, OpnReportsTheState) {
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {f2_record("DBDA", "Q1", "", 'Y'), f2_control()});
  EXPECT_EQ(f2("?OPN"), "  ");
  ASSERT_EQ(run("OPEN"), "00");
  ASSERT_EQ(f2_with("GU  ", key_of(f2_record("DBDA", "Q1", "", 'Y'))), "00");
  EXPECT_EQ(f2("?OPN"), "H ");
  EXPECT_EQ(f2_with("OAIN", "01"), "00");  // open: nothing done
  EXPECT_EQ(f2("?OPN"), "H ");
  EXPECT_EQ(f2("CLOS"), "00");
  EXPECT_EQ(f2("?OPN"), "  ");
  EXPECT_EQ(f2_with("OAIN", "01"), "00");
  EXPECT_EQ(f2("?OPN"), "1 ");
  EXPECT_EQ(f2("CLOS"), "00");
  EXPECT_EQ(f2("?OPN"), "  ");
}

struct GateCase {
  const char* what;
  const char* main_open;  // how ZKIMSDI3 is opened first ("" for not)
  const char* function;
  std::string status;
  size_t can;  // DBX42CAN calls
  const char* state;  // ?OPN afterwards
};

TEST_F(Di3F2, TheRetrievalGate) {
  const std::string k = key_of(f2_record("DBDA", "Q1", "", 'Y'));
  const GateCase cases[] = {
      {"both closed, GU", "", "GU  ", "41", 1, "  "},
      {"both closed, STN<", "", "STN<", "41", 1, "  "},
      {"ZKIMSDI3 for update", "OAIN", "GU  ", "41", 1, "  "},
      {"GN while closed", "OPEN", "GN  ", "47", 0, "  "},
      {"READ while closed", "OPEN", "READ", "47", 0, "  "},
      {"ZKIMSDI3 for retrieval, GU", "OPEN", "GU  ", "00", 1, "H "},
      {"ZKIMSDI3 for retrieval, STN<", "OPEN", "STN<", "00", 1, "H "},
  };
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {f2_record("DBDA", "Q1", "", 'Y'), f2_control()});
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.main_open) {
      ASSERT_EQ(run_with(c.main_open, "01"), "00");
    }
    for (int again = 0; again < 2; ++again) {
      zk_record_clear();
      EXPECT_EQ(f2_with(c.function, k), c.status);
      ASSERT_EQ(can_calls(), again == 0 || c.status != "00" ? c.can : 0u);
      if (can_calls() > 0) {
        EXPECT_EQ(item(calls_of("DBX42CAN")[0], 0), "OPENF2  ");
      }
      EXPECT_EQ(f2("?OPN"), c.state);
    }
    ASSERT_EQ(f2("CLOS"), "00");
    ASSERT_EQ(run("CLOS"), "00");
  }
}

// --- Byte order ----------------------------------------------------------------------------

TEST_F(Di3F2, RetrievalBringsNumbersIntoThisMachinesOrder) {
  const std::string m = f2_record("DBDA", "Q1", "1", 'm', kNumbersStored);
  const std::string y = f2_record("DBDA", "Q1", "2", 'Y', kNumbersStored);
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {m, y, f2_control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  std::string adjusted = m;
  adjusted.replace(26, 6, kNumbersSwapped);
  adjusted[33] = 'M';
  EXPECT_EQ(f2_read("GU  ", key_of(m), &status), adjusted);
  EXPECT_EQ(f2_read("GN  ", "", &status), y);
  EXPECT_EQ(f2_read("GU  ", key_of(y), &status), y);
  // Maintenance: GU adjusts, READ hands out the record as stored.
  ASSERT_EQ(f2("CLOS"), "00");
  ASSERT_EQ(f2_with("OAIN", "01"), "00");
  EXPECT_EQ(f2_read("GU  ", key_of(m), &status), adjusted);
  ASSERT_EQ(f2_with("STN<", key_of(m)), "00");
  EXPECT_EQ(f2_read("READ", "", &status), m);
  EXPECT_EQ(f2_read("READ", "", &status), y);
}

struct MarkCase {
  char given;
  char stored;
};

TEST_F(Di3F2, IsrtMarksTheFlagOnThisMachine) {
  const MarkCase cases[] = {{' ', 'N'}, {'\0', 'N'}, {'y', 'y'}, {'Y', 'Y'}, {'M', 'M'}};
  lib(1, {}, {f2_control()});
  ASSERT_EQ(f2_with("OAIO", "01"), "00");
  char tail = 'a';
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string given = f2_record("DBDA", "Q1", std::string(1, tail++), c.given, kNumbersStored);
    std::string area = given + std::string(kArea - dbdlib::kF2Record, '#');
    const std::string before = area;
    EXPECT_EQ(f2("ISRT", area), "00");
    EXPECT_EQ(area, before);
    std::string status;
    std::string stored = given;
    stored[33] = c.stored;
    ASSERT_EQ(f2_with("STN<", key_of(given)), "00");
    EXPECT_EQ(f2_read("READ", "", &status), stored);
  }
  // REPL marks as well.
  const std::string replaced = f2_record("DBDA", "Q1", "a", ' ', "\x01\x02"s);
  ASSERT_EQ(f2_with("REPL", replaced), "00");
  std::string status, expected = replaced;
  expected[33] = 'N';
  ASSERT_EQ(f2_with("STN<", key_of(replaced)), "00");
  EXPECT_EQ(f2_read("READ", "", &status), expected);
}

struct OrderCase {
  const char* what;
  bool little;
  char flag;
  char marked;    // the flag f2_mark leaves
  char adjusted;  // the flag f2_adjust leaves
  bool swapped;   // f2_adjust exchanged the numbers' bytes
};

TEST(Di3F2Order, MarkAndAdjustInBothOrders) {
  const OrderCase cases[] = {
      {"little, blank", true, ' ', 'N', ' ', false},
      {"little, X'00'", true, '\0', 'N', '\0', false},
      {"little, N", true, 'N', 'N', 'N', false},
      {"little, y", true, 'y', 'y', 'Y', true},
      {"little, m", true, 'm', 'm', 'M', true},
      {"little, n", true, 'n', 'n', 'N', true},
      {"little, X", true, 'X', 'X', 'X', false},
      {"big, Y", false, 'Y', 'y', 'Y', true},
      {"big, M", false, 'M', 'm', 'M', true},
      {"big, N", false, 'N', 'n', 'N', true},
      {"big, X", false, 'X', 'n', 'X', true},
      {"big, blank", false, ' ', 'n', ' ', true},
      {"big, X'00'", false, '\0', 'n', '\0', true},
      {"big, y", false, 'y', 'n', 'Y', false},
      {"big, n", false, 'n', 'n', 'N', false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string given = f2_record("DBDA", "Q1", "", c.flag, kNumbersStored);
    std::string r = given;
    di3::f2_mark(reinterpret_cast<unsigned char*>(r.data()), c.little);
    std::string expected = given;
    expected[33] = c.marked;
    EXPECT_EQ(r, expected);
    r = given;
    di3::f2_adjust(reinterpret_cast<unsigned char*>(r.data()), c.little);
    expected = given;
    expected[33] = c.adjusted;
    if (c.swapped) expected.replace(26, 6, kNumbersSwapped);
    EXPECT_EQ(r, expected);
  }
  // The control record: its X'00' flag exchanges nothing on a little-endian machine.
  std::string control = f2_control();
  control.replace(26, 6, kNumbersStored);
  const std::string before = control;
  di3::f2_adjust(reinterpret_cast<unsigned char*>(control.data()), true);
  EXPECT_EQ(control, before);
  EXPECT_TRUE(di3::f2_little_endian());
}

// --- Retrieval across the libraries ------------------------------------------------------------

TEST_F(Di3F2, SearchesOnlyLibrariesZkimsdi3HasTried) {
  const std::string only4 = f2_record("DBDD", "Q1", "", 'Y');
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {f2_record("DBDA", "Q1", "", 'Y'), f2_control()});
  lib(2, {main_rec("DBDB"), dbdlib::control()}, {f2_control()});
  lib(4, {main_rec("DBDD"), dbdlib::control()}, {only4, f2_control()});
  ASSERT_EQ(run("OPEN"), "00");
  ASSERT_EQ(run_with("GU  ", main_rec("DBDB").substr(0, 18)), "00");  // ZKIMSDI3 reached 2
  std::string status;
  zk_record_clear();
  EXPECT_EQ(f2_read("GU  ", key_of(only4), &status), "");
  EXPECT_EQ(status, "23");
  EXPECT_EQ(f2_opens(), (std::vector<std::string>{"L01/DBDGEN2F.DAT", "L02/DBDGEN2F.DAT"}));
  // A ZKIMSDI3 GU that reaches library 4 lets DBDDATF2 follow.
  ASSERT_EQ(run_with("GU  ", main_rec("DBDD").substr(0, 18)), "00");
  EXPECT_EQ(f2_read("GU  ", key_of(only4), &status), only4);
  std::string after;
  EXPECT_EQ(f2_read("GN  ", "", &after), "");
  EXPECT_EQ(after, "10");  // the control record
}

TEST_F(Di3F2, AbsentAndCachedLibraries) {
  const std::string in1 = f2_record("DBDC", "Q1", "1", 'Y'), in3 = f2_record("DBDC", "Q1", "3", 'Y');
  const std::string only5 = f2_record("DBDE", "Q1", "", 'Y');
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {in1, f2_control()});
  lib(2, {}, {only5});  // no DBDGEN2.DAT: ZKIMSDI3 marks it "X"
  lib(3, {main_rec("DBDC"), dbdlib::control()}, {in3, f2_control()});
  lib(4, {main_rec("DBDF"), dbdlib::control()}, {});  // no DBDGEN2F.DAT
  ASSERT_EQ(run("OPEN"), "00");
  ASSERT_EQ(run_with("GU  ", main_rec("DBDF").substr(0, 18)), "00");  // caches DBDF in 4
  ASSERT_EQ(run_with("GU  ", main_rec("DBDC").substr(0, 18)), "00");  // caches DBDC in 3
  std::string status;
  zk_record_clear();
  // DBDC goes to library 3 alone: its key held only in library 1 is not found.
  EXPECT_EQ(f2_read("GU  ", key_of(in1), &status), "");
  EXPECT_EQ(status, "23");
  EXPECT_EQ(f2_opens(), (std::vector<std::string>{"L03/DBDGEN2F.DAT"}));
  // A cached DBD costs one keyed read in one library.
  zk_record_clear();
  EXPECT_EQ(f2_read("GU  ", key_of(in3), &status), in3);
  EXPECT_EQ(calls_of("ZKIMSIOM").size(), 1u);
  // Library 2 is never opened, though its DBDGEN2F.DAT holds the key.
  zk_record_clear();
  EXPECT_EQ(f2_read("GU  ", key_of(only5), &status), "");
  EXPECT_EQ(status, "23");
  for (const std::string& n : f2_opens()) EXPECT_NE(n, "L02/DBDGEN2F.DAT");
  // Library 4 has no DBDGEN2F.DAT: "X"; the DBD cached there answers "47".
  EXPECT_EQ(f2_read("GU  ", key_of(f2_record("DBDF", "Q1", "", 'Y')), &status), "");
  EXPECT_EQ(status, "47");
  EXPECT_EQ(f2_with("STN<", "DBDF    Q1"), "47");
}

TEST_F(Di3F2, AfterZkimsdi3ClosesOnlyItsOwnOpenFilesAreSearched) {
  const std::string a = f2_record("DBDA", "Q1", "", 'Y'), b = f2_record("DBDB", "Q1", "", 'Y');
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {a, f2_control()});
  lib(2, {main_rec("DBDB"), dbdlib::control()}, {b, f2_control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  EXPECT_EQ(f2_read("GU  ", key_of(a), &status), a);
  ASSERT_EQ(run("CLOS"), "00");
  EXPECT_EQ(f2("?OPN"), "H ");
  EXPECT_EQ(f2_read("GU  ", key_of(a), &status), a);
  EXPECT_EQ(f2_read("GU  ", key_of(b), &status), "");  // library 2 not tried by either
  EXPECT_EQ(status, "23");
}

TEST_F(Di3F2, GroupsAndPositions) {
  const std::string g1 = f2_record("DBDA", "Q1", "1", 'Y'), g2 = f2_record("DBDA", "Q1", "2", 'Y');
  const std::string other = f2_record("DBDA", "Q2", "1", 'Y');
  const std::string blankq = f2_record("DBDB", "", "1", 'Y'), blankq2 = f2_record("DBDB", "", "2", 'Y');
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {g1, g2, other, blankq, blankq2, f2_control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  ASSERT_EQ(f2_with("STN<", "DBDA    Q1"), "00");
  EXPECT_EQ(f2_read("GN  ", "", &status), g1);
  EXPECT_EQ(f2_read("GN  ", "", &status), g2);
  EXPECT_EQ(f2_read("GN  ", "", &status), "");
  EXPECT_EQ(status, "10");
  // A group whose qualifier is blank: GU finds it; there is no group to go on with.
  EXPECT_EQ(f2_read("GU  ", key_of(blankq), &status), blankq);
  EXPECT_EQ(f2_read("GN  ", "", &status), "");
  EXPECT_EQ(status, "23");
  // A failed search leaves no position.
  EXPECT_EQ(f2_with("STN<", "DBDA    Q9"), "23");
  EXPECT_EQ(f2_read("GN  ", "", &status), "");
  EXPECT_EQ(status, "23");
}

struct FailedCase {
  const char* what;
  const char* setting_1;  // library 1's setting; its DBDGEN2F.DAT cannot be opened
  bool garbage;           // the file holds no library file
};

TEST_F(Di3F2, ALibraryWhoseFileFailedToOpenStopsTheSearch) {
  const FailedCase cases[] = {
      {"a file the handler refuses", "L01/", true},
      // 13 characters: ZKIMSDI3's name fits its entry, DBDDATF2's does not and is refused.
      {"a name longer than the entry", "L0123456789A/", false},
  };
  const std::string b = f2_record("DBDB", "Q1", "", 'Y');
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = std::string(c.setting_1).substr(0, std::strlen(c.setting_1) - 1);
    ::mkdir(dir.c_str(), 0700);
    dbdlib::write(dir, {main_rec("DBDA"), dbdlib::control()});
    if (c.garbage) {
      FILE* f = std::fopen((dir + "/DBDGEN2F.DAT").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("not a library file\n", f);
      std::fclose(f);
    } else {
      dbdlib::write_f2(dir, {b});
    }
    setting(1, c.setting_1);
    lib(2, {main_rec("DBDB"), dbdlib::control()}, {b});
    ASSERT_EQ(run("OPEN"), "00");
    ASSERT_EQ(run_with("GU  ", main_rec("DBDX").substr(0, 18)), "23");  // ZKIMSDI3 tried 1 to 25
    zk_record_clear();
    std::string status;
    EXPECT_EQ(f2_read("GU  ", key_of(b), &status), "");
    EXPECT_EQ(status, "I\x04"s);
    EXPECT_EQ(f2_opens().size(), c.garbage ? 1u : 0u);
    EXPECT_EQ(f2_read("GN  ", "", &status), "");
    EXPECT_EQ(status, "23");
    ASSERT_EQ(f2("CLOS"), "00");
    ASSERT_EQ(run("CLOS"), "00");
  }
}

// --- Maintenance --------------------------------------------------------------------------------

struct OpenCase {
  const char* function;
  const char* number;
  const char* setting;  // null: none
  std::string status;
  std::string name;
  const char* state;
};

TEST_F(Di3F2, UpdateOpensNameTheFile) {
  const OpenCase cases[] = {
      {"OAIN", "02", "L2/", "00", "L2/DBDGEN2F.DAT", "1 "},
      {"OAIN", "03", nullptr, "I\x03"s, "DBDGEN2F.DAT", "  "},
      {"OAIO", "03", " L3/", "I\x02"s, "L3/DBDGEN2F.DAT", "  "},
      // Longer than the entry's 24 characters: refused, the whole name returned.
      {"OAIN", "02", "L0123456789A/", "I\x02"s, "L0123456789A/DBDGEN2F.DAT", "  "},
      {"OAOT", "02", "L0123456789AB/", "I\x02"s, "L0123456789AB/DBDGEN2F.DAT", "  "},
  };
  ::mkdir("L2", 0700);
  dbdlib::write_f2("L2", {f2_control()});
  ::mkdir("L0123456789A", 0700);
  ::mkdir("L0123456789AB", 0700);
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + c.number + (c.setting ? c.setting : ""));
    ims_script_clear();
    for (int n = 1; n <= 3; ++n) setting(n, "");
    if (c.setting) setting(std::stoi(c.number), c.setting);
    zk_record_clear();
    std::string area;
    EXPECT_EQ(f2_with(c.function, c.number, &area), c.status);
    EXPECT_EQ(area.substr(0, 79), c.name + std::string(79 - c.name.size(), ' '));
    EXPECT_EQ(f2("?OPN"), c.state);
    if (c.status != "00") {
      EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
    }
    ASSERT_EQ(f2("CLOS"), "00");
  }
  // The refused output open made no file.
  struct stat st;
  EXPECT_NE(::stat("L0123456789AB/DBDGEN2F.DAT", &st), 0);
}

TEST_F(Di3F2, CfilMakesAFileOfTheControlRecord) {
  std::string area;
  EXPECT_EQ(f2_with("CFIL", "01", &area), "00");
  EXPECT_EQ(f2_function_, "CFIL");
  EXPECT_EQ(area.substr(0, 79), "DBDGEN2F.DAT" + std::string(67, ' '));
  EXPECT_EQ(f2("?OPN"), "  ");
  ASSERT_EQ(f2_with("OAIN", "01"), "00");
  std::string status;
  EXPECT_EQ(f2_read("READ", "", &status), f2_control());
  // GN in this mode reads on; the control record's flag exchanges nothing.
  ASSERT_EQ(f2_with("STN<", std::string(26, '\0')), "00");
  EXPECT_EQ(f2_read("GN  ", "", &status), f2_control());
  EXPECT_EQ(f2_read("READ", "", &status), "");
  EXPECT_EQ(status, "10");
  // CFIL while open answers "47" and writes nothing.
  zk_record_clear();
  EXPECT_EQ(f2_with("CFIL", "01"), "47");
  EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  EXPECT_EQ(f2("?OPN"), "1 ");
}

TEST_F(Di3F2, DletRemovesEveryGroupOfTheDbd) {
  const std::vector<std::string> records = {
      f2_record("DBDA", "Q1", "1", 'Y'), f2_record("DBDA", "Q1", "2", 'Y'),
      f2_record("DBDA", "Q2", "1", 'Y'), f2_record("DBDB", "Q1", "1", 'Y'), f2_control()};
  lib(1, {}, records);
  ASSERT_EQ(f2_with("OAIO", "01"), "00");
  zk_record_clear();
  EXPECT_EQ(f2_with("DLET", "DBDA"), "00");
  std::string functions;
  for (size_t c : calls_of("ZKIMSIOM")) functions += item(c, 0).substr(1, 1);
  EXPECT_EQ(functions, "\xEB\xF5\xDB\xF5\xF7\xF5\xF7\xF5\xDB\xF7"s);
  EXPECT_EQ(f2_with("DLET", "DBDC"), "23");
  ASSERT_EQ(f2_with("STN<", std::string(26, '\0')), "00");
  std::string status;
  EXPECT_EQ(f2_read("READ", "", &status), records[3]);
  EXPECT_EQ(f2_read("READ", "", &status), records[4]);
}

TEST_F(Di3F2, MaintenanceNeedsItsModeAndLeavesZkimsdi3Alone) {
  const std::string a = f2_record("DBDA", "Q1", "", 'Y');
  lib(1, {main_rec("DBDA"), dbdlib::control()}, {a, f2_control()});
  lib(2, {main_rec("DBDB"), dbdlib::control()}, {f2_control()});
  ASSERT_EQ(run("OPEN"), "00");
  ASSERT_EQ(run_with("GU  ", main_rec("DBDB").substr(0, 18)), "00");  // caches DBDB in 2
  ASSERT_EQ(f2_with("GU  ", key_of(a)), "00");
  for (const char* code : {"ISRT", "REPL", "DLET", "READ"}) {
    zk_record_clear();
    EXPECT_EQ(f2_with(code, f2_record("DBDN", "Q1", "", 'Y')), "47") << code;
    EXPECT_TRUE(calls_of("ZKIMSIOM").empty()) << code;
  }
  EXPECT_EQ(f2("CLOS"), "00");
  // ZKIMSDI3 is still open, and still sends DBDB to library 2 alone.
  zk_record_clear();
  EXPECT_EQ(run_with("GU  ", dbdlib::record("DBDB", "SEGX", 1, 0).substr(0, 18)), "23");
  EXPECT_EQ(calls_of("ZKIMSIOM").size(), 1u);
  EXPECT_EQ(run_with("GU  ", main_rec("DBDA").substr(0, 18)), "00");
}

}  // namespace
