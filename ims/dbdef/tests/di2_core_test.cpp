// ZKIMSDI2's logic against a fake operations table, where the lock switch can change while a call
// runs: it is read once per call, so a switch changed by the time the handling or DBX42STO
// returns neither leaves the lock held nor releases one never taken.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbdef/di2.h"

namespace {

// Shared state behind the fake callbacks. The blocks handed out by ZKIMSCB_ALLOC are owned here,
// so their addresses stay valid from one request to the next until the fixture is destroyed.
struct Fake {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  bool refuse_segments = false;
  const char* flip_at = "";  // the callee after whose call the switch takes switch_after
  unsigned char switch_after = 0;
  const char* cache_size = "0050";
  int records = 1;  // of DBD ALPHA, the only one ZKIMSDI3 holds
  int nexts = 0;    // ZKIMSDI3's GN calls since the last STN<
  std::vector<std::string> calls;
};
Fake* g_fake;

// Record n of DBD ALPHA.
std::string record(int n) {
  // Nine bytes hold "S", seven digits and the terminator. The zero padding makes key order follow
  // n: record 251 has segment "S0000251", after "S0000250".
  char segment[9];
  std::snprintf(segment, sizeof segment, "S%07d", n);
  std::string r(di2::kRecordSize, '\0');
  r.replace(0, 8, "ALPHA   ");
  r.replace(8, 8, segment);
  r[16] = 2;
  return r;
}

// The callee's name is read from its cell: the length in byte 9, the text from byte 10. Every
// callee is reported as found, and one without a branch below is just recorded and answers 0.
int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  Fake& f = *g_fake;
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  if (found) *found = true;
  if (name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, f.geti);
    return 0;
  }
  // ZKIMSCB_GETI has returned before this point, so looking up the blocks leaves no trace in calls
  // and cannot upset a check that the list is empty.
  f.calls.push_back(name);
  int32_t rc = 0;
  if (name == "ZKIMSCB_ALLOC") {
    // Only segment blocks can be refused; every other allocation still succeeds, so the failure
    // strikes while a DBD is being given room in the cache.
    if (args[2].value == di2::kSegmentId && f.refuse_segments) {
      rc = 8;
    } else {
      uint32_t size;
      std::memcpy(&size, args[1].address, 4);
      // The new bytes are left unset, so a test that expects zeros in unused slots cannot owe them
      // to this allocation.
      f.blocks.emplace_back(new unsigned char[size]);
      imsfake::put(args[0].address, f.blocks.back().get());
    }
  } else if (name == "DBX42SYS") {
    auto* state = static_cast<unsigned char*>(args[1].address);
    std::memcpy(state + di2::kStateCacheSize, f.cache_size, 4);
    std::memcpy(state + di2::kStateRunMode, "BTCH", 4);
  } else if (name == "ZKIMSDI3") {
    const auto* function = static_cast<const char*>(args[0].address);
    auto* status = static_cast<char*>(args[1].address);
    auto* area = static_cast<unsigned char*>(args[2].address);
    std::memcpy(status, "00", 2);
    if (std::memcmp(function, "STN<", 4) == 0) {
      f.nexts = 0;
      if (std::memcmp(area, "ALPHA   ", 8) != 0) std::memcpy(status, "23", 2);
    } else if (std::memcmp(function, "GN  ", 4) == 0 && f.nexts < f.records) {
      // The count goes up before the record is built, so the first GN after STN< gives record 1.
      // With records at 1, the second GN answers "10" and leaves the area as it was.
      const std::string r = record(++f.nexts);
      std::memcpy(area, r.data(), r.size());
    } else if (std::memcmp(function, "GN  ", 4) == 0) {
      std::memcpy(status, "10", 2);
    }
  }
  // The switch changes after the callee has done its work but before control returns, so logic
  // that read it again from here on would see the new value.
  if (name == f.flip_at) f.region[imscb::kRegionLockSwitch] = f.switch_after;
  return rc;
}

int32_t fake_call_address(void*, const void*, const ImsArg*, int) { return 0; }
// The callback must not return, so it throws the number and an unexpected error ends the test as a
// failure.
[[noreturn]] void fake_error(void*, int number) { throw number; }
int fake_count(void*) { return 3; }

struct SwitchCase {
  const char* name;
  unsigned char before;
  const char* flip_at;
  unsigned char after;
  bool fatal;  // the call ends in a fatal report outside the mode "USER"
  std::vector<std::string> locks;
};

void PrintTo(const SwitchCase& k, std::ostream* os) { *os << k.name; }

class Di2Core : public testing::Test {
 protected:
  void SetUp() override {
    // The callbacks are plain functions that ignore their context argument, so they reach the
    // current test's state through this pointer.
    g_fake = &fake;
    imsfake::fresh_blocks(fake.geti, fake.region, fake.work);
  }
  void TearDown() override { g_fake = nullptr; }

  std::string request(const char* function, const std::string& text = "") {
    std::memset(area, ' ', sizeof area);
    std::memcpy(area, text.data(), text.size());
    std::memcpy(this->function, function, 4);
    char status[2] = {'?', '?'};
    di2::di2_request(*data, ops, names, this->function, reinterpret_cast<unsigned char*>(status),
                     area);
    return {status, 2};
  }
  // Reduces the recorded calls to lock, unlock and stop in their original order, which shows
  // whether DBX42STO ran inside or outside a locked stretch.
  std::vector<std::string> locks() const {
    std::vector<std::string> out;
    for (const std::string& c : fake.calls) {
      if (c == "ZKIMSCB_THREAD_LOCK") out.push_back("lock");
      if (c == "ZKIMSCB_THREAD_UNLOCK") out.push_back("unlock");
      if (c == "DBX42STO") out.push_back("stop");
    }
    return out;
  }

  Fake fake;
  const ImsOps ops{nullptr, fake_call, fake_call_address, fake_error, fake_count,
                   nullptr, nullptr,   nullptr,           imsfake::put, imsfake::get, nullptr};
  ImsNames names{"ZKIMSDI3", "DBX42CAN", "DBX42SYS", "ZKIMSWTO", "ZKIMSWND", "DBX42STO"};
  std::unique_ptr<di2::Di2Data> data = std::make_unique<di2::Di2Data>();
  unsigned char function[6] = {};
  unsigned char area[256] = {};
};

class Di2SwitchTest : public Di2Core, public testing::WithParamInterface<SwitchCase> {};

TEST_P(Di2SwitchTest, TheLockSwitchIsReadOncePerCall) {
  const SwitchCase& k = GetParam();
  ASSERT_EQ(request("OPEN"), "00");
  // The refusal and the switch change are set up after OPEN and the call list is cleared, so only
  // STN< is affected and measured.
  fake.refuse_segments = k.fatal;
  fake.region[imscb::kRegionLockSwitch] = k.before;
  fake.flip_at = k.flip_at;
  fake.switch_after = k.after;
  fake.calls.clear();
  EXPECT_EQ(request("STN<", "ALPHA"), k.fatal ? "86" : "00");
  EXPECT_EQ(locks(), k.locks);
}

// In the third case the switch is already 0 when DBX42STO returns, yet a second lock and unlock
// pair must follow, because the value read at entry still governs. The fourth is the reverse: the
// switch turns 1 in the window, and no lock may appear around the stop.
INSTANTIATE_TEST_SUITE_P(
    Switches, Di2SwitchTest,
    testing::Values(
        SwitchCase{"on, off during the load", 1, "ZKIMSDI3", 0, false, {"lock", "unlock"}},
        SwitchCase{"off, on during the load", 0, "ZKIMSDI3", 1, false, {}},
        SwitchCase{"on, off during the stop", 1, "DBX42STO", 0, true,
                   {"lock", "unlock", "stop", "lock", "unlock"}},
        SwitchCase{"off, on in the window", 0, "ZKIMSWND", 1, true, {"stop"}}),
    [](const testing::TestParamInfo<SwitchCase>& i) {
      std::string n = i.param.name;
      // Test names in GoogleTest may hold only letters, digits and underscores, so "on, off during
      // the load" becomes "on__off_during_the_load".
      for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

// Records run on from slot 250 of one segment into slot 1 of the next, for a load, a GU and the
// GN calls after them.
TEST_F(Di2Core, ADbdRunsAcrossTwoSegments) {
  fake.cache_size = "0100";  // two segments
  // 300 records fill the 250 slots of the first segment and slots 1 to 50 of the second.
  fake.records = 300;
  ASSERT_EQ(request("OPEN"), "00");
  ASSERT_EQ(request("STN<", "ALPHA"), "00");
  fake.calls.clear();
  for (int n = 1; n <= 300; ++n) {
    ASSERT_EQ(request("GN  "), "00") << n;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(area), di2::kRecordSize), record(n)) << n;
  }
  // GN does not stop at the last record: the 200 unused slots of the second segment each answer
  // "00" with a zero record, and "10" comes only after 500 calls. As request blanks the area
  // first, the zeros must come from the call.
  for (int slot = 51; slot <= 250; ++slot) {
    ASSERT_EQ(request("GN  "), "00") << slot;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(area), di2::kRecordSize),
              std::string(di2::kRecordSize, '\0'));
  }
  EXPECT_EQ(request("GN  "), "10");
  EXPECT_EQ(request("GU  ", record(251).substr(0, di2::kKeyLength)), "00");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), di2::kRecordSize), record(251));
  EXPECT_EQ(request("GN  "), "00");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), di2::kRecordSize), record(252));
  // Record 250 sits in the last slot of the first segment, so the GN after this GU has to cross
  // into the second.
  EXPECT_EQ(request("GU  ", record(250).substr(0, di2::kKeyLength)), "00");
  EXPECT_EQ(request("GN  "), "00");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), di2::kRecordSize), record(251));
  EXPECT_TRUE(fake.calls.empty());  // all from the cache
}

}  // namespace
