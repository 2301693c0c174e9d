// Program subsystems: CBL_SUBSYSTEM's functions and results, the cancel of a subsystem and what
// it spares, inheritance by called programs, the id allocator, and the run-unit block of a
// server run (its id array, the cancel at its end).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "cobsvsm_fake.h"
#include "testing/modules/kitpinf.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtarray.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/loader/xesubsys.h"

namespace {

// The headers of the two programs as the last run saw them.
ProgramHeader* g_a = nullptr;
ProgramHeader* g_b = nullptr;

int32_t note_headers(ProgramFrame* frame, void*) {
  g_b = frame->header;
  g_a = frame->link && frame->link->header != g_b ? frame->link->header : g_a;
  return 0;
}

struct Declare {
  uint8_t id[2];
  uint8_t length[2];
  char name[32];
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

class SubsystemTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    g_a = g_b = nullptr;
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    unsetenv("COBPATH");
  }
  // KITSUBA, which calls KITSUBB, which runs proc.
  static int32_t run(KitPinfProc proc = note_headers, void* data = nullptr) {
    void* argv[2] = {&proc, data};
    return xe_call_by_name(nullptr, "KITSUBA", 2, argv);
  }
  static int32_t declare(const char* name, uint16_t* id) {
    Declare d{};
    d.id[0] = d.id[1] = 0xEE;
    const auto n = static_cast<uint16_t>(std::strlen(name));
    d.length[0] = static_cast<uint8_t>(n >> 8);
    d.length[1] = static_cast<uint8_t>(n);
    std::memcpy(d.name, name, n);
    uint8_t function = 0;
    int32_t rc = CBL_SUBSYSTEM(&function, &d);
    *id = be16(d.id);
    return rc;
  }
  static int32_t cancel(uint16_t id) {
    uint8_t block[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    uint8_t function = 1;
    return CBL_SUBSYSTEM(&function, block);
  }
  ThreadContext* ctx_ = nullptr;
};

TEST_F(SubsystemTest, DeclareResults) {
  uint16_t id = 1;
  EXPECT_EQ(declare("", &id), 1);
  EXPECT_EQ(declare("NOSUCHPROGRAM", &id), 2);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(declare("KITSUBA", &id), 99) << "never entered: no header to reach yet";
  ASSERT_EQ(run(), 0);
  ASSERT_NE(g_a, nullptr);
  uint16_t first = 0;
  EXPECT_EQ(declare("KITSUBA", &first), 0);
  EXPECT_NE(first, 0);
  EXPECT_EQ(g_a->subsystem_id, first);
  EXPECT_EQ(declare("KITSUBA", &id), 4) << "a member whose data is initialised";
  EXPECT_EQ(id, 0);
  cobcancel("KITSUBA");
  uint16_t second = 0;
  EXPECT_EQ(declare("KITSUBA", &second), 0) << "its data is to be initialised again";
  EXPECT_NE(second, first);
  EXPECT_EQ(g_a->subsystem_id, second) << "the id replaced";
  EXPECT_EQ(cancel(0), 1);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(g_a->subsystem_id, second) << "kept through its new initialisation";
  EXPECT_EQ(cancel(second), 0);
  EXPECT_EQ(g_a->subsystem_id, 0) << "the cancel cleared its id";
}

TEST_F(SubsystemTest, AnUnknownFunctionIsError164) {
  uint8_t function = 3;
  EXPECT_EXIT(CBL_SUBSYSTEM(&function, nullptr), testing::ExitedWithCode(32),
              "error code: 164(.|\n)*CBL_SUBSYSTEM");
  EXPECT_EXIT(PC_SUBSYSTEM(&function, nullptr), testing::ExitedWithCode(32), "error code: 164");
}

// Spared by a cancel: a member active on this thread and a member with load state 0x0002.
TEST_F(SubsystemTest, CancelSparesActiveAndPinnedMembers) {
  ASSERT_EQ(run(), 0);
  uint16_t id = 0;
  ASSERT_EQ(declare("KITSUBA", &id), 0);
  g_b->subsystem_id = id;
  g_b->load_state |= kLoadNoInheritSubsystem;
  // Inside KITSUBB (KITSUBA active below it) the subsystem is cancelled.
  uint16_t inner = id;
  ASSERT_EQ(run([](ProgramFrame*, void* data) { return cancel(*static_cast<uint16_t*>(data)); },
                &inner),
            0);
  EXPECT_EQ(hdr_state(g_a) & kHdrInitData, 0u) << "KITSUBA was active";
  EXPECT_EQ(hdr_state(g_b) & kHdrInitData, 0u) << "KITSUBB has load state 0x0002";
  g_b->load_state &= ~kLoadNoInheritSubsystem;
}

TEST_F(SubsystemTest, ACancelUnloadingTheModuleOfTwoMembersTouchesNoFreedRecord) {
  ASSERT_EQ(run(), 0);
  uint16_t id = 0;
  ASSERT_EQ(declare("KITSUBA", &id), 0);
  g_b->subsystem_id = id;
  // The second member's cancel unloads the module, and the records of both go with it.
  xe_subsys_cancel(ctx_, 1, kSubsysClearId, id);
  g_a = g_b = nullptr;
  EXPECT_EQ(run(), 0) << "called again after its module went";
  EXPECT_EQ(g_a->subsystem_id, 0);
}

TEST_F(SubsystemTest, CalledProgramsInheritTheCallersId) {
  struct Case {
    uint16_t load_state;
    bool inherits;
  } cases[] = {{0, true}, {kLoadNoInheritSubsystem, false}};
  ASSERT_EQ(run(), 0);
  uint16_t id = 0;
  ASSERT_EQ(declare("KITSUBA", &id), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load_state);
    g_b->subsystem_id = 0;
    g_b->load_state = c.load_state;
    cobcancel("KITSUBB");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_b->subsystem_id, c.inherits ? id : 0);
  }
  g_b->load_state = 0;
}

TEST_F(SubsystemTest, Allocator) {
  uint8_t buffer[2];
  xe_subsys_alloc_preset(0xFFFF, false);
  ASSERT_EQ(xe_subsys_new_id(buffer), 0);
  EXPECT_EQ(be16(buffer), 1) << "0xFFFF wraps to 1";
  ASSERT_EQ(run(), 0);
  const uint16_t c = 0x1234;
  g_a->subsystem_id = c;
  g_b->subsystem_id = c + 1;
  xe_subsys_alloc_preset(c, true);
  ASSERT_EQ(xe_subsys_new_id(buffer), 0);
  EXPECT_EQ(be16(buffer), c + 2) << "the ids of active programs are passed over";
  g_a->subsystem_id = g_b->subsystem_id = 0;
}

// The server run's block: ids declared go into its array, its end cancels them unless it keeps
// them, and an array that cannot be made fails the firing.
class SubsystemServerTest : public SubsystemTest {
 protected:
  void SetUp() override {
    fake_ = svsm_fake(ZK_KIT_DIR);
    ASSERT_NE(fake_.control, nullptr);
    SubsystemTest::SetUp();
    void*& slot = rt_context_slot(ctx_, kSlotSv);
    if (!slot) slot = rt_thread_block_get(&sv_area_key, &ctx_->owner, ctx_);
    area_ = static_cast<SvThreadArea*>(slot);
    // As the server module does once the process is up: the modules register their procedures.
    sv_event_fire(ctx_, 0, nullptr);
  }
  SvsmFake fake_{};
  SvThreadArea* area_ = nullptr;
};

TEST_F(SubsystemServerTest, EndingABlockCancelsItsSubsystemsUnlessItKeepsThem) {
  for (uint32_t keep : {uint32_t{kSvBlockKeepSubsystems}, 0u}) {
    SCOPED_TRACE(keep);
    ASSERT_EQ(run(), 0);
    SvRunUnitBlock* block = fake_.run_unit_begin(ctx_, area_);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->subsystem_ids, nullptr) << "made when the block was";
    EXPECT_EQ(block->subsystem_ids->count, 8u);
    block->flags = keep;
    xe_call_state(ctx_)->mode_bits |= kModeServerRun;
    uint16_t id = 0;
    ASSERT_EQ(declare("KITSUBA", &id), 0);
    EXPECT_EQ(static_cast<uint32_t*>(block->subsystem_ids->items)[0], id);
    xe_call_state(ctx_)->mode_bits &= ~kModeServerRun;
    if (keep) g_a->subsystem_id = 0;
    fake_.run_unit_end(ctx_, area_);
    // A physical cancel takes the program's entry out of the table (its module may go with it).
    EXPECT_EQ(ld_table_find(nullptr, "KITSUBA", nullptr, kEntryProgram) != nullptr, keep != 0);
  }
}

TEST_F(SubsystemServerTest, AServerRunsMembersInheritItsCurrentId) {
  SvRunUnitBlock* block = fake_.run_unit_begin(ctx_, area_);
  ASSERT_NE(block, nullptr);
  block->subsystem_id = 0x42;
  xe_call_state(ctx_)->mode_bits |= kModeServerRun;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(g_a->subsystem_id, 0x42);
  EXPECT_EQ(g_b->subsystem_id, 0x42);
  g_b->subsystem_id = 0;
  EXPECT_EQ(run([](ProgramFrame*, void*) {
              uint8_t f = 2;
              return CBL_SUBSYSTEM(&f, nullptr);
            }),
            0);
  EXPECT_EQ(g_b->subsystem_id, 0x42) << "joined";
  xe_call_state(ctx_)->mode_bits &= ~kModeServerRun;
  block->flags = kSvBlockKeepSubsystems;
  fake_.run_unit_end(ctx_, area_);
}

TEST_F(SubsystemServerTest, AFailingIdArrayFailsTheFiring) {
  SvRunUnitBlock block{};
  mm_set_limit(1);
  sv_event_fire(ctx_, 1, &block);
  mm_set_limit(0);
  EXPECT_EQ(block.subsystem_ids, nullptr);
  EXPECT_NE(xe_call_state(ctx_)->mode_bits & kModeListFailed, 0u);
}

}  // namespace
