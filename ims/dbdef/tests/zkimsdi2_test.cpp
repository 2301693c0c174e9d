// ZKIMSDI2 through its entry, with the real ZKIMSDI3 and file handler over fixture libraries: the
// dispatch, the sizing at OPEN, the loads and what the cache serves, the messages, the fatal
// report in both run modes and the thread lock.
#include "di2fixture.h"

using namespace std::string_literals;
using namespace di2test;

namespace {

// Drives the DBDGEN cache in front of ZKIMSDI3 and judges it by the status and area a call gives
// back, the number of ZKIMSDI3 calls it cost, and the cache's control block. A typical case writes
// a library, opens with a cache size, clears the call record and then counts: 0 calls mean an
// answer from memory, 1 a call passed on. An entry's status steers later calls: "00" serves the
// DBD from the cache, "23" answers that it is in no library, and "86" sends it to ZKIMSDI3.
// Scripted answers must be in place before the call that meets them.
class Di2 : public Di2Test {};

TEST_F(Di2, BeforeAnyOpenEveryCallGoesToZkimsdi3) {
  library(1, dbd("ALPHA", 3));
  ASSERT_EQ(run("OPEN"), "00");  // ZKIMSDI3 is open, the cache has seen no OPEN
  // The second pass would cost no ZKIMSDI3 call if the first had cached anything.
  for (int pass = 0; pass < 2; ++pass) {
    zk_record_clear();
    std::string out;
    EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 2)), &out), "00");
    EXPECT_EQ(out, rec("ALPHA", 2));
    EXPECT_EQ(di3_calls(), 1u);
  }
  EXPECT_EQ(control()->segment_limit, 0);
  EXPECT_EQ(control()->segments, 0);
  EXPECT_EQ(entries(), 0);
  EXPECT_TRUE(calls_of("DBX42SYS").empty());
}

// One asked size with the size and segment limit it must give. The limit is not a plain division
// by 50: "0250" gives 5, but "0350" gives 6 and "0999" gives 18. Sizes below 50 are raised to 50,
// and "5000" keeps its size while its limit stays at the 20 that "1000" gets.
struct SizeCase {
  std::string asked;  // STATE-CACHE-SIZE
  uint16_t size, limit;
  const char* fits;   // a DBD of 250 x limit records, or null
  const char* over;   // one record more
};

TEST_F(Di2, OpenSizesTheCacheAndTheLimitHolds) {
  const SizeCase cases[] = {
      {"0000", 50, 1, "FIT1", "OVER1"},
      {"    ", 50, 1, nullptr, nullptr},
      {"\0\0\0\0"s, 50, 1, nullptr, nullptr},
      {" 999", 50, 1, nullptr, nullptr},  // a blank first: not above "0000"
      {"0020", 50, 1, nullptr, nullptr},
      {"0049", 50, 1, nullptr, nullptr},
      {"0050", 50, 1, nullptr, nullptr},
      {"0099", 99, 1, nullptr, nullptr},
      {"0100", 100, 2, nullptr, nullptr},
      {"0120", 120, 2, "FIT2", "OVER2"},
      {"0249", 249, 4, nullptr, nullptr},
      {"0250", 250, 5, nullptr, nullptr},
      {"0350", 350, 6, "FIT6", "OVER6"},
      {"0999", 999, 18, nullptr, nullptr},
      {"1000", 1000, 20, nullptr, nullptr},
      {"5000", 5000, 20, "FIT20", "OVER20"},
  };
  std::vector<std::string> records;
  for (const SizeCase& k : cases) {
    if (!k.fits) continue;
    // A segment holds 250 records, so with limit 6 the fitting DBD has 1500 records and the other
    // 1501. All the DBDs go into one library, written once before the loop.
    for (const std::string& r : dbd(k.fits, 250 * k.limit)) records.push_back(r);
    for (const std::string& r : dbd(k.over, 250 * k.limit + 1)) records.push_back(r);
  }
  library(1, records);
  for (const SizeCase& k : cases) {
    SCOPED_TRACE("size \"" + k.asked + "\"");
    ASSERT_EQ(open(k.asked), "00");
    EXPECT_EQ(control()->cache_size, k.size);
    EXPECT_EQ(control()->segment_limit, k.limit);
    if (!k.fits) continue;
    zk_record_clear();
    std::string out;
    // Asks for the last record, which is found in the cache only if the load filled the last
    // permitted segment to its end.
    EXPECT_EQ(di2_with("GU  ", key_of(rec(k.fits, 250 * k.limit)), &out), "00");
    EXPECT_EQ(out, rec(k.fits, 250 * k.limit));
    EXPECT_EQ(entry_status(k.fits), "00");
    EXPECT_TRUE(wto().empty());
    // Empties the cache again. Otherwise the DBD just loaded would hold all the segments, and the
    // next one would fail for that reason instead of for its one extra record.
    ASSERT_EQ(open(k.asked), "00");
    zk_record_clear();
    // The load fails but the caller does not notice: the entry turns "86" and the call itself is
    // answered "00" by ZKIMSDI3.
    EXPECT_EQ(di2_with("GU  ", key_of(rec(k.over, 1)), &out), "00");
    EXPECT_EQ(out, rec(k.over, 1));
    EXPECT_EQ(entry_status(k.over), "86");
    const auto lines = wto();
    ASSERT_EQ(lines.size(), 1u);
    char size[9];
    // The message shows the size in use, not the one asked for: "0000" is reported as 00000050.
    std::snprintf(size, sizeof size, "%08u", k.size);
    EXPECT_EQ(lines[0][0], pad("WARNING: DBDGEN MEMORY CACHE SIZE = "s + size, 64));
  }
}

TEST_F(Di2, ACacheTooSmallWarnsOnceAndPassesTheDbdOn) {
  library(1, [] {
    auto r = dbd("BIG", 300);
    for (const std::string& s : dbd("SMALL", 2)) r.push_back(s);
    return r;
  }());
  work()[imscb::kWorkWtoRequest + 11] = 80;  // region control's 80-character lines left their mark
  // Size "0000" gives one segment of 250 records, too few for the 300 of BIG.
  ASSERT_EQ(open("0000"), "00");
  zk_record_clear();
  std::string out;
  EXPECT_EQ(di2_with("GU  ", key_of(rec("BIG", 7)), &out), "00");
  EXPECT_EQ(out, rec("BIG", 7));
  const auto lines = wto();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{
                          pad("WARNING: DBDGEN MEMORY CACHE SIZE = 00000050", 64),
                          "CACHE SIZE TOO SMALL FOR ALL REFERENCED DBD\"S   " + std::string(16, ' ')}));
  const std::string header = item(calls_of("ZKIMSWTO")[0], 0);
  EXPECT_EQ(header.substr(0, 4), "WTO ");
  // The count of message lines is small, so joining the two bytes yields it whichever of them
  // holds it.
  EXPECT_EQ(header[8] | header[9], 2);
  // X'40' is 64, the width of the lines compared above; the module has to set it itself, as the
  // byte was left at 80 before the call.
  EXPECT_EQ(static_cast<unsigned char>(header[11]), 0x40);
  EXPECT_EQ(entry_status("BIG"), "86");
  EXPECT_EQ(control()->cache_full, 'Y');
  // Its GU and GN are answered by ZKIMSDI3.
  zk_record_clear();
  EXPECT_EQ(di2_with("GU  ", key_of(rec("BIG", 299)), &out), "00");
  EXPECT_EQ(out, rec("BIG", 299));
  EXPECT_EQ(gn(&out), "00");
  EXPECT_EQ(out, rec("BIG", 300));
  EXPECT_EQ(di3_calls(), 2u);
  // A new DBD is no longer cached, and brings no second warning.
  zk_record_clear();
  // Two records would fit in a segment, but after the failed load of BIG a new DBD gets an "86"
  // entry without a load: the one ZKIMSDI3 call is the GU itself.
  EXPECT_EQ(di2_with("GU  ", key_of(rec("SMALL", 1)), &out), "00");
  EXPECT_EQ(out, rec("SMALL", 1));
  EXPECT_EQ(entry_status("SMALL"), "86");
  EXPECT_EQ(di3_calls(), 1u);
  EXPECT_TRUE(wto().empty());
}

TEST_F(Di2, ADbdInNoLibraryIsAnsweredFromTheTable) {
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  zk_record_clear();
  EXPECT_EQ(di2_with("GU  ", key_of(rec("NODBD", 1))), "23");
  EXPECT_EQ(di3_calls(), 1u);  // the load's STN<
  EXPECT_EQ(entry_status("NODBD"), "23");
  zk_record_clear();
  // The entry now answers for the DBD, so neither this GU nor the STN< reaches ZKIMSDI3, and the
  // GN finds no position to go on from.
  EXPECT_EQ(di2_with("GU  ", key_of(rec("NODBD", 1))), "23");
  EXPECT_EQ(di2_with("STN<", "NODBD"), "23");
  EXPECT_EQ(gn(), "47");
  EXPECT_EQ(di3_calls(), 0u);
}

TEST_F(Di2, CachedNextRunsOnThroughTheSegmentsThenEnds) {
  library(1, [] {
    auto r = dbd("ALPHA", 3);
    for (const std::string& s : dbd("BETA", 2)) r.push_back(s);
    return r;
  }());
  ASSERT_EQ(open("0050"), "00");
  ASSERT_EQ(di2_with("STN<", "ALPHA"), "00");
  // The order of loading fixes the slots: ALPHA takes 1 to 3 and BETA 4 and 5 of the same segment.
  ASSERT_EQ(di2_with("STN<", "BETA"), "00");  // loaded last
  zk_record_clear();
  ASSERT_EQ(di2_with("STN<", "ALPHA"), "00");
  std::vector<std::string> expected = dbd("ALPHA", 3);
  for (const std::string& r : dbd("BETA", 2)) expected.push_back(r);  // no compare of names
  for (const std::string& r : expected) {
    std::string out;
    EXPECT_EQ(gn(&out), "00");
    EXPECT_EQ(out, r);
  }
  // The cached GN walks slots, not records, so the unused slots 6 to 250 come back as 200 zero
  // bytes with status "00" until the segment ends.
  for (int slot = 6; slot <= 250; ++slot) {
    std::string out;
    ASSERT_EQ(gn(&out), "00") << slot;
    ASSERT_EQ(out, std::string(200, '\0')) << slot;
  }
  EXPECT_EQ(gn(), "10");
  // The "10" at the end also drops the position, so a further GN is refused instead of starting
  // over.
  EXPECT_EQ(gn(), "47");
  EXPECT_EQ(di3_calls(), 0u);
  // A GU sets the cursor behind its record.
  std::string out;
  EXPECT_EQ(di2_with("GU  ", key_of(rec("BETA", 1)), &out), "00");
  EXPECT_EQ(gn(&out), "00");
  EXPECT_EQ(out, rec("BETA", 2));
  // A key the DBD does not hold: "23" and no position.
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 9))), "23");
  EXPECT_EQ(gn(), "47");
  EXPECT_EQ(di3_calls(), 0u);
}

TEST_F(Di2, SlibIsServedAsStnFromTheFirstLibraryHoldingTheDbd) {
  library(1, [] {
    auto r = dbd("ALPHA", 2, 'A');
    for (const std::string& s : dbd("GAMMA", 2, 'A')) r.push_back(s);
    return r;
  }());
  library(5, [] {
    auto r = dbd("ALPHA", 2, 'E');
    for (const std::string& s : dbd("GAMMA", 2, 'E')) r.push_back(s);
    return r;
  }());
  ASSERT_EQ(open("0050"), "00");
  ASSERT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "00");
  // The last argument of dbd marks the library a record came from. Both names must answer with 'A'
  // from library 1 although the function asks for library 5, so the number in SLIB has no effect
  // on a DBD the cache serves.
  for (const char* name : {"ALPHA", "GAMMA"}) {  // cached before, and loaded by the SLIB
    SCOPED_TRACE(name);
    std::string out;
    EXPECT_EQ(di2_with("SLIB05", name), "00");
    EXPECT_EQ(gn(&out), "00");
    EXPECT_EQ(out, rec(name, 1, 'A'));
    zk_record_clear();
  }
}

TEST_F(Di2, FunctionsBeginningWithOCancelTheEngineDefinitions) {
  library(1, dbd("ALPHA", 2));
  const struct {
    const char* function;
    size_t cancels;
  } cases[] = {{"OPEN", 1}, {"OMAP", 1}, {"OAIN", 1}, {"OXYZ", 1}, {"CLOS", 0}, {"ISIT", 0}};
  // OXYZ shows that the first letter alone decides about the cancel. The statuses are ignored,
  // because the case is about the cancels, and the CLOS at the end of each round keeps one
  // function's open from affecting the next.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.function);
    zk_record_clear();
    di2_with(k.function, "01");
    const auto cancels = calls_of("DBX42CAN");
    ASSERT_EQ(cancels.size(), k.cancels);
    if (k.cancels) {
      EXPECT_EQ(item(cancels[0], 0), "OPENDGEN");
    }
    run("CLOS");
  }
}

TEST_F(Di2, OnlyASuccessfulOpenResetsTheCache) {
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  ASSERT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "00");
  ASSERT_EQ(entry_status("ALPHA"), "00");
  // OMAP, CLOS and an OPEN that ZKIMSDI3 refuses keep the cache and its answers.
  EXPECT_EQ(di2("OMAP"), "00");
  EXPECT_EQ(di2("CLOS"), "00");
  // Taking the setting away makes the OPEN fail inside ZKIMSDI3, after the CLOS has already closed
  // it; the cached ALPHA must outlive both.
  setting(1, "");  // no library at all: the OPEN answers "35"
  EXPECT_EQ(di2("OPEN"), "35");
  zk_record_clear();
  std::string out;
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 2)), &out), "00");
  EXPECT_EQ(out, rec("ALPHA", 2));
  EXPECT_EQ(di3_calls(), 0u);
  EXPECT_TRUE(calls_of("DBX42SYS").empty());
  // A new DBD meets the closed ZKIMSDI3: "47", the load-failure message, and the call passed on.
  EXPECT_EQ(di2_with("GU  ", key_of(rec("BETA", 1))), "47");
  EXPECT_EQ(entry_status("BETA"), "86");
  EXPECT_EQ(wto().size(), 1u);
  setting(1, "L01/");
  ASSERT_EQ(open("0050"), "00");
  // The successful OPEN drops both entries, the good one of ALPHA and the failed one of BETA, so
  // ALPHA has to be loaded again below.
  EXPECT_EQ(entries(), 0);
  zk_record_clear();
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 2)), &out), "00");
  EXPECT_EQ(out, rec("ALPHA", 2));
  EXPECT_EQ(di3_calls(), 4u);  // STN<, two records, the end
}

TEST_F(Di2, ANameNotPresentSkipsTheLookUp) {
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  // Names of blanks, of X'00', and one with a blank first and other characters behind it: all
  // three go straight to ZKIMSDI3 with one call and leave no table entry. The status is not
  // checked.
  for (const std::string& name : {std::string(8, ' '), std::string(8, '\0'), " \x01XYZ   "s}) {
    zk_record_clear();
    std::string area(kArea, ' ');
    area.replace(0, 8, name);
    di2("GU  ", area);
    EXPECT_EQ(di3_calls(), 1u);
    EXPECT_EQ(entries(), 0);
  }
}

TEST_F(Di2, TheFiveHundredAndFirstDbdIsPassedOnSilently) {
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  // Names in no library take a table entry too, so NO000000 to NO000499 fill all 500 without using
  // a segment.
  for (int i = 0; i < 500; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "NO%06d", i);
    ASSERT_EQ(di2_with("STN<", name), "23") << name;
  }
  zk_record_clear();
  std::string out;
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 2)), &out), "00");
  EXPECT_EQ(out, rec("ALPHA", 2));
  EXPECT_EQ(di3_calls(), 1u);
  // The search ends one past the table, and that number marks the DBD as having no entry; the
  // count of entries must stay at 500.
  EXPECT_EQ(control()->current, 501);
  EXPECT_EQ(entries(), 500);
  EXPECT_EQ(control()->segments, 0);
  EXPECT_TRUE(wto().empty());
}

TEST_F(Di2, AFailedSegmentInUserModeCostsTheCallOnly) {
  library(1, [] {
    auto r = dbd("ALPHA", 2);
    for (const std::string& s : dbd("BETA", 2)) r.push_back(s);
    return r;
  }());
  ASSERT_EQ(open("0050"), "00");
  // The segment's allocation is made to fail with 8. This comes after the OPEN, so that the blocks
  // obtained there are not the ones refused.
  ims_script("ZKIMSCB_ALLOC", "", 8);
  state("", "USER");
  zk_record_clear();
  std::string out;
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "86");
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  EXPECT_TRUE(calls_of("DBX42STO").empty());
  const auto lines = wto();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{pad("ERROR ALLOCATING MEMORY FOR DBDGEN CACHE", 64),
                                                pad("INTERNAL REFERENCE NUMBER: 0001", 64)}));
  EXPECT_EQ(static_cast<unsigned char>(item(calls_of("ZKIMSWTO")[0], 0)[11]), 0x40);
  // The entry sends the DBD to ZKIMSDI3; the segment number went back, so the next load takes
  // segment 1 and serves from it.
  EXPECT_EQ(entry_status("ALPHA"), "86");
  EXPECT_EQ(control()->segments, 0);
  zk_record_clear();
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1)), &out), "00");
  EXPECT_EQ(out, rec("ALPHA", 1));
  EXPECT_EQ(di3_calls(), 1u);
  // BETA has no entry yet, so this loads it; the allocation works again because the scripted
  // failure is used up.
  ASSERT_EQ(di2_with("STN<", "BETA"), "00");
  EXPECT_EQ(control()->segments, 1);
  zk_record_clear();
  EXPECT_EQ(gn(&out), "00");
  EXPECT_EQ(out, rec("BETA", 1));
  EXPECT_EQ(gn(&out), "00");
  EXPECT_EQ(out, rec("BETA", 2));
  EXPECT_EQ(di3_calls(), 0u);
}

TEST_F(Di2, AFailedSegmentInAnotherModeStopsTheRunOutsideTheLock) {
  library(1, dbd("ALPHA", 2));
  // With the switch at 1 the module holds the lock during the load, which is where the failure
  // below strikes.
  region()[imscb::kRegionLockSwitch] = 1;
  ASSERT_EQ(open("0050"), "00");
  ims_script("ZKIMSCB_ALLOC", "", 8);
  state("", "BTCH");
  zk_record_clear();
  EXPECT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "86");
  EXPECT_TRUE(calls_of("ZKIMSWTO").empty());
  const auto windows = calls_of("ZKIMSWND");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(item(windows[0], 0), "ERR001");
  EXPECT_EQ(item(windows[0], 2), pad("ERROR ALLOCATING MEMORY FOR DBDGEN CACHE", 76));
  EXPECT_EQ(item(windows[0], 3), pad("INTERNAL REFERENCE NUMBER: 0001", 76));
  // From the window on: unlock, stop, lock, and the module's own release at the end.
  std::vector<std::string> after;
  // Record numbers follow the order of calls, so counting up from the window's number gives all
  // that happened after it. DBX42STO returns here, so the module takes the lock again and its
  // normal exit can release it.
  for (size_t c = windows[0]; c < zk_record_calls(); ++c) after.push_back(zk_record_program(c));
  EXPECT_EQ(after, (std::vector<std::string>{"ZKIMSWND", "ZKIMSCB_THREAD_UNLOCK", "DBX42STO",
                                             "ZKIMSCB_THREAD_LOCK", "ZKIMSCB_THREAD_UNLOCK"}));
  const auto l = locks();
  ASSERT_GE(l.size(), 3u);
  // The digit is the depth of the lock after the call: released for the stop, taken again,
  // released at the end.
  EXPECT_EQ(std::vector<std::string>(l.end() - 3, l.end()),
            (std::vector<std::string>{"-0", "+1", "-0"}));
}

TEST_F(Di2, ACachedDbdWhoseFirstRecordIsGoneIsAFatalError) {
  library(1, dbd("ALPHA", 2));
  const struct {
    const char* mode;
    size_t lines, windows;
  } cases[] = {{"USER", 1, 0}, {"BTCH", 0, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    // Each round needs a new OPEN and load, since the round before has wiped the slots.
    ASSERT_EQ(open("0050"), "00");
    ASSERT_EQ(di2_with("STN<", "ALPHA"), "00");
    // The segment no longer holds what the table says it does.
    auto* slots = static_cast<unsigned char*>(ow_addr32_get(control()->segment_address[0]));
    // Wipes both records of ALPHA while its table entry still says "00", so the look-up trusts the
    // entry and then finds no record in the segment.
    std::memset(slots, 0, 2 * dbdlib::kRecord);
    state("", k.mode);
    zk_record_clear();
    std::string out;
    EXPECT_EQ(di2_with("STN<", "ALPHA", &out), "86");
    EXPECT_EQ(out.substr(0, 8), "ALPHA   ");
    const std::string line = "ERROR LOCATING DBD: ALPHA    IN DYNAMIC CACHE (001)";
    const auto lines = wto();
    ASSERT_EQ(lines.size(), k.lines);
    if (k.lines) {
      EXPECT_EQ(lines[0], std::vector<std::string>{pad(line, 64)});
    }
    const auto windows = calls_of("ZKIMSWND");
    ASSERT_EQ(windows.size(), k.windows);
    if (k.windows) {
      EXPECT_EQ(item(windows[0], 2), pad(line, 76));
      EXPECT_EQ(item(windows[0], 3), std::string(76, ' '));
      EXPECT_EQ(calls_of("DBX42STO").size(), 1u);
    }
    // The error is not papered over by passing the call on: ZKIMSDI3 is not asked in either mode.
    EXPECT_EQ(di3_calls(), 0u);
  }
}

// A switch setting, whether the cache can answer, and the lock calls expected: "+n" is a lock and
// "-n" an unlock, with n the depth after it. A call passed on with the switch at 1 nests, {"+1",
// "+2", "-1", "-0"}, the inner pair being ZKIMSDI3's own, which remains when the switch is 0.
struct LockCase {
  const char* name;
  unsigned char lock_switch;
  bool cached;
  std::vector<std::string> locks;
};

TEST_F(Di2, TheModuleLocksOnlyWhileTheSwitchIsOne) {
  const LockCase cases[] = {
      {"switch 1, cached", 1, true, {"+1", "-0"}},
      {"switch 1, passed on", 1, false, {"+1", "+2", "-1", "-0"}},
      {"switch 0, cached", 0, true, {}},
      {"switch 0, passed on", 0, false, {"+1", "-0"}},
  };
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  ASSERT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "00");
  for (const LockCase& k : cases) {
    SCOPED_TRACE(k.name);
    region()[imscb::kRegionLockSwitch] = k.lock_switch;
    zk_record_clear();
    std::string area(kArea, ' ');
    area.replace(0, 18, key_of(rec("ALPHA", 2)));
    // ISIT is not served from the cache, so it stands for the calls passed on, while the GU finds
    // ALPHA loaded above.
    EXPECT_EQ(di2(k.cached ? "GU  " : "ISIT", area), "00");
    EXPECT_EQ(locks(), k.locks);
  }
}

TEST_F(Di2, TracingCallsTheHooksAroundTheCall) {
  library(1, dbd("ALPHA", 2));
  ASSERT_EQ(open("0050"), "00");
  trace_on(imscb::kTraceCalls);
  zk_record_clear();
  ASSERT_EQ(di2_with("GU  ", key_of(rec("ALPHA", 1))), "00");
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  // The s suffix keeps the closing X'00' in the string; as a plain literal it would end after two
  // bytes. The third byte is what differs between the two hooks, X'00' before and X'FF' after.
  EXPECT_EQ(item(hooks[0], 1), "\xC6\x54\x00"s);
  EXPECT_EQ(item(hooks[1], 0), "AFTER");
  EXPECT_EQ(item(hooks[1], 1), "\xC6\x54\xFF"s);
  EXPECT_EQ(item(hooks[1], 2).size(), 8u);
  // The first hook follows the manager's GETI and precedes everything else; the last is last.
  EXPECT_EQ(hooks[0], 1u);
  EXPECT_EQ(hooks[1], zk_record_calls() - 1);
}

TEST_F(Di2, BlocksTheManagerDoesNotGiveLeaveTheCallAt86) {
  library(1, dbd("ALPHA", 2));
  for (bool work_given : {false, true}) {  // the work block refused, then the control block
    SCOPED_TRACE(work_given ? "control block" : "work block");
    // Clearing both anchors makes the module ask for its blocks again. In the second round LOAD
    // obtains both, and the control block's anchor alone is cleared again, so the scripted refusal
    // meets that block.
    std::memset(geti() + di2::kGetiControlAnchor, 0, 4);
    std::memset(work() + di2::kWorkWorkAnchor, 0, 4);
    if (work_given) {
      ASSERT_EQ(di2("LOAD"), "00");
      std::memset(geti() + di2::kGetiControlAnchor, 0, 4);
    }
    ims_script("ZKIMSCB_ALLOC", "", 8);  // a scripted answer leaves the anchor alone
    zk_record_clear();
    state("0050");
    EXPECT_EQ(di2("OPEN"), "86");
    // One request means that the module gave up at the first refusal: with the work block refused
    // it does not go on to the control block, and neither ZKIMSDI3 nor the cancel is reached.
    EXPECT_EQ(calls_of("ZKIMSCB_ALLOC").size(), 1u);
    EXPECT_EQ(di3_calls(), 0u);
    EXPECT_TRUE(calls_of("DBX42CAN").empty());
    EXPECT_EQ(ow_addr32_get(geti() + di2::kGetiControlAnchor), nullptr);
    EXPECT_EQ(ow_addr32_get(work() + di2::kWorkWorkAnchor) != nullptr, work_given);
    // The next call obtains what is missing and works.
    EXPECT_EQ(open("0050"), "00");
    EXPECT_EQ(control()->segment_limit, 1);
  }
}

}  // namespace
