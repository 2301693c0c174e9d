// The mapped-name driver through the switch: a name in "$NAME" or "$NAME/rest" is tried in each
// listed directory in turn; cycles between variables are cut and traced; a list follows its
// variable while a handle matched before keeps the list it had; quotes keep a separator inside one
// directory. Each case runs in a started run time over a private directory tree.
#include "rts/io/rtmapfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "cobkrnm.h"
#include "rts/core/cobenv.h"
#include "rts/core/rttrace.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/io/tests/iotest.h"

namespace {

// What an open through the switch gave: the error and, when it opened, the file's text.
struct Opened {
  int32_t error;
  std::string text;
  bool operator==(const Opened&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Opened& o) {
  return os << "{" << o.error << ", \"" << o.text << "\"}";
}

Opened open_read(const std::string& name) {
  int parse_error = 0;
  FileNameRecord* record = rt_fname_parse(name.c_str(), -1, &parse_error, 0);
  if (record == nullptr) return {-1, ""};
  int32_t error = -1;
  FsHandle* h = rt_fsys_open(nullptr, record, kFsRead, &error);
  rt_fname_free(record);
  Opened o{error, ""};
  if (h != nullptr) {
    char buffer[64];
    const int32_t n = h->ops->read(h, buffer, sizeof buffer);
    o.text.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    h->ops->close(h);
  }
  return o;
}

// The cycle events traced: (outer name, inner name).
using Cycle = std::pair<std::string, std::string>;
std::vector<Cycle> g_cycles;

int32_t record_trace(uint32_t, void**, const TraceEvent* e) {
  if (e->id != 0x3C || e->count != 3) return 0;
  const auto* slots = static_cast<const uint64_t*>(e->values);
  auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(slots[i]), e->lengths[i]);
  };
  if (e->level == 2 && *reinterpret_cast<const uint32_t*>(slots[0]) == 2) {
    g_cycles.emplace_back(text(1), text(2));
  }
  return 0;
}

class Mapped : public iotest::TempDir {
 protected:
  void SetUp() override {
    iotest::TempDir::SetUp();
    ASSERT_EQ(cobinit(), 0);
  }
  void TearDown() override {
    rt_trace_ops_install(nullptr);
    cobtidy();
    iotest::TempDir::TearDown();
  }
  std::string dir(const std::string& name) {
    const std::string d = path(name);
    mkdir(d.c_str(), 0700);
    return d;
  }
  static void set(const std::string& name, const std::string& value) {
    ASSERT_EQ(cobputenv((name + "=" + value).c_str()), 0);
  }
  void trace_cycles() {
    ops_ = rt_trace_builtin_ops;
    ops_.trace = record_trace;
    rt_trace_ops_install(&ops_);
    rt_trace_flags = rt_trace_flags.load() | 0x2000;
    rt_trace_level = 2;
    g_cycles.clear();
  }
  CtfOps ops_{};
};

TEST_F(Mapped, ANameIsTriedInEachListedDirectoryInTurn) {
  const std::string one = dir("one"), two = dir("two");
  dir("two/sub");
  write("two/f.dat", "second");
  write("two/sub/g.dat", "nested");
  write("one/both.dat", "first");
  write("two/both.dat", "second");
  set("ZKDIRS", one + ":" + two);
  struct Case {
    const char* name;
    Opened expected;
  } cases[] = {
      {"$ZKDIRS/f.dat", {0, "second"}},
      {"$zkdirs/f.dat", {0, "second"}},  // the variable's name in any case
      {"$ZKDIRS/both.dat", {0, "first"}},
      {"$ZKDIRS/sub/g.dat", {0, "nested"}},
      {"$ZKDIRS/none.dat", {19, ""}},
      {"$ZKDIRS/sub/none.dat", {19, ""}},
      {"$ZKUNSET/f.dat", {21, ""}},  // not claimed: the switch has no driver for it
  };
  for (const Case& c : cases) EXPECT_EQ(open_read(c.name), c.expected) << c.name;

  FsStatInfo info{};
  EXPECT_EQ(rt_fsys_stat("$ZKDIRS/f.dat", &info), 0);
  EXPECT_EQ(info.size_low, 6u);
  EXPECT_EQ(rt_fsys_stat("$ZKDIRS/none.dat", &info), 19);
}

TEST_F(Mapped, ListedDirectoriesKeepOnlyTheSeparatorsThatMeanSomething) {
  const std::string semi = dir("a;b"), plain = dir("plain");
  write("a;b/f.dat", "quoted");
  write("plain/g.dat", "trimmed");
  // A quoted element holds ";" and stays one directory; a trailing separator is dropped; empty
  // elements name no directory (the current directory has a g.dat that must not be found).
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  write("g.dat", "current");
  set("ZKQUOTED", "\"" + semi + "\";;" + plain + "//:");
  EXPECT_EQ(open_read("$ZKQUOTED/f.dat"), (Opened{0, "quoted"}));
  EXPECT_EQ(open_read("$ZKQUOTED/g.dat"), (Opened{0, "trimmed"}));
  set("ZKROOT", "/");
  EXPECT_EQ(open_read("$ZKROOT" + plain + "/g.dat"), (Opened{0, "trimmed"}));
}

TEST_F(Mapped, SelfReferencesAreCutAndTraced) {
  const std::string d1 = dir("d1"), d2 = dir("d2");
  write("d1/f", "one");
  write("d2/f", "two");
  trace_cycles();
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    const char* name;
    Opened expected;
    std::vector<Cycle> cycles;
  } cases[] = {
      // The list is built once more after a cycle through itself: two events.
      {{{"ZKSELF", "$ZKSELF:" + d2}}, "$ZKSELF/f", {0, "two"},
       {{"ZKSELF", "ZKSELF"}, {"ZKSELF", "ZKSELF"}}},
      {{{"ZKR", "$ZKR/sub:" + d1}}, "$ZKR/f", {0, "one"}, {{"ZKR", "ZKR"}, {"ZKR", "ZKR"}}},
      // The inner list is cut once and cached; the outer one names it, and it has no directory.
      {{{"ZKP", "$ZKQ"}, {"ZKQ", "$ZKP"}}, "$ZKP/f", {19, ""}, {{"ZKQ", "ZKP"}}},
      {{{"ZKX", "$ZKY:" + d1}, {"ZKY", "$ZKX/..:" + d2}}, "$ZKX/f", {0, "two"}, {{"ZKY", "ZKX"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.variables) set(name, value);
    g_cycles.clear();
    EXPECT_EQ(open_read(c.name), c.expected);
    EXPECT_EQ(g_cycles, c.cycles);
  }
  // A rest list that referred back to its own name is dropped.
  EXPECT_EQ(open_read("$ZKSELF/x/f"), (Opened{21, ""}));
}

// Only a name being expanded further up is a cycle: a sibling whose expansion has ended may be
// named again, and the list that names it is complete.
TEST_F(Mapped, ANameExpandedEarlierInTheSameListIsNoCycle) {
  const std::string d1 = dir("d1");
  write("d1/f", "one");
  trace_cycles();
  set("ZKB", d1);
  set("ZKC", "$ZKB");
  set("ZKA", "$ZKB:$ZKC");
  EXPECT_EQ(open_read("$ZKA/f"), (Opened{0, "one"}));
  EXPECT_EQ(open_read("$ZKC/f"), (Opened{0, "one"}));
  EXPECT_TRUE(g_cycles.empty());
}

TEST_F(Mapped, ANewValueIsUsedByTheNextMatchWhileAnEarlierHandleKeepsItsList) {
  const std::string d1 = dir("d1"), d2 = dir("d2"), d3 = dir("d3");
  write("d1/f", "one");
  write("d2/f", "two");
  write("d3/f", "three");
  set("ZKNEW", d1);
  FsHandle early{};
  ASSERT_NE(rt_fsys_find(&early, "$ZKNEW"), nullptr);
  EXPECT_EQ(early.ops, &rtmapfs_ops);
  set("ZKNEW", d2);
  EXPECT_EQ(open_read("$ZKNEW/f"), (Opened{0, "two"}));

  int32_t error = -1;
  FsHandle* h = early.ops->open(&early, "$ZKNEW/f", kFsRead, &error);
  ASSERT_NE(h, nullptr);
  char c = 0;
  EXPECT_EQ(h->ops->read(h, &c, 1), 1);
  EXPECT_EQ(c, 'o') << "the handle matched before the setting still uses the old list";
  h->ops->close(h);
  rt_fsys_release(&early);  // the old list goes with its last handle

  // A rescan drops every list: a value set behind the table's back is then read again.
  ASSERT_EQ(setenv("ZKNEW", d3.c_str(), 1), 0);
  cobrescanenv();
  EXPECT_EQ(open_read("$ZKNEW/f"), (Opened{0, "three"}));
}

TEST_F(Mapped, RedirectIntoAnotherHandleLeavesTheFirstWhereItWas) {
  const std::string d1 = dir("d1"), d2 = dir("d2");
  write("d1/f", "one");
  write("d2/f", "two");
  set("ZKTWO", d1 + ":" + d2);
  FsHandle first{};
  ASSERT_NE(rt_fsys_find(&first, "$ZKTWO"), nullptr);
  EXPECT_STREQ(first.ops->translate(&first, "$ZKTWO"), d1.c_str());
  EXPECT_EQ(first.ops->flags_of(&first), owdiskfs_ops.flags);
  FsHandle second{};
  ASSERT_EQ(first.ops->redirect(&first, &second), &second);
  EXPECT_STREQ(second.ops->translate(&second, "$ZKTWO"), d2.c_str());
  EXPECT_STREQ(first.ops->translate(&first, "$ZKTWO"), d1.c_str());
  EXPECT_EQ(second.ops->redirect(&second, nullptr), nullptr) << "no directory left";
  EXPECT_EQ(second.ops, nullptr) << "a failed redirect in place releases the handle";
  rt_fsys_release(&first);
}

}  // namespace
