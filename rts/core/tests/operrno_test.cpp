// Operating-system errors as COBOL sees them: run-time error numbers and file statuses of system
// error numbers, and the alternative answer for a number the mapping does not know.
#include <gtest/gtest.h>

#include <cerrno>

#include "rts/core/operrno.h"
#include "rts/core/owerrno.h"

namespace {

struct StatusCase {
  int error;
  int32_t status;
};

TEST(OsErrorStatus, FileStatusIsNineAndTheBinaryErrorNumber) {
  for (const StatusCase& c : {StatusCase{0, 0x3900}, StatusCase{ENOENT, 0x390D},
                              StatusCase{EACCES, 0x3925}, StatusCase{EMFILE, 0x390E},
                              StatusCase{ENOSPC, 0x3907}, StatusCase{9999, 0x39C7}}) {
    EXPECT_EQ(op_oserr_file_status(c.error), c.status) << "errno " << c.error;
  }
}

struct MapOrCase {
  int error;
  int32_t alternative;
  int32_t expected;
};

TEST(OsErrorStatus, AlternativeOnlyForAnUnknownNumber) {
  for (const MapOrCase& c : {MapOrCase{9999, 45, 45}, MapOrCase{9999, 0, 199},
                             MapOrCase{ENOENT, 45, 13}, MapOrCase{0, 45, 0},
                             MapOrCase{EACCES, 45, 37}}) {
    EXPECT_EQ(op_oserr_map_or(c.error, c.alternative), c.expected)
        << "errno " << c.error << ", alternative " << c.alternative;
  }
}

// The unknown number still reaches the hook when an alternative answers for it.
TEST(OsErrorStatus, UnknownNumberStillReachesTheHook) {
  static int hooked;
  hooked = 0;
  ow_oserr_hook = [](int error) { hooked = error; };
  EXPECT_EQ(op_oserr_map_or(9998, 45), 45);
  ow_oserr_hook = nullptr;
  EXPECT_EQ(hooked, 9998);
}

}  // namespace
