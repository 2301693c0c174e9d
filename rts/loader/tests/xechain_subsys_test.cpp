// CHAIN in a subsystem run: the cancel of the other programs leaves a program of another
// subsystem alone unless its data is to be initialised again anyway; programs of the current
// subsystem go as ever.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "testing/modules/kitchain.h"

namespace {

class ChainSubsystemTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
  }
  void TearDown() override {
    xe_call_state(ctx_)->mode_bits &= ~kModeSubsystem;
    area()->run_unit_block = nullptr;
    if (_zKinit != 0) cobtidy();
  }
  // The thread's service area, looked up each time: a CHAIN renews the thread's blocks.
  SvThreadArea* area() {
    void*& slot = rt_context_slot(ctx_, kSlotSv);
    if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx_->owner, ctx_);
    return static_cast<SvThreadArea*>(slot);
  }
  ProgramHeader* header_of(const char* name) {
    EntryRecord* e = xe_call_resolve(nullptr, name, nullptr);
    ProgramRecord* r = e ? e->ops->program_record(ctx_, e) : nullptr;
    return r ? r->header : nullptr;
  }
  ThreadContext* ctx_ = nullptr;
};

TEST_F(ChainSubsystemTest, AnotherSubsystemsProgramStays) {
  struct Case {
    uint16_t id;
    int32_t count;  // of its next call: 1 when it was cancelled
    const char* why;
  } cases[] = {
      {9, 2, "another subsystem's program stays"},
      {5, 1, "the current subsystem's program is cancelled"},
  };
  SvRunUnitBlock block{};
  block.subsystem_id = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(cobcall("KITCHN3", 0, nullptr), 1);
    ProgramHeader* h = header_of("KITCHN3");
    ASSERT_NE(h, nullptr);
    h->subsystem_id = c.id;
    area()->run_unit_block = &block;
    xe_call_state(ctx_)->mode_bits |= kModeSubsystem;
    KitChainPlan plan{kKitChainText, 0, 0, 0};
    KitChainReport report{};
    void* argv[] = {&plan, &report};
    EXPECT_EQ(CBL_CALL("KITCHN1", 0, 2, nullptr, argv), 41);
    xe_call_state(ctx_)->mode_bits &= ~kModeSubsystem;
    area()->run_unit_block = nullptr;
    EXPECT_EQ(cobcall("KITCHN3", 0, nullptr), c.count);
    if (ProgramHeader* again = header_of("KITCHN3")) again->subsystem_id = 0;
    cobcancel("KITCHN3");
  }
}

}  // namespace
