// Trace emission: class and level words, the events handed to the trace module, registration.
#include "rts/core/rttrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One argument as the trace module would read it.
struct Arg {
  // Equality is defaulted over all four fields, so an expected argument must also leave the unused
  // one of bytes and value empty or zero.
  uint32_t type;
  uint32_t length;
  std::string bytes;  // types 1, 3, 4: the bytes addressed; type 2: empty
  uint64_t value;     // type 2: the slot itself
  bool operator==(const Arg&) const = default;
};

// args is filled only for events sent without option bit 0x2000. packed is kept for both forms,
// but only as an address to compare, since the values behind it belong to the caller.
struct Recorded {
  uint32_t option, flags, id, level;
  std::vector<Arg> args;
  const void* packed;  // the packed form's values address
};

// The recorders are installed as plain function pointers without a context argument, so what they
// see has to go into globals. SetUp of the fixture clears these before each test that uses it.
std::vector<Recorded> g_events;
std::vector<std::string> g_classes_asked;
CtfNotifyBlock g_notify;
int g_notify_calls;

// Decodes the event while the caller's arrays are still alive and copies the argument bytes, so a
// test can compare them after the emitting call has returned.
int32_t record_trace(uint32_t option, void** component, const TraceEvent* e) {
  Recorded r{option, e->flags, e->id, e->level, {}, e->values};
  // The packed form has one shared type and length, and its values address leads straight to the
  // data. Reading it as an array of 64-bit slots would go wrong, so args stays empty.
  if (!(option & 0x2000)) {
    const auto* slots = static_cast<const uint64_t*>(e->values);
    for (uint32_t i = 0; i < e->count; ++i) {
      Arg a{e->types[i], e->lengths[i], {}, 0};
      if (a.type == TRACE_ARG_VALUE) {
        a.value = slots[i];
      } else {
        // Here the slot is an address. The explicit length keeps zero bytes, which the numeric
        // arguments contain.
        a.bytes.assign(reinterpret_cast<const char*>(slots[i]), a.length);
      }
      r.args.push_back(a);
    }
  }
  g_events.push_back(r);
  return 0;
}

// Only compared, not dereferenced, so any recognisable non-null address will do.
void* const kComponent = reinterpret_cast<void*>(0x5eed);

// Refusing any other flags or name means that a component equal to kComponent after registration
// shows both were passed correctly.
int32_t record_tracer_get(uint32_t flags, const char* name, void** component) {
  if (flags != 0x40000000u || std::strcmp(name, "ZK.RTS") != 0) return -1;
  *component = kComponent;
  return 0;
}
// Answers PGM and SIGNAL on, refuses ALL and ENV, every other class off.
int32_t record_property_get(uint32_t flags, void** component, const char* name, uint32_t,
                            uint32_t* value) {
  // Noted before the checks below, so refused classes are listed too and the registration test can
  // compare the whole sequence with the name table.
  g_classes_asked.push_back(name);
  if (flags != 0x20000001u || *component != kComponent) return -1;
  // A refusal differs from answering "off": the registration test expects the refused ENV bit to
  // keep its old state, while MEMORY, answered 0, is cleared.
  if (std::strcmp(name, "ALL") == 0 || std::strcmp(name, "ENV") == 0) return -1;
  *value = std::strcmp(name, "PGM") == 0 || std::strcmp(name, "SIGNAL") == 0;
  return 0;
}
int32_t record_level_get(uint32_t, void** component, uint32_t* level) {
  *level = 2;
  return 0;
}
int32_t record_notify(uint32_t, const CtfNotifyBlock* block) {
  // Copied by value, so that a test can call the callback after registration has returned.
  g_notify = *block;
  ++g_notify_calls;
  return 0;
}

CtfOps recording_ops() {
  // Starting from the built-in table keeps every slot that is not replaced below filled.
  CtfOps ops = rt_trace_builtin_ops;
  ops.trace = record_trace;
  ops.tracer_get = record_tracer_get;
  ops.comp_property_get = record_property_get;
  ops.tracer_level_get = record_level_get;
  ops.notify = record_notify;
  return ops;
}
// Has static storage because SetUp installs its address rather than a copy.
const CtfOps kRecording = recording_ops();

// Most significant byte first: 0x102 becomes 00 00 01 02. The braces build the string from four
// characters, so leading zero bytes are kept.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// The length of 4 is given because a plain C string would stop at the first zero byte of the
// number.
std::string native32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
Arg number(uint32_t n) { return {TRACE_ARG_NATIVE, 4, native32(n), 0}; }
Arg text(const std::string& s) { return {TRACE_ARG_TEXT, static_cast<uint32_t>(s.size()), s, 0}; }
Arg value(uint64_t v) { return {TRACE_ARG_VALUE, 8, {}, v}; }
Arg byte_be(char c) { return {TRACE_ARG_BIG_ENDIAN, 1, std::string(1, c), 0}; }

class TraceTest : public ::testing::Test {
 protected:
  // Class and level words start at 0: class-gated events are off until a test turns their class
  // on, and the level word lets even level 1 events through.
  void SetUp() override {
    g_events.clear();
    g_classes_asked.clear();
    g_notify = {};
    g_notify_calls = 0;
    rt_trace_flags = 0;
    rt_trace_level = 0;
    rt_trace_component = kComponent;
    rt_trace_ops_install(&kRecording);
  }
  // The trace state is process-wide, so it has to be put back for tests that do not use this
  // fixture. A null table selects the built-in one.
  void TearDown() override {
    rt_trace_ops_install(nullptr);
    rt_trace_flags = 0;
    rt_trace_level = kTraceOff;
    rt_trace_component = nullptr;
  }
  // The size check does not stop the test, so an empty list yields a static blank record instead
  // of a dangling reference. The result refers into g_events and becomes invalid once that is
  // cleared or grows.
  const Recorded& only_event() {
    EXPECT_EQ(g_events.size(), 1u);
    static const Recorded none{};
    return g_events.empty() ? none : g_events.back();
  }
};

// Class number 0 addresses all classes at once. SIGNAL and FSYS are left out of "all on" and have
// to be asked for singly, but "all off" clears SIGNAL as well. The first call sets the whole word,
// so the earlier state does not matter.
TEST(TraceClassWord, AllOnLeavesSignalAndFsysOffAndSingleClassesAreBits) {
  rt_trace_class_set(0, 1);
  EXPECT_EQ(rt_trace_flags.load(), ~(kTraceClassSignal | kTraceClassFsys));
  rt_trace_class_set(12, 0);
  EXPECT_EQ(rt_trace_flags.load() & kTraceClassApi, 0u);
  rt_trace_class_set(9, 1);
  EXPECT_NE(rt_trace_flags.load() & kTraceClassSignal, 0u);
  rt_trace_class_set(0, 0);
  EXPECT_EQ(rt_trace_flags.load(), 0u);
  rt_trace_class_set(4, 1);
  EXPECT_EQ(rt_trace_flags.load(), kTraceClassMemory);
  rt_trace_class_set(4, 0);
  EXPECT_EQ(rt_trace_flags.load(), 0u);
  EXPECT_STREQ(rt_trace_class_names[12], "API");
  EXPECT_STREQ(rt_trace_class_names[15], "THREAD");
}

// The level word is a minimum: an event passes when its own level is at least the word. With word
// 2 the level 1 API mark is dropped and the level 3 error event passes; with word 1 the mark
// passes on equality.
TEST_F(TraceTest, LevelWordTwoStopsApiEventsButNotTheErrorEvent) {
  rt_trace_class_set(0, 1);
  rt_trace_level = 2;
  rt_trace_api_mark(kTraceApiEntry, 7);
  EXPECT_TRUE(g_events.empty());
  rt_trace_error_event(1, 2, nullptr, nullptr);
  EXPECT_EQ(only_event().id, kTraceEventError);

  g_events.clear();
  rt_trace_level = 1;
  rt_trace_api_mark(kTraceApiExit, 6);
  const Recorded& e = only_event();
  EXPECT_EQ(e.id, 0x39u);
  EXPECT_EQ(e.level, 1u);
  EXPECT_EQ(e.args, std::vector<Arg>{number(6)});
}

// The level word is still 0 from SetUp, so only the missing API bit can stop the mark.
TEST_F(TraceTest, ApiMarkNeedsTheApiClass) {
  rt_trace_class_set(0, 1);
  rt_trace_class_set(12, 0);
  rt_trace_api_mark(kTraceApiEntry, 7);
  EXPECT_TRUE(g_events.empty());
}

// Records the rt_trace_api codes read.
struct NameRecord {
  unsigned char raw[64];
};
// Names sit at fixed offsets in a blank-filled record. They cover both endings: "B" is cut at a
// zero byte, "D" at its padding blanks, and "CHARLIE8" fills its eight bytes with no end mark at
// all.
NameRecord name_record(unsigned char kind) {
  NameRecord r;
  std::memset(r.raw, ' ', sizeof r.raw);
  r.raw[8] = kind;
  std::memcpy(r.raw + 12, "ALPHA   ", 8);
  std::memcpy(r.raw + 26, "B\0CDEFGH", 8);
  std::memcpy(r.raw + 34, "CHARLIE8", 8);
  std::memcpy(r.raw + 42, "D       ", 8);
  std::memcpy(r.raw + 50, " E", 2);
  return r;
}

TEST_F(TraceTest, ApiEventsCarryTheNumberThenOneArgumentPerCode) {
  const char* file = "f.dat";
  unsigned char mode = 1, deny = 2, device = 0;
  uint32_t ok = 0, failed = 35;
  uint32_t handle = 0x11223344;
  NameRecord kind0 = name_record(0), kind7 = name_record(7);
  uint32_t one = 1;

  // Program record: its name through the module record, two texts of that record.
  const char* texts[3] = {"module-name", "path", "kind"};
  // The last two entries are swapped on purpose: the trace is expected to give entry 0, then entry
  // 2, then entry 1, which comes out as "module-name", "path", "kind".
  const void* module_record[3] = {texts[0], texts[2], texts[1]};
  const void* program_record[2] = {"fallback", module_record};
  const void* bare_record[2] = {nullptr, nullptr};

  // Results are collected in got and compared in one loop at the end, so a failure prints the
  // case's description and the other cases are still checked.
  struct Case {
    const char* what;
    std::vector<Arg> expected;
    std::vector<Arg> got;
  } cases[] = {
      {"open entry: text, three big-endian bytes",
       {number(18), text("f.dat"), byte_be(1), byte_be(2), byte_be(0)}, {}},
      {"open exit, failed: bit 0x2000 ends after the status", {number(18), {3, 4, native32(35), 0}}, {}},
      {"open exit, ok: status and two results",
       {number(18), {3, 4, native32(0), 0}, {3, 4, native32(handle), 0}, byte_be(1)}, {}},
      {"program record: 0x8000 codes reread the same record",
       {number(3), text("module-name"), text("path"), text("kind")}, {}},
      {"program record without names", {number(4), text("????"), text(""), text("")}, {}},
      {"name record kind 0: capped at seven arguments",
       {number(5), value(0xAB), {3, 4, native32(1), 0}, byte_be(0), text("B"), text("CHARLIE8"),
        text("D")}, {}},
      {"name record of unknown kind: sub-list adds nothing",
       {number(5), value(0xAB), {3, 4, native32(1), 0}}, {}},
      {"family exit: status set ends the list", {number(0), {3, 4, native32(35), 0}}, {}},
      {"family exit 39 goes on after a set status",
       {number(39), {3, 4, native32(35), 0}, {3, 4, native32(1), 0}}, {}},
      {"search end: 0x4000 ends on a null entry", {number(2), value(0)}, {}},
      {"search end: found entry and its name", {number(2), value(0x1234), text("PROG")}, {}},
  };
  // Clearing first lets only_event() check that each call emitted exactly one event.
  auto take = [&](Case& c, auto&&... call) {
    g_events.clear();
    rt_trace_api(call...);
    c.got = only_event().args;
  };
  take(cases[0], kTraceApiEntry, 1u, 18u, reinterpret_cast<uintptr_t>(file),
       reinterpret_cast<uintptr_t>(&mode), reinterpret_cast<uintptr_t>(&deny),
       reinterpret_cast<uintptr_t>(&device));
  // Both exits pass the same three kinds of pointer. Status 35 leaves number and status only;
  // status 0 lets the handle and the mode byte follow, four arguments in all.
  take(cases[1], kTraceApiExit, 1u, 18u, reinterpret_cast<uintptr_t>(&failed),
       reinterpret_cast<uintptr_t>(&handle), reinterpret_cast<uintptr_t>(&mode));
  take(cases[2], kTraceApiExit, 1u, 18u, reinterpret_cast<uintptr_t>(&ok),
       reinterpret_cast<uintptr_t>(&handle), reinterpret_cast<uintptr_t>(&mode));
  take(cases[3], 0x800000FBu, 3u, 3u, reinterpret_cast<uintptr_t>(program_record));
  take(cases[4], 0x800000FBu, 3u, 4u, reinterpret_cast<uintptr_t>(bare_record));
  // Number, value, 32-bit word, kind byte and three names make seven arguments. The "E" at offset
  // 50 is not among them, and neither is "ALPHA" at offset 12. With kind 7 even the kind byte is
  // left out.
  take(cases[5], 0x8000002Cu, 3u, 5u, uintptr_t{0xAB}, reinterpret_cast<uintptr_t>(&one),
       reinterpret_cast<uintptr_t>(&kind0));
  take(cases[6], 0x8000002Cu, 3u, 5u, uintptr_t{0xAB}, reinterpret_cast<uintptr_t>(&one),
       reinterpret_cast<uintptr_t>(&kind7));
  // The same failed status is passed to numbers 0 and 39. Number 0 stops after it, while 39 also
  // traces the word that follows.
  take(cases[7], 0x8000002Du, 3u, 0u, reinterpret_cast<uintptr_t>(&failed),
       reinterpret_cast<uintptr_t>(&one));
  take(cases[8], 0x8000002Du, 3u, 39u, reinterpret_cast<uintptr_t>(&failed),
       reinterpret_cast<uintptr_t>(&one));
  // The name is passed in both calls, but it is traced only when the entry before it is not null.
  take(cases[9], 0x8000003Bu, 3u, 2u, uintptr_t{0}, reinterpret_cast<uintptr_t>("PROG"));
  take(cases[10], 0x8000003Bu, 3u, 2u, uintptr_t{0x1234}, reinterpret_cast<uintptr_t>("PROG"));
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// The event id is the call id with bit 31 removed, so 0x8000002C gives 0x2C. A number without an
// argument list still produces an event, so the call is not lost from the trace.
TEST_F(TraceTest, ApiEventIdsAndNumbersWithoutEntryGiveTheNumberAlone) {
  struct {
    uint32_t id, number, event_id;
  } cases[] = {
      {0x8000002C, 53, 0x2C},   // past the end of its group's table
      {0x80000038, 91, 0x38},
      {0x80000040, 0, 0x40},    // a group without table
  };
  for (const auto& c : cases) {
    g_events.clear();
    rt_trace_api(c.id, 1, c.number);
    EXPECT_EQ(only_event().id, c.event_id);
    EXPECT_EQ(only_event().args, std::vector<Arg>{number(c.number)}) << c.id << " " << c.number;
  }
}

// With bit 31 clear not even the number 18 is sent, and the id goes out unchanged.
TEST_F(TraceTest, IdWithoutBit31GivesAnEventWithoutArguments) {
  rt_trace_api(0x38, 1, 18);
  const Recorded& e = only_event();
  EXPECT_EQ(e.id, 0x38u);
  EXPECT_TRUE(e.args.empty());
}

TEST_F(TraceTest, SearchStartSharesOneEntryForEveryNumber) {
  rt_trace_api(0x8000003A, 1, 99, reinterpret_cast<uintptr_t>("PROG"));
  EXPECT_EQ(only_event().args, (std::vector<Arg>{number(99), text("PROG")}));
}

// The null text is dropped although level 5 would pass. Level 2 is under the word and level 3
// equals it. No class bit is set here, so text events do not depend on the class word.
TEST_F(TraceTest, TextEventNeedsATextAndTheLevel) {
  rt_trace_level = 3;
  zK_CTF_TRACE(5, nullptr);
  zK_CTF_TRACE(2, "below");
  EXPECT_TRUE(g_events.empty());
  zK_CTF_TRACE(3, "hello");
  const Recorded& e = only_event();
  EXPECT_EQ(e.id, kTraceEventText);
  EXPECT_EQ(e.level, 3u);
  EXPECT_EQ(e.args, std::vector<Arg>{text("hello")});
}

TEST_F(TraceTest, PackedEventSharesOneTypeAndLengthAndPointsAtTheValues) {
  uint32_t data[2] = {0x01020304, 0x05060708};
  uint32_t type = 0, length = 0, count = 0;
  CtfOps ops = kRecording;
  // A lambda that captures nothing is needed to convert to the function pointer in the table, so
  // it reaches the test's variables through this static array.
  static uint32_t* out[3];
  out[0] = &type, out[1] = &length, out[2] = &count;
  ops.trace = [](uint32_t option, void** component, const TraceEvent* e) -> int32_t {
    *out[0] = e->types[0];
    *out[1] = e->lengths[0];
    *out[2] = e->count;
    return record_trace(option, component, e);
  };
  rt_trace_ops_install(&ops);
  rt_trace_event_args(43, 1 | kTraceFlagEvent, 2, TRACE_ARG_BIG_ENDIAN, 4, data);
  const Recorded& e = only_event();
  EXPECT_EQ(e.option, 0x2000u);
  EXPECT_EQ(e.flags, kTraceFlagEvent);
  EXPECT_EQ(e.level, 1u);
  EXPECT_EQ(e.id, 43u);
  // Compares addresses, not contents: the packed form hands the caller's own array on without
  // copying it.
  EXPECT_EQ(e.packed, data);
  EXPECT_EQ(type, uint32_t{TRACE_ARG_BIG_ENDIAN});
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(count, 2u);
}

// With a count of 0 the three arrays may be null, as the recorder's loop does not touch them.
TEST_F(TraceTest, OrdinaryEventSplitsTheFlagFromTheLevel) {
  rt_trace_event(129, 1 | kTraceFlagEvent, 0, nullptr, nullptr, nullptr);
  const Recorded& e = only_event();
  EXPECT_EQ(e.option, 0u);
  EXPECT_EQ(e.flags, kTraceFlagEvent);
  EXPECT_EQ(e.level, 1u);
}

// 0x102 is used because its bytes show the order. A null text shortens the list from four
// arguments to three instead of leaving an empty one. kTraceOff silences even the error event.
TEST_F(TraceTest, ErrorEventIsBigEndianAndSkipsAbsentTexts) {
  rt_trace_error_event(0x00000102, 7, "bad thing", nullptr);
  const Recorded& e = only_event();
  EXPECT_EQ(e.id, 255u);
  EXPECT_EQ(e.level, 3u);
  EXPECT_EQ(e.flags, kTraceFlagEvent);
  EXPECT_EQ(e.args, (std::vector<Arg>{{4, 4, be32(0x102), 0}, {4, 4, be32(7), 0},
                                      text("bad thing")}));
  g_events.clear();
  rt_trace_error_event(1, 2, "a", "b");
  EXPECT_EQ(only_event().args.size(), 4u);
  g_events.clear();
  rt_trace_level = kTraceOff;
  rt_trace_error_event(1, 2, "a", "b");
  EXPECT_TRUE(g_events.empty());
}

TEST_F(TraceTest, LoaderEventFollowsItsClassAndLevel) {
  rt_trace_level = 3;
  rt_trace_loader_event(8, "PROG", 0x10, false, nullptr, nullptr);
  EXPECT_TRUE(g_events.empty());
  rt_trace_class_set(2, 1);  // SYSPGM
  rt_trace_loader_event(8, nullptr, 0x10, true, "mod.so", nullptr);
  const Recorded& e = only_event();
  EXPECT_EQ(e.id, 8u);
  EXPECT_EQ(e.level, 3u);
  EXPECT_EQ(e.flags, kTraceFlagEvent);
  EXPECT_EQ(e.args, (std::vector<Arg>{text("????"), number(0x10), text("mod.so")}));
  g_events.clear();
  rt_trace_level = 4;
  rt_trace_loader_event(8, "PROG", 0, true, nullptr, nullptr);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(TraceTest, RegisterTakesTheModulesClassesLevelAndAsksForChanges) {
  rt_trace_component = nullptr;
  constexpr uint32_t kEnv = 1u << 13;
  rt_trace_flags = kEnv | kTraceClassMemory;  // ENV refused: kept; MEMORY answered off
  rt_trace_register();
  EXPECT_EQ(rt_trace_component, kComponent);
  // Must stop the test on failure, because the loop below indexes the list up to kTraceClassCount.
  ASSERT_EQ(g_classes_asked.size(), size_t{kTraceClassCount});
  for (int i = 0; i < kTraceClassCount; ++i) EXPECT_EQ(g_classes_asked[i], rt_trace_class_names[i]);
  // PGM and SIGNAL come from the answers, ENV survives from before the call, and MEMORY is
  // cleared.
  EXPECT_EQ(rt_trace_flags.load(), kTraceClassPgm | kTraceClassSignal | kEnv);
  EXPECT_EQ(rt_trace_level.load(), 2u);
  ASSERT_EQ(g_notify_calls, 1);
  EXPECT_EQ(g_notify.component, kComponent);
  ASSERT_EQ(g_notify.callback, &rt_trace_change_callback);

  uint32_t level = 5;
  // The second argument tells what the third points at: 1 for a new level word, 0 for a class
  // change.
  g_notify.callback(kComponent, 1, &level);
  EXPECT_EQ(rt_trace_level.load(), 5u);
  // Two of the four take effect: MEMORY goes on and PGM goes off. The entry whose first field is 0
  // and the one with an unknown class name are ignored, so API stays off.
  CtfClassChange changes[] = {{1, "MEMORY", 1}, {0, "API", 1}, {1, "NOSUCH", 1}, {1, "PGM", 0}};
  for (const CtfClassChange& c : changes) g_notify.callback(kComponent, 0, &c);
  EXPECT_EQ(rt_trace_flags.load(), kTraceClassMemory | kTraceClassSignal | kEnv);
}

// The built-in table supplies no tracer, so registration leaves the component null and keeps both
// words as they were set beforehand.
TEST_F(TraceTest, RegisterWithTheBuiltInTableChangesNothing) {
  rt_trace_ops_install(nullptr);
  rt_trace_component = nullptr;
  rt_trace_flags = kTraceClassApi;
  rt_trace_level = 4;
  rt_trace_register();
  EXPECT_EQ(rt_trace_component, nullptr);
  EXPECT_EQ(rt_trace_flags.load(), kTraceClassApi);
  EXPECT_EQ(rt_trace_level.load(), 4u);
  zK_CTF_TRACE(5, "swallowed");  // the built-in trace slot fails quietly
}

}  // namespace
