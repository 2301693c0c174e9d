// ZKIMSDI3's maintenance of the library open for update, over libraries written with the real file
// handler: DLET of a whole DBD (also against a record another open holds locked), ISRT and REPL
// with the update mark, and the generation stamp SETD takes from the run time's clock.
#include "cobtime.h"
#include "di3fixture.h"

using namespace std::string_literals;
using di3test::kArea;

namespace {

std::string rec(const std::string& dbd, const std::string& seg, uint8_t kind = 2,
                uint8_t subkind = 0) {
  return dbdlib::record(dbd, seg, kind, subkind, 'S', 'q');
}
std::string key_of(const std::string& r) { return r.substr(0, dbdlib::kKey); }

// Most significant byte first, and built from a character list so zero bytes stay: 20490630 gives
// 01 38 A9 86, and 0 gives four NUL bytes instead of an empty string.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

class Di3Maint : public di3test::Di3Test {
 protected:
  // Passes neither the date nor the time flag, where set_clock passes both, so that the clock a
  // case set does not carry over into the next test.
  void TearDown() override {
    CblDateTime none{};
    CBL_SET_DATETIME(0, &none);
    Di3Test::TearDown();
  }

  // The module in state " ", "H" (library 1 for retrieval), "1" (library 1 for update) or "i"
  // (library 1 for input).
  void enter(char state) {
    // A state not listed here, such as ' ', maps to the empty string and leaves the module as it
    // is. A failed assertion returns from enter alone; the calling test goes on.
    const char* open = state == 'H' ? "OPEN" : state == '1' ? "OAIO" : state == 'i' ? "OAIN" : "";
    if (*open) {
      ASSERT_EQ(run_with(open, "01"), "00");
    }
  }

  // The stored record of key, as GET in update mode returns it; empty when the status is not
  // "00" (in *status).
  std::string get(const std::string& key, std::string* status = nullptr) {
    std::string area;
    const std::string s = run_with("GET ", key, &area);
    if (status) *status = s;
    return s == "00" ? area.substr(0, dbdlib::kRecord) : std::string();
  }

  // Reopens library 1 for input and checks which of records are still stored, unchanged.
  void expect_kept(const std::vector<std::string>& records, const std::vector<bool>& kept) {
    // CLOS has to answer "00" on a module that is not open as well: the "closed" case of
    // DletOutcomes gets here without an open. The module is left open for input, so a caller that
    // loops must close it before it writes the next library.
    ASSERT_EQ(run("CLOS"), "00");
    ASSERT_EQ(run_with("OAIN", "01"), "00");
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      std::string status;
      // kept runs parallel to records, one flag per record in the same order. A deleted record
      // must read as status "23", so some other failure is not taken for a deletion.
      EXPECT_EQ(get(key_of(records[i]), &status), kept[i] ? records[i] : "");
      EXPECT_EQ(status, kept[i] ? "00" : "23");
    }
  }

  static void set_clock(const CblDateTime& t) {
    ASSERT_EQ(CBL_SET_DATETIME(CBL_DATETIME_DATE | CBL_DATETIME_TIME, &t), 0);
  }

  // The functions of the requests sent to ZKIMSIOM since the record was cleared.
  static std::string iom_functions() {
    // Takes the second byte of each request's first item, so a whole run of requests compares as
    // one string with one character per call.
    std::string out;
    for (size_t c : calls_of("ZKIMSIOM")) out += item(c, 0).substr(1, 1);
    return out;
  }
};

// --- DLET -----------------------------------------------------------------------------------

TEST_F(Di3Maint, DletRemovesEveryRecordOfTheDbdAndNoOther) {
  const std::vector<std::string> records = {rec("DBDA", "S1", 1, 0), rec("DBDA", "S2"),
                                            rec("DBDA", "S3"), rec("DBDB", "S1", 1, 0),
                                            dbdlib::control()};
  library(1, records);
  enter('1');
  zk_record_clear();
  // The '#' filler behind the eight-byte name makes anything DLET writes into the caller's area
  // show up in the comparison below.
  std::string area = "DBDA    " + std::string(kArea - 8, '#');
  const std::string before = area;
  EXPECT_EQ(run("DLET", area), "00");
  EXPECT_EQ(area, before);
  // Start, the first record read and locked, the others deleted, the first deleted last.
  EXPECT_EQ(iom_functions(), "\xEB\xF5\xDB\xF5\xF7\xF5\xF7\xF5\xDB\xF7"s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(key_of(records[i])), "") << i;
  EXPECT_EQ(get(key_of(records[3])), records[3]);
  expect_kept(records, {false, false, false, true, true});
}

struct DletCase {
  const char* what;
  std::vector<std::string> records;
  char state;
  const char* name;
  std::string status;
  std::vector<bool> kept;
};

TEST_F(Di3Maint, DletOutcomes) {
  const std::string a1 = rec("DBDA", "S1", 1, 0), b1 = rec("DBDB", "S1", 1, 0),
                    c1 = rec("DBDC", "S1", 1, 0), c2 = rec("DBDC", "S2"),
                    control = dbdlib::control();
  // The cases differ in what ends the run of records: another DBD, the control record or the end
  // of the file, all "00" once something was deleted. DBDB between DBDA and DBDC is "23", and
  // DBDC, the next one up, must survive. Retrieval mode and a closed module give "47", open for
  // input "49".
  const DletCase cases[] = {
      {"one record", {a1, b1, control}, '1', "DBDA", "00", {false, true, true}},
      {"a name between two", {a1, c1, control}, '1', "DBDB", "23", {true, true, true}},
      {"the last before the control record", {a1, c1, c2, control}, '1', "DBDC", "00",
       {true, false, false, true}},
      {"the last of a file without control record", {a1, c1, c2}, '1', "DBDC", "00",
       {true, false, false}},
      {"a name above every key", {a1, c1}, '1', "DBDZ", "23", {true, true}},
      {"retrieval mode", {a1, b1}, 'H', "DBDA", "47", {true, true}},
      {"closed", {a1, b1}, ' ', "DBDA", "47", {true, true}},
      {"open for input", {a1, rec("DBDA", "S2"), b1}, 'i', "DBDA", "49", {true, true, true}},
  };
  for (const DletCase& k : cases) {
    SCOPED_TRACE(k.what);
    library(1, k.records);
    enter(k.state);
    // Cleared after enter, because opening the library sends requests to ZKIMSIOM too and would
    // spoil the check that a refused DLET sends none.
    zk_record_clear();
    EXPECT_EQ(run_with("DLET", k.name), k.status);
    if (k.state == ' ' || k.state == 'H') {
      EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
    }
    expect_kept(k.records, k.kept);
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Maint, DletMeetingALockedRecordKeepsWhatItDeletedAndUnlocks) {
  const std::vector<std::string> records = {rec("DBDA", "S1", 1, 0), rec("DBDA", "S2"),
                                            rec("DBDA", "S3"), rec("DBDB", "S1", 1, 0),
                                            dbdlib::control()};
  library(1, records);
  // A second, independent open of the same file straight through the file handler, so its lock on
  // S3 stands in the module's way.
  zkfhtest::Block other(dbdlib::spec("L01/DBDGEN2.DAT"));
  ASSERT_EQ(other.op(0x02), "00");  // open I-O
  other.set(key_of(records[2]));
  ASSERT_EQ(other.op(0xDB), "00");  // read, keeping the lock
  enter('1');
  zk_record_clear();
  EXPECT_EQ(run_with("DLET", "DBDA"), "9\x44"s);
  // Record 2 went; the read of record 3 failed; the locks were given back.
  EXPECT_EQ(iom_functions(), "\xEB\xF5\xDB\xF5\xF7\xF5\x0E"s);
  // Locking S1 from the other open succeeds only if the module released its own lock on it. The
  // other open then gives up its locks and closes before the library is reopened.
  other.set(key_of(records[0]));
  EXPECT_EQ(other.op(0xDB), "00");
  ASSERT_EQ(other.op(0x0E), "00");
  ASSERT_EQ(other.op(0x80), "00");
  // Nothing is rolled back: S2 stays deleted, while S1 is still there because its delete would
  // have come last.
  expect_kept(records, {true, false, true, true, true});
}

// --- SETD, ISRT, REPL -------------------------------------------------------------------------

struct SetdCase {
  CblDateTime clock;
  uint32_t date;
  uint32_t time;
};

TEST_F(Di3Maint, SetdTakesTheStampFromTheClock) {
  // The date is the number YYYYMMDD and the time HHMMSShh, so 08:00:00.05 becomes 8000005. The
  // year goes through a two-digit window: 49 stays 2049, but 50 comes out as 1950.
  const SetdCase cases[] = {
      {{2049, 6, 30, 12, 34, 56, 78}, 20490630, 12345678},
      {{2050, 1, 15, 8, 0, 0, 5}, 19500115, 8000005},
      {{1999, 12, 31, 23, 59, 59, 99}, 19991231, 23595999},
      {{2000, 1, 1, 0, 0, 0, 0}, 20000101, 0},
  };
  for (const SetdCase& k : cases) {
    SCOPED_TRACE(k.date);
    set_clock(k.clock);
    zk_record_clear();
    std::string area(kArea, '#');
    EXPECT_EQ(run("SETD", area), "00");  // closed: SETD needs no open library
    std::string expected(kArea, '#');
    // The stamp fills bytes 127 to 134, date before time, four bytes each; the rest of the area
    // must keep its '#'.
    expected.replace(127, 8, be32(k.date) + be32(k.time));
    EXPECT_EQ(area, expected);
    EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  }
}

struct WriteCase {
  const char* what;
  const char* function;
  uint8_t kind;
  uint8_t subkind;
  bool setd;
  bool stamped;  // the stored record carries SETD's stamp
};

TEST_F(Di3Maint, WritesMarkTheStoredRecordAndIsrtStampsAfterSetd) {
  // The first case meets every condition for the stamp: ISRT, kind 1/0 and an earlier SETD. Each
  // later case changes one of kind, subkind, SETD or function, and the record then keeps its own
  // bytes.
  const WriteCase cases[] = {
      {"ISRT kind 1/0 after SETD", "ISRT", 1, 0, true, true},
      {"ISRT kind 2/0 after SETD", "ISRT", 2, 0, true, false},
      {"ISRT kind 1/1 after SETD", "ISRT", 1, 1, true, false},
      {"ISRT kind 1/0 without SETD", "ISRT", 1, 0, false, false},
      {"REPL kind 1/0 after SETD", "REPL", 1, 0, true, false},
  };
  const std::string stamp = be32(20490630) + be32(12345678);
  for (const WriteCase& k : cases) {
    SCOPED_TRACE(k.what);
    // DBDR is stored beforehand for REPL to replace; ISRT writes DBDN, which is absent and so
    // cannot meet a duplicate key.
    library(1, {rec("DBDA", "S1", 1, 0), rec("DBDR", "S1", k.kind, k.subkind), dbdlib::control()});
    set_clock({2049, 6, 30, 12, 34, 56, 78});
    if (k.setd) {
      ASSERT_EQ(run("SETD"), "00");
    }
    enter('1');
    // The s suffix makes this a comparison of text; two plain character pointers would compare by
    // address.
    std::string given = rec(k.function == "REPL"s ? "DBDR" : "DBDN", "S1", k.kind, k.subkind);
    given.replace(127, 8, "ABCDEFGH");
    // Byte 184 goes in as 'Y' and must be stored as 'N', while the caller's area keeps the 'Y':
    // mark and stamp are applied to the stored record, not to the area passed in.
    given[184] = 'Y';
    std::string area = given + std::string(kArea - dbdlib::kRecord, '#');
    const std::string before = area;
    EXPECT_EQ(run(k.function, area), "00");
    EXPECT_EQ(area, before);
    std::string stored = given;
    stored[184] = 'N';
    if (k.stamped) stored.replace(127, 8, stamp);
    EXPECT_EQ(get(key_of(given)), stored);
    // This CLOS also drops the stamp, which the case without SETD relies on, since the cases
    // before it have set one.
    ASSERT_EQ(run("CLOS"), "00");
  }
}

// SETD is given before the open, so the stamp has to outlast OAIO and end at CLOS; after the
// reopen the second record keeps its own bytes 127 to 134.
TEST_F(Di3Maint, ClosEndsTheStamp) {
  library(1, {rec("DBDA", "S1", 1, 0), dbdlib::control()});
  set_clock({2049, 6, 30, 12, 34, 56, 78});
  ASSERT_EQ(run("SETD"), "00");
  enter('1');
  std::string first = rec("DBDB", "S1", 1, 0);
  ASSERT_EQ(run_with("ISRT", first), "00");
  EXPECT_EQ(get(key_of(first)).substr(127, 8), be32(20490630) + be32(12345678));
  ASSERT_EQ(run("CLOS"), "00");
  enter('1');
  const std::string second = rec("DBDC", "S1", 1, 0);
  ASSERT_EQ(run_with("ISRT", second), "00");
  EXPECT_EQ(get(key_of(second)).substr(127, 8), second.substr(127, 8));
}

struct WriteFailCase {
  const char* what;
  char state;
  const char* function;
  const char* dbd;  // DBDA is stored, DBDN is not
  const char* status;
};

TEST_F(Di3Maint, WritesPassTheFileStatusAndNeedUpdateMode) {
  // Outside update mode the refusal depends on how the library is open: "47" for both functions
  // when closed or in retrieval mode, but for input "48" for ISRT and "49" for REPL.
  const WriteFailCase cases[] = {
      {"ISRT of a stored key", '1', "ISRT", "DBDA", "22"},
      {"REPL of a missing key", '1', "REPL", "DBDN", "23"},
      {"ISRT in retrieval mode", 'H', "ISRT", "DBDN", "47"},
      {"REPL in retrieval mode", 'H', "REPL", "DBDA", "47"},
      {"ISRT closed", ' ', "ISRT", "DBDN", "47"},
      {"ISRT open for input", 'i', "ISRT", "DBDN", "48"},
      {"REPL open for input", 'i', "REPL", "DBDA", "49"},
  };
  const std::string stored = rec("DBDA", "S1", 1, 0);
  for (const WriteFailCase& k : cases) {
    SCOPED_TRACE(k.what);
    library(1, {stored, dbdlib::control()});
    enter(k.state);
    std::string given = rec(k.dbd, "S1", 1, 0);
    // Makes the record differ from the stored DBDA, so a write that went through despite its
    // status would show when the record is read back.
    given[150] = 'z';
    EXPECT_EQ(run_with(k.function, given), k.status);
    ASSERT_EQ(run("CLOS"), "00");
    // Reopened for input because GET reads the record back in that mode, whatever state the case
    // itself ran in.
    enter('i');
    std::string status;
    EXPECT_EQ(get(key_of(stored)), stored);
    EXPECT_EQ(get(key_of(rec("DBDN", "S1")), &status), "");
    ASSERT_EQ(run("CLOS"), "00");
  }
}

}  // namespace
