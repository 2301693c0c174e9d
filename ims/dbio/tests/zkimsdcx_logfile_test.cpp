// ZKIMSDCX's log of deleted segments on the SQLite file handler: the read-back in key order that
// runs dependents' exits first, the options of nested groups, parents from the log, and the
// removal of the file at region end.
#include <unistd.h>

#include <filesystem>

#include "cobcall.h"
#include "dcxfix.h"

namespace {

using namespace dcxtest;

class LogFileTest : public DcxTest {
 protected:
  std::string io(std::initializer_list<std::pair<uint16_t, std::string>> path) const {
    return DbdFixture::io_bytes(d_.path(path), padded("DATA", 10));
  }
  void use(const DbdFixture& d) {
    d_ = d;
    d_.install();
  }
  std::string log_file() const { return work_ + "/DCX-" + std::to_string(getpid()) + ".DAT"; }
  static std::string segment_of(size_t call) { return item(call, kXpcb).substr(32, 8); }
  static size_t rdirp() {
    size_t n = 0;
    for (size_t c : calls_of("DBX42L3P")) n += item(c, 0).substr(8, 8) == "DCXRDIRP";
    return n;
  }

  DbdFixture d_ = delete_tree(0, 0);
};

TEST_F(LogFileTest, DependentsRunFirstAndTheFileGoesAtRegionEnd) {
  use(delete_tree(kCascade, kCascade));
  notice(30, kRoot, io({{1, "R"}}), d_.dbd());
  notice(31, kA, io({{1, "R"}, {2, "A"}}), d_.dbd());
  notice(31, kA1, io({{1, "R"}, {2, "A"}, {3, "X"}}), d_.dbd());
  notice(31, kB, io({{1, "R"}, {5, "B"}}), d_.dbd());
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 4u);
  const char* order[] = {"A1", "A", "B", "ROOT"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(segment_of(x[i]), padded(order[i], 8));
    EXPECT_EQ(item(x[i], kXpcb).substr(40, 4), i < 3 ? "CASC" : "DLET");
  }
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  EXPECT_TRUE(std::filesystem::exists(log_file()));
  plain(99);
  EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(LogFileTest, NestedGroupWithoutCascadeGetsKeyAndDataWithoutPath) {
  use(delete_tree(kCascade | kCascadeData, 0));
  notice(30, kRoot, io({{1, "R"}}), d_.dbd());
  notice(32, kA, io({{1, "R"}, {2, "A"}}), d_.dbd());
  notice(34, kA, io({{1, "R"}, {2, "A"}}), d_.dbd());
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 2u);
  const std::string a = item(x[0], kXpcb);
  EXPECT_EQ(a.substr(32, 8), padded("A", 8));
  EXPECT_EQ(a.substr(40, 4), "CASC");
  EXPECT_EQ(be16(a, 74), 10u);
  EXPECT_EQ(item(x[0], kKey), padded("R", 6, '\0') + padded("A", 4, '\0'));
  EXPECT_NE(be32(a, 80), 0u);
  EXPECT_EQ(be32(a, 88), 0u);
  // The root's exit has no cascade options of its own: no key, no data.
  EXPECT_EQ(be16(item(x[1], kXpcb), 74), 0u);
}

TEST_F(LogFileTest, ParentsComeFromTheLogAsFarAsItGoes) {
  const uint16_t options = kCascade | kCascadeData | kCascadePath | kPathOption;
  use(delete_tree(options, kCascadePath | kPathOption));
  // A level-3 dependent whose parents were deleted with it: both parents from the log.
  notice(30, kRoot, io({{1, "R"}}), d_.dbd());
  notice(31, kA, io({{1, "R"}, {2, "A"}}), d_.dbd());
  notice(31, kA1, io({{1, "R"}, {2, "A"}, {3, "X"}}), d_.dbd());
  completed();
  run_exits();
  auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(segment_of(x[0]), padded("A1", 8));
  ASSERT_EQ(zk_record_items(x[0]), static_cast<size_t>(kFirstParent) + 2);
  EXPECT_EQ(item(x[0], kFirstParent).substr(20, 8), padded("ROOT", 8));
  EXPECT_EQ(item(x[0], kFirstParent + 1).substr(20, 8), padded("A", 8));
  EXPECT_EQ(rdirp(), 0u);

  // The segment the call deleted, at level 3: both parents from the level-3 module.
  zk_record_clear();
  const std::string path = d_.path({{1, "R"}, {2, "A"}, {3, "X"}});
  d_.parent(path, 1, d_.path({{1, "R"}}), padded("ROOT", 10));
  d_.parent(path, 2, d_.path({{1, "R"}, {2, "A"}}), padded("A", 8));
  notice(30, kA1, io({{1, "R"}, {2, "A"}, {3, "X"}}), d_.dbd());
  completed();
  run_exits();
  x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 1u);
  ASSERT_EQ(zk_record_items(x[0]), static_cast<size_t>(kFirstParent) + 2);
  EXPECT_EQ(item(x[0], kFirstParent).substr(20, 8), padded("ROOT", 8));
  EXPECT_EQ(rdirp(), 2u);
}

}  // namespace
