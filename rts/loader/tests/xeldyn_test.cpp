// Tests of the dynamic call _zKldyn: the entry's argument words, which reach _zKldyn two places
// further on (after name and cell), arrive at the entry in order on an aligned stack, counted by
// the caller's call descriptor; the uncached and the cached form; callback-style entries; names
// not found; and the run time's unwind passing through.
//
// The calling program is a frame on the thread's chain whose call descriptor describes the call,
// as generated code leaves it; the entries are C++ functions registered in the entry table. Every
// word is distinct and the first tells the entry how many to read, so a word lost, out of place or
// off by the two operands shows.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"

namespace {

// --- Words and what the entries saw -----------------------------------------------------------

// Word i of a call of count words; the low 20 bits of word 0 are the count.
uint64_t word(size_t i, size_t count) {
  return 0xD0D0000000000000u | (uint64_t{i + 1} << 32) | (uint64_t{i} << 20) | count;
}

// What an entry answers for the words it got: changed by any word out of place.
int32_t answer(const std::vector<uint64_t>& words) {
  int64_t fold = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    fold += static_cast<int64_t>(i + 1) * static_cast<int64_t>((words[i] >> 20) & 0xFFF);
  }
  return static_cast<int32_t>(-1 - fold - static_cast<int64_t>(words.size()) * 1000);
}

struct Seen {
  int calls = 0;
  std::vector<uint64_t> words;
  int32_t count = -1;  // the count a callback was given
  bool aligned = false;
  ProgramFrame* frame = nullptr;
  const CallDescriptor* descriptor = nullptr;
};
Seen g_seen;

// With a frame pointer, the frame address is the entry rsp - 8: 16-byte aligned exactly when the
// call was made with rsp aligned.
[[gnu::always_inline]] inline void note_call() {
  ++g_seen.calls;
  g_seen.aligned = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
  xe_caller_frame_get(&g_seen.frame, &g_seen.descriptor);
}

int32_t words_entry(uint64_t first, ...) {
  note_call();
  size_t count = first & 0xFFFFF;  // a garbled first word shows as a mismatch, read no further
  if (count > 100) count = 1;
  g_seen.words = {first};
  va_list ap;
  va_start(ap, first);
  for (size_t i = 1; i < count; ++i) g_seen.words.push_back(va_arg(ap, uint64_t));
  va_end(ap);
  return answer(g_seen.words);
}

int32_t no_arguments_entry() {
  note_call();
  g_seen.words.clear();
  return answer(g_seen.words);
}

// Reads the words of its arguments: with by-value items (the caller's descriptor, handed over as
// the pending count) the value words of each.
int32_t callback_entry(ThreadContext* ctx, EntryRecord*, int32_t count, void* const* argv) {
  note_call();
  g_seen.count = count;
  size_t words = static_cast<size_t>(count);
  const CallDescriptor* d = xe_call_state(ctx)->pending_count;
  if (d && (d->flags & kCallHasByValue) && d->count == count) {
    words = 0;
    for (int32_t i = 0; i < count; ++i) {
      words += (d->args[i].flags & kArgByValue) ? xe_value_words(d->args[i].size) : 1;
    }
  }
  g_seen.words.clear();
  for (size_t i = 0; i < words; ++i) g_seen.words.push_back(reinterpret_cast<uint64_t>(argv[i]));
  return answer(g_seen.words);
}

constexpr int kUnwindValue = 7;
int32_t throwing_entry(uint64_t, ...) { rt_unwind_to(RtBase::RunUnit, kUnwindValue); }
int32_t throwing_callback(ThreadContext*, EntryRecord*, int32_t, void* const*) {
  rt_unwind_to(RtBase::RunUnit, kUnwindValue);
}

// More words than come in registers, so that the words on the stack have to be counted too.
constexpr int32_t kPendingCount = 6;
int prepare_call(ThreadContext*, EntryRecord*, int* argc, uint32_t*) {
  *argc = kPendingCount;
  return 0;
}
const EntryOps kCallbackOps = [] {
  EntryOps ops{};
  ops.prepare_call = prepare_call;
  return ops;
}();

// The called program's record, which lets a caller-held cell be set.
ProgramRecord* g_called_record = nullptr;
ProgramRecord* record_of_called(ThreadContext*, EntryRecord*) { return g_called_record; }
const EntryOps kProgramOps = [] {
  EntryOps ops{};
  ops.program_record = record_of_called;
  return ops;
}();

// Counts the searches that reach the finders (every search does: it is ahead of the others).
int g_searches = 0;
EntryRecord* counting_finder(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*) {
  ++g_searches;
  return nullptr;
}

// _zKldyn(name, cell, word 0, ..., word N-1).
template <size_t N, size_t... I>
int32_t call_ldyn(const char* name, void** cell, std::index_sequence<I...>) {
  return _zKldyn(name, cell, word(I, N)...);
}
template <size_t N>
int32_t call_ldyn(const char* name, void** cell) {
  return call_ldyn<N>(name, cell, std::make_index_sequence<N>());
}
using CallFn = int32_t (*)(const char*, void**);

std::vector<uint64_t> expected_words(size_t n) {
  std::vector<uint64_t> w;
  for (size_t i = 0; i < n; ++i) w.push_back(word(i, n));
  return w;
}

// A call descriptor with the given arguments.
class Descriptor {
 public:
  explicit Descriptor(const std::vector<CallArgDescriptor>& args)
      : storage_(1 + args.size()) {
    auto* d = reinterpret_cast<CallDescriptor*>(storage_.data());
    d->count = static_cast<uint16_t>(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      d->args[i] = args[i];
      if (args[i].flags & kArgByValue) d->flags = kCallHasByValue;
    }
  }
  const CallDescriptor* get() const {
    return reinterpret_cast<const CallDescriptor*>(storage_.data());
  }

 private:
  std::vector<uint64_t> storage_;
};

std::vector<CallArgDescriptor> by_reference(size_t n) {
  return std::vector<CallArgDescriptor>(n, CallArgDescriptor{8, 0});
}

// A program with a record, active, as its first entry made it.
struct ActiveProgram {
  std::string names;
  ProgramHeader header{};
  explicit ActiveProgram(const char* name) : names(std::string(name) + std::string(2, '\0')) {
    header.names = names.c_str();
    header.state = 0x7D;
    rt_savarea_record_create(&header);
    rt_savarea_activate_locked(&header);
  }
};

// --- Fixture ----------------------------------------------------------------------------------

struct Entry {
  std::string name;
  EntryRecord rec{};
};

void** const kUncached = reinterpret_cast<void**>(&_zKldyn);

class LdynTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    g_seen = {};
    g_searches = 0;
    ld_finder_register(0xFF0FFF, 0xFFFFFFFF, counting_finder, -1, 99);
    add("WORDS", reinterpret_cast<void*>(words_entry));
    add("NOARGS", reinterpret_cast<void*>(no_arguments_entry));
    add("CBPROG", reinterpret_cast<void*>(callback_entry), kEntryCallback)->ops = &kCallbackOps;
    add("THROWER", reinterpret_cast<void*>(throwing_entry));
    add("CBTHROW", reinterpret_cast<void*>(throwing_callback), kEntryCallback)->ops = &kCallbackOps;
    // The calling program: active, without a record of its own.
    names_ = "CALLER\0\0";
    header_.names = names_.c_str();
    header_.state = 0x01;
    frame_.header = &header_;
    frame_.ctx = ctx_;
    cs()->chain_head = &frame_;
  }

  void TearDown() override {
    cs()->chain_head = nullptr;
    cs()->call_descriptor = nullptr;
    // The table keeps static entries over a tidy; these go with the fixture.
    for (auto& e : entries_) ld_table_remove(ctx_, &e->rec, -1);
    cobtidy();  // while the programs and cells made here still exist: the tidy walks them
  }

  EntryRecord* add(const std::string& name, void* address, uint32_t flags = kEntryDirectCall) {
    entries_.push_back(std::make_unique<Entry>());
    Entry& e = *entries_.back();
    e.name = name;
    e.rec.name = e.name.c_str();
    e.rec.name_length = static_cast<uint32_t>(name.size());
    e.rec.address = address;
    e.rec.flags = flags | kEntryProgram | kEntryStatic;
    EXPECT_EQ(ld_table_insert(ctx_, &e.rec, -1, nullptr), 1);
    return &e.rec;
  }

  ThreadCallState* cs() { return xe_call_state(ctx_); }

  ThreadContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::string names_;
  ProgramHeader header_{};
  ProgramFrame frame_{};
  void* cell_ = nullptr;  // a caller-held cell: the tidy clears it, so it outlives the test body
  std::vector<std::unique_ptr<ActiveProgram>> programs_;
};

// --- Argument words ---------------------------------------------------------------------------

enum class From { Frame, CallState, None };

struct WordsCase {
  const char* name;
  const char* entry;
  size_t words;  // argument words passed
  CallFn call;
  std::vector<CallArgDescriptor> args;  // the descriptor's arguments
  From from;                            // where the descriptor is
};
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class LdynWords : public LdynTest, public testing::WithParamInterface<WordsCase> {};

TEST_P(LdynWords, TheEntryGetsTheWordsAfterNameAndCellAndItsResultComesBack) {
  const WordsCase& c = GetParam();
  Descriptor d(c.args);
  if (c.from == From::Frame) frame_.call_descriptor = d.get();
  if (c.from == From::CallState) cs()->call_descriptor = d.get();
  const CallDescriptor* expected_descriptor = c.from == From::None ? nullptr : d.get();

  int32_t result = c.call(c.entry, kUncached);

  std::vector<uint64_t> expected = expected_words(c.words);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.words, expected);
  EXPECT_EQ(result, answer(expected));
  EXPECT_TRUE(g_seen.aligned);
  EXPECT_EQ(g_seen.frame, &frame_) << "the caller's frame, as for a direct call";
  EXPECT_EQ(g_seen.descriptor, expected_descriptor);
  EXPECT_EQ(cs()->caller_frame, nullptr) << "restored after the call";
  EXPECT_EQ(cs()->call_descriptor, c.from == From::CallState ? d.get() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LdynWords,
    testing::Values(
        WordsCase{"NoArguments", "NOARGS", 0, call_ldyn<0>, {}, From::Frame},
        WordsCase{"AllInRegisters", "WORDS", 4, call_ldyn<4>, by_reference(4), From::Frame},
        WordsCase{"OneOnTheStack", "WORDS", 5, call_ldyn<5>, by_reference(5), From::Frame},
        WordsCase{"SomeOnTheStack", "WORDS", 9, call_ldyn<9>, by_reference(9), From::Frame},
        WordsCase{"MoreThanFitInline", "WORDS", 70, call_ldyn<70>, by_reference(70),
                  From::Frame},
        // Five arguments: 8 bytes by value (one word), 20 bytes by value (three words): seven
        // words, three of them on the stack.
        WordsCase{"ByValueItemsTakeTheirValueWords", "WORDS", 7, call_ldyn<7>,
                  {{8, 0}, {8, kArgByValue}, {20, kArgByValue}, {8, 0}, {8, 0}}, From::Frame},
        WordsCase{"DescriptorOfTheRunTimesCall", "WORDS", 6, call_ldyn<6>, by_reference(6),
                  From::CallState},
        // Nothing counts the words: those that came in registers reach the entry.
        WordsCase{"NoDescriptor", "WORDS", 4, call_ldyn<4>, {}, From::None}),
    [](const testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

// --- Cached and uncached ----------------------------------------------------------------------

TEST_F(LdynTest, TheCachedFormSearchesOnceTheUncachedFormEveryTime) {
  EntryRecord* e = add("DYNPROG", reinterpret_cast<void*>(words_entry));
  e->ops = &kProgramOps;
  programs_.push_back(std::make_unique<ActiveProgram>("DYNPROG"));
  g_called_record = programs_.back()->header.record;
  Descriptor d(by_reference(9));
  frame_.call_descriptor = d.get();

  struct Form {
    const char* name;
    void** cell;
    int searches;  // of three calls
  };
  for (const Form& f : {Form{"uncached", kUncached, 3}, Form{"cached", &cell_, 1}}) {
    SCOPED_TRACE(f.name);
    int before = g_searches;
    for (int k = 0; k < 3; ++k) {
      g_seen = {};
      EXPECT_EQ(call_ldyn<9>("DYNPROG", f.cell), answer(expected_words(9)));
      EXPECT_EQ(g_seen.words, expected_words(9));
    }
    EXPECT_EQ(g_searches - before, f.searches);
  }
  EXPECT_NE(cell_, nullptr);
}

// --- Callback-style entries -------------------------------------------------------------------

TEST_F(LdynTest, ACallbackStyleEntryIsReachedThroughTheLandingRoutine) {
  Descriptor seven(by_reference(7));
  // Three arguments, the second 20 bytes by value: five words, one of them on the stack.
  Descriptor by_value({{8, 0}, {20, kArgByValue}, {8, 0}});
  struct Case {
    const char* name;
    void** cell;
    const CallDescriptor* descriptor;
    int32_t count;  // what the callback is given: the descriptor's, else the pending count
    size_t words;   // the words it reads, of those passed
    size_t passed;
    CallFn call;
  };
  const int32_t pending = kPendingCount;
  const size_t pending_words = kPendingCount;
  for (const Case& c :
       {Case{"uncached", kUncached, seven.get(), 7, 7, 7, call_ldyn<7>},
        Case{"cached", &cell_, seven.get(), 7, 7, 7, call_ldyn<7>},
        Case{"uncached, no descriptor", kUncached, nullptr, pending, pending_words, 7,
             call_ldyn<7>},
        Case{"cached, no descriptor", &cell_, nullptr, pending, pending_words, 7, call_ldyn<7>},
        Case{"by value", kUncached, by_value.get(), 3, 5, 5, call_ldyn<5>}}) {
    SCOPED_TRACE(c.name);
    g_seen = {};
    frame_.call_descriptor = c.descriptor;
    int32_t result = c.call("CBPROG", c.cell);
    std::vector<uint64_t> expected = expected_words(c.passed);
    expected.resize(c.words);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.count, c.count);
    EXPECT_EQ(g_seen.words, expected);
    EXPECT_EQ(result, answer(expected));
    EXPECT_EQ(cell_, nullptr) << "a callback-style entry is never held in the cell";
  }
}

// --- Names not found --------------------------------------------------------------------------

TEST_F(LdynTest, ANameNotFoundEndsTheRunUnit) {
  Descriptor d(by_reference(5));
  frame_.call_descriptor = d.get();
  EXPECT_EXIT(call_ldyn<5>("NOSUCH", kUncached), testing::ExitedWithCode(32), "error code: 173,");
  EXPECT_EXIT(call_ldyn<5>("NOSUCH", &cell_), testing::ExitedWithCode(32), "error code: 173,");
}

// --- The run time's unwind --------------------------------------------------------------------

TEST_F(LdynTest, TheRunTimesUnwindPassesThroughToACatchAbove) {
  Descriptor d(by_reference(70));  // with a heap vector of words, which the unwind frees
  frame_.call_descriptor = d.get();
  for (const char* name : {"THROWER", "CBTHROW"}) {
    SCOPED_TRACE(name);
    int caught = -1;
    try {
      call_ldyn<70>(name, kUncached);
    } catch (const RtUnwind& u) {
      caught = u.value;
    }
    EXPECT_EQ(caught, kUnwindValue);
    EXPECT_EQ(cs()->caller_frame, nullptr) << "the call state is as before the call";
    EXPECT_EQ(cs()->call_descriptor, nullptr);
    EXPECT_EQ(cs()->pending_count, nullptr);
    g_seen = {};
    EXPECT_EQ(call_ldyn<70>("WORDS", kUncached), answer(expected_words(70)));
    EXPECT_EQ(g_seen.words, expected_words(70));
  }
}

}  // namespace
