// Tests of intermediate-code files and the executor binding with the fake executor "cobicxm":
// a program that exists only as an ".int" file is loaded by the executor in the search of its
// first CALL, later ones go to the executor's loader, and the executor's entries are forwarded;
// without the executor the CALL is error 164 and the database query answers 173.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cobkrnm.h"
#include "outside_fakes.h"
#include "rts/core/rtinit.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"

namespace {

namespace fs = std::filesystem;

class IntermediateCodeTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern = (fs::temp_directory_path() / "zkint_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write("ZKINTA.int", "VS COBOL");
    write("ZKINTB.int", "Veltrani");
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("COBPATH");
    fs::remove_all(dir_);
  }
  void write(const char* name, const char* header) {
    std::ofstream(dir_ / name, std::ios::binary) << header << std::string(56, '\0');
  }
  // The run time along COBPATH: the files' directory, and the executor's when asked for.
  void start(bool with_executor) {
    std::string path = dir_.string();
    if (with_executor) path += std::string(":") + ZK_KIT_DIR;
    setenv("COBPATH", path.c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
  }
  static int32_t call(const char* name) { return xe_call_by_name(nullptr, name, 0, nullptr); }
  fs::path dir_;
};

TEST_F(IntermediateCodeTest, TheExecutorLoadsIntermediateFilesFoundInTheSearch) {
  FakeRecorder* executor = fake_recorder(ZK_KIT_DIR, "cobicxm");
  ASSERT_NE(executor, nullptr) << dlerror();
  start(true);
  // Bound and handed the file in the search of the first CALL.
  EXPECT_EQ(call("ZKINTA"), kIcxmProgramAnswer);
  ASSERT_EQ(executor->loads, 1);
  EXPECT_EQ(fs::path(executor->loaded[0]).filename(), "ZKINTA.int");
  // The next file goes to the executor's loader.
  EXPECT_EQ(call("ZKINTB"), kIcxmProgramAnswer);
  ASSERT_EQ(executor->loads, 2);
  EXPECT_EQ(fs::path(executor->loaded[1]).filename(), "ZKINTB.int");
  EXPECT_EQ(executor->program_runs, 2);
}

TEST_F(IntermediateCodeTest, TheExecutorsEntriesAreForwardedWithTheirArguments) {
  FakeRecorder* executor = fake_recorder(ZK_KIT_DIR, "cobicxm");
  ASSERT_NE(executor, nullptr) << dlerror();
  start(true);
  using Resolve = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
  auto drt = reinterpret_cast<Resolve>(xe_int_drt_callback);
  ASSERT_NE(drt, nullptr);
  struct Case {
    const char* name;
    intptr_t answer;
    int words;
  };
  const Case cases[] = {
      {"zK_xe_onecycle", zK_xe_onecycle(11, 12), 2},
      {"cob_db_runquery", cob_db_runquery(11, 12, 13, 14, 15, 16, 17, 18), 8},
      {"zKt_xe_int_drt_resolve", drt(11, 12, 13, 14, 15, 16), 6},
  };
  ASSERT_EQ(executor->count, 3);
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(executor->calls[i].name, c.name);
    EXPECT_EQ(c.answer & 0xFFFFFFFF, fake_answer(c.name) & 0xFFFFFFFF);
    for (int w = 0; w < c.words; ++w) EXPECT_EQ(executor->calls[i].args[w], 11 + w);
  }
}

// Tidy unloads the executor with the other modules: a run time started again binds it afresh
// and loads with it, never through what the first run bound.
TEST_F(IntermediateCodeTest, ARunTimeStartedAgainBindsTheExecutorAfresh) {
  using Resolve = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    start(true);
    auto drt = reinterpret_cast<Resolve>(xe_int_drt_callback);
    ASSERT_NE(drt, nullptr);
    EXPECT_EQ(drt(1, 2, 3, 4, 5, 6) & 0xFFFFFFFF, fake_answer("zKt_xe_int_drt_resolve"));
    EXPECT_EQ(zK_xe_onecycle(1, 2) & 0xFFFFFFFF, fake_answer("zK_xe_onecycle"));
    EXPECT_EQ(call(round ? "ZKINTB" : "ZKINTA"), kIcxmProgramAnswer);
    EXPECT_EQ(cobtidy(), 0);
  }
}

TEST_F(IntermediateCodeTest, WithoutTheExecutorTheCallIs164AndTheQueryAnswers173) {
  start(false);
  EXPECT_EXIT(call("ZKINTA"), testing::ExitedWithCode(32), "164");
  EXPECT_EXIT(std::exit(cob_db_runquery(1, 2, 3, 4, 5, 6, 7, 8) == 173 ? 7 : 1),
              testing::ExitedWithCode(7), "");
}

}  // namespace
