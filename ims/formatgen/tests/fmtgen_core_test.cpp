// FMTGEN's logic against fake support modules (fmtfake.h): how a call ends (open and read
// failures, parser results, the quit flag, printer mode), the options carried from call to call,
// progress, statement reading, the page condition offset, and the record writer.
#include "ims/formatgen/tests/fmtfake.h"

namespace {

using namespace fmtfake;

TEST_F(FmtTest, SourceThatCannotBeOpenedIsReportedAndAborts) {
  fake_.open_status = "35";
  std::memcpy(source_, std::string(79, 'N').data(), 79);
  EXPECT_EQ(12, run(small_source()));
  ASSERT_EQ(1u, fake_.status_asked.size());
  EXPECT_EQ("35", fake_.status_asked[0]);
  ASSERT_EQ(1u, fake_.msg_variables.size());
  const std::vector<std::string>& v = fake_.msg_variables[0];
  ASSERT_EQ(3u, v.size());
  EXPECT_EQ("35   ", v[0].substr(0, 5));
  EXPECT_EQ("Status text", trim(v[1]));
  EXPECT_EQ(std::string(60, 'N'), v[2]);
  const std::vector<Shown> errm = fake_.of("ERRM");
  ASSERT_EQ(1u, errm.size());
  EXPECT_EQ("U01", errm[0].id);
  EXPECT_EQ("35", str(report_ + kRepStatus, 2));
  const std::vector<Shown> endm = fake_.of("ENDM");
  ASSERT_EQ(1u, endm.size());
  EXPECT_EQ("Generation MEMBER1 - FAILED  RC=12", endm[0].text);
  EXPECT_EQ(12, get_le16s(report_ + kRepSeverity));
  EXPECT_EQ(0, fake_.reads);
  EXPECT_TRUE(fake_.heap.empty());
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
}

TEST_F(FmtTest, OpenFailureThatDoesNotAbortEndsWithNoOutputMessage) {
  fake_.open_status = "35";
  fake_.severity["U01"] = 4;
  EXPECT_EQ(8, run(small_source()));
  EXPECT_EQ(0, fake_.reads);
  EXPECT_TRUE(fake_.handed.empty());
  const std::vector<Shown> errm = fake_.of("ERRM");
  ASSERT_EQ(2u, errm.size());
  EXPECT_EQ("891", errm[1].id);
  EXPECT_EQ("FMTGEN PROCESS PHASE CANNOT LOCATE MOD", errm[1].text);
  EXPECT_EQ("Generation MEMBER1 - FAILED  RC=08", fake_.of("ENDM").at(0).text);
  EXPECT_TRUE(fake_.heap.empty());
}

TEST_F(FmtTest, ParserResultsAndQuitFlagEndTheRun) {
  struct Case {
    int result;
    char parse_quit;
    const char* id_with_severity;  // a message answered with severity 4
    char echo_quit;
    int rc;
    const char* line;
  };
  const Case cases[] = {
      {8, ' ', nullptr, ' ', 8, "Generation MEMBER1 - FAILED  RC=08"},
      {12, ' ', nullptr, ' ', 12, "Generation MEMBER1 - FAILED  RC=12"},
      {0, 'Q', nullptr, ' ', 10, "Generation MEMBER1 - TERMINATED  RC=10"},
      {4, 'Q', nullptr, ' ', 10, "Generation MEMBER1 - TERMINATED  RC=10"},
      {0, ' ', "W23", 'Q', 10, "Generation MEMBER1 - TERMINATED  RC=10"},
  };
  for (const Case& c : cases) {
    SetUp();
    fake_.parse_result = c.result;
    fake_.parse_quit = c.parse_quit;
    fake_.quit = c.echo_quit;
    std::vector<std::string> source = small_source();
    if (c.id_with_severity) {
      fake_.severity[c.id_with_severity] = 4;
      source[0] += ",NXT=OTHER";  // MFSW23 at FMT
    }
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.rc, run(source));
    ASSERT_EQ(1u, fake_.of("ENDM").size());
    EXPECT_EQ(c.line, fake_.of("ENDM")[0].text);
    EXPECT_EQ(c.rc, get_le16s(report_ + kRepSeverity));
    EXPECT_TRUE(fake_.heap.empty());
    // The abort closes the reader and cancels it.
    EXPECT_EQ("DBX42SEQ", fake_.cancels.back());
  }
}

TEST_F(FmtTest, MessageOfUnknownLevelIsShownAsNotApplicable) {
  std::memset(state_->id_suffix, ' ', 3);
  FmtCall call{source_, gen_, options_, report_, tables_};
  FmtCtx c{*state_, ops_, call};
  state_->loaded = 1;
  EXPECT_FALSE(fmt_show_message(c));
  ASSERT_EQ(1u, fake_.of("ERRM").size());
  EXPECT_EQ("N/A", fake_.of("ERRM")[0].id);
  EXPECT_EQ("MESSAGE ROUTINE INVOKED FOR UNKNOWN LEVEL", fake_.of("ERRM")[0].text);
  EXPECT_EQ(10, state_->return_code);
}

TEST_F(FmtTest, ListingFlagCarriesOverFromCallToCall) {
  // First call after loading: the listing is on around every message (here MFSW23 alone).
  const std::vector<std::string> source = {"OUT MSG TYPE=OUTPUT,NXT=OTHER", "FMT1 FMT", "FMTEND"};
  EXPECT_EQ(4, run(source));
  EXPECT_EQ((std::vector<std::string>{"MOD member1.lst", "CLOS 2"}), fake_.listing);
  // NOLIST, then a blank table: still off.
  set_options({{"NOLIST", ""}});
  fake_.listing.clear();
  run(source);
  EXPECT_TRUE(fake_.listing.empty());
  set_options({});
  run(source);
  EXPECT_TRUE(fake_.listing.empty());
  // NOLIST then LIST in one table: on.
  set_options({{"NOLIST", ""}, {"LIST", ""}});
  run(source);
  EXPECT_EQ((std::vector<std::string>{"MOD member1.lst", "CLOS 2"}), fake_.listing);
  // The abort closes it with the request alone.
  fake_.listing.clear();
  fake_.parse_result = 8;
  run(source);
  EXPECT_EQ((std::vector<std::string>{"CLOS 1"}), fake_.listing);
}

TEST_F(FmtTest, EchoAllShowsTheFormatLineAndCarriesOver) {
  set_options({{"ECHO", "ALL"}});
  run(small_source());
  ASSERT_EQ(2u, fake_.of("PROC").size());
  EXPECT_EQ("Start of phase one", fake_.of("PROC")[0].text);
  EXPECT_EQ("Format statements next", fake_.of("PROC")[1].text);
  fake_.shown.clear();
  set_options({{"/FOR", "X"}});
  run(small_source());
  EXPECT_EQ(2u, fake_.of("PROC").size());
  fake_.shown.clear();
  set_options({{"ECHO", "MSGS"}});
  run(small_source());
  EXPECT_EQ(1u, fake_.of("PROC").size());
}

TEST_F(FmtTest, ProgressCounterCarriesOverWithinOneLoad) {
  // R = 10, T = 20: rate 100, a step at the first statement.
  put_le16(gen_ + kGenProgressReached, 10);
  std::vector<std::string> one = {"OUT MSG TYPE=OUTPUT"};
  run(one);
  ASSERT_EQ(1u, fake_.of("PCTC").size());
  EXPECT_EQ(11, fake_.of("PCTC")[0].percent);
  EXPECT_EQ(11, get_le16(gen_ + kGenProgressReached));
  // R = 19: rate 10 against the first span, a step at every 60th statement.
  fake_.shown.clear();
  put_le16(gen_ + kGenProgressReached, 19);
  std::vector<std::string> many(120, "         PRINT NOGEN");
  many[0] = "OUT MSG TYPE=OUTPUT";
  run(many);
  ASSERT_EQ(2u, fake_.of("PCTC").size());
  EXPECT_EQ(20, fake_.of("PCTC")[0].percent);
  // R = T: every 51st statement, the percentage unchanged.
  fake_.shown.clear();
  put_le16(gen_ + kGenProgressReached, 20);
  many.resize(102);
  run(many);
  ASSERT_EQ(2u, fake_.of("PCTC").size());
  EXPECT_EQ(20, fake_.of("PCTC")[1].percent);
}

TEST_F(FmtTest, ProgressStepsByRate) {
  // The span is worked out at the first statement: T - R = 10, then R is moved by the test.
  struct Case {
    int reached;
    int statements;  // statements after the first
    size_t steps;
  };
  const Case cases[] = {{12, 4, 0}, {12, 5, 1}, {15, 14, 0}, {15, 15, 1}, {18, 29, 0}, {18, 30, 1}};
  for (const Case& c : cases) {
    SetUp();
    put_le16(gen_ + kGenProgressReached, 10);
    run({"OUT MSG TYPE=OUTPUT"});
    fake_.shown.clear();
    put_le16(gen_ + kGenProgressReached, static_cast<uint32_t>(c.reached));
    std::vector<std::string> source(static_cast<size_t>(c.statements), "         PRINT NOGEN");
    run(source);
    SCOPED_TRACE(c.reached);
    EXPECT_EQ(c.steps, fake_.of("PCTC").size());
  }
}

TEST_F(FmtTest, ContinuedLinesMakeOneStatement) {
  std::string first(72, ' ');
  first.replace(0, 19, "OUT MSG TYPE=OUTPUT");
  first[71] = 'X';
  run({first, "               ,NXT=A", "         MSGEND"});
  ASSERT_EQ(2u, fake_.handed.size());
  EXPECT_EQ(2, fake_.handed[0]);
  EXPECT_EQ(1, fake_.handed[1]);
  // Text past column 72 continues too.
  fake_.handed.clear();
  std::string second = "OUT MSG TYPE=OUTPUT";
  second.resize(75, ' ');
  second[74] = '1';
  run({second, "          MSGEND"});
  ASSERT_EQ(1u, fake_.handed.size());
  EXPECT_EQ(2, fake_.handed[0]);
}

TEST_F(FmtTest, StatementKeepsAtMostFortyLines) {
  std::vector<std::string> source;
  for (int i = 0; i < 41; ++i) {
    std::string line(72, ' ');
    line.replace(16, 5, "LINE" + std::string(1, static_cast<char>('A' + i % 26)));
    if (i == 0) line.replace(0, 10, "OUT MSG   ");
    line[71] = 'X';
    source.push_back(line);
  }
  source.push_back("         MSGEND");
  run(source);
  ASSERT_EQ(2u, fake_.handed.size());
  EXPECT_EQ(40, fake_.handed[0]);
  EXPECT_EQ(40u * 72u, fake_.last_text_size);
  // The 41st line was read and dropped: the next statement is the one after it.
  EXPECT_EQ("         MSGEND", fake_.statements[1]);
  EXPECT_EQ(42, fake_.reads - 1);  // and the end of file
}

TEST_F(FmtTest, StatementCutByEndOfFileIsDropped) {
  std::string cut(72, ' ');
  cut.replace(0, 8, "X   SEG ");
  cut[71] = 'X';
  EXPECT_EQ(0, run({"OUT MSG TYPE=OUTPUT", cut}));
  ASSERT_EQ(1u, fake_.handed.size());
  EXPECT_TRUE(fake_.of("ERRM").empty());
  EXPECT_EQ(1, get_be16(gen_ + kGenRecordCount));
}

TEST_F(FmtTest, ReadErrorIsReportedAndEndsTheSource) {
  // A failed read gives MFSU01 with its status text; a line too long for the reader's buffer
  // ("34") a message of its own, which the display shows with the line's number.
  const struct {
    const char* status;
    const char* id;
    std::vector<std::string> asked;
  } cases[] = {{"30", "U01", {"30"}}, {"34", "U02", {}}};
  for (const auto& k : cases) {
    SetUp();
    fake_.fail_at = 1;
    fake_.fail_status = k.status;
    EXPECT_EQ(12, run(small_source())) << k.status;
    EXPECT_EQ(k.asked, fake_.status_asked) << k.status;
    ASSERT_EQ(1u, fake_.of("ERRM").size()) << k.status;
    EXPECT_EQ(k.id, fake_.of("ERRM")[0].id);
    EXPECT_EQ(1u, fake_.handed.size()) << k.status;
    EXPECT_TRUE(fake_.heap.empty()) << k.status;
    if (!k.asked.empty()) EXPECT_EQ(k.status, str(report_ + kRepStatus, 2));
    // After FMTEND, where nothing more is compiled, a line that cannot be read is reported all
    // the same.
    SetUp();
    fake_.fail_at = small_source().size();
    fake_.fail_status = k.status;
    EXPECT_EQ(12, run(small_source())) << k.status << " behind FMTEND";
    ASSERT_EQ(1u, fake_.of("ERRM").size()) << k.status;
    EXPECT_EQ(k.id, fake_.of("ERRM")[0].id);
    EXPECT_TRUE(fake_.heap.empty()) << k.status;
  }
  // A read error whose message does not abort ends the source all the same.
  SetUp();
  fake_.fail_at = 1;
  fake_.fail_status = "30";
  fake_.severity["U01"] = 4;
  EXPECT_EQ(4, run(small_source()));
  EXPECT_EQ(1u, fake_.handed.size());
  EXPECT_EQ(1, get_be16(gen_ + kGenRecordCount));
}

TEST_F(FmtTest, PageConditionOffset) {
  struct Case {
    const char* field;  // up to 18 characters at +13
    const char* after;  // the 8 characters at +13 afterwards
    int offset;         // the offset value, or -1: not a number
    int displacement;   // -1: none kept
  };
  const Case cases[] = {
      {"00000006", "00000006", 3, -1},
      {"00000010", "00000010", 7, -1},
      {"12", "12      ", 9, -1},
      {"FLD1(5)", "FLD1    ", -1, 5},
      {"FLD1(5", "FLD1(5  ", -1, -1},
      {"FLD1", "FLD1    ", -1, -1},
      {"LONGLABEL1(12)", "LONGLABE", -1, 12},
  };
  for (const Case& c : cases) {
    SetUp();
    std::memset(gen_ + kGenPageOffset, ' ', 18);
    std::memcpy(gen_ + kGenPageOffset, c.field, std::strlen(c.field));
    run(small_source());
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.after, str(gen_ + kGenPageOffset, 8));
    if (c.offset >= 0) {
      EXPECT_EQ(c.offset, state_->page_offset);
    }
    EXPECT_EQ(c.displacement >= 0, state_->page_has_displacement != 0);
    if (c.displacement >= 0) {
      EXPECT_EQ(c.displacement, state_->page_displacement);
    }
  }
}

TEST_F(FmtTest, PrinterModeWritesNoRecord) {
  std::memcpy(gen_ + kGenSpecialField, "1PRINTER", 8);
  EXPECT_EQ(12, run(small_source()));
  EXPECT_EQ("No support for printers yet.\n", fake_.console);
  EXPECT_EQ("        ", str(gen_ + kGenSpecialField, 8));
  EXPECT_TRUE(fake_.heap.empty());
  EXPECT_EQ(0u, get_le32(gen_ + kGenHeapOffset));
  EXPECT_EQ("00000000", str(state_->special_field, 8));
}

TEST_F(FmtTest, ParsersArePrimedAndCancelledEveryCall) {
  run(small_source());
  ASSERT_GE(fake_.calls.size(), 5u);
  const std::vector<std::string> head(fake_.calls.begin(), fake_.calls.begin() + 6);
  EXPECT_EQ((std::vector<std::string>{"DBX42LIT", "DBX42ECO", "IMSMACOP", "IMSMACOP", "IMSOPLST",
                                      "DBX42SEQ"}),
            head);
  EXPECT_EQ((std::vector<std::string>{"DBX42LIT", "DBX42SEQ", "IMSMACOP", "IMSOPLST"}),
            fake_.cancels);
}

TEST_F(FmtTest, RecordsFollowOneAnother) {
  EXPECT_EQ(4, run(small_source()));  // MFSW16: FLDA names no device field
  const uint32_t first = get_le32(gen_ + kGenHeapOffset);
  const RecordLengths l = get_header(reinterpret_cast<const uint8_t*>(fake_.heap_bytes(0, 8).data()));
  EXPECT_EQ(8u + l.l1 + l.l2 + l.l3 + l.l4, first);
  EXPECT_EQ(1, get_be16(gen_ + kGenRecordCount));
  EXPECT_EQ(4, run(small_source()));
  EXPECT_EQ(2 * first, get_le32(gen_ + kGenHeapOffset));
  EXPECT_EQ(2, get_be16(gen_ + kGenRecordCount));
  EXPECT_EQ(fake_.heap_bytes(0, first), fake_.heap_bytes(first, first));
  EXPECT_EQ("MEMBER1 ", fake_.heap_bytes(8 + l.l1 + l.l2, 8));  // area 3 +0
}

TEST_F(FmtTest, FailedWriteLeavesOffsetAndCountAtTheRecordStart) {
  struct Case {
    uint16_t handle;
    uint32_t offset;
    const char* console;
  };
  // The header and area 3 (132 bytes) fit below 4 GB; area 4 (336 bytes) would cross it.
  const uint32_t near_end = 0xFFFFFFFFu - (8 + 132) - 100;
  const Case cases[] = {
      {99, 1000, "Vfile write error: +000000001 - FMTGEN abandoned.\n"},
      {7, near_end, "Vfile write error: +000000001 - FMTGEN abandoned.\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    put_le16(gen_ + kGenHeapHandle, c.handle);
    put_le32(gen_ + kGenHeapOffset, c.offset);
    put_be16(gen_ + kGenRecordCount, 5);
    EXPECT_EQ(12, run({"OUT MSG TYPE=OUTPUT"}));
    EXPECT_EQ(c.console, fake_.console);
    EXPECT_EQ(c.offset, get_le32(gen_ + kGenHeapOffset));
    EXPECT_EQ(5, get_be16(gen_ + kGenRecordCount));
  }
}

}  // namespace

namespace {

using namespace fmtfake;

// What the module does not read says so: the first statement after FMTEND (comments, blank
// statements and END aside) and each DO or COPY get a warning; a format whose output message
// stood after FMTEND fails with 891, which says that the statements there were not read.
TEST_F(FmtTest, StatementsLeftUnreadAreReported) {
  const std::vector<std::string> in = {"MSGI MSG TYPE=INPUT", " SEG", " MFLD F,LTH=1", " MSGEND"};
  const std::vector<std::string> out = {"MSGO MSG TYPE=OUTPUT", " SEG", " MFLD F,LTH=1", " MSGEND"};
  const std::vector<std::string> format = {"FMT1 FMT", " FMTEND"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* label;
    std::vector<std::string> source;
    int rc;
    std::vector<std::string> ids;
    std::string variable;  // of the first message, trimmed ("": none)
    std::string second;    // the second line of 891
  };
  const Case cases[] = {
      {"all read", join({in, out, format, {"* COMMENT", "", " END"}}), 0, {}, "", ""},
      {"input after the format", join({out, format, in}), 4, {"W30"}, "", ""},
      {"output after the format", join({in, format, out}), 8, {"W30", "891"}, "",
       "STATEMENTS AFTER FMTEND WERE NOT READ"},
      {"no output at all", join({in, format}), 8, {"891"}, "", ""},
      {"DO", join({{"MSGO MSG TYPE=OUTPUT", " SEG", " DO 3", " MFLD F,LTH=1", " ENDDO",
                    " MSGEND"},
                   format}),
       4, {"W31"}, "DO", ""},
      {"COPY", join({out, {"FMT1 FMT", " COPY FIELDS", " FMTEND"}}), 4, {"W31"}, "COPY", ""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.label);
    SetUp();
    gen_[kGenNoRefChecks] = 'Y';
    EXPECT_EQ(t.rc, run(t.source));
    std::vector<std::string> ids;
    for (const Shown& s : fake_.of("ERRM")) ids.push_back(s.id);
    EXPECT_EQ(t.ids, ids);
    if (!t.variable.empty()) {
      ASSERT_FALSE(fake_.msg_variables.empty());
      EXPECT_EQ(t.variable, trim(fake_.msg_variables[0].at(0)));
    }
    if (!ids.empty() && ids.back() == "891") EXPECT_EQ(t.second, fake_.of("ERRM").back().second);
    // Nothing after FMTEND reaches the parser.
    ASSERT_FALSE(fake_.statements.empty());
    EXPECT_EQ(" FMTEND", fake_.statements.back());
  }
}

}  // namespace
