// ZKIMSCDB, the CICS-side session interface, and its entry DBX42CI, through the run time with the
// real ZKIMSCIC and the kit's stand-ins. Outcomes are the request's return code and version field,
// DBX42CI's answer and the log.
#include <string>
#include <vector>

#include "ims/region/tests/sessionfix.h"

namespace {

using sessionfix::SessionTest;

// Each helper builds one request in its own storage, makes the call and reads the answer back from
// the same bytes. In the tests below, function 1 signs on, 2 signs off, 3 prepares, 4 commits, 5
// backs out and 6 ends the unit of work.
class CdbTest : public SessionTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSDI2"}; }

  // CALL "ZKIMSCDB" USING the request; answers its return code (and the version field after).
  static int16_t cdb(uint16_t function, uint16_t version = 1, uint16_t product = 2,
                     uint16_t process = 0, uint16_t* version_after = nullptr) {
    // The return code starts as 0xEEEE, which is -4370 as a signed halfword, so a call that leaves
    // it unset cannot pass for an expected code.
    uint16_t r[5] = {version, function, 0xEEEE, product, process};
    call("ZKIMSCDB", {r});
    if (version_after) *version_after = r[0];
    return static_cast<int16_t>(r[2]);
  }
  // CALL "DBX42CI" USING the command; answers the answer halfword.
  static uint16_t ci(const char* command) {
    // Eight command bytes, then the answer halfword. The copy reads exactly eight characters, so
    // commands must be blank-padded to that length. The answer is zeroed first, so a command that
    // stores nothing reads as 0.
    unsigned char c[10];
    std::memcpy(c, command, 8);
    std::memset(c + 8, 0, 2);
    call("DBX42CI", {c});
    uint16_t answer;
    std::memcpy(&answer, c + 8, 2);
    return answer;
  }
  // The call itself answers 0 and the result halfword is put at offset 8 of its first item, so the
  // codes seen by the Prepare test come from that halfword.
  static void prepare_answers(int16_t result) {
    ims_script("ZKIMSCC0", "PREPARE ", 0);
    ims_script_bytes("ZKIMSCC0", "PREPARE ", 0, 8, &result, 2);
  }
};

TEST_F(CdbTest, FirstCallInitialisesOnce) {
  EXPECT_EQ(cdb(101), 2) << "ASCII";
  const auto steps = log_of(
      [](const std::string& d) { return d.rfind("ZKIMSCB", 0) == 0 || d.rfind("DBX42", 0) == 0; });
  EXPECT_EQ(steps, (std::vector<std::string>{"ZKIMSCB:", "ZKIMSCB_InitGCB:", "ZKIMSCB_InitLCB:",
                                             "ZKIMSCB_InitICB:", "DBX42SYS:INIT",
                                             "DBX42SET:LOADRGN", "DBX42SYS:SETKS"}));
  const auto ks = calls_with("DBX42SYS", "SETKS   ");
  ASSERT_EQ(ks.size(), 1u);
  EXPECT_EQ(item(ks[0], 1), std::string(1, '\x05'));
  EXPECT_EQ(region()[24], 3) << "the module's own system block, as GETI now answers it";
  zk_record_clear();
  EXPECT_EQ(cdb(104), 0);
  EXPECT_EQ(zk_record_calls(), 0u) << "104 calls nothing";
}

// The session rules through runs of requests, each case in a fresh process state of the module.
TEST_F(CdbTest, SessionRules) {
  // In this table 4 marks a request that needs a session when none is open; 8 marks one refused
  // for its version, product, function number or place in the sequence.
  struct Step {
    uint16_t function, version, product;
    int16_t rc;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"before sign-on",
       {{101, 1, 2, 2}, {3, 1, 2, 4}, {0, 1, 2, 8}, {104, 1, 2, 0}, {200, 1, 2, 8}}},
      {"sign-on version 0", {{1, 0, 2, 8}, {4, 1, 2, 4}}},
      {"product 4", {{1, 1, 4, 8}, {3, 1, 2, 4}}},
      {"second sign-on", {{1, 1, 3, 0}, {1, 1, 3, 8}}},
      {"commit twice",
       {{1, 1, 2, 0}, {4, 1, 2, 0}, {4, 1, 2, 8}, {3, 1, 2, 8}, {6, 1, 2, 0}, {4, 1, 2, 0}}},
      {"backout, then prepare", {{1, 1, 2, 0}, {5, 1, 2, 0}, {3, 1, 2, 8}}},
      {"sign-off ends the session", {{1, 1, 2, 0}, {2, 1, 2, 0}, {3, 1, 2, 4}, {1, 1, 2, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fixture is rebuilt by hand because one test body runs all the cases, and a session left
    // open by one would change the next. In "commit twice", 4 and 3 both answer 8 after the first
    // commit, until 6 ends the unit of work and 4 answers 0 again.
    TearDown();
    SetUp();
    for (const Step& s : k.steps) {
      EXPECT_EQ(cdb(s.function, s.version, s.product), s.rc) << "function " << s.function;
    }
  }
}

TEST_F(CdbTest, SignOn) {
  uint16_t version = 0;
  // Version 5 gets 4 as a warning and the session opens all the same, whereas version 0 is refused
  // with 8 in SessionRules.
  EXPECT_EQ(cdb(1, 5, 2, 0, &version), 4);
  EXPECT_EQ(version, 1) << "the session runs at version 1";
  const auto errh = calls_with("DBX42SYS", "SETERRH ");
  ASSERT_EQ(errh.size(), 1u);
  EXPECT_EQ(item(errh[0], 1), "ABND");
  EXPECT_EQ(calls_with("DBX42CAN", "INITTXR ").size(), 1u);
  EXPECT_EQ(calls_with("COBOLDLI", std::string("\xFF\xFF", 2)).size(), 1u) << "ITXR";
  EXPECT_EQ(cdb(2), 0);
  zk_record_clear();
  EXPECT_EQ(cdb(1, 1, 3), 0);
  EXPECT_EQ(calls_with("DBX42SYS", "SETERRH ").size(), 0u) << "product 3";
  cdb(2);
  ims_script("COBOLDLI", "ITXR", 0);
  // The ITXR call itself succeeds; the 1 written into its third item is what turns the sign-on
  // into 12.
  const int16_t refused = 1;
  ims_script_bytes("COBOLDLI", "ITXR", 2, 0, &refused, 2);
  EXPECT_EQ(cdb(1, 1, 2, 471), 12);
  EXPECT_EQ(ci("GETPID  "), 0) << "a refused sign-on leaves no session";
  EXPECT_EQ(cdb(3), 4);
}

TEST_F(CdbTest, ProcessNumberAndDliTermination) {
  cdb(101);  // DBX42CI is an entry of the loaded module
  EXPECT_EQ(ci("GETPID  "), 0);
  EXPECT_EQ(cdb(1, 1, 2, 471), 0);
  EXPECT_EQ(ci("GETPID  "), 471);
  EXPECT_EQ(ci("OTHER   "), 0);
  // SignOn counts ITXR with this same filter, so the record has to be cleared after the sign-on
  // for the count to belong to function 6.
  auto tpsb = [] { return calls_with("COBOLDLI", std::string("\xFF\xFF", 2)).size(); };
  zk_record_clear();
  EXPECT_EQ(cdb(6), 0);
  EXPECT_EQ(tpsb(), 1u);
  zk_record_clear();
  ci("DLITERM ");
  EXPECT_EQ(cdb(6), 0);
  EXPECT_EQ(tpsb(), 0u) << "DL/I is terminated already";
  // The record is not cleared in between: the count was still 0 after the previous 6, so the 1
  // comes from this call.
  EXPECT_EQ(cdb(6), 0);
  EXPECT_EQ(tpsb(), 1u) << "end of unit of work clears the flag";
}

TEST_F(CdbTest, Prepare) {
  struct Case {
    int16_t result, rc;
  } cases[] = {{0, 0}, {16, 8}, {5, 12}, {-3, 0}};
  cdb(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.result);
    prepare_answers(k.result);
    EXPECT_EQ(cdb(3), k.rc);
    // Ends the unit of work, so that the next result is judged on its own.
    cdb(6);
  }
  const auto prepares = calls_with("ZKIMSCC0", "PREPARE ");
  ASSERT_EQ(prepares.size(), 4u);
  EXPECT_EQ(sessionfix::hex(item(prepares[0], 0).substr(12, 2)), "00 00");
  // No function 6 follows this failed prepare, so its outcome still stands when the sign-off
  // comes.
  prepare_answers(5);
  cdb(3);
  EXPECT_EQ(cdb(2), 12) << "sign-off after a failed prepare";
}

TEST_F(CdbTest, OperatorLines) {
  cdb(101);
  region()[49] = '1';
  region()[50] = '2';
  zk_record_clear();
  // No session is open yet, so this prepare logs its parameters but no ISSUING PREPARE line; the
  // same request after the sign-on logs both.
  cdb(3, 1, 2, 77);
  cdb(1, 1, 2, 77);
  cdb(3, 1, 2, 77);
  cdb(2, 1, 2, 77);
  std::vector<std::string> lines;
  for (size_t c : calls_of("ZKIMSUTR")) {
    std::string t = item(c, 1);
    // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    t.erase(t.find_last_not_of(' ') + 1);
    lines.push_back(t);
    EXPECT_EQ(item(c, 0).substr(12, 16), "ZKIMSCDB        ");
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"PARMS VER=0001 FUNC=0003 PROD=0002 PID=000077",
                                             "PARMS VER=0001 FUNC=0001 PROD=0002 PID=000077",
                                             "PARMS VER=0001 FUNC=0003 PROD=0002 PID=000077",
                                             "ISSUING PREPARE",
                                             "PARMS VER=0001 FUNC=0002 PROD=0002 PID=000077",
                                             "TERMINATING SESSION", "ISSUING TERMPSB"}));
}

// A sign-off ends the manager; the next sign-on starts it again on cleared blocks, so region
// control makes a new region block instead of using the freed one.
TEST_F(CdbTest, SessionAfterSignOffStartsTheManagerAgain) {
  EXPECT_EQ(cdb(1), 0);
  EXPECT_EQ(cdb(102), 0);
  zk_record_clear();
  EXPECT_EQ(cdb(2), 0);
  EXPECT_EQ(log_line(calls_of("ZKIMSCB_VALIDATE_MEM").at(0)),
            "ZKIMSCB_VALIDATE_MEM: ZKIMSCB_FREE_ALL:REGION ZKIMSCB_FREE_ALL:GETI "
            "ZKIMSCB_FREE_ALL:WORK ZKIMSCB_TERM:");
  zk_record_clear();
  EXPECT_EQ(cdb(1), 0);
  EXPECT_EQ(calls_of("ZKIMSCB_InitICB").size(), 1u);
  EXPECT_EQ(region()[24], 3);
  EXPECT_EQ(calls_with("DBX42SYS", "INIT    ").size(), 0u)
      << "the first call's sends are not repeated";
  EXPECT_EQ(cdb(102), 0);
  const auto allocs = calls_of("ZKIMSCB_ALLOC");
  ASSERT_EQ(allocs.size(), 2u) << "region control's work and region blocks made anew";
  // The identifier is stored low byte first: 29 05 is 0x0529, the region block, made after the
  // work block.
  EXPECT_EQ(sessionfix::hex(item(allocs[1], 2)), "29 05");
}

}  // namespace
