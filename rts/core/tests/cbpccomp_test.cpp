// The compatibility routines: _EXTNAME's look-up (upper-cased name, value and a space, a leading
// space when unset, never past a program's result field), the fixed answers of the drive, printer
// and placeholder routines, PC_EXIT_PROC reaching the exit-procedure list, and the call-by-number
// routines this system does not provide (run-time error 164).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cobcall.h"
#include "cobcompat.h"
#include "cobgen.h"
#include "cobinit.h"
#include "rts/core/rtinit.h"
#include "testing/modules/kitdevnm.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// Runs the compatibility routines against a freshly started run time and compares their return
// codes and the bytes they leave in the caller's buffers. Set-up puts the kit directory in COBPATH
// and fixes one set and one unset variable before cobinit, so the look-ups do not depend on the
// caller's environment. Most tests call a routine directly; one goes through the program KITDEVNM,
// so that the result field carries a length.
class Compat : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    setenv("ZKEXTNAME_SET", "value", 1);
    unsetenv("ZKEXTNAME_UNSET");
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

TEST_F(Compat, ExtnameGivesTheValueOfTheUpperCasedName) {
  char result[10];
  // The fill shows which bytes were written: "value" and its space take six, and the remaining Z's
  // prove that no terminator follows. The name ends at its first space, so "rest" plays no part in
  // the look-up.
  std::memset(result, 'Z', sizeof result);
  EXPECT_EQ(_EXTNAME("zkextname_set rest", result), 0);
  EXPECT_EQ(std::string(result, 8), "value ZZ");

  std::memset(result, 'Z', sizeof result);
  EXPECT_EQ(_EXTNAME("ZKEXTNAME_UNSET ", result), 1);
  EXPECT_EQ(std::string(result, 3), " ZZ");
}

TEST_F(Compat, ExtnameFromAProgramWritesNoFurtherThanItsResultField) {
  // The full answer is six bytes. Size 8 holds it all, 5 loses the space, 3 keeps "val" and 0
  // writes nothing; a cut answer still returns 0.
  const struct {
    uint32_t size;
    int32_t rc;
    const char* expected;
  } cases[] = {
      {8, 0, "value ZZZZ"},
      {5, 0, "valueZZZZZ"},
      {3, 0, "valZZZZZZZ"},
      {0, 0, "ZZZZZZZZZZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char name[] = "ZKEXTNAME_SET ";
    char result[10];
    std::memset(result, 'Z', sizeof result);
    KitDevCall call{};
    std::strcpy(call.name, "_EXTNAME");
    call.count = 2;
    // The item's length leaves out the C terminator: 14 characters, the last being the space that
    // ends the name.
    call.items[0] = {name, sizeof name - 1};
    call.items[1] = {result, c.size};
    void* argv[] = {&call};
    EXPECT_EQ(CBL_CALL("KITDEVNM", 0, 1, nullptr, argv), c.rc);
    EXPECT_EQ(std::string(result, sizeof result), c.expected);
  }
}

TEST_F(Compat, FixedAnswers) {
  // Starts as all ones, so the zeros checked below must have been written by the routine.
  uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(PC_FIND_DRIVES(mask), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mask), 4), std::string(4, '\0'));
  char letter = 'C';
  EXPECT_EQ(PC_READ_DRIVE(&letter), -1);
  EXPECT_EQ(letter, 'C');
  EXPECT_EQ(PC_SET_DRIVE("A"), -1);
  const struct {
    const char* name;
    std::function<int32_t()> routine;
    int32_t answer;
  } cases[] = {
      {"PC_TEST_PRINTER", PC_TEST_PRINTER, 1}, {"_TGETVAL", _TGETVAL, 202},
      {"_USRSCRN", _USRSCRN, 0},               {"_ZKSTOP", _ZKSTOP, 0},
      {"CICS", CICS, 0},                       {"x\"B6\"", _zKiD7B6, 0},
      {"_COYIELD", _COYIELD, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.routine(), c.answer) << c.name;
}

int32_t g_exit_runs = 0;
int exit_procedure(void*, uint32_t) {
  ++g_exit_runs;
  return 0;
}

TEST_F(Compat, PcExitProcPostsOnTheExitProcedureList) {
  // Priority starts at 0, so the 64 seen after the query was stored by the calls.
  CblExitProcBlock block{exit_procedure, 0};
  const uint8_t install = 0, query = 2, remove = 1;
  ASSERT_EQ(PC_EXIT_PROC(&install, &block), 0);
  ASSERT_EQ(PC_EXIT_PROC(&query, &block), 0);
  EXPECT_EQ(block.priority, 64);
  ASSERT_EQ(PC_EXIT_PROC(&remove, &block), 0);
  EXPECT_EQ(PC_EXIT_PROC(&query, &block), -1);
}

TEST_F(Compat, NumbersNotProvidedAreError164) {
  const struct {
    const char* name;
    void (*routine)();
  } cases[] = {
      {"84", _zKiD784}, {"85", _zKiD785}, {"86", _zKiD786}, {"87", _zKiD787}, {"88", _zKiD788},
      {"94", _zKiD794}, {"95", _zKiD795}, {"96", _zKiD796}, {"97", _zKiD797},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each routine ends its process, so it runs in a child and the loop can go on. The comma in
    // the pattern keeps a longer number beginning with 164 from matching.
    EXPECT_EXIT(c.routine(), ExitedWithCode(32),
                HasSubstr("error code: 164,"));
  }
}

}  // namespace
