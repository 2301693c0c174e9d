// Tests of the initial-data expansion: the opcodes, the number forms, the conversions, the
// malformed images, and the bounded form's refusal to write outside its area.
//
// The area under test sits between two guard zones of a sentinel byte, and is filled with a fill
// byte first, as the program-entry routines fill a data area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/loader/xeddexp.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The images hard-code this size: position 0x0F is the last byte inside and 0x10 the first
// outside, so a change here means reworking the cases.
constexpr size_t kArea = 16;
constexpr size_t kGuard = 32;
constexpr unsigned char kFill = '.';
constexpr unsigned char kSentinel = 0xA5;

class DdExpandTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    reset();
  }

  // The sentinel goes over the whole buffer first and the fill over the area second; the other
  // order would wipe out the fill.
  void reset() {
    std::memset(buffer_, kSentinel, sizeof buffer_);
    std::memset(area(), kFill, kArea);
  }

  unsigned char* area() { return buffer_ + kGuard; }

  // The area as a string, trailing fill bytes dropped.
  std::string contents() {
    std::string s(reinterpret_cast<char*>(area()), kArea);
    // With nothing but fill bytes, find_last_not_of gives npos, and npos + 1 wraps to 0, so an
    // untouched area reads as "". Zero bytes survive because the string was built with a length.
    return s.substr(0, s.find_last_not_of(static_cast<char>(kFill)) + 1);
  }

  bool guards_intact() {
    for (size_t i = 0; i < kGuard; ++i) {
      if (buffer_[i] != kSentinel || buffer_[kGuard + kArea + i] != kSentinel) return false;
    }
    return true;
  }

  // Positions in the image count from base, while the last two arguments bound what may be
  // written. Keeping them apart lets a test start below the area.
  int check(const Bytes& image, unsigned char* base) {
    return xe_ddexpand_check(base, image.data(), area(), area() + kArea);
  }
  int check(const Bytes& image) { return check(image, area()); }

  // A base whose position N addresses the first byte of the area.
  unsigned char* base_below(uint32_t n) {
    // Subtracted as an integer, because pointer arithmetic that leaves buffer_ is undefined.
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(area()) - n);
  }

  // One array, so that both guards touch the area and a write one byte outside lands on a
  // sentinel.
  unsigned char buffer_[kGuard + kArea + kGuard];
};

struct Expanded {
  const char* what;
  Bytes image;
  std::string area;
};

// The length is explicit because a string built from a bare char pointer would stop at the first
// zero byte of a national result.
std::string s(const char* text, size_t n) { return std::string(text, n); }

TEST_F(DdExpandTest, WellFormedImagesExpand) {
  // Literal, pattern and group counts are stored one less than they mean, but fill and pattern
  // totals are stored as they are: 0x02 precedes three literal bytes, 0x85 0x03 makes four passes,
  // and 0x83 0x05 0x01 'X' 'Y' writes five bytes from a two-byte pattern. The first byte of an
  // image has bits 0x70 cleared before use, so 0x97 acts as 0x87 and 0xF8 as 0x88.
  std::vector<Expanded> cases = {
      {"end only", {0x87}, ""},
      {"literal", {0x02, 'A', 'B', 'C', 0x87}, "ABC"},
      {"group repeated three more times", {0x85, 0x03, 0x01, 'A', 'B', 0x86, 0x87}, "ABABABAB"},
      {"group of count zero", {0x85, 0x00, 0x00, 'A', 0x86, 0x87}, "A"},
      {"nested groups", {0x85, 0x01, 0x85, 0x02, 0x00, 'A', 0x86, 0x00, 'B', 0x86, 0x87},
       "AAABAAAB"},
      {"group copies skipped bytes as they stand", {0x85, 0x01, 0x00, 'A', 0x81, 0x01, 0x86, 0x00, 'B', 0x87},
       "A.A.B"},
      {"group filling the area exactly", {0x85, 0x07, 0x01, 'A', 'B', 0x86, 0x87},
       "ABABABABABABABAB"},
      {"pattern cut short", {0x83, 0x05, 0x01, 'X', 'Y', 0x87}, "XYXYX"},
      {"pattern longer than its fill", {0x83, 0x02, 0x02, 'A', 'B', 'C', 0x87}, "AB"},
      {"fill", {0x82, 0x05, '*', 0x87}, "*****"},
      {"set position", {0x80, 0x04, 0x00, 'A', 0x87}, "....A"},
      {"set position back", {0x80, 0x05, 0x00, 'A', 0x80, 0x01, 0x00, 'B', 0x87}, ".B...A"},
      {"advance", {0x00, 'A', 0x81, 0x02, 0x00, 'B', 0x87}, "A..B"},
      {"last byte of the area", {0x80, 0x0F, 0x00, 'Z', 0x87}, "...............Z"},
      {"reverse", {0x84, 0x02, 'A', 'B', 'C', 0x00, 'D', 0x87}, "CBAD"},
      {"reverse waits past a fill", {0x84, 0x82, 0x02, '*', 0x01, 'A', 'B', 0x87}, "**BA"},
      {"header without flags", {0x88, 0x00, 0x00, 'A', 0x87}, "A"},
      {"masked first byte as header", {0xF8, 0x00, 0x00, 'A', 0x87}, "A"},
      {"masked first byte as end", {0x97, 0x00, 'A', 0x87}, ""},
      {"masked first byte as set position", {0x90, 0x02, 0x00, 'A', 0x87}, "..A"},
      {"explicit-length numbers", {0x88, 0x80, 0x80, 0x01, 0x00, 0x02, 0x82, 0x00, 0x03, '*', 0x87},
       "..***"},
      {"explicit length uses the low seven bits", {0x88, 0x80, 0x80, 0x81, 0x00, 0x01, 0x00, 'A', 0x87},
       ".A"},
      {"twenty nested groups",
       [] {
         Bytes b;
         // Twenty levels are accepted and twenty-one refused, as the malformed cases show. Count
         // zero means one pass per level; a count of one would double the output each time, to
         // 2^20 bytes.
         for (int i = 0; i < 20; ++i) b.insert(b.end(), {0x85, 0x00});
         b.insert(b.end(), {0x00, 'A'});
         for (int i = 0; i < 20; ++i) b.push_back(0x86);
         b.push_back(0x87);
         return b;
       }(),
       "A"},
      {"national fill, little-endian", {0x89, 0x00, 0x82, 0x04, ' ', 0x87}, s(" \0 \0", 4)},
      {"national fill, big-endian", {0x88, 0x40, 0x89, 0x00, 0x82, 0x04, ' ', 0x87},
       s("\0 \0 ", 4)},
      {"national fill of odd length", {0x89, 0x00, 0x82, 0x03, ' ', 0x87}, s(" \0 ", 3)},
      {"national literal doubles", {0x89, 0x00, 0x01, 'A', 0xE9, 0x87}, s("A\0\xE9\0", 4)},
      {"national literal, big-endian", {0x88, 0x40, 0x89, 0x00, 0x01, 'A', 'B', 0x87},
       s("\0A\0B", 4)},
      {"national pattern", {0x89, 0x00, 0x83, 0x05, 0x01, 'A', 'B', 0x87}, s("A\0B\0A", 5)},
      {"conversion is for the next one only", {0x89, 0x00, 0x00, 'A', 0x00, 'B', 0x87},
       s("A\0B", 3)},
      {"conversion waits past positioning", {0x89, 0x00, 0x80, 0x01, 0x00, 'A', 0x87},
       s(".A\0", 3)},
      {"national source swapped", {0x89, 0x01, 0x03, 0x00, 'A', 0x00, 'B', 0x87},
       s("A\0B\0", 4)},
      {"national source kept, big-endian", {0x88, 0x40, 0x89, 0x01, 0x01, 0x00, 'A', 0x87},
       s("\0A", 2)},
      {"national pattern swapped", {0x89, 0x01, 0x83, 0x05, 0x01, 0x00, 'A', 0x87},
       s("A\0A\0A", 5)},
  };
  for (const Expanded& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(check(c.image), kDdEnd);
    EXPECT_EQ(contents(), c.area);
    EXPECT_TRUE(guards_intact());
    // Without a second reset the unbounded form could pass on the bytes the bounded form left
    // behind.
    reset();
    EXPECT_EQ(_zKddexpand(area(), c.image.data()), kDdEnd);
    EXPECT_EQ(contents(), c.area);
  }
}

TEST_F(DdExpandTest, NullImageWritesNothing) {
  EXPECT_EQ(_zKddexpand(area(), nullptr), kDdNoImage);
  EXPECT_EQ(xe_ddexpand_bounded(area(), nullptr, area(), area() + kArea), kDdNoImage);
  EXPECT_EQ(contents(), "");
}

// The flags go into the 0x88 header, where 0x80 selects explicit-length numbers; bytes is the
// encoded number alone.
struct Number {
  unsigned char flags;
  Bytes bytes;
  uint32_t value;
};

// A position of value set from the base value bytes below the area lands on its first byte.
TEST_F(DdExpandTest, NumbersReadTheirFullValue) {
  // base_below subtracts up to 0xFFFFFFFF from the area's address, which would wrap below zero if
  // the area lay lower.
  ASSERT_GT(reinterpret_cast<uintptr_t>(area()), uintptr_t{0xFFFFFFFF});
  // Without the flag, the leading bits give the length: 0x80 0x80 is two bytes, and 0x8080 &
  // 0x3FFF is 0x80. A first byte of 0xF0 or more keeps all 32 bits, prefix included. With the
  // flag, a length byte comes first, its low seven bits one less than the bytes that follow, and
  // of a longer number the last four bytes count: AA BB 12 34 56 78 gives 0x12345678.
  std::vector<Number> cases = {
      {0x00, {0x7F}, 0x7F},
      {0x00, {0x80, 0x80}, 0x80},
      {0x00, {0xBF, 0xFF}, 0x3FFF},
      {0x00, {0xC0, 0x40, 0x00}, 0x4000},
      {0x00, {0xDF, 0xFF, 0xFF}, 0x1FFFFF},
      {0x00, {0xE0, 0x20, 0x00, 0x00}, 0x200000},
      {0x00, {0xEF, 0xFF, 0xFF, 0xFF}, 0x0FFFFFFF},
      {0x00, {0xF0, 0x00, 0x00, 0x00}, 0xF0000000},
      {0x00, {0xF1, 0x23, 0x45, 0x67}, 0xF1234567},
      {0x00, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {0x80, {0x00, 0x7F}, 0x7F},
      {0x80, {0x01, 0x12, 0x34}, 0x1234},
      {0x80, {0x83, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFE},
      {0x80, {0x05, 0xAA, 0xBB, 0x12, 0x34, 0x56, 0x78}, 0x12345678},
  };
  for (const Number& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value);
    Bytes image = {0x88, c.flags, 0x80};
    for (unsigned char b : c.bytes) image.push_back(b);
    for (unsigned char b : Bytes{0x00, 'N', 0x87}) image.push_back(b);
    reset();
    // A misread number puts the N on another byte of the area, which contents() shows, or outside
    // it, which the bounded form refuses.
    EXPECT_EQ(check(image, base_below(c.value)), kDdEnd);
    EXPECT_EQ(contents(), "N");
    EXPECT_TRUE(guards_intact());
  }
}

struct Refused {
  const char* what;
  Bytes image;
  // Distance from the base up to the area; 1 puts position 0 on the last byte of the lower guard.
  uint32_t base_below = 0;
};

TEST_F(DdExpandTest, BoundedFormWritesNothingOutside) {
  // Each case crosses an edge by its own route. Four literal bytes from position 14 would reach
  // 17; count 8 makes nine pairs, 18 bytes; one converted 'A' at position 15 needs two bytes. The
  // group starting below writes nothing itself, so only its copying can be refused.
  std::vector<Refused> cases = {
      {"huge position", {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'A', 0x87}},
      {"literal at the end", {0x80, 0x10, 0x00, 'A', 0x87}},
      {"literal ending outside", {0x80, 0x0E, 0x03, 'A', 'B', 'C', 'D', 0x87}},
      {"literal starting below", {0x01, 'A', 'B', 0x87}, 1},
      {"fill ending outside", {0x80, 0x0A, 0x82, 0x10, '*', 0x87}},
      {"pattern ending outside", {0x80, 0x0A, 0x83, 0x10, 0x01, 'X', 'Y', 0x87}},
      {"group copies past the end", {0x85, 0x08, 0x01, 'A', 'B', 0x86, 0x87}},
      {"group copies of huge count", {0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'A', 0x86, 0x87}},
      {"nested group copies past the end",
       {0x85, 0x04, 0x85, 0x01, 0x01, 'A', 'B', 0x86, 0x86, 0x87}},
      {"group starting below", {0x85, 0x01, 0x81, 0x04, 0x86, 0x87}, 2},
      {"converted literal ending outside", {0x80, 0x0F, 0x89, 0x00, 0x00, 'A', 0x87}},
      {"converted fill ending outside", {0x80, 0x0E, 0x89, 0x00, 0x82, 0x04, ' ', 0x87}},
      {"converted pattern ending outside",
       {0x80, 0x0C, 0x89, 0x01, 0x83, 0x08, 0x01, 0x00, 'A', 0x87}},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(check(c.image, base_below(c.base_below)), kDdMalformed);
    // Only the guards are compared, since bytes that still fitted may have been written before the
    // refusal.
    EXPECT_TRUE(guards_intact());
  }
  // The bounded form ends the process where the check form returns a status. EXPECT_EXIT runs it
  // in a child, so the test goes on.
  EXPECT_EXIT(xe_ddexpand_bounded(area(), cases[0].image.data(), area(), area() + kArea),
              testing::ExitedWithCode(32), "error code: 108,");
}

TEST_F(DdExpandTest, PositionArithmeticDoesNotWrap) {
  // An advance of 0x7F from here would wrap to address 0x6E, while 0x0F stops one short of the
  // highest address. That image ends without writing, so the made-up pointer is never followed.
  auto* top = reinterpret_cast<unsigned char*>(UINTPTR_MAX - 0x10);
  EXPECT_EQ(check({0x81, 0x7F, 0x87}, top), kDdMalformed);
  EXPECT_EQ(check({0x80, 0x7F, 0x87}, top), kDdMalformed);
  EXPECT_EQ(_zKddexpand(top, Bytes{0x81, 0x0F, 0x87}.data()), kDdEnd);
  EXPECT_EXIT(_zKddexpand(top, Bytes{0x81, 0x7F, 0x87}.data()), testing::ExitedWithCode(32),
              "error code: 108,");
}

TEST_F(DdExpandTest, MalformedImagesAreError108) {
  Bytes deep;
  for (int i = 0; i < 21; ++i) deep.insert(deep.end(), {0x85, 0x01});
  deep.push_back(0x87);
  // These values fail only where they stand: 0x97 and 0x88 are accepted as a first byte but not
  // later. Under conversion mode 1 the source is already two-byte units, so an odd number of
  // source bytes is refused.
  std::vector<Refused> cases = {
      {"0x88 after the first byte", {0x00, 'A', 0x88, 0x00, 0x87}},
      {"0x88 as the first opcode after the header", {0x88, 0x00, 0x88, 0x00, 0x87}},
      {"opcode 0x8A", {0x00, 'A', 0x8A, 0x87}},
      {"opcode 0x97 after the first byte", {0x00, 'A', 0x97, 0x87}},
      {"opcode 0xFF", {0x00, 'A', 0xFF, 0x87}},
      {"first byte masked to 0x8F", {0xFF, 0x87}},
      {"21 nested groups", deep},
      {"close without open", {0x85, 0x01, 0x86, 0x86, 0x87}},
      {"conversion mode 2", {0x89, 0x02, 0x00, 'A', 0x87}},
      {"conversion mode 0xFF", {0x89, 0xFF, 0x00, 'A', 0x87}},
      {"national literal of odd length", {0x89, 0x01, 0x02, 0x00, 'A', 'B', 0x87}},
      {"national fill of one byte", {0x89, 0x01, 0x82, 0x02, ' ', 0x87}},
      {"national pattern of odd length", {0x89, 0x01, 0x83, 0x04, 0x02, 0x00, 'A', 'B', 0x87}},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(check(c.image), kDdMalformed);
    // The unbounded form has no area to check against, yet must find these faults from the image
    // alone.
    EXPECT_EXIT(_zKddexpand(area(), c.image.data()), testing::ExitedWithCode(32),
                "error code: 108,");
  }
}

}  // namespace
