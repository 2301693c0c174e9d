// ZKIMSNIO's logic against a fake operations table, where the module's own state can be read:
// the lock switch read once per call (so a switch changed while the function runs neither leaves
// the lock held nor releases one never taken), and the library states the opens and the search
// leave and meet.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbdef/imsnio.h"

namespace {

// Feeds nio_request from maps instead of real programs and records what it calls, in order. A case
// fills settings and files, request sends one function through the shared area and returns the
// status, and states shows the library table as one character per entry. fake_call finds this
// object through g_fake, so SetUp must set that before the first request. The blocks held here let
// a case change the lock switch in the middle of a call.
struct Fake {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  unsigned char switch_during = 0;              // the lock switch once a setting is asked
  std::map<std::string, std::string> settings;  // IMSLIBnn: the answer
  std::map<std::string, std::string> files;     // file name: the status of its open
  std::vector<std::string> calls;
};
Fake* g_fake;

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  Fake& f = *g_fake;
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  if (found) *found = true;
  // Answered ahead of the recording, so the expected lists of calls need not name this request.
  if (name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, f.geti);
    return 0;
  }
  f.calls.push_back(name);
  if (name == "DBX42SET") {
    const std::string key(static_cast<const char*>(args[0].address), 8);
    f.calls.back() += " " + key;
    // Cut or padded to the 16 bytes copied below: "A/" becomes "A/" and 14 blanks, and a key
    // without a setting answers 16 blanks.
    const std::string answer = (f.settings[key] + std::string(16, ' ')).substr(0, 16);
    std::memcpy(args[1].address, answer.data(), 16);
    // Changes the switch after the call has begun, so a second read at the end would decide the
    // unlock differently from the lock.
    f.region[imscb::kRegionLockSwitch] = f.switch_during;
  } else if (name == "ZKIMSIOM") {
    auto* fcd = static_cast<unsigned char*>(args[1].address);
    std::string file(static_cast<const char*>(imsfake::get(fcd + 60)), kNioNameSize);
    // Drops the blank padding so that the name matches the map's keys; a name of blanks alone
    // becomes empty, since npos + 1 is 0.
    file.erase(file.find_last_not_of(' ') + 1);
    f.calls.back() += " " + file;
    const auto it = f.files.find(file);
    const std::string status = it == f.files.end() ? "35" : it->second;
    std::memcpy(static_cast<unsigned char*>(args[0].address) + 7, status.data(), 2);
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

class NioCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    imsfake::fresh_blocks(fake.geti, fake.region, fake.work);
  }
  void TearDown() override { g_fake = nullptr; }

  std::string request(const char* function, const std::string& in = "") {
    std::memcpy(area, in.data(), in.size());
    unsigned char status[2];
    nio_request(*w, env, reinterpret_cast<const unsigned char*>(function), status, area);
    return std::string(reinterpret_cast<char*>(status), 2);
  }
  std::string states() const {
    std::string s;
    for (const NioEntry& e : w->table) s += e.state ? static_cast<char>(e.state) : '.';
    return s;
  }

  Fake fake;
  const ImsOps ops{nullptr, fake_call, fake_call_address, fake_error, fake_count,
                   nullptr, nullptr,   nullptr,           imsfake::put,   imsfake::get,  nullptr};
  ImsNames names{"DBX42SET", "ZKIMSIOM"};
  const NioEnv env{ops, names, fake_clock};
  std::unique_ptr<NioWork> w = std::make_unique<NioWork>();
  unsigned char area[1024] = {};
};

struct SwitchCase {
  unsigned char before, during;
  int locks;
};

class NioSwitchTest : public NioCoreTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(NioSwitchTest, TheLockSwitchIsReadOncePerCall) {
  const SwitchCase& s = GetParam();
  fake.region[imscb::kRegionLockSwitch] = s.before;
  fake.switch_during = s.during;
  // No library has a setting here, so the call asks for settings, which changes the switch, and
  // ends with "35"; a lock taken must be given back on this failing path too.
  EXPECT_EQ(request("OPEN"), "35");
  int locks = 0, unlocks = 0;
  for (const std::string& c : fake.calls) {
    locks += c == "ZKIMSCB_THREAD_LOCK";
    unlocks += c == "ZKIMSCB_THREAD_UNLOCK";
  }
  EXPECT_EQ(locks, s.locks);
  EXPECT_EQ(unlocks, s.locks);
  if (s.locks) {
    EXPECT_EQ(fake.calls.front(), "ZKIMSCB_THREAD_LOCK");
    EXPECT_EQ(fake.calls.back(), "ZKIMSCB_THREAD_UNLOCK");
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, NioSwitchTest,
                         testing::Values(SwitchCase{1, 0, 1}, SwitchCase{0, 1, 0},
                                         SwitchCase{1, 1, 1}, SwitchCase{0, 0, 0}));

TEST_F(NioCoreTest, OpenLeavesTheLibrariesAfterTheFirstFileUntried) {
  fake.settings["IMSLIB01"] = "A/";
  fake.settings["IMSLIB03"] = "C/";
  fake.files["C/IMSGEN2.DAT"] = "00";
  EXPECT_EQ(request("OPEN"), "00");
  EXPECT_EQ(w->module_state, 'H');
  // Library 1 has a setting but its file answers "35", library 2 has no setting, and both end as
  // X; library 3 opens, and the entries behind it stay zero.
  EXPECT_EQ(states(), "XXY......................");
  EXPECT_EQ(w->current_library, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fake.work) + 0x80, 2), "03");
}

TEST_F(NioCoreTest, ASingleLibraryWithoutSettingLeavesEntryOneFailed) {
  // The requested number comes back in binary as the second status byte, while the failure is
  // noted in the first table entry, not the third.
  EXPECT_EQ(request("OAIO", "03"), "I\x03");
  EXPECT_EQ(states(), "E........................");
  EXPECT_EQ(w->module_state, ' ');
  EXPECT_EQ(fake.calls, std::vector<std::string>{"DBX42SET IMSLIB03"});
}

// Library 1 absent and library 2 failed, a state that the opens of one run do not make (OPEN
// would have ended at library 2): the search stops at the failed library.
TEST_F(NioCoreTest, TheSearchStopsAtAFailedLibrary) {
  fake.settings["IMSLIB03"] = "C/";
  fake.files["C/IMSGEN2.DAT"] = "00";
  ASSERT_EQ(request("XXXX"), "86");
  w->module_state = 'H';
  w->table[0].state = 'X';
  w->table[1].state = 'E';
  std::memset(area, '.', sizeof area);
  // The 9 characters fill area[0] to area[8], so a '.' still in area[9] shows that nothing was
  // written behind the key.
  EXPECT_EQ(request("GU  ", "1KEY     "), "I\x04");
  EXPECT_EQ(area[9], '.');
  EXPECT_EQ(w->current_library, 0);
  EXPECT_EQ(states(), "XE.......................");
  // Covers both requests, as the list is not cleared between them: library 3 would open, but its
  // file is not even asked for.
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
