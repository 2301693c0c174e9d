// The job step's parameter split and configuration walk, alone: tables of texts against the
// fields, and of answer buffers against the lines printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/region/dbuparm.h"

namespace {

// The fields have a fixed width and no terminator, so the length must be passed.
std::string field(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(DbuSplit, FieldsOfTheText) {
  struct Case {
    const char* label;
    std::string text;  // the first characters; the rest of the 100 is fill
    char fill;
    const char* function;
    const char* dbd;
    std::string operands;
  };
  const std::string b64(64, ' ');
  // Each expected field is written at its full width: 12, 8 and 64 characters. Binary zeros come
  // out as blanks, also inside a field, so "LO\0D" gives "LO D". Every field after the second goes
  // into the operands and replaces what was there, which leaves C from "A,B,C". With a comma in
  // position 100 the second field starts past the text and is blank.
  const std::vector<Case> cases = {
      {"two fields", "LOAD,DBD1", ' ', "LOAD        ", "DBD1    ", b64},
      {"blank after comma", "LOAD, DBD1", ' ', "LOAD        ", " DBD1   ", b64},
      {"empty second field", "ADD,,X", ' ', "ADD         ", "        ", "X" + std::string(63, ' ')},
      {"zeros after the text", "LOAD,DBD1", '\0', "LOAD        ", "DBD1    ", b64},
      {"zeros inside a field", std::string("LO\0D,D\0", 8), ' ', "LO D        ", "D       ", b64},
      {"later field replaces the third", "LOAD,DBD1,A,B,C", ' ', "LOAD        ", "DBD1    ",
       "C" + std::string(63, ' ')},
      {"one field", "UNLOAD", ' ', "UNLOAD      ", "        ", b64},
      {"cut at the widths", "FUNCTIONNAME13,DATABASE9", ' ', "FUNCTIONNAME", "DATABASE", b64},
      {"nothing", "", ' ', "            ", "        ", b64},
      {"no comma: the whole text", std::string(100, 'A'), ' ', "AAAAAAAAAAAA", "        ", b64},
      {"comma in the last position", std::string(99, 'A') + ",", ' ', "AAAAAAAAAAAA", "        ",
       b64},
      {"third field runs to 100", "A,B," + std::string(96, 'C'), ' ', "A           ", "B       ",
       std::string(64, 'C')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    std::string text = k.text;
    // The split is given exactly 100 characters and no length, so the fill decides what it sees
    // after the text.
    text.resize(kDbuTextLength, k.fill);
    DbuFields f;
    dbu_split(reinterpret_cast<const unsigned char*>(text.data()), f);
    EXPECT_EQ(field(f.function, kDbuFunctionWidth), k.function);
    EXPECT_EQ(field(f.dbd, kDbuDbdWidth), k.dbd);
    EXPECT_EQ(field(f.operands, kDbuOperandsWidth), k.operands);
  }
}

// The fields whose text goes on past their width with more than blanks and binary zeros.
TEST(DbuSplit, FieldsLongerThanTheirWidth) {
  struct Case {
    std::string text;
    uint32_t cut;
  };
  // Only the characters past the width count. ABCDEFGH followed by blanks or zeros fits its 8
  // positions, while eight blanks and an X are cut because the X is the ninth character.
  // PTRUPDATEXYZW has 13 characters for 12 positions. The two flags can be set together.
  const std::vector<Case> cases = {
      {"UNLOAD,ABCDEFGH", 0},
      {"UNLOAD,ABCDEFGHI", kDbuCutDbd},
      {"UNLOAD,ABCDEFGH  ,X", 0},
      {std::string("UNLOAD,ABCDEFGH\0\0,X", 19), 0},
      {"UNLOAD,        X", kDbuCutDbd},
      {"PTRUPDATE   ,DBD1", 0},
      {"PTRUPDATEXYZW,DBD1", kDbuCutFunction},
      {"LOAD        X,DATABASE9", kDbuCutFunction | kDbuCutDbd},
      {"LOAD,DBD1," + std::string(90, 'C'), 0},  // the operands are not used
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::string text = k.text;
    text.resize(kDbuTextLength, ' ');
    DbuFields f;
    EXPECT_EQ(dbu_split(reinterpret_cast<const unsigned char*>(text.data()), f), k.cut);
  }
}

// The length byte counts the two header bytes as well: "ONE" becomes marker, 5, O, N, E. It is a
// single byte, so the text can have at most 253 characters.
std::string record(unsigned char marker, const std::string& text) {
  return std::string(1, static_cast<char>(marker)) +
         std::string(1, static_cast<char>(text.size() + 2)) + text;
}

// Copies each line at once, at its full width, into the vector passed as context.
void collect(void* context, const unsigned char* line) {
  static_cast<std::vector<std::string>*>(context)->push_back(field(line, kDbuLineWidth));
}

std::string line(const std::string& s) {
  std::string t = s.substr(0, kDbuLineWidth);
  t.resize(kDbuLineWidth, ' ');
  return t;
}

TEST(DbuConfigWalk, RecordsPrintedAndTheBufferEnd) {
  struct Case {
    const char* label;
    std::string records;  // from offset 1, at most 4095 bytes
    uint32_t used;        // 0: the end of the records
    std::vector<std::string> printed;
  };
  // Records from offset 1 up to the buffer's last byte.
  std::string full;
  // Each record takes 2 + 78 = 80 bytes, so 51 of them fill offsets 1 to 4080 and leave room for
  // the two short records behind them.
  for (int n = 0; n < 51; ++n) full += record(0, std::string(78, static_cast<char>('A' + n % 26)));
  full += record(1, "SKIPPED") + record(0, "END");  // 9 + 5 bytes: the last at 4091-4095
  // The used size is an end offset that a record must start below. ONE takes offsets 1 to 5 and
  // TWO starts at 6, so 6 stops before TWO and 7 reads it whole. A length below 2 ends the walk,
  // as it does not even cover the header, and 0 would never move forward. In the case past the
  // buffer's end, the record starts at offset 4090 with length 7 and would need one byte more than
  // there is.
  const std::vector<Case> cases = {
      {"markers 0, 1, 0", record(0, "ONE") + record(1, "TWO") + record(0, "THREE"), 0,
       {line("ONE"), line("THREE")}},
      {"empty text", record(0, ""), 0, {line("")}},
      {"text cut at 80", record(0, std::string(200, 'X')), 0, {std::string(80, 'X')}},
      {"used below the next record", record(0, "ONE") + record(0, "TWO"), 6, {line("ONE")}},
      {"used inside a record: it is read whole", record(0, "ONE") + record(0, "TWO"), 7,
       {line("ONE"), line("TWO")}},
      {"length 0 ends the walk", record(0, "A") + std::string("\0\0", 2) + record(0, "B"), 0,
       {line("A")}},
      {"length 1 ends the walk", record(0, "A") + std::string("\0\1", 2) + record(0, "B"), 0,
       {line("A")}},
      {"used 0", record(0, "A"), 1, {}},
      {"used past the buffer", full, 100000, {line("END")}},
      {"record past the buffer's end",
       full.substr(0, full.size() - 5) + std::string("\0\7AB", 4), 5000, {}},
      {"header at the buffer's last byte", full + std::string(1, '\0'), 5000, {line("END")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_LE(k.records.size(), kDbcBufferSize - 1);
    // The buffer exactly, on the heap, so that a sanitizer sees a read past its end.
    std::vector<unsigned char> buffer(kDbcBufferSize, 0);
    std::copy(k.records.begin(), k.records.end(), buffer.begin() + 1);
    std::vector<std::string> got;
    // Byte 0 lies before the first record, so the end of the records is their size plus 1. A 0 in
    // the table means this value; the case "used 0" passes 1, where no record can start.
    const uint32_t used = k.used ? k.used : static_cast<uint32_t>(k.records.size() + 1);
    const uint32_t n = dbu_config_walk(buffer.data(), used, collect, &got);
    // The walk returns the number of lines it printed, so records with marker 1 are not counted.
    EXPECT_EQ(n, got.size());
    if (k.used >= kDbcBufferSize) {
      // The full buffer: its 51 marker-0 records, then what its last bytes hold.
      ASSERT_GE(got.size(), 51u);
      // Index 50 gives 50 % 26 = 24, the letter Y, and the 78 characters are filled with two
      // blanks to 80. This shows that the walk got through all 51 records in order before they are
      // removed.
      EXPECT_EQ(got[50], std::string(78, 'Y') + "  ");
      got.erase(got.begin(), got.begin() + 51);
    }
    EXPECT_EQ(got, k.printed);
  }
}

}  // namespace
