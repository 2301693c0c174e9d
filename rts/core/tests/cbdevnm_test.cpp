// The device-name routines x"A0" and x"8E": called from a kit program, whose call descriptor
// gives each parameter's size, every text is space-padded to that size and nothing is written
// past it; called from C (no descriptor), a text takes the name and one space. x"A0"'s other
// functions: the version bytes, the current program's file name, the name mapper's answer, and
// run-time error 165 for a function it does not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cobcall.h"
#include "cobgen.h"
#include "cobinit.h"
#include "rts/core/rtinit.h"
#include "rts/loader/ldsrch.h"
#include "testing/modules/kitdevnm.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

constexpr char kGuard = 'Z';

class DeviceNames : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    fh_ddname_map_hook = nullptr;
    if (_zKinit != 0) cobtidy();
  }
  // CALL x"A0" USING function, parameter, from a program, the parameter given size bytes. The
  // area behind the parameter holds guard bytes.
  static int32_t call_a0(uint8_t* function, char* parameter, uint32_t size) {
    KitDevCall call{};
    std::strcpy(call.name, "\xA0");
    call.count = 2;
    call.items[0] = {function, 1};
    call.items[1] = {parameter, size};
    void* argv[] = {&call};
    return CBL_CALL("KITDEVNM", 0, 1, nullptr, argv);
  }
  // The parameter of size bytes after CALL x"A0" with function, and what follows it.
  static std::string a0_text(uint8_t function, uint32_t size) {
    char area[64];
    std::memset(area, kGuard, sizeof area);
    EXPECT_EQ(call_a0(&function, area, size), 0);
    return std::string(area, size + 2);
  }
};

struct TextCase {
  uint8_t function;
  uint32_t size;
  const char* expected;  // the parameter, then the two guard bytes after it
};

TEST_F(DeviceNames, EachFunctionFillsTheParameterToTheSizeTheCallGivesIt) {
  setenv("COBDIR", "/opt/zk", 1);
  const TextCase cases[] = {
      {11, 8, "LPT1    ZZ"},
      {12, 4, "LPT2ZZ"},
      {13, 6, ":CE:  ZZ"},
      {2, 5, ":CI: ZZ"},
      {3, 4, ":CO:ZZ"},
      {10, 20, "$COBDIR/rts.err     ZZ"},
      // The current program, loaded from a module file, has no directory or extension.
      {5, 10, "KITDEVNM  ZZ"},
      // A name that does not fit leaves the parameter blank and the bytes after it alone.
      {11, 3, "   ZZ"},
      {10, 0, "ZZ"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.function));
    EXPECT_EQ(a0_text(c.function, c.size), c.expected);
  }
}

TEST_F(DeviceNames, FunctionZeroAnswersTheVersionBytesOrTheSingleByte255) {
  uint8_t function = 0;
  char area[4] = {kGuard, kGuard, kGuard, kGuard};
  ASSERT_EQ(call_a0(&function, area, 1), 0);
  EXPECT_EQ(std::string(area, 4), std::string("\xFF" "ZZZ", 4));
  ASSERT_EQ(call_a0(&function, area, 2), 0);
  EXPECT_EQ(std::string(area, 4), std::string("\x01\x03ZZ", 4));
}

TEST_F(DeviceNames, ACallerWithoutADescriptorGetsTheTextAndOneSpace) {
  struct Case {
    uint8_t function;
    const char* expected;
  } const cases[] = {
      {11, "LPT1 ZZ"},
      {13, ":CE: ZZ"},
      {0, "\x01\x03" "C ZZZ"},
      // No program is active: the parameter is only converted to a name and back.
      {5, "ABC ZZZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.function));
    char area[7];
    std::memset(area, kGuard, sizeof area);
    std::memcpy(area, "ABC ", 4);
    uint8_t function = c.function;
    EXPECT_EQ(_zKiD7A0(&function, area), 0);
    EXPECT_EQ(std::string(area, 7), c.expected);
  }
}

std::string g_offered;
int g_answer = 0;

int recording_mapper(const char* name, void*, int, int) {
  g_offered = name;
  return g_answer;
}

TEST_F(DeviceNames, FunctionSevenTellsWhetherTheNameMapperMapsTheName) {
  char name[12];
  std::memcpy(name, "$DD/FILE    ", sizeof name);
  uint8_t function = 7;
  ASSERT_EQ(call_a0(&function, name, sizeof name), 0);
  EXPECT_EQ(function, 0) << "no mapper installed";

  fh_ddname_map_hook = recording_mapper;
  const struct {
    int answer;
    uint8_t function;
  } cases[] = {{5, 255}, {6, 255}, {0, 0}, {1, 0}, {-1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    g_answer = c.answer;
    g_offered.clear();
    function = 7;
    ASSERT_EQ(call_a0(&function, name, sizeof name), 0);
    EXPECT_EQ(function, c.function);
    EXPECT_EQ(g_offered, "$DD/FILE");
  }
  EXPECT_EQ(std::string(name, sizeof name), "$DD/FILE    ") << "the name itself is left alone";
}

TEST_F(DeviceNames, AFunctionItDoesNotHaveIsError165) {
  for (uint8_t f : {1, 4, 6, 8, 9, 14, 255}) {
    SCOPED_TRACE(static_cast<int>(f));
    char area[8];
    EXPECT_EXIT(
        {
          uint8_t function = f;
          _zKiD7A0(&function, area);
        },
        ExitedWithCode(32), HasSubstr("error code: 165,"));
  }
}

TEST_F(DeviceNames, X8ENamesTheConsoleDevices) {
  char in[8], out[8], third[8];
  for (char* a : {in, out, third}) std::memset(a, kGuard, 8);
  KitDevCall call{};
  std::strcpy(call.name, "\x8E");
  call.count = 3;
  call.items[0] = {in, 6};
  call.items[1] = {out, 4};
  call.items[2] = {third, 3};
  void* argv[] = {&call};
  ASSERT_EQ(CBL_CALL("KITDEVNM", 0, 1, nullptr, argv), 0);
  EXPECT_EQ(std::string(in, 8), ":CI:  ZZ");
  EXPECT_EQ(std::string(out, 8), ":CO:ZZZZ");
  EXPECT_EQ(std::string(third, 8), "   ZZZZZ");

  for (char* a : {in, out, third}) std::memset(a, kGuard, 8);
  ASSERT_EQ(_zKiD78E(in, out, third), 0);
  EXPECT_EQ(std::string(in, 8), ":CI: ZZZ");
  EXPECT_EQ(std::string(out, 8), ":CO: ZZZ");
  EXPECT_EQ(std::string(third, 8), " ZZZZZZZ");
}

}  // namespace
