// The class tests: one table per family of items with the answer each entry gives (0 when the
// item is of the class, else its count), every twin checked against its entry on the same rows;
// the locale's letters (family 76) in the C locale and in a Latin-1 locale, and IS DBCS (family
// 05) under Shift-JIS and with the current program's flag that stops single-byte spaces counting.
//
// Each item is copied into a buffer of exactly its size, so that a test reading before its start
// or past its end is caught by the address sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cobgen.h"
#include "cobinit.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xestate.h"
#include "testing/locale_child.h"

namespace {

using Test = int32_t (*)(const unsigned char*, int32_t);
using FrameTest = int32_t (*)(const unsigned char*, int32_t, ProgramFrame*);

enum At { kEnd, kStart };  // the item's address given: its end (one past its last byte) or start

// An item: hexadecimal bytes, in a buffer of exactly its size.
class Item {
 public:
  explicit Item(const char* hex) {
    std::vector<unsigned char> bytes;
    for (const char* p = hex; *p;) {
      if (*p == ' ') {
        ++p;
        continue;
      }
      const std::string pair(p, 2);
      bytes.push_back(static_cast<unsigned char>(std::strtoul(pair.c_str(), nullptr, 16)));
      p += 2;
    }
    size_ = bytes.size();
    data_ = std::make_unique<unsigned char[]>(size_);
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  const unsigned char* address(At at) const {
    return at == kEnd ? data_.get() + size_ : data_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t size_ = 0;
};

struct Row {
  const char* name;
  Test entry;
  Test twin;  // null when the entry has none
  At at;
  const char* bytes;
  int32_t length;  // digits of a separate-sign or packed item, else the bytes
  int32_t answer;
};

#define E(n) "_zK" #n, _zK##n, nullptr
#define ET(n) "_zK" #n, _zK##n, _tMc##n

void check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const Item item(r.bytes);
    const unsigned char* a1 = item.address(r.at);
    EXPECT_EQ(r.entry(a1, r.length), r.answer)
        << r.name << " on " << r.bytes << ", length " << r.length;
    if (r.twin) {
      EXPECT_EQ(r.twin(a1, r.length), r.answer) << "twin of " << r.name << " on " << r.bytes;
    }
  }
}

TEST(ClassTest, AsciiDisplayNumeric) {
  check({
      // Unsigned: the count is the bytes from the failing byte back to the first.
      {E(0101), kEnd, "31 32 33", 3, 0},
      {E(0101), kEnd, "41 32 33", 3, 1},
      {E(0101), kEnd, "31 41 33", 3, 2},
      {E(0101), kEnd, "31 32 41", 3, 3},
      {E(0101), kEnd, "", 0, 0},
      // Leading embedded sign: a digit, or one with the 0x40 bit (negative).
      {E(0102), kEnd, "2D 31 32", 3, 1},
      {E(0102), kEnd, "71 32 33", 3, 0},
      {E(0102), kEnd, "39 32 33", 3, 0},
      {E(0102), kEnd, "7A 32 33", 3, 1},
      {E(0102), kEnd, "71 32 3A", 3, 2},
      // Trailing embedded sign.
      {E(0103), kEnd, "31 32 79", 3, 0},
      {E(0103), kEnd, "31 32 2D", 3, 1},
      {E(0103), kEnd, "31 3A 73", 3, 2},
      // Separate signs: the length counts the digits; the trailing form's end is after the sign.
      {E(0104), kEnd, "2B 31 32 33", 3, 0},
      {E(0104), kEnd, "2D 31 32 33", 3, 0},
      {E(0104), kEnd, "2A 31 32 33", 3, 1},
      {E(0104), kEnd, "2D 31 3A 33", 3, 2},
      {E(0105), kEnd, "31 32 33 2B", 3, 0},
      {E(0105), kEnd, "31 32 33 2A", 3, 1},
      {E(0105), kEnd, "31 3A 33 2D", 3, 2},
      // At its start, scanned forwards: the count is the bytes from the failing byte to the end.
      {ET(0106), kStart, "31 32 33", 3, 0},
      {ET(0106), kStart, "41 32 33", 3, 3},
      {ET(0106), kStart, "31 41 33", 3, 2},
      {ET(0106), kStart, "31 32 41", 3, 1},
      // Or all spaces: a failure answers the space scan's count.
      {E(0107), kEnd, "20 20 20 20", 4, 0},
      {E(0107), kEnd, "31 32 33 34", 4, 0},
      {E(0107), kEnd, "31 32 20 34", 4, 4},
      {E(0107), kEnd, "31 20 20 20", 4, 1},
      {E(0108), kEnd, "20 20 20", 3, 0},
      {E(0108), kEnd, "71 32 33", 3, 0},
      {E(0108), kEnd, "2D 20 20", 3, 1},
      {E(0109), kEnd, "20 20 20", 3, 0},
      {E(0109), kEnd, "31 32 7A", 3, 3},
      {E(0110), kEnd, "20 20 20 20", 3, 0},
      {E(0110), kEnd, "2B 31 32 33", 3, 0},
      {E(0111), kEnd, "20 20 20 20", 3, 0},
      {E(0111), kEnd, "31 32 33 2D", 3, 0},
      // A separate sign's item of a sign or a digit and spaces is not an item of spaces: the
      // space scan covers the sign byte as well as every digit.
      {E(0110), kEnd, "2B 20 20 20", 3, 1},
      {E(0111), kEnd, "31 20 20 20", 3, 1},
      {E(0112), kStart, "20 20 20", 3, 0},
      {E(0112), kStart, "31 32 33", 3, 0},
      {E(0112), kStart, "", 0, 0},
      {E(0112), kStart, "31 20 33", 3, 3},
      {E(0112), kStart, "20 20 33", 3, 1},
      // Only the low nibbles count.
      {E(0113), kEnd, "31 41 33", 3, 0},
      {E(0113), kEnd, "79 F0 03", 3, 0},
      {E(0113), kEnd, "31 3A 33", 3, 1},
      {E(0113), kEnd, "3F", 1, 1},
  });
}

TEST(ClassTest, SignLetterNumeric) {
  check({
      {E(0202), kEnd, "41 32 33", 3, 0},
      {E(0202), kEnd, "7B 31", 2, 0},
      {E(0202), kEnd, "7D 31", 2, 0},
      {E(0202), kEnd, "52 31", 2, 0},
      {E(0202), kEnd, "35 31", 2, 0},
      // A bad sign letter answers the whole length.
      {E(0202), kEnd, "53 32 33", 3, 3},
      {E(0202), kEnd, "7C 32 33", 3, 3},
      {E(0202), kEnd, "7B 3A 33", 3, 1},
      {E(0203), kEnd, "31 32 4A", 3, 0},
      {E(0203), kEnd, "31 32 2D", 3, 3},
      {E(0203), kEnd, "3A 32 7D", 3, 1},
      {E(0208), kEnd, "20 20 20", 3, 0},
      {E(0208), kEnd, "49 31 32", 3, 0},
      {E(0208), kEnd, "53 20 20", 3, 1},
      {E(0209), kEnd, "20 20 20", 3, 0},
      {E(0209), kEnd, "31 32 7D", 3, 0},
      {E(0209), kEnd, "20 20 53", 3, 3},
  });
}

TEST(ClassTest, PackedNumeric) {
  check({
      // Four digits and a sign: three bytes, the first one's high nibble a pad that must be 0.
      {E(0301), kEnd, "01 23 4C", 4, 0},
      {E(0301), kEnd, "01 23 4D", 4, 0},
      {E(0301), kEnd, "11 23 4C", 4, 1},
      {E(0301), kEnd, "01 23 4F", 4, 1},
      {E(0301), kEnd, "01 2A 4C", 4, 1},
      {E(0301), kEnd, "01 23 AC", 4, 1},
      {E(0301), kEnd, "12 3C", 3, 0},
      {E(0301), kEnd, "1A 3C", 3, 1},
      {E(0301), kEnd, "1C", 1, 0},
      {E(0302), kEnd, "01 23 4F", 4, 0},
      {E(0302), kEnd, "01 23 4C", 4, 1},
      {E(0304), kEnd, "01 23 4F", 4, 0},
      {E(0304), kEnd, "01 23 4C", 4, 0},
      {E(0304), kEnd, "01 23 4D", 4, 1},
      {ET(0305), kEnd, "01 23 4F", 4, 0},
      {ET(0305), kEnd, "01 23 4D", 4, 0},
      {ET(0305), kEnd, "01 23 4A", 4, 1},
      {ET(0306), kEnd, "01 23 4F", 4, 0},
      {ET(0306), kEnd, "01 23 4D", 4, 1},
      {E(0307), kEnd, "01 23 4F", 4, 0},
      {E(0307), kEnd, "01 23 4A", 4, 0},
      {E(0307), kEnd, "01 23 A4", 4, 1},
      // Without a sign nibble every nibble is a digit; an odd count leaves a pad nibble.
      {E(0303), kEnd, "12 34", 4, 0},
      {E(0303), kEnd, "12 3C", 4, 1},
      {E(0303), kEnd, "01 23", 3, 0},
      {E(0303), kEnd, "11 23", 3, 1},
      {E(0303), kEnd, "09", 1, 0},
      {E(0303), kEnd, "19", 1, 1},
  });
}

TEST(ClassTest, AsciiAlphabetic) {
  check({
      {ET(0401), kStart, "41 42 31 43", 4, 2},
      {ET(0401), kStart, "41 20 7A 5A 61", 5, 0},
      {ET(0401), kStart, "31 41 42", 3, 3},
      {ET(0401), kStart, "5B", 1, 1},
      {ET(0401), kStart, "40", 1, 1},
      {ET(0401), kStart, "60", 1, 1},
      {ET(0402), kStart, "61 20 7A", 3, 0},
      {ET(0402), kStart, "61 41", 2, 1},
      {ET(0403), kStart, "41 5A 20", 3, 0},
      {ET(0403), kStart, "41 61", 2, 1},
  });
}

TEST(ClassTest, EbcdicDisplayNumeric) {
  check({
      {E(8401), kEnd, "F1 F2 F3", 3, 0},
      {E(8401), kEnd, "F1 C2 F3", 3, 2},
      {E(8401), kEnd, "F1 F2 C3", 3, 3},
      {E(8401), kEnd, "F1 F2 33", 3, 3},
      // First byte zone C or D; zone F only for 8414.
      {E(8402), kEnd, "C1 F2 F3", 3, 0},
      {E(8402), kEnd, "D9 F2 F3", 3, 0},
      {E(8402), kEnd, "F1 F2 F3", 3, 1},
      {E(8402), kEnd, "CA F2 F3", 3, 1},
      {E(8402), kEnd, "C1 F2 C3", 3, 2},
      {ET(8414), kEnd, "F1 F2 F3", 3, 0},
      {ET(8414), kEnd, "D1 F2 F3", 3, 0},
      {ET(8414), kEnd, "E1 F2 F3", 3, 1},
      // Last byte zone C or D; C or F (8413); C, D or F (8415).
      {E(8403), kEnd, "F1 F2 D3", 3, 0},
      {E(8403), kEnd, "F1 F2 F3", 3, 1},
      {ET(8413), kEnd, "F1 F2 F3", 3, 0},
      {ET(8413), kEnd, "F1 F2 C3", 3, 0},
      {ET(8413), kEnd, "F1 F2 D3", 3, 1},
      {ET(8415), kEnd, "F1 F2 D3", 3, 0},
      {ET(8415), kEnd, "F1 F2 F3", 3, 0},
      {ET(8415), kEnd, "F1 F2 E3", 3, 1},
      {ET(8415), kEnd, "F1 40 C3", 3, 2},
      // Separate signs 0x4E and 0x60.
      {E(8404), kEnd, "4E F1 F2", 2, 0},
      {E(8404), kEnd, "60 F1 F2", 2, 0},
      {E(8404), kEnd, "2D F1 F2", 2, 1},
      {E(8405), kEnd, "F1 F2 60", 2, 0},
      {E(8405), kEnd, "F1 F2 2B", 2, 1},
      {ET(8406), kStart, "F1 F2 F3", 3, 0},
      {ET(8406), kStart, "F1 40 F3", 3, 2},
      // Or all EBCDIC spaces.
      {E(8407), kEnd, "40 40 40", 3, 0},
      {E(8407), kEnd, "F1 F2 40 F4", 4, 4},
      {E(8407), kEnd, "20 20 20", 3, 3},
      {E(8408), kEnd, "40 40", 2, 0},
      {E(8408), kEnd, "D1 F2", 2, 0},
      {E(8409), kEnd, "40 40", 2, 0},
      {E(8409), kEnd, "F1 F2", 2, 2},
      {E(8410), kEnd, "40 40 40", 2, 0},
      {E(8410), kEnd, "4E 40 40", 2, 1},
      {E(8411), kEnd, "40 40 40", 2, 0},
      {E(8411), kEnd, "F1 40 40", 2, 1},
      {E(8412), kStart, "40 40", 2, 0},
      {E(8412), kStart, "", 0, 0},
      {E(8412), kStart, "F1 40", 2, 2},
  });
}

TEST(ClassTest, EbcdicAlphabetic) {
  check({
      {ET(8501), kStart, "81 C1", 2, 0},
      {ET(8501), kStart, "40 A9 E9 89 D1", 5, 0},
      {ET(8501), kStart, "E1", 1, 1},
      {ET(8501), kStart, "C0", 1, 1},
      {ET(8501), kStart, "C1 8A C2", 3, 2},
      {ET(8502), kStart, "81 40 99", 3, 0},
      {ET(8502), kStart, "81 C1", 2, 1},
      {ET(8503), kStart, "C1 D9 E2 40", 4, 0},
      {ET(8503), kStart, "C1 81", 2, 1},
  });
}

// ---- By the locale and by the double-byte character set -------------------------------------

struct FrameRow {
  const char* name;
  FrameTest entry;
  FrameTest twin;
  const char* bytes;
  int32_t answer;
};

void check(const std::vector<FrameRow>& rows, ProgramFrame* frame = nullptr) {
  for (const FrameRow& r : rows) {
    const Item item(r.bytes);
    const int32_t length = static_cast<int32_t>((std::string(r.bytes).size() + 1) / 3);
    EXPECT_EQ(r.entry(item.address(kStart), length, frame), r.answer)
        << r.name << " on " << r.bytes;
    EXPECT_EQ(r.twin(item.address(kStart), length, frame), r.answer) << "twin of " << r.name;
  }
}

TEST(ClassTest, LocaleLettersInTheCLocale) {
  check(std::vector<FrameRow>{
      {ET(7601), "41 20 7A", 0},
      {ET(7601), "E9", 1},
      {ET(7601), "41 E9 42", 2},
      {ET(7602), "61 20 7A", 0},
      {ET(7602), "61 41", 1},
      {ET(7603), "41 20 5A", 0},
      {ET(7603), "41 61", 1},
  });
}

TEST(ClassTest, LocaleLettersInLatin1) { EXPECT_CHILD_PASSES("fr_FR.ISO-8859-1", "Latin1"); }

TEST(ClassTest, DISABLED_Latin1) {
  CHILD_LOCALE_OR_SKIP("fr_FR.ISO-8859-1");
  check(std::vector<FrameRow>{
      {ET(7601), "E9 20 C9 41", 0},
      {ET(7601), "E9 D7", 1},  // the multiplication sign is no letter
      {ET(7602), "E9 61", 0},
      {ET(7602), "E9 C9", 1},
      {ET(7603), "C9 41", 0},
      {ET(7603), "C9 E9", 1},
  });
}

TEST(ClassTest, DbcsUnderShiftJis) { EXPECT_CHILD_PASSES("ja_JP.SJIS", "ShiftJis"); }

TEST(ClassTest, DISABLED_ShiftJis) {
  CHILD_LOCALE_OR_SKIP("ja_JP.SJIS");
  check(std::vector<FrameRow>{
      {ET(0501), "82 A0 82 A1", 0},
      {ET(0501), "82 A0 41", 1},
      {ET(0501), "82 A0 20 82 A1", 0},
      {ET(0501), "82", 1},  // a lead byte without its second byte
  });
}

// Single-byte spaces count as double-byte text unless the innermost active program's flags
// (0x2000) say they do not; the frame the entry is given plays no part.
TEST(ClassTest, DbcsSpacesFollowTheActiveProgramsFlags) {
  ASSERT_EQ(cobinit(), 0);
  const std::vector<FrameRow> spaces = {{ET(0501), "20 20", 0}, {ET(0501), "41", 1}};
  check(spaces);

  const std::string names = std::string("CLASSDB") + std::string(2, '\0');
  ProgramHeader header{};
  header.names = names.c_str();
  header.compile_flags = 0x2000;
  ProgramFrame frame{};
  frame.header = &header;
  _zKgprogchain(&frame);
  check({{ET(0501), "20 20", 1}, {ET(0501), "41", 1}}, &frame);
  _zKgprogunchain(&frame);
  check(spaces);
}

}  // namespace
