// The console module's terminal parts that need no terminal: key decoding per terminfo entry and
// in xterm's forms, attribute words to SGR per entry, code page 437 out, and the change-only
// composer with its scrolling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "conchars.h"
#include "concaps.h"
#include "conkeys.h"
#include "conpaint.h"

namespace conm {
namespace {

// Opens /dev/null as the terminal's descriptor, so that an entry can be loaded where no terminal
// is attached. The check is an EXPECT because an ASSERT cannot stand in a function that returns a
// value; after a failed load the test goes on with the caps as they are.
TermCaps load(const char* name) {
  TermCaps caps;
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  EXPECT_TRUE(caps_load(name, fd, &caps)) << name;
  close(fd);
  return caps;
}

// With final false an unfinished sequence may still grow; with final true nothing more will
// follow, so the decoder has to settle on what it has.
KeyResult decode(const TermCaps& caps, const std::string& bytes, bool final = false) {
  return key_decode(caps.keys, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final);
}

// Every key string of each entry decodes to its word, whole and with nothing after it.
class EntryKeys : public testing::TestWithParam<const char*> {};

TEST_P(EntryKeys, EachKeyStringOfTheEntryIsItsKey) {
  TermCaps caps = load(GetParam());
  // An empty table would let the loop below pass without checking one key.
  ASSERT_FALSE(caps.keys.empty());
  for (const auto& [s, word] : caps.keys) {
    KeyResult r = decode(caps, s + "z");
    EXPECT_EQ(r.status, KeyStatus::kKey) << GetParam();
    EXPECT_EQ(r.word, word) << GetParam();
    EXPECT_EQ(r.used, s.size()) << GetParam();
  }
}

TEST_P(EntryKeys, TheNamedKeysHaveTheirPcWords) {
  TermCaps caps = load(GetParam());
  // Several strings may carry the same word, so words are counted rather than expected once; a
  // word no string has reads as 0 and fails the check.
  std::map<int32_t, int> seen;
  for (const auto& key : caps.keys) ++seen[key.second];
  for (int32_t word : {0x48, 0x3B, 0x86, 0x47, 0x4F}) EXPECT_GT(seen[word], 0) << GetParam() << " " << word;
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryKeys,
                         testing::Values("xterm-256color", "screen", "tmux-256color", "linux", "no-such-terminal"));

TEST(KeyDecode, BytesToWords) {
  TermCaps caps = load("xterm-256color");
  struct Case {
    std::string bytes;
    int32_t word;
    size_t used;
  };
  // A typed character stands in the high byte of the word: 'a' gives 0x6100, and the two UTF-8
  // bytes of e acute give 0x8200, its code page 437 byte. Keys without a character leave that byte
  // 0. The parameter after the semicolon is xterm's modifier: it changes F1 from 0x3B to 0x54 with
  // Shift and 0x5E with Ctrl, while Ctrl with cursor up stays 0x48. In the last case only the
  // Escape is used, and the x is left for the next call.
  const Case cases[] = {
      {"\033[A", 0x48, 3},      {"\033OA", 0x48, 3},      {"\033[1;5A", 0x48, 6},   {"\033OH", 0x47, 3},
      {"\033[1~", 0x47, 4},     {"\033[4~", 0x4F, 4},     {"\033[5~", 0x49, 4},     {"\033[6~", 0x51, 4},
      {"\033[2~", 0x52, 4},     {"\033[3~", 0x53, 4},     {"\033[Z", 0x0F, 3},      {"\033OP", 0x3B, 3},
      {"\033[1;2P", 0x54, 6},   {"\033[1;5P", 0x5E, 6},   {"\033[15;2~", 0x58, 7},  {"\033[21;5~", 0x67, 7},
      {"\033[21~", 0x44, 5},    {"\033[23~", 0x85, 5},    {"\033[24~", 0x86, 5},    {"\033[[A", 0x3B, 4},
      {"\033[[E", 0x3F, 4},     {"\r", 0x0D1C, 1},        {"\x7f", 0x080E, 1},      {"\x08", 0x080E, 1},
      {"\t", 0x090F, 1},        {"a", 0x6100, 1},         {"\xc3\xa9", 0x8200, 2},  {"\xe2\x95\x94", 0xC900, 3},
      {"\033x", 0x1B01, 1},
  };
  for (const Case& c : cases) {
    KeyResult r = decode(caps, c.bytes);
    EXPECT_EQ(r.status, KeyStatus::kKey) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.word, c.word) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.used, c.used) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecode, APrefixWaitsAndALoneEscapeIsEscapeOnceNothingFollows) {
  TermCaps caps = load("xterm-256color");
  // The last two are UTF-8 characters cut short: 0xC3 needs one more byte, 0xE2 0x95 a third.
  for (std::string prefix : {"\033", "\033[", "\033[1;", "\033O", "\033[[", "\xc3", "\xe2\x95"})
    EXPECT_EQ(decode(caps, prefix).status, KeyStatus::kMore) << testing::PrintToString(prefix);
  KeyResult lone = decode(caps, "\033", true);
  EXPECT_EQ(lone.word, 0x1B01);
  EXPECT_EQ(lone.used, 1u);
  // A sequence cut short for good is an Escape, then the rest as typed.
  KeyResult cut = decode(caps, "\033[", true);
  EXPECT_EQ(cut.word, 0x1B01);
  EXPECT_EQ(cut.used, 1u);
  // Half a character has no key to fall back on, unlike a cut escape sequence, so it is dropped.
  EXPECT_EQ(decode(caps, "\xc3", true).status, KeyStatus::kDropped);
  // The second half arriving later completes the key.
  EXPECT_EQ(decode(caps, "\033[" + std::string("A")).word, 0x48);
}

TEST(KeyDecode, UnknownSequencesAndCharactersOutsideTheCodePageAreDroppedWhole) {
  TermCaps caps = load("xterm-256color");
  // Each case ends in an x that is not part of the sequence, and the number is the length without
  // it. The last is the euro sign, three bytes in UTF-8 and not in code page 437.
  const std::pair<std::string, size_t> cases[] = {
      {"\033[99~x", 5}, {"\033[200~x", 6}, {"\033[?1;2cx", 7}, {"\033OXx", 3}, {"\xe2\x82\xacx", 3}};
  for (const auto& [bytes, used] : cases) {
    KeyResult r = decode(caps, bytes);
    EXPECT_EQ(r.status, KeyStatus::kDropped) << testing::PrintToString(bytes);
    EXPECT_EQ(r.used, used) << testing::PrintToString(bytes);
    // What is left must be exactly the x, 0x78 in the high byte; a drop one byte too short or too
    // long would show here.
    EXPECT_EQ(decode(caps, bytes.substr(used)).word, 0x7800);
  }
}

TEST(Characters, CodePage437ToUnicodeAndBack) {
  // Byte 0 becomes a space, so it shares its character with 0x20 and could not make the round trip
  // tested below.
  EXPECT_EQ(cp437_unicode(0), 0x20u);
  EXPECT_EQ(cp437_unicode('A'), static_cast<uint32_t>('A'));
  EXPECT_EQ(cp437_unicode(0xC9), 0x2554u);
  EXPECT_EQ(cp437_unicode(0x82), 0xE9u);
  EXPECT_EQ(cp437_unicode(0xFF), 0xA0u);
  // The counter is an int because a uint8_t would wrap before reaching 256.
  for (int b = 0x80; b < 256; ++b) EXPECT_EQ(cp437_byte(cp437_unicode(static_cast<uint8_t>(b))), b);
  EXPECT_EQ(cp437_byte(0x20AC), -1);
}

TEST(Characters, DrawingTables) {
  const uint8_t* lines = line_draw_table();
  EXPECT_EQ(lines[0], ' ');
  // Up 1 (bits 0-1), right 1 (2-3), down 1 (4-5), left 1 (6-7).
  EXPECT_EQ(lines[0x55], 0xC5);            // all four single: cross
  EXPECT_EQ(lines[0x14], 0xDA);            // right and down: top-left corner
  // 0x28 is 2 << 2 | 2 << 4, so a 2 in a side's field means a double line.
  EXPECT_EQ(lines[0x28], 0xC9);            // right and down double
  EXPECT_EQ(lines[0x11], 0xB3);            // up and down: vertical
  EXPECT_EQ(lines[0x01], 0xB3);            // up alone: the nearest, vertical
  // Two bytes for each index: the character, then a second byte that is 0 here.
  EXPECT_EQ(line_pair_table()[2 * 0x55], 0xC5);
  EXPECT_EQ(line_pair_table()[2 * 0x55 + 1], 0);
  int32_t count = 0;
  const uint8_t* all = draw_chars(&count);
  EXPECT_EQ(count, 48);
  EXPECT_EQ(all[0], 0xB0);
  EXPECT_EQ(all[47], 0xDF);
}

// Attribute words: 0x01 bold, 0x02 underline, 0x04 reverse, 0x08 blink; background 8-16 and bit 19,
// foreground 20-28 and bit 31 (blue, green, red, 3 bits each).
constexpr uint32_t word(uint32_t fr, uint32_t fg, uint32_t fb, uint32_t br, uint32_t bg, uint32_t bb,
                        uint32_t flags) {
  // The parameters run red, green, blue but the fields run blue, green, red from the low end. Each
  // component must be 0-7, or it spills into the next field. Bits 19 and 31 are set even for
  // black, so black is a given colour and not the terminal's own. kYellowOnBlueBold comes to
  // 0x9F880701.
  return (1u << 31) | (fb << 20) | (fg << 23) | (fr << 26) | (1u << 19) | (bb << 8) | (bg << 11) | (br << 14) |
         flags;
}
constexpr uint32_t kYellowOnBlueBold = word(7, 7, 0, 0, 0, 7, 0x01);

TEST(Sgr, PerEntry) {
  struct Case {
    const char* entry;
    uint32_t word;
    std::string sgr;
  };
  // Each string first leaves the alternate character set, then sends one SGR starting with 0, so
  // nothing of the previous attributes stays on. SGR numbers colours with red as 1 and blue as 4,
  // the PC the other way round: bright yellow is PC 14 but 93, bright blue PC 9 but 104.
  const Case cases[] = {
      {"xterm-256color", kYellowOnBlueBold, "\033(B\033[0;1;93;104m"},
      {"xterm-256color", word(7, 7, 7, 0, 0, 0, 0x02 | 0x04 | 0x08), "\033(B\033[0;4;7;5;97;40m"},
      {"xterm-256color", word(3, 3, 3, 0, 0, 0, 0), "\033(B\033[0;90;40m"},
      // 8 colours: a bright foreground is bold, a bright background normal.
      {"linux", word(7, 7, 0, 0, 0, 7, 0), "\017\033[0;1;33;44m"},
      {"linux", word(0, 0, 5, 7, 0, 0, 0), "\017\033[0;34;41m"},
      // Colours the word does not give stay the terminal's.
      {"linux", 0x04, "\017\033[0;7m"},
      {"xterm-256color", 0x01, "\033(B\033[0;1m"},
      // No colours: the attributes alone.
      {"vt100", kYellowOnBlueBold, "\017\033[0;1m"},
      {"vt100", word(7, 7, 7, 0, 0, 0, 0x04), "\017\033[0;7m"},
  };
  for (const Case& c : cases) {
    TermCaps caps = load(c.entry);
    EXPECT_EQ(sgr_sequence(caps, c.word), c.sgr) << c.entry << " " << std::hex << c.word;
  }
}

TEST(Sgr, NearestPcColour) {
  // The result has 8 for bright, 4 for red, 2 for green and 1 for blue, so 7,7,0 gives 8 + 4 + 2 =
  // 14. Blue 7 is bright and blue 5 is not; red 5 with green 2 still gets the green bit, 6, the
  // PC's brown.
  EXPECT_EQ(nearest_pc_colour(7, 7, 0), 14);
  EXPECT_EQ(nearest_pc_colour(0, 0, 7), 9);
  EXPECT_EQ(nearest_pc_colour(0, 0, 5), 1);
  EXPECT_EQ(nearest_pc_colour(5, 5, 5), 7);
  EXPECT_EQ(nearest_pc_colour(5, 2, 0), 6);
  EXPECT_EQ(nearest_pc_colour(0, 0, 0), 0);
}

// A painter on a 25 x 80 screen of the built-in xterm table with a whole image of its own.
class PainterTest : public testing::Test {
 protected:
  // The painter keeps working from the address of caps, so caps is declared before it and outlives
  // it.
  PainterTest() : caps(load("no-such-terminal")), painter(&caps, true) {
    painter.reset(25, 80);
    chars.assign(25 * 80, ' ');
    attrs.assign(25 * 80, 0);
  }
  // Returns only the bytes of this call: the whole image is handed over, the painter sends what
  // differs from its shadow, and the cursor is placed last.
  std::string show(int row = 0, int column = 0) {
    std::string out;
    painter.set(0, 25 * 80, chars.data(), attrs.data());
    painter.paint(out);
    painter.place_cursor(row, column, true, out);
    return out;
  }
  std::string cup(int row, int column) { return caps_param(caps.cup, row, column); }

  TermCaps caps;
  Painter painter;
  std::vector<uint8_t> chars;
  std::vector<uint32_t> attrs;
};

TEST_F(PainterTest, TheSameScreenTwiceSendsNothingTheSecondTime) {
  for (size_t n = 0; n < chars.size(); ++n) chars[n] = static_cast<uint8_t>('A' + n % 26);
  attrs[100] = kYellowOnBlueBold;
  EXPECT_FALSE(show().empty());
  EXPECT_EQ(show(), "");
}

TEST_F(PainterTest, OneChangedCellSendsOneMoveAtMostOneSgrAndTheCharacter) {
  // The cursor waits at column 11, where writing column 10 leaves the terminal's own, so the next
  // calls need no move back.
  show(5, 11);
  chars[5 * 80 + 10] = 'X';
  EXPECT_EQ(show(5, 11), cup(5, 10) + "X");
  chars[5 * 80 + 10] = 'Y';
  attrs[5 * 80 + 10] = kYellowOnBlueBold;
  EXPECT_EQ(show(5, 11), cup(5, 10) + sgr_sequence(caps, kYellowOnBlueBold) + "Y");
}

TEST_F(PainterTest, ScreenBytesGoOutAsTheirCodePage437Characters) {
  show(3, 3);
  chars[0] = 0xC9, chars[1] = 0xCD, chars[2] = 0xBB, chars[3] = 0, chars[4] = 0x82;
  EXPECT_EQ(show(0, 5), cup(0, 0) + "\u2554\u2550\u2557 \u00e9");
}

TEST_F(PainterTest, WithoutUnicodeBoxesUseTheAlternateSetAndOthersAQuestionMark) {
  Painter ascii(&caps, false);
  ascii.reset(25, 80);
  std::string out;
  chars[0] = 0xC9, chars[1] = 'A', chars[2] = 0x82;
  ascii.set(0, 3, chars.data(), attrs.data());
  ascii.paint(out);
  // The double corner goes out as l, the alternate set's upper left corner, and rmacs must come
  // before the A. The search is for a part only, since the rest of the paint is not under test.
  EXPECT_NE(out.find(caps.smacs + "l" + caps.rmacs + "A?"), std::string::npos) << testing::PrintToString(out);
}

TEST_F(PainterTest, ScrollingMovesTheLinesOnTheTerminalAndTheShadow) {
  for (int line = 0; line < 25; ++line)
    for (int x = 0; x < 80; ++x) chars[static_cast<size_t>(line * 80 + x)] = static_cast<uint8_t>('a' + line);
  show();
  std::string out;
  ASSERT_TRUE(painter.scroll(2, 10, 3, true, out));
  EXPECT_EQ(out, caps.sgr0 + caps_param(caps.csr, 2, 10) + cup(10, 0) + "\n\n\n" + caps_param(caps.csr, 0, 24));
  uint8_t c;
  uint32_t a;
  painter.cell(2 * 80, &c, &a);
  EXPECT_EQ(c, 'f');
  painter.cell(8 * 80, &c, &a);
  EXPECT_EQ(c, ' ');
  // The run time's image scrolled the same: only the new lines 8-10 are sent.
  for (int line = 2; line <= 10; ++line)
    for (int x = 0; x < 80; ++x)
      chars[static_cast<size_t>(line * 80 + x)] = line + 3 <= 10 ? static_cast<uint8_t>('a' + line + 3) : '-';
  out = show();
  EXPECT_EQ(out.find(cup(2, 0)), std::string::npos);
  EXPECT_EQ(out.find(cup(7, 0)), std::string::npos);
  EXPECT_NE(out.find(cup(8, 0)), std::string::npos);
  EXPECT_EQ(out.find(cup(11, 0)), std::string::npos);
}

TEST_F(PainterTest, ScrollingDownUsesReverseIndex) {
  show();
  std::string out;
  ASSERT_TRUE(painter.scroll(0, 24, 2, false, out));
  EXPECT_EQ(out, caps.sgr0 + caps_param(caps.csr, 0, 24) + cup(0, 0) + caps.ri + caps.ri + caps_param(caps.csr, 0, 24));
}

TEST_F(PainterTest, AnEntryWithoutAScrollRegionLeavesScrollingToTheCaller) {
  // The painter holds a pointer to these caps, so clearing the string here takes effect in it.
  caps.csr.clear();
  show();
  std::string out;
  EXPECT_FALSE(painter.scroll(2, 10, 3, true, out));
  EXPECT_EQ(out, "");
}

TEST_F(PainterTest, ASmallerTerminalIsPaintedInItsTopLeftPart) {
  std::string out;
  painter.resize(10, 40, out);
  EXPECT_EQ(out, caps.sgr0 + caps.clear);
  // The image keeps its 80-column rows. On 10 x 40, row 9 column 39 is the last cell that shows,
  // and row 24 column 79 lies outside.
  chars[24 * 80 + 79] = 'Z';
  chars[9 * 80 + 39] = 'Q';
  out = show();
  EXPECT_EQ(out.find('Z'), std::string::npos);
  EXPECT_NE(out.find('Q'), std::string::npos);
  EXPECT_EQ(out.find(cup(10, 0)), std::string::npos);
}

TEST(Caps, AnEntryWithoutCursorAddressingIsNoTerminal) {
  TermCaps caps;
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  EXPECT_FALSE(caps_load("dumb", fd, &caps));
  EXPECT_TRUE(caps_load("no-such-terminal", fd, &caps));
  // Set by the second load, where the unknown name fell back to the built-in table.
  EXPECT_TRUE(caps.builtin);
  close(fd);
}

}  // namespace
}  // namespace conm
