// Tests of the program records: the active and cancelled lists and their walks, cancel and final
// release, the sort, the per-program procedure lists and CBL_CANCEL_PROC.
//
// Programs are headers laid out as generated code emits them, each with its own entry in the
// entry table so that its record finds the entry it was loaded from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/io/rtcdc.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"

// AddressSanitizer calls this hook at start-up. With the option set, an allocation it can't serve
// returns null instead of ending the process, so the run time's own handling of failed allocations
// gets a chance to run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr uint32_t kEmitted = 0x7D;  // state flags of a header as emitted

// One program: its names, header and entry.
struct Program {
  // Owns the bytes that header.names and entry.name point into, so a Program must not be copied or
  // moved: the pointers would still refer to the old object. The two extra NULs after the name
  // give an empty directory and an empty extension.
  std::string names;
  ProgramHeader header{};
  EntryRecord entry{};

  explicit Program(const std::string& name, uint32_t state = kEmitted)
      : names(name + std::string(2, '\0')) {
    header.names = names.c_str();
    header.state = state;
    entry.name = names.c_str();
    // Counts the name alone, without the NULs appended in names: 5 for "PROGA".
    entry.name_length = static_cast<uint32_t>(name.size());
    entry.flags = kEntryProgram | kEntryStatic;
    // There is no generated code to enter, so the object's own address fills the field. It differs
    // for each Program.
    entry.address = this;
  }
};

// GoogleTest builds a new fixture for each test, so each starts with an initialised run time and
// no programs. The members outlive TearDown, which is what lets cobtidy still reach the headers
// held by programs_.
class SavareaTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
  }
  // The run time is tidied while the programs still exist: the tidy walks them.
  void TearDown() override { cobtidy(); }

  // A program registered in the entry table, with its record, not yet on a list.
  Program& make(const std::string& name, uint32_t state = kEmitted) {
    // Held by pointer so that the addresses of headers and entries stay valid when the vector
    // grows. The run time keeps those addresses.
    programs_.push_back(std::make_unique<Program>(name, state));
    Program& p = *programs_.back();
    // The entry has to be in the table before the record is created, because creating the record
    // looks it up and ends the process when it finds none. EXPECT is used since ASSERT can't
    // appear in a function that returns a value.
    EXPECT_EQ(ld_table_insert(ctx_, &p.entry, -1, nullptr), 1);
    rt_savarea_record_create(&p.header);
    return p;
  }

  // Each newly activated program goes to the head of the active list, so programs made in the
  // order A1, B2 are walked as B2, A1.
  Program& make_active(const std::string& name, uint32_t state = kEmitted) {
    Program& p = make(name, state);
    rt_savarea_activate_locked(&p.header);
    return p;
  }

  // The names a walk with flags visits, in order.
  static std::vector<std::string> walk(uint32_t flags) {
    std::vector<std::string> out;
    // names is read up to its first NUL, so only the base name is collected.
    for (ProgramHeader* h = rt_savarea_walk_begin(flags); h; h = zKt_rt_savarea_step_p(h)) {
      out.emplace_back(h->names);
    }
    // Needed even though the loop ran to null: a walk stays open until it is ended, the number of
    // open walks is limited, and a sort is refused while one is open.
    rt_savarea_walk_end();
    return out;
  }

  ThreadContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Program>> programs_;
};

using Names = std::vector<std::string>;

// --- Lists and walks ---------------------------------------------------------------------------

TEST_F(SavareaTest, AnEmittedHeaderIsLinkedActiveAtOnce) {
  Program& p = make("PROGA");
  ProgramRecord* r = p.header.record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->header, &p.header);
  EXPECT_STREQ(r->base_name, "PROGA");
  EXPECT_STREQ(r->directory, "");
  EXPECT_STREQ(r->extension, "");
  EXPECT_EQ(r->load_header, &p.entry) << "the entry the program was found under";
  // Creating the record links nothing; the program appears in a walk only after the activation
  // below.
  EXPECT_EQ(walk(kWalkActive), Names{});

  rt_savarea_activate_locked(&p.header);
  EXPECT_EQ(p.header.state & kHdrCancelled, 0u);
  EXPECT_NE(p.header.state & kHdrInitData, 0u) << "data still to be initialised";
  EXPECT_NE(p.header.monitor, nullptr) << "the program monitor is made on demand";
  EXPECT_EQ(walk(kWalkActive), Names{"PROGA"});
  EXPECT_EQ(rt_savarea_active_count(), 1u);
}

// Activation gives D4, C3, B2, A1. Cancelling B2 and then D4 leaves C3, A1 active and puts each
// cancelled program at the head of the other list, giving D4, B2. A combined walk therefore yields
// C3, A1, D4, B2.
TEST_F(SavareaTest, AWalkVisitsEveryProgramOnceActiveOnesFirst) {
  make_active("A1");
  Program& b = make_active("B2");
  make_active("C3");
  Program& d = make_active("D4");
  ASSERT_EQ(rt_savarea_cancel(ctx_, &b.header, 0), 1);
  ASSERT_EQ(rt_savarea_cancel(ctx_, &d.header, 0), 1);

  EXPECT_EQ(walk(kWalkActive | kWalkCancelled), (Names{"C3", "A1", "D4", "B2"}));
  EXPECT_EQ(walk(kWalkActive), (Names{"C3", "A1"}));
  EXPECT_EQ(walk(kWalkCancelled), (Names{"D4", "B2"}));
  EXPECT_EQ(rt_savarea_active_count(), 2u);
}

// The start of the walk must pass over an empty active list to the cancelled one instead of
// reporting the end.
TEST_F(SavareaTest, AWalkOfBothListsReachesTheCancelledOnesWhenNoneIsActive) {
  Program& a = make_active("A1");
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 1);
  EXPECT_EQ(walk(kWalkActive | kWalkCancelled), Names{"A1"});
}

TEST_F(SavareaTest, NestedWalksKeepTheirOwnPlace) {
  make_active("A1");
  make_active("B2");
  Names outer;
  for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive); h; h = zKt_rt_savarea_step_p(h)) {
    outer.emplace_back(h->names);
    // A complete inner walk over both lists runs between two steps of the outer one. The step
    // function takes no walk argument, so the run time has to return to the outer walk's place
    // once the inner one ends.
    EXPECT_EQ(walk(kWalkActive | kWalkCancelled).size(), 2u);
  }
  rt_savarea_walk_end();
  EXPECT_EQ(outer, (Names{"B2", "A1"}));
}

// Each EXPECT_EXIT statement runs in a child process, so whatever it does to the lists is lost
// with that process and the next check starts from the same state: A1 active, B2 on no list.
TEST_F(SavareaTest, BrokenListUseIsAnInternalError) {
  Program& a = make_active("A1");
  Program& b = make("B2", kHdrInitData);  // not marked cancelled
  // A1 is already on the active list, so linking it again must fail.
  EXPECT_EXIT(rt_savarea_link_active(&a.header), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*rtsvarea");
  EXPECT_EXIT(rt_savarea_link_active(&b.header), testing::ExitedWithCode(32), "error code: 200,");
  // A1 is active, so it can't be taken off the cancelled list.
  EXPECT_EXIT(rt_savarea_unlink_cancelled(&a.header), testing::ExitedWithCode(32), "error code: 200,");
  // No walk is open at this point.
  EXPECT_EXIT(rt_savarea_walk_end(), testing::ExitedWithCode(32), "error code: 200,");
  // The loop opens 65 walks (0 to 64) without ending any, which is more than may be nested.
  EXPECT_EXIT(
      {
        for (int i = 0; i <= 64; ++i) rt_savarea_walk_begin(kWalkActive);
      },
      testing::ExitedWithCode(32), "error code: 200,");
  // The first cancel succeeds and moves A1 to the cancelled list; the second finds it already
  // there.
  EXPECT_EXIT(
      {
        rt_savarea_cancel(ctx_, &a.header, 0);
        rt_savarea_cancel(ctx_, &a.header, 0);
      },
      testing::ExitedWithCode(32), "error code: 200,");
}

// --- Cancel and release ------------------------------------------------------------------------

struct Calls {
  std::vector<std::string> log;
};
// Global because the procedures are plain functions with no access to the fixture. Tests that read
// it clear it first, as it keeps its content from one test to the next.
Calls g_calls;

// Logs one call as name:event:data, for example "A1:1:early". The data are read as a
// NUL-terminated string, so the lengths passed at registration include the NUL: 5 for "late", 6
// for "early".
void posted(ThreadContext*, void* subject, int32_t event, void* data) {
  g_calls.log.push_back(std::string(static_cast<ProgramHeader*>(subject)->names) + ":" +
                        std::to_string(event) + ":" + static_cast<const char*>(data));
}

int g_destroyed = 0;
void count_destroyed(void*) { ++g_destroyed; }

TEST_F(SavareaTest, CancelRunsTheProceduresFreesTheOwnedBlocksAndMovesTheProgram) {
  g_calls = {};
  g_destroyed = 0;
  Program& a = make_active("A1");
  a.header.state &= ~kHdrInitData;  // as after the data were initialised
  a.header.subsystem_id = 7;
  ProgramRecord* r = a.header.record;
  // Both blocks are chained to the record through r->owned, with a destructor that counts. The
  // cancel has to run it for both and leave the chain empty.
  ASSERT_NE(mm_alloc(16, &r->owned, count_destroyed, 0, 1), nullptr);
  ASSERT_NE(mm_alloc(16, &r->owned, count_destroyed, 0, 1), nullptr);
  // The procedure with 200 is added before the one with 10, yet the log shows "early" first: the
  // lower number runs first, whatever the order of registration.
  rt_savarea_proc_add(&a.header, 200, posted, "late", 5);
  rt_savarea_proc_add(&a.header, 10, posted, "early", 6);

  EXPECT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 1);
  EXPECT_EQ(g_calls.log, (std::vector<std::string>{"A1:1:early", "A1:1:late"}));
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(r->owned, nullptr);
  // Comparing against both flags together requires both to be set: the program is marked
  // cancelled, and its data must be initialised again on the next entry.
  EXPECT_EQ(a.header.state & (kHdrCancelled | kHdrInitData), kHdrCancelled | kHdrInitData);
  EXPECT_EQ(a.header.subsystem_id, 0) << "outside a subsystem run the id goes";
  EXPECT_EQ(walk(kWalkCancelled), Names{"A1"});
  EXPECT_EQ(rt_savarea_active_count(), 0u);

  // Entered again: back on the active list.
  rt_savarea_revive(&a.header);
  EXPECT_EQ(walk(kWalkActive), Names{"A1"});
  EXPECT_EQ(walk(kWalkCancelled), Names{});
}

TEST_F(SavareaTest, SubsystemIdIsKeptOnlyWhenAsked) {
  Program& a = make_active("A1");
  a.header.subsystem_id = 7;
  // 0x02 is passed in both cancels of this test, so the different outcome comes from
  // kCancelKeepSubsystemAlways alone. The id itself is still 7 from the first cancel when the
  // second one clears it.
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0x02 | kCancelKeepSubsystemAlways), 1);
  EXPECT_EQ(a.header.subsystem_id, 7);
  // The program must be active again, because cancelling a cancelled program ends the process.
  rt_savarea_reactivate(&a.header);
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0x02), 1);
  EXPECT_EQ(a.header.subsystem_id, 0) << "not in a subsystem run";
}

TEST_F(SavareaTest, ReleaseRunsTheFreeProceduresAndTakesTheProgramOff) {
  g_calls = {};
  Program& a = make_active("A1");
  Program& b = make_active("B2");
  // Free procedures are kept apart from the cancel procedures: the cancel below leaves this one
  // alone and rt_savarea_free runs it.
  rt_savarea_free_proc_add(&a.header, 0, posted, "free", 5);
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 1);
  EXPECT_TRUE(g_calls.log.empty()) << "free procedures wait for the release";

  rt_savarea_walk_begin(kWalkActive);
  // The release is called with the program's monitor held for writing and inside an open walk. It
  // gives up and destroys the monitor itself, so no unlock follows; only the walk is left to end.
  op_monitor_write(a.header.monitor);
  rt_savarea_free(ctx_, &a.header);
  rt_savarea_walk_end();
  EXPECT_EQ(g_calls.log, std::vector<std::string>{"A1:1:free"});
  EXPECT_EQ(a.header.monitor, nullptr) << "released and destroyed";
  EXPECT_EQ(walk(kWalkActive | kWalkCancelled), Names{"B2"});

  // The release takes the program off its list but leaves the record in place. Freeing the record
  // is a separate, later step, which also clears the header's pointer to it.
  rt_savarea_record_free(a.header.record);
  EXPECT_EQ(a.header.record, nullptr);
  (void)b;
}

TEST_F(SavareaTest, ReleaseOfAnActiveProgramIsAnInternalError) {
  Program& a = make_active("A1");
  // The program was never cancelled, so it is still on the active list when the release is tried.
  // A cancel has to come first.
  a.header.state &= ~kHdrInitData;
  EXPECT_EXIT(rt_savarea_free(ctx_, &a.header), testing::ExitedWithCode(32), "error code: 200,");
}

TEST_F(SavareaTest, APerContextProgramStaysWhileAnotherContextHasData) {
  g_calls = {};
  Program& a = make_active("A1", kEmitted | kHdrPerContext);
  ProgramRecord* r = a.header.record;
  void* block = nullptr;
  // Gives contexts 0 and 1 a data block and a procedure each. Both are tied to the index that is
  // current at the time, so the index is set before either is made.
  for (int32_t i : {0, 1}) {
    rt_cdc_current_index_set(ctx_, i);
    ASSERT_EQ(rt_cdc_program_data(ctx_, &r->cdc_data, &block, 411, 32, &r->cdc_owner), kCdcNew);
    rt_savarea_proc_add(&a.header, 0, posted, i ? "ctx1" : "ctx0", 5);
  }
  rt_cdc_current_index_set(ctx_, 0);

  // Only the current context, 0, is torn down: its procedure runs and its item becomes null. Item
  // 1 still exists, so the cancel returns 0 and the program stays on the active list.
  EXPECT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 0) << "context 1 keeps its block";
  EXPECT_EQ(g_calls.log, std::vector<std::string>{"A1:1:ctx0"});
  EXPECT_EQ(r->cdc_data->items[0], nullptr);
  EXPECT_NE(r->cdc_data->items[1], nullptr);
  EXPECT_EQ(walk(kWalkActive), Names{"A1"});

  // Now context 1 is torn down too. The log gains only "ctx1", since the procedure of context 0
  // has already been used up. With no data left, the per-context tables go and the program moves
  // to the cancelled list.
  EXPECT_EQ(rt_savarea_cancel(ctx_, &a.header, kCancelAllContexts), 1);
  EXPECT_EQ(g_calls.log, (std::vector<std::string>{"A1:1:ctx0", "A1:1:ctx1"}));
  EXPECT_EQ(r->cdc_data, nullptr);
  EXPECT_EQ(r->cdc_procs, nullptr);
  EXPECT_EQ(walk(kWalkCancelled), Names{"A1"});
  EXPECT_EQ(rt_cdc_current_index(ctx_), 0) << "the thread's context is restored";
}

// --- Sort and paths ----------------------------------------------------------------------------

int by_name(const ProgramHeader* a, const ProgramHeader* b) { return std::strcmp(a->names, b->names); }

TEST_F(SavareaTest, SortOrdersTheActiveList) {
  // Activation puts each at the head, so the list reads F, G, C, A, E, B, D before the sort.
  for (const char* n : {"D", "B", "E", "A", "C", "G", "F"}) make_active(n);
  Program& x = make_active("X");
  // X is on the cancelled list, which a combined walk visits second, so it follows the sorted
  // names.
  ASSERT_EQ(rt_savarea_cancel(ctx_, &x.header, 0), 1);
  rt_savarea_sort(by_name);
  EXPECT_EQ(walk(kWalkActive | kWalkCancelled), (Names{"A", "B", "C", "D", "E", "F", "G", "X"}));
}

TEST_F(SavareaTest, SortWithoutMemoryStillOrdersTheList) {
  for (const char* n : {"D", "B", "E", "A", "C", "G", "F", "H", "J", "I"}) make_active(n);
  // Setting the limit to the total already reached leaves the sort no memory to allocate, so it
  // has to order the list without a work area.
  mm_set_limit(mm_total());
  rt_savarea_sort(by_name);
  // Reset before the checks and the teardown, which must not run under the limit.
  mm_set_limit(0);
  EXPECT_EQ(walk(kWalkActive), (Names{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}));
  // The links stay consistent both ways.
  ProgramRecord** head = nullptr;
  // Hands back the address of the cell that holds the active head, hence the extra dereference.
  // Null is passed for the list that isn't wanted.
  rt_savarea_list_heads(&head, nullptr);
  ProgramRecord* prev = nullptr;
  // Each prev must name the record just visited: null for A, A for B, and so on. A forward walk
  // alone would not notice a wrong back link.
  for (ProgramRecord* r = *head; r; prev = r, r = r->next) EXPECT_EQ(r->prev, prev);
}

// An open walk keeps its place in the list, and the sort would change the order under it.
TEST_F(SavareaTest, SortDuringAWalkIsAnInternalError) {
  make_active("A");
  make_active("B");
  EXPECT_EXIT(
      {
        rt_savarea_walk_begin(kWalkActive);
        rt_savarea_sort(by_name);
      },
      testing::ExitedWithCode(32), "error code: 200,");
}

TEST_F(SavareaTest, PathJoinsDirectoryBaseAndExtension) {
  Program& a = make("PROGA");
  // Without a buffer the path is allocated, and the caller has to free it with mm_free. The empty
  // directory and extension add neither a slash nor a dot.
  char* plain = rt_savarea_path_build(&a.header, nullptr);
  EXPECT_STREQ(plain, "PROGA");
  mm_free(plain, nullptr, 1);
  a.header.record->directory = "/opt/app";
  a.header.record->extension = "so";
  // The caller's buffer has to hold the whole path with its NUL; "/opt/app/PROGA.so" takes 18
  // bytes.
  char buffer[64];
  EXPECT_EQ(rt_savarea_path_build(&a.header, buffer), buffer);
  EXPECT_STREQ(buffer, "/opt/app/PROGA.so");
}

// --- The load header ----------------------------------------------------------------------------

EntryRecord g_module_entry{};
int g_program_entry_calls = 0;
// Installed as the module's operation for finding a program's entry. The counter shows that it was
// asked, and the returned address shows that its answer was used.
EntryRecord* program_entry(ThreadContext*, LoadedModule*, ProgramHeader*) {
  ++g_program_entry_calls;
  return &g_module_entry;
}

TEST_F(SavareaTest, AProgramOfAModuleAsksItsModuleForItsEntry) {
  static const LoadedModuleOps ops = {nullptr, nullptr, nullptr, {}, program_entry};
  LoadedModule module{};
  module.ops = &ops;
  // The header refers to the module through a cell, a pointer to the module pointer, so the cell
  // can exist while it holds no module. The end of the test uses that state.
  LoadedModule* cell = &module;
  // Not inserted in the entry table, so the entry can come only from the module.
  Program p("MODPROG");
  p.header.kind = 2;
  p.header.module_cell = &cell;
  rt_savarea_record_create(&p.header);
  EXPECT_EQ(g_program_entry_calls, 1);
  EXPECT_EQ(p.header.record->load_header, &g_module_entry);
  // Frees the record, and with it clears header.record, before the same header is used for another
  // creation.
  rt_savarea_record_free(p.header.record);

  // The cell is there but holds null, so there is no module to ask and creation ends the process.
  LoadedModule* empty = nullptr;
  p.header.module_cell = &empty;
  EXPECT_EXIT(rt_savarea_record_create(&p.header), testing::ExitedWithCode(32), "error code: 200,");
}

TEST_F(SavareaTest, AProgramNotInTheEntryTableIsAnInternalError) {
  Program p("NOWHERE");
  EXPECT_EXIT(rt_savarea_record_create(&p.header), testing::ExitedWithCode(32), "error code: 200,");
}

// --- CBL_CANCEL_PROC ----------------------------------------------------------------------------

struct CancelCall {
  int32_t a;
  int32_t b;
  void* program;
  // The text is copied during the call, because the data may be the run time's own copy and not
  // outlast the procedure.
  std::string data;
  // Kept only to compare addresses, to tell a copy from the caller's own data. It must not be
  // dereferenced later.
  const void* data_address;
};
std::vector<CancelCall> g_cancel_calls;
int g_cancel_result = 0;

// Records its arguments and returns g_cancel_result, so a test decides whether the procedure
// reports success. User data may be null and is then logged as an empty text.
int watcher(int32_t a, int32_t b, void* program, void* user_data) {
  g_cancel_calls.push_back({a, b, program, user_data ? static_cast<const char*>(user_data) : "",
                            user_data});
  return g_cancel_result;
}

class CancelProcTest : public SavareaTest {
 protected:
  void SetUp() override {
    SavareaTest::SetUp();
    g_cancel_calls.clear();
    g_cancel_result = 0;
  }

  // Value initialisation zeroes version, reserved and user_data, so the block is valid as returned
  // and a test changes only the field it is about. On installation handle names the program; on
  // success it is replaced by the handle of the new entry.
  CblCancelProcBlock block(Program& p, int32_t priority = 0) {
    CblCancelProcBlock b{};
    b.procedure = watcher;
    b.handle = &p.header;
    b.priority = priority;
    return b;
  }
};

TEST_F(CancelProcTest, InstallChecksTheBlock) {
  Program& a = make_active("A1");
  struct Case {
    const char* what;
    int32_t function;
    void (*change)(CblCancelProcBlock&);
    int expected;
  };
  // Each case spoils one field of a valid block. 256 and -1 lie just outside the accepted
  // priorities 0 to 255. A null handle stands for the calling program, which can't be found here
  // because no program is running, hence 1001 and not 1009.
  const Case cases[] = {
      {"priority 256 with function 1", 1, [](CblCancelProcBlock& b) { b.priority = 256; }, 1009},
      {"negative priority", 1, [](CblCancelProcBlock& b) { b.priority = -1; }, 1009},
      {"version not 0", 0, [](CblCancelProcBlock& b) { b.version = 1; }, 1009},
      {"reserved not 0", 0, [](CblCancelProcBlock& b) { b.reserved = 1; }, 1009},
      {"no procedure", 0, [](CblCancelProcBlock& b) { b.procedure = nullptr; }, 1009},
      {"the calling program, without frames", 0, [](CblCancelProcBlock& b) { b.handle = nullptr; },
       1001},
      {"unknown function", 5, [](CblCancelProcBlock&) {}, 1009},
  };
  for (const Case& c : cases) {
    CblCancelProcBlock b = block(a);
    c.change(b);
    EXPECT_EQ(CBL_CANCEL_PROC(c.function, &b, 0), c.expected) << c.what;
    // Functions 0 and 1 install. They clear the handle before checking the rest, so a caller that
    // ignores the error is not left with something that looks like an entry.
    if (c.function < 2) {
      EXPECT_EQ(b.handle, nullptr) << c.what << ": the handle is read and cleared first";
    }
  }
  EXPECT_EQ(a.header.record->cancel_procs.first, nullptr) << "nothing was installed";
}

TEST_F(CancelProcTest, FunctionZeroIgnoresThePriorityAndInstallsAt64) {
  Program& a = make_active("A1");
  // Function 1 refuses 256, so success here shows that function 0 never looks at the field.
  CblCancelProcBlock b = block(a, 256);
  ASSERT_EQ(CBL_CANCEL_PROC(0, &b, 0), 0);
  ASSERT_NE(b.handle, nullptr);
  auto* node = reinterpret_cast<PostedProcNode*>(a.header.record->cancel_procs.first);
  ASSERT_NE(node, nullptr);
  // The list holds 255 minus the priority: 64 is stored as 191. Lower stored numbers come first,
  // so higher priorities run first.
  EXPECT_EQ(node->link.priority, 255 - 64);
}

TEST_F(CancelProcTest, HigherPrioritiesRunFirstWhenTheProgramIsCancelled) {
  Program& a = make_active("A1");
  CblCancelProcBlock low = block(a, 10);
  low.user_data = const_cast<char*>("low");
  CblCancelProcBlock high = block(a, 200);
  // Inverted, 200 becomes 55 and 10 becomes 245, so "high" goes ahead of "low" although it is
  // installed second.
  high.user_data = const_cast<char*>("high");
  // The length 4 covers "low" and its NUL, so the procedure gets a copy. The length 0 below passes
  // the caller's pointer through, and that data has to stay valid until the program is cancelled.
  ASSERT_EQ(CBL_CANCEL_PROC(1, &low, 4), 0);
  ASSERT_EQ(CBL_CANCEL_PROC(1, &high, 0), 0);
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 1);
  ASSERT_EQ(g_cancel_calls.size(), 2u);
  EXPECT_EQ(g_cancel_calls[0].data, "high");
  EXPECT_EQ(g_cancel_calls[0].data_address, high.user_data) << "no length: the caller's data";
  EXPECT_EQ(g_cancel_calls[1].data, "low");
  EXPECT_NE(g_cancel_calls[1].data_address, low.user_data) << "with a length: a copy";
  for (const CancelCall& c : g_cancel_calls) {
    EXPECT_EQ(c.a, 0);
    EXPECT_EQ(c.b, 2);
    EXPECT_EQ(c.program, &a.header);
  }
  // Fired handles are dead.
  CblCancelProcBlock stale{};
  // The cancel used up the entry, but the caller's block still holds its handle. Using it must be
  // refused, not followed.
  stale.handle = high.handle;
  EXPECT_EQ(CBL_CANCEL_PROC(3, &stale, 0), 1009);
}

TEST_F(CancelProcTest, RemoveAndCallNow) {
  Program& a = make_active("A1");
  CblCancelProcBlock b = block(a, 5);
  ASSERT_EQ(CBL_CANCEL_PROC(1, &b, 0), 0);
  // Priority 6 places this entry ahead of b, which has 5, so the change below really has to move
  // b.
  CblCancelProcBlock c = block(a, 6);
  ASSERT_EQ(CBL_CANCEL_PROC(1, &c, 0), 0);

  CblCancelProcBlock change{};
  change.handle = b.handle;
  // Function 2 changes the priority of an installed entry: 250 puts b ahead of the 6 of c. The
  // handle is the address of the node itself, so it stays valid across the move and can be
  // compared with the list head.
  change.priority = 250;
  EXPECT_EQ(CBL_CANCEL_PROC(2, &change, 0), 0);
  EXPECT_EQ(reinterpret_cast<PostedProcNode*>(a.header.record->cancel_procs.first),
            static_cast<PostedProcNode*>(b.handle))
      << "moved ahead";

  // Function 4 calls the procedure at once, takes the entry off and clears the handle. The
  // procedure gets 0x40 and 0, where a cancel passes 0 and 2.
  CblCancelProcBlock call_now{};
  call_now.handle = b.handle;
  EXPECT_EQ(CBL_CANCEL_PROC(4, &call_now, 0), 0);
  EXPECT_EQ(call_now.handle, nullptr);
  ASSERT_EQ(g_cancel_calls.size(), 1u);
  EXPECT_EQ(g_cancel_calls[0].a, 0x40);
  EXPECT_EQ(g_cancel_calls[0].b, 0);

  CblCancelProcBlock remove{};
  remove.handle = c.handle;
  EXPECT_EQ(CBL_CANCEL_PROC(3, &remove, 0), 0);
  EXPECT_EQ(g_cancel_calls.size(), 1u) << "removed without a call";
  EXPECT_EQ(a.header.record->cancel_procs.first, nullptr);

  // Both entries are gone, so the cancel calls nothing and the count stays at 1.
  ASSERT_EQ(rt_savarea_cancel(ctx_, &a.header, 0), 1);
  EXPECT_EQ(g_cancel_calls.size(), 1u);
}

TEST_F(CancelProcTest, HandlesThatAreNotLiveEntriesAreRefusedUntouched) {
  Program& a = make_active("A1");
  CblCancelProcBlock live = block(a, 5);
  ASSERT_EQ(CBL_CANCEL_PROC(1, &live, 0), 0);
  // A block that only looks like an entry: any write to it would show.
  unsigned char bogus[128];
  std::memset(bogus, 0xA5, sizeof bogus);
  // For the three functions that take an existing entry, this tries a handle that isn't one, then
  // a null handle, then a live handle in a block with a wrong version. The last shows that the
  // block is checked before the entry is touched.
  for (int32_t function : {2, 3, 4}) {
    CblCancelProcBlock b{};
    b.handle = bogus;
    b.priority = 1;
    EXPECT_EQ(CBL_CANCEL_PROC(function, &b, 0), 1009) << function;
    b.handle = nullptr;
    EXPECT_EQ(CBL_CANCEL_PROC(function, &b, 0), 1009) << function;
    b.handle = live.handle;
    b.version = 1;
    EXPECT_EQ(CBL_CANCEL_PROC(function, &b, 0), 1009) << function;
  }
  for (unsigned char c : bogus) ASSERT_EQ(c, 0xA5);
  EXPECT_TRUE(g_cancel_calls.empty());
  // Still at the head of the list, so none of the three refused calls with the live handle removed
  // it.
  EXPECT_EQ(a.header.record->cancel_procs.first, static_cast<GpPlistNode*>(live.handle))
      << "the live entry is still installed";
}

TEST_F(CancelProcTest, ANonZeroResultIsError181) {
  Program& a = make_active("A1");
  CblCancelProcBlock b = block(a, 5);
  ASSERT_EQ(CBL_CANCEL_PROC(1, &b, 0), 0);
  // Set before the child process starts, so the watcher returns 1 there. The cancel then ends the
  // run instead of returning a status to its caller.
  g_cancel_result = 1;
  EXPECT_EXIT(rt_savarea_cancel(ctx_, &a.header, 0), testing::ExitedWithCode(32),
              "error code: 181,");
}

}  // namespace
