// Tests of the priority procedure lists and the posted one-shot procedures.
//
// Registered procedures are plain function pointers, so what they record and what they do lives
// in one static struct that each fixture resets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/rtplist.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xestate.h"

// Drives both list kinds through their public calls and compares what was called, and what is left
// in the list, with values worked out by hand. The registered procedures append their user data to
// the shared record g and take their answer from g.on_call, which can also change the list in the
// middle of a walk. Table tests run the fixture's TearDown and SetUp again for each row, so a row
// starts from an empty list and an empty record. The posted procedures have their own record,
// g_posted, and their own fixture. The sanitizer option makes a refused allocation return null
// instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct Record {
  std::vector<uint32_t> calls;                 // user data of each call, in order
  std::function<int(uint32_t)> on_call;        // the result; may change the list
};
Record g;

int proc_a(void*, uint32_t user_data) {
  g.calls.push_back(user_data);
  // Without an on_call the answer is the user data itself, so the result of a walk tells which
  // call came last.
  return g.on_call ? g.on_call(user_data) : int(user_data);
}
// Has its own address, by which the list tells registrations apart, yet records into the same
// g.calls, so calls of both procedures appear in one sequence.
int proc_b(void* argument, uint32_t user_data) { return proc_a(argument, user_data); }

class PlistTest : public testing::Test {
 protected:
  void SetUp() override { g = {}; }
  void TearDown() override {
    // Also drops an on_call left by the last row, whose lambda refers to that row's locals.
    g = {};
    while (list_.first) rt_plist_unlink(&list_, list_.first, kPlistLock | kPlistFree);
    // Comes after the nodes are gone, since unlinking them with kPlistLock still uses the monitor.
    // Tests go on adding to the same list after this.
    rt_monitor_destroy(&list_.monitor, kMonNoError);
  }

  // The user data in list order, checking the links and the order of priorities on the way.
  std::vector<uint32_t> order() {
    std::vector<uint32_t> out;
    PriorityNode* prev = nullptr;
    for (PriorityNode* n = list_.first; n; prev = n, n = n->next) {
      EXPECT_EQ(n->prev, prev);
      if (prev) {
        // Equal neighbours pass here; their order among themselves is checked by comparing the
        // returned user data.
        EXPECT_LE(prev->priority, n->priority);
      }
      out.push_back(n->user_data);
    }
    return out;
  }

  // Adds nodes of proc_a with user data 1, 2, ... at the given priorities.
  void fill(const std::vector<uint8_t>& priorities) {
    uint32_t data = 1;
    // kPlistAlwaysNew is needed because proc_a is registered repeatedly: without it a second add
    // would hand back the first node. The assertion leaves only this helper, so the calling test
    // goes on after a failure.
    for (uint8_t p : priorities) ASSERT_NE(rt_plist_add(&list_, p, proc_a, data++, kPlistAlwaysNew), nullptr);
  }

  PriorityList list_{};
};

using U = std::vector<uint32_t>;

TEST_F(PlistTest, LowerPrioritiesFirstAndTheLastAddedFirstAmongEquals) {
  // User data are numbered in the order of adding. For priorities 10, 20, 10 the third node goes
  // ahead of the first, its equal, and both stand before 20, which gives 3, 1, 2.
  struct Case {
    std::vector<uint8_t> priorities;
    U calls;
  } cases[] = {
      {{10, 20, 10}, {3, 1, 2}},
      {{5, 5, 5}, {3, 2, 1}},
      {{30, 20, 10}, {3, 2, 1}},
      {{0, 255, 0, 128}, {3, 1, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.priorities));
    TearDown();
    SetUp();
    fill(c.priorities);
    EXPECT_EQ(order(), c.calls);
    // The walk answers with the last procedure's result, here its user data: 2 for the first row.
    EXPECT_EQ(rt_plist_walk_all(&list_, 0, nullptr, nullptr), int(c.calls.back()));
    EXPECT_EQ(g.calls, c.calls);
    EXPECT_EQ(order(), c.calls) << "a reading walk leaves the nodes";
  }
}

TEST_F(PlistTest, AddingAnExistingRegistration) {
  // The list holds proc_a (data 1) then proc_b (data 2), both at 10, so proc_b stands first.
  struct Case {
    const char* name;
    // An owner other than the adder's hides the existing node from the match, so even an add with
    // kPlistMove makes a new node and leaves the old one where it was.
    uint32_t a_owner;  // set on the existing node before the second add
    uint8_t priority;
    uint32_t data;
    uint32_t flags;
    bool same;         // the existing node comes back
    U order;
  } cases[] = {
      {"again", 0, 10, 1, 0, true, {2, 1}},
      {"other data, not matched", 0, 10, 7, 0, true, {2, 1}},
      {"other data, matched", 0, 10, 7, kPlistMatchData, false, {7, 2, 1}},
      {"same data, matched", 0, 10, 1, kPlistMatchData, true, {2, 1}},
      {"always new", 0, 10, 1, kPlistAlwaysNew, false, {1, 2, 1}},
      {"moved ahead", 0, 5, 9, kPlistMove, true, {9, 2}},
      {"moved behind", 0, 20, 9, kPlistMove, true, {2, 9}},
      {"move to the same priority", 0, 10, 9, kPlistMove, true, {2, 1}},
      {"other owner", 7, 10, 1, 0, false, {1, 2, 1}},
      {"other owner, move", 7, 5, 1, kPlistMove, false, {1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PriorityNode* a = rt_plist_add(&list_, 10, proc_a, 1, 0);
    ASSERT_NE(rt_plist_add(&list_, 10, proc_b, 2, 0), nullptr);
    // Set by hand after both adds, so that only the add under test meets a node of another owner.
    a->owner = c.a_owner;
    PriorityNode* got = rt_plist_add(&list_, c.priority, proc_a, c.data, c.flags);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got == a, c.same);
    EXPECT_EQ(order(), c.order);
    // Holds only for the rows that really moved the node. A move to the priority it already has
    // changes nothing: the row that passes data 9 still lists 1.
    if (c.same && a->priority != 10) {
      EXPECT_EQ(a->priority, c.priority);
      EXPECT_EQ(a->flags, c.flags) << "a move replaces every field";
    }
  }
}

TEST_F(PlistTest, RefusedAddsLeaveTheListAlone) {
  fill({10});
  EXPECT_EQ(rt_plist_add(&list_, 10, nullptr, 5, kPlistAlwaysNew), nullptr);
  // Under this limit the node cannot be allocated. The limit goes back to 0 before the checks, so
  // neither they nor later tests run under it.
  mm_set_limit(1);
  PriorityNode* got = rt_plist_add(&list_, 10, proc_b, 5, 0);
  mm_set_limit(0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(order(), U{1});
}

TEST_F(PlistTest, AddInsideASubsystemMarksTheThread) {
  ThreadCallState* cs = xe_call_state(rt_thread_context());
  // The test's procedures lie in the run time's own module, which the loader counts as shared
  // code: without its module check they are the subsystem's.
  RtPlistModuleCheck check = rt_plist_module_check.exchange(nullptr);
  const uint32_t saved = cs->mode_bits;
  // Bit 0x01 puts the thread inside a subsystem for this add; the mark is cleared first, so that
  // finding it afterwards shows that the add set it.
  cs->mode_bits = (saved & ~kModeListOwned) | 0x01;
  rt_plist_add(&list_, 10, proc_a, 1, 0);
  EXPECT_TRUE(cs->mode_bits & kModeListOwned);
  cs->mode_bits = saved & ~kModeListOwned;
  rt_plist_add(&list_, 10, proc_b, 1, 0);
  EXPECT_FALSE(cs->mode_bits & kModeListOwned) << "outside a subsystem the thread is not marked";
  // The mode bits and the module check outlive this test. The checks above are expectations rather
  // than assertions, so a failed one still reaches these restores.
  cs->mode_bits = saved;
  rt_plist_module_check.store(check);
}

TEST_F(PlistTest, FindAndRemove) {
  // proc_a data 1 at 10, proc_b data 2 at 10, proc_a data 3 at 20: order 2, 1, 3.
  struct Case {
    const char* name;
    // Without kPlistMatchData the data is ignored: asking for proc_a with 3 finds node 1, the
    // first of that procedure in list order.
    RtPlistProc procedure;
    uint32_t data;
    uint32_t flags;
    int found;  // user data of the node found and removed, 0 for none
    U left;
  } cases[] = {
      {"first of the procedure", proc_a, 3, kPlistLock, 1, {2, 3}},
      {"matching data", proc_a, 3, kPlistLock | kPlistMatchData, 3, {2, 1}},
      {"data not registered", proc_b, 9, kPlistLock | kPlistMatchData, 0, {2, 1, 3}},
      {"freed", proc_b, 0, kPlistLock | kPlistFree, 2, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    rt_plist_add(&list_, 10, proc_a, 1, 0);
    rt_plist_add(&list_, 10, proc_b, 2, 0);
    rt_plist_add(&list_, 20, proc_a, 3, kPlistAlwaysNew);
    // The search runs first and its user data is read at once, because the removal below may free
    // the node.
    PriorityNode* found = rt_plist_find(&list_, c.procedure, c.data, c.flags & ~kPlistFree);
    EXPECT_EQ(found ? int(found->user_data) : 0, c.found);
    PriorityNode* removed = rt_plist_remove(&list_, c.procedure, c.data, c.flags);
    // Compares addresses only; in the row with kPlistFree the node is already gone and must not be
    // read.
    EXPECT_EQ(removed, found);
    EXPECT_EQ(order(), c.left);
    if (removed && !(c.flags & kPlistFree)) {
      EXPECT_EQ(removed->next, nullptr);
      rt_plist_add(&list_, 0, proc_b, 0, 0);  // the list still works around the hole
      // Without kPlistFree the unlinked node belongs to the caller, who has to free it.
      mm_free(removed, nullptr, 1);
    }
    EXPECT_FALSE(op_monitor_write_held(list_.monitor));
  }
}

TEST_F(PlistTest, WalkFlags) {
  // Data 1..4 at priorities 10, 20, 30, 40; nodes 2 and 4 belong to subsystem 7.
  struct Case {
    const char* name;
    uint32_t flags;
    // Both bounds are inclusive: 20 to 30 calls nodes 2 and 3. The range 11 to 19 falls between
    // nodes, calls nothing and gives -1.
    int low, high;
    // User data start at 1, so 0 here means that no procedure returns 0.
    uint32_t zero_at;  // the node whose procedure returns 0
    uint32_t argument;
    U calls;
    int result;
    // A removing walk also takes out the node whose 0 stops it: with zero_at 2, nodes 1 and 2 are
    // gone and 3 and 4 stay.
    U left;
  } cases[] = {
      {"all", 0, 0, 255, 0, 0, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {"a zero does not stop", 0, 0, 255, 2, 0, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {"stop at zero", kWalkStopOnZero, 0, 255, 2, 0, {1, 2}, 0, {1, 2, 3, 4}},
      {"stop, no zero", kWalkStopOnZero, 0, 255, 0, 0, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {"bounds", 0, 20, 30, 0, 0, {2, 3}, 3, {1, 2, 3, 4}},
      {"bounds between nodes", 0, 11, 19, 0, 0, {}, -1, {1, 2, 3, 4}},
      {"remove", kWalkRemove, 15, 35, 0, 0, {2, 3}, 3, {1, 4}},
      {"remove, stop", kWalkRemove | kWalkStopOnZero, 0, 255, 2, 0, {1, 2}, 0, {3, 4}},
      {"user data", kWalkMatchData, 0, 255, 0, 3, {3}, 3, {1, 2, 3, 4}},
      {"user data, none", kWalkMatchData, 0, 255, 0, 9, {}, -1, {1, 2, 3, 4}},
      {"owned outside a subsystem", kWalkOwned, 0, 255, 0, 0, {1, 3}, 3, {1, 2, 3, 4}},
      {"owned or free", kWalkOwnedOrFree, 0, 255, 0, 0, {1, 3}, 3, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fill({10, 20, 30, 40});
    list_.first->next->owner = 7;
    list_.first->next->next->next->owner = 7;
    g.on_call = [&](uint32_t d) { return d == c.zero_at ? 0 : int(d); };
    // With kWalkMatchData the walk compares the value behind the argument pointer with each node's
    // user data, so 3 selects node 3 alone.
    uint32_t argument = c.argument;
    EXPECT_EQ(rt_plist_walk(&list_, c.flags, nullptr, &argument, c.low, c.high), c.result);
    EXPECT_EQ(g.calls, c.calls);
    EXPECT_EQ(order(), c.left);
    EXPECT_FALSE(op_monitor_write_held(list_.monitor));
  }
}

TEST_F(PlistTest, EmptyWalkAnswersMinusOne) {
  EXPECT_EQ(rt_plist_walk_all(&list_, 0, nullptr, nullptr), -1);
  // Restarting on an empty list must end as well, and -1 keeps "nothing called" apart from a
  // procedure that returned 0.
  EXPECT_EQ(rt_plist_walk_all(&list_, kWalkRemove | kWalkRestart, nullptr, nullptr), -1);
}

TEST_F(PlistTest, ListChangedDuringARemovingWalk) {
  // Data 1..3 at 50, 60, 70, walked from 50. The procedure of node 1 changes the list.
  struct Case {
    const char* name;
    uint32_t flags;
    // A restart goes back to the head of the list after a call, so it reaches node 9 at priority
    // 10 although the walk began at 50. It comes to an end because called nodes are removed.
    // Without it the walk goes on from its place and node 9 stays behind.
    U calls;
    U left;
  } cases[] = {
      {"restart reaches a node added below the bound", kWalkRemove | kWalkRestart, {1, 9, 2, 3}, {}},
      {"no restart passes it", kWalkRemove, {1, 2, 3}, {9}},
      {"restart reaches a node added ahead", kWalkRemove | kWalkRestart, {1, 8, 2, 3}, {}},
      {"the next node removed", kWalkRemove, {1, 3}, {}},
      {"the next node removed, restart", kWalkRemove | kWalkRestart, {1, 3}, {}},
  };
  // What the procedure of node 1 does, per case.
  const std::function<void(PriorityList*)> changes[] = {
      [](PriorityList* l) { rt_plist_add(l, 10, proc_a, 9, kPlistAlwaysNew); },
      [](PriorityList* l) { rt_plist_add(l, 10, proc_a, 9, kPlistAlwaysNew); },
      [](PriorityList* l) { rt_plist_add(l, 55, proc_a, 8, kPlistAlwaysNew); },
      [](PriorityList* l) { rt_plist_remove(l, proc_b, 0, kPlistLock | kPlistFree); },
      [](PriorityList* l) { rt_plist_remove(l, proc_b, 0, kPlistLock | kPlistFree); },
  };
  // Rows and changes are paired by index, so the two arrays must keep the same length and order.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    rt_plist_add(&list_, 50, proc_a, 1, 0);
    rt_plist_add(&list_, 60, proc_b, 2, 0);
    rt_plist_add(&list_, 70, proc_a, 3, kPlistAlwaysNew);
    g.on_call = [&](uint32_t d) {
      // Only node 1 changes the list; otherwise the added nodes 8 and 9 would make the change
      // again when called. In the last two rows node 2 is freed while it is next in line, so the
      // walk must not follow a pointer to it kept from before the call.
      if (d == 1) changes[i](&list_);
      return 1;
    };
    EXPECT_EQ(rt_plist_walk(&list_, c.flags, nullptr, nullptr, 50, 255), 1);
    EXPECT_EQ(g.calls, c.calls);
    EXPECT_EQ(order(), c.left);
  }
}

// Function pointers of another form travel through the stored type and are cast back to be called.
template <typename To, typename From>
To cast_procedure(From p) {
  // The step through void (*)() leaves the pointer's value as it was; it is the generic function
  // type that compilers accept in such casts without a warning.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(p));
}

TEST_F(PlistTest, CallerRoutineCallsInTheRegisteredForm) {
  // Static, because a lambda that becomes a plain function pointer cannot capture locals.
  static void* seen_argument;
  static RtPlistProc seen_procedure;
  auto native = +[](int x) { return x * 2; };
  rt_plist_add(&list_, 1, cast_procedure<RtPlistProc>(native), 21, 0);
  auto caller = +[](RtPlistProc p, void* argument, uint32_t data) {
    seen_procedure = p;
    seen_argument = argument;
    // The native form takes just the data, so 21 comes back as 42, which the walk then returns.
    // The list itself never calls the procedure in the stored form.
    return cast_procedure<int (*)(int)>(p)(int(data));
  };
  int argument = 0;
  EXPECT_EQ(rt_plist_walk_all(&list_, 0, caller, &argument), 42);
  EXPECT_EQ(seen_argument, &argument);
  EXPECT_EQ(seen_procedure, cast_procedure<RtPlistProc>(native));
}

TEST_F(PlistTest, OwnerRemovalFreesOnlyThatOwnersNodes) {
  fill({10, 20, 30, 40});
  // One owner for each node that fill made, in list order: nodes 2 and 4 belong to 7, so removing
  // 7 leaves 1 and 3, and removing 9 matches nothing.
  const uint32_t owners[] = {0, 7, 8, 7};
  int i = 0;
  for (PriorityNode* n = list_.first; n; n = n->next) n->owner = owners[i++];
  rt_plist_remove_owner(&list_, 7);
  EXPECT_EQ(order(), (U{1, 3}));
  rt_plist_remove_owner(&list_, 9);
  EXPECT_EQ(order(), (U{1, 3}));
  EXPECT_FALSE(op_monitor_write_held(list_.monitor));
}

TEST_F(PlistTest, CancelOfUnknownProgramsKeepsTheNodes) {
  fill({10, 20});
  // Two null-ended names, closed by the empty one that the literal's own final null makes.
  const char names[] = "PROGA\0PROGB\0";
  const char* record[2] = {names, nullptr};
  rt_plist_cancel_program(rt_thread_context(), &list_, record);
  EXPECT_EQ(order(), (U{1, 2}));
  EXPECT_FALSE(op_monitor_write_held(list_.monitor));
}

TEST_F(PlistTest, AddFromAnotherThreadWaitsForAReadingWalk) {
  fill({10, 20});
  std::latch walking(1);
  std::thread adder([&] {
    // Holds the adder back until the first procedure is running, so the add starts during the
    // walk. A writer let in at that point could place 15 between 10 and 20, and the walk would
    // then call 5 as well.
    walking.wait();
    rt_plist_add(&list_, 15, proc_b, 5, 0);
  });
  g.on_call = [&](uint32_t d) {
    if (d == 1) walking.count_down();
    return 1;
  };
  rt_plist_walk_all(&list_, 0, nullptr, nullptr);
  // The add can finish only after the walk has let go of the list; joining first makes sure that
  // order() sees the new node.
  adder.join();
  EXPECT_EQ(g.calls, (U{1, 2})) << "the walk holds the list against the writer";
  EXPECT_EQ(order(), (U{1, 5, 2}));
}

// --- Posted one-shot procedures ---

struct PostedCall {
  // A copy of the text, since a posted node and its data may be freed once its call returns.
  std::string data;
  void* subject;
  int32_t value;
  // Read while the procedure runs, which shows the counter's value during the call rather than
  // after it.
  uint32_t rt_called;
  bool operator==(const PostedCall&) const = default;
};
std::vector<PostedCall> g_posted;
std::function<void()> g_posted_action;

void posted(ThreadContext* ctx, void* subject, int32_t value, void* data) {
  g_posted.push_back({static_cast<const char*>(data), subject, value,
                      xe_call_state(ctx)->rt_called});
  // The action is taken out before it runs. Left in place, the procedure it posts would post
  // another in turn, and rt_plist_call_all would never reach the end of the list.
  if (auto action = std::exchange(g_posted_action, nullptr)) action();
}

class PostedTest : public testing::Test {
 protected:
  void SetUp() override {
    g_posted.clear();
    g_posted_action = nullptr;
    ctx_ = rt_thread_context();
  }
  // Destroys the monitor but frees no nodes, so each test has to empty the list itself; some nodes
  // are locals of the test and would be left dangling.
  void TearDown() override { rt_monitor_destroy(&list_.monitor, kMonNoError); }

  std::vector<int32_t> priorities() {
    std::vector<int32_t> out;
    for (GpPlistNode* n = list_.first; n; n = n->next) out.push_back(n->priority);
    return out;
  }

  GpPriorityList list_{};
  ThreadContext* ctx_ = nullptr;
  // Two distinct addresses, to tell the subject given when posting from the one given when
  // calling.
  int subject_ = 0, other_ = 0;
};

TEST_F(PostedTest, CallAllRunsEachOnceInOrderAndEmptiesTheList) {
  char buffer[] = "copy";
  char late[] = "late";
  // The caller's own storage: it must outlive its stay in the list, and its flags can still be
  // read after the call.
  PostedProcNode own{};
  rt_plist_post(&other_, &list_, &own, 5, posted, const_cast<char*>("own"));
  EXPECT_EQ(own.flags, kPostedPosted);
  // Same priority as own but called after it: equals run here in the order of posting, unlike in
  // the other lists.
  ASSERT_NE(rt_plist_post_copy(&other_, &list_, 5, posted, buffer, sizeof buffer), nullptr);
  ASSERT_NE(rt_plist_post_copy(&other_, &list_, -3, posted, late, 0), nullptr);
  // Overwrites the caller's buffer after posting; the call must still see "copy".
  std::strcpy(buffer, "gone");
  // The first procedure posts another, which the same call reaches.
  g_posted_action = [&] { rt_plist_post_copy(&other_, &list_, 9, posted, "added", 6); };
  // Starts from a known 0, so that the 1 seen during each call and the 0 afterwards show the
  // counter being raised and put back.
  xe_call_state(ctx_)->rt_called = 0;
  // Called without a context, yet the counter of this thread's context still changes. The
  // procedures get the subject passed here, not the other_ they were posted with.
  rt_plist_call_all(nullptr, &subject_, &list_, 17);
  EXPECT_EQ(g_posted, (std::vector<PostedCall>{{"late", &subject_, 17, 1},
                                               {"own", &subject_, 17, 1},
                                               {"copy", &subject_, 17, 1},
                                               {"added", &subject_, 17, 1}}));
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(own.flags, kPostedPosted | kPostedCalled);
  EXPECT_EQ(xe_call_state(ctx_)->rt_called, 0u);
  g_posted.clear();
  rt_plist_call_all(ctx_, &subject_, &list_, 17);
  EXPECT_TRUE(g_posted.empty());
}

TEST_F(PostedTest, TakeAndRequeue) {
  PostedProcNode a{}, b{};
  rt_plist_post(&subject_, &list_, &a, 1, posted, const_cast<char*>("a"));
  rt_plist_post(&subject_, &list_, &b, 2, posted, const_cast<char*>("b"));
  // Moves a from 1 to 3, behind b at 2.
  rt_plist_requeue(ctx_, &list_, &a, 3);
  EXPECT_EQ(list_.first, &b.link);
  EXPECT_EQ(priorities(), (std::vector<int32_t>{2, 3}));

  // With a last argument of 0 the node is taken out without being called; the 1 further down makes
  // the call, with 8 as its value.
  rt_plist_take(ctx_, &list_, &b, 4, 0);
  EXPECT_TRUE(g_posted.empty());
  PostedProcNode* c = rt_plist_post_copy(&other_, &list_, 0, posted, "c", 2);
  rt_plist_take(ctx_, &list_, c, 8, 1);  // freed after its call
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].data, "c");
  EXPECT_EQ(g_posted[0].subject, &other_) << "take passes the node's subject";
  EXPECT_EQ(g_posted[0].value, 8);
  EXPECT_EQ(list_.first, &a.link);
  // Takes out the last node, a local, before the test returns.
  rt_plist_take(ctx_, &list_, &a, 0, 0);
  EXPECT_EQ(list_.first, nullptr);
}

TEST_F(PostedTest, CopyWithoutMemoryIsRefused) {
  // With the monitor already there, the allocation refused under the limit is that of the node
  // itself.
  rt_plist_post_copy(&subject_, &list_, 0, posted, "x", 2);  // makes the monitor
  mm_set_limit(1);
  PostedProcNode* got = rt_plist_post_copy(&subject_, &list_, 0, posted, "y", 2);
  mm_set_limit(0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(priorities().size(), 1u);
  // Empties the list of the remaining copy, which the fixture would not free.
  rt_plist_call_all(ctx_, &subject_, &list_, 0);
}

}  // namespace
