// AIBTDLI through the module DLIAIBX, called by name as applications call it: the call forms,
// the control calls, the PCB the AIB names, the checks, the hand-off to the DL/I processor and
// the AIB codes that come back, data capture and the trace hooks. Outcomes are read from the
// AIB, the PCB and the stand-ins' log.
#include <sys/mman.h>

#include <thread>

#include "aibfixture.h"
#include "cobproginf.h"
#include "rts/loader/ldrecords.h"

namespace {

using namespace aibtest;

// ---- Call forms ------------------------------------------------------------------------------

TEST_F(AibTest, CallFormsDecideTheCountTheItemsAndTheReports) {
  psb.answer();
  // A first word from 1 to 18 is a count, any other is the function itself. Count 18 with 19 items
  // is therefore the largest count form, and 19 is plain. Count 4 with three items behind it is
  // too large; a count of 1 or 2, or a single item, is a wrong count.
  enum Outcome { kPlain, kCount, kTooLarge, kWrongCount };
  struct Case {
    uint32_t n;   // the first fullword
    int passed;   // items passed
    Outcome outcome;
  } cases[] = {
      {0, 4, kPlain},        {1, 5, kWrongCount}, {2, 2, kWrongCount}, {4, 4, kTooLarge},
      {18, 19, kCount},      {19, 19, kPlain},    {0, 1, kWrongCount}, {3, 4, kCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " with " << c.passed);
    zk_record_clear();
    Aib aib("DBPCB1  ", 16);
    unsigned char first[4];
    Aib::put_be32(first, c.n);
    char function[] = "GU  ";
    char ssa[16][16];
    const bool count_form = c.n >= 1 && c.n <= 18;
    std::vector<void*> items{first};
    // Only the count form has a separate function item; in the plain form the first fullword takes
    // that place.
    if (count_form) items.push_back(function);
    items.push_back(aib.get());
    items.push_back(io_);
    // Segment arguments fill the list up to the number of items passed. Each is 9 characters, such
    // as "SEG00001 ", which is the length compared below.
    for (int k = 0; items.size() < static_cast<size_t>(c.passed); ++k) {
      std::snprintf(ssa[k], sizeof ssa[k], "SEG%05d ", (k + 1) % 100000);
      items.push_back(ssa[k]);
    }
    // Short cases drop what was added too much: with one item passed, only the first fullword is
    // left and the AIB is not passed at all.
    items.resize(static_cast<size_t>(c.passed));
    LowBlock before(imstest::kAibSize);
    std::memcpy(before.get(), aib.get(), imstest::kAibSize);
    imstest::call_counted("AIBTDLI", c.passed, items.data());

    const size_t dli = last("COBOLDLI");
    // The first halfword of the first parameter is the number of items, or the number of a report:
    // 0x0105 or 0x0106.
    const uint16_t head = native16(item(dli, 0));
    switch (c.outcome) {
      case kPlain:
      case kCount: {
        const size_t count = c.outcome == kCount ? c.n : static_cast<size_t>(c.passed);
        EXPECT_EQ(head, count);
        // The processor gets 19 parameters however many items the caller passed; those not given
        // arrive empty.
        EXPECT_EQ(zk_record_items(dli), 19u);
        const int shift = c.outcome == kCount ? 1 : 0;  // the count word is not passed on
        EXPECT_EQ(item(dli, 1), text(items[static_cast<size_t>(shift)], 4));
        for (size_t k = 4; k < 19; ++k) {
          // Parameters 1 to 3 are function, PCB and I/O area, so the segment arguments start at 4.
          // Parameter 4 is items[3] in the plain form and items[4] behind a count word.
          const size_t from = k - 1 + static_cast<size_t>(shift);
          EXPECT_EQ(item(dli, k), from < items.size() ? text(items[from], 9) : "") << k;
        }
        break;
      }
      case kTooLarge:
        EXPECT_EQ(head, 0x0105);
        EXPECT_EQ(item(dli, 1), be32(c.n));
        EXPECT_EQ(item(dli, 2), "GU  ");
        break;
      case kWrongCount:
        EXPECT_EQ(head, 0x0106);
        EXPECT_EQ(item(dli, 1).substr(0, 8), "DFSAIB  ") << "the status table";
        break;
    }
    if (c.outcome == kTooLarge || c.outcome == kWrongCount) {
      EXPECT_EQ(text(aib.get(), 128), text(before.get(), 128)) << "the AIB is not touched";
      EXPECT_TRUE(calls_of("ACBTABLE").empty());
      // The report is the only call to the processor: the DL/I call itself is not made.
      EXPECT_EQ(calls_of("COBOLDLI").size(), 1u);
    }
  }
}

// A process that ends without the run time's tidy gets it when the run time's library goes,
// after the modules' static objects are gone: the tidy still walks the module's call-name table.
TEST_F(AibTest, AProcessEndingWithoutTheTidyEndsCleanly) {
  // The call before the exit loads the module and fills its tables, so that there is something to
  // tidy. EXPECT_EXIT runs the exit in a child process.
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  dli("GU  ", aib);
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
}

TEST_F(AibTest, TheStatusTableGoesWithTheWrongCountReportByteForByte) {
  // A single item is a wrong count, the cheapest way to have the table sent.
  char only[4] = {};
  call("AIBTDLI", {only});
  const std::string t = item(last("COBOLDLI"), 1);
  // The size is a 16-byte header, 74 entries of 8 bytes and 8 closing bytes: 16 + 592 + 8 = 616.
  ASSERT_EQ(t.size(), 616u);
  EXPECT_EQ(t.substr(0, 16), "DFSAIB  IMSVR3.1");
  // An entry is the status, the code as four decimal digits and the reason as a binary halfword:
  // "0260" is 0x104. A status can occur twice, as A2 does in entries 17 and 23.
  struct Entry {
    size_t number;
    std::string bytes;
  } entries[] = {{1, std::string("GB0004\x00\x08", 8)},   {17, std::string("A20260\x04\x80", 8)},
                 {23, std::string("A20260\x05\x24", 8)},  {63, std::string("QE0260\x10\x10", 8)},
                 {73, std::string("NU0000\x00\x10", 8)},  {74, std::string("A40272\x00\x04", 8)}};
  // Entries count from 1, so entry 17 starts at 16 + 8 * 16 = 144.
  for (const Entry& e : entries) EXPECT_EQ(t.substr(16 + 8 * (e.number - 1), 8), e.bytes) << e.number;
  EXPECT_EQ(t.substr(608), std::string(8, '\xFF'));
}

TEST_F(AibTest, AnAibShorterThanItsCopyIsLeftAloneWithOnlyTheWrongCountReport) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  // The length field at offset 8 says 100, less than the 128 bytes of the AIB that get copied.
  Aib::put_be32(aib.get() + 8, 100);
  LowBlock before(imstest::kAibSize);
  std::memcpy(before.get(), aib.get(), imstest::kAibSize);
  dli("GU  ", aib);
  EXPECT_EQ(text(aib.get(), 128), text(before.get(), 128));
  ASSERT_EQ(calls_of("COBOLDLI").size(), 1u);
  EXPECT_EQ(native16(item(last("COBOLDLI"), 0)), 0x0106);
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
}

TEST_F(AibTest, AnAibAbove4GbIsError114) {
  psb.answer();
  // The address is asked for at 2 to the power 36, beyond what a 32-bit address field can hold.
  // mmap may place the page elsewhere; if it lies below 4 GB the child exits with 1, so the test
  // fails instead of passing without having tried a high AIB.
  EXPECT_EXIT(
      {
        void* want = reinterpret_cast<void*>(uintptr_t{1} << 36);
        void* high = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (high == MAP_FAILED || reinterpret_cast<uintptr_t>(high) >> 32 == 0) std::exit(1);
        auto* a = static_cast<unsigned char*>(high);
        std::memcpy(a, "DFSAIB  ", 8);
        Aib::put_be32(a + 8, 128);
        std::memcpy(a + 20, "DBPCB1  ", 8);
        char function[] = "GU  ";
        call("AIBTDLI", {function, a, io_});
      },
      testing::ExitedWithCode(32), "error code: 114");
}

// ---- Control calls ---------------------------------------------------------------------------

TEST_F(AibTest, AerModeBelongsToTheCallerThatSetIt) {
  psb.answer();
  ASSERT_EQ(control(0x86860102, "AEON"), 0);
  EXPECT_TRUE(calls_of("COBOLDLI").empty()) << "a control call takes no other step";
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  area()[159] = 'Y';  // a trace option: the follow-up is sent

  // The thread hands its findings out in these strings. An ASSERT in the lambda leaves only the
  // lambda, and the strings then stay empty and fail the checks after the join.
  std::string other_kind, other_follow_up;
  std::thread other([&] {
    control(0x86860102, "XXXX");  // no effect; makes this thread's blocks
    area()[159] = 'Y';
    Aib aib("DBPCB1  ", 16);
    dli("GU  ", aib);
    // The log holds no processor call from the first thread yet, as checked above, so both calls
    // found here are this thread's.
    const auto calls = calls_of("COBOLDLI");
    ASSERT_EQ(calls.size(), 2u);
    other_kind = item(calls[0], 0).substr(kKind, 1);
    other_follow_up = item(calls[1], 1);
  });
  // The join comes before the strings are read and before the log is cleared for the first
  // caller's own call.
  other.join();
  EXPECT_EQ(other_kind, "I");
  EXPECT_EQ(other_follow_up, "FINT");

  zk_record_clear();
  Aib aib("DBPCB1  ", 16);
  dli("GU  ", aib);
  const auto calls = calls_of("COBOLDLI");
  ASSERT_EQ(calls.size(), 2u);
  // The mode set by AEON was not disturbed by the other thread: the call goes out as kind "R", and
  // its follow-up is FIN2 with the PCB instead of FINT.
  EXPECT_EQ(item(calls[0], 0).substr(kKind, 1), "R");
  EXPECT_EQ(item(calls[1], 0), "\xFF\xFF");
  EXPECT_EQ(item(calls[1], 1), "FIN2");
  EXPECT_EQ(item(calls[1], 2), text(psb.pcb(2), 550));

  // AEOF: the AIB form again.
  control(0x86860102, "AEOF");
  zk_record_clear();
  dli("GU  ", aib);
  EXPECT_EQ(item(calls_of("COBOLDLI").at(0), 0).substr(kKind, 1), "I");
  EXPECT_EQ(item(calls_of("COBOLDLI").at(1), 1), "FINT");
}

TEST_F(AibTest, OnlyTheControlWordsMakeAControlCall) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  unsigned char head[4];
  // This value is a control call only with the word "S   ". With an AIB behind it, it goes to the
  // processor as an ordinary function with two items.
  Aib::put_be32(head, 0x86860101);
  call("AIBTDLI", {head, aib.get()});  // a word other than "S   ": function and AIB
  const size_t dli = last("COBOLDLI");
  EXPECT_EQ(native16(item(dli, 0)), 2);
  EXPECT_EQ(item(dli, 1), text(head, 4));
  EXPECT_EQ(item(dli, 2), text(psb.pcb(2), 550));

  // X'86860102' with a word it does not know: no effect, and no other step.
  zk_record_clear();
  EXPECT_EQ(control(0x86860102, "S   "), 0);
  EXPECT_TRUE(calls_of("ACBTABLE").empty());
  EXPECT_TRUE(calls_of("COBOLDLI").empty());
}

// ---- The PCB the AIB names -------------------------------------------------------------------

TEST_F(AibTest, ResourceNamesAndNumbersFindTheirPcb) {
  psb.answer();
  // This PSB has no I/O PCB entry, for the cases that ask for one in vain.
  Psb no_io("PROGB   ", "PSBB    ", "BMP ", {{"DBPCB1  ", 'D', true}});
  struct Case {
    const char* function;
    const char* resource;
    bool number_mode;  // set before this case (it is never reset)
    bool without_io_pcb;
    uint32_t code, reason;
    int pcb;  // entry whose PCB address AIB 76 holds; 0: none, -1: the substitute
  } cases[] = {
      {"GU  ", "DBPCB1  ", false, false, 0, 0, 2},
      {"GU  ", "dbpcb1  ", false, false, 0x104, 0x208, 0},
      {"GU  ", "DBPCB1 X", false, false, 0x104, 0x208, 0},
      {"GU  ", "=0003   ", false, false, 0x104, 0x208, 0},
      {"GU  ", "IOPCB   ", false, true, 0x104, 0x208, 0},
      {"INQY", "IOPCB   ", false, true, 0, 0, -1},
      {"INQY", "IOPCB   ", false, false, 0, 0, 1},
      {"GU  ", "=0003   ", true, false, 0, 0, 3},
      {"GU  ", "=0000   ", true, false, 0x104, 0x208, 0},
      {"GU  ", "=0004   ", true, false, 0x104, 0x208, 0},
      {"GU  ", "DBPCB3  ", true, false, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << " " << c.resource);
    if (c.number_mode) {
      ASSERT_EQ(control(0x86860101, "S   "), 0);
    }
    (c.without_io_pcb ? no_io : psb).answer();
    zk_record_clear();
    char resource[9] = "        ";
    std::memcpy(resource, c.resource, std::strlen(c.resource));
    Aib aib(resource, 64);
    // The pattern at offset 76 shows that a failed search leaves the PCB address field as it was.
    std::memcpy(aib.get() + 76, "\xEE\xEE\xEE\xEE", 4);
    dli(c.function, aib);
    EXPECT_EQ(codes(aib), codes(c.code, c.reason));
    void* const at76 = ow_addr32_get(aib.get() + 76);
    if (c.pcb > 0) {
      EXPECT_EQ(at76, psb.pcb(static_cast<size_t>(c.pcb)));
    } else if (c.pcb == 0) {
      EXPECT_EQ(text(aib.get() + 76, 4), "\xEE\xEE\xEE\xEE");
    }
    if (c.pcb < 0) {
      ASSERT_NE(at76, nullptr);
      EXPECT_EQ(text(at76, 100), std::string(100, ' ')) << "the substitute I/O PCB";
      // The caller receives a 32-bit address, so the substitute has to lie in low storage.
      EXPECT_TRUE(ow_low_owns(at76, 100));
    }
    // An INQY is answered without the processor, and a call whose PCB was not found is stopped
    // before it.
    const bool dli_call = c.pcb != 0 && std::strcmp(c.function, "INQY") != 0;
    EXPECT_EQ(calls_of("COBOLDLI").size(), dli_call ? 1u : 0u);
  }
}

TEST_F(AibTest, WithoutAPsbBlockTheFunctionAndTheSubstitutePcbGoToTheProcessor) {
  Aib aib("DBPCB1  ", 16);
  dli("GU  ", aib);  // ACBTABLE answers no PSB block
  EXPECT_EQ(codes(aib), codes(0x104, 0x20C));
  const size_t dli_call = last("COBOLDLI");
  EXPECT_EQ(native16(item(dli_call, 0)), 2);
  EXPECT_EQ(item(dli_call, 1), "GU  ");
  EXPECT_EQ(item(dli_call, 2), std::string(100, ' '));
  // The three parameters are the head, the function and the substitute PCB; no I/O area is passed.
  EXPECT_EQ(zk_record_items(dli_call), 3u);
}

// The control-block table left out of the search path.
class AibWithoutTableTest : public AibTest {
 protected:
  void SetUp() override {
    AibTest::SetUp();
    // The run time is ended and started again below, so that the new search path is in force and
    // no table module loaded earlier is still there.
    cobtidy();
    // mkdtemp writes the directory name into this array, so it cannot be a literal.
    char dir[] = "/tmp/XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    links_ = dir;
    for (const auto& e : std::filesystem::directory_iterator(ZK_IMS_STANDIN_DIR)) {
      if (e.path().filename() == "ACBTABLE.so") continue;
      std::filesystem::create_symlink(e.path(), links_ + "/" + e.path().filename().string());
    }
    setenv("COBPATH", (std::string(ZK_IMS_MODULE_PATH) + ":" + links_).c_str(), 1);
    ASSERT_EQ(cobinit(), 0);
    // Both modules are called once without items, so that what they do at load time stays out of
    // the log cleared below.
    ASSERT_EQ(call("ZKIMSCB", {}), 0);
    ASSERT_EQ(call("DLIAIBX", {}), 0);
    zk_record_clear();
  }
  void TearDown() override {
    AibTest::TearDown();
    // The base class is torn down first, while the links still exist. The form with an error code
    // does not throw if the directory cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(links_, ignored);
  }
  std::string links_;
};

TEST_F(AibWithoutTableTest, AMissingTableModuleMeansNoPsbBlock) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  dli("GU  ", aib);
  EXPECT_EQ(codes(aib), codes(0x104, 0x20C));
  EXPECT_EQ(native16(item(last("COBOLDLI"), 0)), 2);
}

// ---- Checks before the call ------------------------------------------------------------------

TEST_F(AibTest, ChecksBeforeTheCallSetTheAibAndThePcbStatus) {
  psb.answer();
  struct Case {
    const char* function;
    const char* resource;
    const char* subfunction;
    uint32_t offered;
    uint32_t code, reason;
    const char* status;  // of the PCB; "" unchanged
    int pcb;
    // The field is set to 77 before each call, so a 77 afterwards means that it was not written.
    // The unknown subfunction sets it to 0 and the terminal query to its 32 bytes.
    uint32_t used = 77;  // the AIB's output area used after the call
  } cases[] = {
      {"INQY", "DBPCB1  ", "ENVIRON ", 64, 0x900, 0, "AD", 2},
      {"INQY", "DBPCB1  ", "PROGRAM ", 64, 0x900, 0, "AD", 2},
      {"INQY", "DBPCB1  ", "DBQUERY ", 0, 0x900, 0, "AD", 2},
      {"GU  ", "DBPCB1  ", "        ", 0, 0x104, 0x210, "AJ", 2},
      {"GHNP", "DBPCB1  ", "        ", 0, 0x104, 0x210, "AJ", 2},
      {"INQY", "IOPCB   ", "ENVIRON ", 0, 0x104, 0x210, "AJ", 1},
      {"INQY", "IOPCB   ", "DBQUERY ", 0, 0, 0, "", 1},
      {"INQY", "DBPCB1  ", "FIND    ", 0, 0, 0, "", 2},
      {"INQY", "IOPCB   ", "XYZ     ", 64, 0x104, 0x218, "AQ", 1, 0},
      {"INQY", "IOPCB   ", "        ", 64, 0, 0, "", 1, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << " " << c.resource << c.subfunction);
    zk_record_clear();
    unsigned char* pcb = psb.pcb(static_cast<size_t>(c.pcb));
    // The cases share the PCBs, so a status left by the case before would hide a missing one.
    std::memcpy(pcb + 10, "  ", 2);
    Aib aib(c.resource, c.offered);
    std::memcpy(aib.get() + 12, c.subfunction, 8);
    Aib::put_be32(aib.get() + 48, 77);
    dli(c.function, aib);
    EXPECT_EQ(codes(aib), codes(c.code, c.reason));
    EXPECT_EQ(text(pcb + 10, 2), *c.status ? c.status : "  ");
    EXPECT_TRUE(calls_of("COBOLDLI").empty());
    EXPECT_EQ(Aib::be32(aib.get() + 48), c.used) << "output used";
  }
}

TEST_F(AibTest, OutputBeyondTheAreaOfferedIsAnAbend) {
  psb.answer();
  Aib aib("DBPCB1  ", 200);
  ims_script("COBOLDLI", "GU  ", 0);
  // The processor reports 300 bytes used where the caller offered 200.
  ims_script_bytes("COBOLDLI", "GU  ", 0, imstest::kDliOutputUsed, be32(300).data(), 4);
  dli("GU  ", aib);
  const auto calls = calls_of("COBOLDLI");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(item(calls[1], 0), "\xFF\xFF");
  EXPECT_EQ(item(calls[1], 1), "ABND");
  EXPECT_EQ(item(calls[1], 2), "0100");
  EXPECT_EQ(codes(aib), codes(0x100, 0x00C));
  EXPECT_EQ(text(psb.pcb(2) + 10, 2), "AG");
  EXPECT_EQ(Aib::be32(aib.get() + 48), 300u);

  // Used within the length: mapped as usual.
  zk_record_clear();
  ims_script("COBOLDLI", "GU  ", 0);
  // Exactly 200 of 200 is still within the area: the limit is passed only by more than was
  // offered.
  ims_script_bytes("COBOLDLI", "GU  ", 0, imstest::kDliOutputUsed, be32(200).data(), 4);
  dli("GU  ", aib);
  EXPECT_EQ(calls_of("COBOLDLI").size(), 1u);
  EXPECT_EQ(codes(aib), codes(0x900, 0));
}

// ---- The status table ------------------------------------------------------------------------

TEST_F(AibTest, StatusesMapThroughTheTableAndItsVersion) {
  psb.answer();
  struct Case {
    const char* status;
    uint32_t code, reason;  // the AIB's after the call
    std::string left;       // the codes the processor leaves in the AIB copy (8 bytes), or ""
  } before_version[] = {
      {"GE", 0x900, 0, ""},
      {"  ", 0, 0, ""},
      {"GA", 0x123, 0x45, codes(0x123, 0x45)},
      {"GK", 0, 0, ""},
      {"A2", 0x900, 0, ""},
  };
  Aib aib("DBPCB1  ", 16);
  // The status goes in with the call's script, and any codes go to offset 64 of the AIB copy in
  // the first parameter, code before reason.
  auto run = [&](const char* status, const std::string& left) {
    script_status("GU  ", status);
    if (!left.empty()) ims_script_bytes("COBOLDLI", "GU  ", 0, kAibCopy + 64, left.data(), 8);
    dli("GU  ", aib);
  };
  for (const Case& c : before_version) {
    SCOPED_TRACE(c.status);
    run(c.status, c.left);
    EXPECT_EQ(codes(aib), codes(c.code, c.reason));
  }

  // The processor writes another version into the table it receives with the report.
  ims_script("COBOLDLI", "0106", 0);
  // The header reads "DFSAIB  IMSVR3.1" with the version at offset 13. The processor gets the
  // module's own table, so 4.1 written there stays for the calls that follow.
  ims_script_bytes("COBOLDLI", "0106", 1, 13, "4.1", 3);
  char only[4] = {};
  call("AIBTDLI", {only});
  // With the new version the codes come from the table: A2 was 0x900 before and is now 0x104 with
  // 0x480, the reason of its first entry. A status not in the table gives 0x104 with reason 0. In
  // the last row the high halfword left by the processor is kept and combined with the table's:
  // 0x70000 and 0x480 give 0x70480.
  const Case after_version[] = {
      {"A2", 0x104, 0x480, ""},  {"AC", 0x104, 0x704, ""},  {"A4", 0x104, 0x55C, ""},
      {"NU", 0, 0x010, ""},      {"GB", 0x004, 0x008, ""},  {"\0\0", 0x104, 0, ""},
      {"ZZ", 0x104, 0, ""},      {"X8", 0x108, 0x208, ""},  {"NA", 0x10C, 0x00C, ""},
      {"  ", 0, 0, ""},
      {"A2", 0x104, 0x70480, codes(0, 0x70000)},  // a reason high halfword from the processor
  };
  for (const Case& c : after_version) {
    SCOPED_TRACE(c.status);
    run(c.status, c.left);
    EXPECT_EQ(codes(aib), codes(c.code, c.reason));
  }
}

// ---- Data capture ----------------------------------------------------------------------------

class AibCaptureTest : public AibTest {
  std::vector<std::string> system_standins() const override { return {"ZKIMSDCX"}; }
};

TEST_F(AibCaptureTest, IndicatorThreeAfterTheCallSendsTheCaptureRequest) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  // The values 0 and 2 show that it is exactly 3 that asks for capture, not any value but zero.
  for (uint16_t indicator : {uint16_t{3}, uint16_t{0}, uint16_t{2}}) {
    SCOPED_TRACE(indicator);
    zk_record_clear();
    ims_script("COBOLDLI", "GU  ", 0);
    ims_script_bytes("COBOLDLI", "GU  ", 0, imstest::kDliCaptureIndicator, &indicator, 2);
    dli("GU  ", aib);
    const auto sent = calls_of("ZKIMSDCX");
    if (indicator != 3) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The request is 18 bytes, 8 of header and the 10-character entry name; the size is given
    // explicitly because of the NULs.
    EXPECT_EQ(item(sent[0], 0), std::string("\x32\0\0\0\0\0\0\0AIBTDLI   ", 18));
  }
  // The indicator is cleared before each call: a call the processor does not mark sends nothing.
  zk_record_clear();
  dli("GU  ", aib);
  EXPECT_TRUE(calls_of("ZKIMSDCX").empty());
}

// ---- Trace hooks -----------------------------------------------------------------------------

TEST_F(AibTest, HooksBracketTheCallAndTheAfterHookGivesTheReturnCode) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  trace_on(0x10);
  // The two return codes differ, so the result tells them apart: the processor's 5 is handed to
  // the after-hook and kept in the work area, while the caller gets the hook's 7.
  ims_script("COBOLDLI", "GU  ", 5);
  ims_script("IMSHOOK", "AFTER", 7);
  EXPECT_EQ(dli("GU  ", aib), 7);
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_LT(hooks[0], calls_of("ACBTABLE").at(0)) << "the before-hook comes first";
  EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  EXPECT_EQ(item(hooks[0], 1), std::string("\xC6\x01\x00", 3));
  EXPECT_EQ(item(hooks[1], 0), "AFTER");
  EXPECT_EQ(item(hooks[1], 1), "\xC6\x01\xFF");
  EXPECT_EQ(item(hooks[1], 2), be32(5) + be32(0));
  EXPECT_EQ(text(work() + 188, 4), be32(5));

  // Untraced, the return code is the last program's.
  trace_off();
  zk_record_clear();
  ims_script("COBOLDLI", "GU  ", 5);
  EXPECT_EQ(dli("GU  ", aib), 5);
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
}

TEST_F(AibTest, OnlyTheCallTraceBitRunsTheHooks) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  // Another bit of the same flags is set, without 0x10.
  trace_on(0x08);
  dli("GU  ", aib);
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
}

// A before-hook that switches call tracing off.
unsigned char* g_flags;
int32_t switching_off(const uint8_t* event) {
  std::memset(g_flags + 680, 0, 4);
  // Passing the event on keeps the before-hook's entry in the log, by which the test sees that it
  // ran.
  return ims_hook_before(event);
}

TEST_F(AibTest, AHookThatSwitchesTracingOffMeansNoAfterHook) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  trace_on(0x10);
  g_flags = static_cast<unsigned char*>(ow_addr32_get(region() + 32));
  // The region keeps the hook's address in a 4-byte field, so the function is reached through a
  // thunk in low storage.
  void* thunk = ow_low_thunk(reinterpret_cast<void*>(&switching_off));
  ASSERT_TRUE(ow_addr32_put(region() + 640, thunk));
  zk_record_clear();
  dli("GU  ", aib);
  const auto hooks = calls_of("IMSHOOK");
  // The flags are looked at again after the call: had they been read once at the start, the
  // after-hook would have run too.
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  // Tracing goes off before the thunk is freed, because the region still holds its address.
  trace_off();
  ow_low_thunk_free(thunk);
}

TEST_F(AibTest, ANullAfterHookWhileTracingIsError198) {
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  trace_on(0x10);
  std::memset(region() + 644, 0, 4);
  EXPECT_EXIT(dli("GU  ", aib), testing::ExitedWithCode(32), "error code: 198");
}

// ---- The caller's blocks and the one-time set-up -----------------------------------------------

class AibSetUpTest : public AibTest {
  std::vector<std::string> system_standins() const override { return {"DBX42LIT"}; }

 protected:
  // Whether the loaded program of name starts afresh at its next call, as a CANCEL leaves it.
  static bool starts_afresh(const char* name) {
    ProgramInfoParams info{};
    info.size = sizeof info;
    char buffer[32] = {};
    std::memcpy(buffer, name, std::strlen(name));
    // The name is ended by a blank and must leave room for it in the 32 bytes.
    buffer[std::strlen(name)] = ' ';
    uint32_t length = sizeof buffer;
    EXPECT_EQ(CBL_GET_PROGRAM_INFO(1, &info, buffer, &length), 0) << name;
    const auto* header = static_cast<const ProgramHeader*>(info.program);
    // A program without a header counts as not starting afresh.
    return header && (hdr_state(header) & kHdrInitData) != 0;
  }
};

TEST_F(AibSetUpTest, BlocksComePerCallerAndTheLiteralsOncePerProcess) {
  psb.answer();
  // The thread lock is taken only in a multi-threaded region, and its calls are checked below.
  region()[26] = 1;
  zk_record_clear();
  Aib aib("DBPCB1  ", 16);
  dli("GU  ", aib);
  const auto allocs = calls_of("ZKIMSCB_ALLOC");
  // The first call of a thread obtains two blocks, of 227 and 317 bytes, in this order.
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(native16(item(allocs[0], 1)), 227);
  EXPECT_EQ(item(allocs[0], 2), "\xFC\x03");
  EXPECT_EQ(native16(item(allocs[1], 1)), 317);
  EXPECT_EQ(item(allocs[1], 2), "\xFD\x03");
  unsigned char* a = area();
  EXPECT_EQ(a[6], 'I');
  EXPECT_EQ(a[142], 'N');
  EXPECT_EQ(a[143], 'N');
  unsigned char* w = static_cast<unsigned char*>(ow_addr32_get(work() + 48));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text(w + 85, 28),
            std::string("\x01\x00\x00\x00\x46\x00\x00\x00\x00\x00\x00\x00", 12) + "AIBTDLI " +
                "        ");
  EXPECT_EQ(w[83], 'Y') << "the output-check switch, after a GU offering an area";

  // The literals are asked for once, under the thread lock, and DBX42LIT is cancelled after.
  const auto lit = calls_of("DBX42LIT");
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_EQ(item(lit[0], 0), "AIBTDLI   ");
  const auto lock = calls_of("ZKIMSCB_THREAD_LOCK");
  const auto unlock = calls_of("ZKIMSCB_THREAD_UNLOCK");
  ASSERT_EQ(lock.size(), 2u) << "the literals, then the region's addressing";
  ASSERT_EQ(unlock.size(), 2u);
  EXPECT_LT(lock[0], lit[0]);
  EXPECT_LT(lit[0], unlock[0]);
  EXPECT_TRUE(starts_afresh("DBX42LIT")) << "cancelled after the call";
  char key[] = "AIBTDLI   ";
  char answer[40];
  // A direct call clears the fresh state. This shows that the state seen above came from the
  // cancel and is not simply how the program looks at all times.
  call("DBX42LIT", {key, answer});
  EXPECT_FALSE(starts_afresh("DBX42LIT"));

  zk_record_clear();
  dli("GU  ", aib);
  // The second call of the same thread finds its blocks and the literals in place, so it allocates
  // nothing and takes no lock.
  EXPECT_TRUE(calls_of("ZKIMSCB_ALLOC").empty());
  EXPECT_TRUE(calls_of("DBX42LIT").empty());
  EXPECT_TRUE(calls_of("ZKIMSCB_THREAD_LOCK").empty());

  // Another thread has blocks of its own.
  std::thread other([&] {
    Aib mine("DBPCB1  ", 16);
    dli("GU  ", mine);
  });
  other.join();
  // The log was cleared before this thread started and the call in between allocated nothing, so
  // both allocations are the new thread's; the literals are shared and not asked for again.
  EXPECT_EQ(calls_of("ZKIMSCB_ALLOC").size(), 2u);
  EXPECT_TRUE(calls_of("DBX42LIT").empty());
}

}  // namespace
