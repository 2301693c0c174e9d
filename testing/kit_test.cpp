// Tests of the compiled-module kit: each kit module's records as cobmodule.h lays them out, the
// counters of its initialiser and terminator lists, the programs of KITPROG, the module that
// cannot be loaded for a missing dependency, the plain library, and a program of as many
// parameters as a kit program takes, called with all of them and with few.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobmodule.h"
#include "kit_runtime_fixture.h"
#include "modules/kitwide.h"

namespace {

std::string module_path(const std::string& name) {
  return std::string(ZK_KIT_DIR) + "/" + name + ".so";
}

// A failed load is reported here but null is still returned, since ASSERT cannot be used in a
// function that returns a value; callers assert the handle themselves. RTLD_NOW resolves function
// references during the load, so an unresolved one fails here and not at a later call. RTLD_LOCAL
// keeps the module's symbols out of the global scope, so they are looked up through the handle.
void* open_module(const std::string& name) {
  void* h = dlopen(module_path(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << name << ": " << dlerror();
  return h;
}

using Counter = int (*)();
using Program = int32_t (*)(int32_t*);

// A missing counter answers -1, which cannot be taken for a number of runs.
int runs(void* h, const char* counter) {
  auto f = reinterpret_cast<Counter>(dlsym(h, counter));
  EXPECT_NE(f, nullptr) << counter;
  return f ? f() : -1;
}

// names lists the entries in table order. The order matters: the first is expected with its kind
// byte already cleared, the later ones with ENTRYNAME_PROGRAM.
struct ModuleCase {
  const char* module;
  uint32_t format;
  const char* default_entry;  // null: none
  std::vector<std::string> names;
};

// gtest finds this overload through the parameter's type and shows the module name in place of the
// raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.module; }

class KitModuleTest : public testing::TestWithParam<ModuleCase> {};

TEST_P(KitModuleTest, DllInfoAsLaidOutWithListsThatCountTheirRuns) {
  const ModuleCase& c = GetParam();
  void* h = open_module(c.module);
  ASSERT_NE(h, nullptr);
  auto* info = static_cast<DllInfo*>(dlsym(h, "_zKdllinfo"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->flags, c.format);
  EXPECT_EQ(info->reserved1, 0u);
  EXPECT_EQ(info->module_name, nullptr);
  EXPECT_EQ(info->entry_list, nullptr);
  EXPECT_EQ(info->reserved2, 0u);
  ASSERT_NE(info->module_cell, nullptr);
  // The cell must exist but hold null: dlopen alone does not fill it.
  EXPECT_EQ(*info->module_cell, nullptr);

  ASSERT_NE(info->defaults, nullptr);
  const DllDefaults& d = *info->defaults;
  EXPECT_EQ(d.word0, 0);
  EXPECT_EQ(d.word1, -1);
  // The OR of the three words is 0 only when each of them is 0.
  EXPECT_EQ(d.word3 | d.word4 | d.word5, 0);
  if (c.default_entry) {
    ASSERT_NE(d.default_entry, nullptr);
    EXPECT_STREQ(d.default_entry, c.default_entry);
  } else {
    EXPECT_EQ(d.default_entry, nullptr);
  }

  // One counting procedure per list, then the end.
  ASSERT_NE(info->init_list, nullptr);
  ASSERT_NE(info->term_list, nullptr);
  ASSERT_NE(info->init_list[0], nullptr);
  ASSERT_NE(info->term_list[0], nullptr);
  EXPECT_EQ(info->init_list[1], nullptr);
  EXPECT_EQ(info->term_list[1], nullptr);
  // Zero here shows that loading runs neither list. It holds only if nothing earlier in the
  // process ran the lists and kept the module loaded.
  EXPECT_EQ(runs(h, "kit_init_runs"), 0);
  EXPECT_EQ(runs(h, "kit_term_runs"), 0);
  // The initialiser runs once and the terminator twice, so the final counts, 1 and 2, differ and a
  // swapped pair of lists or counters would show.
  info->init_list[0]();
  EXPECT_EQ(runs(h, "kit_init_runs"), 1);
  EXPECT_EQ(runs(h, "kit_term_runs"), 0);
  info->term_list[0]();
  info->term_list[0]();
  EXPECT_EQ(runs(h, "kit_init_runs"), 1);
  EXPECT_EQ(runs(h, "kit_term_runs"), 2);
  dlclose(h);
}

TEST_P(KitModuleTest, EntryNameTableBytesThenRequirementRecord) {
  const ModuleCase& c = GetParam();
  void* h = open_module(c.module);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<const unsigned char*>(dlsym(h, "_zKentrynames"));
  ASSERT_NE(p, nullptr);
  // The binding layer empties the table at load (its first byte becomes the end byte); the
  // records themselves stay as built.
  EXPECT_EQ(p[0], 0) << "emptied at load";
  // p steps over packed records of varying length. With no names the loop is skipped, and the byte
  // checked above is also the end byte.
  for (const std::string& name : c.names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(p[ENTRYNAME_KIND], name == c.names.front() ? 0 : ENTRYNAME_PROGRAM);
    uint64_t address = 0;
    // Builds the address from its least-significant-first bytes, starting at the highest, so the
    // record needs no alignment: bytes 10 20 followed by zeros give 0x2010.
    for (int i = 7; i >= 0; --i) address = address << 8 | p[ENTRYNAME_ADDRESS + i];
    void* entry = dlsym(h, name.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(entry));
    const char* text = reinterpret_cast<const char*>(p + ENTRYNAME_NAME);
    // The table holds the name with a leading underscore, while dlsym takes it without. "_KITPROG"
    // has 8 characters, so p then moves on by ENTRYNAME_NAME + 9, the 9 including the terminating
    // null.
    EXPECT_EQ(std::string(text), "_" + name);
    p += ENTRYNAME_NAME + std::strlen(text) + 1;
  }
  EXPECT_EQ(p[0], 0) << "end byte";
  const unsigned char requirement[8] = {0, 4, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p + 1, requirement, sizeof requirement), 0);
  dlclose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, KitModuleTest,
    testing::Values(ModuleCase{"KITPROG", 0x01000000, nullptr, {"KITPROG", "KITPRG2"}},
                    ModuleCase{"KITBADFMT", 0x01000001, nullptr, {"KITBADFMT"}},
                    ModuleCase{"KITDEFLT", 0x01000000, "", {}},
                    ModuleCase{"KITDEFNM", 0x01000000, "KITREAL", {"KITREAL"}},
                    ModuleCase{"KITLOWER", 0x01000000, nullptr, {"kitlower"}}),
    [](const testing::TestParamInfo<ModuleCase>& i) { return std::string(i.param.module); });

TEST(KitProgramsTest, KitprogCountsByReferenceAndKeepsWorkingStorage) {
  void* h = open_module("KITPROG");
  ASSERT_NE(h, nullptr);
  auto prog = reinterpret_cast<Program>(dlsym(h, "KITPROG"));
  auto prog2 = reinterpret_cast<Program>(dlsym(h, "KITPRG2"));
  ASSERT_TRUE(prog && prog2);
  EXPECT_EQ(dlsym(h, "kitprog"), nullptr) << "exported in upper case only";
  // The item goes from 5 to 7 over two calls, through the pointer, while the answers 1 and 2 come
  // from storage the module keeps between calls. The first answer is 1 only if KITPROG has not run
  // since it was loaded.
  int32_t n = 5;
  EXPECT_EQ(prog(&n), 1);
  EXPECT_EQ(prog(&n), 2);
  EXPECT_EQ(n, 7);
  int32_t v = 3;
  EXPECT_EQ(prog2(&v), 2);
  EXPECT_EQ(v, 6);
  dlclose(h);
}

TEST(KitProgramsTest, KitnodepExistsButItsDependencyIsFoundByNoSearch) {
  struct stat st{};
  // Shows that the file is there, so the failed load below cannot be put down to a wrong path.
  ASSERT_EQ(stat(module_path("KITNODEP").c_str(), &st), 0);
  EXPECT_EQ(dlopen(module_path("KITNODEP").c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
  // dlerror must be read before any further dl call, which could replace or clear the message.
  EXPECT_NE(std::string(dlerror()).find("libkitdep.so"), std::string::npos);
  // With the dependency already in the process the module loads: nothing else is wrong with it.
  void* dep = dlopen(ZK_KITDEP_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dep, nullptr) << dlerror();
  void* h = open_module("KITNODEP");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(dlsym(h, "_zKdllinfo"), nullptr);
  auto prog = reinterpret_cast<Program>(dlsym(h, "KITNODEP"));
  ASSERT_NE(prog, nullptr);
  int32_t v = 0;
  EXPECT_EQ(prog(&v), 45);
  dlclose(h);
  dlclose(dep);
}

TEST(KitProgramsTest, PlainLibraryExportsItsEntryAndNoRecords) {
  void* h = open_module("KITPLAIN");
  ASSERT_NE(h, nullptr);
  // dlsym on a handle also searches the library's dependencies, so null means that none of them
  // supplies the record either.
  EXPECT_EQ(dlsym(h, "_zKdllinfo"), nullptr);
  EXPECT_EQ(dlsym(h, "_zKentrynames"), nullptr);
  auto prog = reinterpret_cast<Program>(dlsym(h, "KITPLAIN"));
  ASSERT_NE(prog, nullptr);
  int32_t v = 1;
  EXPECT_EQ(prog(&v), 44);
  EXPECT_EQ(v, 2);
  dlclose(h);
}

// --- Programs of many parameters --------------------------------------------------------------

struct WideCase {
  const char* name;
  bool from_program;  // KITWIDEC calls KITWIDE, else the test calls it with the count
  int32_t passed;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class KitWideTest : public KitRunTimeTest, public testing::WithParamInterface<WideCase> {
 protected:
  // RTLD_NOLOAD gives a handle only if KITWIDE is already in the process, so a fresh copy with an
  // unused record is never loaded by mistake. The dlclose gives back just the reference taken
  // here; whoever loaded the module still holds it, which keeps the returned pointer valid.
  static KitWideSeen* seen() {
    void* h = dlopen(module_path("KITWIDE").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto get = reinterpret_cast<KitWideSeen* (*)()>(dlsym(h, "kit_wide_seen"));
    dlclose(h);
    return get ? get() : nullptr;
  }
};

TEST_P(KitWideTest, SeesThePassedItemsTheOthersNullAndX91CountsThem) {
  const WideCase& c = GetParam();
  KitWidePlan plan{};
  plan.passed = c.passed;
  int32_t rc;
  if (c.from_program) {
    // KITWIDEC gets one argument, the plan, and takes from it how many items to pass on.
    void* argv[] = {&plan};
    rc = CBL_CALL("KITWIDEC", 0, 1, nullptr, argv);
  } else {
    void* argv[kKitWideItems];
    // Every pointer is filled in even when only 3 are passed, so the nulls expected below must
    // come from the count and not from the array.
    for (int i = 0; i < kKitWideItems; ++i) argv[i] = plan.items[i];
    rc = CBL_CALL("KITWIDE", 0x80000000u, c.passed, nullptr, argv);  // the count to the program
  }
  EXPECT_EQ(rc, kKitWideAnswer);
  KitWideSeen* s = seen();
  ASSERT_NE(s, nullptr);
  // The record has to start out cleared for this to be 1. The reset at the end of the test sees to
  // that when the module stays loaded between cases.
  EXPECT_EQ(s->runs, 1);
  EXPECT_EQ(s->x91_result, 0);
  EXPECT_EQ(s->x91_count, c.passed);
  for (int i = 0; i < kKitWideItems; ++i) {
    // With 3 passed, indexes 0 to 2 must hold the very addresses of the plan's items, and index 3
    // onwards null.
    EXPECT_EQ(s->linkage[i], i < c.passed ? static_cast<void*>(plan.items[i]) : nullptr) << i;
  }
  *s = KitWideSeen{};
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KitWideTest,
    testing::Values(WideCase{"ProgramPassesTwenty", true, 20},
                    WideCase{"ProgramPassesThree", true, 3},
                    WideCase{"CallerPassesTwenty", false, 20},
                    WideCase{"CallerPassesThree", false, 3}),
    [](const testing::TestParamInfo<WideCase>& i) { return std::string(i.param.name); });

}  // namespace
