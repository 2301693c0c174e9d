// ZKIMSNIO's frame against a fake operations table: the lock switch is read once per call, so a
// switch changed while the function runs neither leaves the lock held nor releases one never
// taken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/dbdef/imsnio.h"

namespace {

// 4-byte address fields hold an index into this table (0: null).
std::vector<void*> g_addresses;

bool fake_put(void* field, const void* p) {
  uint32_t index = 0;
  if (p) {
    g_addresses.push_back(const_cast<void*>(p));
    index = static_cast<uint32_t>(g_addresses.size());
  }
  std::memcpy(field, &index, 4);
  return true;
}

void* fake_get(const void* field) {
  uint32_t index;
  std::memcpy(&index, field, 4);
  return index && index <= g_addresses.size() ? g_addresses[index - 1] : nullptr;
}

struct Fake {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  unsigned char switch_during = 0;  // the lock switch once the first setting is asked
  std::vector<std::string> calls;
};
Fake* g_fake;

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  Fake& f = *g_fake;
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  f.calls.push_back(name);
  if (found) *found = true;
  if (name == "ZKIMSCB_GETI") {
    fake_put(args[0].address, f.geti);
  } else if (name == "DBX42SET") {
    std::memset(args[1].address, ' ', 16);
    f.region[imscb::kRegionLockSwitch] = f.switch_during;
  } else if (name == "ZKIMSIOM") {
    std::memcpy(static_cast<unsigned char*>(args[0].address) + 7, "35", 2);
  }
  return 0;
}

int32_t fake_call_address(void*, const void*, const ImsArg*, int) { return 0; }
[[noreturn]] void fake_error(void*, int number) { throw number; }
int fake_count(void*) { return 3; }
void fake_clock(void*, char* date, char* time) {
  std::memcpy(date, "261213", 6);
  std::memcpy(time, "14302255", 8);
}

struct SwitchCase {
  unsigned char before, during;
  int locks;
};

class NioFrameTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(NioFrameTest, TheLockSwitchIsReadOncePerCall) {
  const SwitchCase& s = GetParam();
  Fake fake;
  g_fake = &fake;
  g_addresses.clear();
  fake_put(fake.geti + imscb::kGetiRegion, fake.region);
  fake_put(fake.geti + imscb::kGetiWork, fake.work);
  fake.region[imscb::kRegionLockSwitch] = s.before;
  fake.switch_during = s.during;
  const ImsOps ops{nullptr, fake_call, fake_call_address, fake_error, fake_count,
                   nullptr, nullptr,   nullptr,           fake_put,   fake_get};
  ImsNames names{"DBX42SET", "ZKIMSIOM"};
  const NioEnv env{ops, names, fake_clock};
  auto* w = new NioWork{};
  unsigned char status[2], area[256] = {};
  nio_request(*w, env, reinterpret_cast<const unsigned char*>("OPEN"), status, area);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status), 2), "35");
  int locks = 0, unlocks = 0;
  for (const std::string& c : fake.calls) {
    locks += c == "ZKIMSCB_THREAD_LOCK";
    unlocks += c == "ZKIMSCB_THREAD_UNLOCK";
  }
  EXPECT_EQ(locks, s.locks);
  EXPECT_EQ(unlocks, s.locks);
  if (s.locks) {
    EXPECT_EQ(fake.calls[1], "ZKIMSCB_THREAD_LOCK");
    EXPECT_EQ(fake.calls.back(), "ZKIMSCB_THREAD_UNLOCK");
  }
  delete w;
  g_fake = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Switches, NioFrameTest,
                         testing::Values(SwitchCase{1, 0, 1}, SwitchCase{0, 1, 0},
                                         SwitchCase{1, 1, 1}, SwitchCase{0, 0, 0}));

}  // namespace
