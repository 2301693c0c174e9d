// The fmtgen command end to end: the command of the runnable set in the build folder, run in an
// empty temporary directory with COBPATH and dd_ZKS370_MSG unset (it must find its modules and
// message file beside itself) and MFS_TESTING=Y (block stamps X'FFFF'). The control blocks are
// compared byte for byte with blocks worked out by hand from the block layouts; the comments
// beside the bytes say where each comes from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// The source of the issue: an input and an output message of one field, mapped to one device
// field at line 1, column 2 of a model-2 (24 x 80) screen.
const char kMember[] =
    "MSGI     MSG   TYPE=INPUT\n"
    "         SEG\n"
    "         MFLD  FLDA,LTH=5\n"
    "         MSGEND\n"
    "MSGO     MSG   TYPE=OUTPUT,NXT=MSGI\n"
    "         SEG\n"
    "         MFLD  FLDA,LTH=5\n"
    "         MSGEND\n"
    "FMT1     FMT\n"
    "         DEV   TYPE=(3270,2)\n"
    "         DPAGE\n"
    "FLDA     DFLD  POS=(1,2),LTH=5\n"
    "         FMTEND\n";

// The MOD: header, one page entry, one field entry; no literal pool.
const std::string kMod =
    // header: format name "FMT1  "; flags X'02' (always; no PAGE=Y, OPT 0, code 0); code 0;
    // stamp X'FFFF'; X'1100'; 4 zero bytes
    bytes({0x46, 0x4D, 0x54, 0x31, 0x20, 0x20, 0x02, 0x00, 0xFF, 0xFF, 0x11, 0x00, 0, 0, 0, 0}) +
    // page entry at 16: X'08', no condition (1-9 zero), next page 0, page counter 0, no SCA
    // field (14, 16), one output segment, NXT name "MSGI    "
    bytes({0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}) + "MSGI    " +
    // field entry at 44: last of its segment X'40' and of the page X'80'; DFLD ordinal 1 ->
    // (1 - 1) x 2 = 0; length 5 - 1 = 4. No unmapped-field list: the device literal list holds
    // no record (its length, less its 12 bytes of frame, is 0).
    bytes({0xC0, 0x00, 0x00, 0x00, 0x00, 0x04});

// The DOF: 76 bytes.
const std::string kDof =
    // header: X'82' (no SYSMSG field, no format trailer), stamp, X'1100', trailer offset 0
    bytes({0x82, 0, 0, 0, 0xFF, 0xFF, 0x11, 0x00, 0, 0, 0, 0, 0, 0}) +
    // page offset table: the page entry at 16
    bytes({0x00, 0x10}) +
    // page entry at 16: one physical page (0), page trailer at 58, 9, 0, 0, stream length
    // 3 + 5 (control) + 5 (data) + 5 (stopper) + 4 (cursor) = 22, X'7FFF', 0
    bytes({0x00, 0x00, 0x00, 0x3A, 0x09, 0x00, 0x00, 0x00, 0x00, 0x16, 0x7F, 0xFF, 0x00, 0x00}) +
    // slots (1 DFLD + 1 page + 1): DFLD 1 at 36, first stopper of page 1 at 46, cursor at 52
    bytes({0x00, 0x24, 0x00, 0x2E, 0x00, 0x34}) +
    // 36 control entry: X'80' + kind 3 (plain field), string length 5 - 1, control string at 62
    bytes({0x83, 0x00, 0x00, 0x04, 0x00, 0x3E}) +
    // 42 data entry: length 5 - 1
    bytes({0x40, 0x00, 0x00, 0x04}) +
    // 46 stopper entry, last of the page's run (X'85' + X'40'): one stopper, 5 - 1; at 67
    bytes({0xC5, 0x00, 0x00, 0x04, 0x00, 0x43}) +
    // 52 cursor entry, last (X'82' + X'40'): length 3; at 72
    bytes({0xC2, 0x00, 0x00, 0x03, 0x00, 0x48}) +
    // 58 page trailer: 2, ("8" is index 8: 8 x 16 AND X'7F' = 0), 0, NOT 0 AND X'7C'
    bytes({0x02, 0x00, 0x00, 0x7C}) +
    // 62 control pool. Start field at the attribute position p - 1 = 0: X'11', A(0) = two
    // blanks, X'1D', attribute 0 as its character (a blank).
    bytes({0x11, 0x20, 0x20, 0x1D, 0x20}) +
    // Stopper behind the data: end = 1 + 5 + 1 = 7, at A(7 - 1) = blank and "F".
    bytes({0x11, 0x20, 0x46, 0x1D, 0x40}) +
    // Insert cursor at the default line 1, column 2: position 1, A(1) = blank and "A".
    bytes({0x11, 0x20, 0x41, 0x13});

// The DIF: 42 bytes.
const std::string kDif =
    // header: longest field 5 + 3, no PF keys, trailer at 40, stamp, X'1100', 0, X'40', 0 x 5
    bytes({0x00, 0x08, 0x00, 0x00, 0x00, 0x28, 0xFF, 0xFF, 0x11, 0x00, 0x00, 0x00, 0x40, 0, 0, 0,
           0, 0}) +
    // page offset table: the page entry at 20
    bytes({0x00, 0x14}) +
    // 20 page entry: X'80' (one physical page), 0, page counter 0
    bytes({0x80, 0x00, 0x00, 0x00}) +
    // 24 physical page entry, the record's last: 8, 0, end of its fields 36, 0
    bytes({0x08, 0x00, 0x00, 0x24, 0x00, 0x00}) +
    // 30 input field entry, last of the page (X'60'): A(1) = blank and "A", ordinal (1 - 1) x 2
    bytes({0x00, 0x60, 0x20, 0x41, 0x00, 0x00}) +
    // 36 record list: 1 DFLD x 2, X'FFFF'
    bytes({0x00, 0x02, 0xFF, 0xFF}) +
    // 40 trailer
    bytes({0x01, 0x11});

// The MID: 52 bytes.
const std::string kMid =
    // header: "fMT1  " (first character lower-cased), OPT 0, 0, stamp, X'1100', 0 x 4
    bytes({0x66, 0x4D, 0x54, 0x31, 0x20, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0x11, 0x00, 0, 0, 0, 0}) +
    // page offset table: the page entry at 18
    bytes({0x00, 0x12}) +
    // 18 page entry: 8 blanks (the block's +83), one input segment, segments at 36, total
    // length 5 + 4 = 9
    "        " + bytes({0x00, 0x01, 0x00, 0x24, 0x00, 0x09}) +
    // 32 field index: DFLD 1 -> the field entry at 46; no field without a DFLD
    bytes({0x00, 0x2E, 0x00, 0x00}) +
    // 36 segment entry: 1 field, length 5 + 4, no input literals, no graphic flag
    bytes({0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +
    // 46 field entry: no flags, fill character blank, offset 1 + 3, length 5 - 1
    bytes({0x00, 0x20, 0x00, 0x04, 0x00, 0x04});

// A member as most MFS sources are written: the format first, its messages after FMTEND, with
// the comments, PRINT and END statements such sources carry.
const char kFormatFirst[] =
    "         PRINT NOGEN\n"
    "***********************************************************************\n"
    "*        CUSTOMER INQUIRY  -  FORMAT, INPUT AND OUTPUT MESSAGES       *\n"
    "***********************************************************************\n"
    "CUSTF    FMT\n"
    "         DEV   TYPE=(3270,2),FEAT=IGNORE,DSCA=X'00A0'\n"
    "         DIV   TYPE=INOUT\n"
    "CUSTP    DPAGE CURSOR=((5,20))\n"
    "         DFLD  'CUSTOMER INQUIRY',POS=(1,30),ATTR=(PROT,HI)\n"
    "         DFLD  'CUSTOMER NUMBER:',POS=(5,2),ATTR=PROT\n"
    "CUSTNO   DFLD  POS=(5,20),LTH=8,ATTR=(UNPROT,NUM,MOD)\n"
    "         DFLD  'NAME:',POS=(7,2),ATTR=PROT\n"
    "NAME     DFLD  POS=(7,20),LTH=30,ATTR=PROT\n"
    "         DFLD  'BALANCE:',POS=(9,2),ATTR=PROT\n"
    "BAL      DFLD  POS=(9,20),LTH=12,ATTR=PROT\n"
    "MSGLINE  DFLD  POS=(23,2),LTH=79,ATTR=(PROT,HI)\n"
    "         FMTEND\n"
    "*\n"
    "CUSTIN   MSG   TYPE=INPUT,SOR=(CUSTF,IGNORE),NXT=CUSTOUT\n"
    "         SEG\n"
    "         MFLD  'CUSTINQ ',LTH=8\n"
    "         MFLD  CUSTNO,LTH=8,JUST=R,FILL=C'0'\n"
    "         MSGEND\n"
    "*\n"
    "CUSTOUT  MSG   TYPE=OUTPUT,SOR=(CUSTF,IGNORE),NXT=CUSTIN\n"
    "         SEG\n"
    "         MFLD  CUSTNO,LTH=8\n"
    "         MFLD  NAME,LTH=30\n"
    "         MFLD  BAL,LTH=12\n"
    "         MFLD  MSGLINE,LTH=79\n"
    "         MSGEND\n"
    "         END\n";

// The same member with its messages (from the comment line after FMTEND to the last MSGEND)
// moved in front of FMT.
std::string messages_first(const std::string& member) {
  const size_t format = member.find("CUSTF    FMT");
  const size_t messages = member.find("         FMTEND\n") + 16;
  const size_t end = member.find("         END\n");
  return member.substr(0, format) + member.substr(messages, end - messages) +
         member.substr(format, messages - format) + member.substr(end);
}

// The number of the line of the source that begins with text.
int line_of(const std::string& source, const std::string& text) {
  const size_t at = source.find(text);
  return at == std::string::npos
             ? 0
             : 1 + static_cast<int>(std::count(source.begin(),
                                               source.begin() + static_cast<long>(at), '\n'));
}

class FmtgenCommand : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fmtgen_cmd_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    base_ = dir;
    work_ = base_ + "/work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(work_ + "/" + name, std::ios::binary) << text;
  }
  std::string file(const std::string& name) {
    std::stringstream s;
    s << std::ifstream(work_ + "/" + name, std::ios::binary).rdbuf();
    return s.str();
  }
  std::set<std::string> files() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(work_)) out.insert(e.path().filename());
    return out;
  }

  // Runs fmtgen with the arguments in the work directory; its exit code, what it wrote to both
  // streams in shown_.
  int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string out = base_ + "/output";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("COBPATH=", 0) == 0 || v.rfind("dd_ZKS370_MSG=", 0) == 0 ||
          v.rfind("KS_MFSLIB=", 0) == 0 || v.rfind("MFS_TESTING=", 0) == 0) {
        continue;
      }
      environment.push_back(v);
    }
    environment.push_back("MFS_TESTING=Y");
    for (const std::string& v : env) environment.push_back(v);
    const std::string command = FMTGEN_LAYOUT_DIR "/fmtgen";
    std::vector<char*> argv{const_cast<char*>(command.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      FILE* f = std::fopen(out.c_str(), "w");
      if (!f) _exit(127);
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
      execve(command.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    shown_ = s.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool shown(const std::string& part) const { return shown_.find(part) != std::string::npos; }

  std::string base_, work_, shown_;
};

TEST_F(FmtgenCommand, OneMemberGivesItsFourBlocksAndTheIdeFile) {
  write("member1.mfs", kMember);
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  EXPECT_EQ((std::set<std::string>{"member1.mfs", "MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF",
                                   "MSGI.MID", "member1.MFSX"}),
            files())
      << shown_;
  EXPECT_TRUE(shown("Built: MEMBER1.MOD")) << shown_;
  EXPECT_EQ(hex(kMod), hex(file("MEMBER1.MOD")));
  EXPECT_EQ(hex(kDof), hex(file("427FFMT1.DOF")));
  EXPECT_EQ(hex(kDif), hex(file("427FfMT1.DIF")));
  EXPECT_EQ(hex(kMid), hex(file("MSGI.MID")));
  // The IDE support file names each block, in the order written.
  EXPECT_EQ("MEMBER1.MOD\n427FFMT1.DOF\n427FfMT1.DIF\nMSGI.MID\n", file("member1.MFSX"));

  std::vector<std::string> first;
  for (const char* f : {"MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF", "MSGI.MID", "member1.MFSX"}) {
    first.push_back(file(f));
  }
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  size_t i = 0;
  for (const char* f : {"MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF", "MSGI.MID", "member1.MFSX"}) {
    EXPECT_EQ(first[i++], file(f)) << f << ": a second run gives the same file";
  }
}

TEST_F(FmtgenCommand, OpctlTableBecomesTheFieldsConditionEntries) {
  std::string source = std::string("T1       TABLE\n"
                                   "         IF    DATA,<=,'AB',PAGEREQ\n"
                                   "         ENDTAB\n") +
                       kMember;
  const std::string dfld = "FLDA     DFLD  POS=(1,2),LTH=5\n";
  source.replace(source.find(dfld), dfld.size(), "FLDA     DFLD  POS=(1,2),LTH=5,OPCTL=T1\n");
  write("member1.mfs", source);
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  const std::string dif = file("427FfMT1.DIF");
  const std::string expected =
      // header: trailer now at 42
      bytes({0x00, 0x08, 0x00, 0x00, 0x00, 0x2A, 0xFF, 0xFF, 0x11, 0x00, 0x00, 0x00, 0x40, 0, 0,
             0, 0, 0}) +
      bytes({0x00, 0x14}) + bytes({0x80, 0x00, 0x00, 0x00}) +
      // physical page: its fields end at 38
      bytes({0x08, 0x00, 0x00, 0x26, 0x00, 0x00}) +
      // 30 the field entry of 8 bytes: 2 (OPCTL follows), X'60', A(1), ordinal 0, then the
      // offset of table 1's first condition entry, 44
      bytes({0x02, 0x60, 0x20, 0x41, 0x00, 0x00, 0x00, 0x2C}) +
      bytes({0x00, 0x02, 0xFF, 0xFF}) + bytes({0x01, 0x11}) +
      // 44 the condition, the table's last (0): data X'40', length 2 - 1, "<=" X'C0', "AB" in
      // the literal pool at 51, PAGEREQ 28
      bytes({0x00, 0x40, 0x01, 0xC0, 0x00, 0x33, 0x1C}) + "AB";
  EXPECT_EQ(hex(expected), hex(dif));
}

TEST_F(FmtgenCommand, PageConditionOfEachOperator) {
  write("member1.mfs", kMember);
  const struct {
    const char* op;
    int code;
  } cases[] = {{"=", 0x80}, {"<", 0x40}, {">", 0x20}, {"^=", 0x70}, {"<=", 0xC0}, {">=", 0xA0}};
  for (const auto& k : cases) {
    ASSERT_EQ(0, run({"--cond", "10", k.op, "X", "member1.mfs"})) << k.op << shown_;
    const std::string mod = file("MEMBER1.MOD");
    ASSERT_EQ(51u, mod.size()) << k.op << ": the value X behind the field entry";
    // Page entry at 16: the code, the offset 10 (10 - 3 = 7 kept, + 3 in the block), the
    // value's length - 1 = 0, the value at 50.
    EXPECT_EQ(hex(bytes({k.code, 0x00, 0x0A, 0, 0, 0x00, 0x00, 0x00, 0x32})),
              hex(mod.substr(17, 9)))
        << k.op;
    EXPECT_EQ('X', mod[50]);
  }
}

TEST_F(FmtgenCommand, PageConditionOnALabelHoldsForEverySource) {
  // The offset names the output MFLD labelled OUTF, 2 bytes into it: 1 + 2 - 1 = 2, stored + 3.
  // FMTGEN writes the label alone back over the block's offset field, so each call must get the
  // command's "OUTF(2)" again for the second page to keep its displacement.
  std::string source = kMember;
  const std::string mfld = "         MFLD  FLDA,LTH=5\n         MSGEND\nFMT1";
  source.replace(source.find(mfld), 9, "OUTF     ");
  write("page1.mfs", source);
  write("page2.mfs", source);
  ASSERT_EQ(0, run({"--cond", "OUTF(2)", "=", "XY", "page1.mfs", "page2.mfs"})) << shown_;
  const std::string mod = file("PAGE1.MOD");
  ASSERT_EQ(16u + 2 * (28 + 6) + 4, mod.size());
  EXPECT_EQ(hex(bytes({0x80, 0x00, 0x05, 0, 0, 0x00, 0x01})), hex(mod.substr(17, 7)));
  EXPECT_EQ(hex(bytes({0x80, 0x00, 0x05, 0, 0, 0x00, 0x01})), hex(mod.substr(51, 7)));
}

TEST_F(FmtgenCommand, UnclosedQuoteStopsTheRunWithItsLine) {
  std::string source = kMember;
  // Line 7, the output MFLD.
  const std::string mfld = "         MFLD  FLDA,LTH=5\n         MSGEND\nFMT1";
  source.replace(source.find(mfld), mfld.size(),
                 "         MFLD  'FLDA,LTH=5\n         MSGEND\nFMT1");
  write("member1.mfs", source);
  EXPECT_EQ(8, run({"member1.mfs"}));
  EXPECT_TRUE(shown("line 7: Quote not closed")) << shown_;
  EXPECT_TRUE(shown("member1.mfs line 7")) << shown_;
  EXPECT_FALSE(shown("MFS generation started")) << shown_;
  EXPECT_EQ(std::set<std::string>{"member1.mfs"}, files());
}

// A length that the blocks cannot hold is refused, never cut, with its line.
TEST_F(FmtgenCommand, RefusedLengthNamesItsLine) {
  std::string source = kMember;
  source.replace(source.find("LTH=5"), 5, "LTH=65541");  // line 3, the input MFLD
  write("member1.mfs", source);
  EXPECT_EQ(8, run({"member1.mfs"}));
  EXPECT_TRUE(shown("MFSS06 line 3:")) << shown_;
  EXPECT_TRUE(shown("65541")) << shown_;
  EXPECT_EQ(std::set<std::string>{"member1.mfs"}, files());

}

// A member written format first compiles into the very blocks of the member written messages
// first, and shows the same lines; so does one with more messages after FMTEND than the
// reader's plan holds ranges (70 empty output messages, which change no block, in front of the
// member's own).
TEST_F(FmtgenCommand, FormatFirstMemberGivesTheBlocksOfItsMessagesFirstForm) {
  const std::vector<std::string> blocks{"CUSTINQ.MOD", "427FCUSTF.DOF", "427FcUSTF.DIF",
                                        "CUSTIN.MID", "custinq.MFSX"};
  std::string many = kFormatFirst;
  std::string empty;
  for (int i = 0; i < 70; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "X%03d", i);
    empty += "*\n" + std::string(name) + "     MSG   TYPE=OUTPUT\n         MSGEND\n";
  }
  many.insert(many.find("         FMTEND\n") + 16, empty);
  std::vector<std::string> first, shown;
  for (const std::string& source :
       {messages_first(kFormatFirst), std::string(kFormatFirst), many}) {
    for (const std::string& b : blocks) fs::remove(work_ + "/" + b);
    write("custinq.mfs", source);
    ASSERT_EQ(0, run({"custinq.mfs"})) << shown_;
    std::set<std::string> want(blocks.begin(), blocks.end());
    want.insert("custinq.mfs");
    EXPECT_EQ(want, files()) << shown_;
    shown.push_back(shown_);
    if (first.empty()) {
      for (const std::string& b : blocks) first.push_back(file(b));
      continue;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(hex(first[i]), hex(file(blocks[i]))) << blocks[i];
    }
  }
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0], shown[2]);
  EXPECT_EQ("CUSTINQ.MOD\n427FCUSTF.DOF\n427FcUSTF.DIF\nCUSTIN.MID\n", first[4]);
}

// The messages of a format-first member are read before its format, and every message names the
// line of the file: a statement of a message (COPY, not expanded), the format's NXT check at FMT,
// and a second format, which is not read. The listing names the same lines.
TEST_F(FmtgenCommand, FormatFirstMemberMessagesNameTheLinesOfTheFile) {
  std::string source = kFormatFirst;
  source.replace(source.find("         MFLD  BAL,LTH=12\n"), 0, "         COPY  BALFLDS\n");
  source.replace(source.find(",NXT=CUSTIN"), 11, ",NXT=OTHER");
  source.replace(source.find("         END\n"), 0,
                 "CUSTG    FMT\n         DEV   TYPE=(3270,2)\n         FMTEND\n");
  write("custinq.mfs", source);
  EXPECT_EQ(4, run({"--listing", "custinq.lst", "custinq.mfs"})) << shown_;
  const std::string copy = "MFSW31 line " + std::to_string(line_of(source, "         COPY")) + ":";
  const std::string nxt = "MFSW23 line " + std::to_string(line_of(source, "CUSTF    FMT")) + ":";
  const std::string unread =
      "MFSW30 line " + std::to_string(line_of(source, "CUSTG    FMT")) + ":";
  for (const std::string& m : {copy, nxt, unread}) EXPECT_TRUE(shown(m)) << m << "\n" << shown_;
  // In the order read: the messages, then the format, then what was left after FMTEND.
  EXPECT_LT(shown_.find(copy), shown_.find(nxt)) << shown_;
  EXPECT_LT(shown_.find(nxt), shown_.find(unread)) << shown_;
  const std::string listing = file("custinq.lst");
  for (const std::string& m : {copy, nxt, unread}) {
    EXPECT_NE(std::string::npos, listing.find(m)) << m << "\n" << listing;
  }
  // The first format is built; the second is not.
  EXPECT_TRUE(files().count("427FCUSTF.DOF")) << shown_;
  EXPECT_FALSE(files().count("427FCUSTG.DOF")) << shown_;
  EXPECT_TRUE(files().count("CUSTIN.MID")) << shown_;
}

// Lines up to 142 columns are read: a comment of any length ends on its own line, and text past
// column 80 continues a statement as a continuation column does. A longer line is refused with
// its number.
TEST_F(FmtgenCommand, LinesUpTo142ColumnsAreReadAndALongerOneIsRefused) {
  write("member1.mfs", kMember);
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  std::vector<std::string> plain;
  for (const char* b : {"MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF", "MSGI.MID"}) {
    plain.push_back(file(b));
  }
  std::string source = kMember;
  const std::string comment = "* " + std::string(98, '-');
  ASSERT_EQ(100u, comment.size());
  source.insert(0, comment + "\n");
  const std::string mfld = "         MFLD  FLDA,LTH=5\n";
  std::string continued = "         MFLD  FLDA,";
  continued.resize(80, ' ');
  continued += "THE FIELD CONTINUES";
  ASSERT_EQ(99u, continued.size());
  source.replace(source.find(mfld), mfld.size(), continued + "\n               LTH=5\n");
  write("member1.mfs", source);
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  size_t i = 0;
  for (const char* b : {"MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF", "MSGI.MID"}) {
    EXPECT_EQ(hex(plain[i++]), hex(file(b))) << b;
  }

  for (const char* b : {"MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF", "MSGI.MID", "member1.MFSX"}) {
    fs::remove(work_ + "/" + b);
  }
  // The line too long is refused wherever it stands: among the messages, behind FMTEND, or in
  // a message behind FMTEND of a member written format first, which phase 1 reads first.
  const std::string too_long = "*" + std::string(149, '=') + "\n";
  std::string inside = kMember, behind = kMember, format_first = kFormatFirst;
  inside.insert(inside.find("MSGO"), too_long);
  behind += too_long;
  format_first.insert(format_first.find("         MFLD  BAL,LTH=12"), too_long);
  const struct {
    const char* what;
    std::string source;
    int line;
  } cases[] = {{"among the messages", inside, 5},
               {"behind FMTEND", behind, 14},
               {"in a message behind FMTEND", format_first, line_of(format_first, "*=")}};
  for (const auto& k : cases) {
    write("member1.mfs", k.source);
    EXPECT_EQ(12, run({"member1.mfs"})) << k.what;
    EXPECT_TRUE(shown("MFSU02 line " + std::to_string(k.line) +
                      ": Line longer than 142 characters: not read"))
        << k.what << "\n" << shown_;
    EXPECT_TRUE(shown("Source member1.mfs")) << shown_;
    EXPECT_FALSE(shown("Built:")) << k.what;
    EXPECT_EQ(std::set<std::string>{"member1.mfs"}, files()) << k.what;
  }
}

// A run whose last block cannot be written leaves the output folder as it found it: no block of
// the new set, the earlier file of a name whole. Once the name is free the set replaces it.
TEST_F(FmtgenCommand, FailedRunLeavesNoBlockFileBehind) {
  write("member1.mfs", kMember);
  write("MEMBER1.MOD", "earlier");
  fs::create_directory(work_ + "/MSGI.MID");
  EXPECT_EQ(12, run({"member1.mfs"}));
  EXPECT_TRUE(shown("Cannot create MSGI.MID")) << shown_;
  EXPECT_FALSE(shown("Built:")) << shown_;
  EXPECT_EQ((std::set<std::string>{"member1.mfs", "MEMBER1.MOD", "MSGI.MID"}), files());
  EXPECT_EQ("earlier", file("MEMBER1.MOD"));
  EXPECT_TRUE(fs::is_directory(work_ + "/MSGI.MID"));

  fs::remove(work_ + "/MSGI.MID");
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  EXPECT_EQ((std::set<std::string>{"member1.mfs", "MEMBER1.MOD", "427FFMT1.DOF", "427FfMT1.DIF",
                                   "MSGI.MID", "member1.MFSX"}),
            files());
  EXPECT_EQ(hex(kMod), hex(file("MEMBER1.MOD")));
  EXPECT_EQ(hex(kMid), hex(file("MSGI.MID")));
}

TEST_F(FmtgenCommand, EleventhIfEndsTheRunBeforePhaseOne) {
  std::string source = "T1       TABLE\n";
  for (int i = 1; i <= 11; ++i) source += "         IF    LENGTH,=," + std::to_string(i) + ",NEXTPP\n";
  source += "         ENDTAB\n";
  write("member1.mfs", source + kMember);
  EXPECT_EQ(8, run({"member1.mfs"}));
  EXPECT_TRUE(shown("member1.mfs line 12: table T1 has more than 10 IF statements")) << shown_;
  EXPECT_FALSE(shown("MFS generation started")) << shown_;
  EXPECT_EQ(std::set<std::string>{"member1.mfs"}, files());
}

TEST_F(FmtgenCommand, RefusedSettingsRunNothing) {
  write("member1.mfs", kMember);
  write("my-file.mfs", kMember);
  const std::string long_name(80, 'a');
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--member", "../x", "member1.mfs"}, "the member name ../X is not"},
      {{"--member", "TOOLONGNAME", "member1.mfs"}, "the member name TOOLONGNAME is not"},
      {{"my-file.mfs"}, "the member name MY-FILE is not"},
      {{"--model", "9", "member1.mfs"}, "device model"},
      {{"--model", "22", "member1.mfs"}, "device model"},
      {{"--outdir", std::string(261, 'd'), "member1.mfs"}, "longer than 260"},
      {{"--listing", std::string(80, 'l'), "member1.mfs"}, "longer than 79"},
      {{long_name}, "is not 1 to 79 characters"},
      {{"--cond", "10", "=>", "X", "member1.mfs"}, "the condition operator => is not"},
      {{"--cond", std::string(19, '1'), "=", "X", "member1.mfs"}, "the condition offset"},
      {{"--cond", "10", "=", std::string(43, 'v'), "member1.mfs"}, "the condition value"},
      {{"--cond", "10", "="}, "--cond needs OFFSET OP VALUE"},
      {{"--member"}, "--member needs a value"},
      {{"--nolist", "member1.mfs"}, "unknown option --nolist"},
      {{}, "no MFS source named"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(8, run(k.args)) << k.message;
    EXPECT_TRUE(shown(k.message)) << k.message << ": " << shown_;
    EXPECT_FALSE(shown("MFS generation started")) << k.message;
    EXPECT_EQ((std::set<std::string>{"member1.mfs", "my-file.mfs"}), files()) << k.message;
  }
  // The same source is taken once a valid member name is given; names at their limits pass.
  fs::create_directory(work_ + "/out");
  EXPECT_EQ(0, run({"--member", "my$file", "--model", "2", "--outdir", "out", "my-file.mfs"}))
      << shown_;
  EXPECT_TRUE(fs::exists(work_ + "/out/MY$FILE.MOD")) << shown_;
}

TEST_F(FmtgenCommand, OutputDirectoryAndDefaultMember) {
  fs::create_directories(work_ + "/src");
  fs::create_directories(work_ + "/lib");
  write("src/member1.mfs", kMember);
  ASSERT_EQ(0, run({"--outdir", "lib", "src/member1.mfs"})) << shown_;
  EXPECT_TRUE(fs::exists(work_ + "/lib/MEMBER1.MOD")) << "the base name, upper-cased";
  EXPECT_TRUE(fs::exists(work_ + "/lib/member1.MFSX"));
  EXPECT_EQ(hex(kMod), hex(file("lib/MEMBER1.MOD")));
  // A directory that does not exist: FMTGENB's create status, shown by it, exits 12.
  EXPECT_EQ(12, run({"--outdir", "missing", "src/member1.mfs"}));
  EXPECT_TRUE(shown("Cannot create")) << shown_;
}

TEST_F(FmtgenCommand, ExitCodesOfThePhases) {
  // A source that cannot be read: FMTGEN's 12, no phase 2.
  EXPECT_EQ(12, run({"--member", "M", "missing.mfs"}));
  EXPECT_TRUE(shown("MFSU01")) << shown_;
  EXPECT_EQ(std::set<std::string>{}, files());
  // A warning: an output field that no device field takes (MFSW16), 4; the listing gets it.
  std::string source = kMember;
  source.replace(source.find("MFLD  FLDA,LTH=5\n         MSGEND\nFMT1"), 16, "MFLD  FLDB,LTH=5");
  write("member1.mfs", source);
  EXPECT_EQ(4, run({"--listing", "member1.lst", "member1.mfs"}));
  EXPECT_TRUE(shown("MFSW16")) << shown_;
  std::stringstream listing;
  listing << std::ifstream(work_ + "/member1.lst").rdbuf();
  EXPECT_NE(std::string::npos, listing.str().find("MFSW16")) << listing.str();
  // Without --listing there is no listing file to append to.
  fs::remove(work_ + "/member1.lst");
  EXPECT_EQ(4, run({"member1.mfs"}));
  EXPECT_FALSE(fs::exists(work_ + "/member1.lst"));
}

TEST_F(FmtgenCommand, ReadFailureInsideATableIsLeftToPhaseOne) {
  // Text past column 142 ends the reading; the open table is not called unended, FMTGEN reports
  // the line (status 34) and ends with 12.
  write("member1.mfs", "T1       TABLE\n" + std::string(150, 'A') + "\n         ENDTAB\n" + kMember);
  EXPECT_EQ(12, run({"member1.mfs"}));
  EXPECT_FALSE(shown("not ended by ENDTAB")) << shown_;
  EXPECT_TRUE(shown("MFSU02 line 2:")) << shown_;
  EXPECT_EQ(std::set<std::string>{"member1.mfs"}, files());
}

TEST_F(FmtgenCommand, SourcesInOrderAreThePagesOfOneSet) {
  write("member1.mfs", kMember);
  write("member2.mfs", kMember);
  ASSERT_EQ(0, run({"member1.mfs", "member2.mfs"})) << shown_;
  const std::string mod = file("MEMBER1.MOD");
  ASSERT_EQ(16u + 2 * (28 + 6), mod.size());
  // The first page entry names the second (at 50); the page counters are 0 and 2.
  EXPECT_EQ(hex(bytes({0x00, 0x32, 0x00, 0x00})), hex(mod.substr(16 + 10, 4)));
  EXPECT_EQ(hex(bytes({0x00, 0x00, 0x00, 0x02})), hex(mod.substr(50 + 10, 4)));
  // The DOF's page offset table has a slot per source.
  const std::string dof = file("427FFMT1.DOF");
  ASSERT_GE(dof.size(), 18u);
  EXPECT_EQ(hex(bytes({0x00, 0x12})), hex(dof.substr(14, 2)));
}

TEST_F(FmtgenCommand, EchoShowsTheFormatStatements) {
  write("member1.mfs", kMember);
  ASSERT_EQ(0, run({"member1.mfs"})) << shown_;
  EXPECT_FALSE(shown("Processing format statements")) << shown_;
  EXPECT_FALSE(shown("FLDA     DFLD  POS=(1,2),LTH=5")) << shown_;
  ASSERT_EQ(0, run({"--echo", "member1.mfs"})) << shown_;
  EXPECT_TRUE(shown("Processing format statements")) << shown_;
  EXPECT_TRUE(shown("FLDA     DFLD  POS=(1,2),LTH=5\n")) << "the format statements' lines";
  EXPECT_FALSE(shown("MSGEND")) << "not the message statements'";
}

TEST_F(FmtgenCommand, HelpDocumentsOptionsTablesModelAndExitCodes) {
  EXPECT_EQ(0, run({"--help"}));
  for (const char* part : {"--member", "--model", "--listing", "--echo", "--cond", "--outdir",
                           "TABLE", "IF    DATA,op,'literal',function", "ENDTAB",
                           "TYPE= is not read", "Exit codes", "12 "}) {
    EXPECT_TRUE(shown(part)) << part;
  }
}

}  // namespace
