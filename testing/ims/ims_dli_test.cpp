// The DL/I call's outside modules in the IMS test kit: the literal module and its recording
// variant, the DL/I processor's bounded answers, the control-block table, the data-capture
// recorder, the fake application programs as the run time tells them apart, and the program
// libraries.
#include "imsfixture.h"
#include "imspsb.h"
#include "ims/interfaces/dbx42lit.h"

namespace {

using imstest::Aib;
using imstest::call_counted;
using imstest::DliArea;
using imstest::ImsTest;
using imstest::LowBlock;
using imstest::Psb;

// The fill value that marks a byte as untouched. A module that stored this very value would go
// unnoticed, so the expected answers here are text or small numbers.
constexpr unsigned char kGuard = 0xEE;

// A low block of width bytes and a guard behind them, all kGuard.
struct Guarded {
  // The initialisers run in the order the members are declared. In size(width + guard), width is
  // the parameter, while block(size) reads the member, so size must stay declared before block.
  explicit Guarded(size_t width, size_t guard = 16)
      : width(width), size(width + guard), block(size) {
    std::memset(block.get(), kGuard, size);
  }
  unsigned char* get() const { return block.get(); }
  // Checks the bytes from width up to size. For an answer of width 0 this is the whole block, so
  // any changed byte fails.
  bool guard_intact() const {
    for (size_t i = width; i < size; ++i) {
      if (block.get()[i] != kGuard) return false;
    }
    return true;
  }
  // Counts the bytes within width that no longer hold kGuard. A result equal to width means the
  // whole answer was filled; 0 means nothing visible was stored. Writes behind width do not count
  // here; guard_intact finds those.
  size_t written() const {
    size_t n = 0;
    for (size_t i = 0; i < width; ++i) n += block.get()[i] != kGuard;
    return n;
  }
  size_t width;
  size_t size;
  LowBlock block;
};

std::string text(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Reads the first four bytes in native order, as the probe recorded them. A shorter string leaves
// the remaining bytes of the result zero, and an empty one gives 0.
uint32_t native32(const std::string& s) {
  uint32_t v = 0;
  std::memcpy(&v, s.data(), s.size() < 4 ? s.size() : 4);
  return v;
}

// ---- DBX42LIT -------------------------------------------------------------------------------

TEST_F(ImsTest, LiteralModuleWritesExactlyEachKeysWidthAndTheSameAfterACancel) {
  // The last two keys expect no answer: one is a known key in lower case, the other is unknown.
  // With width 0 the count of written bytes is 0 in any event, so the guard check is what tests
  // them.
  struct Case {
    const char* key;
    size_t width;
  } cases[] = {{"AIBTDLI   ", 40}, {"ZKIMSEXD  ", 20}, {"ZKIMSWND  ", 537},
               {"FMTGENS   ", 360}, {"zkimsexd", 0}, {"NOSUCHKEY ", 0}};
  std::string first[std::size(cases)];
  // Round 0 stores each answer, so its comparison with first[i] holds trivially. The comparison
  // counts in round 1, after cobcancel has ended round 0 and the module has to build its answers
  // afresh.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      char key[11] = {};
      // Blanks fill the ten key characters and the eleventh byte stays zero. The eight-character
      // "zkimsexd" is therefore passed with two trailing blanks, like the other keys.
      std::memset(key, ' ', 10);
      std::memcpy(key, c.key, std::strlen(c.key));
      Guarded answer(c.width, 64);
      EXPECT_EQ(call_counted("DBX42LIT", {key, answer.get()}), 0) << c.key;
      EXPECT_TRUE(answer.guard_intact()) << c.key;
      EXPECT_EQ(answer.written(), c.width) << c.key << ": every byte of the answer is text";
      const std::string got = text(answer.get(), c.width);
      if (round == 0) first[i] = got;
      EXPECT_EQ(got, first[i]) << c.key << " after a CANCEL";
    }
    cobcancel("DBX42LIT");
  }
  // The separator of the trace lines, characters 25-39, and the space at 40.
  EXPECT_EQ(first[0][39], ' ');
  // Character positions count from 1 and string offsets from 0, so characters 25-39 are the 15
  // bytes from offset 24, and character 40 is offset 39.
  EXPECT_NE(first[0].substr(24, 15).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(zk_record_calls(), 0u) << "the module records nothing";
}

TEST_F(ImsTest, LiteralModuleGivesTheGeneratorsTextsAtTheirPositions) {
  using T = dbx42lit::GeneratorTexts;
  char key[] = "FMTGENS   ";
  Guarded answer(T::kSize, 64);
  EXPECT_EQ(call_counted("DBX42LIT", {key, answer.get()}), 0);
  EXPECT_TRUE(answer.guard_intact()) << "exactly 360 characters";
  std::string got = text(answer.get(), T::kSize);
  EXPECT_EQ(got.substr(0, 11), "Generation ");
  // The position constants count from 1, hence the - 1 for substr.
  EXPECT_EQ(got.substr(T::kStartAt - 1, T::kStartWidth), T::kStart);
  EXPECT_EQ(got.substr(T::kFormatAt - 1, T::kFormatWidth), T::kFormat);
  // Blanks out what was just checked: the first 11 characters, then 22 + 28 = 50 characters from
  // offset 161, that is offsets 161-210. The rest must already be blank for the final comparison
  // to hold, so stray text anywhere else fails the test.
  got.replace(0, 11, 11, ' ');
  got.replace(161, 22 + 28, 22 + 28, ' ');
  EXPECT_EQ(got, std::string(T::kSize, ' ')) << "blank elsewhere";
}

// Naming DBX42LIT here selects the variant that records its calls. It has no texts of its own,
// unlike the module in the tests above, which answers by itself and records nothing.
class RecordingLiteralTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"DBX42LIT"}; }
};

TEST_F(RecordingLiteralTest, AnswersOnlyWhatAScriptGivesWithinTheKeysWidth) {
  char key[] = "AIBTDLI   ";
  Guarded answer(40);
  EXPECT_EQ(call_counted("DBX42LIT", {key, answer.get()}), 0);
  EXPECT_EQ(answer.written(), 0u) << "unscripted, nothing";
  ims_script("DBX42LIT", key, 0);
  // Eight bytes from offset 36 would end at 44, but the key's answer is 40 wide, so just "ABCD"
  // may arrive and "EFGH" must be dropped.
  ims_script_bytes("DBX42LIT", key, 1, 36, "ABCDEFGH", 8);
  EXPECT_EQ(call_counted("DBX42LIT", {key, answer.get()}), 0);
  EXPECT_EQ(text(answer.get() + 36, 4), "ABCD");
  EXPECT_TRUE(answer.guard_intact());
  const auto log = calls_of("DBX42LIT");
  // The unscripted call is recorded too, hence two records; log[0] is that first call.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(item(log[0], 0), "AIBTDLI   ");
  EXPECT_EQ(item(log[0], 1).size(), 40u);
}

// ---- COBOLDLI -------------------------------------------------------------------------------

TEST_F(ImsTest, DliProcessorScriptedForGuWritesOnlyWithinTheItemsItReceived) {
  const uint32_t offered = 16;
  Aib aib("DBPCB1  ", offered);
  DliArea dli(&aib);
  // The count leaves out the DL/I area itself: function, PCB, I/O area and one SSA make 4, while
  // the record below holds 5 items.
  dli.count(4);
  char function[] = "GU  ";
  Guarded pcb(imstest::kPcbSize);
  Guarded io(offered, 32);
  char ssa[] = "ROOTSEG  ";
  ims_script("COBOLDLI", "GU  ", 0);
  ims_script_bytes("COBOLDLI", "GU  ", 2, 10, "GE", 2);
  // Starts two bytes before the PCB's end at 550, so two of the four X characters are stored and
  // two are cut off.
  ims_script_bytes("COBOLDLI", "GU  ", 2, 548, "XXXX", 4);
  ims_script_bytes("COBOLDLI", "GU  ", 3, 0, "ROOT-0001-DATA-ABCDEFGHIJ", 25);
  // The used length is a big-endian fullword, which be32 reads back below; the capture indicator
  // is a native halfword, so its value 3 is found in the lower byte.
  const unsigned char used[4] = {0, 0, 0, 25};
  ims_script_bytes("COBOLDLI", "GU  ", 0, imstest::kDliOutputUsed, used, 4);
  const unsigned short three = 3;
  ims_script_bytes("COBOLDLI", "GU  ", 0, imstest::kDliCaptureIndicator, &three, 2);
  ims_script_bytes("COBOLDLI", "GU  ", 0, 312, "ZZ", 2);  // the area's last byte, then past it
  EXPECT_EQ(call_counted("COBOLDLI", {dli.at(), function, pcb.get(), io.get(), ssa}), 0);

  EXPECT_EQ(text(pcb.get() + 10, 2), "GE");
  EXPECT_EQ(text(pcb.get() + 548, 2), "XX");
  EXPECT_TRUE(pcb.guard_intact()) << "nothing past the PCB's 550 bytes";
  EXPECT_EQ(text(io.get(), offered), "ROOT-0001-DATA-A");
  EXPECT_TRUE(io.guard_intact()) << "nothing past the output area the AIB offers";
  EXPECT_EQ(Aib::be32(dli.get() + 10 + 48), 25u);
  EXPECT_EQ(dli.get()[8], 3);
  // Offset 312 of item 0 is byte 316 of the buffer, because at() points 4 bytes behind get().
  EXPECT_EQ(dli.get()[316], 'Z');

  const auto log = calls_of("COBOLDLI");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(zk_record_items(log[0]), 5u);
  EXPECT_EQ(item(log[0], 1), "GU  ");
  EXPECT_EQ(item(log[0], 3).size(), offered);
  EXPECT_EQ(item(log[0], 4), "ROOTSEG  ") << "an unqualified SSA: its name and a blank";
}

TEST_F(ImsTest, DliProcessorLogsAllNineteenItemsOfADliCall) {
  Aib aib("DBPCB1  ", 8);
  DliArea dli(&aib);
  // Function, PCB, I/O area and 15 SSAs make 18; with the area in front, 19 items are passed and
  // must all be logged.
  dli.count(18);
  char function[] = "GN  ";
  LowBlock pcb(imstest::kPcbSize);
  char io[8] = {};
  char ssas[15][32];
  std::vector<void*> items = {dli.at(), function, pcb.get(), io};
  for (int k = 0; k < 15; ++k) {
    std::snprintf(ssas[k], sizeof ssas[k], "SEG%05d(KEY     =%02d)", k, k);
    items.push_back(ssas[k]);
  }
  ASSERT_EQ(items.size(), 19u);
  EXPECT_EQ(call_counted("COBOLDLI", 19, items.data()), 0);
  ASSERT_EQ(zk_record_calls(), 1u);
  ASSERT_EQ(zk_record_items(0), 19u);
  // The expected value is the SSA's text without its terminator, so the logged width must end at
  // the closing parenthesis and not cover the 32-byte buffer.
  for (int k = 0; k < 15; ++k) EXPECT_EQ(item(0, 4 + k), ssas[k]) << "SSA " << k + 1;
}

TEST_F(ImsTest, DliProcessorRequestsAndReportsKeepToTheirWidths) {
  // These requests pass a halfword of X'FFFF' where a DL/I call passes its area. It is logged as
  // two bytes, not at the area's width.
  unsigned short control = 0xFFFF;
  struct Case {
    const char* word;
    size_t width;     // of the third item
    const char* unscripted;  // its first bytes, unscripted ("" writes nothing)
  } cases[] = {{"GHLP", 400, "     "}, {"GARS", 17, "     "}, {"ABND", 4, ""}, {"STAX", 0, ""}};
  for (const Case& c : cases) {
    // Clearing the log for each case makes items of call 0 belong to this case's unscripted call;
    // the scripted call is the second record.
    zk_record_clear();
    char word[5];
    std::memcpy(word, c.word, 5);
    Guarded answer(c.width);
    EXPECT_EQ(call_counted("COBOLDLI", {&control, word, answer.get()}), 0);
    EXPECT_TRUE(answer.guard_intact()) << c.word;
    EXPECT_EQ(text(answer.get(), std::strlen(c.unscripted)), c.unscripted) << c.word;
    ims_script("COBOLDLI", c.word, 0);
    // 500 bytes exceed every width in the table, so each answer must be filled completely and cut
    // at its end: at 400, 17, 4 and 0 bytes.
    ims_script_bytes("COBOLDLI", c.word, 2, 0, std::string(500, 'H').data(), 500);
    EXPECT_EQ(call_counted("COBOLDLI", {&control, word, answer.get()}), 0);
    EXPECT_TRUE(answer.guard_intact()) << c.word << " scripted";
    EXPECT_EQ(answer.written(), c.width) << c.word << " scripted";
    ASSERT_EQ(zk_record_calls(), 2u) << c.word;
    EXPECT_EQ(item(0, 0), "\xFF\xFF");
    EXPECT_EQ(item(0, 1), c.word);
  }
  // The wrong-count report carries the status table, where a script may write a version at 13.
  DliArea dli;
  // The count's hexadecimal digits are the request word under which the script is filed: 0x0106 is
  // scripted as "0106".
  dli.count(0x0106);
  Guarded table(616);
  ims_script("COBOLDLI", "0106", 0);
  ims_script_bytes("COBOLDLI", "0106", 1, 13, "\x02", 1);
  EXPECT_EQ(call_counted("COBOLDLI", {dli.at(), table.get()}), 0);
  EXPECT_EQ(table.get()[13], 2);
  EXPECT_EQ(table.written(), 1u);
  EXPECT_TRUE(table.guard_intact());
}

// ---- ACBTABLE and ZKIMSDCX -------------------------------------------------------------------

TEST_F(ImsTest, ControlBlockTableAnswersNoPsbUntilAFixtureGivesOne) {
  char pcb3[] = "PCB3";
  char opa_word[] = "OPA ";
  unsigned char work[227];
  std::memset(work, 0xEE, sizeof work);
  EXPECT_EQ(call_counted("ACBTABLE", {pcb3, work}), 0);
  // The answer is a 4-byte address cell at the start of the work area. It is set to null, and the
  // untouched byte behind it shows that no more than the cell was written.
  EXPECT_EQ(ow_addr32_get(work), nullptr) << "no PSB block by default";
  EXPECT_EQ(work[4], 0xEE);

  Psb psb("PROGA   ", "PSBA    ", "BMP ", {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}});
  // The table answers with this block from here on; the same request gave null before.
  psb.answer();
  imstest::Opa opa;
  opa.answer();
  EXPECT_EQ(call_counted("ACBTABLE", {pcb3, work}), 0);
  auto* block = static_cast<unsigned char*>(ow_addr32_get(work));
  ASSERT_EQ(block, psb.block());
  // The PCB entries start at offset 40 and are 16 bytes apart, so the second is at 56, with its
  // name at 56-63 and its address cell at 64. The fixture numbers PCBs from 1, so this entry must
  // lead to pcb(2).
  EXPECT_EQ(text(block + 40 + 16, 8), "DBPCB1  ");
  EXPECT_EQ(ow_addr32_get(block + 40 + 16 + 8), psb.pcb(2));
  EXPECT_EQ(text(psb.pcb(2) + 10, 2), "  ");
  unsigned char cell[4] = {};
  EXPECT_EQ(call_counted("ACBTABLE", {opa_word, cell}), 0);
  EXPECT_EQ(ow_addr32_get(cell), opa.slot(1));
  EXPECT_TRUE(ow_low_owns(opa.slot(97), imstest::kPcbSize));
}

// Naming ZKIMSDCX here puts the recorder in place for these tests.
class CaptureTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"ZKIMSDCX"}; }
};

// The request's first two bytes hold its kind in native order, and the kind decides how much is
// logged. The buffer of 32 bytes is longer than the largest width, 19, so the logged size comes
// from the kind; kind 99 is logged as its two bytes alone.
TEST_F(CaptureTest, RecordsEachRequestAtItsKindsWidthAndAnswersNothing) {
  struct Case {
    uint16_t kind;
    size_t width;
  } cases[] = {{50, 18}, {42, 16}, {21, 19}, {99, 2}};
  for (const Case& c : cases) {
    zk_record_clear();
    unsigned char request[32];
    std::memset(request, 0, sizeof request);
    std::memcpy(request, &c.kind, 2);
    std::memcpy(request + 8, "AIBTDLI   ", 10);
    unsigned char before[32];
    std::memcpy(before, request, sizeof request);
    EXPECT_EQ(call_counted("ZKIMSDCX", {request}), 0);
    // The request must come back byte for byte as it was sent.
    EXPECT_EQ(std::memcmp(before, request, sizeof request), 0) << c.kind;
    ASSERT_EQ(zk_record_calls(), 1u);
    EXPECT_EQ(item(0, 0).size(), c.width) << c.kind;
  }
}

// ---- Fake application programs and libraries ---------------------------------------------------

TEST_F(ImsTest, FakeProgramsAreToldApartThroughTheProgramInformation) {
  // Each program called below goes on to call IMSPROBE, which then sees that program as its caller
  // and records its attributes.
  ims_setting_put("IMSAPP", "CALL", "IMSPROBE", 8);
  // The first four rows split the mask 0x80000007 between set and clear, so bits 0-2 and 31 are
  // all checked. IMSAPPM, for example, must show bit 0 and none of 0x80000006. For IMSAPPH bit 31
  // alone is required.
  struct Case {
    const char* program;
    uint32_t set;    // attribute bits the probe sees on its caller
    uint32_t clear;  // and bits it does not
  } cases[] = {
      {"IMSAPP2", 0, 0x80000007u},
      {"IMSAPPM", 0x01, 0x80000006u},
      {"IMSAPPA", 0x02, 0x80000005u},
      {"IMSAPPE", 0x04, 0x80000003u},
      {"IMSAPPH", 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    zk_record_clear();
    unsigned char pcb[4] = {};
    EXPECT_EQ(call_counted(c.program, {pcb}), 0) << c.program;
    const auto probe = calls_of("IMSPROBE");
    ASSERT_EQ(probe.size(), 1u) << c.program;
    EXPECT_EQ(native32(item(probe[0], 0)), 0u) << c.program;
    EXPECT_EQ(native32(item(probe[0], 1)), 0u) << c.program;
    const uint32_t attributes = native32(item(probe[0], 2));
    EXPECT_EQ(attributes & c.set, c.set) << c.program << std::hex << " " << attributes;
    EXPECT_EQ(attributes & c.clear, 0u) << c.program << std::hex << " " << attributes;
    const auto app = calls_of(c.program);
    ASSERT_EQ(app.size(), 1u) << c.program;
    // The record holds the parameter's address, not the four bytes it points to, so the expected
    // item is the pointer's own bytes.
    void* received = pcb;
    EXPECT_EQ(item(app[0], 0), std::string(reinterpret_cast<char*>(&received), sizeof received))
        << c.program << " records the address it received";
  }
}

TEST_F(ImsTest, AProgramWithDlitcblIsEnteredByEitherNameAndAPlainEntryRecordsItsWords) {
  Psb psb("IMSAPP1 ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}});
  void* list[] = {psb.pcb(1), psb.pcb(2)};
  ASSERT_EQ(call_counted("IMSAPP1", 2, list), 0);
  ASSERT_EQ(call_counted("DLITCBL", 2, list), 0);
  ASSERT_EQ(call_counted("IMSAPPC", 2, list), 0);
  const char* entries[] = {"IMSAPP1", "DLITCBL", "IMSAPPC"};
  for (const char* entry : entries) {
    const auto log = calls_of(entry);
    ASSERT_EQ(log.size(), 1u) << entry;
    ASSERT_GE(zk_record_items(log[0]), 2u) << entry;
    // The COBOL entries record the two parameters passed; the plain entry records six words
    // whatever was passed. The loop below compares the first two, as the other four have no
    // defined value.
    EXPECT_EQ(zk_record_items(log[0]), std::strcmp(entry, "IMSAPPC") == 0 ? 6u : 2u) << entry;
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(item(log[0], k), std::string(reinterpret_cast<char*>(&list[k]), sizeof list[k]))
          << entry << " item " << k;
    }
  }
}

TEST_F(ImsTest, ACallOfAnImsLibrarysNameRunsItsMember) {
  // Each library's member adds a different number to the word, so the result tells which one ran:
  // from 40, UTILS.LBR gives 41, WKIMS.LBR 42 and ZKRMTIMS.LBR 43.
  struct Case {
    const char* library;
    int32_t added;
  } cases[] = {{"UTILS.LBR", 1}, {"WKIMS.LBR", 2}, {"ZKRMTIMS.LBR", 3}};
  for (const Case& c : cases) {
    int32_t word = 40;
    void* items[] = {&word};
    EXPECT_EQ(cobcall(c.library, 1, items), 0) << c.library;
    EXPECT_EQ(word, 40 + c.added) << c.library;
  }
}

}  // namespace
