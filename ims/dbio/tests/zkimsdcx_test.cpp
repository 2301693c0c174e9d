// ZKIMSDCX through its entry: states and start-up, the order faults, the change blocks of inserts
// and replaces, the run of the exits, the definitions cache and the checks of counts and
// lengths from notices and from ACBTABLE.
#include "cobcall.h"
#include "dcxfix.h"

namespace {

using namespace dcxtest;
using ZkimsdcxTest = DcxTest;

TEST_F(ZkimsdcxTest, ModeNReturnsAndRegionEndStillRestarts) {
  customers(0, 0).install();
  mode('N');
  const DbdFixture d = customers(0, 0);
  EXPECT_EQ(notice(10, 1, root_io(d, "K1", "D"), d.dbd()), 0);
  completed();  // nothing recorded: no fault, since nothing runs
  // With capture active, a 21 that has no 20 before it is an order fault. In mode N it is ignored
  // like the other notices.
  notice(21, 1, root_io(d, "K1", "D"), d.dbd());
  EXPECT_EQ(calls_of("DBX42SYS").size(), 1u);  // the one GETSTATE
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  // Region end drops the remembered state even in mode N, so the next notice asks GETSTATE and
  // loads DDCX again.
  plain(99);
  notice(10, 1, root_io(d, "K1", "D"), d.dbd());
  const auto can = calls_of("DBX42CAN");
  ASSERT_EQ(can.size(), 2u);
  EXPECT_EQ(item(can[1], 0), "LOADDDCX");
  size_t getstates = 0;
  for (size_t c : calls_of("DBX42SYS")) getstates += item(c, 0) == "GETSTATE";
  EXPECT_EQ(getstates, 2u);
}

TEST_F(ZkimsdcxTest, RestartKeepsExitTableAndReloadsDefinitions) {
  const DbdFixture d = customers(0, 0);
  d.install();
  insert_and_run(d, "K1");
  const auto first = calls_of("DCXEXIT1");
  ASSERT_EQ(first.size(), 1u);
  const auto gdcx = calls_of("ACBTABLE");
  ASSERT_FALSE(gdcx.empty());
  EXPECT_EQ(item(gdcx[0], 3).substr(0, 2), std::string("\0\1", 2));  // set before the first
  plain(99);
  // Region end gives back all class 6 storage, and the second insert then has to ask ACBTABLE for
  // DBCUST again.
  EXPECT_EQ(live(6), 0u);
  insert_and_run(d, "K2");
  const auto both = calls_of("DCXEXIT1");
  ASSERT_EQ(both.size(), 2u);
  // The exit's work area survives: allocated once, handed on at the same address.
  EXPECT_EQ(calls_of("ZKIMSCB_ALLOC").size(), 1u);
  // Offset 104 of the XPCB holds the address of the exit's work area. Equal values before and
  // after the restart show that the exit table was not rebuilt.
  EXPECT_EQ(be32(item(both[0], kXpcb), 104), be32(item(both[1], kXpcb), 104));
  EXPECT_EQ(gdcx_count("DBCUST"), 2u);
}

TEST_F(ZkimsdcxTest, OrderFaultsStopTheRegion) {
  const DbdFixture d = customers(0, 0);
  // The kinds are fed in order: 10 records an insert, 20 and 21 are the before and after notices
  // of a replace, 42 is the completion and 50 runs the exits. The faults are a 21 without its 20,
  // a second 20 while one is open, a completion with nothing recorded, a run before the
  // completion, and a new change between completion and run.
  struct Case {
    std::vector<uint16_t> kinds;
    const char* line;
  } cases[] = {
      {{21}, "ABEND CODE: 4203 1210"},
      {{20, 20}, "ABEND CODE: 4203 1200"},
      {{42}, "ABEND CODE: 4203 1420-A"},
      {{10, 50}, "ABEND CODE: 4203 1500-A"},
      {{10, 42, 10}, "ABEND CODE: 4203 5000-A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fault stops the region for good, so each case needs a fresh module.
    cobcancel("ZKIMSDCX");
    d.install();
    zk_record_clear();
    for (uint16_t k : c.kinds) {
      if (k == 42) {
        completed();
      } else if (k == 50) {
        run_exits();
      } else {
        notice(k, 1, root_io(d, "K1", "D"), d.dbd());
      }
    }
    const auto w = calls_of("ZKIMSWND");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(item(w[0], 0), "ERR001");
    EXPECT_EQ(item(w[0], 2), padded("UNRECOVERABLE ZKIMS SOFTWARE PROBLEM", 76));
    EXPECT_EQ(abend_line(), c.line);
    EXPECT_EQ(item(w[0], 4), std::string(76, ' '));  // the text area, cleared for "4203"
    const auto sto = calls_of("DBX42STO");
    ASSERT_EQ(sto.size(), 1u);
    // The window must be shown before the stop, since nothing can be displayed after it.
    EXPECT_GT(sto[0], w[0]);
  }
}

TEST_F(ZkimsdcxTest, FatalWindowIsEnqueuedWhenTheRegionAsks) {
  region()[26] = 1;
  // A completion with no recorded change is the shortest way to a fatal window.
  completed();
  const auto enq = calls_of("ZKIMSCB_ENQ"), deq = calls_of("ZKIMSCB_DEQ");
  const auto w = calls_of("ZKIMSWND");
  ASSERT_EQ(enq.size(), 1u);
  ASSERT_EQ(deq.size(), 1u);
  ASSERT_EQ(w.size(), 1u);
  // The enqueue has to surround the window: taken later or released earlier, it would not cover
  // the display.
  EXPECT_LT(enq[0], w[0]);
  EXPECT_GT(deq[0], w[0]);
  region()[26] = 0;
}

TEST_F(ZkimsdcxTest, ReplaceKeepsBeforeImageOnlyWithDataOption) {
  for (bool data : {true, false}) {
    SCOPED_TRACE(data);
    cobcancel("ZKIMSDCX");
    // Only the first argument changes between the rounds, so it alone decides whether the images
    // are kept.
    const DbdFixture d = customers(data ? kDataOption : 0, kDataOption);
    d.install();
    zk_record_clear();
    notice(20, 1, root_io(d, "K1", "OLD"), d.dbd());
    notice(21, 1, root_io(d, "K1", "NEW"), d.dbd());
    EXPECT_EQ(live(7), data ? 3u : 1u);  // change block, after and before image
    completed();
    run_exits();
    const auto x = calls_of("DCXEXIT1");
    ASSERT_EQ(x.size(), 1u);
    const std::string xpcb = item(x[0], kXpcb);
    EXPECT_EQ(xpcb.substr(40, 4), "REPL");
    // Offsets 80 and 84 hold the addresses of the after and before XSDBs; without the data option
    // both are zero.
    if (data) {
      EXPECT_NE(be32(xpcb, 80), 0u);
      EXPECT_NE(be32(xpcb, 84), 0u);
      const std::string after = item(x[0], kDataXsdb), before = item(x[0], kBeforeXsdb);
      EXPECT_EQ(after.substr(0, 8), "XSDBV1R1");
      // The data follow the 56-byte XSDB header: the 6-byte key slot filled with X'00', then the
      // 10-byte segment filled with blanks. The lengths 6 and 10 stand at offsets 34 and 42.
      EXPECT_EQ(after.substr(56), padded("K1", 6, '\0') + padded("NEW", 10));
      EXPECT_EQ(before.substr(56), padded("K1", 6, '\0') + padded("OLD", 10));
      EXPECT_EQ(be16(after, 32), 1u);
      EXPECT_EQ(be16(after, 34), 6u);
      EXPECT_EQ(be16(after, 42), 10u);
    } else {
      EXPECT_EQ(be32(xpcb, 80), 0u);
      EXPECT_EQ(be32(xpcb, 84), 0u);
    }
    // The run of the exits gives back the change block and any images.
    EXPECT_EQ(live(7), 0u);
  }
}

TEST_F(ZkimsdcxTest, InsertOfRootHandsTheKeyOnlyWithKeyOption) {
  for (bool key : {true, false}) {
    SCOPED_TRACE(key);
    cobcancel("ZKIMSDCX");
    const DbdFixture d = customers(0, key ? kKeyOption : 0);
    d.install();
    char on = 'Y';
    // With mapping on, an address handed to an exit carries the high bit, which the key check
    // below looks for.
    ims_setting_put("DBX42SYS", "MAPPING", &on, 1);
    zk_record_clear();
    insert_and_run(d, "KEY001");
    const auto x = calls_of("DCXEXIT1");
    ASSERT_EQ(x.size(), 1u);
    const std::string xpcb = item(x[0], kXpcb);
    EXPECT_EQ(xpcb.substr(40, 4), "ISRT");
    // The key length is at offset 74 and its address at 76. Without the key option both stay zero,
    // so an exit must look at the length before it follows the address.
    EXPECT_EQ(be16(xpcb, 74), key ? 6u : 0u);
    if (key) {
      EXPECT_NE(be32(xpcb, 76) & 0x80000000u, 0u);  // mapped
      EXPECT_EQ(item(x[0], kKey), "KEY001");
    } else {
      EXPECT_EQ(be32(xpcb, 76), 0u);
    }
  }
}

TEST_F(ZkimsdcxTest, ConcatenatedKeyOfDependentFollowsThePath) {
  const DbdFixture d = customers(0, kKeyOption);
  // The exit on segment 2 is added to a copy, as the built fixture is const. Segment 1 keeps its
  // own exit, which this insert does not concern.
  DbdFixture d2 = d;
  d2.add_exit({2, kKeyOption, 2});
  d2.install();
  const std::string io = DbdFixture::io_bytes(d2.path({{1, "ROOTK"}, {2, "CK"}}), padded("C", 8));
  notice(11, 2, io, d2.dbd());
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT2");
  ASSERT_EQ(x.size(), 1u);
  // The concatenated key takes the full slot of each level, 6 + 4 = 10 bytes, and short values are
  // filled with X'00'. CK therefore starts at offset 6 although ROOTK has five characters.
  EXPECT_EQ(be16(item(x[0], kXpcb), 74), 10u);
  EXPECT_EQ(item(x[0], kKey), padded("ROOTK", 6, '\0') + padded("CK", 4, '\0'));
  EXPECT_EQ(item(x[0], kDbData), imstest::be16s(6) + "DBDATA");
}

TEST_F(ZkimsdcxTest, ExitsRunInSegmentExitOrderWithTheirBlocks) {
  // The exits are given as 2, 1 so that the order of definition differs from the order of exit
  // numbers; the run must follow the former.
  const DbdFixture d = customers(0, 0, {2, 1});
  d.install();
  char on = 'Y';
  ims_setting_put("DBX42SYS", "MAPPING", &on, 1);
  const std::string environ = padded("ENVIRONMENT ANSWER", 100);
  ims_script("AIBTDLI", "INQY", 0);
  ims_script_bytes("AIBTDLI", "INQY", 2, 0, environ.data(), environ.size());
  notice(10, 1, root_io(d, "K1", "D"), d.dbd());
  completed(2, "VAL4");
  EXPECT_EQ(run_exits(), 0);

  std::vector<size_t> exits;
  // One pass over all recorded calls keeps the two programs in the order in which they ran.
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    const std::string p = zk_record_program(c);
    if (p == "DCXEXIT1" || p == "DCXEXIT2") exits.push_back(c);
  }
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_STREQ(zk_record_program(exits[0]), "DCXEXIT2");
  EXPECT_STREQ(zk_record_program(exits[1]), "DCXEXIT1");
  uint32_t works[2];
  for (int i = 0; i < 2; ++i) {
    const std::string x = item(exits[i], kXpcb);
    EXPECT_EQ(x.substr(0, 8), "XPCBV1R1");
    EXPECT_EQ(x.substr(8, 8), zk_record_program(exits[i]));
    EXPECT_EQ(x.substr(20, 8), padded("DBCUST", 8));
    EXPECT_EQ(x.substr(32, 8), padded("ROOT", 8));
    EXPECT_EQ(x.substr(44, 4), "VAL4");
    EXPECT_EQ(be32(x, 52), imstest::mapped(psb_.pcb(2)));
    EXPECT_EQ(x.substr(56, 8), "DBPCB1  ");
    EXPECT_EQ(be32(x, 68), imstest::mapped(psb_.pcb(1)));
    const uint32_t inqy = be32(x, 64);
    ASSERT_NE(inqy & 0x80000000u, 0u);
    unsigned char cell[4];
    // The high bit only marks the address as mapped and has to be removed before the address is
    // used. The cell is then filled in native order, because be32 has already turned the field
    // into a number.
    const uint32_t native_inqy = inqy & ~0x80000000u;
    std::memcpy(cell, &native_inqy, 4);
    const auto* area = static_cast<const char*>(ow_addr32_get(cell));
    EXPECT_EQ(std::string(area, environ.size()), environ);
    EXPECT_EQ(item(exits[i], kWorkArea), std::string(256, '\0'));
    works[i] = be32(x, 104);
    EXPECT_NE(works[i] & 0x80000000u, 0u);
    for (int k = 116; k < 124; ++k) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(x[k])));
  }
  // Each exit has a work area of its own; a shared one would let the first exit overwrite the
  // second's data.
  EXPECT_NE(works[0], works[1]);

  // SETDCX "Y" before the first exit, "N" after the last; INQY between TROF and TRON.
  std::vector<size_t> setdcx;
  for (size_t c : calls_of("DBX42SYS")) {
    if (item(c, 0) == "SETDCX  ") setdcx.push_back(c);
  }
  // The pair surrounds the whole run and is not repeated for each exit.
  ASSERT_EQ(setdcx.size(), 2u);
  EXPECT_EQ(item(setdcx[0], 1), "Y");
  EXPECT_EQ(item(setdcx[1], 1), "N");
  EXPECT_LT(setdcx[0], exits[0]);
  EXPECT_GT(setdcx[1], exits[1]);
  const auto aib = calls_of("AIBTDLI");
  // INQY is made once for both exits, so three calls are expected and not six.
  ASSERT_EQ(aib.size(), 3u);
  EXPECT_EQ(item(aib[0], 1), "TROF");
  EXPECT_EQ(item(aib[1], 0), "INQY");
  const std::string block = item(aib[1], 1);
  EXPECT_EQ(block.substr(0, 8), "DFSAIB  ");
  EXPECT_EQ(be32(block, 8), 128u);
  EXPECT_EQ(block.substr(12, 8), "ENVIRON ");
  EXPECT_EQ(block.substr(20, 8), "IOPCB   ");
  EXPECT_EQ(be32(block, 44), 256u);
  EXPECT_EQ(item(aib[2], 1), "TRON");
  EXPECT_EQ(live(7), 0u);
  // The INQY area and each work area are mapped when obtained.
  size_t maps = 0;
  for (size_t c : calls_of("DBX42SYS")) {
    const std::string q = item(c, 1);
    if (item(c, 0) == "ZKPM    " && q[0] == 1 && be32(q, 10) == 256) ++maps;
  }
  // One INQY area and two work areas, each 256 bytes long, give 1 + 2 = 3.
  EXPECT_EQ(maps, 3u);
}

TEST_F(ZkimsdcxTest, NoticeFromAnExitReturnsAtOnce) {
  // Exit 1 becomes DCXNEST, which sends a notice of its own while the exits are running, and exit
  // 2 becomes DCXEXIT1, whose run shows that the outer loop went on.
  imstest::install_exit_names({"DCXNEST", "DCXEXIT1"});
  const DbdFixture d = customers(0, 0, {1, 2});
  d.install();
  insert_and_run(d, "K1");
  const auto nest = calls_of("DCXNEST");
  ASSERT_EQ(nest.size(), 1u);
  // Taken as a change, the insert would have come after the completion: a fault.
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  EXPECT_EQ(calls_of("DCXEXIT1").size(), 1u);
}

TEST_F(ZkimsdcxTest, DiscardRunsNoExitAndEveryChangeOfALongCallRuns) {
  const DbdFixture d = customers(0, kKeyOption);
  d.install();
  notice(10, 1, root_io(d, "K1", "D"), d.dbd());
  // Function 41 drops the recorded change together with its class 7 storage, so nothing is left
  // for a run.
  plain(41);
  EXPECT_EQ(live(7), 0u);
  EXPECT_TRUE(calls_of("DCXEXIT1").empty());

  constexpr int kChanges = 60;  // beyond the 50 the table first holds
  for (int i = 0; i < kChanges; ++i) {
    notice(10, 1, root_io(d, "K" + std::to_string(i), "D"), d.dbd());
  }
  completed();
  run_exits();
  const auto x = calls_of("DCXEXIT1");
  ASSERT_EQ(x.size(), static_cast<size_t>(kChanges));
  // The keys are compared by position, so a change lost or moved when the table grows past 50
  // would show here and not only in the count.
  for (int i = 0; i < kChanges; ++i) {
    EXPECT_EQ(item(x[i], kKey), padded("K" + std::to_string(i), 6, '\0'));
  }
}

TEST_F(ZkimsdcxTest, DefinitionsAreAskedOncePerDbd) {
  const DbdFixture a = customers(0, 0);
  DbdFixture b("DBORDER", {4}, "");
  b.add(DbdSegment{"ORDER", 4, 1, 0, 6, 0});
  b.add_exit({1, 0, 2});
  a.install();
  b.install();
  // The two DBDs alternate, so a cache that remembered only the last one would ask six times
  // instead of twice.
  for (int i = 0; i < 3; ++i) {
    notice(10, 1, root_io(a, "A" + std::to_string(i), "D"), a.dbd());
    notice(10, 1, DbdFixture::io_bytes(b.path({{1, "B"}}), padded("O", 6)), b.dbd());
  }
  completed();
  run_exits();
  EXPECT_EQ(gdcx_count("DBCUST"), 1u);
  EXPECT_EQ(gdcx_count("DBORDER"), 1u);
  EXPECT_EQ(calls_of("DCXEXIT1").size(), 3u);
  EXPECT_EQ(calls_of("DCXEXIT2").size(), 3u);
}

TEST_F(ZkimsdcxTest, CountsOutsideTheirTablesStopTheRegion) {
  // Each row goes just past one limit. For SEGCOUNT, 168 + 24 x 255 is exactly 6,288 and still
  // fits, while 256 segments need 6,312 bytes.
  struct Case {
    const char* check;
    std::vector<uint16_t> slots;
    uint16_t segment_count;  // patched into the table, 0: as built
    uint16_t notice_segment;
    uint16_t exit;
  } cases[] = {
      {"SEGNO", {6}, 0, 2, 1},        // one segment only
      {"EXITNO", {6}, 0, 1, 257},     // beyond the 256-entry exit table
      {"SEGCOUNT", {6}, 256, 1, 1},   // 168 + 24 x 256 exceeds the 6,288-byte area
      {"PATHLEN", {600}, 0, 1, 1},    // p = 602, beyond the 512-byte path field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    cobcancel("ZKIMSDCX");
    DbdFixture d("DBCUST", c.slots, "");
    d.add(DbdSegment{"ROOT", 6, 1, 0, 10, 0});
    d.add_exit({1, 0, c.exit});
    d.install();
    if (c.segment_count) {
      std::string t = d.segment_table();
      // The count is the native halfword that leads the segment table. Only the count is changed,
      // so the table claims more entries than it holds.
      t.replace(0, 2, imstest::native16s(c.segment_count));
      ims_setting_put("ACBTABLE", imsexec::dbd_key("GDCX SEG", d.dbd().data()).c_str(), t.data(),
                      t.size());
    }
    zk_record_clear();
    notice(10, c.notice_segment, root_io(d, "K", "D"), d.dbd());
    // Some limits are tested at the notice and others may wait for the run. Going on after a fault
    // would risk a second one and spoil the count of one stop.
    if (calls_of("ZKIMSWND").empty()) {
      completed();
      run_exits();
    }
    EXPECT_EQ(abend_line(), std::string("ABEND CODE: 4203 ") + c.check);
    EXPECT_EQ(calls_of("DBX42STO").size(), 1u);
    EXPECT_TRUE(calls_of("DCXEXIT1").empty());
  }
}

TEST_F(ZkimsdcxTest, BeforeHookOnlyWhileCallsAreTraced) {
  trace_on(0x10);
  plain(99);
  const auto hooks = calls_of("IMSHOOK");
  // A single hook means that no after-call hook follows, unlike ZKIMSL2, which is expected to call
  // one on each side.
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  EXPECT_EQ(item(hooks[0], 1), std::string("\xC6\x69\x00", 3));
  trace_off();
  zk_record_clear();
  plain(99);
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
}

}  // namespace
