// Programs of a kit module that run the whole entry protocol, found along COBPATH and called by
// name: working storage initialised once and kept, parameters mapped from the caller's
// descriptor, nested CALLs chained on the thread, the run-unit end of GOBACK and of a run-time
// error three CALLs deep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xecancel.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

namespace {

std::atomic<int> g_first_entries{0};
int32_t count_first_entries(void*, int32_t event, intptr_t, intptr_t, int32_t, int32_t, int32_t) {
  if (event == 512) g_first_entries.fetch_add(1);
  return 0;
}

class EntryProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("COBPATH", ZK_KIT_DIR, 1);
    ASSERT_EQ(cobinit(), 0);
    // Loading the module makes all its programs callable.
    ASSERT_NE(entry("KITENTRY"), nullptr);
    g_first_entries = 0;
    db_callback_set(count_first_entries);
  }
  void TearDown() override {
    db_callback_set(nullptr);
    if (_zKinit != 0) cobtidy();
  }
  // The entry of a program, loading its module as a CALL would.
  static const void* entry(const char* name) {
    EntryRecord* e = xe_call_resolve(nullptr, name, nullptr);
    return e ? e->address : nullptr;
  }
  // CALL name with the items, by name through the loader.
  template <class... Items>
  static int32_t call(const char* name, Items*... items) {
    void* argv[] = {static_cast<void*>(items)..., nullptr};
    return xe_call_by_name(nullptr, name, sizeof...(Items), argv);
  }
};

struct Text {
  char bytes[8];
  std::string str() const { return std::string(bytes, strnlen(bytes, 8)); }
};

TEST_F(EntryProtocolTest, WorkingStorageIsInitialisedOnFirstEntryAndKept) {
  int32_t calls = 0;
  Text text{};
  EXPECT_EQ(call("KITENTRY", &calls, &text), 1);
  EXPECT_EQ(text.str(), "XYXYX") << "the VALUE expanded on first entry";
  EXPECT_EQ(call("KITENTRY", &calls, &text), 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(text.str(), "bYXYX") << "working storage kept the first call's change";
  EXPECT_EQ(g_first_entries.load(), 1);
  EXPECT_EQ(xe_prog_innermost(nullptr), nullptr) << "each program left the chain";

  _zKgCE("KITENTRY  ", 10);  // CANCEL "KITENTRY" from a blank-padded field
  EXPECT_EQ(call("KITENTRY", &calls, &text), 1) << "a cancelled program starts afresh";
  EXPECT_EQ(text.str(), "XYXYX");
  EXPECT_EQ(g_first_entries.load(), 2);
}

TEST_F(EntryProtocolTest, TwoThreadsEnteringFirstInitialiseOnce) {
  const void* target = entry("KITENTRY");
  ASSERT_NE(target, nullptr);
  std::latch go(2);
  int32_t results[2] = {};
  auto run = [&](int i) {
    int32_t calls = 0;
    Text text{};
    void* argv[] = {&calls, &text};
    go.arrive_and_wait();
    results[i] = xe_call_c_entry(target, 2, argv, nullptr, nullptr);
  };
  std::thread t1(run, 0), t2(run, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(g_first_entries.load(), 1);
  EXPECT_EQ(results[0] + results[1], 3) << "both calls counted in the one working storage";
}

// Parameters received against arguments passed: the mapped count is the smaller of the
// declared three and the count of the caller's descriptor; unpassed slots stay unbound.
TEST_F(EntryProtocolTest, ParametersAreMappedFromTheCallersDescriptor) {
  const void* target = entry("KITTYPE");
  ASSERT_NE(target, nullptr);
  struct Case {
    uint16_t passed;
    int32_t received;
    int32_t bound;
  } cases[] = {{1, 1, 0b001}, {2, 2, 0b011}, {3, 3, 0b111}, {4, 3, 0b111}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passed);
    int32_t items[4] = {-1, -1, -1, -1};
    void* argv[4] = {&items[0], &items[1], &items[2], &items[3]};
    PendingCount count{};
    count.count = c.passed;
    EXPECT_EQ(xe_call_c_entry(target, c.passed, argv, &count, nullptr), c.received);
    EXPECT_EQ(items[0], c.bound);
  }
  // A plain C caller has no descriptor: every declared parameter is taken.
  int32_t a = -1, b = 0, c = 0;
  auto direct = reinterpret_cast<int32_t (*)(int32_t*, int32_t*, int32_t*)>(
      const_cast<void*>(target));
  EXPECT_EQ(direct(&a, &b, &c), 3);
  EXPECT_EQ(a, 0b111);
}

TEST_F(EntryProtocolTest, AByValueItemIsTakenFromTheArgumentData) {
  const void* target = entry("KITVAL");
  ASSERT_NE(target, nullptr);
  int32_t item = 7;
  void* data[2] = {reinterpret_cast<void*>(uintptr_t{5}), &item};
  struct {
    CallDescriptor head;
    CallArgDescriptor second;
  } descriptor{};
  descriptor.head.count = 2;
  descriptor.head.flags = kCallHasByValue;
  descriptor.head.args[0] = {4, kArgByValue};
  descriptor.second = {4, 0};
  EXPECT_EQ(xe_call_c_entry(target, 2, data, &descriptor.head, nullptr), 12);
}

// GOBACK of the run unit's outermost program (not run by the run time) ends the run unit with
// its return code.
TEST_F(EntryProtocolTest, GobackOfTheOutermostProgramEndsTheRunUnit) {
  EXPECT_EXIT(
      {
        xe_call_state(rt_thread_context())->rt_called = 0;
        int32_t calls = 0;
        Text text{};
        auto program = reinterpret_cast<int32_t (*)(int32_t*, Text*)>(
            const_cast<void*>(entry("KITENTRY")));
        program(&calls, &text);
        std::fprintf(stderr, "returned\n");
        std::exit(99);
      },
      testing::ExitedWithCode(1), "");
}

int report_chain(void*, uint32_t) {
  std::fprintf(stderr, xe_prog_innermost(nullptr) ? "chain left\n" : "chain unwound\n");
  return 0;
}

TEST_F(EntryProtocolTest, AnErrorThreeCallsDeepUnwindsTheChainAndEndsWith32) {
  EXPECT_EXIT(
      {
        cobpostexitproc(0, report_chain);
        int32_t depth = 0;
        call("KITA", &depth);
        std::exit(99);
      },
      testing::ExitedWithCode(32), "KITNONE(.|\n)*chain unwound");
}

// The run time's data initialisation is also found by its short name.
TEST_F(EntryProtocolTest, TheShortNameOfTheDataInitialisationIsKnown) {
  LoadStatus status{};
  EntryRecord* e = ld_search(nullptr, "_zKginitdat", kEntryExport, &status);
  ASSERT_NE(e, nullptr) << status.status << " " << status.rts_error;
  EXPECT_EQ(e->address, reinterpret_cast<void*>(&_zKginitdat_dll));
}

}  // namespace
