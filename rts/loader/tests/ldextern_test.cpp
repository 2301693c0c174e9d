// EXTERNAL data: names that share an area and names that do not, the size rules, look-up only,
// a module's own data export, two threads asking at once, and the areas of a subsystem going when
// its run-unit block ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "testing/kit_runtime_fixture.h"
#include "rts/core/rtinit.h"
#include "rts/loader/svdynind.h"
#include "cobsvsm_fake.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldextern.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

namespace {

// Requests named areas through CBL_REF_EXT_DATA and checks which requests share an address, which
// get nothing and which end the process. ref() makes the request, and areas() counts the run
// time's own list, which tells an area made here from a module's exported item. Areas stay between
// requests, so later steps in a test build on earlier ones. The derived server fixture adds a fake
// server and a thread area, so that run-unit blocks can be begun and ended around a request.
class ExternalTest : public KitRunTimeTest {
 protected:
  static void* ref(const char* name, int32_t size, uint32_t flags = 0, int32_t* rc = nullptr) {
    // Starts as a non-null dummy, so a null result proves that the call stored null and did not
    // just leave the variable alone.
    void* area = reinterpret_cast<void*>(1);
    int32_t r = CBL_REF_EXT_DATA(name, &area, size, flags);
    if (rc) *rc = r;
    return area;
  }
  static int areas() {
    // Held until the function returns, so the list cannot change during the walk.
    LdTableLock lock;
    int n = 0;
    for (ExternalArea* a = ld_external_first(); a; a = a->next) ++n;
    return n;
  }
};

TEST_F(ExternalTest, NamesThatShareAnAreaAndNamesThatDoNot) {
  // Case and hyphens fold, so CUST-REC and cust_rec meet. A dot or slash also becomes an
  // underscore but adds a suffix, which keeps A.B apart from A_B. An @ or a blank ends the name.
  struct Case {
    const char* first;
    const char* second;
    bool shared;
    const char* record_name;  // of the first
  } cases[] = {
      {"CUST-REC", "cust_rec", true, "CUST_REC"},
      {"A.B", "A_B", false, "A_B@ZKD245C"},
      {"a/b", "a\\b", true, "A_B@ZKD7A89"},
      {"NAME@suffix", "name", true, "NAME"},
      {"TRAIL ING", "trail", true, "TRAIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    auto* a = static_cast<unsigned char*>(ref(c.first, 24));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(24, '\0'), std::string(reinterpret_cast<char*>(a), 24)) << "zero-filled";
    // Relies on a new area going to the head of the list, since areas from earlier passes are
    // still there.
    EXPECT_STREQ(ld_external_first()->name, c.record_name);
    std::memset(a, 'x', 24);
    void* b = ref(c.second, c.shared ? 24 : 8);
    EXPECT_EQ(a == b, c.shared);
  }
}

TEST_F(ExternalTest, ConvertedNamesNeverCut) {
  char out[kLoadNameSize];
  // 259 characters is the longest name accepted; one more answers -1 and is not shortened.
  std::string fits(259, 'n');
  EXPECT_EQ(ld_extname_convert(fits.c_str(), false, out), 259);
  std::string longer(260, 'n');
  EXPECT_EQ(ld_extname_convert(longer.c_str(), false, out), -1);
  std::string suffixed(255, 'n');
  // A dot calls for the suffix, as in A.B above. That suffix has 8 characters, and 255 + 8 = 263
  // is over the limit of 259.
  suffixed[0] = '.';
  EXPECT_EQ(ld_extname_convert(suffixed.c_str(), false, out), -1) << "the suffix would not fit";
  EXPECT_EQ(ld_extname_convert("Mixed-Case", true, out), 10);
  EXPECT_STREQ(out, "Mixed-Case") << "flag 0x01 takes the name unfolded";

  int32_t rc = 0;
  // The same overlong name through the public call gives a null area and return code 1, and does
  // not end the process.
  EXPECT_EQ(ref(longer.c_str(), 8, 0, &rc), nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(areas(), 0);
}

TEST_F(ExternalTest, SizeRules) {
  ASSERT_NE(ref("SIZED", 16), nullptr);
  // An odd starting value, so that the 0 below is seen to be written by the call.
  int32_t rc = -5;
  EXPECT_EQ(ref("SIZED", -1, 0, &rc), ref("SIZED", 16));
  EXPECT_EQ(rc, 0) << "-1 takes the area whatever its size";
  // The area has 16 bytes, so asking for 17 ends the process. The exit happens in a child, and
  // SIZED stays as it was here.
  EXPECT_EXIT(ref("SIZED", 17), testing::ExitedWithCode(32), "error code: 227");
  EXPECT_EXIT(ref("NEWZERO", 0), testing::ExitedWithCode(32), "error code: 105");
  EXPECT_EXIT(ref("FLAGS", 8, 16), testing::ExitedWithCode(32), "200");
}

TEST_F(ExternalTest, NothingIsMadeWithoutASize) {
  struct Case {
    int32_t size;
    uint32_t flags;
  } cases[] = {{8, COB_EXTDATA_FIND_ONLY}, {-1, 0}, {-1, COB_EXTDATA_FIND_ONLY}};
  // In turn: a size but look-up only, no size, and neither a size nor leave to create. Each is a
  // quiet miss with return code 1.
  for (const Case& c : cases) {
    int32_t rc = 0;
    EXPECT_EQ(ref("NEVER", c.size, c.flags, &rc), nullptr);
    EXPECT_EQ(rc, 1);
  }
  EXPECT_EQ(areas(), 0);
  // The earlier misses under this name must not stop it from being made now.
  void* made = ref("NEVER", 8);
  EXPECT_EQ(ref("NEVER", 8, COB_EXTDATA_FIND_ONLY), made) << "look-up only finds a made area";
}

TEST_F(ExternalTest, AModulesDataExportIsAnsweredAsItIs) {
  void* argv[2] = {nullptr, nullptr};
  ASSERT_EQ(xe_call_by_name(nullptr, "KITSUBA", 2, argv), 0);
  int32_t rc = -1;
  // Without folding the name stays in lower case, as the module exports it.
  auto* data = static_cast<char*>(ref("kitsubs_data", 4, COB_EXTDATA_NO_FOLD, &rc));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(data, "KITSUBS DATA") << "the module's own item, not resized or zeroed";
  // For an area made by the run time, a larger size would end the process with error 227.
  EXPECT_EQ(ref("kitsubs_data", 99, COB_EXTDATA_NO_FOLD), data) << "no size check";
  EXPECT_EQ(areas(), 0) << "never an area of ours";
  cobtidy();
  // Started again after the tidy, so that the run time is up when the fixture's own clean-up
  // comes.
  ASSERT_EQ(cobinit(), 0);
}

TEST_F(ExternalTest, TwoThreadsGetOneArea) {
  constexpr int kThreads = 4;
  std::vector<void*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element, and the vector is not resized meanwhile, so no lock
    // is needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&got, i] { got[i] = ref("SHARED-BY-ALL", 64); });
  }
  for (std::thread& t : threads) t.join();
  for (void* p : got) EXPECT_EQ(p, got[0]);
  // Equal addresses alone would not show a second area made by a thread that lost the race and
  // left on the list.
  EXPECT_EQ(areas(), 1);
}

TEST_F(ExternalTest, TheServerRegistersAnAreaItIsAskedFor) {
  SvExternalDataHook saved = sv_hooks.external_data.exchange(
      [](ProgramFrame*, void*, uint32_t size, const char*) -> int32_t { return 0x12340000 | size; });
  // Filled with ones so that the four zero bytes at the end are seen to be written. The hook
  // answers 0x12340000 | 0x56 = 0x12340056, which is stored high byte first.
  void* cell[1] = {reinterpret_cast<void*>(~uintptr_t{0})};
  EXPECT_EQ(CBL_REF_EXT_DATA("REGD", cell, 0x56, COB_EXTDATA_SERVER), 0);
  const auto* b = reinterpret_cast<const uint8_t*>(cell);
  EXPECT_EQ((std::vector<uint8_t>(b, b + 8)),
            (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x56, 0, 0, 0, 0}));
  // The hook table is shared by the process, so the previous hook goes back for later tests.
  sv_hooks.external_data.store(saved);
}

// The areas of a subsystem go when its run-unit block ends; global ones and those of a block that
// keeps its subsystems stay.
class ExternalServerTest : public ExternalTest {
 protected:
  void SetUp() override {
    // The fake is set up before the base fixture's SetUp runs.
    fake_ = svsm_fake(ZK_KIT_DIR);
    ASSERT_NE(fake_.control, nullptr);
    ExternalTest::SetUp();
    ctx_ = rt_thread_context();
    // A reference, so that the assignment below fills the context's own slot; an area already
    // there is kept.
    void*& slot = rt_context_slot(ctx_, kSlotSv);
    if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx_->owner, ctx_);
    area_ = static_cast<SvThreadArea*>(slot);
    // As the server module does once the process is up: the modules register their procedures.
    sv_event_fire(ctx_, 0, nullptr);
  }
  SvsmFake fake_{};
  ThreadContext* ctx_ = nullptr;
  SvThreadArea* area_ = nullptr;
};

TEST_F(ExternalServerTest, EndingABlockFreesItsSubsystemsAreas) {
  ref("GLOBAL-ONE", 8);
  // The first pass ends a block without the flag and the second one with it. OWNED-AREA, made only
  // in the first, must be missing after both.
  for (uint32_t keep : {0u, uint32_t{kSvBlockKeepSubsystems}}) {
    SCOPED_TRACE(keep);
    SvRunUnitBlock* block = fake_.run_unit_begin(ctx_, area_);
    ASSERT_NE(block, nullptr);
    block->subsystem_id = 7;
    block->flags = keep;
    // Only the request made while this bit is set belongs to the subsystem. GLOBAL-ONE was
    // requested without it and outlives both blocks.
    xe_call_state(ctx_)->mode_bits |= kModeSubsystem;
    ref(keep ? "KEPT-AREA" : "OWNED-AREA", 8);
    xe_call_state(ctx_)->mode_bits &= ~kModeSubsystem;
    fake_.run_unit_end(ctx_, area_);
    EXPECT_EQ(ref("OWNED-AREA", -1, COB_EXTDATA_FIND_ONLY), nullptr);
    EXPECT_NE(ref("GLOBAL-ONE", -1, COB_EXTDATA_FIND_ONLY), nullptr);
  }
  // Look-up only with size -1 cannot create the area, so finding it proves that it survived the
  // end of its block.
  EXPECT_NE(ref("KEPT-AREA", -1, COB_EXTDATA_FIND_ONLY), nullptr);
}

}  // namespace
