// The message-text service's line builder: placeholders in both modes, the running variable
// counter, malformed placeholders, and the 100-character work line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/region/msgline.h"

namespace {

// An 80-column text from s, blank-padded.
std::string columns(const std::string& s) {
  std::string t = s.substr(0, kMsgTextColumns);
  t.resize(kMsgTextColumns, ' ');
  return t;
}

struct Built {
  bool ok;
  std::string line;  // the whole work line, trailing blanks removed
};

Built build(const std::string& text, const std::vector<std::string>& values, uint32_t& counter,
            uint32_t passed) {
  std::vector<std::string> items = values;
  for (std::string& v : items) v.resize(kMsgTextColumns, ' ');
  MsgVariables vars{};
  vars.passed = passed;
  for (size_t k = 0; k < items.size(); ++k) {
    vars.item[k] = reinterpret_cast<const unsigned char*>(items[k].data());
  }
  const std::string t = columns(text);
  unsigned char work[kMsgWorkLine + 1];
  work[kMsgWorkLine] = 0xEE;
  const bool ok =
      msg_build_line(reinterpret_cast<const unsigned char*>(t.data()), vars, counter, work);
  EXPECT_EQ(work[kMsgWorkLine], 0xEE) << "written past the work line: " << text;
  std::string line(reinterpret_cast<char*>(work), kMsgWorkLine);
  line.erase(line.find_last_not_of(' ') + 1);
  return {ok, line};
}

TEST(MsgLine, FillsPlaceholdersAsTheirModeAndVariableSay) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
    uint32_t passed;
    bool ok;
    const char* line;
  } cases[] = {
      // The exact value keeps its four blanks; the text's own blank follows them.
      {"VALUE %A8 AND %B8% END", {"PSB1    ", "TRAN    "}, 2, true, "VALUE PSB1 AND TRAN     END"},
      {"[%3]", {" AB"}, 1, true, "[]"},             // trimmed: stops at the first blank
      {"[%3%]", {" AB"}, 1, true, "[ AB]"},         // exact: all three
      {"[%C5%]", {"A", "B"}, 2, true, "[     ]"},   // variable 3 not passed: blanks
      {"[%C5]", {"A", "B"}, 2, true, "[]"},
      {"[%B3%]", {"ONE", "TWO"}, 1, true, "[   ]"},  // passed counts, not the items there
      {"%5|%B5|%5", {"AAAAA", "BBBBB"}, 2, true, "AAAAA|BBBBB|BBBBB"},
      {"[%J2%]", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "JJ"}, 10, true, "[JJ]"},
      {"[%12%]", {"ABCDEFGHIJKLMNOP"}, 1, true, "[ABCDEFGHIJKL]"},  // two digits
      {"[%A ]", {"XYZ"}, 1, true, "[]"},  // a blank after the letter: length 0, blank taken
      {"[%1%%2%]", {"X", "Y"}, 2, true, "[XY ]"},  // the second: length 2 of variable 2
      {"100% SURE", {}, 0, false, "100"},     // "%" and a blank
      {"TEXT%K AFTER", {}, 0, false, "TEXT"},  // K is no variable letter
      {"TEXT%99 AFTER", {"A"}, 1, false, "TEXT"},
      {"TEXT%81%", {"A"}, 1, false, "TEXT"},
      {"NO PLACEHOLDER", {}, 0, true, "NO PLACEHOLDER"},
  };
  for (const Case& c : cases) {
    uint32_t counter = 0;
    const Built b = build(c.text, c.values, counter, c.passed);
    EXPECT_EQ(b.ok, c.ok) << c.text;
    EXPECT_EQ(b.line, c.line) << c.text;
  }
}

TEST(MsgLine, AcceptsLengthEightyAndRejectsAPercentInColumnEighty) {
  uint32_t counter = 0;
  const std::string v(80, 'V');
  Built b = build("%80", {v}, counter, 1);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.line, v);
  b = build(std::string(79, 'F') + "%", {}, counter, 0);
  EXPECT_FALSE(b.ok) << "column 81 reads as a blank";
  EXPECT_EQ(b.line, std::string(79, 'F'));
}

TEST(MsgLine, CutsTheWorkLineAtAHundred) {
  uint32_t counter = 0;
  const std::string a(80, 'A'), b(80, 'B');
  const Built built = build("%A80%%B80%TAIL", {a, b}, counter, 2);
  EXPECT_TRUE(built.ok);
  EXPECT_EQ(built.line, a + std::string(20, 'B'));
}

TEST(MsgLine, TheCounterRunsOnOverTheLinesOfARequest) {
  uint32_t counter = 0;
  EXPECT_EQ(build("%1|%A1", {"X", "Y", "Z"}, counter, 3).line, "X|X");
  EXPECT_EQ(counter, 1u) << "a lettered placeholder does not move it";
  EXPECT_EQ(build("%1|%1", {"X", "Y", "Z"}, counter, 3).line, "Y|Z");
}

TEST(MsgLine, ANullItemReadsAsNotPassed) {
  MsgVariables vars{};
  vars.passed = 1;  // counted, but the slot holds no item
  const std::string t = columns("[%1%]");
  unsigned char work[kMsgWorkLine];
  uint32_t counter = 0;
  ASSERT_TRUE(msg_build_line(reinterpret_cast<const unsigned char*>(t.data()), vars, counter, work));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work), 3), "[ ]");
}

}  // namespace
