// The IMS test kit: the control-block manager's blocks and faults, the system module's bounded
// answers, the window and operator-message stand-ins' widths, and a search path without a
// stand-in.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "cobgen.h"
#include "imsfixture.h"

namespace {

using imstest::ImsTest;

void* by_value(uintptr_t v) { return reinterpret_cast<void*>(v); }

uint32_t native32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST_F(ImsTest, GetiGivesEachThreadItsOwnBlockOnEveryCall) {
  unsigned char* mine = geti();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(geti(), mine);
  unsigned char* theirs[2] = {};
  std::thread other([&] {
    theirs[0] = geti();
    theirs[1] = geti();
  });
  other.join();
  EXPECT_NE(theirs[0], nullptr);
  EXPECT_NE(theirs[0], mine);
  EXPECT_EQ(theirs[1], theirs[0]);
  // Both threads' blocks name the one region block and each its own work block.
  EXPECT_EQ(native32(theirs[0] + 84), native32(mine + 84));
  EXPECT_NE(native32(theirs[0] + 88), native32(mine + 88));
}

// TERM frees every thread's blocks: a thread's next start and GETI make it new ones, which the
// thread then keeps.
TEST_F(ImsTest, AfterTermGetiMakesTheThreadNewBlocks) {
  unsigned char* before = geti();
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(call("ZKIMSCB_TERM", {}), 0);
  EXPECT_FALSE(ow_low_owns(before, 201)) << "freed";
  ASSERT_EQ(call("ZKIMSCB", {}), 0);
  unsigned char* after = geti();
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(ow_low_owns(after, 201));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after + 132), 8), "ZKUSER  ");
  EXPECT_EQ(geti(), after);
}

TEST_F(ImsTest, BlocksACallerKeepsAreAnsweredOnEveryThreadAndFreedByChain) {
  auto* region = static_cast<unsigned char*>(ow_low_alloc(672));
  auto* work = static_cast<unsigned char*>(ow_low_alloc(1792));
  auto* g = static_cast<unsigned char*>(ow_low_alloc(201));
  ASSERT_TRUE(region && work && g);
  std::memset(g, 0xEE, 201);
  ASSERT_EQ(call("ZKIMSCB_InitGCB", {region}), 0);
  ASSERT_EQ(call("ZKIMSCB_InitLCB", {work}), 0);
  ASSERT_EQ(call("ZKIMSCB_InitICB", {g, work, region}), 0);
  EXPECT_EQ(native32(g + 84), native32(reinterpret_cast<unsigned char*>(&region)));
  EXPECT_EQ(g[0], 0) << "initialised";
  unsigned char* other = nullptr;
  std::thread([&] { other = geti(); }).join();
  EXPECT_EQ(other, g);
  ASSERT_EQ(call("ZKIMSCB", {}), 0);
  EXPECT_EQ(geti(), g) << "a second start keeps the caller's blocks";
  // One block on the work block's chain, one on IMSCB-GETI-BLOCK's.
  const uint32_t size = 16;
  std::memcpy(g + 128, &size, 4);
  ASSERT_EQ(call("ZKIMSCB_ALLOC", {work + 56, g + 128, by_value(0x474)}), 0);
  ASSERT_EQ(call("ZKIMSCB_ALLOC", {g + 68, g + 128, by_value(0x529)}), 0);
  zk_record_clear();
  for (unsigned char* chain : {region + 8, g + 8, work + 8}) call("ZKIMSCB_FREE_ALL", {chain});
  const auto frees = calls_of("ZKIMSCB_FREE_ALL");
  ASSERT_EQ(frees.size(), 3u);
  EXPECT_EQ(item(frees[0], 1), "REGION");
  EXPECT_EQ(item(frees[0], 2), "");
  EXPECT_EQ(item(frees[1], 1), "GETI");
  EXPECT_EQ(item(frees[1], 2), std::string("\x29\x05", 2)) << "the freed block's id";
  EXPECT_EQ(item(frees[2], 1), "WORK");
  EXPECT_EQ(item(frees[2], 2), std::string("\x74\x04", 2));
  EXPECT_FALSE(ow_low_owns(ow_addr32_get(g + 68), 16)) << "freed";
  ow_low_free(region);
  ow_low_free(work);
  ow_low_free(g);
}

TEST_F(ImsTest, AllocFillsTheAnchorAndLeavesTheSizeCellSetOrFailsAsScripted) {
  unsigned char* g = geti();
  unsigned char* anchor = g + 48;
  unsigned char* size = g + 128;
  const uint32_t wanted = 4616;
  std::memcpy(size, &wanted, 4);
  ASSERT_EQ(call("ZKIMSCB_ALLOC", {anchor, size, by_value(0x424)}), 0);
  auto* block = static_cast<unsigned char*>(ow_addr32_get(anchor));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(ow_low_owns(block, wanted));
  EXPECT_EQ(native32(size), wanted) << "a non-zero size cell marks a new block";
  const auto alloc = calls_of("ZKIMSCB_ALLOC");
  ASSERT_EQ(alloc.size(), 1u);
  EXPECT_EQ(item(alloc[0], 2), std::string("\x24\x04", 2)) << "the block id";

  ims_script("ZKIMSCB_ALLOC", "", 4);
  unsigned char* other = g + 64;
  EXPECT_EQ(call("ZKIMSCB_ALLOC", {other, size, by_value(0x4CE)}), 4);
  EXPECT_EQ(native32(other), 0u) << "a failed ALLOC leaves the anchor alone";
}

TEST_F(ImsTest, FreeOfAnAddressNotHandedOutOrFreedIsALoggedFault) {
  unsigned char* g = geti();
  const uint32_t n = 64;
  std::memcpy(g + 128, &n, 4);
  ASSERT_EQ(call("ZKIMSCB_ALLOC", {g + 20, g + 128, by_value(0x3FC)}), 0);
  ASSERT_EQ(call("ZKIMSCB_FREE", {g + 20}), 0);
  void* foreign = ow_low_alloc(16);
  unsigned char cell[4];
  ow_addr32_put(cell, foreign);
  struct Case {
    const char* what;
    unsigned char* cell;
  } cases[] = {{"already freed", g + 20}, {"never handed out", cell}, {"the GETI block", g + 88}};
  for (const Case& c : cases) {
    zk_record_clear();
    EXPECT_EQ(call("ZKIMSCB_FREE", {c.cell}), 4) << c.what;
    ASSERT_EQ(zk_record_calls(), 1u) << c.what;
    EXPECT_EQ(item(0, 1), "FAULT") << c.what;
  }
  EXPECT_TRUE(ow_low_owns(foreign, 16)) << "nothing of the caller's is freed";
  ow_low_free(foreign);
}

// The thread lock is recursive, recording the depth after each call; another thread's LOCK waits
// until the holder has given it back as often as it took it, and an UNLOCK by a thread that does
// not hold it is a fault.
TEST_F(ImsTest, TheThreadLockIsRecursiveAndMakesOtherThreadsWait) {
  zk_record_clear();
  EXPECT_EQ(call("ZKIMSCB_THREAD_LOCK", {}), 0);
  EXPECT_EQ(call("ZKIMSCB_THREAD_LOCK", {}), 0);
  EXPECT_EQ(call("ZKIMSCB_THREAD_UNLOCK", {}), 0);
  EXPECT_EQ(call("ZKIMSCB_THREAD_LOCK", {}), 0);
  ASSERT_EQ(zk_record_calls(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    const uint32_t depth = k % 2 ? 2 : 1;
    EXPECT_EQ(item(k, 0), std::string(reinterpret_cast<const char*>(&depth), 4)) << k;
  }
  std::atomic<bool> taken{false};
  int32_t foreign_unlock = -1, second_unlock = -1;
  std::thread other([&] {
    foreign_unlock = call("ZKIMSCB_THREAD_UNLOCK", {});
    call("ZKIMSCB_THREAD_LOCK", {});
    taken = true;
    call("ZKIMSCB_THREAD_UNLOCK", {});
    second_unlock = call("ZKIMSCB_THREAD_UNLOCK", {});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken) << "held twice by this thread";
  EXPECT_EQ(call("ZKIMSCB_THREAD_UNLOCK", {}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken) << "still held once";
  EXPECT_EQ(call("ZKIMSCB_THREAD_UNLOCK", {}), 0);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(foreign_unlock, 4) << "not the holder";
  EXPECT_EQ(second_unlock, 4) << "given back already";
  zk_record_clear();
  EXPECT_EQ(call("ZKIMSCB_THREAD_UNLOCK", {}), 4);
  ASSERT_EQ(zk_record_calls(), 1u);
  EXPECT_EQ(item(0, 1), "FAULT");
  EXPECT_EQ(call("ZKIMSCB_THREAD_LOCK", {}), 0) << "free again";
  EXPECT_EQ(call("ZKIMSCB_THREAD_UNLOCK", {}), 0);
}

// Threads taking the lock over and over, twice deep, never hold it at once: a count kept by the
// lock alone loses no step, and no thread is left waiting for a lock nobody holds.
TEST_F(ImsTest, TheThreadLockKeepsManyThreadsApart) {
  ims_script_record("ZKIMSCB_THREAD_LOCK", 0);
  ims_script_record("ZKIMSCB_THREAD_UNLOCK", 0);
  constexpr int kThreads = 4, kRounds = 500;
  long steps = 0;  // guarded by the thread lock only
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        faults += call("ZKIMSCB_THREAD_LOCK", {}) != 0;
        faults += call("ZKIMSCB_THREAD_LOCK", {}) != 0;
        const long seen = steps;
        std::this_thread::yield();
        steps = seen + 1;
        faults += call("ZKIMSCB_THREAD_UNLOCK", {}) != 0;
        faults += call("ZKIMSCB_THREAD_UNLOCK", {}) != 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(steps, long{kThreads} * kRounds);
  EXPECT_EQ(faults, 0);
}

TEST_F(ImsTest, AHookReadBackFromTheRegionBlockRecordsItsEventAndAnswersItsScript) {
  trace_on(0x10);
  unsigned char* r = region();
  EXPECT_EQ(native32(static_cast<unsigned char*>(ow_addr32_get(r + 32)) + 680), 0x10u);
  using Before = int32_t (*)(const uint8_t*);
  using After = int32_t (*)(const uint8_t*, const uint8_t*);
  auto before = reinterpret_cast<Before>(ow_addr32_get(r + 640));
  auto after = reinterpret_cast<After>(ow_addr32_get(r + 644));
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  ims_script("IMSHOOK", "AFTER", 12);
  const uint8_t entry[3] = {0xC6, 0x40, 0x00};
  const uint8_t exit[3] = {0xC6, 0x40, 0xFF};
  const uint8_t result[8] = {0, 0, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(before(entry), 0);
  EXPECT_EQ(after(exit, result), 12) << "the scripted value";
  const auto log = calls_of("IMSHOOK");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(item(log[0], 0), "BEFORE");
  EXPECT_EQ(item(log[0], 1), std::string("\xC6\x40\x00", 3));
  EXPECT_EQ(item(log[1], 2), std::string(reinterpret_cast<const char*>(result), 8));

  ow_low_thunk_free(thunks_[0]);
  thunks_[0] = nullptr;
  EXPECT_EQ(ow_addr32_get(r + 640), nullptr) << "a freed thunk is no address";
}

// Eight words: six travel in registers, two on the stack.
int64_t weigh(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
              int64_t h) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}

// A death test's child runs the fixture's set-up again but never its clean-up: the directory the
// child made goes with the case all the same. The child writes its directory's name into a note
// the test made first (found through the environment it inherits).
TEST(ImsFixture, ADeathTestsChildLeavesNoDirectory) {
  struct Case : ImsTest {
    void TestBody() override {}
    using ImsTest::SetUp;
    using ImsTest::TearDown;
    using ImsTest::work_;
  };
  constexpr const char* kNote = "ZK_IMS_KIT_NOTE";
  if (getenv(kNote) == nullptr) {
    char note[] = "/tmp/zkimsnoteXXXXXX";
    const int fd = mkstemp(note);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv(kNote, note, 1);
  }
  const std::string note = getenv(kNote);
  {
    Case c;
    c.SetUp();
    EXPECT_DEATH(
        {
          std::ofstream(note) << c.work_;
          std::abort();
        },
        "");
    c.TearDown();
  }
  std::string child;
  std::getline(std::ifstream(note), child);
  unsetenv(kNote);
  std::remove(note.c_str());
  ASSERT_FALSE(child.empty());
  EXPECT_FALSE(std::filesystem::exists(child)) << child;
  std::error_code ignored;
  std::filesystem::remove_all(child, ignored);
}

TEST(ImsThunk, PassesEightArguments) {
  void* thunk = ow_low_thunk(reinterpret_cast<void*>(&weigh));
  ASSERT_NE(thunk, nullptr);
  unsigned char field[4];
  ASSERT_TRUE(ow_addr32_put(field, thunk));
  auto through = reinterpret_cast<decltype(&weigh)>(ow_addr32_get(field));
  EXPECT_EQ(through(1, 2, 3, 4, 5, 6, 7, 8), 87654321);
  ow_low_thunk_free(thunk);
}

TEST_F(ImsTest, GetStateWritesNothingPastTheLengthItsCallerGives) {
  unsigned char area[92];
  std::memset(area, 0xEE, sizeof area);
  area[0] = 0;
  area[1] = 63;
  ims_script("DBX42SYS", "GETSTATE", 0);
  ims_script_bytes("DBX42SYS", "GETSTATE", 1, 58, "Y", 1);
  ims_script_bytes("DBX42SYS", "GETSTATE", 1, 60, "ABCDEFGH", 8);
  ims_script_bytes("DBX42SYS", "GETSTATE", 1, 70, "X", 1);
  char request[] = "GETSTATE";
  EXPECT_EQ(call("DBX42SYS", {request, area}), 0);
  EXPECT_EQ(area[58], 'Y');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 60), 3), "ABC");
  for (int i = 63; i < 92; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;
  const auto log = calls_of("DBX42SYS");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(item(log[0], 1).size(), 63u);
}

// The store answers what was last put into it, on the thread that changed it and on another,
// although calls of an empty store and a memo's recording questions take no lock.
TEST_F(ImsTest, TheScriptStoreAnswersEveryChangeAtOnce) {
  int32_t result = -1;
  EXPECT_EQ(ims_script_peek("DBX42SYS", "GETSTATE", &result), 0);
  ims_script("DBX42SYS", "GETSTATE", 7);
  ims_script("DBX42SYS", "GETSTATE", 8);
  EXPECT_EQ(ims_script_peek("DBX42SYS", "GETSTATE", &result), 1);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ims_script_take("DBX42SYS", "GETSTATE", nullptr, nullptr, 0, &result), 1);
  EXPECT_EQ(ims_script_take("DBX42SYS", "GETSTATE", nullptr, nullptr, 0, &result), 1);
  EXPECT_EQ(result, 8);
  EXPECT_EQ(ims_script_take("DBX42SYS", "GETSTATE", nullptr, nullptr, 0, &result), 0);

  char value[4] = {};
  EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", value, sizeof value), -1);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", value, sizeof value), 1);
  EXPECT_EQ(value[0], 'Y');
  // Answered again, then changed: the new value at once, here and on another thread; a name in a
  // buffer of its own is answered by the name it holds.
  EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", value, sizeof value), 1);
  ims_setting_put("DBX42SYS", "MAPPING", "NO", 2);
  EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", value, sizeof value), 2);
  EXPECT_EQ(std::string(value, 2), "NO");
  // Another thread that read the setting before a change reads the new value after it.
  std::atomic<int> step{0};
  std::thread other([&] {
    char there[4] = {};
    EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", there, sizeof there), 2);
    EXPECT_EQ(std::string(there, 2), "NO");
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", there, sizeof there), 3);
    EXPECT_EQ(std::string(there, 3), "YES");
  });
  while (step.load() != 1) std::this_thread::yield();
  ims_setting_put("DBX42SYS", "MAPPING", "YES", 3);
  step = 2;
  other.join();
  ims_setting_put("DBX42SYS", "MAPPING", "NO", 2);
  char owner[] = "DBX42SYS";
  EXPECT_EQ(ims_setting_get(owner, "MAPPING", value, sizeof value), 2);
  std::memcpy(owner, "DBX42STO", 8);
  EXPECT_EQ(ims_setting_get(owner, "MAPPING", value, sizeof value), -1) << "another stand-in";

  auto elsewhere = [](const char* standin) {
    int on = -1;
    std::thread([&] { on = ims_script_recording(standin); }).join();
    return on;
  };
  // A name in a buffer of its own: the answer goes by the name, not by where it lies.
  char name[] = "DBX42SYS";
  EXPECT_EQ(ims_script_recording(name), 1);
  ims_script_record("DBX42SYS", 0);
  EXPECT_EQ(ims_script_recording(name), 0);
  EXPECT_EQ(ims_script_recording("DBX42SYS"), 0);
  EXPECT_EQ(elsewhere("DBX42SYS"), 0);
  EXPECT_EQ(ims_script_recording("DBX42STO"), 1);
  std::memcpy(name, "DBX42STO", 8);
  EXPECT_EQ(ims_script_recording(name), 1) << "the buffer now names another stand-in";
  ims_script_record("DBX42SYS", 1);
  EXPECT_EQ(ims_script_recording("DBX42SYS"), 1);
  // A memo answers until a switch changes, then asks again.
  uint64_t memo = 0;
  EXPECT_EQ(ims_script_recording_memo("DBX42SYS", &memo), 1);
  EXPECT_EQ(ims_script_recording_memo("DBX42SYS", &memo), 1);
  ims_script_record("DBX42SYS", 0);
  EXPECT_EQ(ims_script_recording_memo("DBX42SYS", &memo), 0);
  ims_script_clear();
  EXPECT_EQ(ims_script_recording_memo("DBX42SYS", &memo), 1);
  EXPECT_EQ(ims_script_recording("DBX42SYS"), 1);
  EXPECT_EQ(elsewhere("DBX42SYS"), 1);
  EXPECT_EQ(ims_setting_get("DBX42SYS", "MAPPING", value, sizeof value), -1);
}

// A stand-in whose calls are not recorded still cuts a scripted answer to its items' widths.
TEST_F(ImsTest, AScriptedAnswerKeepsToTheWidthsWhenTheCallIsNotRecorded) {
  ims_script_record("DBX42SYS", 0);
  unsigned char area[92];
  std::memset(area, 0xEE, sizeof area);
  area[0] = 0;
  area[1] = 63;
  ims_script_bytes("DBX42SYS", "GETSTATE", 1, 60, "ABCDEFGH", 8);
  char request[] = "GETSTATE";
  EXPECT_EQ(call("DBX42SYS", {request, area}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 60), 3), "ABC");
  for (int i = 63; i < 92; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;
  EXPECT_TRUE(calls_of("DBX42SYS").empty());
}

TEST_F(ImsTest, ZkpmMapsOnlyWithMappingOnAndGivesTheNativeAddressBack) {
  char request[] = "ZKPM    ";
  unsigned char* native = static_cast<unsigned char*>(ow_low_alloc(32));
  unsigned char zkpm[14] = {3};
  ow_addr32_put(zkpm + 2, native);
  EXPECT_EQ(call("DBX42SYS", {request, zkpm}), 0);
  EXPECT_EQ(zkpm[1], 2) << "no mapping in force";

  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  EXPECT_EQ(call("DBX42SYS", {request, zkpm}), 0);
  EXPECT_EQ(zkpm[1], 1);
  const uint32_t mapped = native32(zkpm + 6);
  EXPECT_NE(mapped, native32(zkpm + 2));
  std::memset(zkpm + 2, 0, 4);
  zkpm[0] = 4;
  EXPECT_EQ(call("DBX42SYS", {request, zkpm}), 0);
  EXPECT_EQ(zkpm[1], 1);
  EXPECT_EQ(ow_addr32_get(zkpm + 2), native);

  const unsigned char fail = 0;
  ims_script_bytes("DBX42SYS", "ZKPM    ", 1, 1, &fail, 1);
  zkpm[0] = 3;
  EXPECT_EQ(call("DBX42SYS", {request, zkpm}), 0);
  EXPECT_EQ(zkpm[1], 0) << "a scripted failure";
  ow_low_free(native);
}

TEST_F(ImsTest, ZkimswtoTakesItsLineWidthFromByteEleven) {
  struct Case {
    unsigned char byte11;
    size_t width;
  } cases[] = {{0x40, 64}, {0, 64}, {80, 80}};
  for (const Case& c : cases) {
    zk_record_clear();
    unsigned char header[16] = {'W', 'T', 'O', ' '};
    const uint16_t lines = 2;
    std::memcpy(header + 8, &lines, 2);
    header[11] = c.byte11;
    char text[1280];
    std::memset(text, 'L', sizeof text);
    EXPECT_EQ(call("ZKIMSWTO", {header, text}), 0);
    ASSERT_EQ(zk_record_calls(), 1u);
    EXPECT_EQ(item(0, 1).size(), 2 * c.width) << int{c.byte11};
  }
}

TEST_F(ImsTest, ZkimshexWritesTheDigitsOnlyIntoAreasTwoAndThreeUpToTheLength) {
  uint16_t length = 2;
  unsigned char bytes[8] = {0xA5, 0x3C, 0xFF, 0xFF};
  char first[9] = "11111111", high[9] = "22222222", low[3] = "33";
  EXPECT_EQ(call("ZKIMSHEX", {&length, bytes, first, high, low}), 0);
  EXPECT_STREQ(first, "11111111");
  EXPECT_STREQ(high, "A3222222");
  EXPECT_STREQ(low, "5C");
}

TEST_F(ImsTest, AScriptedStopRequestEndsTheRunUnit) {
  EXPECT_EQ(call("DBX42STO", {}), 0) << "unscripted, it returns";
  EXPECT_EXIT(
      {
        ims_script("DBX42STO", "", 16);
        call("DBX42STO", {});
      },
      testing::ExitedWithCode(16), "");
}

TEST_F(ImsTest, AStandInLeftOffThePathTakesTheCallsExceptionPath) {
  // The window service is a system stand-in, which this fixture does not put on COBPATH.
  EXPECT_EQ(_zKfindp("ZKIMSWND", 0, nullptr, 0x8), reinterpret_cast<void*>(&_zKdonothing));
  EXPECT_NE(_zKfindp("DBX42SYS", 0, nullptr, 0x8), reinterpret_cast<void*>(&_zKdonothing));
}

class WindowTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"ZKIMSWND"}; }
};

TEST_F(WindowTest, RepliesOnlyWhereAndAsWideAsTheCallerExpects) {
  struct Case {
    const char* id;
    const char* written;  // the reply item afterwards: 2 bytes, then 6 guard bytes
  } cases[] = {
      {"ERR001", "..######"},
      {"EXD002", "..######"},
      {"DL0262", "T ######"},
  };
  for (const Case& c : cases) {
    char id[7];
    std::memcpy(id, c.id, 7);
    char reply[9] = "..######";
    ims_script("ZKIMSWND", c.id, 0);
    ims_script_bytes("ZKIMSWND", c.id, 1, 0, "T ABCD", 6);
    char line[76];
    std::memset(line, 'x', sizeof line);
    EXPECT_EQ(call("ZKIMSWND", {id, reply, line, line}), 0) << c.id;
    EXPECT_STREQ(reply, c.written) << c.id;
  }
  EXPECT_NE(_zKfindp("ZKIMSWND", 0, nullptr, 0x8), reinterpret_cast<void*>(&_zKdonothing));
}

class StatusTest : public ImsTest {
  std::vector<std::string> system_standins() const override { return {"ZKIMSSTA", "ZKIMSDA"}; }
};

TEST_F(StatusTest, ShowsANinePrefixedStatusWithItsByteInDigits) {
  struct Case {
    char status[2];
    const char* shown;
    const char* text;
  } cases[] = {
      {{'9', 65}, "9/065", "File in use by another task"},
      {{'9', 125}, "9/125", "Tessarine timeout rollback"},
      {{'3', '5'}, "35   ", "File status not described"},
  };
  for (const Case& c : cases) {
    char status[2] = {c.status[0], c.status[1]};
    char shown[6] = {};
    char text[41] = {};
    EXPECT_EQ(call("ZKIMSSTA", {status, shown, text}), 0);
    EXPECT_STREQ(shown, c.shown);
    EXPECT_EQ(std::string(text), std::string(c.text) + std::string(40 - std::strlen(c.text), ' '));
  }
}

TEST_F(StatusTest, LogAndScriptsOutliveACancelOfTheStandIn) {
  // The session module is cancelled after each sign-off; what a test scripted for the next
  // sign-on must still hold, and what it logged must stay.
  ims_script("ZKIMSDA", "1", 0);
  ims_script("ZKIMSDA", "1", 12);
  unsigned char request[8] = {0, 1, 0, 1};
  char psb[9] = "        ", caller[9] = "/AERTDLI";
  EXPECT_EQ(call("ZKIMSDA", {request, psb, caller}), 0);
  cobcancel("ZKIMSDA");
  EXPECT_EQ(call("ZKIMSDA", {request, psb, caller}), 12);
  EXPECT_EQ(request[5], 12) << "the return code halfword";
  const auto log = calls_of("ZKIMSDA");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(item(log[1], 2), "/AERTDLI");
}

}  // namespace
