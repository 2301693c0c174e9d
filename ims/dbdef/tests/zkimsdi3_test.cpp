// ZKIMSDI3 through its entry found by name, over libraries written with the real file handler:
// the frame, the opens for retrieval and for update, CFIL, the update-mode reads and the
// retrieval adjustment.
#include <sys/stat.h>

#include "di3fixture.h"

using namespace std::string_literals;
using di3test::kArea;

namespace {

// Every case starts closed, and reach assumes that: the loops below end each round with CLOS,
// because an open on an open module answers "00" without doing anything and would leave the former
// state in place.
class Di3 : public di3test::Di3Test {
 protected:
  // The module in state " ", "H" (library 1 open) or "1" (library 1 open for input).
  void reach(char state) {
    if (state == ' ') return;
    library(1, {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // checks still run and fail as well.
    ASSERT_EQ(run_with(state == 'H' ? "OPEN" : "OAIN", "01"), "00");
  }
};

// --- The frame ------------------------------------------------------------------------------

struct FrameCase {
  char state;
  const char* function;
  const char* status;
};

// Each row brings the module to a state, makes one call and expects the status, an untouched area
// and exactly one lock and one unlock, for refused functions too.
TEST_F(Di3, FunctionsAnswerByStateUnderOneLockPair) {
  const FrameCase cases[] = {
      {' ', "XXXX", "86"}, {'H', "XXXX", "86"}, {' ', "LOAD", "00"}, {'H', "LOAD", "00"},
      {'1', "LOAD", "00"}, {' ', "GU  ", "47"}, {' ', "GN  ", "47"}, {' ', "STN<", "47"},
      {'H', "GET ", "47"}, {'H', "GETL", "47"}, {'H', "READ", "47"}, {' ', "GET ", "47"},
      {' ', "CLOS", "00"}, {'H', "DLET", "47"}, {'H', "ISRT", "47"}, {'H', "REPL", "47"},
      {' ', "DLET", "47"}, {' ', "GMBF", "47"}, {' ', "GMBR", "47"}, {'H', "GMBN", "47"},
  };
  for (const FrameCase& k : cases) {
    SCOPED_TRACE(std::string(1, k.state) + k.function);
    reach(k.state);
    // Clears the record after reach, so that the lock pair of the open itself is not counted.
    zk_record_clear();
    std::string area(kArea, '#');
    EXPECT_EQ(run(k.function, area), k.status);
    EXPECT_EQ(area, std::string(kArea, '#'));
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_LOCK").size(), 1u);
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_UNLOCK").size(), 1u);
    // CLOS answers "00" on a closed module as well, so it serves as the reset whatever the row
    // did.
    EXPECT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3, OpenWhileOpenDoesNothing) {
  for (const char* second : {"OPEN", "OMAP", "OAIN", "OAIO", "OAOT"}) {
    for (char state : {'H', '1'}) {
      SCOPED_TRACE(std::string(1, state) + second);
      reach(state);
      zk_record_clear();
      // "03" has no setting here, and an update open of such a library answers "I" with X'03'. The
      // "00" and the unchanged area therefore show that the second open never looked at the
      // number.
      std::string area = "03" + std::string(kArea - 2, '#');
      const std::string before = area;
      EXPECT_EQ(run(second, area), "00");
      EXPECT_EQ(area, before);
      EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
      EXPECT_TRUE(calls_of("DBX42SET").empty());
      // The state is the first open's: GET answers in update mode only.
      EXPECT_EQ(run_with("GET ", dbdlib::record("DBDA", "SEG1", 1, 0).substr(0, 18)),
                state == '1' ? "00" : "47");
      EXPECT_EQ(run("CLOS"), "00");
    }
  }
}

// --- OPEN -----------------------------------------------------------------------------------

TEST_F(Di3, OpenStopsAtTheFirstLibraryWithItsFile) {
  // Library 1 has a setting but no file, library 2 has no setting, and library 3 has both. The
  // scan must pass over the first two for different reasons.
  setting(1, "L01/");
  library(3, {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
  zk_record_clear();
  EXPECT_EQ(run("OPEN"), "00");
  EXPECT_EQ(settings_asked(), (std::vector<std::string>{"IMSLIB01", "IMSLIB02", "IMSLIB03"}));
  // Library 1's open was tried and not found; library 3's opened; nothing of library 2.
  const auto opens = calls_of("ZKIMSIOM");
  ASSERT_EQ(opens.size(), 2u);
  // The s suffix keeps the X'00' in the literal; without it the expected string would end after
  // X'DD'.
  EXPECT_EQ(item(opens[0], 0).substr(0, 2), "\xDD\x00"s);
  EXPECT_EQ(item(opens[1], 0).substr(0, 2), "\xDD\x00"s);
  EXPECT_EQ(run("GET "), "47");  // open for retrieval
}

TEST_F(Di3, OpenWithoutAnyFileAnswers35AndStaysClosed) {
  setting(1, "L01/");
  setting(2, "L02/");
  EXPECT_EQ(run("OPEN"), "35");
  EXPECT_EQ(run_with("GU  ", "DBDA"), "47");
  // An open module would answer "00" here, so "35" can only come from an open that was really
  // attempted.
  EXPECT_EQ(run("OAIN"), "35");  // closed: the update open is tried
}

TEST_F(Di3, LibraryOneWithoutSettingOpensTheBareName) {
  dbdlib::write(".", {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
  EXPECT_EQ(run("OMAP"), "00");
  const auto opens = calls_of("ZKIMSIOM");
  ASSERT_EQ(opens.size(), 1u);
  const std::string block = item(opens[0], 1);
  // The length is a big-endian halfword: X'0018' is 24, the 11 characters of DBDGEN2.DAT and 13
  // blanks.
  EXPECT_EQ(block.substr(11, 2), "\x00\x18"s);  // name length 24
  // The block holds a 32-bit address at offset 60, which must be turned into a native pointer
  // before the name can be read.
  const auto* name = static_cast<const char*>(ow_addr32_get(block.data() + 60));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name, 24), "DBDGEN2.DAT" + std::string(13, ' '));
}

// --- Opens for update and CFIL --------------------------------------------------------------

struct UpdateOpenCase {
  const char* function;
  // Two characters; blanks stand for library 1.
  const char* number;
  const char* setting;  // null: none
  std::string status;
  std::string name;  // LIB-IO-AREA(1:79), blank-padded
  // False for "35" too, although the file handler is called in that case.
  bool opened;
};

// The rows separate the refusals made before any file is touched (no usable setting, a setting
// that starts with a blank, a name that is too long) from "35", where the open is attempted and
// finds no file. The name is returned in each case.
TEST_F(Di3, UpdateOpensNameTheLibraryFile) {
  const UpdateOpenCase cases[] = {
      {"OAIN", "03", nullptr, "I\x03"s, "DBDGEN2.DAT", false},
      {"OAIN", "03", " L03/", "I\x02"s, "L03/DBDGEN2.DAT", false},
      {"OAIO", "03", " ", "I\x03"s, "DBDGEN2.DAT", false},
      {"OAIN", "01", nullptr, "00", "DBDGEN2.DAT", true},
      {"OAIN", "  ", nullptr, "00", "DBDGEN2.DAT", true},
      {"OAIO", "02", "L02/", "00", "L02/DBDGEN2.DAT", true},
      {"OAIN", "04", "L04/", "35", "L04/DBDGEN2.DAT", false},  // no file
      // Longer than the entry's 24 characters: refused, the whole name returned.
      {"OAIN", "02", "L234567890123/", "I\x02"s, "L234567890123/DBDGEN2.DAT", false},
      {"OAOT", "02", "L2345678901234/", "I\x02"s, "L2345678901234/DBDGEN2.DAT", false},
  };
  dbdlib::write(".", {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
  dbdlib::write("L02", {dbdlib::record("DBDB", "SEG1", 1, 0), dbdlib::control()});
  ::mkdir("L04", 0700);
  ::mkdir("L234567890123", 0700);
  ::mkdir("L2345678901234", 0700);
  for (const UpdateOpenCase& k : cases) {
    SCOPED_TRACE(std::string(k.function) + k.number);
    // Drops what the row before set up, so that its setting cannot decide this row's result.
    ims_script_clear();
    for (int n = 1; n <= 4; ++n) setting(n, "");
    // std::stoi throws on blanks, so a row with a blank number must leave its setting null.
    if (k.setting) setting(std::stoi(k.number), k.setting);
    zk_record_clear();
    std::string area;
    EXPECT_EQ(run_with(k.function, k.number, &area), k.status);
    // Names in the table must not exceed 79 characters, or the unsigned subtraction wraps round
    // and the padding cannot be built.
    EXPECT_EQ(area.substr(0, 79), k.name + std::string(79 - k.name.size(), ' '));
    EXPECT_EQ(area.substr(79), std::string(kArea - 79, ' '));
    // The || binds before the ?:, so one call is expected for an opened file or for "35", and none
    // for the refusals with "I".
    EXPECT_EQ(calls_of("ZKIMSIOM").size(), k.opened || k.status == "35" ? 1u : 0u);
    // READ is the probe for update mode: it returns the first record if the open took effect and
    // is refused otherwise.
    EXPECT_EQ(run("READ") == "00", k.opened);
    EXPECT_EQ(run("CLOS"), "00");
  }
  // The cut name was never created.
  EXPECT_NE(::access("L234567890123/DBDGEN2.DA", F_OK), 0);
  // This name has 26 characters and the one above 25; cut to 24 they end in ".D" and ".DA". The
  // directories exist, so an open for output under a cut name would have left a file.
  EXPECT_NE(::access("L2345678901234/DBDGEN2.D", F_OK), 0);
}

TEST_F(Di3, CreateWritesTheControlRecordAndCloses) {
  ::mkdir("L02", 0700);
  setting(2, "L02/");
  std::string area;
  EXPECT_EQ(run_with("CFIL", "02", &area), "00");
  EXPECT_EQ(area.substr(0, 79), "L02/DBDGEN2.DAT" + std::string(64, ' '));
  EXPECT_EQ(function_, "CFIL");
  EXPECT_EQ(run("GET "), "47");  // closed
  // The file holds exactly the control record.
  zkfhtest::Block b(dbdlib::spec("L02/DBDGEN2.DAT"));
  ASSERT_EQ(b.op(0x00), "00");
  ASSERT_EQ(b.op(0xF5), "00");
  EXPECT_EQ(b.record(0, 200), dbdlib::control());
  // The second read answers "10", which proves that the control record is the only one.
  EXPECT_EQ(b.op(0xF5), "10");
  EXPECT_EQ(b.op(0x80), "00");
}

TEST_F(Di3, CreateRefusedWhileOpenOrForALongName) {
  reach('H');
  zk_record_clear();
  std::string area;
  EXPECT_EQ(run_with("CFIL", "02", &area), "47");
  EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  EXPECT_EQ(function_, "CFIL");
  // Without this close the next CFIL would be refused with "47" again, and the length of the name
  // would not be tested.
  EXPECT_EQ(run("CLOS"), "00");
  ::mkdir("L234567890123", 0700);
  setting(2, "L234567890123/");
  zk_record_clear();
  EXPECT_EQ(run_with("CFIL", "02", &area), "I\x02"s);
  EXPECT_EQ(area.substr(0, 25), "L234567890123/DBDGEN2.DAT");
  EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  EXPECT_NE(::access("L234567890123/DBDGEN2.DA", F_OK), 0);
}

TEST_F(Di3, OpenEndsItsScanAtALongName) {
  ::mkdir("L234567890123", 0700);
  setting(1, "L234567890123/");
  // Library 2 could be opened, so the result shows that a long name stops the scan, whereas a
  // missing file only moves it on.
  library(2, {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
  zk_record_clear();
  EXPECT_EQ(run("OPEN"), "I\x04"s);
  EXPECT_TRUE(calls_of("ZKIMSIOM").empty());
  EXPECT_EQ(settings_asked(), std::vector<std::string>{"IMSLIB01"});
  EXPECT_EQ(run("OAIN"), "35");  // still closed: the update open is tried, and finds no file
}

// --- Update-mode reads and the retrieval adjustment ------------------------------------------

std::string with(std::string r, size_t at, const std::string& bytes) {
  // Overwrites as many bytes as it puts in, so the offsets behind them stay put. The record is
  // taken by value, and the caller's copy is unchanged.
  return r.replace(at, bytes.size(), bytes);
}

const std::string kStamp = "\x01\x33\x44\x55\x12\x34\x56\x78"s;
const std::string kZeros(8, '\0');

struct AdjustCase {
  const char* name;
  std::string record;  // as stored
  const char* via;     // "GU  " or "GET " by key, "GN  " after STN< on the key
  std::string answer;
};

// GU and GN return the adjusted record, while GET returns the bytes as stored. Storing the same
// records once and reading them by both ways shows that the adjustment touches only the answer.
TEST_F(Di3, RetrievalAdjustsOlderRecords) {
  const std::string f = dbdlib::record("DBDF", "SEGF", 2, 0, 'F');
  // Three two-byte fields hold character digits: "07" at 22, "12" at 40 and " 3" at 117.
  const std::string f_digits = with(with(with(f, 22, "\x30\x37"), 40, "\x31\x32"), 117, "\x20\x33");
  // The same values as big-endian halfwords: 7, 12 and 3. The leading blank of " 3" counts as
  // zero.
  const std::string f_binary = with(with(with(f, 22, "\x00\x07"s), 40, "\x00\x0C"s), 117, "\x00\x03"s);
  // The stamp fills offsets 127 to 134. Q and R are both of kind 1 and carry the same stamp, yet
  // Q's is zeroed on the way out and R's is kept.
  const std::string q = with(dbdlib::record("DBDQ", "SEGQ", 1, 0, 'Q'), 127, kStamp);
  const std::string r = with(dbdlib::record("DBDR", "SEGR", 1, 0, 'R'), 127, kStamp);
  const std::string s = with(with(dbdlib::record("", "SEGS", 30, 0, 'S'), 0, "\xFA"), 127, kStamp);
  const std::string control = with(dbdlib::control(), 127, kStamp);
  const AdjustCase cases[] = {
      {"F by GU", f_digits, "GU  ", f_binary},
      {"F by GN", f_digits, "GN  ", f_binary},
      {"F by GET", f_digits, "GET ", f_digits},
      {"Q by GU", q, "GU  ", with(q, 127, kZeros)},
      {"Q by GN", q, "GN  ", with(q, 127, kZeros)},
      {"R by GU", r, "GU  ", r},
      {"S kind 30 X'FA'", s, "GU  ", s},
      {"control by GN", control, "GN  ", dbdlib::control()},
      {"control by GET", control, "GET ", control},
  };
  library(1, {f_digits, q, r, s, control});
  // Opened for update because GET is refused with "47" after an open for retrieval.
  ASSERT_EQ(run_with("OAIN", "01"), "00");
  for (const AdjustCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::string area;
    if (std::string(k.via) == "GN  ") {
      // GN takes no key, so STN< first sets the position to the record that GN is to return.
      ASSERT_EQ(run_with("STN<", k.record.substr(0, 18)), "00");
      // The assignment yields area itself, so the record lands in the variable compared below.
      EXPECT_EQ(run("GN  ", area = std::string(kArea, ' ')), "00");
    } else {
      EXPECT_EQ(run_with(k.via, k.record.substr(0, 18), &area), "00");
    }
    EXPECT_EQ(area.substr(0, 200), k.answer);
  }
}

TEST_F(Di3, UpdateModeReadsOneLibrary) {
  // Listed in key order, since the READ and GN loops compare the file's sequence with this one.
  // The third record has the digits "12" at 22, so that an adjusted answer can be told from a
  // stored one.
  const std::vector<std::string> records = {
      dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::record("DBDA", "SEG2", 2, 0),
      with(dbdlib::record("DBDB", "SEG1", 1, 0, 'F'), 22, "12"), dbdlib::control()};
  library(2, records);
  ASSERT_EQ(run_with("OAIN", "02"), "00");
  // GET of a missing key: "23", the area as it was.
  std::string area = "DBDA    SEG9" + std::string(kArea - 12, '#');
  const std::string before = area;
  EXPECT_EQ(run("GET ", area), "23");
  EXPECT_EQ(area, before);
  // READ runs from the first record to the end of the file.
  EXPECT_EQ(run("CLOS"), "00");
  // Reopening puts the position back before the first record, so the failed GET cannot affect the
  // READ loop.
  ASSERT_EQ(run_with("OAIN", "02"), "00");
  for (const std::string& r : records) {
    EXPECT_EQ(run("READ", area), "00");
    // The whole record is compared, which shows that READ leaves the "12" of the third record
    // unadjusted.
    EXPECT_EQ(area.substr(0, 200), r);
  }
  EXPECT_EQ(run("READ"), "10");
  // ISIT returns the record, adjusted.
  EXPECT_EQ(run_with("ISIT", records[2].substr(0, 18), &area), "00");
  const std::string adjusted = with(records[2], 22, "\x00\x0C"s);
  EXPECT_EQ(area.substr(0, 200), adjusted);
  // STN< on 18 X'00', then GN crosses every DBD and the control record before its "10".
  EXPECT_EQ(run_with("STN<", std::string(18, '\0')), "00");
  for (const std::string& r : records) {
    EXPECT_EQ(run("GN  ", area), "00");
    // Only the 18-byte key is compared, because GN returns the third record adjusted and its other
    // bytes differ from the stored ones.
    EXPECT_EQ(area.substr(0, 18), r.substr(0, 18));
  }
  EXPECT_EQ(run("GN  "), "10");
}

TEST_F(Di3, LockedRecordAnswersNine68) {
  library(1, {dbdlib::record("DBDA", "SEG1", 1, 0), dbdlib::control()});
  // A second, independent opener of the same file holds the lock, so the module meets it as it
  // would another user's.
  zkfhtest::Block other(dbdlib::spec("L01/DBDGEN2.DAT"));
  ASSERT_EQ(other.op(0x02), "00");  // open I-O
  other.set(dbdlib::record("DBDA", "SEG1", 1, 0).substr(0, 18));
  ASSERT_EQ(other.op(0xDB), "00");  // read keeping the lock
  ASSERT_EQ(run_with("OAIO", "01"), "00");
  std::string area;
  EXPECT_EQ(run_with("GETL", dbdlib::record("DBDA", "SEG1", 1, 0).substr(0, 18), &area),
            "9\x44"s);
  EXPECT_EQ(other.op(0x80), "00");
  // Closing the other opener released the lock. The same request now succeeds without a new open,
  // so the refusal left the module usable.
  EXPECT_EQ(run_with("GETL", dbdlib::record("DBDA", "SEG1", 1, 0).substr(0, 18), &area), "00");
}

}  // namespace
