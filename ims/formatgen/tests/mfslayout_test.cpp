// The shared record layout: the accessors' byte orders over unaligned bytes and the record
// header's lengths for the shapes both phases meet.
#include "ims/formatgen/mfslayout.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(MfsLayout, AccessorsKeepTheirByteOrderAtAnyAlignment) {
  std::array<uint8_t, 8> b{};
  mfs::put_le16(b.data() + 1, 0x1234);
  mfs::put_be16(b.data() + 3, 0x1234);
  EXPECT_EQ((std::array<uint8_t, 8>{0, 0x34, 0x12, 0x12, 0x34, 0, 0, 0}), b);
  EXPECT_EQ(0x1234, mfs::get_le16(b.data() + 1));
  EXPECT_EQ(0x1234, mfs::get_be16(b.data() + 3));
  mfs::put_le16(b.data(), 0xFFF9);
  EXPECT_EQ(-7, mfs::get_le16s(b.data()));
  mfs::put_le32(b.data() + 3, 0x89ABCDEF);
  EXPECT_EQ(0xEF, b[3]);
  EXPECT_EQ(0x89, b[6]);
  EXPECT_EQ(0x89ABCDEFu, mfs::get_le32(b.data() + 3));
}

struct LengthCase {
  uint32_t a1, a2, a3, data;
  mfs::RecordLengths want;
};

TEST(MfsLayout, RecordHeaderLengths) {
  const LengthCase cases[] = {
      // One output field, no input message, entry count 2, 51 bytes of FORMAT-DATA.
      {2, 1, 2, 51, {38, 0, 132, 387}},
      // Only the placeholders: neither field area is written.
      {1, 1, 1, 5, {0, 0, 110, 341}},
      {0, 0, 1, 5, {0, 0, 110, 341}},
      // Full areas fill their capacities exactly.
      {1000, 1000, 2000, 0, {18002, 22002, 44088, 336}},
      // L4 is added in 16 bits from the low halfword of the length.
      {2, 2, 2, 65199, {38, 46, 132, 65535}},
      {2, 2, 2, 65200, {38, 46, 132, 0}},
      {2, 2, 2, 0x10005, {38, 46, 132, 341}},
  };
  for (const LengthCase& c : cases) {
    const mfs::RecordLengths got = mfs::record_lengths(c.a1, c.a2, c.a3, c.data);
    SCOPED_TRACE(c.data);
    EXPECT_EQ(c.want.l1, got.l1);
    EXPECT_EQ(c.want.l2, got.l2);
    EXPECT_EQ(c.want.l3, got.l3);
    EXPECT_EQ(c.want.l4, got.l4);
    std::array<uint8_t, mfs::kHeaderSize> h{};
    mfs::put_header(h.data(), got);
    EXPECT_EQ(c.want.l1 >> 8, h[0]);
    EXPECT_EQ(c.want.l4 & 0xFF, h[7]);
    const mfs::RecordLengths back = mfs::get_header(h.data());
    EXPECT_EQ(got.l3, back.l3);
    EXPECT_EQ(got.l4, back.l4);
  }
}

TEST(MfsLayout, EntryOffsetsFollowTheirTables) {
  EXPECT_EQ(2u, mfs::a1_entry(1));
  EXPECT_EQ(20u, mfs::a1_entry(2));
  EXPECT_EQ(24u, mfs::a2_entry(2));
  EXPECT_EQ(88u, mfs::a3_entry(1));
  EXPECT_EQ(110u, mfs::a3_entry(2));
  EXPECT_EQ(18u + 1100u, mfs::stmt_operand(2));
  EXPECT_EQ(4u + 64u * 249u + 64u, mfs::kSubSize);
  EXPECT_EQ(68u, mfs::sub_element(2));
  EXPECT_EQ(65199u, mfs::kA4MaxDataWritten);
}

}  // namespace
