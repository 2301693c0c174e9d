// The binary configuration: the walker's bounds checks and procedures, the process item
// procedure on a private block, the stream applier and the cobol.gcf reader.
#include "rts/core/rtcfbin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rts/core/cobenv.h"
#include "rts/core/rttune.h"

namespace {

using Words = std::vector<uint32_t>;

// With the indexed flag, the item's body is read as pairs of index and value instead of a single
// value.
uint32_t type_of(int32_t value_class, bool indexed = false) {
  return static_cast<uint32_t>(value_class) << kCfClassShift | (indexed ? kCfTypeIndexed : 0);
}

// An item record: kind, type and body words (fewer than 15).
Words item(uint32_t slot, uint32_t type, const Words& body) {
  // The count in the header covers the body alone, not the slot and type words. It has to stay
  // below 15 because that value announces a separate length word.
  Words w{kCfHasKind | kCfHasType | static_cast<uint32_t>(body.size()), slot, type};
  w.insert(w.end(), body.begin(), body.end());
  return w;
}

// Packs texts, each zero-terminated, into whole words of a data area.
Words pack(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const auto& t : texts) bytes += t + '\0';
  // Rounds up to a multiple of four: "abc" and "ff.out" with their zeros take 4 + 7 = 11 bytes,
  // padded to 12, which makes three words.
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  Words w;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // The first character goes into the top byte, matching the order in which bytes_of writes
    // words out, so the text reads straight through in the stream. The cast to uint8_t keeps a
    // character above 0x7F from spreading its sign into the other bytes.
    w.push_back(static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 24 |
                static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 2])) << 8 |
                static_cast<uint8_t>(bytes[i + 3]));
  }
  return w;
}

// An item group with id kind holding items, and a data area when given; extended length.
Words item_group(uint32_t kind, const std::vector<Words>& items, const Words& data = {}) {
  Words body;
  for (const auto& i : items) body.insert(body.end(), i.begin(), i.end());
  uint32_t header = kCfHasKind | kCfItemGroup | kCfLengthMask;
  uint32_t length = static_cast<uint32_t>(body.size() + data.size());
  if (!data.empty()) {
    header |= kCfHasData;
    // The word that holds the data count is itself part of the length. An item of four words with
    // three data words gives 4 + 3 + 1 = 8.
    length += 1;
  }
  Words w{header, kind, length};
  if (!data.empty()) w.push_back(static_cast<uint32_t>(data.size()));
  w.insert(w.end(), body.begin(), body.end());
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

const Words kEnd{kCfHasKind, kCfKindEnd};

// Words are written with the high byte first whatever the host's byte order, as the stream format
// requires.
std::vector<uint8_t> bytes_of(const std::vector<Words>& records) {
  std::vector<uint8_t> out;
  for (const auto& r : records)
    for (uint32_t v : r)
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  return out;
}

// The block travels as the context pointer of cf_apply_item, so the items land in the given block
// and not in the process's own.
int apply_to(RtsConfigBlock* block, const std::vector<uint8_t>& stream) {
  return cf_parse(stream.data(), stream.size(), nullptr, nullptr, cf_apply_item, block);
}

class ConfigBlock : public testing::Test {
 protected:
  void SetUp() override {
    // Some tests write to the process block itself; this copy lets TearDown undo that for the
    // tests that follow.
    saved_ = rt_config_block;
    block_ = kRtsConfigDefaults;
    expect_ = kRtsConfigDefaults;
  }
  void TearDown() override { rt_config_block = saved_; }
  // Comparing whole blocks also catches a write that strays into a neighbouring field.
  bool block_is_expected() const { return std::memcmp(&block_, &expect_, sizeof block_) == 0; }
  RtsConfigBlock saved_;
  RtsConfigBlock block_;
  RtsConfigBlock expect_;
};

struct ItemCase {
  const char* what;
  Words item;
  // Left empty where the item must be ignored and the block must keep its defaults.
  std::function<void(RtsConfigBlock&)> change;  // on the expected block
};

TEST_F(ConfigBlock, ItemsChangeExactlyTheirValues) {
  // The setter word for slot 82 packs its target: bit 0 picks lower case, bits 1 to 5 the letter,
  // bits 6 to 8 the bit, and 0x200 is set to turn it on. 0x2C8 gives letter 4 (E), bit 3, so 0x08
  // is set in letter_switches[4]; 0x2C9 does the same in lower_switches. Letters 26 and 31 lie
  // past Z. Values are fitted to their target: switch value 7 is stored as 1, the two-bit field
  // keeps 3 of 7 and becomes 0x30, and character 0x141 is cut to 0x41.
  const ItemCase cases[] = {
      {"integer slot 24", item(24, type_of(kCfClassInteger), {1000000}),
       [](RtsConfigBlock& b) { b.dynamic_memory_limit = 1000000; }},
      {"boolean class on an integer record", item(24, type_of(kCfClassBoolean), {1}), {}},
      {"switch 63 taken, 64 ignored", item(40, type_of(kCfClassBoolean, true), {63, 7, 64, 1}),
       [](RtsConfigBlock& b) { b.cobol_switch[63] = 1; }},
      {"indexed integer array", item(28, type_of(kCfClassInteger, true), {22, 2, 23, 1}),
       [](RtsConfigBlock& b) { b.signal_regime[22] = 2; }},
      {"index on a plain record", item(24, type_of(kCfClassInteger, true), {1, 5}), {}},
      {"switch setter: letter E bit 3 on", item(82, type_of(kCfClassInteger), {0x2C8}),
       [](RtsConfigBlock& b) { b.letter_switches[4] |= 0x08; }},
      {"switch setter: lower-case e bit 3 on", item(82, type_of(kCfClassInteger), {0x2C9}),
       [](RtsConfigBlock& b) { b.lower_switches[4] |= 0x08; }},
      {"switch setter: byte 26 ignored", item(82, type_of(kCfClassInteger), {0x200 | 26 << 1 | 1}),
       {}},
      {"switch setter: byte 31 ignored", item(82, type_of(kCfClassInteger), {0x3FF}), {}},
      {"bit field: boolean bit 0 of E", item(45, type_of(kCfClassBoolean), {9}),
       [](RtsConfigBlock& b) { b.letter_switches[4] |= 0x01; }},
      {"bit field: 2 bits at shift 4 of C", item(49, type_of(kCfClassInteger), {0x7}),
       [](RtsConfigBlock& b) { b.letter_switches[2] = (b.letter_switches[2] & ~0x30) | 0x30; }},
      {"character into letter switch array", item(37, type_of(kCfClassChar, true), {25, 0x141}),
       [](RtsConfigBlock& b) { b.letter_switches[25] = 0x41; }},
      {"unknown slot", item(1, type_of(kCfClassInteger), {5}), {}},
      {"class 5 carries no value", item(24, type_of(5), {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both blocks start afresh, so a change left by one row cannot hide a missing change in the
    // next.
    block_ = kRtsConfigDefaults;
    expect_ = kRtsConfigDefaults;
    if (c.change) c.change(expect_);
    // An ignored item is not an error: the walk still answers 0.
    EXPECT_EQ(apply_to(&block_, bytes_of({item_group(0, {c.item}), kEnd})), 0);
    EXPECT_TRUE(block_is_expected());
  }
}

TEST_F(ConfigBlock, TextItemIsCopiedOutOfTheBuffer) {
  // The item's value 4 is a byte offset into the data area: "abc" and its zero fill bytes 0 to 3,
  // so "ff.out" begins at 4. The stream is held by pointer so that it can be freed before the text
  // is read.
  auto stream = std::make_unique<std::vector<uint8_t>>(bytes_of(
      {item_group(0, {item(54, type_of(kCfClassText), {4})}, pack({"abc", "ff.out"})), kEnd}));
  ASSERT_EQ(apply_to(&block_, *stream), 0);
  stream.reset();  // a text left pointing into the buffer is a use after free
  const char* text = rt_tunable_text(&block_, rt_tunable_at(54));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ff.out");
}

// Each stream holds one good item before its fault, which a bounds-checked walk reports.
TEST_F(ConfigBlock, MalformedStreamsStopTheWalk) {
  const Words good = item(24, type_of(kCfClassInteger), {7});
  const Words text_item = item(54, type_of(kCfClassText), {0});
  // Each fault sets a declared size or offset against what is really there. The length 0xFFFFFFFF
  // would wrap if turned into bytes in 32 bits; the over-long item claims four body words where
  // its group has one left; the data count 5 exceeds a record length of 2; offset 8 lies past the
  // four bytes that "abc" takes; and 0x41424344 fills its one-word data area with no room for a
  // zero.
  struct Case {
    const char* what;
    std::vector<Words> records;
  } cases[] = {
      {"no end record", {item_group(0, {good})}},
      {"record longer than the buffer", {item_group(0, {good}), {kCfHasKind | 3, 0}}},
      {"extended length near 2^32", {item_group(0, {good}), {kCfHasKind | 15, 0, 0xFFFFFFFF}}},
      {"header cut short", {item_group(0, {good}), {kCfHasKind | kCfHasType}}},
      {"item longer than its group", {item_group(0, {good, {kCfHasKind | 4, 24, 1}})}},
      {"data count above the length", {item_group(0, {good}), {kCfHasData | 2, 5, 0}, kEnd}},
      {"text offset outside the data area",
       {item_group(0, {good, item(54, type_of(kCfClassText), {8})}, pack({"abc"})), kEnd}},
      {"text without its zero", {item_group(0, {good, text_item}, {0x41424344}), kEnd}},
      {"index without a value", {item_group(0, {good, item(40, type_of(3, true), {1})}), kEnd}},
      {"item without a value", {item_group(0, {good, item(24, type_of(0), {})}), kEnd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = bytes_of(c.records);
    // With no procedures given, the answer can come from the walker's own checks alone.
    EXPECT_EQ(cf_parse(stream.data(), stream.size(), nullptr, nullptr, nullptr, nullptr),
              kCfMalformed);
  }
}

TEST(Walker, ProceduresSkipAndStop) {
  // A group record holding one item group with one item, then the end.
  const Words inner = item_group(2, {item(24, 0, {1})});
  // The length word counts the whole inner group: header, kind and length, then an item of four
  // words, which makes 7.
  Words group{kCfHasKind | kCfLengthMask, kCfKindGroup, static_cast<uint32_t>(inner.size())};
  group.insert(group.end(), inner.begin(), inner.end());
  const auto stream = bytes_of({group, kEnd});
  struct Seen {
    int items = 0;
  };
  // The group kind 2 comes from the inner item group, not from the record around it, and index -1
  // marks an item without an index.
  auto count = [](void* ctx, int32_t group_kind, int32_t slot, const char*, int32_t index,
                  int32_t, uintptr_t) {
    EXPECT_EQ(group_kind, 2);
    EXPECT_EQ(slot, 24);
    EXPECT_EQ(index, -1);
    static_cast<Seen*>(ctx)->items++;
    return 0;
  };
  auto run = [&](CfGroupProc g, CfFilterProc f, CfItemProc i, Seen* seen) {
    return cf_parse(stream.data(), stream.size(), g, f, i, seen);
  };
  Seen seen;
  EXPECT_EQ(run(nullptr, nullptr, count, &seen), 0);
  EXPECT_EQ(seen.items, 1);
  seen = {};
  // A group procedure that answers -1 has the group skipped while the walk goes on to its normal
  // end; the 9 below stops the walk and becomes its result.
  EXPECT_EQ(run([](void*, const char*) { return -1; }, nullptr, count, &seen), 0);
  EXPECT_EQ(seen.items, 0);
  EXPECT_EQ(run([](void*, const char*) { return 9; }, nullptr, count, &seen), 9);
  // A filter that answers 1 drops the item group, yet the walk still succeeds.
  EXPECT_EQ(run(nullptr, [](void*, int32_t, const char*) { return 1; }, count, &seen), 0);
  EXPECT_EQ(seen.items, 0);
  // A nonzero answer from the item procedure ends the walk and is handed back unchanged.
  EXPECT_EQ(run(nullptr, nullptr,
                [](void*, int32_t, int32_t, const char*, int32_t, int32_t, uintptr_t) { return 4; },
                &seen),
            4);
}

TEST_F(ConfigBlock, ApplyBufferTakesGroups0To3AndEnvironment) {
  ASSERT_EQ(cobputenv("RTCFBIN_T=abc"), 0);
  // The item in group 5 must be passed over. The environment item is written out by hand because
  // item() has no place for a name: its name is at offset 0 and its value at 6, just after "FOO_T"
  // and its zero. The value's %RTCFBIN_T% is replaced from the environment, giving abc;x.
  const auto stream = bytes_of(
      {item_group(5, {item(24, type_of(kCfClassInteger), {5})}),
       item_group(3,
                  {{kCfHasKind | kCfHasType | kCfHasName | 1, 0xFFFFFFFF, type_of(kCfClassEnv), 0,
                    6}},
                  pack({"FOO_T", "%RTCFBIN_T%;x"})),
       kEnd});
  // Zero differs from the 5 carried by group 5, so applying that group by mistake would show.
  rt_config_block.dynamic_memory_limit = 0;
  EXPECT_EQ(cf_apply_buffer(stream.data(), stream.size()), 0);
  EXPECT_EQ(rt_config_block.dynamic_memory_limit, 0);
  const char* value = cobgetenv("FOO_T");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "abc;x");
  // The environment is not part of the block that TearDown restores, so both names are emptied
  // here.
  cobputenv("FOO_T=");
  cobputenv("RTCFBIN_T=");
}

class GcfFile : public ConfigBlock {
 protected:
  void SetUp() override {
    ConfigBlock::SetUp();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/rtcfbin_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The file is looked for along the list: the first directory has none.
    ASSERT_EQ(mkdir((dir_ + "/first").c_str(), 0700), 0);
    ASSERT_EQ(cobputenv(("COBDIR=" + dir_ + "/first:" + dir_).c_str()), 0);
  }
  void TearDown() override {
    cobputenv("COBDIR=");
    // rmdir takes only empty directories, so the file and the subdirectory go before the directory
    // that holds them.
    std::remove((dir_ + "/cobol.gcf").c_str());
    rmdir((dir_ + "/first").c_str());
    rmdir(dir_.c_str());
    ConfigBlock::TearDown();
  }
  // Writes cobol.gcf, applies it to the process block and reports whether the block changed.
  bool read_changes(const std::string& head, const std::vector<Words>& records) {
    std::string file = head;
    const auto body = bytes_of(records);
    file.append(body.begin(), body.end());
    FILE* f = std::fopen((dir_ + "/cobol.gcf").c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    const RtsConfigBlock before = rt_config_block;
    cf_read_gcf(nullptr);
    // This reports a difference, not success: a file that sets a value already in place would read
    // as unchanged.
    return std::memcmp(&before, &rt_config_block, sizeof before) != 0;
  }
  std::string dir_;
};

TEST_F(GcfFile, OnlyAWholeWellFormedFileIsApplied) {
  // The signature is taken by its size, so it does not depend on a closing zero.
  const std::string sig(kCfSignature, kCfSignatureSize);
  const Words good = item(24, type_of(kCfClassInteger), {123456});
  // Starting from 0 makes sure that applying 123456 counts as a change.
  rt_config_block.dynamic_memory_limit = 0;
  EXPECT_FALSE(read_changes(sig, {})) << "signature only";
  EXPECT_FALSE(read_changes("ZKFFGCF1", {item_group(0, {good}), kEnd})) << "wrong signature";
  // The good item comes before the fault, so an unchanged block shows that the file is checked to
  // its end before anything is applied. Here the last record claims two words and has none; in the
  // next case an item claims nine and has one.
  EXPECT_FALSE(read_changes(sig, {item_group(0, {good}), {kCfHasKind | 2, 0}}))
      << "truncated record after a good one";
  EXPECT_FALSE(read_changes(sig, {item_group(0, {good, {kCfHasKind | 9, 24, 1}}), kEnd}))
      << "over-long item after a good one";
  // The same item now takes effect, which shows that the refusals above were due to the faults
  // around it and not to the item.
  EXPECT_TRUE(read_changes(sig, {item_group(0, {good}), kEnd}));
  EXPECT_EQ(rt_config_block.dynamic_memory_limit, 123456);
}

}  // namespace
