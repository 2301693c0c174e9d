// The format statements read back from the record: DFLD's literal and DFLD-TABLE records, its
// attributes and extended attributes, the position check, the binding of message fields and
// their ordinals, DEV's PFK table and DSCA, DPAGE's cursor records, the "SRC " echo, and the
// limits that keep a device position, a table or a map half inside what phase 2 can take.
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

class FmtFormatTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    std::memset(gen_ + kGenCode, 0, 5);
    gen_[kGenModel] = '2';
    gen_[kGenNoRefChecks] = 'Y';  // no reports of output fields without a device field
  }

  // A member: an input message of the fields given (when any), an output message of the fields
  // given, and a format of the statements given.
  int32_t member(const std::vector<std::string>& in, const std::vector<std::string>& out,
                 const std::vector<std::string>& format) {
    std::vector<std::string> src;
    if (!in.empty()) {
      src.insert(src.end(), {"MSGI MSG TYPE=INPUT", " SEG"});
      src.insert(src.end(), in.begin(), in.end());
      src.push_back(" MSGEND");
    }
    src.insert(src.end(), {"MSGO MSG TYPE=OUTPUT", " SEG"});
    src.insert(src.end(), out.begin(), out.end());
    src.insert(src.end(), {" MSGEND", "FMT1 FMT"});
    src.insert(src.end(), format.begin(), format.end());
    src.push_back(" FMTEND");
    return run(src);
  }
  Record record() const { return read_record(fake_); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Shown& s : fake_.of("ERRM")) out.push_back(s.id);
    return out;
  }
  bool shown(const std::string& id) const {
    for (const Shown& s : fake_.of("ERRM")) {
      if (s.id == id) return true;
    }
    return false;
  }
};

TEST_F(FmtFormatTest, LiteralRecords) {
  struct Case {
    std::string dfld;
    std::string record;  // from DEVICE-LITERAL-LIST position 11
  };
  const Case cases[] = {
      {" DFLD 'TITLE',POS=(1,2)", bytes({5, 1, 2, 1, 2}) + "TITLE"},
      {" DFLD 'IT''S',POS=(2,5)", bytes({4, 2, 5, 1, 2}) + "IT'S"},
      {" DFLD 'AB',POS=(3,4),LTH=4", bytes({4, 3, 4, 1, 2}) + "AB  "},
      {" DFLD 'ABCDEF',POS=(3,4),LTH=3", bytes({3, 3, 4, 1, 2}) + "ABC"},
      {" DFLD 'AB',POS=(3,4,2)", bytes({2, 3, 4, 2, 2}) + "AB"},
      {" DFLD 'AB',POS=(3,4),ATTR=(HI,NODISP)", bytes({2, 3, 4, 1, 10}) + "AB"},
      {" DFLD 'AB',POS=(3,4),ATTR=NODISP", bytes({2, 3, 4, 1, 8}) + "AB"},
      // Extended attributes: the line plus 50, then X'00', highlight OR X'80', colour.
      {" DFLD 'AB',POS=(3,4),EATTR=(HREV,RED)", bytes({2, 53, 4, 1, 2}) + "AB" +
                                                    bytes({0, 0x82, 0x04})},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.dfld);
    SetUp();
    EXPECT_EQ(0, member({}, {" MFLD F,LTH=1"}, {t.dfld}));
    const Record r = record();
    EXPECT_EQ(0u, r.n());
    EXPECT_EQ(t.record, r.data().substr(r.dev_lits() + 10, t.record.size()));
    EXPECT_EQ(kDevLitFirst + t.record.size() + 1, r.le(r.a4, kA4DevLitLength));
    EXPECT_EQ('\xFF', r.data()[r.dev_lits() + 10 + t.record.size()]);
  }
}

TEST_F(FmtFormatTest, FieldRecordAttributes) {
  struct Case {
    std::string operands;
    uint32_t at;
    int value;
  };
  const Case cases[] = {
      {"", kDfLine, 3},
      {"", kDfColumn, 2},
      {"", kDfLength, 5},
      {"", kDfIntensity, 2},
      {"", kDfProtect, ' '},
      {"", kDfPage, 1},
      {"", kDfKind, 0},
      {"", kDfHighlight, 0},
      {",ATTR=(HI,NODISP)", kDfIntensity, 8},
      {",ATTR=HI", kDfIntensity, 10},
      {",ATTR=(PROT)", kDfProtect, 'X'},
      {",ATTR=(MOD,NUM)", kDfModNum, '1' + 2},
      {",ATTR=(MOD,NOMOD)", kDfModNum, 0},
      {",ATTR=(NUM)", kDfModNum, 2},
      {",EATTR=(BLUE,OUTL'03')", kDfColour, 0x51},
      {",EATTR=(BLUE,OUTL'03')", kDfHighlight, 0x80},
      // The later value in the groups' order wins, not the later written.
      {",EATTR=(RED,BLUE)", kDfColour, 4},
      {",EATTR=(BLUE,RED)", kDfColour, 4},
      {",EATTR=(GREEN,PINK)", kDfColour, 2},
      {",EATTR=(HUL,HD)", kDfHighlight, 0x83},
      {",EATTR=(VMFLD,DMFILL)", kDfValidation, 2},
      {",EATTR=(DMFILL,VDFLD)", kDfValidation, 3},
      {",EATTR=BOX", kDfColour, 0xF0},
      {",EATTR=(LEFT,EGCS)", kDfColour, 0x88},
      {",EATTR=(NOSUCH)", kDfHighlight, 0},
      {",POS=(3,2,4)", kDfPage, 4},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.operands);
    SetUp();
    member({}, {" MFLD F,LTH=1"}, {"FLDA DFLD POS=(3,2),LTH=5" + t.operands});
    const Record r = record();
    ASSERT_EQ(1u, r.n());
    EXPECT_EQ(t.value, static_cast<uint8_t>(r.dfld(1)[t.at]));
  }
  // EATTR marks the format as using extended attributes.
  SetUp();
  member({}, {" MFLD F,LTH=1"}, {"FLDA DFLD POS=(3,2),LTH=5,EATTR=(BLUE,OUTL'03')"});
  EXPECT_EQ('1', record().a4[kA4ExtAttr]);
}

TEST_F(FmtFormatTest, LongFieldKeepsItsLengthsHighBits) {
  member({}, {" MFLD F,LTH=1"}, {"FLDA DFLD POS=(3,2),LTH=300"});
  const Record r = record();
  EXPECT_EQ(300 & 0xFF, static_cast<uint8_t>(r.dfld(1)[kDfLength]));
  EXPECT_EQ(0x10, static_cast<uint8_t>(r.dfld(1)[kDfValidation]));
  EXPECT_EQ('1', r.a4[kA4LongDfld]);
}

TEST_F(FmtFormatTest, OperatorControlTable) {
  // The table list: a count byte, then entries of 443 bytes named in their first 8.
  std::vector<unsigned char> tables(1 + 2 * 443, ' ');
  tables[0] = 2;
  std::memcpy(&tables[1], "T1      ", 8);
  std::memcpy(&tables[1 + 443], "T2      ", 8);
  struct Case {
    std::string name;
    int table;
    bool warned;
  };
  for (const Case& t : {Case{"T2", 2, false}, Case{"T1", 1, false}, Case{"T9", 0, true}}) {
    SCOPED_TRACE(t.name);
    SetUp();
    fake_.lines = {"MSGO MSG TYPE=OUTPUT", " SEG", " MFLD F,LTH=1", " MSGEND", "FMT1 FMT",
                   "FLDA DFLD POS=(3,2),LTH=5,OPCTL=" + t.name, " FMTEND"};
    const FmtCall call{source_, gen_, options_, report_, tables.data()};
    fmt_run(*state_, ops_, call);
    EXPECT_EQ(t.table, static_cast<uint8_t>(record().dfld(1)[kDfOpctl]));
    EXPECT_EQ(t.warned, shown("W12"));
    if (t.warned) {
      EXPECT_EQ("TABLE   ", fake_.msg_variables.at(0).at(0));
    }
  }
}

TEST_F(FmtFormatTest, PositionCheck) {
  struct Case {
    std::vector<std::string> dflds;
    std::string id;  // the message of the last field, "" for none
  };
  const Case cases[] = {
      {{"A DFLD POS=(5,2),LTH=10", "B DFLD POS=(5,12),LTH=2"}, "834"},
      {{"A DFLD POS=(5,2),LTH=10", "B DFLD POS=(5,11),LTH=2"}, "835"},
      {{"A DFLD POS=(5,2),LTH=10", "B DFLD POS=(5,13),LTH=2"}, ""},
      {{"A DFLD POS=(5,2),LTH=10", "B DFLD POS=(4,20),LTH=2"}, "835"},
      // The end column wraps at 80 on model "2": after column 75 with length 10, line 6 column 5.
      {{"A DFLD POS=(5,75),LTH=10", "B DFLD POS=(6,4),LTH=2"}, "835"},
      {{"A DFLD POS=(5,75),LTH=10", "B DFLD POS=(6,5),LTH=2"}, "834"},
      {{"A DFLD POS=(5,75),LTH=10", "B DFLD POS=(6,6),LTH=2"}, ""},
      // A new page, and DPAGE, start the check afresh.
      {{"A DFLD POS=(5,2,1),LTH=10", "B DFLD POS=(5,2,2),LTH=2"}, ""},
      {{"A DFLD POS=(5,2),LTH=10", "P2 DPAGE", "B DFLD POS=(5,2),LTH=2"}, ""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.dflds.back());
    SetUp();
    member({}, {" MFLD F,LTH=1"}, t.dflds);
    std::vector<std::string> position;
    for (const std::string& id : ids()) {
      if (id == "834" || id == "835") position.push_back(id);
    }
    EXPECT_EQ(t.id.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.id}, position);
    // The field is recorded all the same.
    EXPECT_EQ(2u, record().n());
  }
  // The variables: the line's last two digits and the column.
  SetUp();
  member({}, {" MFLD F,LTH=1"}, {"A DFLD POS=(5,2),LTH=10", "B DFLD POS=(5,12),LTH=2"});
  ASSERT_FALSE(fake_.msg_variables.empty());
  EXPECT_EQ((std::vector<std::string>{"05", "012"}), fake_.msg_variables.back());
}

TEST_F(FmtFormatTest, OutputBindingFillsTheLeftHalfAndTheLiteralsPosition) {
  member({}, {" MFLD F1,LTH=4", " MFLD (OUTF,'HELLO'),LTH=5"},
         {" DFLD POS=(2,2),LTH=3", "OUTF DFLD POS=(3,4),LTH=300"});
  const Record r = record();
  // OUTF, entry 3 of area 1: its name blanked, its ordinal its record's number.
  EXPECT_EQ(std::string(8, ' '), r.out(3).substr(kA1Name, 8));
  EXPECT_EQ(2, be16_of(r.out(3), kA1Dfld));
  EXPECT_EQ(3, le16_of(r.dfld(2), kDfOutEntry));
  const std::string left = r.map(2);
  EXPECT_EQ(5, le16_of(left, kA3OutOffset));
  EXPECT_EQ(5, static_cast<uint8_t>(left[kA3OutLengthLo]));
  EXPECT_EQ(300 & 0xFF, static_cast<uint8_t>(left[kA3OutDfldLengthLo]));
  EXPECT_EQ(1, static_cast<uint8_t>(left[kA3OutDfldLengthHi]));
  EXPECT_EQ(3, le16_of(left, kA3OutUnmapped));  // the unnamed field's length before it
  EXPECT_EQ(1, le16_of(left, kA3OutLiteral));
  // The literal's pool entry: line, unmapped total, column, high byte of the DFLD length.
  EXPECT_EQ(bytes({3, 3, 4, 1}), r.data().substr(r.pool() + kPoolLine, 4));
  EXPECT_EQ(1, r.le(r.a3, a3_entry(1) + kA3HdLeftCount));
  EXPECT_EQ(5, r.le(r.a3, a3_entry(1) + kA3HdOutTotal));
}

TEST_F(FmtFormatTest, SystemMessageFieldGivesItsOffset) {
  member({}, {" MFLD F1,LTH=5", " MFLD MSGF,LTH=10"},
         {" DEV SYSMSG=MSGF", "MSGF DFLD POS=(24,2),LTH=10"});
  EXPECT_EQ(6, record().le(record().a3, kA3SysMsg));
}

TEST_F(FmtFormatTest, InputBindingAndFieldsSharingAName) {
  member({" MFLD NAME,LTH=3,FILL=C'*'", " MFLD OTHER,LTH=2", " MFLD NAME,LTH=4,EXIT=(2,7)"},
         {" MFLD F,LTH=1"}, {"NAME DFLD POS=(2,2),LTH=5"});
  const Record r = record();
  EXPECT_EQ(1, be16_of(r.in(2), kA2Dfld));
  EXPECT_EQ(1, be16_of(r.in(4), kA2Dfld));
  EXPECT_EQ(0, be16_of(r.in(3), kA2Dfld));
  EXPECT_EQ(2, le16_of(r.dfld(1), kDfInEntry));
  EXPECT_EQ('*', r.dfld(1)[kDfFill]);
  // Two right halves: the first continued (X'2000'), the second with the later field's exits.
  EXPECT_EQ(1 + 0x2000, le16_of(r.map(2), kA3InOffset));
  EXPECT_EQ(3, static_cast<uint8_t>(r.map(2)[kA3InLengthLo]));
  EXPECT_EQ(5, static_cast<uint8_t>(r.map(2)[kA3InDfldLengthLo]));
  EXPECT_EQ('*', r.map(2)[kA3InExit2]);
  EXPECT_EQ(6, le16_of(r.map(3), kA3InOffset));
  EXPECT_EQ(bytes({3, 7}), r.map(3).substr(kA3InExit1, 2));
  EXPECT_EQ(2, r.le(r.a3, a3_entry(1) + kA3HdRightCount));
  // Only input fields bound: a left half is taken for the DFLD's length.
  EXPECT_EQ(1, r.le(r.a3, a3_entry(1) + kA3HdLeftCount));
  EXPECT_EQ(5, static_cast<uint8_t>(r.map(2)[kA3OutDfldLengthLo]));
}

TEST_F(FmtFormatTest, InputHalfFlagsAndJustification) {
  member({" MFLD A,LTH=4,ATTR=(YES,1),JUST=R"}, {" MFLD F,LTH=1"},
         {" DFLD POS=(2,2),LTH=3", "A DFLD POS=(3,2),LTH=4"});
  const Record r = record();
  // The offset behind the 4 attribute bytes, negated for JUST=R; the unmapped total 3 with the
  // flags of YES (X'80') and one extended attribute (X'20').
  EXPECT_EQ(-5, static_cast<int16_t>(le16_of(r.map(2), kA3InOffset)));
  EXPECT_EQ(3 | 0x80 | 0x20, le16_of(r.map(2), kA3InUnmapped));
  EXPECT_EQ('R', r.dfld(2)[kDfJust]);
}

TEST_F(FmtFormatTest, OrdinalIsTheRecordsNumber) {
  struct Case {
    std::vector<std::string> format;
    int ordinal;  // of FLDA's output and input fields
  };
  const Case cases[] = {
      {{" DFLD POS=(2,2),LTH=3", "FLDA DFLD POS=(3,2),LTH=5"}, 2},
      {{"OTHER DFLD LTH=3", "FLDA DFLD POS=(3,2),LTH=5"}, 1},
      {{"FLDA DFLD LTH=5"}, 0},
      {{" DEV PFK=(PFKIN,NEXTPP)", "FLDA DFLD POS=(3,2),LTH=5"}, 2},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.format.front());
    SetUp();
    member({" MFLD FLDA,LTH=5", " MFLD PFKIN,LTH=1"}, {" MFLD FLDA,LTH=5"}, t.format);
    const Record r = record();
    EXPECT_EQ(t.ordinal, be16_of(r.out(2), kA1Dfld));
    EXPECT_EQ(t.ordinal, be16_of(r.in(2), kA2Dfld));
    if (t.ordinal) {
      EXPECT_EQ(2, le16_of(r.dfld(t.ordinal), kDfOutEntry));
    }
  }
}

TEST_F(FmtFormatTest, DscaDigit) {
  struct Case {
    std::string dev;
    char digit;
  };
  for (const Case& t : {Case{" DEV DSCA=X'00C0'", 'C'}, Case{" DEV DSCA=X'0040'", '8'},
                        Case{" DEV DSCA=X'0090'", '9'}, Case{" DEV", '8'}}) {
    SCOPED_TRACE(t.dev);
    SetUp();
    member({}, {" MFLD F,LTH=1"}, {t.dev});
    EXPECT_EQ(t.digit, record().a3[kA3Dsca]);
  }
}

TEST_F(FmtFormatTest, ProgramFunctionKeys) {
  const std::string ff = "\xFF";
  struct Case {
    std::string pfk;
    int width;
    std::vector<std::string> slots;  // slots 1, 2, ... as stored
  };
  const Case cases[] = {
      {"PFK=(PFKIN,'ONE',,NEXTMSG)", 3, {"ONE", ff + ff + ff, bytes({3}) + ff + ff}},
      {"PFK=(PFKIN,5='A',NEXTPP)", 1, {bytes({1}), ff, ff, ff, "A"}},
      {"PFK=(PFKIN,'A''B',2=ENDMPPI)", 4, {"A'B ", bytes({5}) + ff + ff + ff}},
      {"PFK=(PFKIN,NOSUCH,NEXTLP)", 1, {ff, bytes({2})}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.pfk);
    SetUp();
    member({" MFLD PFKIN,LTH=1"}, {" MFLD F,LTH=1"}, {" DEV " + t.pfk});
    const Record r = record();
    EXPECT_EQ(t.width, static_cast<int>(r.w()));
    EXPECT_EQ('1', r.a3[kA3Pfk]);
    // The kind-2 record names PFKIN's input entry, which takes its number.
    ASSERT_EQ(1u, r.n());
    EXPECT_EQ(2, r.dfld(1)[kDfKind]);
    EXPECT_EQ(2, le16_of(r.dfld(1), kDfInEntry));
    EXPECT_EQ(1, r.le(r.a3, kA3PfkDfld));
    EXPECT_EQ(1, be16_of(r.in(2), kA2Dfld));
    for (size_t k = 0; k < t.slots.size(); ++k) {
      EXPECT_EQ(t.slots[k], r.data().substr(r.pfk() + k * t.width, t.width)) << "slot " << k + 1;
    }
  }
  // The field name alone: no table, no record.
  SetUp();
  member({" MFLD PFKIN,LTH=1"}, {" MFLD F,LTH=1"}, {" DEV PFK=(PFKIN)"});
  const Record r = record();
  EXPECT_EQ(0u, r.w());
  EXPECT_EQ(0u, r.n());
  EXPECT_EQ('0', r.a3[kA3Pfk]);
}

TEST_F(FmtFormatTest, KeysOutsideTheTableAreRefused) {
  struct Case {
    std::string pfk;
    std::string key;
  };
  const Case cases[] = {
      {"PFK=(PFKIN,0='A')", "00"},
      {"PFK=(PFKIN,30=NEXTPP)", "30"},
      {"PFK=(PFKIN" + std::string(25, ',') + "NEXTPP)", "25"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.pfk);
    SetUp();
    fake_.severity["L25"] = 4;
    member({" MFLD PFKIN,LTH=1"}, {" MFLD F,LTH=1"}, {" DEV " + t.pfk});
    EXPECT_EQ(std::vector<std::string>{"L25"}, ids());
    EXPECT_EQ((std::vector<std::string>{t.key}), fake_.msg_variables.at(0));
    const Record r = record();
    EXPECT_EQ(std::string(25, '\xFF').substr(0, 24) + " ", r.data().substr(r.pfk(), 25));
  }
}

TEST_F(FmtFormatTest, LiteralWiderThanASlotStoresNoKey) {
  fake_.severity["L16"] = 4;
  const std::string wide(51, 'W');
  member({" MFLD PFKIN,LTH=1"}, {" MFLD F,LTH=1"}, {" DEV PFK=(PFKIN,'" + wide + "',NEXTPP)"});
  EXPECT_EQ(std::vector<std::string>{"L16"}, ids());
  const Record r = record();
  // The table is cut to slots of 50, none of them stored.
  EXPECT_EQ(50u, r.w());
  EXPECT_EQ(std::string(100, '\xFF'), r.data().substr(r.pfk(), 100));
}

TEST_F(FmtFormatTest, CursorRecords) {
  fake_.cursors["PAGE1"] = {{3, 10, "OUTF"}, {4, 2, ""}, {5, 7, "INF"}};
  member({" MFLD INF,LTH=2"}, {" MFLD F1,LTH=1", " MFLD OUTF,LTH=5"},
         {"PAGE1 DPAGE CURSOR=((3,10,OUTF))"});
  const Record r = record();
  EXPECT_EQ("PAGE1   ", r.a4.substr(kA4DpageLabel, 8));
  EXPECT_EQ((std::vector<std::string>{"GET  FMT1 PAGE1 1", "GET  FMT1 PAGE1 2",
                                      "GET  FMT1 PAGE1 3", "GET  FMT1 PAGE1 4"}),
            fake_.cursor_asked);
  ASSERT_EQ(3u, r.n());
  const std::string first = r.dfld(1);
  EXPECT_EQ(bytes({3, 10, 0, 0, ' '}), first.substr(0, 5));
  EXPECT_EQ(3, le16_of(first, kDfOutEntry));
  EXPECT_EQ(0, le16_of(first, kDfInEntry));
  EXPECT_EQ(bytes({1, 1, 0}), first.substr(kDfPage, 3));
  EXPECT_EQ(1, be16_of(r.out(3), kA1Dfld));
  EXPECT_EQ(0, le16_of(r.dfld(2), kDfOutEntry));
  EXPECT_EQ(2, r.dfld(2)[kDfPage]);
  EXPECT_EQ(2, le16_of(r.dfld(3), kDfInEntry));
  EXPECT_EQ(3, be16_of(r.in(2), kA2Dfld));
}

TEST_F(FmtFormatTest, DevicePositionsTheModelCannotShowAreRefused) {
  struct Case {
    char model;
    std::string statement;
    std::vector<Fake::Cursor> cursors;
    bool recorded;
  };
  const Case cases[] = {
      {'2', "FLDA DFLD POS=(25,2),LTH=5", {}, false},
      {'2', "FLDA DFLD POS=(2,81),LTH=5", {}, false},
      {'2', "FLDA DFLD POS=(1,1),LTH=5", {}, false},
      {'2', " DFLD 'AB',POS=(2,2),LTH=300", {}, false},
      {'2', "P DPAGE", {{30, 2, ""}}, false},
      {'2', "FLDA DFLD POS=(24,80),LTH=1", {}, true},
      {'2', "P DPAGE", {{24, 80, ""}}, true},
      {'2', " DFLD 'AB',POS=(2,2),LTH=255", {}, true},
      // Model 8 has 9,920 positions; 12-bit addresses reach 4,095.
      {'8', "FLDA DFLD POS=(26,96),LTH=1", {}, true},
      {'8', "FLDA DFLD POS=(26,97),LTH=1", {}, false},
      {'9', "FLDA DFLD POS=(200,200),LTH=1", {}, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.statement);
    SetUp();
    gen_[kGenModel] = static_cast<unsigned char>(t.model);
    fake_.severity["L27"] = 4;
    fake_.cursors["P"] = t.cursors;
    member({}, {" MFLD FLDA,LTH=1"}, {t.statement});
    const Record r = record();
    EXPECT_EQ(!t.recorded, shown("L27"));
    const bool literal = t.statement.find('\'') != std::string::npos;
    const uint32_t records = r.n() + (r.le(r.a4, kA4DevLitLength) > kDevLitFirst + 1 ? 1 : 0);
    EXPECT_EQ(t.recorded ? 1u : 0u, records);
    // A refused field binds its message fields to no device field.
    if (!literal && t.cursors.empty()) {
      EXPECT_EQ(t.recorded ? 1 : 0, be16_of(r.out(2), kA1Dfld));
    }
  }
  SetUp();
  fake_.severity["L27"] = 4;
  member({}, {" MFLD F,LTH=1"}, {"FLDA DFLD POS=(25,81),LTH=5"});
  EXPECT_EQ((std::vector<std::string>{"025", "081"}), fake_.msg_variables.at(0));
}

TEST_F(FmtFormatTest, FullFieldTableEndsTheCursorLoop) {
  fake_.severity["L26"] = 4;
  fake_.cursors["P"] = std::vector<Fake::Cursor>(2000, Fake::Cursor{2, 2, ""});
  member({}, {" MFLD F,LTH=1"}, {"P DPAGE"});
  EXPECT_EQ(std::vector<std::string>{"L26"}, ids());
  const Record r = record();
  // Every record and the closing X'FF' and X'00' inside the 32,760 bytes; no more asked.
  const uint32_t n = r.n();
  EXPECT_LE(kDfldFirst + kDfldRecord * n + 1, kDfldBuffer);
  EXPECT_GT(kDfldFirst + kDfldRecord * (n + 1) + 1, kDfldBuffer);
  EXPECT_EQ(n + 1, fake_.cursor_asked.size());
}

TEST_F(FmtFormatTest, FullDeviceLiteralListRefusesTheLiteral) {
  fake_.severity["L18"] = 4;
  std::vector<std::string> format;
  for (int line = 1; line <= 24; ++line) {
    format.push_back(" DFLD 'A',POS=(" + std::to_string(line) + ",2),LTH=255");
  }
  member({}, {" MFLD F,LTH=1"}, format);
  std::vector<std::string> l18;
  for (const std::string& id : ids()) {
    if (id == "L18") l18.push_back(id);
  }
  EXPECT_EQ(std::vector<std::string>{"L18"}, l18);
  // 23 records of 260 bytes from position 11; the 24th would pass position 6,000.
  const Record r = record();
  EXPECT_EQ(kDevLitFirst + 23 * 260 + 1, r.le(r.a4, kA4DevLitLength));
}

TEST_F(FmtFormatTest, MapHalvesStopAtEntryTwoThousand) {
  fake_.severity["L01"] = 4;
  std::vector<std::string> in(999, " MFLD X,LTH=1");
  member(in, {" MFLD F,LTH=1"}, {"X DFLD LTH=1", "X DFLD LTH=1", "X DFLD LTH=1"});
  // 999, 998 and then 2 halves of the third DFLD fit; its third is refused.
  const std::vector<std::string> expected{"L01", "L01"};  // the refusal, then the entry count
  std::vector<std::string> l01;
  for (const std::string& id : ids()) {
    if (id == "L01") l01.push_back(id);
  }
  EXPECT_EQ(expected, l01);
  const Record r = record();
  EXPECT_EQ(kA3Size, r.l.l3);
  EXPECT_EQ(1999, r.le(r.a3, a3_entry(1) + kA3HdRightCount));
}

TEST_F(FmtFormatTest, EchoAllShowsTheFormatStatements) {
  set_options({{"ECHO", "ALL"}});
  member({" MFLD A,LTH=1"}, {" MFLD F,LTH=1"}, {" DEV DSCA=X'00C0'", "FLDA DFLD POS=(3,2)"});
  std::vector<std::string> echoed;
  for (const Shown& s : fake_.of("SRC ")) echoed.push_back(s.text);
  EXPECT_EQ((std::vector<std::string>{" DEV DSCA=X'00C0'", "FLDA DFLD POS=(3,2)"}), echoed);
}

TEST_F(FmtFormatTest, PrinterModeKeepsLiteralsInItsOwnList) {
  std::memcpy(gen_ + kGenSpecialField, "1PRINTER", 8);
  fake_.severity["L24"] = 4;
  EXPECT_EQ(12, member({}, {" MFLD F,LTH=1"},
                       {" DEV PAGE=60", " DFLD 'AB',POS=(2,2),LTH=3000",
                        " DFLD 'CD',POS=(3,2),LTH=3000", "F DFLD POS=(4,2)"}));
  EXPECT_EQ(60, state_->printer_page);
  EXPECT_EQ(std::vector<std::string>{"L24"}, ids());
  EXPECT_EQ(1u + 6 + 3000, state_->printer_lit_next);
  EXPECT_EQ(bytes({0xB8, 0x0B, 2, 0, 2, 0}) + "AB ",
            std::string(reinterpret_cast<char*>(state_->printer_lit), 9));
  EXPECT_EQ(0u, state_->dfld_count);
}

}  // namespace
