// Storage below 16 MB: the choice of the region to reserve among the free ones.
#include <gtest/gtest.h>

#include <vector>

#include "rts/core/owmvsctl.h"

namespace {

// Gives ow_mvs_choose a list of free regions and a floor, and compares the region it picks with
// the expected one. A row shows one rule of the choice, and {0, 0} means that no region qualifies.
TEST(MvsChoose, TakesTheLargestQualifyingRegionBelowTheLine) {
  struct Case {
    const char* what;
    std::vector<MvsRegion> free;
    uint64_t floor;
    MvsRegion want;
  };
  // Limits apply before the size is judged: in the last row the floor leaves 0x40000 - 0x30000 =
  // 65536 bytes, fewer than the 90001 that the first row shows to be enough.
  const Case cases[] = {
      {"90001 bytes are taken", {{0x20000, 0x20000 + 90001}}, 0, {0x20000, 0x20000 + 90001}},
      {"90000 are not", {{0x20000, 0x20000 + 90000}}, 0, {0, 0}},
      {"a start of 0 becomes the first granule", {{0, 0x40000}}, 0, {0x10000, 0x40000}},
      {"starts are rounded up to a granule", {{0x21000, 0x60000}}, 0, {0x30000, 0x60000}},
      {"the size is capped at 1 MB", {{0x100000, 0x400000}}, 0, {0x100000, 0x200000}},
      {"the end is capped at the line", {{0xF80000, 0x2000000}}, 0, {0xF80000, 0x1000000}},
      {"nothing at or above the line", {{0x1000000, 0x2000000}}, 0, {0, 0}},
      {"the largest wins", {{0x20000, 0x40000}, {0x100000, 0x180000}, {0x200000, 0x220000}}, 0,
       {0x100000, 0x180000}},
      {"the first of equal ones", {{0x20000, 0x40000}, {0x60000, 0x80000}}, 0, {0x20000, 0x40000}},
      {"nothing below the floor", {{0, 0x40000}}, 0x30000, {0, 0}},
  };
  for (const Case& c : cases) {
    MvsRegion got = ow_mvs_choose(c.free.data(), c.free.size(), c.floor);
    EXPECT_EQ(got.start, c.want.start) << c.what;
    EXPECT_EQ(got.end, c.want.end) << c.what;
  }
}

}  // namespace
