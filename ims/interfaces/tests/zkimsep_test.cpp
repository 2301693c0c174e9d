// The application entry driver ZKIMSEP, called by name as a region's control program calls it,
// with PSB blocks in low storage. The programs it starts are the kit's fakes, which record the
// parameter words they receive; the outside modules are the kit's recording stand-ins.
#include <filesystem>
#include <map>

#include "imsfixture.h"
#include "imspsb.h"
#include "pinfo.h"

namespace {

using imstest::Aib;
using imstest::ImsTest;
using imstest::LowBlock;
using imstest::Opa;
using imstest::Psb;
using imstest::PsbEntry;

// The last field used here, the four-byte return code at offset 37, ends at byte 40, so the
// request needs 41 bytes.
constexpr size_t kRequestSize = 41;
constexpr size_t kEntSize = 48;

std::string text(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Returns the bytes of the pointer itself, not of what it points to. A parameter word in the log
// has the same form, so comparing the two compares addresses.
std::string word(const void* p) { return text(&p, sizeof p); }

// An EP-REQUEST of function on psb (may be null) and an ENT-REQUEST.
struct Ep {
  // Sets up a request that the tests then vary: offset 6 'N' means no direct call, offset 7 'N'
  // means no hand-over to the engine, and offset 36 'Y' permits address cells. A test changes
  // these bytes before run().
  Ep(const char* function, const Psb* psb) {
    std::memset(request, ' ', sizeof request);
    std::memcpy(request, function, 4);
    std::memset(request + 4, 0, 2);
    request[6] = 'N';
    request[7] = 'N';
    std::memset(request + 8, 0, 4);
    // With a null psb the four address bytes stay zero, which is how the cancel and error tests
    // call the driver.
    if (psb) ow_addr32_put(request + 8, psb->block());
    request[36] = 'Y';
    // A value no test expects back, so an rc() of 0 shows that the driver stored a return code and
    // did not leave the field alone.
    Aib::put_be32(request + 37, 0xDEADBEEFu);
    std::memset(ent, ' ', sizeof ent);
  }
  int32_t run() { return imstest::call_counted("ZKIMSEP", {request, ent}); }
  // Reads the error field in native byte order, unlike rc(), which is big-endian. The copy through
  // memcpy avoids any demand on the alignment of the request.
  uint16_t error() const {
    uint16_t e;
    std::memcpy(&e, request + 4, 2);
    return e;
  }
  uint32_t rc() const { return Aib::be32(request + 37); }
  // Fills the 22-byte name field at offsets 13 to 34, blank-padded. A longer name would run into
  // the flags at 35 and 36, since the length is not checked here.
  void name(const char* program) {
    std::memset(request + 13, ' ', 22);
    std::memcpy(request + 13, program, std::strlen(program));
  }

  unsigned char request[kRequestSize];
  unsigned char ent[kEntSize];
};

class EntryDriverTest : public ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSWND"}; }

  void SetUp() override {
    // The variable goes before the base set-up runs, so a value in the environment of the person
    // running the tests cannot remove the I/O PCB from the expected lists.
    unsetenv("KS_IMS_DOSVS_PCB");
    ImsTest::SetUp();
  }
  void TearDown() override {
    unsetenv("KS_IMS_DOSVS_PCB");
    ImsTest::TearDown();
  }

  // The words the fake program recorded under entry, which must have been called once.
  static std::vector<std::string> received(const char* entry) {
    // A failed count is reported without ending the test, because a function that returns a value
    // cannot use ASSERT. It then returns an empty list, so callers that index the result check its
    // size first.
    const auto log = calls_of(entry);
    EXPECT_EQ(log.size(), 1u) << entry;
    std::vector<std::string> out;
    if (log.size() != 1) return out;
    for (size_t k = 0; k < zk_record_items(log[0]); ++k) out.push_back(item(log[0], k));
    return out;
  }

  // The programs of the log that are the kit's fake applications.
  static std::vector<std::string> apps_called() {
    std::vector<std::string> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string p = zk_record_program(c);
      // rfind with position 0 is a prefix test, so it takes in every IMSAPP name. DLITCBL counts
      // as well, because a compiled program such as IMSAPP1 is started through it and appears in
      // the log under that name.
      if (p.rfind("IMSAPP", 0) == 0 || p == "DLITCBL" || p == "DBUTIL") out.push_back(p);
    }
    return out;
  }

  // The DBX42SYS requests of the log, in order, each with its item.
  static std::vector<std::pair<std::string, std::string>> sys_calls() {
    // Item 0 is the request name, blank-padded to eight characters, which is why callers compare
    // with "SETAE   " and not "SETAE". Item 1 is the request's value area.
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t c : calls_of("DBX42SYS")) out.emplace_back(item(c, 0), item(c, 1));
    return out;
  }

  // The address held at offset 34 of the PSB block. The driver repeats it five times after the PCB
  // list for programs that get padding.
  static void* padding(const Psb& psb) { return ow_addr32_get(psb.block() + 34); }

  // Starts the driver afresh: its process-wide state (the DOSVS flag, the mapping) goes.
  static void restart_driver() { cobcancel("ZKIMSEP"); }
};

// ---- The parameter list ------------------------------------------------------------------------

TEST_F(EntryDriverTest, ParameterListsFollowTheInListFlagsAndTheDosvsRule) {
  // The flag in the third column decides what is passed, whatever the type: entries 1, 2, 4 and 6
  // are flagged, 3 and 5 are not. In a BMP region with the variable at "Y", entry 1, the I/O PCB,
  // drops out too and 2, 4, 6 remain.
  const std::initializer_list<PsbEntry> entries = {
      {"IOPCB   ", 'I', true}, {"DB1     ", 'D', true},  {"DB2     ", 'D', false},
      {"GSAM    ", 'G', true}, {"TERM    ", 'T', false}, {"ODD     ", 'X', true}};
  struct Case {
    const char* region;
    const char* dosvs;  // null: not set
    // One-based entry numbers, as Psb::pcb() takes them.
    std::vector<size_t> passed;
  } cases[] = {
      {"BMP ", "Y", {2, 4, 6}},    {"BMP ", nullptr, {1, 2, 4, 6}}, {"BMP ", " ", {1, 2, 4, 6}},
      {"MPP ", "Y", {1, 2, 4, 6}}, {"NRMP", nullptr, {1, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + (c.dosvs ? c.dosvs : "unset"));
    // Without the restart the driver would keep the setting it read in an earlier case, and the
    // change of variable below would have no effect.
    restart_driver();
    if (c.dosvs)
      setenv("KS_IMS_DOSVS_PCB", c.dosvs, 1);
    else
      unsetenv("KS_IMS_DOSVS_PCB");
    zk_record_clear();
    Psb psb("IMSAPP2 ", "PSBA    ", c.region, entries);
    Ep ep("CALL", &psb);
    EXPECT_EQ(ep.run(), 0);
    EXPECT_EQ(ep.error(), 0);
    EXPECT_EQ(ep.rc(), 0u);
    std::vector<std::string> expected;
    for (size_t n : c.passed) expected.push_back(word(psb.pcb(n)));
    // The list ends with five padding words, so the "BMP " case with "Y" expects 3 + 5 = 8 words
    // and the others 4 + 5 = 9.
    for (int i = 0; i < 5; ++i) expected.push_back(word(padding(psb)));
    EXPECT_EQ(received("IMSAPP2"), expected);
  }
}

TEST_F(EntryDriverTest, TheDosvsSettingIsReadOnceUntilTheDriverStartsAfresh) {
  Psb psb("IMSAPP2 ", "PSBA    ", "BMP ", {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}});
  // Starts the program once and returns the first word it received, or an empty string if the
  // start was not recorded, which then fails the comparison.
  auto first_word = [&] {
    zk_record_clear();
    Ep ep("CALL", &psb);
    EXPECT_EQ(ep.run(), 0);
    const auto words = received("IMSAPP2");
    return words.empty() ? std::string() : words[0];
  };
  EXPECT_EQ(first_word(), word(psb.pcb(1)));
  // The driver has already run once in this test, so the new value must not show until
  // restart_driver(). After that the first word moves from PCB 1 to PCB 2.
  setenv("KS_IMS_DOSVS_PCB", "Y", 1);
  EXPECT_EQ(first_word(), word(psb.pcb(1))) << "read once";
  restart_driver();
  EXPECT_EQ(first_word(), word(psb.pcb(2)));
}

TEST_F(EntryDriverTest, APsbWithMoreInListPcbsThanTheListHoldsIsRefused) {
  // 501 is the largest number of flagged PCBs accepted. The extra unflagged entry makes 502
  // entries in the accepted case, which shows that the limit counts the flagged ones and not the
  // whole PSB.
  for (size_t flagged : {501u, 502u}) {
    SCOPED_TRACE(flagged);
    zk_record_clear();
    std::vector<PsbEntry> entries(flagged, PsbEntry{"DB      ", 'D', true});
    entries.push_back(PsbEntry{"OFF     ", 'D', false});
    // A block of this size is built here; the fixture's block gives its head.
    Psb psb("IMSAPP2 ", "PSBA    ", "BMP ", {});
    // The block has a 40-byte head and 16 bytes per entry: 502 entries take 40 + 8032 = 8072
    // bytes.
    LowBlock block(40 + 16 * entries.size());
    std::vector<std::unique_ptr<LowBlock>> pcbs;
    std::memcpy(block.get(), psb.block(), 40);
    // The head copied from the fixture's block gives a count of zero entries, so the real count is
    // written over it at offset 24, in native order.
    const uint16_t count = static_cast<uint16_t>(entries.size());
    std::memcpy(block.get() + 24, &count, 2);
    for (size_t n = 0; n < entries.size(); ++n) {
      // The vector keeps every PCB allocated until the driver has returned, because the entries
      // hold bare 32-bit addresses that own nothing.
      pcbs.push_back(std::make_unique<LowBlock>(imstest::kPcbSize));
      unsigned char* e = block.get() + 40 + 16 * n;
      std::memcpy(e, entries[n].name, 8);
      ow_addr32_put(e + 8, pcbs.back()->get());
      e[12] = 'D';
      e[13] = entries[n].in_list ? 'Y' : 'N';
    }
    // Psb did not build this block, so the request is made without one and the block's address is
    // stored at offset 8 by hand.
    Ep ep("CALL", nullptr);
    ow_addr32_put(ep.request + 8, block.get());
    EXPECT_EQ(ep.run(), 0);
    if (flagged == 501) {
      EXPECT_EQ(ep.error(), 0);
      const auto log = calls_of("IMSAPP2");
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(item(log[0], 0), word(pcbs[0]->get()));
    } else {
      EXPECT_EQ(ep.error(), 1);
      EXPECT_TRUE(apps_called().empty());
    }
  }
}

// ---- Program kinds
// -------------------------------------------------------------------------------

TEST_F(EntryDriverTest, EachKindOfProgramIsCalledWithItsOwnList) {
  // kPcbs means that a word is the PCB's own address. kCells means that it is the address of a
  // four-byte cell which holds the PCB's address in big-endian order.
  enum Words { kPcbs, kCells };
  // The rows show that the language byte does not decide alone: DBUTIL has 'P' and still receives
  // PCB addresses, while IMSAPPC gets cells with 'P' and a listing as PL/I, and plain addresses
  // with a blank language.
  struct Case {
    const char* program;
    char language;
    bool pli;           // zK_ISPLI_NAME lists the program as PL/I
    const char* entry;  // the entry called
    Words words;
    bool padding;
    bool examined;  // SETAE sent
  } cases[] = {
      {"IMSAPP1 ", ' ', false, "DLITCBL", kPcbs, true, true},
      {"IMSAPP2 ", ' ', false, "IMSAPP2", kPcbs, true, true},
      {"DBUTIL  ", 'P', false, "DBUTIL", kPcbs, true, false},
      {"IMSAPPC ", 'P', true, "IMSAPPC", kCells, false, true},
      {"IMSAPPC ", ' ', false, "IMSAPPC", kPcbs, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Clearing first removes the PL/I listing made by the fourth case, which would otherwise still
    // hold for IMSAPPC in the fifth.
    ims_script_clear();
    if (c.pli) ims_setting_put("zK_ISPLI_NAME", "PLI IMSAPPC", "", 0);
    zk_record_clear();
    Psb psb(c.program, "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}});
    psb.block()[32] = static_cast<unsigned char>(c.language);
    Ep ep("CALL", &psb);
    EXPECT_EQ(ep.run(), 0);
    EXPECT_EQ(ep.error(), 0);
    EXPECT_EQ(apps_called(), std::vector<std::string>{c.entry});
    const auto words = received(c.entry);
    ASSERT_GE(words.size(), 2u);
    for (size_t n = 1; n <= 2; ++n) {
      const std::string& w = words[n - 1];
      if (c.words == kPcbs) {
        EXPECT_EQ(w, word(psb.pcb(n))) << n;
        continue;
      }
      void* cell;
      std::memcpy(&cell, w.data(), sizeof cell);
      // The cell's address comes out of a log record, so it is checked to lie in low storage
      // before it is read. A wrong word then fails the test instead of crashing it.
      ASSERT_TRUE(ow_low_owns(cell, 4)) << "a cell in the driver's low storage";
      const uint32_t pcb = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(psb.pcb(n)));
      EXPECT_EQ(Aib::be32(static_cast<unsigned char*>(cell)), pcb) << "big-endian, entry " << n;
    }
    if (c.padding) {
      // Two PCB words and five padding words. An exact count also catches a sixth padding word.
      ASSERT_EQ(words.size(), 7u);
      for (size_t k = 2; k < 7; ++k) EXPECT_EQ(words[k], word(padding(psb)));
    } else {
      // IMSAPPC records every register word; what follows the list is no padding address.
      EXPECT_NE(words[2], word(padding(psb)));
    }
    bool setae = false;
    for (const auto& [request, value] : sys_calls()) setae |= request == "SETAE   ";
    EXPECT_EQ(setae, c.examined);
  }
}

// A program's first start, before the program was ever entered, is the same as every later one:
// the program information knows a compiled program from its module's header before its first
// entry, so it is called through DLITCBL with the padding, and its code-set attribute counts.
TEST_F(EntryDriverTest, AProgramsFirstStartIsTheSameAsEveryLaterOne) {
  struct Case {
    const char* program;
    const char* entry;  // the entry called
    char setae;         // the code-set flag sent
  } cases[] = {{"IMSAPP1 ", "DLITCBL", 0}, {"IMSAPPE ", "IMSAPPE", 1}};
  for (const Case& c : cases) {
    // The driver is not restarted between the two starts, so the second runs with whatever state
    // the first left in the driver and the program.
    for (const char* start : {"first start", "second start"}) {
      SCOPED_TRACE(std::string(c.program) + start);
      zk_record_clear();
      Psb psb(c.program, "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
      Ep ep("CALL", &psb);
      EXPECT_EQ(ep.run(), 0);
      EXPECT_EQ(ep.error(), 0);
      EXPECT_TRUE(calls_of("zK_ISPLI_NAME").empty()) << "no program of another language";
      EXPECT_EQ(apps_called(), std::vector<std::string>{c.entry});
      std::vector<std::string> expected{word(psb.pcb(1))};
      for (int i = 0; i < 5; ++i) expected.push_back(word(padding(psb)));
      EXPECT_EQ(received(c.entry), expected);
      // The values of all SETAE requests are joined, so a repeated request gives a longer string
      // and fails the comparison below.
      std::string setae;
      for (const auto& [request, value] : sys_calls()) {
        if (request == "SETAE   ") setae += value;
      }
      // The flag is a binary byte, 0 or 1. Building the string by count keeps the zero byte, which
      // a plain character literal would lose as its terminator.
      EXPECT_EQ(setae, std::string(1, c.setae));
      EXPECT_EQ(calls_of("_CODESET").empty(), c.setae == 0);
    }
  }
}

TEST_F(EntryDriverTest, APlainEntryIsCalledByItsNameWhenThePliTestIsMissing) {
  // The stand-ins again, without zK_ISPLI_NAME, in place of their directory on COBPATH.
  const std::string dir = work_ + "/standins";
  std::filesystem::create_directory(dir);
  for (const auto& e : std::filesystem::directory_iterator(ZK_IMS_STANDIN_DIR)) {
    if (e.path().filename() != "zK_ISPLI_NAME.so") {
      std::filesystem::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    }
  }
  std::string path = getenv("COBPATH");
  // Replaces the last occurrence of the directory in the path. If COBPATH did not contain it,
  // rfind would give npos and replace would throw, ending the test.
  path.replace(path.rfind(ZK_IMS_STANDIN_DIR), std::strlen(ZK_IMS_STANDIN_DIR), dir);
  // The run time is closed before COBPATH changes and started again afterwards, so that programs
  // are looked up along the new path and none loaded from the old one stays in use.
  cobtidy();
  setenv("COBPATH", path.c_str(), 1);
  ASSERT_EQ(cobinit(), 0);
  ASSERT_EQ(cobcall("ZKIMSCB", 0, nullptr), 0);
  ims_setting_put("zK_ISPLI_NAME", "PLI IMSAPPC", "", 0);  // would make it PL/I if it were there
  zk_record_clear();

  Psb psb("IMSAPPC ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}});
  psb.block()[32] = 'P';
  Ep ep("CALL", &psb);
  EXPECT_EQ(ep.run(), 0);
  EXPECT_EQ(ep.error(), 0);
  EXPECT_TRUE(calls_of("zK_ISPLI_NAME").empty());
  const auto words = received("IMSAPPC");
  ASSERT_GE(words.size(), 3u);
  // The cells were built (language 'P'), but no padding follows them.
  EXPECT_NE(words[2], word(padding(psb)));
  for (const auto& [request, value] : sys_calls()) EXPECT_NE(request, "SETAE   ");
}

TEST_F(EntryDriverTest, TheCodeSetAttributeConvertsEveryPcbsTextFields) {
  struct Case {
    const char* program;
    char setae;
  } cases[] = {{"IMSAPPE ", 1}, {"IMSAPP2 ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    zk_record_clear();
    Psb psb(c.program, "PSBA    ", "MPP ",
            {{"IOPCB   ", 'I', true},
             {"TERM    ", 'T', false},
             {"DB1     ", 'D', true},
             {"GSAM    ", 'G', true}});
    // Each PCB's bytes 0-39 hold their own offsets, so a converted field shows where it lies.
    for (size_t n = 1; n <= 4; ++n) {
      // Byte i holds '@' + i, so a field's first character gives its offset: 'J' is offset 10, 'X'
      // is 24.
      for (int i = 0; i < 40; ++i) psb.pcb(n)[i] = static_cast<unsigned char>('@' + i);
    }
    Ep ep("CALL", &psb);
    EXPECT_EQ(ep.run(), 0);
    std::vector<std::pair<std::string, std::string>> setae;
    for (const auto& s : sys_calls()) {
      if (s.first == "SETAE   ") setae.push_back(s);
    }
    ASSERT_EQ(setae.size(), 1u);
    EXPECT_EQ(setae[0].second, std::string(1, c.setae));

    std::vector<std::pair<char, uint32_t>> fields;  // (first byte, length) in call order
    // Each conversion call records a flag byte of 1, the field's length in big-endian order and
    // the field's bytes as they were before the conversion.
    for (size_t call : calls_of("_CODESET")) {
      EXPECT_EQ(item(call, 0), "\x01");
      const uint32_t length =
          Aib::be32(reinterpret_cast<const unsigned char*>(item(call, 1).data()));
      const std::string before = item(call, 2);
      ASSERT_EQ(before.size(), length);
      fields.emplace_back(before[0], length);
    }
    std::vector<std::pair<char, uint32_t>> expected;
    if (c.setae == 1) {
      // Offset and length of the fields converted, in call order: four for I/O and terminal PCBs,
      // five for the others. The four PCBs here give 2 x 4 + 2 x 5 = 18 calls.
      const std::pair<int, uint32_t> terminal[] = {{0, 8}, {10, 2}, {24, 8}, {32, 8}};
      const std::pair<int, uint32_t> other[] = {{0, 8}, {8, 2}, {10, 2}, {12, 4}, {20, 8}};
      // This is the order of the entries in the PSB. TERM is expected although it is not flagged
      // for the list, so the conversion covers PCBs the program never receives.
      for (char type : {'I', 'T', 'D', 'G'}) {
        if (type == 'I' || type == 'T') {
          for (auto [offset, length] : terminal) expected.emplace_back('@' + offset, length);
        } else {
          for (auto [offset, length] : other) {
            // A database PCB's status has become spaces before the conversion.
            expected.emplace_back(type == 'D' && offset == 10 ? ' ' : '@' + offset, length);
          }
        }
      }
    }
    EXPECT_EQ(fields, expected);
  }
}

// ---- PCB preparation
// -----------------------------------------------------------------------------

TEST_F(EntryDriverTest, MessageRegionsPrepareTerminalPcbsAndEveryRegionClearsDatabaseStatuses) {
  struct Case {
    const char* region;
    bool terminals;  // terminal PCBs prepared
  } cases[] = {{"MPP ", true}, {"NRMP", true}, {"QBMP", true}, {"BMP ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    // A new copy area for every case, so that a slot the driver did not write can be expected to
    // hold zeros.
    Opa opa;
    opa.answer();
    Psb psb("IMSAPP2 ", "PSBA    ", c.region,
            {{"IOPCB   ", 'I', true},
             {"TERMY   ", 'T', true},
             {"TERMN   ", 'T', true},
             {"DB1     ", 'D', true}});
    // 'Y' at offset 33 of the PSB block asks for the PCB copies. The next test leaves it out and
    // expects no request for the area.
    psb.block()[33] = 'Y';
    // Both terminal PCBs carry the marker 'Q' at 545, but PCB 2 alone gets 'Y' at 546. PCB 3
    // therefore shows that the byte at 546 selects the PCBs to prepare.
    for (size_t n : {2, 3}) psb.pcb(n)[545] = 'Q';
    psb.pcb(2)[546] = 'Y';
    std::memcpy(psb.pcb(4) + 10, "GE", 2);
    // The copy starts with a status different from the PCB's, so blanks in both places show that
    // the driver cleared both.
    std::memcpy(opa.slot(4) + 10, "XX", 2);
    Ep ep("CALL", &psb);
    EXPECT_EQ(ep.run(), 0);

    EXPECT_EQ(std::memcmp(opa.slot(1), psb.pcb(1), imstest::kPcbSize), 0) << "the I/O PCB copied";
    EXPECT_EQ(psb.pcb(2)[545], c.terminals ? 0 : 'Q');
    const std::string zeros(imstest::kPcbSize, '\0');
    EXPECT_EQ(text(opa.slot(2), imstest::kPcbSize),
              c.terminals ? text(psb.pcb(2), imstest::kPcbSize) : zeros);
    EXPECT_EQ(psb.pcb(3)[545], 'Q') << "no 'Y' at 546: untouched";
    EXPECT_EQ(text(opa.slot(3), imstest::kPcbSize), zeros) << "and not copied";
    EXPECT_EQ(text(psb.pcb(4) + 10, 2), "  ");
    EXPECT_EQ(text(opa.slot(4) + 10, 2), "  ");
  }
}

TEST_F(EntryDriverTest, WithoutCopiesNoOpaAreaIsAskedForOrWritten) {
  Opa opa;
  // The area is ready to be answered, so an untouched slot means that the driver did not ask, not
  // that the answer failed.
  opa.answer();
  Psb psb("IMSAPP2 ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}});
  std::memcpy(psb.pcb(2) + 10, "GE", 2);
  Ep ep("CALL", &psb);
  EXPECT_EQ(ep.run(), 0);
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  EXPECT_EQ(text(psb.pcb(2) + 10, 2), "  ");
  EXPECT_EQ(text(opa.slot(1), imstest::kPcbSize), std::string(imstest::kPcbSize, '\0'));
}

// ---- Hand-over and direct call ---------------------------------------------------------------

TEST_F(EntryDriverTest, TheStartHandedToTheEngineFillsItsRequestAndReturnsItsResult) {
  Opa opa;
  opa.answer();
  Psb psb("IMSAPP2 ", "PSBX    ", "MPP ",
          {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}, {"DB2     ", 'D', false}});
  psb.block()[33] = 'Y';
  std::memcpy(psb.block(), "TRANSAC1", 8);
  psb.block()[32] = 'C';
  // The engine's return code of 7 has to come back in the request's return code field, while run()
  // itself still gives 0.
  ims_script("DBX42ENT", "", 7);
  Ep ep("CALL", &psb);
  ep.request[7] = 'Y';
  // Offset 30 of the ENT-REQUEST decides whether the copy area goes along as a second parameter.
  ep.ent[30] = 'Y';
  EXPECT_EQ(ep.run(), 0);
  EXPECT_EQ(ep.rc(), 7u);
  EXPECT_TRUE(apps_called().empty());
  const auto ent = calls_of("DBX42ENT");
  ASSERT_EQ(ent.size(), 1u);
  const std::string r = item(ent[0], 0);
  // The engine's request holds the function, program, PSB name, region and a four-digit PCB count,
  // 4 + 8 + 8 + 4 + 4 = 28 characters. The count is 3, so DB2 is included although it is not
  // flagged for the list.
  EXPECT_EQ(r.substr(0, 28), "CALLIMSAPP2 PSBX    MPP 0003");
  EXPECT_EQ(r[30], 'Y');
  EXPECT_EQ(r[31], 'C');
  // The first eight bytes of the PSB block, set to TRANSAC1 above, arrive at offset 37.
  EXPECT_EQ(r.substr(37, 8), "TRANSAC1");
  EXPECT_EQ(item(ent[0], 1).substr(0, 8), "IOPCB   ") << "the OPA area, its I/O PCB copy first";
  EXPECT_EQ(zk_record_items(ent[0]), 2u);

  // Without 'Y' at offset 30 the area is not passed; DBUTIL is never handed over.
  zk_record_clear();
  Ep plain("CALL", &psb);
  plain.request[7] = 'Y';
  EXPECT_EQ(plain.run(), 0);
  ASSERT_EQ(calls_of("DBX42ENT").size(), 1u);
  EXPECT_EQ(zk_record_items(calls_of("DBX42ENT")[0]), 1u);
  Psb dbutil("DBUTIL  ", "PSBX    ", "MPP ", {{"IOPCB   ", 'I', true}});
  zk_record_clear();
  Ep util("CALL", &dbutil);
  util.request[7] = 'Y';
  EXPECT_EQ(util.run(), 0);
  EXPECT_TRUE(calls_of("DBX42ENT").empty());
  EXPECT_EQ(apps_called(), std::vector<std::string>{"DBUTIL"});
}

TEST_F(EntryDriverTest, ADirectCallPassesTheListWithoutPaddingOrRefusesAMissingProgram) {
  // The script is for IMSAPP1 itself, since a direct call goes to the program's own name and not
  // through DLITCBL. Its 12 must come back in rc().
  ims_script("IMSAPP1", "", 12);
  struct Case {
    const char* program;
    uint16_t error;
    const char* entry;  // called, or null
  } cases[] = {{"IMSAPP1 ", 0, "IMSAPP1"}, {"NOSUCHPG", 1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    zk_record_clear();
    Psb psb(c.program, "PSBA    ", "BMP ", {{"IOPCB   ", 'I', true}, {"DB1     ", 'D', true}});
    Ep ep("CALL", &psb);
    ep.request[6] = 'Y';
    EXPECT_EQ(ep.run(), 0);
    EXPECT_EQ(ep.error(), c.error);
    // The flag at 35 and the name at 13 are filled in even when the program is not found and the
    // call is refused.
    EXPECT_EQ(ep.request[35], 'Y');
    EXPECT_EQ(text(ep.request + 13, 22), std::string(c.program) + std::string(14, ' '));
    std::vector<std::string> requests;
    for (const auto& s : sys_calls()) requests.push_back(s.first);
    // An exact list, so it also shows that a direct call sends no SETAE request.
    EXPECT_EQ(requests, (std::vector<std::string>{"GETSTATE", "NOMBP   "}));
    if (c.entry) {
      EXPECT_EQ(received(c.entry), (std::vector<std::string>{word(psb.pcb(1)), word(psb.pcb(2))}));
      EXPECT_EQ(ep.rc(), 12u);
    } else {
      EXPECT_TRUE(apps_called().empty());
      // Zero in place of the constructor's marker: a refused call also resets the return code.
      EXPECT_EQ(ep.rc(), 0u);
    }
  }
}

// ---- PL/I address cells and their mapping
// --------------------------------------------------------

TEST_F(EntryDriverTest, TheCellsAreMappedOnceAndUnmappedByTheNextCancel) {
  ims_setting_put("zK_ISPLI_NAME", "PLI IMSAPPC", "", 0);
  Psb psb("IMSAPPC ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
  psb.block()[32] = 'P';
  // Collects the values of the ZKPM requests. Byte 0 is 1 for mapping and 2 for unmapping, the
  // storage address lies at offset 2 and the length at offset 10.
  auto zkpm = [] {
    std::vector<std::string> out;
    for (const auto& [request, value] : sys_calls()) {
      if (request == "ZKPM    ") out.push_back(value);
    }
    return out;
  };
  // When the system module does not map, the driver still asks just once over two starts, and has
  // nothing to unmap later.
  struct Case {
    bool mapping;   // the system module maps
    size_t maps;    // map requests over two starts
    size_t unmaps;  // unmap requests over two cancels
  } cases[] = {{true, 1, 1}, {false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    restart_driver();
    ims_script_clear();
    ims_setting_put("zK_ISPLI_NAME", "PLI IMSAPPC", "", 0);
    if (c.mapping) ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
    zk_record_clear();
    for (int start = 0; start < 2; ++start) {
      Ep ep("CALL", &psb);
      EXPECT_EQ(ep.run(), 0);
    }
    const auto maps = zkpm();
    ASSERT_EQ(maps.size(), c.maps);
    const std::string& q = maps[0];
    EXPECT_EQ(q[0], 1);
    const auto words = calls_of("IMSAPPC");
    ASSERT_EQ(words.size(), 2u);
    void* cell;
    std::memcpy(&cell, item(words[0], 0).data(), sizeof cell);
    EXPECT_EQ(ow_addr32_get(q.data() + 2), cell) << "the cells' storage, its first cell first";
    // 2004 bytes are 501 cells of four bytes, which matches the longest list accepted. The whole
    // cell area is mapped although this PSB has one PCB.
    EXPECT_EQ(Aib::be32(reinterpret_cast<const unsigned char*>(q.data() + 10)), 2004u);

    zk_record_clear();
    // The first cancel unmaps the cells; the second must not send the request again.
    for (int cancel = 0; cancel < 2; ++cancel) {
      Ep ep("CAN ", nullptr);
      ep.name("IMSAPPC");
      EXPECT_EQ(ep.run(), 0);
    }
    const auto unmaps = zkpm();
    ASSERT_EQ(unmaps.size(), c.unmaps);
    if (c.unmaps) {
      EXPECT_EQ(unmaps[0][0], 2);
      EXPECT_EQ(ow_addr32_get(unmaps[0].data() + 2), cell);
    }
  }
}

TEST_F(EntryDriverTest, CellsAreBuiltForADirectCallOnlyWhenAsked) {
  // Offset 36 'Y' gives cells for a normal start, 'D' gives them for a direct call and not for a
  // normal start, and 'N' gives none here.
  struct Case {
    char cells;
    char direct;
    bool built;
  } cases[] = {{'Y', 'N', true}, {'D', 'Y', true}, {'D', 'N', false}, {'N', 'Y', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.cells) + c.direct);
    ims_script_clear();
    ims_setting_put("zK_ISPLI_NAME", "PLI IMSAPPC", "", 0);
    zk_record_clear();
    Psb psb("IMSAPPC ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
    psb.block()[32] = 'P';
    Ep ep("CALL", &psb);
    ep.request[36] = static_cast<unsigned char>(c.cells);
    ep.request[6] = static_cast<unsigned char>(c.direct);
    EXPECT_EQ(ep.run(), 0);
    const auto words = received("IMSAPPC");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0] != word(psb.pcb(1)), c.built);
  }
}

// ---- Cancel
// --------------------------------------------------------------------------------------

TEST_F(EntryDriverTest, CancelOfTheTraceProgramDoesNothing) {
  Ep ep("CAN ", nullptr);
  ep.name("ZKTRACE");
  EXPECT_EQ(ep.run(), 0);
  EXPECT_EQ(zk_record_calls(), 0u) << "not even GETSTATE";
}

TEST_F(EntryDriverTest, CancelGoesThroughVcrunWhenTheSystemSaysSo) {
  ims_script("DBX42SYS", "GETSTATE", 0);
  // A 'Y' at offset 58 of the GETSTATE answer turns the cancel over to VCRUN.
  ims_script_bytes("DBX42SYS", "GETSTATE", 1, 58, "Y", 1);
  Ep ep("CAN ", nullptr);
  ep.name("IMSAPP2");
  EXPECT_EQ(ep.run(), 0);
  const auto sys = sys_calls();
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys[0].first, "GETSTATE");
  // The driver puts the length of the answer area in its first two bytes, big-endian: X'003F' is
  // 63.
  EXPECT_EQ(sys[0].second.substr(0, 2), std::string("\0\x3F", 2)) << "the answer's length";
  const auto vcrun = calls_of("VCRUN");
  ASSERT_EQ(vcrun.size(), 1u);
  const uint16_t three = 3;
  EXPECT_EQ(item(vcrun[0], 0), text(&three, 2) + std::string(4, '\0') + "IMSAPP2 ");
}

TEST_F(EntryDriverTest, CancelByNameLeavesTheProgramToStartInItsInitialState) {
  Psb psb("IMSAPP2 ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
  Ep ep("CALL", &psb);
  EXPECT_EQ(ep.run(), 0);
  EXPECT_TRUE(program_data_initialised("IMSAPP2"));
  Ep can("CAN ", nullptr);
  can.name("IMSAPP2");
  EXPECT_EQ(can.run(), 0);
  EXPECT_TRUE(calls_of("VCRUN").empty());
  EXPECT_FALSE(program_data_initialised("IMSAPP2")) << "its data start afresh at the next call";
}

// ---- Errors ------------------------------------------------------------------------------------

TEST_F(EntryDriverTest, UnknownFunctionsAreRefusedAndTestDoesNothing) {
  // The function is compared exactly: lower case is refused, and "CAN?" shows that the fourth
  // character counts.
  struct Case {
    const char* function;
    uint16_t error;
  } cases[] = {{"TEST", 0}, {"call", 1}, {"XXXX", 1}, {"CAN?", 1}};
  for (const Case& c : cases) {
    zk_record_clear();
    Ep ep(c.function, nullptr);
    EXPECT_EQ(ep.run(), 0) << c.function;
    EXPECT_EQ(ep.error(), c.error) << c.function;
    EXPECT_EQ(zk_record_calls(), 0u) << c.function;
  }
}

TEST_F(EntryDriverTest, AnEntryNameTooLongForTheBrowseOpensTheErrorWindowAndStops) {
  Psb psb("IMSAPPL ", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
  Ep ep("CALL", &psb);
  EXPECT_EQ(ep.run(), 0);
  EXPECT_TRUE(apps_called().empty());
  const auto wnd = calls_of("ZKIMSWND");
  ASSERT_EQ(wnd.size(), 1u);
  EXPECT_EQ(item(wnd[0], 0), "ERR001");
  // Window lines are 76 characters, blank-padded. The two lines not used must arrive as blanks.
  const std::string line1 = "\"GET_PROG_INFO\" FUNC=4/5  ERROR RC=00001013";
  EXPECT_EQ(item(wnd[0], 2), line1 + std::string(76 - line1.size(), ' '));
  EXPECT_EQ(item(wnd[0], 3), std::string(76, ' '));
  EXPECT_EQ(item(wnd[0], 4), std::string(76, ' '));
  const auto sto = calls_of("DBX42STO");
  ASSERT_EQ(sto.size(), 1u);
  // Log positions grow with time, so the greater index means that the stop came after the window.
  EXPECT_GT(sto[0], wnd[0]);
}

TEST_F(EntryDriverTest, AProgramThatCannotBeLocatedIsCalledPlainlyByName) {
  // A name the loader cannot locate is called without parameters; the run time's own load
  // error then ends the run.
  Psb psb("NOSUCHPG", "PSBA    ", "MPP ", {{"IOPCB   ", 'I', true}});
  Ep ep("CALL", &psb);
  // EXPECT_DEATH makes the call in a child process, so the run time may end that process without
  // ending the test run. The empty pattern accepts any message.
  EXPECT_DEATH(ep.run(), "") << "the run time's load error";
}

}  // namespace
