// Tests of the disk search and the loader-format registry: the program directory list of each
// search order and the default COBPATH, path lists, extensions and recognition by content,
// directory parts, find-only, the retry of a format, type-code files, the order of the content
// groups and of priorities, native-module formats, the drivers' fallbacks, the registry itself
// and the binding of the searcher cell.
//
// Every case restarts the run time and registers its own formats: "tgn" (a header checker that
// claims files beginning "ZKTG") and "tnm" (a native-module format), plus what the case needs.
// The load procedures record their calls; a successful one closes the candidate, as real loaders
// do, and answers an entry named by the candidate's path. Files live in a fresh directory, which
// is also the current directory; copies beside the test executable get names unique to the
// process. A spy driver, registered where a case needs it, claims the fixture's directories,
// logs stat and open requests and hands them to the disk driver.
#include <gtest/gtest.h>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cobfname.h"
#include "cobkrnm.h"
#include "rts/core/rttune.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/ldlbr.h"
#include "rts/loader/ldint1.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xestate.h"

namespace {

using Strings = std::vector<std::string>;

// --- Recording formats ------------------------------------------------------------------------

struct Call {
  char format;
  std::string path;
  uint32_t probe_flags;
  uint32_t kind;
  bool has_file;
  std::string node_extension;  // "-" for none
  uint32_t stat_kind;          // native formats only
  uint32_t depth;              // the thread's search depth during the call
};
std::vector<Call> g_calls;
std::deque<std::string> g_names;
std::deque<EntryRecord> g_entries;
std::vector<uint32_t> g_half_words;  // what the type-code checker was handed

uint32_t depth_now() { return xe_call_state(rt_thread_context())->search_depth; }

void record(char format, LoadProbe* p, const FsStatInfo* stat) {
  const LoaderExtension* node = p->extensions;
  g_calls.push_back({format, p->status->name, p->flags, p->kind, p->file != nullptr,
                     node && node->extension ? node->extension : "-", stat ? stat->kind : 0,
                     depth_now()});
}

EntryRecord* entry_for(const char* path) {
  g_names.emplace_back(path);
  EntryRecord& e = g_entries.emplace_back();
  e.name = g_names.back().c_str();
  e.qualifier = "";
  e.name_length = static_cast<uint32_t>(g_names.back().size());
  e.flags = kEntryProgram | kEntryFile;
  e.address = &e;
  return &e;
}

template <char F>
int load_ok(ThreadContext*, LoadProbe* p, const FsStatInfo* stat) {
  record(F, p, stat);
  if (p->file) p->file->ops->close(p->file);
  p->found = entry_for(p->status->name);
  return 1;
}

template <char F>
int load_decline(ThreadContext*, LoadProbe* p, const FsStatInfo* stat) {
  record(F, p, stat);
  return 0;
}

// Asks for a retry by load_ok<'R'>, as a format that binds its real loader on first use does.
int load_retry(ThreadContext* ctx, LoadProbe* p, const FsStatInfo* stat) {
  record('r', p, stat);
  ld_area(ctx)->retry = reinterpret_cast<void*>(&load_ok<'R'>);
  p->status->status = kLoadRetry;
  return 0;
}

constexpr uint32_t kMagic = 0x5A4B5447;  // "ZKTG"
constexpr uint32_t kExactWord1 = 0x45584143;  // "EXAC"
constexpr uint32_t kExactWord2 = 0x54575244;  // "TWRD"
constexpr uint32_t kTestType = 0x54475400;    // "TGT\0"

template <uint32_t Word>
int header_is(ThreadContext*, LoadProbe*, uint32_t header1, uint32_t) {
  return header1 == Word;
}

int claims_all(ThreadContext*, LoadProbe*, uint32_t, uint32_t) { return 1; }

// As the registered type-code checkers do: record RTS error 211, never claim.
int type_code_check(ThreadContext*, LoadProbe* p, uint32_t half, uint32_t) {
  g_half_words.push_back(half);
  if (p->status->rts_error == 0) p->status->rts_error = 211;
  return 0;
}

// A program file the "tgn" format claims, and one it does not.
std::string program(char id) { return std::string("ZKTG") + id + "-----"; }
const std::string kJunk = "JUNKJUNKJUNK";

// --- The spy driver ---------------------------------------------------------------------------

struct Spy {
  static inline std::string prefix;  // claims directories that begin with it
  static inline std::string alias;   // and this one, translated to alias_target
  static inline std::string alias_target;
  static inline Strings log;
  static inline bool stat_fails = false;
  static inline int32_t open_error = 0;

  static void reset() {
    prefix.clear();
    alias.clear();
    alias_target.clear();
    log.clear();
    stat_fails = false;
    open_error = 0;
    ops.flags = 0;
  }
  static FsHandle* match(FsHandle* h, const char* directory) {
    const std::string d = directory ? directory : "";
    const bool mine =
        (!prefix.empty() && d.rfind(prefix, 0) == 0) || (!alias.empty() && d == alias);
    if (!mine) return nullptr;
    h->data = &log;
    return h;
  }
  static int release(FsHandle* h) {
    log.push_back("release");
    h->ops = nullptr;
    h->data = nullptr;
    return 0;
  }
  static FsHandle* redirect(FsHandle*, FsHandle*) { return nullptr; }
  static const char* translate(FsHandle*, const char* directory) {
    return directory == alias ? alias_target.c_str() : directory;
  }
  static int stat(FsHandle* h, const char* name, FsStatInfo* info) {
    log.push_back(std::string("stat ") + name);
    return stat_fails ? 19 : owdiskfs_ops.stat(h, name, info);
  }
  static FsHandle* open(FsHandle* h, const char* name, uint32_t mode, int32_t* error) {
    log.push_back(std::string("open ") + name);
    if (open_error) {
      *error = open_error;
      return nullptr;
    }
    return owdiskfs_ops.open(h, name, mode, error);
  }
  static int dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) {
    return 2;
  }
  // The flags word is what the switch and the search read; cases set it.
  static inline FsDriverOps ops = {match,   release, redirect, nullptr, translate, stat,
                                   open,    nullptr, nullptr,  nullptr, nullptr,   nullptr,
                                   nullptr, nullptr, nullptr,  nullptr, dir_scan,  0};
};

std::string last_component(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// --- Fixture ----------------------------------------------------------------------------------

class DiskSearch : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zkdisk_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern.c_str(), real), nullptr);
    root_ = real;
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    old_cwd_ = real;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
    ASSERT_GT(n, 0);
    real[n] = '\0';
    exe_dir_ = directory_of(real);
    name_ = "ZKDISK" + std::to_string(getpid());
    restart();
  }

  void TearDown() override {
    xe_call_state(ctx_)->chain_head = nullptr;
    // The directory list may keep a handle of the spy: it is released by the tidy, which must
    // come while the spy is still registered.
    cobtidy();
    if (spy_) rt_fsys_deregister(spy_);
    Spy::reset();
    for (const std::string& f : exe_files_) std::remove(f.c_str());
    unsetenv("COBPATH");
    unsetenv("COBDIR");
    rt_config_block.program_search_order = kRtsConfigDefaults.program_search_order;
    rt_config_block.no_zkredir = kRtsConfigDefaults.no_zkredir;
    (void)chdir(old_cwd_.c_str());
    nftw(root_.c_str(),
         [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }

  // A fresh run time (so a fresh directory list) with the two standard formats and no COBPATH
  // or COBDIR.
  void restart(int order = 4) {
    ASSERT_EQ(cobtidy(), 0);
    rt_config_block.no_zkredir = 1;  // its start-up search of _ZKREDIR would reach the spy
    ASSERT_EQ(cobinit(), 0);
    ctx_ = rt_thread_context();
    unsetenv("COBPATH");
    unsetenv("COBDIR");
    rt_config_block.program_search_order = order;
    // Only the fixture's formats: the run time's own would add candidates to every search.
    ld_gnt_unregister_format();
    ld_int_unregister_format();
    ld_lbr_unregister_format();
    g_calls.clear();
    g_half_words.clear();
    tgn_ = ld_format_register(kFormatHeaderChecker, 0, 0, "tgn", header_is<kMagic>, load_ok<'g'>,
                              16);
    ld_format_register(kFormatNative, 0, 0, "tnm", nullptr, load_ok<'n'>, 100);
  }

  void spy(const std::string& prefix) {
    Spy::reset();
    Spy::prefix = prefix;
    if (!spy_) spy_ = rt_fsys_register(&Spy::ops, 0);
  }

  // Spy log entries of the fixture's test extensions, with the root cut off.
  Strings spied() const {
    Strings out;
    for (const std::string& line : Spy::log) {
      const std::string leaf = last_component(line);
      for (const char* ext : {".tgn", ".tg2", ".tnm", ".xyz"}) {
        const size_t n = std::strlen(ext);
        if (leaf.size() >= n && leaf.compare(leaf.size() - n, n, ext) == 0) {
          const std::string request = line.substr(0, line.find(' ') + 1);
          out.push_back(request + line.substr(line.find(root_) + root_.size() + 1));
          break;
        }
      }
    }
    return out;
  }

  std::string dir(const std::string& relative) {
    const std::string d = root_ + "/" + relative;
    mkdir(d.c_str(), 0700);
    return d;
  }

  std::string write(const std::string& directory, const std::string& leaf,
                    const std::string& content) {
    const std::string p = directory + "/" + leaf;
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    if (directory == exe_dir_) exe_files_.push_back(p);
    return p;
  }

  void enter_caller(const std::string& directory) {
    caller_dir_ = directory;
    record_.directory = caller_dir_.c_str();
    header_.record = &record_;
    frame_.header = &header_;
    frame_.ctx = ctx_;
    xe_call_state(ctx_)->chain_head = &frame_;
  }

  EntryRecord* search(const std::string& name, uint32_t request = 0) {
    status_ = LoadStatus{};
    status_.request = request;
    return ld_search(ctx_, name.c_str(), kEntryProgram, &status_);
  }

  // The path a search found, or "" with the not-found status checked.
  std::string found(const std::string& name) {
    EntryRecord* e = search(name);
    if (!e) {
      EXPECT_EQ(status_.status, kLoadNotFound) << name;
      return "";
    }
    return e->name;
  }

  ThreadContext* ctx_ = nullptr;
  std::string root_, old_cwd_, exe_dir_, name_, caller_dir_;
  Strings exe_files_;
  LoaderExtension* tgn_ = nullptr;
  FsDriverNode* spy_ = nullptr;
  LoadStatus status_{};
  ProgramHeader header_{};
  ProgramRecord record_{};
  ProgramFrame frame_{};
};

// --- The directory list -----------------------------------------------------------------------

struct OrderCase {
  int order;
  bool caller;        // an active program whose directory is "caller"
  Strings expected;   // the places in the order the copies are found
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << "order " << c.order << (c.caller ? " with a calling program" : "");
}

class SearchOrder : public DiskSearch, public testing::WithParamInterface<OrderCase> {};

// A copy in every place; each search finds the first remaining one, which is then removed, so
// the sequence of finds is the whole order of the list.
TEST_P(SearchOrder, FindsCopiesInTheOrderOfItsRow) {
  const OrderCase& c = GetParam();
  restart(c.order);
  std::map<std::string, std::string> places = {{"cwd", root_},
                                               {"path", dir("path")},
                                               {"exe", exe_dir_},
                                               {"caller", dir("caller")},
                                               {"cobdir", dir("cobdir")}};
  for (const auto& [place, d] : places) write(d, name_ + ".tgn", program('x'));
  setenv("COBPATH", places["path"].c_str(), 1);
  setenv("COBDIR", places["cobdir"].c_str(), 1);
  if (c.caller) enter_caller(places["caller"]);

  Strings order;
  for (std::string p; !(p = found(name_)).empty();) {
    for (const auto& [place, d] : places) {
      if (directory_of(p) == d) order.push_back(place);
    }
    ASSERT_EQ(std::remove(p.c_str()), 0) << p;
    ASSERT_LE(order.size(), places.size());
  }
  EXPECT_EQ(order, c.expected);
  EXPECT_EQ(status_.rts_error, 173);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SearchOrder,
    testing::Values(OrderCase{1, true, {"path", "caller", "cobdir"}},
                    OrderCase{2, true, {"caller", "path", "cobdir"}},
                    OrderCase{3, true, {"cwd", "path", "cobdir"}},
                    OrderCase{4, true, {"path", "exe", "caller", "cobdir"}},
                    OrderCase{2, false, {"path", "cobdir"}},
                    OrderCase{4, false, {"path", "exe", "cobdir"}}),
    [](const testing::TestParamInfo<OrderCase>& info) {
      return "Order" + std::to_string(info.param.order) + (info.param.caller ? "WithCaller" : "");
    });

TEST_F(DiskSearch, WithoutCobpathTheExecutablesCopyComesFirstAndCobpathBecomesDot) {
  const std::string cobdir = dir("cobdir");
  const std::string beside = write(exe_dir_, name_ + ".tgn", program('e'));
  write(cobdir, name_ + ".tgn", program('c'));
  setenv("COBDIR", cobdir.c_str(), 1);
  EXPECT_EQ(found(name_), beside);
  const char* cobpath = std::getenv("COBPATH");
  ASSERT_NE(cobpath, nullptr);
  EXPECT_STREQ(cobpath, ".");

  // The list stays as built: a COBPATH set now is not searched.
  const std::string later = dir("later");
  write(later, name_ + "2.tgn", program('l'));
  write(cobdir, name_ + "2.tgn", program('c'));
  setenv("COBPATH", later.c_str(), 1);
  EXPECT_EQ(found(name_ + "2"), cobdir + "/" + name_ + "2.tgn");

  // A change through the library routine reaches the next search, with both variables as they
  // are now; the list then stays as built again.
  const std::string added = dir("added");
  write(added, name_ + "3.tgn", program('a'));
  EXPECT_EQ(found(name_ + "3"), "");
  ASSERT_EQ(CBL_PROGRAM_DIR_SEARCH_SET(0x0, added.c_str()), 0) << "COBDIR := added";
  EXPECT_EQ(found(name_ + "3"), added + "/" + name_ + "3.tgn");
  EXPECT_EQ(found(name_ + "2"), later + "/" + name_ + "2.tgn") << "COBPATH read afresh";
  setenv("COBDIR", cobdir.c_str(), 1);
  EXPECT_EQ(found(name_ + "3"), added + "/" + name_ + "3.tgn");
}

TEST_F(DiskSearch, AnUnsetOrEmptyCobpathIsSetToDotExceptForOrder3) {
  struct Case {
    int order;
    const char* initial;   // null: unset
    const char* expected;  // null: unset
  } cases[] = {
      {4, nullptr, "."}, {4, "", "."}, {1, nullptr, "."}, {2, "", "."},
      {3, nullptr, nullptr}, {4, "/nowhere", "/nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    SCOPED_TRACE(c.initial ? c.initial : "(unset)");
    restart(c.order);
    if (c.initial) setenv("COBPATH", c.initial, 1);
    found(name_);
    const char* now = std::getenv("COBPATH");
    if (c.expected) {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.expected);
    } else {
      EXPECT_EQ(now, nullptr);
    }
  }
}

TEST_F(DiskSearch, PathListsSplitAtBothSeparatorsSkipEmptyElementsAndDropDuplicates) {
  const std::string a = dir("a"), b = dir("b");
  spy(root_ + "/");
  setenv("COBPATH", (a + ";;" + b + ":" + a + ";").c_str(), 1);
  setenv("COBDIR", b.c_str(), 1);
  EXPECT_EQ(found("PROG"), "");
  // The native format's files are also looked for in lower case.
  EXPECT_EQ(spied(), (Strings{"stat a/PROG.tgn", "stat a/PROG.tnm", "stat a/prog.tnm",
                              "stat b/PROG.tgn", "stat b/PROG.tnm", "stat b/prog.tnm"}));
}

// --- Extensions and recognition by content ----------------------------------------------------

TEST_F(DiskSearch, ExtensionsOfTheNameDecideWhatIsTried) {
  ld_format_register(kFormatHeaderChecker, 0, 0, "tg2", header_is<kMagic>, load_ok<'h'>, 20);
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  spy(root_ + "/");
  struct Case {
    const char* name;
    Strings files;         // each holds a program
    const char* loaded;    // leaf of the file loaded, "" none
    char format;
    const char* node;      // the candidate's extension node
    uint32_t probe_flags;  // kProbeOwnExtension when the candidate's name carried it
    Strings stats;         // the first stat and open requests in d
  } cases[] = {
      // Its own extension only (then, not found, the extension as part of the base).
      {"P1.tgn", {"P1.tgn", "P1.tg2"}, "P1.tgn", 'g', "tgn", 1, {"stat d/P1.tgn", "open d/P1.tgn"}},
      {"P2.tgn", {"P2.tg2"}, "", 0, "", 0,
       {"stat d/P2.tgn", "stat d/P2.tgn.tgn", "stat d/P2.tgn.tg2"}},
      // An unknown extension: as written, recognised by content; then each extension appended.
      {"P3.xyz", {"P3.xyz", "P3.xyz.tgn"}, "P3.xyz", 'g', "xyz", 1,
       {"stat d/P3.xyz", "open d/P3.xyz"}},
      {"P4.xyz", {"P4.xyz.tg2"}, "P4.xyz.tg2", 'h', "tg2", 0,
       {"stat d/P4.xyz", "stat d/P4.xyz.tgn", "stat d/P4.xyz.tg2", "open d/P4.xyz.tg2"}},
      // No extension: every registered one in priority order.
      {"P5", {"P5.tg2", "P5.tgn"}, "P5.tgn", 'g', "tgn", 0, {"stat d/P5.tgn", "open d/P5.tgn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : c.files) write(d, f, program('x'));
    g_calls.clear();
    Spy::log.clear();
    const std::string path = found(c.name);
    if (c.loaded[0] == '\0') {
      EXPECT_EQ(path, "");
      EXPECT_TRUE(g_calls.empty());
    } else {
      EXPECT_EQ(path, d + "/" + c.loaded);
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].format, c.format);
      EXPECT_EQ(g_calls[0].node_extension, c.node);
      EXPECT_EQ(g_calls[0].probe_flags, c.probe_flags);
    }
    Strings seen = spied();
    if (seen.size() > c.stats.size()) seen.resize(c.stats.size());
    EXPECT_EQ(seen, c.stats);
  }
}

// A name too long to retry with its extension in the base is not found, and the search ends
// without the fatal error of the join or of the longer name's split: base and extension too long
// for one file part, or a whole name at the longest, to which the split of a base adds a dot.
TEST_F(DiskSearch, ANameTooLongToRetryWithItsExtensionInTheBaseIsNotFound) {
  ld_format_register(kFormatHeaderChecker, 0, 0, "tg2", header_is<kMagic>, load_ok<'h'>, 20);
  setenv("COBPATH", dir("d").c_str(), 1);
  const std::string deep = "/" + std::string(200, 'D') + "/";
  for (const std::string& name :
       {std::string(239, 'Q') + "." + std::string(15, 'x'),
        std::string(240, 'Q') + "." + std::string(15, 'x'),
        deep + std::string(40, 'Q') + "." + std::string(15, 'x'),
        deep + std::string(40, 'Q') + "." + std::string(16, 'x')}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(found(name), "");
  }
}

TEST_F(DiskSearch, AFileNoFormatAcceptsIsPassedOverAndClosed) {
  const std::string a = dir("a"), b = dir("b");
  setenv("COBPATH", (a + ":" + b).c_str(), 1);
  const int descriptors = open_descriptors();
  for (const std::string& content : {kJunk, std::string("ZKTG")}) {  // wrong header, too short
    SCOPED_TRACE(content);
    write(a, "PROG.tgn", content);
    write(b, "PROG.tgn", program('b'));
    EXPECT_EQ(found("PROG"), b + "/PROG.tgn");
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST_F(DiskSearch, DirectoryPartsOfTheName) {
  const std::string p = dir("p");
  setenv("COBPATH", p.c_str(), 1);
  write(dir("abs"), "PROG.tgn", program('a'));
  dir("empty");
  write(p, "PROG.tgn", program('p'));
  write(dir("p/sub"), "PROG.tgn", program('s'));
  write(root_, "PROG.tgn", program('w'));
  write(dir("other"), "PROG.tgn", program('o'));
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"PROG", p + "/PROG.tgn"},
      {root_ + "/abs/PROG", root_ + "/abs/PROG.tgn"},
      {root_ + "/empty/PROG", ""},                  // its own directory only
      {"sub/PROG", p + "/sub/PROG.tgn"},             // joined to each directory of the list
      {"./PROG", root_ + "/PROG.tgn"},               // the current directory only
      {"../" + last_component(root_) + "/other/PROG", root_ + "/other/PROG.tgn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.name), c.expected);
  }
}

// --- Outcomes of the formats ------------------------------------------------------------------

TEST_F(DiskSearch, FindOnlyGivesStatus6WithoutLoadingButNativeModulesAreLoaded) {
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  write(d, "PROG.tgn", program('x'));
  write(d, "MOD.tnm", "");
  const int descriptors = open_descriptors();
  EXPECT_EQ(search("PROG", kLoadRequestFindOnly), nullptr);
  EXPECT_EQ(status_.status, kLoadNotLoaded);
  EXPECT_STREQ(status_.name, (d + "/PROG.tgn").c_str());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(open_descriptors(), descriptors);

  EntryRecord* e = search("MOD", kLoadRequestFindOnly);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].format, 'n');
}

TEST_F(DiskSearch, NativeModulesAreHandedTheirStatRecordWithoutBeingOpened) {
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  spy(root_ + "/");
  write(d, "MOD.tnm", "");
  EntryRecord* e = search("MOD");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, (d + "/MOD.tnm").c_str());
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kind, kFormatNative);
  EXPECT_FALSE(g_calls[0].has_file);
  EXPECT_EQ(g_calls[0].stat_kind, kFsKindFile);
  for (const std::string& line : Spy::log) EXPECT_NE(line.rfind("open", 0), 0u) << line;
}

TEST_F(DiskSearch, ARetryReplacesTheLoadProcedureForGood) {
  ld_format_register(kFormatHeaderChecker, 0, 0, "trt", header_is<kMagic>, load_retry, 10);
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  write(d, "ONE.trt", program('1'));
  write(d, "TWO.trt", program('2'));
  EXPECT_EQ(found("ONE"), d + "/ONE.trt");
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].format, 'r');
  EXPECT_EQ(g_calls[1].format, 'R');
  EXPECT_TRUE(g_calls[1].has_file) << "the replacement gets the same candidate";
  EXPECT_EQ(status_.status, 0);

  g_calls.clear();
  EXPECT_EQ(found("TWO"), d + "/TWO.trt");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].format, 'R');
}

TEST_F(DiskSearch, ATypeCodeFileLeavesError211AndTheSearchGoesOn) {
  ld_format_register(kFormatTypeCode, 0, kTestType, nullptr, type_code_check, load_ok<'t'>, 16);
  const std::string a = dir("a"), b = dir("b");
  setenv("COBPATH", (a + ":" + b).c_str(), 1);
  const std::string typed("\x00\x4D\x52\x4E" "TGT\x00" "\x12\x34", 10);
  const std::string other("\x00\x4D\x52\x4E" "XXX\x00" "\x12\x34", 10);
  write(a, "PROG.tgn", typed);
  write(a, "ELSE.tgn", other);

  EXPECT_EQ(found("PROG"), "");
  EXPECT_EQ(status_.rts_error, 211);
  EXPECT_EQ(g_half_words, (std::vector<uint32_t>{0x1234}));
  EXPECT_EQ(found("ELSE"), "");
  EXPECT_EQ(status_.rts_error, 173) << "an unknown type is no known type";

  write(b, "PROG.tgn", program('b'));
  EXPECT_EQ(found("PROG"), b + "/PROG.tgn");
  EXPECT_TRUE(g_calls.size() == 1 && g_calls[0].format == 'g');
}

TEST_F(DiskSearch, ContentGroupsRunInTheirOrderAndByPriorityWithin) {
  ld_format_register(kFormatHeaderChecker, 0, 0, "h1", header_is<kExactWord1>, load_decline<'1'>,
                     60);
  ld_format_register(kFormatHeaderChecker, 0, 0, "h2", header_is<kExactWord1>, load_decline<'2'>,
                     40);
  ld_format_register(kFormatHeaderChecker, 0, 0, "h3", header_is<kExactWord1>, load_decline<'3'>,
                     40);
  ld_format_register(kFormatExactHeader, kExactWord1, kExactWord2, "ex", nullptr,
                     load_decline<'E'>, 10);
  ld_format_register(kFormatExactHeader, kExactWord1, kMagic, "ey", nullptr, load_decline<'Y'>, 9);
  ld_format_register(kFormatProbeChecker, 0, 0, "pr", claims_all, load_decline<'P'>, 5);
  ld_format_register(kFormatProbeChecker, 0, 0, "pn", nullptr, load_decline<'N'>, 6);
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  write(d, "PROG.xyz", "EXACTWRD--");
  const int descriptors = open_descriptors();
  EXPECT_EQ(found("PROG.xyz"), "");
  std::string order;
  for (const Call& c : g_calls) order += c.format;
  EXPECT_EQ(order, "231EP");
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(DiskSearch, TheCandidatesOwnFormatIsTriedFirst) {
  ld_format_register(kFormatProbeChecker, 0, 0, "tg2", claims_all, load_ok<'h'>, 90);
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  write(d, "PROG.tg2", program('x'));  // the "tgn" format, of lower priority, claims it too
  EXPECT_EQ(found("PROG.tg2"), d + "/PROG.tg2");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].format, 'h');
  EXPECT_EQ(g_calls[0].kind, kFormatProbeChecker);
}

TEST_F(DiskSearch, TooManyOpenFilesEndsTheSearchWithStatus2) {
  const std::string a = dir("a"), b = dir("b");
  setenv("COBPATH", (a + ":" + b).c_str(), 1);
  write(a, "PROG.tgn", program('a'));
  write(b, "PROG.tgn", program('b'));
  spy(a);
  Spy::open_error = 17;
  EXPECT_EQ(search("PROG"), nullptr);
  EXPECT_EQ(status_.status, kLoadError);
  EXPECT_EQ(status_.rts_error, 14);
  EXPECT_STREQ(status_.second_name, (a + "/PROG.tgn").c_str());

  // Any other failure passes the candidate over; the spy lets no other driver serve its
  // directories, so the next directory is tried.
  Spy::open_error = 19;
  Spy::ops.flags = kFsDriverNoFallThrough;
  EXPECT_EQ(found("PROG"), b + "/PROG.tgn");
}

// --- Drivers ----------------------------------------------------------------------------------

TEST_F(DiskSearch, TheNextDriverServesWhatTheFirstCannotAndTranslationsAreUsed) {
  const std::string a = dir("a"), real = dir("real");
  setenv("COBPATH", (a + ":@alias").c_str(), 1);
  spy(a);
  Spy::alias = "@alias";
  Spy::alias_target = real;
  write(a, "ONE.tgn", program('1'));
  write(real, "TWO.tgn", program('2'));
  Spy::stat_fails = true;
  EXPECT_EQ(found("ONE"), a + "/ONE.tgn");
  EXPECT_EQ(Spy::log.front(), "stat " + a + "/ONE.tgn") << "the spy is asked first";
  Spy::stat_fails = false;
  EXPECT_EQ(found("TWO"), real + "/TWO.tgn");
}

TEST_F(DiskSearch, HandlesOfDriversThatMustNotKeepThemAreReleased) {
  for (uint32_t flags : {0u, uint32_t{kFsDriverNoKeep}}) {
    SCOPED_TRACE(flags);
    restart();
    const std::string a = dir("a");
    setenv("COBPATH", a.c_str(), 1);
    spy(a);
    Spy::ops.flags = flags;
    write(a, "PROG.tgn", program('a'));
    EXPECT_EQ(found("PROG"), a + "/PROG.tgn");
    const auto releases = std::count(Spy::log.begin(), Spy::log.end(), "release");
    EXPECT_EQ(releases, flags ? 2 : 0) << "when the list is built and after the try";
  }
}

// A mapped directory in the list is matched again for each search (its handle would answer for
// the directory behind it), so it follows its variable and is walked through its list.
TEST_F(DiskSearch, AMappedDirectoryIsNotKeptAndFollowsItsVariable) {
  const std::string a = dir("a"), b = dir("b");
  setenv("COBPATH", "$ZKLIST", 1);
  ASSERT_EQ(cobputenv(("ZKLIST=" + a + ":" + b).c_str()), 0);
  write(b, "PROG.tgn", program('b'));
  EXPECT_EQ(found("PROG"), b + "/PROG.tgn");
  ASSERT_EQ(cobputenv(("ZKLIST=" + b).c_str()), 0);
  write(a, "NEXT.tgn", program('a'));
  write(b, "NEXT.tgn", program('b'));
  EXPECT_EQ(found("NEXT"), b + "/NEXT.tgn");
}

// --- The registry and the finder's own edges --------------------------------------------------

TEST_F(DiskSearch, ANullLoadProcedureIsInternalError200) {
  EXPECT_EXIT(ld_format_register(kFormatHeaderChecker, 0, 0, "x", claims_all, nullptr, 1),
              testing::ExitedWithCode(32), "error code: 200,(.|\n)*lddisk.c:5.0.0, line 229");
}

TEST_F(DiskSearch, AnUnregisteredFormatIsNoLongerTriedAndItsExtensionWasCopied) {
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  LoaderExtension* handle;
  {
    std::string extension = "tg2";
    handle = ld_format_register(kFormatHeaderChecker, 0, 0, extension.c_str(), header_is<kMagic>,
                                load_ok<'h'>, 5);
    extension = "zzz";
  }
  write(d, "PROG.tg2", program('x'));
  EXPECT_EQ(found("PROG"), d + "/PROG.tg2");
  LoaderExtension stranger{};
  ld_format_unregister(&stranger);
  ld_format_unregister(nullptr);
  ld_format_unregister(handle);
  g_calls.clear();
  EXPECT_EQ(found("PROG"), "");
  EXPECT_TRUE(g_calls.empty());
  ld_format_unregister(tgn_);
  write(d, "PROG.tgn", program('x'));
  EXPECT_EQ(found("PROG"), "");
}

TEST_F(DiskSearch, OptionNoSelfResolveAndUnsplittableNames) {
  spy(root_ + "/");
  setenv("COBPATH", root_.c_str(), 1);
  int error = 0;
  FileNameRecord* name = rt_fname_parse("PROG", -1, &error, 0);
  ASSERT_NE(name, nullptr);
  uint32_t flags = kEntryProgram | kFindNoSelfResolve;
  LoadStatus status{};
  EXPECT_EQ(zK_ld_disk_search(ctx_, name, &flags, &status), nullptr);
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(Spy::log.empty());
  rt_fname_free(name);

  name = rt_fname_parse("a//PROG", -1, &error, 0);
  ASSERT_NE(name, nullptr);
  flags = kEntryProgram;
  EXPECT_EQ(zK_ld_disk_search(ctx_, name, &flags, &status), nullptr);
  EXPECT_EQ(status.status, kLoadError);
  EXPECT_EQ(status.rts_error, name->last_error);
  EXPECT_NE(status.rts_error, 0);
  rt_fname_free(name);
}

// A load procedure that searches again and registers a format, as one that loads a module
// whose start-up registers formats would: neither waits for the search it runs in.
int load_nested(ThreadContext* ctx, LoadProbe* p, const FsStatInfo* stat) {
  record('o', p, stat);
  LoadStatus inner{};
  EntryRecord* e = ld_search(ctx, "INNER", kEntryProgram, &inner);
  ld_format_register(kFormatHeaderChecker, 0, 0, "tlt", header_is<kMagic>, load_ok<'L'>, 12);
  if (p->file) p->file->ops->close(p->file);
  p->found = e;
  return e != nullptr;
}

TEST_F(DiskSearch, NestedSearchesShareTheOutermostHoldAndRegistrationDoesNotWait) {
  ld_format_register(kFormatHeaderChecker, 0, 0, "tou", header_is<kMagic>, load_nested, 10);
  const std::string d = dir("d");
  setenv("COBPATH", d.c_str(), 1);
  write(d, "OUTER.tou", program('o'));
  write(d, "INNER.tgn", program('i'));
  write(d, "LATE.tlt", program('l'));
  EntryRecord* e = search("OUTER");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, (d + "/INNER.tgn").c_str());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].depth, 1u);
  EXPECT_EQ(g_calls[1].depth, 2u);
  EXPECT_EQ(depth_now(), 0u);
  EXPECT_EQ(found("LATE"), d + "/LATE.tlt");
}

// --- Binding the searcher cell ----------------------------------------------------------------

EntryRecord* stand_in_searcher(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*) {
  return nullptr;
}

TEST_F(DiskSearch, TheCellIsBoundOnceToTheExportedEntry) {
  EntryRecord exported{};
  exported.name = "ZK_LD_DISK_SEARCH";
  exported.qualifier = "";
  exported.name_length = 17;
  exported.flags = kEntryStatic | kEntryExport;
  exported.address = reinterpret_cast<void*>(&stand_in_searcher);
  ASSERT_EQ(ld_table_insert(ctx_, &exported, -1, nullptr), 1);
  EXPECT_EQ(ld_disk_searcher_bind(ctx_, nullptr), nullptr);
  EXPECT_EQ(ld_disk_searcher, &stand_in_searcher);
  ld_table_remove(ctx_, &exported, -1);
  EXPECT_EQ(ld_disk_searcher_bind(ctx_, nullptr), nullptr) << "bound already";
  EXPECT_EQ(ld_disk_searcher, &stand_in_searcher);
}

TEST_F(DiskSearch, AnUnfindableSearcherIsNamedForTheErrorReport) {
  LoadStatus probe{};
  probe.request = kLoadRequestFindOnly;
  if (ld_search(ctx_, "zK_ld_disk_search", kEntryStatic, &probe) ||
      probe.status == kLoadNotLoaded) {
    GTEST_SKIP() << "the run time's own exports are findable";
  }
  EXPECT_STREQ(ld_disk_searcher_bind(ctx_, nullptr), "I_DISKSEARCHER");
  EXPECT_EQ(ld_disk_searcher, nullptr);
}

}  // namespace
