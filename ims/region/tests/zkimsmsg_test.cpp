// ZKIMSMSG through the run time: look-ups in the fixture message files (testing/ims/msgfiles)
// read through the real file handler, the checks before a look-up, file failures through the
// scriptable handler put first on the search path, the heap cache, the cancel routine, and
// look-ups from several threads at once.
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cobgen.h"
#include "imsfixture.h"
#include "ims/region/tests/msgtextfix.h"
#include "modules/kitfh.h"

namespace {

namespace fs = std::filesystem;
using imstest::ImsTest;

// The directory comes from the build. The files in it are shared by all the tests, so a test that
// removes a message file works on a copy made by copy().
const std::string kMsgDir = ZK_IMS_MSG_DIR;
// First line of the answers that report an error rather than message text. It is 19 characters
// long and the module pads it to the line length, which is why the tests compare with
// padded(kHead, 80).
const std::string kHead = "ZK0000 IMSRT0000E S";

using msgfix::padded;
using msgfix::trimmed;

// A request and its text area, the area's bytes set to '.' so that untouched lines show.
struct Msg {
  // Layout by offset: 0 function, 4 line length, 6 maximum lines, 8 file name (79 bytes), 87 a
  // class byte, 88 message id (6), 94 return code, 96 file status (2), 98 count of lines, 102 a
  // flag, 103 header (21), which ends the block at 124. The numbers are in the machine's own byte
  // order, so memcpy moves them unchanged.
  unsigned char req[124];
  std::string area;
  uint16_t length;

  Msg(const std::string& file, const char* id, uint16_t line_length = 80, uint16_t max = 10,
      const char* function = "CALL")
      : length(line_length) {
    // The 0xEE fill marks fields the module leaves alone: a count that was not written reads back
    // from lines() as 0xEEEEEEEE.
    std::memset(req, 0xEE, sizeof req);
    std::memcpy(req, function, 4);
    std::memcpy(req + 4, &line_length, 2);
    std::memcpy(req + 6, &max, 2);
    const std::string name = padded(file, 79);
    std::memcpy(req + 8, name.data(), 79);
    std::memcpy(req + 88, padded(id, 6).data(), 6);
    // Eight bytes more than the request allows, so that a write past the last line shows: 3 lines
    // of 80 give 248 bytes. A maximum of 0 still gets one line of room, which leaves something to
    // compare in the test that passes it.
    area.assign(static_cast<size_t>(line_length) * (max ? max : 1) + 8, '.');
  }
  void id(const char* s) { std::memcpy(req + 88, padded(s, 6).data(), 6); }
  uint16_t rc() const {
    uint16_t v;
    std::memcpy(&v, req + 94, 2);
    return v;
  }
  std::string status() const { return std::string(reinterpret_cast<const char*>(req + 96), 2); }
  uint32_t lines() const {
    uint32_t v;
    std::memcpy(&v, req + 98, 4);
    return v;
  }
  std::string line(uint32_t n) const { return area.substr((n - 1) * length, length); }
  // The lines returned, trailing blanks removed.
  std::vector<std::string> text() const {
    std::vector<std::string> out;
    // The bound of 13 is the largest number of lines a request here may ask for (13 of 60). It
    // also ends the loop when the count was not written and still holds 0xEEEEEEEE.
    for (uint32_t n = 1; n <= lines() && n <= 13; ++n) out.push_back(trimmed(line(n)));
    return out;
  }
};

// CALL "ZKIMSMSG" USING request, text area, the values (as 80-byte items).
int32_t lookup(Msg& m, const std::vector<std::string>& values = {}) {
  // The padded copies are all made before an address is taken, because a growing vector may move
  // its strings. They live until the call has returned.
  std::vector<std::string> items;
  for (const std::string& v : values) items.push_back(padded(v, 80));
  // Request and text area are parameters 1 and 2 and the values follow, so two values make a call
  // with four parameters. The module learns the number from the count passed to CBL_CALL.
  std::vector<void*> args = {m.req, m.area.data()};
  for (std::string& v : items) args.push_back(v.data());
  // This is the return code of the call itself, separate from rc() in the request:
  // FillsPlaceholders expects 0 here even for messages whose rc() is 12.
  return CBL_CALL("ZKIMSMSG", 0x80000000u, static_cast<int32_t>(args.size()), nullptr,
                  args.data());
}

// Adds to the base fixture what these tests need to change which modules the run time finds: a
// restart with another search path, a directory with one module in it, and a file handler that
// answers from a script.
class MsgTest : public ImsTest {
 protected:
  // Starts the run time again with path as the search path.
  void restart(const std::string& path) {
    // The order matters: the run time is stopped, the path changed, and then the run time started,
    // so that modules are looked up along the new path. Clearing the record last means that calls
    // counted afterwards belong to the new run. A failed ASSERT leaves this function only; the
    // calling test goes on.
    cobtidy();
    setenv("COBPATH", path.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    zk_record_clear();
  }
  static std::string fixture_path() { return ZK_IMS_MODULE_PATH ":" ZK_IMS_STANDIN_DIR; }

  // A directory holding ZKIMSMSG alone, to put on a search path without ZKIMSSTA.
  std::string alone() {
    // Creating the directory again and overwriting the copy are both harmless, so a test may call
    // this more than once.
    const std::string dir = work_ + "/alone";
    fs::create_directories(dir);
    fs::copy_file(ZK_IMS_MODULE_DIR "/ZKIMSMSG.so", dir + "/ZKIMSMSG.so",
                  fs::copy_options::overwrite_existing);
    return dir;
  }

  // The scriptable handler first on the search path, then rest; its script and record, empty.
  KitFhControl* scripted_handler(const std::string& rest = fixture_path()) {
    // The restart comes first, then the control block is emptied, so each call hands back a
    // handler with no answers queued and a call count of 0. Loops over several cases depend on
    // this.
    restart(std::string(ZK_KIT_FH_DIR) + ":" + rest);
    // Opening the same file the run time loads gives the same loaded library, so the script
    // written through this handle is the one the handler reads. The handle is kept over repeated
    // calls and released in TearDown.
    if (!kitfh_) kitfh_ = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW);
    EXPECT_NE(kitfh_, nullptr) << dlerror();
    // The caller has to test for null with ASSERT_NE, since the EXPECT above does not end the
    // test.
    if (!kitfh_) return nullptr;
    KitFhControl* control = reinterpret_cast<KitFhControlProc>(dlsym(kitfh_, "kitfh_control"))();
    *control = KitFhControl{};
    return control;
  }

  // A copy of the fixture file in the case's directory, to be removed by the case.
  std::string copy(const char* fixture, const char* as) {
    const std::string to = work_ + "/" + as;
    fs::copy_file(kMsgDir + "/" + fixture, to, fs::copy_options::overwrite_existing);
    return to;
  }

  // The base fixture is torn down while the handler is still mapped; the library is let go after
  // that.
  void TearDown() override {
    ImsTest::TearDown();
    if (kitfh_) dlclose(kitfh_);
  }

  void* kitfh_ = nullptr;
};

// Builds one answer for the handler's script. The rest of the answer stays zero, so no record is
// filled in unless record_answer asks for it.
KitFhAnswer status_answer(const char* status, unsigned char open_mode = 0) {
  KitFhAnswer a{};
  a.kind = KitFhAnswer::kStatus;
  std::memcpy(a.status, status, 2);
  a.open_mode = open_mode;
  return a;
}

// A successful read: the text goes at the front of a record of blanks, as in a fixed-length text
// record. The text must fit in the record, for its length is not checked.
KitFhAnswer record_answer(const char* record) {
  KitFhAnswer a = status_answer("00");
  std::memset(a.record, ' ', sizeof a.record);
  std::memcpy(a.record, record, std::strlen(record));
  a.fill_record = true;
  return a;
}

TEST_F(MsgTest, FillsPlaceholders) {
  const std::string file = kMsgDir + "/REGTEST.MSG";
  const std::string a80(80, 'A'), b80(80, 'B');
  struct Case {
    const char* id;
    // lookup() pads each value to 80 bytes, so " AB" arrives with 77 blanks behind it. The same
    // value gives "[]" for XX0002 and "[ AB]" for XX0003: how much of a value appears depends on
    // the placeholder in the message, not on the value alone.
    std::vector<std::string> values;
    uint16_t line_length;
    // A return code of 12 does not mean that nothing came back: XX0007, XX0008, XX0009 and XX0011
    // report 12 and still return their one line, with file status "00".
    uint16_t rc;
    std::string line;
  } cases[] = {
      {"XX0001", {"PSB1    ", "TRAN    "}, 80, 0, "VALUE PSB1 AND TRAN     END"},
      {"XX0002", {" AB"}, 80, 0, "[]"},
      {"XX0003", {" AB"}, 80, 0, "[ AB]"},
      {"XX0004", {"A", "B"}, 80, 0, "[     ]"},
      {"XX0005", {"A", "B"}, 80, 0, "[]"},
      {"XX0006", {"AAAAA", "BBBBB"}, 80, 0, "AAAAA|BBBBB|BBBBB"},
      {"XX0007", {}, 80, 12, "TEXT"},
      {"XX0008", {}, 80, 12, "TEXT"},
      {"XX0009", {"V"}, 80, 12, "TEXT"},
      {"XX0010", {std::string(80, 'V')}, 80, 0, std::string(80, 'V')},
      {"XX0011", {}, 80, 12, std::string(79, 'F')},
      {"XX0012", {a80, b80}, 80, 0, a80},
      {"XX0013", {}, 60, 0, std::string("ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ")},
  };
  for (const Case& c : cases) {
    Msg m(file, c.id, c.line_length, 3);
    EXPECT_EQ(lookup(m, c.values), 0) << c.id;
    EXPECT_EQ(m.rc(), c.rc) << c.id;
    EXPECT_EQ(m.status(), "00") << c.id;
    ASSERT_EQ(m.lines(), 1u) << c.id;
    EXPECT_EQ(m.line(1), padded(c.line, c.line_length)) << c.id;
    // With three lines of 80 allowed the area has 248 bytes, so the 168 after the first line must
    // still be dots.
    EXPECT_EQ(m.area.substr(c.line_length), std::string(m.area.size() - c.line_length, '.'))
        << c.id << ": only the line returned is written";
  }
}

TEST_F(MsgTest, LooksUpTheFirstRunOfAnIdAndKeepsToTheMaximum) {
  const std::string file = kMsgDir + "/REGTEST.MSG";
  const std::string head = trimmed(kHead);
  struct Case {
    const char* id;
    uint16_t rc;
    // When a message has more lines than allowed, the last permitted line is given up to the
    // notice: MX0004 with a maximum of 3 returns two lines of text, then the notice, with code 12.
    // The id "\x01XXXXX" is the byte 1 followed by five X's, six characters in all.
    std::vector<std::string> lines;
  } cases[] = {
      {"MX0004", 12, {"FIRST LINE", "SECOND LINE", "EXCEEDED MAXIMUM NUMBER OF MESSAGE LINES"}},
      {"MX0003", 0, {"ONE", "TWO", "THREE"}},  // the comment and the second run are not lines
      {"NOPE01", 12, {head, "MSG ID: NOPE01 NOT FOUND - CONTACT TECH SUPPORT"}},
      {"      ", 12, {head, "INVALID MESSAGE ID - CONTACT TECHNICAL SUPPORT"}},
      {"\x01XXXXX", 12, {head, "INVALID MESSAGE ID - CONTACT TECHNICAL SUPPORT"}},
  };
  for (const Case& c : cases) {
    Msg m(file, c.id, 80, 3);
    lookup(m);
    EXPECT_EQ(m.rc(), c.rc) << c.id;
    EXPECT_EQ(m.text(), c.lines) << c.id;
  }
  // text() drops trailing blanks, so the raw line is compared here: 47 characters of text and two
  // blanks make up the 49.
  Msg missing(file, "NOPE01", 80, 3);
  lookup(missing);
  EXPECT_EQ(missing.line(2).substr(0, 49), "MSG ID: NOPE01 NOT FOUND - CONTACT TECH SUPPORT  ")
      << "48 characters, the last a blank, then the padding";
}

TEST_F(MsgTest, GivesTheHeaderOnlyToIdsWithDigitsInCharactersThreeToSix) {
  const std::string file = kMsgDir + "/REGTEST.MSG";
  struct Case {
    const char* id;
    char flag;
    char klass;
    // The header is 21 characters and the class byte repeats its tenth, W for IO0013. In SEC001
    // the third character is C, not a digit, so flag, class and header all come back blank.
    std::string header;
  } cases[] = {
      {"IO0013", 'Y', 'W', "HDR0013  W ABC 0001 T"},
      {"SEC001", ' ', ' ', std::string(21, ' ')},
  };
  for (const Case& c : cases) {
    Msg m(file, c.id);
    // Preset to a letter that neither case expects, so that the blank for SEC001 is seen to be
    // written by the module.
    m.req[87] = 'Z';
    lookup(m);
    EXPECT_EQ(m.rc(), 0) << c.id;
    EXPECT_EQ(m.req[102], c.flag) << c.id;
    EXPECT_EQ(m.req[87], c.klass) << c.id;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.req + 103), 21), c.header) << c.id;
  }
  Msg missing(file, "NOPE01");
  missing.req[102] = 'Q';
  lookup(missing);
  EXPECT_EQ(missing.req[102], 'Q') << "no first record: the header fields keep the caller's values";
}

TEST_F(MsgTest, RefusesABadRequestWithoutTouchingTheTextArea) {
  const std::string file = kMsgDir + "/REGTEST.MSG";
  struct Case {
    const char* what;
    const char* function;
    // The line lengths accepted here are 80 and 60. Areas of 880 bytes (11 of 80) and 840 (14 of
    // 60) are refused, while 800 (10 of 80) and 780 (13 of 60) pass.
    uint16_t line_length;
    uint16_t max;
    bool text_area;  // passed as the second parameter
  } cases[] = {
      {"function XXXX", "XXXX", 80, 3, true},
      {"line length 70", "CALL", 70, 3, true},
      {"no lines", "CALL", 80, 0, true},
      {"11 lines of 80", "CALL", 80, 11, true},
      {"14 lines of 60", "CALL", 60, 14, true},
      {"one parameter", "CALL", 80, 3, false},
  };
  for (const Case& c : cases) {
    Msg m(file, "MX0003", c.line_length, c.max, c.function);
    const std::string before = m.area;
    if (c.text_area) {
      lookup(m);
    } else {
      // Called directly because lookup() always passes at least the request and the text area.
      void* args[] = {m.req};
      CBL_CALL("ZKIMSMSG", 0x80000000u, 1, nullptr, args);
    }
    EXPECT_EQ(m.rc(), 12) << c.what;
    EXPECT_EQ(m.status(), "00") << c.what;
    // A refusal sets the return code and the status but leaves the count of lines as the caller
    // had it, so a caller must look at the code before using the count.
    EXPECT_EQ(m.lines(), 0xEEEEEEEEu) << c.what;
    EXPECT_EQ(m.area, before) << c.what;
  }
  Msg thirteen(file, "MX0003", 60, 13);
  lookup(thirteen);
  EXPECT_EQ(thirteen.rc(), 0) << "13 lines of 60 are allowed";
}

TEST_F(MsgTest, ErrorLinesKeepToATextAreaOfOneLine) {
  // The answer for an unknown id has two lines. With room for one, the head is kept, the second
  // line is dropped and the count says 1.
  Msg m(kMsgDir + "/REGTEST.MSG", "NOPE01", 80, 1);
  lookup(m);
  EXPECT_EQ(m.rc(), 12);
  EXPECT_EQ(m.lines(), 1u);
  EXPECT_EQ(m.line(1), padded(kHead, 80));
  EXPECT_EQ(m.area.substr(80), std::string(8, '.')) << "nothing past the one line";
}

class MsgStatusStandIn : public MsgTest {
  std::vector<std::string> system_standins() const override { return {"ZKIMSSTA"}; }
};

TEST_F(MsgStatusStandIn, AFileThatCannotBeOpenedIsAnOpenErrorWhetherOrNotZkimsstaAnswers) {
  const std::string file = work_ + "/NOFILE.MSG";
  // The line has room for the first 13 characters of the file name: 46 characters come before it,
  // so the name ends at 59 and blanks fill the line to 80. The status takes five places, "35" and
  // three blanks, then one more blank.
  const std::string line2 = "OPEN ERROR ON MESSAGES FILE, STATUS=35    DSN=" + file.substr(0, 13);
  auto check = [&](const char* how) {
    Msg m(file, "MX0003");
    lookup(m);
    EXPECT_EQ(m.rc(), 16) << how;
    EXPECT_EQ(m.status(), "35") << how;
    ASSERT_EQ(m.lines(), 2u) << how;
    EXPECT_EQ(m.line(1), padded(kHead, 80)) << how;
    EXPECT_EQ(m.line(2), padded(line2, 80)) << how;
  };
  check("the recording stand-in");
  // Read before the next restart, which clears the record.
  const auto asked = calls_of("ZKIMSSTA");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(item(asked[0], 0), "35");
  EXPECT_EQ(item(asked[0], 2).size(), 40u);

  restart(fixture_path());  // the real ZKIMSSTA, from the modules' directory
  check("the real status-text service");

  // The handler's directory has to be on the path as well, since alone() holds nothing but
  // ZKIMSMSG.
  restart(alone() + ":" ZK_ZKFH_DIR);
  // Proves that the name really leads nowhere on this path. Without this, the last check could
  // pass through a ZKIMSSTA found by accident.
  EXPECT_EQ(_zKfindp("ZKIMSSTA", 0, nullptr, 0x8), reinterpret_cast<void*>(&_zKdonothing));
  check("no ZKIMSSTA");
}

TEST_F(MsgTest, ReadAndCloseFailuresEndTheLookUpWithTheirLines) {
  struct Case {
    const char* what;
    // The answers are used in the order of the handler's calls: open, reads, close. The first two
    // cases script the open and the read, and the third call they expect is the close. The last
    // case needs four: open, a record, end of file (10), close.
    std::vector<KitFhAnswer> script;
    bool with_status_text;  // ZKIMSSTA on the search path
    // In "9\x41" the second byte is a binary number, 0x41 = 65, which the line shows as 9/065.
    const char* status;
    std::string line2;
    size_t calls;  // of the handler: the file is closed after a failed read too
  } cases[] = {
      {"a read answered 30",
       {status_answer("00"), status_answer("30")},
       true, "30", "ERROR READING MESSAGES DATASET.  STATUS = 30   ", 3},
      {"a read answered 9/065, formed without ZKIMSSTA",
       {status_answer("00"), status_answer("9\x41")},
       false, "9\x41", "ERROR READING MESSAGES DATASET.  STATUS = 9/065", 3},
      {"a close answered 30 after a good look-up",
       {status_answer("00"), record_answer("MX0003 HELLO"), status_answer("10"),
        status_answer("30")},
       true, "30", "ERROR CLOSING MESSAGES DATASET.  STATUS = 30   ", 4},
  };
  for (const Case& c : cases) {
    // With alone() as the rest of the path, ZKIMSSTA is not found and ZKIMSMSG has to form the
    // status text itself.
    KitFhControl* fh = c.with_status_text ? scripted_handler() : scripted_handler(alone());
    ASSERT_NE(fh, nullptr);
    for (const KitFhAnswer& a : c.script) fh->script[fh->answers++] = a;
    Msg m("SCRIPTED.MSG", "MX0003");
    lookup(m);
    EXPECT_EQ(m.rc(), 16) << c.what;
    EXPECT_EQ(m.status(), std::string(c.status, 2)) << c.what;
    ASSERT_EQ(m.lines(), 2u) << c.what;
    EXPECT_EQ(m.line(2), padded(c.line2, 80)) << c.what;
    // Fatal on purpose: the next line uses the count as an index into the recorded calls.
    ASSERT_EQ(static_cast<size_t>(fh->count), c.calls) << c.what;
    const KitFhCall& last = fh->calls[c.calls - 1];
    EXPECT_EQ(last.opcode[0], 0xFA) << c.what;
    EXPECT_EQ(last.opcode[1], 0x80) << c.what << ": the file is closed";
  }
}

TEST_F(MsgTest, OpensWithTheBlockItsHandlerExpects) {
  KitFhControl* fh = scripted_handler();
  ASSERT_NE(fh, nullptr);
  fh->script[fh->answers++] = status_answer("00");
  // End of file on the first read makes the file look empty. The look-up then ends normally, and
  // the block recorded at the open can be examined.
  fh->script[fh->answers++] = status_answer("10");
  Msg m("SCRIPTED.MSG", "MX0003");
  lookup(m);
  EXPECT_EQ(m.rc(), 12) << "an empty file: not found";
  ASSERT_GE(fh->count, 1);
  const KitFhCall& open = fh->calls[0];
  EXPECT_EQ(open.opcode[1], 0x00) << "open input";
  const unsigned char* b = open.block;
  struct Field {
    uint32_t offset;
    // Values at fixed offsets of the block as it stood at the open. Bytes 11 and 12 hold 0 and 79,
    // the same 79 as the length of the file name checked below.
    unsigned char value;
  } fields[] = {{4, 0},     {5, 0},     {6, 0x80},  {7, 0x80},  {11, 0},  {12, 79},
                {24, 0},    {25, 0x20}, {33, 0x80}, {38, 0},    {39, 87}, {48, 0},
                {49, 87},   {50, 0},    {51, 87},   {89, 0x01}, {91, 0},  {94, 0x10}};
  for (const Field& f : fields) EXPECT_EQ(b[f.offset], f.value) << "offset " << f.offset;
  // Addresses in the block are 32 bits wide and must be turned into pointers by ow_addr32_get. The
  // name is read after the look-up has returned, so its storage has to outlast the call.
  auto* name = static_cast<const char*>(ow_addr32_get(b + 60));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name, 79), padded("SCRIPTED.MSG", 79));
  EXPECT_NE(ow_addr32_get(b + 56), nullptr) << "the record area";
}

TEST_F(MsgTest, TheCancelRoutineClosesTheFileOnlyWhenTheBlockShowsItOpen) {
  // The close after the look-up is the third handler call in both passes. Where it leaves open
  // mode 1, the cancel routine closes again and the count goes to 4; with 0x80 it stays at 3.
  for (const unsigned char after_close : {0x01, 0x80}) {
    KitFhControl* fh = scripted_handler();
    ASSERT_NE(fh, nullptr);
    // The open leaves open mode 1; the close leaves it as after_close says.
    fh->script[fh->answers++] = status_answer("00", 0x01);
    fh->script[fh->answers++] = status_answer("10");
    fh->script[fh->answers++] = status_answer("00", after_close);
    Msg m("SCRIPTED.MSG", "MX0003");
    lookup(m);
    ASSERT_EQ(fh->count, 3);
    // Cancels the module by name; 8 is the length of "ZKIMSMSG".
    _zKgCE("ZKIMSMSG", 8);
    EXPECT_EQ(fh->count, after_close == 0x01 ? 4 : 3) << int{after_close};
    if (fh->count == 4) {
      EXPECT_EQ(fh->calls[3].opcode[1], 0x80);
    }
  }
}

TEST_F(MsgTest, TheCacheServesLookUpsAfterItsFileIsGone) {
  const std::string a = copy("REGTEST.MSG", "A.MSG");
  const std::vector<std::string> three = {"ONE", "TWO", "THREE"};
  Msg heap(a, "", 80, 10, "HEAP");
  lookup(heap);
  EXPECT_EQ(heap.rc(), 0);
  EXPECT_EQ(heap.lines(), 0xEEEEEEEEu) << "HEAP returns no lines";
  // One look-up goes before the removal, so the test holds whether the file is read at the HEAP
  // request or at the first CALL.
  Msg m(a, "MX0003", 80, 3);
  lookup(m);
  EXPECT_EQ(m.text(), three);
  // With the file gone, a direct read could only end in status 35, so a good answer after this
  // must come from the cache.
  fs::remove(a);
  Msg again(a, "MX0003", 80, 3);
  lookup(again);
  EXPECT_EQ(again.rc(), 0);
  EXPECT_EQ(again.text(), three) << "from the heap";

  Msg rlse(a, "", 80, 10, "RLSE");
  lookup(rlse);
  EXPECT_EQ(rlse.rc(), 0);
  Msg gone(a, "MX0003", 80, 3);
  lookup(gone);
  EXPECT_EQ(gone.rc(), 16) << "released: the file is read again";
  EXPECT_EQ(gone.status(), "35");
}

TEST_F(MsgTest, ANewHeapFileReleasesTheOldAndOtherFilesAreReadDirectly) {
  const std::string a = copy("REGTEST.MSG", "A.MSG");
  const std::string b = copy("OTHER.MSG", "B.MSG");
  // B.MSG and C.MSG have the same text, so the text cannot tell a cached file from one read
  // directly. Removing the file does.
  const std::string c = copy("OTHER.MSG", "C.MSG");
  const std::vector<std::string> from_a = {"ONE", "TWO", "THREE"};
  const std::vector<std::string> from_other = {"FROM THE SECOND FILE"};
  auto look = [](const std::string& file) {
    Msg m(file, "MX0003", 80, 3);
    lookup(m);
    return m;
  };
  auto request = [](const std::string& file, const char* function) {
    Msg m(file, "", 80, 10, function);
    lookup(m);
    return m.rc();
  };
  EXPECT_EQ(request(a, "HEAP"), 0);
  EXPECT_EQ(look(a).text(), from_a);
  EXPECT_EQ(look(c).text(), from_other) << "another file is read directly";
  fs::remove(c);
  EXPECT_EQ(look(c).rc(), 16) << "and was not cached";
  EXPECT_EQ(look(a).text(), from_a) << "the cache is left alone";

  EXPECT_EQ(request(b, "HEAP"), 0);
  EXPECT_EQ(look(b).text(), from_other);
  fs::remove(b);
  EXPECT_EQ(look(b).text(), from_other) << "B is cached";
  // A.MSG was cached earlier, so if its heap had outlived the HEAP for B.MSG this look-up would
  // still find the three lines.
  fs::remove(a);
  const Msg old = look(a);
  EXPECT_EQ(old.rc(), 16) << "A's heap went with the HEAP for B";
  EXPECT_EQ(old.status(), "35");
}

TEST_F(MsgTest, ReleaseWithoutACacheDoesNothing) {
  // No file is named and no HEAP went before, and the release still reports success. As with HEAP,
  // the count and the text area are left untouched.
  Msg m("", "", 80, 10, "RLSE");
  const std::string before = m.area;
  EXPECT_EQ(lookup(m), 0);
  EXPECT_EQ(m.rc(), 0);
  EXPECT_EQ(m.status(), "00");
  EXPECT_EQ(m.lines(), 0xEEEEEEEEu);
  EXPECT_EQ(m.area, before);
}

TEST_F(MsgTest, ACancelRestartsTheModuleWithoutItsHeap) {
  const std::string a = copy("REGTEST.MSG", "A.MSG");
  Msg heap(a, "", 80, 10, "HEAP");
  lookup(heap);
  Msg m(a, "MX0003", 80, 3);
  lookup(m);
  EXPECT_EQ(m.rc(), 0);
  _zKgCE("ZKIMSMSG", 8);
  // Removed after the cancel, so that the next look-up shows whether the heap survived it: 35
  // means that the file was tried again.
  fs::remove(a);
  Msg after(a, "MX0003", 80, 3);
  lookup(after);
  EXPECT_EQ(after.rc(), 16) << "no cache after the cancel";
  EXPECT_EQ(after.status(), "35");
  // The restarted module caches again.
  const std::string b = copy("OTHER.MSG", "B.MSG");
  Msg heap_b(b, "", 80, 10, "HEAP");
  lookup(heap_b);
  Msg first(b, "MX0003", 80, 3);
  lookup(first);
  fs::remove(b);
  Msg second(b, "MX0003", 80, 3);
  lookup(second);
  EXPECT_EQ(second.text(), std::vector<std::string>{"FROM THE SECOND FILE"});
}

TEST_F(MsgTest, RequestsFromSeveralThreadsDoNotMix) {
  const std::string file = kMsgDir + "/REGTEST.MSG";
  const std::string a = copy("REGTEST.MSG", "A.MSG");
  // No CALL is made for A.MSG before the threads start, so threads 1 and 3 may be the first to use
  // the cache, and at the same moment.
  Msg heap(a, "", 80, 10, "HEAP");
  lookup(heap);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other
    // variables are shared by reference and stay valid until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The four threads cover each pairing once: odd ones use the cached copy and even ones
        // read the fixture directly, while 0 and 1 ask for MX0003 and 2 and 3 for XX0006. An
        // answer that slipped into another request would show as the wrong text.
        Msg m(t % 2 ? a : file, t < 2 ? "MX0003" : "XX0006", 80, 3);
        lookup(m, {"AAAAA", "BBBBB"});
        const std::vector<std::string> want =
            t < 2 ? std::vector<std::string>{"ONE", "TWO", "THREE"}
                  : std::vector<std::string>{"AAAAA|BBBBB|BBBBB"};
        if (m.rc() != 0 || m.text() != want) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
