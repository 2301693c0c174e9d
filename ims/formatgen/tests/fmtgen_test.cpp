// FMTGEN through the run time with the real support modules, ZKIMSMSG and ZKIMSSTA on small
// source files, its record read back from a virtual heap the test opens as the driver does; and
// with the recording variants where a case needs an answer the real modules never give.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "cobheap.h"
#include "imsfixture.h"
#include "ims/formatgen/mfslayout.h"

namespace {

using namespace mfs;
using imstest::ImsTest;

// Makes a field of exactly n characters: longer text is cut, shorter text is filled with blanks on
// the right, never with NULs.
std::string pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// FLDA is named by the output message, but FMT1 defines no device field of that name. A complete
// run over this member therefore gives warning MFSW16 and return code 4, not 0, and still writes
// its record.
const char kMember[] =
    "MSGO     MSG   TYPE=OUTPUT\n"
    "         SEG\n"
    "         MFLD  FLDA,LTH=5\n"
    "         MSGEND\n"
    "FMT1     FMT\n"
    "         FMTEND\n";

// Owns a virtual heap from SetUp to TearDown and the control block gen_ that FMTGEN updates in
// place. Heap offset and record count stay in gen_ between runs, so a second run in one test
// continues where the first ended.
class FmtgenTest : public ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    setenv("dd_ZKS370_MSG", ZK_IMS_MODULE_DIR "/ZKS370.MSG", 1);
    ASSERT_EQ(0, CBL_OPEN_VFILE(&handle_, heap_status_));
    // Character fields start as blanks, so the numeric fields below must each be set afterwards:
    // two blanks left in a 16-bit field would read as 0x2020. The order matters, since the memset
    // would wipe whatever was set before it.
    std::memset(gen_, ' ', sizeof gen_);
    std::memcpy(gen_ + kGenMember, "MEMBER1 ", 8);
    put_le16(gen_ + kGenPageLength, 0);
    std::memset(gen_ + kGenCode, 0, 5);
    gen_[kGenModel] = '2';
    // Progress reached equals the limit, so the percentage has nowhere to go during these short
    // members.
    put_le16(gen_ + kGenProgressReached, 20);
    put_le16(gen_ + kGenProgressLimit, 20);
    list_ = work_ + "/member1.lst";
    std::memcpy(gen_ + kGenListingName, list_.data(), list_.size());
    put_le16(gen_ + kGenHeapHandle, handle_);
    put_le32(gen_ + kGenHeapOffset, 0);
    // The record count is big-endian, unlike the little-endian handle and offset beside it; tests
    // must read it with get_be16.
    put_be16(gen_ + kGenRecordCount, 0);
    std::memset(options_, ' ', sizeof options_);
  }
  void TearDown() override {
    CBL_CLOSE_VFILE(handle_);
    unsetenv("dd_ZKS370_MSG");
    ImsTest::TearDown();
  }

  // One call of FMTGEN over the source text given (none: a name that does not exist); what it
  // showed on standard output in shown_.
  int32_t run(const char* source) {
    std::string path = work_ + "/member1.mfs";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before FMTGEN opens it.
    if (source) std::ofstream(path, std::ios::binary) << source;
    // The name is passed as 79 characters without a terminator; a work directory path too long for
    // that would be cut and name another file.
    std::string name = pad(source ? path : work_ + "/missing.mfs", kFmtName);
    // The report is cleared for each run, so status and severity checked afterwards come from that
    // run. gen_ and options_ are left alone on purpose: tests preset them and look at what carries
    // over.
    std::memset(report_, 0, sizeof report_);
    unsigned char unused[4] = {};
    unsigned char tables[1] = {0};
    testing::internal::CaptureStdout();
    const int32_t rc = call("FMTGEN", {name.data(), gen_, unused, options_, report_, tables});
    shown_ = testing::internal::GetCapturedStdout();
    return rc;
  }

  // Reads length bytes of the heap at offset. A failed read is recorded as a test failure without
  // stopping the test, and the caller still gets a string of the full length.
  std::string heap(uint32_t offset, uint32_t length) {
    std::string out(length, '\0');
    EXPECT_EQ(0, CBL_READ_VFILE(handle_, offset, length, out.data()));
    return out;
  }

  static constexpr size_t kFmtName = 79;
  uint16_t handle_ = 0;
  char heap_status_[2] = {};  // stays bound to the heap: every transfer sets it
  unsigned char gen_[kGenSize];
  unsigned char options_[kOptEntrySize * kOptMaxEntries];
  unsigned char report_[kRepSize];
  std::string list_;
  std::string shown_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(FmtgenTest, MemberBecomesOneRecordAndTheNextFollowsIt) {
  EXPECT_EQ(4, run(kMember));
  EXPECT_TRUE(has(shown_, "MFSW16")) << shown_;
  EXPECT_TRUE(has(shown_, "FLDA")) << shown_;
  const uint32_t end = get_le32(gen_ + kGenHeapOffset);
  // Header of 8 bytes plus the areas: 8 + 38 + 0 + 132 + 387 = 565. Area 2 is empty because the
  // member has no input message.
  EXPECT_EQ(8u + 38 + 132 + 387, end);
  // The header holds the four area lengths as big-endian pairs: 0x0026 = 38, 0, 0x0084 = 132,
  // 0x0183 = 387. The explicit length 8 is needed because the literal contains NUL bytes.
  EXPECT_EQ(std::string("\x00\x26\x00\x00\x00\x84\x01\x83", 8), heap(0, 8));
  EXPECT_EQ("MEMBER1 ", heap(8 + 38, 8));
  EXPECT_EQ(1, get_be16(gen_ + kGenRecordCount));
  // The listing got the message.
  std::stringstream listing;
  listing << std::ifstream(list_).rdbuf();
  EXPECT_TRUE(has(listing.str(), "MFSW16")) << listing.str();

  EXPECT_EQ(4, run(kMember));
  EXPECT_EQ(2 * end, get_le32(gen_ + kGenHeapOffset));
  EXPECT_EQ(2, get_be16(gen_ + kGenRecordCount));
  // The second record must start at 565 and match the first byte for byte, so nothing of the first
  // run may leak into it.
  EXPECT_EQ(heap(0, end), heap(end, end));
}

// A format with keys, a cursor fed to MFSCURS by the real statement parser, a literal and a
// named device field, and a field that abuts the one before it.
TEST_F(FmtgenTest, FormatStatementsThroughTheSupportModules) {
  // FLDA covers columns 2 to 6 of row 3, and the literal at column 7 follows with no column
  // between them. The empty third operand of PFK leaves key 2 undefined.
  const char source[] =
      "MSGI     MSG   TYPE=INPUT\n"
      "         SEG\n"
      "         MFLD  PFKIN,LTH=1\n"
      "         MFLD  (FLDA,'AB'),LTH=4,FILL=C'*'\n"
      "         MSGEND\n"
      "MSGO     MSG   TYPE=OUTPUT,NXT=MSGI\n"
      "         SEG\n"
      "         MFLD  FLDA,LTH=5\n"
      "         MSGEND\n"
      "FMT1     FMT\n"
      "         DEV   PFK=(PFKIN,'ONE',,NEXTMSG),DSCA=X'00C0'\n"
      "PAGE1    DPAGE CURSOR=((3,10,FLDA))\n"
      "         DFLD  'TITLE',POS=(1,2)\n"
      "FLDA     DFLD  POS=(3,2),LTH=5\n"
      "         DFLD  'X',POS=(3,7)\n"
      "         FMTEND\n";
  EXPECT_EQ(4, run(source));
  EXPECT_TRUE(has(shown_, "MFS834")) << shown_;
  // The string from heap() lives only until the end of this statement, so the lengths are kept in
  // l and no pointer into it is.
  const RecordLengths l = get_header(reinterpret_cast<const uint8_t*>(heap(0, 8).data()));
  const std::string a2 = heap(8 + l.l1, l.l2);
  const std::string a3 = heap(8 + l.l1 + l.l2, l.l3);
  const std::string a4 = heap(8 + l.l1 + l.l2 + l.l3, l.l4);
  auto le = [](const std::string& s, size_t at) {
    return get_le16(reinterpret_cast<const uint8_t*>(s.data() + at));
  };
  // Records: the PFK field, the cursor, FLDA.
  const uint32_t n = le(a4, kA4DfldCount);
  ASSERT_EQ(3u, n);
  EXPECT_EQ('1', a3[kA3Pfk]);
  EXPECT_EQ(3, a3[kA3PfkWidth]);
  EXPECT_EQ(1, le(a3, kA3PfkDfld));
  EXPECT_EQ('C', a3[kA3Dsca]);
  EXPECT_EQ("PAGE1   ", a4.substr(kA4DpageLabel, 8));
  const std::string data = a4.substr(kA4FixedSize);
  // With n = 3 the offset is 4 * 3 + 4 = 16, and the TITLE entry checked below begins 10 bytes
  // later, at 26.
  const size_t lits = 4 * n + 4;
  EXPECT_EQ(std::string("\x05\x01\x02\x01\x02TITLE", 10), data.substr(lits + 10, 10));
  const size_t dflds = lits + le(a4, kA4DevLitLength);
  // Device field records are addressed by their number from 1: the cursor is number 2 and FLDA
  // number 3, each that many record lengths behind dflds.
  const std::string cursor = data.substr(dflds + 2 * kDfldRecord, kDfldRecord);
  EXPECT_EQ(std::string("\x03\x0a", 2), cursor.substr(0, 2));
  EXPECT_EQ(1, cursor[kDfKind]);
  const std::string field = data.substr(dflds + 3 * kDfldRecord, kDfldRecord);
  EXPECT_EQ(std::string("\x03\x02\x05", 3), field.substr(0, 3));
  EXPECT_EQ(2, le(field, kDfOutEntry));
  EXPECT_EQ(3, le(field, kDfInEntry));
  // The fill character comes from the input MFLD that names FLDA, not from the DFLD itself.
  EXPECT_EQ('*', field[kDfFill]);
  // The PFK table: "ONE", slot 2 untouched, NEXTMSG in slot 3.
  const size_t pfk = dflds + le(a4, kA4DfldLength);
  // Three slots of 3 bytes, the width checked above. Unused bytes are 0xFF, so NEXTMSG shows as
  // 0x03 followed by two of them.
  EXPECT_EQ(std::string("ONE\xFF\xFF\xFF\x03\xFF\xFF", 9), data.substr(pfk, 9));
  // FLDA's input field is bound to its record, PFKIN to the PFK record.
  EXPECT_EQ(1, get_be16(reinterpret_cast<const uint8_t*>(a2.data()) + a2_entry(2) + kA2Dfld));
  EXPECT_EQ(3, get_be16(reinterpret_cast<const uint8_t*>(a2.data()) + a2_entry(3) + kA2Dfld));
}

TEST_F(FmtgenTest, SourceThatCannotBeOpened) {
  EXPECT_EQ(12, run(nullptr));
  EXPECT_TRUE(has(shown_, "MFSU01")) << shown_;
  EXPECT_TRUE(has(shown_, "35")) << shown_;
  EXPECT_TRUE(has(shown_, "Generation MEMBER1 - FAILED  RC=12")) << shown_;
  EXPECT_EQ("35", std::string(reinterpret_cast<char*>(report_) + kRepStatus, 2));
  EXPECT_EQ(12, get_le16(report_ + kRepSeverity));
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
}

TEST_F(FmtgenTest, LineBeyondColumn142IsRefusedWithItsNumber) {
  std::string source = kMember;
  const size_t at = source.find("         MSGEND");
  const auto line = 1 + std::count(source.begin(), source.begin() + static_cast<long>(at), '\n');
  source.insert(at, std::string(150, 'A') + "\n");
  EXPECT_EQ(12, run(source.c_str()));
  EXPECT_TRUE(has(shown_, "MFSU02 line " + std::to_string(line) +
                              ": Line longer than 142 characters: not read"))
      << shown_;
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
}

TEST_F(FmtgenTest, PrinterModeWritesNoRecord) {
  std::memcpy(gen_ + kGenSpecialField, "1PRINTER", 8);
  EXPECT_EQ(12, run(kMember));
  EXPECT_TRUE(has(shown_, "No support for printers yet.")) << shown_;
  EXPECT_EQ(pad("", 8), std::string(reinterpret_cast<char*>(gen_) + kGenSpecialField, 8));
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
}

TEST_F(FmtgenTest, WriteToAHeapNotOpen) {
  put_le16(gen_ + kGenHeapHandle, static_cast<uint16_t>(handle_ + 100));
  // A starting offset other than 0 shows that the failed write leaves the value alone and does not
  // reset it.
  put_le32(gen_ + kGenHeapOffset, 40);
  EXPECT_EQ(12, run(kMember));
  EXPECT_TRUE(has(shown_, "Vfile write error: +000000001 - FMTGEN abandoned.\n")) << shown_;
  EXPECT_EQ(40u, get_le32(gen_ + kGenHeapOffset));
  EXPECT_EQ(0, get_be16(gen_ + kGenRecordCount));
}

// With the recording display component and listing.
class FmtgenReportTest : public FmtgenTest {
  std::vector<std::string> system_standins() const override { return {"DBX42ECO", "IMSPUTLI"}; }

 protected:
  // Gives the four-character request codes of all recorded calls to the program, in call order.
  std::vector<std::string> functions(const char* program) {
    std::vector<std::string> out;
    for (size_t c : calls_of(program)) out.push_back(item(c, 0).substr(0, 4));
    return out;
  }
};

TEST_F(FmtgenReportTest, OpenFailureWithSeverityFourEndsThroughMessage891) {
  const int16_t four = 4;
  // Severity 4 for U01 lets the run go on past the failed open. No output message is then found,
  // so it ends with 891 and return code 8 where the unscripted answer gives 12.
  ims_script_bytes("DBX42ECO", "ERRM", 0, kRepSeverity, &four, 2);
  EXPECT_EQ(8, run(nullptr));
  const std::vector<size_t> echo = calls_of("DBX42ECO");
  std::vector<std::string> ids;
  for (size_t c : echo) {
    if (item(c, 0).substr(0, 4) == "ERRM") ids.push_back(item(c, 0).substr(kRepMsgId, 3));
  }
  EXPECT_EQ((std::vector<std::string>{"U01", "891"}), ids);
  EXPECT_EQ("ENDM", item(echo.back(), 0).substr(0, 4));
  EXPECT_EQ(pad("Generation MEMBER1 - FAILED  RC=08", 80), item(echo.back(), 1));
  // The listing around each message: opened with the name from +126, closed; the abort closes it
  // with the request alone.
  const std::vector<size_t> list = calls_of("IMSPUTLI");
  // Two messages make four calls: U01 has its own MOD and CLOS, 891 has its MOD, and the CLOS of
  // the abort is the fourth.
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ((std::vector<std::string>{"MOD ", "CLOS", "MOD ", "CLOS"}), functions("IMSPUTLI"));
  EXPECT_EQ(pad(list_, 79), item(list[0], 1).substr(0, 79));
  EXPECT_EQ(1, zk_record_seen(list[3]));
}

TEST_F(FmtgenReportTest, QuitFlagTerminatesTheRun) {
  const int16_t four = 4;
  ims_script_bytes("DBX42ECO", "ERRM", 0, kRepSeverity, &four, 2);
  ims_script_bytes("DBX42ECO", "ERRM", 0, kRepQuit, "Q", 1);
  EXPECT_EQ(10, run(kMember));  // MFSW16 answered with severity 4 and the quit flag
  const std::vector<size_t> echo = calls_of("DBX42ECO");
  EXPECT_EQ(pad("Generation MEMBER1 - TERMINATED  RC=10", 80), item(echo.back(), 1));
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
}

TEST_F(FmtgenReportTest, ListingFlagCarriesOverWhileLoaded) {
  std::memcpy(options_, "NOLIST", 6);
  run(kMember);
  EXPECT_TRUE(calls_of("IMSPUTLI").empty());
  std::memset(options_, ' ', sizeof options_);
  run(kMember);
  EXPECT_TRUE(calls_of("IMSPUTLI").empty());
  // Entries are applied in table order, so the later LIST wins. The recorded calls cover the whole
  // test, which means the single MOD and CLOS pair expected below also proves the first two runs
  // added none.
  std::memcpy(options_, "NOLIST", 6);
  std::memcpy(options_ + kOptEntrySize, "LIST", 4);
  run(kMember);
  EXPECT_EQ((std::vector<std::string>{"MOD ", "CLOS"}), functions("IMSPUTLI"));
}

// With the recording statement parser.
class FmtgenParserTest : public FmtgenTest {
  std::vector<std::string> system_standins() const override { return {"IMSMACOP"}; }
};

TEST_F(FmtgenParserTest, ParserResultAboveSevenFails) {
  ims_script("IMSMACOP", "", 0);  // the two priming lines
  ims_script("IMSMACOP", "", 0);
  // The answers are used in order, so this third one meets the first statement of the member.
  ims_script("IMSMACOP", "", 8);
  EXPECT_EQ(8, run(kMember));
  EXPECT_TRUE(has(shown_, "Generation MEMBER1 - FAILED  RC=08")) << shown_;
}

TEST_F(FmtgenParserTest, ContinuedLinesAreHandedOverAsOneStatement) {
  // Column 72 holds the X that continues a line, hence the padding to 71. The NXT line has none
  // and ends the first statement; the 41 lines after it all have one.
  std::string source = pad("OUT      MSG   TYPE=OUTPUT,", 71) + "X\n" + "               NXT=A\n";
  for (int i = 0; i < 41; ++i) source += pad("               L" + std::to_string(i), 71) + "X\n";
  source += "         MSGEND\n";
  run(source.c_str());
  std::vector<std::string> texts;
  for (size_t c : calls_of("IMSMACOP")) {
    // The priming lines begin with a backslash; leaving them out keeps only statements from the
    // source.
    if (item(c, 0)[0] != '\\') texts.push_back(item(c, 0));
  }
  ASSERT_EQ(3u, texts.size());
  // The parser gets the full 40 * 72 = 2880 characters even for two lines; the other 38 lines must
  // be blank, not left over from an earlier statement.
  EXPECT_EQ(2880u, texts[0].size());
  EXPECT_EQ(pad("               NXT=A", 72), texts[0].substr(72, 72));
  EXPECT_EQ(std::string(38 * 72, ' '), texts[0].substr(144));
  // 41 continued lines: 40 handed over, the 41st read and dropped.
  EXPECT_EQ(pad("               L39", 71) + "X", texts[1].substr(39 * 72, 72));
  EXPECT_EQ(pad("         MSGEND", 72), texts[2].substr(0, 72));
}

}  // namespace
