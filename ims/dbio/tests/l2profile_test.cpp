// The relationship flag word and the table rules the profile build relies on.
#include <gtest/gtest.h>

#include <vector>

#include "ims/dbio/l2request.h"

namespace {

using namespace l2;

// Bit i of the word is switch i + 1, so 0x0200 sets the tenth. Bits above it are dropped and do
// not return when encoded: 0x0490 is 0x0400 + 0x0080 + 0x0010 and comes back as 0x0090.
TEST(L2Flags, DecodingIgnoresBitsAbove512AndEncodingGivesTheWordBack) {
  const struct {
    uint16_t word;
    uint16_t kept;
  } cases[] = {{0, 0}, {0x0001, 0x0001}, {0x0200, 0x0200}, {0x03FF, 0x03FF},
               {0xFC00, 0}, {0xFFFF, 0x03FF}, {0x0490, 0x0090}};
  for (const auto& c : cases) {
    const Switches s = decode_flags(c.word);
    for (int i = 0; i < kSwitches; ++i) {
      EXPECT_EQ(s.on[i], ((c.kept >> i) & 1) != 0) << c.word << " switch " << i + 1;
    }
    EXPECT_EQ(encode_flags(s), c.kept) << c.word;
  }
}

// A parent is the number of an entry counted from 1, with 0 for the root. Levels are two digit
// characters, copied without their terminator.
struct Entry {
  const char* level;
  int parent;
  const char* target_level;
};

std::vector<unsigned char> table(const std::vector<Entry>& entries, uint16_t count) {
  // There is room for 256 entries of 92 bytes behind the 8-byte header, so the count 256 case
  // still describes memory that exists. The count is in native order, the parent big-endian:
  // parent 3 is stored as 00 03.
  std::vector<unsigned char> t(8 + 255 * 92 + 92);
  std::memcpy(t.data(), &count, 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    unsigned char* e = t.data() + 8 + i * 92;
    std::memcpy(e + kSegLevel, entries[i].level, 2);
    e[kSegParent] = static_cast<unsigned char>(entries[i].parent >> 8);
    e[kSegParent + 1] = static_cast<unsigned char>(entries[i].parent);
    std::memcpy(e + kSegTargetLevel, entries[i].target_level, 2);
  }
  return t;
}

// A parent must come earlier in the table and have a lower level. In the good tree entry 4 goes
// back from level 03 to 02 under entry 1, which is allowed. Target levels need only lie in 1 to
// 15, whatever the tree's shape.
TEST(L2Senseg, OnlyAPreorderTreeOfLevelsOneToFifteenIsAccepted) {
  const std::vector<Entry> good = {{"01", 0, "01"}, {"02", 1, "02"}, {"03", 2, "01"},
                                   {"02", 1, "15"}};
  const struct {
    const char* what;
    std::vector<Entry> entries;
    int count;  // -1: the entries' number
    bool valid;
  } cases[] = {
      {"a tree", good, -1, true},
      {"a root at level 15", {{"15", 0, "01"}}, -1, true},
      {"the tree's first three", good, 3, true},
      {"count 0", good, 0, false},
      {"count 256", good, 256, false},
      {"root with a parent", {{"01", 1, "01"}}, -1, false},
      {"parent 0 below the root", {{"01", 0, "01"}, {"02", 0, "01"}}, -1, false},
      {"own parent", {{"01", 0, "01"}, {"02", 2, "01"}}, -1, false},
      {"later parent", {{"01", 0, "01"}, {"02", 3, "01"}, {"02", 1, "01"}}, -1, false},
      {"parent not higher", {{"01", 0, "01"}, {"02", 1, "01"}, {"02", 2, "01"}}, -1, false},
      {"level 0", {{"00", 0, "01"}}, -1, false},
      {"level 16", {{"01", 0, "01"}, {"16", 1, "01"}}, -1, false},
      {"target level 0", {{"01", 0, "00"}}, -1, false},
      {"target level 16", {{"01", 0, "16"}}, -1, false},
  };
  for (const auto& c : cases) {
    const auto t = table(c.entries, static_cast<uint16_t>(
                                        c.count < 0 ? static_cast<int>(c.entries.size()) : c.count));
    EXPECT_EQ(senseg_valid(t.data()), c.valid) << c.what;
  }
}

// Leading blanks are skipped and the first other byte decides. 0x1F is below the blank, so letters
// after it do not help, while 0xC1 counts as present only if bytes are compared unsigned.
TEST(L2Names, PresentMeansAFirstNonBlankByteAboveTheBlank) {
  const struct {
    const char* name;
    bool present;
  } cases[] = {{"        ", false}, {"A       ", true}, {"   B    ", true},
               {"\x1F" "ABCDEFG", false}, {"  \x01XXXXX", false}, {"\0\0\0\0\0\0\0\0", false},
               {"       Z", true},        {"       \x01", false}, {"  \xC1     ", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(present(reinterpret_cast<const unsigned char*>(c.name)), c.present) << c.name;
  }
}

}  // namespace
