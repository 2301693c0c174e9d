// ZKIMSDCX after an exit ran: the reply table and its lifetimes, the operator messages and the
// window of the replies, the exit errors, and assembler exits through IMS2ASM in mode "A".
#include "cobcall.h"
#include "dcxfix.h"

namespace {

using namespace dcxtest;
using ReplyTest = DcxTest;

// The next reply of exit: return and reason codes.
void reply(const char* exit, uint16_t rc, uint16_t reason) {
  // The codes are two adjacent big-endian halfwords, written as four bytes at offset 16 of the
  // exit's first argument, between the exit name at 8 and the DBD name at 20. Codes 8 and 1234
  // give the bytes 00 08 04 D2.
  const std::string codes = imstest::be16s(rc) + imstest::be16s(reason);
  // One call scripts one run, so an exit that runs three times needs three calls. The script entry
  // comes first because the bytes belong to it.
  ims_script(exit, "", 0);
  ims_script_bytes(exit, "", 0, 16, codes.data(), codes.size());
}

constexpr const char* kImmediate = "EXIT REQUESTED IMMEDIATE RETURN TO APPLICATION";
constexpr const char* kDummy = "EXIT REQUESTED TO BE IGNORED (DUMMY EXIT)";
constexpr const char* kTerminate = "EXIT REQUESTED TERMINATION OF DATA CAPTURE FOR THIS REGION";

// Each row follows one reply of DCXEXIT1 through two changes of one call and then one change of
// the next. Code 4 skips only its own second run, 8 ends the whole call, 12 and 16 keep the exit
// out of the next call as well, and 20 ends capture for both exits.
TEST_F(ReplyTest, RepliesOverTwoChangesOfOneCall) {
  struct Case {
    uint16_t rc;
    size_t e1, e2;            // runs in the call of two changes
    const char* line2;        // of the operator message, null: none
    bool window;
    size_t e1_next, e2_next;  // runs in the next call, of one change
  } cases[] = {
      {4, 1, 2, nullptr, false, 1, 1},   {8, 1, 0, kImmediate, false, 1, 1},
      {12, 1, 2, kDummy, false, 0, 1},   {16, 1, 2, nullptr, true, 0, 1},
      {20, 1, 0, kTerminate, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    // Replies 12, 16 and 20 outlast the call, so each case starts from a fresh module. Without
    // this the exit would still be disabled, or capture stopped, in the following case.
    cobcancel("ZKIMSDCX");
    cobcancel("DCXEXIT1");
    const DbdFixture d = customers(0, 0, {1, 2});
    d.install();
    zk_record_clear();
    // DCXEXIT1 gets one scripted reply, so the code under test belongs to its first run, and the
    // later counts show how far that reply reaches.
    reply("DCXEXIT1", c.rc, 7);
    // An exit sets its own codes: the XPCB of a change keeps the last exit's.
    for (int i = 0; i < 3; ++i) reply("DCXEXIT2", 0, 0);
    // Both changes are recorded before the completion, which makes them changes of one call.
    notice(10, 1, root_io(d, "K1", "D"), d.dbd());
    notice(10, 1, root_io(d, "K2", "D"), d.dbd());
    completed();
    run_exits();
    EXPECT_EQ(calls_of("DCXEXIT1").size(), c.e1);
    EXPECT_EQ(calls_of("DCXEXIT2").size(), c.e2);
    const auto m = messages();
    ASSERT_EQ(m.size(), c.line2 ? 1u : 0u);
    if (c.line2) {
      EXPECT_EQ(m[0].second, c.line2);
    }
    const auto w = calls_of("ZKIMSWND");
    // Reply 16 is reported in a window instead of an operator message, with both codes edited to
    // three digits.
    ASSERT_EQ(w.size(), c.window ? 1u : 0u);
    if (c.window) {
      EXPECT_EQ(item(w[0], 0), "DX3314");
      EXPECT_EQ(item(w[0], 2), padded("DCXEXIT1", 76));
      EXPECT_EQ(item(w[0], 3), padded("016", 76));
      EXPECT_EQ(item(w[0], 4), padded("007", 76));
    }
    // Only the record is cleared. ZKIMSDCX keeps its reply table, so these counts show what is
    // left of the reply in the next call.
    zk_record_clear();
    insert_and_run(d, "K3");
    EXPECT_EQ(calls_of("DCXEXIT1").size(), c.e1_next);
    EXPECT_EQ(calls_of("DCXEXIT2").size(), c.e2_next);
  }
}

TEST_F(ReplyTest, DummyReplyCancelsTheExitForTheProcess) {
  const DbdFixture d = customers(0, 0);
  d.install();
  // Code 13 lies between the codes 12 and 16 of the table above and is taken as the dummy reply,
  // so the replies are ranges and not single values.
  reply("DCXEXIT1", 13, 0);
  insert_and_run(d, "K1");
  // Cancelled: its working storage starts again, so its count is 1 after one more call.
  std::string x = imstest::xpcb("DCXEXIT1", "DBCUST", "ROOT", "ISRT");
  zk_record_clear();
  ASSERT_EQ(call("DCXEXIT1", {x.data()}), 0);
  ASSERT_EQ(calls_of("DCXEXIT1").size(), 1u);
  // The count is a native fullword, low byte first. A 2 here would mean that the exit's storage
  // had survived.
  EXPECT_EQ(item(calls_of("DCXEXIT1")[0], kCount), std::string("\1\0\0\0", 4));
  // Region end does not lift the dummy mark: the insert after it still finds the exit disabled.
  plain(99);
  zk_record_clear();
  insert_and_run(d, "K2");
  EXPECT_TRUE(calls_of("DCXEXIT1").empty());
}

TEST_F(ReplyTest, MessageShowsCodesModuloAThousand) {
  // Only the shown codes are cut to three digits; the action goes by the full value. 1004 prints
  // as 004 but terminates capture as a code of 20 does, and 9 acts like 8.
  struct Case {
    uint16_t rc, reason;
    const char* line1;
    const char* line2;
  } cases[] = {
      {8, 1234, "DATA CAPTURE EXIT \"DCXEXIT1\" RETURN CODE 008, REASON 234", kImmediate},
      {9, 0, "DATA CAPTURE EXIT \"DCXEXIT1\" RETURN CODE 009, REASON 000", kImmediate},
      {1004, 5, "DATA CAPTURE EXIT \"DCXEXIT1\" RETURN CODE 004, REASON 005", kTerminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line1);
    cobcancel("ZKIMSDCX");
    const DbdFixture d = customers(0, 0);
    d.install();
    zk_record_clear();
    reply("DCXEXIT1", c.rc, c.reason);
    insert_and_run(d, "K1");
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, c.line1);
    EXPECT_EQ(m[0].second, c.line2);
    const std::string request = item(calls_of("ZKIMSWTO")[0], 0);
    EXPECT_EQ(request.substr(0, 4), "WTO ");
    // This halfword of the request is in native order, unlike the big-endian codes an exit returns
    // in its XPCB.
    EXPECT_EQ(request.substr(8, 2), imstest::native16s(2));
    EXPECT_EQ(request[11], '\x40');
  }
}

TEST_F(ReplyTest, ExitThatNoProgramBearsIsDisabled) {
  // Exit numbers index this list, so exit 1 of the segment is NOSUCH and exit 2 is DCXEXIT2.
  imstest::install_exit_names({"NOSUCH", "DCXEXIT2"});
  const DbdFixture d = customers(0, 0, {1, 2});
  d.install();
  insert_and_run(d, "K1");
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "DATA CAPTURE EXIT ERROR FOR \"NOSUCH\" - EXIT DISABLED");
  EXPECT_EQ(m[0].second, "PROGRAM NOSUCH COULD NOT BE FOUND OR LOADED");
  EXPECT_EQ(calls_of("DCXEXIT2").size(), 1u);
  // The failed load disables just that exit and is reported once: the second insert brings no
  // message, while DCXEXIT2 runs both times.
  zk_record_clear();
  insert_and_run(d, "K2");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(calls_of("DCXEXIT2").size(), 1u);
}

// Exits in a region of mode A are run through IMS2ASM, so these tests script and inspect that
// module's calls. The first byte of its block tells them apart: X'C1' is the check, 4 a run and
// X'D1' a discard.
class AsmTest : public DcxTest {
 protected:
  void SetUp() override {
    DcxTest::SetUp();
    customers(0, 0).install();
    mode('A');
  }
  // A fresh module (its interface check not yet made) in a region of mode "A".
  static void fresh_region() {
    cobcancel("ZKIMSDCX");
    zk_record_clear();
    mode('A');
  }
  // The IMS2ASM calls that ran an exit (not the check).
  static std::vector<size_t> exit_calls() {
    std::vector<size_t> out;
    for (size_t c : calls_of("IMS2ASM")) {
      // Only the check is left out, so a discard is returned along with the runs. The cast matters
      // where char is signed, since X'C1' would otherwise compare as a negative number.
      if (static_cast<unsigned char>(item(c, 0)[0]) != 0xC1) out.push_back(c);
    }
    return out;
  }
  static size_t pops() {
    size_t n = 0;
    // Function names are blank-padded to eight bytes, so the trailing blank is part of the match.
    for (size_t c : calls_of("DBX42CAN")) n += item(c, 0) == "POP2ASM ";
    return n;
  }
};

TEST_F(AsmTest, WithoutTheInterfaceModuleCaptureStops) {
  restart_without("IMS2ASM");
  const DbdFixture d = customers(0, 0);
  insert_and_run(d, "K1");
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "DATA CAPTURE EXIT ERROR FOR \"DCXEXIT1\" - EXIT DISABLED");
  EXPECT_EQ(m[0].second, "ZKIMS ZK370 INTERFACE MODULE \"IMS2ASM\" NOT FOUND");
  zk_record_clear();
  // The notice still returns 0, but it asks for no definitions and takes no storage, so a stopped
  // capture is invisible to the caller.
  EXPECT_EQ(notice(10, 1, root_io(d, "K2", "D"), d.dbd()), 0);
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  EXPECT_TRUE(calls_of("DBX42VPM").empty());
}

TEST_F(AsmTest, CheckCallOutcomes) {
  // The check's return code sets the level passed in byte 2 of the run block: 2 stays 2, 4 stays 4
  // and 7 becomes 4. Code 24 is refused and no exit runs.
  struct Case {
    int32_t rc;
    unsigned char flag;
    const char* line2;   // of an exit error, null: none
    unsigned char level;  // in the block of the exit call
    bool load;
  } cases[] = {
      {24, 0, "ASM CAPTURE EXITS REQUIRE IMS2ASM FROM 3.1.18 OR LATER", 0, false},
      {2, 0, nullptr, 2, false},
      {4, 0x11, nullptr, 4, true},
      {7, 0, nullptr, 4, false},
  };
  const DbdFixture d = customers(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    fresh_region();
    ims_script("IMS2ASM", "CHECK", c.rc);
    // The flag is placed in byte 1 of the block, where the module finds it after the check.
    ims_script_bytes("IMS2ASM", "CHECK", 0, 1, &c.flag, 1);
    insert_and_run(d, "K1");
    const auto checks = calls_of("IMS2ASM");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(static_cast<unsigned char>(item(checks[0], 0)[0]), 0xC1);
    EXPECT_EQ(item(checks[0], 0)[2], 4);
    const auto m = messages();
    if (c.line2) {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(m[0].second, c.line2);
      EXPECT_TRUE(exit_calls().empty());
      // No exit ran, so the checks below would index an empty list.
      continue;
    }
    EXPECT_TRUE(m.empty());
    const auto runs = exit_calls();
    ASSERT_EQ(runs.size(), 1u);
    const std::string block = item(runs[0], 0);
    EXPECT_EQ(block[0], 4);
    EXPECT_EQ(static_cast<unsigned char>(block[2]), c.level);
    EXPECT_EQ(block.substr(4, 8), "DCXEXIT1");
    EXPECT_EQ(item(runs[0], 1), "DCXEXIT1");
    EXPECT_EQ(item(runs[0], 2).substr(8, 8), "DCXEXIT1");
    // The answer flag of the check asks for the load before the exit runs.
    std::vector<size_t> loads;
    for (size_t k : calls_of("DBX42CAN")) {
      if (item(k, 0) == "LOAD2ASM") loads.push_back(k);
    }
    ASSERT_EQ(loads.empty(), !c.load);
    if (c.load) {
      EXPECT_GT(loads[0], checks[0]);
      EXPECT_LT(loads[0], runs[0]);
      EXPECT_EQ(static_cast<unsigned char>(item(loads[0], 1)[0]), 0xC1);
    }
  }
}

TEST_F(AsmTest, ExitCallStatuses) {
  // Status X'1C' contains the bit X'10' but is no load error, so X'10' counts only when it stands
  // alone. In these rows a pop follows when X'08' is on and the return code is 0; with code 4 the
  // same X'1C' brings none.
  struct Case {
    unsigned char status;
    int32_t rc;
    bool error;  // exit error 4
    size_t pops;
  } cases[] = {
      {0x10, 0, true, 0}, {0x1C, 4, false, 0}, {0x1C, 0, false, 1}, {0x08, 0, false, 1},
      {0x00, 0, false, 0},
  };
  const DbdFixture d = customers(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    fresh_region();
    ims_script("IMS2ASM", "DCXEXIT1", c.rc);
    ims_script_bytes("IMS2ASM", "DCXEXIT1", 0, 3, &c.status, 1);
    insert_and_run(d, "K1");
    const auto m = messages();
    ASSERT_EQ(m.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(m[0].second, "PROGRAM DCXEXIT1 COULD NOT BE FOUND OR LOADED");
    }
    EXPECT_EQ(pops(), c.pops);
  }
}

TEST_F(AsmTest, CheckedOnceAndAreaUnmappedAtRegionEnd) {
  char on = 'Y';
  ims_setting_put("DBX42SYS", "MAPPING", &on, 1);
  const DbdFixture d = customers(0, 0);
  insert_and_run(d, "K1");
  insert_and_run(d, "K2");
  EXPECT_EQ(calls_of("IMS2ASM").size(), 3u);  // one check, two runs
  EXPECT_EQ(exit_calls().size(), 2u);
  std::string mapped_area;
  for (size_t c : calls_of("DBX42SYS")) {
    const std::string q = item(c, 1);
    // A mapping request has 1 in byte 0, the address at 2 and the length at 10. The length of 20
    // picks out the interface's area from the other mapped areas.
    if (item(c, 0) == "ZKPM    " && q[0] == 1 && be32(q, 10) == 20) mapped_area = q.substr(2, 4);
  }
  ASSERT_FALSE(mapped_area.empty());
  // The address is already saved, so the record can be cleared and the count below covers region
  // end alone.
  zk_record_clear();
  plain(99);
  size_t unmaps = 0;
  for (size_t c : calls_of("DBX42SYS")) {
    const std::string q = item(c, 1);
    unmaps += item(c, 0) == "ZKPM    " && q[0] == 2 && q.substr(2, 4) == mapped_area;
  }
  EXPECT_EQ(unmaps, 1u);
}

TEST_F(AsmTest, DummyReplyDiscardsThroughTheInterface) {
  const DbdFixture d = customers(0, 0);
  const std::string codes = imstest::be16s(12) + imstest::be16s(0);
  ims_script("IMS2ASM", "DCXEXIT1", 0);
  // Through the interface the XPCB is the third argument, behind the block and the exit name,
  // hence index 2 where a directly called exit has 0.
  ims_script_bytes("IMS2ASM", "DCXEXIT1", 2, 16, codes.data(), codes.size());
  insert_and_run(d, "K1");
  const auto runs = exit_calls();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(item(runs[0], 0)[0], 4);
  EXPECT_EQ(static_cast<unsigned char>(item(runs[1], 0)[0]), 0xD1);
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].second, kDummy);
}

}  // namespace
