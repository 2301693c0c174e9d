// The key definition block's reader on its own: blocks laid out as the bridge builds them, cut
// short or with counts and offsets that lead outside the bytes given. Each block is a vector of
// exactly its size, so a read past its end is a sanitizer report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cobextfh.h"
#include "modules/zkfh/fhkeys.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Part = std::pair<uint32_t, uint32_t>;

// Stores the low `width` bytes of v at `at`, most significant first: 256 in two bytes becomes 01
// 00. Higher bits are dropped, and nothing checks that b is long enough, so the caller must size
// it first.
void put(Bytes& b, size_t at, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<unsigned char>(v);
}

// A block of keys (each a list of components, the second and later keys with duplicates when
// flagged), its component entries after the key entries.
Bytes block(const std::vector<std::vector<Part>>& keys, bool duplicates = false) {
  // The components are counted over all keys first, so the block can be allocated once at its
  // exact size, with bytes that no put reaches left at zero.
  size_t parts = 0;
  for (const auto& k : keys) parts += k.size();
  Bytes b(KDB_HEADER_SIZE + KDB_KEY_SIZE * keys.size() + KDB_COMP_SIZE * parts);
  put(b, KDB_KEY_COUNT, static_cast<uint32_t>(keys.size()), 2);
  // Runs on across the keys. Each key's first-component field takes its current value, an offset
  // from the start of the block and not from the key entry.
  size_t comp = KDB_HEADER_SIZE + KDB_KEY_SIZE * keys.size();
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t entry = KDB_HEADER_SIZE + KDB_KEY_SIZE * i;
    put(b, entry + KDB_KEY_COMPONENTS, static_cast<uint32_t>(keys[i].size()), 2);
    put(b, entry + KDB_KEY_FIRST, static_cast<uint32_t>(comp), 2);
    // The flag goes on the first key's entry too, so a test can check that the reader ignores it
    // there.
    b[entry + KDB_KEY_FLAGS] = duplicates ? KDB_KEY_FLAG_SPLIT : 0;
    for (auto [offset, length] : keys[i]) {
      put(b, comp + KDB_COMP_OFFSET, offset, 4);
      put(b, comp + KDB_COMP_LENGTH, length, 4);
      comp += KDB_COMP_SIZE;
    }
  }
  return b;
}

// Works on a copy, so the counts inside still describe the full block while its tail is gone.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

Bytes with(Bytes b, size_t at, uint32_t v, int width) {
  put(b, at, v, width);
  return b;
}

// With fixed records keys are bounded by max; with variable ones by min.
FhLayout layout(uint32_t max, bool variable = false, uint32_t min = 0) {
  return {.organisation = kFhIndexed, .max_length = max, .min_length = min, .variable = variable,
          .full_sync = false, .keys = {}};
}

TEST(KeyBlock, ReadsTheKeysAsBuilt) {
  const Bytes b = block({{{0, 10}}, {{10, 5}, {30, 2}}, {{20, 8}}}, true);
  FhLayout l = layout(100);
  ASSERT_TRUE(fh_read_keys(b.data(), b.size(), &l).ok());
  ASSERT_EQ(l.keys.size(), 3u);
  EXPECT_FALSE(l.keys[0].duplicates) << "the prime key never has duplicates";
  EXPECT_TRUE(l.keys[1].duplicates);
  ASSERT_EQ(l.keys[1].parts.size(), 2u);
  EXPECT_EQ(l.keys[1].parts[1].offset, 30u);
  EXPECT_EQ(l.keys[1].parts[1].length, 2u);
  // The key's length is the sum of its parts, 5 + 2, although they are not adjacent in the record.
  EXPECT_EQ(l.keys[1].length, 7u);
  EXPECT_EQ(l.keys[2].parts[0].offset, 20u);
}

TEST(KeyBlock, RefusesWhatLiesOutsideTheBytesOrTheRecord) {
  // Valid for a 20-byte record, so each case made from it fails only for its one change. The
  // second key's components end the block, so raising their count from 2 to 3 leads past the end.
  const Bytes two = block({{{0, 4}}, {{4, 4}, {8, 2}}});
  const size_t second_entry = KDB_HEADER_SIZE + KDB_KEY_SIZE;
  // The record cases sit just over a limit: 15 + 6 is 21 against 20, and 5 + 4 is 9 against a
  // minimum of 8. In 32 bits 8 + 0xFFFFFFFC wraps to 4, which would seem to fit.
  struct Case {
    const char* what;
    Bytes bytes;
    FhLayout layout;
  } cases[] = {
      {"no room for the count", Bytes(KDB_KEY_COUNT + 1), layout(20)},
      {"no keys", cut(block({{{0, 4}}}), KDB_HEADER_SIZE), layout(20)},
      {"count of 0", with(two, KDB_KEY_COUNT, 0, 2), layout(20)},
      {"count over 255", with(two, KDB_KEY_COUNT, 256, 2), layout(20)},
      {"count beyond the key entries", with(two, KDB_KEY_COUNT, 3, 2), layout(20)},
      {"key entry cut", cut(two, second_entry + KDB_KEY_SIZE - 1), layout(20)},
      {"last component cut", cut(two, two.size() - 1), layout(20)},
      {"first component beyond the bytes", with(two, second_entry + KDB_KEY_FIRST, 0xFFF0, 2), layout(20)},
      {"components beyond the bytes", with(two, second_entry + KDB_KEY_COMPONENTS, 3, 2), layout(20)},
      {"no components", with(two, second_entry + KDB_KEY_COMPONENTS, 0, 2), layout(20)},
      {"over 64 components", with(two, second_entry + KDB_KEY_COMPONENTS, 65, 2), layout(20)},
      {"component past the record", block({{{15, 6}}}), layout(20)},
      {"component of length 0", block({{{0, 0}}}), layout(20)},
      {"offset and length wrapping", block({{{8, 0xFFFFFFFC}}}), layout(20)},
      {"component past the minimum of variable records", block({{{5, 4}}}), layout(50, true, 8)},
  };
  for (const Case& c : cases) {
    FhLayout l = c.layout;
    // A key already in place shows whether a refused read cleared the list or added to it.
    l.keys.push_back({});
    const FhResult r = fh_read_keys(c.bytes.data(), c.bytes.size(), &l);
    EXPECT_EQ(r.index, kFhLayout) << c.what;
    EXPECT_EQ(l.keys.size(), 1u) << c.what << ": the keys stay as they were";
  }
}

TEST(KeyBlock, VariableRecordsBoundKeysByTheirMinimum) {
  // The component ends at 4 + 4 = 8, exactly the minimum, so the bound is inclusive.
  const Bytes b = block({{{4, 4}}});
  FhLayout l = layout(50, true, 8);
  EXPECT_TRUE(fh_read_keys(b.data(), b.size(), &l).ok());
}

}  // namespace
