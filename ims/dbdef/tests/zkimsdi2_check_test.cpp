// ZKIMSDI2's record check through its entry, with the real ZKIMSDI3 and file handler over small
// fixture libraries: virtual logical children completed from their source with the shifted
// positions, real logical children paired with the virtual child that names them, DBDs in no
// library, the type "I" defaults and older records, and the fatal reports of the check.
#include <unistd.h>

#include <cstdio>

#include "di2fixture.h"

using namespace std::string_literals;
using namespace di2test;

namespace {

// A segment record (kind 1, subkind 0): the fields the check reads, every other byte X'00'.
struct Seg {
  const char* dbd;
  const char* seg;
  char type = 'P';
  char lc = '\0';            // LC-TYPE
  char level = 'H';          // GEN-LEVEL
  const char* parent = "";   // physical parent segment
  uint16_t length = 0;       // the length summed over a chain
  uint16_t first = 0, second = 0;
  const char* related = "";  // the source's (or partner's) DBD and segment, 16 characters
  const char* lp = "";       // logical parent DBD
  const char* bytes = "";    // bytes 106-109
  char sub = '\0';
  char byte50 = '\0';
  char byte85 = '\0';
  char byte174 = '\0';
};

std::string fit(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }
std::string name8(const std::string& s) { return fit(s, 8); }

std::string rec(const Seg& s) {
  std::string r = dbdlib::record(s.dbd, s.seg, 1, 0, s.level);
  auto be16 = [&r](size_t at, uint16_t v) {
    r[at] = static_cast<char>(v >> 8);
    r[at + 1] = static_cast<char>(v & 0xFF);
  };
  be16(18, s.first);
  be16(32, s.length);
  be16(36, s.second);
  r[38] = s.type;
  r[39] = s.sub;
  if (*s.parent) r.replace(42, 8, name8(s.parent));
  r[50] = s.byte50;
  r[85] = s.byte85;
  if (*s.lp) r.replace(90, 8, name8(s.lp));
  r.replace(106, std::strlen(s.bytes), s.bytes);
  if (*s.related) r.replace(158, 16, fit(s.related, 16));
  r[174] = s.byte174;
  r[175] = s.lc;
  return r;
}

uint16_t be16_at(const std::string& r, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(r[at]) << 8 |
                               static_cast<unsigned char>(r[at + 1]));
}

class Di2Check : public Di2Test {
 protected:
  // The cache on (OPEN through ZKIMSDI2) or off (a new control block, which no OPEN through
  // ZKIMSDI2 has sized, and ZKIMSDI3 opened alone).
  void open_with(bool cached) {
    if (cached) {
      ASSERT_EQ(open("0050"), "00");
    } else {
      std::memset(geti() + di2::kGetiControlAnchor, 0, 4);
      ASSERT_EQ(run("OPEN"), "00");
    }
  }
  // The next GETSTATE answer: STATE-MISSING-DBD-OPTION and, when given, the run mode. The area
  // keeps both for later requests that are not scripted.
  static void state_option(const std::string& option, const std::string& mode = "") {
    ims_script("DBX42SYS", "GETSTATE", 0);
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 37, pad(option, 4).data(), 4);
    if (!mode.empty()) ims_script_bytes("DBX42SYS", "GETSTATE", 1, 41, mode.data(), 4);
  }
  std::string gu(const Seg& s, std::string* out = nullptr) {
    return di2_with("GU  ", key_of(rec(s)), out);
  }
};

// The own DBD: a root and a middle segment whose lengths make an own chain of 10 under them, a
// virtual child per position case, and a last record. Each source DBD: a real child under a
// root of length 6, with its positions and bytes.
struct PositionCase {
  uint16_t first, second;  // the source's
  uint16_t want_first, want_second;
};
constexpr PositionCase kPositions[] = {{8, 30, 6, 26}, {14, 12, 10, 8}, {8, 2, 6, 6}, {14, 0, 10, 0}};

std::vector<std::string> virtual_library() {
  std::vector<std::string> r = {rec({.dbd = "OWNDB", .seg = "ROOT", .length = 4}),
                                rec({.dbd = "OWNDB", .seg = "MID", .parent = "ROOT", .length = 6}),
                                rec({.dbd = "OWNDB", .seg = "ZLAST"})};
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    const std::string src = "SRCDB" + n;
    r.push_back(rec({.dbd = "OWNDB", .seg = ("VLC" + n).c_str(), .lc = 'V', .parent = "MID",
                     .first = 99, .second = 99, .related = (fit(src, 8) + "RLC").c_str()}));
    r.push_back(rec({.dbd = src.c_str(), .seg = "SROOT", .parent = "0", .length = 6}));
    r.push_back(rec({.dbd = src.c_str(), .seg = "RLC", .parent = "SROOT",
                     .first = kPositions[i].first, .second = kPositions[i].second,
                     .bytes = ("ab" + n + "d").c_str()}));
  }
  return r;
}

TEST_F(Di2Check, AVirtualChildTakesItsSourceAndShiftedPositions) {
  library(1, virtual_library());
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cache on" : "cache off");
    open_with(cached);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const std::string n = std::to_string(i);
      const std::string seg = "VLC" + n;
      const Seg vlc{.dbd = "OWNDB", .seg = seg.c_str()};
      // Twice: the second shows the cached copy was not completed in place.
      for (int pass = 0; pass < 2; ++pass) {
        std::string out;
        ASSERT_EQ(gu(vlc, &out), "00");
        EXPECT_EQ(function_, "GU  ");
        EXPECT_EQ(key_of(out), key_of(rec(vlc)));
        EXPECT_EQ(be16_at(out, 18), kPositions[i].want_first);
        EXPECT_EQ(be16_at(out, 36), kPositions[i].want_second);
        EXPECT_EQ(out.substr(90, 16), name8("SRCDB" + n) + name8("SROOT"));
        EXPECT_EQ(out.substr(106, 4), "ab" + n + "d");
        EXPECT_EQ(out[175], 'V');
      }
      // The next GN goes on behind the virtual child, not behind the check's last read.
      std::string out;
      ASSERT_EQ(gn(&out), "00");
      EXPECT_EQ(function_, "GN  ");
      EXPECT_EQ(out.substr(0, 16), i < 3 ? "OWNDB   VLC" + std::to_string(i + 1) + "    "
                                         : "OWNDB   ZLAST   "s);
    }
    EXPECT_TRUE(wto().empty());
    if (cached) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(entry_status("SRCDB" + std::to_string(i)), "00");
    }
  }
}

TEST_F(Di2Check, ASourceInNoLibraryReturnsTheRecordAsHeld) {
  const Seg vlc{.dbd = "OWNDB", .seg = "VLCM", .lc = 'V', .first = 5, .related = "NOSUCHDBRLC"};
  const Seg after{.dbd = "OWNDB", .seg = "ZLAST"};
  library(1, {rec(vlc), rec(after)});
  const struct {
    bool cached;
    const char* option;
  } cases[] = {{true, ""}, {false, ""}, {true, "YES"}, {false, "YES"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.cached ? "cache on, " : "cache off, ") + "option \"" + k.option + "\"");
    open_with(k.cached);
    state_option(k.option);
    zk_record_clear();
    // Reached by a GN too: the caller's function comes back.
    std::string out;
    ASSERT_EQ(di2_with("STN<", "OWNDB"), "00");
    const std::string status = gn(&out);
    EXPECT_EQ(out, rec(vlc));
    EXPECT_EQ(function_, "GN  ");
    const auto lines = wto();
    if (*k.option) {
      EXPECT_EQ(status, "I\x01"s);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0][0], pad("MISSING REQUIRED DBDGEN FOR DBD: NOSUCHDB", 64));
      EXPECT_EQ(lines[0][1], pad("DBD IS \"SOURCE\" FOR VIRTUAL LOGICAL CHILD: OWNDB   /VLCM", 64));
      const std::string header = item(calls_of("ZKIMSWTO")[0], 0);
      EXPECT_EQ(header[8] | header[9], 2);
      EXPECT_EQ(static_cast<unsigned char>(header[11]), 0x40);
    } else {
      EXPECT_EQ(status, "00");
      EXPECT_TRUE(lines.empty());
    }
    ASSERT_EQ(gn(&out), "00");
    EXPECT_EQ(out, rec(after));
  }
}

TEST_F(Di2Check, OlderRecordsGetTheirLcTypeWithoutReads) {
  const Seg cases[] = {
      {.dbd = "OLDDB", .seg = "A", .lc = 'Y', .level = 'G', .related = "SRCDB   RLC", .byte85 = 'Y'},
      {.dbd = "OLDDB", .seg = "B", .lc = 'Y', .level = 'A', .related = "SRCDB   RLC", .byte85 = 'Y'},
      {.dbd = "OLDDB", .seg = "C", .lc = 'Y', .level = 'G', .related = "SRCDB   RLC"},
      {.dbd = "OLDDB", .seg = "D", .lc = 'Y', .level = 'G', .byte85 = 'Y'},
      {.dbd = "OLDDB", .seg = "E", .lc = 'X', .level = 'G'},
  };
  const char want[] = {'V', 'V', ' ', ' ', 'X'};
  std::vector<std::string> records;
  for (const Seg& s : cases) records.push_back(rec(s));
  library(1, records);
  open_with(false);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].seg);
    zk_record_clear();
    std::string out;
    ASSERT_EQ(gu(cases[i], &out), "00");
    std::string expected = rec(cases[i]);
    expected[175] = want[i];
    EXPECT_EQ(out, expected);
    EXPECT_EQ(di3_calls(), 1u);
  }
}

TEST_F(Di2Check, ARealChildIsPairedWithTheVirtualChildNamingIt) {
  const Seg paired{.dbd = "OWNDB", .seg = "RLCP", .lc = 'L', .lp = "LPDB"};
  const Seg unpaired{.dbd = "OWNDB", .seg = "RLCU", .lc = 'L', .lp = "LPDB"};
  const Seg orphan{.dbd = "OWNDB", .seg = "RLCX", .lc = 'L', .lp = "NOLPDB"};
  library(1, {rec(paired), rec(unpaired), rec(orphan), rec({.dbd = "OWNDB", .seg = "ZLAST"}),
              rec({.dbd = "LPDB", .seg = "LROOT"}),
              rec({.dbd = "LPDB", .seg = "VOTHER", .lc = 'V', .related = "OWNDB   RLCZ",
                   .byte174 = 'z'}),
              rec({.dbd = "LPDB", .seg = "VPAIR", .lc = 'V', .related = "OWNDB   RLCP",
                   .byte174 = 'q'})});
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cache on" : "cache off");
    open_with(cached);
    state_option("");
    std::string out;
    ASSERT_EQ(gu(paired, &out), "00");
    std::string expected = rec(paired);
    expected.replace(158, 16, "LPDB    VPAIR   ");
    expected[174] = 'q';
    expected[175] = 'R';
    EXPECT_EQ(out, expected);
    EXPECT_EQ(function_, "GU  ");
    ASSERT_EQ(gn(&out), "00");
    EXPECT_EQ(out, rec(unpaired));  // the logical parent DBD names no virtual child for it
    ASSERT_EQ(gn(&out), "00");      // its logical parent DBD has no records
    EXPECT_EQ(out, rec(orphan));
    EXPECT_TRUE(wto().empty());
    state_option("Y");
    ASSERT_EQ(gu(orphan, &out), "I\x01"s);
    EXPECT_EQ(out, rec(orphan));
    const auto lines = wto();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{
                            pad("MISSING REQUIRED DBDGEN FOR DBD: NOLPDB", 64),
                            pad("DBD IS \"LP\" FOR LOGICAL CHILD: OWNDB   /RLCX", 64)}));
    ASSERT_EQ(gn(&out), "00");
    EXPECT_EQ(out.substr(0, 16), "OWNDB   ZLAST   ");
    zk_record_clear();
  }
}

TEST_F(Di2Check, TypeIGetsItsDefaultAndPositioningCallsRunNoCheck) {
  const struct {
    char sub, byte50, want;
  } cases[] = {{'K', '\0', '1'}, {'K', ' ', '1'}, {'E', ' ', 'M'}, {'E', '\0', 'M'},
               {'K', 'A', 'A'},  {'E', '0', '0'}, {'X', ' ', ' '}};
  std::vector<std::string> records;
  for (size_t i = 0; i < std::size(cases); ++i) {
    records.push_back(rec({.dbd = "IDB", .seg = ("I" + std::to_string(i)).c_str(), .type = 'I',
                           .sub = cases[i].sub, .byte50 = cases[i].byte50}));
  }
  library(1, records);
  open_with(true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string out;
    ASSERT_EQ(di2_with("GU  ", key_of(records[i]), &out), "00");
    std::string expected = records[i];
    expected[50] = cases[i].want;
    EXPECT_EQ(out, expected);
  }
  // A record in the area of a STN< or SLIB is left as the caller gave it.
  for (const char* function : {"STN<", "SLIB01"}) {
    SCOPED_TRACE(function);
    std::string out;
    ASSERT_EQ(di2_with(function, records[0], &out), "00");
    EXPECT_EQ(out, records[0]);
  }
}

TEST_F(Di2Check, AParentThatCannotBeReadIsAFatalError) {
  library(1, {rec({.dbd = "OWNDB", .seg = "VLCB", .lc = 'V', .parent = "GHOST",
                   .related = "SRCDB   RLC"}),
              rec({.dbd = "OWNDB", .seg = "VLCS", .lc = 'V', .related = "SRCDB   RLC"}),
              rec({.dbd = "SRCDB", .seg = "RLC", .parent = "GONE"})});
  const struct {
    const char* mode;
    const char* seg;
    const char* line;
  } cases[] = {
      {"USER", "VLCB", "DBDGEN VLC PHYS PARENT ERROR (1) FOR DBD: OWNDB     STATUS=23"},
      {"USER", "VLCS", "DBDGEN RLC PHYS PARENT ERROR (3) FOR DBD: SRCDB     STAT=23"},
      {"BTCH", "VLCB", "DBDGEN VLC PHYS PARENT ERROR (1) FOR DBD: OWNDB     STATUS=23"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + k.seg);
    open_with(false);
    state_option("", k.mode);
    zk_record_clear();
    EXPECT_EQ(gu({.dbd = "OWNDB", .seg = k.seg}), "86");
    const bool user = std::strcmp(k.mode, "USER") == 0;
    const auto lines = wto();
    const auto windows = calls_of("ZKIMSWND");
    if (user) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::vector<std::string>{pad(k.line, 64)});
      EXPECT_EQ(item(calls_of("ZKIMSWTO")[0], 0)[8] | item(calls_of("ZKIMSWTO")[0], 0)[9], 1);
      EXPECT_TRUE(windows.empty());
    } else {
      EXPECT_TRUE(lines.empty());
      ASSERT_EQ(windows.size(), 1u);
      EXPECT_EQ(item(windows[0], 2), pad(k.line, 76));
      EXPECT_EQ(item(windows[0], 3), std::string(76, ' '));
      // DBX42STO came back: the check went no further than the failed read.
      EXPECT_EQ(calls_of("DBX42STO").size(), 1u);
      EXPECT_EQ(std::string(zk_record_program(zk_record_calls() - 1)), "DBX42STO");
    }
  }
}

// In a child with a time limit: a check that follows the cycle never returns. The child ends
// with _exit, leaving the exit handlers to the parent.
TEST_F(Di2Check, ParentsPointingAtEachOtherEndAfterFifteen) {
  library(1, {rec({.dbd = "OWNDB", .seg = "CYA", .parent = "CYB", .length = 1}),
              rec({.dbd = "OWNDB", .seg = "CYB", .parent = "CYA", .length = 1}),
              rec({.dbd = "OWNDB", .seg = "VLCC", .lc = 'V', .parent = "CYA",
                   .related = "SRCDB   RLC"})});
  open_with(false);
  state_option("", "USER");
  zk_record_clear();
  EXPECT_EXIT(
      {
        alarm(30);
        const std::string status = gu({.dbd = "OWNDB", .seg = "VLCC"});
        const auto lines = wto();
        const bool ok =
            status == "86" && di3_calls() == 16 &&  // the record and fifteen parents
            lines.size() == 1 && lines[0].size() == 1 &&
            lines[0][0] == pad("DBDGEN VLC PHYS PARENT ERROR (1) FOR DBD: OWNDB     STATUS=00", 64);
        if (!ok) {
          std::fprintf(stderr, "status %s, %zu reads, %zu messages\n", status.c_str(), di3_calls(),
                       lines.size());
        }
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The cache says a DBD is in no library while ZKIMSDI3 still serves its records: the re-read of
// the record under check fails.
TEST_F(Di2Check, ARecordThatCannotBeReReadIsAFatalError) {
  library(1, {rec({.dbd = "OWNDB", .seg = "A"}),
              rec({.dbd = "OWNDB", .seg = "RROOT", .lc = 'L', .lp = "LPDB"}),
              rec({.dbd = "OWNDB", .seg = "VROOT", .lc = 'V', .related = "SRCDB   RLC"}),
              rec({.dbd = "LPDB", .seg = "LROOT"}), rec({.dbd = "SRCDB", .seg = "RLC"})});
  const struct {
    const char* before;
    const char* line;
  } cases[] = {{"A", "DBDGEN RLC RESET ERROR (6) FOR DBD: OWNDB   /RROOT     STAT=23"},
               {"RROOT", "DBDGEN VLC RESET ERROR (4) FOR DBD: OWNDB   /VROOT     STAT=23"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.before);
    open_with(true);
    std::memcpy(control()->table[0].name, "OWNDB   ", 8);
    std::memcpy(control()->table[0].status, "23", 2);
    ASSERT_EQ(run_with("GU  ", key_of(rec({.dbd = "OWNDB", .seg = k.before}))), "00");
    state_option("", "USER");
    zk_record_clear();
    EXPECT_EQ(gn(), "86");
    const auto lines = wto();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::vector<std::string>{pad(k.line, 64)});
  }
}

}  // namespace
