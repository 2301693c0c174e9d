// The source-side modules through the run time: DBX42SEQ reading files (statuses, lines, "LNUM",
// the cancel routine), IMSMACOP's message shown through ZKIMSMSG and DBX42ECO with the
// statement's first line, the cursor positions of two DPAGEs in MFSCURS and a later member's
// page without them, the priming calls, IMSNUM and IMSOPLST through their entries, and the
// recording variants of DBX42SEQ and IMSMACOP.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "imsfixture.h"
#include "modules/mfs/mfsiface.h"

namespace {

using namespace mfs;
using imstest::ImsTest;

// Gives exactly n characters, cutting or filling with blanks, as the modules take items of fixed
// width.
std::string pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}
// A statement line that is continued: text in columns 1 to 71 and a mark in column 72. Text beyond
// column 71 would be cut.
std::string cont(const std::string& s) { return pad(s, 71) + "X"; }

// Drives the source modules through their entries. DBX42SEQ keeps its open file, IMSMACOP its
// current format and MFSCURS its pages from one call to the next, so the helpers are static and
// the tests depend on the order of their calls.
class SourceTest : public ImsTest {
 protected:
  void SetUp() override {
    ImsTest::SetUp();
    // Names the message file that ZKIMSMSG takes its texts from; the last argument replaces a
    // value already in the environment.
    setenv("dd_ZKS370_MSG", ZK_IMS_MODULE_DIR "/ZKS370.MSG", 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the setting is taken back before the next
    // test.
    unsetenv("dd_ZKS370_MSG");
    ImsTest::TearDown();
  }

  // Binary mode keeps the line ends as given, CR included. The temporary stream closes at the end
  // of its statement, so the file is complete when the path is returned.
  std::string write(const char* name, const std::string& data) {
    const std::string path = work_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // DBX42SEQ on unit 1: the status, and item 4 as it came back.
  struct Seq {
    std::string status;
    std::string item;
  };
  // All calls use unit 1, so a file opened by one call is the one the next call reads. The item is
  // padded to the width that the function expects and returned as the module left it.
  static Seq seq(const char* function, const std::string& item_in, size_t width) {
    unsigned char unit[kSeqUnit] = {};
    put16(unit, 1);
    std::string f = pad(function, kSeqFunction);
    // Question marks are no status, so a module that sets none fails the comparison.
    char status[2] = {'?', '?'};
    std::string item = pad(item_in, width);
    unsigned char length[kSeqLineLength] = {};
    put16(length, 72);
    call("DBX42SEQ", {unit, f.data(), status, item.data(), length});
    return {std::string(status, 2), item};
  }
  static Seq open(const std::string& name) { return seq("OPEN", name, kSeqName); }
  static Seq read() { return seq("READ", "", kSeqLine); }
  static Seq lnum() { return seq("LNUM", "", kSeqLineNumber); }

  // IMSMACOP on the statement lines; *out what DBX42ECO showed.
  static int32_t macop(const std::vector<std::string>& lines, std::string* out = nullptr,
                       unsigned char* block = nullptr, std::string* area = nullptr) {
    std::string text(kStatementText, ' ');
    for (size_t k = 0; k < lines.size(); ++k) {
      // Line k starts at k times kStatementColumns and is padded to the full width, so the text
      // keeps its length.
      text.replace(k * kStatementColumns, kStatementColumns, pad(lines[k], kStatementColumns));
    }
    std::string parsed(kParsedStatement, '?');
    std::string own_area(kTextArea, ' ');
    unsigned char own_block[kReportSize];
    std::memset(own_block, ' ', sizeof own_block);
    // The severity is binary; the blanks from the fill above would count as a severity already
    // set.
    put16(own_block + kReportSeverity, 0);
    // A test that wants to look at the block or the area afterwards passes its own; otherwise
    // local ones serve.
    if (!block) block = own_block;
    if (!area) area = &own_area;
    testing::internal::CaptureStdout();
    const int32_t rc = call("IMSMACOP", {text.data(), parsed.data(), area->data(), block});
    const std::string shown = testing::internal::GetCapturedStdout();
    if (out) *out = shown;
    return rc;
  }

  // Asks MFSCURS for one position, counted from 1, and returns the status. *got is filled either
  // way: after a refusal it shows the blanks the block was sent with, as "32,32," and eight
  // blanks, so check the status first.
  static int16_t cursor(const char* format, const char* page, int16_t number, std::string* got) {
    unsigned char request[kCursRequest] = {'G', 'E', 'T', ' '};
    unsigned char block[kCursBlock];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block + kCursFormat, pad(format, 6).data(), 6);
    std::memcpy(block + kCursPage, pad(page, 8).data(), 8);
    put16(block + kCursNumber, number);
    call("MFSCURS", {request, block});
    *got = std::to_string(block[kCursLine]) + "," + std::to_string(block[kCursColumn]) + "," +
           std::string(reinterpret_cast<char*>(block + kCursField), 8);
    return get16(request + kCursStatus);
  }
};

TEST_F(SourceTest, ReaderGivesLinesAndStatusesToTheEndOfTheFile) {
  // Columns 73 to 80 hold a sequence number, which the reader must blank: the third line comes
  // back without it.
  const std::string seqfield = pad("         MSGEND", 72) + "00010000";
  const std::string path = write("member.mfs", "AB\r\nA\tB\n" + seqfield + "\n" +
                                                    std::string(100, 'Y') + "\n" +
                                                    std::string(150, 'Z') + "\nLAST");
  EXPECT_EQ(open(path).status, "00");
  // The tab in "A\tB" moves B to column 9. The line of 100 gives 72 characters, 8 blanks for
  // columns 73 to 80 and the last 20. The line of 150 is cut at 142, leaving 62 after the blanks,
  // and answers 34, yet the next read goes on with the following line. LAST counts although no
  // line end follows it, and the end of the file is reported again on each further read.
  struct Want {
    const char* status;
    std::string columns;  // 1-72
    std::string rest;     // 73-142
  } want[] = {{"00", pad("AB", 72), ""},
              {"00", pad("A       B", 72), ""},
              {"00", pad("         MSGEND", 72), ""},
              {"00", std::string(72, 'Y'), std::string(8, ' ') + std::string(20, 'Y')},
              {"34", std::string(72, 'Z'), std::string(8, ' ') + std::string(62, 'Z')},
              {"00", pad("LAST", 72), ""},
              {"10", std::string(72, ' '), ""},
              {"10", std::string(72, ' '), ""}};
  for (const Want& w : want) {
    const Seq r = read();
    EXPECT_EQ(r.status, w.status) << w.columns;
    EXPECT_EQ(r.item.substr(0, 72), w.columns);
    // Compares up to kSeqLine, so leftovers of an earlier, longer line would show.
    EXPECT_EQ(r.item.substr(72), pad(w.rest, kSeqLine - 72)) << w.columns;
  }
  EXPECT_EQ(seq("CLOS", path, kSeqName).status, "00");
  EXPECT_EQ(read().status, "30") << "nothing open on the unit";
  // A missing file, a blank name and a missing directory all answer 35, while a directory given as
  // the file answers 30 and a file without read permission 37.
  EXPECT_EQ(open(work_ + "/missing.mfs").status, "35");
  EXPECT_EQ(open("").status, "35");
  EXPECT_EQ(open(work_ + "/nodir/member.mfs").status, "35");
  EXPECT_EQ(open(work_).status, "30") << "a directory";
  if (geteuid() != 0) {  // the superuser may read anything
    const std::string locked = write("locked.mfs", "A\n");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(open(locked).status, "37");
  }
}

TEST_F(SourceTest, LineNumberIsTheFirstLineOfTheStatementLastReadAndACancelClosesTheFile) {
  std::string data;
  for (int i = 1; i <= 4; ++i) data += "* COMMENT " + std::to_string(i) + "\n";
  data += cont("MSG1     MSG   TYPE=INPUT,") + "\n" + cont("               SOR=(F,IGNORE),") +
          "\n" + "               NXT=MSG2\n";
  const std::string path = write("member.mfs", data);
  EXPECT_EQ(lnum().item, "00000000") << "no file open";
  ASSERT_EQ(open(path).status, "00");
  // An open file from which nothing has been read has no statement yet, so the number is still
  // zero.
  EXPECT_EQ(lnum().item, "00000000");
  // Seven reads reach the last line of the statement. The number is then 5, its first line, and
  // not 7.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(read().status, "00");
  EXPECT_EQ(lnum().item, "00000005");
  EXPECT_EQ(lnum().status, "00");

  // The statement's fault is shown with its first line; the severity is back at 0 and the text
  // area blank afterwards, as the generator leaves them after its own messages.
  unsigned char block[kReportSize];
  std::memset(block, ' ', sizeof block);
  put16(block + kReportSeverity, 0);
  // Filled with a visible character, so the blanks found at the end must have been put there by
  // the module.
  std::string area(kTextArea, '#');
  std::string shown;
  EXPECT_EQ(macop({"F1       DFLD  POS=(256,2)"}, &shown, block, &area), 8);
  EXPECT_EQ(shown.rfind("MFSS06 line 5: ", 0), 0u) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << "one message: " << shown;
  EXPECT_NE(shown.find("POS=(256,2)"), std::string::npos) << shown;
  // Function and id stay in the block after the message, and only the severity goes back to 0.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "ERRM");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + kReportId), 3), "S06");
  EXPECT_EQ(get16(block + kReportSeverity), 0);
  EXPECT_EQ(area, std::string(kTextArea, ' '));

  // The cancel takes both the open file and the line number, so the next read finds nothing on the
  // unit.
  cobcancel("DBX42SEQ");
  EXPECT_EQ(lnum().item, "00000000") << "the cancel closed the file";
  EXPECT_EQ(read().status, "30");
}

// A plan hands the open's lines in its order, each with its number in the file; the open after
// it, and an open whose file the plan does not match, read in file order.
TEST_F(SourceTest, PlanReadsMovedRangesFirstAndKeepsTheFileLineNumbers) {
  std::string data;
  for (int i = 1; i <= 9; ++i) data += "L" + std::to_string(i) + "\n";
  data.replace(data.find("L4\n"), 3, cont("L4") + "\n");  // line 4 continues onto line 5
  const std::string path = write("member.mfs", data);
  // Builds the plan item: the line before which the ranges go, their number, then 8 bytes for each
  // range, its first and last line. The request has to come before the open it is meant for.
  auto plan = [&](int32_t at, std::vector<std::pair<int32_t, int32_t>> ranges) {
    std::string item(kSeqPlan, '\0');
    auto* p = reinterpret_cast<unsigned char*>(item.data());
    put32(p + kSeqPlanAt, at);
    put16(p + kSeqPlanCount, static_cast<int16_t>(ranges.size()));
    for (size_t k = 0; k < ranges.size(); ++k) {
      put32(p + kSeqPlanRanges + kSeqPlanRange * k, ranges[k].first);
      put32(p + kSeqPlanRanges + kSeqPlanRange * k + 4, ranges[k].second);
    }
    return seq("PLAN", item, kSeqPlan).status;
  };
  // Lines until the reading ends: "text@first line of its statement".
  auto all = [&]() {
    std::string out;
    // Ends at the first status other than 00, normally the 10 at the end of the file.
    for (Seq r = read(); r.status == "00"; r = read()) {
      std::string text = r.item.substr(0, 4);
      text.erase(text.find_last_not_of(' ') + 1);
      out += text + "@" + std::to_string(std::stoul(lnum().item)) + " ";
    }
    return out;
  };
  const struct {
    const char* what;
    int32_t at;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    const char* lines;
  } cases[] = {
      {"two ranges before line 3", 3, {{4, 5}, {8, 8}},
       "L1@1 L2@2 L4@4 L5@4 L8@8 L3@3 L6@6 L7@7 L9@9 "},
      {"the last line moved to the front", 1, {{9, 9}},
       "L9@9 L1@1 L2@2 L3@3 L4@4 L5@4 L6@6 L7@7 L8@8 "},
      {"adjacent ranges", 2, {{3, 3}, {4, 5}}, "L1@1 L3@3 L4@4 L5@4 L2@2 L6@6 L7@7 L8@8 L9@9 "},
      {"a line past the end: file order", 2, {{9, 10}},
       "L1@1 L2@2 L3@3 L4@4 L5@4 L6@6 L7@7 L8@8 L9@9 "},
      {"ranges out of order: file order", 2, {{8, 8}, {4, 5}},
       "L1@1 L2@2 L3@3 L4@4 L5@4 L6@6 L7@7 L8@8 L9@9 "},
  };
  for (const auto& k : cases) {
    // The plan is accepted even where it will not fit: it meets the file only at the open, which
    // then falls back to file order.
    EXPECT_EQ(plan(k.at, k.ranges), "00") << k.what;
    ASSERT_EQ(open(path).status, "00") << k.what;
    EXPECT_EQ(all(), k.lines) << k.what;
    EXPECT_EQ(seq("CLOS", path, kSeqName).status, "00");
    // The second open gets no plan, so its file order shows that a plan serves a single open,
    // whether it was followed or not.
    ASSERT_EQ(open(path).status, "00") << k.what;
    EXPECT_EQ(all(), "L1@1 L2@2 L3@3 L4@4 L5@4 L6@6 L7@7 L8@8 L9@9 ") << "the plan was used up";
    EXPECT_EQ(seq("CLOS", path, kSeqName).status, "00");
  }
  // A plan dropped by a CLOS leaves the next open in file order.
  EXPECT_EQ(plan(2, {{9, 9}}), "00");
  // No file is open at this point, yet the close answers 00 and discards the waiting plan.
  EXPECT_EQ(seq("CLOS", path, kSeqName).status, "00");
  ASSERT_EQ(open(path).status, "00");
  EXPECT_EQ(all(), "L1@1 L2@2 L3@3 L4@4 L5@4 L6@6 L7@7 L8@8 L9@9 ");
  EXPECT_EQ(seq("CLOS", path, kSeqName).status, "00");
}

TEST_F(SourceTest, CursorsOfTwoPagesComeBackAndALaterMembersPageWithoutThemHasNone) {
  // DPAGE names no format itself. IMSMACOP remembers the one from this statement and stores the
  // pages that follow under it.
  EXPECT_EQ(macop({"FMT1     FMT"}), 0);
  EXPECT_EQ(macop({"PAGE1    DPAGE CURSOR=((1,2,FLD1),(3,4))"}), 0);
  EXPECT_EQ(macop({"PAGE2    DPAGE CURSOR=((24,80))"}), 0);
  std::string got;
  EXPECT_EQ(cursor("FMT1", "PAGE1", 1, &got), 0);
  EXPECT_EQ(got, "1,2,FLD1    ");
  EXPECT_EQ(cursor("FMT1", "PAGE1", 2, &got), 0);
  // The second position names no field, so the field comes back as eight blanks.
  EXPECT_EQ(got, "3,4,        ");
  // The page holds two positions, so the third is refused.
  EXPECT_EQ(cursor("FMT1", "PAGE1", 3, &got), 4);
  EXPECT_EQ(cursor("FMT1", "PAGE2", 1, &got), 0);
  EXPECT_EQ(got, "24,80,        ");
  // The page name exists, but under another format; both parts must match.
  EXPECT_EQ(cursor("FMT2", "PAGE1", 1, &got), 4);

  // The cancel resets IMSMACOP but not MFSCURS, whose pages outlive the member.
  cobcancel("IMSMACOP");  // as the generator does after each member
  EXPECT_EQ(macop({"FMT1     FMT"}), 0);
  // A DPAGE without CURSOR still sends the clear request, which empties PAGE1 and removes what the
  // earlier member stored. Without that, the old positions would be found below.
  EXPECT_EQ(macop({"PAGE1    DPAGE"}), 0);
  EXPECT_EQ(cursor("FMT1", "PAGE1", 1, &got), 4);
  EXPECT_EQ(cursor("FMT1", "PAGE2", 1, &got), 0) << "another page keeps its positions";

  std::string many = "PAGE3    DPAGE CURSOR=(";
  std::vector<std::string> lines;
  // Makes 65 positions, one more than the page takes. The statement is 413 characters long and
  // needs eight lines.
  for (int i = 1; i <= 65; ++i) many += std::string(i > 1 ? "," : "") + "(1,1)";
  many += ")";
  lines.push_back(cont(many.substr(0, 71)));
  // The first line holds 71 characters. Each further line starts with 15 blanks and takes 56,
  // again 71 in all, and every one but the last gets the continuation mark.
  for (size_t at = 71; at < many.size(); at += 56) {
    const std::string piece = "               " + many.substr(at, 56);
    lines.push_back(at + 56 < many.size() ? cont(piece) : piece);
  }
  std::string shown;
  EXPECT_EQ(macop(lines, &shown), 8) << "the 65th position is refused";
  EXPECT_EQ(shown.rfind("MFSS10 ", 0), 0u) << shown;
}

// A first item that starts with a backslash is a priming call and no statement: the two known
// words answer 0 and an unknown one 8.
TEST_F(SourceTest, PrimingCallsAndTheSmallEntries) {
  struct Case {
    const char* line;
    int32_t rc;
  } cases[] = {{"\\USE1024", 0}, {"\\FMTGEN ", 0}, {"\\OTHER", 8}};
  for (const Case& c : cases) {
    std::string line = pad(c.line, kPrimingLine);
    std::string parsed(kParsedStatement, '?');
    std::string area(kTextArea, ' ');
    unsigned char block[kReportSize] = {};
    EXPECT_EQ(call("IMSMACOP", {line.data(), parsed.data(), area.data(), block}), c.rc) << c.line;
    // The item came in full of question marks, so these blanks were written by the call.
    EXPECT_EQ(parsed.substr(0, 16), std::string(16, ' ')) << "routes nothing";
  }
  std::string operation = pad("\\USE1024", kPrimingLine);
  std::string entry(kOperandEntry, ' '), value(kOperandValueMax, ' ');
  std::string sublist(kSublist, '?'), area(kTextArea, ' ');
  unsigned char block[kReportSize] = {};
  EXPECT_EQ(call("IMSOPLST", {operation.data(), entry.data(), value.data(), sublist.data(),
                              area.data(), block}),
            0);
  // Unlike IMSMACOP, which blanks the start of its result, IMSOPLST leaves its output as it was
  // when primed.
  EXPECT_EQ(sublist, std::string(kSublist, '?')) << "priming writes nothing";
  std::string op = pad("DEV", 8);
  // The list has an empty third element. It still counts, making four, and element index 2 comes
  // back blank, so NEXTMSG keeps its place as the fourth.
  value = pad("(PFKIN,'ONE',,NEXTMSG)", kOperandValueMax);
  EXPECT_EQ(call("IMSOPLST",
                 {op.data(), entry.data(), value.data(), sublist.data(), area.data(), block}),
            0);
  EXPECT_EQ(get16(reinterpret_cast<unsigned char*>(sublist.data()) + kSublistCount), 4);
  EXPECT_EQ(sublist.substr(kSublistElements + 2 * kSublistElement, kSublistElement),
            std::string(kSublistElement, ' '));

  // IMSNUM changes the digits in place: "5" is moved right and filled with zeros to 8 digits, and
  // a value with a letter becomes all zeros.
  struct Num {
    const char* in;
    const char* out;
  } nums[] = {{"5       ", "00000005"}, {"A1      ", "00000000"}};
  for (const Num& n : nums) {
    // The second byte lies beyond the flag item and serves as a guard: it must keep its value.
    unsigned char flag[2] = {'F', 0xEE};
    std::string digits = n.in;
    int32_t length = 8;
    EXPECT_EQ(call("IMSNUM", {flag, digits.data(), &length}), 0);
    EXPECT_EQ(digits, n.out);
    EXPECT_EQ(flag[0], 'F');
    EXPECT_EQ(flag[1], 0xEE) << "a 1-byte flag item is never touched";
  }
}

// Replaces the reader and the parser by recorders, so no file is read and no statement parsed.
class RecordingSourceTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"DBX42SEQ", "IMSMACOP"}; }
};

TEST_F(RecordingSourceTest, ReaderAndParserAnswerScriptedStatusesLinesResultsAndQuitFlag) {
  // Scripts one READ: item 2 receives the status and item 3 the start of the line. The first call
  // uses the script up, and the second gets the recorder's default.
  ims_script("DBX42SEQ", kSeqRead, 0);
  ims_script_bytes("DBX42SEQ", kSeqRead, 2, 0, "00", 2);
  ims_script_bytes("DBX42SEQ", kSeqRead, 3, 0, "         MSGEND", 15);
  unsigned char unit[kSeqUnit] = {1};
  std::string f = kSeqRead;
  char status[2] = {};
  std::string line(kSeqLine, ' ');
  unsigned char length[kSeqLineLength] = {72};
  call("DBX42SEQ", {unit, f.data(), status, line.data(), length});
  EXPECT_EQ(std::string(status, 2), "00");
  EXPECT_EQ(line.substr(0, 15), "         MSGEND");
  call("DBX42SEQ", {unit, f.data(), status, line.data(), length});
  EXPECT_EQ(std::string(status, 2), "10") << "unscripted, the end of the file";
  const auto reads = calls_of("DBX42SEQ");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(item(reads[0], 1), kSeqRead);
  // The recorder logs the item at its full width, not just the scripted bytes.
  EXPECT_EQ(item(reads[0], 3).size(), kSeqLine);

  ims_script("IMSMACOP", "", 12);
  // Item 3 is the report block, so the quit flag reaches the caller there, while the 12 comes as
  // the return value.
  ims_script_bytes("IMSMACOP", "", 3, kReportQuit, "Q", 1);
  std::string text(kStatementText, ' '), parsed(kParsedStatement, ' '), area(kTextArea, ' ');
  unsigned char block[kReportSize] = {};
  EXPECT_EQ(call("IMSMACOP", {text.data(), parsed.data(), area.data(), block}), 12);
  EXPECT_EQ(block[kReportQuit], 'Q');
  const auto parses = calls_of("IMSMACOP");
  ASSERT_EQ(parses.size(), 1u);
  // The recorded lengths show that the recorder knows the size of each of the parser's items.
  EXPECT_EQ(item(parses[0], 0).size(), kStatementText);
  EXPECT_EQ(item(parses[0], 1).size(), kParsedStatement);
}

}  // namespace
