// The trace binding and the debugger binding with the fake trace module, debugger engine and
// debugger support module beside this program; the trace module stand-in's line form; the
// debugger's description record and zK_db_cf_date.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cobcall.h"
#include "cobdebug.h"
#include "cobinit.h"
#include "cobtrace.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtcfbin.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtswitch.h"
#include "rts/loader/dbdynam.h"
#include "rts/loader/dbuinfo.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/opdynctf.h"
#include "rts/loader/opdyndbg.h"
#include "testing/sanitizer.h"
#include "zkrecord.h"

namespace fs = std::filesystem;

namespace {

// The calls the fakes recorded under name, each as its first 4-byte item.
std::vector<uint32_t> firsts(const char* name) {
  // A call whose first item is absent or shorter than 4 bytes still adds an entry, as 0, so the
  // size of the result is the true number of calls and count() can rest on it.
  std::vector<uint32_t> out;
  for (size_t i = 0; i < zk_record_calls(); ++i) {
    if (std::strcmp(zk_record_program(i), name) != 0) continue;
    size_t length = 0;
    const unsigned char* bytes = zk_record_bytes(i, 0, &length);
    uint32_t v = 0;
    if (bytes && length >= 4) std::memcpy(&v, bytes, 4);
    out.push_back(v);
  }
  return out;
}

size_t count(const char* name) { return firsts(name).size(); }

// The position of the first call of name at or after from, or SIZE_MAX.
size_t position(const char* name, size_t from = 0) {
  // SIZE_MAX is greater than any index, so a "later than" comparison also holds for a call that
  // never came; tests need a second check that the call was recorded.
  for (size_t i = from; i < zk_record_calls(); ++i) {
    if (std::strcmp(zk_record_program(i), name) == 0) return i;
  }
  return SIZE_MAX;
}

class Fakes : public testing::Test {
 protected:
  void SetUp() override {
    // The record and the environment outlive a test within the process. Clearing both here keeps
    // an earlier test's calls, or a COBQNTR or ZKTRACE_CONFIG it set, from reaching the next one.
    zk_record_clear();
    unsetenv("ZKTRACE_CONFIG");
    unsetenv("COBQNTR");
    setenv("COBPATH", ZK_KIT_DIR, 1);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
  }
};

// --- Trace binding ------------------------------------------------------------------------------

TEST_F(Fakes, BindingActivatesAndPassesTheStoredOptionsInOrderThenUnbindsAtTidy) {
  // The fake's answer of 1 to slot 33 makes the module active, which is the condition for handing
  // it the stored options.
  zk_record_default("ctf33", 1);
  // Set before the run time starts, so there is no module to receive them yet. The three values
  // differ so that the record shows which slot got which: 7 goes to slot 36, 8 to slot 34 and 9 to
  // slot 35.
  op_ctf_option_set1(7);
  op_ctf_option_set2(8);
  op_ctf_option_set(9);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(count("GET_CTF_FUNCS"), 0u) << "not bound before first use";
  zk_record_script("ctf4", 42);
  // This first use is what binds the module; the activation and option calls checked below all
  // happen inside it.
  EXPECT_EQ(CBL_CTF_DEST(0, "file", "x"), 42) << "the slot's answer comes back";
  ASSERT_EQ(firsts("ctf33"), std::vector<uint32_t>{0});
  size_t at33 = position("ctf33");
  size_t at36 = position("ctf36");
  size_t at34 = position("ctf34");
  size_t at35 = position("ctf35");
  EXPECT_LT(at33, at36);
  EXPECT_LT(at36, at34);
  EXPECT_LT(at34, at35);
  EXPECT_EQ(firsts("ctf36"), std::vector<uint32_t>{7});
  EXPECT_EQ(firsts("ctf34"), std::vector<uint32_t>{8});
  EXPECT_EQ(firsts("ctf35"), std::vector<uint32_t>{9});
  EXPECT_EQ(count("ctf10"), 1u) << "the run time registered its component";
  cobtidy();
  // Slot 33 is called with 0 to activate and with 1 to deactivate.
  EXPECT_EQ(firsts("ctf33"), (std::vector<uint32_t>{0, 1}));
  // Searching from at33 + 1 skips the activation and finds the deactivation, which has to come
  // before the unload because the slot lives in the module.
  EXPECT_GT(position("cobtrcm unloaded"), position("ctf33", at33 + 1));
  // The comparison above would also hold for SIZE_MAX, so this shows that the unload took place.
  EXPECT_NE(position("cobtrcm unloaded"), SIZE_MAX);
}

TEST_F(Fakes, AnInactiveModuleGetsNoOptions) {
  ASSERT_EQ(cobinit(), 0);
  CBL_CTF_DEST(0, "file", "x");
  // The module is bound by now but was not set to answer 1 to slot 33, so the option must not be
  // forwarded.
  op_ctf_option_set(3);
  EXPECT_EQ(count("ctf35"), 0u);
  cobtidy();
  EXPECT_EQ(firsts("ctf33"), std::vector<uint32_t>{0}) << "no deactivation of an inactive module";
}

TEST_F(Fakes, AModuleWithoutATableIsUnloadedAndTheBuiltInTablesAnswer) {
  // With this answer the binding gets no table from the module.
  zk_record_default("GET_CTF_FUNCS", -1);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(CBL_CTF_DEST(0, "file", "x"), -1);
  EXPECT_EQ(CBL_AUDIT_EVENT(0, nullptr, nullptr), -1);
  // Checked before any tidy, so the unload belongs to the failed binding itself.
  EXPECT_NE(position("cobtrcm unloaded"), SIZE_MAX);
}

// Gives a test the address of a real program's entry, to be used as a tracer callback. call() has
// to come before find(), because find() takes a handle only on a library that is already loaded.
// That handle is a reference of its own, so the library stays mapped after a cancel until the
// destructor runs.
struct KitEntry {
  void* handle = nullptr;
  void* entry = nullptr;
  int32_t call() {
    int32_t calls = 0;
    char text[8] = {};
    void* argv[] = {&calls, text};
    return cobcall("KITENTRY", 2, argv);
  }
  void find() {
    // RTLD_NOLOAD returns null instead of loading the library, so a handle proves that the run
    // time's own copy was found.
    handle = dlopen((std::string(ZK_KIT_DIR) + "/KITENTRY.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A failing ASSERT leaves only find() itself; callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_NE(handle, nullptr);
    entry = dlsym(handle, "KITENTRY");
    ASSERT_NE(entry, nullptr);
  }
  ~KitEntry() {
    if (handle) dlclose(handle);
  }
};

CtfNotifyBlock tracer_block(void* handle, void* entry) {
  CtfNotifyBlock block{};
  block.component = handle;
  block.callback = reinterpret_cast<CtfChangeProc>(entry);
  return block;
}

// The block slot 12 saw on call i of "ctf12".
CtfNotifyBlock seen_block(size_t nth) {
  // Calls are counted from 0 among those of ctf12 alone, so nth = 1 is the second one whatever was
  // recorded in between.
  size_t at = SIZE_MAX;
  for (size_t i = 0, n = 0; i < zk_record_calls(); ++i) {
    if (std::strcmp(zk_record_program(i), "ctf12") == 0 && n++ == nth) at = i;
  }
  CtfNotifyBlock block{};
  size_t length = 0;
  const unsigned char* bytes = at == SIZE_MAX ? nullptr : zk_record_bytes(at, 1, &length);
  // A missing call or a block of another size gives back a zeroed block, which then fails the
  // caller's comparison of the component.
  if (bytes && length == sizeof block) std::memcpy(&block, bytes, sizeof block);
  return block;
}

TEST_F(Fakes, ATracerIsWithdrawnWhenItsProgramIsCancelled) {
  ASSERT_EQ(cobinit(), 0);
  KitEntry kit;
  kit.call();
  ASSERT_NO_FATAL_FAILURE(kit.find());
  void* tracer = reinterpret_cast<void*>(0x1234);
  // The callback lies inside KITENTRY, and that address is what ties the registration to the
  // program; the component is just a recognisable value.
  CtfNotifyBlock block = tracer_block(tracer, kit.entry);
  ASSERT_EQ(CBL_CTF_TRACER_NOTIFY(0, &block), 0);
  ASSERT_EQ(firsts("ctf12"), std::vector<uint32_t>{0});
  cobcancel("KITENTRY");
  // The 0 is the registration made by the test. The 1 is the withdrawal made by the cancel, with
  // the same component and callback.
  ASSERT_EQ(firsts("ctf12"), (std::vector<uint32_t>{0, 1}));
  CtfNotifyBlock withdrawn = seen_block(1);
  EXPECT_EQ(withdrawn.flags, 0u);
  EXPECT_EQ(withdrawn.component, tracer);
  EXPECT_EQ(reinterpret_cast<void*>(withdrawn.callback), kit.entry);
}

TEST_F(Fakes, ATracerDeregisteredByItsOwnerIsNoLongerFollowed) {
  ASSERT_EQ(cobinit(), 0);
  KitEntry kit;
  kit.call();
  ASSERT_NO_FATAL_FAILURE(kit.find());
  CtfNotifyBlock block = tracer_block(reinterpret_cast<void*>(0x55), kit.entry);
  ASSERT_EQ(CBL_CTF_TRACER_NOTIFY(0, &block), 0);
  // The owner's own deregistration accounts for the 1 in the record, so a cancel that still
  // followed the tracer would show up as a third call.
  ASSERT_EQ(CBL_CTF_TRACER_NOTIFY(1, &block), 0);
  cobcancel("KITENTRY");
  EXPECT_EQ(firsts("ctf12"), (std::vector<uint32_t>{0, 1})) << "the cancel tells the module nothing";
}

TEST_F(Fakes, ARegistrationThatCannotBeFollowedIsUndoneAndAnswers5) {
  ASSERT_EQ(cobinit(), 0);
  KitEntry kit;
  kit.call();
  ASSERT_NO_FATAL_FAILURE(kit.find());
  // Binds the trace module while memory is still available, so that the limit set below hits the
  // following of the registration and not the binding.
  CBL_CTF_DEST(0, "bind", "now");
  CtfNotifyBlock block = tracer_block(reinterpret_cast<void*>(0x77), kit.entry);
  // With a limit of 1 byte the run time cannot get the memory to follow the registration. The
  // limit is process-wide, so it is put back to 0 before the checks.
  mm_set_limit(1);
  int32_t answer = CBL_CTF_TRACER_NOTIFY(0, &block);
  mm_set_limit(0);
  EXPECT_EQ(answer, 5);
  // The module had already accepted the tracer with 0, so the failure has to be undone with a 1
  // before the 5 is answered.
  ASSERT_EQ(firsts("ctf12"), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(seen_block(1).component, reinterpret_cast<void*>(0x77));
}

TEST_F(Fakes, ARegistrationForAnAddressOutsideProgramsIsNotFollowed) {
  ASSERT_EQ(cobinit(), 0);
  int local = 0;
  // The address of a local variable belongs to no program. The registration still succeeds and,
  // unlike the case above, is not undone.
  CtfNotifyBlock block = tracer_block(reinterpret_cast<void*>(0x9), &local);
  EXPECT_EQ(CBL_CTF_TRACER_NOTIFY(0, &block), 0);
  EXPECT_EQ(firsts("ctf12"), std::vector<uint32_t>{0});
}

// --- Debugger binding ---------------------------------------------------------------------------

struct Note {
  int32_t code;
  intptr_t a1, a2;
};
std::vector<Note> g_notes;

// Stands in as the debugger's callback. It also checks the three trailing arguments, which are 0,
// 255 and 0 in the notifications these tests cause.
int32_t record_note(void*, int32_t code, intptr_t a1, intptr_t a2, int32_t zero, int32_t mask,
                    int32_t zero2) {
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(mask, 255);
  EXPECT_EQ(zero2, 0);
  g_notes.push_back({code, a1, a2});
  return 0;
}

// The pointer leads into g_notes, so a later notification may invalidate it. Pointers into the
// same vector compare in order of arrival, which the tests use to check the sequence.
const Note* first_note(int32_t code) {
  for (const Note& n : g_notes) {
    if (n.code == code) return &n;
  }
  return nullptr;
}

TEST_F(Fakes, NotifyWithoutACallbackAnswersMinusOne) {
  EXPECT_EQ(db_notify(nullptr, 514, 0, 0, 0, 255, 0), -1);
  EXPECT_EQ(CBL_DBG_SENDNOTIF(768, 5, 6), -1);
  // The two arguments are kept even though no debugger is there to hear of them.
  EXPECT_EQ(db_kept_args[0], 5);
  EXPECT_EQ(db_kept_args[1], 6);
}

TEST_F(Fakes, TheDebuggerHearsOfAProgramsFirstCallReturnAndCancel) {
  ASSERT_EQ(cobinit(), 0);
  g_notes.clear();
  db_callback_set(record_note);
  KitEntry kit;
  kit.call();
  cobcancel("KITENTRY");
  // Taken out before the notes are examined, so that the tidy in TearDown cannot add to the vector
  // or call into a later test.
  db_callback_set(nullptr);
  const Note* announced = first_note(512);
  const Note* entered = first_note(514);
  const Note* left = first_note(515);
  const Note* cancelled = first_note(537);
  ASSERT_TRUE(announced && entered && left && cancelled);
  EXPECT_NE(announced->a1, 0);
  // The same a1 value in all four notes shows that they speak of one program; the frame in a2
  // likewise pairs the return with its entry.
  EXPECT_EQ(entered->a1, announced->a1) << "the program's header";
  EXPECT_NE(entered->a2, 0) << "its frame";
  EXPECT_EQ(left->a1, announced->a1);
  EXPECT_EQ(left->a2, entered->a2);
  EXPECT_EQ(cancelled->a1, announced->a1);
  // Both pointers lead into g_notes, so the smaller one arrived first.
  EXPECT_LT(entered, left);
  EXPECT_LT(left, cancelled);
}

TEST_F(Fakes, AnErrorTellsTheDebuggerItsNumber) {
  EXPECT_EXIT(
      {
        cobinit();
        db_callback_set([](void*, int32_t code, intptr_t a1, intptr_t, int32_t, int32_t,
                           int32_t) {
          // EXPECT_EXIT matches what the child writes to stderr, so the callback reports there; a
          // note stored in g_notes would be lost with the child.
          if (code == 521) std::fprintf(stderr, "debugger 521 %ld\n", static_cast<long>(a1));
          return 0;
        });
        cobcall("NOSUCHPROGRAM", 0, nullptr);
      },
      testing::ExitedWithCode(32), "debugger 521 173\n");
}

std::vector<int32_t> g_reasons;
// Records why it was asked and answers 0, so the caller goes on to its next attempt where the
// flags allow one.
int32_t start_answering_zero(int32_t reason, int32_t, uint32_t, const char*) {
  g_reasons.push_back(reason);
  return 0;
}

TEST_F(Fakes, DebugStartRunsTheTriggerForAProgramThenForABreak) {
  ASSERT_EQ(cobinit(), 0);
  db_start_proc_set(start_answering_zero);
  g_reasons.clear();
  // The 5 is the length of the name, its trailing blank included. Reason -3 comes first and, as
  // that is answered with 0, -2 follows.
  EXPECT_EQ(CBL_DEBUG_START(0, 5, "PROG "), 1);
  EXPECT_EQ(g_reasons, (std::vector<int32_t>{-3, -2}));
  g_reasons.clear();
  EXPECT_EQ(CBL_DEBUG_START(0x01, 5, "PROG "), 1);
  EXPECT_EQ(g_reasons, std::vector<int32_t>{-3}) << "flag 0x01: no second attempt";
  // The start procedure is process-wide; left in place it would answer for later tests.
  db_start_proc_set(nullptr);
}

TEST_F(Fakes, AnAnswerOfOneInstallsTheDebuggerDynamically) {
  ASSERT_EQ(cobinit(), 0);
  // Here the procedure answers 1 where the one above answers 0, and that leads to the dynamic
  // installation instead of another attempt.
  db_start_proc_set([](int32_t, int32_t, uint32_t, const char*) { return 1; });
  g_notes.clear();
  db_callback_set(record_note);
  EXPECT_EQ(CBL_DEBUGBREAK(), 0);
  db_callback_set(nullptr);
  db_start_proc_set(nullptr);
  EXPECT_EQ(count("zKt_db_dyninst_p"), 1u);
  ASSERT_NE(first_note(10), nullptr);
  ASSERT_NE(first_note(8), nullptr);
  EXPECT_EQ(first_note(8)->a1, 1);
  // Note 10 has to come before note 8.
  EXPECT_LT(first_note(10), first_note(8));
}

TEST_F(Fakes, DebugInitCallsTheSupportModule) {
  ASSERT_EQ(cobinit(), 0);
  zk_record_script("CBL_DBG_INIT2", 12);
  int marker = 0;
  // The support module's own answer is passed through unchanged.
  EXPECT_EQ(CBL_DBG_INIT(&marker), 12);
  EXPECT_EQ(db_init_flag.load(), 1);
}

// Tidy unloads the support module with every other module: a run time started again binds it
// afresh, never through what the first run bound.
TEST_F(Fakes, DebugInitBindsTheSupportModuleAfreshAfterTidy) {
  int marker = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cobinit(), 0);
    // The scripted answer is 12 in the first round and 13 in the second, so the second round
    // passes only if the call reaches the module again after the tidy.
    zk_record_script("CBL_DBG_INIT2", 12 + round);
    EXPECT_EQ(CBL_DBG_INIT(&marker), 12 + round);
    EXPECT_EQ(cobtidy(), 0);
  }
}

// The library initialised as it was loaded; the start-up that counts here is the next one.
TEST_F(Fakes, CobqntrInstallsTheEngineAtStartUpAndItsTidyRunsOnce) {
  cobtidy();
  // Has to be set between the tidy and cobinit, because the variable takes effect at start-up.
  setenv("COBQNTR", "1", 1);
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(count("zKt_db_install"), 1u);
  cobtidy();
  EXPECT_EQ(count("zKe_db_tidy_np2_499"), 1u);
}

TEST_F(Fakes, WithoutCobqntrTurningSwitchZeroOnInstallsTheEngine) {
  ASSERT_EQ(cobinit(), 0);
  EXPECT_EQ(count("zKt_db_install"), 0u);
  rt_switch_queue("+0");
  // The switch goes on after a start that installed nothing, so the single call comes from the
  // switch. Queueing it again must not install a second engine.
  EXPECT_EQ(count("zKt_db_install"), 1u);
  rt_switch_queue("+0");
  EXPECT_EQ(count("zKt_db_install"), 1u) << "once";
}

TEST_F(Fakes, TheInterruptLocationIsResolvedOnceAndForwarded) {
  ASSERT_EQ(cobinit(), 0);
  zk_record_default("interrupt location", 4);
  EXPECT_EQ(db_intbreak_loc(nullptr, reinterpret_cast<void*>(0x10)), 4);
  EXPECT_EQ(db_intbreak_loc(nullptr, reinterpret_cast<void*>(0x20)), 4);
  // Two requests lead to one lookup of the address but two calls through it, so the resolved
  // address is kept.
  EXPECT_EQ(count("zKt_db_intbreak_loc"), 1u);
  EXPECT_EQ(count("interrupt location"), 2u);
}

// --- Description record -------------------------------------------------------------------------

TEST(DebugInfo, ChecksumFoldsEveryCarryBackIn) {
  // Setting the last byte alone shows that the sum reaches the end of the 240 bytes. The fill of
  // 0xFF gives the largest byte values, and the rising one makes the result depend on differing
  // bytes.
  struct Case {
    const char* what;
    void (*fill)(uint8_t*);
    uint32_t expected;
  } cases[] = {
      {"only byte 239 = 1", [](uint8_t* b) { b[239] = 1; }, 0x00008000u},
      {"240 x 0xFF", [](uint8_t* b) { std::memset(b, 0xFF, 240); }, 0x00FEFF01u},
      {"byte i = i", [](uint8_t* b) { for (int i = 0; i < 240; ++i) b[i] = static_cast<uint8_t>(i); },
       0x00EE0002u},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case starts from zeros and a fill needs to set just
    // the bytes it is about.
    uint8_t bytes[240] = {};
    c.fill(bytes);
    EXPECT_EQ(db_info_checksum(bytes), c.expected) << c.what;
  }
}

TEST(DebugInfo, TheStoredChecksumMatchesTheRecord) {
  ASSERT_EQ(cobinit(), 0);
  const auto* record = static_cast<const uint8_t*>(db_rtcfg_area());
  uint32_t stored;
  // Copied out instead of read through a cast pointer, since the record is addressed by byte
  // offsets.
  std::memcpy(&stored, record + kDbInfoChecksum, 4);
  EXPECT_EQ(stored, db_info_checksum(record));
  uint32_t version[2];
  std::memcpy(version, record, 8);
  EXPECT_EQ(version[0], 2u);
  EXPECT_EQ(version[1], 1u);
  const void* present;
  // Compares the address stored in the record, not the value behind it: the field has to point at
  // db_present itself. The copy of 8 bytes takes pointers to be 64 bits wide.
  std::memcpy(&present, record + kDbInfoFields + 32, 8);
  EXPECT_EQ(present, &db_present);
  cobtidy();
}

// --- zK_db_cf_date ------------------------------------------------------------------------------

std::vector<uint8_t> stream(uint32_t group, const std::vector<std::pair<uint32_t, uint32_t>>& items) {
  // Builds a configuration stream with one group: a head of 3 words, 4 words per item and an end
  // mark of 2 words. An empty group is thus 5 words or 20 bytes, and a group with one item is 9
  // words or 36 bytes.
  std::vector<uint32_t> body;
  for (auto [slot, value] : items) {
    body.insert(body.end(), {kCfHasKind | kCfHasType | 1u, slot, 0u, value});
  }
  // With all length bits set in the first word, the real length goes in the third one. It counts
  // words, not bytes.
  std::vector<uint32_t> words{kCfHasKind | kCfItemGroup | kCfLengthMask, group,
                              static_cast<uint32_t>(body.size())};
  words.insert(words.end(), body.begin(), body.end());
  words.insert(words.end(), {kCfHasKind, kCfKindEnd});
  std::vector<uint8_t> out;
  for (uint32_t v : words)
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  return out;
}

TEST(DebugConfigDate, EmptyGroupGivesTheStartingWordsAndTagsLandInTheirWords) {
  int32_t out[8];
  auto empty = stream(3, {});
  ASSERT_EQ(zK_db_cf_date(empty.data(), static_cast<uint32_t>(empty.size()), out), 0);
  // The array was never initialised by the test, so the zeros as well as the -1 words must have
  // been written by the call.
  EXPECT_EQ(std::vector<int32_t>(out, out + 8), (std::vector<int32_t>{0, 0, 0, -1, -1, -1, 0, 0}));
  auto tagged = stream(3, {{'#', 7}, {'M', 9}});
  ASSERT_EQ(zK_db_cf_date(tagged.data(), static_cast<uint32_t>(tagged.size()), out), 0);
  // Tag '#' lands in word 1 and 'M' in word 4, where it replaces a starting value of -1.
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[4], 9);
  auto other_group = stream(2, {{'#', 7}});
  ASSERT_EQ(zK_db_cf_date(other_group.data(), static_cast<uint32_t>(other_group.size()), out), 0);
  // Word 1 still held 7 from the call before, so the 0 also shows that the starting words are
  // written afresh on each call.
  EXPECT_EQ(out[1], 0) << "only group 3 is read";
}

TEST(DebugConfigDate, TheWalkStaysInsideTheGivenLength) {
  int32_t out[8];
  auto tagged = stream(3, {{'#', 7}});
  // Taking off 8 bytes removes exactly the two words of the end mark. They are still in the vector
  // behind the given length, so a walk that ignored the length would find them and succeed.
  EXPECT_EQ(zK_db_cf_date(tagged.data(), static_cast<uint32_t>(tagged.size() - 8), out),
            kCfMalformed);
}

// --- The trace module stand-in ------------------------------------------------------------------

TraceEvent event_of(uint32_t id, uint32_t level, uint32_t count, const uint32_t* types,
                    const uint32_t* lengths, const uint64_t* values) {
  // The caller may combine the level with TRACE_EVENT_FLAG, and the two are separated here. The
  // three arrays are not copied, so they have to live until the event has been emitted.
  TraceEvent event{};
  event.flags = level & TRACE_EVENT_FLAG;
  event.id = id;
  event.level = level & ~TRACE_EVENT_FLAG;
  event.count = count;
  event.types = types;
  event.lengths = lengths;
  event.values = values;
  return event;
}

// Drives the trace module directly through its table, without the run time. The tests use slot 2
// to get a property, 10 to get a component, 13 to trace and 33 with 1 to end. The configuration
// must be written and named in the environment before GET_CTF_FUNCS is called, as that call opens
// the output.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    // The process number in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("cobtrcm." + std::to_string(getpid()));
    fs::create_directories(dir_);
    config_ = dir_ / "trace.cfg";
    // The module replaces %p with the process number; lines() builds the same name itself.
    output_ = dir_ / "out.%p";
    std::ofstream(config_) << "# test\noutput = " << output_.string() << "\nlevel = 0\n";
    setenv("ZKTRACE_CONFIG", config_.c_str(), 1);
    handle_ = dlopen(ZK_COBTRCM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto get = reinterpret_cast<void** (*)(void*)>(dlsym(handle_, "GET_CTF_FUNCS"));
    ASSERT_NE(get, nullptr);
    table_ = get(handle_);
    ASSERT_NE(table_, nullptr);
    auto tracer_get = reinterpret_cast<int32_t (*)(uint32_t, const char*, void**)>(table_[10]);
    ASSERT_EQ(tracer_get(0, "TEST.COMP", &component_), 0);
  }
  void TearDown() override {
    // The module has to be ended while it is still loaded, and the files go last. A test that has
    // ended it already sets table_ to null to skip this step.
    if (table_) reinterpret_cast<int32_t (*)(uint32_t)>(table_[33])(1);
    if (handle_) dlclose(handle_);
    fs::remove_all(dir_);
  }
  void emit(const TraceEvent& event) {
    reinterpret_cast<int32_t (*)(uint32_t, void**, const TraceEvent*)>(table_[13])(0, &component_,
                                                                                   &event);
  }
  std::vector<std::string> lines() {
    // The file is read while the module is still active, so lines must have reached it without a
    // close.
    std::ifstream in(dir_ / ("out." + std::to_string(getpid())));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path dir_, config_, output_;
  void* handle_ = nullptr;
  void** table_ = nullptr;
  void* component_ = nullptr;
};

TEST_F(StandIn, WritesTextsEscapedAndNumbersByTheirForm) {
  // The literal has three bytes, a quote, a newline and 0xFF. The length given below is 3, so the
  // terminating zero is not part of the text.
  const char text[] = "\"\n\xFF";
  uint8_t be[4] = {0, 0, 1, 2};
  // 513 is 0x0201, which read in the other byte order would be 258. The big-endian bytes 0, 0, 1,
  // 2 are 258 in their right order, so a mix-up of the two forms shows.
  uint16_t native = 513;
  uint32_t types[] = {TRACE_ARG_TEXT, TRACE_ARG_BIG_ENDIAN, TRACE_ARG_NATIVE, TRACE_ARG_VALUE};
  uint32_t lengths[] = {3, 4, 2, 4};
  uint64_t values[] = {reinterpret_cast<uint64_t>(text), reinterpret_cast<uint64_t>(be),
                       reinterpret_cast<uint64_t>(&native), 0xABCD};
  emit(event_of(127, 2 | TRACE_EVENT_FLAG, 4, types, lengths, values));
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("# trace of process " + std::to_string(getpid()) + ", started ", 0), 0u);
  std::regex form(R"(\d\d:\d\d:\d\d\.\d{6} (\d+) \d+ TEST\.COMP 127 2 E (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[1], m, form)) << got[1];
  EXPECT_EQ(m[1].str(), std::to_string(getpid()));
  // The quote gets a backslash and the other two bytes become hexadecimal escapes. The two numbers
  // read from memory are printed in decimal, the direct value in hexadecimal.
  EXPECT_EQ(m[2].str(), R"("\"\x0A\xFF" 258 513 0xabcd)");
  // The mask covers the permission bits of owner, group and others, so the file must be open to
  // its owner alone.
  EXPECT_EQ(fs::status(dir_ / ("out." + std::to_string(getpid()))).permissions() &
                fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StandIn, TwoThreadsLeaveOnlyWholeLines) {
  constexpr int kEach = 2000;
  auto writer = [this](const char* text) {
    uint32_t types[] = {TRACE_ARG_TEXT};
    uint32_t lengths[] = {static_cast<uint32_t>(std::strlen(text))};
    uint64_t values[] = {reinterpret_cast<uint64_t>(text)};
    // Each thread builds its own event over its own arrays, so the module's output is the thing
    // the two threads share.
    TraceEvent event = event_of(6, 3, 1, types, lengths, values);
    for (int i = 0; i < kEach; ++i) emit(event);
  };
  std::string a(300, 'a'), b(300, 'b');
  std::thread t1(writer, a.c_str()), t2(writer, b.c_str());
  t1.join();
  t2.join();
  auto got = lines();
  // One heading and 2 * 2000 events make 4001 lines; a lost or broken line changes the number.
  ASSERT_EQ(got.size(), 1u + 2 * kEach);
  // Each text is 300 times one letter, so a line in which the two writers were mixed cannot match.
  std::regex whole(R"re(\S+ \d+ \d+ TEST\.COMP 6 3 "(a{300}|b{300})")re");
  for (size_t i = 1; i < got.size(); ++i) ASSERT_TRUE(std::regex_match(got[i], whole)) << got[i];
}

// Every slot may be called from any thread: tracers got and events traced by eight threads at once
// leave every component intact and every line whole.
TEST_F(StandIn, EightThreadsGetTracersAndTraceAtOnce) {
  constexpr int kThreads = 8;
  const int gets = zk_rounds(20000, 2000);
  const int lines_each = zk_rounds(500, 100);
  auto tracer_get = reinterpret_cast<int32_t (*)(uint32_t, const char*, void**)>(table_[10]);
  auto trace = reinterpret_cast<int32_t (*)(uint32_t, void**, const TraceEvent*)>(table_[13]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // start.
    threads.emplace_back([&, t] {
      const std::string name = "T" + std::to_string(t);
      void* component = nullptr;
      // Asking again and again for the same name puts load on the lookup while the other threads
      // enter theirs. A failing ASSERT ends this thread's function, not the test.
      for (int i = 0; i < gets; ++i) ASSERT_EQ(tracer_get(0, name.c_str(), &component), 0);
      const std::string text(200, static_cast<char>('a' + t));
      uint32_t types[] = {TRACE_ARG_TEXT};
      uint32_t lengths[] = {static_cast<uint32_t>(text.size())};
      uint64_t values[] = {reinterpret_cast<uint64_t>(text.c_str())};
      TraceEvent event = event_of(6, 3, 1, types, lengths, values);
      for (int i = 0; i < lines_each; ++i) trace(0, &component, &event);
    });
  }
  for (std::thread& t : threads) t.join();
  auto got = lines();
  ASSERT_EQ(got.size(), 1u + size_t{kThreads} * lines_each);
  // Group 2 takes the first letter and the back reference demands 199 more of the same, 200 in
  // all.
  std::regex whole(R"re(\S+ \d+ \d+ T([0-7]) 6 3 "([a-h])\2{199}")re");
  for (size_t i = 1; i < got.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, whole)) << got[i];
    // Thread 3 traces as T3 with the letter d, so the digit of the component must give the letter
    // of the text.
    EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0')) << "the component is the thread's own";
  }
}

// "OUTPUT" answers the output form as text, cut to the size the caller gives; other names keep
// the class answer, a 4-byte word.
TEST_F(StandIn, OutputPropertyIsTextWithinTheGivenSize) {
  auto property_get = reinterpret_cast<int32_t (*)(uint32_t, void**, const char*, uint32_t,
                                                   uint32_t*)>(table_[2]);
  struct Case {
    uint32_t size;
    const char* want;  // the first 10 bytes of the value area
  } cases[] = {{100, "TEXT    **"}, {4, "TEXT******"}, {0, "**********"}};
  for (const Case& k : cases) {
    char area[100];
    std::memset(area, '*', sizeof area);
    ASSERT_EQ(property_get(0, &component_, "OUTPUT", k.size, reinterpret_cast<uint32_t*>(area)), 0);
    EXPECT_EQ(std::string(area, 10), k.want) << "size " << k.size;
  }
  // All bits are set beforehand, so the 0 must have been written by the call.
  uint32_t word = 0xFFFFFFFF;
  ASSERT_EQ(property_get(0, &component_, "NOSUCHCLASS", 100, &word), 0);
  EXPECT_EQ(word, 0u);
}

// A component name from a program cannot start a line of its own.
TEST_F(StandIn, ControlCharactersOfANameAreEscaped) {
  void* forged = nullptr;
  auto tracer_get = reinterpret_cast<int32_t (*)(uint32_t, const char*, void**)>(table_[10]);
  // Written out as it stands, the newline would let the rest of the name pass for an event line of
  // its own.
  ASSERT_EQ(tracer_get(0, "X\n12:00:00.000000 1 1 FORGED 1 3", &forged), 0);
  // emit() traces under component_, so replacing it is enough to use the new name.
  component_ = forged;
  emit(event_of(5, 3, 0, nullptr, nullptr, nullptr));
  auto got = lines();
  // The heading and a single event: the name has not split the line.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find(R"( X\x0A12:00:00.000000 1 1 FORGED 1 3 5 3)"), std::string::npos) << got[1];
}

TEST_F(StandIn, AnExistingLinkIsNotFollowed) {
  fs::path target = dir_ / "target";
  std::ofstream(target) << "keep\n";
  fs::path linked = dir_ / "linked";
  fs::create_symlink(target, linked);
  // The configuration is replaced while the module is active, so it takes effect only after the
  // module has been ended and its table asked for again below.
  std::ofstream(config_) << "output = " << linked.string() << "\n";
  auto get = reinterpret_cast<void** (*)(void*)>(dlsym(handle_, "GET_CTF_FUNCS"));
  reinterpret_cast<int32_t (*)(uint32_t)>(table_[33])(1);
  EXPECT_EQ(get(handle_), nullptr) << "no output, no table";
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The module must neither write through the link nor empty the file behind it.
  EXPECT_EQ(content, "keep\n");
  // The module was ended above and gave no new table, so TearDown must not call slot 33 again.
  table_ = nullptr;
}

}  // namespace
