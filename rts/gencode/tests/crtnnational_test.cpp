// National items (family b2) and cobstringconvert: moves and conversions into national items in
// either byte order, compares and class tests, the errors a conversion raises, and the code-set
// conversions of cobstringconvert with its length protocol.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobstrcnv.h"
#include "rts/core/mmkey.h"
#include "rts/gencode/tests/gencode_fixture.h"
#include "testing/locale_child.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives two uppercase digits a byte with no separators, so the tables can state expected bytes as
// one string. Zero bytes give an empty string.
std::string hex(const unsigned char* p, size_t n) {
  std::string text;
  // Room for two digits and the terminating null that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    text += two;
  }
  return text;
}
std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// The bit in the header's compile flags that selects big-endian national items; with the flags at
// zero the tests expect little-endian ones.
constexpr uint16_t kBigEndian = 0x1000;

class NationalTest : public GencodeFixture {
 protected:
  // Assigns the whole flag word, so no flag of the row before carries over. Call it before the
  // entry under test.
  void order(bool big) { header_.compile_flags = big ? kBigEndian : 0; }
};
using NationalDeathTest = NationalTest;

using Move = void (*)(const unsigned char*, unsigned char*, int32_t, int32_t, ProgramFrame*);
using Compare = int32_t (*)(const unsigned char*, const unsigned char*, int32_t, int32_t,
                            ProgramFrame*);
using Class = int32_t (*)(const unsigned char*, int32_t, ProgramFrame*);

// --- Moves -------------------------------------------------------------------------------------

struct MoveCase {
  const char* what;
  // Two entry points that must write the same bytes; the test runs both on each row.
  Move entry, twin;
  bool big;
  Bytes source;
  // In bytes, not characters: 8 is room for four national characters.
  size_t target_length;
  // Hex of exactly target_length bytes, padding included, so it has twice that many digits.
  const char* expected;
};

TEST_F(NationalTest, MovesWriteTheProgramsByteOrder) {
  // The source is in the program's byte order for b201 and b203, but high byte first for b217,
  // b218 and b202 whatever the flag says. For example, the pattern 0041 0042 moved into 10
  // little-endian bytes becomes 4100 4200, is repeated, and is cut after the fifth character, a
  // 4100.
  const MoveCase cases[] = {
      {"4 bytes into 8, little-endian", _zKb201, _tMcb201, false, {0x41, 0, 0x42, 0}, 8,
       "4100420020002000"},
      {"4 bytes into 8, big-endian", _zKb201, _tMcb201, true, {0, 0x41, 0, 0x42}, 8,
       "0041004200200020"},
      {"truncated on the right", _zKb201, _tMcb201, true, {0, 0x41, 0, 0x42}, 2, "0041"},
      {"justified, longer source keeps its rightmost bytes", _zKb203, _tMcb203, true,
       {0, 0x41, 0, 0x42, 0, 0x43}, 4, "00420043"},
      {"justified, shorter source padded on the left", _zKb203, _tMcb203, false, {0x41, 0}, 6,
       "200020004100"},
      {"canonical source into little-endian", _zKb217, _tMcb217, false, {0, 0x41, 1, 0x42}, 6,
       "410042012000"},
      {"canonical source into big-endian", _zKb217, _tMcb217, true, {0, 0x41}, 4, "00410020"},
      {"canonical, justified, little-endian", _zKb218, _tMcb218, false, {0, 0x41}, 6,
       "200020004100"},
      {"canonical, justified, cut", _zKb218, _tMcb218, false, {0, 0x41, 0, 0x42}, 2, "4200"},
      {"ALL pattern, little-endian, cut", _zKb202, _tMcb202, false, {0, 0x41, 0, 0x42}, 10,
       "41004200410042004100"},
      {"ALL pattern, big-endian", _zKb202, _tMcb202, true, {0, 0x41}, 6, "004100410041"},
      {"ALL pattern longer than the target", _zKb202, _tMcb202, false, {0, 0x41, 0, 0x42}, 2,
       "4100"},
  };
  for (const MoveCase& c : cases) {
    for (Move call : {c.entry, c.twin}) {
      SCOPED_TRACE(c.what);
      order(c.big);
      // Fresh for each call, so the twin cannot pass on bytes the first entry left. The 0xEE fill
      // also shows target bytes that were never written, and the two extra bytes catch a write
      // past the end.
      Bytes target(c.target_length + 2, 0xEE);
      run([&] {
        // Both lengths are byte counts, the source's first.
        call(c.source.data(), target.data(), static_cast<int32_t>(c.source.size()),
             static_cast<int32_t>(c.target_length), frame());
      });
      EXPECT_EQ(hex(target.data(), c.target_length), c.expected);
      EXPECT_EQ(hex(target.data() + c.target_length, 2), "EEEE") << "written past the target";
    }
  }
}

TEST_F(NationalTest, AlphanumericTextIsConvertedIntoEitherOrder) {
  struct Case {
    const char* what;
    Move entry;
    bool big;
    // One byte a character, measured with strlen. The empty string therefore passes length zero,
    // and the target must come out as national spaces alone.
    const char* source;
    // Counts target bytes, two for each source character: "AB" into 8 gives two letters and two
    // spaces, and "ABC" into 4 loses a letter, the last one or, when justified, the first.
    size_t target_length;
    const char* expected;
  };
  // These rows name one entry each, some _zK and some _tMc, rather than running a pair on the same
  // data.
  const Case cases[] = {
      {"b205 little-endian, spaces after", _zKb205, false, "AB", 8, "4100420020002000"},
      {"b205 big-endian", _zKb205, true, "AB", 8, "0041004200200020"},
      {"b209 is b205", _zKb209, true, "AB", 6, "004100420020"},
      {"b205 cut", _tMcb205, false, "ABC", 4, "41004200"},
      {"b206 repeated, little-endian", _zKb206, false, "AB", 10, "41004200410042004100"},
      {"b210 repeated, big-endian", _tMcb210, true, "A", 4, "00410041"},
      {"b207 justified, big-endian", _zKb207, true, "AB", 6, "002000410042"},
      {"b211 justified, little-endian, cut", _tMcb211, false, "ABC", 4, "42004300"},
      {"b205 empty source", _zKb205, false, "", 4, "20002000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order(c.big);
    Bytes target(c.target_length + 2, 0xEE);
    run([&] {
      c.entry(reinterpret_cast<const unsigned char*>(c.source),
              target.data(), static_cast<int32_t>(std::strlen(c.source)),
              static_cast<int32_t>(c.target_length), frame());
    });
    EXPECT_EQ(hex(target.data(), c.target_length), c.expected);
    EXPECT_EQ(hex(target.data() + c.target_length, 2), "EEEE") << "written past the target";
  }
}

TEST_F(NationalDeathTest, ConversionFailuresRaiseTheirOwnNumbers) {
  // The threadsafe style starts the test program anew for the child instead of going on from a
  // fork, so each statement below runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char target[8];
  // A byte the locale's code set (ASCII under C, which the death test's child runs in unless the
  // environment names another) cannot read: the conversion's 80.
  const unsigned char bad[] = {0xFF, 0xFE};
  // The statement must end the process with code 32 and print text matching the last argument on
  // stderr. If the conversion returns, exit(0) ends the child with the wrong code and the
  // expectation fails. The locale and the memory limit are set inside the statements, so they
  // change the child and not this process.
  EXPECT_EXIT(
      {
        std::setlocale(LC_ALL, "C");
        _zKb205(bad, target, 2, 8, frame());
        std::exit(0);
      },
      ::testing::ExitedWithCode(32), "80");
  // No memory for the converted copy: 105.
  EXPECT_EXIT(
      {
        mm_set_limit(mm_total());
        _zKb206(reinterpret_cast<const unsigned char*>("AB"), target, 2, 8, frame());
        std::exit(0);
      },
      ::testing::ExitedWithCode(32), "105");
}

// The host-code-set forms convert through the code-set program, found along COBPATH.
TEST(NationalHost, HostCodeSetThroughTheCodeSetProgram) {
  // The second argument has to match the name of the test below without its DISABLED_ prefix;
  // rename the two together.
  EXPECT_EQ(run_in_locale("C.UTF-8", "HostForms", {{"COBPATH", ZK_CODESET_DIR}}),
            ChildCase::kPassed);
}

// GoogleTest passes over a DISABLED_ test in an ordinary run. This one depends on the locale and
// the COBPATH that the test above supplies, so it is kept out of that run.
TEST(NationalHost, DISABLED_HostForms) {
  // There is no fixture here, so the frame is built by hand, with the record reachable both from
  // the header and from the frame. The zeroed flags make the first two calls little-endian.
  ProgramHeader header{};
  ProgramRecord record{};
  ProgramFrame frame{};
  header.record = &record;
  frame.header = &header;
  frame.record = &record;
  const unsigned char ebcdic[] = {0xC1, 0xC2};  // "AB"
  unsigned char target[6];
  // Two characters go into room for three: b213 adds a space on the right, b214 starts the source
  // again, giving A B A, and b215 puts the space on the left.
  _zKb213(ebcdic, target, 2, 6, &frame);
  EXPECT_EQ(hex(target, 6), "410042002000");
  _tMcb214(ebcdic, target, 2, 6, &frame);
  EXPECT_EQ(hex(target, 6), "410042004100");
  // The frame holds a pointer to this header, so the change takes effect for the next call without
  // rebuilding the frame.
  header.compile_flags = kBigEndian;
  _zKb215(ebcdic, target, 2, 6, &frame);
  EXPECT_EQ(hex(target, 6), "002000410042");
}

// --- Compares ----------------------------------------------------------------------------------

struct CompareCase {
  const char* what;
  // The two entries agree on the order but not on the number: the test expects the first to answer
  // twice what the second does.
  Compare entry, twin;
  bool big;
  Bytes first, second;
  // 1 when the second operand is the greater, -1 when it is the lesser, 0 when they are equal.
  int32_t expected;
};

TEST_F(NationalTest, ComparesAnswerHowTheSecondStandsToTheFirst) {
  // The shorter operand counts as filled with national spaces. In the third row 0041 stands
  // against 0041 0019: the missing character is taken as 0020, 0019 is below it, and so the second
  // operand is below the first, giving -1. With b222 the first operand is the repeated pattern,
  // with b223 the second, and the pattern is held high byte first in either program. An empty
  // pattern compares equal.
  const CompareCase cases[] = {
      {"big-endian, padded with national spaces", _zKb221, _tMcb221, true, {0, 0x41},
       {0, 0x41, 0, 0x20}, 0},
      {"little-endian, padded", _zKb221, _tMcb221, false, {0x41, 0, 0x20, 0}, {0x41, 0}, 0},
      {"below the space in the padding", _zKb221, _tMcb221, true, {0, 0x41},
       {0, 0x41, 0, 0x19}, -1},
      {"first longer, above the space", _zKb221, _tMcb221, true, {0, 0x41, 0, 0x42}, {0, 0x41},
       -1},
      // U+0100 is above U+0041 whatever the order its bytes are held in.
      {"little-endian orders by character", _zKb221, _tMcb221, false, {0x41, 0}, {0, 1}, 1},
      {"canonical first, program second", _zKb225, _tMcb225, false, {0, 0x41}, {0x41, 0}, 0},
      {"program first, canonical second", _zKb226, _tMcb226, false, {0x41, 0}, {0, 0x42}, 1},
      {"both canonical in a little-endian program", _zKb227, _tMcb227, false, {0, 0x42},
       {0, 0x41}, -1},
      {"item against the pattern repeated", _zKb222, _tMcb222, false, {0, 0x41},
       {0x41, 0, 0x41, 0}, 0},
      {"item above the pattern", _zKb222, _tMcb222, false, {0, 0x41}, {0x41, 0, 0x42, 0}, 1},
      {"item by character, not by byte", _zKb222, _tMcb222, false, {0, 0x41}, {0, 1}, 1},
      {"empty pattern", _zKb222, _tMcb222, true, {}, {0, 0x41}, 0},
      {"pattern repeated against the item", _zKb223, _tMcb223, false, {0x41, 0, 0x41, 0},
       {0, 0x41}, 0},
      {"pattern below the item", _zKb223, _tMcb223, false, {0x42, 0}, {0, 0x41}, -1},
      {"pattern above the item, big-endian", _zKb223, _tMcb223, true, {0, 0x41, 0, 0x41},
       {0, 0x41, 0, 0x42}, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    order(c.big);
    const auto a1 = static_cast<int32_t>(c.first.size()), a2 = static_cast<int32_t>(c.second.size());
    // So -2, 0 or 2 from this entry, against -1, 0 or 1 from its twin.
    EXPECT_EQ(c.entry(c.first.data(), c.second.data(), a1, a2, frame()), 2 * c.expected);
    EXPECT_EQ(c.twin(c.first.data(), c.second.data(), a1, a2, frame()), c.expected);
  }
}

// --- Class tests -------------------------------------------------------------------------------

TEST_F(NationalTest, ClassTestsReadWholeCharacters) {
  struct Case {
    const char* what;
    Class entry, twin;
    bool big;
    Bytes item;
    // 0 when every character is in the class, 1 when one is not. An empty item answers 0.
    int32_t expected;
  };
  // Several rows fail if only one byte of a character is looked at. U+0130 has the low byte of the
  // digit 0, and the bytes 30 00 read big-endian are U+3000, not a digit.
  const Case cases[] = {
      {"letters", _zKb241, _tMcb241, false, {0x41, 0, 0x7A, 0}, 0},
      {"a digit is not a letter", _zKb241, _tMcb241, false, {0x41, 0, 0x31, 0}, 1},
      {"a space is not a letter", _zKb241, _tMcb241, false, {0x41, 0, 0x20, 0}, 1},
      {"empty is in the class", _zKb241, _tMcb241, false, {}, 0},
      {"digits, big-endian", _zKb240, _tMcb240, true, {0, 0x30, 0, 0x39}, 0},
      {"U+0130 is not a digit", _zKb240, _tMcb240, true, {0, 0x30, 1, 0x30}, 1},
      {"digits read in the wrong order", _zKb240, _tMcb240, true, {0x30, 0}, 1},
      {"lower case", _zKb242, _tMcb242, false, {0x61, 0, 0x7A, 0}, 0},
      {"upper case is not lower", _zKb242, _tMcb242, false, {0x61, 0, 0x41, 0}, 1},
      {"upper case", _zKb243, _tMcb243, true, {0, 0x41, 0, 0x5A}, 0},
      {"lower case is not upper", _zKb243, _tMcb243, true, {0, 0x41, 0, 0x61}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order(c.big);
    const auto n = static_cast<int32_t>(c.item.size());
    // Unlike the compares, both entries answer the same number here.
    EXPECT_EQ(c.entry(c.item.data(), n, frame()), c.expected);
    EXPECT_EQ(c.twin(c.item.data(), n, frame()), c.expected);
  }
}

// --- cobstringconvert --------------------------------------------------------------------------

TEST(StringConvert, EqualSetsCopyOrAnswerTheLength) {
  const char source[] = "text";
  char target[8];
  std::memset(target, '#', sizeof target);
  // The length works both ways: it carries the room in the target going in and the bytes of the
  // result coming out. Zero room asks for the length only.
  uint32_t length = 0;
  EXPECT_EQ(cobstringconvert(source, 4, 0, target, &length, 0, nullptr, nullptr), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(target, 8), "########") << "a length request copies nothing";
  // One byte short of the four needed: the answer is 1 and, with equal sets, the length stays 3.
  // Between different sets the same failure sets it to 0, as the table in the next test shows.
  length = 3;
  EXPECT_EQ(cobstringconvert(source, 4, 1, target, &length, 1, nullptr, nullptr), 1);
  EXPECT_EQ(length, 3u) << "left as it was";
  EXPECT_EQ(std::string(target, 8), "########");
  // More room than needed succeeds, and the length drops from 8 to the 4 bytes copied.
  length = 8;
  EXPECT_EQ(cobstringconvert(source, 4, 5, target, &length, 5, nullptr, nullptr), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(target, 4), "text");
}

TEST(StringConvert, Pairs) {
  struct Case {
    const char* what;
    Bytes source;
    // Set numbers as the rows use them: 0 is UTF-8, 1 is UTF-16 in host order, 2 is UTF-16 with
    // the bytes exchanged.
    int32_t from, to;
    uint32_t size;
    // 0 for a conversion or a length answered, 1 for too little room, 3 for a set that is not
    // taken or input that cannot be read.
    int rc;
    uint32_t length_out;
    const char* target;
  };
  // The bytes C3 A9 41 are two characters, so UTF-16 needs 4 bytes: size 0 answers 4, and size 3
  // fails with 1. A lone C3 is a lead byte without its continuation. The expected host-order bytes
  // are those of a little-endian machine.
  const Case cases[] = {
      {"UTF-8 to exchanged UTF-16", {0xC3, 0xA9}, 0, 2, 4, 0, 2, "00E9"},
      {"UTF-8 to host-order UTF-16", {0xC3, 0xA9}, 0, 1, 4, 0, 2, "E900"},
      {"exchanged UTF-16 to UTF-8", {0x00, 0xE9}, 2, 0, 4, 0, 2, "C3A9"},
      {"exchanged to host-order UTF-16", {0x00, 0xE9, 0x00, 0x41}, 2, 1, 4, 0, 4, "E9004100"},
      {"host-order to exchanged UTF-16", {0xE9, 0x00}, 1, 2, 4, 0, 2, "00E9"},
      {"length only", {0xC3, 0xA9, 0x41}, 0, 1, 0, 0, 4, ""},
      {"too small", {0xC3, 0xA9, 0x41}, 0, 1, 3, 1, 0, ""},
      {"set 4 is not taken", {0x41}, 0, 4, 4, 3, 0, ""},
      {"nor as a source", {0xC1}, 4, 0, 4, 3, 0, ""},
      {"unknown set", {0x41}, 7, 0, 4, 3, 0, ""},
      {"invalid UTF-8", {0xC3}, 0, 1, 4, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char target[8];
    std::memset(target, 0xEE, sizeof target);
    // A copy, because the call overwrites it with the result's length.
    uint32_t length = c.size;
    EXPECT_EQ(cobstringconvert(c.source.data(), static_cast<uint32_t>(c.source.size()), c.from,
                               target, &length, c.to, nullptr, nullptr),
              c.rc);
    EXPECT_EQ(length, c.length_out);
    // Two hex digits stand for one byte. For an empty expectation this compares nothing, and the
    // check of the 0xEE fill below does the work instead.
    const size_t written = std::strlen(c.target) / 2;
    EXPECT_EQ(hex(target, written), c.target);
    if (c.size == 0 || c.rc != 0) {
      EXPECT_EQ(target[0], 0xEE) << "nothing written";
    }
  }
}

TEST(StringConvert, NoWorkingMemoryAnswersTwo) {
  const unsigned char source[] = {0x00, 0xE9};
  unsigned char target[4];
  uint32_t length = sizeof target;
  // Holds the limit at the present total, so that a request for more is refused. The same source
  // converts with answer 0 in the table above, which ties the 2 to memory.
  mm_set_limit(mm_total());
  const int rc = cobstringconvert(source, 2, 2, target, &length, 0, nullptr, nullptr);
  // Reset straight after the call, before the checks, since the limit would otherwise stay in
  // force for later tests in this process.
  mm_set_limit(0);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(length, 0u);
}

}  // namespace
