// The record one call writes, read back from the fake heap: the golden record of a small
// member, the output fields and their literals, the NXT check, the fixed fields of areas 3 and
// 4, the page condition, and the table limits that keep every copy inside its capacity.
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

// Gives each test a known device: a zeroed code and model 2. Tests that loop over cases call SetUp
// again themselves, so that each case's record begins at heap offset 0, where record() looks by
// default.
class FmtRecordTest : public FmtTest {
 protected:
  void SetUp() override {
    FmtTest::SetUp();
    std::memset(gen_ + kGenCode, 0, 5);
    gen_[kGenModel] = '2';
  }

  // A further record begins where the one before it ended, so its offset is the end of the earlier
  // Record.
  Record record(uint64_t at = 0) const { return read_record(fake_, at); }

  // An output message of the fields given, then a format.
  int32_t run_fields(const std::vector<std::string>& fields) {
    // The SEG here opens the first segment even when no field follows; a SEG among the fields
    // therefore opens another one.
    std::vector<std::string> source = {"MSGO     MSG   TYPE=OUTPUT", "         SEG"};
    for (const std::string& f : fields) source.push_back(f);
    source.insert(source.end(), {"         MSGEND", "FMT1     FMT", "         FMTEND"});
    return run(source);
  }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}
std::string zeros(size_t n) { return std::string(n, '\0'); }
// Low byte first, as numbers inside the areas are mostly stored; the four header lengths and a few
// positions have the high byte first and are written out with bytes().
std::string le16(int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); }

TEST_F(FmtRecordTest, GoldenRecordOfOneOutputField) {
  EXPECT_EQ(4, run({"MSGO     MSG   TYPE=OUTPUT", "         SEG", "         MFLD  FLDA,LTH=5",
                    "         MSGEND", "FMT1     FMT", "         FMTEND"}));
  // MFSW16: FLDA names no device field; its length as 4 digits.
  ASSERT_EQ(1u, fake_.msg_variables.size());
  EXPECT_EQ("W16", fake_.of("ERRM").at(0).id);
  EXPECT_EQ((std::vector<std::string>{"FLDA    ", "0005"}), fake_.msg_variables[0]);

  // Header: L1 38 (placeholder and one field), L2 0, L3 132 (entry count 2), L4 336 + 51.
  EXPECT_EQ(bytes({0x00, 0x26, 0x00, 0x00, 0x00, 0x84, 0x01, 0x83}), fake_.heap_bytes(0, 8));
  std::string a1 = le16(2);                               // count 2
  a1 += "        " + zeros(10);                           // entry 1: blank name, zeros
  a1 += "FLDA    " + le16(1) + le16(5) + le16(0) + zeros(4);  // position 1, length 5
  std::string a3 = "MEMBER1 ";                            // +0 member
  a3 += "2" + zeros(9);                                   // +8 model, +9..17
  a3 += "0" + bytes({0xDE}) + zeros(4);                   // +18 "0" (FMT), +19 X'DE'
  a3 += "0" + le16(0) + zeros(1) + le16(0) + zeros(1);    // +24, +25 list, +27, +28, +30
  a3 += "R" + zeros(2) + le16(2) + le16(0) + le16(0);     // +31 "R", +34 entries, +36, +38
  a3 += zeros(1) + "8" + zeros(46);                       // +40 code, +41 "8", +42..87
  a3 += zeros(44);                                        // entry 1 (counters 0), entry 2
  // The variable data adds up to the 51 in the header: 4 here, 12 and 21 for the two device lists,
  // 10 for the one segment and 4 zeros at the end.
  std::string data = zeros(4);                            // region 1: 4n + 4
  data += zeros(10) + bytes({0xFF, 0x00});                // DEVICE-LITERAL-LIST
  data += zeros(19) + bytes({0xFF, 0x00});                // DFLD-TABLE
  // A segment entry has 10 bytes. The last two numbers are the output side: it starts at message
  // position 1 and runs for 5, the length of FLDA.
  const std::string segment = le16(0) + le16(0) + zeros(2) + le16(1) + le16(5);
  data += segment + zeros(4);                             // SEGMENT-TABLE, the list counters
  std::string a4 = "MEMBER1 " + le16(12) + le16(21) + zeros(4);  // +0, +8, +10, +12
  a4 += le16(51) + le16(0) + "MEMBER1 " + le16(0) + "0";  // +16 length, +20 MOD name, +28 N, +30
  a4 += zeros(4) + "R" + zeros(1);                        // +31..34, +35 "R", +36
  // Area 4 has room for 12 entries of 10 bytes, so one used entry leaves 110 zeros and the next
  // field falls at 37 + 120 = 157.
  a4 += segment + zeros(110);                             // +37 the first 12 segments
  a4 += le16(0) + le16(1) + zeros(46);                    // +157 input, +159 output segments
  a4 += "Y" + zeros(15);                                  // +207 "Y", +208..222
  a4 += zeros(3) + " " + zeros(1) + bytes({0xDE});        // +223 X'00', +226 +91, +228 X'DE'
  a4 += zeros(67);                                        // +229..295 (no input message)
  a4 += "FMT1    " + zeros(8) + "0" + zeros(1);           // +296 FMT label, +304, +312 "0"
  // The segment table follows 4 + 12 + 21 = 37 bytes of data, so its position counted from one is
  // 38, here with the high byte first.
  a4 += "        " + bytes({0x00, 0x26});                 // +314 block +83, +322 position 38
  a4 += "        " + std::string("N") + zeros(3);         // +324 NXT blank, +332 PAGE "N"
  a4 += data;
  const Record r = record();
  EXPECT_EQ(a1, r.a1);
  EXPECT_EQ(a3, r.a3);
  // Equal sizes must hold before the loop, which indexes both strings with one counter.
  ASSERT_EQ(a4.size(), r.a4.size());
  for (size_t i = 0; i < a4.size(); ++i) {
    EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(a4[i])), static_cast<int>(static_cast<uint8_t>(r.a4[i])))
        << "area 4 +" << i;
  }
}

TEST_F(FmtRecordTest, OutputFieldsAndLiterals) {
  struct Case {
    std::vector<std::string> fields;
    int position;      // of the last field
    int length;
    int literal;       // its pool position, 0 none
    char code;
    int attr;
    const char* name;  // its DFLD name
    const char* text;  // the pool text at the literal, when there is one
  };
  // Two quotes inside a literal stand for one, so the first text has 4 characters. DATE2 is a
  // system literal and has a code, while the unknown name XYZ leaves neither code nor literal. Of
  // the attributes, 0xC4 is the sum of 0x42 for YES and 0x82 for (NO,1). With JUST=R the position
  // is stored negated: F0 takes positions 1 to 6, so F1 at 7 becomes -7.
  const Case cases[] = {
      {{"         MFLD  (DFLD1,'IT''S')"}, 4, 0, 1, 0, 0, "DFLD1   ", "IT'S"},
      {{"         MFLD  (DFLD2,DATE2),LTH=8"}, 1, 8, 1, '4', 0, "DFLD2   ", "4"},
      {{"         MFLD  (DFLD3,XYZ),LTH=3"}, 1, 3, 0, 0, 0, "DFLD3   ", nullptr},
      {{"         MFLD  'ABC',LTH=3"}, 1, 3, 0, 0, 0, "        ", nullptr},
      {{"         MFLD  F1,LTH=1,ATTR=(YES,1)"}, 1, 1, 0, 0, 0xC4, "F1      ", nullptr},
      {{"         MFLD  F1,LTH=1,ATTR=(NO,1)"}, 1, 1, 0, 0, 0x82, "F1      ", nullptr},
      {{"         MFLD  F1,LTH=1,ATTR=YES"}, 1, 1, 0, 0, 0x42, "F1      ", nullptr},
      {{"         MFLD  F1,LTH=1,ATTR=NO"}, 1, 1, 0, 0, 0x00, "F1      ", nullptr},
      {{"         MFLD  F0,LTH=6", "         MFLD  F1,LTH=5,JUST=R"}, -7, 5, 0, 0, 0, "F1      ",
       nullptr},
  };
  for (const Case& c : cases) {
    SetUp();
    // Keeps the return code at 0 although the format defines no device fields; with the checks on,
    // such a field brings a warning, as in the golden record.
    gen_[kGenNoRefChecks] = 'Y';
    SCOPED_TRACE(c.fields.back());
    EXPECT_EQ(0, run_fields(c.fields));
    const Record r = record();
    // Entry 1 is the blank placeholder, so the last of n fields is entry n + 1: entry 2 for one
    // field, entry 3 for two.
    const size_t e = a1_entry(static_cast<uint32_t>(c.fields.size()) + 1);
    EXPECT_EQ(c.fields.size() + 1, r.le(r.a1, 0));
    EXPECT_EQ(c.name, r.a1.substr(e + kA1Name, 8));
    // Read as signed because of the negated position of a right-justified field.
    EXPECT_EQ(c.position, r.les(r.a1, e + kA1Position));
    EXPECT_EQ(c.length, r.le(r.a1, e + kA1Length));
    EXPECT_EQ(c.literal, r.le(r.a1, e + kA1Literal));
    EXPECT_EQ(c.attr, static_cast<uint8_t>(r.a1[e + kA1Attr]));
    EXPECT_EQ(c.code, r.a1[e + kA1SysLit]);
    if (!c.text) continue;
    // Literal positions count from one with 0 meaning none, hence the - 1 after the null-text case
    // has been skipped.
    const std::string item = r.data().substr(r.pool() + c.literal - 1);
    const size_t n = std::strlen(c.text);
    // A pool item normally repeats its field's position, but the item of a system literal holds 0
    // there.
    EXPECT_EQ(c.code ? 0 : c.position, get_le16s(reinterpret_cast<const uint8_t*>(item.data())));
    EXPECT_EQ(n, get_le16(reinterpret_cast<const uint8_t*>(item.data()) + kPoolTextLength));
    EXPECT_EQ(c.text, item.substr(kPoolText, n));
    EXPECT_EQ(1 + kPoolEntry + n, r.le(r.a3, kA3OutPoolLength));
  }
}

TEST_F(FmtRecordTest, ScaPositionDiscountsSystemLiterals) {
  gen_[kGenNoRefChecks] = 'Y';
  run_fields({"         MFLD  (D1,TIME),LTH=8", "         MFLD  F2,LTH=10",
              "         MFLD  (DFLD4,SCA),LTH=2"});
  // Position 19, less the 8 of the system literal before it, plus 4.
  EXPECT_EQ(15, record().le(record().a3, kA3Sca));
  SetUp();
  gen_[kGenNoRefChecks] = 'Y';
  // No system literal comes before this one, so nothing is taken off: F1 fills 1 to 10, the field
  // stands at 11, and 11 + 4 is 15.
  run_fields({"         MFLD  F1,LTH=10", "         MFLD  (DFLD4,SCA),LTH=2"});
  EXPECT_EQ(15, record().le(record().a3, kA3Sca));
}

TEST_F(FmtRecordTest, FieldKeepsOnlyWhatItsOperandsGive) {
  gen_[kGenNoRefChecks] = 'Y';
  run_fields({"         MFLD  (D1,DATE2),LTH=8"});
  // A later call: the same entry without LTH or literal.
  fake_.heap.clear();
  put_le32(gen_ + kGenHeapOffset, 0);
  run_fields({"         MFLD  F9"});
  const Record r = record();
  const size_t e = a1_entry(2);
  EXPECT_EQ(0, r.le(r.a1, e + kA1Position));
  EXPECT_EQ(0, r.le(r.a1, e + kA1Length));
  EXPECT_EQ(0, r.le(r.a1, e + kA1Literal));
  EXPECT_EQ(0, r.a1[e + kA1SysLit]);
}

TEST_F(FmtRecordTest, NextMessageMustBeTheInputMessage) {
  struct Case {
    const char* next;
    size_t warnings;
  };
  for (const Case& c : {Case{"OTHER", 1}, Case{"MSGI", 0}}) {
    SetUp();
    gen_[kGenNoRefChecks] = 'Y';
    // Both messages are empty, so the one possible warning is the one about NXT, which must name
    // the label MSGI.
    std::vector<std::string> source = {"MSGI     MSG   TYPE=INPUT", "         MSGEND",
                                       std::string("MSGO     MSG   TYPE=OUTPUT,NXT=") + c.next,
                                       "         MSGEND", "FMT1     FMT", "         FMTEND"};
    run(source);
    SCOPED_TRACE(c.next);
    EXPECT_EQ(c.warnings, fake_.of("ERRM").size());
    if (c.warnings) {
      EXPECT_EQ("W23", fake_.of("ERRM")[0].id);
      EXPECT_EQ("OTHER   ", fake_.msg_variables.at(0).at(0));
    }
    // The mismatch is a warning and the record is written in both cases.
    EXPECT_EQ(1, get_be16(gen_ + kGenRecordCount));
  }
}

TEST_F(FmtRecordTest, OnlyAnInputMessageWritesNoRecord) {
  EXPECT_EQ(8, run({"MSGI     MSG   TYPE=INPUT", "         MSGEND", "FMT1     FMT",
                    "         FMTEND"}));
  EXPECT_EQ("891", fake_.of("ERRM").at(0).id);
  EXPECT_EQ("Generation MEMBER1 - FAILED  RC=08", fake_.of("ENDM").at(0).text);
  // The failed call leaves nothing behind, not even a partial record.
  EXPECT_TRUE(fake_.heap.empty());
}

TEST_F(FmtRecordTest, DeviceModelAndCode) {
  struct Case {
    char model;
    char a3_model, a3_34, a4_model;
  };
  // Models 3 and 4 share the mark 1 in area 3 and the value 9 in area 4. Model 5 gives 8 there, 7
  // gives 0, and a blank model is stored as 0 in both areas.
  for (const Case& c : {Case{'3', '3', '1', '9'}, Case{'4', '4', '1', '9'}, Case{'5', '5', '0', '8'},
                        Case{'7', '7', '0', '0'}, Case{' ', '0', '0', '0'}}) {
    SetUp();
    gen_[kGenModel] = c.model;
    run_fields({});
    const Record r = record();
    SCOPED_TRACE(c.model);
    EXPECT_EQ(c.a3_model, r.a3[kA3Model]);
    EXPECT_EQ(c.a3_34, r.a3[kA3Model34]);
    EXPECT_EQ(c.a4_model, r.a4[kA4Model]);
  }
  struct Code {
    const char* field;  // 5 bytes at +116
    int code;
    char was5;
  };
  // When the field begins with NONE the code is its fifth byte, otherwise its first. Code 5 is
  // stored as X'1A' and area 4 keeps the mark 1 for it; other codes pass unchanged. The X after an
  // escape is no hex digit, so the escape ends before it.
  for (const Code& c : {Code{"NONE\x05", 0x1A, '1'}, Code{"NONE\x03", 3, '0'}, Code{"\x05XXXX", 0x1A, '1'},
                        Code{"\x02XXXX", 2, '0'}}) {
    SetUp();
    std::memcpy(gen_ + kGenCode, c.field, 5);
    run_fields({});
    const Record r = record();
    EXPECT_EQ(c.code, static_cast<uint8_t>(r.a3[kA3Code]));
    EXPECT_EQ(c.was5, r.a4[kA4CodeWas5]);
  }
}

TEST_F(FmtRecordTest, PageCondition) {
  struct Case {
    const char* offset;
    std::vector<std::string> fields;
    int value;
  };
  // A number is stored less 3: 6 gives 3 and 10 gives 7. A label gives its field's position, 11
  // after the ten bytes of F0, and (5) means the fifth byte from there, 11 + 5 - 1 = 15. Bytes of
  // an earlier system literal are taken off, so behind TIME with length 10 the result is 11 - 10 =
  // 1.
  const Case cases[] = {
      {"00000006", {}, 3},
      {"00000010", {}, 7},
      {"FLD1(5)", {"         MFLD  F0,LTH=10", "FLD1     MFLD  X,LTH=4"}, 15},
      {"FLD1", {"         MFLD  F0,LTH=10", "FLD1     MFLD  X,LTH=4"}, 11},
      {"FLD1", {"         MFLD  (D0,TIME),LTH=10", "FLD1     MFLD  X,LTH=4"}, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    gen_[kGenNoRefChecks] = 'Y';
    // The offset is an 18-character field, blanked first so that a short offset leaves nothing of
    // other contents behind it.
    std::memset(gen_ + kGenPageOffset, ' ', 18);
    std::memcpy(gen_ + kGenPageOffset, c.offset, std::strlen(c.offset));
    put_le16(gen_ + kGenPageLength, 3);
    std::memcpy(gen_ + kGenPageOperator, "GT", 2);
    std::memcpy(gen_ + kGenPageValue, "ABC", 3);
    run_fields(c.fields);
    const Record r = record();
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(c.value, r.le(r.a3, kA3PageOffset));
    EXPECT_EQ(3, r.le(r.a3, kA3PageLength));
    EXPECT_EQ("GT", r.a3.substr(kA3PageOperator, 2));
    EXPECT_EQ("ABC     ", r.a3.substr(kA3PageValue, 8));
    // Zero entries borrowed: a value of 3 characters fits the 8-character field in area 3.
    EXPECT_EQ(0, r.a3[kA3PageInEntries]);
  }
}

TEST_F(FmtRecordTest, LongPageValueTakesTheLastTwoEntries) {
  struct Case {
    uint16_t length;
    std::string kept;  // the value as stored, 42 characters
  };
  const std::string value(42, 'V');
  // Ten characters no longer fit the 8-character field, so the value moves to the entries, padded
  // with 32 blanks to 42.
  const Case cases[] = {{10, "VVVVVVVVVV" + std::string(32, ' ')},
                        // A length past the value's 42 characters copies 42.
                        {60, value}};
  for (const Case& c : cases) {
    SetUp();
    std::memset(gen_ + kGenPageOffset, ' ', 18);
    std::memcpy(gen_ + kGenPageOffset, "00000006", 8);
    put_le16(gen_ + kGenPageLength, c.length);
    std::memcpy(gen_ + kGenPageValue, value.data(), value.size());
    run_fields({});
    const Record r = record();
    EXPECT_EQ(2, r.a3[kA3PageInEntries]);
    EXPECT_EQ(5, r.le(r.a3, kA3EntryCount));
    EXPECT_EQ(88u + 22u * 5, r.a3.size());
    // Entries 4 and 5 are used as one run of 2 * 22 = 44 bytes: a two-byte number, 44 for both
    // lengths, then 42 characters of value.
    EXPECT_EQ(44, r.le(r.a3, a3_entry(4)));
    EXPECT_EQ(c.kept, r.a3.substr(a3_entry(4) + 2, 42));
  }
}

TEST_F(FmtRecordTest, EmptyListsCountOneEach) {
  run_fields({});
  const Record r = record();
  EXPECT_EQ(0, r.le(r.a3, kA3InLitLength));
  EXPECT_EQ(0, r.le(r.a3, kA3OutPoolLength));
  EXPECT_EQ(0, r.le(r.a3, kA3InDefLength));
  // 5 + 12 + 21 + three empty lists + one output segment.
  EXPECT_EQ(5u + 12 + 21 + 3 + 10, get_le32(r.b(r.a4, kA4DataLength)));
}

TEST_F(FmtRecordTest, OutputFieldLimitKeepsAreaOneInside) {
  // Severity 4 lets the call go on after the limit message, so that the record can be looked at.
  fake_.severity["L23"] = 4;
  gen_[kGenNoRefChecks] = 'Y';
  std::vector<std::string> fields(1000, "         MFLD  F,LTH=1");
  EXPECT_EQ(4, run_fields(fields));
  ASSERT_EQ(1u, fake_.of("ERRM").size());
  EXPECT_EQ("L23", fake_.of("ERRM")[0].id);
  EXPECT_EQ((std::vector<std::string>{"01000"}), fake_.msg_variables[0]);
  const Record r = record();
  // The placeholder uses one of the 1,000 entries, so 999 fields fit and the thousandth is
  // refused: 2 + 1000 * 18 = 18,002 bytes.
  EXPECT_EQ(18002, r.l.l1);
  EXPECT_EQ(1000, r.le(r.a1, 0));
  // The message position did not move for the refused field.
  EXPECT_EQ(999, r.le(r.a4, kA4Segments + kSegOutLength));
}

TEST_F(FmtRecordTest, SegmentLimit) {
  fake_.severity["L22"] = 4;
  gen_[kGenNoRefChecks] = 'Y';
  std::vector<std::string> fields;
  // Each round fills the current segment with one byte and opens the next, so the hundredth SEG
  // asks for segment 101, which has no field of its own.
  for (int i = 0; i < 100; ++i) {
    fields.push_back("         MFLD  F,LTH=1");
    fields.push_back("         SEG");
  }
  EXPECT_EQ(4, run_fields(fields));  // 101 segments with the first
  ASSERT_EQ(1u, fake_.of("ERRM").size());
  EXPECT_EQ("L22", fake_.of("ERRM")[0].id);
  const Record r = record();
  EXPECT_EQ(100, r.le(r.a4, kA4OutSegments));
  // 100 segments of 10 bytes make the 1,000; the refused one adds nothing.
  EXPECT_EQ(5u + 12 + 21 + 3 + 1000, get_le32(r.b(r.a4, kA4DataLength)));
  // The last segment recorded runs to the message's end.
  const size_t table = get_be16(r.b(r.a4, kA4SegTablePos)) - 1u;
  EXPECT_EQ(1, get_le16(reinterpret_cast<const uint8_t*>(r.data().data()) + table +
                        99 * kSegEntry + kSegOutLength));
}

TEST_F(FmtRecordTest, MembersWithoutAnInputMessageTakeNoneOfTheLastOne) {
  gen_[kGenNoRefChecks] = 'Y';
  // Two input segments give a count that would show if the next member, run on the same state,
  // took it over.
  run({"MSGI     MSG   TYPE=INPUT", "         SEG", "         SEG", "         MSGEND",
       "MSGO     MSG   TYPE=OUTPUT", "         MSGEND", "FMT1     FMT", "         FMTEND"});
  const Record first = record();
  EXPECT_EQ(2, first.le(first.a4, kA4InSegments));
  run_fields({});
  // Both records are in the heap, so the second is read from where the first ended.
  const Record r = record(first.end);
  EXPECT_EQ(0, r.le(r.a4, kA4InSegments));
}

}  // namespace

namespace {

using namespace fmtfake;

// The completion over tables a test prepares: a member is read first, then the tables are
// changed and the checks and completion run again over them.
class FmtCompleteTest : public FmtRecordTest {
 protected:
  // Runs an ordinary member to fill the tables, then drops its record and messages and rewinds
  // heap offset and record count. What a test finds afterwards comes from complete() alone, while
  // the tables in state_ stay.
  void prepare() {
    run_fields({});
    fake_.heap.clear();
    fake_.shown.clear();
    fake_.msg_variables.clear();
    put_le32(gen_ + kGenHeapOffset, 0);
    put_be16(gen_ + kGenRecordCount, 0);
  }
  // Clears the abort flag and the highest severity left by prepare(), then runs the checks and,
  // unless they abort, the completion. An abort answers with its own return code, any other end
  // with the highest severity met.
  int32_t complete() {
    const FmtCall call{source_, gen_, options_, report_, tables_};
    FmtCtx c{*state_, ops_, call};
    state_->aborted = 0;
    state_->highest = 0;
    fmt_checks(c);
    if (!state_->aborted) fmt_complete(c);
    return state_->aborted ? state_->return_code : state_->highest;
  }
};

TEST_F(FmtCompleteTest, FormatDataThatWouldWrapTheRecordLengthIsRefused) {
  // The message has severity 4, yet the call must end with 12: the refusal sets its own return
  // code.
  fake_.severity["L17"] = 4;
  prepare();
  state_->dev_lit_next = 32000;
  state_->dfld_next = 32000;
  state_->out_pool_next = 2000;
  EXPECT_EQ(12, complete());
  ASSERT_EQ(1u, fake_.of("ERRM").size());
  EXPECT_EQ("L17", fake_.of("ERRM")[0].id);
  // The limit is the largest 16-bit length less the fixed part of area 4: 65,535 - 336 = 65,199.
  EXPECT_EQ((std::vector<std::string>{"066019", "65199"}), fake_.msg_variables[0]);
  EXPECT_EQ("Generation MEMBER1 - FAILED  RC=12", fake_.of("ENDM").at(0).text);
  EXPECT_TRUE(fake_.heap.empty());
  // One byte less fits: L4 = 65,535.
  SetUp();
  prepare();
  state_->dev_lit_next = 32000;
  state_->dfld_next = 32000;
  // 820 less than before brings 66,019 down to 65,199, exactly the limit.
  state_->out_pool_next = 1180;
  EXPECT_EQ(0, complete());
  EXPECT_EQ(65535, record().l.l4);
}

TEST_F(FmtCompleteTest, UnmappedInputFieldsBecomeInputLiteralsWithinTheList) {
  fake_.severity["L21"] = 4;
  prepare();
  // The count includes the placeholder, so the three fields below are entries 2 to 4, hence k + 2.
  put_le16(state_->area2, 4);
  struct Field {
    const char* name;
    uint16_t offset, length, def;
    char fill;
  };
  const Field fields[] = {{"IN1     ", 3, 5, 0, '*'},
                          {"IN2     ", 9, 6, 0, '-'},   // would pass position 4,000
                          {"IN3     ", 15, 2, 4, ' '}}; // has a default literal
  for (uint32_t k = 0; k < 3; ++k) {
    unsigned char* e = state_->area2 + a2_entry(k + 2);
    std::memcpy(e + kA2Name, fields[k].name, 8);
    put_le16(e + kA2Offset, fields[k].offset);
    put_le16(e + kA2Length, fields[k].length);
    put_le16(e + kA2Default, fields[k].def);
    e[kA2Fill] = static_cast<unsigned char>(fields[k].fill);
  }
  // IN1 takes 4 bytes for position and length and 5 fill characters, moving the next position from
  // 3,990 to 3,999. IN2 would need 10 more and is refused with L21; IN3 has a default literal and
  // adds nothing here.
  state_->in_lit_next = 3990;
  EXPECT_EQ(4, complete());
  ASSERT_EQ(1u, fake_.of("ERRM").size());
  EXPECT_EQ("L21", fake_.of("ERRM")[0].id);
  EXPECT_EQ((std::vector<std::string>{"04000"}), fake_.msg_variables[0]);
  const Record r = record();
  // 3,989 bytes stand before the new item; its 9 bytes and a closing blank make 3,999.
  EXPECT_EQ(3999, r.le(r.a3, kA3InLitLength));
  // The input literal list follows the 4 leading bytes and the two device lists, with no PFK slots
  // between them in this member.
  const size_t list = 4 + r.le(r.a4, kA4DevLitLength) + r.le(r.a4, kA4DfldLength);
  EXPECT_EQ(le16(3) + le16(5) + "*****" + " ", r.data().substr(list + 3989, 10));
}

TEST_F(FmtCompleteTest, PfkSlotsTakeAtMostFiftyBytes) {
  fake_.severity["L16"] = 4;
  prepare();
  // A width of 60 is cut to 50, and the 25 slots are then laid out with the reduced width, 25 * 50
  // = 1,250 bytes.
  state_->area3[kA3PfkWidth] = 60;
  std::memset(state_->pfk_default, 'D', sizeof state_->pfk_default);
  EXPECT_EQ(4, complete());
  EXPECT_EQ((std::vector<std::string>{"0060", "050"}), fake_.msg_variables.at(0));
  const Record r = record();
  const std::string pfk = r.data().substr(4 + 12 + 21, 25 * 50);
  // The first 24 slots have no literal and are filled with X'FF'; the last one takes the default
  // text, cut to 50.
  EXPECT_EQ(std::string(24 * 50, '\xFF'), pfk.substr(0, 24 * 50));
  EXPECT_EQ(std::string(50, 'D'), pfk.substr(24 * 50));
  EXPECT_EQ(50, static_cast<uint8_t>(r.a3[kA3PfkWidth]));
  EXPECT_EQ(5u + 12 + 21 + 1250 + 3 + 10, get_le32(r.b(r.a4, kA4DataLength)));
}

TEST_F(FmtCompleteTest, EntryCountStaysInsideAreaThree) {
  fake_.severity["L01"] = 4;
  prepare();
  // One more than the 2,000 entries area 3 can hold. The count is cut to 2,000, and L3 is then the
  // full size of the area: 88 + 2000 * 22 = 44,088.
  state_->out_side = 2001;
  EXPECT_EQ(4, complete());
  EXPECT_EQ((std::vector<std::string>{"2000"}), fake_.msg_variables.at(0));
  EXPECT_EQ(kA3Size, record().l.l3);
}

}  // namespace

namespace {

using namespace fmtfake;

// FMTEND without FMT ends the device lists inside their buffers, where a format would start them.
TEST_F(FmtRecordTest, FormatEndWithoutFormatStatement) {
  gen_[kGenNoRefChecks] = 'Y';
  EXPECT_EQ(0, run({"MSGO     MSG   TYPE=OUTPUT", "         MSGEND", "         FMTEND"}));
  const Record r = record();
  // The lengths equal those of an empty format: 10 zeros and 19 zeros, each followed by the end
  // mark X'FF00'. With the 4 leading bytes they make the 37 compared below.
  EXPECT_EQ(12, r.le(r.a4, kA4DevLitLength));
  EXPECT_EQ(21, r.le(r.a4, kA4DfldLength));
  EXPECT_EQ(zeros(4) + zeros(10) + bytes({0xFF, 0x00}) + zeros(19) + bytes({0xFF, 0x00}),
            r.data().substr(0, 37));
}

}  // namespace
