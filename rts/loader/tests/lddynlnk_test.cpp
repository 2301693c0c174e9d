// Tests of native modules with modules built by the compiled-module kit: loading a module named
// after a program, the check of its module information record, its initialiser and terminator
// lists, its default entry, names in other cases, the exports of loaded modules, that only a
// module's own symbols count, and the error naming a symbol that cannot be bound.
//
// Each case copies the kit modules it needs into a temporary directory and names them there.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cobkrnm.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xecall.h"

namespace fs = std::filesystem;

namespace {

using Program = int32_t (*)(int32_t*);

class NativeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zk-native-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    if (_zKinit != 0) cobtidy();
    fs::remove_all(dir_);
  }

  // Copies a kit module into the test directory and answers its path there.
  std::string place(const char* module) {
    fs::path to = dir_ / (std::string(module) + ".so");
    fs::copy_file(fs::path(ZK_KIT_DIR) / (std::string(module) + ".so"), to,
                  fs::copy_options::overwrite_existing);
    return to.string();
  }
  std::string name(const char* program) { return (dir_ / program).string(); }

  EntryRecord* find(const std::string& program, LoadStatus* status) {
    return ld_search(nullptr, program.c_str(), kEntryProgram, status);
  }

  // A list counter of the module at path, when it is loaded.
  static int runs(const std::string& path, const char* counter) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    auto f = reinterpret_cast<int (*)()>(dlsym(h, counter));
    int n = f ? f() : -2;
    dlclose(h);
    return n;
  }
  static bool loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

  fs::path dir_;
};

TEST_F(NativeTest, AModuleIsLoadedOnceAndItsInitialisersRunOnce) {
  std::string path = place("KITPROG");
  LoadStatus status{};
  EntryRecord* e = find(name("KITPROG"), &status);
  ASSERT_NE(e, nullptr) << status.status << " " << status.rts_error;
  int32_t n = 0;
  EXPECT_EQ(reinterpret_cast<Program>(e->address)(&n), 1);
  EXPECT_EQ(reinterpret_cast<Program>(e->address)(&n), 2) << "working storage is kept";
  EXPECT_EQ(n, 2);

  // The module's second program comes from the module already loaded.
  LoadStatus second{};
  EntryRecord* p2 = find("KITPRG2", &second);
  ASSERT_NE(p2, nullptr);
  int32_t v = 5;
  EXPECT_EQ(reinterpret_cast<Program>(p2->address)(&v), 2);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(find("kitprog", &second), e) << "the same entry, whatever the case";
  EXPECT_EQ(runs(path, "kit_init_runs"), 1);
  EXPECT_EQ(runs(path, "kit_term_runs"), 0);
}

TEST_F(NativeTest, TheTerminatorsRunOnceWhenTheModuleGoes) {
  std::string path = place("KITPROG");
  LoadStatus status{};
  ASSERT_NE(find(name("KITPROG"), &status), nullptr);
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto term_runs = reinterpret_cast<int (*)()>(dlsym(h, "kit_term_runs"));
  EXPECT_EQ(_zKdllterm(h, 0), 0);
  EXPECT_EQ(term_runs(), 1);
  EXPECT_EQ(ld_dll_is_registered(h), 0);
  EXPECT_EQ(_zKdllterm(h, 0), 0);
  EXPECT_EQ(term_runs(), 1) << "once";
  dlclose(h);
}

TEST_F(NativeTest, ABadFormatWordIsError211AndTheModuleIsUnloaded) {
  std::string path = place("KITBADFMT");
  LoadStatus status{};
  EXPECT_EQ(find(name("KITBADFMT"), &status), nullptr);
  EXPECT_EQ(status.rts_error, 211);
  EXPECT_FALSE(loaded(path));
  EXPECT_EXIT(xe_call_by_name(nullptr, name("KITBADFMT").c_str(), 0, nullptr),
              testing::ExitedWithCode(32), "error code: 211,");
}

// A name of a program that another module's entry already holds cannot be entered for it: the
// error names the symbol, whether the program's names are bound at its first entry or attached to
// its entry.
TEST_F(NativeTest, ANameTakenByAnotherModuleIsAnErrorNamingTheSymbol) {
  place("KITPROG");
  place("KITDUP");
  struct Case {
    const char* what;
    bool attach;
    const char* text;
  };
  for (const Case& c : {Case{"bound at the first entry", false, "\\(binding symbol 'KITPROG'\\)"},
                        Case{"attached to the entry", true, "\\(attaching symbol 'KITPROG'\\)"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          LoadStatus status{};
          find(name("KITPROG"), &status);
          EntryRecord* dup = find(name("KITDUP"), &status);
          if (!dup) std::exit(3);
          if (c.attach) {
            dup->ops->attach_names(rt_thread_context(), dup, "KITDUP\0KITPROG\0");
          } else {
            xe_call_by_name(nullptr, name("KITDUP").c_str(), 0, nullptr);
          }
          std::exit(0);
        },
        testing::ExitedWithCode(32), c.text);
  }
}

TEST_F(NativeTest, AMissingDependencyIsError174) {
  place("KITNODEP");
  LoadStatus status{};
  EXPECT_EQ(find(name("KITNODEP"), &status), nullptr);
  EXPECT_EQ(status.status, kLoadError);
  EXPECT_EQ(status.rts_error, 174);
}

TEST_F(NativeTest, DefaultEntries) {
  place("KITDEFLT");
  place("KITDEFNM");
  LoadStatus status{};
  EntryRecord* empty = find(name("KITDEFLT"), &status);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->address, reinterpret_cast<void*>(_zKdonothing));
  EntryRecord* named = find(name("KITDEFNM"), &status);
  ASSERT_NE(named, nullptr);
  int32_t v = 0;
  EXPECT_EQ(reinterpret_cast<Program>(named->address)(&v), 42) << "the module's default entry";
}

TEST_F(NativeTest, ANameExportedInLowerCaseIsFound) {
  place("KITLOWER");
  LoadStatus status{};
  EntryRecord* e = find(name("KITLOWER"), &status);
  ASSERT_NE(e, nullptr);
  int32_t v = 0;
  EXPECT_EQ(reinterpret_cast<Program>(e->address)(&v), 43);
}

TEST_F(NativeTest, APlainLibraryServesItsExports) {
  place("KITPLAIN");
  LoadStatus status{};
  EntryRecord* e = find(name("KITPLAIN"), &status);
  ASSERT_NE(e, nullptr);
  int32_t v = 0;
  EXPECT_EQ(reinterpret_cast<Program>(e->address)(&v), 44);
}

TEST_F(NativeTest, ANameOnlyTheCLibraryHasIsNotFound) {
  LoadStatus status{};
  EXPECT_EQ(find("puts", &status), nullptr);
  EXPECT_EQ(status.rts_error, 173);
  EXPECT_EQ(ow_dll_symbol(dlopen(nullptr, RTLD_NOW), "puts"), nullptr)
      << "a symbol of a module's dependency does not count";
}

// Modules found through the program directories: COBPATH here, with the name in any case.
TEST_F(NativeTest, ModulesAreFoundAlongTheProgramDirectoriesInAnyCase) {
  place("KITPROG");
  setenv("COBPATH", dir_.c_str(), 1);
  LoadStatus status{};
  EntryRecord* e = find("kitprog", &status);
  ASSERT_NE(e, nullptr) << status.rts_error;
  int32_t n = 0;
  EXPECT_EQ(reinterpret_cast<Program>(e->address)(&n), 1);
  void* args[] = {&n};
  EXPECT_EQ(xe_call_by_name(nullptr, "KITPRG2", 1, args), 1);
  EXPECT_EQ(n, 2);
}

// The program directories in each search order, with copies of one module in the places the
// orders name: the copy found is told by the file name the search reports.
struct OrderCase {
  int order;
  const char* first;  // where the copy found lies: "path", "caller", "cwd", "exe", "dir"
};

class SearchOrder : public NativeTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(SearchOrder, FindsTheCopyItsOrderPutsFirst) {
  const OrderCase c = GetParam();
  fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  auto copy_to = [&](const fs::path& d) {
    fs::create_directories(d);
    fs::copy_file(fs::path(ZK_KIT_DIR) / "KITPROG.so", d / "KITPROG.so",
                  fs::copy_options::overwrite_existing);
  };
  fs::path path_dir = dir_ / "path", caller_dir = dir_ / "caller", cwd_dir = dir_ / "cwd",
           cobdir = dir_ / "dir";
  for (const fs::path& d : {path_dir, caller_dir, cwd_dir, cobdir}) copy_to(d);
  // Beside the executable only for the order that looks there first.
  fs::path beside = exe_dir / "KITPROG.so";
  bool use_exe = std::string(c.first) == "exe";
  if (use_exe) copy_to(exe_dir);
  if (use_exe) {
    unsetenv("COBPATH");
  } else {
    setenv("COBPATH", path_dir.c_str(), 1);
  }
  setenv("COBDIR", cobdir.c_str(), 1);
  rt_config_block.program_search_order = c.order;
  fs::path old_cwd = fs::current_path();
  fs::current_path(cwd_dir);

  // The calling program, whose record says where it was loaded from.
  std::string caller_path = caller_dir.string();
  std::string names = std::string("CALLER") + std::string(2, '\0');
  ProgramHeader header{};
  header.names = names.c_str();
  ProgramRecord record{};
  record.directory = caller_path.c_str();
  header.record = &record;
  ProgramFrame frame{};
  frame.header = &header;
  frame.record = &record;
  xe_call_state(rt_thread_context())->chain_head = &frame;

  LoadStatus status{};
  EntryRecord* e = find("KITPROG", &status);
  xe_call_state(rt_thread_context())->chain_head = nullptr;
  fs::current_path(old_cwd);
  ASSERT_NE(e, nullptr);
  std::string found = fs::path(status.name).parent_path().string();
  fs::path expected = use_exe ? exe_dir : dir_ / c.first;
  EXPECT_EQ(fs::canonical(found), fs::canonical(expected)) << "order " << c.order;
  if (use_exe) {
    ASSERT_NE(std::getenv("COBPATH"), nullptr);
    EXPECT_STREQ(std::getenv("COBPATH"), ".") << "an unset COBPATH reads \".\" afterwards";
    cobtidy();
    fs::remove(beside);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, SearchOrder,
                         testing::Values(OrderCase{1, "path"}, OrderCase{2, "caller"},
                                         OrderCase{3, "cwd"}, OrderCase{4, "exe"}),
                         [](const testing::TestParamInfo<OrderCase>& i) {
                           return "Order" + std::to_string(i.param.order);
                         });

TEST(NativeRecords, FormatWords) {
  struct Case {
    uint32_t flags;
    int expected;
  } cases[] = {
      {0x01000000, 0},   {0x01FFFFFE, 0},   {0x01000001, 211},
      {0x00FFFFFE, 211}, {0x02000000, 211}, {0x01080000, 0},
  };
  for (const Case& c : cases) {
    DllInfo info{};
    info.flags = c.flags;
    EXPECT_EQ(ld_dllinfo_check(&info), c.expected) << std::hex << c.flags;
  }
}

}  // namespace
