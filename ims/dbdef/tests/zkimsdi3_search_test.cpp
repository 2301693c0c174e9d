// ZKIMSDI3's retrieval across the libraries, over fixture libraries written with the real file
// handler. The copies of one DBD in different libraries differ in byte 100, which holds the
// library's number, so a case sees which library answered.
#include <cstdio>

#include "di3fixture.h"

using namespace std::string_literals;
using di3test::kArea;

namespace {

constexpr size_t kMark = 100;

// Record seg of DBD dbd as library lib holds it.
std::string rec(int lib, const std::string& dbd, const std::string& seg) {
  std::string r = dbdlib::record(dbd, seg, 2, 0);
  r[kMark] = static_cast<char>('A' + lib);
  return r;
}
std::string key_of(const std::string& r) { return r.substr(0, dbdlib::kKey); }

class Di3Search : public di3test::Di3Test {
 protected:
  // Reads the record the call left in the area; empty when the status is not "00".
  std::string get(const std::string& function, const std::string& text, std::string* status) {
    std::string area;
    *status = run_with(function, text, &area);
    return *status == "00" ? area.substr(0, dbdlib::kRecord) : std::string();
  }
  std::string gn(std::string* status) {
    std::string area(kArea, ' ');
    *status = run("GN  ", area);
    return *status == "00" ? area.substr(0, dbdlib::kRecord) : std::string();
  }
  static size_t iom_calls() { return calls_of("ZKIMSIOM").size(); }
};

TEST_F(Di3Search, CacheSendsADbdBackToItsLibrary) {
  library(1, {rec(1, "DBDA", "S1"), dbdlib::control()});
  library(2, {rec(2, "DBDD", "S1"), dbdlib::control()});
  library(4, {rec(4, "DBDD", "S1"), rec(4, "DBDD", "S4"), dbdlib::control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  EXPECT_EQ(get("GU  ", key_of(rec(2, "DBDD", "S1")), &status), rec(2, "DBDD", "S1"));
  // D is cached in library 2: its key K4 is looked for there only.
  zk_record_clear();
  std::string area = key_of(rec(4, "DBDD", "S4")) + std::string(kArea - 18, '#');
  const std::string before = area;
  EXPECT_EQ(run("GU  ", area), "23");
  EXPECT_EQ(area, before);
  EXPECT_EQ(iom_calls(), 1u);
  EXPECT_TRUE(calls_of("DBX42SET").empty());
  EXPECT_EQ(gn(&status), "");  // the failed GU left no current DBD
  EXPECT_EQ(status, "23");
  // CLOS empties the cache: after a new OPEN the search reaches library 4.
  ASSERT_EQ(run("CLOS"), "00");
  ASSERT_EQ(run("OPEN"), "00");
  EXPECT_EQ(get("GU  ", key_of(rec(4, "DBDD", "S4")), &status), rec(4, "DBDD", "S4"));
}

TEST_F(Di3Search, HitsInLibraryOneAreNotCached) {
  library(1, {rec(1, "DBDE", "S1"), dbdlib::control()});
  library(3, {rec(3, "DBDE", "S1"), rec(3, "DBDE", "S3"), dbdlib::control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  EXPECT_EQ(get("GU  ", key_of(rec(1, "DBDE", "S1")), &status), rec(1, "DBDE", "S1"));
  EXPECT_EQ(get("GU  ", key_of(rec(3, "DBDE", "S3")), &status), rec(3, "DBDE", "S3"));
  EXPECT_EQ(status, "00");
}

TEST_F(Di3Search, IsitMovesOnlyThePosition) {
  library(1, {rec(1, "DBDA", "S1"), rec(1, "DBDA", "S2"), rec(1, "DBDA", "S3"),
              dbdlib::control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  EXPECT_EQ(get("GU  ", key_of(rec(1, "DBDA", "S1")), &status), rec(1, "DBDA", "S1"));
  std::string area = key_of(rec(1, "DBDA", "S2")) + std::string(kArea - 18, '#');
  const std::string before = area;
  EXPECT_EQ(run("ISIT", area), "00");
  EXPECT_EQ(area, before);
  EXPECT_EQ(gn(&status), rec(1, "DBDA", "S3"));
}

TEST_F(Di3Search, NextStopsAtTheEndOfTheDbd) {
  library(1, {rec(1, "DBDA", "S1")});
  library(2, {rec(2, "DBDB", "S1"), rec(2, "DBDB", "S2"), rec(2, "DBDC", "S1"),
              dbdlib::control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  ASSERT_EQ(run_with("STN<", "DBDB"), "00");
  EXPECT_EQ(gn(&status), rec(2, "DBDB", "S1"));
  EXPECT_EQ(gn(&status), rec(2, "DBDB", "S2"));
  for (int more = 0; more < 3; ++more) {  // DBDC's record, the control record, the file's end
    EXPECT_EQ(gn(&status), "");
    EXPECT_EQ(status, "10");
  }
  EXPECT_EQ(run_with("STN<", "DBDX"), "23");
  EXPECT_EQ(gn(&status), "");
  EXPECT_EQ(status, "23");
}

struct SlibCase {
  const char* name;
  bool cache_in_2;        // a GU of D first, which caches it in library 2
  bool library_3_setting;  // library 3 has a setting (it never has a file)
  const char* function;
  std::string status;
  int answered;  // library whose copy a GN returns; 0: none
  std::vector<std::string> asked;  // DBX42SET's words during the SLIB
};

TEST_F(Di3Search, SlibTakesTheDbdOnlyFromItsLibrary) {
  const SlibCase cases[] = {
      {"5, no further read", false, true, "SLIB05", "00", 5,
       {"IMSLIB02", "IMSLIB03", "IMSLIB04", "IMSLIB05"}},
      {"4 past 2", false, true, "SLIB04", "00", 4, {"IMSLIB02", "IMSLIB03", "IMSLIB04"}},
      {"cached in 2", true, true, "SLIB03", "00", 2, {}},
      {"3 without setting", false, false, "SLIB03", "I\x02"s, 0,
       {"IMSLIB02", "IMSLIB03", "IMSLIB03"}},
      // Library 3 is absent in both: its setting is asked again after the loop.
      {"3 without file", false, true, "SLIB03", "23", 0, {"IMSLIB02", "IMSLIB03", "IMSLIB03"}},
      {"not a number", false, true, "SLIBX4", "23", 0,
       {"IMSLIB02", "IMSLIB03", "IMSLIB04", "IMSLIB05", "IMSLIB06", "IMSLIB07", "IMSLIB08",
        "IMSLIB09", "IMSLIB10", "IMSLIB11", "IMSLIB12", "IMSLIB13", "IMSLIB14", "IMSLIB15",
        "IMSLIB16", "IMSLIB17", "IMSLIB18", "IMSLIB19", "IMSLIB20", "IMSLIB21", "IMSLIB22",
        "IMSLIB23", "IMSLIB24", "IMSLIB25"}},
  };
  library(1, {rec(1, "DBDA", "S1")});
  library(2, {rec(2, "DBDD", "S1"), dbdlib::control()});
  library(4, {rec(4, "DBDD", "S1"), dbdlib::control()});
  library(5, {rec(5, "DBDD", "S1"), dbdlib::control()});
  for (const SlibCase& k : cases) {
    SCOPED_TRACE(k.name);
    setting(3, k.library_3_setting ? "L03/" : "");
    ASSERT_EQ(run("OPEN"), "00");
    std::string status;
    if (k.cache_in_2) {
      ASSERT_EQ(get("GU  ", key_of(rec(2, "DBDD", "S1")), &status), rec(2, "DBDD", "S1"));
    }
    zk_record_clear();
    EXPECT_EQ(run_with(k.function, "DBDD"), k.status);
    EXPECT_EQ(settings_asked(), k.asked);
    zk_record_clear();
    const std::string next = gn(&status);
    if (k.answered) {
      EXPECT_EQ(next, rec(k.answered, "DBDD", "S1"));
      EXPECT_EQ(iom_calls(), 0u);  // SLIB left the record in the record area
    } else {
      EXPECT_EQ(status, "23");
    }
    if (k.answered == 4) {  // D is cached in library 4 now
      EXPECT_EQ(run_with("STN<", "DBDD"), "00");
      EXPECT_EQ(gn(&status), rec(4, "DBDD", "S1"));
    }
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Search, LibraryThatIsNoDatabaseStopsTheSearch) {
  library(1, {rec(1, "DBDA", "S1")});
  ::mkdir("L02", 0700);
  FILE* f = std::fopen("L02/DBDGEN2.DAT", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a database\n", f);
  std::fclose(f);
  setting(2, "L02/");
  library(3, {rec(3, "DBDD", "S1"), dbdlib::control()});
  for (const char* function : {"GU  ", "STN<", "SLIB03"}) {
    SCOPED_TRACE(function);
    ASSERT_EQ(run("OPEN"), "00");
    std::string area = key_of(rec(3, "DBDD", "S1")) + std::string(kArea - 18, '#');
    const std::string before = area;
    EXPECT_EQ(run(function, area), "I\x04"s);
    EXPECT_EQ(area, before);
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Search, LaterLibrariesOpenWhenASearchReachesThem) {
  library(1, {rec(1, "DBDA", "S1")});
  library(2, {rec(2, "DBDB", "S1")});
  library(4, {rec(4, "DBDD", "S1")});
  ASSERT_EQ(run("OPEN"), "00");
  EXPECT_EQ(settings_asked(), std::vector<std::string>{"IMSLIB01"});
  EXPECT_EQ(iom_calls(), 1u);
  zk_record_clear();
  std::string status;
  EXPECT_EQ(get("GU  ", key_of(rec(2, "DBDB", "S1")), &status), rec(2, "DBDB", "S1"));
  EXPECT_EQ(settings_asked(), std::vector<std::string>{"IMSLIB02"});
  zk_record_clear();
  EXPECT_EQ(get("GU  ", key_of(rec(4, "DBDD", "S1")), &status), rec(4, "DBDD", "S1"));
  EXPECT_EQ(settings_asked(), (std::vector<std::string>{"IMSLIB03", "IMSLIB04"}));
}

TEST_F(Di3Search, CacheHoldsAThousandDbds) {
  auto name = [](int i) {
    char n[9];
    std::snprintf(n, sizeof n, "X%04d", i);
    return std::string(n);
  };
  std::vector<std::string> two;
  for (int i = 0; i <= 1000; ++i) two.push_back(rec(2, name(i), "S1"));
  library(1, {rec(1, "DBDA", "S1")});
  library(2, two);
  // Library 3 holds a second key of the 1000th and the 1001st DBD found.
  library(3, {rec(3, name(999), "S3"), rec(3, name(1000), "S3")});
  ims_script_record("ZKIMSIOM", 0);
  ims_script_record("DBX42SET", 0);
  ims_script_record("ZKIMSCB", 0);
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(get("GU  ", key_of(two[i]), &status), two[i]);
  // The 1000th is cached in library 2, which lacks the key; the 1001st found no room.
  EXPECT_EQ(run_with("GU  ", key_of(rec(3, name(999), "S3"))), "23");
  EXPECT_EQ(get("GU  ", key_of(rec(3, name(1000), "S3")), &status), rec(3, name(1000), "S3"));
}

TEST_F(Di3Search, ClosedModuleAnswers47) {
  for (const char* function : {"GU  ", "ISIT", "GN  ", "STN<", "SLIB01"}) {
    EXPECT_EQ(run_with(function, "DBDA"), "47") << function;
  }
}

}  // namespace
