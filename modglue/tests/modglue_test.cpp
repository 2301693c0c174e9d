// Tests of the binding layer that every compiled module links: the module's records after load,
// the registration with the run-time loader at the first entry of its programs, the locating of
// the run-time library (already loaded, through the registry, never from the current directory),
// the binding of entries through stubs (run-time library, object library, tolerated misses,
// failures and their message), and the module's unload.
//
// The test program links nothing of the run time. Each case loads what it needs by path: fake
// run-time libraries (fake_rts.cpp), the test modules MGTESTA and MGFLAGS, the object-library
// stand-in libkobjm.so, the real libcobkrnm.so. A library loaded by path is found by the layer's
// by-name probe through its SONAME. Every case runs as its own process, with ZK_REGISTRY_DIR
// pointing at an empty registry of its own and a scratch current directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cobmodule.h"
#include "modglue/modglue.h"
#include "modglue/tests/mgtest.h"

namespace {

namespace fs = std::filesystem;

// ---- The libraries and modules ---------------------------------------------------------------

enum class Fake { kGood, kOld, kNoFindp, kCod, kCodOld };

std::string fake_dir(Fake f) {
  static const char* const dirs[] = {"good", "old", "nofindp", "cod", "codold"};
  return std::string(MG_FAKE_DIR) + "/" + dirs[static_cast<int>(f)];
}

std::string fake_path(Fake f) {
  bool cod = f == Fake::kCod || f == Fake::kCodOld;
  return fake_dir(f) + (cod ? "/libcodkrnm.so" : "/libcobkrnm.so");
}

void* open_path(const std::string& path, int mode = RTLD_NOW | RTLD_LOCAL) {
  void* h = dlopen(path.c_str(), mode);
  if (!h && !(mode & RTLD_NOLOAD)) ADD_FAILURE() << path << ": " << dlerror();
  return h;
}

FakeRecord* record_of(void* fake) {
  auto get = reinterpret_cast<FakeRecord* (*)()>(dlsym(fake, "fake_record"));
  return get ? get() : nullptr;
}

// Loads a fake; its record.
FakeRecord* load_fake(Fake f) {
  void* h = open_path(fake_path(f));
  return h ? record_of(h) : nullptr;
}

// The record of a fake if the process holds it, else null.
FakeRecord* loaded_fake(Fake f) {
  void* h = open_path(fake_path(f), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  FakeRecord* r = record_of(h);
  dlclose(h);  // the probe's own reference
  return r;
}

struct Module {
  void* handle = nullptr;

  template <class F>
  F stub(const char* name) const {
    auto get = reinterpret_cast<void* (*)(const char*)>(dlsym(handle, "mg_stub"));
    return reinterpret_cast<F>(get(name));
  }
  void* target(const char* name) const {
    auto get = reinterpret_cast<ZkBindCell* (*)(const char*)>(dlsym(handle, "mg_cell"));
    return __atomic_load_n(&get(name)->target, __ATOMIC_ACQUIRE);
  }
  int program(const char* name) const {
    auto entry = reinterpret_cast<int (*)()>(dlsym(handle, name));
    return entry();
  }
  const ProgramInit& init(int which) const {
    auto get = reinterpret_cast<const ProgramInit* (*)(int)>(dlsym(handle, "mg_program"));
    return *get(which);
  }
};

Module load_module(const char* name) {
  return Module{open_path(std::string(MG_MODULE_DIR) + "/" + name + ".so")};
}

using CountFn = int (*)(int);

// ---- The registry ----------------------------------------------------------------------------

// An installation recorded in the registry: its PATH and where and how it is recorded.
struct Install {
  std::string path;
  bool expandable = false;         // PATH as hex(2)
  bool current_user = false;       // HKCU.reg, not HKLM.reg
  bool default_version = false;    // product key 5.1, named by Corvane's DefaultVersion
  const char* selector = nullptr;  // COBOL's Selector value
};

std::string reg_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string reg_expandable(const std::string& s) {
  std::string out = "hex(2):";
  char byte[8];
  for (char c : s) {
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    out += byte;
  }
  return out + "00,00";
}

void write_registry(const std::string& dir, const Install& in) {
  std::string root = in.current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
  std::string product = root + "\\Software\\Veltranique\\Corvane";
  std::string version = product + (in.default_version ? "\\5.1" : "\\5.0");
  std::ofstream f(dir + (in.current_user ? "/HKCU.reg" : "/HKLM.reg"));
  f << "Windows Registry Editor Version 5.00\n\n";
  if (in.default_version) f << "[" << product << "]\n\"DefaultVersion\"=\"5.1\"\n\n";
  f << "[" << version << "\\COBOL]\n\"Version\"=\"5.0.07\"\n";
  if (in.selector) f << "\"Selector\"=" << reg_text(in.selector) << "\n";
  f << "\n[" << version << "\\COBOL\\5.0.07\\Environment]\n";
  f << "\"PATH\"=" << (in.expandable ? reg_expandable(in.path) : reg_text(in.path)) << "\n";
}

// ---- The failure message -----------------------------------------------------------------------

// The whole standard error of a process whose binding of entry failed: the one message.
std::string failure_text(const char* library, const char* version, const char* entry) {
  return std::string("Dynamically Bound RTS\nRuntime DLL '") + library + "', version " + version +
         ", entry point " + entry +
         "\nnot recorded in registry, not found or incompatible with requirements\n"
         "of dynamically bound COBOL program.  Dynamic binding of RTS requires:\n"
         "Any Runtime DLL, at least Version 5.0\n";
}

// A regular expression matching exactly text.
std::string exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

// ---- The fixture -------------------------------------------------------------------------------

// A scratch directory holding the registry (ZK_REGISTRY_DIR) and the current directory "work",
// in which a good run-time library is planted as libcobkrnm.so and libcobkrns.so, and again in
// work/sub.
class GlueTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/modglue_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    registry_ = scratch_ + "/registry";
    work_ = scratch_ + "/work";
    fs::create_directories(registry_);
    fs::create_directories(work_ + "/sub");
    for (const char* dir : {"", "/sub"}) {
      for (const char* name : {"/libcobkrnm.so", "/libcobkrns.so"}) {
        fs::copy_file(fake_path(Fake::kGood), work_ + dir + name);
      }
    }
    setenv("ZK_REGISTRY_DIR", registry_.c_str(), 1);
    old_cwd_ = fs::current_path();
    fs::current_path(work_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(scratch_);
  }

  void install(const Install& in) { write_registry(registry_, in); }
  void malformed_registry() { std::ofstream(registry_ + "/HKLM.reg") << "[HKEY_LOCAL_MACHINE\n"; }
  bool planted_loaded() const {
    for (const char* dir : {"", "/sub"}) {
      for (const char* name : {"/libcobkrnm.so", "/libcobkrns.so"}) {
        if (void* h = dlopen((work_ + dir + name).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
          dlclose(h);
          return true;
        }
      }
    }
    return false;
  }

  std::string scratch_, registry_, work_;
  fs::path old_cwd_;
};

using GlueDeathTest = GlueTest;

// ---- The module's records after load -------------------------------------------------------

struct LoadCase {
  const char* module;
  uint32_t flags;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.module; }

class ModuleLoadTest : public GlueTest, public testing::WithParamInterface<LoadCase> {};

// The layer's default information record, the plain-module bit from the requirement's module
// flags (read from behind a non-empty entry-name table), and the table emptied at load.
TEST_P(ModuleLoadTest, DefaultRecordFlagsFromRequirementAndTableEmptied) {
  const LoadCase& c = GetParam();
  ASSERT_NE(load_fake(Fake::kGood), nullptr);  // for the unload at process end
  Module m = load_module(c.module);
  ASSERT_NE(m.handle, nullptr);
  auto* info = static_cast<DllInfo*>(dlsym(m.handle, "_zKdllinfo"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->flags, c.flags);
  EXPECT_EQ(info->reserved1, 0u);
  EXPECT_EQ(info->module_name, nullptr);
  ASSERT_NE(info->init_list, nullptr);
  EXPECT_EQ(info->init_list[0], nullptr);
  ASSERT_NE(info->term_list, nullptr);
  EXPECT_EQ(info->term_list[0], nullptr);
  ASSERT_NE(info->defaults, nullptr);
  EXPECT_EQ(info->defaults->word0, 0);
  EXPECT_EQ(info->defaults->word1, -1);
  EXPECT_EQ(info->defaults->default_entry, nullptr);
  EXPECT_EQ(info->defaults->word3 | info->defaults->word4 | info->defaults->word5, 0);
  EXPECT_EQ(info->entry_list, nullptr);
  ASSERT_NE(info->module_cell, nullptr);
  EXPECT_EQ(*info->module_cell, nullptr);
  EXPECT_EQ(info->reserved2, 0u);

  auto* names = static_cast<unsigned char*>(dlsym(m.handle, "_zKentrynames"));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLoadTest,
                         testing::Values(LoadCase{"MGTESTA", 0x01000000},
                                         LoadCase{"MGFLAGS", 0x01080000}));

// ---- Registration at the first entry of a program ----------------------------------------------

class FirstEntryTest : public GlueTest, public testing::WithParamInterface<int> {};

// The loader's answer to "do you know this module?": 0 makes the module register itself with
// zK_ld_dynlnk_lib_init(handle, 1); 1 (the loader is loading it) does not. Either way the names
// go once, under the lock, with the table already emptied; each program's data initialisation gets
// its seven arguments unchanged and its answer comes back from the entry.
TEST_P(FirstEntryTest, RegistersOnceThenInitialisesEachProgram) {
  const int answer = GetParam();
  FakeRecord* rec = load_fake(Fake::kGood);
  ASSERT_NE(rec, nullptr);
  rec->check_answer = answer;
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);

  EXPECT_EQ(m.program("MGPROGA"), 101);
  EXPECT_EQ(rec->check_calls, 1);
  EXPECT_EQ(rec->check_handle, m.handle);
  if (answer == 0) {
    EXPECT_EQ(rec->init_calls, 1);
    EXPECT_EQ(rec->init_handle, m.handle);
    EXPECT_EQ(rec->init_flags, 1u);
  } else {
    EXPECT_EQ(rec->init_calls, 0);
  }
  EXPECT_EQ(rec->ldnames_calls, 1);
  EXPECT_EQ(rec->ldnames_table, dlsym(m.handle, "_zKentrynames"));
  EXPECT_EQ(rec->ldnames_first_byte, 0);
  EXPECT_TRUE(rec->ldnames_locked);
  EXPECT_EQ(rec->lock_calls, 1);
  EXPECT_EQ(rec->unlock_calls, 1);

  // A second program of the module: its own data, no second registration.
  EXPECT_EQ(m.program("MGPROGB"), 102);
  EXPECT_EQ(rec->check_calls, 1);
  EXPECT_EQ(rec->init_calls, answer == 0 ? 1 : 0);
  EXPECT_EQ(rec->ldnames_calls, 1);
  EXPECT_EQ(rec->lock_calls, 1);

  ASSERT_EQ(rec->initdat_calls, 2);
  EXPECT_TRUE(rec->initdat[0] == m.init(0));
  EXPECT_TRUE(rec->initdat[1] == m.init(1));
  EXPECT_EQ(rec->initdat[0].size, 0x300u);
  EXPECT_EQ(rec->initdat[0].offset, 0x160u);
  EXPECT_EQ(rec->initdat[0].fill, 0x20);
  EXPECT_EQ(rec->initdat[1].size, 0xC748u);
}

INSTANTIATE_TEST_SUITE_P(CheckAnswers, FirstEntryTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Unknown") : std::string("Loading");
                         });

// Threads entering both programs of a new module at once: the module's names are registered once.
TEST_F(GlueTest, ConcurrentFirstEntriesRegisterOnce) {
  FakeRecord* rec = load_fake(Fake::kGood);
  ASSERT_NE(rec, nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  auto a = reinterpret_cast<int (*)()>(dlsym(m.handle, "MGPROGA"));
  auto b = reinterpret_cast<int (*)()>(dlsym(m.handle, "MGPROGB"));
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      (i % 2 ? b : a)();
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(rec->ldnames_calls, 1);
  EXPECT_EQ(rec->ldnames_first_byte, 0);
  EXPECT_TRUE(rec->ldnames_locked);
  EXPECT_EQ(rec->lock_calls, rec->unlock_calls);
  EXPECT_GE(rec->check_calls, 1);
  EXPECT_EQ(rec->init_calls, rec->check_calls);
  ASSERT_EQ(rec->initdat_calls, kThreads);
  std::multiset<void*> headers;
  for (int i = 0; i < FakeRecord::kMaxInits; ++i) headers.insert(rec->initdat[i].header);
  EXPECT_EQ(headers.count(m.init(0).header), kThreads / 2u);
  EXPECT_EQ(headers.count(m.init(1).header), kThreads / 2u);
}

// ---- Locating the run-time library ------------------------------------------------------------

struct LoadedCase {
  const char* name;
  std::vector<Fake> loaded;
  Fake answers;
};

void PrintTo(const LoadedCase& c, std::ostream* os) { *os << c.name; }

class AlreadyLoadedTest : public GlueTest, public testing::WithParamInterface<LoadedCase> {};

// A run-time library already in the process is taken without reading the registry (whose hive
// here is malformed, and would say so on stderr when read); the D variant is probed first.
TEST_P(AlreadyLoadedTest, TakenWithoutRegistry) {
  const LoadedCase& c = GetParam();
  malformed_registry();
  for (Fake f : c.loaded) ASSERT_NE(load_fake(f), nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.stub<CountFn>("zkt_count")(0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  FakeRecord* rec = loaded_fake(c.answers);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->count[0], 1);
  void* h = open_path(fake_path(c.answers), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(m.target("zkt_count"), dlsym(h, "zkt_count"));
  dlclose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Loaded, AlreadyLoadedTest,
    testing::Values(LoadedCase{"Standard", {Fake::kGood}, Fake::kGood},
                    LoadedCase{"DVariantFirst", {Fake::kGood, Fake::kCod}, Fake::kCod}),
    [](const testing::TestParamInfo<LoadedCase>& i) { return i.param.name; });

// The malformed hive of the test above does speak up when the registry is read.
TEST_F(GlueTest, MalformedHiveSpeaksWhenRead) {
  malformed_registry();
  install({.path = fake_dir(Fake::kGood), .current_user = true});
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.stub<CountFn>("zkt_count")(0), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("malformed line"), std::string::npos);
}

struct RegistryCase {
  const char* name;
  Install install;
  Fake answers;
};

void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

class RegistryPathTest : public GlueTest, public testing::WithParamInterface<RegistryCase> {};

// With no run-time library loaded, the installation's PATH from the registry is searched; only
// its absolute elements count, so the libraries planted in the current directory stay unloaded.
TEST_P(RegistryPathTest, FoundOnAbsoluteElement) {
  const RegistryCase& c = GetParam();
  Install in = c.install;
  std::string dir = fake_dir(c.answers);
  for (size_t at; (at = in.path.find('@')) != std::string::npos;) in.path.replace(at, 1, dir);
  install(in);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.stub<CountFn>("zkt_count")(2), 1);
  FakeRecord* rec = loaded_fake(c.answers);
  ASSERT_NE(rec, nullptr) << "not loaded: " << fake_path(c.answers);
  EXPECT_EQ(rec->count[2], 1);
  EXPECT_FALSE(planted_loaded());
}

// "@" in a PATH stands for the directory of the library that must answer.
INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryPathTest,
    testing::Values(
        RegistryCase{"Absolute", {.path = "@"}, Fake::kGood},
        RegistryCase{"AfterSkippedElements", {.path = ".;sub;;%X%\\B; @/"}, Fake::kGood},
        RegistryCase{"Quoted", {.path = "\"@\";"}, Fake::kGood},
        RegistryCase{"Expandable", {.path = "sub;@", .expandable = true}, Fake::kGood},
        RegistryCase{"CurrentUser", {.path = "@", .current_user = true}, Fake::kGood},
        RegistryCase{"DefaultVersion", {.path = "@", .default_version = true}, Fake::kGood},
        RegistryCase{"SelectorDVariant", {.path = "@", .selector = "DM"}, Fake::kCod}),
    [](const testing::TestParamInfo<RegistryCase>& i) { return i.param.name; });

// ---- Binding failures ----------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::vector<Fake> loaded;
  bool object_library;
  const char* registry_path;  // null: no installation; "@" stands for the good library's directory
  const char* entry;
  const char* library;  // what the message names
  const char* version;  // the version it names: the last seen (required, installed, library's)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BindFailureDeathTest : public GlueTest, public testing::WithParamInterface<FailureCase> {};

// An entry that cannot be bound shows the message once, naming the library, the version last
// seen and the entry, and ends the process with 255. Where no library is found, the module's
// unload at process end fails to bind as well, without a second message.
TEST_P(BindFailureDeathTest, MessageOnceAndExit255) {
  const FailureCase& c = GetParam();
  if (c.registry_path) {
    std::string path = c.registry_path;
    if (size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, fake_dir(Fake::kGood));
    install({.path = path});
  }
  EXPECT_EXIT(
      {
        for (Fake f : c.loaded) load_fake(f);
        if (c.object_library) open_path(MG_KOBJ_PATH);
        Module m = load_module("MGTESTA");
        m.stub<CountFn>(c.entry)(0);
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      testing::ExitedWithCode(255), exactly(failure_text(c.library, c.version, c.entry)));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BindFailureDeathTest,
    testing::Values(
        FailureCase{"NoneFound", {}, false, nullptr, "zkt_count", "COBKRNM", "5.0"},
        FailureCase{"OnlyRelativeOrBareOnPath",
                    {}, false, ".;sub;", "zkt_count", "COBKRNM", "5.0.07"},
        FailureCase{"LoadedTooOld", {Fake::kOld}, false, "@", "zkt_count", "COBKRNM", "4.9"},
        FailureCase{"FirstLoadedTooOld",
                    {Fake::kGood, Fake::kCodOld}, false, nullptr, "zkt_count", "CODKRNM", "4.9"},
        FailureCase{"InNeitherLibrary",
                    {Fake::kGood}, true, nullptr, "zkt_missing", "COBKRNM", "5.0"},
        FailureCase{"NoObjectLibrary", {Fake::kGood}, false, nullptr, "OOPVERSION", "KOBJM", "5.0"},
        FailureCase{"MissWithFindp",
                    {Fake::kGood}, false, nullptr, "zkt_tolerated", "COBKRNM", "5.0"}),
    [](const testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

// ---- Binding ------------------------------------------------------------------------------------

// The first call goes through the resolver, later ones through the cell: both pass every
// argument register, the stack arguments and the vector-register count of a variadic call, and
// return the entry's result.
TEST_F(GlueTest, CallsReachTheEntryWithTheirArguments) {
  ASSERT_NE(load_fake(Fake::kGood), nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  void* fake = open_path(fake_path(Fake::kGood), RTLD_NOW | RTLD_NOLOAD);
  using ArgsFn = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, double, double,
                             int64_t, int64_t);
  using VarFn = double (*)(int, ...);
  auto direct_args = reinterpret_cast<ArgsFn>(dlsym(fake, "zkt_args"));
  auto direct_var = reinterpret_cast<VarFn>(dlsym(fake, "zkt_varargs"));
  const int64_t want = direct_args(1, 20, 300, 4000, 50000, 600000, 7.5, 8.25, 90, 1000);
  const double want_var = direct_var(3, 0.5, 1.25, 2.0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "through the resolver" : "through the cell");
    EXPECT_EQ(m.stub<ArgsFn>("zkt_args")(1, 20, 300, 4000, 50000, 600000, 7.5, 8.25, 90, 1000), want);
    EXPECT_EQ(m.stub<VarFn>("zkt_varargs")(3, 0.5, 1.25, 2.0), want_var);
  }
  EXPECT_EQ(m.target("zkt_args"), reinterpret_cast<void*>(direct_args));
  EXPECT_EQ(m.target("zkt_varargs"), reinterpret_cast<void*>(direct_var));
  dlclose(fake);
}

class ConcurrentBindTest : public GlueTest, public testing::WithParamInterface<bool> {};

// Two threads making the first call of a stub at once both reach the entry, once each, whether
// the run-time library is still to be found or already known.
TEST_P(ConcurrentBindTest, BothReachTheEntryOnce) {
  const bool library_known = GetParam();
  FakeRecord* rec = load_fake(Fake::kGood);
  ASSERT_NE(rec, nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  if (library_known) {
    EXPECT_EQ(m.stub<int (*)(int)>("zkt_trivial")(1), 2);
  }
  auto count = m.stub<CountFn>("zkt_count");
  std::atomic<int> ready{0};
  auto call = [&](int slot) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    count(slot);
  };
  std::thread a(call, 0), b(call, 1);
  a.join();
  b.join();
  EXPECT_EQ(rec->count[0], 1);
  EXPECT_EQ(rec->count[1], 1);
  void* fake = open_path(fake_path(Fake::kGood), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(m.target("zkt_count"), dlsym(fake, "zkt_count"));
  dlclose(fake);
}

INSTANTIATE_TEST_SUITE_P(Library, ConcurrentBindTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Known") : std::string("ToBeFound");
                         });

struct ObjectCase {
  const char* first;  // the module's first binding
  Fake fake;
};

void PrintTo(const ObjectCase& c, std::ostream* os) {
  *os << c.first << (c.fake == Fake::kNoFindp ? ", without _zKfindp" : "");
}

class ObjectLibraryTest : public GlueTest, public testing::WithParamInterface<ObjectCase> {};

// Entries starting with OOP in either case are bound in the object library: as the module's
// first binding (looked up in the run-time library first, missed there, then found in the object
// library) and later on, when they go to the object library directly, which even a run-time
// library without _zKfindp then does not stand in the way of.
TEST_P(ObjectLibraryTest, OopEntriesBoundThere) {
  const ObjectCase& c = GetParam();
  ASSERT_NE(load_fake(c.fake), nullptr);
  void* kobj = open_path(MG_KOBJ_PATH);
  ASSERT_NE(kobj, nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  std::vector<std::string> order = {c.first};
  for (const char* name : {"zkt_count", "OOPVERSION", "oopsend"}) {
    if (order[0] != name) order.push_back(name);
  }
  for (const std::string& name : order) {
    if (name == "zkt_count") {
      EXPECT_EQ(m.stub<CountFn>("zkt_count")(0), 1);
    } else if (name == "OOPVERSION") {
      EXPECT_EQ(m.stub<int32_t (*)()>("OOPVERSION")(), 1);
    } else {
      EXPECT_EQ(m.stub<int32_t (*)(int32_t, const char*)>("oopsend")(40, "ab"), 42);
    }
  }
  EXPECT_EQ(m.target("OOPVERSION"), dlsym(kobj, "OOPVERSION"));
  EXPECT_EQ(m.target("oopsend"), dlsym(kobj, "oopsend"));
}

INSTANTIATE_TEST_SUITE_P(
    FirstBinding, ObjectLibraryTest,
    testing::Values(ObjectCase{"OOPVERSION", Fake::kGood}, ObjectCase{"oopsend", Fake::kGood},
                    ObjectCase{"zkt_count", Fake::kGood}, ObjectCase{"zkt_count", Fake::kNoFindp}),
    [](const testing::TestParamInfo<ObjectCase>& i) {
      return std::string(i.param.first) + (i.param.fake == Fake::kNoFindp ? "_NoFindp" : "");
    });

// A run-time library without _zKfindp tolerates a missing entry: the stub answers 0 from then on,
// silently, without entering either library.
TEST_F(GlueTest, MissInLibraryWithoutFindpAnswersZero) {
  ASSERT_NE(load_fake(Fake::kNoFindp), nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  testing::internal::CaptureStderr();
  auto tolerated = m.stub<CountFn>("zkt_tolerated");
  EXPECT_EQ(tolerated(5), 0);
  EXPECT_EQ(tolerated(6), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Dl_info where{};
  ASSERT_NE(dladdr(m.target("zkt_tolerated"), &where), 0);
  Dl_info module{};
  ASSERT_NE(dladdr(m.stub<void*>("zkt_tolerated"), &module), 0);
  EXPECT_EQ(where.dli_fbase, module.dli_fbase);
}

// The real run-time library, already loaded: the stub's first call answers what the library's
// entry answers, and the cell then holds that entry.
TEST_F(GlueTest, RealRunTimeEntryBound) {
  void* rts = open_path(MG_RTS_PATH);
  ASSERT_NE(rts, nullptr);
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  setenv("MGT_BOUND_VALUE", "forty-two", 1);
  auto getenv_stub = m.stub<const char* (*)(const char*)>("cobgetenv");
  const char* value = getenv_stub("MGT_BOUND_VALUE");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "forty-two");
  EXPECT_EQ(m.target("cobgetenv"), dlsym(rts, "cobgetenv"));
}

// ---- The windowed start-up values -------------------------------------------------------------

// Until they are set from the process, the values name the module itself; set, they are the
// process's: its main program, its command line after the program's name, show state 1. The tail
// is the process's even before that.
TEST_F(GlueTest, WindowedStartUpValuesComeFromTheProcess) {
  Module m = load_module("MGWINM");
  ASSERT_NE(m.handle, nullptr);
  using Values = int32_t (*)(int, void**, void**, char**, int32_t*);
  auto values = reinterpret_cast<Values>(dlsym(m.handle, "mg_win_values"));
  auto instance_get = reinterpret_cast<void* (*)()>(dlsym(m.handle, "mg_win_instance"));
  std::string tail;
  for (size_t i = 1; i < testing::internal::GetArgvs().size(); ++i) {
    tail += (i > 1 ? " " : "") + testing::internal::GetArgvs()[i];
  }
  void* main_program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  struct Case {
    int init;
    void* instance;
  };
  for (const Case& c : {Case{0, m.handle}, Case{1, main_program}}) {
    SCOPED_TRACE(c.init ? "after the values were set" : "as loaded");
    void* instance = nullptr;
    void* previous = &instance;
    char* text = nullptr;
    int32_t show = 0;
    EXPECT_EQ(values(c.init, &instance, &previous, &text, &show), 0);
    EXPECT_EQ(instance, c.instance);
    EXPECT_EQ(instance_get(), c.instance);
    EXPECT_EQ(previous, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), tail);
    EXPECT_EQ(show, 1);
  }
}

// A module's windowed main entry hands its values to the run time's windowed entry, which runs
// the program as a console run unit: a null instance becomes the main program's.
TEST_F(GlueDeathTest, WindowedMainEntryRunsTheProgram) {
  EXPECT_EXIT(
      {
        open_path(MG_RTS_PATH);
        Module m = load_module("MGWINM");
        auto run = reinterpret_cast<void (*)(char*, int32_t)>(dlsym(m.handle, "mg_win_run"));
        static char tail[] = "alpha beta";
        run(tail, 3);
      },
      testing::ExitedWithCode(7), "instance main previous 5678 tail \\[alpha beta\\] show 3\n");
}

// ---- Unloading ----------------------------------------------------------------------------------

class UnloadTest : public GlueTest, public testing::WithParamInterface<int> {};

// A module unloaded while the process runs tells the loader (not ending) and asks whether the
// run time is still active: only an answer of 0 lets the layer free the library.
TEST_P(UnloadTest, TellsTheLoaderAndKeepsAnActiveRunTime) {
  const int active = GetParam();
  void* fake = open_path(fake_path(Fake::kGood));
  ASSERT_NE(fake, nullptr);
  FakeRecord* rec = record_of(fake);
  rec->active_answer = active;
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.program("MGPROGA"), 101);
  dlclose(fake);  // from here the module's own reference holds the library
  ASSERT_NE(loaded_fake(Fake::kGood), nullptr);
  void* module_handle = m.handle;
  ASSERT_EQ(dlclose(m.handle), 0);
  rec = loaded_fake(Fake::kGood);
  if (active == 0) {
    EXPECT_EQ(rec, nullptr);
    return;
  }
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->deinit_calls, 1);
  EXPECT_EQ(rec->deinit_handle, module_handle);
  EXPECT_EQ(rec->deinit_ending, 0);
  EXPECT_EQ(rec->active_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Active, UnloadTest, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param ? std::string("Active") : std::string("Inactive");
                         });

// At process end the module only tells the loader, with the process ending; it leaves the run
// time alone.
TEST_F(GlueDeathTest, ProcessEndTellsTheLoaderOnly) {
  EXPECT_EXIT(
      {
        FakeRecord* rec = load_fake(Fake::kGood);
        Module m = load_module("MGTESTA");
        m.program("MGPROGA");
        rec->trace = true;
        std::exit(0);
      },
      testing::ExitedWithCode(0), exactly("deinit 1\n"));
}

// A binding that fails during the module's unload work shows the message and abandons that work;
// the process goes on.
TEST_F(GlueTest, FailureDuringUnloadAbandonsTheUnloadWork) {
  Module m = load_module("MGTESTA");
  ASSERT_NE(m.handle, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dlclose(m.handle), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            failure_text("COBKRNM", "5.0", "zK_rt_process_ending"));
}

// A binding that fails on one thread while another thread is inside the module's unload work
// (here at process end, held inside the run time's zK_rt_process_ending) ends the process: the
// unload thread's way back belongs to that thread alone. The loader's lock is free then, as the
// unload work at process end runs without it.
TEST_F(GlueDeathTest, FailureBesideAnotherThreadsUnloadWorkEndsTheProcess) {
  EXPECT_EXIT(
      {
        void* fake = open_path(fake_path(Fake::kGood));
        auto wait_blocked = reinterpret_cast<void (*)()>(dlsym(fake, "fake_wait_ending_blocked"));
        Module m = load_module("MGTESTA");
        m.stub<CountFn>("zkt_count")(0);
        auto missing = m.stub<CountFn>("zkt_missing");
        record_of(fake)->ending_block = 1;
        std::thread unloader([] { std::exit(0); });
        wait_blocked();
        missing(0);
        std::fprintf(stderr, "returned\n");
        unloader.join();
      },
      testing::ExitedWithCode(255), exactly(failure_text("COBKRNM", "5.0", "zkt_missing")));
}

}  // namespace
