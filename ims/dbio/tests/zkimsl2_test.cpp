// ZKIMSL2 through its entry: the segment profile as VERPCB leaves it in PCB-STATE, the PCB table
// with its save areas, the refusals, the trace, and the functions the dispatch serves itself.
#include <algorithm>
#include <thread>

#include "ims/common/imscommon.h"
#include "l2fixture.h"

namespace {

using namespace l2test;

// The expected profile of one segment. Flag 256 marks a segment that no other names as parent.
// list_start and child_number are positions in the one child list of the whole PCB, counted from
// 1, with 0 for none: in the last case segment 7 is an only child but has number 5, as it is the
// fifth entry of the list.
struct Expect {
  uint16_t flags;
  int depth, list_start, child_count, child_number;
};

// The save length adds 6 bytes for each segment, 1 for each child list entry and 257 for each
// level of the hierarchy. If the deepest depth is above 0, 4 bytes of counts and 1058 for each
// depth follow. The worked example gives 18 + 2 + 514 + 4 + 1058 = 1596; children in physical
// order need neither list nor stack, so 18 + 514 = 532.
struct ProfileCase {
  const char* what;
  std::vector<Seg> segs;
  const char* alternate;
  std::vector<Expect> expect;
  std::vector<int> child_list;
  uint32_t save_length;  // of the save area an ordinary request takes for the PCB
};

// VERPCB only builds the profile in the work block, whereas an ordinary request also takes a save
// area. Each table is therefore run once each way, on two PCBs, and the two results are compared.
TEST_F(L2Test, VerpcbBuildsTheProfileAndAnOrdinaryRequestSizesTheSaveArea) {
  const ProfileCase cases[] = {
      {"worked example", worked_example(), "",
       {{0, 1, 1, 2, 0}, {256, 1, 0, 0, 1}, {256, 1, 0, 0, 2}}, {2, 3}, 1596},
      {"children in physical order", physical_order(), "",
       {{0, 0, 0, 0, 0}, {256, 0, 0, 0, 0}, {256, 0, 0, 0, 0}}, {}, 532},
      {"root alone", {{"01", 0, "DBA", "01", 1, 0}}, "", {{256, 0, 0, 0, 0}}, {}, 263},
      {"root alone, alternate name", {{"01", 0, "DBA", "01", 1, 0}}, "ALTDB",
       {{257, 1, 0, 0, 0}}, {}, 6 + 257 + 1062},
      {"up from the alternate root, then continued",
       {{"01", 0, "DBA", "01", 1, 5}, {"02", 1, "DBA", "02", 5, 9}, {"03", 2, "DBA", "03", 9, 0}},
       "ALTDB",
       {{1, 1, 1, 1, 0}, {4, 2, 2, 1, 1}, {16 + 256, 2, 0, 0, 2}}, {2, 3},
       18 + 2 + 771 + 2 * 1058 + 4},
      {"children of a segment with a related target",
       {{"01", 0, "DBA", "01", 1, 0},
        {"02", 1, "DBA", "02", 2, 1, "DBB", 5, 1, 7},
        {"03", 2, "DBA", "03", 3, 2},
        {"03", 2, "DBB", "02", 6, 5},
        {"03", 2, "DBB", "02", 7, 9},
        {"03", 2, "DBB", "03", 8, 9, "DBC", 0, 2, 0},
        {"04", 6, "DBC", "04", 1, 99}},
       "",
       {{0, 0, 0, 0, 0},
        {2, 1, 1, 4, 0},
        {32 + 256, 1, 0, 0, 1},
        {128 + 256, 1, 0, 0, 2},
        {8 + 256, 1, 0, 0, 3},
        {2 + 64, 2, 5, 1, 4},
        {64 + 512 + 256, 2, 0, 0, 5}},
       {3, 4, 5, 6, 7},
       42 + 5 + 4 * 257 + 2 * 1058 + 4},
  };
  int pcb = 1;  // each case its own two PCBs, whose table entries start empty
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int verified = pcb++, ordinary = pcb++;
    Items it;
    it.segments(c.segs);
    it.alternate(c.alternate);
    zk_record_clear();
    ASSERT_EQ(l2(it, "VERPCB", verified), 0);
    EXPECT_EQ(it.return_code(), "0000");
    auto* st = static_cast<unsigned char*>(ow_addr32_get(it.pointer.data()));
    ASSERT_NE(st, nullptr);
    // The returned address points into the caller's work block and not to a copy, so a later
    // switch of PCB changes what it shows.
    EXPECT_EQ(st, work_block() + kWorkState);
    for (size_t n = 1; n <= c.expect.size(); ++n) {
      const Expect& e = c.expect[n - 1];
      const unsigned char* p = profile(st, static_cast<int>(n));
      SCOPED_TRACE("segment " + std::to_string(n));
      EXPECT_EQ(be16(p + kPrFlags), e.flags);
      EXPECT_EQ(p[kPrDepth], e.depth);
      EXPECT_EQ(p[kPrListStart], e.list_start);
      EXPECT_EQ(p[kPrChildCount], e.child_count);
      EXPECT_EQ(p[kPrChildNumber], e.child_number);
    }
    for (size_t k = 0; k < c.child_list.size(); ++k) {
      EXPECT_EQ(st[kStChildList + k], c.child_list[k]) << "position " << k + 1;
    }
    EXPECT_TRUE(calls_of("DBX42VPM").empty()) << "VERPCB takes no storage";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pcb_entry(verified)), 12), std::string(12, '\0'))
        << "VERPCB leaves the table entry empty";

    // An ordinary request for another PCB with the same table builds and keeps a save area.
    ASSERT_EQ(l2(it, "READDNSC", ordinary), 0);
    const auto gets = vpm_calls(2);
    ASSERT_EQ(gets.size(), 1u);
    const std::string request = item(gets[0], 0);
    const auto* v = reinterpret_cast<const unsigned char*>(request.data());
    EXPECT_EQ(native16(v + kVpmClass), 3);
    EXPECT_EQ(native32(v + kVpmLength), c.save_length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + kVpmOwner, 4), "L2  ");
    auto* area = static_cast<unsigned char*>(ow_addr32_get(pcb_entry(ordinary)));
    ASSERT_NE(area, nullptr);
    // The save area starts with 6 bytes of profile for each segment, directly followed by the
    // child list.
    const size_t head = 6 * c.segs.size();
    EXPECT_EQ(std::memcmp(area, st, head), 0) << "the profile leads the save area";
    EXPECT_EQ(std::memcmp(area + head, st + kStChildList, c.child_list.size()), 0);
    // The count of zero bytes must equal the whole remainder, so a single stray byte after the
    // child list fails the test.
    EXPECT_EQ(std::count(area + head + c.child_list.size(), area + c.save_length, 0),
              static_cast<long>(c.save_length - head - c.child_list.size()))
        << "key table and stack start as X'00'";
  }
}

TEST_F(L2Test, APcbWithASaveAreaIsCopiedBackWithoutABuild) {
  items.segments(physical_order());
  ASSERT_EQ(l2("READDIR", 1), 0);
  ASSERT_EQ(vpm_calls(2).size(), 1u);
  // The save area's profile is what a switch gives back, whatever the table says now.
  auto* area = static_cast<unsigned char*>(ow_addr32_get(pcb_entry(1)));
  ASSERT_NE(area, nullptr);
  // No build of this table gives depth 9, so finding it later proves that the profile came from
  // the save area.
  area[kPrDepth] = 9;
  items.segments({{"01", 0, "DBX", "01", 4, 0}});
  zk_record_clear();
  // Verifying PCB 2 moves the current PCB away from 1. Without that switch the next call for PCB 1
  // would find it current and copy nothing back.
  ASSERT_EQ(l2("VERPCB", 2), 0);
  EXPECT_EQ(profile(state(), 1)[kPrDepth], 0) << "PCB 2 built from the new table";
  ASSERT_EQ(l2("VERPCB", 1), 0);
  EXPECT_EQ(profile(state(), 1)[kPrDepth], 9);
  EXPECT_EQ(be16(profile(state(), 3) + kPrFlags), 256) << "three segments, as saved";
  EXPECT_TRUE(vpm_calls(2).empty());
}

TEST_F(L2Test, AGetThatReturnsNoAreaLeavesTheEntryEmptyAndTheNextSwitchBuildsAgain) {
  items.segments(physical_order());
  // The storage request for the save area fails with 8. The entry must stay empty, since an
  // address left in it would be taken for a valid save area at the next switch.
  ims_script("DBX42VPM", "2", 8);
  ASSERT_EQ(l2("READDIR", 1), 8) << "the storage module's answer, the last call's";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pcb_entry(1)), 12), std::string(12, '\0'));
  ASSERT_EQ(l2("VERPCB", 1), 0);
  EXPECT_EQ(be16(profile(state(), 2) + kPrFlags), 256) << "built again, not left empty";
  // PCB 2 is made current so that the following READDIR for PCB 1 is a switch again, which now
  // takes the area that failed before.
  ASSERT_EQ(l2("READDIR", 2), 0);
  zk_record_clear();
  ASSERT_EQ(l2("READDIR", 1), 0);
  EXPECT_EQ(vpm_calls(2).size(), 1u);
  EXPECT_NE(ow_addr32_get(pcb_entry(1)), nullptr);
}

TEST_F(L2Test, FunctionsOutsideTheTableAnswer4100AndPutTheDigitAndTargetBack) {
  items.segments(physical_order());
  ASSERT_EQ(l2("VERPCB", 1), 0);
  // Lower case and longer names are included because the match is on the exact eight characters:
  // readdir and READDIRP are both refused although READDIR is served.
  for (const char* f : {"readdir", "READDIRP", "READDIRK", "READDNSC", "PLKEY", "GETLPPTR",
                        "READLCPR"}) {
    SCOPED_TRACE(f);
    // The digit and the target are set to values of their own before each call, so anything the
    // module changed and did not put back would show.
    items.request[kReqLevelDigit] = '7';
    put_name(items.position.data() + kPosCurrentTarget, "BEFORE");
    ASSERT_EQ(l2(f, 1), 0);
    EXPECT_EQ(items.return_code(), "4100");
    EXPECT_EQ(items.request[kReqLevelDigit], '7');
    EXPECT_EQ(items.current_target(), "BEFORE  ");
  }
}

TEST_F(L2Test, ARequestForAnotherPcbSwapsBeforeItIsRefused) {
  items.segments(physical_order());
  ASSERT_EQ(l2("VERPCB", 1), 0);
  zk_record_clear();
  ASSERT_EQ(l2("READLCPR", 3), 0);
  EXPECT_EQ(items.return_code(), "4100");
  EXPECT_EQ(vpm_calls(2).size(), 1u);
  // The refused request has still made PCB 3 current, which is why the second one needs no
  // storage.
  EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), 3);
  zk_record_clear();
  ASSERT_EQ(l2("READLCPR", 3), 0);
  EXPECT_TRUE(calls_of("DBX42VPM").empty()) << "the same PCB again: no swap";
}

TEST_F(L2Test, BadPcbNumbersAndTablesAreRefusedBeforeAnyStorageIsTaken) {
  struct Case {
    const char* what;
    int pcb;
    bool loop;  // entry 3 names itself as parent
  } cases[] = {{"PCB 0", 0, false}, {"PCB 502", 502, false}, {"entry 3 its own parent", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items it;
    it.segments(physical_order());
    // An entry that is its own parent has no path to the root, so following its parents would go
    // round without end.
    if (c.loop) put_be16(it.segment(3) + kSegParent, 3);
    for (const char* f : {"READDIR", "SETLPOS", "VERPCB"}) {
      zk_record_clear();
      // The pointer is cleared before each function, so a nonzero value afterwards could only come
      // from the refused call.
      std::memset(it.pointer.data(), 0, 4);
      ASSERT_EQ(l2(it, f, c.pcb), 0);
      EXPECT_EQ(it.return_code(), "4100") << f;
      EXPECT_TRUE(calls_of("DBX42VPM").empty()) << f;
      EXPECT_EQ(native32(it.pointer.data()), 0u) << f;
    }
    // A refusal made after the switch would leave the bad number here, and the next request for
    // that PCB would then skip the check.
    EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), 0) << "no PCB made current";
  }
}

TEST_F(L2Test, ABlockTheManagerDoesNotGiveAnswers4100) {
  items.segments(physical_order());
  // The first call cannot obtain its work block. The caller sees 4100 in the items and the
  // manager's 4 as return code, and the anchor stays zero, so no later call takes a missing block
  // for an existing one.
  ims_script("ZKIMSCB_ALLOC", "", 4);
  ASSERT_EQ(l2("VERPCB", 1), 4) << "the return code of the last call";
  EXPECT_EQ(items.return_code(), "4100");
  EXPECT_EQ(native32(items.pointer.data()), 0u);
  EXPECT_EQ(native32(work() + kAnchorCallArea), 0u);
}

TEST_F(L2Test, TraceHooksRunOnceAroundEveryCallWhileTheirBitIsSet) {
  items.segments(physical_order());
  for (const char* f : {"VERPCB", "NOSUCH"}) {
    SCOPED_TRACE(f);
    trace_on(0x10);
    // The after-call hook is the last call made, so its answer of 21 replaces the module's own
    // return code.
    ims_script("IMSHOOK", "AFTER", 21);
    zk_record_clear();
    EXPECT_EQ(l2(f, 1), 21) << "the after-call hook's answer";
    const auto hooks = calls_of("IMSHOOK");
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(item(hooks[0], 0), "BEFORE");
    EXPECT_EQ(item(hooks[0], 1), std::string("\xC6\x40\x00", 3));
    EXPECT_EQ(item(hooks[1], 0), "AFTER");
    EXPECT_EQ(item(hooks[1], 1), std::string("\xC6\x40\xFF", 3));
    EXPECT_EQ(item(hooks[1], 2), std::string(8, '\0')) << "return code 0, then a zero word";
    EXPECT_EQ(native32(work() + imscb::kWorkResultCopy), 0u);
    // Another trace bit alone must not start the hooks, even though tracing is on.
    trace_on(0x08);
    zk_record_clear();
    EXPECT_EQ(l2(f, 1), 0);
    EXPECT_TRUE(calls_of("IMSHOOK").empty());
  }
  // The result area holds the module's return code: the answer of its last call.
  trace_on(0x10);
  region()[kRegionTraceLevel] = '2';
  // Trace level 2 makes READDIR write a line, and the scripted answer of that call becomes the
  // module's return code. The four bytes differ, so their order in the result area is checked too.
  // l2 itself returns 0, the answer of the hook that follows.
  ims_script("ZKIMSUTR", "", 0x01020304);
  zk_record_clear();
  ASSERT_EQ(l2("READDIR", 1), 0);
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(item(hooks[1], 2), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work()) + imscb::kWorkResultCopy, 4),
            "\x01\x02\x03\x04");
}

TEST_F(L2Test, TraceLevelAboveOneWritesOneLineForEveryRoutedFunction) {
  items.segments(physical_order());
  region()[kRegionTraceLevel] = '2';
  // The functions without a line are those the dispatch serves itself. An unknown name such as
  // NOSUCH is still traced, as the line is written whether or not the function is then refused.
  struct Case {
    const char* function;
    bool line;
  } cases[] = {{"VERPCB", false},   {"TESTPOS", false}, {"SYNCPT", false}, {"TERMPSB", false},
               {"FREELPOS", false}, {"CLEARDBP", false}, {"TERMDBP", false}, {"READDIR", true},
               {"GETLR", true},     {"NOSUCH", true},    {"READLCPR", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    zk_record_clear();
    ASSERT_EQ(l2(c.function, 1), 0);
    const auto lines = calls_of("ZKIMSUTR");
    ASSERT_EQ(lines.size(), c.line ? 1u : 0u);
    if (!c.line) continue;
    const std::string header = item(lines[0], 0);
    ASSERT_EQ(header.size(), 28u);
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());
    EXPECT_EQ(native16(h + 2), 1);
    EXPECT_EQ(native32(h + 4), 12u);
    EXPECT_EQ(native16(h + 10), 0);
    EXPECT_EQ(header.substr(12, 16), "DBX42L2         ");
    // The text area is 80 bytes: the function name filled to 8 with blanks, then 72 more. TESTPOS
    // or READDIR therefore leaves one blank inside its field.
    std::string text(8, ' ');
    text.replace(0, std::strlen(c.function), c.function);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(work()) + kUtrText, 80), text + std::string(72, ' '));
  }
  region()[kRegionTraceLevel] = '1';
  zk_record_clear();
  ASSERT_EQ(l2("READDIR", 1), 0);
  EXPECT_TRUE(calls_of("ZKIMSUTR").empty());
}

TEST_F(L2Test, FreelposFreesAPositionCopyUnlessItIsNullOrOfModeP) {
  // The request keeps the copy's address in four bytes, so the area has to come from low storage.
  void* copy = ow_low_alloc(64);
  ASSERT_NE(copy, nullptr);
  struct Case {
    const char* what;
    bool pointer;
    char mode;
    bool freed;
  } cases[] = {{"null pointer", false, 'G', false}, {"mode P", true, 'P', false},
               {"mode G", true, 'G', true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(items.request.data() + kReqCopyPointer, 0, 4);
    if (c.pointer) {
      ASSERT_TRUE(ow_addr32_put(items.request.data() + kReqCopyPointer, copy));
    }
    items.request[kReqSaveMode] = static_cast<unsigned char>(c.mode);
    ims_script("DBX42VPM", "3", 0);  // the stand-in frees nothing it did not hand out
    zk_record_clear();
    ASSERT_EQ(l2("FREELPOS", 1), 0);
    EXPECT_EQ(items.return_code(), "0000");
    const auto frees = calls_of("DBX42VPM");
    ASSERT_EQ(frees.size(), c.freed ? 1u : 0u);
    // A freed copy has its pointer cleared, so a repeated FREELPOS finds null and frees nothing.
    // In mode P the pointer is left as it was.
    EXPECT_EQ(ow_addr32_get(items.request.data() + kReqCopyPointer),
              c.freed || !c.pointer ? nullptr : copy);
    if (!c.freed) {
      // The scripted answer was not used up and would otherwise be given to the storage call of
      // the next case.
      ims_script_clear();
      continue;
    }
    const std::string request = item(frees[0], 0);
    const auto* v = reinterpret_cast<const unsigned char*>(request.data());
    // Function 3 frees one area by its address, while TERMPSB uses function 4 to free a whole
    // class.
    EXPECT_EQ(native16(v + kVpmFunction), 3);
    EXPECT_EQ(ow_addr32_get(v + kVpmArea), copy);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + kVpmOwner, 4), "L2  ");
  }
  // The scripted free released nothing, so the test gives the area back itself.
  ow_low_free(copy);
}

TEST_F(L2Test, TermpsbFreesClassThreeAndTheNextRequestBuildsAgain) {
  items.segments(physical_order());
  ASSERT_EQ(l2("READDIR", 1), 0);
  ASSERT_EQ(l2("READDIR", 2), 0);
  zk_record_clear();
  ASSERT_EQ(l2("TERMPSB", 1), 0);
  const auto frees = vpm_calls(4);
  // One request for class 3 covers the save areas of both PCBs, whichever PCB the call names.
  ASSERT_EQ(frees.size(), 1u);
  const std::string request = item(frees[0], 0);
    const auto* v = reinterpret_cast<const unsigned char*>(request.data());
  EXPECT_EQ(native16(v + kVpmClass), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + kVpmOwner, 4), "L2  ");
  char live[4] = {};
  ASSERT_EQ(ims_setting_get("DBX42VPM", "LIVE 3", live, 4), 4);
  EXPECT_EQ(native32(reinterpret_cast<unsigned char*>(live)), 0u);
  EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), 0);
  // The whole table must be cleared along with the storage, since an entry left over would point
  // to a freed area.
  EXPECT_EQ(std::count(pcb_entry(1), pcb_entry(1) + kPcbTableBytes, 0),
            static_cast<long>(kPcbTableBytes));
  zk_record_clear();
  ASSERT_EQ(l2("READDIR", 1), 0);
  EXPECT_EQ(vpm_calls(2).size(), 1u);
}

TEST_F(L2Test, SyncptEmptiesTheSavedStackOfEverySaveAreaThatHasOne) {
  // PCB 1 has a child list, hence a stack part; PCB 2 none.
  items.segments(worked_example());
  ASSERT_EQ(l2("READDIR", 1), 0);
  Items flat;
  flat.segments(physical_order());
  ASSERT_EQ(l2(flat, "READDIR", 2), 0);
  auto* with_stack = static_cast<unsigned char*>(ow_addr32_get(pcb_entry(1)));
  auto* without = static_cast<unsigned char*>(ow_addr32_get(pcb_entry(2)));
  // The stack counts of PCB 1 follow 18 bytes of profile, 2 of child list and 514 of key table, at
  // offset 534.
  const uint32_t counts = 18 + 2 + 514;
  // The six bytes cover the last key byte, the four count bytes and the first byte of the stack
  // entries, so a clear that is one byte too long on either side is seen.
  std::memset(with_stack + counts - 1, 0xAA, 6);
  // PCB 2's area is 532 bytes long and ends with its key table. Its last four bytes are marked
  // because it has no counts to clear.
  std::memset(without + 18 + 514 - 4, 0xBB, 4);
  unsigned char* st = work_block() + kWorkState;
  // PCB 2 is current, so the live counts in the work block are marked as well; SYNCPT has to clear
  // these besides the saved ones.
  std::memset(st + kStStackCount, 0x33, 4);
  ASSERT_EQ(l2("SYNCPT", 1), 0);
  EXPECT_EQ(items.return_code(), "0000");
  EXPECT_EQ(with_stack[counts - 1], 0xAA) << "the saved key table keeps its bytes";
  EXPECT_EQ(native32(with_stack + counts), 0u);
  EXPECT_EQ(with_stack[counts + 4], 0xAA) << "the saved entries keep theirs";
  EXPECT_EQ(native32(without + 18 + 514 - 4), 0xBBBBBBBBu) << "no stack part: untouched";
  EXPECT_EQ(native16(st + kStStackCount), 0);
  EXPECT_EQ(native16(st + kStStackCurrent), 0);
}

TEST_F(L2Test, CleardbpGoesToThePositionModuleWithoutASwap) {
  items.segments(worked_example());
  ASSERT_EQ(l2("VERPCB", 1), 0);
  zk_record_clear();
  ASSERT_EQ(l2("CLEARDBP", 2), 0);
  EXPECT_TRUE(calls_of("DBX42VPM").empty());
  // The request names PCB 2, yet PCB 1 stays current and its state is what the position module
  // receives.
  EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), 1);
  const auto dbp = calls_of("DBX42DBP");
  ASSERT_EQ(dbp.size(), 1u);
  EXPECT_EQ(item(dbp[0], 0).substr(0, 9), "CLEARDBP2");
  EXPECT_EQ(item(dbp[0], 4), std::string(reinterpret_cast<char*>(state()), kStateSize));
  EXPECT_EQ(be16(reinterpret_cast<const unsigned char*>(item(dbp[0], 4).data()) + kPrFlags), 0)
      << "PCB 1's profile";
  ims_script("DBX42DBP", "TERMDBP ", 6);
  EXPECT_EQ(l2("TERMDBP", 1), 6) << "the position module's answer";
}

TEST_F(L2Test, TwoCallersKeepSeparateState) {
  items.segments(worked_example());
  ASSERT_EQ(l2("VERPCB", 1), 0);
  Items other;
  other.segments({{"01", 0, "DBZ", "01", 1, 0}});
  unsigned char* theirs = nullptr;
  uint16_t their_flags = 0;
  // An ASSERT that fails in the thread only leaves the lambda. The pointer then stays null and is
  // caught after the join.
  std::thread t([&] {
    ASSERT_EQ(l2(other, "VERPCB", 7), 0);
    theirs = static_cast<unsigned char*>(ow_addr32_get(other.pointer.data()));
    their_flags = be16(theirs + kPrFlags);
  });
  t.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, state());
  EXPECT_EQ(their_flags, 256);
  EXPECT_EQ(be16(profile(state(), 1) + kPrFlags), 0) << "this caller's root keeps its children";
  EXPECT_EQ(native16(work_block() + kWorkCurrentPcb), 1);
  // The returned pointer is the state inside the other caller's work block, so going back by
  // kWorkState reaches that block's start and its current PCB.
  EXPECT_EQ(native16(theirs - kWorkState + kWorkCurrentPcb), 7);
}

}  // namespace
