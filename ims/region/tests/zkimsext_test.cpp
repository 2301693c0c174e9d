// ZKIMSEXT through the run time: the registration of ZKIMSEX2 as an exit procedure, read back
// through CBL_EXIT_PROC, the trace hooks, and the clean-up at run-unit end, seen in a child that
// ends its run unit while an exit procedure of the test's own, run after ZKIMSEX2, prints the log.
#include <string>

#include "cobcall.h"
#include "cobexit.h"
#include "ims/region/tests/sessionfix.h"

namespace {

using sessionfix::SessionTest;

// The priority ZKIMSEX2 is installed with, or -1 when it is not installed.
int installed_priority() {
  CblExitProcBlock b{reinterpret_cast<cbl_exit_proc_t>(zK_eloc("ZKIMSEX2", 8)), 0};
  const uint8_t query = 2;
  return CBL_EXIT_PROC(&query, &b) == 0 ? b.priority : -1;
}

class ExtTest : public SessionTest {
 protected:
  static int32_t ext() { return call("ZKIMSEXT", {}); }
  static int32_t exr() { return call("ZKIMSEXR", {}); }

  // An exit procedure that runs after ZKIMSEX2 (a higher number runs later): prints the log.
  static int print_log(void*, uint32_t) {
    std::fprintf(stderr, "LOG[%s]\n", log_line().c_str());
    return 0;
  }

  // Installs the exit in a KDXA region with the modules it cancels loaded, puts code_at_end in
  // the region code, and ends the run unit with print_log installed.
  static void end_run_unit(uint8_t code_at_end) {
    region()[24] = 5;
    for (const char* name : {"ZKIMSSYS", "DBX42SYS", "ZKEXEC", "DBX42CAN", "ZKIMSJCL"}) {
      call(name, {});
    }
    ext();
    region()[24] = code_at_end;
    CblExitProcBlock mine{print_log, 121};
    const uint8_t install = 3;
    CBL_EXIT_PROC(&install, &mine);
    zk_record_clear();
    cobexit(0);
  }
};

TEST_F(ExtTest, InstallsOnceOutsideDbcAndMprRegions) {
  struct Case {
    uint8_t code;
    int priority;  // after ZKIMSEXT (twice)
  } cases[] = {{1, -1}, {2, -1}, {0, 120}, {5, 120}, {3, 120}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "region code " << int(k.code));
    region()[24] = k.code;
    ext();
    ext();
    EXPECT_EQ(installed_priority(), k.priority);
    if (k.priority > 0) {
      EXPECT_EQ(exr(), 0);
      EXPECT_EQ(installed_priority(), -1) << "two installs leave one registration";
    }
    EXPECT_EQ(exr(), 4);
  }
}

TEST_F(ExtTest, TracesEachEntryWithItsNumber) {
  region()[24] = 5;
  trace_on(0x10);
  ims_script("IMSHOOK", "AFTER", 0);  // the install's exit hook
  ims_script("IMSHOOK", "AFTER", 0);  // the first removal's
  ims_script("IMSHOOK", "AFTER", 9);  // the second removal's
  ext();
  EXPECT_EQ(exr(), 0);
  EXPECT_EQ(exr(), 9) << "the exit hook's answer is the return code";
  const auto hooks = log_of([](const std::string& d) { return d.rfind("IMSHOOK", 0) == 0; });
  EXPECT_EQ(hooks, (std::vector<std::string>{"IMSHOOK:BEFORE:C6 66 00", "IMSHOOK:AFTER:C6 66 FF",
                                             "IMSHOOK:BEFORE:C6 6E 00", "IMSHOOK:AFTER:C6 6E FF",
                                             "IMSHOOK:BEFORE:C6 6E 00", "IMSHOOK:AFTER:C6 6E FF"}));
  const auto after = calls_of("IMSHOOK");
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(sessionfix::hex(item(after[5], 2)), "00 00 00 04 00 00 00 00")
      << "the exit event carries return code 4";
  trace_off();
}

TEST_F(ExtTest, RunUnitEndCleansUpInOrder) {
  const std::string cancels =
      "DBX42CAN:EXIT CANCEL:ZKIMSSYS CANCEL:DBX42SYS CANCEL:ZKEXEC CANCEL:DBX42CAN "
      "CANCEL:ZKIMSJCL";
  // No exit hook: the blocks that hold the hooks are gone.
  EXPECT_EXIT(
      {
        trace_on(0x10);
        end_run_unit(5);
      },
      testing::ExitedWithCode(0),
      "LOG\\[ZKIMSCB_GETI: IMSHOOK:BEFORE:C6 6D 00 " + cancels +
          " ZKIMSCB_FREE_ALL:REGION ZKIMSCB_FREE_ALL:GETI ZKIMSCB_FREE_ALL:WORK "
          "ZKIMSCB_TERM: CANCEL:ZKIMSCB\\]");
  EXPECT_EXIT(end_run_unit(1), testing::ExitedWithCode(0), "LOG\\[ZKIMSCB_GETI: " + cancels + "\\]")
      << "a DBC region keeps its control blocks";
}

}  // namespace
