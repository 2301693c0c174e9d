// Tests of the static entry-name tables: registration of tables built in memory as a compiled
// module lays them out (the names' table form, program entries and other exports, a second
// registration, clashes), the tidy hook, the static-entry operations with program headers and
// records made here, the inconsistencies that are internal errors, and the registration lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldobj.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"

namespace {

using Program = int32_t (*)(int32_t*);

// The entry functions return different values and the first two add different amounts, so a call
// through an entry's address shows which function ran.
int32_t sta_prog(int32_t* n) {
  *n += 1;
  return 11;
}
int32_t sta_prg2(int32_t* n) {
  *n += 2;
  return 12;
}
int32_t sta_other(int32_t*) { return 13; }
// Distinct addresses for entries that are never called.
const char g_marks[16] = {};

// The two values differ only in 0x10000 against 0x20000, program entry against other export. The
// tests OR in kEntryInTable, since a registered entry carries that flag as well.
constexpr uint32_t kProgramFlags = 0x40010211;
constexpr uint32_t kExportFlags = 0x40020211;

// An entry-name table: records of [kind][8-byte little-endian address][name NUL], the end byte
// and the requirement record.
class Table {
 public:
  // The kind decides what registration makes: the default 0x20 gives a program entry, while the
  // tests pass 'D' for another export.
  Table& add(const std::string& name, const void* address, uint8_t kind = 0x20) {
    bytes_.push_back(kind);
    auto a = reinterpret_cast<uintptr_t>(address);
    // Low byte first and always eight bytes: an address of 0x1234 is stored as 34 12 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<unsigned char>(a >> (8 * i)));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
    return *this;
  }
  // Ends the table; the bytes do not move after this.
  unsigned char* finish() {
    bytes_.push_back(0);
    bytes_.insert(bytes_.end(), {0, 4, 5, 0, 0, 0, 0, 0});
    // Registration writes into the table itself, so this copy keeps the bytes as they were before
    // it for comparison.
    built_ = bytes_;
    return bytes_.data();
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  const std::vector<unsigned char>& as_built() const { return built_; }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<unsigned char> built_;
};

// A program header and record as the program records make them, for a name list given with its
// NUL separators ("A\0B\0", the ending empty name is added).
struct TestProgram {
  // Owns the characters that header.names and record.base_name point to, and header and record
  // also point at each other. A copied or moved object would still point into the old one, so each
  // is built in place and must outlive its use.
  std::string names;
  ProgramHeader header{};
  ProgramRecord record{};
  // A list with inner NULs has to come as a std::string with an explicit length, because a bare
  // literal would stop at the first NUL. "STAPROG\0STAPRG2" is 7 + 1 + 7 = 15. The NUL added here
  // ends the last name, and the string's own terminator then serves as the empty name.
  explicit TestProgram(std::string list, const char* directory = "")
      : names(std::move(list) + std::string(1, '\0')) {
    header.names = names.data();
    header.record = &record;
    record.header = &header;
    // The base name is the start of the list, so it reads as the first name only, in the case the
    // program wrote it.
    record.base_name = header.names;
    record.directory = directory;
    record.extension = "";
  }
};

std::string name_of(const EntryRecord* e) { return std::string(e->name, e->name_length); }

class StaticTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    saved_fold_ = rt_config_block.letter_switches['M' - 'A'];
    saved_case_ = rt_config_block.case_sensitivity;
    // With both settings off, names are matched in upper case, which most tests count on. The
    // settings are global, so the old values are saved above and put back in TearDown.
    rt_config_block.letter_switches['M' - 'A'] = 0;
    rt_config_block.case_sensitivity = 0;
  }
  void TearDown() override {
    // The entry table outlives the fixture. Entries left in it would clash with the same names
    // registered by the next test.
    ld_obj_tidy(ctx_);
    rt_config_block.letter_switches['M' - 'A'] = saved_fold_;
    rt_config_block.case_sensitivity = saved_case_;
  }

  // Registers STAPROG, STAPRG2 and STAOTHER; answers the table.
  unsigned char* register_three() {
    // The table is built in a member, so its bytes last until after the tidy in TearDown. Call
    // this once per test: a second call would append records behind the end byte of the finished
    // table.
    unsigned char* table =
        three_.add("_STAPROG", reinterpret_cast<void*>(sta_prog))
            .add("_STAPRG2", reinterpret_cast<void*>(sta_prg2))
            .add("_STAOTHER", reinterpret_cast<void*>(sta_other))
            .finish();
    zK_ld_load_ldnames(table);
    return table;
  }

  // By default only program entries are found; other exports need kEntryExport in the flags.
  EntryRecord* find(const char* name, uint32_t flags = kEntryProgram) {
    return ld_table_find(ctx_, name, nullptr, flags);
  }
  // A missing entry is recorded as a failure but null is still returned, because ASSERT cannot be
  // used in a function that returns a value.
  EntryRecord* must_find(const char* name) {
    EntryRecord* e = find(name);
    EXPECT_NE(e, nullptr) << name;
    return e;
  }
  ProgramRecord* program_of(EntryRecord* e) { return e->ops->program_record(ctx_, e); }
  // STAPROG serves only to reach the operations, so it must be registered first, even when the
  // program does not name it. The result is the entry of a listed name, or an anchor when no
  // listed name has a static entry.
  EntryRecord* program_entry(TestProgram& p) {
    return must_find("STAPROG")->ops->program_entry(ctx_, nullptr, &p.header);
  }
  std::vector<std::string> steps(EntryRecord* e) {
    std::vector<std::string> out;
    // step_names works as a cursor: null asks for the first name, each name returned is passed
    // back for the next, and null ends the walk.
    for (void* c = e->ops->step_names(ctx_, e, nullptr); c; c = e->ops->step_names(ctx_, e, c)) {
      out.emplace_back(static_cast<const char*>(c));
    }
    return out;
  }

  ThreadContext* ctx_ = nullptr;
  Table three_;
  uint8_t saved_fold_ = 0;
  uint8_t saved_case_ = 0;
};

TEST_F(StaticTableTest, RegisteredProgramsAreCallableEntriesFoundByNameAndSearch) {
  register_three();
  std::vector<unsigned char> expected = three_.as_built();
  // The first byte is the kind of the first record, 0x20 here. Registration sets it to 0, and that
  // marks the whole table as done.
  expected[0] = 0;
  EXPECT_EQ(three_.bytes(), expected) << "only the first byte changes: registered";

  EntryRecord* e = find("staprog");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->address, reinterpret_cast<void*>(sta_prog));
  EXPECT_EQ(e->flags, kProgramFlags | kEntryInTable);
  EXPECT_EQ(e->owner, 0);
  EXPECT_STREQ(e->qualifier, "");
  // Registration alone binds no program; that happens in program_entry or attach_names.
  EXPECT_EQ(program_of(e), nullptr);

  LoadStatus status{};
  EntryRecord* found = ld_search(ctx_, "STAPRG2", kEntryProgram, &status);
  ASSERT_NE(found, nullptr);
  int32_t n = 1;
  EXPECT_EQ(reinterpret_cast<Program>(found->address)(&n), 12);
  // sta_prg2 adds 2 to the 1 passed in, which proves that the search by name led to the right
  // function.
  EXPECT_EQ(n, 3);
}

struct NameCase {
  const char* record_name;
  bool case_sensitive;
  bool fold;
  const char* table_name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.record_name << (c.case_sensitive ? " case-sensitive" : "") << (c.fold ? " folded" : "");
}

class StaticNameTest : public StaticTableTest, public testing::WithParamInterface<NameCase> {};

TEST_P(StaticNameTest, RecordNameTakesTableForm) {
  const NameCase& c = GetParam();
  rt_config_block.case_sensitivity = c.case_sensitive;
  rt_config_block.letter_switches['M' - 'A'] = c.fold;
  Table t;
  zK_ld_load_ldnames(t.add(c.record_name, &g_marks[1]).finish());
  // The lookup goes by address because the name is the thing under test, and a wrong form would
  // make a lookup by name fail without showing what was stored.
  EntryRecord* e = ld_table_find_by_address(&g_marks[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(name_of(e), c.table_name);
}

// One leading underscore is dropped if present, so "__STAPROG" keeps its second. A final "@" with
// digits goes too, but an earlier one stays: "_STA@X@4" becomes "STA@X". Letters turn to upper
// case unless names are case-sensitive. With the fold on, a leading digit becomes a letter and a
// hyphen becomes 0: "1-prog" gives "A0PROG".
INSTANTIATE_TEST_SUITE_P(Names, StaticNameTest,
                         testing::Values(NameCase{"_STAPROG", false, false, "STAPROG"},
                                         NameCase{"STAPROG", false, false, "STAPROG"},
                                         NameCase{"__STAPROG", false, false, "_STAPROG"},
                                         NameCase{"_STAPROG@12", false, false, "STAPROG"},
                                         NameCase{"_STA@X@4", false, false, "STA@X"},
                                         NameCase{"_staprog", false, false, "STAPROG"},
                                         NameCase{"_staprog", true, false, "staprog"},
                                         NameCase{"_1-prog", false, true, "A0PROG"}));

TEST_F(StaticTableTest, SecondRegistrationAndClashesKeepTheEntriesAlreadyThere) {
  // An entry that does not come from a static table. The entry table keeps a pointer to this local
  // record, so it must be removed before the test returns.
  EntryRecord own{};
  own.name = "STACLASH";
  own.name_length = 8;
  own.qualifier = "";
  own.flags = kEntryProgram;
  own.address = &own;
  ASSERT_EQ(ld_table_insert(ctx_, &own, -1, nullptr), 1);

  unsigned char* table = register_three();
  EntryRecord* before = must_find("STAPROG");
  zK_ld_load_ldnames(table);
  EXPECT_EQ(find("STAPROG"), before) << "the registered table is left alone";

  // The first two names are taken, one by the record above and one by a static entry. The new name
  // comes last, so it is found only if the loop survives both clashes.
  Table clash;
  zK_ld_load_ldnames(clash.add("_STACLASH", &g_marks[2]).add("_STAPROG", &g_marks[3])
                         .add("_STANEW", &g_marks[4]).finish());
  EXPECT_EQ(find("STACLASH"), &own);
  EXPECT_EQ(find("STAPROG"), before);
  EXPECT_EQ(must_find("STANEW")->address, &g_marks[4]) << "registration goes on after a clash";

  ld_obj_tidy(ctx_);
  EXPECT_EQ(find("STACLASH"), &own) << "tidy removes static entries only";
  ld_table_remove(ctx_, &own, -1);
}

TEST_F(StaticTableTest, RecordOfAnotherKindIsAnExportOwnedByMinusOne) {
  Table t;
  zK_ld_load_ldnames(t.add("_STADATA", &g_marks[5], 'D').finish());
  EXPECT_EQ(find("STADATA"), nullptr) << "not a program entry";
  EntryRecord* e = find("STADATA", kEntryExport);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, kExportFlags | kEntryInTable);
  EXPECT_EQ(e->owner, -1);
}

TEST_F(StaticTableTest, TidyRemovesEveryStaticEntryAndRegistrationWorksAfterIt) {
  register_three();
  Table second;
  zK_ld_load_ldnames(second.add("_STADATA", &g_marks[6], 'D').finish());
  ld_obj_tidy(ctx_);
  for (const char* name : {"STAPROG", "STAPRG2", "STAOTHER"}) {
    EXPECT_EQ(find(name), nullptr) << name;
  }
  // Flags of 0 ask for neither a program nor an export, so the export from the second table cannot
  // hide behind the default filter.
  EXPECT_EQ(find("STADATA", 0), nullptr);

  Table again;
  zK_ld_load_ldnames(again.add("_STAPROG", &g_marks[7]).finish());
  // The new address differs from sta_prog, so a leftover of the first registration would be
  // noticed.
  EXPECT_EQ(must_find("STAPROG")->address, &g_marks[7]);
}

TEST_F(StaticTableTest, ResolveSkipsTheEntryBySettingTheExclusion) {
  register_three();
  EntryRecord* e = must_find("STAPROG");
  LoadStatus status{};
  status.request = kLoadRequestFindOnly;
  EXPECT_EQ(e->ops->resolve(ctx_, e, nullptr, &status), nullptr);
  // The exclusion bit is added to the request and the caller's own bit stays. The address of the
  // skipped entry is handed back in the exclusion field.
  EXPECT_EQ(status.request, kLoadRequestFindOnly | kLoadRequestExclude);
  EXPECT_EQ(status.exclusion, reinterpret_cast<void*>(sta_prog));
}

TEST_F(StaticTableTest, ProgramEntryBindsTheStaticEntriesOfItsNames) {
  register_three();
  // The first name is in lower case on purpose: it still binds STAPROG, yet the steps and the file
  // name below show it as written here.
  TestProgram p(std::string("staprog\0STAPRG2", 15), "/opt/app");
  EntryRecord* main = program_entry(p);
  EXPECT_EQ(main, find("STAPROG"));
  EntryRecord* second = must_find("STAPRG2");
  // Not in the program's list, so it stays unbound and shows what the operations answer without a
  // program.
  EntryRecord* other = must_find("STAOTHER");
  EXPECT_EQ(program_of(main), &p.record);
  EXPECT_EQ(program_of(second), &p.record);
  EXPECT_EQ(program_of(other), nullptr);
  EXPECT_EQ(program_entry(p), main) << "found again";

  EXPECT_EQ(steps(second), (std::vector<std::string>{"staprog", "STAPRG2"}));
  EXPECT_EQ(steps(other), std::vector<std::string>{"STAOTHER"}) << "an unbound entry: its own name";

  char buffer[kLoadNameSize];
  EXPECT_EQ(second->ops->file_name(second, buffer), buffer);
  EXPECT_STREQ(buffer, "/opt/app/staprog");
  // Without a buffer, file_name allocates the result and the caller must release it with mm_free.
  char* made = main->ops->file_name(main, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made, "/opt/app/staprog");
  mm_free(made, nullptr, 0);
  // An unbound entry has no file name, so null comes back even though a buffer is given.
  EXPECT_EQ(other->ops->file_name(other, buffer), nullptr);
}

TEST_F(StaticTableTest, CancelUnbindsOnlyThatProgramsEntries) {
  register_three();
  TestProgram p(std::string("STAPROG\0STAPRG2", 15));
  TestProgram q("STAOTHER");
  program_entry(p);
  program_entry(q);
  EntryRecord* second = must_find("STAPRG2");
  // Cancelling through one entry unbinds each entry of the same program, here STAPROG too, while
  // the entry bound to q keeps its program.
  EXPECT_EQ(second->ops->cancel(ctx_, second, 0), 0);
  EXPECT_EQ(program_of(must_find("STAPROG")), nullptr);
  EXPECT_EQ(program_of(second), nullptr);
  EXPECT_EQ(program_of(must_find("STAOTHER")), &q.record);
  EXPECT_NE(find("STAPROG"), nullptr) << "the entries stay callable";

  TestProgram again("STAPROG");
  program_entry(again);
  EXPECT_EQ(program_of(must_find("STAPROG")), &again.record) << "bound anew after the cancel";
}

// A data context's destroy cancels the program's data of that context only: the bindings stay.
TEST_F(StaticTableTest, ADataContextsCancelKeepsTheBindings) {
  register_three();
  TestProgram p(std::string("STAPROG\0STAPRG2", 15));
  p.header.state = kHdrCancelled;  // no data in the context to cancel
  program_entry(p);
  EntryRecord* second = must_find("STAPRG2");
  // The same call with 0 instead of kCancelKeepArrays removes the bindings, as the test before
  // this one shows.
  EXPECT_EQ(second->ops->cancel(ctx_, second, kCancelKeepArrays), 0);
  EXPECT_EQ(program_of(second), &p.record);
  EXPECT_EQ(program_of(must_find("STAPROG")), &p.record);
}

TEST_F(StaticTableTest, ProgramWithoutStaticNamesGetsAnAnchorMadeOnce) {
  register_three();
  TestProgram p("nostatic");
  // No listed name has a static entry, so an entry without an address is made to carry the
  // program. It is kept out of the entry table, hence the failed lookup by name below.
  EntryRecord* anchor = program_entry(p);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(name_of(anchor), "NOSTATIC");
  EXPECT_EQ(anchor->flags, 0x10211u) << "not in the entry table";
  EXPECT_EQ(anchor->address, nullptr);
  EXPECT_EQ(find("NOSTATIC"), nullptr);
  EXPECT_EQ(program_of(anchor), &p.record);
  EXPECT_EQ(program_entry(p), anchor);

  anchor->ops->cancel(ctx_, anchor, 0);
  // The anchor is found again by its name, so a different header with the same name gets the same
  // record, now bound to the new program.
  TestProgram later("NOSTATIC");
  EXPECT_EQ(program_entry(later), anchor);
  EXPECT_EQ(program_of(anchor), &later.record);
}

TEST_F(StaticTableTest, AttachBindsTheListedNamesToTheEntrysProgram) {
  register_three();
  TestProgram p("STAPROG");
  EntryRecord* main = program_entry(p);
  EntryRecord* second = must_find("STAPRG2");
  EXPECT_EQ(program_of(second), nullptr);
  // The literal's own terminator supplies the empty name that ends the list. UNKNOWN has no entry
  // and is passed over without an error. The list must include the name of the entry it is
  // attached through.
  const char list[] = "STAPROG\0staprg2\0UNKNOWN\0";
  EXPECT_EQ(main->ops->attach_names(ctx_, main, list), 0);
  EXPECT_EQ(program_of(second), &p.record);
  EXPECT_EQ(program_of(must_find("STAOTHER")), nullptr);
}

TEST_F(StaticTableTest, InconsistentListsAreInternalErrors) {
  register_three();
  TestProgram p("STAPROG");
  TestProgram q("STAPRG2");
  // STAOTHER is free, but STAPRG2 gets bound to q first in the last case, so the conflict appears
  // at the second name. The length is 8 + 1 + 7 = 16.
  TestProgram both(std::string("STAOTHER\0STAPRG2", 16));
  auto attach = [this](const char* list) {
    EntryRecord* e = must_find("STAPROG");
    e->ops->attach_names(ctx_, e, list);
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    // The line number expected in the error report. It tells which check fired, so a case cannot
    // pass on a different internal error; two cases share one check.
    const char* line;
  };
  const Case cases[] = {
      {"attach to an entry without program", [&] { attach("STAPROG\0"); }, "388"},
      {"attach a name of another program",
       [&] {
         program_entry(p);
         program_entry(q);
         attach("STAPROG\0STAPRG2\0");
       },
       "407"},
      {"attach a list without the entry",
       [&] {
         program_entry(p);
         attach("STAOTHER\0");
       },
       "414"},
      {"bind a name of another program",
       [&] {
         program_entry(q);
         program_entry(both);
       },
       "407"},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, so its bindings never reach the next case. The report
    // spans several lines and a dot need not match a newline, hence the (.|\n)* in the pattern.
    EXPECT_EXIT(c.act(), testing::ExitedWithCode(32),
                std::string("error code: 200,(.|\n)*ldobj.c:5.0.0, line ") + c.line)
        << c.what;
  }
}

TEST_F(StaticTableTest, NoMemoryIs105) {
  register_three();
  // This name has no static entry, so program_entry has to allocate an anchor and runs into the
  // limit.
  TestProgram anchored("NOSTATIC");
  // With the heap full the report may be the short one.
  const char* const report = "(error code: |process error )105";
  EXPECT_EXIT(
      {
        mm_set_limit(1);
        program_entry(anchored);
      },
      testing::ExitedWithCode(32), report);
  // The limit is set inside the child process, so the parent's heap is not affected. Here the new
  // entry for STAMORE is what cannot be allocated.
  EXPECT_EXIT(
      {
        mm_set_limit(1);
        Table t;
        zK_ld_load_ldnames(t.add("_STAMORE", &g_marks[8]).finish());
      },
      testing::ExitedWithCode(32), report);
}

TEST(StaticTableLockTest, RegistrationLockIsOneRecursiveSectionThatKeepsOthersOut) {
  ASSERT_EQ(cobinit(), 0);
  zK_ld_load_ldnames_lock();
  // The second lock by the same thread would hang if the section were not recursive. After the
  // single unlock below, it is still held once.
  zK_ld_load_ldnames_lock();
  zK_ld_load_ldnames_unlock();
  // Lets this thread wait until the other one is really parked on the lock. Without it, the check
  // of entered could pass merely because the other thread had not started.
  OwThreadMarks marks;
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ow_thread_marks = &marks;
    zK_ld_load_ldnames_lock();
    entered = true;
    zK_ld_load_ldnames_unlock();
    // The marks are a local of the test, so the pointer is cleared before the thread ends.
    ow_thread_marks = nullptr;
  });
  while (marks.parked.load() != kParkedAcquiring) std::this_thread::yield();
  EXPECT_FALSE(entered.load()) << "still held once";
  // Balances the remaining lock. It must come before the join, since the other thread cannot
  // finish until the section is free.
  zK_ld_load_ldnames_unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
