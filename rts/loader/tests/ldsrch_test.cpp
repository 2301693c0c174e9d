// Tests of the program search: the order and selection of finders, the retry, the ending and
// "not found" statuses, trace events, and the small finders (call-by-number names, "$" names, the
// last resort, the load hook, user redirection).
//
// Test finders are instances of one template that logs "tag:name" and then does what the test's
// script for its tag says. Each test runs in its own process, so finders registered by one test
// and the process-wide switches (redirection off, the call-by-number cache) do not reach another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cobkrnm.h"
#include "cobtrace.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"

namespace {

using Log = std::vector<std::string>;
using Callback = int32_t (*)(ThreadContext*, EntryRecord*, int32_t, void* const*);

Log g_log;

// What the test finder of a tag does once it has logged.
struct Script {
  EntryRecord* answer = nullptr;
  int32_t status = 0;     // set when not 0
  int32_t rts_error = 0;  // set when not 0
  uint32_t add_flags = 0;
};
std::map<int, Script> g_scripts;

template <int Tag>
EntryRecord* finder(ThreadContext*, FileNameRecord* name, uint32_t* flags, LoadStatus* status) {
  g_log.push_back(std::to_string(Tag) + ":" + name->name);
  const Script& s = g_scripts[Tag];
  *flags |= s.add_flags;
  if (s.status) status->status = s.status;
  if (s.rts_error) status->rts_error = s.rts_error;
  return s.answer;
}

void add_finder(NameFinderProc routine, int32_t priority, uint32_t flag_mask = kEntryProgram,
                uint32_t kind_mask = kKindAll) {
  ld_finder_register(flag_mask, kind_mask, routine, priority, 50);
}

struct Entry {
  std::string name;
  std::string qualifier;
  EntryRecord rec{};
};

class SearchTest : public testing::Test {
 protected:
  // The library starts the run time when it is loaded; it starts again here with the tunable
  // that decides whether the redirection finder is registered.
  void SetUp() override {
    ASSERT_EQ(cobtidy(), 0);
    rt_config_block.no_zkredir = redirection() ? 0 : 1;
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    g_log.clear();
    g_scripts.clear();
  }

  virtual bool redirection() const { return false; }

  // A record in table form, not in the table. Its address is its own record unless one is given.
  EntryRecord* make(const std::string& name, uint32_t flags = kEntryProgram,
                    void* address = nullptr) {
    entries_.push_back(std::make_unique<Entry>());
    Entry& e = *entries_.back();
    e.name = name;
    e.rec.name = e.name.c_str();
    e.rec.qualifier = e.qualifier.c_str();
    e.rec.name_length = static_cast<uint32_t>(name.size());
    e.rec.flags = flags;
    e.rec.address = address ? address : &e.rec;
    return &e.rec;
  }

  EntryRecord* add(const std::string& name, uint32_t flags = kEntryProgram,
                   void* address = nullptr) {
    EntryRecord* e = make(name, flags, address);
    EXPECT_EQ(ld_table_insert(ctx_, e, -1, nullptr), 1) << name;
    return e;
  }

  EntryRecord* search(const std::string& name, uint32_t flags = kEntryProgram) {
    status_ = LoadStatus{};
    return ld_search(ctx_, name.c_str(), flags, &status_);
  }

  int32_t last_error() { return ld_area(ctx_)->last_error; }

  ThreadContext* ctx_ = nullptr;
  LoadStatus status_{};
  std::vector<std::unique_ptr<Entry>> entries_;
};

// --- Order and selection of finders ------------------------------------------------------------

TEST_F(SearchTest, FindersRunByPriorityEqualOnesInRegistrationOrder) {
  add_finder(finder<150>, 150);
  add_finder(finder<1>, 50);
  add_finder(finder<2>, 50);
  add_finder(finder<100>, 100);  // after the entry table, which has the same priority
  EntryRecord* listed = add("LISTED");

  EXPECT_EQ(search("NOWHERE"), nullptr);
  EXPECT_EQ(g_log, (Log{"1:NOWHERE", "2:NOWHERE", "100:NOWHERE", "150:NOWHERE"}));

  g_log.clear();
  EXPECT_EQ(search("LISTED"), listed);
  EXPECT_EQ(g_log, (Log{"1:LISTED", "2:LISTED"}));
  EXPECT_EQ(status_.status, 0);
}

TEST_F(SearchTest, FinderAskedWhenItsMasksAdmitKindAndEntryFlags) {
  add_finder(finder<10>, 50, 0x10000);
  add_finder(finder<11>, 51, 0x10001);
  add_finder(finder<12>, 52, 0x10002);
  add_finder(finder<13>, 53, 0x30023, kKindNoDirectory);
  add_finder(finder<14>, 54, 0x10000, kKindDigits);
  struct Case {
    const char* name;
    uint32_t flags;
    Log asked;
  } cases[] = {
      {"PROG", 0x10000, {"10:PROG", "11:PROG", "12:PROG", "13:PROG"}},
      {"PROG", 0x1, {"11:PROG", "13:PROG"}},
      {"PROG", 0x2, {"12:PROG", "13:PROG"}},
      {"PROG", 0x20000, {"13:PROG"}},
      {"PROG", 0x20200, {}},
      // Bits outside the entry flags are options: they exclude nobody.
      {"PROG", 0x10000 | kEntryNoMoveToFront | 0x1000,
       {"10:PROG", "11:PROG", "12:PROG", "13:PROG"}},
      {"dir/PROG", 0x10000, {"10:dir/PROG", "11:dir/PROG", "12:dir/PROG"}},
      {"123", 0x10000, {"10:123", "11:123", "12:123", "13:123", "14:123"}},
  };
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(search(c.name, c.flags), nullptr);
    EXPECT_EQ(g_log, c.asked) << c.name << " flags " << std::hex << c.flags;
  }
}

// What a finder saw of the name record.
std::string g_base;
std::string g_extension;
EntryRecord* name_parts(ThreadContext*, FileNameRecord* name, uint32_t*, LoadStatus*) {
  g_base = name->base;
  g_extension = name->extension;
  return nullptr;
}

TEST_F(SearchTest, FlagOneAsksOnlyFindersForStaticEntriesAndKeepsTheWholeNameAsBase) {
  add_finder(name_parts, 50, kEntryFlagMask);
  static bool mapper_asked = false;
  fh_ddname_map_hook = [](const char*, void*, int, int) {
    mapper_asked = true;
    return 0;
  };
  // Under flag 0x1 the last resort is not asked either: a directory of the name is not reported.
  char dir[] = "/tmp/ldsrch_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);

  EXPECT_EQ(search(std::string(dir), kEntryStatic), nullptr);
  EXPECT_EQ(status_.rts_error, 173);
  EXPECT_EQ(search("$PROG.cbl", kEntryStatic), nullptr);
  EXPECT_FALSE(mapper_asked);
  EXPECT_EQ(g_base, "$PROG.cbl");
  EXPECT_EQ(g_extension, "");

  EXPECT_EQ(search("PROG.cbl"), nullptr);
  EXPECT_EQ(g_base, "PROG");
  EXPECT_EQ(g_extension, "cbl");
  fh_ddname_map_hook = nullptr;
  rmdir(dir);
}

TEST_F(SearchTest, FlagsChangedByAFinderHoldForTheFindersAfterIt) {
  add_finder(finder<1>, 50);
  add_finder(finder<2>, 60, 0x10000);
  add_finder(finder<3>, 70, 0x10001);
  g_scripts[1].add_flags = kEntryStatic;
  EXPECT_EQ(search("PROG"), nullptr);
  EXPECT_EQ(g_log, (Log{"1:PROG", "3:PROG"}));
}

// --- Retry ------------------------------------------------------------------------------------

EntryRecord* retrying(ThreadContext* ctx, FileNameRecord* name, uint32_t*, LoadStatus* status) {
  g_log.push_back(std::string("retrying:") + name->name);
  ld_area(ctx)->retry = reinterpret_cast<void*>(finder<7>);
  status->status = kLoadRetry;
  status->rts_error = 999;  // cleared before the replacement runs
  return nullptr;
}

TEST_F(SearchTest, FinderAnsweringRetryIsReplacedForGood) {
  EntryRecord* found = make("FOUND");
  g_scripts[7].answer = found;
  add_finder(retrying, 50);
  add_finder(finder<2>, 60);

  EXPECT_EQ(search("PROG"), found);
  EXPECT_EQ(g_log, (Log{"retrying:PROG", "7:PROG"}));
  EXPECT_EQ(status_.status, 0);
  EXPECT_EQ(status_.rts_error, 0);
  EXPECT_EQ(ld_area(ctx_)->retry, nullptr);

  g_log.clear();
  EXPECT_EQ(search("OTHER"), found);
  EXPECT_EQ(g_log, (Log{"7:OTHER"}));
}

TEST_F(SearchTest, ReplacementAnsweringRetryAgainEndsTheSearch) {
  add_finder(retrying, 50);
  add_finder(finder<2>, 60);
  g_scripts[7].status = kLoadRetry;
  EXPECT_EQ(search("PROG"), nullptr);
  EXPECT_EQ(status_.status, kLoadRetry);
  EXPECT_EQ(g_log, (Log{"retrying:PROG", "7:PROG"}));
}

// Searches again from inside a finder, as the call-by-number finder and the load hook do.
EntryRecord* nesting(ThreadContext* ctx, FileNameRecord* name, uint32_t*, LoadStatus*) {
  if (std::strcmp(name->name, "OUTER") != 0) return nullptr;
  LoadStatus inner{};
  return ld_search(ctx, "INNER", kEntryProgram, &inner);
}

// The retry replaces the routine while the thread still holds the finder list for its outer
// search; waiting for the list to be free would wait for itself.
TEST_F(SearchTest, RetryInsideANestedSearchCompletes) {
  EntryRecord* found = make("FOUND");
  g_scripts[7].answer = found;
  add_finder(nesting, 50);
  add_finder(retrying, 60);
  EXPECT_EQ(search("OUTER"), found);
  EXPECT_EQ(g_log, (Log{"retrying:INNER", "7:INNER"}));
}

// --- How a search ends ------------------------------------------------------------------------

TEST_F(SearchTest, FinderStatusEndsTheSearchAsTheFinderLeftIt) {
  add_finder(finder<1>, 50);
  add_finder(finder<2>, 60);
  struct Case {
    int32_t status;
    int32_t rts_error;
  } cases[] = {{kLoadError, 157}, {kLoadNotFound, 0}, {kLoadClashModule, 119}, {kLoadNotLoaded, 0}};
  for (const Case& c : cases) {
    g_log.clear();
    g_scripts[1] = Script{nullptr, c.status, c.rts_error, 0};
    EXPECT_EQ(search("PROG"), nullptr);
    EXPECT_EQ(g_log, (Log{"1:PROG"})) << c.status;
    EXPECT_EQ(status_.status, c.status);
    EXPECT_EQ(status_.rts_error, c.rts_error);
    EXPECT_EQ(last_error(), c.rts_error);
    EXPECT_STREQ(status_.name, "PROG");
  }
}

TEST_F(SearchTest, NothingFoundIsStatus3WithTheNameAndError173UnlessAFinderLeftOne) {
  add_finder(finder<1>, 50);
  struct Case {
    const char* name;
    int32_t finder_error;
    int32_t status;
    int32_t rts_error;
  } cases[] = {
      {"NOWHERE", 0, kLoadNotFound, 173},
      {"NOWHERE", 157, kLoadNotFound, 157},
      {"", 0, kLoadError, 104},
  };
  for (const Case& c : cases) {
    g_scripts[1].rts_error = c.finder_error;
    LoadStatus status{};
    std::strcpy(status.second_name, "stale");
    ld_area(ctx_)->last_error = -1;
    EXPECT_EQ(ld_search(ctx_, c.name, kEntryProgram, &status), nullptr);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.rts_error, c.rts_error) << c.name;
    EXPECT_EQ(last_error(), c.rts_error) << c.name;
    EXPECT_STREQ(status.name, c.name);
    EXPECT_STREQ(status.second_name, "");
  }
  // Without a status block of the caller's the error still reaches the thread.
  g_scripts[1].rts_error = 0;
  ld_area(ctx_)->last_error = -1;
  EXPECT_EQ(ld_search(nullptr, "NOWHERE", kEntryProgram, nullptr), nullptr);
  EXPECT_EQ(last_error(), 173);
}

// --- Trace ------------------------------------------------------------------------------------

struct Event {
  uint32_t id;
  uint32_t number;
  bool operator==(const Event&) const = default;
};
std::vector<Event> g_events;

int32_t record_trace(uint32_t, void**, const TraceEvent* e) {
  uint32_t number = 0;
  if (e->count > 0) {
    std::memcpy(&number, reinterpret_cast<const void*>(static_cast<const uint64_t*>(e->values)[0]),
                sizeof number);
  }
  g_events.push_back({e->id, number});
  return 0;
}

CtfOps recording_ops() {
  CtfOps ops = rt_trace_builtin_ops;
  ops.trace = record_trace;
  return ops;
}
const CtfOps kRecording = recording_ops();

TEST_F(SearchTest, PgmsearchClassTracesTheSearchAndEachFinderAsked) {
  add_finder(finder<1>, 50);
  search("NOWHERE");  // builds the disk search's directory list, whose COBPATH setting is traced
  rt_trace_ops_install(&kRecording);
  rt_trace_level = 0;

  rt_trace_flags = kTraceClassApi;  // another class: nothing
  search("NOWHERE");
  EXPECT_TRUE(g_events.empty());

  rt_trace_flags = 1u << 12;  // PGMSEARCH
  search("NOWHERE");
  // Number: finder id in the high half (0: the search), the status in the low half of an end.
  std::vector<Event> expected = {
      {0x3A, 0},
      {0x3A, 2 << 16}, {0x3B, 2 << 16},    // "$" names
      {0x3A, 50 << 16}, {0x3B, 50 << 16},  // the test finder
      {0x3A, 1 << 16}, {0x3B, 1 << 16},    // the entry table
      {0x3A, 4 << 16}, {0x3B, 4 << 16},    // the exports of loaded modules
      {0x3A, 6 << 16}, {0x3B, 6 << 16},    // the entry-name map, before the disk
      {0x3A, 3 << 16}, {0x3B, 3 << 16},    // the disk search
      {0x3A, 5 << 16}, {0x3B, 5 << 16},    // a module file named after the program
      {0x3A, 7 << 16}, {0x3B, 7 << 16},    // the entry-name map, after the disk
      {0x3A, 10 << 16}, {0x3B, 10 << 16},  // the last resort
      {0x3B, 3},
  };
  EXPECT_EQ(g_events, expected);

  rt_trace_flags = 0;
  rt_trace_level = kTraceOff;
  rt_trace_ops_install(nullptr);
}

// --- Names the entry table answers first ---------------------------------------------------------

EntryRecord* g_resolved = nullptr;
EntryRecord* resolve_to_target(ThreadContext*, EntryRecord*, FileNameRecord* name, LoadStatus*) {
  return name ? g_resolved : nullptr;  // a placeholder is resolved with the name's record
}

// A name found in the entry table is the entry that the finders' order and the name rules give,
// whether or not the search parses it: a device name, a "$" name, a name with a directory or an
// extension, and a name that an earlier finder asks for are not the table's plain look-up.
TEST_F(SearchTest, TableHitIsWhatTheFindersOrderAndNameRulesGive) {
  add_finder(finder<1>, 50, kEntryProgram, kKindDigits);
  add_finder(finder<2>, 60, kEntryProgram, kKindOneChar);
  EntryRecord* plain = add("PLAIN");
  add("CON");  // a device name: the whole name is a directory, with no base to look up
  EntryRecord* folded = add("JAB");
  EntryRecord* unfolded = add("-CD");
  EntryRecord* digits = add("123");
  EntryRecord* one = add("Q");
  const std::string long_name(40, 'L');
  EntryRecord* prefix = add(long_name.substr(0, kEntryShortName));
  g_resolved = add("TARGET");
  static const EntryOps kResolving = [] {
    EntryOps ops{};
    ops.resolve = resolve_to_target;
    return ops;
  }();
  EntryRecord* placeholder = make("HOLDER", kEntryPlaceholder | kEntryProgram);
  placeholder->ops = &kResolving;
  ASSERT_EQ(ld_table_insert(ctx_, placeholder, -1, nullptr), 1);
  EntryRecord* excluded = add("EXCLUDED");

  struct Case {
    std::string name;
    bool fold;  // run-time switch M
    EntryRecord* found;
    Log asked;  // by the finders before the table
  } cases[] = {
      {"PLAIN", false, plain, {}},
      {"plain", false, plain, {}},
      {"dir/PLAIN", false, plain, {}},  // the table looks the base name up
      {"PLAIN.cbl", false, nullptr, {}},
      {"CON", false, nullptr, {}},
      {"con:", false, nullptr, {}},
      {"$PLAIN", false, nullptr, {}},
      {"-AB", true, folded, {}},
      {"-AB", false, nullptr, {}},
      {"-cd", true, unfolded, {}},
      {"123", false, digits, {"1:123"}},
      {"q", false, one, {"2:q"}},
      {long_name, false, prefix, {}},
      {"HOLDER", false, g_resolved, {}},
  };
  for (const Case& c : cases) {
    g_log.clear();
    rt_config_block.letter_switches['M' - 'A'] = c.fold ? 1 : 0;
    EXPECT_EQ(search(c.name), c.found) << c.name;
    EXPECT_EQ(g_log, c.asked) << c.name;
    EXPECT_EQ(status_.status, c.found ? 0 : kLoadNotFound) << c.name;
    EXPECT_STREQ(status_.name, c.name.c_str());
    EXPECT_EQ(last_error(), c.found ? 0 : 173) << c.name;
  }
  rt_config_block.letter_switches['M' - 'A'] = 0;

  status_ = LoadStatus{};
  status_.request = kLoadRequestExclude;
  status_.exclusion = excluded->address;
  EXPECT_EQ(ld_search(ctx_, "EXCLUDED", kEntryProgram, &status_), nullptr);

  // A traced search shows each finder asked, the table's hit included.
  rt_trace_ops_install(&kRecording);
  rt_trace_level = 0;
  rt_trace_flags = 1u << 12;  // PGMSEARCH
  g_events.clear();
  EXPECT_EQ(search("PLAIN"), plain);
  std::vector<Event> expected = {
      {0x3A, 0}, {0x3A, 2 << 16}, {0x3B, 2 << 16}, {0x3A, 1 << 16}, {0x3B, 1 << 16}, {0x3B, 0},
  };
  EXPECT_EQ(g_events, expected);
  rt_trace_flags = 0;
  rt_trace_level = kTraceOff;
  rt_trace_ops_install(nullptr);
}

// --- Call-by-number names ---------------------------------------------------------------------

TEST_F(SearchTest, CallByNumberByteResolvesItsRoutineOnceThenFromTheCache) {
  EntryRecord* routine = add("_ZKID791", kEntryStatic | kEntryProgram);
  add_finder(finder<1>, 50, kEntryFlagMask);  // asked by every search, flag 0x1 ones included
  EXPECT_EQ(search("\x91"), routine);
  EXPECT_EQ(status_.status, 0);
  EXPECT_EQ(g_log, (Log{"1:_zKiD791"}));
  EXPECT_EQ(search("\x91"), routine);
  EXPECT_EQ(g_log, (Log{"1:_zKiD791"}));

  // The cache ends with the tidy: the run time started again looks the routine up anew.
  ASSERT_EQ(cobtidy(), 0);
  ASSERT_EQ(cobinit(), 0);
  ctx_ = rt_thread_context();
  g_log.clear();
  add_finder(finder<1>, 50, kEntryFlagMask);
  EXPECT_EQ(search("\x91"), routine);
  EXPECT_EQ(g_log, (Log{"1:_zKiD791"}));
}

TEST_F(SearchTest, CallByNumberWithoutItsRoutineIsError198NamingTheRoutine) {
  add_finder(finder<1>, 50, kEntryFlagMask);
  struct Case {
    const char* name;
    const char* routine;
  } cases[] = {
      {"\x91", "_zKiD791"}, {"\xAB", "_zKiD7AB"}, {"\x80", "_zKiD780"}, {"\xFF", "_zKiD7FF"}};
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(search(c.name), nullptr);
    EXPECT_EQ(status_.status, kLoadError) << c.routine;
    EXPECT_EQ(status_.rts_error, 198) << c.routine;
    EXPECT_STREQ(status_.name, c.routine);
    EXPECT_EQ(last_error(), 198);
    EXPECT_EQ(g_log, (Log{std::string("1:") + c.routine}));  // the routine's search alone
  }
}

TEST_F(SearchTest, ByteBelow0x80IsNotACallByNumber) {
  add("_ZKID711", kEntryStatic | kEntryProgram);
  add_finder(finder<1>, 50, kEntryFlagMask);
  for (const char* name : {"\x11", "A", "\x7F"}) {
    g_log.clear();
    EXPECT_EQ(search(name), nullptr);
    EXPECT_EQ(status_.status, kLoadNotFound);
    EXPECT_EQ(status_.rts_error, 173);
    EXPECT_EQ(g_log, (Log{std::string("1:") + name}));
  }
}

// --- "$" names --------------------------------------------------------------------------------

struct MapperScript {
  int answer = 0;
  std::string mapped;
  Log asked;
  bool record_ok = true;  // the result record and the extra arguments were as documented
};
MapperScript g_mapper;

int test_mapper(const char* name, void* result, int a, int b) {
  g_mapper.asked.push_back(name);
  auto* r = static_cast<DdnameMapResult*>(result);
  g_mapper.record_ok = g_mapper.record_ok && r->buffer && r->reserved[0] == 0 &&
                       r->reserved[1] == 0 && a == 0 && b == 0;
  if (g_mapper.answer > 0) std::strcpy(r->buffer, g_mapper.mapped.c_str());
  return g_mapper.answer;
}

TEST_F(SearchTest, DollarNamesGoThroughTheFileHandlersMapper) {
  add_finder(finder<1>, 50);
  struct Case {
    const char* name;
    bool installed;
    int answer;
    const char* mapped;
    bool asked;
    Log seen;  // by the later finder
    int32_t status;
    int32_t rts_error;
    const char* status_name;
    const char* second_name;
  } cases[] = {
      {"$ABC", false, 0, "", false, {"1:$ABC"}, kLoadNotFound, 173, "$ABC", ""},
      {"$ABC", true, 0, "", true, {"1:$ABC"}, kLoadNotFound, 173, "$ABC", ""},
      {"$ABC", true, 3, "MAPPED.dat", true, {"1:MAPPED.dat"}, kLoadNotFound, 173, "MAPPED.dat", ""},
      {"$ABC", true, -1, "", true, {}, kLoadError, 198, "$ABC", "$ABC"},
      {"$ABC", true, 3, ".../b", true, {}, kLoadError, 4, "$ABC", "$ABC"},  // cannot be split
      {"dir/$ABC", true, 3, "MAPPED", false, {"1:dir/$ABC"}, kLoadNotFound, 173, "dir/$ABC", ""},
      {"A$BC", true, 3, "MAPPED", false, {"1:A$BC"}, kLoadNotFound, 173, "A$BC", ""},
  };
  for (const Case& c : cases) {
    g_log.clear();
    g_mapper = MapperScript{c.answer, c.mapped, {}, true};
    fh_ddname_map_hook = c.installed ? test_mapper : nullptr;
    EXPECT_EQ(search(c.name), nullptr);
    EXPECT_EQ(g_mapper.asked, c.asked ? Log{c.name} : Log{}) << c.name << " " << c.answer;
    EXPECT_TRUE(g_mapper.record_ok);
    EXPECT_EQ(g_log, c.seen) << c.name << " " << c.answer;
    EXPECT_EQ(status_.status, c.status) << c.name << " " << c.answer;
    EXPECT_EQ(status_.rts_error, c.rts_error) << c.name << " " << c.answer;
    EXPECT_STREQ(status_.name, c.status_name);
    EXPECT_STREQ(status_.second_name, c.second_name);
  }

  // The entry table finds the mapped name.
  EntryRecord* target = add("TARGET");
  g_mapper = MapperScript{1, "target", {}, true};
  fh_ddname_map_hook = test_mapper;
  EXPECT_EQ(search("$T"), target);
  fh_ddname_map_hook = nullptr;
}

// --- The last resort --------------------------------------------------------------------------

TEST_F(SearchTest, NameOnDiskSaysWhyNothingWasFound) {
  char dir[] = "/tmp/ldsrch_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  ASSERT_EQ(mkdir("adir", 0700), 0);
  std::FILE* f = std::fopen("afile", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const std::string absolute_dir = std::string(dir) + "/adir";
  const std::string absolute_file = std::string(dir) + "/afile";

  add_finder(finder<1>, 50);
  struct Case {
    std::string name;
    int32_t finder_error;
    int32_t rts_error;
  } cases[] = {
      {"adir", 0, 21},          // a directory in the current directory
      {"afile", 0, 253},        // a file that no finder takes
      {"nothing", 0, 173},
      {absolute_dir, 0, 21},
      {absolute_file, 0, 253},
      {"adir", 157, 157},       // a finder's error stays
  };
  for (const Case& c : cases) {
    g_scripts[1].rts_error = c.finder_error;
    EXPECT_EQ(search(c.name), nullptr);
    EXPECT_EQ(status_.status, kLoadNotFound) << c.name;
    EXPECT_EQ(status_.rts_error, c.rts_error) << c.name;
    EXPECT_EQ(last_error(), c.rts_error) << c.name;
  }

  unlink("afile");
  rmdir("adir");
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir);
}

// --- The load hook ----------------------------------------------------------------------------

struct HookScript {
  int answer = 0;
  Log asked;
  EntryRecord* made = nullptr;  // inserted into the table by the first call
  ThreadContext* ctx = nullptr;
};
HookScript g_hook;

int test_hook(const char* name) {
  g_hook.asked.push_back(name);
  if (g_hook.made && !(g_hook.made->flags & kEntryInTable)) {
    ld_table_insert(g_hook.ctx, g_hook.made, -1, nullptr);
  }
  return g_hook.answer;
}
int other_hook(const char*) { return 0; }

TEST_F(SearchTest, OneLoadHookAtATime) {
  void* handle = zK_load_hook_register(nullptr, test_hook);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(zK_load_hook_register(nullptr, other_hook), nullptr);
  int unrelated = 0;
  EXPECT_EQ(zK_load_hook_deregister(nullptr, &unrelated), -1);
  EXPECT_EQ(zK_load_hook_deregister(nullptr, nullptr), -1);
  EXPECT_EQ(zK_load_hook_deregister(nullptr, handle), 0);
  EXPECT_EQ(zK_load_hook_deregister(nullptr, handle), -1);
  EXPECT_EQ(zK_load_hook_register(nullptr, other_hook), handle);
  EXPECT_EQ(zK_load_hook_deregister(nullptr, handle), 0);
}

TEST_F(SearchTest, LoadHookAnswers) {
  ASSERT_NE(zK_load_hook_register(nullptr, test_hook), nullptr);
  struct Case {
    const char* name;
    int answer;
    bool makes;
    Log asked;
    int32_t status;
    int32_t rts_error;
  } cases[] = {
      {"LATE0", 0, false, {"LATE0"}, kLoadNotFound, 173},
      // The search again finds what the hook made, without asking the hook a second time.
      {"LATE1", 1, true, {"LATE1"}, 0, 0},
      {"LATE2", 1, false, {"LATE2"}, kLoadNotFound, 173},
      {"LATE3", 2, false, {"LATE3"}, kLoadError, 173},
  };
  for (const Case& c : cases) {
    EntryRecord* made = c.makes ? make(c.name) : nullptr;
    g_hook = HookScript{c.answer, {}, made, ctx_};
    EXPECT_EQ(search(c.name), made) << c.name;
    EXPECT_EQ(g_hook.asked, c.asked) << c.name;
    EXPECT_EQ(status_.status, c.status) << c.name;
    EXPECT_EQ(status_.rts_error, c.rts_error) << c.name;
  }
}

TEST_F(SearchTest, LoadHookNotAskedOnceRemoved) {
  void* handle = zK_load_hook_register(nullptr, test_hook);
  ASSERT_EQ(zK_load_hook_deregister(nullptr, handle), 0);
  g_hook = HookScript{1, {}, nullptr, ctx_};
  EXPECT_EQ(search("LATE"), nullptr);
  EXPECT_TRUE(g_hook.asked.empty());
  EXPECT_EQ(status_.status, kLoadNotFound);
}

// A program that a finder runs installs the first hook, which puts the hook finder on the list
// while this thread is inside a search.
EntryRecord* installing(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*) {
  zK_load_hook_register(nullptr, test_hook);
  return nullptr;
}

TEST_F(SearchTest, HookInstalledDuringASearchIsAskedByTheNextSearch) {
  add_finder(installing, 50);
  g_hook = HookScript{0, {}, nullptr, ctx_};
  EXPECT_EQ(search("FIRST"), nullptr);
  EXPECT_EQ(g_hook.asked, (Log{"FIRST"}));  // registered behind the running finder: asked already
  EXPECT_EQ(search("SECOND"), nullptr);
  EXPECT_EQ(g_hook.asked, (Log{"FIRST", "SECOND"}));
}

TEST_F(SearchTest, LoadHookWithAnotherAnswerIsInternalError181) {
  ASSERT_NE(zK_load_hook_register(nullptr, test_hook), nullptr);
  g_hook = HookScript{7, {}, nullptr, ctx_};
  EXPECT_EXIT(search("ODD"), testing::ExitedWithCode(32), "error code: 181,(.|\n)*ldjit");
}

TEST_F(SearchTest, RegistrationWithoutMemoryIsError105) {
  EXPECT_EXIT(
      {
        mm_set_limit(1);
        add_finder(finder<1>, 50);
      },
      // With the heap full the report may be the short one.
      testing::ExitedWithCode(32), "(error code: |process error )105");
}

// --- Redirection ------------------------------------------------------------------------------

TEST_F(SearchTest, NoZkredirNeverLooksUpTheRedirectionPrograms) {
  add_finder(finder<1>, 450);
  search("A");
  search("B");
  EXPECT_EQ(g_log, (Log{"1:A", "1:B"}));
}

// The three programs as callback-style entries that record their calls.
struct Call {
  std::vector<const void*> words;
  std::string name;             // the first word's text, as it was during the call
  const void* first_of_second;  // the first word the second argument points at, when asked
  uint32_t rt_called;
  const void* pending;  // the call state's pending count during the call
};
struct Redir {
  std::map<std::string, int> answers;  // of _ZKREDIR by base name; others 0
  std::vector<Call> selects, calls, cancels;
  EntryRecord* insert_during = nullptr;  // inserted by _ZKREDIR before it answers
  bool no_memory = false;                // _ZKREDIR leaves the heap full
  int32_t call_answer = 42;
  int32_t cancel_answer = 5;
};
Redir g_redir;

Call record(ThreadContext* ctx, int32_t count, void* const* argv) {
  ThreadCallState* cs = xe_call_state(ctx);
  return Call{std::vector<const void*>(argv, argv + count),
              count > 0 ? static_cast<const char*>(argv[0]) : "", nullptr, cs->rt_called,
              cs->pending_count};
}

int32_t redir_select(ThreadContext* ctx, EntryRecord*, int32_t count, void* const* argv) {
  g_redir.selects.push_back(record(ctx, count, argv));
  g_redir.selects.back().first_of_second = *static_cast<void* const*>(argv[1]);
  if (g_redir.insert_during) ld_table_insert(ctx, g_redir.insert_during, -1, nullptr);
  if (g_redir.no_memory) mm_set_limit(1);
  auto it = g_redir.answers.find(static_cast<const char*>(argv[0]));
  return it == g_redir.answers.end() ? 0 : it->second;
}
int32_t redir_call(ThreadContext* ctx, EntryRecord*, int32_t count, void* const* argv) {
  g_redir.calls.push_back(record(ctx, count, argv));
  return g_redir.call_answer;
}
int32_t redir_cancel(ThreadContext* ctx, EntryRecord*, int32_t count, void* const* argv) {
  g_redir.cancels.push_back(record(ctx, count, argv));
  return g_redir.cancel_answer;
}

class RedirectionTest : public SearchTest {
 protected:
  bool redirection() const override { return true; }
  void SetUp() override {
    SearchTest::SetUp();
    g_redir = Redir{};
  }
  void add_programs(bool select = true, bool call = true, bool cancel = true) {
    constexpr uint32_t kFlags = kEntryCallback | kEntryProgram;
    if (select) add("_ZKREDIR", kFlags, reinterpret_cast<void*>(redir_select));
    if (call) add("_ZKREDIR_CALL", kFlags, reinterpret_cast<void*>(redir_call));
    if (cancel) add("_ZKREDIR_CANCEL", kFlags, reinterpret_cast<void*>(redir_cancel));
  }
};

TEST_F(RedirectionTest, MissingProgramsAreLookedUpOnceAndNeverAgain) {
  add_finder(finder<1>, 450);
  search("A");
  search("B");
  EXPECT_EQ(g_log, (Log{"1:_ZKREDIR", "1:A", "1:B"}));
}

TEST_F(RedirectionTest, OneMissingProgramSwitchesRedirectionOff) {
  add_programs(true, true, false);
  g_redir.answers["A"] = 1;
  add_finder(finder<1>, 450);
  search("A");
  search("B");
  EXPECT_EQ(g_log, (Log{"1:_ZKREDIR_CANCEL", "1:A", "1:B"}));
  EXPECT_TRUE(g_redir.selects.empty());
}

TEST_F(RedirectionTest, NameTakenByZkredirBecomesACallbackEntry) {
  add_programs();
  g_redir.answers["REDIR1"] = 1;
  ThreadCallState* cs = xe_call_state(ctx_);
  CallDescriptor pending{};
  cs->pending_count = &pending;
  cs->rt_called = 0;

  EntryRecord* e = search("redir1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(status_.status, 0);
  ASSERT_EQ(g_redir.selects.size(), 1u);
  const Call& select = g_redir.selects[0];
  ASSERT_EQ(select.words.size(), 2u);
  EXPECT_EQ(select.name, "REDIR1");
  EXPECT_EQ(select.first_of_second, ctx_);  // the finder's own arguments
  EXPECT_EQ(select.rt_called, 1u);
  EXPECT_EQ(select.pending, nullptr);
  EXPECT_EQ(cs->pending_count, &pending);  // put back
  EXPECT_EQ(cs->rt_called, 0u);

  EXPECT_EQ(e->flags, 0x80010102u | kEntryInTable);
  EXPECT_STREQ(e->name, "REDIR1");
  EXPECT_EQ(e->name_length, 6u);
  EXPECT_STREQ(e->qualifier, "");
  EXPECT_EQ(*reinterpret_cast<ThreadContext* const*>(e + 1), ctx_);  // the word behind the record
  ASSERT_NE(e->ops, nullptr);
  EXPECT_NE(e->ops->cancel, nullptr);
  EXPECT_EQ(e->ops->resolve, nullptr);
  EXPECT_EQ(e->ops->prepare_call, nullptr);

  // A call of the entry goes to _ZKREDIR_CALL.
  int a = 0, b = 0;
  void* const args[2] = {&a, &b};
  EXPECT_EQ(reinterpret_cast<Callback>(e->address)(ctx_, e, 2, args), 42);
  ASSERT_EQ(g_redir.calls.size(), 1u);
  const Call& call = g_redir.calls[0];
  ASSERT_EQ(call.words.size(), 5u);
  EXPECT_EQ(call.words[0], e->name);
  EXPECT_EQ(call.words[1], ctx_);
  EXPECT_EQ(reinterpret_cast<intptr_t>(call.words[2]), 2);
  EXPECT_EQ(call.words[3], args);
  EXPECT_EQ(call.words[4], &pending);
  EXPECT_EQ(call.rt_called, 1u);
  EXPECT_EQ(call.pending, nullptr);
  EXPECT_EQ(cs->pending_count, nullptr);  // handed on, not kept

  // Found in the table from now on.
  EXPECT_EQ(search("REDIR1"), e);
  EXPECT_EQ(g_redir.selects.size(), 1u);

  // Cancel tells _ZKREDIR_CANCEL and takes the entry away.
  EXPECT_EQ(e->ops->cancel(ctx_, e, 0), 5);
  ASSERT_EQ(g_redir.cancels.size(), 1u);
  ASSERT_EQ(g_redir.cancels[0].words.size(), 2u);
  EXPECT_EQ(g_redir.cancels[0].name, "REDIR1");
  EXPECT_EQ(g_redir.cancels[0].words[1], ctx_);
  EXPECT_EQ(ld_table_find(ctx_, "REDIR1", nullptr, 0), nullptr);

  // While the run unit ends the program is not told, but the entry still goes.
  e = search("REDIR1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(g_redir.selects.size(), 2u);
  cs->terminating = 1;
  EXPECT_EQ(e->ops->cancel(ctx_, e, 0), 0);
  cs->terminating = 0;
  EXPECT_EQ(g_redir.cancels.size(), 1u);
  EXPECT_EQ(ld_table_find(ctx_, "REDIR1", nullptr, 0), nullptr);
}

TEST_F(RedirectionTest, NameNotTakenGoesOnToTheLaterFinders) {
  add_programs();
  add_finder(finder<1>, 450);
  EXPECT_EQ(search("OTHER"), nullptr);
  EXPECT_EQ(status_.status, kLoadNotFound);
  EXPECT_EQ(g_redir.selects.size(), 1u);
  EXPECT_EQ(g_log, (Log{"1:OTHER"}));
}

// The entry's name is the base name with the extension as qualifier, compared by the base name's
// length, so a name with an extension is found again rather than clashing with itself.
TEST_F(RedirectionTest, RedirectedNameWithAnExtensionIsFoundAgain) {
  add_programs();
  g_redir.answers["REDIR2"] = 1;
  EntryRecord* e = search("Redir2.CBL");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "REDIR2");
  EXPECT_STREQ(e->qualifier, "cbl");
  EXPECT_EQ(e->name_length, 6u);
  EXPECT_EQ(search("REDIR2.cbl"), e);
  EXPECT_EQ(status_.status, 0);
  EXPECT_EQ(g_redir.selects.size(), 1u);
}

TEST_F(RedirectionTest, RedirectionThatCannotMakeItsEntryIsStatus2) {
  add_programs();
  add("CLASH2", kEntryExport);  // not a program: the table's finder passes it over
  EntryRecord* inserted = make("CLASH1");
  struct Case {
    const char* name;
    EntryRecord* insert_during;
    bool no_memory;
    int32_t rts_error;
    const char* second_name;
  } cases[] = {
      {"CLASH1", inserted, false, 119, "CLASH1"},  // _ZKREDIR made it itself
      {"CLASH2", nullptr, false, 119, "CLASH2"},
      {"FULL", nullptr, true, 105, ""},
  };
  for (const Case& c : cases) {
    g_redir.answers[c.name] = 1;
    g_redir.insert_during = c.insert_during;
    g_redir.no_memory = c.no_memory;
    EXPECT_EQ(search(c.name), nullptr) << c.name;
    mm_set_limit(0);
    EXPECT_EQ(status_.status, kLoadError) << c.name;
    EXPECT_EQ(status_.rts_error, c.rts_error) << c.name;
    EXPECT_STREQ(status_.second_name, c.second_name);
    EXPECT_EQ(last_error(), c.rts_error);
  }
  EXPECT_EQ(ld_table_find(ctx_, "CLASH1", nullptr, 0), inserted);
  EXPECT_EQ(ld_table_find(ctx_, "FULL", nullptr, 0), nullptr);
}

}  // namespace
