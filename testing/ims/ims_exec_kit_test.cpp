// The IMS test kit's stand-ins for the EXEC DLI run time, the entry driver, the database I/O and
// data capture: storage classes, the level-3 module's fixture parents, what a fake exit sees
// through the XPCB, and the bounded answers of the file-server relay.
#include <cstdio>
#include <filesystem>

#include "acbtable_exec.h"
#include "cobcall.h"
#include "imsexecfix.h"
#include "imsfixture.h"

namespace {

using imstest::DbdFixture;
using imstest::ImsTest;
using imstest::LowBlocks;

// Puts a number where an argument's address would go: the capacity 81 given to TS_COMMSERR travels
// as the pointer's own value, so nothing may be read through it.
void* by_value(uintptr_t v) { return reinterpret_cast<void*>(v); }

class ExecKitTest : public ImsTest {
 protected:
  // A storage request of function, class and owner (size for a get).
  static std::string vpm(uint16_t function, uint16_t cls, uint32_t owner, uint32_t size = 0) {
    // 24 bytes: function at 0, class at 2, address at 4, size at 8, owner at 12, the numbers in
    // native byte order. The address stays zero here: a get has it filled by the call, a free of
    // one area by the test.
    std::string r(24, '\0');
    std::memcpy(r.data(), &function, 2);
    std::memcpy(r.data() + 2, &cls, 2);
    std::memcpy(r.data() + 8, &size, 4);
    std::memcpy(r.data() + 12, &owner, 4);
    return r;
  }
  // Gets an area of size in cls for owner; its address.
  static void* get(uint16_t cls, uint32_t owner, uint32_t size) {
    std::string r = vpm(2, cls, owner, size);
    // A function that returns a value can't use ASSERT, so a failed get is only noted here and the
    // caller must still check the address for null.
    EXPECT_EQ(call("DBX42VPM", {r.data()}), 0);
    return ow_addr32_get(r.data() + 4);
  }
  static uint32_t live(uint16_t cls) {
    uint32_t n = 0;
    ims_setting_get("DBX42VPM", ("LIVE " + std::to_string(cls)).c_str(), &n, 4);
    return n;
  }
};

TEST_F(ExecKitTest, VpmClassFreeReleasesExactlyThatOwnersAreasOfTheClass) {
  // Each area that must survive differs from the freed pair (class 7, owner 0x11) in one point
  // only: c in its owner, d in its class.
  const uint32_t mine = 0x11, theirs = 0x22;
  void* a = get(7, mine, 100);
  void* b = get(7, mine, 5000);
  void* c = get(7, theirs, 100);
  void* d = get(6, mine, 100);
  for (void* p : {a, b, c, d}) ASSERT_NE(p, nullptr);
  EXPECT_TRUE(ow_low_owns(b, 5000)) << "an area of at least the size";
  EXPECT_EQ(live(7), 3u);

  std::string all = vpm(4, 7, mine);
  EXPECT_EQ(call("DBX42VPM", {all.data()}), 0);
  // Asking for a single byte is enough: not even the first one may still belong to an area.
  EXPECT_FALSE(ow_low_owns(a, 1));
  EXPECT_FALSE(ow_low_owns(b, 1));
  EXPECT_TRUE(ow_low_owns(c, 100)) << "another owner's area of the class";
  EXPECT_TRUE(ow_low_owns(d, 100)) << "the owner's area of another class";
  EXPECT_EQ(live(7), 1u);
  EXPECT_EQ(live(6), 1u);

  // Function 3 frees one area by its address alone. Class and owner are left zero, yet the count
  // of class 7 falls, so the class comes from the area and not from the request.
  std::string one = vpm(3, 0, 0);
  ow_addr32_put(one.data() + 4, c);
  EXPECT_EQ(call("DBX42VPM", {one.data()}), 0);
  EXPECT_EQ(live(7), 0u) << "class 7 is empty";

  // Cleared so that the one call counted below is the refused second free.
  zk_record_clear();
  EXPECT_EQ(call("DBX42VPM", {one.data()}), 4) << "freed twice";
  ASSERT_EQ(zk_record_calls(), 1u);
  EXPECT_EQ(item(0, 1), "FAULT");
}

class LevelThreeTest : public ExecKitTest {
 protected:
  // Parents are added before their children, because add returns the number by which a child names
  // its parent. install comes last, once all three segments are known.
  void SetUp() override {
    ExecKitTest::SetUp();
    root_ = dbd_.add({"ROOT", 4, 1, 0, 10});
    child_ = dbd_.add({"CHILD", 6, 2, root_, 20});
    leaf_ = dbd_.add({"LEAF", 2, 3, child_, 30});
    dbd_.install();
  }

  // DBX42L3P with function and the level and path; the answer area it points at (or null) and
  // the return code.
  std::string request(const char* function, int level, const std::string& path,
                      const unsigned char** answer) {
    // The request holds the DBD name at 0, the function at 8 and, after the call, a four-character
    // return code at 19.
    std::string r = imstest::padded(dbd_.dbd(), 624, '\0');
    r.replace(8, 8, imstest::padded(function, 8));
    r[16] = 'X';
    // Two decimal digits of the level, then the path from offset 2: level 2 gives "02". A path of
    // up to 1024 bytes leaves the length at 1026.
    std::string levels(1026, '\0');
    levels[0] = static_cast<char>('0' + level / 10);
    levels[1] = static_cast<char>('0' + level % 10);
    levels.replace(2, path.size(), path);
    std::string area(4912, '\0');
    unsigned char cell[4] = {};
    unsigned char work[2][16] = {};
    // The call itself returns 0 even when the function fails: an unknown path shows as "0020" in
    // the request and a null address in the cell. The tests read the answer after this function
    // has returned, so it must not lie in one of the local areas passed here.
    EXPECT_EQ(call("DBX42L3P", {r.data(), levels.data(), area.data(), cell, work[0], work[1]}), 0);
    *answer = static_cast<const unsigned char*>(ow_addr32_get(cell));
    return r.substr(19, 4);
  }

  DbdFixture dbd_{"DBCUST", {4, 6, 2}};
  uint16_t root_ = 0, child_ = 0, leaf_ = 0;
};

TEST_F(LevelThreeTest, DirectParentIsTheFixturesAndChangesWithAKeySlot) {
  const std::string root1 = dbd_.path({{root_, "R001"}});
  const std::string root2 = dbd_.path({{root_, "R002"}});
  const std::string child = dbd_.path({{root_, "R001"}, {child_, "C00001"}});
  // Registers what a request for level 1 of this path answers: the parent's own path and its data,
  // ten bytes as ROOT was declared. The next two do the same for another root key and for level 2.
  dbd_.parent(dbd_.path({{root_, "R001"}, {child_, "C00001"}, {leaf_, "L1"}}), 1, root1,
              "ROOT-ONE  ");
  dbd_.parent(dbd_.path({{root_, "R002"}, {child_, "C00001"}, {leaf_, "L1"}}), 1, root2,
              "ROOT-TWO  ");
  dbd_.parent(dbd_.path({{root_, "R001"}, {child_, "C00001"}, {leaf_, "L1"}}), 2, child,
              std::string(20, 'C'));
  struct Case {
    std::string path;
    int level;
    std::string parent;  // the I/O area answered
  } cases[] = {
      {dbd_.path({{root_, "R001"}, {child_, "C00001"}, {leaf_, "L1"}}), 1,
       DbdFixture::io_bytes(root1, "ROOT-ONE  ")},
      {dbd_.path({{root_, "R002"}, {child_, "C00001"}, {leaf_, "L1"}}), 1,
       DbdFixture::io_bytes(root2, "ROOT-TWO  ")},
      // Only levels 1 to j of the path choose the parent: a leaf key of its own changes nothing.
      {dbd_.path({{root_, "R001"}, {child_, "C00001"}, {leaf_, "L9"}}), 1,
       DbdFixture::io_bytes(root1, "ROOT-ONE  ")},
      {dbd_.path({{root_, "R001"}, {child_, "C00001"}, {leaf_, "L1"}}), 2,
       DbdFixture::io_bytes(child, std::string(20, 'C'))},
  };
  for (const Case& c : cases) {
    const unsigned char* answer = nullptr;
    EXPECT_EQ(request("DCXRDIRP", c.level, c.path, &answer), "0000");
    ASSERT_NE(answer, nullptr);
    // The answer carries no length of its own here, so just as many bytes are compared as the
    // expected I/O area has.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer), c.parent.size()), c.parent);
  }

  const unsigned char* none = nullptr;
  EXPECT_EQ(request("DCXRDIRP", 2, dbd_.path({{root_, "R009"}, {child_, "C00001"}}), &none),
            "0020")
      << "a path the fixture does not hold";
  EXPECT_EQ(none, nullptr);
}

TEST_F(LevelThreeTest, ReadNextAnswersTheScriptedPositionAndPositioningIsRecorded) {
  const std::string position = dbd_.path({{root_, "R001"}, {child_, "C00007"}});
  // The position comes from this setting alone: the request below passes level 0 and an empty
  // path.
  ims_setting_put("DBX42L3P", "POSITION", position.data(), position.size());
  const unsigned char* answer = nullptr;
  EXPECT_EQ(request("DCXREADN", 0, "", &answer), "0000");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer), position.size()), position);

  // Overlays item 0, the request, at offset 19, which is the return code that request() gives
  // back. The key has its trailing blank because the function name is eight characters wide.
  ims_script_bytes("DBX42L3P", "DCXRPOS ", 0, 19, "0010", 4);
  zk_record_clear();
  EXPECT_EQ(request("DCXRPOS ", 0, position, &answer), "0010");
  ASSERT_EQ(zk_record_calls(), 1u);
  // Item 1 is the level area, so the path starts after the two level digits.
  EXPECT_EQ(item(0, 1).substr(2, position.size()), position);
}

class ExitTest : public ExecKitTest {};

TEST_F(ExitTest, AnExitSeesThroughOffset28TheBytesPutThere) {
  LowBlocks low;
  // A big-endian halfword of 6 and the six bytes it counts. It does not count itself, and the log
  // must show all eight bytes.
  const std::string data = imstest::be16s(6) + "PAYLOD";
  unsigned char* database_data = low.make(data.size(), data);
  unsigned char* work = low.make(256, std::string(256, 'W'));
  struct Case {
    const char* how;
    bool mapping;
  } cases[] = {{"mapped", true}, {"native, no mapping in force", false}};
  // The exit's own call count runs on from case to case, 1 and then 2, since clearing the record
  // does not reset it.
  int32_t calls = 0;
  for (const Case& c : cases) {
    if (c.mapping) ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
    std::string x = imstest::xpcb("DCXEXIT1", "DBCUST", "ROOT", "ISRT");
    auto* field = reinterpret_cast<unsigned char*>(x.data());
    // The second case passes the same address with its top bit cleared; the exit must reach the
    // same bytes through either form.
    imstest::put_address(field + 28, c.mapping ? imstest::mapped(database_data)
                                               : imstest::mapped(database_data) & 0x7FFFFFFFu);
    imstest::put_address(field + 104, c.mapping ? imstest::mapped(work)
                                                : imstest::mapped(work) & 0x7FFFFFFFu);
    ims_script("DCXEXIT1", "", 0);
    // Queued anew for each case, as a scripted answer serves one call. The length is given because
    // the value begins with a zero byte, at which a plain C string would end.
    ims_script_bytes("DCXEXIT1", "", 0, 16, "\x00\x0C\x00\x07", 4);
    zk_record_clear();
    EXPECT_EQ(call("DCXEXIT1", {x.data()}), 0) << c.how;
    ++calls;
    const auto log = calls_of("DCXEXIT1");
    ASSERT_EQ(log.size(), 1u) << c.how << ": the exit's address lookups are not in the log";
    EXPECT_EQ(zk_record_calls(), 1u) << c.how;
    EXPECT_EQ(item(log[0], 1), std::string(reinterpret_cast<char*>(&calls), 4)) << c.how;
    EXPECT_EQ(item(log[0], 2), data) << c.how;
    EXPECT_EQ(item(log[0], 3), "") << c.how << ": no key";
    EXPECT_EQ(item(log[0], 6), std::string(256, 'W')) << c.how;
    EXPECT_EQ(x.substr(16, 4), std::string("\x00\x0C\x00\x07", 4)) << c.how;
  }
}

TEST_F(ExitTest, AnExitFollowsTheParentChainAndCountsAgainAfterACancel) {
  LowBlocks low;
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  // Two parent XSDBs, the first addressing the second at its offset 8.
  auto make_xsdb = [&](const char* segment, const std::string& key, const std::string& data) {
    // A 56-byte header, then the key and directly after it the data. The header has the segment
    // name at 20, the key length at 34 and the data length at 42. For ROOT both lengths are 4, so
    // the block is 64 bytes long.
    std::string b = "XSDBV1R1" + std::string(48, '\0') + key + data;
    b.replace(20, 8, imstest::padded(segment, 8));
    b.replace(34, 2, imstest::be16s(static_cast<uint16_t>(key.size())));
    b.replace(42, 2, imstest::be16s(static_cast<uint16_t>(data.size())));
    return low.make(b.size(), b);
  };
  unsigned char* second = make_xsdb("CHILD", "C00001", "child-data");
  unsigned char* first = make_xsdb("ROOT", "R001", "root");
  // Only the first block gets a link. The second keeps the zeros of its header at offset 8, which
  // end the chain.
  imstest::put_address(first + 8, imstest::mapped(second));
  std::string x = imstest::xpcb("DCXEXIT2", "DBCUST", "LEAF", "ISRT");
  imstest::put_address(reinterpret_cast<unsigned char*>(x.data()) + 88, imstest::mapped(first));
  EXPECT_EQ(call("DCXEXIT2", {x.data()}), 0);
  ASSERT_EQ(zk_record_calls(), 1u);
  // Items 0 to 8: the last two are the parents in chain order. A tenth would mean the walk ran
  // past the end of the chain.
  EXPECT_EQ(zk_record_items(0), 9u);
  EXPECT_EQ(item(0, 7).substr(20, 8), "ROOT    ");
  EXPECT_EQ(item(0, 7).substr(56), "R001root");
  EXPECT_EQ(item(0, 8).substr(56), "C00001child-data");

  // Brings the count to 2 before the cancel, so the 1 found afterwards can only be a fresh start.
  ASSERT_EQ(call("DCXEXIT2", {x.data()}), 0);
  cobcancel("DCXEXIT2");
  zk_record_clear();
  ASSERT_EQ(call("DCXEXIT2", {x.data()}), 0);
  const int32_t one = 1;
  EXPECT_EQ(item(0, 1), std::string(reinterpret_cast<const char*>(&one), 4))
      << "the count lives in working storage";
}

TEST_F(ExecKitTest, CommsErrorTextStaysWithinTheCapacityGiven) {
  // Longer than the capacity of 81, so it must be cut there with no closing zero. The nine
  // characters of "LINK DOWN" are followed by 72 zeros instead.
  const std::string long_text(100, 'E');
  struct Case {
    const char* entry;
    std::string text;
    uint32_t length;  // answered
  } cases[] = {
      {"ts_commserr", long_text, 81},
      {"TS_COMMSERR", long_text, 81},
      {"ts_commserr", "LINK DOWN", 9},
  };
  // The entries are known once FHRELAY has been entered; it sets the status of either layout.
  LowBlocks low;
  unsigned char op[2] = {0xFA, 0xDC};
  // The key is the operation code's two bytes in hex digits. The script serves one call, so the
  // short layout, which runs first, gets '9' and 0x41, and the long one gets the unscripted "00".
  ims_script_bytes("FHRELAY", "FADC", 1, 0, "9\x41", 2);
  for (bool long_layout : {false, true}) {
    const imstest::FileBlock f = imstest::file_block(low, long_layout, "REMOTE.DAT", 80);
    zk_record_clear();
    ASSERT_EQ(call("FHRELAY", {op, f.block}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.block), 2), long_layout ? "00" : "9\x41");
    EXPECT_EQ(item(0, 1).size(), long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT);
  }
  for (const Case& c : cases) {
    ims_setting_put("FHRELAY", "COMMSERR", c.text.data(), c.text.size());
    // The 16 bytes past the capacity are guards, which must still hold '#' after the call.
    unsigned char area[81 + 16];
    std::memset(area, '#', sizeof area);
    uint32_t length = 0;
    EXPECT_EQ(call(c.entry, {area, by_value(81), &length}), 0) << c.entry;
    EXPECT_EQ(length, c.length) << c.entry;
    const std::string written(reinterpret_cast<char*>(area), 81);
    EXPECT_EQ(written, c.text.substr(0, c.length) + std::string(81 - c.length, '\0')) << c.entry;
    for (size_t i = 81; i < sizeof area; ++i) EXPECT_EQ(area[i], '#') << c.entry << " byte " << i;
  }
  // 65536 has only zeros in its low 16 bits, so a return value cut to a halfword would show as 0.
  // The script answers the first call, and the lower-case entry then gives its unscripted 0.
  ims_script("TS_STATUS", "", 65536);
  EXPECT_EQ(cobcall("TS_STATUS", 0, nullptr), 65536);
  EXPECT_EQ(cobcall("ts_status", 0, nullptr), 0);
}

TEST_F(ExecKitTest, CountFormCallLogsTheSignificantItemsAndSchedulingAnswersAUib) {
  LowBlocks low;
  // A big-endian fullword that counts the arguments after itself: function, PSB, cell and option.
  unsigned char count[4] = {0, 0, 0, 4};
  char function[] = "PCB ";
  char psb[] = "PSBCUST ";
  char option[] = "NOIOPCB ";
  unsigned char cell[4] = {};
  ASSERT_EQ(call("CBLTDLI", {count, function, psb, cell, option}), 0);
  const auto* own = static_cast<const unsigned char*>(ow_addr32_get(cell));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own[4] | own[5], 0) << "both responses zero";
  unsigned char* scheduled = imstest::uib(low, 0x08, 0x01);
  unsigned char answer[4];
  ow_addr32_put(answer, scheduled);
  // Items are numbered from the count as 0, so 3 is the cell. The bytes written are the block's
  // address in its four-byte form, not its contents.
  ims_script_bytes("CBLTDLI", "PCB ", 3, 0, answer, 4);
  ASSERT_EQ(call("CBLTDLI", {count, function, psb, cell, option}), 0);
  EXPECT_EQ(ow_addr32_get(cell), scheduled);

  // A GU of count 3 passed with two SSA slots more: those are not significant.
  zk_record_clear();
  // Three covers the function, the PCB and the I/O area. The two SSAs are items 4 and 5, and the
  // log must show them empty although real storage is passed.
  count[3] = 3;
  char gu[] = "GU  ";
  // Name in 0-7, level in 8-9, status in 10-11: the scripted "GE" replaces the two blanks at 10.
  unsigned char* pcb = low.make(550, "DBCUST  00  ");
  unsigned char* io = low.make(60000);
  char ssa[2][4000];
  std::memset(ssa, 'S', sizeof ssa);
  ims_script("CBLTDLI", "GU  ", 0);
  ims_script_bytes("CBLTDLI", "GU  ", 2, 10, "GE", 2);
  ims_script_bytes("CBLTDLI", "GU  ", 3, 0, "SEGDATA", 7);
  ASSERT_EQ(call("CBLTDLI", {count, gu, pcb, io, ssa[0], ssa[1]}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pcb) + 10, 2), "GE");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(io), 7), "SEGDATA");
  ASSERT_EQ(zk_record_calls(), 1u);
  EXPECT_EQ(item(0, 2).size(), 550u);
  EXPECT_EQ(item(0, 4), "");
  EXPECT_EQ(item(0, 5), "");
}

TEST_F(ExecKitTest, DelaySetsItsFlagOnTheScriptedCallAndFileRemovalMakesRoomForANewFile) {
  const uint32_t calls = 3;
  ims_setting_put("DBX42DLY", "CALLS", &calls, 4);
  unsigned char delay[16] = {};
  for (uint32_t n = 1; n <= calls; ++n) {
    // Set back before each call, so a 'Y' seen afterwards comes from that very call, the third.
    delay[12] = 'N';
    ASSERT_EQ(call("DBX42DLY", {delay}), 0);
    EXPECT_EQ(delay[12], n == calls ? 'Y' : 'N') << "call " << n;
  }

  const std::string file = work_ + "/DCXLOG.DAT";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f && std::fclose(f) == 0);
  uint16_t function = 5;
  // A field of 32 leaves 21 characters for work_ in front of the 11 of "/DCXLOG.DAT".
  std::string name = imstest::padded(file, 32);
  char status[2] = {};
  ASSERT_EQ(call("DBX42DF", {&function, name.data(), status}), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::string(status, 2), "00");
}

TEST_F(ExecKitTest, AssemblerInterfaceAnswersItsCheckAndEachExitAsScripted) {
  // Byte 1 starts non-zero, so the 0 found after the call must have been written by it.
  unsigned char block[12] = {0xC1, 0x11, 4};
  EXPECT_EQ(call("IMS2ASM", {block}), 4);
  EXPECT_EQ(block[1], 0) << "no answer flag";

  // Scripts are keyed by the exit's name: ASMEXIT1 gets a status in byte 3 of the block and codes
  // at 16 of the XPCB, while ASMEXIT2 shows the unscripted zeros.
  ims_script("IMS2ASM", "ASMEXIT1", 0);
  ims_script_bytes("IMS2ASM", "ASMEXIT1", 0, 3, "\x1C", 1);
  ims_script_bytes("IMS2ASM", "ASMEXIT1", 2, 16, "\x00\x04\x00\x09", 4);
  struct Case {
    const char* exit;
    unsigned char status;
    std::string codes;  // XPCB 16-19 afterwards
  } cases[] = {{"ASMEXIT1", 0x1C, std::string("\x00\x04\x00\x09", 4)},
               {"ASMEXIT2", 0, std::string(4, '\0')}};
  for (const Case& c : cases) {
    block[0] = 0x04;
    // Preset to a value neither case expects, so that the zero status of ASMEXIT2 is seen to be
    // written.
    block[3] = 0xFF;
    std::string name = imstest::padded(c.exit, 8);
    std::string x = imstest::xpcb(c.exit, "DBCUST", "ROOT", "ISRT");
    EXPECT_EQ(call("IMS2ASM", {block, name.data(), x.data()}), 0) << c.exit;
    EXPECT_EQ(block[3], c.status) << c.exit;
    EXPECT_EQ(x.substr(16, 4), c.codes) << c.exit;
  }
}

// The ACBTABLE words, driven as the ACBTABLE stand-in hands them on.
TEST_F(ExecKitTest, GdcxFillsTheDbdsTablesKeepsTheExitTablesOwnFieldsAndCounts) {
  DbdFixture dbd{"DBCUST", {4, 6}, "DB-DATA"};
  const uint16_t root = dbd.add({"ROOT", 4, 1, 0, 10, 0x0300});
  dbd.add({"CHILD", 6, 2, root, 20, 0x0400});
  dbd.add_exit({root, 0x0100, 2});
  dbd.install();
  imstest::install_exit_names({"DCXEXIT1", "DCXEXIT2"});
  std::string request = imstest::padded("GDCX", 176, '\0');
  request.replace(113, 8, dbd.dbd());
  // Each area has 8 guard bytes behind it, and the 0xEE fill shows which bytes were written. The
  // exit area is a 4-byte head and 14-byte entries: 3588 is 4 + 256 * 14.
  std::vector<unsigned char> seg(6288 + 8, 0xEE), sx(13772 + 8, 0xEE), exits(3588 + 8, 0xEE);
  exits[0] = 0;
  exits[1] = 1;
  const unsigned char kept[6] = {1, 2, 3, 4, 0, 12};  // a work-area address and a state
  // Each entry is an eight-byte name and six bytes of the caller's. The second entry starts at 4 +
  // 14 = 18, so its own fields are bytes 26 to 31.
  std::memcpy(exits.data() + 4 + 14 + 8, kept, 6);
  unsigned char* items[] = {reinterpret_cast<unsigned char*>(request.data()), seg.data(),
                            sx.data(), exits.data()};
  for (int k = 0; k < 4; ++k) {
    uint32_t width = 0;
    ASSERT_TRUE(acbtable_exec_width("GDCX", k, &width));
  }
  // The second pass fills areas that are already filled: the tables must come out the same, the
  // caller's fields must survive again, and the request count must reach 2.
  for (int n = 0; n < 2; ++n) {
    int32_t result = -1;
    ASSERT_TRUE(acbtable_exec_act("GDCX", items, 4, &result));
    EXPECT_EQ(result, 0);
  }
  const std::string table = dbd.segment_table();
  EXPECT_EQ(std::string(seg.begin(), seg.begin() + table.size()), table);
  EXPECT_EQ(seg[table.size()], 0) << "the rest of the area cleared";
  EXPECT_EQ(seg[6288], 0xEE) << "nothing past the area";
  const std::string exit_table = dbd.segment_exit_table();
  EXPECT_EQ(std::string(sx.begin(), sx.begin() + exit_table.size()), exit_table);
  EXPECT_EQ(sx[13772], 0xEE);
  EXPECT_EQ(exits[1], 1) << "the caller's first field";
  uint16_t count;
  std::memcpy(&count, exits.data() + 2, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(exits.begin() + 4 + 14, exits.begin() + 4 + 22), "DCXEXIT2");
  EXPECT_EQ(std::memcmp(exits.data() + 4 + 22, kept, 6), 0) << "the caller's fields of an entry";
  uint32_t requests = 0;
  ims_setting_get("ACBTABLE", imsexec::dbd_key("GDCX COUNT", dbd.dbd().data()).c_str(), &requests,
                  4);
  EXPECT_EQ(requests, 2u);

  int32_t result;
  // False means the word was not taken, so result has no value to read here.
  EXPECT_FALSE(acbtable_exec_act("PCB3", items, 4, &result)) << "a word of another side";
}

}  // namespace
