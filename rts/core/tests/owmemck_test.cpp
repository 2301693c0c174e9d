// CBL_MEMCK over pages of known protection: inside one mapping, across mappings that follow each
// other, into a page without access (length cut), and at an unmapped address (length kept).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "cobmem.h"
#include "rts/core/rtbytes.h"

namespace {

// Lays out four pages of known protection and checks both answers of CBL_MEMCK: its status and the
// length it leaves in the caller's field. The fixture maps the pages, check turns one question
// into the call's argument form and reads the answer back, and a table moves the start and length
// over the layout. A second test asks about addresses with nothing mapped behind them, which must
// give status 1.
class MemoryCheck : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // One mapping of four pages makes them neighbours for certain; the mprotect calls then split
    // it into ranges of different protection.
    void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<unsigned char*>(p);
    // read-write | read-only | read-write | no access: three accessible mappings, then a wall.
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(base_ + 3 * page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { munmap(base_, 4 * page_); }

  int check(const void* address, uint32_t length, uint32_t* result_length) {
    unsigned char field[4];
    // The big-endian field is input and output at once, so the length is read from the same four
    // bytes after the call.
    rt_put_be32(field, length);
    void* pointer = const_cast<void*>(address);
    int rc = CBL_MEMCK(&pointer, field);
    *result_length = rt_get_be32(field);
    return rc;
  }

  size_t page_ = 0;
  unsigned char* base_ = nullptr;
};

TEST_F(MemoryCheck, AccessibleRangesAndTheirLengths) {
  // With 4096-byte pages the third row asks for 12288 bytes from offset 2048; the wall starts at
  // 12288, so 10240 are left.
  const auto page = static_cast<uint32_t>(page_);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t length;
    int status;
    uint32_t length_after;
  } cases[] = {
      {"inside one mapping", 16, 100, 0, 100},
      {"across the following mappings", 8, 3 * page - 8, 0, 3 * page - 8},
      {"into the page without access", page / 2, 3 * page, 0, 3 * page - page / 2},
      {"in the page without access", 3 * page_ + 8, 4, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t length = 0;
    EXPECT_EQ(check(base_ + c.offset, c.length, &length), c.status);
    EXPECT_EQ(length, c.length_after);
  }
}

TEST_F(MemoryCheck, AnUnmappedAddressKeepsTheLength) {
  void* p = mmap(nullptr, page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(munmap(p, page_), 0);
  uint32_t length = 0;
  EXPECT_EQ(check(p, 77, &length), 1);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(check(nullptr, 5, &length), 1);
  EXPECT_EQ(length, 5u);
}

}  // namespace
