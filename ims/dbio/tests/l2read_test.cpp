// ZKIMSL2's level-3 call, the bookkeeping after it, the key-path preparation with the update
// family, and the direct and root reads, through the entry with level 3 scripted per call.
#include <algorithm>

#include "l2fixture.h"

namespace {

using namespace l2test;

class L2ReadTest : public L2Test {};

// A root with a related-target child that has a child list, reached by READGTP.
std::vector<Seg> related_child() {
  // Parents are segment numbers counted from 1, so the third row hangs below the second and gives
  // it a child list. The codes in use are 1, 2 and 9, which leaves 4 free as a code that no
  // segment has.
  return {{"01", 0, "DBA", "01", 1, 0},
          {"02", 1, "DBA", "02", 2, 1, "DBR", 7, 103, 0, "RELSEG"},
          {"03", 2, "DBR", "02", 9, 7}};
}

// GETLR and GETPROOT go to DBX42L3S when an alternate name is present, although the root's target
// is still DBA. READGTP stays with DBX42L3P when the name is blank, differs from the root's
// target, or starts below the blank, even if it then equals that target.
TEST_F(L2ReadTest, TheCallGoesToTheAlternateModuleOnlyForThePresentAlternateName) {
  const struct {
    const char* what;
    // The literal X'1F' is written as a separate piece because a hex escape takes as many hex
    // digits as follow, and the A of ALT is one.
    const char* alt;
    const char* root_target;
    const char* function;
    const char* module;
  } cases[] = {
      {"blank alternate name", "", "DBA", "READGTP", "DBX42L3P"},
      {"alternate name not the target", "ALTDB", "DBA", "READGTP", "DBX42L3P"},
      {"alternate name below the blank", "\x1F" "ALT", "\x1F" "ALT", "READGTP", "DBX42L3P"},
      {"GETLR by the alternate name", "ALTDB", "DBA", "GETLR", "DBX42L3S"},
      {"GETPROOT by the alternate name", "ALTDB", "DBA", "GETPROOT", "DBX42L3S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto segs = physical_order();
    segs[0].target = c.root_target;
    // Differs from the root's PCB level 01, so the check on the second item can tell which of the
    // two levels was sent.
    segs[0].target_level = "04";
    start(segs, c.alt);
    // The caller's own target name. The alternate way must put it back after the call, while the
    // ordinary way leaves the root's target in the request.
    put_name(items.request.data() + kReqTarget, "CALLERS");
    std::memcpy(items.request.data() + 30, "MARK-30-TO-45...", 16);
    put_name(items.position.data() + kPosCurrentTarget, "BEFORE");
    items.position[kPosAltSwitch] = ' ';
    ims_script("DBX42L3S", padded(c.function, 8).c_str(), 0);
    // Return code 0023 is paired with the answer Y, so the first round shows that the Y is ignored
    // when the call did not end with 0000.
    ims_script_bytes("DBX42L3S", padded(c.function, 8).c_str(), 0, kReqReturn, "0023", 4);
    ims_script_bytes("DBX42L3S", padded(c.function, 8).c_str(), 0, kReqAltAnswer, "Y", 1);
    ASSERT_EQ(l2(c.function, 1), 0);
    const size_t call = only(c.module);
    EXPECT_EQ(zk_record_seen(call), 7);
    const std::string req = item(call, 0);
    // The request names the target by the module called: the alternate name for DBX42L3S, the
    // root's own target for DBX42L3P.
    EXPECT_EQ(req.substr(kReqTarget, 8), padded(std::strcmp(c.module, "DBX42L3S") == 0
                                                    ? c.alt
                                                    : c.root_target,
                                                8));
    EXPECT_EQ(req.substr(kReqFunction, 8), padded(c.function, 8));
    EXPECT_EQ(req[kReqLevelDigit], '2');
    EXPECT_EQ(items.current_target(), "BEFORE  ") << "put back after the request";
    if (std::strcmp(c.module, "DBX42L3P") == 0) {
      EXPECT_EQ(items.return_code(), "0000");
      EXPECT_EQ(bytes(items.request.data() + kReqTarget, 8), padded(c.root_target, 8));
      // The scripts above are for DBX42L3S, which this case did not call, so they are dropped
      // before the next case.
      ims_script_clear();
      continue;
    }
    EXPECT_EQ(req.substr(30, 16), "MARK-30-TO-45...") << "the request's first 46 bytes";
    // During the call the position holds the root's target, although the request holds the
    // alternate name. The check on BEFORE above shows that this lasts only for the call.
    EXPECT_EQ(item(call, 4).substr(kPosCurrentTarget, 8), padded(c.root_target, 8));
    EXPECT_EQ(item(call, 1).substr(0, 2), "04") << "the root's level within its target";
    EXPECT_EQ(bytes(items.request.data() + kReqTarget, 8), "CALLERS ");
    EXPECT_EQ(items.return_code(), "0023") << "the alternate module's";
    EXPECT_EQ(items.position[kPosAltSwitch], ' ') << "Y counts only with 0000";
    zk_record_clear();
    // The second round scripts the Y without a failing code. The call then ends with 0000 and the
    // switch turns from blank to Y.
    ims_script_bytes("DBX42L3S", padded(c.function, 8).c_str(), 0, kReqAltAnswer, "Y", 1);
    ASSERT_EQ(l2(c.function, 1), 0);
    EXPECT_EQ(items.return_code(), "0000");
    EXPECT_EQ(items.position[kPosAltSwitch], 'Y');
  }
}

// Starts from a stack that is two deep with child cursors set. A root read must empty it before
// the request is sent; only GETLR by the alternate name then makes entry 1 current and zeroes its
// cursor.
TEST_F(L2ReadTest, RootReadsSendAnEmptyStackAndGetlrByTheAlternateNameSetsEntryOneAfter) {
  const struct {
    const char* function;
    const char* alt;
    const char* module;
    int current_after;
  } cases[] = {{"READGTP", "", "DBX42L3P", 0},
               {"GETLR", "", "DBX42L3P", 0},
               {"GETPROOT", "", "DBX42L3P", 0},
               {"GETLR", "ALTDB", "DBX42L3S", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.alt);
    unsigned char* st = start(worked_example(), c.alt);
    std::memset(st + kStStackCount, 0, 4);
    // The counters are read back as native halfwords, so storing one byte into the cleared field
    // gives 2 where the low byte comes first.
    st[kStStackCount] = 2;
    st[kStStackCurrent] = 2;
    // Both cursors are nonzero and different, so a value left over from either entry would show in
    // the request, where 0 is expected.
    entry(st, 2)[kLsChildCursor] = 5;
    entry(st, 1)[kLsChildCursor] = 7;
    ims_script(c.module, padded(c.function, 8).c_str(), 0);
    // With 0023 no segment is placed, so the stack afterwards shows the reset alone and not an
    // entry pushed for an answer.
    ims_script_bytes(c.module, padded(c.function, 8).c_str(), 0, kReqReturn, "0023", 4);
    ASSERT_EQ(l2(c.function, 1), 0);
    const size_t call = only(c.module);
    if (std::strcmp(c.module, "DBX42L3P") == 0) {
      const std::string req = item(call, 0);
      EXPECT_EQ(native16(reinterpret_cast<const unsigned char*>(req.data()) + kReqStackCurrent), 0);
      EXPECT_EQ(native16(reinterpret_cast<const unsigned char*>(req.data()) + kReqChildCursor), 0);
    }
    EXPECT_EQ(native16(items.request.data() + kReqStackCurrent), 0);
    EXPECT_EQ(native16(items.request.data() + kReqChildCursor), 0);
    EXPECT_EQ(native16(st + kStStackCount), 0);
    EXPECT_EQ(native16(st + kStStackCurrent), c.current_after);
    // The stack is emptied by its counters: entry 1 keeps its old cursor 7 in the three ordinary
    // reads, and it is set to 0 only where the entry becomes current again.
    EXPECT_EQ(entry(st, 1)[kLsChildCursor], c.current_after ? 0 : 7)
        << "the root's own child number, set after the call";
    ims_script_clear();
  }
}

// One answer fills both halves of entry 1: the root's target, level and data as the source, and
// the alternate name with the index data as the partner. Two levels are kept apart, 01 as the
// root's level in the PCB and 03 as level 3 reported it.
TEST_F(L2ReadTest, GetlrReturningTheRootThroughTheAlternatePathPushesEntryOne) {
  unsigned char* st = start(worked_example(), "ALTDB");
  script_answer("DBX42L3S", "GETLR", {1, "03", "ROOTDATA", "INDEXDATA"});
  ASSERT_EQ(l2("GETLR", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  const unsigned char* fb = items.feedback.data();
  EXPECT_EQ(bytes(fb + kFbTarget, 8), "ALTDB   ");
  EXPECT_EQ(be16(fb + kFbSegNumber), 1);
  EXPECT_EQ(bytes(fb + kFbLevel, 2), "01");
  EXPECT_EQ(bytes(fb + kFbL3Level, 2), "03");
  EXPECT_EQ(native16(st + kStStackCount), 1);
  EXPECT_EQ(native16(st + kStStackCurrent), 1);
  const unsigned char* e = entry(st, 1);
  EXPECT_EQ(bytes(e + kLsSourceName, 8), "DBA     ");
  EXPECT_EQ(bytes(e + kLsCurrentName, 8), "DBA     ");
  EXPECT_EQ(bytes(e + kLsSourceLevel, 2), "03");
  EXPECT_EQ(bytes(e + kLsSourceSegment, 8), "ROOTDATA");
  EXPECT_EQ(bytes(e + kLsPartnerName, 8), "ALTDB   ");
  EXPECT_EQ(bytes(e + kLsPartnerSegment, 9), "INDEXDATA");
  EXPECT_EQ(be16(e + kLsSegNumber), 1);
  EXPECT_EQ(e[kLsState], 'F') << "the root has a child list";
}

// After the read returns segment 2, which has a related target, level 2 makes a second call,
// GETLPPTR, and stores its result as the partner of the stack entry. The outcome of that call
// changes the partner fields but not the caller's return code or function.
TEST_F(L2ReadTest, ASegmentWithARelatedTargetAsksForItsLogicalParent) {
  const struct {
    const char* what;
    const char* rc;
    // When the logical parent is not found, the name becomes eight X'00' bytes but the image
    // becomes blanks, so the two fields are emptied differently. The partner level is set in both
    // cases.
    std::string partner_name, partner_segment;
  } cases[] = {{"found", "0000", "DBR     ", padded0("LPIMAGE", kSegmentImage)},
               {"not found", "0023", std::string(8, '\0'), std::string(kSegmentImage, ' ')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char* st = start(related_child());
    script_answer("DBX42L3P", "READGTP", {2, "02", "CHILDDATA"});
    ims_script("DBX42L3P", "GETLPPTR", 0);
    ims_script_bytes("DBX42L3P", "GETLPPTR", 0, kReqReturn, c.rc, 4);
    // The image starts at offset 2 of GETLPPTR's second item, behind a two-byte field.
    ims_script_bytes("DBX42L3P", "GETLPPTR", 1, 2, "LPIMAGE", 7);
    ASSERT_EQ(l2("READGTP", 1), 0);
    EXPECT_EQ(items.return_code(), "0000") << "the read's own";
    const auto lp = l3p("GETLPPTR");
    ASSERT_EQ(lp.size(), 1u);
    EXPECT_EQ(zk_record_seen(lp[0]), 2);
    // The inner call is addressed to the child's own target, DBA, and not to the related target
    // DBR whose segment it looks for.
    EXPECT_EQ(item(lp[0], 0).substr(kReqTarget, 8), "DBA     ");
    // GETLPPTR goes out with the same request area, so the caller's function name has to be back
    // in it afterwards.
    EXPECT_EQ(bytes(items.request.data() + kReqFunction, 8), "READGTP ");
    const unsigned char* fb = items.feedback.data();
    EXPECT_EQ(be16(fb + kFbSegNumber), 2);
    EXPECT_EQ(bytes(fb + kFbSegName, 8), "RELSEG  ");
    const unsigned char* e = entry(st, 1);
    EXPECT_EQ(native16(st + kStStackCount), 1);
    EXPECT_EQ(bytes(e + kLsPartnerName, 8), c.partner_name);
    EXPECT_EQ(bytes(e + kLsPartnerSegment, kSegmentImage), c.partner_segment);
    EXPECT_EQ(bytes(e + kLsPartnerLevel, 2), "03") << "related level 103 modulo 100";
    ims_script_clear();
  }
}

// Placing an answer has two steps. A return code of 0000 and a nonzero segment number let the
// first copies into the feedback happen; the segment name, stack entry and key table follow only
// if the code is known here and the level is numeric and at most 15. The level 0: tests the digit
// check, since the colon follows 9 in ASCII and plain digit arithmetic would make it 10, which is
// within range.
TEST_F(L2ReadTest, AnAnswerIsPlacedOnlyWhenItIsASensitiveSegmentAtThisPosition) {
  const struct {
    const char* what;
    const char* rc;
    Answer answer;
    bool copied;  // the three copies of the first step
    bool placed;
  } cases[] = {
      {"placed", "0000", {2, "02"}, true, true},
      {"a code no segment has here", "0000", {4, "02"}, true, false},
      {"a level past 15", "0000", {2, "16"}, true, false},
      {"a level not digits", "0000", {2, "0:"}, true, false},
      {"not found", "0023", {2, "02"}, false, false},
      {"segment number 0", "0000", {0, "02"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char* st = start(related_child());
    // Marks the feedback with f and the PCB's key table with k, so that a field left alone can be
    // told from one that was filled.
    std::fill(items.feedback.begin(), items.feedback.end(), 'f');
    std::memset(st + kStKeys, 'k', kKeyTableSize);
    script_answer("DBX42L3P", "READGTP", c.answer, c.rc);
    // Needed by the placed case, where segment 2 has a related target and so leads to a GETLPPTR
    // call after the read.
    ims_script("DBX42L3P", "GETLPPTR", 0);
    ASSERT_EQ(l2("READGTP", 1), 0);
    const unsigned char* fb = items.feedback.data();
    EXPECT_EQ(bytes(fb + kFbTarget, 8), c.copied ? "DBA     " : "ffffffff");
    EXPECT_EQ(bytes(fb + kFbL3Level, 2), c.copied ? c.answer.level : "ff");
    EXPECT_EQ(bytes(fb + kFbSegName, 8), c.placed ? "RELSEG  " : "ffffffff");
    EXPECT_EQ(native16(st + kStStackCount), c.placed ? 1 : 0);
    EXPECT_EQ(bytes(fb + kFbKeys, kKeyTableSize),
              c.placed ? std::string(kKeyTableSize, 'k') : std::string(kKeyTableSize, 'f'))
        << "READGTP gives back the PCB's key table";
    ims_script_clear();
  }
}

// The caller gives a key path by segment number and level 3 gets it by segment code. Conversion
// runs from level 1 and stops at the first entry numbered 0 or after level 15, and the caller's
// area is restored after the call.
TEST_F(L2ReadTest, KeyPathsAreConvertedToSegmentCodesAndTheAreaGivenBack) {
  std::vector<Seg> chain;
  static const char* const kLevels[] = {"01", "02", "03", "04", "05", "06", "07", "08",
                                        "09", "10", "11", "12", "13", "14", "15"};
  // Codes are the segment numbers plus 100, so a converted entry cannot be taken for one left
  // alone. Segment 3, for example, has code 103 and parent code 102.
  for (int n = 1; n <= 15; ++n) {
    chain.push_back({kLevels[n - 1], n - 1, "DBA", kLevels[n - 1], static_cast<uint16_t>(100 + n),
                     static_cast<uint16_t>(n == 1 ? 0 : 99 + n)});
  }
  const struct {
    const char* what;
    std::vector<std::pair<int, const char*>> path;
    // The number of leading entries expected as codes. With the gap at level 3 it is 2: the path
    // 1, 2, 0, 4 goes out as 101, 102, 0, 4, the last entry keeping its 4.
    int converted;
  } cases[] = {
      {"three levels", {{1, "K1"}, {2, "K2"}, {3, "K3"}}, 3},
      {"fifteen levels", {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}, {6, "F"}, {7, "G"},
                          {8, "H"}, {9, "I"}, {10, "J"}, {11, "K"}, {12, "L"}, {13, "M"},
                          {14, "N"}, {15, "O"}}, 15},
      {"a gap", {{1, "K1"}, {2, "K2"}, {0, "K3"}, {4, "K4"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(chain);
    key_path(items.io, c.path);
    const std::vector<unsigned char> given = items.io;
    ims_script("DBX42L3P", "REPLCHK ", 0);
    // Overwrites the start of the key area during the call, so the final comparison proves that
    // the area is restored from a copy and not by converting the codes back.
    ims_script_bytes("DBX42L3P", "REPLCHK ", 1, 0, "SCRIBBLED", 9);
    ASSERT_EQ(l2("REPLCHK", 1), 0);
    const size_t call = only("DBX42L3P");
    // The item is recorded as it was on entry to level 3, before the scripted bytes are written
    // over it.
    const std::string io = item(call, 1);
    for (size_t k = 0; k < c.path.size(); ++k) {
      const auto* e = reinterpret_cast<const unsigned char*>(io.data()) + k * kKeyEntry;
      const int want = static_cast<int>(k) < c.converted ? 100 + c.path[k].first : c.path[k].first;
      EXPECT_EQ(be16(e), want) << "level " << k + 1;
      EXPECT_EQ(io.substr(k * kKeyEntry + 2, std::strlen(c.path[k].second)), c.path[k].second);
    }
    EXPECT_EQ(item(call, 0).substr(kReqTarget, 8), "DBA     ");
    EXPECT_TRUE(items.io == given) << "the caller's area back byte for byte";
    ims_script_clear();
  }
}

// Four functions share the key-path check. A path must start with a nonzero number and use numbers
// within the segment table; otherwise the call ends with 4100.
TEST_F(L2ReadTest, AKeyPathThatNamesNoSegmentIsRefusedBeforeLevelThree) {
  const struct {
    const char* what;
    std::vector<std::pair<int, const char*>> path;
  } cases[] = {{"first number 0", {{0, "K1"}, {2, "K2"}}},
               {"a number past the table", {{1, "K1"}, {4, "K2"}}}};
  for (const auto& c : cases) {
    for (const char* f : {"READDIR", "REPLCHK", "ISRT", "READDNPC"}) {
      SCOPED_TRACE(std::string(c.what) + " " + f);
      start(physical_order());
      key_path(items.io, c.path);
      const std::vector<unsigned char> given = items.io;
      ASSERT_EQ(l2(f, 1), 0);
      EXPECT_EQ(items.return_code(), "4100");
      EXPECT_TRUE(calls_of("DBX42L3P").empty());
      // In the second case entry 1 is valid and the fault shows at entry 2, so the area has to be
      // unchanged even when the check fails partway.
      EXPECT_TRUE(items.io == given);
    }
  }
}

// A root whose children fall (so every segment below has a stack depth), the first child with a
// related target; its children under the related segment, at the related level plus 2, and
// up from it.
std::vector<Seg> insert_tree() {
  // The rows are tied together by their numbers. Segment 3 has parent code 7, the related code in
  // segment 2; segment 4 has target level 03, which is related level 1 plus 2; segment 5 has code
  // 8, the last number of segment 2. The root's children have codes 3 and then 2, which is the
  // fall.
  return {{"01", 0, "DBA", "01", 1, 0},
          {"02", 1, "DBA", "02", 3, 1, "DBR", 7, 1, 8},
          {"03", 2, "DBR", "02", 9, 7},    // UNDER-RELATED-SEGMENT
          {"03", 2, "DBR", "03", 10, 99},  // RELATED-LEVEL-MATCH
          {"03", 2, "DBR", "01", 8, 0},    // UP-FROM-RELATED
          {"02", 1, "DBA", "02", 2, 1}};
}

// Where the inserted segment lies relative to the related segment decides which inner calls come
// before ISRT. Under it, GETLPPTR is asked first; at the related level, READLCPR is. PLKEY then
// turns a segment image into the leading key entries. At depth 0, or with an all-zero logical
// parent, the caller's converted path is used, and a segment up from the related one is refused
// with 0222.
TEST_F(L2ReadTest, InsertsLeadTheirKeyPathThroughTheLogicalParent) {
  const struct {
    const char* what;
    std::vector<Seg> segs;
    int segment;
    const char* getlpptr_rc;  // null: no GETLPPTR expected
    bool lp_zero;             // the logical parent's image all X'00'
    const char* rc;
    bool readlcpr;
    // Tells where PLKEY's image comes from: FBDATA is what the feedback already held when GETLPPTR
    // found nothing, and LCPRDATA is what READLCPR has just put there.
    const char* plkey_image;  // null: no PLKEY expected
  } cases[] = {
      {"up from the related segment", insert_tree(), 5, nullptr, false, "0222", false, nullptr},
      {"depth 0", physical_order(), 2, nullptr, false, "0000", false, nullptr},
      {"under the related segment, no logical parent", insert_tree(), 3, "0023", false, "0000",
       false, "FBDATA"},
      {"at the related level", insert_tree(), 4, nullptr, false, "0000", true, "LCPRDATA"},
      {"an all-zero logical parent", insert_tree(), 3, "0000", true, "0000", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char* st = start(c.segs);
    // Entry 2 is the one READLCPR is built from: its source name becomes the request's target, and
    // its level and data are sent together as 05SRCDATA.
    unsigned char* e2 = entry(st, 2);
    put_name(e2 + kLsSourceName, "DBSRC");
    std::memcpy(e2 + kLsSourceLevel, "05", 2);
    std::memcpy(e2 + kLsSourceSegment, "SRCDATA", 7);
    std::memcpy(items.feedback.data() + kFbData, "FBDATA", 6);
    const int level = c.segs[c.segment - 1].level[1] - '0';
    std::vector<std::pair<int, const char*>> path = {{1, "K1"}, {2, "K2"}, {c.segment, "K3"}};
    // The path must end at the inserted segment's level. Segment 2 at level 02 keeps K1 and K2,
    // while the level-03 segments keep three entries, the last with their own number.
    path.resize(level);
    key_path(items.io, path);
    const std::vector<unsigned char> given = items.io;
    ims_script("DBX42L3P", "GETLPPTR", 0);
    ims_script_bytes("DBX42L3P", "GETLPPTR", 0, kReqReturn, c.getlpptr_rc ? c.getlpptr_rc : "0000",
                     4);
    if (c.lp_zero) {
      const std::string zeros(kSegmentImage, '\0');
      // A return code of 0000 does not suffice for a logical parent: with an image of X'00'
      // throughout, PLKEY is skipped and the insert keeps the caller's path.
      ims_script_bytes("DBX42L3P", "GETLPPTR", 1, 2, zeros.data(), zeros.size());
    }
    ims_script("DBX42L3P", "READLCPR", 0);
    ims_script_bytes("DBX42L3P", "READLCPR", 2, kFbData, "LCPRDATA", 8);
    ims_script("DBX42L3P", "PLKEY   ", 0);
    // A code that must not reach the caller: the insert still has to end with 0000 after PLKEY has
    // answered 0099.
    ims_script_bytes("DBX42L3P", "PLKEY   ", 0, kReqReturn, "0099", 4);
    unsigned char answer[2 * kKeyEntry] = {};
    // The two codes belong to no segment in the table, so finding them in the insert's path shows
    // that PLKEY's entries are passed on as they are.
    put_be16(answer, 0x0101);
    std::memcpy(answer + 2, "PK1", 3);
    put_be16(answer + kKeyEntry, 0x0202);
    std::memcpy(answer + kKeyEntry + 2, "PK2", 3);
    ims_script_bytes("DBX42L3P", "PLKEY   ", 2, 0, answer, sizeof answer);
    ASSERT_EQ(l2("ISRT", 1), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    EXPECT_TRUE(items.io == given) << "the caller's area back";
    EXPECT_EQ(l3p("GETLPPTR").size(), c.getlpptr_rc ? 1u : 0u);
    const auto lcpr = l3p("READLCPR");
    ASSERT_EQ(lcpr.size(), c.readlcpr ? 1u : 0u);
    if (c.readlcpr) {
      EXPECT_EQ(item(lcpr[0], 0).substr(kReqTarget, 8), "DBSRC   ");
      EXPECT_EQ(item(lcpr[0], 1).substr(0, 9), "05SRCDATA") << "entry d's source";
    }
    const auto plk = l3p("PLKEY");
    ASSERT_EQ(plk.size(), c.plkey_image ? 1u : 0u);
    if (c.plkey_image) {
      EXPECT_EQ(zk_record_seen(plk[0]), 6);
      EXPECT_EQ(item(plk[0], 3).substr(0, std::strlen(c.plkey_image)), c.plkey_image);
      EXPECT_EQ(item(plk[0], 0).substr(kReqTarget, 8), "DBR     ");
    }
    const auto isrt = l3p("ISRT");
    // A refused insert must not reach level 3, so ISRT is expected once for 0000 and not at all
    // for 0222.
    ASSERT_EQ(isrt.size(), std::strcmp(c.rc, "0000") == 0 ? 1u : 0u);
    if (isrt.empty()) {
      EXPECT_TRUE(calls_of("DBX42L3P").empty()) << "nothing to level 3";
      ims_script_clear();
      continue;
    }
    const std::string io = item(isrt[0], 1);
    const auto* p = reinterpret_cast<const unsigned char*>(io.data());
    const uint16_t code = c.segs[c.segment - 1].code;
    if (c.plkey_image) {
      EXPECT_EQ(io.substr(0, 2 * kKeyEntry), bytes(answer, sizeof answer));
      // Behind the two entries from PLKEY, the third gets the segment's code, 9 for segment 3, and
      // its key is zeroed although the caller gave K3.
      EXPECT_EQ(be16(p + 2 * kKeyEntry), code);
      EXPECT_EQ(io.substr(2 * kKeyEntry + 2, 2), std::string(2, '\0')) << "no key of its own";
    } else {
      EXPECT_EQ(be16(p), 1);
      EXPECT_EQ(io.substr(2, 2), "K1");
      // Without PLKEY the code stands in the entry of the segment's own level: the second entry
      // for segment 2 at depth 0, the third for segment 3 under an all-zero logical parent.
      EXPECT_EQ(be16(p + (level - 1) * kKeyEntry), code);
    }
    EXPECT_EQ(items.return_code(), "0000") << "the inner calls' codes are not the caller's";
    ims_script_clear();
  }
}

// Level 3 answers by its own numbering, code 9 at level 02, while the same segment is number 3 at
// level 03 in the PCB. The key is therefore taken from the answer's second entry and stored in the
// PCB's third; levels 1 and 2 of the table are not taken from the answer.
TEST_F(L2ReadTest, AnInsertsAnswerIsMergedIntoThePcbsKeyTableOneLevel) {
  unsigned char* st = start(insert_tree());
  // The PCB's key table: levels 1 to 4 in use, level 6 beyond a gap.
  for (int level : {1, 2, 3, 4, 6}) {
    unsigned char* e = st + kStKeys + (level - 1) * kKeyEntry;
    put_be16(e, static_cast<uint16_t>(level));
    // Each level gets its own fill letter, from b at level 1 to g at level 6, so a key that moved
    // to another level would be seen.
    std::memset(e + 2, 'a' + level, kKeyEntry - 2);
  }
  key_path(items.io, {{1, "K1"}, {2, "K2"}, {3, "K3"}});
  ims_script("DBX42L3P", "GETLPPTR", 0);
  ims_script("DBX42L3P", "PLKEY   ", 0);
  ims_script("DBX42L3P", "ISRT    ", 0);
  unsigned char keys[2 * kKeyEntry] = {};
  // Only the answer's second entry has a key. Its number stays 0, so the 3 found in the PCB's
  // table cannot have come from there.
  std::memset(keys + kKeyEntry + 2, 'N', kKeyEntry - 2);
  ims_script_bytes("DBX42L3P", "ISRT    ", 2, 0, keys, sizeof keys);
  unsigned char code[2];
  put_be16(code, 9);
  ims_script_bytes("DBX42L3P", "ISRT    ", 2, kFbSegNumber, code, 2);
  ims_script_bytes("DBX42L3P", "ISRT    ", 2, kFbLevel, "02", 2);
  ASSERT_EQ(l2("ISRT", 1), 0);
  ASSERT_EQ(l3p("ISRT").size(), 1u);
  const unsigned char* fb = items.feedback.data();
  EXPECT_EQ(be16(fb + kFbSegNumber), 3);
  EXPECT_EQ(bytes(fb + kFbLevel, 2), "03");
  const unsigned char* level3 = st + kStKeys + 2 * kKeyEntry;
  EXPECT_EQ(be16(level3), 3) << "the sensitive segment at its PCB level";
  EXPECT_EQ(bytes(level3 + 2, kKeyEntry - 2), std::string(kKeyEntry - 2, 'N'))
      << "the key of the answer's own level";
  EXPECT_EQ(std::count(level3 + kKeyEntry, level3 + 2 * kKeyEntry, 0), kKeyEntry)
      << "level 4 cleared";
  EXPECT_EQ(be16(level3 + 3 * kKeyEntry), 6) << "clearing stops at the first level not in use";
  // The feedback and the PCB must end with the same table, including the cleared level 4 and the
  // untouched level 6.
  EXPECT_EQ(bytes(st + kStKeys, kKeyTableSize), bytes(fb + kFbKeys, kKeyTableSize));
}

// Numbers are translated in both directions. The caller's segment 3 goes out as code 2, and code 2
// in the returned feedback and key table comes back as 3. The renumbered table is also kept in the
// state area for later calls.
TEST_F(L2ReadTest, ReaddirGivesTheAreaBackAndRenumbersTheAnswersKeyTable) {
  unsigned char* st = start(worked_example());
  key_path(items.io, {{1, "K1"}, {3, "K3"}});
  const std::vector<unsigned char> given = items.io;
  ims_script("DBX42L3P", "READDIR ", 0);
  unsigned char keys[2 * kKeyEntry] = {};
  put_be16(keys, 1);
  put_be16(keys + kKeyEntry, 2);
  std::memcpy(keys + kKeyEntry + 2, "K3", 2);
  ims_script_bytes("DBX42L3P", "READDIR ", 2, 0, keys, sizeof keys);
  ims_script_bytes("DBX42L3P", "READDIR ", 1, 0, "SCRIBBLED", 9);
  unsigned char code[2];
  put_be16(code, 2);
  ims_script_bytes("DBX42L3P", "READDIR ", 2, kFbSegNumber, code, 2);
  ims_script_bytes("DBX42L3P", "READDIR ", 2, kFbLevel, "02", 2);
  ASSERT_EQ(l2("READDIR", 1), 0);
  const std::string io = item(only("DBX42L3P"), 1);
  EXPECT_EQ(be16(reinterpret_cast<const unsigned char*>(io.data()) + kKeyEntry), 2)
      << "segment 3's code";
  EXPECT_TRUE(items.io == given);
  const unsigned char* fb = items.feedback.data();
  EXPECT_EQ(be16(fb + kFbSegNumber), 3);
  EXPECT_EQ(be16(fb + kFbKeys), 1);
  EXPECT_EQ(be16(fb + kFbKeys + kKeyEntry), 3) << "renumbered to the sensitive segment";
  EXPECT_EQ(bytes(st + kStKeys, 2 * kKeyEntry), bytes(fb + kFbKeys, 2 * kKeyEntry));
  EXPECT_EQ(native16(st + kStStackCurrent), 1) << "segment 3's depth";

  // With an alternate target name: nothing converted, the read goes the alternate way.
  start(worked_example(), "ALTDB");
  key_path(items.io, {{1, "K1"}, {3, "K3"}});
  ASSERT_EQ(l2("READDIR", 1), 0);
  EXPECT_TRUE(calls_of("DBX42L3P").empty());
  const std::string alt_io = item(only("DBX42L3S"), 1);
  // The entry still holds segment number 3 here, where the ordinary way above sent code 2.
  EXPECT_EQ(be16(reinterpret_cast<const unsigned char*>(alt_io.data()) + kKeyEntry), 3);
  EXPECT_EQ(item(only("DBX42L3S"), 0).substr(kReqTarget, 8), "ALTDB   ");
}

// READDNPC is refused with 0101 for a root code of 2 under an alternate name, and for a segment
// with a stack depth when there is none. Only the depth-0 case reaches level 3.
TEST_F(L2ReadTest, ReaddnpcIsRefusedWith0101WhereItCannotRead) {
  const struct {
    const char* what;
    std::vector<Seg> segs;
    const char* alt;
    uint16_t root_code;
    int segment;
    const char* rc;
    const char* module;  // null: no level-3 call
  } cases[] = {
      {"alternate name, root code 2", worked_example(), "ALTDB", 2, 3, "0101", nullptr},
      {"no alternate name, a segment with a stack depth", worked_example(), "", 1, 3, "0101",
       nullptr},
      {"no alternate name, depth 0", physical_order(), "", 1, 2, "0000", "DBX42L3P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto segs = c.segs;
    segs[0].code = c.root_code;
    // The children refer to their parent by code, so they must follow the root's changed code to
    // stay attached to it.
    segs[1].parent_code = segs[2].parent_code = c.root_code;
    start(segs, c.alt);
    key_path(items.io, {{1, "K1"}, {c.segment, "K2"}});
    const std::vector<unsigned char> given = items.io;
    ASSERT_EQ(l2("READDNPC", 1), 0);
    EXPECT_EQ(items.return_code(), c.rc);
    EXPECT_TRUE(items.io == given);
    if (c.module) {
      EXPECT_EQ(item(only(c.module), 0).substr(kReqFunction, 8), "READDNPC");
    } else {
      EXPECT_TRUE(calls_of("DBX42L3P").empty());
      EXPECT_TRUE(calls_of("DBX42L3S").empty());
    }
  }
}

// The kit's level-3 stand-ins: each form's items recorded whole and patched where scripted.
TEST_F(L2ReadTest, TheLevelThreeStandinsTellTheirFormsByTheFunction) {
  // Checks the recorder that the other tests rely on. The function name selects the form and with
  // it the number and widths of the items; patches must stop at those widths.
  const struct {
    const char* module;
    const char* function;
    std::vector<uint32_t> widths;
  } cases[] = {
      {"DBX42L3P", "READDIR", {624, 3855, 4912, 15000, 120, 23468, 1530}},
      {"DBX42L3P", "PLKEY", {624, 1, 3855, 512, 120, 23468}},
      {"DBX42L3P", "GETLPPTR", {624, 514}},
      {"DBX42L3S", "GETLR", {624, 3855, 4912, 15000, 120, 23468, 1530}},
      {"DBX42DBP", "CLEARDBP", {3855, 15000, 120, 23468, 21514}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.function);
    std::vector<std::vector<unsigned char>> areas;
    std::vector<void*> words;
    for (uint32_t w : c.widths) {
      // Eight spare bytes behind each item show a write past its width. The pointers taken next
      // stay valid when the outer vector grows, because moving an inner vector keeps its buffer.
      areas.emplace_back(w + 8, '.');
      words.push_back(areas.back().data());
    }
    // The request, 624 bytes wide, has the function name at offset 8; CLEARDBP has no request, so
    // the name goes at the start of its first item.
    std::memcpy(areas[0].data() + (c.widths[0] == 624 ? 8 : 0), padded(c.function, 8).data(), 8);
    const std::string word = padded(c.function, 8);
    ims_script(c.module, word.c_str(), 3);
    // Places the four-byte patch across the item's end. For width 624 it starts at 622, so two
    // bytes land and two are cut; PLKEY's one-byte item is patched from 0 and takes one.
    auto at = [](uint32_t w) { return w >= 2 ? w - 2 : 0; };
    for (size_t k = 0; k < c.widths.size(); ++k) {
      ims_script_bytes(c.module, word.c_str(), static_cast<int>(k), at(c.widths[k]), "@@@@", 4);
    }
    // Several rows call DBX42L3P, so earlier calls are removed for only() to find this one alone.
    zk_record_clear();
    EXPECT_EQ(CBL_CALL(c.module, 0x80000000u, static_cast<int32_t>(words.size()), nullptr,
                       words.data()),
              3);
    const size_t call = only(c.module);
    for (size_t k = 0; k < c.widths.size(); ++k) {
      EXPECT_EQ(item(call, k).size(), c.widths[k]) << "item " << k + 1;
      const uint32_t in = c.widths[k] - at(c.widths[k]);
      EXPECT_EQ(bytes(areas[k].data() + at(c.widths[k]), 4),
                std::string(in, '@') + std::string(4 - in, '.'))
          << "cut at the width";
    }
  }
}

}  // namespace
