// ZKIMSDCX's parent segments of recorded inserts and replaces: read through the level-3 module
// once per path, chained through the XSDBs, the level-3 position restored after the run.
#include "cobcall.h"
#include "dcxfix.h"

namespace {

using namespace dcxtest;

constexpr uint16_t kPath = 0x0400;

class ParentTest : public DcxTest {
 protected:
  // DBCUST: ROOT (key 6, data 10), under it A (key 4, data 8), under A X (key 3, data 5); one
  // exit on each with the path option.
  void SetUp() override {
    DcxTest::SetUp();
    d_.add(DbdSegment{"ROOT", 6, 1, 0, 10, kPath});
    d_.add(DbdSegment{"A", 4, 2, 1, 8, kPath});
    d_.add(DbdSegment{"X", 3, 3, 2, 5, kPath});
    for (uint16_t s : {1, 2, 3}) d_.add_exit({s, kPath, 1});
    d_.install();
    const std::string position = padded("POS", 19, '\0');
    ims_setting_put("DBX42L3P", "POSITION", position.data(), position.size());
  }
  // The I/O area of X (x) under A (a) under ROOT (r), and the parents the level-3 module answers.
  std::string x_io(const std::string& r, const std::string& a, const std::string& x) {
    const std::string path = d_.path({{1, r}, {2, a}, {3, x}});
    d_.parent(path, 1, d_.path({{1, r}}), padded("ROOT " + r, 10));
    d_.parent(path, 2, d_.path({{1, r}, {2, a}}), padded("A " + a, 8));
    return DbdFixture::io_bytes(path, padded("X", 5));
  }
  std::string a_io(const std::string& r, const std::string& a) {
    const std::string path = d_.path({{1, r}, {2, a}});
    d_.parent(path, 1, d_.path({{1, r}}), padded("ROOT " + r, 10));
    return DbdFixture::io_bytes(path, padded("A", 8));
  }
  static size_t level3(const char* function) {
    size_t n = 0;
    for (size_t c : calls_of("DBX42L3P")) n += item(c, 0).substr(8, 8) == function;
    return n;
  }
  // The parent XSDBs an exit call saw, from level 1.
  static std::vector<std::string> parents(size_t call) {
    std::vector<std::string> out;
    for (size_t k = kFirstParent; k < zk_record_items(call); ++k) out.push_back(item(call, k));
    return out;
  }

  DbdFixture d_{"DBCUST", {6, 4, 3}};
};

TEST_F(ParentTest, InsertsUnderTheSameParentsReadThemOnce) {
  notice(10, 3, x_io("R1", "A1", "X1"), d_.dbd());
  notice(10, 3, x_io("R1", "A1", "X2"), d_.dbd());
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(level3("DCXREADN"), 1u);
  EXPECT_EQ(level3("DCXRDIRP"), 2u);
  EXPECT_EQ(be32(item(x[0], kXpcb), 88), be32(item(x[1], kXpcb), 88));
  for (size_t c : x) {
    const auto p = parents(c);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].substr(20, 8), padded("ROOT", 8));
    EXPECT_EQ(p[0].substr(56), padded("R1", 6, '\0') + padded("ROOT R1", 10));
    EXPECT_EQ(p[1].substr(20, 8), padded("A", 8));
    EXPECT_EQ(be32(p[1], 8), 0u);
  }
  // The position saved before the first read goes back once.
  const auto calls = calls_of("DBX42L3P");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(item(calls.back(), 0).substr(8, 8), "DCXRPOS ");
  EXPECT_EQ(item(calls.back(), 1).substr(2, 19), padded("POS", 19, '\0'));
  EXPECT_EQ(level3("DCXRPOS "), 1u);
}

TEST_F(ParentTest, ShallowerChangeAfterDeeperKeepsOnlyItsOwnParents) {
  notice(10, 3, x_io("R1", "A1", "X1"), d_.dbd());
  notice(10, 2, a_io("R1", "A2"), d_.dbd());
  notice(10, 1, DbdFixture::io_bytes(d_.path({{1, "R2"}}), padded("ROOT", 10)), d_.dbd());
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), 3u);
  const auto second = parents(x[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].substr(20, 8), padded("ROOT", 8));
  EXPECT_EQ(be32(second[0], 8), 0u);
  EXPECT_EQ(level3("DCXRDIRP"), 2u);  // the root is not read again
  EXPECT_EQ(be32(item(x[2], kXpcb), 88), 0u);  // a root has no parents
}

TEST_F(ParentTest, LevelThreeErrorStopsTheRegion) {
  ims_script("DBX42L3P", "DCXREADN", 0);
  ims_script_bytes("DBX42L3P", "DCXREADN", 0, 19, "0008", 4);
  notice(10, 3, x_io("R1", "A1", "X1"), d_.dbd());
  completed();
  run_exits();
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "L3P ERROR PROCESSING DATA CAPTURE EXIT");
  EXPECT_EQ(m[0].second, "REASON CODE: 0008");
  EXPECT_EQ(abend_line(), "ABEND CODE: 4202");
  EXPECT_TRUE(calls_of("DCXEXIT1").empty());
}

}  // namespace
