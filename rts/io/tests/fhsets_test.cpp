// File-handler settings and small entries: the tunables as 2-byte fields, the date, time and size
// of a byte-stream file in a fixed time zone, the locale compare, and the file-handler mark a kit
// program gets in its header.
#include "rts/io/fhsets.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cobkrnm.h"
#include "rts/core/rttune.h"
#include "rts/io/tests/envtree.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/tests/kitpinf_fixture.h"

namespace {

using Field = std::array<uint8_t, 2>;

class Settings : public iotest::EnvTree {};

TEST_F(Settings, TunablesAsTwoByteFields) {
  rt_config_block.isam_block_size = 1024;
  rt_config_block.lock_mode = 3;
  Field f{};
  EXPECT_EQ(zK_GETIXBLKSZ(f.data()), 0);
  // The high byte comes first: 1024 is 0x0400, stored as 04 00.
  EXPECT_EQ(f, (Field{0x04, 0x00}));
  EXPECT_EQ(zK_GETLOCKMODE(f.data()), 0);
  EXPECT_EQ(f, (Field{0x00, 0x03}));
  // 7 shows that the setting is not copied as it stands: a nonzero value comes out as 00 01.
  for (uint8_t on : {0, 1, 7}) {
    rt_config_block.noretry_on_decl = on;
    rt_config_block.skip_on_lock = on;
    const Field expected{0, static_cast<uint8_t>(on ? 1 : 0)};
    EXPECT_EQ(zK_GETRETRY(f.data()), 0);
    EXPECT_EQ(f, expected) << int(on);
    EXPECT_EQ(zK_GETSKIPONLOCK(f.data()), 0);
    EXPECT_EQ(f, expected) << int(on);
  }
}

TEST_F(Settings, FileInfoGivesTheLocalChangeTimeAndSize) {
  // Three hours east of UTC, no daylight saving: a zone shift applied twice shows.
  ASSERT_EQ(setenv("TZ", "ZKT-3", 1), 0);
  tzset();
  const std::string name = write("f.dat", std::string(70000, 'x'));
  struct tm local {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 16 April 2008, 08:57:24 local time.
  local.tm_year = 108;
  local.tm_mon = 3;
  local.tm_mday = 16;
  local.tm_hour = 8;
  local.tm_min = 57;
  local.tm_sec = 24;
  local.tm_isdst = -1;
  const struct timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimes(name.c_str(), times), 0);
  uint32_t h = 0;
  const uint8_t access = 1 | 32, deny = 3;
  uint8_t device = 0;
  const std::string field = name + " ";
  ASSERT_EQ(CBL_OPEN_FILE(field.c_str(), &access, &deny, &device, &h), 0);
  std::array<uint8_t, 8> info{};
  EXPECT_EQ(zK_GETFILEINFO(&h, info.data()), 0);
  // Date, time and size, high bytes first. The date is (2008 - 1980) * 512 + 4 * 32 + 16 = 0x3890.
  // The time is 8 * 2048 + 57 * 32 + 24 / 2 = 0x472C, with seconds in steps of two. The size,
  // 70000, is 0x00011170.
  EXPECT_EQ(info, (std::array<uint8_t, 8>{0x38, 0x90, 0x47, 0x2C, 0x00, 0x01, 0x11, 0x70}));
  EXPECT_EQ(CBL_CLOSE_FILE(&h), 0);
  EXPECT_EQ(zK_GETFILEINFO(&h, info.data()), 0x3902) << "a closed handle";
  // The zone belongs to the whole process, so it is dropped here or later tests would run in it.
  unsetenv("TZ");
  tzset();
}

TEST_F(Settings, LocaleCompare) {
  // The result is 0 for equal, 1 when a sorts first and 2 when b does. Length 0 compares nothing
  // and gives 0. The offset applies to both strings: "xbc" and "abc" from offset 1 are both "bc",
  // hence 0.
  struct Case {
    const char* a;
    const char* b;
    uint16_t length;
    uint16_t offset;
    int expected;
  } cases[] = {
      {"abc", "abd", 0, 0, 0}, {"abc", "abc", 3, 0, 0}, {"abc", "abd", 3, 0, 1},
      {"abd", "abc", 3, 0, 2}, {"xbc", "abc", 2, 1, 0}, {"xac", "abc", 2, 1, 1},
  };
  for (const Case& c : cases) {
    const uint8_t length[2] = {static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)};
    const uint8_t offset[2] = {static_cast<uint8_t>(c.offset >> 8), static_cast<uint8_t>(c.offset)};
    EXPECT_EQ(CBL_CMPNLS(nullptr, length, offset, c.a, c.b), c.expected) << c.a << " " << c.b;
  }
}

TEST_F(Settings, EntriesKeptForOlderProgramsDoNothing) {
  EXPECT_EQ(CBL_LCKFILE(), 0);
  EXPECT_EQ(CBL_UNLFILE(), 0);
  EXPECT_EQ(CBL_CMPTYP(), 0);
  EXPECT_EQ(CBL_EXITPRC(), 0);
  EXPECT_EQ(cob_COYIELD(), 0);
  EXPECT_EQ(CBL_FHINIT(), 0) << "no active program: nothing to mark";
}

using FileHandlerMark = KitPinfTest;

TEST_F(FileHandlerMark, SetsBitZeroOfTheCallersLoadState) {
  // Runs as the kit program, and its return value tells which step failed: 1 if the bit was
  // already set, which would make the test prove nothing, 2 if the call failed, and 3 if the bit
  // is missing or another bit changed.
  KitPinfProc proc = [](ProgramFrame* frame, void*) -> int32_t {
    const uint16_t before = frame->header->load_state;
    if (before & 1) return 1;
    if (CBL_FHINIT() != 0) return 2;
    return frame->header->load_state == (before | 1) ? 0 : 3;
  };
  EXPECT_EQ(run("KITPIIN", proc), 0);
}

}  // namespace
