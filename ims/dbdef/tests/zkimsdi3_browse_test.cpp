// ZKIMSDI3's member browse over fixture libraries written with the real file handler: the merge of
// the libraries' DBD names, the data reported with each, GMBR's name-only replies, the browse's
// end, and its refusals.
#include <sys/stat.h>

#include <cstdio>

#include "di3fixture.h"

using namespace std::string_literals;
using di3test::kArea;

namespace {

const std::string kNoName(8, '\xFF');

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The first record of DBD dbd: type codes, stamp (8 bytes), level, kind and subkind; filler 'q'
// everywhere else, which a browse reply must not show.
std::string first(const std::string& dbd, const std::string& types, const std::string& stamp,
                  char level = 'S', uint8_t kind = 1, uint8_t subkind = 0) {
  std::string r = dbdlib::record(dbd, "SEG1", kind, subkind, level, 'q');
  r.replace(38, 2, types);
  r.replace(127, 8, stamp);
  return r;
}
std::string second(const std::string& dbd) { return dbdlib::record(dbd, "SEG2", 2, 0, 'S', 'q'); }

// The reply of GMBF and GMBN: the name, the type codes, the stamp, binary zeros elsewhere.
std::string reply(const std::string& dbd, const std::string& types, const std::string& stamp) {
  std::string r(dbdlib::kRecord, '\0');
  r.replace(0, 8, (dbd + std::string(8, ' ')).substr(0, 8));
  r.replace(38, 2, types);
  r.replace(127, 8, stamp);
  return r;
}
const std::string kZeroStamp(8, '\0');
const std::string kEnd = kNoName + std::string(192, '\0');

class Di3Browse : public di3test::Di3Test {
 protected:
  // The call's status in *status and the first 200 bytes of its area.
  std::string browse(const std::string& function, std::string* status,
                     const std::string& start = "") {
    std::string area;
    *status = run_with(function, start, &area);
    return area.substr(0, dbdlib::kRecord);
  }
  // The names handed out by GMBN until it stops; its last status in *status.
  std::vector<std::string> rest(std::string* status) {
    std::vector<std::string> names;
    for (int guard = 0; guard < 20; ++guard) {
      const std::string r = browse("GMBN", status);
      if (*status != "00") break;
      names.push_back(r.substr(0, 8));
    }
    return names;
  }
};

TEST_F(Di3Browse, EqualNamesTakeTheLowerLibrarysData) {
  const std::string stamp1 = be32(20240101) + be32(1111), stamp2 = be32(20250202) + be32(2222),
                    stamp3 = be32(20260303) + be32(3333);
  library(1, {first("CUSTDB", "C1", stamp1), second("CUSTDB"), dbdlib::control()});
  library(2, {first("ACCTDB", "A2", stamp3), first("CUSTDB", "C2", stamp2), dbdlib::control()});
  ASSERT_EQ(run("OPEN"), "00");
  std::string status;
  EXPECT_EQ(browse("GMBF", &status, "        "), reply("ACCTDB", "A2", stamp3));
  EXPECT_EQ(status, "00");
  EXPECT_EQ(browse("GMBN", &status), reply("CUSTDB", "C1", stamp1));
  EXPECT_EQ(status, "00");
  EXPECT_EQ(browse("GMBN", &status), kEnd);
  EXPECT_EQ(status, "10");
  std::string area(kArea, '#');
  EXPECT_EQ(run("GMBN", area), "47");
  EXPECT_EQ(area, std::string(kArea, '#'));
}

struct StartCase {
  std::string start;
  std::vector<std::string> names;  // GMBF's name, then GMBN's
};

TEST_F(Di3Browse, StartNameAndLibrariesMerged) {
  library(1, {first("AAA", "T1", kZeroStamp), second("AAA"), first("MMM", "T1", kZeroStamp),
              first("ZZZ", "T1", kZeroStamp), dbdlib::control()});
  library(2, {dbdlib::control()});  // adds nothing
  library(3, {first("MMM", "T3", kZeroStamp), first("NNN", "T3", kZeroStamp)});
  const StartCase cases[] = {
      {"        ", {"AAA     ", "MMM     ", "NNN     ", "ZZZ     "}},
      {std::string(8, '\0'), {"AAA     ", "MMM     ", "NNN     ", "ZZZ     "}},
      {"M       ", {"MMM     ", "NNN     ", "ZZZ     "}},
      {"MMMA    ", {"NNN     ", "ZZZ     "}},
      {"ZZZZ    ", {}},
  };
  ASSERT_EQ(run("OPEN"), "00");
  for (const StartCase& k : cases) {
    SCOPED_TRACE(k.start);
    std::string status;
    const std::string r = browse("GMBF", &status, k.start);
    std::vector<std::string> names;
    if (status == "00") {
      names.push_back(r.substr(0, 8));
      const std::vector<std::string> more = rest(&status);
      names.insert(names.end(), more.begin(), more.end());
    } else {
      EXPECT_EQ(r, kEnd);
    }
    EXPECT_EQ(status, "10");
    EXPECT_EQ(names, k.names);
    EXPECT_EQ(browse("GMBN", &status), std::string(dbdlib::kRecord, ' '));
    EXPECT_EQ(status, "47");
  }
}

struct StampCase {
  const char* what;
  std::string record;  // the first record of DBDB, after the stamped DBDA
  std::string stamp;   // reported with DBDB
};

TEST_F(Di3Browse, StampOfEachDbdsFirstRecord) {
  const std::string a = be32(20200101) + be32(10101010), b = be32(20210202) + be32(20202020);
  const StampCase cases[] = {
      {"level P, stamped", first("DBDB", "BB", b, 'P'), kZeroStamp},
      {"level Q, stamped", first("DBDB", "BB", b, 'Q'), b},
      {"level Q, kind 2", first("DBDB", "BB", b, 'Q', 2, 0), kZeroStamp},
      {"level Q, kind 1 subkind 1", first("DBDB", "BB", b, 'Q', 1, 1), kZeroStamp},
      {"level blank, stamped", first("DBDB", "BB", b, ' '), kZeroStamp},
  };
  for (const StampCase& k : cases) {
    SCOPED_TRACE(k.what);
    library(1, {first("DBDA", "AA", a, 'Q'), k.record, dbdlib::control()});
    ASSERT_EQ(run("OPEN"), "00");
    std::string status;
    EXPECT_EQ(browse("GMBF", &status), reply("DBDA", "AA", a));
    EXPECT_EQ(browse("GMBN", &status), reply("DBDB", "BB", k.stamp));
    EXPECT_EQ(status, "00");
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Browse, GmbrRepliesWithTheNameOnly) {
  library(1, {first("DBDA", "AA", kZeroStamp), first("DBDB", "BB", kZeroStamp)});
  ASSERT_EQ(run("OPEN"), "00");
  // Without a browse GMBR starts one from its own start name.
  const char* const expected[][2] = {{"DBDA    ", "00"}, {"DBDB    ", "00"}};
  std::string area = "        " + std::string(kArea - 8, '#');
  for (const auto& e : expected) {
    EXPECT_EQ(run("GMBR", area), e[1]);
    EXPECT_EQ(area, e[0] + std::string(kArea - 8, '#'));
  }
  EXPECT_EQ(run("GMBR", area), "10");
  EXPECT_EQ(area, kNoName + std::string(kArea - 8, '#'));
  // The browse ended: GMBR starts anew, from the name in the area (X'FF' x 8: nothing above).
  area = "DBDB    " + std::string(kArea - 8, '#');
  EXPECT_EQ(run("GMBR", area), "00");
  EXPECT_EQ(area, "DBDB    " + std::string(kArea - 8, '#'));
  std::string status;
  EXPECT_EQ(browse("GMBN", &status), kEnd);
  EXPECT_EQ(status, "10");
}

TEST_F(Di3Browse, UpdateModeBrowsesTheOneLibrary) {
  library(1, {first("DBDA", "AA", kZeroStamp)});
  library(2, {first("DBDB", "BB", kZeroStamp), first("DBDC", "CC", kZeroStamp)});
  ASSERT_EQ(run_with("OAIN", "02"), "00");
  zk_record_clear();
  std::string status;
  EXPECT_EQ(browse("GMBF", &status), reply("DBDB", "BB", kZeroStamp));
  EXPECT_EQ(rest(&status), std::vector<std::string>{"DBDC    "});
  EXPECT_EQ(status, "10");
  EXPECT_TRUE(calls_of("DBX42SET").empty());
  // The update-mode functions find their library after the browse.
  std::string area;
  EXPECT_EQ(run_with("GET ", first("DBDB", "BB", kZeroStamp).substr(0, 18), &area), "00");
}

struct RefusalCase {
  const char* what;
  char state;  // " ": closed; "H": OPEN
  std::vector<std::string> before;  // calls made first
  const char* function;
  const char* status;
};

TEST_F(Di3Browse, RefusalsLeaveTheAreaAlone) {
  library(1, {first("DBDA", "AA", kZeroStamp), second("DBDA"), first("DBDB", "BB", kZeroStamp)});
  const RefusalCase cases[] = {
      {"GMBF closed", ' ', {}, "GMBF", "47"},
      {"GMBN closed", ' ', {}, "GMBN", "47"},
      {"GMBR closed", ' ', {}, "GMBR", "47"},
      {"GMBN without a browse", 'H', {}, "GMBN", "47"},
      {"GMBN after CLOS and OPEN", 'H', {"GMBF", "CLOS", "OPEN"}, "GMBN", "47"},
      // The browse leaves CURRENT-LIBRARY past the last library.
      {"GN after a browse call", 'H', {"GU", "GMBF"}, "GN  ", "47"},
      {"GN after GMBR", 'H', {"GU", "GMBR"}, "GN  ", "47"},
  };
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.state == 'H') {
      ASSERT_EQ(run("OPEN"), "00");
    }
    for (const std::string& f : k.before) {
      if (f == "GU") {
        ASSERT_EQ(run_with("GU  ", first("DBDA", "AA", kZeroStamp).substr(0, 18)), "00");
      } else {
        ASSERT_EQ(run(f), "00") << f;
      }
    }
    std::string area(kArea, '#');
    EXPECT_EQ(run(k.function, area), k.status);
    EXPECT_EQ(area, std::string(kArea, '#'));
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Browse, ALibraryThatFailedToOpenStopsTheBrowse) {
  // Library 2's name does not fit the entry: it is "E" without a file request of its own.
  library(1, {first("DBDA", "AA", kZeroStamp)});
  setting(2, "L2345678901234/");
  for (const bool earlier_search : {true, false}) {
    SCOPED_TRACE(earlier_search ? "met by a search" : "met by the browse");
    ASSERT_EQ(run("OPEN"), "00");
    if (earlier_search) {
      EXPECT_EQ(run_with("GU  ", "DBDX"), "I\x04"s);
      // A later request succeeds: the last file status is "00".
      EXPECT_EQ(run_with("GU  ", first("DBDA", "AA", kZeroStamp).substr(0, 18)), "00");
    }
    std::string status;
    std::string area(kArea, '#');
    EXPECT_EQ(run("GMBF", area), "I\x04"s);
    EXPECT_EQ(area, std::string(kArea, '#'));
    EXPECT_EQ(browse("GMBN", &status), std::string(dbdlib::kRecord, ' '));
    EXPECT_EQ(status, "47");
    ASSERT_EQ(run("CLOS"), "00");
  }
}

TEST_F(Di3Browse, AFailedOpenReportsItsStatus) {
  library(1, {first("DBDA", "AA", kZeroStamp)});
  // Library 2 holds a file the handler cannot open as a library file.
  library(3, {first("DBDC", "CC", kZeroStamp)});
  ::mkdir("L02", 0700);
  FILE* f = std::fopen("L02/DBDGEN2.DAT", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library file\n", f);
  std::fclose(f);
  setting(2, "L02/");
  ASSERT_EQ(run("OPEN"), "00");
  zk_record_clear();
  std::string area(kArea, '#');
  const std::string status = run("GMBF", area);
  const auto opens = calls_of("ZKIMSIOM");
  ASSERT_EQ(opens.size(), 1u);  // library 2's open, and nothing of library 3
  // The status is the handler's answer to that open.
  zkfhtest::Block same(dbdlib::spec("L02/DBDGEN2.DAT"));
  const std::string open_status = same.op(0x00);
  EXPECT_NE(open_status, "00");
  EXPECT_EQ(status, open_status);
  EXPECT_EQ(run("GMBN"), "47");
  EXPECT_EQ(area, std::string(kArea, '#'));
}

}  // namespace
