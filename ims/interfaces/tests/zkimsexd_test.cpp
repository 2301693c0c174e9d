// ZKIMSEXD called by name as a translated EXEC DLI statement calls it, with its block, DIB and
// areas in low storage, against the IMS stand-ins: PSB scheduling and termination, storage
// requests and their release, the DL/I command's forms, PCB numbers and DIB fill, retrieval and
// segment moves, path building, the abend windows and the bounds of the module's I/O area.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "cobcall.h"
#include "coblib.h"
#include "imsexecfix.h"
#include "imsfixture.h"
#include "imspsb.h"

namespace {

using imstest::LowBlocks;
using imstest::padded;
using imstest::Psb;

std::string str(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Gives an address in the four-byte form in which blocks and parameters store it, for comparison
// with log items or for scripted answers. The address has to fit in 32 bits.
std::string cell_of(const void* p) {
  unsigned char c[4] = {};
  ow_addr32_put(c, p);
  return str(c, 4);
}

class ExdTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSCIC", "ZKIMSWND"}; }

  void SetUp() override {
    // Both variables are removed before the base set-up, because the module takes them in on its
    // first call and keeps them.
    unsetenv("ZKIMS_PCBCALL");
    unsetenv("KS_IMS_DOSVS_PCB");
    ImsTest::SetUp();
    dib_ = low_.make(34, imstest::dib());
  }
  void TearDown() override {
    // Cancelling makes the next test's first call read the settings again. Otherwise the DOSVS
    // flag, the region mode or a path left in the I/O area could carry over.
    cobcancel("ZKIMSEXD");
    unsetenv("ZKIMS_PCBCALL");
    unsetenv("KS_IMS_DOSVS_PCB");
    ImsTest::TearDown();
  }

  // A fresh first call of the module, which reads its settings again: with the environment
  // variable name set to value (null: unset).
  static void restart(const char* name, const char* value) {
    cobcancel("ZKIMSEXD");
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // The region mode GETSTATE answers on the first call.
  static void region_mode(const char* mode) {
    // Must be scripted before the module's first call after a restart, since the region is asked
    // for once. The mode lies at offset 37 of the answer.
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 37, mode, 4);
  }
  // The PSB block that ACBTABLE answers to the next "PCBA" request.
  static void pcba(const Psb& psb) {
    // The script covers one request, so a test calls this again before each command that needs a
    // PCB.
    ims_script("ACBTABLE", "PCBA", 0);
    const std::string c = cell_of(psb.block());
    ims_script_bytes("ACBTABLE", "PCBA", 1, 0, c.data(), 4);
  }

  // Tests also change the finished block in place: the command code lies at offset 6, the low byte
  // of the PCB number at 11 and the storage address at 16.
  unsigned char* block(uint16_t version, uint32_t count, const char* code, uint16_t pcb,
                       uint16_t length, const std::string& name = "") {
    return low_.make(40, imstest::exec_dli_block(version, count, code, pcb, length, name));
  }
  // The module receives the block, the test's DIB and then the areas in the order given. The
  // number of items is passed too, so a command may be called with no area at all.
  int32_t exd(unsigned char* b, std::initializer_list<void*> areas = {}) {
    std::vector<void*> items{b, dib_};
    items.insert(items.end(), areas.begin(), areas.end());
    return imstest::call_counted("ZKIMSEXD", static_cast<int32_t>(items.size()), items.data());
  }
  std::string status() const { return str(dib_ + 2, 2); }

  // The last call of program in the log.
  static size_t last(const char* program) {
    // Returns 0 after a failed check, and position 0 may belong to another program's call. Further
    // failures after this message then mean little.
    const auto calls = calls_of(program);
    EXPECT_FALSE(calls.empty()) << program;
    return calls.empty() ? 0 : calls.back();
  }
  static std::vector<std::string> control_words() {
    std::vector<std::string> words;
    for (size_t c : calls_of("COBOLDLI")) words.push_back(item(c, 1));
    return words;
  }

  LowBlocks low_;
  unsigned char* dib_ = nullptr;
};

// A PSB of three PCBs in a region of the type given: an I/O PCB and two database PCBs.
struct Region {
  explicit Region(const char* type)
      : psb("PROGA   ", "PSBA    ", type,
            {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}, {"DBPCB2  ", 'D', true}}) {}
  Psb psb;
};

TEST_F(ExdTest, SchedulingAndTerminationAnswerFromTheUibResponses) {
  // A pair 08/01, 08/03 or 08/05 gives TA, TC or TE for scheduling, 08/07 gives TG for
  // termination, and the other non-zero pairs tried give TJ. TM and KDXA regions are refused
  // without a call; the exact setting "Y" opens scheduling in TM, but not TERM.
  struct Case {
    const char* what;
    const char* mode;     // region mode from GETSTATE
    const char* pcbcall;  // ZKIMS_PCBCALL, null: unset
    const char* code;
    unsigned char f, d;   // UIB responses
    const char* status;
    bool called;  // CBLTDLI called
  } cases[] = {
      {"scheduled", "MPP ", nullptr, "PCB ", 0, 0, "  ", true},
      {"08/01", "MPP ", nullptr, "PCB ", 8, 1, "TA", true},
      {"08/03", "MPP ", nullptr, "PCB ", 8, 3, "TC", true},
      {"08/05", "MPP ", nullptr, "PCBS", 8, 5, "TE", true},
      {"other pair", "MPP ", nullptr, "PCB ", 8, 2, "TJ", true},
      {"other pair", "MPP ", nullptr, "PCB ", 0, 1, "TJ", true},
      {"terminated", "MPP ", nullptr, "TERM", 0, 0, "  ", true},
      {"TERM 08/07", "MPP ", nullptr, "TERM", 8, 7, "TG", true},
      {"TERM other", "MPP ", nullptr, "TERM", 8, 1, "TJ", true},
      {"TM region", "TM  ", nullptr, "PCB ", 0, 0, "TC", false},
      {"KDXA region", "KDXA", nullptr, "PCBS", 0, 0, "TC", false},
      {"TM region, YES is not Y", "TM  ", "YES", "PCB ", 0, 0, "TC", false},
      {"TM region, Y allows", "TM  ", "Y", "PCB ", 8, 1, "TA", true},
      {"TM region TERM", "TM  ", nullptr, "TERM", 0, 0, "TJ", false},
      {"TM region TERM, Y", "TM  ", "Y", "TERM", 0, 0, "TJ", false},
  };
  for (const Case& c : cases) {
    // The restart comes first in each case, because both the variable and the region mode are
    // taken in on the first call.
    restart("ZKIMS_PCBCALL", c.pcbcall);
    region_mode(c.mode);
    unsigned char* u = imstest::uib(low_, c.f, c.d);
    const std::string answer = cell_of(u);
    // Scheduling finds the UIB through the fourth parameter of CBLTDLI, termination through the
    // GUIB request. Both are scripted with the same UIB, so a case works for either code.
    ims_script_bytes("CBLTDLI", "PCB ", 3, 0, answer.data(), 4);
    ims_script_bytes("ZKIMSCIC", "GUIB", 1, 0, answer.data(), 4);
    unsigned char* b = block(1, 4, c.code, 0, 0, "PSBCUST");
    std::memset(dib_, '#', 34);
    zk_record_clear();
    exd(b);
    EXPECT_EQ(status(), c.status) << c.what << " " << c.code;
    EXPECT_EQ(calls_of("CBLTDLI").size(), c.called ? 1u : 0u) << c.what;
    // Cleared before the continue below, so that a refused case leaves no unused answer for the
    // next one.
    ims_script_clear();
    if (!c.called) continue;
    const size_t dli = last("CBLTDLI");
    if (std::string(c.code) == "TERM") {
      // The first parameter is the count as a big-endian word: 1 for TERM, which passes its
      // function alone, and 4 for scheduling.
      EXPECT_EQ(item(dli, 0), std::string("\0\0\0\1", 4)) << c.what;
      EXPECT_EQ(item(dli, 1), "TERM");
      EXPECT_EQ(item(last("ZKIMSCIC"), 0).substr(0, 4), "GUIB");
      continue;
    }
    EXPECT_EQ(item(last("ZKIMSCIC"), 0), padded("ADRE", 33)) << c.what;
    EXPECT_LT(calls_of("ZKIMSCIC")[0], dli) << "ADRE goes first";
    EXPECT_EQ(item(dli, 0), std::string("\0\0\0\4", 4));
    EXPECT_EQ(item(dli, 1), "PCB ") << "PCBS too sends PCB ";
    EXPECT_EQ(item(dli, 2), "PSBCUST ");
    // Both codes send the function "PCB ", so this parameter is what carries the difference
    // between PCB and PCBS.
    EXPECT_EQ(item(dli, 4), std::string(c.code) == "PCBS" ? "IOPCB   " : "NOIOPCB ") << c.what;
  }

  // No UIB answered: the scheduling or termination did not succeed.
  for (const char* code : {"PCB ", "TERM"}) {
    restart("ZKIMS_PCBCALL", nullptr);
    region_mode("MPP ");
    // A UIB address of zero must lead to TJ and not be followed. For TERM no GUIB answer is
    // scripted at all.
    ims_script_bytes("CBLTDLI", "PCB ", 3, 0, "\0\0\0\0", 4);
    exd(block(1, 4, code, 0, 0, "PSBCUST"));
    EXPECT_EQ(status(), "TJ") << code;
    ims_script_clear();
  }
}

TEST_F(ExdTest, FirstCallReadsTheLiteralsAndTheRegionOnceAndClearsOffset32Always) {
  unsigned char* b = block(1, 1, "QRYP", 0, 0);
  // Both bytes are set to non-zero so that the OR below proves each was cleared. Byte 32 is set
  // once more later, to show that later calls clear it too.
  b[32] = 'X';
  b[33] = 'Y';
  exd(b);
  exd(b);
  EXPECT_EQ(b[32] | b[33], 0);
  // Two calls were made, so a single GETSTATE shows that the region is read on the first one and
  // remembered.
  EXPECT_EQ(calls_of("DBX42SYS").size(), 1u);
  const size_t sys = last("DBX42SYS");
  EXPECT_EQ(item(sys, 0), "GETSTATE");
  EXPECT_EQ(item(sys, 1).size(), 63u);
  EXPECT_EQ(item(sys, 1).substr(0, 2), std::string("\0\x3F", 2));
  b[32] = 'X';
  zk_record_clear();
  EXPECT_EQ(exd(b), 0);
  EXPECT_EQ(zk_record_calls(), 0u) << "query calls nothing";
  EXPECT_EQ(b[32], 0);
}

TEST_F(ExdTest, QueryResetsTheDibByVersion) {
  for (uint16_t v : {1, 2, 4}) {
    std::memset(dib_, '#', 34);
    exd(block(v, 1, v == 4 ? "RTRV" : "QRYP", 0, 0));
    // Version 1 keeps the level at offset 12 of the DIB, versions 2 and 4 at 14. The reset writes
    // "00" there and two zero bytes after it.
    const size_t level = v == 1 ? 12 : 14;
    EXPECT_EQ(str(dib_ + 2, 10), std::string(10, ' ')) << v;
    EXPECT_EQ(str(dib_ + level, 4), std::string("00\0\0", 4)) << v;
    // The byte after the reset fields keeps its '#', so the query does not clear the rest of the
    // DIB.
    EXPECT_EQ(dib_[level + 4], '#') << v;
  }
}

TEST_F(ExdTest, WrongVersionIsTnAndStillObtainsOrReleasesStorage) {
  // The two values just outside the range 1 to 4.
  for (uint16_t v : {0, 5}) {
    zk_record_clear();
    unsigned char* b = block(v, 1, "GHU ", 1, 0);
    exd(b);
    EXPECT_EQ(status(), "TN") << v;
    EXPECT_TRUE(calls_of("CBLTDLI").empty()) << v;
    EXPECT_TRUE(calls_of("ZKIMSCB_FREE").empty()) << "no storage to release";

    std::memset(dib_, ' ', 34);
    // The version is refused with TN, yet the storage is still obtained and its address stored in
    // the block.
    unsigned char* g = block(v, 1, "GME4", 0, 64);
    exd(g);
    EXPECT_EQ(status(), "TN");
    auto* storage = static_cast<unsigned char*>(ow_addr32_get(g + 16));
    ASSERT_NE(storage, nullptr) << v;
    EXPECT_TRUE(ow_low_owns(storage, 64));
    // Moves the storage address into the block of the GHU command. That command is refused as
    // well, but it must still release the storage and zero the address.
    std::memcpy(b + 16, g + 16, 4);
    exd(b);
    ASSERT_EQ(calls_of("ZKIMSCB_FREE").size(), 1u) << v;
    EXPECT_EQ(item(last("ZKIMSCB_FREE"), 0), cell_of(storage));
    EXPECT_EQ(str(b + 16, 4), std::string(4, '\0'));
  }
}

TEST_F(ExdTest, StorageRequestsGiveEachFormAndReleaseIt) {
  exd(block(1, 1, "QRYP", 0, 0));  // the first call's settings out of the way
  struct Case {
    const char* get;
    const char* free;
    bool mapped;
  } cases[] = {{"GME4", "FME4", false}, {"GMEC", "FMEC", false}, {"GME4", "FME4", true},
               {"GMEC", "FMEC", true}};
  for (const Case& c : cases) {
    ims_script_clear();
    if (c.mapped) {
      ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
      // ZKPM 5 answers that the command block lies in mapped storage.
      ims_script_bytes("DBX42SYS", "ZKPM    ", 1, 6, "\x01\0\0\0", 4);
    }
    zk_record_clear();
    unsigned char* b = block(2, 1, c.get, 0, 300);
    // Puts something other than zero in the address field, so the address read back below must
    // have been written by this request.
    b[16] = 0xEE;
    exd(b);
    const size_t alloc = last("ZKIMSCB_ALLOC");
    // 300 is X'012C', so the native size word reads 2C 01 00 00. The mapping request further down
    // carries the same length in big-endian order as 00 00 01 2C.
    EXPECT_EQ(item(alloc, 1), std::string("\x2C\x01\0\0", 4)) << "size, native";
    EXPECT_EQ(item(alloc, 2), std::string("\xC4\x04", 2)) << "block id X'4C4' by value";
    const auto zkpm = calls_of("DBX42SYS");
    unsigned char* storage = nullptr;
    if (c.mapped) {
      // Request 5 asks whether the block lies in mapped storage, and since the answer is yes,
      // request 1 maps the new storage. Without the MAPPING setting, one query is all that is
      // sent.
      ASSERT_EQ(zkpm.size(), 2u) << c.get;
      EXPECT_EQ(item(zkpm[0], 1)[0], 5);
      EXPECT_EQ(item(zkpm[0], 1).substr(2, 4), cell_of(b)) << "the block's own address";
      EXPECT_EQ(item(zkpm[1], 1)[0], 1);
      EXPECT_EQ(item(zkpm[1], 1).substr(10, 4), std::string("\0\0\x01\x2C", 4));
      uint32_t mapped;
      std::memcpy(&mapped, b + 16, 4);
      EXPECT_NE(mapped & 0x80000000u, 0u) << c.get << ": the mapped address";
      mapped &= 0x7FFFFFFFu;
      std::memcpy(&storage, &mapped, 4);
    } else if (std::string(c.get) == "GMEC") {
      void* p = nullptr;
      ASSERT_EQ(_PTRFN1(b + 16, &p), 0);
      storage = static_cast<unsigned char*>(p);
      EXPECT_EQ(imsexec::be32(b + 16), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)))
          << "the pointer form, big-endian";
    } else {
      storage = static_cast<unsigned char*>(ow_addr32_get(b + 16));
      EXPECT_EQ(zkpm.size(), 1u) << "no mapping asked for outside mapped storage";
    }
    ASSERT_NE(storage, nullptr) << c.get;
    ASSERT_TRUE(ow_low_owns(storage, 300)) << c.get;
    EXPECT_EQ(str(storage, 300), std::string(300, '\0')) << "zero-filled";

    // Mapped storage goes back through the release after a DL/I command, which keeps the mode
    // of the last request (FME4 and FMEC set their own).
    const std::string given = str(b + 16, 4);
    zk_record_clear();
    std::memcpy(b + 6, c.mapped ? "ROLB" : c.free, 4);
    exd(b);
    ASSERT_EQ(calls_of("ZKIMSCB_FREE").size(), 1u) << c.free;
    EXPECT_EQ(item(last("ZKIMSCB_FREE"), 0), cell_of(storage)) << c.free << ": native";
    EXPECT_EQ(calls_of("DBX42SYS").size(), c.mapped ? 2u : 0u) << "ZKPM 4 and 2 in mapped mode";
    if (c.mapped) {
      // Request 4 carries the mapped address and has to come before the release, which needs the
      // native one. Request 2 then unmaps.
      EXPECT_EQ(item(calls_of("DBX42SYS")[0], 1)[0], 4);
      EXPECT_EQ(item(calls_of("DBX42SYS")[0], 1).substr(6, 4), given) << "mapped";
      EXPECT_EQ(item(calls_of("DBX42SYS")[1], 1)[0], 2);
    } else {
      EXPECT_EQ(zk_record_calls(), 1u);
    }
    EXPECT_EQ(str(b + 16, 4), std::string(4, '\0'));

    zk_record_clear();
    // The address is zero by now, so a second release must not free the same storage twice.
    std::memcpy(b + 6, c.free, 4);
    exd(b);
    EXPECT_EQ(zk_record_calls(), 0u) << c.free << " on address 0 calls nothing";
  }
}

TEST_F(ExdTest, ABlockAbove4GbIsNotInMappedStorage) {
  // Taken from the heap and not from low_, because the test needs an address that does not fit in
  // 32 bits. The ASSERT below checks this before anything relies on it.
  std::vector<unsigned char> high(40);
  const std::string fields = imstest::exec_dli_block(2, 1, "GME4", 0, 32);
  std::memcpy(high.data(), fields.data(), 40);
  unsigned char probe[4];
  ASSERT_FALSE(ow_addr32_put(probe, high.data())) << "the test's heap lies above 4 GB";
  exd(block(1, 1, "QRYP", 0, 0));
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  // Scripted to say "mapped" if asked, so a native address in the result also shows that the
  // question was not put.
  ims_script_bytes("DBX42SYS", "ZKPM    ", 1, 6, "\x01\0\0\0", 4);
  zk_record_clear();
  exd(high.data());
  EXPECT_TRUE(calls_of("DBX42SYS").empty()) << "no query with an address that does not fit";
  auto* storage = static_cast<unsigned char*>(ow_addr32_get(high.data() + 16));
  ASSERT_NE(storage, nullptr) << "the native address";
  EXPECT_TRUE(ow_low_owns(storage, 32));
  std::memcpy(high.data() + 6, "FME4", 4);
  exd(high.data());
  EXPECT_EQ(item(last("ZKIMSCB_FREE"), 0), cell_of(storage));
}

TEST_F(ExdTest, ADliCommandReleasesTheBlocksStorageAndARefusedRequestStopsTheRun) {
  Region r("MPP ");
  unsigned char* b = block(2, 4, "GME4", 0, 16);
  exd(b);
  ASSERT_NE(ow_addr32_get(b + 16), nullptr);
  const std::string storage = str(b + 16, 4);
  // The same block goes from a storage request to a DL/I command on PCB 2 and still holds the
  // storage address at offset 16, which the command releases afterwards.
  std::memcpy(b + 6, "GHU ", 4);
  b[11] = 2;
  pcba(r.psb);
  zk_record_clear();
  exd(b);
  ASSERT_EQ(calls_of("ZKIMSCB_FREE").size(), 1u);
  // The storage may hold data for the call, so it must not be released before CBLTDLI has
  // returned.
  EXPECT_GT(last("ZKIMSCB_FREE"), last("CBLTDLI"));
  EXPECT_EQ(item(last("ZKIMSCB_FREE"), 0), storage);
  EXPECT_EQ(str(b + 16, 4), std::string(4, '\0'));

  ims_script("ZKIMSCB_ALLOC", "", 4);
  zk_record_clear();
  unsigned char* g = block(2, 1, "GMEC", 0, 16);
  exd(g);
  ASSERT_EQ(calls_of("ZKIMSWND").size(), 1u);
  EXPECT_EQ(item(last("ZKIMSWND"), 0), "EXD002");
  ASSERT_EQ(calls_of("DBX42STO").size(), 1u);
  EXPECT_GT(last("DBX42STO"), last("ZKIMSWND"));
  EXPECT_EQ(str(g + 16, 4), std::string(4, '\0'));
}

TEST_F(ExdTest, DosvsAdjustsThePcbNumberInABmpRegionExceptForServiceCalls) {
  // In a BMP region with the variable set, PCB numbers go up by one: 1 becomes entry 2, and 2
  // becomes entry 3. Both "N" and "Y" switch this on. The service calls go to entry 1 whatever
  // number they give, as DEQ does with 3.
  struct Case {
    const char* dosvs;  // null: unset
    const char* region;
    const char* code;
    uint16_t pcb;
    size_t entry;  // the PCB CBLTDLI receives
  } cases[] = {
      {"N", "BMP ", "GHU ", 1, 2},  {"N", "BMP ", "IDBQ", 1, 1}, {"N", "BMP ", "ISGA", 2, 1},
      {"N", "BMP ", "LOG ", 2, 1},  {nullptr, "BMP ", "GHU ", 1, 1}, {"Y", "MPP ", "GHU ", 1, 1},
      {"Y", "BMP ", "GN  ", 2, 3},  {"N", "BMP ", "STAT", 0, 1}, {"N", "BMP ", "DEQ ", 3, 1},
  };
  for (const Case& c : cases) {
    restart("KS_IMS_DOSVS_PCB", c.dosvs);
    Region r(c.region);
    pcba(r.psb);
    zk_record_clear();
    exd(block(2, 3, c.code, c.pcb, 0));
    const size_t dli = last("CBLTDLI");
    EXPECT_EQ(item(dli, 2).substr(0, 8), str(r.psb.pcb(c.entry), 8)) << c.code << " " << c.region;
  }

  // IDBQ and ISGA: count 3, "INIT" with its query text; DEQ: count 3 and the class.
  struct Init {
    // The INIT texts start with a two-byte big-endian length that counts itself and the two zero
    // bytes after it: 4 + 7 for DBQUERY is 11 (X'0B'), 4 + 13 for STATUS GROUPA is 17 (X'11').
    const char* code;
    std::string function, io;
  } inits[] = {{"IDBQ", "INIT", std::string("\0\x0B\0\0DBQUERY", 11)},
               {"ISGA", "INIT", std::string("\0\x11\0\0STATUS GROUPA", 17)},
               {"DEQ ", "DEQ ", "B"}};
  for (const Init& i : inits) {
    Region r("MPP ");
    pcba(r.psb);
    zk_record_clear();
    // The block claims 7 parameters, yet 3 must be sent, so these codes set their own count. Byte
    // 36 is the class, which reaches the I/O area for DEQ.
    unsigned char* b = block(2, 7, i.code, 2, 0);
    b[36] = 'B';
    exd(b);
    const size_t dli = last("CBLTDLI");
    EXPECT_EQ(item(dli, 0), std::string("\0\0\0\3", 4)) << i.code;
    EXPECT_EQ(item(dli, 1), i.function);
    // The zero byte expected after the text shows that nothing from an earlier command is left
    // behind it in the I/O area.
    EXPECT_EQ(item(dli, 3).substr(0, i.io.size() + 1), i.io + '\0') << i.code;
  }
}

TEST_F(ExdTest, ServiceAndCheckpointFormsPassTheirItems) {
  Region r("MPP ");
  std::string area1(300, 'a');
  // Large enough for the 15 SSA slots used at the end of the test. Slot 2 starts at 4000, and 15 x
  // 4000 = 60000.
  std::string area2(60000, '\0');
  // Seven big-endian length words, 10 to 16, one every four bytes. The first is then overwritten
  // with the token for SETS, so CHKP sees "TOKN" as its first length.
  for (int k = 0; k < 7; ++k) area2[4 * k + 3] = static_cast<char>(10 + k);
  area2.replace(0, 4, "TOKN");
  std::vector<std::string> saves;
  for (int k = 3; k <= 8; ++k) saves.push_back(std::string(64, static_cast<char>('0' + k)));

  // STAT: PCB 0 becomes 1, the statistics function from the block.
  pcba(r.psb);
  zk_record_clear();
  unsigned char* stat = block(2, 4, "STAT", 0, 0);
  stat[34] = 'N';
  // This byte comes out as the fifth character of the statistics function, giving "DBASX".
  stat[35] = 'X';
  exd(stat, {area1.data(), area2.data()});
  size_t dli = last("CBLTDLI");
  EXPECT_EQ(item(dli, 2).substr(0, 8), "IOPCB   ");
  EXPECT_EQ(item(dli, 3).substr(0, 64), area1.substr(0, 64)) << "area 1 third";
  EXPECT_EQ(item(dli, 4).substr(0, 10), std::string("DBASX    \0", 10));

  // SETS with a count above 3: the token from area 2.
  pcba(r.psb);
  zk_record_clear();
  exd(block(2, 4, "SETS", 3, 0), {area1.data(), area2.data()});
  dli = last("CBLTDLI");
  EXPECT_EQ(item(dli, 2).substr(0, 8), "IOPCB   ");
  EXPECT_EQ(item(dli, 4).substr(0, 5), std::string("TOKN\0", 5));

  // CHKP with a count above 3: id, length 32760, then the seven lengths and areas.
  pcba(r.psb);
  zk_record_clear();
  unsigned char* chkp = block(2, 18, "CHKP", 1, 0, "CHKPID01");
  exd(chkp, {area1.data(), area2.data(), saves[0].data(), saves[1].data(), saves[2].data(),
             saves[3].data(), saves[4].data(), saves[5].data()});
  dli = last("CBLTDLI");
  // 19 parameters: the count, function, PCB, I/O length and id make five, and seven pairs of
  // length and area add 14.
  EXPECT_EQ(zk_record_seen(dli), 19);
  EXPECT_EQ(item(dli, 3).substr(0, 4), std::string("\0\0\x7F\xF8", 4));
  EXPECT_EQ(item(dli, 4).substr(0, 9), std::string("CHKPID01\0", 9));
  for (int k = 1; k <= 7; ++k) {
    // Pair k takes items 3 + 2k and 4 + 2k, so pair 1 is items 5 and 6 and pair 7 is 17 and 18.
    // Its length is word k of area 2; the first area is area 1 and the rest are areas 3 to 8.
    EXPECT_EQ(item(dli, 3 + 2 * k).substr(0, 4), area2.substr(4 * (k - 1), 4)) << "length " << k;
    const std::string& area = k == 1 ? area1 : saves[k - 2];
    EXPECT_EQ(item(dli, 4 + 2 * k), area.substr(0, 64)) << "area " << k;
  }
  EXPECT_EQ(status(), "  ");

  // XRST: the restart's checkpoint id comes back in the DIB.
  pcba(r.psb);
  ims_script_bytes("CBLTDLI", "XRST", 4, 0, "RESTART1", 8);
  zk_record_clear();
  std::memset(dib_, '#', 34);
  unsigned char* xrst = block(2, 18, "XRST", 1, 0);
  std::memcpy(xrst + 20, "CHKPID0000XX", 12);
  exd(xrst, {area1.data(), area2.data()});
  dli = last("CBLTDLI");
  EXPECT_EQ(item(dli, 4).substr(0, 12), "CHKPID0000XX") << "12 characters of the id";
  // The id that came back goes to offsets 4 to 11 of the DIB, after the blank status. The first
  // two bytes are left alone.
  EXPECT_EQ(str(dib_, 12), "##  RESTART1");

  // The standard form: the 15 SSA slots of area 2.
  area2.replace(4000, 9, "SEGB     ");
  pcba(r.psb);
  zk_record_clear();
  exd(block(2, 5, "GU  ", 2, 0), {area1.data(), area2.data()});
  dli = last("CBLTDLI");
  // All 15 SSA slots are passed although the block's count is 5: four leading parameters and 15
  // slots make 19.
  EXPECT_EQ(zk_record_seen(dli), 19);
  EXPECT_EQ(item(dli, 5).substr(0, 9), "SEGB     ") << "slot 2";
  // The processor hears of the call just before and just after it.
  EXPECT_EQ(control_words(), (std::vector<std::string>{"STAX", "STOX"}));
  const auto processor = calls_of("COBOLDLI");
  EXPECT_LT(processor[0], dli);
  EXPECT_GT(processor[1], dli);
}

// Threads inserting through EXEC DLI at once each send their own data: the module's one I/O area
// is not cleared or refilled by another thread's command while a call uses it.
TEST_F(ExdTest, ThreadsInsertingAtOnceEachSendTheirOwnData) {
  Region r("MPP ");
  constexpr int kThreads = 8, kEach = 100;
  pcba(r.psb);
  std::string warm = "WARMUP!!";
  exd(block(2, 3, "ISRT", 2, 8), {warm.data()});  // the module's first call, before the threads
  // Every command uses up one PCBA answer, so all 800 are scripted before the threads start and no
  // thread has to touch the script.
  for (int k = 0; k < kThreads * kEach; ++k) pcba(r.psb);
  zk_record_clear();
  std::vector<unsigned char*> blocks, dibs;
  for (int t = 0; t < kThreads; ++t) {
    blocks.push_back(block(2, 3, "ISRT", 2, 8));
    dibs.push_back(low_.make(34, imstest::dib()));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &blocks, &dibs] {
      std::string data(8, static_cast<char>('A' + t));
      for (int k = 0; k < kEach; ++k) {
        // The module writes into the block it is given, so each call works on a fresh copy. The
        // copy, the DIB and the data belong to one thread, which leaves the module's own I/O area
        // as the shared storage under test.
        std::vector<unsigned char> b(blocks[t], blocks[t] + 40);
        void* items[] = {b.data(), dibs[t], data.data()};
        imstest::call_counted("ZKIMSEXD", 3, items);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> sent(kThreads, 0);
  for (size_t c : calls_of("CBLTDLI")) {
    // Eight data bytes and the one after them. A mixture of letters, or a missing zero, means that
    // another thread changed the area between the fill and the call.
    const std::string io = item(c, 3).substr(0, 9);
    const int t = io[0] - 'A';
    ASSERT_TRUE(t >= 0 && t < kThreads) << testing::PrintToString(io);
    EXPECT_EQ(io, std::string(8, io[0]) + '\0');
    ++sent[t];
  }
  // Exactly 100 calls per letter, so no insert was lost or sent with another thread's data.
  EXPECT_EQ(sent, std::vector<int>(kThreads, kEach));
}

TEST_F(ExdTest, PathSegmentsGoAheadOfTheNextCommandsDataOnly) {
  Region r("MPP ");
  std::string seg1 = "PARENT01", seg2 = "CHILD002", data = "NEWDATA!";
  // PSG1 starts the path at the beginning of the I/O area and PSG2 adds to it. The ISRT data then
  // lies at offset 16, and the 24 bytes are followed by a zero.
  exd(block(2, 1, "PSG1", 0, 8), {seg1.data()});
  exd(block(2, 1, "PSG2", 0, 8), {seg2.data()});
  pcba(r.psb);
  zk_record_clear();
  exd(block(2, 3, "ISRT", 2, 8), {data.data()});
  EXPECT_EQ(item(last("CBLTDLI"), 3).substr(0, 25), seg1 + seg2 + data + '\0');

  pcba(r.psb);
  zk_record_clear();
  exd(block(2, 3, "ISRT", 2, 8), {data.data()});
  EXPECT_EQ(item(last("CBLTDLI"), 3).substr(0, 9), data + '\0') << "the path served one command";

  // Variable-length segments carry their own length; the marker is consumed.
  std::string v1 = std::string("\0\x05", 2) + "ABC", v2 = std::string("\0\x04", 2) + "XY";
  unsigned char* p1 = block(2, 1, "PSG1", 0, 99);
  std::memcpy(p1 + 28, "-VAR", 4);
  exd(p1, {v1.data()});
  EXPECT_EQ(str(p1 + 28, 4), "    ");
  unsigned char* load = block(2, 3, "LOAD", 2, 99);
  // A command is marked "VAR-", while the path segment above is marked "-VAR".
  std::memcpy(load + 28, "VAR-", 4);
  pcba(r.psb);
  zk_record_clear();
  exd(load, {v2.data()});
  const size_t dli = last("CBLTDLI");
  EXPECT_EQ(item(dli, 1), "ISRT") << "LOAD is sent as ISRT";
  EXPECT_EQ(item(dli, 3).substr(0, 10), v1 + v2 + '\0');
}

TEST_F(ExdTest, RetrievalMovesTheFirstSegmentAndGsioTheNext) {
  Region r("MPP ");
  std::vector<unsigned char> area1(64, '#');
  unsigned char* gsio = block(2, 1, "GSIO", 0, 8);
  exd(gsio, {area1.data()});
  EXPECT_EQ(area1[0], '#') << "GSIO before any DL/I command moves nothing";

  // Segments are moved for GHU, GHN and GHNP with a blank status, GA, GK or GE. GB and II move
  // nothing, and GU shows that a blank status is not enough by itself.
  struct Case {
    const char* code;
    const char* status;
    bool asks;  // GARS asked, a segment moved
  } cases[] = {{"GHU ", "  ", true}, {"GHN ", "GA", true}, {"GHNP", "GK", true},
               {"GHU ", "GE", true}, {"GHN ", "GB", false}, {"GU  ", "  ", false},
               {"GHU ", "II", false}};
  for (const Case& c : cases) {
    std::fill(area1.begin(), area1.end(), '#');
    ims_script("CBLTDLI", c.code, 0);
    ims_script_bytes("CBLTDLI", c.code, 2, 10, c.status, 2);
    ims_script_bytes("CBLTDLI", c.code, 3, 0, "SEGONE..SEGTWO..SEGTHREE", 24);
    // The flags start at offset 0 of the GARS answer and the segment length lies at 15 in native
    // order. Three of the flags are above a space, so three segments of 8 bytes can be fetched
    // from the 24 bytes above.
    ims_script_bytes("COBOLDLI", "GARS", 2, 0, "11 1", 4);
    const uint16_t n = 8;
    ims_script_bytes("COBOLDLI", "GARS", 2, 15, &n, 2);
    pcba(r.psb);
    zk_record_clear();
    exd(block(2, 4, c.code, 2, 40), {area1.data()});
    EXPECT_EQ(status(), c.status) << c.code;
    const auto words = control_words();
    const bool asked = std::find(words.begin(), words.end(), "GARS") != words.end();
    EXPECT_EQ(asked, c.asks) << c.code << " " << c.status;
    // Clears the scripts before the continue, so that a GARS answer which was not asked for does
    // not serve a later case.
    ims_script_clear();
    if (!c.asks) {
      EXPECT_EQ(area1[0], '#') << c.code << " " << c.status;
      continue;
    }
    EXPECT_EQ(str(area1.data(), 9), "SEGONE..#") << "the GARS length, under the block's";
    // Each GSIO moves on by one segment, from offset 0 to 8 and then 16. After the third it leaves
    // the area as it was.
    exd(gsio, {area1.data()});
    EXPECT_EQ(str(area1.data(), 9), "SEGTWO..#");
    exd(gsio, {area1.data()});
    EXPECT_EQ(str(area1.data(), 9), "SEGTHREE#") << "three flags above space";
    exd(gsio, {area1.data()});
    EXPECT_EQ(str(area1.data(), 9), "SEGTHREE#") << "none left";
  }

  // A count of 1 calls without a PCB and leaves the DIB alone.
  std::memset(dib_, '#', 34);
  zk_record_clear();
  ims_script("CBLTDLI", "ROLB", 7);
  EXPECT_EQ(exd(block(2, 1, "ROLB", 1, 0)), 7) << "the last called module's return code";
  EXPECT_EQ(str(dib_, 34), std::string(34, '#'));
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  EXPECT_EQ(item(last("CBLTDLI"), 2), "") << "no PCB";
  EXPECT_TRUE(control_words().empty()) << "no STAX/STOX";
}

TEST_F(ExdTest, DibIsFilledByVersion) {
  Region r("MPP ");
  unsigned char* pcb = r.psb.pcb(2);
  std::memcpy(pcb, "DBDCUST 03", 10);
  std::memcpy(pcb + 20, "SEGNAME ", 8);
  imsexec::put_be32(pcb + 28, 0x00010007);
  // The key length is a four-byte field in the PCB and a two-byte one in the DIB. The high half is
  // set to 1 to show that the DIB gets the low half, 00 07.
  struct Case {
    uint16_t version;
    const char* letters;  // GPCB answer at +12, +14
    // Version 1 has the level at offset 12 and the key length at 14; later versions have them at
    // 14 and 16 and leave 12 and 13 alone. Versions 3 and 4 add the DBD name at 18 and its
    // organisation at 26.
    std::string after;    // DIB 2..33
  } cases[] = {
      {1, "P R", "  SEGNAME 03" + std::string("\0\x07", 2) + std::string(18, '#')},
      {2, "P R", "  SEGNAME ##03" + std::string("\0\x07", 2) + std::string(16, '#')},
      {3, "P R", "  SEGNAME ##03" + std::string("\0\x07", 2) + "DBDCUST HDAM    "},
      {4, "P H", "  SEGNAME ##03" + std::string("\0\x07", 2) + "DBDCUST HIDAM   "},
      {4, "L  ", "  SEGNAME ##03" + std::string("\0\x07", 2) + "DBDCUST LOGICAL "},
      {3, "D  ", "  SEGNAME ##03" + std::string("\0\x07", 2) + "DBDCUST DEDB    "},
      {3, "I  ", "  SEGNAME ##03" + std::string("\0\x07", 2) + "DBDCUST INDEX   "},
  };
  for (const Case& c : cases) {
    std::memset(dib_, '#', 34);
    pcba(r.psb);
    ims_script_bytes("ACBTABLE", "GPCB", 2, 12, c.letters, 3);
    zk_record_clear();
    exd(block(c.version, 3, "GU  ", 2, 0));
    EXPECT_EQ(str(dib_ + 2, 32), c.after) << c.version << " " << c.letters;
    const auto gpcb = calls_of("ACBTABLE");
    // The first ACBTABLE call is the PCBA request that finds the PSB. The GPCB request follows for
    // versions 3 and 4, the ones whose DIB has the DBD fields.
    ASSERT_EQ(gpcb.size(), c.version >= 3 ? 2u : 1u);
    if (c.version < 3) continue;
    EXPECT_EQ(item(gpcb[1], 0).substr(0, 4), "GPCB");
    EXPECT_EQ(item(gpcb[1], 0).substr(12, 2), std::string("\x02\0", 2));
    EXPECT_EQ(item(gpcb[1], 1), cell_of(pcb));
  }

  // I/O and terminal PCBs: any status, no window, the DBD fields blanked for versions 3 and 4.
  for (const char* s : {"QC", "AK", "XX"}) {
    std::memset(dib_, '#', 34);
    std::memcpy(r.psb.pcb(1) + 10, s, 2);
    pcba(r.psb);
    zk_record_clear();
    exd(block(3, 3, "GU  ", 1, 0));
    EXPECT_EQ(status(), s);
    // Segment name, level and key length keep their '#' at offsets 4 to 17. The 16 blanks from 18
    // on are the DBD name and organisation.
    EXPECT_EQ(str(dib_ + 4, 30), std::string(14, '#') + std::string(16, ' ')) << s;
    EXPECT_TRUE(calls_of("ZKIMSWND").empty()) << s;
  }
}

TEST_F(ExdTest, AbendWindowsShowTheCallAndTheReplyDecides) {
  Region r("MPP ");
  std::memcpy(r.psb.pcb(2), "DBDCUST ", 8);
  // The address field of the first PSB entry: 40 bytes of head, then 8 bytes of name. Writing a
  // null address here makes PCB 1 invalid.
  unsigned char* entry1 = r.psb.block() + 40 + 8;
  std::string help(400, ' ');
  for (int i = 0; i < 5; ++i) help.replace(80 * i, 80, std::string(80, static_cast<char>('1' + i)));
  struct Case {
    const char* what;
    uint16_t pcb;
    std::string status;  // of the database PCB
    bool help_asked;
    int help_lines;      // non-blank help lines answered
    // The first two characters decide whether the run stops and the next two become the DIB
    // status. The blank reply therefore gives a blank status even where the PCB held AK.
    const char* reply;   // scripted reply, null: the window's blank one
    std::string line1;
    std::string line2;
    std::string text;    // status text
    std::string dib;     // DIB status afterwards
  } cases[] = {
      {"null PCB", 1, "  ", false, 0, nullptr, "FUNCTION: GHU   PCB NO: 001",
       "DLI ABEND 476 - INVALID PCB ADDRESS ", "BAD PCB   ", "  "},
      {"PCB 9 of 3", 9, "  ", false, 0, "  GE  ", "FUNCTION: GHU   PCB NO: 009",
       "DLI ABEND 476 - INVALID PCB ADDRESS ", "BAD PCB   ", "GE"},
      {"AK with help", 2, "AK", true, 5, "  AK  ",
       "FUNCTION: GHU   PCB NO: 002  DBD NAME: DBDCUST ", "HELP: " + std::string(70, '1'),
       "AK        ", "AK"},
      {"AK, short help", 2, "AK", true, 1, nullptr,
       "FUNCTION: GHU   PCB NO: 002  DBD NAME: DBDCUST ", "HELP: " + std::string(70, '1'),
       "AK        ", "  "},
      {"AI without help", 2, "AI", false, 0, "  AI  ",
       "FUNCTION: GHU   PCB NO: 002  DBD NAME: DBDCUST ", "", "AI        ", "AI"},
      {"DX", 2, "DX", true, 0, "  DX  ", "FUNCTION: GHU   PCB NO: 002  DBD NAME: DBDCUST ", "",
       "DX        ", "DX"},
      {"status zeros", 2, std::string(2, '\0'), false, 0, "      ",
       "FUNCTION: GHU   PCB NO: 002  DBD NAME: DBDCUST ", "", "NO STATUS ", "  "},
  };
  for (const Case& c : cases) {
    // Sets or restores the address in every case, so the null from the first case does not stay in
    // the shared PSB.
    ow_addr32_put(entry1, c.pcb == 1 ? nullptr : r.psb.pcb(1));
    std::memcpy(r.psb.pcb(2) + 10, c.status.data(), 2);
    std::string h = help.substr(0, 80 * c.help_lines) + std::string(400 - 80 * c.help_lines, ' ');
    ims_script_bytes("COBOLDLI", "GHLP", 2, 0, h.data(), 400);
    if (c.reply) ims_script_bytes("ZKIMSWND", "EXD001", 1, 0, c.reply, 6);
    pcba(r.psb);
    zk_record_clear();
    exd(block(2, 3, "GHU ", c.pcb, 0));
    const auto words = control_words();
    EXPECT_EQ(std::find(words.begin(), words.end(), "GHLP") != words.end(), c.help_asked)
        << c.what;
    ASSERT_EQ(calls_of("ZKIMSWND").size(), 1u) << c.what;
    const size_t w = last("ZKIMSWND");
    EXPECT_EQ(item(w, 0), "EXD001");
    EXPECT_EQ(item(w, 2), c.text) << c.what;
    EXPECT_EQ(item(w, 3), padded(c.line1, 76)) << c.what;
    EXPECT_EQ(item(w, 4), padded(c.line2, 76)) << c.what;
    for (int l = 3; l <= 5; ++l) {
      const int shown = c.help_lines < 4 ? c.help_lines : 4;
      const std::string expect =
          c.help_asked && l <= shown + 1
              ? padded("HELP: " + std::string(70, static_cast<char>('0' + l - 1)), 76)
              : std::string(76, ' ');
      EXPECT_EQ(item(w, 2 + l), expect) << c.what << " line " << l;
    }
    EXPECT_EQ(status(), c.dib) << c.what;
    EXPECT_TRUE(calls_of("DBX42STO").empty()) << c.what;
    // After an abend window the retrieval must not go on to ask for segments.
    EXPECT_TRUE(control_words().empty() || control_words().back() != "GARS") << c.what;
    ims_script_clear();
  }

  // "T " in the reply stops the run.
  ow_addr32_put(entry1, r.psb.pcb(1));
  std::memcpy(r.psb.pcb(2) + 10, "AK", 2);
  ims_script_bytes("ZKIMSWND", "EXD001", 1, 0, "T AK  ", 6);
  pcba(r.psb);
  zk_record_clear();
  exd(block(2, 3, "GHU ", 2, 0));
  ASSERT_EQ(calls_of("DBX42STO").size(), 1u);
  EXPECT_GT(last("DBX42STO"), last("ZKIMSWND"));
  EXPECT_EQ(status(), "AK") << "the stop routine returned";
}

TEST_F(ExdTest, KeyCopyTakesThePcbsKeyFeedbackWithinItsBounds) {
  Region r("BMP ");
  unsigned char* pcb = r.psb.pcb(2);
  for (size_t i = 36; i < imstest::kPcbSize; ++i) pcb[i] = static_cast<unsigned char>('A' + i % 26);
  // The copy takes the smallest of the PCB's key length, the block's length and 514, the limit for
  // the key area from offset 36: 600 and 1000 give 514, 600 and 20 give 20. PCB numbers 0 and 4
  // lie outside the three entries and copy nothing.
  struct Case {
    uint32_t key;     // the PCB's key feedback length
    uint16_t length;  // the block's
    uint16_t number;
    size_t copied;
  } cases[] = {{12, 100, 2, 12},  {600, 1000, 2, 514}, {600, 20, 2, 20},
               {12, 100, 0, 0},   {12, 100, 4, 0}};
  for (const Case& c : cases) {
    imsexec::put_be32(pcb + 28, c.key);
    std::vector<unsigned char> area(1100, '#');
    std::memset(dib_, '#', 34);
    pcba(r.psb);
    exd(block(2, 1, "GCKY", c.number, c.length), {area.data()});
    EXPECT_EQ(str(area.data(), c.copied), str(pcb + 36, c.copied)) << c.key << " " << c.length;
    // The first byte after the copy must be untouched. For the invalid PCB numbers this is byte 0,
    // so it also shows that nothing was moved.
    EXPECT_EQ(area[c.copied], '#') << c.key << " " << c.length << " " << c.number;
    EXPECT_EQ(str(dib_, 34), std::string(34, '#'));
  }
  // With the DOSVS flag in a BMP region, PCB 1 is entry 2.
  restart("KS_IMS_DOSVS_PCB", "N");
  imsexec::put_be32(pcb + 28, 5);
  std::vector<unsigned char> area(16, '#');
  pcba(r.psb);
  exd(block(2, 1, "GCKY", 1, 16), {area.data()});
  // Five key bytes and then the old '#', taken from entry 2 although the command names PCB 1.
  EXPECT_EQ(str(area.data(), 6), str(pcb + 36, 5) + "#");
}

TEST_F(ExdTest, CopiesIntoTheIoAreaStopAtItsEnd) {
  Region r("MPP ");
  std::vector<unsigned char> big(65000, 'I');
  pcba(r.psb);
  zk_record_clear();
  // The I/O area holds 60000 bytes, as the path steps below show, so 65000 is refused with AJ
  // before the PSB is even looked up.
  exd(block(2, 3, "ISRT", 2, 65000), {big.data()});
  EXPECT_EQ(status(), "AJ");
  EXPECT_TRUE(calls_of("CBLTDLI").empty());
  EXPECT_TRUE(calls_of("ACBTABLE").empty()) << "refused before any call";

  // A path that leaves no room for the command's data.
  std::memset(dib_, ' ', 34);
  exd(block(2, 1, "PSG1", 0, 50000), {big.data()});
  EXPECT_EQ(status(), "  ");
  // 50000 + 20000 would pass the end, so the segment is refused and the path stays at 50000. The
  // 10000 bytes that follow then fit exactly.
  exd(block(2, 1, "PSG2", 0, 20000), {big.data()});
  EXPECT_EQ(status(), "AJ") << "PSG2 past the end";
  std::memset(dib_, ' ', 34);
  exd(block(2, 1, "PSG2", 0, 10000), {big.data()});
  EXPECT_EQ(status(), "  ") << "up to the last byte";
  zk_record_clear();
  // The path now fills all 60000 bytes, so a single byte of data is already too much.
  exd(block(2, 3, "ISRT", 2, 1), {big.data()});
  EXPECT_EQ(status(), "AJ");
  EXPECT_TRUE(calls_of("CBLTDLI").empty());

  // A segment move from near the end is cut there: a retrieval sets the length to 100, a path
  // of 59,990 bytes and a 10-byte ISRT put the position 10 bytes before the end.
  ims_script_bytes("CBLTDLI", "GHU ", 3, 0, "X", 1);
  ims_script_bytes("COBOLDLI", "GARS", 2, 0, "1", 1);
  const uint16_t n = 100;
  ims_script_bytes("COBOLDLI", "GARS", 2, 15, &n, 2);
  std::vector<unsigned char> area1(200, '#');
  pcba(r.psb);
  exd(block(2, 3, "GHU ", 2, 100), {area1.data()});
  ASSERT_EQ(area1[0], 'X');
  exd(block(2, 1, "PSG1", 0, 59990), {big.data()});
  std::string ten(10, 'T');
  pcba(r.psb);
  exd(block(2, 3, "ISRT", 2, 10), {ten.data()});
  std::fill(area1.begin(), area1.end(), '#');
  // Asks for 100 bytes with 10 left before the end of the I/O area. The ten T's arrive and the
  // eleventh byte keeps its '#', so nothing beyond the area was read.
  exd(block(2, 1, "GSIO", 0, 100), {area1.data()});
  EXPECT_EQ(str(area1.data(), 11), "TTTTTTTTTT#");
}

}  // namespace
