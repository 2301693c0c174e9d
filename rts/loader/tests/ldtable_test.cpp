// Tests of the entry table: the name rules, the hash, insertion and its clash rules, placeholders,
// removal with the invalidation of call-name cells and the entry cancel procedures, the init hook,
// and the per-module tables with the waits of other threads and the lock mend of nested holds.
//
// Threads are ordered through atomics, joins and the parked marks of their thread records (a thread
// waiting for a registration to end is parked in a run-time wait); nothing depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cobgen.h"
#include "cobkrnm.h"
#include "rts/core/owthred.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"

namespace {

constexpr uint32_t kNoStatus = ~0u;  // insert without a status block
constexpr uint32_t kEmitted = 0x7D;  // state flags of a program header as emitted

// An entry record with its own name and qualifier.
struct Entry {
  // rec.name and rec.qualifier point into the two strings, so an Entry must neither move nor have
  // its strings changed while the record is in use.
  std::string name;
  std::string qualifier;
  EntryRecord rec{};
  // clear() hands this number back to the removal. It stays -1 for records whose bucket was worked
  // out from the name, and insert_at() overwrites it for records put in a chosen bucket.
  int32_t bucket = -1;  // as inserted
};

// Waits, yielding, until pred holds.
template <typename P>
void wait_until(P pred) {
  while (!pred()) std::this_thread::yield();
}

// Copies the state between enter and leave, so that the counts in the copy belong to one moment
// even while other threads take or release the monitor.
MonitorState monitor_state(Monitor* m) {
  m->ops->enter(m);
  MonitorState s = *m->state;
  m->ops->leave(m);
  return s;
}

// Waits until the thread of *record is parked in a run-time wait, or has returned.
void wait_blocked_or_returned(const std::atomic<ThreadRecord*>& record,
                              const std::atomic<bool>& returned) {
  // The record pointer is null until the thread publishes it, which counts as not yet waiting. The
  // returned flag ends the wait as well, so a look-up that wrongly does not block leads to a
  // failed test and not to an endless loop.
  wait_until([&] {
    ThreadRecord* r = record.load();
    return returned.load() || (r && r->marks.parked.load() == kParkedWaiting);
  });
}

// True when nobody holds the table monitor.
bool table_free() {
  // A reader shows as a count of 1 and a writer as a count of -1, so only a count of zero with
  // both depths at zero means that the table is free.
  MonitorState s = monitor_state(ld_table_monitor);
  return s.count == 0 && s.write_depth == 0 && s.browse_depth == 0;
}

// Fixture that owns the records a test makes and puts back the switches it changes. The records
// live in memory the table links to directly, so they must leave the table before entries_ frees
// them.
class EntryTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    // Switches are indexed by their letter: 'M' - 'A' is slot 12 of the capital switches and 'e' -
    // 'a' is slot 4 of the small ones. Both switches and the case setting are process-wide, hence
    // the saving here and the restoring in TearDown().
    saved_fold_ = rt_config_block.letter_switches['M' - 'A'];
    saved_keep_ = rt_config_block.lower_switches['e' - 'a'];
    saved_case_ = rt_config_block.case_sensitivity;
    fold(false);
    case_sensitive(false);
  }
  void TearDown() override {
    if (abandoned_) return;  // a thread still blocked in the table: leave it be
    clear();
    rt_config_block.letter_switches['M' - 'A'] = saved_fold_;
    rt_config_block.lower_switches['e' - 'a'] = saved_keep_;
    rt_config_block.case_sensitivity = saved_case_;
  }

  static void fold(bool on) { rt_config_block.letter_switches['M' - 'A'] = on; }
  static void keep_on_reinit(bool on) { rt_config_block.lower_switches['e' - 'a'] = on; }
  static void case_sensitive(bool on) { rt_config_block.case_sensitivity = on; }

  // A record named as given (table form), not yet in the table. Its address is its own record
  // unless one is given.
  EntryRecord* make(const std::string& name, uint32_t flags = kEntryProgram,
                    const std::string& qualifier = "", void* address = nullptr) {
    // Each Entry is allocated on its own, so growth of the vector does not move it. The returned
    // record pointer and the name pointers, which for short strings lie inside the string objects,
    // stay valid until clear().
    entries_.push_back(std::make_unique<Entry>());
    Entry& e = *entries_.back();
    e.name = name;
    e.qualifier = qualifier;
    e.rec.name = e.name.c_str();
    e.rec.qualifier = e.qualifier.c_str();
    e.rec.name_length = static_cast<uint32_t>(name.size());
    e.rec.flags = flags;
    // Defaulting to the record itself gives records distinct addresses, so that a look-up by
    // address cannot confuse two of them.
    e.rec.address = address ? address : &e.rec;
    return &e.rec;
  }

  // Passes bucket -1, which leaves the choice of the bucket to the hash of the name. A refused
  // insertion fails the test but the record is still returned, so callers need no null check.
  EntryRecord* add(const std::string& name, uint32_t flags = kEntryProgram,
                   const std::string& qualifier = "", void* address = nullptr) {
    EntryRecord* e = make(name, flags, qualifier, address);
    EXPECT_EQ(ld_table_insert(ctx_, e, -1, nullptr), 1) << name;
    return e;
  }

  // Inserts into a given bucket, which removal needs again.
  int insert_at(EntryRecord* e, int32_t bucket) {
    for (auto& made : entries_) {
      if (&made->rec == e) made->bucket = bucket;
    }
    return ld_table_insert(ctx_, e, bucket, nullptr);
  }

  // Takes every record made here out of the table.
  void clear() {
    // Removal ignores a record that is not in the table, so this may run over records that were
    // refused, already removed or never inserted. The records are freed only after the last one
    // has been unlinked.
    for (auto& e : entries_) ld_table_remove(ctx_, &e->rec, e->bucket);
    entries_.clear();
  }

  // The records of a name in their order in its bucket.
  std::vector<EntryRecord*> chain(const char* name) {
    std::vector<EntryRecord*> out;
    size_t n = std::strlen(name);
    // The find-only look-up gives the first record of the name without resolving a placeholder,
    // and the walk goes on to the end of the bucket. Other names can share the bucket, so each
    // record is compared, length first so that memcmp stays within both names.
    for (EntryRecord* e = ld_table_find_only(ctx_, name, 0); e; e = e->next) {
      if (e->name_length == n && std::memcmp(e->name, name, n) == 0) out.push_back(e);
    }
    return out;
  }

  static bool in_table(const EntryRecord* e) { return (e->flags & kEntryInTable) != 0; }

  ThreadContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  bool abandoned_ = false;

 private:
  uint8_t saved_fold_ = 0;
  uint8_t saved_keep_ = 0;
  uint8_t saved_case_ = 0;
};

// --- Names ---------------------------------------------------------------------------------

TEST(EntryNames, FoldingUnderSwitchM) {
  // The first row traced: the leading 1 becomes A and the hyphen becomes 0, so 1AB-C gives AAB0C.
  // Leading digits 1 to 9 map to A to I, as 9X giving IX shows, while a leading 0 becomes J. The
  // changed field is the expected return value, 0 when the name is left as it was.
  struct Case {
    const char* name;
    int32_t length;  // -1: the whole name
    bool switch_m;
    const char* folded;
    int changed;
  } cases[] = {
      {"1AB-C", -1, true, "AAB0C", 1},
      {"0AB", -1, true, "JAB", 1},
      {"-AB", -1, true, "JAB", 1},  // the hyphen becomes "0", which leads
      {"9X", -1, true, "IX", 1},
      {"A B C", -1, true, "A_B_C", 1},
      {"PROG-A", -1, true, "PROG0A", 1},
      {"A-B-C", 3, true, "A0B-C", 1},  // only the given length
      {"ABC", -1, true, "ABC", 0},
      {"", 0, true, "", 0},
      {"1AB-C", -1, false, "1AB-C", 0},
      {"0A B", -1, false, "0A B", 0},
  };
  uint8_t saved = rt_config_block.letter_switches['M' - 'A'];
  for (const Case& c : cases) {
    rt_config_block.letter_switches['M' - 'A'] = c.switch_m;
    // Folding rewrites the bytes in place, so it is given a copy. The whole copy is compared
    // afterwards, which also shows that bytes beyond the given length are untouched: with length
    // 3, A-B-C keeps its second hyphen.
    std::string name = c.name;
    int32_t length = c.length < 0 ? static_cast<int32_t>(name.size()) : c.length;
    EXPECT_EQ(ld_name_fold(name.data(), length), c.changed) << c.name << " M=" << c.switch_m;
    EXPECT_EQ(name, c.folded) << c.name << " M=" << c.switch_m;
  }
  rt_config_block.letter_switches['M' - 'A'] = saved;
}

TEST(EntryNames, BucketIsTheProductHashModulo509) {
  // h = h * b + 1 from h = 1 over unsigned bytes, in 32 bits, then mod 509.
  EXPECT_EQ(ld_name_hash("A", 1), 66u);                      // 1*65+1
  // 4357 less 8 * 509, which is 4072, leaves 285.
  EXPECT_EQ(ld_name_hash("AB", 2), 285u);                    // 66*66+1 = 4357
  // The byte is 233, and 233 + 1 is 234. Read as a signed char it would be -23 and lead to another
  // bucket.
  EXPECT_EQ(ld_name_hash("\xE9", 1), 234u);                  // the byte is unsigned
  EXPECT_EQ(ld_name_hash("PROGRAM-NAME-LONG", 17), 485u);    // wraps in 32 bits
  EXPECT_EQ(ld_name_hash("ABC", 2), 285u);                   // only the given length
}

// Ties the look-up to the hash. A belongs in bucket 66, so a record of that name placed in bucket
// 67 is in the table and yet not found by name.
TEST_F(EntryTableTest, LookUpsFindTheBucketOfTheHash) {
  // A record put in bucket 285 explicitly is found by "AB"; one put in another bucket is not.
  EntryRecord* right = make("AB");
  EntryRecord* wrong = make("A");
  ASSERT_EQ(insert_at(right, 285), 1);
  ASSERT_EQ(insert_at(wrong, 67), 1);
  EXPECT_EQ(ld_table_find(ctx_, "AB", nullptr, 0), right);
  EXPECT_EQ(ld_table_find(ctx_, "A", nullptr, 0), nullptr);
  // A bucket number is taken modulo 509.
  ld_table_remove(ctx_, wrong, 67);
  EXPECT_FALSE(in_table(wrong));
  // 66 + 509 is 575, which reduces to 66, the true bucket of A. insert_at() also notes 575 for the
  // removal in clear().
  ASSERT_EQ(insert_at(wrong, 66 + 509), 1);
  EXPECT_EQ(ld_table_find(ctx_, "A", nullptr, 0), wrong);
}

// Each row registers some names and looks up one. The rows together fix the order of the attempts:
// the folded name comes before the unfolded one, and the whole name before its first 30
// characters.
TEST_F(EntryTableTest, NameRulesOfLookUps) {
  const std::string l40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
  const std::string l300(300, 'Q');
  const std::string folded40 = "A0LONG0NAME0THAT0GOES0ON0AND0ON0FOR0EVER";  // "1-LONG-..." under M
  // Example of the fallback: under switch M, 0ab is raised to 0AB and folded to JAB. With only 0AB
  // registered the folded try misses and the unfolded one hits; with both registered JAB wins.
  struct Case {
    const char* what;
    bool switch_m;
    bool case_sensitive;
    std::vector<std::string> registered;
    std::string looked_up;
    std::string found;  // empty: none
  } cases[] = {
      {"lower case finds upper case", false, false, {"PROGA"}, "proga", "PROGA"},
      {"mixed case finds upper case", false, false, {"PROGA"}, "ProgA", "PROGA"},
      {"case sensitive: lower", false, true, {"PROGA", "proga"}, "proga", "proga"},
      {"case sensitive: upper", false, true, {"PROGA", "proga"}, "PROGA", "PROGA"},
      {"case sensitive: no folding of case", false, true, {"PROGA"}, "proga", ""},
      {"hyphen finds zero under M", true, false, {"PROG0A"}, "prog-a", "PROG0A"},
      {"hyphen stays without M", false, false, {"PROG0A"}, "prog-a", ""},
      {"leading zero as J", true, false, {"J12"}, "012", "J12"},
      {"leading digit as letter", true, false, {"AAB0C"}, "1ab-c", "AAB0C"},
      {"blank as underscore", true, false, {"MY_PROG"}, "my prog", "MY_PROG"},
      {"unfolded when folded is missing", true, false, {"0AB"}, "0ab", "0AB"},
      {"hyphen name registered as written", true, false, {"PROG-B"}, "prog-b", "PROG-B"},
      {"folded form first", true, false, {"JAB", "0AB"}, "0ab", "JAB"},
      {"40 characters by their first 30", false, false, {l40.substr(0, 30)}, l40, l40.substr(0, 30)},
      {"31 characters by their first 30", false, false, {l40.substr(0, 30)}, l40.substr(0, 31),
       l40.substr(0, 30)},
      {"whole long name first", false, false, {l40.substr(0, 30), l40}, l40, l40},
      {"300 characters by their first 30", false, false, {l300.substr(0, 30)}, l300,
       l300.substr(0, 30)},
      {"folded long name by its first 30", true, false, {folded40.substr(0, 30)},
       "1-long-name-that-goes-on-and-on-for-ever", folded40.substr(0, 30)},
      {"short names are not cut", false, false, {"ABCDEFGHIJ"}, "ABCDEFGHIJK", ""},
  };
  for (const Case& c : cases) {
    // The switches are set before the look-up of the same row, and registered names are stored as
    // written. This is why PROG-B can be in the table under switch M and still be found through
    // the unfolded try.
    fold(c.switch_m);
    case_sensitive(c.case_sensitive);
    for (const std::string& name : c.registered) add(name);
    EntryRecord* e = ld_table_find(ctx_, c.looked_up.c_str(), nullptr, 0);
    // Compares by content, using the stored length, with the empty string standing for no entry. A
    // miss and a hit on the wrong name are thus both reported with readable text.
    EXPECT_EQ(e ? std::string(e->name, e->name_length) : std::string(), c.found) << c.what;
    // Leaves nothing for the next row; a PROGA left over from one row would answer a look-up that
    // a later row expects to miss.
    clear();
  }
}

TEST_F(EntryTableTest, QualifiersCompareInLowerCase) {
  EntryRecord* dll = add("PROGQ", kEntryProgram, "dll");
  EntryRecord* so = make("PROGQ", kEntryProgram, "so");
  LoadStatus status{};
  status.request = kLoadRequestDuplicates;  // insertion does not compare qualifiers
  ASSERT_EQ(ld_table_insert(ctx_, so, -1, &status), 1);
  EntryRecord* plain = add("PROGR");
  // Without a qualifier the first record of the name answers, here the dll one, as it was inserted
  // first. With a qualifier the record must carry an equal one, so PROGR, which has none, is not
  // found as PROGR.dll.
  struct Case {
    const char* name;
    const char* qualifier;
    EntryRecord* found;
  } cases[] = {
      {"PROGQ", "DLL", dll}, {"progq", "Dll", dll}, {"PROGQ", "SO", so},  {"PROGQ", "exe", nullptr},
      {"PROGQ", nullptr, dll}, {"PROGQ", "", dll},  // an empty qualifier counts as none
      {"PROGR", "dll", nullptr}, {"PROGR", "", plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ld_table_find(ctx_, c.name, c.qualifier, 0), c.found)
        << c.name << "." << (c.qualifier ? c.qualifier : "(null)");
  }
}

TEST_F(EntryTableTest, EveryRequestedEntryFlagMustBeSet) {
  EntryRecord* e = add("FLAGGED", kEntryProgram | kEntryFile);
  // Requested flags are combined with "and": asking for program and export misses, although the
  // program flag alone would match. A bit outside the entry-flag mask is ignored and does not
  // cause a miss.
  struct Case {
    uint32_t flags;
    EntryRecord* found;
  } cases[] = {
      {0, e},
      {kEntryProgram, e},
      {kEntryProgram | kEntryFile, e},
      {kEntryExport, nullptr},
      {kEntryProgram | kEntryExport, nullptr},
      {0x1000, e},  // outside the entry-flag mask
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ld_table_find(ctx_, "FLAGGED", nullptr, c.flags), c.found) << std::hex << c.flags;
  }
}

// --- Insertion -------------------------------------------------------------------------------

TEST_F(EntryTableTest, InsertionBesideAnEntryOfTheSameName) {
  constexpr uint32_t kNormal = kEntryProgram;
  constexpr uint32_t kPlaceholder = kEntryPlaceholder | kEntryProgram;
  constexpr uint32_t kThunk = kEntryThunk | kEntryFile;
  constexpr uint32_t kAlt = kEntryAlternative | kEntryProgram;
  // The rows show one order among records of a name: a normal record goes first, placeholders and
  // thunks after it, and an alternative last. A second normal record is refused unless duplicates
  // are requested, and so is a second alternative. A thunk does not count as a clash for a normal
  // record.
  struct Case {
    const char* what;
    uint32_t first;    // flags of the record in the table
    uint32_t second;   // flags of the record inserted
    uint32_t request;  // status request, kNoStatus for no status block
    int inserted;
    std::vector<int> order;  // 1 first, 2 second, in bucket order
    int32_t status;
  } cases[] = {
      {"normal beside normal, no status", kNormal, kNormal, kNoStatus, 0, {1}, 0},
      {"normal beside normal", kNormal, kNormal, 0, 0, {1}, kLoadError},
      {"duplicates allowed", kNormal, kNormal, kLoadRequestDuplicates, 1, {1, 2}, 0},
      {"copy beside normal", kNormal, kNormal | kEntryModuleCopy, 0, 0, {1}, kLoadClashModule},
      {"placeholder behind normal", kNormal, kPlaceholder, 0, 1, {1, 2}, 0},
      {"thunk behind normal", kNormal, kThunk, 0, 1, {1, 2}, 0},
      {"placeholder before alternative", kAlt, kPlaceholder, 0, 1, {2, 1}, 0},
      {"thunk before alternative", kAlt, kThunk, 0, 1, {2, 1}, 0},
      {"alternative behind normal", kNormal, kAlt, 0, 1, {1, 2}, 0},
      {"alternative beside alternative", kAlt, kAlt, 0, 0, {1}, kLoadError},
      {"normal before placeholder", kPlaceholder, kNormal, 0, 1, {2, 1}, 0},
      {"thunks are passed over", kThunk, kNormal, 0, 1, {2, 1}, 0},
  };
  for (const Case& c : cases) {
    EntryRecord* first = add("TWIN", c.first);
    EntryRecord* second = make("TWIN", c.second);
    GpPriorityList stale{};
    second->cancel_procs = &stale;  // cleared when inserted
    LoadStatus status{};
    // kNoStatus is only a marker of the test and not a request, so it is replaced by 0. The block
    // is then not passed at all and must keep its zero status.
    status.request = c.request == kNoStatus ? 0 : c.request;
    // A name already in the block must survive a clash, which reports the clashing name in
    // second_name alone.
    std::strcpy(status.name, "CALLED");
    int inserted = ld_table_insert(ctx_, second, -1, c.request == kNoStatus ? nullptr : &status);
    EXPECT_EQ(inserted, c.inserted) << c.what;
    std::vector<EntryRecord*> want;
    for (int i : c.order) want.push_back(i == 1 ? first : second);
    EXPECT_EQ(chain("TWIN"), want) << c.what;
    EXPECT_TRUE(in_table(first)) << c.what;
    EXPECT_EQ(in_table(second), c.inserted == 1) << c.what;
    if (c.inserted) {
      EXPECT_EQ(second->cancel_procs, nullptr) << c.what;
    } else {
      // A refused record can still point to stale, which ends with this pass of the loop, so the
      // pointer is dropped before the record is used again.
      second->cancel_procs = nullptr;
    }
    EXPECT_EQ(status.status, c.status) << c.what;
    // Both kinds of clash carry run-time error 119. The status value is what tells a plain clash
    // from one with a module copy.
    EXPECT_EQ(status.rts_error, c.status ? 119 : 0) << c.what;
    EXPECT_STREQ(status.second_name, c.status ? "TWIN" : "") << c.what;
    EXPECT_STREQ(status.name, "CALLED") << c.what;
    clear();
  }
}

TEST_F(EntryTableTest, ARecordAlreadyInTheTableIsNotLinkedAgain) {
  EntryRecord* e = add("TWICE");
  EntryRecord* other = add("OTHER");
  // Inserting again reports success although nothing is linked.
  EXPECT_EQ(ld_table_insert(ctx_, e, -1, nullptr), 1);
  // A second link at the front of the bucket would make the record its own successor. The test
  // must stop here in that case, as the walk in chain() would never end.
  ASSERT_NE(e->next, e) << "no cycle in the bucket";
  EXPECT_EQ(chain("TWICE"), std::vector<EntryRecord*>{e});
  EXPECT_EQ(ld_table_find(ctx_, "OTHER", nullptr, 0), other);
  ld_table_remove(ctx_, e, -1);
  EXPECT_EQ(ld_table_find(ctx_, "TWICE", nullptr, 0), nullptr) << "one removal takes it out";
}

TEST_F(EntryTableTest, ClashNamesAreCutWithTheTruncationMark) {
  // Names up to 259 characters are reported whole. From 260 on, the first 256 are kept and three
  // dots follow, which again makes 259 characters.
  struct Case {
    size_t length;
    std::string second_name;
  } cases[] = {
      {30, std::string(30, 'N')},
      {259, std::string(259, 'N')},
      {260, std::string(256, 'N') + "..."},
      {300, std::string(256, 'N') + "..."},
  };
  for (const Case& c : cases) {
    std::string name(c.length, 'N');
    add(name);
    LoadStatus status{};
    EXPECT_EQ(ld_table_insert(ctx_, make(name), -1, &status), 0) << c.length;
    EXPECT_EQ(status.rts_error, 119);
    EXPECT_EQ(std::string(status.second_name), c.second_name) << c.length;
    clear();
  }
}

TEST_F(EntryTableTest, DuplicateIsFoundOnlyAfterTheFirstIsRemoved) {
  EntryRecord* first = add("DOUBLE");
  EntryRecord* second = make("DOUBLE");
  LoadStatus status{};
  // Without this request the second record would be refused as a clash. With it the second is
  // linked behind the first, and look-ups by name do not reach it while the first is present.
  status.request = kLoadRequestDuplicates;
  ASSERT_EQ(ld_table_insert(ctx_, second, -1, &status), 1);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(ld_table_find(ctx_, "DOUBLE", nullptr, 0), first);
  ld_table_remove(ctx_, first, -1);
  EXPECT_FALSE(in_table(first));
  // Removal also clears the link, so a record taken out keeps no pointer into the bucket it left.
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(ld_table_find(ctx_, "DOUBLE", nullptr, 0), second);
  ld_table_remove(ctx_, second, -1);
  EXPECT_EQ(ld_table_find(ctx_, "DOUBLE", nullptr, 0), nullptr);
  // A record that is not in the table is ignored.
  ld_table_remove(ctx_, second, -1);
  EXPECT_FALSE(in_table(second));
}

// The address key takes no account of the name or the kind of entry: a program and an exported
// name are both found by it. Removing an entry must take its address out of the index too.
TEST_F(EntryTableTest, FindByAddress) {
  int a = 0, b = 0, c = 0;
  EntryRecord* ea = add("BYADDRA", kEntryProgram, "", &a);
  EntryRecord* eb = add("BYADDRB", kEntryExport, "", &b);
  EXPECT_EQ(ld_table_find_by_address(&a), ea);
  EXPECT_EQ(ld_table_find_by_address(&b), eb);
  EXPECT_EQ(ld_table_find_by_address(&c), nullptr);
  ld_table_remove(ctx_, eb, -1);
  EXPECT_EQ(ld_table_find_by_address(&b), nullptr);
}

// --- Placeholders ------------------------------------------------------------------------------

struct ResolveLog {
  int calls = 0;
  EntryRecord* seen = nullptr;
  EntryRecord* answer = nullptr;
};
// The resolve operation is a plain function pointer that cannot carry test state, so the answer to
// give and the record of the call live here. Each case resets it before its look-up.
ResolveLog g_resolve;

// Stands in for the loader: it notes the placeholder it was given and returns the prepared answer,
// which may be null or another placeholder.
EntryRecord* resolve_counting(ThreadContext*, EntryRecord* entry, FileNameRecord*, LoadStatus*) {
  ++g_resolve.calls;
  g_resolve.seen = entry;
  return g_resolve.answer;
}

EntryOps resolving_ops() {
  EntryOps ops{};
  ops.resolve = resolve_counting;
  return ops;
}
// Records keep a pointer to their operations, so both sets are constants that outlive every
// fixture.
const EntryOps kResolvingOps = resolving_ops();
const EntryOps kNoResolveOps{};

// ld_table_find resolves a placeholder only when it is marked as one that must be resolved. What
// comes back is then checked like any other entry: it needs the requested flags, and a result that
// is itself a placeholder is refused unless the caller accepts those.
TEST_F(EntryTableTest, FindResolvesPlaceholders) {
  constexpr uint32_t kMust = kEntryPlaceholder | kEntryMustResolve | kEntryProgram;
  constexpr uint32_t kPlain = kEntryPlaceholder | kEntryProgram;
  // These three are never inserted, so a look-up of LATER that returns one of them can only have
  // received it from the resolver.
  EntryRecord* target = make("REAL", kEntryProgram);
  EntryRecord* exported = make("REAL", kEntryExport);
  EntryRecord* still = make("STILL", kEntryPlaceholder | kEntryProgram);
  struct Case {
    const char* what;
    uint32_t placeholder;
    EntryRecord* answer;
    uint32_t flags;
    int calls;
    const EntryRecord* found;  // nullptr: none; the placeholder itself is marked below
    // A new placeholder is made for each case, so the rows cannot name it; this flag says that the
    // placeholder itself is the expected answer.
    bool finds_placeholder;
  } cases[] = {
      {"resolved", kMust, target, 0, 1, target, false},
      {"resolved with the flags asked for", kMust, target, kEntryProgram, 1, target, false},
      {"result lacks the flags asked for", kMust, exported, kEntryProgram, 1, nullptr, false},
      {"loader finds nothing", kMust, nullptr, 0, 1, nullptr, false},
      {"result still a placeholder", kMust, still, 0, 1, nullptr, false},
      {"still a placeholder, accepted", kMust, still, kFindAcceptPlaceholder, 1, still, false},
      {"plain placeholder is not resolved", kPlain, target, 0, 0, nullptr, false},
      {"plain placeholder, accepted", kPlain, target, kFindAcceptPlaceholder, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    EntryRecord* ph = make("LATER", c.placeholder);
    ph->ops = &kResolvingOps;
    ASSERT_EQ(ld_table_insert(ctx_, ph, -1, nullptr), 1);
    g_resolve = {0, nullptr, c.answer};
    // Looked up in lower case, so the name rules apply before the placeholder is met.
    EntryRecord* found = ld_table_find(ctx_, "later", nullptr, c.flags);
    EXPECT_EQ(found, c.finds_placeholder ? ph : c.found) << c.what;
    EXPECT_EQ(g_resolve.calls, c.calls) << c.what;
    if (c.calls) {
      EXPECT_EQ(g_resolve.seen, ph) << c.what;
    }
    // A find-only look-up answers the placeholder without resolving it.
    g_resolve.calls = 0;
    EXPECT_EQ(ld_table_find_only(ctx_, "LATER", 0), ph) << c.what;
    EXPECT_EQ(g_resolve.calls, 0) << c.what;
    ld_table_remove(ctx_, ph, -1);
  }
}

TEST_F(EntryTableTest, PlaceholderWithoutResolveIsAnInternalError) {
  EntryRecord* ph = make("NORESOLVE", kEntryPlaceholder | kEntryMustResolve | kEntryProgram);
  ph->ops = &kNoResolveOps;
  ASSERT_EQ(ld_table_insert(ctx_, ph, -1, nullptr), 1);
  // The failing look-up runs in a child process, which ends with exit code 32. The table of this
  // process is unaffected and TearDown() can remove the record as usual.
  EXPECT_EXIT(ld_table_find(ctx_, "NORESOLVE", nullptr, 0), testing::ExitedWithCode(32),
              "error code: 200,(.|\n)*\\(in ldtable.c:5.0.0, line 96\\)");
}

// --- Removal: call-name cells and cancel procedures -------------------------------------------

// A call-name table as generated code lays it out: the head (total size, 4 zero bytes), then per
// CALL site the 8-byte cache, the kind, the name length, the name and one blank.
std::vector<unsigned char> call_names(
    const std::vector<std::pair<std::string, const EntryRecord*>>& cells) {
  // The head starts as zero bytes; its first four are filled in at the end, when the size is
  // known.
  std::vector<unsigned char> t(COB_CALLNAMES_HEAD);
  for (const auto& [name, cache] : cells) {
    size_t at = t.size();
    // The cell is found by its offset and not by a pointer, because growing the vector may move
    // the bytes. New bytes are zero, and the extra size covers the fixed fields and the closing
    // blank.
    t.resize(at + name.size() + COB_CALLNAME_EXTRA);
    // Copied byte by byte, since cells follow one another without padding and the cache field may
    // therefore be unaligned. A null entry is stored as a zero word, the form of a cleared cell.
    auto word = reinterpret_cast<uintptr_t>(cache);
    std::memcpy(&t[at + COB_CALLNAME_CACHE], &word, sizeof word);
    t[at + COB_CALLNAME_KIND] = 0;
    // The length is a single byte, so a name of a cell may have at most 255 characters.
    t[at + COB_CALLNAME_LENGTH] = static_cast<unsigned char>(name.size());
    std::memcpy(&t[at + COB_CALLNAME_NAME], name.data(), name.size());
    t[at + COB_CALLNAME_NAME + name.size()] = ' ';
  }
  // The total counts the head as well as the cells.
  auto total = static_cast<uint32_t>(t.size());
  std::memcpy(t.data(), &total, sizeof total);
  return t;
}

// One program: its names, header, call-name table and its own entry.
struct Program {
  // The header and the entry point into names and table of the same object, so a Program must not
  // be copied or moved. The fixture holds each one through a unique_ptr for that reason.
  std::string names;
  ProgramHeader header{};
  std::vector<unsigned char> table;
  EntryRecord entry{};

  // Two zero bytes are added to the name, besides the terminator that c_str() supplies. The length
  // of the entry is taken from the name alone and leaves them out.
  Program(const std::string& name, std::vector<unsigned char> cells)
      : names(name + std::string(2, '\0')), table(std::move(cells)) {
    header.names = names.c_str();
    header.state = kEmitted;
    header.call_names = table.data();
    entry.name = names.c_str();
    entry.name_length = static_cast<uint32_t>(name.size());
    entry.flags = kEntryProgram | kEntryStatic;
    entry.address = this;
  }
};

// Two programs whose call-name tables cache the entries SUBX, SUBY and EXPZ: PROGA on the active
// list and PROGB on the cancelled list.
class CallNameCacheTest : public EntryTableTest {
 protected:
  void SetUp() override {
    EntryTableTest::SetUp();
    x_ = add("SUBX");
    y_ = add("SUBY");
    z_ = add("EXPZ", kEntryExport);
    // The tables store record addresses, so the three entries have to exist before the cells are
    // built.
    a_ = std::make_unique<Program>("PROGA", call_names(cells_a({x_, y_, z_})));
    b_ = std::make_unique<Program>("PROGB", call_names(cells_b({x_, y_})));
    for (Program* p : {a_.get(), b_.get()}) {
      ASSERT_EQ(ld_table_insert(ctx_, &p->entry, -1, nullptr), 1);
      ASSERT_NE(rt_savarea_record_create(&p->header), nullptr);
      // Each program gets its record first and is then made active. Only PROGB is cancelled
      // afterwards, which leaves one program on each list for the clearing of the cells to visit.
      rt_savarea_activate_locked(&p->header);
    }
    ASSERT_EQ(rt_savarea_cancel(ctx_, &b_->header, 0), 1);
    ASSERT_TRUE(b_->header.state & kHdrCancelled);
  }
  void TearDown() override {
    // PROGB was cancelled in SetUp(); cancelling PROGA here brings both programs to the same state
    // before their areas are freed.
    rt_savarea_cancel(ctx_, &a_->header, 0);
    for (Program* p : {a_.get(), b_.get()}) {
      // The monitor of the areas is taken first and that of the program second, and the area is
      // freed with both held. The record of the program is freed only after the area, and its
      // entry then leaves the table before the Program object dies.
      op_monitor_write(rt_savarea_monitor);
      op_monitor_write(p->header.monitor);
      rt_savarea_free(ctx_, &p->header);
      op_monitor_unwrite(rt_savarea_monitor);
      rt_savarea_record_free(p->header.record);
      ld_table_remove(ctx_, &p->entry, -1);
    }
    EntryTableTest::TearDown();
  }

  // The cells of each program, caching the given records (in the order SUBX, SUBY, EXPZ).
  static std::vector<std::pair<std::string, const EntryRecord*>> cells_a(
      const std::vector<const EntryRecord*>& c) {
    // The cells deliberately disagree with the names: SUBX appears a second time with trailing
    // blanks, and S caches the record of SUBY. Clearing must therefore go by the cached address
    // and not by the name in the cell.
    return {{"SUBX", c[0]}, {"SUBY", c[1]}, {"SUBX      ", c[0]}, {"EXPZ", c[2]}, {"S", c[1]}};
  }
  static std::vector<std::pair<std::string, const EntryRecord*>> cells_b(
      const std::vector<const EntryRecord*>& c) {
    return {{"SUBY-LONGER-NAME", c[1]}, {"SUBX", c[0]}};
  }

  EntryRecord* x_ = nullptr;
  EntryRecord* y_ = nullptr;
  EntryRecord* z_ = nullptr;
  std::unique_ptr<Program> a_;
  std::unique_ptr<Program> b_;
};

TEST_F(CallNameCacheTest, RemovingAProgramEntryClearsItsCellsInActiveAndCancelledPrograms) {
  ld_table_remove(ctx_, x_, -1);
  EXPECT_FALSE(in_table(x_));
  // The expected table is built anew with null in place of SUBX and compared byte for byte. This
  // proves both that the two SUBX cells are cleared and that the head, the names and the other
  // cells are unchanged.
  EXPECT_EQ(a_->table, call_names(cells_a({nullptr, y_, z_})));
  EXPECT_EQ(b_->table, call_names(cells_b({nullptr, y_})));
}

TEST_F(CallNameCacheTest, ReleaseHookClearsTheCellsAndLeavesTheEntry) {
  // Clears the cells without unlinking the entry, so callers lose their shortcut but a look-up by
  // name still succeeds.
  ld_entry_release_hook(y_);
  EXPECT_TRUE(in_table(y_));
  EXPECT_EQ(ld_table_find(ctx_, "SUBY", nullptr, 0), y_);
  EXPECT_EQ(a_->table, call_names(cells_a({x_, nullptr, z_})));
  EXPECT_EQ(b_->table, call_names(cells_b({x_, nullptr})));
}

// The cells are cleared only for an entry that is a program and not a placeholder. The tables are
// copied beforehand, so that a change to a single byte would show.
TEST_F(CallNameCacheTest, OnlyCallableProgramEntriesAreUncached) {
  const auto before_a = a_->table;
  const auto before_b = b_->table;
  ld_table_remove(ctx_, z_, -1);  // an exported name, not a program entry
  EXPECT_FALSE(in_table(z_));
  ld_entry_release_hook(z_);
  // A placeholder program entry caching the same record as SUBX: still not a callable entry.
  x_->flags |= kEntryPlaceholder;
  ld_table_remove(ctx_, x_, -1);
  EXPECT_FALSE(in_table(x_));
  EXPECT_EQ(a_->table, before_a);
  EXPECT_EQ(b_->table, before_b);
}

// The data is kept by value, since the pointer handed to a cancel procedure need not be valid
// after the call.
struct CancelCall {
  void* subject;
  int32_t reason;
  int data;
  bool operator==(const CancelCall&) const = default;
};
std::vector<CancelCall> g_cancel_calls;

// Reads the data as an int, so it may only be posted together with the address and size of an int.
void on_entry_cancel(ThreadContext*, void* subject, int32_t reason, void* data) {
  g_cancel_calls.push_back({subject, reason, *static_cast<int*>(data)});
}

TEST_F(EntryTableTest, CancelProceduresRunOnceWhenTheEntryLeaves) {
  g_cancel_calls.clear();
  EntryRecord* e = add("WATCHED");
  int data = 2;
  // Posted in the order 20, 10 but run in ascending priority, so the call with data 1 comes before
  // the one with data 2.
  ld_entry_cancel_proc_add(e, 20, on_entry_cancel, &data, sizeof data);
  data = 1;
  ld_entry_cancel_proc_add(e, 10, on_entry_cancel, &data, sizeof data);
  data = 99;  // the procedures get their copies
  ASSERT_NE(e->cancel_procs, nullptr);
  EXPECT_TRUE(g_cancel_calls.empty());
  ld_table_remove(ctx_, e, -1);
  // Both calls get the entry as their subject and 1 as the reason.
  EXPECT_EQ(g_cancel_calls, (std::vector<CancelCall>{{e, 1, 1}, {e, 1, 2}}));
  EXPECT_EQ(e->cancel_procs, nullptr);
  // The record is no longer in the table, so the second removal does nothing and the procedures do
  // not run again.
  ld_table_remove(ctx_, e, -1);
  EXPECT_EQ(g_cancel_calls.size(), 2u);
  // Back in the table the entry starts with no procedures.
  ASSERT_EQ(ld_table_insert(ctx_, e, -1, nullptr), 1);
  ld_table_remove(ctx_, e, -1);
  EXPECT_EQ(g_cancel_calls.size(), 2u);
}

// --- Init hook ---------------------------------------------------------------------------------

TEST_F(EntryTableTest, InitDropsEntriesMarkedForItUnlessSwitchE) {
  // Only entries with the drop flag are at risk, and among those CBL_REDIR and zK_REDIR stay
  // because of their names. Other flags play no part: ZZ has the drop flag alone and goes.
  struct Case {
    const char* name;
    uint32_t flags;
    bool kept;  // without switch e
  } cases[] = {
      {"REDIRX", kEntryDropOnReinit | kEntryFile, false},
      {"CBL_REDIR", kEntryDropOnReinit | kEntryFile, true},
      {"zK_REDIR", kEntryDropOnReinit | kEntryFile, true},
      {"PLAIN", kEntryProgram, true},
      {"ZZ", kEntryDropOnReinit, false},
  };
  for (bool switch_e : {false, true}) {
    // Each name in a bucket of its own and beside another record in one bucket.
    std::vector<std::pair<const Case*, EntryRecord*>> made;
    // Every record gets an address of its own, so the look-up by address below tells the two
    // records of one name apart.
    int address[std::size(cases)][2];
    for (size_t i = 0; i < std::size(cases); ++i) {
      made.emplace_back(&cases[i], add(cases[i].name, cases[i].flags, "", &address[i][0]));
      EntryRecord* shared = make(cases[i].name, cases[i].flags, "", &address[i][1]);
      // Putting the same name in bucket 7 is no clash, since its twin sits in the bucket of its
      // hash. The five records sharing bucket 7 make the init hook unlink some neighbours and
      // leave others linked.
      ASSERT_EQ(insert_at(shared, 7), 1);
      made.emplace_back(&cases[i], shared);
    }
    keep_on_reinit(switch_e);
    ld_table_init();
    for (auto [c, e] : made) {
      // With switch e on nothing is dropped, whatever the row says.
      bool kept = switch_e || c->kept;
      EXPECT_EQ(in_table(e), kept) << c->name << " e=" << switch_e;
      EXPECT_EQ(ld_table_find_by_address(e->address), kept ? e : nullptr) << c->name;
    }
    clear();
  }
}

// --- Per-module tables ---------------------------------------------------------------------------

class ModuleTableTest : public EntryTableTest, public testing::WithParamInterface<int> {};

TEST_P(ModuleTableTest, RegistrarSeesTheSourcesAndTheEndKeepsOrDropsThem) {
  const int keep = GetParam();
  int address_a = 0, address_b = 0;
  EntryRecord* a = make("MODA", kEntryProgram | kEntryFile, "", &address_a);
  EntryRecord* b = make("MODB", kEntryProgram | kEntryFile, "", &address_b);
  LoadStatus status{};
  // Made with room for one entry, so the second one needs the table to grow by one first; adding
  // to a full table ends the program with an internal error.
  ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, a, &status), 1);
  ASSERT_EQ(ld_module_table_grow(nullptr, t, 1), 1);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, b, &status), 1);
  // The table holds copies; the registering thread is given the sources.
  for (auto [e, address] : {std::pair{a, &address_a}, std::pair{b, &address_b}}) {
    EXPECT_FALSE(in_table(e));
    // Searched by address, because a look-up by name from the registering thread answers with the
    // source and would hide the copy.
    EntryRecord* copy = ld_table_find_by_address(address);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, e);
    EXPECT_TRUE(copy->flags & kEntryModuleCopy);
    EXPECT_TRUE(in_table(copy));
  }
  EXPECT_EQ(ld_table_find(ctx_, "moda", nullptr, 0), a);
  EXPECT_EQ(ld_table_find(ctx_, "MODB", nullptr, kEntryProgram), b);
  EXPECT_EQ(ld_table_find_only(ctx_, "MODA", 0), a);

  // With keep 1 each source takes the place of its copy in the table, and with keep 0 the copies
  // go and nothing replaces them. The checks below therefore expect the source or null from the
  // name and address look-ups alike.
  EXPECT_EQ(ld_module_entries_remove(ctx_, t, keep, &status), 1);
  EXPECT_EQ(status.status, 0);
  for (auto [e, address] : {std::pair{a, &address_a}, std::pair{b, &address_b}}) {
    EXPECT_EQ(in_table(e), keep == 1);
    EXPECT_EQ(ld_table_find_by_address(address), keep ? e : nullptr);
    EXPECT_EQ(ld_table_find(ctx_, e->name, nullptr, 0), keep ? e : nullptr);
  }
}

TEST_P(ModuleTableTest, OtherThreadWaitsForTheRegistrationToEnd) {
  const int keep = GetParam();
  EntryRecord* source = make("WAITED", kEntryProgram | kEntryFile);
  LoadStatus status{};
  ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, source, &status), 1);

  std::atomic<ThreadRecord*> record{nullptr};
  std::atomic<bool> returned{false};
  EntryRecord* found = source + 1;  // anything but the answers expected
  std::thread other([&] {
    ld_area(nullptr);  // its loader area made before it looks
    // Published only after the loader area has been made, so a wait during that step is not
    // mistaken for the wait on the registration.
    record = ow_thread_record_get();
    // Plain variable written by the other thread; the join before it is read provides the
    // ordering.
    found = ld_table_find(nullptr, "WAITED", nullptr, 0);
    returned = true;
  });
  wait_blocked_or_returned(record, returned);
  if (returned.load()) {
    // The thread has to be joined before FAIL() leaves the function, as destroying a joinable
    // std::thread ends the process.
    other.join();
    FAIL() << "found the name while its module was being registered";
  }
  // Blocked on the registration, it must not keep the table the registrar needs.
  if (!table_free()) {
    ADD_FAILURE() << "the waiting thread keeps the table";
    other.detach();  // ending the registration would deadlock
    abandoned_ = true;
    return;
  }
  // Ending the registration is what wakes the other thread. It then looks again and gets the
  // source that was kept, or nothing when the entries were dropped.
  EXPECT_EQ(ld_module_entries_remove(ctx_, t, keep, &status), 1);
  other.join();
  EXPECT_EQ(found, keep ? source : nullptr);
  EXPECT_EQ(in_table(source), keep == 1);
}

INSTANTIATE_TEST_SUITE_P(Keep, ModuleTableTest, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& p) {
                           return p.param ? std::string("Keep") : std::string("Drop");
                         });

TEST_F(EntryTableTest, ModuleCopyClashesWithAnEntryOfItsName) {
  EntryRecord* existing = add("CLASHM");
  EntryRecord* source = make("CLASHM");
  LoadStatus status{};
  ModuleEntryTable* t = ld_module_table_create(ctx_, 2, &status);
  ASSERT_NE(t, nullptr);
  // The existing entry is an ordinary one, yet the clash is reported as a module clash because the
  // record being inserted is a module copy.
  EXPECT_EQ(ld_module_entry_add(ctx_, t, source, &status), 0);
  EXPECT_EQ(status.status, kLoadClashModule);
  EXPECT_EQ(status.rts_error, 119);
  EXPECT_STREQ(status.second_name, "CLASHM");

  // A copy in the table makes a normal insertion of its name a module clash too.
  EntryRecord* other = make("OTHERM");
  ASSERT_EQ(ld_module_entry_add(ctx_, t, other, &status), 1);
  // Reset so that the values left by the first clash cannot satisfy the checks on the second.
  status = {};
  EXPECT_EQ(ld_table_insert(ctx_, make("OTHERM"), -1, &status), 0);
  EXPECT_EQ(status.status, kLoadClashModule);
  EXPECT_EQ(status.rts_error, 119);

  status = {};
  // The refused entry does not spoil the end of the registration: OTHERM is kept, and CLASHM still
  // answers with the entry that was there before.
  EXPECT_EQ(ld_module_entries_remove(ctx_, t, 1, &status), 1);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(ld_table_find(ctx_, "CLASHM", nullptr, 0), existing);
  EXPECT_FALSE(in_table(source));
  EXPECT_EQ(ld_table_find(ctx_, "OTHERM", nullptr, 0), other);
}

TEST_F(EntryTableTest, MissingCopyUndoesTheRestOfTheRegistration) {
  struct Case {
    const char* what;
    int lost;          // the slot whose copy left the table
    // The slots are finished in order. If copy 1 is gone, MISSA has already taken its place and
    // stays; if copy 0 is gone, the work stops at once and the copy of MISSB is taken out as well.
    bool first_kept;   // MISSA is in the table afterwards
  } cases[] = {
      {"second copy missing", 1, true},
      {"first copy missing", 0, false},
  };
  for (const Case& c : cases) {
    int address[2];
    EntryRecord* sources[2] = {make("MISSA", kEntryProgram, "", &address[0]),
                               make("MISSB", kEntryProgram, "", &address[1])};
    LoadStatus status{};
    ModuleEntryTable* t = ld_module_table_create(ctx_, 2, &status);
    ASSERT_NE(t, nullptr);
    for (EntryRecord* s : sources) ASSERT_EQ(ld_module_entry_add(ctx_, t, s, &status), 1);
    // Takes a copy out behind the back of the registration. The address is the way to reach the
    // copy, as the name would give this thread its source.
    ld_table_remove(ctx_, ld_table_find_by_address(&address[c.lost]), -1);
    EXPECT_EQ(ld_module_entries_remove(ctx_, t, 1, &status), 0) << c.what;
    EXPECT_EQ(status.status, kLoadError) << c.what;
    // Here error 200 comes back in the status with a result of 0, and the process goes on.
    EXPECT_EQ(status.rts_error, 200) << c.what;
    EXPECT_EQ(in_table(sources[0]), c.first_kept) << c.what;
    EXPECT_FALSE(in_table(sources[1])) << c.what;
    EXPECT_EQ(ld_table_find_by_address(&address[0]), c.first_kept ? sources[0] : nullptr);
    EXPECT_EQ(ld_table_find_by_address(&address[1]), nullptr) << c.what;
    clear();
  }
}

TEST_F(EntryTableTest, CancelProceduresPostedDuringRegistrationStayWithTheEntry) {
  g_cancel_calls.clear();
  EntryRecord* source = make("POSTED");
  LoadStatus status{};
  ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, source, &status), 1);
  // The registering loader is given its own entry, and posts on it.
  EntryRecord* mine = ld_table_find(ctx_, "POSTED", nullptr, 0);
  ASSERT_EQ(mine, source);
  int data = 5;
  ld_entry_cancel_proc_add(mine, 10, on_entry_cancel, &data, sizeof data);
  // An ordinary insertion clears the cancel procedures of a record. Ending a registration must
  // not, or what the loader posted on its own entry would be lost when that entry replaces the
  // copy.
  ASSERT_EQ(ld_module_entries_remove(ctx_, t, 1, &status), 1);
  EXPECT_TRUE(g_cancel_calls.empty());
  ld_table_remove(ctx_, source, -1);
  EXPECT_EQ(g_cancel_calls, (std::vector<CancelCall>{{source, 1, 5}}));
}

TEST_F(EntryTableTest, ModuleCopyGoesBeforeAPlaceholder) {
  EntryRecord* ph = add("SOONER", kEntryPlaceholder | kEntryProgram);
  EntryRecord* source = make("SOONER");
  LoadStatus status{};
  ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, source, &status), 1);
  ASSERT_EQ(ld_module_entries_remove(ctx_, t, 1, &status), 1);
  // The source inherits the position of the copy, in front of the placeholder, so a look-up meets
  // the real entry first.
  EXPECT_EQ(chain("SOONER"), (std::vector<EntryRecord*>{source, ph}));
}

// The lock mend: a thread holding the table twice when it meets another thread's registration
// gives back every hold while it waits, so that the registrar can take the table for writing, and
// has them all again afterwards.
enum class Nesting { AtomicSequence, NestedRead };
const char* name_of(Nesting n) {
  return n == Nesting::AtomicSequence ? "AtomicSequence" : "NestedRead";
}
// googletest finds this by argument-dependent lookup and prints the name of the value in its
// messages in place of raw bytes.
void PrintTo(Nesting n, std::ostream* out) { *out << name_of(n); }

class LockMendTest : public EntryTableTest, public testing::WithParamInterface<Nesting> {};

TEST_P(LockMendTest, WaiterGivesBackEveryHoldAndRetakesThem) {
  const Nesting nesting = GetParam();
  EntryRecord* source = make("MENDED", kEntryProgram | kEntryFile);
  LoadStatus status{};
  ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ld_module_entry_add(ctx_, t, source, &status), 1);

  // The hold counts of the thread area, compared as one value: the look-up must return with
  // exactly the holds it started with.
  struct Seen {
    uint32_t reads, browses, writes;
    bool operator==(const Seen&) const = default;
  };
  std::atomic<ThreadRecord*> record{nullptr};
  std::atomic<bool> returned{false};
  EntryRecord* found = nullptr;
  Seen before{}, after{};
  bool write_held_after = false;
  int32_t count_after = 0;
  bool free_at_end = false;
  std::thread other([&] {
    LdThreadArea* area = ld_area(nullptr);
    if (nesting == Nesting::AtomicSequence) {
      // The atomic sequence holds the table for writing and the other variant for reading. The
      // look-up adds a hold of its own, so giving back only that one would leave the table
      // occupied while the thread waits.
      zKt_ld_tab_atomic_start();
    } else {
      ld_table_hold(area, TableHold::Read);
    }
    before = {area->table_reads, area->table_browses, area->table_writes};
    record = ow_thread_record_get();
    found = ld_table_find(nullptr, "MENDED", nullptr, 0);
    after = {area->table_reads, area->table_browses, area->table_writes};
    // Asked by the holding thread itself and before the hold is ended, to show that the monitor
    // was really retaken and not only the counters restored.
    write_held_after = op_monitor_write_held(ld_table_monitor);
    count_after = monitor_state(ld_table_monitor).count;
    if (nesting == Nesting::AtomicSequence) {
      zKt_ld_tab_atomic_end();
    } else {
      ld_table_unhold(area, TableHold::Read);
    }
    // Taken once the outer hold has ended: a hold retaken once too often would show here as a
    // table that is still occupied.
    free_at_end = table_free();
    returned = true;
  });
  wait_blocked_or_returned(record, returned);
  if (returned.load()) {
    other.join();
    FAIL() << "found the name while its module was being registered";
  }
  // Parked waiting for the registration: it must hold nothing of the table now.
  if (!table_free()) {
    MonitorState waiting = monitor_state(ld_table_monitor);
    ADD_FAILURE() << "the waiting thread keeps the table: count " << waiting.count
                  << ", write depth " << waiting.write_depth;
    other.detach();  // ending the registration would deadlock
    abandoned_ = true;
    return;
  }
  EXPECT_EQ(ld_module_entries_remove(ctx_, t, 1, &status), 1);
  other.join();
  EXPECT_EQ(found, source);
  EXPECT_EQ(after, before);
  if (nesting == Nesting::AtomicSequence) {
    EXPECT_EQ(before, (Seen{0, 0, 1}));
    EXPECT_TRUE(write_held_after);
    // A writer is shown by the count -1, and a single reader below by the count 1.
    EXPECT_EQ(count_after, -1);
  } else {
    EXPECT_EQ(before, (Seen{1, 0, 0}));
    EXPECT_FALSE(write_held_after);
    EXPECT_EQ(count_after, 1);
  }
  EXPECT_TRUE(free_at_end);
}

INSTANTIATE_TEST_SUITE_P(Holds, LockMendTest,
                         testing::Values(Nesting::AtomicSequence, Nesting::NestedRead),
                         [](const testing::TestParamInfo<Nesting>& p) {
                           return std::string(name_of(p.param));
                         });

// --- Consistency failures ------------------------------------------------------------------------

TEST_F(EntryTableTest, ModuleTableConsistencyFailuresAreInternalErrors) {
  // Both failures end a child process, so neither the tables nor the records made inside the
  // braces reach this one. The first case asks for a negative number of slots, the second adds two
  // entries to a table of one slot.
  EXPECT_EXIT(
      {
        LoadStatus status{};
        ld_module_table_create(ctx_, -1, &status);
      },
      testing::ExitedWithCode(32), "error code: 200,(.|\n)*\\(in ldtablem.c:5.0.0, line 556\\)");
  EXPECT_EXIT(
      {
        LoadStatus status{};
        ModuleEntryTable* t = ld_module_table_create(ctx_, 1, &status);
        ld_module_entry_add(ctx_, t, make("FULLA"), &status);
        ld_module_entry_add(ctx_, t, make("FULLB"), &status);
      },
      testing::ExitedWithCode(32), "error code: 200,(.|\n)*\\(in ldtablem.c:5.0.0, line 692\\)");
}

// --- The finder of the program search ---------------------------------------------------------

// Runs the finder on a parsed name as the program search does.
EntryRecord* lookup(ThreadContext* ctx, const char* name, uint32_t flags, LoadStatus* status) {
  // The flags go in by address, but it is the address of this function's parameter, so whatever
  // the finder does to them stays here. The parsed name is freed before the return; the entry
  // found does not belong to it.
  int error = 0;
  FileNameRecord* rec = rt_fname_parse(name, -1, &error, kParseEmptyError | kParseSplit);
  EXPECT_NE(rec, nullptr) << name;
  EntryRecord* e = ld_table_lookup(ctx, rec, &flags, status);
  rt_fname_free(rec);
  return e;
}

TEST_F(EntryTableTest, FinderLooksUpTheBaseNameUnderTheNameRules) {
  EntryRecord* plain = add("PROGA");
  EntryRecord* with_ext = add("PROGB", kEntryProgram, "gnt");
  std::string long_name(40, 'L');
  EntryRecord* cut = add(long_name.substr(0, 30));
  EntryRecord* hyphen = add("A0B");
  // The directory is dropped and the extension becomes the qualifier, so progb.GNT is searched as
  // PROGB with gnt while progb.so matches nothing. The name of 40 letters L is found under its
  // first 30.
  struct Case {
    const char* what;
    const char* name;
    bool fold;
    EntryRecord* found;
  } cases[] = {
      {"lower case finds upper case", "proga", false, plain},
      {"the directory is not part of the key", "/opt/app/proga", false, plain},
      {"the extension is the qualifier", "progb.GNT", false, with_ext},
      {"another extension is another entry", "progb.so", false, nullptr},
      {"a long name finds its first 30 bytes", long_name.c_str(), false, cut},
      {"a hyphen folds under switch M", "a-b", true, hyphen},
      {"without switch M it does not", "a-b", false, nullptr},
  };
  for (const Case& c : cases) {
    fold(c.fold);
    LoadStatus status{};
    EXPECT_EQ(lookup(ctx_, c.name, 0, &status), c.found) << c.what;
    EXPECT_EQ(status.status, 0) << c.what << ": a hit or a miss leaves the status alone";
  }
}

TEST_F(EntryTableTest, FinderTriesTheUnfoldedNameOnce) {
  EntryRecord* written = add("1ST");
  // Switched on after 1ST has been registered. The look-up of 1st becomes 1ST and then AST; AST
  // misses at first, so the name as written gets its try.
  fold(true);
  LoadStatus status{};
  EXPECT_EQ(lookup(ctx_, "1st", 0, &status), written) << "AST is not there; 1ST is";
  EntryRecord* folded = add("AST");
  EXPECT_EQ(lookup(ctx_, "1st", 0, &status), folded) << "the folded name comes first";
}

TEST_F(EntryTableTest, FinderMovesAHitToTheFrontOfItsBucket) {
  // Two names of one bucket: "A" and the name found by searching for a collision.
  std::string other;
  for (int i = 0; i < 100000 && other.empty(); ++i) {
    std::string n = "N" + std::to_string(i);
    // The loop tries N0, N1 and so on until one falls into bucket 66, the bucket of A.
    if (ld_name_hash(n.c_str(), static_cast<uint32_t>(n.size())) == ld_name_hash("A", 1)) other = n;
  }
  ASSERT_FALSE(other.empty());
  EntryRecord* a = add("A");
  EntryRecord* b = add(other);
  EntryRecord* pinned = make("A", kEntryProgram | kEntryNoMoveToFront, "pin");
  LoadStatus dup{};
  // The pinned record has the name of an entry already present, so it needs the request for
  // duplicates.
  dup.request = kLoadRequestDuplicates;
  ASSERT_EQ(ld_table_insert(ctx_, pinned, -1, &dup), 1);
  // The bucket now reads other, A, pinned: a new name goes to the front, while a duplicate goes
  // behind the record of its own name.
  ASSERT_EQ(b->next, a);
  ASSERT_EQ(a->next, pinned);
  LoadStatus status{};
  EXPECT_EQ(lookup(ctx_, "a.pin", 0, &status), pinned);
  EXPECT_EQ(a->next, pinned) << "a pinned entry stays where it is";
  EXPECT_EQ(lookup(ctx_, "a", 0, &status), a);
  // The bucket now reads A, other, pinned. Moving a hit must relink its old neighbours, which the
  // next check confirms.
  EXPECT_EQ(a->next, b) << "moved to the front";
  EXPECT_EQ(b->next, pinned);
}

TEST_F(EntryTableTest, FinderAndPlaceholders) {
  EntryRecord* target = make("REAL");
  // Not marked as one that must be resolved, and yet the finder resolves it, unlike ld_table_find,
  // which passes over such a placeholder.
  EntryRecord* ph = add("LATER", kEntryPlaceholder | kEntryProgram);
  ph->ops = &kResolvingOps;
  // The status is set to not loaded when the request forbids resolving, and also when the
  // placeholder itself is returned. A resolver that finds nothing, or a refused self-resolution,
  // gives null and leaves the status at 0.
  struct Case {
    const char* what;
    uint32_t request;
    uint32_t flags;
    EntryRecord* answer;
    EntryRecord* found;
    int32_t status;
  } cases[] = {
      {"find only", kLoadRequestFindOnly, 0, target, nullptr, kLoadNotLoaded},
      {"resolved", 0, 0, target, target, 0},
      {"nothing resolved", 0, 0, nullptr, nullptr, 0},
      {"resolving to itself is refused", 0, kFindNoSelfResolve, ph, nullptr, 0},
      {"accepted as a placeholder", 0, kFindAcceptPlaceholder, ph, ph, kLoadNotLoaded},
  };
  for (const Case& c : cases) {
    g_resolve = {0, nullptr, c.answer};
    LoadStatus status{};
    status.request = c.request;
    EXPECT_EQ(lookup(ctx_, "later", c.flags, &status), c.found) << c.what;
    EXPECT_EQ(status.status, c.status) << c.what;
  }
}

TEST_F(EntryTableTest, FinderSkipsTheExcludedAddress) {
  int first_code = 0;
  int second_code = 0;
  add("TWICE", kEntryProgram, "", &first_code);
  EntryRecord* second = make("TWICE", kEntryProgram, "", &second_code);
  LoadStatus dup{};
  dup.request = kLoadRequestDuplicates;
  ASSERT_EQ(ld_table_insert(ctx_, second, -1, &dup), 1);
  LoadStatus status{};
  status.request = kLoadRequestExclude;
  // The first record would normally answer. Its address is excluded, so the finder goes on to the
  // duplicate behind it.
  status.exclusion = &first_code;
  EXPECT_EQ(lookup(ctx_, "twice", 0, &status), second);
}

// --- Concurrency ------------------------------------------------------------------------------

// Readers look names up, by ld_table_find and through the finder (which moves hits to the front of
// their buckets), while one thread keeps inserting and removing records of other names that share
// buckets with them, and records of one name with other flags, so the first record of a name keeps
// changing. A reader must always get the one record of a steady name, and for a changing name one
// of its records or nothing, never a record of the wrong kind.
TEST_F(EntryTableTest, LookUpsDuringInsertsAndRemovals) {
  constexpr int kSteady = 1000;  // enough to make the index grow
  constexpr int kTurning = 64;
  constexpr int kRounds = 100;
  constexpr int kReaders = 4;
  constexpr int kPasses = 50;
  auto numbered = [](const char* prefix, int i) {
    char n[16];
    std::snprintf(n, sizeof n, "%s%03d", prefix, i);
    return std::string(n);
  };
  std::vector<std::string> steady_names, turning_names;
  std::vector<EntryRecord*> steady, normal, alternative;
  for (int i = 0; i < kSteady; ++i) {
    // The steady records enter the table before the threads start and stay until the end, so a
    // reader may accept no other answer for them, not even null.
    steady_names.push_back(numbered("KEEP", i));
    steady.push_back(add(steady_names.back()));
  }
  for (int i = 0; i < kTurning; ++i) {
    turning_names.push_back(numbered("TURN", i));
    // Only made here, not inserted. The names and pointers are complete before the readers start,
    // and nothing changes these vectors while they run.
    normal.push_back(make(turning_names.back()));
    alternative.push_back(make(turning_names.back(), kEntryProgram | kEntryAlternative));
  }

  // Counts the readers and this thread, so that the look-ups and the changes begin together.
  std::latch go(kReaders + 1);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      ThreadContext* ctx = rt_thread_context();
      go.arrive_and_wait();
      // Bounded as well: the table monitor prefers readers, so readers that never stopped could
      // keep the changing thread out for long.
      for (int pass = 0; pass < kPasses && !done.load(); ++pass) {
        for (int i = 0; i < kSteady; ++i) {
          const char* name = steady_names[i].c_str();
          LoadStatus status{};
          // The two ways of looking up alternate by name and by reader: for name 0, readers 0 and
          // 2 use the finder and readers 1 and 3 use ld_table_find. Each steady name is thus
          // searched both ways at the same time.
          EntryRecord* e = (i + r) % 2 ? ld_table_find(ctx, name, nullptr, 0)
                                       : lookup(ctx, name, 0, &status);
          if (e != steady[i]) ++wrong;
        }
        for (int i = 0; i < kTurning; ++i) {
          const char* name = turning_names[i].c_str();
          EntryRecord* any = ld_table_find(ctx, name, nullptr, 0);
          EntryRecord* alt = ld_table_find(ctx, name, nullptr, kEntryAlternative);
          // The changing thread may be at any step, so null and either record are right answers
          // here. The request for an alternative is stricter: the normal record, though it comes
          // first, must be passed over.
          if (any && any != normal[i] && any != alternative[i]) ++wrong;
          if (alt && alt != alternative[i]) ++wrong;
        }
      }
    });
  }
  go.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kTurning; ++i) {
      EXPECT_EQ(ld_table_insert(ctx_, normal[i], -1, nullptr), 1);
      // Goes behind the normal record of the same name, so both fit without a status block and
      // without a clash.
      EXPECT_EQ(ld_table_insert(ctx_, alternative[i], -1, nullptr), 1);
      // Either the alternative is left first of its name, or the normal record alone.
      EntryRecord* first_out = round % 2 ? normal[i] : alternative[i];
      EntryRecord* second_out = round % 2 ? alternative[i] : normal[i];
      ld_table_remove(ctx_, first_out, -1);
      // This is the one thread that changes these names, so its own look-up has an exact answer
      // even while readers move other entries of the bucket.
      EXPECT_EQ(ld_table_find(ctx_, turning_names[i].c_str(), nullptr, 0), second_out);
      ld_table_remove(ctx_, second_out, -1);
    }
  }
  done = true;
  // Joined before the last checks, which then see a table at rest: the steady names with their
  // records and the changing names gone.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kSteady; ++i) {
    EXPECT_EQ(ld_table_find(ctx_, steady_names[i].c_str(), nullptr, 0), steady[i]);
  }
  for (int i = 0; i < kTurning; ++i) {
    EXPECT_EQ(ld_table_find(ctx_, turning_names[i].c_str(), nullptr, 0), nullptr);
  }
}

}  // namespace
