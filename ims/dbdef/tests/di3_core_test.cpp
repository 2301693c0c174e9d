// DBDDATF2's frame against a fake operations table, where the module's own state can be read:
// a call the retrieval gate refuses leaves F2-START-PENDING as the call before set it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbdef/di3.h"

namespace {

// Runs di3::f2_request directly on a Di3Work that the test owns, so a case can set and read
// f2_start_pending between calls. The operations table holds plain functions, so the record of
// calls is reached through this global pointer; SetUp aims it at the fixture's vector and TearDown
// clears it. f2 sends one function code through and returns the two status bytes.
std::vector<std::string>* g_calls;

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool* found) {
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  if (found) *found = true;
  std::string entry = name;
  // The first argument joins the entry as 8 characters, blanks included, so a case can tell which
  // program was cancelled, as in "DBX42CAN OPENF2  ".
  if (name == "DBX42CAN" && count > 0) entry += " " + std::string(static_cast<const char*>(args[0].address), 8);
  g_calls->push_back(entry);
  return 0;
}
int32_t fake_call_address(void*, const void*, const ImsArg*, int) { return 0; }
[[noreturn]] void fake_error(void*, int number) { throw number; }
int fake_count(void*) { return 3; }

class Di3Core : public testing::Test {
 protected:
  void SetUp() override { g_calls = &calls; }
  void TearDown() override { g_calls = nullptr; }

  std::string f2(const char* function) {
    std::memcpy(fn, function, 4);
    unsigned char status[2] = {'?', '?'};
    di3::f2_request(*w, ops, names, fn, status, area);
    return std::string(reinterpret_cast<char*>(status), 2);
  }

  std::vector<std::string> calls;
  const ImsOps ops{nullptr, fake_call, fake_call_address, fake_error, fake_count,
                   nullptr, nullptr,   nullptr,           imsfake::put,   imsfake::get,  nullptr};
  ImsNames names{"DBX42SET", "ZKIMSIOM", "DBX42CAN"};
  std::unique_ptr<di3::Di3Work> w = std::make_unique<di3::Di3Work>();
  unsigned char fn[4] = {};
  unsigned char area[256] = {};
};

TEST_F(Di3Core, ARefusedGateLeavesStartPendingAlone) {
  ASSERT_EQ(f2("?OPN"), "  ");  // sets the load-time values
  for (const char pending : {'Y', 'N'}) {
    for (const char* function : {"GU  ", "STN<"}) {
      SCOPED_TRACE(std::string(function) + pending);
      // Both values are tried, because a refused call that wrote a fixed value would still pass
      // for one of them.
      w->f2_start_pending = pending;
      calls.clear();
      EXPECT_EQ(f2(function), "41");
      EXPECT_EQ(w->f2_start_pending, pending);
      EXPECT_EQ(calls, (std::vector<std::string>{"ZKIMSCB_THREAD_LOCK", "DBX42CAN OPENF2  ",
                                                 "ZKIMSCB_THREAD_UNLOCK"}));
    }
  }
  // A call that reaches the dispatch sets it.
  w->f2_start_pending = 'Y';
  // Starting from 'Y' makes the 'N' below the work of this call.
  EXPECT_EQ(f2("?OPN"), "  ");
  EXPECT_EQ(w->f2_start_pending, 'N');
}

}  // namespace
