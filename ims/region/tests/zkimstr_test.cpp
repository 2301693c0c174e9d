// ZKIMSTR through the run time: the requests and controls, the trace record file (read back
// through EXTFH and the real file handler), the listing (the file the job-step resource
// manager's stand-in names for DD "IMSTRACE", read back as lines), failures through files held
// by another opener and through the scriptable handler, the flush switch, and two threads
// writing listing lines at once. Each case runs in its own directory, the current one.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cobextfh.h"
#include "cobgen.h"
#include "cobmem.h"
#include "cobtime.h"
#include "ims/interfaces/dbx42lit.h"
#include "imsfixture.h"
#include "modules/kitfh.h"
#include "mvsscript.h"
#include "rts/core/rttune.h"

namespace {

namespace fs = std::filesystem;
using imstest::ImsTest;

// Slices of the text table by offset and length. Expected headings and notes are cut from the same
// table that DBX42LIT gives, so a case depends on where a text lies and how long it is, not on its
// wording.
std::string pool(size_t at, size_t n) { return std::string(dbx42lit::kTraceTexts.text + at, n); }

// Cuts as well as fills: a longer string loses what lies past n, a shorter one gets blanks, so
// padded("PGM1:", 10) is the label and five blanks. Callers copy exactly n bytes from the result
// and need that length.
std::string padded(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// For a string of nothing but blanks find_last_not_of answers npos, and npos + 1 wraps to 0, so
// the whole string is erased.
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A block of low storage, as the module's callers give the items whose addresses it keeps.
class Low {
 public:
  // A request for zero bytes still takes a block of one, so get() has an address to pass on.
  // Copying is deleted because two owners would free the same block twice.
  explicit Low(size_t n) : p_(static_cast<unsigned char*>(ow_low_alloc(n ? n : 1))) {}
  ~Low() { ow_low_free(p_); }
  Low(const Low&) = delete;
  Low& operator=(const Low&) = delete;
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

// The records of a record-sequential file of variable records, read through EXTFH.
std::vector<std::string> read_records(const std::string& name) {
  // The file control block holds 32-bit addresses, so the record and name areas must be low
  // storage too. All three blocks have to live until the close at the end, as the handler goes on
  // using them between calls.
  Low fcb(100), record(32768), area(260);
  unsigned char* f = fcb.get();
  std::memset(f, 0, 100);
  std::memset(area.get(), ' ', 260);
  std::memcpy(area.get(), name.data(), name.size());
  f[FCD_ORGANISATION] = 1;
  f[FCD_ACCESS_FLAGS] = 0x80;
  f[FCD_OPEN_MODE] = 0x80;
  f[FCD_NAME_LENGTH] = 1;
  f[FCD_NAME_LENGTH + 1] = 4;  // 260
  f[38] = 0x80;                // 32768
  f[47] = 1;
  f[51] = 1;
  EXPECT_TRUE(ow_addr32_put(f + FCD_RECORD_AREA, record.get()));
  EXPECT_TRUE(ow_addr32_put(f + FCD_FILE_NAME, area.get()));
  std::vector<std::string> out;
  // The second byte of the operation code picks the action: 0x00 opens for input, 0xF5 reads the
  // next record, 0x80 closes.
  unsigned char op[2] = {0xFA, 0x00};
  EXTFH(op, f);
  // A file that can't be opened gives an empty list, without a test failure here. Callers that
  // expect records notice it through their size checks.
  if (f[0] != '0') return out;
  op[1] = 0xF5;
  for (;;) {
    EXTFH(op, f);
    // Any status whose first character is not '0' ends the loop, so the end of the file and a read
    // error look alike: the records read so far are returned.
    if (f[0] != '0') break;
    // The length of the record just read stands high byte first at 48 and 49, for example 0x1C
    // 0x40 for 7232 bytes. It is taken after every read because the records vary in length.
    const size_t n = size_t{f[48]} << 8 | f[49];
    out.emplace_back(reinterpret_cast<const char*>(record.get()), n);
  }
  op[1] = 0x80;
  EXTFH(op, f);
  return out;
}

// A missing file and an empty one both give an empty list, so cases that care about the difference
// ask fs::exists as well. Trailing blanks are dropped, which is why expected lines go through
// rtrim too.
std::vector<std::string> read_lines(const std::string& name) {
  std::vector<std::string> out;
  std::ifstream in(name, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(rtrim(line));
  return out;
}

// Plays the caller of ZKIMSTR. The request q_ and the options options_ stay in place from call to
// call, as a real caller's storage would, because the module writes back into both; a case can
// then look at what a request left there.
class TraceTest : public ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    // The old directory is noted before the change so that TearDown can return to it. Record file
    // names in the cases are relative and land in work_.
    home_ = fs::current_path();
    fs::current_path(work_);
    unsetenv("ZKIMS_FLUSHTRACE");
    mvs_script_clear();
    region_defaults();
    // Blank options mean a blank record file name, and with that no record file is opened. A case
    // that wants one calls file() first.
    std::memset(options_, ' ', sizeof options_);
    std::memset(q_, ' ', sizeof q_);
  }

  void TearDown() override {
    fs::current_path(home_);
    const CblDateTime real{};
    CBL_SET_DATETIME(0, &real);  // the clock a case fixed goes back to the real one
    unsetenv("ZKIMS_FLUSHTRACE");
    ImsTest::TearDown();
    // The handle is given back last, after the base class has finished its own tear-down. It is
    // null unless the case asked for the scripted handler.
    if (kitfh_) dlclose(kitfh_);
  }

  // Trace options "000" (no banner), no trace directory.
  static void region_defaults() {
    unsigned char* r = region();
    std::memset(r + 48, '0', 3);
    std::memset(r + 56, ' ', 12);
  }

  // A fresh run time (a fresh module), with path as the search path when given.
  void restart(const std::string& path = "") {
    // The order matters: the search path must be set before cobinit starts the run time, the
    // region defaults can be put in only after ZKIMSCB has been called, and the call record is
    // cleared last so that calls_of counts from here. A failed ASSERT leaves this helper but not
    // the case that called it.
    cobtidy();
    if (!path.empty()) setenv("COBPATH", path.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    ASSERT_EQ(cobcall("ZKIMSCB", 0, nullptr), 0);
    region_defaults();
    zk_record_clear();
  }

  // The scriptable handler first on the search path; its script and record, empty.
  KitFhControl* scripted_handler() {
    // The old path is copied into a new string before restart sets the variable, so the handler's
    // directory goes in front and the rest of the search stays as it was.
    const char* path = getenv("COBPATH");
    restart(std::string(ZK_KIT_FH_DIR) + ":" + (path ? path : ""));
    // Opening the library by its path yields the copy already loaded in the process if there is
    // one, so the control block found through it is the one the run time's handler uses. The
    // handle is kept, and a second call in the same case does not open it again.
    if (!kitfh_) kitfh_ = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW);
    EXPECT_NE(kitfh_, nullptr) << dlerror();
    if (!kitfh_) return nullptr;
    KitFhControl* control = reinterpret_cast<KitFhControlProc>(dlsym(kitfh_, "kitfh_control"))();
    *control = KitFhControl{};
    return control;
  }

  // The record file's name in TR-OPTIONS +25.
  void file(const std::string& name) {
    // All 50 bytes are written, blanks included, so nothing of a longer earlier name is left
    // behind. The name may carry the marks "*", ">" and "+", which the module interprets.
    std::memcpy(options_ + 25, padded(name, 50).data(), 50);
  }
  std::string option_name() const {
    return rtrim(std::string(reinterpret_cast<const char*>(options_ + 25), 50));
  }

  // The listing: DBX42SYS answers a parameter pointer and the job-step resource manager names
  // the file for DD "IMSTRACE" with the record length.
  void listing(const std::string& name, uint16_t record_length = 80, int32_t result = 0) {
    // The cell carries the 32-bit address of parm_, which is a member so that the address stays
    // good for the whole case. Nothing is created here: the file appears when the module opens it.
    // A result other than 0, or a record length other than 80, leaves the module without a
    // listing.
    unsigned char cell[4];
    ASSERT_TRUE(ow_addr32_put(cell, parm_.get()));
    ims_script("DBX42SYS", "GETPARMP", 0);
    ims_script_bytes("DBX42SYS", "GETPARMP", 1, 0, cell, 4);
    mvs_rm_script(5, result);
    mvs_rm_script_text(5, 32, name.c_str());
    mvs_rm_script_bytes(5, 138, &record_length, 2);
  }

  // CALL "ZKIMSTR" USING TR-REQUEST, TR-OPTIONS, TR-DATA (a low-storage copy of data).
  int32_t trace(const char* word, const std::string& data = "", const char* label = "PGM1    ",
                const char* name = "IOAREA  ", char hex = 'N') {
    // Request layout: word at 0, status at 4, label at 8, data name at 16, data length at 24 as a
    // halfword in machine order, hex flag at 26, done mark at 27. The status is not reset here, so
    // a case that wants to prove it was set fills it beforehand.
    std::memcpy(q_, word, 4);
    std::memcpy(q_ + 8, label, 8);
    std::memcpy(q_ + 16, name, 8);
    // The halfword is unsigned, so lengths up to 65535 can be passed; the case with 40000 bytes
    // depends on that.
    const uint16_t length = static_cast<uint16_t>(data.size());
    std::memcpy(q_ + 24, &length, 2);
    q_[26] = static_cast<unsigned char>(hex);
    q_[27] = ' ';
    // One byte more than the data gives an empty request a real address too. The copy is freed on
    // return, so the data exists for the length of the call and no longer.
    Low area(data.size() + 1);
    std::memcpy(area.get(), data.data(), data.size());
    return call("ZKIMSTR", {q_, options_, area.get()});
  }
  // The data name is blank and the hex flag defaults to 'N', so a line request prints one listing
  // line unless the case asks for hex.
  int32_t line(const std::string& text, const char* label = "PGM1    ", char hex = 'N') {
    return trace("LINE", text, label, "        ", hex);
  }

  std::string status() const { return std::string(reinterpret_cast<const char*>(q_ + 4), 4); }

  // The operator messages' lines (four of 64 each).
  std::vector<std::vector<std::string>> messages() {
    std::vector<std::vector<std::string>> out;
    for (size_t c : calls_of("ZKIMSWTO")) {
      // The second argument holds the message as fixed lines of 64 characters without separators;
      // 256 characters make four lines. A remainder shorter than 64 would be left out.
      const std::string text = item(c, 1);
      std::vector<std::string> lines;
      for (size_t at = 0; at + 64 <= text.size(); at += 64) {
        lines.push_back(rtrim(text.substr(at, 64)));
      }
      out.push_back(lines);
    }
    return out;
  }

  fs::path home_;
  // Offsets the cases use: 14 is 'T' when timing lines are wanted, 19 is the first-request mark
  // the module sets to 'N', and the record file name starts at 25.
  unsigned char options_[80];
  unsigned char q_[28];
  Low parm_{8};
  void* kitfh_ = nullptr;
};

// The record's fields: type, hex flag, label, data name, rest.
std::string record_head(unsigned char type, char hex, const std::string& label,
                        const std::string& name) {
  // The head is 1 + 1 + 10 + 8 = 20 bytes, which is why cases find a record's text at offset 20.
  // The cases expect type 1 for the header, 2 for the ruler, 3 for a line and 4 for a data area.
  return std::string(1, static_cast<char>(type)) + hex + padded(label, 10) + padded(name, 8);
}

// --- Requests ---------------------------------------------------------------------------------

TEST_F(TraceTest, ControlsAndUnknownWordsWriteNothingButRunTheFirstRequestSetUp) {
  for (const char* word : {"PAUS", "WAIT", "CLER", "CLEX", "XXXX"}) {
    SCOPED_TRACE(word);
    // The set-up belongs to the first request of a run time, so every word needs a fresh one. The
    // mark at 19 is blanked again below because the round before left 'N' there.
    restart();
    listing(work_ + "/list.txt");
    file("BTS.LST");
    options_[19] = ' ';
    trace_on(0x10);
    EXPECT_EQ(trace(word, "some data"), 0);
    EXPECT_EQ(status(), "0000");
    EXPECT_EQ(options_[19], 'N') << "the caller's first-request mark";
    EXPECT_EQ(q_[27], ' ') << "only CALL, LINE and HASH mark the request done";
    EXPECT_FALSE(fs::exists("BTS.LST"));
    EXPECT_TRUE(read_lines(work_ + "/list.txt").empty()) << "the listing is opened, not written";
    EXPECT_EQ(calls_of("DBX42SET").size(), 1u);
    EXPECT_EQ(item(calls_of("DBX42SET").at(0), 0), "GIDETYPE    ");
    const std::vector<size_t> hooks = calls_of("IMSHOOK");
    ASSERT_EQ(hooks.size(), 2u);
    // The lengths are given explicitly because the first hook's data ends in a zero byte, which a
    // plain literal would drop. The two calls differ in that last byte, 00 on the first and FF on
    // the second.
    EXPECT_EQ(item(hooks[0], 1), std::string("\xC6\x64\x00", 3));
    EXPECT_EQ(item(hooks[1], 1), std::string("\xC6\x64\xFF", 3));
    trace_off();
  }
}

TEST_F(TraceTest, TheSetUpRunsOnceAndLoadsTheTexts) {
  file("BTS.LST");
  // trace() puts "IOAREA" and a length of 0 into the request before each call, so the ruler's name
  // and the 50 found afterwards were written by the module. The second HASH shows that the set-up
  // is not repeated.
  trace("HASH");
  trace("HASH");
  EXPECT_EQ(calls_of("DBX42SET").size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q_ + 16), 8), pool(99, 8))
      << "the ruler's data name comes from the texts of DBX42LIT";
  uint16_t length;
  std::memcpy(&length, q_ + 24, 2);
  EXPECT_EQ(length, 50);
  EXPECT_EQ(q_[27], 'N');
}

TEST_F(TraceTest, WithoutAWorkBlockARequestOnlySetsTheStatusAndRunsTheHooks) {
  ims_script("ZKIMSCB_ALLOC", "", 0);  // answers without a block
  file("BTS.LST");
  trace_on(0x10);
  // Filling the status with 'x' makes sure that the "0000" checked below was stored by this
  // request.
  std::memset(q_ + 4, 'x', 4);
  trace("LINE", "TEXT");
  EXPECT_EQ(status(), "0000");
  EXPECT_EQ(calls_of("IMSHOOK").size(), 2u);
  EXPECT_TRUE(calls_of("DBX42SET").empty()) << "no first-request set-up";
  EXPECT_FALSE(fs::exists("BTS.LST"));
}

TEST_F(TraceTest, TheLabelEndsAtTheFirstBlankWithAColon) {
  struct Case {
    const char* label;
    const char* shown;
  } cases[] = {
      {"ABCD    ", "ABCD:     "}, {"ABCDEFGH", "ABCDEFGH: "}, {"        ", ":         "},
      {"AB\x01" "CDEFG", "AB:CDEFG  "},
  };
  listing(work_ + "/list.txt");
  file("BTS.LST");
  // The colon takes the place of the first blank, or follows an eight-character label that has
  // none. In the last label the byte 01 counts as such an end too: it becomes the colon, and
  // "CDEFG" behind it is kept.
  for (const Case& c : cases) line("X", c.label);
  trace("CLOS");
  const std::vector<std::string> lines = read_lines(work_ + "/list.txt");
  const std::vector<std::string> records = read_records("BTS.LST");
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i], rtrim(std::string(cases[i].shown) + "X")) << cases[i].shown;
    // Record 0 is the header, so line i is record i + 1; its label starts after the type and the
    // hex flag.
    EXPECT_EQ(records[i + 1].substr(2, 10), cases[i].shown);
  }
}

TEST_F(TraceTest, ABlankRecordFileNameOpensNoRecordFile) {
  listing(work_ + "/list.txt");
  line("TEXT");
  trace("CALL", "DATA");
  trace("CLOS");
  EXPECT_EQ(read_lines(work_ + "/list.txt").size(), 2u);
  EXPECT_TRUE(calls_of("DBX42DF").empty());
  size_t files = 0;
  // Each name other than the listing's adds 1 to the count, so a record file created under any
  // name would be noticed.
  for (const auto& e : fs::directory_iterator(work_)) files += e.path().filename() != "list.txt";
  EXPECT_EQ(files, 0u);
}

// --- The record file --------------------------------------------------------------------------

TEST_F(TraceTest, TheHeaderCarriesTheOpeningDateAndTime) {
  // A fixed clock gives exact digits: 2026-12-16 21:05:09 becomes "261216" and "21050900". The
  // header is then 2 + 18 + 6 + 8 = 34 bytes. TearDown sets the clock free again.
  rt_config_block.current_year = 2026;
  rt_config_block.current_month = 12;
  rt_config_block.current_day = 16;
  rt_config_block.current_hour = 21;
  rt_config_block.current_minute = 5;
  rt_config_block.current_second = 9;
  file("BTS.LST");
  trace("HASH");
  trace("CLOS");
  const std::vector<std::string> r = read_records("BTS.LST");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::string("\x01\x00", 2) + std::string(18, ' ') + "261216" + "21050900");
  EXPECT_EQ(r[1], record_head(2, 'N', "PGM1:", pool(99, 8)));
  const std::vector<size_t> df = calls_of("DBX42DF");
  ASSERT_EQ(df.size(), 1u);
  uint16_t function = 1;
  EXPECT_EQ(item(df[0], 0), std::string(reinterpret_cast<const char*>(&function), 2));
  EXPECT_EQ(item(df[0], 1), padded("BTS.LST", 260));
  const std::vector<size_t> sys = calls_of("DBX42SYS");
  ASSERT_FALSE(sys.empty());
  EXPECT_EQ(item(sys.back(), 0), "OPENTRAC");
}

TEST_F(TraceTest, RecordsTakeTheirLengthsFromTheRequest) {
  // A line is one record of 20 bytes plus at most 80 of text, so 100 bytes give 100 and 10 give
  // 30. A data area gets a first record of 20 bytes plus one for each data record that follows,
  // and its data in records of up to 32768: 40000 bytes give 22, 32768 and 7232.
  struct Case {
    const char* word;
    size_t length;
    char hex;
    std::vector<size_t> sizes;  // the records after the header
  } cases[] = {
      {"LINE", 100, 'Y', {100}},  {"LINE", 10, 'X', {30}},
      {"CALL", 0, 'N', {20}},     {"CALL", 32768, 'Y', {21, 32768}},
      {"CALL", 40000, 'N', {22, 32768, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.length));
    restart();
    file("BTS.LST");
    std::string data(c.length, ' ');
    // The letters repeat every 26 bytes and 32768 is not a multiple of 26, so the second piece
    // starts with 'I'. A piece taken from the wrong place in the data would not compare equal.
    for (size_t i = 0; i < c.length; ++i) data[i] = static_cast<char>('A' + i % 26);
    trace(c.word, data, "PGM1    ", "IOAREA  ", c.hex);
    trace("CLOS");
    const std::vector<std::string> r = read_records("BTS.LST");
    ASSERT_EQ(r.size(), c.sizes.size() + 1);
    const bool text = std::string(c.word) == "LINE";
    // Of the flags tried, 'Y' alone goes into the record as 'Y'; 'X' is recorded as 'N'.
    const char hex = c.hex == 'Y' ? 'Y' : 'N';
    EXPECT_EQ(r[1].substr(0, 20), record_head(text ? 3 : 4, hex, "PGM1:", "IOAREA"));
    size_t at = 0;
    // Record k + 1 skips the file's header. For k = 0 only the head is compared; from k = 1 on the
    // records are bare data, and "at" moves through the area so that together they must cover all
    // of it.
    for (size_t k = 0; k < c.sizes.size(); ++k) {
      EXPECT_EQ(r[k + 1].size(), c.sizes[k]) << k;
      if (k > 0) {
        EXPECT_EQ(r[k + 1], data.substr(at, c.sizes[k]));
        at += c.sizes[k];
      }
    }
    if (text) {
      EXPECT_EQ(r[1].substr(20), data.substr(0, std::min<size_t>(80, c.length)));
    }
  }
}

TEST_F(TraceTest, NamesTakeTheProcessIdAppendMarksAndTheTraceDirectory) {
  const std::string pid = std::to_string(getpid());
  // "*": the first becomes the process id, the second stays.
  file("T*X*.LST");
  line("ONE");
  trace("CLOS");
  EXPECT_EQ(read_records("T" + pid + "X*.LST").size(), 2u);
  EXPECT_EQ(option_name(), "T*X*.LST") << "the caller's name is not changed";

  // ">" appends to the file, with no file check.
  file("APP.LST");
  line("ONE");
  trace("CLOS");
  // Clearing here drops the file check made by the plain openings above. From this point the
  // record must stay empty through both ">" openings, so the single check counted for "+PLUS.LST"
  // also proves that ">NEW.LST" made none.
  zk_record_clear();
  file(">APP.LST");
  trace("CLOS");  // nothing written: no opening
  line("TWO");
  trace("CLOS");
  EXPECT_EQ(read_records("APP.LST").size(), 4u) << "a second header and line";
  EXPECT_TRUE(calls_of("DBX42DF").empty());

  // ">" creates a missing file.
  file(">NEW.LST");
  line("THREE");
  trace("CLOS");
  EXPECT_EQ(read_records("NEW.LST").size(), 2u);

  // "+" opens without it; the file check gets it.
  file("+PLUS.LST");
  line("FOUR");
  trace("CLOS");
  EXPECT_EQ(read_records("PLUS.LST").size(), 2u);
  ASSERT_EQ(calls_of("DBX42DF").size(), 1u);
  EXPECT_EQ(item(calls_of("DBX42DF")[0], 1), padded("+PLUS.LST", 260));

  // A bare name goes into the trace directory; a name with a path part does not.
  fs::create_directories("trdir");
  fs::create_directories("sub");
  // The directory field in the region is 12 characters, blank filled. It is set this late so that
  // the names above go to the current directory.
  std::memcpy(region() + 56, "trdir       ", 12);
  file("BARE.LST");
  line("FIVE");
  trace("CLOS");
  EXPECT_EQ(read_records("trdir/BARE.LST").size(), 2u);
  EXPECT_FALSE(fs::exists("BARE.LST"));
  file("sub/PATH.LST");
  line("SIX");
  trace("CLOS");
  EXPECT_EQ(read_records("sub/PATH.LST").size(), 2u);
  EXPECT_TRUE(messages().empty());
}

TEST_F(TraceTest, AFailedAppendShowsTheNameWithoutItsMark) {
  file(">nodir/X.LST");
  line("ONE");
  // A second line is sent to see whether the module tries the opening again; one message in all
  // means that it does not.
  line("TWO");
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u) << "one message, no further attempt";
  ASSERT_GE(m[0].size(), 4u);
  EXPECT_EQ(m[0][0], "ERROR OPENING DLI CALL TRACE OUTPUT DATASET");
  EXPECT_EQ(m[0][1], "DSN: nodir/X.LST");
  EXPECT_EQ(m[0][2].substr(0, 8), "STATUS: ");
  // "STATUS: " takes 8 characters and the status 5, as in "9/065", so the description's caption
  // starts at 13 and its text at 22.
  EXPECT_EQ(m[0][2].substr(13, 9), "  DESCR: ");
  EXPECT_EQ(m[0][3], "TRACING TO OUTPUT FILE DISABLED");
  const std::string request = item(calls_of("ZKIMSWTO")[0], 0);
  ASSERT_EQ(request.size(), 12u);
  uint16_t count;
  // The message request carries the number of lines as a halfword at 8, the character 'W' at 10
  // and the line length at 11: four lines of 64 match the text of 256 characters that messages()
  // splits.
  std::memcpy(&count, request.data() + 8, 2);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(request[10], 'W');
  EXPECT_EQ(request[11], 64);
}

// Holds name open for output through EXTFH, as another opener would.
class Holder {
 public:
  // The blocks are members because the file stays open after the constructor returns and the
  // handler goes on using the control block. Opening for output also empties a file that already
  // exists, which the cancel case relies on.
  explicit Holder(const std::string& name) : fcb_(100), record_(80), area_(260) {
    unsigned char* f = fcb_.get();
    std::memset(f, 0, 100);
    std::memset(area_.get(), ' ', 260);
    std::memcpy(area_.get(), name.data(), name.size());
    f[FCD_ORGANISATION] = 1;
    f[FCD_ACCESS_FLAGS] = 0x80;
    f[FCD_OPEN_MODE] = 0x80;
    f[FCD_NAME_LENGTH + 1] = 255;
    f[39] = 80;
    f[49] = 80;
    EXPECT_TRUE(ow_addr32_put(f + FCD_RECORD_AREA, record_.get()));
    EXPECT_TRUE(ow_addr32_put(f + FCD_FILE_NAME, area_.get()));
    unsigned char op[2] = {0xFA, 0x01};
    EXTFH(op, f);
    EXPECT_EQ(f[0], '0') << name;
  }
  ~Holder() {
    // The close runs in the destructor's body, before the members are freed, so the control block
    // and its areas are still valid.
    unsigned char op[2] = {0xFA, 0x80};
    EXTFH(op, fcb_.get());
  }

 private:
  Low fcb_, record_, area_;
};

TEST_F(TraceTest, AHeldDefaultNameGivesWayToTheProcessIdName) {
  const std::string own = "BTS-" + std::to_string(getpid()) + ".LST";
  {
    // The block ends the hold before the records are read back. With "BTS.LST" taken, the module
    // changes the option to "BTS-*.LST" and opens that, with the process id in place of the star.
    // Unlike a star the caller wrote, this change of name is passed back.
    Holder held("BTS.LST");
    file("BTS.LST");
    line("ONE");
    trace("CLOS");
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(option_name(), "BTS-*.LST") << "the caller keeps the new name";
  EXPECT_EQ(read_records(own).size(), 2u);
}

TEST_F(TraceTest, BothNamesHeldFailForGoodWithOneMessage) {
  const std::string own = "BTS-" + std::to_string(getpid()) + ".LST";
  Holder held("BTS.LST");
  Holder held_too(own);
  file("BTS.LST");
  line("ONE");
  line("TWO");
  trace("CALL", "DATA");
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], "ERROR OPENING DLI CALL TRACE OUTPUT DATASET");
  EXPECT_EQ(m[0][1], "DSN: " + own);
  // The status is checked exactly, 9/065 for a file held by another opener. The description is
  // taken from the message itself, so its wording is left open.
  EXPECT_EQ(m[0][2], "STATUS: 9/065  DESCR: " + m[0][2].substr(22));
  // One check for "BTS.LST" and one for the name with the process id; the second line and the CALL
  // add none.
  EXPECT_EQ(calls_of("DBX42DF").size(), 2u) << "no later attempt";
}

TEST_F(TraceTest, LeavingTheDefaultNameSwitchesFilesBetweenOthersNot) {
  file("BTS.LST");
  line("ONE");
  // Changing the name from the default "BTS.LST" closes that file and opens the new one. Changing
  // it again from "OTHER.LST" has no effect while that file is open, so "OTHER.LST" ends with a
  // header, TWO and THREE.
  file("OTHER.LST");
  line("TWO");
  file("THIRD.LST");
  line("THREE");
  trace("CLOS");
  EXPECT_EQ(read_records("BTS.LST").size(), 2u);
  const std::vector<std::string> other = read_records("OTHER.LST");
  ASSERT_EQ(other.size(), 3u) << "the open file goes on receiving the records";
  EXPECT_EQ(other[2].substr(20), "THREE");
  EXPECT_FALSE(fs::exists("THIRD.LST"));
}

TEST_F(TraceTest, AFailedWriteStopsTheRecordsWithOneMessage) {
  KitFhControl* fh = scripted_handler();
  ASSERT_NE(fh, nullptr);
  // The opening and the header succeed, the line's record fails.
  auto answer = [](const char* s) {
    KitFhAnswer a{};
    a.kind = KitFhAnswer::kStatus;
    std::memcpy(a.status, s, 2);
    return a;
  };
  // The answers are used in the order of the handler calls. No listing is set up in this case, so
  // the record file's calls are the only ones and line ONE's record is the third.
  fh->script[0] = answer("00");
  fh->script[1] = answer("00");
  fh->script[2] = answer("30");
  fh->answers = 3;
  file("BTS.LST");
  line("ONE");
  line("TWO");
  trace("CALL", "DATA");
  EXPECT_EQ(fh->count, 3) << "no record after the failed write";
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], "ERROR WRITING DLI CALL TRACE OUTPUT DATASET");
}

// --- The listing ------------------------------------------------------------------------------

std::string piece_line(const std::string& label, const std::string& name, const std::string& b) {
  // Builds the expected line of one piece: ten characters of label, eight of data name, then the
  // data. Pieces after the first have a blank name, so their data still starts in column 18.
  return rtrim(padded(label, 10) + padded(name, 8) + b);
}

TEST_F(TraceTest, DataAreasArePrintedInPiecesWithRepeatsFolded) {
  // The pattern is exactly one piece of 50 characters, so repeating it four times gives four equal
  // pieces.
  const std::string pattern = [] {
    std::string p;
    for (int i = 0; i < 50; ++i) p += static_cast<char>('a' + i % 26);
    return p;
  }();
  std::string hundred_twenty;
  for (int i = 0; i < 120; ++i) hundred_twenty += static_cast<char>('A' + i % 26);
  // The note stands for pieces equal to the one before them: of four equal pieces the first and
  // last are printed and the middle two become one note with the count 2.
  const std::string note = rtrim(std::string(28, ' ').replace(0, 10, "PGM1:     ") + pool(73, 2) +
                                 "   2" + pool(75, 24));
  // The 120 letters split into 50, 50 and 20. An empty area still prints its label and name. Of
  // the unprintable bytes tried, 0A is shown as a period while 7F is left as it is. A LINE is cut
  // at 70 characters in the listing, where the record file keeps 80.
  struct Case {
    const char* word;
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"CALL", hundred_twenty,
       {piece_line("PGM1:", "IOAREA", hundred_twenty.substr(0, 50)),
        piece_line("PGM1:", "", hundred_twenty.substr(50, 50)),
        piece_line("PGM1:", "", hundred_twenty.substr(100))}},
      {"CALL", pattern + pattern + pattern + pattern,
       {piece_line("PGM1:", "IOAREA", pattern), note, piece_line("PGM1:", "", pattern)}},
      {"CALL", "", {"PGM1:     IOAREA"}},
      {"CALL", std::string("A\x0A" "B\x7F" "C", 5), {piece_line("PGM1:", "IOAREA", "A.B\x7F" "C")}},
      {"LINE", std::string(100, 'L'), {"PGM1:     " + std::string(70, 'L')}},
      {"LINE", "0123456789", {"PGM1:     0123456789"}},
      {"HASH", "", {piece_line("PGM1:", pool(99, 8),
                               "----+----1----+----2----+----3----+----4----+----5")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.data.size()));
    restart();
    listing(work_ + "/list.txt");
    trace(c.word, c.data, "PGM1    ", "IOAREA  ", 'N');
    trace("CLOS");
    EXPECT_EQ(read_lines(work_ + "/list.txt"), c.lines);
    EXPECT_TRUE(calls_of("ZKIMSHEX").empty());
  }
}

TEST_F(TraceTest, HexLinesFollowEveryFlagButN) {
  struct Case {
    const char* word;
    char hex;
    bool lines;
  } cases[] = {{"CALL", ' ', true}, {"CALL", 'Y', true}, {"CALL", 'N', false},
               {"LINE", ' ', true}, {"LINE", 'N', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " '" + c.hex + "'");
    restart();
    listing(work_ + "/list.txt");
    // 'J' is 4A, so its two hex lines show '4' and 'A'; the final byte 12 shows '1' and '2' there.
    // The 61 bytes make one LINE but two CALL pieces, of 50 and 11.
    const std::string data = std::string(60, 'J') + "\x12";
    trace(c.word, data, "PGM1    ", "IOAREA  ", c.hex);
    trace("CLOS");
    const std::vector<std::string> lines = read_lines(work_ + "/list.txt");
    if (!c.lines) {
      // Without hex the same 61 bytes take two lines for CALL and one for LINE.
      EXPECT_EQ(lines.size(), std::string(c.word) == "CALL" ? 2u : 1u);
      continue;
    }
    if (std::string(c.word) == "LINE") {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], "PGM1:     " + std::string(60, '4') + "1");
      EXPECT_EQ(lines[2], "PGM1:     " + std::string(60, 'A') + "2");
      ASSERT_EQ(calls_of("ZKIMSHEX").size(), 1u);
      EXPECT_EQ(item(calls_of("ZKIMSHEX")[0], 0), std::string("\x3D\x00", 2)) << "61 bytes";
    } else {
      ASSERT_EQ(lines.size(), 6u) << "two pieces, each with two hex lines";
      const std::string lead = padded("PGM1:", 18);
      EXPECT_EQ(lines[1], lead + std::string(50, '4'));
      EXPECT_EQ(lines[2], lead + std::string(50, 'A'));
      EXPECT_EQ(lines[4], lead + std::string(10, '4') + "1");
      EXPECT_EQ(lines[5], lead + std::string(10, 'A') + "2");
    }
  }
}

TEST_F(TraceTest, AFailedListingWriteEndsTheListing) {
  KitFhControl* fh = scripted_handler();
  ASSERT_NE(fh, nullptr);
  listing(work_ + "/list.txt");
  KitFhAnswer ok{}, bad{};
  ok.kind = bad.kind = KitFhAnswer::kStatus;
  std::memcpy(ok.status, "00", 2);
  std::memcpy(bad.status, "30", 2);
  fh->script[0] = ok;   // open
  fh->script[1] = ok;   // first line
  fh->script[2] = bad;  // second line
  fh->answers = 3;
  // The record file name is blank, so every handler call belongs to the listing. ONE takes the
  // open and the first write, TWO the failing write, and the close that follows is the fourth
  // call, for which no answer is scripted.
  line("ONE");
  line("TWO");
  const int after_failure = fh->count;
  EXPECT_EQ(after_failure, 4) << "open, two writes, close";
  EXPECT_EQ(fh->calls[3].opcode[1], 0x80);
  line("THREE");
  trace("CALL", "DATA");
  // Even CLOS must leave the count alone, because the listing was already closed when the write
  // failed.
  trace("CLOS");
  EXPECT_EQ(fh->count, after_failure);
  EXPECT_TRUE(messages().empty()) << "no message";
}

TEST_F(TraceTest, ACancelClosesTheListing) {
  listing(work_ + "/list.txt");
  line("ONE");
  _zKgCE("ZKIMSTR", 7);
  // The Holder expects its own opening to succeed, so a listing still open after the cancel would
  // fail here. Opening for output empties the file, which is why ONE is gone afterwards.
  Holder other(work_ + "/list.txt");  // an exclusive opener gets it only once it is closed
  EXPECT_TRUE(read_lines(work_ + "/list.txt").empty()) << "the other opener started it afresh";
}

TEST_F(TraceTest, NoListingWithoutTheDdOrWithAnotherRecordLength) {
  struct Case {
    uint16_t record_length;
    int32_t result;
  } cases[] = {{80, 4}, {81, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_length);
    restart();
    // The record file of the round before is removed, so the two records counted below come from
    // this round.
    fs::remove("BTS.LST");
    listing(work_ + "/list.txt", c.record_length, c.result);
    file("BTS.LST");
    line("ONE");
    trace("CLOS");
    EXPECT_FALSE(fs::exists(work_ + "/list.txt"));
    EXPECT_EQ(read_records("BTS.LST").size(), 2u);
    // One question for the whole run: the CLOS after the line does not ask for the listing again.
    ASSERT_EQ(calls_of("MVS_JOB_STEP_RESOURCE_MGR").size(), 1u);
  }
}

TEST_F(TraceTest, TheFlushSwitchReopensTheRecordFileAndKeepsTheListing) {
  restart();
  setenv("ZKIMS_FLUSHTRACE", "y", 1);
  std::ofstream("BTS.LST").close();  // extension without a file check needs the file
  listing(work_ + "/list.txt");
  file("BTS.LST");
  line("ONE");
  line("TWO");
  line("THREE");
  // Both files are read without a CLOS first, so every line must have reached the file by the end
  // of its own request. For the record file that means a new opening per line, and with it a new
  // header: three lines give six records.
  EXPECT_EQ(read_lines(work_ + "/list.txt"),
            (std::vector<std::string>{"PGM1:     ONE", "PGM1:     TWO", "PGM1:     THREE"}));
  const std::vector<std::string> r = read_records("BTS.LST");
  ASSERT_EQ(r.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(r[i][0], 1) << "a header before each line";
    EXPECT_EQ(r[i + 1][0], 3);
  }
  EXPECT_TRUE(calls_of("DBX42DF").empty()) << "no file check before an extension";
}

TEST_F(TraceTest, ListingLinesFromTwoThreadsStayWhole) {
  // This byte of the region puts the module in thread mode, in which its writes take the lock.
  region()[26] = 1;
  listing(work_ + "/list.txt");
  file("BTS.LST");
  ims_script_record("ZKIMSCB_GETI", 0);
  ims_script_record("ZKIMSCB_THREAD_LOCK", 0);
  ims_script_record("ZKIMSCB_THREAD_UNLOCK", 0);
  constexpr int kLines = 100;
  auto run = [&](char tag) {
    // Each thread has its own request, options and text, so the files and the state inside the
    // module are all they share. The options are copied once the thread runs, after FIRST, and so
    // carry the record file's name and the mark the first request left.
    unsigned char q[28], options[80];
    std::memcpy(options, options_, sizeof options);
    Low text(70);
    for (int i = 0; i < kLines; ++i) {
      std::memset(q, ' ', sizeof q);
      std::memcpy(q, "LINE", 4);
      std::memcpy(q + 8, "THREAD  ", 8);
      q[14] = tag;
      q[26] = 'N';
      const uint16_t length = 70;
      std::memcpy(q + 24, &length, 2);
      std::memset(text.get(), tag, 70);
      // Numbers from 1000 to 1099 are four digits each, so the text is 4 + 66 = 70 characters and
      // fills the listing's line exactly. Each line is unique by tag and number.
      const std::string n = std::to_string(1000 + i);
      std::memcpy(text.get(), n.data(), 4);
      call("ZKIMSTR", {q, options, text.get()});
    }
  };
  // The first request loads the module and its outside programs before the threads start.
  line("FIRST");
  std::thread a(run, 'A'), b(run, 'B');
  a.join();
  b.join();
  std::map<std::string, int> seen;
  for (const std::string& l : read_lines(work_ + "/list.txt")) ++seen[l];
  // 201 different lines are 100 from each thread and FIRST. The size has to be checked before the
  // loop below, because looking up a missing line with [] adds it to the map.
  EXPECT_EQ(seen.size(), 2u * kLines + 1);
  for (char tag : {'A', 'B'}) {
    for (int i = 0; i < kLines; ++i) {
      const std::string want = std::string("THREAD") + tag + ":  " + std::to_string(1000 + i) +
                               std::string(66, tag);
      EXPECT_EQ(seen[want], 1) << want;
    }
  }
  trace("CLOS");
  // The header, FIRST and 200 lines from the threads: the record file must be complete as well.
  EXPECT_EQ(read_records("BTS.LST").size(), 2u + 2 * kLines);
}

}  // namespace

// --- STAT and TIME ----------------------------------------------------------------------------

namespace {

// TR-STATISTICS: counts GET, ISRT, REPL, DLET, FLD, sixth, GSAM, CHKP, IO, TP from 24; the
// elapsed time at 64; times GET, ISRT, REPL, DLET, FLD, sixth, GSAM, TM from 68.
struct Stats {
  unsigned char b[100];
  Stats(char kind = 'R', const char* name = "        ") {
    std::memset(b, 0, sizeof b);
    b[0] = static_cast<unsigned char>(kind);
    std::memcpy(b + 8, name, 8);
  }
  // Counts and times are numbered separately, from different offsets. count(kTp) writes at 24 + 36
  // = 60, just before the elapsed time, and time(kTm) at 68 + 28 = 96, the last word of the 100
  // bytes. Each setter returns the object so that calls can be chained.
  Stats& count(int k, uint32_t v) { return put(24 + 4 * k, v); }
  Stats& time(int k, uint32_t v) { return put(68 + 4 * k, v); }
  Stats& elapsed(uint32_t v) { return put(64, v); }
  Stats& put(uint32_t at, uint32_t v) {
    std::memcpy(b + at, &v, 4);
    return *this;
  }
};
// kTm has the same value as kChkp because it numbers the times and kChkp the counts. Use kTm with
// time(), and kChkp, kIo and kTp with count().
enum { kGet, kIsrt, kRepl, kDlet, kFld, kSixth, kGsam, kChkp, kIo, kTp, kTm = 7 };

// Three fields of a count or average line.
std::string fields(const char* a, const char* va, const char* b, const char* vb, const char* c,
                   const char* vc) {
  // Every value passed in is seven characters wide, the width of the edited figures, so the three
  // columns stay in place.
  return std::string("        ") + a + va + "    " + b + vb + "    " + c + vc;
}

}  // namespace

class FigureTest : public TraceTest {
 protected:
  // A STAT or TIME request with its figures; the listing's lines without their label.
  std::vector<std::string> figures(const char* word, const unsigned char* f, bool timing = true) {
    restart();
    listing(work_ + "/list.txt");
    file("BTS.LST");
    options_[14] = timing ? 'T' : ' ';
    std::memcpy(q_, word, 4);
    std::memcpy(q_ + 8, "PGM1    ", 8);
    std::memset(q_ + 24, 0, 2);
    q_[26] = 'Y';
    // The data area is filled with '?' and the request given length 0 and flag 'Y', so that
    // whatever the module writes back into either can be told from what was there before.
    std::memset(data_.get(), '?', 80);
    Low copy(100);
    std::memcpy(copy.get(), f, 100);
    call("ZKIMSTR", {q_, options_, data_.get(), copy.get()});
    // Saved before the CLOS below, which overwrites the same request.
    std::memcpy(after_, q_, sizeof after_);
    trace("CLOS");
    std::vector<std::string> out;
    for (const std::string& l : read_lines(work_ + "/list.txt")) {
      EXPECT_EQ(l.substr(0, 10), "PGM1:     ");
      out.push_back(l.size() > 10 ? l.substr(10) : "");
    }
    return out;
  }
  Low data_{80};
  unsigned char after_[28];  // the request as the STAT or TIME left it
};

TEST_F(FigureTest, StatisticsLinesEditCountsAveragesAndClocks) {
  const std::string zero = fields("GET :", "      0", "ISRT:", "      0", "FLD :", "      0");
  // Times are in hundredths of a second and averages in thousandths: time * 10 / count, so 1234
  // over 10 calls gives 1.234. The product wraps at 32 bits: 4000000000 * 10 leaves 1345294336,
  // and divided by 10000000 that is 134, shown as 0.134. Figures too wide for their field become
  // asterisks, such as a count of 10000000 or an average of 1000 seconds.
  struct Case {
    const char* what;
    Stats stats;
    std::vector<std::pair<size_t, std::string>> lines;  // by index, without trailing blanks
  } cases[] = {
      {"all zero",
       Stats(),
       {{0, rtrim(pool(209, 42))},
        {1, zero},
        {2, fields("REPL:", "      0", "DLET:", "      0", "GSAM:", "      0")},
        {3, fields("IO  :", "      0", "TP  :", "      0", "CHKP:", "      0")},
        {4, rtrim(pool(251, 44))},
        {5, fields("GET :", "  0.000", "ISRT:", "  0.000", "FLD :", "  0.000")},
        {6, fields("REPL:", "  0.000", "DLET:", "  0.000", "DB  :", "  0.000")},
        {7, fields("ALL :", "  0.000", "TM  :", "  0.000", "GSAM:", "  0.000")},
        {8, rtrim(pool(295, 33))},
        {9, "        " + pool(328, 5) + " 0:00:00   DL/I: 0:00:00"}}},
      {"an average",
       Stats().count(kGet, 10).time(kGet, 1234),
       {{1, fields("GET :", "     10", "ISRT:", "      0", "FLD :", "      0")},
        {5, fields("GET :", "  1.234", "ISRT:", "  0.000", "FLD :", "  0.000")}}},
      {"an average too large, a count too large, a product that wraps",
       Stats().count(kGet, 1).time(kGet, 100000).count(kIsrt, 10000000).time(kIsrt, 4000000000u),
       {{1, fields("GET :", "      1", "ISRT:", "*******", "FLD :", "      0")},
        {5, fields("GET :", "***.***", "ISRT:", "  0.134", "FLD :", "  0.000")}}},
      {"clocks",
       Stats().elapsed(360000).time(kGsam, 36000000),
       {{9, "        " + pool(328, 5) + " 1:00:00   DL/I:**:**:**"}}},
      {"the database, terminal and overall averages",
       Stats()
           .count(kGet, 1).time(kGet, 10)
           .count(kSixth, 1).time(kSixth, 30)
           .count(kChkp, 1).count(kIo, 1).count(kTp, 2).time(kTm, 400)
           .count(kGsam, 5).time(kGsam, 50),
       {{6, fields("REPL:", "  0.000", "DLET:", "  0.000", "DB  :", "  0.200")},
        {7, fields("ALL :", "  0.445", "TM  :", "  1.000", "GSAM:", "  0.100")}}},
      {"sums wrap at 32 bits",
       Stats().count(kGet, 1).time(kGet, 0xFFFFFFF0u).count(kIsrt, 1).time(kIsrt, 0x20),
       {{7, fields("ALL :", "  0.080", "TM  :", "  0.000", "GSAM:", "  0.000")},
        {9, "        " + pool(328, 5) + " 0:00:00   DL/I: 0:00:00"}}},
  };
  // The DB average takes in GET and the sixth but not GSAM: 40 * 10 / 2 = 200. TM divides by CHKP,
  // IO and TP: 400 * 10 / 4 = 1000. ALL adds everything: 490 * 10 / 11 = 445. Sums wrap too:
  // FFFFFFF0 + 20 in hex leaves 16, and 160 / 2 = 80. An elapsed time of 360000 is one hour, and
  // 100 hours no longer fit the clock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lines = figures("STAT", c.stats.b);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& [index, text] : c.lines) EXPECT_EQ(lines[index], text) << index;
    uint16_t length;
    std::memcpy(&length, after_ + 24, 2);
    // The module prints each line by turning the caller's own request into a LINE of 70 characters
    // without hex. The word STAT is gone afterwards, so a caller has to fill in the request again
    // before the next one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after_), 4), "LINE");
    EXPECT_EQ(length, 70);
    EXPECT_EQ(after_[26], 'N');
    EXPECT_EQ(rtrim(std::string(reinterpret_cast<const char*>(data_.get()), 70)), lines.back())
        << "TR-DATA holds the last line";
    EXPECT_EQ(data_.get()[70], '?');
    const std::vector<std::string> records = read_records("BTS.LST");
    // The file's header and the ten lines, each recorded as a line of its own.
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records.back().size(), 90u) << "20 and the 70 characters";
  }
}

TEST_F(FigureTest, TheHeadingFollowsTheKind) {
  // The name ends at its first blank, so " ABCD" counts as no name. A kind that is not known gets
  // the bare heading "STATS:". Without timing the list stops after the heading and the three count
  // lines.
  struct Case {
    char kind;
    const char* name;
    bool timing;
    std::string heading;
    size_t lines;
  } cases[] = {
      {'U', "        ", true, rtrim(pool(129, 25)), 8},
      {'U', "        ", false, rtrim(pool(129, 25)), 4},
      {'P', "ABCD    ", true, rtrim(pool(154, 12) + "ABCD" + pool(189, 20)), 10},
      {'P', " ABCD   ", true, rtrim(pool(154, 12) + pool(189, 20)), 10},
      {'A', "ABCDEFGH", true, rtrim(pool(166, 23) + "ABCDEFGH" + pool(189, 20)), 10},
      {'X', "ABCD    ", false, "STATS:", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + c.name);
    const std::vector<std::string> lines = figures("STAT", Stats(c.kind, c.name).b, c.timing);
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], c.heading);
    // For kind 'U' the last line is the one with the overall average, where kind 'R' goes on to
    // the clocks.
    if (c.kind == 'U' && c.timing) {
      EXPECT_EQ(lines.back().substr(8, 5), "ALL :");
    }
  }
}

TEST_F(FigureTest, TheTimeLineShowsTheClockTheDurationAndTheSios) {
  // The clock's digits are edited as they come, with no range check: 123456789 loses its first
  // digit and shows 23:45:67.89. The duration is in hundredths, so 5 is 0.05, and 100000 is too
  // wide and shows asterisks. The SIOS figure keeps the last seven digits and appears when option
  // 2 is not '0'.
  struct Case {
    uint32_t time_of_day, elapsed, sios;
    char option2;
    std::string clock, duration, sios_text;
  } cases[] = {
      {9050307, 5, 12, '0', " 9:05:03.07", "0.05", ""},
      {123456789, 12345, 12, '1', "23:45:67.89", "123.45", "SIOS:     12"},
      {0, 100000, 123456789, '2', " 0:00:00.00", "***.**", "SIOS:3456789"},
      {10000000, 999, 0, '0', "10:00:00.00", "9.99", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    unsigned char t[100] = {};
    std::memcpy(t, &c.time_of_day, 4);
    std::memcpy(t + 4, &c.elapsed, 4);
    std::memcpy(t + 8, &c.sios, 4);
    const char option2 = c.option2;
    restart();
    // Has to follow restart, which sets the trace options back to "000".
    region()[49] = static_cast<unsigned char>(option2);
    // The banner asked by option 2 goes first; the TIME line is the last.
    listing(work_ + "/list.txt");
    options_[14] = ' ';
    std::memcpy(q_, "TIME", 4);
    std::memcpy(q_ + 8, "PGM1    ", 8);
    Low copy(100);
    std::memcpy(copy.get(), t, 100);
    call("ZKIMSTR", {q_, options_, data_.get(), copy.get()});
    trace("CLOS");
    const std::vector<std::string> lines = read_lines(work_ + "/list.txt");
    ASSERT_FALSE(lines.empty());
    std::string want = pool(107, 14) + " " + c.clock + "   " + pool(121, 8) + " " + c.duration;
    // The SIOS part starts in column 45 of the text, whatever the width of the duration before it.
    if (!c.sios_text.empty()) want = padded(want, 45) + c.sios_text;
    EXPECT_EQ(lines.back(), "PGM1:     " + rtrim(want));
    EXPECT_EQ(rtrim(std::string(reinterpret_cast<const char*>(data_.get()), 70)), rtrim(want));
  }
}

// --- The banner -------------------------------------------------------------------------------

class BannerTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    // The banner lists these variables when they have a value, so any found in the environment of
    // the test run would add lines the cases do not expect.
    for (const char* v : kVariables) unsetenv(v);
    unsetenv("S_FORMAT");
  }
  void TearDown() override {
    for (const char* v : kVariables) unsetenv(v);
    unsetenv("S_FORMAT");
    TraceTest::TearDown();
  }
  // Options 1-3, the marker "$" and the trailing character ";".
  void region_values(const char* options) {
    unsigned char* r = region();
    std::memcpy(r + 48, options, 3);
    r[629] = '$';
    r[630] = ';';
  }
  static void setting(const char* key, const std::string& value) {
    // The value goes over with its length, so a setting may fill its field completely, as the one
    // of 256 characters does.
    ims_setting_put("DBX42SET", key, value.data(), value.size());
  }
  static constexpr const char* kVariables[] = {"KS_ACBLIB", "KS_ACBLIBA", "KS_ACBLIBB",
                                               "KS_IMSDAT", "KS_IMSLIB",  "KS_MFSLIB",
                                               "KS_FORMAT", "KS_IMSCFG"};
};

TEST_F(BannerTest, AnyTraceOptionAsksForTheBanner) {
  for (const char* options : {"000", "100", "010", "001"}) {
    SCOPED_TRACE(options);
    restart();
    // Must come after restart, which puts the options back to "000".
    region_values(options);
    listing(work_ + "/list.txt");
    line("TEXT");
    trace("CLOS");
    const std::vector<std::string> lines = read_lines(work_ + "/list.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "PGM1:     TEXT");
    if (std::string(options) == "000") {
      EXPECT_EQ(lines.size(), 1u);
      continue;
    }
    ASSERT_GE(lines.size(), 4u) << "title, current directory, POSI, the request's line";
    EXPECT_EQ(lines[0], "ZKIMSTR:  " + rtrim(pool(333, 42)));
    // Every line before the request's own must carry the module's label, which shows that the
    // whole banner is printed ahead of the first request's text.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 10), "ZKIMSTR:  ");
  }
}

TEST_F(BannerTest, SettingsAreAskedInOrderAndListedWhenTheyHaveAValue) {
  region_values("100");
  setting("$CURDIR", "/work/here");
  // A value that starts with the marker "$" sends the module back to ask for the same key with "$"
  // in front, so IMSCFG ends as real.cfg. The trailing ";" of "dat;" is cut, and a value starting
  // with a blank, as for IMSNET, counts as none and is not listed.
  setting("IMSCFG", "$X");
  setting("$IMSCFG", "real.cfg");
  setting("IMSDAT", "dat;");
  setting("IMSNET", " leading");
  setting("IMSLIB10", "lib10");
  setting("OLDTRACE", "$");
  setting("$OLDTRACE", std::string(256, 'V'));
  setenv("KS_IMSDAT", "envdat;", 1);
  // For the environment the marker leads from KS_FORMAT to S_FORMAT, so the line shows "fmt" and
  // not "$elsewhere". The empty KS_MFSLIB is not listed.
  setenv("KS_FORMAT", "$elsewhere", 1);
  setenv("S_FORMAT", "fmt", 1);
  setenv("KS_MFSLIB", "", 1);
  listing(work_ + "/list.txt");
  file("BTS.LST");
  line("TEXT");
  trace("CLOS");

  std::vector<std::string> keys;
  for (size_t c : calls_of("DBX42SET")) keys.push_back(rtrim(item(c, 0)));
  // GIDETYPE is asked by the first-request set-up, ahead of the banner. The numbered libraries are
  // asked up to 25 even though those before IMSLIB10 have no value, and a "$" key directly follows
  // the key whose value sent the module to it.
  std::vector<std::string> want = {"GIDETYPE", "$CURDIR", "IMSLIB"};
  for (int n = 2; n <= 25; ++n) want.push_back("IMSLIB" + std::to_string(n));
  for (const char* s : {"IMSCFG", "$IMSCFG", "IMSWRK", "IMSDAT", "IMSNET", "IMSFS2", "MFSCPY",
                        "DBDCPY", "PSBCPY", "IMSCPY", "IMSDIR", "IMSTST", "IMS31VAR", "IMSDIAG",
                        "IMSFLAG", "IMSOPT", "IMSNOLBR", "IMSPHASE", "COBDIR", "COBPATH",
                        "OLDTRACE", "$OLDTRACE"}) {
    want.push_back(s);
  }
  EXPECT_EQ(keys, want);
  EXPECT_EQ(item(calls_of("DBX42SET").at(1), 0), "$CURDIR     ") << "keys of 12 characters";

  // The listing shows 70 characters of each line; the record file keeps 80.
  std::vector<std::string> texts;
  for (const std::string& r : read_records("BTS.LST")) {
    // Type 3 and the module's label pick out the banner's lines, leaving the header and the
    // request's own TEXT aside.
    if (r[0] == 3 && r.substr(2, 10) == "ZKIMSTR:  ") texts.push_back(rtrim(r.substr(20)));
  }
  const std::vector<std::string> expected = {
      rtrim(pool(333, 42)),
      pool(375, 18) + "/work/here",
      "IMSLIB10=lib10",
      "IMSCFG=real.cfg",
      "IMSWRK=" + work_ + "/",
      "IMSDAT=dat",
      "OLDTRACE=" + std::string(70, 'V'),
      "KS_IMSDAT=envdat",
      "KS_FORMAT=fmt",
  };
  ASSERT_EQ(texts.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(texts[i], expected[i]) << i;
  EXPECT_EQ(texts.back().substr(0, 5), "POSI=");
  for (const std::string& r : read_records("BTS.LST")) {
    if (r.substr(20, 9) == "OLDTRACE=") {
      // "OLDTRACE=" is 9 characters and 70 of the 256 follow, which makes 79.
      EXPECT_EQ(r.size(), 20u + 79) << "column 80 stays blank";
    }
  }
  const std::vector<size_t> fits = calls_of("DBX42FIT");
  ASSERT_FALSE(fits.empty());
  EXPECT_EQ(item(fits[0], 0), std::string("\x00\x01\x3D\x00", 4)) << "256 and the width 61";
}

TEST_F(BannerTest, ThePosiLineShowsTheRegionValuesWithLeadingZeros) {
  region_values("001");
  unsigned char* r = region();
  // These region fields are stored high byte first, unlike the request's halfwords, so each byte
  // is shifted into place: 1234 in two bytes is 04 D2.
  auto be = [](unsigned char* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
  };
  // Numbers are cut to the digits of their field from the right: 1234 shows as 234 and 2005 as
  // 005, while 65535 fits in six digits as 065535. The text ABC is put together from the character
  // at 628 and the two at 631; the marker and trailing character lie between them.
  be(r + 600, 1234, 2);
  for (int k = 0; k < 7; ++k) r[602 + k] = static_cast<unsigned char>(k + 1);
  be(r + 609, 42, 2);
  be(r + 611, 7, 2);
  r[613] = 9;
  r[628] = 'A';
  std::memcpy(r + 631, "BC", 2);
  be(r + 614, 123, 4);
  be(r + 618, 2005, 2);
  be(r + 620, 65535, 2);
  file("BTS.LST");
  line("TEXT");
  trace("CLOS");
  std::string posi;
  for (const std::string& rec : read_records("BTS.LST")) {
    // The size is tested first so that records too short to hold the text are passed over.
    if (rec.size() > 25 && rec.substr(20, 5) == "POSI=") posi = rec.substr(20);
  }
  EXPECT_EQ(posi,
            "POSI=234 001 002 003 004 005 006 007 000042 000007 009 ABC 0000000123 005 065535");
}

TEST_F(BannerTest, InThreadModeTheBannersWritesTakeTheLockAgainAndFinish) {
  region_values("100");
  region()[26] = 1;
  file("BTS.LST");
  line("TEXT");
  trace("CLOS");
  const std::vector<std::string> records = read_records("BTS.LST");
  ASSERT_GE(records.size(), 5u) << "header, title, directory, POSI, the request's line";
  EXPECT_EQ(records.back().substr(20), "TEXT");
  // The calls are recorded in order and one thread makes them all, so adding 1 for each lock and
  // taking 1 off for each unlock gives the nesting. A lock that the same thread could not take
  // twice would stop the banner at its first write; the end value 0 shows that every lock was
  // released.
  int depth = 0, deepest = 0;
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    const std::string program = zk_record_program(c);
    if (program == "ZKIMSCB_THREAD_LOCK") deepest = std::max(deepest, ++depth);
    if (program == "ZKIMSCB_THREAD_UNLOCK") --depth;
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(deepest, 2) << "the record file's lock inside the set-up's";
}
