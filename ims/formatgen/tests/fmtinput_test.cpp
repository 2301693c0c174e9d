// The input message statements read back from the record: input fields in INPUT-FIELD-AREA,
// literal fields in INPUT-LITERAL-LIST, default literals in INPUT-DEFAULT-LIST, the special
// field's slot-25 text, the null-fill inquiry, the input segments, and the limits that keep each
// table inside its capacity.
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}
std::string le16(int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); }

class FmtInputTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    std::memset(gen_ + kGenCode, 0, 5);
    gen_[kGenModel] = '2';
    gen_[kGenNoRefChecks] = 'Y';  // no fill literals for the unmapped fields
  }
  // An input message of the statements given (after its first SEG), an output message and a
  // format of the statements given.
  int32_t member(const std::vector<std::string>& in, const std::vector<std::string>& format = {}) {
    std::vector<std::string> src{"MSGI MSG TYPE=INPUT", " SEG"};
    src.insert(src.end(), in.begin(), in.end());
    src.insert(src.end(), {" MSGEND", "MSGO MSG TYPE=OUTPUT", " SEG", " MFLD F,LTH=1", " MSGEND",
                           "FMT1 FMT"});
    src.insert(src.end(), format.begin(), format.end());
    src.push_back(" FMTEND");
    return run(src);
  }
  Record record() const { return read_record(fake_); }
  std::string in_lits(const Record& r) const {
    const uint32_t n = r.le(r.a3, kA3InLitLength);
    return n ? r.data().substr(r.in_lits(), n - 1) : "";
  }
  std::string in_defs(const Record& r) const {
    const uint32_t n = r.le(r.a3, kA3InDefLength);
    return n ? r.data().substr(r.in_defs(), n - 1) : "";
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Shown& s : fake_.of("ERRM")) out.push_back(s.id);
    return out;
  }
};

TEST_F(FmtInputTest, LiteralFields) {
  struct Case {
    std::vector<std::string> fields;
    std::string list;  // INPUT-LITERAL-LIST as held
    int next_offset;   // the offset the next field takes
  };
  const Case cases[] = {
      {{" MFLD 'ABC',LTH=5"}, le16(1) + le16(5) + "ABC  ", 6},
      {{" MFLD 'ABC'"}, le16(1) + le16(0), 1},
      {{" MFLD 'ABCDEF',LTH=2"}, le16(1) + le16(2) + "AB", 3},
      {{" MFLD 'IT''S',LTH=4"}, le16(1) + le16(4) + "IT'S", 5},
      {{" MFLD A,LTH=3", " MFLD 'X',LTH=1"}, le16(4) + le16(1) + "X", 5},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.fields.back());
    SetUp();
    std::vector<std::string> in = t.fields;
    in.push_back(" MFLD NEXT,LTH=1");
    member(in);
    const Record r = record();
    EXPECT_EQ(t.list, in_lits(r));
    // Literal fields take no INPUT-FIELD-AREA entry: NEXT is the last entry.
    const uint32_t count = r.le(r.a2, 0);
    EXPECT_EQ("NEXT    ", r.in(count).substr(kA2Name, 8));
    EXPECT_EQ(t.next_offset, le16_of(r.in(count), kA2Offset));
  }
}

TEST_F(FmtInputTest, DeviceFieldEntries) {
  struct Case {
    std::string mfld;
    uint32_t at;
    std::string bytes;
  };
  const Case cases[] = {
      {" MFLD NAME", kA2Length, le16(1)},
      {" MFLD NAME", kA2Fill, " "},
      {" MFLD NAME", kA2Attr, bytes({0})},
      {" MFLD NAME,LTH=6,ATTR=(YES,2)", kA2Offset, le16(1 + 6) + le16(0)},
      {" MFLD NAME,LTH=6,ATTR=(YES,2)", kA2Attr, "1" + bytes({4})},
      {" MFLD NAME,LTH=6,ATTR=NO", kA2Offset, le16(1) + le16(6)},
      {" MFLD NAME,LTH=6,ATTR=NO", kA2Attr, "0" + bytes({0})},
      {" MFLD NAME,LTH=6,JUST=R,FILL=C'-'", kA2Fill, "-R"},
      {" MFLD NAME,LTH=6,FILL=NULL", kA2Fill, bytes({0x1A})},
      {" MFLD NAME,LTH=6,EXIT=(2,7)", kA2Exit1, bytes({3, 7})},
      {" MFLD (NAME,'XY'),LTH=6", kA2Name, "NAME    "},
      {" MFLD NAME,LTH=6", kA2Dfld, bytes({0, 0})},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mfld);
    SetUp();
    gen_[kGenNoRefChecks] = ' ';  // FILL=NULL kept without the null-fill inquiry
    member({t.mfld});
    const Record r = record();
    ASSERT_EQ(2, r.le(r.a2, 0));
    EXPECT_EQ(t.bytes, r.in(2).substr(t.at, t.bytes.size()));
  }
  // FILL=NULL marks area 3.
  SetUp();
  gen_[kGenNoRefChecks] = ' ';
  member({" MFLD NAME,LTH=6,FILL=NULL"});
  EXPECT_EQ('C', record().a3[kA3NullFill]);
}

TEST_F(FmtInputTest, DefaultLiterals) {
  struct Case {
    std::string mfld;
    std::string entry;  // INPUT-DEFAULT-LIST as held
  };
  const Case cases[] = {
      {" MFLD (NAME,'XY'),LTH=4,FILL=C'*'", le16(1) + le16(4) + bytes({0, 0, 0, 0}) + "XY**"},
      {" MFLD (NAME,'XY')", le16(1) + le16(2) + bytes({0, 0, 0, 0}) + "XY"},
      {" MFLD (NAME,'XY'),LTH=5,ATTR=(YES)", le16(3) + le16(3) + bytes({0, 2, 0, 0}) + "XY "},
      // LTH no more than the attribute bytes copies nothing (below them it is refused).
      {" MFLD (NAME,'XY'),LTH=6,ATTR=(YES,2)", le16(7) + le16(0) + bytes({0, 6, 0, 0})},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mfld);
    SetUp();
    member({t.mfld});
    const Record r = record();
    EXPECT_EQ(t.entry, in_defs(r));
    EXPECT_EQ(1, le16_of(r.in(2), kA2Default));
  }
  // Without LTH the text's length, with the attribute bytes, is the field's.
  SetUp();
  member({" MFLD (NAME,'XYZ'),ATTR=(YES)", " MFLD NEXT"});
  EXPECT_EQ(6, le16_of(record().in(3), kA2Offset));
  // A DFLD that binds the field fills the entry's position bytes.
  SetUp();
  member({" MFLD (NAME,'XY'),LTH=4"}, {"NAME DFLD POS=(3,7),LTH=300"});
  EXPECT_EQ(bytes({3, 0, 7, 1}), in_defs(record()).substr(kPoolLine, 4));
}

TEST_F(FmtInputTest, SpecialFieldGivesSlotTwentyFive) {
  struct Case {
    std::string special;
    std::string mfld;
    std::string slot;
  };
  const Case cases[] = {
      {"SPCL", " MFLD (SPCL,'ABC'),LTH=5,FILL=C'-'", "ABC--"},
      {"SPCL", " MFLD SPCL,FILL=C'*'", "*****"},
      {"SPCL", " MFLD OTHER,FILL=C'*'", "     "},
      {"", " MFLD (00000000,'Z'),FILL=C'.'", "Z...."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mfld);
    SetUp();
    std::memset(gen_ + kGenSpecialField, ' ', 8);
    std::memcpy(gen_ + kGenSpecialField, t.special.data(), t.special.size());
    member({t.mfld}, {" DEV PFK=(PFKIN,'12345')"});
    const Record r = record();
    ASSERT_EQ(5u, r.w());
    EXPECT_EQ(t.slot, r.data().substr(r.pfk() + 24 * 5, 5));
  }
}

TEST_F(FmtInputTest, NullFillInquiry) {
  struct Case {
    std::string mfld;
    int status;
    int16_t word96;
    bool asked;
    bool kept;
    char fill;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {" MFLD KEEP,FILL=NULL", 0, 0, true, true, ' ', {}},
      {" MFLD KEEP,FILL=NULL", 0, 1, true, true, ' ', {"W13"}},
      {" MFLD DROP,FILL=NULL", 2, 0, true, false, 0, {}},
      {" MFLD SPCL,FILL=NULL", 2, 0, false, true, 0x1A, {}},
      {" MFLD KEEP,FILL=C'*'", 2, 0, false, true, '*', {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mfld);
    SetUp();
    std::memcpy(gen_ + kGenSpecialField, "SPCL    ", 8);
    put_le16(gen_ + kGenInputWord, static_cast<uint16_t>(t.word96));
    fake_.pname_status["KEEP"] = t.status;
    fake_.pname_status["DROP"] = t.status;
    member({t.mfld, " MFLD LAST,LTH=2"});
    EXPECT_EQ(t.asked ? 1u : 0u, fake_.pname_asked.size());
    EXPECT_EQ(t.ids, ids());
    const Record r = record();
    EXPECT_EQ(t.kept ? 3 : 2, r.le(r.a2, 0));
    if (t.kept) {
      EXPECT_EQ(t.fill, r.in(2)[kA2Fill]);
    }
    // A dropped field takes no room in the message.
    EXPECT_EQ(t.kept ? 2 : 1, le16_of(r.in(r.le(r.a2, 0)), kA2Offset));
  }
}

TEST_F(FmtInputTest, Segments) {
  member({" MFLD A,LTH=20", " SEG EXIT=(3,4)", " MFLD B,LTH=5", " SEG GRAPHIC=YES"});
  const Record r = record();
  EXPECT_EQ(3, r.le(r.a4, kA4InSegments));
  const std::string segs = r.a4.substr(kA4Segments, 30);
  EXPECT_EQ(le16(1) + le16(20), segs.substr(0, 4));
  EXPECT_EQ(le16(21) + le16(5) + bytes({3, 4}), segs.substr(10, 6));
  EXPECT_EQ(le16(26) + le16(0), segs.substr(20, 4));
  // GRAPHIC=YES counts on segment 1 only.
  EXPECT_EQ(' ', r.a4[kA4Graphic]);
  SetUp();
  run({"MSGI MSG TYPE=INPUT", " SEG GRAPHIC=YES", " MFLD A", " MSGEND", "MSGO MSG TYPE=OUTPUT",
       " SEG", " MFLD F,LTH=1", " MSGEND", "FMT1 FMT", " FMTEND"});
  EXPECT_EQ('0', record().a4[kA4Graphic]);
}

// A number that its halfword or byte in the record cannot hold is refused with MFSS06 naming
// the operand, never cut to its field: the field is neither stored nor counted. Positions are
// signed halfwords, so a field ends before position 32768.
TEST_F(FmtInputTest, ValuesThatDoNotFitTheirFieldsAreRefused) {
  struct Case {
    std::vector<std::string> in;  // the input fields; "O" first: output fields instead
    std::string keyword, value;   // the message's variables ("": no message)
    int kept;                     // the fields the area holds afterwards
  };
  const Case cases[] = {
      {{" MFLD NAME,LTH=65541"}, "LTH", "65541", 0},
      {{" MFLD NAME,LTH=1,ATTR=YES"}, "LTH", "1", 0},
      {{" MFLD NAME,ATTR=YES"}, "LTH", "1", 0},
      {{" MFLD NAME,LTH=300,ATTR=(NO,128)"}, "ATTR", "128", 0},
      {{" MFLD 'ABC',LTH=40000"}, "LTH", "40000", 0},
      {{" MFLD (NAME,'XY'),LTH=32768"}, "LTH", "32768", 0},
      {{" MFLD A,LTH=32760", " MFLD (B,'XYZXYZXYZ')"}, "LTH", "9", 1},
      {{" MFLD A,LTH=32000", " MFLD B,LTH=768"}, "LTH", "768", 1},
      {{" MFLD A,LTH=32000", " MFLD B,LTH=767"}, "", "", 2},
      {{" MFLD NAME,LTH=300,ATTR=(NO,127)"}, "", "", 1},
      {{"O", " MFLD F,LTH=65541"}, "LTH", "65541", 0},
      {{"O", " MFLD F,LTH=32767", " MFLD G,LTH=1"}, "LTH", "1", 1},
      {{"O", " MFLD F,LTH=32767", " MFLD (G,'X')"}, "", "", 2},
  };
  for (const Case& t : cases) {
    const bool output = t.in.front() == "O";
    SCOPED_TRACE(t.in.back());
    SetUp();
    fake_.severity["S06"] = 4;  // the run goes on, so that the record shows what was kept
    if (output) {
      std::vector<std::string> src{"MSGO MSG TYPE=OUTPUT", " SEG"};
      src.insert(src.end(), t.in.begin() + 1, t.in.end());
      src.insert(src.end(), {" MSGEND", "FMT1 FMT", " FMTEND"});
      run(src);
    } else {
      member(t.in);
    }
    if (t.keyword.empty()) {
      EXPECT_TRUE(ids().empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{"S06"}, ids());
      ASSERT_EQ(1u, fake_.msg_variables.size());
      EXPECT_EQ((std::vector<std::string>{t.keyword, t.value}),
                (std::vector<std::string>{trim(fake_.msg_variables[0].at(0)),
                                          trim(fake_.msg_variables[0].at(1))}));
    }
    const Record r = record();
    const std::string& area = output ? r.a1 : r.a2;  // empty when it holds no field
    EXPECT_EQ(t.kept, area.empty() ? 0 : r.le(area, 0) - 1);
  }
  // At its own severity the refusal fails the run.
  SetUp();
  EXPECT_EQ(8, member({" MFLD NAME,LTH=65541"}));
  EXPECT_TRUE(fake_.heap.empty());
}

TEST_F(FmtInputTest, LimitsRefuseWhatWouldPassATable) {
  struct Case {
    std::string name;
    std::vector<std::string> in;
    std::string id;
    std::string variable;
  };
  const Case cases[] = {
      {"fields", std::vector<std::string>(1000, " MFLD A"), "L23", "01000"},
      {"segments", std::vector<std::string>(100, " SEG"), "L22", "100"},
      {"literals", std::vector<std::string>(4, " MFLD 'A',LTH=1000"), "L21", "04000"},
      {"defaults", std::vector<std::string>(3, " MFLD (N,'X'),LTH=2000"), "L20", "06000"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    SetUp();
    fake_.severity[t.id] = 4;
    member(t.in);
    EXPECT_EQ(std::vector<std::string>{t.id}, ids());
    EXPECT_EQ(std::vector<std::string>{t.variable}, fake_.msg_variables.at(0));
    const Record r = record();
    if (t.name == "fields") {
      EXPECT_EQ(kA2Size, r.l.l2);
    } else if (t.name == "segments") {
      EXPECT_EQ(kSegMax, r.le(r.a4, kA4InSegments));
    } else if (t.name == "literals") {
      EXPECT_EQ(1 + 3 * 1004, r.le(r.a3, kA3InLitLength));
    } else {
      EXPECT_EQ(1 + 2 * 2008, r.le(r.a3, kA3InDefLength));
      EXPECT_EQ(0, le16_of(r.in(4), kA2Default));
    }
  }
}

}  // namespace
