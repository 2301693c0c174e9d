// Run-time switches: the parser's effect on the configuration block, queueing by phase, listeners,
// the saved state and the hooks.
#include "rts/core/rtswitch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttune.h"
#include "rts/loader/svevent.h"

namespace {

// Copies the bits of a signed limit field into an unsigned variable, so that a stored -1 reads as
// 4294967295 and the limit can be compared with an unsigned total.
uint32_t limit_of(const int32_t& field) {
  uint32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

// The default block with every switch off, so that each case shows what it turned on.
RtsConfigBlock start_block() {
  // Only the three switch arrays are cleared. The limits keep their defaults, so a case that sets
  // no limit also checks that the parser left them alone.
  RtsConfigBlock b = kRtsConfigDefaults;
  std::memset(b.cobol_switch, 0, sizeof b.cobol_switch);
  std::memset(b.letter_switches, 0, sizeof b.letter_switches);
  std::memset(b.lower_switches, 0, sizeof b.lower_switches);
  return b;
}

// Every test starts from start_block in the state at load, and leaves the heap limit and the
// block as they were.
class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt_config_block;
    rt_config_block = start_block();
    rt_switch_state_reset();
  }
  void TearDown() override {
    rt_switch_state_reset();
    // A parsed l limit reaches the heap as well as the block, as HeapTakesNewMemoryLimit shows.
    // Without this line the row that sets 33 would leave later tests with almost no memory.
    mm_set_limit(0x7FFFFFFF);
    rt_config_block = saved_;
  }
  // The memcmp covers the whole block, so a change to a field that no loop names still fails. The
  // loops repeat part of the check to print which switch differs. As the bytes are compared, want
  // has to begin as a copy of a whole block.
  static void expect_block(const RtsConfigBlock& want) {
    EXPECT_EQ(0, std::memcmp(&want, &rt_config_block, sizeof want));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(want.cobol_switch[i], rt_config_block.cobol_switch[i]) << i;
    for (int i = 0; i < 26; ++i) {
      EXPECT_EQ(want.letter_switches[i], rt_config_block.letter_switches[i]) << char('A' + i);
      EXPECT_EQ(want.lower_switches[i], rt_config_block.lower_switches[i]) << char('a' + i);
    }
  }
  RtsConfigBlock saved_;
};

// ---- Parsing ----------------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  // Written to case_sensitivity before either text is parsed. When off, lower case folds to upper
  // and l2000000 is level 2 of L; when on, d, s and l introduce limits and letters such as x have
  // switches of their own.
  bool case_sensitive;
  const char* setup;  // parsed first with phase 3, to give the case a starting state
  // Bit 1 lets numbers through and bit 2 lets letters through. Level 0 of A is the exception and
  // passes in phases 0 and 1 too.
  int phase;
  const char* text;
  // Runs on a fresh start_block, not on the result of the setup, so it has to include what the
  // setup leaves behind and, for case-sensitive rows, the case_sensitivity flag.
  void (*edit)(RtsConfigBlock& b);  // what the setup and the text together change
};

// A letter has one byte with a bit for each level from 0 to 7. +D sets 0x01, and +D17 takes level
// 1, giving 0x02.
uint8_t& letter(RtsConfigBlock& b, char c) { return b.letter_switches[c - 'A']; }
uint8_t& lower(RtsConfigBlock& b, char c) { return b.lower_switches[c - 'a']; }

// A sign stays in force until the next one, across characters that mean nothing: in "*?+ ,D/-=4"
// the plus reaches D and the minus reaches 4. Digits straight after a letter are its level, so a
// number needs a sign in between: "+D17+3" sets level 1 of D, drops the 7 and sets switch 3, while
// "+D-0+N" sets D, clears switch 0 and sets N.
const ParseCase kParseCases[] = {
    {"NumbersBelow64Only", false, "", 3, "+0+63+64",
     [](RtsConfigBlock& b) { b.cobol_switch[0] = b.cobol_switch[63] = 1; }},
    {"LevelDigitAbove7IsLevel0", false, "", 3, "+D9", [](RtsConfigBlock& b) { letter(b, 'D') = 0x01; }},
    {"LevelTakesFirstDigitSkipsRest", false, "", 3, "+D17+3",
     [](RtsConfigBlock& b) { letter(b, 'D') = 0x02; b.cobol_switch[3] = 1; }},
    {"StateCarriesAcrossItems", false, "+0", 3, "+D-0+N",
     [](RtsConfigBlock& b) { letter(b, 'D') = 0x01; letter(b, 'N') = 0x01; }},
    {"MinusClearsOneLevel", false, "+D+D2", 3, "-D2", [](RtsConfigBlock& b) { letter(b, 'D') = 0x01; }},
    {"Phase1ClearsLevel0OfA", false, "+A+A1+B", 1, "-A-B",
     [](RtsConfigBlock& b) { letter(b, 'A') = 0x02; letter(b, 'B') = 0x01; }},
    {"Phase1KeepsHigherLevelsOfA", false, "+A1", 1, "-A1+7",
     [](RtsConfigBlock& b) { letter(b, 'A') = 0x02; b.cobol_switch[7] = 1; }},
    {"Phase2LeavesNumbers", false, "", 2, "+5+E", [](RtsConfigBlock& b) { letter(b, 'E') = 0x01; }},
    {"Phase0OnlyLevel0OfA", false, "", 0, "+5+E+A", [](RtsConfigBlock& b) { letter(b, 'A') = 0x01; }},
    {"UnknownCharactersSkipped", false, "", 3, "*?+ ,D/-=4",
     [](RtsConfigBlock& b) { letter(b, 'D') = 0x01; }},
    {"FoldedLowerCaseIsLetter", false, "", 3, "+x", [](RtsConfigBlock& b) { letter(b, 'X') = 0x01; }},
    {"FoldedLimitLetterIsLevel", false, "", 3, "l2000000",
     [](RtsConfigBlock& b) { letter(b, 'L') = 0x04; }},
    {"LowerCaseSwitch", true, "+y+z", 3, "+x-y",
     [](RtsConfigBlock& b) { b.case_sensitivity = 1; lower(b, 'x') = lower(b, 'z') = 1; }},
    {"UpperCaseStaysLetter", true, "", 3, "+X", [](RtsConfigBlock& b) { b.case_sensitivity = 1; letter(b, 'X') = 1; }},
    {"MemoryLimit", true, "", 3, "l2000000",
     [](RtsConfigBlock& b) { b.case_sensitivity = 1; b.dynamic_memory_limit = 2000000; }},
    {"EachLimitInItsPlace", true, "", 3, "d11s22l33+4",
     [](RtsConfigBlock& b) {
       b.case_sensitivity = 1;
       // Digits after d, s or l belong to that limit up to the next other character, so 11, 22 and
       // 33 land in three different fields and only the 4 after the plus is a switch number.
       b.dynamic_dictionary_limit = 11;
       b.sort_memory = 22;
       b.dynamic_memory_limit = 33;
       b.cobol_switch[4] = 1;
     }},
    {"LimitWithoutDigitsIsZero", true, "", 3, "s+d",
     [](RtsConfigBlock& b) { b.case_sensitivity = 1; b.sort_memory = 0; b.dynamic_dictionary_limit = 0; }},
    {"LimitDigitsNeverSwitchNumbers", true, "", 1, "d5+x+D",
     [](RtsConfigBlock& b) { b.case_sensitivity = 1; }},
    {"LimitSaturates", true, "", 3, "d99999999999s4294967295",
     [](RtsConfigBlock& b) {
       b.case_sensitivity = 1;
       b.dynamic_dictionary_limit = -1;  // 0xFFFFFFFF
       // 4294967295 is the largest value that fits in 32 bits, so it is stored as it is and ends
       // with the same bits as the larger number that was capped.
       b.sort_memory = -1;
     }},
    // Wrapping at 2^32 would make these 0 and 63.
    {"NumberSaturatesInsteadOfWrapping", false, "", 3, "+4294967296+4294967359+18446744073709551616",
     [](RtsConfigBlock&) {}},
};

// GoogleTest finds this by argument-dependent lookup and would otherwise print the bytes of the
// struct, so it has to stay in the namespace of ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SwitchParseTest : public SwitchTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SwitchParseTest, EndsInExpectedBlock) {
  const ParseCase& c = GetParam();
  // Has to precede both parses: with the flag still off, the setup "+y+z" would switch on the
  // letters Y and Z instead of the lower-case ones.
  rt_config_block.case_sensitivity = c.case_sensitive ? 1 : 0;
  RtsConfigBlock want = start_block();
  c.edit(want);
  rt_switch_parse(c.setup, 3);
  rt_switch_parse(c.text, c.phase);
  expect_block(want);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwitchTest, HeapTakesNewMemoryLimit) {
  rt_config_block.case_sensitivity = 1;
  // The limit is set relative to what the heap already holds, leaving a margin of 4,000,000 bytes.
  // A block of 1,000,000 fits in it; one of 5,000,000 does not, even after the first is freed.
  uint64_t over = mm_total() + 4000000;
  std::string text = "l" + std::to_string(over);
  rt_switch_parse(text.c_str(), 3);
  EXPECT_EQ(over, limit_of(rt_config_block.dynamic_memory_limit));
  void* fits = mm_alloc(1000000, nullptr, nullptr, 0, kTagDefaultHeap);
  EXPECT_NE(nullptr, fits);
  mm_free(fits, nullptr, 0);
  EXPECT_EQ(nullptr, mm_alloc(5000000, nullptr, nullptr, 0, kTagDefaultHeap));
}

// The returned address is biased: a letter's byte is at base + letter - 17. 'A' is 65, so the
// array begins at base + 48, and 'Z' is 90, which gives base + 73, the 26th byte. The sums are
// done on integers because base itself points outside the array.
TEST_F(SwitchTest, LetterBaseAddress) {
  uint8_t* base = zK_rt_switches_addr();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&rt_config_block.letter_switches[0]),
            reinterpret_cast<uintptr_t>(base) + 'A' - 17);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&rt_config_block.letter_switches[25]),
            reinterpret_cast<uintptr_t>(base) + 'Z' - 17);
}

// ---- Queueing by phase ------------------------------------------------------------------------

std::vector<int> g_calls;
// Listeners get no argument, so each pushes its own number. g_calls then shows how many calls were
// made and in what order.
void listener_1() { g_calls.push_back(1); }
void listener_2() { g_calls.push_back(2); }

class SwitchQueueTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    g_calls.clear();
    // Must follow the reset in SwitchTest::SetUp. Registered after an apply, the listener would be
    // called at once and g_calls would not start empty.
    zKt_rt_switch_register(&counter_);
  }
  RtSwitchListener counter_{listener_1, nullptr};
};

// The order shows in D: "+D+3" followed by "-D" leaves it off, while the reverse would leave it
// on. Two texts applied together cause one listener call, not two.
TEST_F(SwitchQueueTest, QueuedCopiesApplyInArrivalOrder) {
  char text[] = "+D+3";
  rt_switch_queue(text);
  std::strcpy(text, "+Q");  // the queue holds its own copy
  rt_switch_queue("-D");
  rt_switch_queue(nullptr);
  EXPECT_EQ(0, rt_config_block.letter_switches[3]);
  EXPECT_EQ(0, rt_config_block.cobol_switch[3]);
  EXPECT_TRUE(g_calls.empty());

  rt_switch_apply(kSwitchPhaseInit);
  RtsConfigBlock want = start_block();
  want.cobol_switch[3] = 1;
  expect_block(want);
  EXPECT_EQ(std::vector<int>{1}, g_calls);
}

TEST_F(SwitchQueueTest, IfQueueingRequestOnlyOnce) {
  rt_switch_apply(kSwitchPhaseInit);
  // The first apply ended the queueing, so this one neither calls the listener nor changes the
  // phase. The value 35 is 32 + 3: the low bits choose numbers and letters, and the remaining bit
  // makes the request count only while texts are still queued.
  rt_switch_apply(kSwitchPhaseInit);
  EXPECT_EQ(std::vector<int>{1}, g_calls);
  // The phase is still 35: a later text is parsed with both kinds at once.
  rt_switch_queue("+D+5");
  EXPECT_EQ(0x01, rt_config_block.letter_switches[3]);
  EXPECT_EQ(1, rt_config_block.cobol_switch[5]);
  EXPECT_EQ((std::vector<int>{1, 1}), g_calls);
}

TEST_F(SwitchQueueTest, PhaseOfFirstApplyRulesLaterTexts) {
  rt_switch_queue("+D+5");
  rt_switch_apply(kSwitchNumeric);
  rt_switch_apply(kSwitchPhaseInit);  // too late: the main entry applied first
  // Parsed at once under the numeric phase, so 6 and level 0 of A get through and E does not. It
  // brings the second listener call; the late apply brought none.
  rt_switch_queue("+E+6+A");
  RtsConfigBlock want = start_block();
  want.cobol_switch[5] = want.cobol_switch[6] = 1;
  want.letter_switches[0] = 0x01;
  expect_block(want);
  EXPECT_EQ((std::vector<int>{1, 1}), g_calls);
}

TEST_F(SwitchQueueTest, ApplyWithoutIfQueueingBitRepeats) {
  rt_switch_apply(3);
  // Without the extra bit the second request counts as well: it calls the listener again and
  // replaces phase 3 by 1, which is why D is skipped below.
  rt_switch_apply(1);
  EXPECT_EQ((std::vector<int>{1, 1}), g_calls);
  rt_switch_queue("+D+5");
  EXPECT_EQ(0, rt_config_block.letter_switches[3]);
  EXPECT_EQ(1, rt_config_block.cobol_switch[5]);
}

TEST_F(SwitchQueueTest, PhaseZeroIgnoresTexts) {
  rt_switch_apply(kSwitchPhaseOff);
  g_calls.clear();
  // A text arriving after phase 0 is dropped whole, so not even +A takes effect. One queued before
  // phase 0 is still parsed for level 0 of A.
  rt_switch_queue("+A+5");
  rt_switch_apply(kSwitchPhaseInit);
  expect_block(start_block());
  EXPECT_TRUE(g_calls.empty());
}

// ---- Listeners --------------------------------------------------------------------------------

RtSwitchListener* g_leaving = nullptr;  // deregistered by its own call when set
void leaves_when_called() {
  g_calls.push_back(3);
  // The listener may unlist itself from inside its own call, so the walk cannot count on the node
  // still being listed when the call returns.
  if (g_leaving) zKt_rt_switch_deregister(g_leaving);
}

TEST_F(SwitchQueueTest, ListenersNewestFirstAndOnceAtLateRegistration) {
  // Registered by address and local to the test, so second and late both have to be off the list
  // before the function returns.
  RtSwitchListener second{listener_2, nullptr};
  zKt_rt_switch_register(&second);
  EXPECT_TRUE(g_calls.empty());  // still queueing
  rt_switch_apply(3);
  EXPECT_EQ((std::vector<int>{2, 1}), g_calls);

  g_calls.clear();
  RtSwitchListener late{leaves_when_called, nullptr};
  g_leaving = nullptr;
  zKt_rt_switch_register(&late);  // after the first apply: called once at once
  EXPECT_EQ(std::vector<int>{3}, g_calls);

  g_calls.clear();
  g_leaving = &late;
  rt_switch_apply(3);  // late leaves during the walk; the walk goes on
  EXPECT_EQ((std::vector<int>{3, 2, 1}), g_calls);
  g_leaving = nullptr;

  g_calls.clear();
  zKt_rt_switch_deregister(&second);
  zKt_rt_switch_deregister(&second);  // no longer listed: nothing happens
  rt_switch_apply(3);
  EXPECT_EQ(std::vector<int>{1}, g_calls);
}

// ---- Saved state ------------------------------------------------------------------------------

TEST(SwitchResourceTest, Node) {
  EXPECT_EQ(2u, rt_switch_resource.id);
  EXPECT_EQ(128u, rt_switch_resource.size(0));
  EXPECT_EQ(128u, rt_switch_resource.size(0xFFFFFFFE));
  EXPECT_EQ(0u, rt_switch_resource.size(1));
}

TEST_F(SwitchQueueTest, SaveLayoutAndRestore) {
  RtsConfigBlock& b = rt_config_block;
  b.dynamic_dictionary_limit = 0x11111111;
  b.sort_memory = 0x22222222;
  b.dynamic_memory_limit = 0x33333333;
  // The fields get differing patterns so that a swapped or shifted field shows in the comparison.
  // The largest letter value is 25 * 7 = 175, which still fits a byte.
  for (int i = 0; i < 64; ++i) b.cobol_switch[i] = i % 3 == 0;
  for (int i = 0; i < 26; ++i) b.letter_switches[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 26; ++i) b.lower_switches[i] = i % 2;
  const RtsConfigBlock before = b;

  // One byte more than the state needs. It must still be 0xEE after the save, which shows that
  // nothing is written past the end.
  uint8_t saved[kSwitchSavedSize + 1];
  std::memset(saved, 0xEE, sizeof saved);
  EXPECT_EQ(0, rt_switch_save(nullptr, saved, kSwitchSavedSize - 1));
  EXPECT_EQ(0xEE, saved[0]);
  ASSERT_EQ(1, rt_switch_save(nullptr, saved, kSwitchSavedSize));
  // The layout is built by hand rather than taken from the code under test: limits at 0, 4 and 8,
  // numbers at 12, letters at 76, lower case at 102, end at 128.
  uint8_t want[kSwitchSavedSize];
  std::memcpy(want + 0, &before.dynamic_dictionary_limit, 4);
  std::memcpy(want + 4, &before.sort_memory, 4);
  std::memcpy(want + 8, &before.dynamic_memory_limit, 4);
  std::memcpy(want + 12, before.cobol_switch, 64);
  std::memcpy(want + 76, before.letter_switches, 26);
  std::memcpy(want + 102, before.lower_switches, 26);
  EXPECT_EQ(0, std::memcmp(want, saved, kSwitchSavedSize));
  EXPECT_EQ(0xEE, saved[kSwitchSavedSize]);

  // Scramble every saved place, queue a text, and restore.
  b.dynamic_dictionary_limit = 1;
  b.sort_memory = 2;
  b.dynamic_memory_limit = 0x7FFFFFFF;
  std::memset(b.cobol_switch, 0, 64);
  std::memset(b.letter_switches, 0xFF, 26);
  std::memset(b.lower_switches, 1, 26);
  const RtsConfigBlock scrambled = b;
  // A short buffer is refused before anything happens: the block stays scrambled and the queue is
  // not applied, so the listener stays silent.
  EXPECT_EQ(0, rt_switch_restore(nullptr, saved, kSwitchSavedSize - 1));
  expect_block(scrambled);
  EXPECT_TRUE(g_calls.empty());

  // Switch 1 is off in the saved state because 1 % 3 is not 0, so it would show if phase 0 let the
  // +1 through.
  rt_switch_queue("+B+1-A");
  EXPECT_EQ(1, rt_switch_restore(nullptr, saved, kSwitchSavedSize));
  // The queue was applied with phase 0: only level 0 of A.
  RtsConfigBlock expected = before;
  expected.letter_switches[0] &= 0xFE;
  expect_block(expected);
  EXPECT_EQ(std::vector<int>{1}, g_calls);
  // C was saved as 14, with bit 0 clear, so a +C that got through would turn it into 15.
  rt_switch_queue("+C");  // phase 0 from now on
  expect_block(expected);
}

// ---- Hooks ------------------------------------------------------------------------------------

TEST_F(SwitchTest, InitHookQueuesCobswUntilApplied) {
  ASSERT_EQ(0, setenv("COBSW", "+7+G", 1));
  rt_switch_module_init();
  // Unset before the apply, so the switches checked below can only come from text that the init
  // hook had already taken in.
  ASSERT_EQ(0, unsetenv("COBSW"));
  EXPECT_EQ(0, rt_config_block.cobol_switch[7]);
  rt_switch_apply(kSwitchPhaseInit);
  EXPECT_EQ(1, rt_config_block.cobol_switch[7]);
  EXPECT_EQ(0x01, rt_config_block.letter_switches['G' - 'A']);
  rt_switch_module_tidy(nullptr);
}

TEST_F(SwitchQueueTest, RunUnitEventsApplyPhase1UnlessFlagged) {
  rt_switch_event_init();
  sv_event_fire(nullptr, 0, nullptr);
  struct Want {
    int list;
    uint32_t priority, trace;
  };
  SvEventProc procedure = nullptr;
  for (Want w : {Want{2, 110, 35}, Want{3, 410, 36}}) {
    // Nodes are found by trace id, as other subscribers may share the list. The priority is then
    // checked separately.
    const SvEventNode* n = sv_event_first(w.list);
    while (n && n->trace_id != w.trace) n = n->next;
    ASSERT_NE(nullptr, n) << w.list;
    EXPECT_EQ(w.priority, n->priority);
    procedure = n->procedure;
  }
  rt_switch_queue("+D+5");
  // With 0x01 in its first field the record makes the procedure do nothing. The text stays queued,
  // and the plain record below then applies it with phase 1, which sets 5 and skips D.
  SubsystemRecord left_alone{0x01, 0, 0, nullptr};
  procedure(nullptr, &left_alone);
  EXPECT_TRUE(g_calls.empty());
  SubsystemRecord plain{0, 0, 0, nullptr};
  procedure(nullptr, &plain);
  EXPECT_EQ(std::vector<int>{1}, g_calls);
  EXPECT_EQ(1, rt_config_block.cobol_switch[5]);
  EXPECT_EQ(0, rt_config_block.letter_switches[3]);
  // TearDown has no call for the event lists, so the test empties them itself.
  sv_event_clear();
}

}  // namespace
