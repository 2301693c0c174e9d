// COMP-X and COMP-5 items for other languages: byte order, sign extension, the variable lengths
// with their cut at 8 bytes and at the low 8 bits of the length, and pointers.
#include "cobgetput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// COMP-X takes the last eight bytes of a longer item and COMP-5 the first eight: in the nine-byte
// row COMP-X runs from 2 to 9, while COMP-5 has 0x88 as its top byte and leaves the 9 out. Lengths
// count by their low 8 bits, so 256 reads nothing and gives 0, and 257 reads one byte.
TEST(GetPut, VariableLengthReads) {
  struct Case {
    Bytes item;
    int length;
    uint64_t compx, comp5;
    int64_t signed5;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 10, 258, 0, 0},
      {{0x02, 0x01}, 2, 0x0201, 258, 258},
      {{0xFE, 0xFF}, 2, 0xFEFF, 0xFFFE, -2},
      {{0xFE, 0x7F}, 2, 0xFE7F, 0x7FFE, 32766},
      {{0x80}, 1, 0x80, 0x80, -128},
      {{1, 2, 3, 4, 5, 6, 7, 0x88, 9}, 9, 0x0203040506078809, 0x8807060504030201,
       static_cast<int64_t>(0x8807060504030201)},
      {{0xFF, 0xFF}, 256, 0, 0, 0},
      {{0x05, 0xFF}, 257, 0x05, 0x05, 5},
      {{}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // An empty vector's data() may be null, so the zero-length row passes a valid address instead.
    const void* item = c.item.empty() ? static_cast<const void*>("") : c.item.data();
    EXPECT_EQ(cobget_xn_compx(item, c.length), c.compx);
    EXPECT_EQ(cobget_xn_comp5(item, c.length), c.comp5);
    EXPECT_EQ(cobget_sxn_comp5(item, c.length), c.signed5);
  }
}

// At length 10 the signed form fills the two bytes past the eighth with the sign, 0xFF for -1,
// while the unsigned form fills them with 0. Short items keep the low-order bytes: 0x010203 in two
// COMP-X bytes is 2, 3.
TEST(GetPut, VariableLengthWrites) {
  struct Case {
    int which;  // 0 COMP-X, 1 COMP-5, 2 signed COMP-5
    int length;
    int64_t value;
    Bytes expected;
  } cases[] = {
      {2, 10, -1, Bytes(10, 0xFF)},
      {1, 10, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {2, 10, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 10, 0x0102, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {0, 2, 0x010203, {2, 3}},
      {1, 3, 0x01020304, {4, 3, 2}},
      {0, 256, 7, {}},
      {2, 256, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.which << " " << c.length);
    // Twelve bytes are more than the longest item of ten, so a write past the item's end would
    // spoil a 0xAA.
    Bytes item(12, 0xAA);
    if (c.which == 0) cobput_xn_compx(item.data(), c.length, static_cast<uint64_t>(c.value));
    if (c.which == 1) cobput_xn_comp5(item.data(), c.length, static_cast<uint64_t>(c.value));
    if (c.which == 2) cobput_sxn_comp5(item.data(), c.length, c.value);
    Bytes expected = c.expected;
    expected.resize(12, 0xAA);
    EXPECT_EQ(item, expected) << "only the item's bytes are written";
  }
}

TEST(GetPut, FixedSizes) {
  uint8_t item[9] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const uint8_t* odd = item + 1;  // items need no alignment
  EXPECT_EQ(cobget_x1_compx(item), 0x81);
  EXPECT_EQ(cobget_sx1_comp5(item), -127);
  EXPECT_EQ(cobget_x2_compx(odd), 0x0203);
  EXPECT_EQ(cobget_x4_compx(odd), 0x02030405u);
  EXPECT_EQ(cobget_x8_compx(odd), 0x0203040506070809u);
  EXPECT_EQ(cobget_x2_comp5(odd), 0x0302);
  EXPECT_EQ(cobget_x4_comp5(odd), 0x05040302u);
  EXPECT_EQ(cobget_x8_comp5(odd), 0x0908070605040302u);
  // Every width finds 0xFE lowest and 0xFF above it, hence -2 three times.
  uint8_t neg[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(cobget_sx2_comp5(neg), -2);
  EXPECT_EQ(cobget_sx4_comp5(neg), -2);
  EXPECT_EQ(cobget_sx8_comp5(neg), -2);

  uint8_t out[8] = {};
  // The value is wider than two bytes; its low 16 bits, 0x2345, are what is stored.
  cobput_x2_compx(out, 0x12345);
  EXPECT_EQ(out[0], 0x23);
  EXPECT_EQ(out[1], 0x45);
  cobput_x4_compx(out, 0x01020304);
  EXPECT_EQ(cobget_x4_compx(out), 0x01020304u);
  cobput_x8_compx(out, 0x0102030405060708);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[7], 8);
  cobput_sx4_comp5(out, -3);
  EXPECT_EQ(cobget_sx4_comp5(out), -3);
  cobput_sx1_comp5(out, -1);
  EXPECT_EQ(out[0], 0xFF);
}

void target() {}

TEST(GetPut, PointersAreEightNativeBytes) {
  // Nine bytes leave room for the eight of a pointer from item + 1, an address that need not be
  // aligned.
  unsigned char item[9] = {};
  int x = 0;
  cobput_pointer(item + 1, &x);
  EXPECT_EQ(cobget_pointer(item + 1), &x);
  cobput_ppointer(item + 1, target);
  EXPECT_EQ(cobget_ppointer(item + 1), &target);
  EXPECT_EQ(CBL_ZKIO(), -1);
}

}  // namespace
