// A DBD whose load ZKIMSDI3 ends with a file error, through the scriptable fake file handler
// (its directory first on COBPATH): one operator line names the DBD, the entry sends the DBD to
// ZKIMSDI3 from then on, and the call is passed on. A process of its own, since the handler, once
// loaded, keeps its script for the process.
#include <dlfcn.h>

#include "di2fixture.h"
#include "modules/kitfh.h"

using namespace di2test;

namespace {

class Di2Fh : public Di2Test {};

TEST_F(Di2Fh, ALoadEndedByAFileErrorIsReportedAndPassedOn) {
  setting(1, "L01/");
  ASSERT_EQ(open("0050"), "00");
  void* fh = dlopen(ZK_KIT_FH_DIR "/zKFH.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fh, nullptr);
  KitFhControl* control = reinterpret_cast<KitFhControlProc>(dlsym(fh, "kitfh_control"))();
  ASSERT_EQ(control->count, 1);  // the open of library 1
  control->answers = 2;
  control->script[1].kind = KitFhAnswer::kStatus;  // the start of the load
  std::memcpy(control->script[1].status, "30", 2);
  work()[imscb::kWorkWtoRequest + 11] = 80;
  zk_record_clear();
  di2_with("GU  ", "CUSTDB");
  const auto lines = wto();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::vector<std::string>{pad("DBDGEN CACHE LOAD FAILED FOR:CUSTDB  - I/O ERROR", 64)});
  const std::string header = item(calls_of("ZKIMSWTO")[0], 0);
  EXPECT_EQ(header[8] | header[9], 1);
  EXPECT_EQ(static_cast<unsigned char>(header[11]), 0x40);
  EXPECT_EQ(di2test::Di2Test::entry_status("CUSTDB"), "86");
  // The load's start, then the GU passed on: a keyed read.
  ASSERT_EQ(control->count, 3);
  EXPECT_EQ(control->calls[1].opcode[1], 0xEB);
  EXPECT_EQ(control->calls[2].opcode[1], 0xF6);
  EXPECT_EQ(di3_calls(), 2u);
  dlclose(fh);
}

}  // namespace
