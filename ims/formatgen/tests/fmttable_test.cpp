// The table converter on statements the real parser makes of source lines: the list's bytes, the
// stored operators, and every refusal, which must leave the tables already built as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/formatgen/fmttable.h"
#include "ims/formatgen/mfslayout.h"
#include "modules/mfs/mfsparse.h"

namespace {

using namespace mfs;

// A one-line statement, as IMSMACOP parses it.
std::vector<unsigned char> parsed(const std::string& line) {
  // The statement buffer is blank-filled to its full kStatementText length, so a short line reads
  // as a padded source record. The copy has no bound of its own: a line must not be longer than
  // kStatementText.
  std::vector<unsigned char> text(kStatementText, ' ');
  std::copy(line.begin(), line.end(), text.begin());
  std::vector<unsigned char> out(kStmtSize);
  ParseMessage msg{};
  // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
  // value. After a parse error the buffer is still returned, and the test goes on with whatever
  // the parser left in it.
  EXPECT_EQ(0, macop_parse(text.data(), out.data(), msg, nullptr)) << line << ": " << msg.id;
  return out;
}

// One conversion whose state lasts as long as the object. Tests may call feed several times on it,
// either to go on with an open table or to start another source after the earlier tables.
struct Converter {
  TableConv t;
  Converter() { tbl_start(t); }
  // Feeds the lines; the message of the first refusal, "" when all were taken.
  std::string feed(const std::vector<std::string>& lines, bool end = true) {
    for (const std::string& l : lines) {
      // The parsed statement is a temporary that is gone at the end of this condition, so its
      // pointer holds only during the call.
      if (!tbl_statement(t, parsed(l).data())) return t.message;
    }
    // With end false the end-of-source check is skipped, which lets a table without ENDTAB stay
    // open for the next feed.
    if (end && !tbl_end_source(t)) return t.message;
    return "";
  }
  // Tables count from 1: byte 0 of the list holds the number of tables, so table 1 starts at list
  // + 1 and table 2 at list + 1 + kTblSize.
  const unsigned char* table(uint32_t k) const { return t.list + 1 + kTblSize * (k - 1); }
  std::string bytes(uint32_t k, uint32_t at, uint32_t n) const {
    return std::string(reinterpret_cast<const char*>(table(k)) + at, n);
  }
  std::string condition(uint32_t k, uint32_t c) const {
    return bytes(k, kTblConditions + kTblCondSize * (c - 1), kTblCondSize);
  }
};

// resize also cuts, so a string longer than n loses its tail instead of failing the test.
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// A condition entry: kind, operator, big-endian number, value 30, function 8.
std::string entry(char kind, const char* op, uint16_t number, const std::string& value,
                  const std::string& function) {
  std::string e;
  e += kind;
  e += op;
  // High byte first whatever the host's order: 12 gives 00 0C and 300 gives 01 2C. The operator
  // before it must be two characters, or every later byte of the expected entry shifts.
  e += static_cast<char>(number >> 8);
  e += static_cast<char>(number & 0xFF);
  return e + pad(value, 30) + pad(function, 8);
}

TEST(FmtTable, TablesInSourceOrderWithTheirConditions) {
  Converter c;
  // The MSG statement between the tables must be taken without a message and add no table, which
  // is why the count below is 2.
  ASSERT_EQ("", c.feed({"T1       TABLE", "         IF    DATA,<=,'AB',PAGEREQ",
                        "         IF    LENGTH,>,12,NEXTPP", "         ENDTAB",
                        "MSGO     MSG   TYPE=OUTPUT", "TABLE2   TABLE",
                        "         IF    DATA,=,'IT''S',MYFUNC", "         ENDTAB"}));
  EXPECT_EQ(2, c.t.list[0]);
  EXPECT_EQ(pad("T1", 12), c.bytes(1, kTblName, 12));
  EXPECT_EQ(2, c.table(1)[kTblCount]);
  // For DATA the number is the literal's length, here 2 for AB; for LENGTH it is the compared
  // number itself and the value stays blank.
  EXPECT_EQ(entry('D', "<=", 2, "AB", "PAGEREQ"), c.condition(1, 1));
  EXPECT_EQ(entry('L', "> ", 12, "", "NEXTPP"), c.condition(1, 2));
  EXPECT_EQ(std::string(kTblCondSize, ' '), c.condition(1, 3)) << "unused entries stay blank";
  EXPECT_EQ(pad("TABLE2", 12), c.bytes(2, kTblName, 12));
  EXPECT_EQ(1, c.table(2)[kTblCount]);
  // The doubled quote is stored as one, so the length is 4 and not 5.
  EXPECT_EQ(entry('D', "= ", 4, "IT'S", "MYFUNC"), c.condition(2, 1));
}

TEST(FmtTable, OperatorsAreStoredInTheirTwoCharacterForms) {
  const struct {
    const char* written;
    const char* stored;
  } cases[] = {{"=", "= "}, {"^=", "^ "}, {"<", "< "}, {">", "> "}, {"<=", "<="}, {">=", ">="}};
  for (const auto& k : cases) {
    // Each operator needs a fresh converter, because a second table named T in the same one would
    // be refused as a duplicate.
    Converter c;
    ASSERT_EQ("", c.feed({"T TABLE", std::string(" IF LENGTH,") + k.written + ",3,NEXTMSG",
                          " ENDTAB"}))
        << k.written;
    EXPECT_EQ(k.stored, c.bytes(1, kTblConditions + kCondOperator, 2)) << k.written;
  }
}

TEST(FmtTable, ThirtyCharacterLiteralAndTenConditionsFit) {
  Converter c;
  std::vector<std::string> lines{"T TABLE"};
  for (int i = 0; i < 10; ++i) lines.push_back(" IF DATA,=,'" + std::string(30, 'A' + i) + "',F");
  lines.push_back(" ENDTAB");
  ASSERT_EQ("", c.feed(lines));
  EXPECT_EQ(10, c.table(1)[kTblCount]);
  // The tenth literal is built from 'A' + 9, so the last slot must hold thirty J's.
  EXPECT_EQ(entry('D', "= ", 30, std::string(30, 'J'), "F"), c.condition(1, 10));
}

TEST(FmtTable, RefusedStatements) {
  const std::string t = "T1 TABLE";
  const struct {
    std::vector<std::string> lines;
    const char* message;
  } cases[] = {
      {{t, " IF DATA,=,'A'", " ENDTAB"}, "IF needs DATA|LENGTH,op,value,function"},
      {{t, " IF DATA,=,'A',F,G"}, "IF needs"},
      {{t, " IF DATA,=,'A',FUNC=F"}, "IF operand FUNC= is not positional"},
      {{t, " IF FIELD,=,'A',F"}, "IF condition FIELD is neither DATA nor LENGTH"},
      {{t, " IF DATA,=<,'A',F"}, "IF operator =< is not"},
      {{t, " IF DATA,<>,'A',F"}, "IF operator <> is not"},
      {{t, " IF DATA,=,A,F"}, "IF DATA value A is not a quoted literal"},
      {{t, " IF DATA,=,'',F"}, "IF DATA value '' is not"},
      {{t, " IF DATA,=,'A'B,F"}, "IF DATA value 'A'B is not"},
      {{t, " IF DATA,=,'" + std::string(31, 'X') + "',F"}, "is not a quoted literal of 1 to 30"},
      {{t, " IF LENGTH,=,0,F"}, "IF LENGTH value 0 is not a number from 1 to 65535"},
      {{t, " IF LENGTH,=,65536,F"}, "IF LENGTH value 65536 is not"},
      {{t, " IF LENGTH,=,'5',F"}, "IF LENGTH value '5' is not"},
      {{t, " IF LENGTH,=,5,FUNCTION9"}, "IF function FUNCTION9 is not 1 to 8 characters"},
      {{" IF LENGTH,=,5,F"}, "IF outside a table"},
      {{" ENDTAB"}, "ENDTAB outside a table"},
      {{" TABLE"}, "TABLE without a name"},
      {{t, "T2 TABLE"}, "TABLE T2 inside a table not ended by ENDTAB"},
      {{t, " ENDTAB", "T1 TABLE"}, "table T1 is defined twice"},
      {{t, " IF LENGTH,=,5,F"}, "table T1 is not ended by ENDTAB"},
  };
  for (const auto& k : cases) {
    Converter c;
    // The end-of-source check is on here. The last case gets its message from it, and a bad
    // statement taken by mistake would leave T1 open and show that message instead of the expected
    // one.
    const std::string message = c.feed(k.lines);
    EXPECT_NE(std::string::npos, message.find(k.message))
        << k.lines.back() << ": " << message;
  }
}

TEST(FmtTable, AnEleventhIfIsRefusedAndTheTableKeepsTen) {
  Converter c;
  std::vector<std::string> lines{"T1 TABLE"};
  for (int i = 0; i < 10; ++i) lines.push_back(" IF LENGTH,=," + std::to_string(i + 1) + ",F");
  // T1 stays open, so the next IF meets the limit of ten and not the rule against an IF outside a
  // table.
  ASSERT_EQ("", c.feed(lines, false));
  EXPECT_EQ("table T1 has more than 10 IF statements", c.feed({" IF LENGTH,=,99,F"}, false));
  EXPECT_EQ(10, c.table(1)[kTblCount]);
  EXPECT_EQ(entry('L', "= ", 10, "", "F"), c.condition(1, 10));
  // A malformed IF leaves the table as it was as well.
  Converter d;
  ASSERT_EQ("", d.feed({"T1 TABLE", " IF LENGTH,=,1,F"}, false));
  // The snapshot spans the whole table record, so a changed count or a half-written second entry
  // would show as well as damage to the first.
  const std::string before = d.bytes(1, 0, kTblSize);
  EXPECT_NE("", d.feed({" IF LENGTH,=,1,NAMEOFNINE"}, false));
  EXPECT_EQ(before, d.bytes(1, 0, kTblSize));
}

TEST(FmtTable, The256thTableIsRefused) {
  Converter c;
  // The table count is a single byte, and 255 is the largest value it can hold. Each pass is a
  // complete source with its own end check.
  for (int i = 1; i <= 255; ++i) {
    ASSERT_EQ("", c.feed({"T" + std::to_string(i) + " TABLE", " ENDTAB"})) << i;
  }
  EXPECT_EQ(255, c.t.list[0]);
  EXPECT_EQ(pad("T255", 12), c.bytes(255, kTblName, 12));
  EXPECT_EQ("more than 255 tables", c.feed({"T256 TABLE"}));
  EXPECT_EQ(255, c.t.list[0]);
  // The list is full and T1 exists, so both refusals could apply; the message shows which is
  // tested first. It also shows that the refused T256 did not leave a table open.
  EXPECT_EQ("table T1 is defined twice", c.feed({"T1 TABLE"})) << "a name is checked first";
}

TEST(FmtTable, TablesCarryOverFromSourceToSource) {
  Converter c;
  ASSERT_EQ("", c.feed({"T1 TABLE", " ENDTAB"}));
  // The first feed has already passed its end-of-source check, so the count of 2 shows that the
  // check does not reset the list.
  ASSERT_EQ("", c.feed({"T2 TABLE", " ENDTAB"}));
  EXPECT_EQ(2, c.t.list[0]);
  EXPECT_EQ("table T1 is defined twice", c.feed({"T1 TABLE"}));
}

}  // namespace
