// Tests of CALL by name: the resolver behind call-name cells, the jump targets and the pending
// call of callback-style entries, entry addresses and their thunks, calls by name, the CALL
// exception byte of the calling program, and the cache word of a cell read while it is stored.
//
// The calling program is a header with a call-name table and a frame on the thread's chain, laid
// out as generated code lays them out; the programs called are C++ functions registered in the
// entry table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xethunk.h"

namespace {

// --- Called programs ---------------------------------------------------------------------------

struct Calls {
  std::vector<std::string> log;
};
Calls g;

int32_t prog_a(const char* a, const char* b) {
  g.log.push_back(std::string("A:") + a + "," + b);
  return 11;
}
int32_t prog_b() {
  g.log.push_back("B");
  return 22;
}
int32_t prog_c() {
  g.log.push_back("C");
  return 33;
}

int32_t callback(ThreadContext*, EntryRecord* e, int32_t count, void* const* argv) {
  std::string s = std::string("CB:") + e->name + ":" + std::to_string(count);
  for (int32_t i = 0; i < count; ++i) s += std::string(",") + static_cast<const char*>(argv[i]);
  g.log.push_back(s);
  return 44;
}

int prepare_two(ThreadContext*, EntryRecord*, int* argc, uint32_t*) {
  *argc = 2;
  return 0;
}
const EntryOps kCallbackOps = [] {
  EntryOps ops{};
  ops.prepare_call = prepare_two;
  return ops;
}();

// A finder ahead of every other that only counts the searches that reach the finders.
int g_searches = 0;
EntryRecord* counting_finder(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*) {
  ++g_searches;
  return nullptr;
}

// --- The calling program -------------------------------------------------------------------------

// A call-name table of cells for the names given, each blank after its name.
struct CallNames {
  std::vector<unsigned char> bytes;
  std::vector<size_t> cells;

  CallNames(std::initializer_list<std::string> names, bool cached = true) {
    bytes.resize(8);
    for (const std::string& n : names) {
      cells.push_back(bytes.size());
      bytes.insert(bytes.end(), 8, 0);
      bytes.push_back(0);
      bytes.push_back(static_cast<unsigned char>(n.size()));
      bytes.insert(bytes.end(), n.begin(), n.end());
      bytes.push_back(' ');
    }
    uint32_t total = cached ? static_cast<uint32_t>(bytes.size()) : 0;
    std::memcpy(bytes.data(), &total, sizeof total);
  }
  unsigned char* cell(size_t i) { return bytes.data() + cells[i]; }
  const char* name(size_t i) { return reinterpret_cast<const char*>(cell(i) + 10); }
  int length(size_t i) { return cell(i)[9]; }
  EntryRecord* cache(size_t i) {
    EntryRecord* e;
    std::memcpy(&e, cell(i), sizeof e);
    return e;
  }
};

struct Entry {
  std::string name;
  EntryRecord rec{};
};

class FindpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    g = {};
    g_searches = 0;
    ld_finder_register(0xFF0FFF, 0xFFFFFFFF, counting_finder, -1, 99);
    add("PROGA", reinterpret_cast<void*>(prog_a));
    add("PROGB", reinterpret_cast<void*>(prog_b));
    add("PROGC", reinterpret_cast<void*>(prog_c));
    EntryRecord* cb = add("CBPROG", reinterpret_cast<void*>(callback), kEntryCallback);
    cb->ops = &kCallbackOps;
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

  // Makes the caller an active program with the given call-name table; its CALL exception byte
  // is reached through its work area.
  void enter_caller(CallNames& table) {
    names_ = "CALLER\0\0";
    header_.names = names_.c_str();
    header_.state = 0x01;
    header_.call_names = table.bytes.data();
    void* byte = &exception_;
    std::memcpy(work_area_ + kWorkExceptionByte, &byte, sizeof byte);
    frame_.header = &header_;
    frame_.work_area = work_area_;
    frame_.ctx = ctx_;
    xe_call_state(ctx_)->chain_head = &frame_;
  }

  void TearDown() override {
    if (_zKinit == 0) return;  // tidied by the test itself
    xe_call_state(ctx_)->chain_head = nullptr;
    cobtidy();  // while the programs made here still exist: the tidy walks them
  }

  ThreadContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::string names_;
  ProgramHeader header_{};
  ProgramFrame frame_{};
  alignas(8) unsigned char work_area_[0x40]{};
  unsigned char exception_ = 0xEE;
};

// What generated code does for one CALL through a cell.
int32_t generated_call(CallNames& t, size_t i, const char* a, const char* b,
                       uint32_t flags = 0) {
  EntryRecord* cached = t.cache(i);
  void* target;
  if (cached && !(reinterpret_cast<unsigned char*>(cached)[kEntryCallbackByte] & kEntryCallbackBit)) {
    target = cached->address;
  } else {
    target = _zKfindp(t.name(i), t.length(i), t.cell(i), flags);
  }
  return reinterpret_cast<int32_t (*)(const char*, const char*)>(target)(a, b);
}

// --- Cells ---------------------------------------------------------------------------------------

TEST_F(FindpTest, ACachedCallDoesNotSearchAgain) {
  CallNames t{"proga"};
  enter_caller(t);
  EXPECT_EQ(generated_call(t, 0, "x", "y"), 11);
  EXPECT_EQ(g_searches, 1);
  EXPECT_EQ(t.cache(0), &entries_[0]->rec);
  EXPECT_STREQ(t.name(0), "proga") << "the converted name, NUL-terminated";
  EXPECT_EQ(exception_, 0) << "a resolved CALL clears the exception byte";
  EXPECT_EQ(generated_call(t, 0, "p", "q"), 11);
  EXPECT_EQ(g_searches, 1);
  EXPECT_EQ(g.log, (std::vector<std::string>{"A:x,y", "A:p,q"}));
}

TEST_F(FindpTest, CellsAreNotFilledWhenTheTableSaysSo) {
  CallNames t({"progb"}, /*cached=*/false);
  enter_caller(t);
  generated_call(t, 0, "", "");
  generated_call(t, 0, "", "");
  EXPECT_EQ(g_searches, 2) << "a table of size 0 resolves on every CALL";
  EXPECT_EQ(t.cache(0), nullptr);
  generated_call(t, 0, "", "", kFindpAlwaysCache);
  EXPECT_EQ(t.cache(0), &entries_[1]->rec) << "unless the CALL asks for it";
}

TEST_F(FindpTest, ACallIdentifierFollowsItsValue) {
  CallNames t{"        "};  // an eight-character identifier's cell
  enter_caller(t);
  auto call = [&](const char* value) {
    void* target = _zKfindp(value, 8, t.cell(0), 0);
    return reinterpret_cast<int32_t (*)()>(target)();
  };
  EXPECT_EQ(call("PROGB   "), 22);
  EXPECT_EQ(call("PROGB   "), 22);
  EXPECT_EQ(g_searches, 1);
  EXPECT_EQ(call("PROGC   "), 33);
  EXPECT_EQ(g_searches, 2);
  EXPECT_EQ(t.cache(0), &entries_[2]->rec) << "the cell holds the last name";
  EXPECT_STREQ(t.name(0), "PROGC");
}

TEST_F(FindpTest, AnIdentifierLongerThanItsCellIsNeverStoredInIt) {
  CallNames t{"abc", "next"};
  enter_caller(t);
  std::vector<unsigned char> before = t.bytes;
  add("LONGPROGRAM", reinterpret_cast<void*>(prog_b));
  void* target = _zKfindp("LONGPROGRAM", 11, t.cell(0), 0);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(target)(), 22);
  EXPECT_EQ(t.bytes, before) << "neither this cell nor the next one changed";
}

TEST_F(FindpTest, DollarNamesAreNeverCached) {
  EntryRecord* mapped = add("$MAPPED", reinterpret_cast<void*>(prog_c));
  (void)mapped;
  CallNames t{"$MAPPED"};
  enter_caller(t);
  generated_call(t, 0, "", "");
  generated_call(t, 0, "", "");
  EXPECT_EQ(t.cache(0), nullptr);
  EXPECT_EQ(g_searches, 2);
}

TEST_F(FindpTest, ACallbackStyleEntryIsReachedThroughTheLandingRoutine) {
  CallNames t{"cbprog"};
  enter_caller(t);
  EXPECT_EQ(generated_call(t, 0, "one", "two"), 44);
  EXPECT_EQ(generated_call(t, 0, "three", "four"), 44);
  EXPECT_EQ(g.log, (std::vector<std::string>{"CB:CBPROG:2,one,two", "CB:CBPROG:2,three,four"}));
  EXPECT_EQ(t.cache(0), entries_[3].get() ? &entries_[3]->rec : nullptr);
  EXPECT_EQ(g_searches, 1) << "cached, though every CALL goes through the resolver";
}

// --- Programs not found ----------------------------------------------------------------------

TEST_F(FindpTest, AMissingProgramWithOnExceptionGetsDoNothing) {
  CallNames t{"missing"};
  enter_caller(t);
  void* target = _zKfindp(t.name(0), t.length(0), t.cell(0), kFindpNothing);
  EXPECT_EQ(target, reinterpret_cast<void*>(_zKdonothing));
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(target)(), 0);
  EXPECT_EQ(exception_, 2);
  EXPECT_EQ(t.cache(0), nullptr);
}

TEST_F(FindpTest, AMissingProgramEndsTheRunUnit) {
  CallNames t{"missing"};
  enter_caller(t);
  EXPECT_EXIT(_zKfindp(t.name(0), t.length(0), t.cell(0), 0), testing::ExitedWithCode(32),
              "error code: 173,");
  EXPECT_EXIT(_zKfindp("missing", 0, nullptr, kFindpChain), testing::ExitedWithCode(32),
              "error code: 179,");
}

// --- Entry addresses and thunks --------------------------------------------------------------

TEST_F(FindpTest, EntryAddressesOfUnknownNames) {
  EXPECT_EQ(cobgetfuncaddr(0, "PROGB"), reinterpret_cast<void*>(prog_b));
  EXPECT_EQ(cobgetfuncaddr(0, "NOSUCH"), nullptr);
  void* fallback = cobgetfuncaddr(1, "NOSUCH");
  EXPECT_EQ(fallback, reinterpret_cast<void*>(zK_pp_error));
  EXPECT_EXIT(reinterpret_cast<int (*)()>(fallback)(), testing::ExitedWithCode(32),
              "error code: 198,");
}

// Names at the longest a file name can be and beyond: not found without an error, by either
// entry and with either flag; cobgetfuncaddr's flag 1 still answers its error routine.
TEST_F(FindpTest, NamesTooLongToBeFileNamesAreNotFound) {
  for (size_t length : {size_t{259}, size_t{260}, size_t{300}}) {
    std::string name(length, 'L');
    SCOPED_TRACE(length);
    EXPECT_EQ(cobgetfuncaddr(0, name.c_str()), nullptr);
    EXPECT_EQ(cobgetfuncaddr(1, name.c_str()), reinterpret_cast<void*>(zK_pp_error));
    EXPECT_EQ(ld_entry_locate(ctx_, name.c_str(), 0), nullptr);
    if (length >= 260) {
      EXPECT_EQ(ld_entry_locate(ctx_, name.c_str(), 1), nullptr);
    }
  }
  // A CALL of such a name is a missing program.
  EXPECT_EXIT(cobcall(std::string(300, 'L').c_str(), 0, nullptr), testing::ExitedWithCode(32),
              "error code: 173,");
}

TEST_F(FindpTest, AThunkReachesItsProgramOnceItIsLoadable) {
  void* thunk = ld_entry_locate(ctx_, "LATER", 1);
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(ld_entry_locate(ctx_, "later", 1), thunk) << "one thunk per name";
  add("LATER", reinterpret_cast<void*>(prog_a));
  auto call = reinterpret_cast<int32_t (*)(const char*, const char*)>(thunk);
  EXPECT_EQ(call("m", "n"), 11);
  EXPECT_EQ(call("o", "p"), 11);
  EXPECT_EQ(g.log, (std::vector<std::string>{"A:m,n", "A:o,p"}));
}

TEST_F(FindpTest, ACallbackStyleEntryIsHandedOutAsAThunk) {
  void* address = zK_eloc("CBPROG ", 7);
  ASSERT_NE(address, nullptr);
  EXPECT_NE(address, reinterpret_cast<void*>(callback));
  EXPECT_EQ(reinterpret_cast<int32_t (*)(const char*, const char*)>(address)("u", "v"), 44);
  EXPECT_EQ(g.log, std::vector<std::string>{"CB:CBPROG:2,u,v"});
}

// --- Calls by name ---------------------------------------------------------------------------

TEST_F(FindpTest, CallsByName) {
  void* args[] = {const_cast<char*>("r"), const_cast<char*>("s")};
  EXPECT_EQ(xe_call_by_name(ctx_, "proga", 2, args), 11);
  EXPECT_EQ(xe_call_by_name(ctx_, "cbprog", 2, args), 44);
  EXPECT_EQ(g.log, (std::vector<std::string>{"A:r,s", "CB:CBPROG:2,r,s"}));
  EXPECT_EQ(xe_call_resolve(ctx_, "nosuch", nullptr), nullptr);
  EXPECT_EXIT(xe_call_by_name(ctx_, "nosuch", 0, nullptr), testing::ExitedWithCode(32),
              "error code: 173,");
  EntryRecord* odd = add("ODD", reinterpret_cast<void*>(prog_b), 0);
  EXPECT_EXIT(xe_call_invoke(ctx_, odd, 0, nullptr), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*xecall.c:5.0.0, line 446");
}

int32_t by_value(uint64_t a, uint64_t b0, uint64_t b1, uint64_t c) {
  g.log.push_back(std::to_string(a) + "," + std::to_string(b0) + "," + std::to_string(b1) + "," +
                  std::to_string(c));
  return 5;
}

TEST_F(FindpTest, ByValueItemsTakeTheirValueWords) {
  // Three arguments: 8 bytes by value, 12 bytes by value (two words), an address.
  struct {
    CallDescriptor head;
    CallArgDescriptor more[2];
  } d{};
  d.head.count = 3;
  d.head.flags = kCallHasByValue;
  d.head.args[0] = {8, kArgByValue};
  d.more[0] = {12, kArgByValue};
  d.more[1] = {8, 0};
  uint64_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(xe_call_c_entry(reinterpret_cast<void*>(by_value), 3, reinterpret_cast<void* const*>(data),
                            &d.head, nullptr),
            5);
  EXPECT_EQ(g.log, std::vector<std::string>{"1,2,3,4"});
  EXPECT_EQ(xe_call_state(ctx_)->call_descriptor, nullptr) << "restored after the call";
}

// --- Caller-held cells ------------------------------------------------------------------------

ProgramRecord* g_called_record = nullptr;
ProgramRecord* record_of_called(ThreadContext*, EntryRecord*) { return g_called_record; }
const EntryOps kProgramOps = [] {
  EntryOps ops{};
  ops.program_record = record_of_called;
  return ops;
}();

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

TEST_F(FindpTest, ACallerHeldCellLastsUntilEitherProgramIsCancelled) {
  std::vector<std::unique_ptr<ActiveProgram>> programs;  // alive until the tidy
  for (bool cancel_called : {true, false}) {
    SCOPED_TRACE(cancel_called ? "called program cancelled" : "calling program cancelled");
    EntryRecord* e = add(cancel_called ? "DYNA" : "DYNB", reinterpret_cast<void*>(prog_b));
    e->ops = &kProgramOps;
    programs.push_back(std::make_unique<ActiveProgram>(cancel_called ? "DYNA" : "DYNB"));
    ActiveProgram& called = *programs.back();
    add(cancel_called ? "CALLA" : "CALLB", reinterpret_cast<void*>(prog_c));
    programs.push_back(std::make_unique<ActiveProgram>(cancel_called ? "CALLA" : "CALLB"));
    ActiveProgram& calling = *programs.back();
    g_called_record = called.header.record;
    ProgramFrame frame{};
    frame.header = &calling.header;
    frame.record = calling.header.record;
    xe_call_state(ctx_)->chain_head = &frame;

    void* cell = nullptr;
    int before = g_searches;
    EXPECT_EQ(ld_dyn_cell_resolve(e->name, &cell), reinterpret_cast<void*>(prog_b));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(ld_dyn_cell_resolve(e->name, &cell), reinterpret_cast<void*>(prog_b));
    EXPECT_EQ(g_searches, before + 1) << "a set cell answers without a search";

    ProgramHeader* gone = cancel_called ? &called.header : &calling.header;
    ASSERT_EQ(rt_savarea_cancel(ctx_, gone, 0), 1);
    EXPECT_EQ(cell, nullptr);
    ProgramHeader* stays = cancel_called ? &calling.header : &called.header;
    EXPECT_EQ(rt_savarea_cancel(ctx_, stays, 0), 1) << "the other side's record is already gone";
    xe_call_state(ctx_)->chain_head = nullptr;
  }
  cobtidy();
}

// A callee learns its caller's frame and the call's descriptor from the call routines.
ProgramFrame* g_seen_frame = nullptr;
const CallDescriptor* g_seen_descriptor = nullptr;
int g_seen_answer = -1;
int32_t reads_its_caller() {
  g_seen_answer = xe_caller_frame_get(&g_seen_frame, &g_seen_descriptor);
  return 0;
}

TEST_F(FindpTest, TheCalleeFindsItsCallersFrame) {
  ProgramFrame frame{};
  PendingCount count{};
  count.count = 0;
  xe_call_c_entry(reinterpret_cast<void*>(reads_its_caller), 0, nullptr, &count, &frame);
  EXPECT_EQ(g_seen_answer, 1);
  EXPECT_EQ(g_seen_frame, &frame);
  EXPECT_EQ(g_seen_descriptor, &count);
  EXPECT_EQ(xe_caller_frame_get(&g_seen_frame, &g_seen_descriptor), 0) << "outside the call";
  EXPECT_EQ(g_seen_frame, nullptr);
  EXPECT_EQ(g_seen_descriptor, nullptr);

  // A caller without a program frame still hands its descriptor over.
  xe_call_c_entry(reinterpret_cast<void*>(reads_its_caller), 0, nullptr, &count, nullptr);
  EXPECT_EQ(g_seen_answer, 1);
  EXPECT_EQ(g_seen_frame, nullptr);
  EXPECT_EQ(g_seen_descriptor, &count);
}

// --- First calls on many threads -----------------------------------------------------------------

// Threads make first calls (each through a cell emptied before every call) of programs that stay
// in the table, by plain names and by names with a directory, which take the search with a parsed
// name, while another thread keeps inserting and removing records of other names (growing the
// table's index and heading buckets, so hits move to the front) and second records of the called
// names. Every first call must reach its program and fill the cell with its entry.
TEST(FindpThreads, FirstCallsWhileEntriesComeAndGo) {
  ASSERT_EQ(cobinit(), 0);
  constexpr int kStaying = 16;
  constexpr int kOthers = 64;
  constexpr int kThreads = 8;
  constexpr int kPasses = 40;
  constexpr int kRounds = 20;
  struct Named {
    std::string name;
    EntryRecord rec{};
    int target = 0;  // its address
  };
  auto make = [](const std::string& name, uint32_t flags) {
    auto n = std::make_unique<Named>();
    n->name = name;
    n->rec.name = n->name.c_str();
    n->rec.name_length = static_cast<uint32_t>(name.size());
    n->rec.address = &n->target;
    n->rec.flags = flags | kEntryProgram | kEntryDirectCall | kEntryStatic;
    return n;
  };
  ThreadContext* ctx = rt_thread_context();
  std::vector<std::unique_ptr<Named>> staying, changing;
  for (int i = 0; i < kStaying; ++i) {
    staying.push_back(make("STAY" + std::to_string(i), 0));
    ASSERT_EQ(ld_table_insert(ctx, &staying.back()->rec, -1, nullptr), 1);
    changing.push_back(make(staying.back()->name, kEntryAlternative));
  }
  for (int i = 0; i < kOthers; ++i) changing.push_back(make("OTHER" + std::to_string(i), 0));

  std::latch go(kThreads + 1);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      const std::string prefix = t % 2 ? "lib/" : "";
      std::vector<unsigned char> cell(8 + 2 + 64);
      go.arrive_and_wait();
      for (int pass = 0; pass < kPasses; ++pass) {
        for (auto& n : staying) {
          const std::string name = prefix + n->name;
          std::memset(cell.data(), 0, 8);
          cell[9] = static_cast<unsigned char>(name.size());
          std::memcpy(cell.data() + 10, name.data(), name.size());
          cell[10 + name.size()] = ' ';
          void* target = _zKfindp(reinterpret_cast<const char*>(cell.data() + 10), cell[9],
                                  cell.data(), kFindpAlwaysCache);
          EntryRecord* cached;
          std::memcpy(&cached, cell.data(), sizeof cached);
          if (target != &n->target || cached != &n->rec) ++wrong;
        }
      }
    });
  }
  go.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    for (auto& n : changing) EXPECT_EQ(ld_table_insert(ctx, &n->rec, -1, nullptr), 1);
    for (auto& n : changing) ld_table_remove(ctx, &n->rec, -1);
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  cobtidy();  // while the records made here still exist
}

// Generated code reads a cell's cache word without a lock while the resolver stores into it or a
// removal clears it: a reader sees the old word or the new one whole, wherever the cell lies. One
// thread stores two words that differ in every byte, by turns; the other reads the word with a
// locked instruction, which takes it whole even across a cache line.
TEST(FindpThreads, ACellsCacheWordIsSeenWhole) {
  struct Case {
    const char* where;
    size_t offset;  // of the cell in a 64-byte aligned block
  } const cases[] = {{"on an 8-byte boundary", 8}, {"inside a cache line", 3},
                     {"across a cache line", 60}};
  auto* const a = reinterpret_cast<EntryRecord*>(uintptr_t{0x1111111111111111});
  auto* const b = reinterpret_cast<EntryRecord*>(uintptr_t{0x2222222222222222});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    alignas(64) unsigned char block[128] = {};
    unsigned char* cell = block + c.offset;
    ld_cell_cache_store(cell, a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (unsigned i = 0; !done.load(std::memory_order_relaxed); ++i) {
        ld_cell_cache_store(cell, i % 2 ? a : b);
      }
    });
    int torn = 0;
    for (int read = 0; read < 2000; ++read) {
      const uintptr_t word =
          __atomic_fetch_or(reinterpret_cast<uintptr_t*>(cell), uintptr_t{0}, __ATOMIC_ACQUIRE);
      if (word != reinterpret_cast<uintptr_t>(a) && word != reinterpret_cast<uintptr_t>(b)) {
        ++torn;
      }
    }
    done = true;
    writer.join();
    EXPECT_EQ(torn, 0);
  }
}

double half(double x) { return x / 2; }

TEST(FloatResults, TheResultOfTheCallJustMadeIsStored) {
  volatile auto f = half;
  double out = 0;
  f(5.0);
  xe_store_fpu_double(&out);
  EXPECT_EQ(out, 2.5);
}

TEST(FindpErrors, AnEntryThatMustNeverBeReached) {
  EXPECT_EXIT(_zKxssd(), testing::ExitedWithCode(32), "error code: 200,(.|\n)*ldfindp.c:5.0.0, line 266");
}

}  // namespace
