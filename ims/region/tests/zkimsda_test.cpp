// ZKIMSDA, the KDXA session module, through the run time with the real ZKIMSEXT, ZKIMSCIC and
// _CODESET and the kit's stand-ins of the rest. Outcomes are the request's return and reason
// codes, the session flags in IMSCB-GETI-BLOCK and the log.
#include <functional>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobexit.h"
#include "cobmem.h"
#include "ims/region/tests/sessionfix.h"

namespace {

using sessionfix::SessionTest;

struct Codes {
  uint16_t rc, reason;
  bool operator==(const Codes& o) const { return rc == o.rc && reason == o.reason; }
};
// Lets a failed comparison print the pair in readable form, such as 12/2049.
std::ostream& operator<<(std::ostream& os, const Codes& c) { return os << c.rc << "/" << c.reason; }

class KdxaTest : public SessionTest {
 protected:
  // Region control's automatic scheduling opens the definitions through the scripted ZKIMSDI2.
  std::vector<std::string> system_standins() const override { return {"ZKIMSDI2"}; }
  // A sign-on installed the run-unit exit: it goes before the run time does.
  void TearDown() override {
    // A null entry means the module is not loaded and there is nothing to remove. The block names
    // the procedure by its address, and function 1 asks for the removal.
    if (void* exit = zK_eloc("ZKIMSEX2", 8)) {
      CblExitProcBlock b{reinterpret_cast<cbl_exit_proc_t>(exit), 0};
      const uint8_t remove = 1;
      CBL_EXIT_PROC(&remove, &b);
    }
    SessionTest::TearDown();
  }

  // CALL "ZKIMSDA" USING the request [, second [, third]].
  static Codes da(uint16_t function, const void* second = nullptr, const void* third = nullptr,
                  uint16_t version = 1) {
    // The request holds version, function, return code and reason as two-byte fields, high byte
    // first, at 0, 2, 4 and 6. The EE bytes show an answer that was never written, as 61166.
    unsigned char r[8] = {static_cast<unsigned char>(version >> 8),
                          static_cast<unsigned char>(version),
                          static_cast<unsigned char>(function >> 8),
                          static_cast<unsigned char>(function),
                          0xEE,
                          0xEE,
                          0xEE,
                          0xEE};
    void* s = const_cast<void*>(second);
    void* t = const_cast<void*>(third);
    // The number of parameters is part of what is tested. A third without a second is passed with
    // a null in the middle, so that it keeps its place.
    if (t) {
      call("ZKIMSDA", {r, s, t});
    } else if (s) {
      call("ZKIMSDA", {r, s});
    } else {
      call("ZKIMSDA", {r});
    }
    return Codes{static_cast<uint16_t>(r[4] << 8 | r[5]), static_cast<uint16_t>(r[6] << 8 | r[7])};
  }
  // The byte at +186 turns Y at sign-on and N at sign-off; the one at +187 is still N after a
  // refused allocation.
  static std::string flags() { return std::string(reinterpret_cast<char*>(geti()) + 186, 2); }
  // CBLTDLI's next "PCB " answers a UIB of the test's own with these two codes.
  static void uib_answers(uint8_t function, uint8_t dli) {
    // The address is handed over in four bytes, so the block must lie in low storage. The two
    // codes go to +4 and +5. The block stays allocated until the test frees it.
    uib_ = static_cast<unsigned char*>(ow_low_alloc(32));
    uib_[4] = function;
    uib_[5] = dli;
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(uib_));
    ims_script("CBLTDLI", "PCB ", 0);
    ims_script_bytes("CBLTDLI", "PCB ", 2, 0, &a, 4);
  }
  static inline unsigned char* uib_ = nullptr;
};

// The session's codes through a run of functions, each case from a fresh control-block instance.
TEST_F(KdxaTest, SessionCodes) {
  const char psb[] = "PSBONE  ";
  struct Step {
    uint16_t function;
    Codes codes;
    uint16_t version = 1;
  };
  // The steps run in order within one instance, so each depends on the state left by those before
  // it: the second sign-off gives 16/4 because the first succeeded. For a refused allocation the
  // reason joins both UIB codes: 08 and 01 give 8 * 256 + 1 = 2049.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<Step> steps;
    const char* flags_after;  // +186, +187
    bool silent = false;      // traced, and still nothing logged
  } cases[] = {
      {"version 2", [] {}, {{1, {16, 1}, 2}}, nullptr, true},
      {"a fresh block counts as signed on", [] {}, {{4, {0, 0}}}, nullptr},
      {"function 10", [] {}, {{10, {16, 2}}}, nullptr},
      {"sign-off twice, then commit", [] {}, {{2, {0, 0}}, {2, {16, 4}}, {3, {16, 5}}}, "NN"},
      {"PSB allocated twice", [] {}, {{6, {0, 0}}, {6, {16, 6}}}, nullptr},
      {"release with no PSB", [] {}, {{8, {16, 7}}}, nullptr},
      {"allocation refused by the UIB",
       [] { uib_answers(0x08, 0x01); },
       {{6, {12, 2049}}, {8, {16, 7}}},
       nullptr},
      {"INID refused",
       [] {
         // The call itself answers 0; the refusal is the 3 placed in its third parameter, which
         // comes back as the reason in 12/3.
         ims_script("COBOLDLI", "INID", 0);
         const int16_t three = 3;
         ims_script_bytes("COBOLDLI", "INID", 2, 0, &three, 2);
       },
       {{1, {12, 3}}},
       "YN"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The framework sets up once per test, so each case renews the fixture by hand. The
    // preparation comes after that, so its scripts are there for the new instance.
    TearDown();
    SetUp();
    k.prepare();
    if (k.silent) {
      // Tracing is on so that an empty log also proves that no hook was called. The log is cleared
      // last, to leave out what the preparation did.
      trace_on(0x10);
      zk_record_clear();
    }
    for (const Step& s : k.steps) {
      EXPECT_EQ(da(s.function, psb, nullptr, s.version), s.codes) << "function " << s.function;
    }
    if (k.silent) {
      EXPECT_EQ(log_line(), "") << "no manager call, no hook";
    }
    if (k.flags_after) {
      EXPECT_EQ(flags(), k.flags_after);
    }
    // The block is released only after the steps that read it. Setting the pointer to null keeps
    // the next round from releasing it again.
    ow_low_free(uib_);
    uib_ = nullptr;
  }
}

TEST_F(KdxaTest, FirstCallStartsTheManagerAndMakesAKdxaRegion) {
  region()[26] = 1;  // thread mode
  EXPECT_EQ(da(4), (Codes{0, 0}));
  EXPECT_EQ(region()[24], 5);
  EXPECT_EQ(calls_of("ZKIMSCB_THREAD_LOCK").size(), 1u);
  EXPECT_EQ(calls_of("ZKIMSCB_THREAD_UNLOCK").size(), 1u);
  EXPECT_EQ(calls_of("ZKIMSCB").size(), 1u);
  // A value other than 5 is put in by hand, so that a second setting of the region code would
  // show.
  region()[24] = 6;
  da(4);
  EXPECT_EQ(region()[24], 6) << "the region code is set once";
  EXPECT_EQ(calls_of("ZKIMSCB").size(), 1u);
  cobcancel("ZKIMSDA");
  da(4);
  EXPECT_EQ(calls_of("ZKIMSCB").size(), 2u) << "a cancel starts the module afresh";
  EXPECT_EQ(calls_with("ZKIMSCB_ALLOC", std::string("")).size(), 1u)
      << "the work block outlives the cancel";
}

TEST_F(KdxaTest, SignOnSteps) {
  region()[24] = 5;
  da(4);  // the first call's steps out of the way
  zk_record_clear();
  trace_on(0x10);
  // The null keeps the sign-on option in third place.
  EXPECT_EQ(da(1, nullptr, "/AERTDLI"), (Codes{0, 0}));
  trace_off();
  const auto steps = log_of([](const std::string& d) {
    return d.rfind("DBX42", 0) == 0 || d.rfind("COBOLDLI", 0) == 0 || d.rfind("ZKIMSCAT", 0) == 0 ||
           d.rfind("IMSHOOK:BEFORE:C6 66", 0) == 0;
  });
  // The whole sequence is compared, so a step that is missing, added or moved fails the test. The
  // hook in the middle belongs to the installation of the run-unit exit.
  EXPECT_EQ(steps, (std::vector<std::string>{"DBX42SYS:AERTLON", "COBOLDLI:\xFF\xFF",
                                             "DBX42CAN:INITKDXA", "IMSHOOK:BEFORE:C6 66 00",
                                             "ZKIMSCAT:OPENCAT", "DBX42SET:LOADMVS"}));
  const auto dli = calls_of("COBOLDLI");
  ASSERT_EQ(dli.size(), 1u);
  EXPECT_EQ(item(dli[0], 1), "INID");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(geti()) + 186, 3), "YN0");
  CblExitProcBlock b{reinterpret_cast<cbl_exit_proc_t>(zK_eloc("ZKIMSEX2", 8)), 0};
  const uint8_t query = 2;
  EXPECT_EQ(CBL_EXIT_PROC(&query, &b), 0) << "the run-unit exit is installed";

  // A second sign-on without a sign-off is accepted. This option changes the byte at +188 to '1'
  // and the region code from 5 to 7.
  EXPECT_EQ(da(1, nullptr, "DFED/IMS"), (Codes{0, 0}));
  EXPECT_EQ(geti()[188], '1');
  EXPECT_EQ(region()[24], 7);
  EXPECT_EQ(calls_with("DBX42SYS", "DFEDLON ").size(), 1u);
  EXPECT_EQ(da(2), (Codes{0, 0}));
  // Only the last two calls of the log are taken: the detach must come first, since the module
  // that does it is cancelled right after.
  EXPECT_EQ(log_line(zk_record_calls() - 2), "DBX42CAN:DETACHAL CANCEL:DBX42CAN");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(geti()) + 186, 3), "NN0");
  const auto commit = calls_of("ZKIMSCC0");
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(item(commit[0], 0).substr(0, 8), "COMMIT  ");
  EXPECT_EQ(sessionfix::hex(item(commit[0], 0).substr(12, 2)), "01 00");
}

TEST_F(KdxaTest, NamesAreConvertedForTheDliCall) {
  // EBCDIC names arrive as ASCII, so C1 C2 C3 C4 40 40 40 F1 becomes "ABCD   1". Names already in
  // ASCII stay as they are, and zero bytes become blanks. A blank option counts as none.
  struct Case {
    std::string name, option;  // as passed; an empty option is not passed
    std::string psb, passed_option;
  } cases[] = {
      {"\xC1\xC2\xC3\xC4\x40\x40\x40\xF1", "", "ABCD   1", ""},
      {"ABCD1234", "", "ABCD1234", ""},
      {std::string("AB\0\0\0\0\0\0", 8), "", "AB      ", ""},
      {"PSBTWO  ", "IOPCB   ", "PSBTWO  ", "IOPCB   "},
      {"PSBTWO  ", "\xC9\xD6\xD7\xC3\xC2\x40\x40\x40", "PSBTWO  ", "IOPCB   "},
      {"PSBTWO  ", "        ", "PSBTWO  ", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(sessionfix::hex(k.name));
    zk_record_clear();
    da(6, k.name.data(), k.option.empty() ? nullptr : k.option.data());
    // The release frees the way for the next case, whose allocation would otherwise be refused
    // with 16/6.
    da(8);
    const auto pcb = calls_of("CBLTDLI");
    ASSERT_EQ(pcb.size(), 1u);
    EXPECT_EQ(item(pcb[0], 0), "PCB ");
    EXPECT_EQ(item(pcb[0], 1), k.psb);
    // The count tells an option that was left out from one passed as blanks: three parameters
    // without it, four with it.
    EXPECT_EQ(zk_record_seen(pcb[0]), k.passed_option.empty() ? 3 : 4);
    EXPECT_EQ(item(pcb[0], 3), k.passed_option);
    EXPECT_EQ(calls_with("COBOLDLI", std::string("\xFF\xFF", 2)).size(), 1u) << "GOBK";
    EXPECT_EQ(calls_with("ACBTABLE", "AUTZ").size(), 1u);
  }
}

TEST_F(KdxaTest, AutomaticAllocationThroughRegionControl) {
  EXPECT_EQ(da(2), (Codes{0, 0}));
  EXPECT_EQ(da(7, "PSBAUTO ", "TX  "), (Codes{16, 5})) << "signed off";
  EXPECT_EQ(da(1), (Codes{0, 0}));
  // ACBTABLE answers no PSB block: region control refuses with UIB codes 08/05.
  EXPECT_EQ(da(7, "PSBAUTO ", "\xE3\xE7\x40\x40"), (Codes{12, 0x0805}));
  EXPECT_EQ(geti()[187], 'N');
  const auto autos = calls_with("ACBTABLE", "AUTO");
  // One call only: the request made while signed off was refused before it reached ACBTABLE.
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(item(autos[0], 0).substr(113, 8), "PSBAUTO ");
  EXPECT_EQ(item(autos[0], 0).substr(156, 4), "TX  ") << "the value converted from EBCDIC";
}

TEST_F(KdxaTest, PcbAddresses) {
  // An ACB-PSB-BLOCK of two PCBs (entry n at 48 + 16n), the fill address at 34.
  auto* block = static_cast<unsigned char*>(ow_low_alloc(256));
  ASSERT_NE(block, nullptr);
  const uint16_t two = 2;
  std::memcpy(block + 24, &two, 2);
  // The first PCB's address is returned as it stands. The second holds the fill address, which the
  // caller must see as 0.
  const uint32_t fill = 0x00FF0000u, first = 0x00123450u;
  std::memcpy(block + 34, &fill, 4);
  std::memcpy(block + 64, &first, 4);
  std::memcpy(block + 80, &fill, 4);
  // The count claims 4000 entries in 256 bytes. Entry 3000 would lie at 48 + 16 * 3000 = 48048, so
  // the number must be refused even though it is within the count.
  auto* large = static_cast<unsigned char*>(ow_low_alloc(256));
  const uint16_t many = 4000;  // entries past the block's storage
  std::memcpy(large + 24, &many, 2);
  struct Case {
    const unsigned char* psb;
    uint16_t number;
    Codes codes;
    uint32_t address;
  } cases[] = {
      {block, 1, {0, 0}, first},         {block, 2, {0, 0}, 0},
      {block, 3, {12, 1}, 0xEEEEEEEE},   {block, 0, {12, 1}, 0xEEEEEEEE},
      {nullptr, 1, {12, 1}, 0xEEEEEEEE}, {large, 3000, {12, 1}, 0xEEEEEEEE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "PCB " << k.number);
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k.psb));
    ims_script("ACBTABLE", "PCBA", 0);
    ims_script_bytes("ACBTABLE", "PCBA", 1, 0, &a, 4);
    // The PCB number is passed high byte first, like the fields of the request.
    const unsigned char n[2] = {static_cast<unsigned char>(k.number >> 8),
                                static_cast<unsigned char>(k.number)};
    // The pattern must survive a refusal: with 12/1 the caller's address field is left untouched.
    uint32_t answer = 0xEEEEEEEE;
    EXPECT_EQ(da(9, n, &answer), k.codes);
    EXPECT_EQ(answer, k.address);
  }
  ow_low_free(block);
  ow_low_free(large);
}

TEST_F(KdxaTest, TraceEvent) {
  trace_on(0x10);
  // A release with no PSB is used because its codes are not zero, so the traced data shows
  // function 8, return code 16 (hex 10) and reason 7 in separate places.
  EXPECT_EQ(da(8), (Codes{16, 7}));
  const auto hooks = calls_of("IMSHOOK");
  ASSERT_EQ(hooks.size(), 3u);
  EXPECT_EQ(describe(hooks[0]), "IMSHOOK:BEFORE:C6 33 00");
  EXPECT_EQ(describe(hooks[1]), "IMSHOOK:DATA:C2 33 15");
  EXPECT_EQ(sessionfix::hex(item(hooks[1], 3)), "00 08 00 10 00 07") << "function, codes";
  EXPECT_EQ(describe(hooks[2]), "IMSHOOK:AFTER:C6 33 FF");
}

}  // namespace
