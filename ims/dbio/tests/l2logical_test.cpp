// ZKIMSL2's logical read-next, the two-name and segment reads and the level-stack flush, through
// the entry with level 3 scripted per call.
#include <algorithm>

#include "l2fixture.h"

namespace {

using namespace l2test;

// Adds level `level` of the answer's key table (code, key) to the last answer queued for
// module's function.
void script_key(const char* module, const char* function, int level, uint16_t code,
                const char* key) {
  // Room for the 2-byte code and a key of at most 16 characters, which is the limit the copy below
  // relies on.
  unsigned char entry[2 + 16] = {};
  put_be16(entry, code);
  std::memcpy(entry + 2, key, std::strlen(key));
  // Item 2 is the feedback area, and level 2 starts one kKeyEntry into it. The length is the code
  // plus the key's own characters, so "R1" patches 4 bytes and the rest of that table entry stays
  // as it was.
  ims_script_bytes(module, padded(function, 8).c_str(), 2, (level - 1) * kKeyEntry, entry,
                   2 + std::strlen(key));
}

// Adds LEVEL3-LEVEL to the last answer queued.
void script_l3_level(const char* module, const char* function, const char* level) {
  // The patch joins an answer that is already queued, so script_answer or ims_script for the same
  // function has to come first.
  ims_script_bytes(module, padded(function, 8).c_str(), 2, kFbL3Level, level, 2);
}

// Queues an answer that sets the return code alone. The feedback area is not patched, so it still
// holds what was there before the call.
void script_rc(const char* module, const char* function, const char* rc) {
  ims_script(module, padded(function, 8).c_str(), 0);
  ims_script_bytes(module, padded(function, 8).c_str(), 0, kReqReturn, rc, 4);
}

// A test can begin in the middle of a walk by writing the level stack into PCB-STATE itself:
// set_stack gives the count and the current entry, open fills one entry. Both need the state that
// an earlier call of the module has made, and the fields open zeroes are set through the pointer
// it returns.
class L2LogicalTest : public L2Test {
 protected:
  // The level-3 calls of the log, in order: "module function target".
  static std::vector<std::string> level3_calls() {
    std::vector<std::string> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string who = zk_record_program(c);
      // Calls of other modules are in the same log, the position module's among them. Leaving them
      // out lets a test compare the exact order of level-3 calls.
      if (who != "DBX42L3P" && who != "DBX42L3S") continue;
      const std::string req = item(c, 0);
      std::string f = req.substr(kReqFunction, 8), t = req.substr(kReqTarget, 8);
      // The names are blank-padded to 8. For an all-blank field find_last_not_of gives npos, and
      // npos + 1 is 0, so the whole string goes and the name comes out empty.
      f.erase(f.find_last_not_of(' ') + 1);
      t.erase(t.find_last_not_of(' ') + 1);
      // Dropping the 5 characters "DBX42" leaves "L3P" or "L3S", which gives for example "L3P
      // READNEXT DBA".
      out.push_back(who.substr(5) + " " + f + " " + t);
    }
    return out;
  }
  // The two stack halfwords are in the machine's byte order, while segment numbers and codes are
  // big-endian. Reading one kind with the other's reader swaps the bytes.
  static uint16_t count(const unsigned char* st) { return native16(st + kStStackCount); }
  static uint16_t current(const unsigned char* st) { return native16(st + kStStackCurrent); }
  static void set_stack(unsigned char* st, uint16_t count, uint16_t current) {
    std::memcpy(st + kStStackCount, &count, 2);
    std::memcpy(st + kStStackCurrent, &current, 2);
  }
  // Opens entry i for segment s in state, with source and partner names.
  static unsigned char* open(unsigned char* st, int i, int s, char state, const char* source,
                             const char* partner = "", const char* partner_level = "00") {
    unsigned char* e = entry(st, i);
    // Child cursor and pending switch are X'00' after this, so a test that needs them sets them
    // after open, not before.
    std::memset(e, 0, kStackEntry);
    put_be16(e + kLsSegNumber, static_cast<uint16_t>(s));
    e[kLsState] = static_cast<unsigned char>(state);
    put_name(e + kLsSourceName, source);
    put_name(e + kLsCurrentName, source);
    // The source level is "01" whatever s is, which is the level the tests expect back in front of
    // SOURCEIMG.
    std::memcpy(e + kLsSourceLevel, "01", 2);
    std::memcpy(e + kLsSourceSegment, "SOURCEIMG", 9);
    // Without a partner the name stays X'00', not blanks.
    if (*partner) put_name(e + kLsPartnerName, partner);
    // The two images differ so that a level-3 call's I/O area shows which side of the entry it was
    // built from.
    std::memcpy(e + kLsPartnerSegment, "PARTNERIMG", 10);
    std::memcpy(e + kLsPartnerLevel, partner_level, 2);
    return e;
  }
  void segment_number(int n) {
    // Big-endian, unlike the PCB number that l2() puts into the same request in the machine's
    // order.
    put_be16(items.request.data() + kReqSegNumber, static_cast<uint16_t>(n));
  }
};

TEST_F(L2LogicalTest, ReadnextWalksTheWorkedExampleAcrossThreeRequests) {
  unsigned char* st = start(worked_example());
  // 1: the root, read under an empty stack.
  script_answer("DBX42L3P", "READNEXT", {1, "01", "ROOT1"});
  script_key("DBX42L3P", "READNEXT", 1, 1, "R1");
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3P READNEXT DBA"}));
  // In this PCB the root has code 1 and is also segment 1, so code and number cannot be told apart
  // yet. The next request separates them.
  EXPECT_EQ(be16(items.feedback.data() + kFbSegNumber), 1);
  EXPECT_EQ(count(st), 1);
  EXPECT_EQ(be16(entry(st, 1) + kLsSegNumber), 1);
  EXPECT_EQ(entry(st, 1)[kLsState], 'F');
  // The module puts its own function names into the caller's request for the level-3 calls, so the
  // caller's function has to be restored before it returns.
  EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READNEXT");

  // 2: the first child of the list (segment 2, code 3) below the root.
  for (int level : {3, 5}) put_be16(st + kStKeys + (level - 1) * kKeyEntry, 7);
  zk_record_clear();
  ims_script("DBX42L3P", "PLKEY   ", 0);
  // PLKEY hands its key path back in the feedback area. The check on the READDNSC call's I/O area
  // below shows that it was moved there for the next read.
  script_key("DBX42L3P", "PLKEY", 1, 1, "PATH");
  script_answer("DBX42L3P", "READDNSC", {3, "02", "CHILD2"});
  script_l3_level("DBX42L3P", "READDNSC", "02");
  script_key("DBX42L3P", "READDNSC", 2, 3, "C2");
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3P PLKEY DBA", "L3P READDNSC DBA"}));
  const auto plkey = calls_of("DBX42L3P");
  ASSERT_EQ(plkey.size(), 2u);
  EXPECT_EQ(item(plkey[0], 3).substr(0, 5), "ROOT1") << "the entry's source segment";
  const std::string dnsc = item(plkey[1], 0);
  const auto* r = reinterpret_cast<const unsigned char*>(dnsc.data());
  // The first child in the list is segment 2, asked for by its code 3. The stack position and the
  // child cursor travel with the request in the machine's byte order.
  EXPECT_EQ(be16(r + kReqSegCode), 3);
  EXPECT_EQ(native16(r + kReqStackCurrent), 1);
  EXPECT_EQ(native16(r + kReqChildCursor), 1);
  EXPECT_EQ(be16(reinterpret_cast<const unsigned char*>(item(plkey[1], 1).data())), 1)
      << "the I/O area holds the key path level 3 built";
  const unsigned char* fb = items.feedback.data();
  // Level 3 answered with code 3, and the caller gets segment number 2, the table entry that has
  // this code.
  EXPECT_EQ(be16(fb + kFbSegNumber), 2);
  EXPECT_EQ(bytes(fb + kFbLevel, 2), "02");
  // The state's key table keeps level 1 from the first request and takes level 2 from this one. It
  // holds segment numbers, so code 3 is stored as 2. PLKEY's "PATH" must not replace "R1".
  EXPECT_EQ(be16(st + kStKeys), 1);
  EXPECT_EQ(bytes(st + kStKeys + 2, 2), "R1");
  EXPECT_EQ(be16(st + kStKeys + kKeyEntry), 2);
  EXPECT_EQ(bytes(st + kStKeys + kKeyEntry + 2, 2), "C2");
  EXPECT_EQ(be16(st + kStKeys + 2 * kKeyEntry), 0) << "level 3 cleared after the merge";
  EXPECT_EQ(be16(st + kStKeys + 4 * kKeyEntry), 7) << "clearing stops at the first level 0";

  // 3: the next root ends the first child; the second is not there; the root is popped and
  // the target ends.
  zk_record_clear();
  // Answers are queued per function, so these two READNEXT answers serve the first and the last of
  // the six calls, with the other four functions between them.
  script_answer("DBX42L3P", "READNEXT", {1, "01", "ROOT2"});
  script_rc("DBX42L3P", "READNEXT", "0010");
  ims_script("DBX42L3P", "PLKEY   ", 0);
  script_rc("DBX42L3P", "READDNSC", "0023");
  script_rc("DBX42L3P", "READDIRP", "0000");
  script_rc("DBX42L3P", "FLUSHCHL", "1001");
  // The call's own return value is 0 although the target has ended. The outcome is in the
  // request's return code, which is why the tests check both.
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "0010");
  EXPECT_EQ(level3_calls(),
            (std::vector<std::string>{"L3P READNEXT DBA", "L3P PLKEY DBA", "L3P READDNSC DBA",
                                      "L3P READDIRP DBA", "L3P FLUSHCHL DBA", "L3P READNEXT DBA"}));
  const auto calls = calls_of("DBX42L3P");
  ASSERT_EQ(calls.size(), 6u);
  // The second child in the list is segment 3, whose code is 2.
  EXPECT_EQ(be16(reinterpret_cast<const unsigned char*>(item(calls[2], 0).data()) + kReqSegCode),
            2);
  // The I/O area starts with the 2-digit level and then the image that the entry saved in the
  // first request. ROOT2, read a moment earlier, must not have replaced it.
  EXPECT_EQ(item(calls[3], 1).substr(0, 7), "01ROOT1") << "READDIRP on the popped root";
  EXPECT_EQ(count(st), 0);
  // A popped entry is wiped as well as uncounted, so no old image or switch is left for the next
  // segment that opens it.
  EXPECT_EQ(std::count(entry(st, 1), entry(st, 1) + kStackEntry, 0), kStackEntry);
  EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READNEXT");
}

// A root, a child with a related target (its children reached under the related segment, at
// the related level and up from it), and a second child of the root.
std::vector<Seg> related_tree() {
  // Segment 2 is related to code 7 in DBR and has 8 as its code going up. Segment 3 has parent
  // code 7, so it lies under the related segment. Segment 5 has code 8, so it is the one above.
  // Segment 4, with codes 10 and 99, matches neither and is placed by its level.
  return {{"01", 0, "DBA", "01", 1, 0},
          {"02", 1, "DBA", "02", 3, 1, "DBR", 7, 1, 8},
          {"03", 2, "DBR", "02", 9, 7},    // UNDER-RELATED-SEGMENT: "C"
          {"03", 2, "DBR", "03", 10, 99},  // RELATED-LEVEL-MATCH: "V"
          {"03", 2, "DBR", "01", 8, 0},    // UP-FROM-RELATED: "L"
          {"02", 1, "DBA", "02", 2, 1}};
}

// A level 3 that answers every read "0000" with an answer the walk cannot go on from (no
// segment, a level no segment can have, a segment code the PCB does not hold), which it does here
// unscripted: the request ends with "4101" instead of reading for ever, with an empty stack or
// through the alternate target, and so after a sound root read whose entry the walk then works
// off. A case that reads for ever fails by the program's short CTest limit.
TEST_F(L2LogicalTest, ReadsThatDoNotMoveTheWalkEndTheReadnext) {
  const struct {
    const char* what;
    uint16_t code;
    const char* level;
  } answers[] = {{"no segment", 0, "00"},
                 {"segment 1 at level 00", 1, "00"},
                 {"segment 1 at level 99", 1, "99"},
                 {"a segment code the PCB does not hold", 77, "02"}};
  const struct {
    const char* what;
    const char* alt;
    const char* module;
  } paths[] = {{"empty stack", "", "DBX42L3P"}, {"alternate target", "ALTDB", "DBX42L3S"}};
  for (const auto& a : answers) {
    for (const auto& p : paths) {
      for (const bool after_root : {false, true}) {
        SCOPED_TRACE(std::string(a.what) + ", " + p.what + (after_root ? ", after a root" : ""));
        // Both the script and the log outlast a round, so an unused answer would otherwise serve
        // the next combination.
        ims_script_clear();
        zk_record_clear();
        unsigned char* st = start(worked_example(), p.alt);
        if (after_root) {
          script_answer(p.module, "READNEXT", {1, "01", "ROOT1"});
          ASSERT_EQ(l2("READNEXT", 1), 0);
          ASSERT_EQ(items.return_code(), "0000");
          ASSERT_EQ(count(st), 1) << "the root's entry";
          zk_record_clear();
        }
        // The caller's feedback area is the one level 3 fills in. With nothing scripted it stays
        // as written here, so each read seems to return this same answer.
        put_be16(items.feedback.data() + kFbSegNumber, a.code);
        std::memcpy(items.feedback.data() + kFbLevel, a.level, 2);
        ASSERT_EQ(l2("READNEXT", 1), 0);
        EXPECT_EQ(items.return_code(), "4101");
        EXPECT_FALSE(calls_of(p.module).empty()) << "level 3 was asked";
        // After a root read the walk also works off that root's entry, so the count is checked
        // just for the rounds that began with an empty stack.
        if (!after_root) EXPECT_EQ(count(st), 0) << "no entry opened";
        EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READNEXT");
      }
    }
  }
}

// Reads that each name a segment the bookkeeping does not place, but another one each time, move
// the walk (level 3 reads on): many of them in a row are no cause to end the request.
TEST_F(L2LogicalTest, ReadsThatNameAnotherSegmentEachTimeAreNotBounded) {
  for (const char* alt : {"", "ALTDB"}) {
    SCOPED_TRACE(*alt ? "alternate target" : "empty stack");
    ims_script_clear();
    zk_record_clear();
    start(worked_example(), alt);
    const char* module = *alt ? "DBX42L3S" : "DBX42L3P";
    constexpr int kMisplaced = 25;
    // Children of a root with no entry open: not at the current position.
    for (int i = 0; i < kMisplaced; ++i) {
      // The code and level are the same in each answer, and the data alone changes, from CHILD0 to
      // CHILD24. That difference is enough for the reads to count as movement.
      const std::string data = "CHILD" + std::to_string(i);
      script_answer(module, "READNEXT", {3, "02", data.c_str()});
    }
    script_answer(module, "READNEXT", {1, "01", "ROOT2"});
    ASSERT_EQ(l2("READNEXT", 1), 0);
    EXPECT_EQ(items.return_code(), "0000");
    // The 25 children are passed over without a word to the caller, who sees the root that follows
    // them.
    EXPECT_EQ(be16(items.feedback.data() + kFbSegNumber), 1);
    EXPECT_EQ(bytes(items.feedback.data() + kFbData, 5), "ROOT2");
    size_t reads = 0;
    // Adds 1 for each READNEXT, so other functions sent to the same module do not disturb the
    // count: 25 misplaced answers and the root make 26.
    for (size_t c : calls_of(module)) reads += item(c, 0).substr(kReqFunction, 8) == "READNEXT";
    EXPECT_EQ(reads, kMisplaced + 1u);
  }
}

TEST_F(L2LogicalTest, ChildrenMissedOnTheRelatedSideAreFinishedAndTheWalkGoesOn) {
  unsigned char* st = start(related_tree());
  set_stack(st, 2, 2);
  // The root's entry stands below that of segment 2, which is the current one. The partner level
  // "03" given to entry 2 is what the levels expected further down are worked out from.
  open(st, 1, 1, 'N', "DBA")[kLsChildCursor] = 1;
  open(st, 2, 2, 'F', "DBA", "DBR", "03");
  script_rc("DBX42L3P", "READDIRP", "0023");   // "C": not there
  script_rc("DBX42L3P", "READLCPR", "0023");   // "V": not there
  // Second in the READDIRP queue, so it answers the third level-3 call. The READLCPR between them
  // has a queue of its own.
  script_answer("DBX42L3P", "READDIRP", {8, "01", "UPSEG"});  // "L": found
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  // The "V" child is read through the source's name DBA although its own table entry names DBR.
  // The other two go to DBR.
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3P READDIRP DBR", "L3P READLCPR DBA",
                                                      "L3P READDIRP DBR"}));
  const auto calls = calls_of("DBX42L3P");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(item(calls[0], 1).substr(0, 12), "03PARTNERIMG") << "C: the partner's level, image";
  EXPECT_EQ(item(calls[1], 1).substr(0, 11), "01SOURCEIMG") << "V: the source's";
  // The partner's level is 03, and one up from it gives the "02" in front of the image.
  EXPECT_EQ(item(calls[2], 1).substr(0, 12), "02PARTNERIMG") << "L: the partner's level - 1";
  EXPECT_EQ(be16(items.feedback.data() + kFbSegNumber), 5);
  EXPECT_EQ(entry(st, 2)[kLsChildCursor], 5);
  // open left this X'00', so the blank shows that the walk itself reset the switch.
  EXPECT_EQ(entry(st, 2)[kLsPending], ' ');
  // The current name was DBA when the entry was opened. It has to follow the walk to the partner's
  // side, where segment 5 was found.
  EXPECT_EQ(bytes(entry(st, 2) + kLsCurrentName, 8), "DBR     ");
}

TEST_F(L2LogicalTest, TheSegmentTakenIsTheOneAtTheEntrysChildCursor) {
  // Segments 3 (under 2) and 4 (under the root) share code 2 and their target.
  const std::vector<Seg> segs = {{"01", 0, "DBA", "01", 1, 0},
                                 {"02", 1, "DBA", "02", 3, 1},
                                 {"03", 2, "DBA", "03", 2, 3},
                                 {"02", 1, "DBA", "02", 2, 1}};
  // The answer's code 2 fits both segment 3 and segment 4. The profile's child number decides: 1
  // for segment 3, 2 for segment 4, so cursor 1 takes 3 and cursor 2 takes 4.
  for (const auto& [cursor, taken] : {std::pair<int, int>{1, 3}, {2, 4}}) {
    SCOPED_TRACE(cursor);
    unsigned char* st = start(segs);
    // The cases rest on these two child numbers, so a change in how the profile is built stops the
    // test here and not at a puzzling segment number.
    ASSERT_EQ(profile(st, 3)[kPrChildNumber], 1);
    ASSERT_EQ(profile(st, 4)[kPrChildNumber], 2);
    set_stack(st, 1, 1);
    unsigned char* e = open(st, 1, 1, 'N', "DBA");
    e[kLsPending] = 'N';
    e[kLsChildCursor] = static_cast<unsigned char>(cursor);
    ims_script("DBX42L3P", "PLKEY   ", 0);
    script_answer("DBX42L3P", "READDNSC", {2, "02"});
    script_l3_level("DBX42L3P", "READDNSC", "02");
    ASSERT_EQ(l2("READNEXT", 1), 0);
    EXPECT_EQ(be16(items.feedback.data() + kFbSegNumber), taken);
    ims_script_clear();
  }
}

TEST_F(L2LogicalTest, PoppingARootEnteredByTheAlternateTargetOnlyEmptiesTheStack) {
  unsigned char* st = start({{"01", 0, "DBA", "01", 1, 0}}, "ALTDB");
  set_stack(st, 1, 1);
  open(st, 1, 1, 'Y', "DBA", "ALTDB");
  script_rc("DBX42L3S", "READNEXT", "0010");
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "0010");
  // In the worked example popping the root also sent READDIRP and FLUSHCHL. Here state 'Y' with
  // the alternate as partner must lead to neither.
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3S READNEXT ALTDB"}));
  EXPECT_EQ(count(st), 0);
}

TEST_F(L2LogicalTest, AChildListPositionNamingNoSegmentIsRefused) {
  unsigned char* st = start(worked_example());
  set_stack(st, 1, 1);
  unsigned char* e = open(st, 1, 1, 'N', "DBA");
  e[kLsPending] = 'N';
  // Child numbers start at 1, so 0 points at no child.
  e[kLsChildCursor] = 0;
  ims_script("DBX42L3P", "PLKEY   ", 0);
  ASSERT_EQ(l2("READNEXT", 1), 0);
  EXPECT_EQ(items.return_code(), "4103");
  // The refusal wipes the whole stack area, not just the entry with the bad cursor.
  EXPECT_EQ(std::count(st + kStStack, st + kStStack + kStackSize, 0), kStackSize);
  EXPECT_TRUE(calls_of("DBX42L3S").empty());
  // PLKEY may have gone out before the cursor was found wrong, so the log need not be empty. What
  // must not appear is the child read itself.
  for (size_t c : calls_of("DBX42L3P")) EXPECT_NE(item(c, 0).substr(kReqFunction, 8), "READDNSC");
}

TEST_F(L2LogicalTest, ReaddirlTellsWhichOfItsTwoReadsFoundData) {
  // A miss is "0010" or "0023" from level 3. Without an alternate it becomes "0023". With one, the
  // result tells which read missed: "0123" the alternate, "0323" the second name, "0423" both, and
  // "0223" when the two names are the same and one read serves for both. Another code is passed on
  // as it is, and when it comes from READDIRK the READDIRP is not made.
  const struct {
    const char* what;
    const char* alt;
    const char* second;
    const char* readdirk;  // null: not made
    const char* readdirp;  // null: not made
    const char* rc;
  } cases[] = {
      {"no alternate, found", "", "DBA", nullptr, "0000", "0000"},
      {"no alternate, 0010", "", "DBA", nullptr, "0010", "0023"},
      {"no alternate, 0023", "", "DBA", nullptr, "0023", "0023"},
      {"both found", "ALTDB", "DBA", "0000", "0000", "0000"},
      {"alternate missed", "ALTDB", "DBA", "0023", "0000", "0123"},
      {"second missed", "ALTDB", "DBA", "0000", "0010", "0323"},
      {"both missed", "ALTDB", "DBA", "0010", "0023", "0423"},
      {"second = alternate, found", "ALTDB", "ALTDB", "0000", nullptr, "0000"},
      {"second = alternate, missed", "ALTDB", "ALTDB", "0023", nullptr, "0223"},
      {"alternate's other code", "ALTDB", "DBA", "0099", nullptr, "0099"},
      {"second's other code", "ALTDB", "DBA", "0000", "0098", "0098"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto segs = worked_example();
    // The root's level differs from the "02" the caller holds, so the I/O areas show whose level
    // each read was given.
    segs[0].target_level = "04";
    unsigned char* st = start(segs, c.alt);
    put_name(items.request.data() + kReqSecondTarget, c.second);
    std::fill(items.io.begin(), items.io.end(), 0);
    std::memcpy(items.io.data(), "02HELD", 6);
    // This answer names no segment, so the number 1 checked below must come from READDIRP.
    if (c.readdirk) script_answer("DBX42L3S", "READDIRK", {0, "00"}, c.readdirk);
    if (c.readdirp) script_answer("DBX42L3P", "READDIRP", {1, "01", "ROOT"}, c.readdirp);
    ASSERT_EQ(l2("READDIRL", 1), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    const auto k = calls_of("DBX42L3S");
    ASSERT_EQ(k.size(), c.readdirk ? 1u : 0u);
    if (c.readdirk) {
      EXPECT_EQ(item(k[0], 0).substr(kReqFunction, 8), "READDIRK");
      EXPECT_EQ(item(k[0], 1).substr(0, 6), std::string("04HELD")) << "segment 1's level";
    }
    const auto p = calls_of("DBX42L3P");
    ASSERT_EQ(p.size(), c.readdirp ? 1u : 0u);
    if (c.readdirp) {
      EXPECT_EQ(item(p[0], 0).substr(kReqFunction, 8), "READDIRP");
      EXPECT_EQ(item(p[0], 0).substr(kReqTarget, 8), "DBA     ") << "the second name";
      // READDIRK went out with "04" in the caller's own I/O area, so the "02" has to be restored
      // before the second read.
      EXPECT_EQ(item(p[0], 1).substr(0, 6), "02HELD") << "the caller's segment put back";
    }
    if (c.readdirp && std::strcmp(c.readdirp, "0000") == 0) {
      EXPECT_EQ(be16(items.feedback.data() + kFbSegNumber), 1) << "the root placed";
    }
    EXPECT_EQ(count(st), 0) << "READDIRL pushes no entry";
    ims_script_clear();
  }

  // Holding no segment, without an alternate name: one READDIRP on segment 1, its code as is.
  for (const char* rc : {"0000", "0010", "0023"}) {
    SCOPED_TRACE(rc);
    start(worked_example());
    put_name(items.request.data() + kReqSecondTarget, "DBSEC");
    std::fill(items.io.begin(), items.io.end(), 0);
    std::memcpy(items.io.data(), "02", 2);
    script_rc("DBX42L3P", "READDIRP", rc);
    ASSERT_EQ(l2("READDIRL", 1), 0);
    // Here "0010" comes back unchanged, while with a held segment in the cases above it was turned
    // into "0023".
    EXPECT_EQ(items.return_code(), rc);
    // The read goes to segment 1's own target, and the second name DBSEC is not used.
    EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3P READDIRP DBA"}));
    EXPECT_EQ(bytes(items.io.data(), 2), "00");
    EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READDIRL");
    ims_script_clear();
  }
}

TEST_F(L2LogicalTest, ReadseglBuildsTheSegmentsKeyPathAfterCuttingTheStack) {
  // A stack two entries deep saved for the PCB; segment 1 is one deep.
  items.segments(falling(3));
  items.request[kReqSaveMode] = 'D';
  ASSERT_EQ(l2("READLCPR", 1), 0);
  // The state inside the work block, since no pointer from start is at hand in this test.
  unsigned char* st = work_block() + kWorkState;
  set_stack(st, 2, 2);
  open(st, 1, 1, 'N', "DBA");
  // The filler gives entry 2 something that the cut must wipe. Otherwise the zero count at the end
  // would prove nothing.
  std::memset(open(st, 2, 2, 'N', "DBA") + 100, 'e', 400);
  // Saves the two-entry stack. The working copy is wiped right after, so the SOURCEIMG that PLKEY
  // is later given must have come from the saved position.
  ASSERT_EQ(l2("SETLPOS", 1), 0);
  std::memset(st + kStStack, 0, kStackSize);

  // Segment 1 of falling(3) has code 10 * 1 + 1 = 11, which is X'000B'. A key path with 5 at that
  // level does not contain the segment, so the request ends before READDIR.
  const struct {
    const char* what;
    const char* plkey_code_at_d;  // null: no PLKEY
    const char* readdir_rc;       // null: no READDIR
    const char* rc;
  } cases[] = {
      {"found", "\x00\x0B", "0000", "0000"},
      {"the read fails", "\x00\x0B", "0023", "0023"},
      {"the key path lacks the code", "\x00\x05", nullptr, "4101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    segment_number(1);
    put_name(items.request.data() + kReqSecondTarget, "DBSEC");
    ims_script("DBX42L3P", "PLKEY   ", 0);
    // The length is given as 2 because the first byte is X'00', which would end a C string.
    ims_script_bytes("DBX42L3P", "PLKEY   ", 2, 0, c.plkey_code_at_d, 2);
    // Level 2 lies below segment 1, so this key must be gone from the I/O area when READDIR is
    // sent.
    script_key("DBX42L3P", "PLKEY", 2, 21, "DEEPER");
    if (c.readdir_rc) script_rc("DBX42L3P", "READDIR", c.readdir_rc);
    zk_record_clear();
    ASSERT_EQ(l2("READSEGL", 1), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    const auto plkey = calls_of("DBX42L3P");
    ASSERT_EQ(plkey.size(), c.readdir_rc ? 2u : 1u);
    EXPECT_EQ(item(plkey[0], 0).substr(kReqFunction, 8), "PLKEY   ");
    EXPECT_EQ(item(plkey[0], 3).substr(0, 9), "SOURCEIMG") << "entry 1's source";
    if (c.readdir_rc) {
      const std::string io = item(plkey[1], 1);
      EXPECT_EQ(item(plkey[1], 0).substr(kReqFunction, 8), "READDIR ");
      EXPECT_EQ(io.substr(0, 2), std::string(c.plkey_code_at_d, 2));
      EXPECT_EQ(io.substr(kKeyEntry, kKeyEntry), std::string(kKeyEntry, '\0'))
          << "levels below the segment's cleared";
      EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READSEGL");
    } else {
      // On this refusal the request still shows the function of the last level-3 call, because the
      // caller's own is not put back.
      EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "PLKEY   ");
    }
    EXPECT_EQ(count(st), 1) << "cut back to the segment's depth";
    EXPECT_EQ(current(st), 1);
    // The stack has 15 entries and one stays in use, so 14 must be zero, including the filler in
    // entry 2.
    EXPECT_EQ(std::count(entry(st, 2), st + kStStack + kStackSize, 0),
              static_cast<long>(14 * kStackEntry))
        << "the entries above it cleared";
    ims_script_clear();
  }
}

TEST_F(L2LogicalTest, ReadseglOfTheAlternateRootOrOfAnEmptyImageSendsNoPlkey) {
  // Segment 1 with the second name = the alternate name: READDIRK through the alternate module.
  start(worked_example(), "ALTDB");
  segment_number(1);
  put_name(items.request.data() + kReqSecondTarget, "ALTDB");
  // Any image that is not zero will do. It keeps this half apart from the empty-image case that
  // follows.
  std::memcpy(items.io.data() + kIoImage, "IMG", 3);
  ASSERT_EQ(l2("READSEGL", 1), 0);
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3S READDIRK ALTDB"}));

  // An all-X'00' image: READDIR with an all-X'00' I/O area.
  start(physical_order());
  segment_number(2);
  std::fill(items.io.begin(), items.io.end(), 0);
  std::memcpy(items.io.data(), "02", 2);
  ASSERT_EQ(l2("READSEGL", 1), 0);
  EXPECT_EQ(level3_calls(), (std::vector<std::string>{"L3P READDIR DBA"}));
  // The caller's level "02" must be gone too, since the whole area sent is X'00'.
  EXPECT_EQ(item(only("DBX42L3P"), 1), std::string(kIoSize, '\0'));
}

TEST_F(L2LogicalTest, ASegmentNumberOutsideThePcbIsRefusedBeforeLevelThree) {
  for (const char* f : {"READSEGL", "FLUSHCHL", "FLUSHLIK"}) {
    // The PCB has 3 segments, so 0 and 4 are the nearest numbers outside it. 300 does not fit in
    // one byte, and 65535 is the largest a halfword holds.
    for (int n : {0, 4, 300, 65535}) {
      SCOPED_TRACE(std::string(f) + " " + std::to_string(n));
      unsigned char* st = start(worked_example());
      set_stack(st, 1, 1);
      segment_number(n);
      ASSERT_EQ(l2(f, 1), 0);
      EXPECT_EQ(items.return_code(), "4100");
      EXPECT_TRUE(level3_calls().empty());
    }
  }
}

TEST_F(L2LogicalTest, AFlushOfASegmentWhoseParentIsNotAnEarlierEntryIsRefused) {
  // For segment 3 a parent can be 1 or 2. These values are no parent, the segment itself, and a
  // number past the table.
  for (const int parent : {0, 3, 300}) {
    SCOPED_TRACE(parent);
    start(physical_order());
    // Changed after VERPCB has read the table, so the flush has to check the parent itself and
    // cannot lean on the earlier pass.
    put_be16(items.segment(3) + kSegParent, static_cast<uint16_t>(parent));
    segment_number(3);
    ASSERT_EQ(l2("FLUSHLIK", 1), 0);
    EXPECT_EQ(items.return_code(), "4100");
    EXPECT_TRUE(level3_calls().empty());
  }
}

TEST_F(L2LogicalTest, FlushesAreAnsweredFromTheSwitchesOrByLevelThree) {
  // Segment 1's parent code is 5, the code of segment 2, so segment 2 is the one above the root
  // when the root is entered through the alternate.
  const std::vector<Seg> up_from_alternate = {{"01", 0, "DBA", "01", 1, 5},
                                              {"02", 1, "DBA", "02", 5, 9}};
  // FLUSHCHL reports "1001" and FLUSHLIK "1002" when nothing more can follow, and "0000" lets the
  // walk go on. A FLUSHLIK answered "0000" without level 3 turns entry 1's state from 'N' to 'Y'.
  // A flush of segment 1 empties the stack, and its FLUSHLIK ends with "1002" even though level 3
  // said "0000".
  const struct {
    const char* what;
    std::vector<Seg> segs;
    const char* alt;
    const char* function;
    int n;
    const char* level3;  // the level-3 answer's code; null: no call
    const char* rc;
    char state;          // entry 1's state after
    int count_after;
    bool second_data;    // SECOND-SEGMENT-DATA from entry 1's partner
  } cases[] = {
      {"no dependents, up from the alternate", up_from_alternate, "ALTDB", "FLUSHCHL", 2, nullptr,
       "1001", 'N', 1, false},
      {"up from the alternate", up_from_alternate, "ALTDB", "FLUSHLIK", 2, nullptr, "0000", 'Y', 1,
       false},
      {"the parent has a child list", worked_example(), "", "FLUSHLIK", 2, nullptr, "0000", 'Y', 1,
       false},
      {"segment 1 with an alternate name", worked_example(), "ALTDB", "FLUSHCHL", 1, nullptr,
       "0000", 'N', 0, false},
      {"level 3 misses, alternate name", physical_order(), "ALTDB", "FLUSHLIK", 2, "0023", "1002",
       'N', 1, true},
      {"level 3 misses", physical_order(), "", "FLUSHLIK", 2, "0023", "1002", 'N', 1, false},
      {"segment 1, FLUSHLIK", worked_example(), "", "FLUSHLIK", 1, "0000", "1002", 'N', 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char* st = start(c.segs, c.alt);
    set_stack(st, 1, 1);
    // The entry has a partner image in each case, so whether it is copied depends on the alternate
    // name given to start, not on the entry.
    open(st, 1, 1, 'N', "DBA", "ALTDB");
    segment_number(c.n);
    // A known filler, so ten 'f' afterwards show that the second data area was not written.
    std::fill(items.feedback.begin(), items.feedback.end(), 'f');
    if (c.level3) script_answer("DBX42L3P", c.function, {0, "00"}, c.level3);
    ASSERT_EQ(l2(c.function, 1), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    const auto calls = level3_calls();
    if (c.level3) {
      EXPECT_EQ(calls, (std::vector<std::string>{std::string("L3P ") + c.function + " DBA"}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(entry(st, 1)[kLsState], c.state);
    EXPECT_EQ(count(st), c.count_after);
    EXPECT_EQ(bytes(items.feedback.data() + kFbSecondData, 10),
              c.second_data ? "PARTNERIMG" : "ffffffffff");
    ims_script_clear();
  }
}

TEST_F(L2LogicalTest, AFlushCutsTheCountBackToTheCurrentEntryWhenTheSegmentSaysSo) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named);
    unsigned char* st = start(physical_order());
    // The table builder leaves this field X'00', so the other round runs with no name in it. It is
    // set after start, in the caller's own table.
    if (named) put_name(items.segment(1) + kSegFlushName, "FOLLOW");
    set_stack(st, 2, 1);
    open(st, 1, 1, 'N', "DBA");
    segment_number(1);
    script_answer("DBX42L3P", "FLUSHCHL", {1, "01"});
    ASSERT_EQ(l2("FLUSHCHL", 1), 0);
    EXPECT_EQ(items.return_code(), "0000");
    // Two entries are counted and the first is current. With the name the count drops from 2 to 1,
    // without it the second entry stays.
    EXPECT_EQ(count(st), named ? 1 : 2);
    EXPECT_EQ(current(st), 1);
    ims_script_clear();
  }
}

// The position module may write the whole PCB-STATE, the profile included: a stack depth past
// the 15 entries is not indexed with.
TEST_F(L2LogicalTest, AProfileDepthPastTheStackWrittenByThePositionModuleIsRefused) {
  for (const char* f : {"READSEGL", "READDIR", "REPLCHK"}) {
    SCOPED_TRACE(f);
    unsigned char* st = start(worked_example());
    const unsigned char deep = 200;
    ims_script("DBX42DBP", "GETDBP  ", 0);
    // Two profile entries in is the one for segment 3. The assertion after GETDBP makes sure the
    // value 200 really reached the state.
    ims_script_bytes("DBX42DBP", "GETDBP  ", 4, 2 * kProfileEntry + kPrDepth, &deep, 1);
    ASSERT_EQ(l2("GETDBP", 1), 0);
    ASSERT_EQ(profile(st, 3)[kPrDepth], deep);
    segment_number(3);
    // Level 1 holds segment 1 and level 2 holds segment 3, so a function that finds its segment
    // through the key path arrives at the spoilt entry as well.
    key_path(items.io, {{1, "K1"}, {3, "K3"}});
    zk_record_clear();
    ASSERT_EQ(l2(f, 1), 0);
    EXPECT_EQ(items.return_code(), "4103");
    EXPECT_TRUE(level3_calls().empty());
    EXPECT_EQ(std::count(st + kStStack, st + kStStack + kStackSize, 0), kStackSize);
    ims_script_clear();
  }
}

}  // namespace
