// The sequential reader's record scan on its own: what it makes of whole, partial and damaged
// records at the end of the bytes and before more arrive.
#include <gtest/gtest.h>

#include <string>

#include "modules/zkfh/fhseq.h"

namespace {

// Builds the FhLayout a case needs; with the defaults a call describes fixed-length records, and
// only the variable cases pass a minimum. Organisation 1 stands for record-sequential and 0 for
// line-sequential.
FhLayout layout(int organisation, uint32_t max, bool variable = false, uint32_t min = 0) {
  FhLayout l;
  l.organisation = organisation;
  l.max_length = max;
  l.variable = variable;
  l.min_length = min;
  return l;
}

TEST(SeqScan, Cases) {
  struct Case {
    const char* what;
    FhLayout layout;
    // Rows with a binary header give the string's size explicitly, because the constructor that
    // takes only a literal would stop at its first NUL byte.
    std::string bytes;
    bool at_eof;
    FhScanKind kind;
    // What the reader must step over, as opposed to the data in length. The header "\0\0\0\2" with
    // "XY" consumes 4 + 2 = 6 for a length of 2, and "AB\r\n" consumes 4 for a length of 2.
    size_t consumed;
    uint32_t length;
    bool torn;
  } cases[] = {
      {"fixed whole", layout(1, 4), "ABCDE", false, kFhScanRecord, 4, 4, false},
      {"fixed partial, more to come", layout(1, 4), "ABC", false, kFhScanMore, 0, 0, false},
      {"fixed partial at the end", layout(1, 4), "ABC", true, kFhScanEnd, 0, 0, true},
      {"fixed none at the end", layout(1, 4), "", true, kFhScanEnd, 0, 0, false},
      {"variable whole", layout(1, 9, true, 1), std::string("\0\0\0\2XY", 6), true, kFhScanRecord, 6, 2, false},
      {"variable header cut", layout(1, 9, true, 1), std::string("\0\0", 2), true, kFhScanEnd, 0, 0, true},
      {"variable data cut", layout(1, 9, true, 1), std::string("\0\0\0\5XY", 6), true, kFhScanEnd, 0, 0, true},
      {"variable above the maximum", layout(1, 9, true, 1), std::string("\0\0\0\x0AXY", 6), true,
       kFhScanDamaged, 0, 0, false},
      {"variable below the minimum", layout(1, 9, true, 3), std::string("\0\0\0\2XY", 6), true, kFhScanDamaged,
       0, 0, false},
      {"line with CR LF", layout(0, 5), "AB\r\nC", false, kFhScanRecord, 4, 2, false},
      {"line waiting for its end", layout(0, 5), "ABC", false, kFhScanMore, 0, 0, false},
      {"last line without LF", layout(0, 5), "ABC", true, kFhScanRecord, 3, 3, false},
      {"long line", layout(0, 3), "ABCDEF\n", false, kFhScanRecord, 7, 3, false},
  };
  for (const Case& c : cases) {
    const FhScan s = fh_seq_scan(c.layout, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 c.bytes.size(), c.at_eof);
    EXPECT_EQ(s.kind, c.kind) << c.what;
    // Numbers are compared only where the kind gives them meaning, so the zeros in the rows for
    // more bytes and for damage are placeholders.
    if (s.kind == kFhScanRecord) {
      EXPECT_EQ(s.consumed, c.consumed) << c.what;
      EXPECT_EQ(s.length, c.length) << c.what;
    }
    if (s.kind == kFhScanEnd) {
      EXPECT_EQ(s.torn, c.torn) << c.what;
    }
  }
}

// A line longer than the area whose end has not arrived: the area's worth, the rest to skip.
TEST(SeqScan, LongLineWithoutItsEnd) {
  const std::string bytes(10, 'x');
  const FhScan s = fh_seq_scan(layout(0, 4), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
  EXPECT_EQ(s.kind, kFhScanRecord);
  EXPECT_TRUE(s.long_line);
  // Four of the ten bytes make the record; the flag carries over that the line's remainder is
  // still to be passed.
  EXPECT_TRUE(s.skip_rest);
  EXPECT_EQ(s.length, 4u);
}

}  // namespace
