// ZKIMSCTF through the run time, found by name, with the scriptable trace module bound (this
// program lives beside it): the module's tracer registrations, levels, events and callback
// registrations show in the recorder as "ctfN" calls (N the trace module's slot: 2 property,
// 8 level, 9 trace, 10 tracer get, 11 tracer level, 12 notify). The tests call IMSCTFCB
// themselves, as the trace facility would. Messages come from tests/ctfwnd.msg.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cobtrace.h"
#include "imsfixture.h"
#include "wtomessages.h"

namespace {

// The order is fixed: a name's index here is the place of its flag in the caller's fifteen and the
// index that levels() takes. Index 0 is the component, 1 to 7 are the item tracers, and 8 to 14
// are the context tracers, so flags()[5] shows ZK.IMS.IOAREA.
constexpr const char* kTracers[] = {
    "ZK.IMS",         "ZK.IMS.DBPCB",       "ZK.IMS.IOPCB",       "ZK.IMS.PCBAREA",
    "ZK.IMS.SSA",     "ZK.IMS.IOAREA",      "ZK.IMS.CALLCOUNTS",  "ZK.IMS.CALLTIMING",
    "ZK.IMS.CONTEXT", "ZK.IMS.CONTEXT.DBC", "ZK.IMS.CONTEXT.MPR", "ZK.IMS.CONTEXT.CDB",
    "ZK.IMS.CONTEXT.JES", "ZK.IMS.CONTEXT.KDXA", "ZK.IMS.CONTEXT.CMDLINE"};
constexpr size_t kCount = sizeof kTracers / sizeof *kTracers;
// The value lies outside the levels the cases use (-12 to 12), so one int column can hold either a
// level or a failed read.
constexpr int kFail = 1000;  // a level script that makes the read fail

// Reads four bytes in the machine's own order. Bytes that are too short give 0, which looks the
// same as a logged 0, so a check against 0 alone does not prove that the item was there.
uint32_t word(const std::string& bytes, size_t at = 0) {
  uint32_t v = 0;
  if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class CtfTest : public imstest::ImsTest {
 protected:
  // Asked from SetUp, when the object is complete, so the override of a derived fixture takes
  // effect.
  virtual bool configured() const { return true; }

  // The variables are set before the base set-up, so whatever that starts already finds them. The
  // switch and the property are cleared so that each case begins without them.
  void SetUp() override {
    setenv("dd_IMSWND_MSG", ZK_CTF_MSG_FILE, 1);
    if (configured()) {
      setenv("ZKTRACE_CONFIG", "ctf-test.cfg", 1);
    } else {
      unsetenv("ZKTRACE_CONFIG");
    }
    unsetenv("ZKIMS_CTF_SW");
    unsetenv("ZK_CTF_FAKE_PROPERTY");
    ImsTest::SetUp();
    // The asterisks make untouched bytes visible: a flag or form that still shows them was not
    // written by the call.
    std::memset(flags_, '*', sizeof flags_);
  }
  void TearDown() override {
    ImsTest::TearDown();
    unsetenv("dd_IMSWND_MSG");
    unsetenv("ZKTRACE_CONFIG");
    unsetenv("ZKIMS_CTF_SW");
    unsetenv("ZK_CTF_FAKE_PROPERTY");
  }

  // Uses the fixture's one flag area, so what a call leaves there stays for the next. A case that
  // wants to see what a later call writes has to fill the area again first.
  int32_t ctf(int32_t function) {
    return call("ZKIMSCTF", {&function, flags_, &event_});
  }
  static int32_t close() { return call("ZKIMSCTF-CLOSE", {}); }

  std::string flags() const { return std::string(flags_, 15); }
  std::string form() const { return std::string(flags_ + 15, 8); }

  // The level tracer name reads (kFail: the read fails) for the rest of the case.
  static void level(const std::string& name, int value) {
    // A failing read and a level are two separate defaults of the recorder, both keyed by the
    // tracer's name. Each branch sets one and leaves the other as it was.
    if (value == kFail) {
      zk_record_default(("fail11 " + name).c_str(), -1);
    } else {
      zk_record_default(("ctf11 " + name).c_str(), value);
    }
  }
  // Both ends are included. Set the range first and the exceptions after it, since a later default
  // for the same name replaces the earlier one.
  static void levels(int from, int to, int value) {
    for (int k = from; k <= to; ++k) level(kTracers[k], value);
  }

  // The module's tracer names of the log's calls of a slot, in order (item 1 of each; item 2 of
  // a notify). The run time's own component, which it may register at any time, is left out.
  static std::vector<std::string> names_of(const char* slot) {
    std::vector<std::string> out;
    for (size_t c : calls_of(slot)) {
      // A notify call has its block as item 1, so its tracer name comes one place later than in
      // the other slots.
      const std::string name = item(c, slot == std::string("ctf12") ? 2 : 1);
      if (name.rfind("ZK.IMS", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // The notify calls with function (item 0) f: their blocks' handles.
  static std::vector<void*> notified(uint32_t f) {
    // Function 0 registers a callback and 1 withdraws it. A block of the wrong size still adds a
    // null handle, so the number of entries stays the number of calls.
    std::vector<void*> out;
    for (size_t c : calls_of("ctf12")) {
      if (word(item(c, 0)) != f) continue;
      CtfNotifyBlock b{};
      const std::string bytes = item(c, 1);
      if (bytes.size() == sizeof b) std::memcpy(&b, bytes.data(), sizeof b);
      out.push_back(b.component);
    }
    return out;
  }
  // The handle of the last registration of tracer name.
  static void* handle_of(const std::string& name) {
    // The loop runs on to the end of the log instead of stopping at the first match, so after a
    // close and a new registration the newer handle wins. The result is null when the name was not
    // registered.
    void* handle = nullptr;
    for (size_t c : calls_of("ctf12")) {
      if (word(item(c, 0)) != 0 || item(c, 2) != name) continue;
      CtfNotifyBlock b{};
      std::memcpy(&b, item(c, 1).data(), sizeof b);
      handle = b.component;
    }
    return handle;
  }

  // IMSCTFCB as the trace facility calls it.
  static void callback(void* handle, const char* data) {
    // The entry is looked up by name at each call, so a cancel and reload between two callbacks
    // leaves no stale address here. A failed assertion leaves only this helper, and the test goes
    // on.
    auto proc = reinterpret_cast<CtfChangeProc>(zK_eloc("IMSCTFCB", 8));
    ASSERT_NE(proc, nullptr);
    proc(handle, 1, data);
  }

  // The operator messages: each the class and its lines, trailing blanks removed, joined by "|".
  static std::vector<std::string> messages() { return regiontest::operator_messages(); }

  static size_t count(const char* program) { return calls_of(program).size(); }

  // Fifteen level flags followed by the eight characters of the output form, 15 + 8 = 23, with no
  // terminating null. Strings are therefore built from it with an explicit length.
  char flags_[23];
  TraceEvent event_{};
};

class UnconfiguredTest : public CtfTest {
 protected:
  bool configured() const override { return false; }
};

TEST_F(CtfTest, SwitchSetLeavesEverythingAlone) {
  setenv("ZKIMS_CTF_SW", "X", 1);
  // Functions 7 and 5 are included because without the switch one sends a message and the other
  // registers; here all 23 bytes must stay as they were.
  for (int32_t function : {1, 7, 5}) {
    EXPECT_EQ(ctf(function), 0);
    EXPECT_EQ(std::string(flags_, sizeof flags_), std::string(sizeof flags_, '*'));
  }
  // The switch's value is kept in the work block at +176, padded with blanks to eight bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work()) + 176, 8), "X       ");
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(names_of("ctf10").size(), 0u);
  EXPECT_EQ(count("ctf12"), 0u);
  EXPECT_EQ(count("ZKIMSWTO"), 0u);
}

TEST_F(UnconfiguredTest, NoConfigurationGivesFifteenQOnEveryCall) {
  // The area is filled again for each function, so the fifteen flags must come from that very
  // call. A 'q' is the digit 1 with a minus sign, that is level -1.
  for (int32_t function : {1, 7, 10}) {
    std::memset(flags_, '*', sizeof flags_);
    EXPECT_EQ(ctf(function), 0);
    EXPECT_EQ(flags(), std::string(15, 'q'));
    EXPECT_EQ(form(), "********") << "the output form is written only by registration";
  }
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(count("ZKIMSWTO"), 0u) << "function 7 sends no message";
  for (const char* slot : {"ctf2", "ctf9", "ctf10", "ctf11", "ctf12"}) {
    EXPECT_EQ(count(slot), 0u) << slot;
  }
}

// Each tracer's level as its flag; the last tracer refused, so entry 14 is not in use and shows
// the level it was loaded with.
TEST_F(CtfTest, FlagsShowEachEntrysLevelAsOneSignedDigit) {
  // Only the last digit survives, and a negative level turns it into a letter from 'p' (0) upward:
  // 12 gives '2', -12 gives 'r', and -1 gives 'q'. A failed read shows as -1 too.
  struct {
    int tracer, level;
    char flag;
  } const kCases[] = {{1, 3, '3'}, {2, 12, '2'}, {3, 0, '0'}, {4, -12, 'r'},
                      {5, kFail, 'q'}, {6, -1, 'q'}, {7, 9, '9'}, {8, 7, '7'}};
  levels(0, 13, 7);
  for (const auto& k : kCases) level(kTracers[k.tracer], k.level);
  // Scripted answers are used up in order: fourteen acceptances for entries 0 to 13, then the
  // refusal for entry 14.
  for (size_t k = 0; k + 1 < kCount; ++k) zk_record_script("ctf10", 0);
  zk_record_script("ctf10", -1);
  ASSERT_EQ(ctf(5), 0);
  for (const auto& k : kCases) {
    EXPECT_EQ(flags()[k.tracer], k.flag) << kTracers[k.tracer] << " at " << k.level;
  }
  EXPECT_EQ(flags()[14], '0') << "an entry not in use";
  EXPECT_EQ(count("ctf12"), kCount - 1) << "no callback for the refused tracer";
}

TEST_F(CtfTest, OutputFormIsThePropertysFirstEightCharacters) {
  // A property longer than eight characters is cut, and a result other than 0 gives TEXT whatever
  // the property holds. A result of 0 with no value set leaves the form blank.
  struct {
    const char* property;  // null: not set by the trace module
    int32_t result;
    const char* form;
  } const kCases[] = {{"XMLFORMATTED", 0, "XMLFORMA"}, {"XMLFORMATTED", 4, "TEXT    "},
                      {nullptr, 0, "        "}};
  for (const auto& k : kCases) {
    if (k.property) setenv("ZK_CTF_FAKE_PROPERTY", k.property, 1);
    else unsetenv("ZK_CTF_FAKE_PROPERTY");
    zk_record_script("ctf2", k.result);
    std::memset(flags_, '*', sizeof flags_);
    ASSERT_EQ(ctf(5), 0);
    EXPECT_EQ(form(), k.form);
    // The log is not cleared between the cases, so the last call of the slot is the one that
    // belongs to this case.
    const std::vector<size_t> asked = calls_of("ctf2");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(item(asked.back(), 1), "OUTPUT");
    EXPECT_EQ(word(item(asked.back(), 2)), 100u) << "the value area's size";
    // The form is written only by a registration, so the next case needs the tables closed to get
    // one.
    EXPECT_EQ(close(), 0);
  }
}

TEST_F(CtfTest, RegistersFifteenTracersOnceByTheirNames) {
  ASSERT_EQ(ctf(5), 0);
  ASSERT_EQ(ctf(5), 0);
  const std::vector<std::string> want(std::begin(kTracers), std::end(kTracers));
  EXPECT_EQ(names_of("ctf10"), want);
  EXPECT_EQ(names_of("ctf12"), want) << "the callback for every tracer";
  // The address in each block must be the entry that the run time finds by name, because that is
  // the one the trace facility will call.
  const void* entry = zK_eloc("IMSCTFCB", 8);
  for (size_t c : calls_of("ctf12")) {
    CtfNotifyBlock b{};
    std::memcpy(&b, item(c, 1).data(), sizeof b);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(reinterpret_cast<const void*>(b.callback), entry);
  }
  const std::vector<std::string> read(std::begin(kTracers), std::end(kTracers));
  EXPECT_EQ(names_of("ctf11"), read) << "one level read per tracer";
}

TEST_F(CtfTest, FunctionFiveRefreshesOnlyAndSevenSendsCt0001) {
  level("ZK.IMS.DBPCB", 2);
  ASSERT_EQ(ctf(5), 0);
  // Drops the registration's calls, so that any call to the trace module found below comes from
  // the second request.
  zk_record_clear();
  level("ZK.IMS.DBPCB", 6);  // not read again: the flags come from the table
  std::memset(flags_, '*', sizeof flags_);
  ASSERT_EQ(ctf(5), 0);
  // DBPCB has index 1 and shows the stored 2, not the 6 set since; tracers without a script read
  // 0.
  EXPECT_EQ(flags(), "020000000000000");
  EXPECT_EQ(form(), "********");
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    EXPECT_NE(std::string(zk_record_program(c)).rfind("ctf", 0), 0u) << zk_record_program(c);
  }
  // With the tables registered an unknown function answers 1, whereas without a configuration the
  // same function answers 0 and stays silent.
  EXPECT_EQ(ctf(7), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"W|CT0001   W   0000    FUNCTION NOT KNOWN|SECOND LINE"})
      << "the blank line is left out";
  EXPECT_EQ(count("ctf9"), 0u);
}

TEST_F(CtfTest, ComponentWithoutLevelEmitsNothing) {
  level("ZK.IMS", kFail);
  // Items at 5 are too high for the scan to lend the component a level, so it stays at -1 and no
  // event goes out, although the items have levels of their own.
  levels(1, 7, 5);
  ASSERT_EQ(ctf(5), 0);
  ASSERT_EQ(flags()[0], 'q');
  for (int32_t function : {1, 2, 10}) EXPECT_EQ(ctf(function), 0);
  EXPECT_EQ(count("ctf9"), 0u);
  EXPECT_EQ(count("ZKIMSWTO"), 0u);
}

TEST_F(CtfTest, CallTraceEmitsThroughTheComponent) {
  // The first pass registers as part of the call, so no function 5 is needed beforehand; the
  // second finds the tables ready.
  for (int32_t function : {1, 2}) {
    zk_record_clear();
    ASSERT_EQ(ctf(function), 0);
    const std::vector<size_t> traced = calls_of("ctf9");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(word(item(traced[0], 0)), 0x1000u);
    EXPECT_EQ(item(traced[0], 1), "ZK.IMS");
  }
}

TEST_F(CtfTest, LevelScanGivesTheComponentTheLowestItemLevel) {
  // The other items stand at 6. With 2 and 4 the lowest is 2, which is set in the trace module and
  // shown as flag 0. With 5 and 9 the lowest is 5, nothing is set, and the component keeps its
  // failed read.
  struct {
    const char* name;
    int dbpcb, iopcb;
    bool set;
    char flag0;
  } const kCases[] = {{"ItemsAt2And4", 2, 4, true, '2'}, {"AllItemsAt5OrMore", 5, 9, false, 'q'}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    zk_record_clear();
    // The scan is wanted only for a component without a level of its own, hence the failing read.
    // The two single items must follow the range, which would otherwise overwrite them.
    level("ZK.IMS", kFail);
    levels(1, 7, 6);
    level("ZK.IMS.DBPCB", k.dbpcb);
    level("ZK.IMS.IOPCB", k.iopcb);
    ASSERT_EQ(ctf(5), 0);
    const std::vector<size_t> set = calls_of("ctf8");
    ASSERT_EQ(set.size(), k.set ? 1u : 0u);
    if (k.set) {
      EXPECT_EQ(item(set[0], 1), "ZK.IMS");
      EXPECT_EQ(word(item(set[0], 2)), 2u);
    }
    EXPECT_EQ(flags()[0], k.flag0);
    ASSERT_EQ(close(), 0);
  }
}

TEST_F(CtfTest, ContextEventFollowsTheRegionsTracer) {
  // Regions 0 and 7 go by ZK.IMS.CONTEXT itself, region 5 by the tracer at index 13 and region 1
  // by the one at index 9. Level 0 is enough to emit and -1 is not. In the last case the refused
  // tracer must not be replaced by its neighbour at index 10.
  struct {
    const char* name;
    uint8_t region;
    int context;           // ZK.IMS.CONTEXT
    int selected;          // index of another context tracer, or 0
    int selected_level;
    bool refuse_dbc;
    bool emitted;
  } const kCases[] = {
      {"Region0ContextAt0", 0, 0, 0, 0, false, true},
      {"Region0ContextAtMinus1", 0, -1, 0, 0, false, false},
      {"Region7ContextAt0", 7, 0, 0, 0, false, true},
      {"Region7ContextAtMinus1", 7, -1, 0, 0, false, false},
      {"Region7OnlyKdxaAt0", 7, -1, 13, 0, false, false},
      {"Region5KdxaAt0", 5, -1, 13, 0, false, true},
      {"Region5KdxaFails", 5, kFail, 13, kFail, false, false},
      {"Region1DbcRefusedMprAt0", 1, -1, 10, 0, true, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    zk_record_clear();
    region()[24] = k.region;
    // All context tracers start at -1, so an event can come only from a tracer that the case
    // raises.
    levels(8, 14, -1);
    level("ZK.IMS.CONTEXT", k.context);
    if (k.selected) level(kTracers[k.selected], k.selected_level);
    if (k.refuse_dbc) {
      // Nine acceptances cover indexes 0 to 8, so the refusal falls on index 9,
      // ZK.IMS.CONTEXT.DBC.
      for (int n = 0; n < 9; ++n) zk_record_script("ctf10", 0);
      zk_record_script("ctf10", -1);
    }
    ASSERT_EQ(ctf(5), 0);
    zk_record_script("ctf9", -1);  // function 10 reports no failure
    ASSERT_EQ(ctf(10), 0);
    EXPECT_EQ(count("ctf9"), k.emitted ? 1u : 0u);
    EXPECT_EQ(count("ZKIMSWTO"), 0u);
    ASSERT_EQ(close(), 0);
  }
  region()[24] = 0;
}

TEST_F(CtfTest, CallbackKeepsTheLevelsCurrent) {
  level("ZK.IMS", 3);
  levels(1, 7, 6);
  level("ZK.IMS.DBPCB", 1);
  ASSERT_EQ(ctf(5), 0);
  // The component has 3, DBPCB 1 and IOPCB 6, so an item already lies below the component before
  // any callback comes.
  ASSERT_EQ(flags().substr(0, 3), "316");
  ASSERT_EQ(count("ctf8"), 0u) << "the component has a level of its own";
  void* const dbpcb = handle_of("ZK.IMS.DBPCB");
  void* const component = handle_of("ZK.IMS");
  void* const context = handle_of("ZK.IMS.CONTEXT");
  ASSERT_NE(dbpcb, nullptr);
  ASSERT_NE(component, nullptr);
  ASSERT_NE(context, nullptr);

  zk_record_clear();
  int unknown = 0;
  callback(&unknown, "0");
  // Looking up the control blocks is the one call allowed here, so the total must equal the number
  // of those calls.
  EXPECT_EQ(zk_record_calls(), calls_of("ZKIMSCB_GETI").size()) << "an unknown handle: nothing";

  zk_record_clear();
  // The data is not "0", so the stored levels are used: DBPCB's 1 is below the component's 3, and
  // the component is set to 1 in the trace module.
  callback(dbpcb, "1");
  EXPECT_EQ(names_of("ctf11").size(), 0u) << "only \"0\" reads the level again";
  std::vector<size_t> set = calls_of("ctf8");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(item(set[0], 1), "ZK.IMS");
  EXPECT_EQ(word(item(set[0], 2)), 1u);
  ASSERT_EQ(ctf(5), 0);
  EXPECT_EQ(flags()[0], '3') << "the stored component level is not changed";

  // The component and the context tracers are no item tracers: their callbacks leave the
  // component's level alone, though an item's stored level is still below it.
  zk_record_clear();
  callback(component, "1");
  callback(context, "1");
  EXPECT_EQ(count("ctf8"), 0u);

  zk_record_clear();
  level("ZK.IMS.DBPCB", 8);
  // This time the level is read again and becomes 8. No item is below the component's 3 any more,
  // so nothing is set.
  callback(dbpcb, "0");
  EXPECT_EQ(names_of("ctf11"), std::vector<std::string>{"ZK.IMS.DBPCB"});
  EXPECT_EQ(count("ctf8"), 0u) << "the items' minimum is 5 now, above the component's 3";
  ASSERT_EQ(ctf(5), 0);
  EXPECT_EQ(flags().substr(0, 3), "386");
}

TEST_F(CtfTest, RefusedNotifySendsCt0002AndKeepsTheEntry) {
  // The first answer is for ZK.IMS, so the refusal meets the second registration.
  zk_record_script("ctf12", 0);
  zk_record_script("ctf12", 5);  // ZK.IMS.DBPCB
  level("ZK.IMS.DBPCB", 4);
  ASSERT_EQ(ctf(5), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"W|CT0002   W   0000    TRACER REFUSED"});
  // The entry's level is still read and shown, although its callback was refused.
  EXPECT_EQ(flags()[1], '4');
  zk_record_clear();
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(notified(1).size(), kCount) << "the entry is withdrawn with the others";
}

TEST_F(CtfTest, RefusedEventSendsCt0003WithTheResultsFourBytes) {
  zk_record_script("ctf9", -1);
  EXPECT_EQ(ctf(1), 0);
  const std::vector<std::string> sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  // The result -1 appears as its four raw bytes, not as digits. The call itself still answers 0.
  EXPECT_NE(sent[0].find("CT0003   W   0000    \xFF\xFF\xFF\xFF"), std::string::npos) << sent[0];
}

TEST_F(CtfTest, CloseThenCallRegistersAgainWithNewHandles) {
  setenv("ZK_CTF_FAKE_PROPERTY", "XML", 1);
  ASSERT_EQ(ctf(5), 0);
  const std::vector<void*> first = notified(0);
  ASSERT_EQ(first.size(), kCount);
  ASSERT_EQ(close(), 0);
  // The vectors are compared in order, so the withdrawals must also follow the order of the
  // registrations.
  EXPECT_EQ(notified(1), first) << "close withdraws every registration";
  zk_record_clear();
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(count("ctf12"), 0u) << "a second close finds nothing";
  std::memset(flags_, '*', sizeof flags_);
  ASSERT_EQ(ctf(5), 0);
  EXPECT_EQ(form(), "XML     ");
  const std::vector<void*> second = notified(0);
  ASSERT_EQ(second.size(), kCount);
  // Both rounds together must give 30 different handles; one handle used again would make the set
  // smaller.
  std::set<void*> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), 2 * kCount) << "new handles";
}

TEST_F(CtfTest, CancelWhileRegisteredWithdrawsEveryRegistration) {
  ASSERT_EQ(ctf(5), 0);
  const std::vector<void*> registered = notified(0);
  ASSERT_EQ(registered.size(), kCount);
  zk_record_clear();
  cobcancel("ZKIMSCTF");
  const std::vector<void*> withdrawn = notified(1);
  // Sets are compared, so the order of withdrawal is left open here; the size check that follows
  // rules out a handle withdrawn twice.
  EXPECT_EQ(std::set<void*>(withdrawn.begin(), withdrawn.end()),
            std::set<void*>(registered.begin(), registered.end()));
  EXPECT_EQ(withdrawn.size(), kCount);
  zk_record_clear();
  ASSERT_EQ(ctf(5), 0);
  EXPECT_EQ(names_of("ctf10").size(), kCount) << "a fresh start registers again";
}

TEST_F(CtfTest, OnlyTheEntryHookIsCalled) {
  trace_on(0x10);
  ASSERT_EQ(ctf(5), 0);
  ASSERT_EQ(close(), 0);
  std::vector<std::string> hooks;
  for (size_t c : calls_of("IMSHOOK")) hooks.push_back(item(c, 0) + " " + item(c, 1));
  // The zero byte is appended on its own, because inside the literal it would end the string
  // early. One such hook is expected for the request and one for the close.
  const std::string before = std::string("BEFORE ") + "\xC6\x62" + std::string(1, '\0');
  EXPECT_EQ(hooks, (std::vector<std::string>{before, before}));
}

TEST_F(CtfTest, ThreadModeLocksAroundRegistrationAndMessages) {
  region()[26] = 1;
  ASSERT_EQ(ctf(7), 1);
  std::vector<std::string> order;
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    const std::string p = zk_record_program(c);
    if (p == "ZKIMSCB_THREAD_LOCK" || p == "ZKIMSCB_THREAD_UNLOCK" || p == "ZKIMSCB_ENQ" ||
        p == "ZKIMSCB_DEQ" || p == "ZKIMSWTO" || p == "ctf10") {
      // Repeated neighbours are folded into one, so the fifteen registrations count as a single
      // step. The message must come after the thread lock is released, between its own enqueue and
      // dequeue.
      if (order.empty() || order.back() != p) order.push_back(p);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ZKIMSCB_THREAD_LOCK", "ctf10",
                                             "ZKIMSCB_THREAD_UNLOCK", "ZKIMSCB_ENQ", "ZKIMSWTO",
                                             "ZKIMSCB_DEQ"}));
  ASSERT_EQ(close(), 0);
  region()[26] = 0;
}

// Several threads request events while another keeps telling the module of level changes; the
// tracers are registered once.
TEST_F(CtfTest, ThreadsShareOneRegistration) {
  // The module is loaded and its working storage taken before the threads start, and closed
  // again: they race into the registration, not into the module's first entry.
  ASSERT_EQ(ctf(5), 0);
  // The close leaves the module loaded but its tables empty, so the threads below have a
  // registration to race for.
  ASSERT_EQ(close(), 0);
  zk_record_clear();
  region()[26] = 1;
  constexpr int kThreads = 4, kEach = 40;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own flags and event; the fixture's ctf() would make them all write to
      // the same area.
      char flags[23];
      TraceEvent event{};
      for (int i = 0; i < kEach; ++i) {
        int32_t function = 1;
        if (call("ZKIMSCTF", {&function, flags, &event}) != 0 || flags[0] == 'q') ++wrong;
      }
    });
  }
  std::thread changer([&] {
    void* handle = nullptr;
    while (!done.load() && !handle) handle = handle_of("ZK.IMS.IOPCB");
    // Alternates between "1", which works from the stored levels, and "0", which reads the level
    // again. Without a handle the loop does nothing.
    for (int i = 0; handle && i < kEach; ++i) callback(handle, i % 2 ? "0" : "1");
  });
  for (std::thread& t : threads) t.join();
  // Set only after the workers have ended, it lets the changer leave its search even if it never
  // finds the handle.
  done = true;
  changer.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(names_of("ctf10").size(), kCount);
  // Four threads with 40 requests each must give exactly 160 events.
  EXPECT_EQ(count("ctf9"), size_t{kThreads} * kEach);
  ASSERT_EQ(close(), 0);
  region()[26] = 0;
}

}  // namespace
