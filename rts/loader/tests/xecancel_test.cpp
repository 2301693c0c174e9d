// Calls by name for outside callers and CANCEL, with kit programs that run the entry protocol:
// cobcall keeps working storage, cobfunc and a logical cancel bring the initial values back
// without reloading the module, a physical cancel of a module's last program unloads it, flags
// CBL_CANCEL does not know are refused, a running program cannot be cancelled, and the program
// look-up.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xecancel.h"

namespace {

const std::string kModule = std::string(ZK_KIT_DIR) + "/KITENTRY.so";

struct Text {
  char bytes[8];
  std::string str() const { return std::string(bytes, strnlen(bytes, 8)); }
};

class CancelTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
    if (_zKinit != 0) cobtidy();
  }
  int32_t call(int32_t (*how)(const char*, int32_t, void* const*), Text* text) {
    int32_t calls = 0;
    void* argv[] = {&calls, text};
    return how("KITENTRY", 2, argv);
  }
  // Holds the loaded module, so that its counters stay readable after the loader lets it go.
  void hold() {
    handle_ = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle_, nullptr);
  }
  int runs(const char* counter) {
    return reinterpret_cast<int (*)()>(dlsym(handle_, counter))();
  }
  void* handle_ = nullptr;
};

TEST_F(CancelTest, CobcallKeepsWorkingStorageAndCobfuncStartsAfresh) {
  Text text{};
  EXPECT_EQ(call(cobcall, &text), 1);
  hold();
  EXPECT_EQ(call(cobcall, &text), 2);
  EXPECT_EQ(text.str(), "bYXYX") << "kept between calls";
  EXPECT_EQ(call(cobfunc, &text), 3);
  EXPECT_EQ(call(cobfunc, &text), 1) << "the first cobfunc cancelled it";
  EXPECT_EQ(text.str(), "XYXYX");
  EXPECT_EQ(runs("kit_init_runs"), 1) << "the module was not loaded again";
}

TEST_F(CancelTest, ALogicalCancelResetsTheProgramAndKeepsTheModule) {
  Text text{};
  call(cobcall, &text);
  hold();
  call(cobcall, &text);
  cobcancel("KITENTRY");
  EXPECT_EQ(call(cobcall, &text), 1);
  EXPECT_EQ(text.str(), "XYXYX");
  EXPECT_EQ(runs("kit_init_runs"), 1);
  EXPECT_EQ(runs("kit_term_runs"), 0);
  EXPECT_EQ(ld_dll_is_registered(handle_), 1);
}

TEST_F(CancelTest, APhysicalCancelOfTheLastProgramUnloadsTheModule) {
  Text text{};
  call(cobcall, &text);
  hold();
  EXPECT_EQ(CBL_CANCEL(0x1, "KITENTRY "), 0);
  EXPECT_EQ(ld_dll_is_registered(handle_), 0) << "the loader let the module go";
  EXPECT_EQ(runs("kit_term_runs"), 1);
  EXPECT_EQ(call(cobcall, &text), 1) << "a later CALL loads it again, in its initial state";
  EXPECT_EQ(text.str(), "XYXYX");
  EXPECT_EQ(CBL_CANCEL(0x1, "KITENTRY "), 0);
  EXPECT_EQ(runs("kit_term_runs"), 1) << "the terminators run once";
}

TEST_F(CancelTest, FlagsItDoesNotKnowAreRefused) {
  struct Case {
    uint32_t flags;
    int32_t status;
  } cases[] = {{0x10, 1009}, {0xC0000000u, 1009}, {0x100, 1009}, {0x20000000, 1009},
               {0x0, 0},     {0x8, 0},           {0x4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(CBL_CANCEL(c.flags, "NOSUCHPROG "), c.status);
  }
}

TEST_F(CancelTest, CancellingAProgramNeverCalledDoesNotLoadIt) {
  cobcancel("KITPROG");
  CBL_CANCEL(0x1, "KITPROG ");
  EXPECT_EQ(dlopen((std::string(ZK_KIT_DIR) + "/KITPROG.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
            nullptr);
}

TEST_F(CancelTest, CancellingARunningProgramIsError177) {
  ASSERT_NE(xe_call_resolve(nullptr, "KITENTRY", nullptr), nullptr);  // loads the module
  EXPECT_EXIT(cobcall("KITSELF", 0, nullptr), testing::ExitedWithCode(32), "error code: 177,");
}

// A native module that the look-up finds is loaded and registered; its full name comes back.
TEST_F(CancelTest, TheProgramLookUpAnswersWhereTheProgramIs) {
  char loadable[260] = "KITPROG";
  EXPECT_EQ(cobfindprog(loadable, 0x2), 32);
  EXPECT_EQ(std::string(loadable), std::string(ZK_KIT_DIR) + "/KITPROG.so");
  char unchanged[260] = "KITPROG";
  EXPECT_EQ(cobfindprog(unchanged, 0), 32);
  EXPECT_STREQ(unchanged, "KITPROG");
  char missing[260] = "NOSUCHPROG";
  EXPECT_EQ(cobfindprog(missing, 0x2), 0);
  EXPECT_STREQ(missing, "NOSUCHPROG");
}

// A program that cancels every program goes on running itself; the others start afresh.
TEST_F(CancelTest, CancelAllFromARunningProgramSparesTheRunningOnes) {
  Text text{};
  call(cobcall, &text);
  call(cobcall, &text);
  EXPECT_EQ(cobcall("KITALL", 0, nullptr), 0);
  EXPECT_EQ(call(cobcall, &text), 1);
  EXPECT_EQ(text.str(), "XYXYX");
}

// Tidy alone lets a module go; the run unit's end keeps it mapped, since a thread the end
// interrupted (a signal handled on another thread) may still be running inside it.
TEST_F(CancelTest, TheRunUnitsEndLeavesTheModulesMapped) {
  Text text{};
  call(cobcall, &text);
  EXPECT_EXIT(
      {
        std::atexit([] {
          // Runs after the end's tidy, before the process goes.
          std::_Exit(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD) ? 3 : 4);
        });
        cobexit(0);
      },
      testing::ExitedWithCode(3), "");
  cobtidy();
  EXPECT_EQ(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A module the host loads and unloads itself takes its programs' records along: the program lists
// hold nothing of the unloaded module when tidy walks them.
TEST_F(CancelTest, AModuleTheHostUnloadsTakesItsProgramsAlong) {
  void* h = dlopen(kModule.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto program = reinterpret_cast<int32_t (*)(int32_t*, Text*)>(dlsym(h, "KITENTRY"));
  int32_t calls = 0;
  Text text{};
  EXPECT_EQ(program(&calls, &text), 1);
  EXPECT_EQ(ld_dll_is_registered(h), 1) << "registered at its first program entry";
  dlclose(h);
  EXPECT_EQ(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(cobtidy(), 0);
}

}  // namespace
