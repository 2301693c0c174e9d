// The MFS source parsers and MFSCURS's store alone: statements as IMSMACOP parses them, lists as
// IMSOPLST splits them, IMSNUM's numbers, the reader's lines and statement numbering, and the
// cursor store; every item with a guard behind its width.
#include "modules/mfs/mfsparse.h"
#include "modules/mfs/mfssource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mfs;

// Runs the statement parser, list splitter, number normaliser, line splitter, statement line
// tracker and cursor store on small inputs, mostly from tables of cases. Statement and list text
// goes into blank-padded items of fixed width, while output tables start as guard bytes, so a
// field left unwritten does not pass for blank. parse(), split() and Curs::run() turn the raw
// areas into strings a table can hold. The cursor store and the line tracker keep state from call
// to call, so the order of the steps in their tests is part of what is checked.
constexpr unsigned char kGuard = 0xEE;

// An item of width bytes and a guard behind it.
struct Item {
  // The default fill is the guard byte itself, so an output item starts with neither blanks nor
  // zeros in it. Input items pass ' ' instead, which gives the blank-padded text the parsers read.
  explicit Item(size_t width, unsigned char fill = kGuard) : width(width), bytes(width + 32, fill) {
    std::memset(bytes.data() + width, kGuard, 32);
  }
  unsigned char* get() { return bytes.data(); }
  // Looks at the 32 bytes right behind width, so it catches a write that runs on from the item's
  // end, not one that lands further out.
  bool guard_intact() const {
    for (size_t i = width; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  // Copies the bytes as they stand, trailing blanks included. Nothing here checks the range, so at
  // + n must stay inside bytes.
  std::string text(size_t at, size_t n) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), n);
  }
  size_t width;
  std::vector<unsigned char> bytes;
};

// The result has exactly n characters: pad("AB", 4) gives "AB" and two blanks, pad("ABCDE", 4)
// gives "ABCD". Copies of a fixed width elsewhere rely on that length.
std::string pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A continued line: text, blanks to column 71, and "X" in column 72.
std::string cont(const std::string& s) { return pad(s, 71) + "X"; }

// The 40 x 72 statement area of the given lines.
Item statement(const std::vector<std::string>& lines) {
  Item text(kStatementText, ' ');
  // Row k starts at k * kStatementColumns with no line end between rows. Rows not given stay blank
  // from the fill, and lines past kStatementLines are dropped.
  for (size_t k = 0; k < lines.size() && k < kStatementLines; ++k) {
    std::memcpy(text.get() + k * kStatementColumns, pad(lines[k], kStatementColumns).data(),
                kStatementColumns);
  }
  return text;
}

// The keyword keeps its padding to eight characters, while the value has lost its trailing blanks.
// A positional operand has eight blanks as its keyword.
struct Operand {
  std::string keyword;
  std::string value;
};

struct Parsed {
  int32_t rc;
  std::string id;
  std::string label, operation;
  std::vector<Operand> operands;
  bool guard;
  bool blank_on_failure;
};

Parsed parse(const std::vector<std::string>& lines, StatementCursors* cursors = nullptr) {
  Item text = statement(lines);
  // Starts out as guard bytes, so blanks found in it after a refused statement must have been
  // written by macop_parse.
  Item parsed(kParsedStatement);
  ParseMessage msg{};
  Parsed p{};
  p.rc = macop_parse(text.get(), parsed.get(), msg, cursors);
  p.id = msg.id;
  p.label = parsed.text(kParsedLabel, 8);
  p.operation = parsed.text(kParsedOperation, 8);
  const int16_t count = get16(parsed.get() + kParsedCount);
  // Entries are counted from 1. The second limit keeps a wrong count from reading beyond the
  // table; the operand count compared later then shows the difference.
  for (int16_t k = 1; k <= count && k <= static_cast<int16_t>(kMaxOperands); ++k) {
    const size_t at = operand_at(static_cast<size_t>(k));
    std::string value = parsed.text(at + kOperandValue, kOperandValueMax);
    // For a value of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    value.erase(value.find_last_not_of(' ') + 1);
    p.operands.push_back({parsed.text(at + kOperandKeyword, 8), value});
  }
  p.guard = parsed.guard_intact();
  // True without a look at the area when rc is 0. After a refusal the first 16 bytes must be
  // blank, so that no part of a refused statement is left there.
  p.blank_on_failure = p.rc == 0 || parsed.text(0, 16) == std::string(16, ' ');
  return p;
}

TEST(MacopParse, StatementsGiveLabelOperationAndOperandsAsTheHandlersReadThem) {
  const std::string k8 = "        ";
  std::vector<std::string> forty(kStatementLines, cont("         MFLD  A,"));
  // The 15 leading columns, 23 operands and 22 commas take 60 columns. The statement therefore
  // fits on one line, and the refusal comes from the number of operands, not from a continuation.
  std::string many = "         DFLD  ";
  for (int i = 0; i < 23; ++i) many += i ? ",A" : "A";
  // Labels, operations and keywords are given at their full eight characters. LTH, POS and EXIT
  // numbers, and the first value of a DEV's PAGE, come back as eight digits, and POS gets a third
  // number of zeros when no page is written: POS=(1,2) gives 00000001,00000002,00000000. Refused
  // statements expect blank names and no operands.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t rc;
    std::string id;
    std::string label, operation;
    std::vector<Operand> operands;
  } cases[] = {
      {"no label", {"         MSG   TYPE=INPUT remark"}, 0, "", k8, "MSG     ",
       {{"TYPE    ", "INPUT"}}},
      {"8-character label", {"ABCDEFGH MSG"}, 0, "", "ABCDEFGH", "MSG     ", {}},
      {"lower case kept", {"fmt1     FMT"}, 0, "", "fmt1    ", "FMT     ", {}},
      {"9-character label", {"ABCDEFGHI MSG"}, 8, "S01", k8, k8, {}},
      {"label starting with a digit", {"1AB      MSG"}, 8, "S01", k8, k8, {}},
      {"3 continued lines",
       {cont("MSG1     MSG   TYPE=INPUT,"), cont("               SOR=(FMT1,IGNORE),"),
        "               NXT=MSG2"},
       0, "", "MSG1    ", "MSG     ",
       {{"TYPE    ", "INPUT"}, {"SOR     ", "(FMT1,IGNORE)"}, {"NXT     ", "MSG2"}}},
      {"a 40th line still continued", forty, 8, "S02", k8, k8, {}},
      // A line the reader found continued past column 72 has a blank column 72: the lines
      // handed after it continue it all the same.
      {"continued past column 72",
       {"MSG1     MSG   TYPE=INPUT,", "               SOR=(FMT1,IGNORE),", "",
        "               NXT=MSG2"},
       0, "", "MSG1    ", "MSG     ",
       {{"TYPE    ", "INPUT"}, {"SOR     ", "(FMT1,IGNORE)"}, {"NXT     ", "MSG2"}}},
      {"MFLD with a literal", {"         MFLD  (DFLD1,'IT''S'),LTH=5"}, 0, "", k8, "MFLD    ",
       {{k8, "(DFLD1,'IT''S')"}, {"LTH     ", "00000005"}}},
      {"POS without page", {"F1       DFLD  POS=(1,2)"}, 0, "", "F1      ", "DFLD    ",
       {{"POS     ", "00000001,00000002,00000000"}}},
      {"POS with page", {"F1       DFLD  POS=(24,80,3)"}, 0, "", "F1      ", "DFLD    ",
       {{"POS     ", "00000024,00000080,00000003"}}},
      {"EXIT", {"         SEG   EXIT=(1,2)"}, 0, "", k8, "SEG     ",
       {{"EXIT    ", "00000001,00000002"}}},
      {"other numbers as written", {"         MSG   OPT=1"}, 0, "", k8, "MSG     ",
       {{"OPT     ", "1"}}},
      {"FILL=C", {"         MFLD  A,FILL=C'*'"}, 0, "", k8, "MFLD    ",
       {{k8, "A"}, {"FILL    ", "*"}}},
      {"FILL=X", {"         MFLD  A,FILL=X'41'"}, 0, "", k8, "MFLD    ",
       {{k8, "A"}, {"FILL    ", "A"}}},
      {"FILL=NULL as written", {"         DFLD  FILL=NULL"}, 0, "", k8, "DFLD    ",
       {{"FILL    ", "NULL"}}},
      {"PAGE of DEV", {"         DEV   TYPE=SCS1,PAGE=(55,FLOAT)"}, 0, "", k8, "DEV     ",
       {{"TYPE    ", "SCS1"}, {"PAGE    ", "00000055"}}},
      {"PAGE elsewhere as written", {"         MSG   PAGE=YES"}, 0, "", k8, "MSG     ",
       {{"PAGE    ", "YES"}}},
      {"IF with an operator", {"         IF    DATA,<=,'AB',PAGEREQ"}, 0, "", k8, "IF      ",
       {{k8, "DATA"}, {k8, "<="}, {k8, "'AB'"}, {k8, "PAGEREQ"}}},
      {"a blank inside quotes", {"         DFLD  'A B',LTH=3"}, 0, "", k8, "DFLD    ",
       {{k8, "'A B'"}, {"LTH     ", "00000003"}}},
      {"a comment", {"* FMT1     FMT"}, 0, "", k8, k8, {}},
      {"23 operands", {many}, 8, "S03", k8, k8, {}},
      {"an unclosed quote", {"         DFLD  'ABC,LTH=3"}, 8, "S04", k8, k8, {}},
      {"an unclosed list", {"         DFLD  POS=(1,2"}, 8, "S09", k8, k8, {}},
      {"POS line 256", {"F1       DFLD  POS=(256,2)"}, 8, "S06", k8, k8, {}},
      {"LTH not a number", {"         MFLD  A,LTH=X"}, 8, "S06", k8, k8, {}},
      {"an operation of 9", {"         DFLDDFLDX A"}, 8, "S11", k8, k8, {}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.lines);
    EXPECT_EQ(p.rc, c.rc) << c.what;
    EXPECT_EQ(p.id, c.id) << c.what;
    EXPECT_EQ(p.label, c.label) << c.what;
    EXPECT_EQ(p.operation, c.operation) << c.what;
    // Has to stop the test on a difference, because the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(p.operands.size(), c.operands.size()) << c.what;
    for (size_t k = 0; k < c.operands.size(); ++k) {
      EXPECT_EQ(p.operands[k].keyword, c.operands[k].keyword) << c.what << " operand " << k + 1;
      EXPECT_EQ(p.operands[k].value, c.operands[k].value) << c.what << " operand " << k + 1;
    }
    EXPECT_TRUE(p.guard) << c.what;
    EXPECT_TRUE(p.blank_on_failure) << c.what;
  }
}

TEST(MacopParse, ValuesUpTo1092CharactersFitTheirEntryAndLongerOnesAreRefused) {
  // The longest value that fits and one character more, so both sides of the limit are tried.
  for (size_t n : {kOperandValueMax, kOperandValueMax + 1}) {
    std::vector<std::string> lines;
    std::string rest = "         DFLD  V=" + std::string(n, 'A');
    lines.push_back(cont(rest.substr(0, 71)));
    // The first line holds 71 characters and each later one 56 behind 15 blanks, again 71 in
    // total, which leaves column 72 for the mark. With 1092 characters rest has 1109, so 19 lines
    // follow the first, well inside the 40 allowed. The last piece goes without a mark, which ends
    // the statement.
    for (size_t at = 71; at < rest.size(); at += 56) {
      const std::string piece = "               " + rest.substr(at, 56);
      lines.push_back(at + 56 < rest.size() ? cont(piece) : piece);
    }
    const Parsed p = parse(lines);
    EXPECT_EQ(p.rc, n == kOperandValueMax ? 0 : 8) << n;
    if (p.rc == 0) {
      EXPECT_EQ(p.operands.at(0).value, std::string(n, 'A'));
    }
    EXPECT_TRUE(p.guard);
  }
}

TEST(MacopParse, DpageCursorsComeBackInOrder) {
  StatementCursors cursors;
  const Parsed p = parse({"PAGE1    DPAGE CURSOR=((1,2,FLD1),(3,40))"}, &cursors);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(cursors.count, 2u);
  EXPECT_EQ(cursors.pos[0].line, 1);
  EXPECT_EQ(cursors.pos[0].column, 2);
  EXPECT_EQ(std::string(cursors.pos[0].field, 8), "FLD1    ");
  EXPECT_EQ(cursors.pos[1].line, 3);
  EXPECT_EQ(cursors.pos[1].column, 40);
  EXPECT_EQ(std::string(cursors.pos[1].field, 8), "        ");
  EXPECT_EQ(parse({"PAGE1    DPAGE CURSOR=((0,2))"}, &cursors).id, "S06");
  EXPECT_EQ(cursors.count, 0u);
}

TEST(MacopPriming, OnlyTheTwoSettingsAreKnown) {
  struct Case {
    const char* line;
    int32_t rc;
  } cases[] = {{"\\USE1024", 0}, {"\\FMTGEN ", 0}, {"\\FMTGENX", 8}, {"\\", 8}};
  for (const Case& c : cases) {
    // Blank fill matters here: the character after FMTGEN decides between the third and the second
    // case, and a lone backslash is followed by blanks.
    Item line(kPrimingLine, ' ');
    std::memcpy(line.get(), c.line, std::strlen(c.line));
    EXPECT_EQ(macop_priming(line.get()), c.rc) << c.line;
  }
}

// --- IMSOPLST -------------------------------------------------------------------------------------

TEST(OplstSplit, ListsSplitAtTopLevelCommasWithinTheTable) {
  std::string many = "(";
  // The 251 elements make a text of 503 characters, which fits the operand value, so it is the
  // table's limit of 250 that is reached.
  for (int i = 0; i < 251; ++i) many += (i ? "," : "") + std::string("E");
  many += ")";
  // On a refusal the elements finished before it still count: "(A,B" leaves A but not B, and 251
  // elements leave the first 250. An empty place between commas is a blank element. Text after the
  // closing parenthesis is ignored, and a value without parentheses gives one element up to the
  // first blank. In "(A,'B)" the parenthesis belongs to the open quote, so the error is S04 and
  // not S09.
  struct Case {
    std::string value;
    int32_t rc;
    std::string id;
    std::vector<std::string> elements;
  } cases[] = {
      {"(PFKIN,'ONE',,NEXTMSG)", 0, "", {"PFKIN", "'ONE'", "", "NEXTMSG"}},
      {"(A,(B,C),'X,Y')", 0, "", {"A", "(B,C)", "'X,Y'"}},
      {"(A) TRAILING", 0, "", {"A"}},
      {"NOLIST REST", 0, "", {"NOLIST"}},
      {"(" + std::string(64, 'L') + ")", 0, "", {std::string(64, 'L')}},
      {"(" + std::string(65, 'L') + ")", 8, "S08", {}},
      {many, 8, "S07", std::vector<std::string>(250, "E")},
      {"(A,B", 8, "S09", {"A"}},
      {"(A,'B)", 8, "S04", {"A"}},
  };
  for (const Case& c : cases) {
    Item value(kOperandValueMax, ' ');
    std::memcpy(value.get(), c.value.data(), std::min(c.value.size(), kOperandValueMax));
    // Filled with guard bytes, so the comparison at full element width below also proves that the
    // splitter pads its elements with blanks.
    Item sublist(kSublist);
    ParseMessage msg{};
    EXPECT_EQ(oplst_split(value.get(), sublist.get(), msg), c.rc) << c.value;
    EXPECT_EQ(std::string(msg.id), c.id) << c.value;
    EXPECT_TRUE(sublist.guard_intact()) << c.value << ": nothing past the table";
    // A negative count turns into a huge size_t in the check below and stops the test before an
    // element is read.
    const int16_t count = get16(sublist.get() + kSublistCount);
    ASSERT_EQ(static_cast<size_t>(count), c.elements.size()) << c.value;
    for (size_t j = 0; j < c.elements.size(); ++j) {
      EXPECT_EQ(sublist.text(kSublistElements + kSublistElement * j, kSublistElement),
                pad(c.elements[j], kSublistElement))
          << c.value << " element " << j + 1;
    }
  }
}

// --- IMSNUM --------------------------------------------------------------------------------------

TEST(NumNormalise, DigitsThenBlanksBecomeEightDigitsAnythingElseZeros) {
  // Digits must start in the first position and be followed by blanks alone. They are moved to the
  // right, so "050" becomes 00000050, while a leading blank, a blank between digits or a sign
  // turns the whole field into zeros. Inputs are written at full width because the copy below
  // takes kNumDigits bytes.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"5       ", "00000005"}, {"12345678", "12345678"}, {"050     ", "00000050"},
               {"A1      ", "00000000"}, {"1 2     ", "00000000"}, {" 5      ", "00000000"},
               {"        ", "00000000"}, {"12-     ", "00000000"}};
  for (const Case& c : cases) {
    Item digits(kNumDigits);
    std::memcpy(digits.get(), c.in, kNumDigits);
    num_normalise(digits.get());
    EXPECT_EQ(digits.text(0, kNumDigits), c.out) << c.in;
    EXPECT_TRUE(digits.guard_intact());
  }
}

// --- DBX42SEQ's lines -------------------------------------------------------------------------

struct SplitLine {
  std::string text;  // columns 1-80 of the buffer
  std::string rest;  // columns 81-142, trailing blanks cut
  bool fits;
  uint32_t number;
};

std::vector<SplitLine> split(const std::string& data) {
  std::vector<SplitLine> out;
  // The lambda captures nothing, so that it can be passed as a plain function pointer; the result
  // vector reaches it through the context argument. The line is copied into strings within the
  // callback, so out does not depend on the splitter's buffer afterwards.
  seq_split(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            [](void* c, const unsigned char* line, bool fits, uint32_t number) {
              const std::string s(reinterpret_cast<const char*>(line), kSeqLine);
              std::string rest = s.substr(80);
              rest.erase(rest.find_last_not_of(' ') + 1);
              static_cast<std::vector<SplitLine>*>(c)->push_back(
                  {s.substr(0, 80), rest, fits, number});
            },
            &out);
  return out;
}

// Columns 1-72 and 81-142 as written, the sequence field (73-80) blank, a comment's columns from
// 72 on blank, and a line refused only past column 142.
TEST(SeqSplit, LinesKeepTheStatementAreaAndColumnsUpTo142) {
  // The digits stand in columns 73-80 and must come back as blanks, with the statement before them
  // unchanged.
  const std::string seq = pad("         MSGEND", 72) + "00010000";
  const std::string z72(72, 'Z'), blank8(8, ' ');
  // Tab stops lie eight columns apart: in the tabs case A is in column 1, B in 9 and C in 25. In
  // "a tab past 142" the tab in column 142 moves Q to column 145, so the line is refused. Blanks
  // alone beyond column 142 do not refuse a line, as the case with 172 columns shows. A comment
  // loses its column 72, which would otherwise read as a continuation mark.
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> lines;  // columns 1-80
    std::vector<std::string> rests;  // columns 81-142
    std::vector<bool> fits;
  } cases[] = {
      {"CR LF", "AB\r\nCD\r\n", {pad("AB", 80), pad("CD", 80)}, {"", ""}, {true, true}},
      {"a CR inside the line is kept", "A\rB\n", {pad("A\rB", 80)}, {""}, {true}},
      {"tabs", "A\tB\t\tC\n", {pad("A       B               C", 80)}, {""}, {true}},
      {"sequence field", seq + "\n", {pad("         MSGEND", 80)}, {""}, {true}},
      {"column 80 used", std::string(80, 'Z') + "\n", {z72 + blank8}, {""}, {true}},
      {"column 81", std::string(81, 'Z') + "\n", {z72 + blank8}, {"Z"}, {true}},
      {"100 columns", std::string(100, 'Z') + "\n", {z72 + blank8}, {std::string(20, 'Z')},
       {true}},
      {"142 columns", std::string(142, 'Z') + "\n", {z72 + blank8}, {std::string(62, 'Z')},
       {true}},
      {"143 columns", std::string(143, 'Z') + "\n", {z72 + blank8}, {std::string(62, 'Z')},
       {false}},
      {"150 columns, then a line", std::string(150, 'Z') + "\nA\n", {z72 + blank8, pad("A", 80)},
       {std::string(62, 'Z'), ""}, {false, true}},
      {"a comment past column 72", "*" + std::string(99, '-') + "\n",
       {"*" + std::string(70, '-') + " " + blank8}, {""}, {true}},
      {"a comment past column 142", "*" + std::string(149, '-') + "\n",
       {"*" + std::string(70, '-') + " " + blank8}, {""}, {false}},
      {"blanks past 142", z72 + std::string(100, ' ') + "\n", {z72 + blank8}, {""}, {true}},
      {"a tab past 142", std::string(141, 'Z') + "\tQ\n", {z72 + blank8},
       {std::string(61, 'Z') + " "}, {false}},
      {"no last line end", "A\nB", {pad("A", 80), pad("B", 80)}, {"", ""}, {true, true}},
      {"empty lines", "\n\r\n", {pad("", 80), pad("", 80)}, {"", ""}, {true, true}},
  };
  for (const Case& c : cases) {
    const std::vector<SplitLine> got = split(c.data);
    ASSERT_EQ(got.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.lines[i]) << c.what;
      std::string rest = c.rests[i];
      // split() cuts trailing blanks, so the expected text is cut the same way; the tab case has
      // one at its end.
      rest.erase(rest.find_last_not_of(' ') + 1);
      EXPECT_EQ(got[i].rest, rest) << c.what;
      EXPECT_EQ(got[i].fits, c.fits[i]) << c.what;
      // Numbers start at 1, and empty or refused lines are counted too, so they stay the line
      // numbers of the file.
      EXPECT_EQ(got[i].number, i + 1) << c.what;
    }
  }
}

TEST(StatementLines, TheFirstLineOfTheStatementInHand) {
  StatementLines s{};
  unsigned char single[kSeqLine], continued[kSeqLine], long_line[kSeqLine];
  std::memset(single, ' ', kSeqLine);
  std::memset(continued, ' ', kSeqLine);
  std::memset(long_line, ' ', kSeqLine);
  continued[kSeqColumns - 1] = 'X';
  long_line[99] = 'X';  // continued by column 100
  struct Step {
    const unsigned char* line;
    bool fits;
    uint32_t number;  // the line's number in the file: a plan reads them in another order
    uint32_t first;
  } steps[] = {{single, true, 1, 1},     {single, true, 2, 2},      {single, true, 3, 3},
               {single, true, 4, 4},     {continued, true, 5, 5},   {continued, true, 6, 5},
               {single, true, 7, 5},     {continued, true, 8, 8},   {continued, false, 9, 9},
               {single, true, 10, 10},   {long_line, true, 11, 11}, {single, true, 12, 11},
               {continued, true, 20, 20}, {single, true, 21, 20},   {single, true, 13, 13}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    statement_line_read(s, steps[i].line, steps[i].fits, steps[i].number);
    EXPECT_EQ(s.first, steps[i].first) << "step " << i + 1;
  }
}

// --- MFSCURS --------------------------------------------------------------------------------

struct Curs {
  // One store for the life of the object, zeroed at the start, so successive run() calls see what
  // earlier ones put there.
  std::unique_ptr<CursState> state{new CursState{}};
  // Builds a fresh request and block for one call and returns the status from the request. The
  // copies have fixed lengths, so callers must pad function to 4 characters, format to 6, and page
  // and field to 8. If answer is given, it receives "line,column,field" from the block after the
  // call.
  int16_t run(const char* function, const char* format, const char* page, int16_t number,
              uint8_t line = 0, uint8_t column = 0, const char* field = "        ",
              std::string* answer = nullptr) {
    unsigned char request[kCursRequest] = {};
    std::memcpy(request, function, 4);
    unsigned char block[kCursBlock];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block + kCursFormat, format, 6);
    std::memcpy(block + kCursPage, page, 8);
    put16(block + kCursNumber, number);
    block[kCursLine] = line;
    block[kCursColumn] = column;
    std::memcpy(block + kCursField, field, 8);
    curs_request(*state, request, block);
    if (answer) {
      *answer = std::to_string(block[kCursLine]) + "," + std::to_string(block[kCursColumn]) +
                "," + std::string(reinterpret_cast<char*>(block + kCursField), 8);
    }
    return get16(request + kCursStatus);
  }
};

TEST(CursStore, PositionsComeBackByFormatPageAndNumberUpTo64APage) {
  Curs c;
  EXPECT_EQ(c.run("CLR ", "FMT1  ", "PAGE1   ", 0), 0);
  EXPECT_EQ(c.run("PUT ", "FMT1  ", "PAGE1   ", 0, 1, 2, "FLD1    "), 0);
  // The number passed is 0 for PUT: the store numbers positions itself within a page, so this one
  // is number 1 of PAGE2 although PAGE1 already has one.
  EXPECT_EQ(c.run("PUT ", "FMT1  ", "PAGE2   ", 0, 5, 6), 0);
  std::string got;
  EXPECT_EQ(c.run("GET ", "FMT1  ", "PAGE1   ", 1, 0, 0, "        ", &got), 0);
  EXPECT_EQ(got, "1,2,FLD1    ");
  EXPECT_EQ(c.run("GET ", "FMT1  ", "PAGE2   ", 1, 0, 0, "        ", &got), 0);
  EXPECT_EQ(got, "5,6,        ");
  EXPECT_EQ(c.run("GET ", "FMT1  ", "PAGE1   ", 2), 4);
  EXPECT_EQ(c.run("GET ", "FMT2  ", "PAGE1   ", 1), 4);
  // Positions count from 1, so 0 finds nothing and gets the same status 4 as a number, format or
  // page that is not there.
  EXPECT_EQ(c.run("GET ", "FMT1  ", "PAGE1   ", 0), 4);
  // PAGE1 already holds one position, so these 63 bring it to 64 and the next PUT must be refused.
  for (int i = 2; i <= 64; ++i) EXPECT_EQ(c.run("PUT ", "FMT1  ", "PAGE1   ", 0, 1, 1), 0);
  EXPECT_EQ(c.run("PUT ", "FMT1  ", "PAGE1   ", 0, 1, 1), 4) << "the 65th";
  EXPECT_EQ(c.run("CLR ", "FMT1  ", "PAGE1   ", 0), 0);
  EXPECT_EQ(c.run("GET ", "FMT1  ", "PAGE1   ", 1), 4);
  EXPECT_EQ(c.run("XXXX", "FMT1  ", "PAGE1   ", 1), 4);
  // Puts more pages than kCursPages, one position each. The status stays 0 throughout, so running
  // out of slots is not an error, unlike a full page.
  for (size_t i = 0; i < kCursPages + 3; ++i) {
    const std::string page = pad("P" + std::to_string(i), 8);
    EXPECT_EQ(c.run("PUT ", "FMT9  ", page.c_str(), 0, 9, 9), 0) << "a full store reuses a slot";
  }
  // One of the pages put late in the loop must still be found after slots were reused. The name is
  // fixed while the loop's end follows kCursPages, so a change of that constant has to be matched
  // here.
  EXPECT_EQ(c.run("GET ", "FMT9  ", pad("P66", 8).c_str(), 1), 0);
}

}  // namespace
