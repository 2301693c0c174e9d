// FMTGENB's work buffers alone: the 3270 address characters, the capacity rules of blocks and
// pointer tables, and the relocation of a pool appended behind a block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

// One global list is enough because the callback has nothing else to write to: record_line ignores
// its context pointer. The fixture empties it before each test, so a comparison with a whole
// vector also proves that no further line was written.
std::vector<std::string> g_lines;

// The text is taken by its length, so it needs no closing null.
void record_line(void*, const char* text, uint32_t length) { g_lines.emplace_back(text, length); }

class FgbBuffers : public testing::Test {
 protected:
  // Only the two buffers and the literal pointer count are reset here. A test that needs the
  // screen geometry or the address count sets it itself before the first call.
  void SetUp() override {
    g_lines.clear();
    ops_.line = record_line;
    state_ = std::make_unique<FgbState>();
    fgb_block_reset(state_->message);
    fgb_pool_reset(state_->lit);
    state_->lit_pointers.count = 0;
  }
  FgbOps ops_{};
  std::unique_ptr<FgbState> state_;
  // Each call wraps the same state in a new FgbRun, so what one call adds to a buffer is still
  // there for the next.
  FgbRun run() { return FgbRun{*state_, ops_, nullptr}; }
};

// Both characters come from one table of 64, the first by position / 64 and the second by position
// mod 64. The last good position is therefore 63 x 64 + 63 = 4,095, the same character twice.
TEST(FgbAddress, EncodesPositionsThroughTheSixtyFourCharacters) {
  struct Case {
    uint32_t position;
    const char* expected;
  } cases[] = {
      {0, "  "},      // index 0 twice: blanks
      {80, "A&"},     // 80 = 1 x 64 + 16: "A", then index 16 "&"
      {1918, ")="},   // 1918 = 29 x 64 + 62: ")" and "="
      {4095, "\"\""},  // the last position the two characters reach
  };
  for (const Case& c : cases) {
    unsigned char out[2] = {0, 0};
    ASSERT_TRUE(fgb_encode_address(c.position, out)) << c.position;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), c.expected) << c.position;
  }
  // 4,096 would need 64 as its first index, one past the table. The preset letters show whether
  // the refused call wrote anything.
  unsigned char out[2] = {'x', 'y'};
  EXPECT_FALSE(fgb_encode_address(4096, out));
  EXPECT_EQ(out[0], 'x') << "a position past the table leaves the bytes";
}

TEST_F(FgbBuffers, ScreenPositionsOutsideTheGeometryAreRefused) {
  state_->columns = 160;
  state_->lines = 62;  // model "8": 9,920 positions, more than two characters address
  state_->screen = 9920;
  struct Case {
    uint32_t line, column;
    const char* line_text;  // empty: addressed
  } cases[] = {
      {1, 1, ""},
      {26, 96, ""},  // position 4,095
      {26, 97, "FMTGENB - screen position 4096 cannot be addressed"},
      {63, 1, "FMTGENB - screen position 9920 cannot be addressed"},
      {1, 161, "FMTGENB - screen position 160 cannot be addressed"},
      {1, 0, "FMTGENB - screen position -1 cannot be addressed"},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    unsigned char out[2];
    const int32_t rc = fgb_screen_address(run(), c.line, c.column, out);
    if (*c.line_text) {
      EXPECT_EQ(rc, 8) << c.line << "," << c.column;
      EXPECT_EQ(g_lines, std::vector<std::string>{c.line_text});
    } else {
      EXPECT_EQ(rc, 0) << c.line << "," << c.column;
      EXPECT_TRUE(g_lines.empty());
    }
  }
}

// Growth returns the offset at which the new bytes start, that is, the length before the call. The
// 99 cannot be mistaken for the 0 expected first. Filling the block in two steps, all but one byte
// and then that byte, puts the limit exactly at kFgbBlockSize.
TEST_F(FgbBuffers, ABlockTakesExactlyItsCapacity) {
  uint32_t at = 99;
  ASSERT_EQ(fgb_grow(run(), state_->message, kFgbModTooSmall, kFgbBlockSize - 1, &at), 0);
  EXPECT_EQ(at, 0u);
  ASSERT_EQ(fgb_grow(run(), state_->message, kFgbModTooSmall, 1, &at), 0);
  EXPECT_EQ(at, kFgbBlockSize - 1);
  // 32,768 is X'8000', so the length in front has to be read as an unsigned halfword; a signed one
  // would turn negative for a full block.
  EXPECT_EQ(state_->message.length[0], 0x80) << "32,768 in the length in front";
  EXPECT_EQ(state_->message.length[1], 0x00);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(fgb_grow(run(), state_->message, kFgbModTooSmall, 1, &at), 8);
  EXPECT_EQ(g_lines, std::vector<std::string>{"MOD buffer too small"});
  EXPECT_EQ(fgb_block_length(state_->message), kFgbBlockSize)
      << "the failed growth changes nothing";
}

// Registering notes where a pointer lies in the block and does not touch the block, so the test
// can run with an empty message. The offsets run from 0 to 2 x 1,023 = 2,046, and the entry after
// that must fail whatever its offset.
TEST_F(FgbBuffers, TheLiteralPointerTableHoldsOneThousandAndTwentyFour) {
  for (uint32_t i = 0; i < kFgbPointers; ++i) {
    ASSERT_EQ(fgb_register(run(), state_->lit_pointers, kFgbLitPointers, 2 * i), 0) << i;
  }
  EXPECT_EQ(fgb_register(run(), state_->lit_pointers, kFgbLitPointers, 0), 8);
  EXPECT_EQ(g_lines, std::vector<std::string>{"Literal pointer buffer too small"});
}

// An entry is two big-endian halfwords, the address and then the data length + 1, so entry 7 holds
// 7 and 10 + 1 = 11. The count is set here because SetUp leaves it alone.
TEST_F(FgbBuffers, TheAddressTableHoldsOneThousandAndTwentyFourFields) {
  state_->address_count = 0;
  for (uint32_t i = 0; i < kFgbAddresses; ++i) {
    ASSERT_EQ(fgb_record_address(run(), i, 10), 0) << i;
  }
  EXPECT_EQ(mfs::get_be16(state_->addresses[7]), 7);
  EXPECT_EQ(mfs::get_be16(state_->addresses[7] + 2), 11) << "the data length + 1";
  EXPECT_EQ(fgb_record_address(run(), 0, 1), 8);
  EXPECT_EQ(g_lines, std::vector<std::string>{"DFLD table too small"});
}

// What is registered is 40, the place of the pointer in the block, not the 10 stored there.
// Appending adds the block's old length to each registered halfword: 200 + 10 = 210. The pool's 10
// + 3 = 13 bytes then bring the block to 213.
TEST_F(FgbBuffers, AnAppendedPoolRelocatesItsPointers) {
  FgbState& s = *state_;
  uint32_t at = 0;
  ASSERT_EQ(fgb_grow(run(), s.message, kFgbModTooSmall, 200, &at), 0);
  ASSERT_EQ(fgb_pool_grow(run(), s.lit, kFgbLitTooSmall, 10, &at), 0);
  ASSERT_EQ(fgb_pool_grow(run(), s.lit, kFgbLitTooSmall, 3, &at), 0);
  EXPECT_EQ(at, 10u);
  std::memcpy(s.lit.bytes + at, "ABC", 3);
  mfs::put_be16(s.message.bytes + 40, at);  // a field holding pool offset 10
  ASSERT_EQ(fgb_register(run(), s.lit_pointers, kFgbLitPointers, 40), 0);
  ASSERT_EQ(fgb_append_pool(run(), s.message, kFgbModTooSmall, s.lit, s.lit_pointers), 0);
  EXPECT_EQ(mfs::get_be16(s.message.bytes + 40), 210) << "pool offset 10 appended at 200";
  EXPECT_EQ(fgb_block_length(s.message), 213u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.message.bytes + 200), 13), "          ABC")
      << "the pool's unwritten bytes are blanks";
  // Pool and pointer table are both empty after the append. Pointers left behind would be
  // relocated a second time by the next append.
  EXPECT_EQ(s.lit.length, 0u);
  EXPECT_EQ(s.lit_pointers.count, 0u);
}

// The block has 4 bytes left and the pool holds 5, so the append is one byte over. The line names
// the block that overflowed, not the pool.
TEST_F(FgbBuffers, APoolThatDoesNotFitTheBlockFails) {
  FgbState& s = *state_;
  uint32_t at = 0;
  ASSERT_EQ(fgb_grow(run(), s.message, kFgbModTooSmall, kFgbBlockSize - 4, &at), 0);
  ASSERT_EQ(fgb_pool_grow(run(), s.lit, kFgbLitTooSmall, 5, &at), 0);
  EXPECT_EQ(fgb_append_pool(run(), s.message, kFgbModTooSmall, s.lit, s.lit_pointers), 8);
  EXPECT_EQ(g_lines, std::vector<std::string>{"MOD buffer too small"});
  // This asks for a whole pool size on top of the 5 bytes taken above. Only the last line is
  // compared, since the block's message is still in the list.
  EXPECT_EQ(fgb_pool_grow(run(), s.lit, kFgbLitTooSmall, kFgbPoolSize, &at), 8);
  EXPECT_EQ(g_lines.back(), "LIT buffer too small");
}

// The record is the base name up to its first blank, a ".", and the extension, padded with blanks
// or cut at 14 characters. "ABCDEFGHIJK" takes 11 and the "." one, which leaves two for "MFSX":
// "MF".
TEST(FgbIdeRecord, NamesTheBlockInFourteenCharacters) {
  struct Case {
    const char* base;
    const char* extension;
    const char* record;
  } cases[] = {
      {"ABCDEFGH", "MOD ", "ABCDEFGH.MOD  "},
      {"427FFMT1", "DOF ", "427FFMT1.DOF  "},
      {"ABCDEFGHIJKLMN", "MOD ", "ABCDEFGHIJKLMN"},  // 14 characters: no "."
      {"ABCDEFGHIJKLM", "MOD ", "ABCDEFGHIJKLM."},  // room for the "." alone
      {"ABCDEFGHIJK", "MFSX", "ABCDEFGHIJK.MF"},
      {"AB CD", "MOD ", "AB.MOD        "},          // the base name ends at its first blank
  };
  for (const Case& c : cases) {
    char base[kFgbBaseName], extension[kFgbExtension], record[kFgbIdeRecord];
    // The base name is a blank-padded field without a closing null, so the blanks are set before
    // the shorter text is copied over them.
    std::memset(base, ' ', sizeof base);
    std::memcpy(base, c.base, std::strlen(c.base));
    // The extension is copied at its full width, so the strings in the cases must bring their own
    // trailing blank.
    std::memcpy(extension, c.extension, sizeof extension);
    fgb_ide_record(base, extension, record);
    EXPECT_EQ(std::string(record, sizeof record), c.record) << c.base;
  }
}

}  // namespace
