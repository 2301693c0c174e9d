// ZKIMSCIC's scheduling and termination through the run time: the PCB address list from an
// ACB-PSB-BLOCK fixture in low storage that the ACBTABLE stand-in answers, its bounds, the address
// forms (the conversion of every form through PCB), the refusals, security through the real
// ZKIMSSAF and the scripted SAFROUTE, and the ACB loaders.
#include "cicfixture.h"

namespace {

using namespace std::string_literals;
using cictest::CicTest;
using cictest::get32;
using cictest::low;
using cictest::padded;

// Blank-padded to eight characters, because the requests copy exactly eight bytes of it.
const char kPsbName[] = "PSBONE  ";

// An ACB-PSB-BLOCK in low storage: count PCBs of kinds ("D" unless said), room for room entries
// (count when 0), the PCBs themselves in a block of their own (8 bytes each).
struct PsbFixture {
  unsigned char* block = nullptr;
  unsigned char* pcbs = nullptr;
  uint32_t fill = 0;

  // Entry n lies at 48 + 16 * n, so the first is at 64 and the block needs room + 1 slots behind
  // the 48 bytes. In pcbs, slot 0 stays unused, slots 1 to count are the PCBs and slot count + 1
  // is the fill address, hence count + 2 slots.
  PsbFixture(uint16_t count, uint32_t room = 0, char kind = 'D') {
    if (room == 0) room = count;
    block = static_cast<unsigned char*>(ow_low_alloc(48 + 16 * (room + 1)));
    pcbs = static_cast<unsigned char*>(ow_low_alloc(8 * (count + 2u)));
    // The full count is stored even when room is smaller; that is how a case makes the count
    // promise more entries than the block holds.
    std::memcpy(block + 24, &count, 2);
    fill = low(pcbs + 8 * (count + 1u));
    std::memcpy(block + 34, &fill, 4);
    // Bounded by room as well as count, so that the fixture itself does not write behind its
    // block.
    for (uint32_t n = 1; n <= count && n <= room; ++n) {
      const uint32_t a = pcb(n);
      std::memcpy(block + 48 + 16 * n, &a, 4);
      block[48 + 16 * n + 4] = static_cast<unsigned char>(kind);
    }
    const uint32_t cell = low(block);
    // The block's address is put under both request words, so a test can schedule with "PCB " or
    // "AUTO" over the same fixture. The fixture must stay alive for as long as scheduling may read
    // the block.
    ims_setting_put("ACBTABLE", "ACBG", &cell, 4);
    ims_setting_put("ACBTABLE", "AUTO", &cell, 4);
  }
  ~PsbFixture() {
    ow_low_free(block);
    ow_low_free(pcbs);
  }
  uint32_t pcb(uint32_t n) const { return low(pcbs + 8 * n); }
};

class CicSchedule : public CicTest {
 protected:
  // Copies eight bytes whatever psb points to, so a shorter name must come padded. The other
  // request fields keep what the test put there before.
  int32_t schedule(const char* function = "PCB ", const char* psb = kPsbName) {
    std::memcpy(req_ + 4, psb, 8);
    return cic(function);
  }
  // The list starts at region offset 25 and has 501 words: 25 + 4 * 501 = 2029, where the second
  // list begins. entry() counts from 1, as the PCBs do.
  unsigned char* list() { return cic_region() + 25; }
  uint32_t entry(uint32_t n) { return get32(list() + 4 * (n - 1)); }
  // Taken with a fixed length of two, because either code may be X'00' and would end a C string
  // early.
  std::string uib_codes() {
    return std::string(reinterpret_cast<char*>(cic_region() + 21), 2);
  }
  // The functions of the mapping requests sent, in order.
  static std::vector<int> zkpm_functions() {
    std::vector<int> out;
    for (size_t c : calls_of("DBX42SYS")) {
      if (item(c, 0) == "ZKPM    ") out.push_back(static_cast<unsigned char>(item(c, 1)[0]));
    }
    return out;
  }
  static std::vector<std::string> acb_requests(const char* loader) {
    std::vector<std::string> out;
    for (size_t c : calls_of(loader)) out.push_back(item(c, 0));
    return out;
  }
};

// --- The list ----------------------------------------------------------------------------------

TEST_F(CicSchedule, ThreePcbsFillTheListInFormI) {
  // With three PCBs the fill address takes the next eleven entries, 4 to 14, and entry 15 is the
  // zero behind them.
  PsbFixture psb(3);
  load("TXR ");
  schedule();
  unsigned char* r = cic_region();
  EXPECT_EQ(result(), "0000");
  EXPECT_EQ(uib_codes(), "\0\0"s);
  EXPECT_EQ(r[7], 'Y');
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(entry(n), psb.pcb(n)) << n;
  for (uint32_t n = 4; n <= 14; ++n) EXPECT_EQ(entry(n), psb.fill) << n;
  EXPECT_EQ(entry(15), 0u);
  EXPECT_EQ(get32(r + 17), low(r + 25)) << "the UIB's list address";
  EXPECT_EQ(get32(item_), low(r + 17)) << "the UIB address in the pointer item";
  EXPECT_EQ(r[8], ' ');
  // What ACBTABLE was asked.
  const std::vector<size_t> acbg = calls_of("ACBTABLE");
  ASSERT_FALSE(acbg.empty());
  const std::string q = item(acbg.back(), 0);
  EXPECT_EQ(q.substr(0, 12), "ACBG"s + kPsbName);
  EXPECT_EQ(q.substr(109, 4), "CICS");
  // The 91 bytes at region offset 4033 travel unchanged at offset 14 of the request. They end at
  // 105, where the answer's result code begins.
  EXPECT_EQ(q.substr(14, 91), std::string(reinterpret_cast<char*>(r + 4033), 91));
}

struct ListBound {
  const char* name;
  uint16_t count;
  uint32_t room;  // entries the fixture block holds
  const char* result;
  // Also chooses the branch of the test: nonzero expects a filled list, 0 a refusal with a cleared
  // one.
  uint32_t filled;  // the last entry filled; 0: refused with 08/05
};

// The limit is 501 entries. With 495 PCBs eleven fills would reach 506, so they are cut at 501;
// with 501 PCBs no fill fits; 502 is refused. In the last case the block has 48 + 16 * 11 = 224
// bytes, while entry 400 would lie at 6448.
const ListBound kListBounds[] = {
    {"FullListAt495", 495, 0, "0000", 501},
    {"ExactlyTheList", 501, 0, "0000", 501},
    {"OneMoreThanTheList", 502, 0, "0001", 0},
    {"EntriesPassTheBlockEnd", 400, 10, "0001", 0},
};

class CicListBound : public CicSchedule, public testing::WithParamInterface<ListBound> {};

TEST_P(CicListBound, FilledOrRefusedWithinTheList) {
  const ListBound& k = GetParam();
  PsbFixture psb(k.count, k.room);
  load("TXR ");
  unsigned char* r = cic_region();
  // Marks the bytes after LOAD has run and before scheduling, so that a write past the list shows
  // as a changed X'EE'. The list itself gets X'55', so zeros found there later must have been
  // written by scheduling.
  std::memset(r + 2029, 0xEE, 4138 - 2029);  // behind the list
  std::memset(list(), 0x55, 2004);
  schedule();
  EXPECT_EQ(result(), k.result);
  if (k.filled) {
    EXPECT_EQ(uib_codes(), "\0\0"s);
    for (uint32_t n = 1; n <= 501; ++n) {
      // Three zones in order: PCB addresses up to count, the fill address up to filled, then 0.
      // For 495 PCBs these are entries 1 to 495 and 496 to 501, with no zero left.
      const uint32_t want = n <= k.count ? psb.pcb(n) : n <= k.filled ? psb.fill : 0;
      ASSERT_EQ(entry(n), want) << n;
    }
  } else {
    EXPECT_EQ(uib_codes(), "\x08\x05"s);
    EXPECT_EQ(r[7], 'N');
    // A refusal must leave no usable address behind: the whole list is zero, not just the entries
    // a partial fill would have touched.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list()), 2004), std::string(2004, '\0'));
  }
  // The second list, the settings and ZKPM-REQUEST keep their bytes (4033 on are LOAD's).
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 2029), 2004), std::string(2004, '\xEE'));
}

INSTANTIATE_TEST_SUITE_P(Counts, CicListBound, testing::ValuesIn(kListBounds),
                         [](const testing::TestParamInfo<ListBound>& i) { return i.param.name; });

TEST_F(CicSchedule, MappedCallerGetsFormMAndTheAreaRegisteredOnce) {
  PsbFixture psb(2);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  load("DBC ");
  // ZKPM answers: the state (function 0), then "mapped" to the test of the caller's item.
  ims_script("DBX42SYS", "ZKPM    ", 0);
  // Scripted answers are taken in the order of the calls, so this second one meets the item's
  // test; its word 1 at offset 6 means mapped. Swapping the two scripts would give the yes to the
  // state request instead.
  ims_script("DBX42SYS", "ZKPM    ", 0);
  const uint32_t yes = 1;
  ims_script_bytes("DBX42SYS", "ZKPM    ", 1, 6, &yes, 4);
  // Drops the calls made by LOAD, so that the function sequence checked below starts with the
  // scheduling.
  zk_record_clear();
  schedule();
  unsigned char* r = cic_region();
  ASSERT_EQ(result(), "0000");
  EXPECT_EQ(r[11], 'M');
  EXPECT_EQ(cic_work()[5], 'Y');
  // Form M is the address with its top bit set, for example X'00012340' becomes X'80012340'. It
  // applies at each level: the pointer item, the list address in the UIB, the PCB entries and the
  // fill.
  EXPECT_EQ(get32(item_), low(r + 17) | 0x80000000u);
  EXPECT_EQ(get32(r + 17), low(r + 25) | 0x80000000u);
  EXPECT_EQ(entry(1), psb.pcb(1) | 0x80000000u);
  EXPECT_EQ(entry(2), psb.pcb(2) | 0x80000000u);
  EXPECT_EQ(entry(3), psb.fill | 0x80000000u);
  // Two PCBs and eleven fills end at entry 13. The closing zero stays a plain 0, without the top
  // bit.
  EXPECT_EQ(entry(14), 0u);
  EXPECT_EQ(r[12], 1);
  // Function 0 once, the item's test, the registration, then the conversions.
  std::vector<int> f = zkpm_functions();
  ASSERT_GE(f.size(), 3u);
  // The registration (1) has to come before the first conversion (3), and it is sent after the
  // item's test (5) has shown that the caller is mapped.
  EXPECT_EQ(std::vector<int>(f.begin(), f.begin() + 3), (std::vector<int>{0, 5, 1}));
  for (size_t i = 3; i < f.size(); ++i) EXPECT_EQ(f[i], 3);
  for (size_t c : calls_of("DBX42SYS")) {
    const std::string q = item(c, 1);
    if (q[0] != 1) continue;
    // The registered area starts at region offset 13 and is 4020 bytes long, so it ends at 4033:
    // it covers the UIB and both lists and stops where LOAD's settings begin.
    EXPECT_EQ(get32(reinterpret_cast<const unsigned char*>(q.data()) + 2), low(r + 13));
    EXPECT_EQ(q.substr(10, 4), "\x00\x00\x0F\xB4"s) << "4020 big-endian";
  }
  // A second scheduling registers nothing again; TERM removes the area.
  zk_record_clear();
  schedule();
  f = zkpm_functions();
  EXPECT_EQ(std::count(f.begin(), f.end(), 1), 0);
  EXPECT_EQ(std::count(f.begin(), f.end(), 0), 0) << "the state is known";
  zk_record_clear();
  // Ending sends the removal (2) and resets both the registration flag and the address form, so a
  // later scheduling must determine them again.
  cic("TERM", false);
  EXPECT_EQ(zkpm_functions(), std::vector<int>{2});
  EXPECT_EQ(r[12], 0);
  EXPECT_EQ(r[11], ' ');
}

// Mapping is switched on but no answer calls the item mapped, so the setting alone must not lead
// to form M.
TEST_F(CicSchedule, UnmappedItemKeepsFormI) {
  PsbFixture psb(1);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  load("DBC ");
  schedule();
  EXPECT_EQ(cic_region()[11], 'I');
  EXPECT_EQ(cic_work()[5], 'N');
  EXPECT_EQ(cic_region()[12], 0) << "form I needs no registration";
}

TEST_F(CicSchedule, ItemAbove4GbIsNeverMapped) {
  std::vector<unsigned char> high(4, 0xEE);
  // The case depends on an item whose address does not fit in 32 bits; where the heap lies lower
  // it cannot be built, so it is skipped rather than passed.
  if (reinterpret_cast<uintptr_t>(high.data()) <= 0xFFFFFFFFu) GTEST_SKIP() << "heap below 4 GB";
  PsbFixture psb(1);
  ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
  load("DBC ");
  zk_record_clear();
  // The request is filled by hand because cic() passes the low-storage item of the fixture, and
  // this call needs the high one.
  std::memcpy(req_, "PCB ", 4);
  std::memcpy(req_ + 4, kPsbName, 8);
  call("ZKIMSCIC", {req_, high.data()});
  EXPECT_EQ(result(), "0000");
  EXPECT_EQ(zkpm_functions(), std::vector<int>{0}) << "the state only: no test of the item";
  EXPECT_EQ(cic_work()[5], 'N');
  EXPECT_EQ(cic_region()[11], 'I');
  EXPECT_EQ(get32(high.data()), low(cic_region() + 17));
}

TEST_F(CicSchedule, KdxaPliCallerGetsTheSecondList) {
  PsbFixture psb(3);
  load("KDXA");
  cic("TPLI", false);
  schedule();
  unsigned char* r = cic_region();
  ASSERT_EQ(result(), "0000");
  for (uint32_t n = 1; n <= 3; ++n) {
    // One more level of indirection than for other callers: list entry n points to cell n of the
    // second list at offset 2029, and that cell holds the PCB address.
    EXPECT_EQ(entry(n), low(r + 2029 + 4 * (n - 1))) << n;
    EXPECT_EQ(get32(r + 2029 + 4 * (n - 1)), psb.pcb(n)) << n;
  }
  EXPECT_EQ(entry(4), 0u) << "KDXA lists get no fill";
  EXPECT_EQ(get32(r + 17), 0u) << "the UIB's list address stays 0";
  // TPLI counts for a single scheduling: this byte is blank again afterwards, and so the next call
  // puts the PCB addresses straight into the list.
  EXPECT_EQ(r[8], ' ');
  // Without TPLI the list holds the PCBs themselves.
  schedule();
  EXPECT_EQ(entry(1), psb.pcb(1));
}

// --- Address forms -----------------------------------------------------------------------------

TEST_F(CicSchedule, EveryFormConvertsTheUibAddress) {
  struct Form {
    const char* request;
    bool mapping;
    // Gives the four bytes expected in the item, read as a native number. A byte swap turns
    // X'12345678' into X'78563412'; form M sets the top bit instead.
    std::function<uint32_t(uint32_t)> expected;
  } forms[] = {
      {"ADRI", false, [](uint32_t a) { return a; }},
      {"ADRE", false, [](uint32_t a) { return a; }},
      {"ADRP", false, [](uint32_t a) { return __builtin_bswap32(a); }},
      {"ADRR", false, [](uint32_t a) { return __builtin_bswap32(a); }},
      {"ADRM", true, [](uint32_t a) { return a | 0x80000000u; }},
      {"ADRB", false, [](uint32_t a) { return __builtin_bswap32(a); }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.request);
    // Each round starts with a new fixture setup, so a form chosen in one round cannot decide the
    // next.
    TearDown();
    SetUp();
    if (f.mapping) ims_setting_put("DBX42SYS", "MAPPING", "Y", 1);
    load("TXR ");
    cic(f.request, false);
    // A pattern that matches no expected value by accident, so an item that scheduling leaves
    // unwritten fails the check. No PSB is set up, since only the pointer item is examined here.
    std::memset(item_, 0xEE, 4);
    schedule();
    EXPECT_EQ(get32(item_), f.expected(low(cic_region() + 17)));
  }
}

TEST_F(CicSchedule, NullUibAddressInFormB) {
  cic("ADRB", false);
  std::memset(item_, 0xEE, 4);
  schedule();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item_), 4), "\xFF\x00\x00\x00"s);
  cic("ADRI", false);
  schedule();
  EXPECT_EQ(get32(item_), 0u);
}

// --- Refusals ----------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  const char* option;
  // Runs after LOAD and after a first successful scheduling, so a scripted answer meets the call
  // that is to be refused.
  std::function<void()> script;
  uint16_t count;
  char kind;
  bool twice;  // a second PCB after a successful one
  const char* result;
  const char* codes;
};

// The code pairs tell the causes apart, while the result is "0001" except for a PSB that is
// already scheduled, which gives "0008". In NoDatabasePcb the block holds three entries, but their
// kind is 'T' and none is 'D'.
const Refusal kRefusals[] = {
    {"OptionNotKnown", "IOPCBX  ", [] {}, 2, 'D', false, "0001", "\x08\x00"},
    {"PsbNotFound", "        ",
     [] {
       // The result code of the ACBTABLE request stands at offset 105 of its first item, so "0004"
       // there reports the PSB as not found.
       ims_script("ACBTABLE", "ACBG", 0);
       ims_script_bytes("ACBTABLE", "ACBG", 0, 105, "0004", 4);
     },
     2, 'D', false, "0001", "\x08\x01"},
    {"NoPcb", "        ", [] {}, 0, 'D', false, "0001", "\x08\x05"},
    {"NoDatabasePcb", "NOIOPCB ", [] {}, 3, 'T', false, "0001", "\x08\x05"},
    {"TxrAlreadyScheduled", "        ", [] {}, 2, 'D', true, "0008", "\x08\x03"},
};

class CicRefusal : public CicSchedule, public testing::WithParamInterface<Refusal> {};

TEST_P(CicRefusal, UibCodesAndResult) {
  const Refusal& k = GetParam();
  PsbFixture psb(k.count, 0, k.kind);
  load("TXR ");
  if (k.twice) {
    schedule();
    ASSERT_EQ(result(), "0000");
  }
  // Remembered so that the refusal can be shown to change nothing: in the twice case this is 'Y',
  // and the first scheduling must stay in force.
  const unsigned char scheduled = cic_region()[7];
  std::memcpy(req_ + 20, k.option, 8);
  k.script();
  schedule();
  EXPECT_EQ(result(), k.result);
  // The length is given because the pair 08/00 contains a zero byte; without it the string would
  // end after one character.
  EXPECT_EQ(uib_codes(), std::string(k.codes, 2));
  EXPECT_EQ(cic_region()[7], scheduled);
  EXPECT_EQ(cic_region()[8], ' ');
}

INSTANTIATE_TEST_SUITE_P(Cases, CicRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& i) { return i.param.name; });

TEST_F(CicSchedule, OptionGivesTheCallerKind) {
  PsbFixture psb(1);
  // The null option is built from a count and a character, as a plain literal would end at its
  // first zero byte. Zeros count like blanks here and give "CICS"; "IOPCB" alone gives "CDBC".
  const struct {
    std::string option;
    const char* caller;
  } cases[] = {{"IOPCB   ", "CDBC"}, {std::string(8, '\0'), "CICS"}, {"NOIOPCB ", "CICS"},
               {"        ", "CICS"}};
  load("DBC ");
  for (const auto& k : cases) {
    // Cleared in each round, so the single ACBTABLE call counted below belongs to this option. The
    // kind "DBC " accepts the repeated scheduling without a TERM between, where "TXR " refuses it
    // with 08/03.
    zk_record_clear();
    std::memcpy(req_ + 20, k.option.data(), 8);
    schedule();
    EXPECT_EQ(result(), "0000");
    const std::vector<size_t> acb = calls_of("ACBTABLE");
    ASSERT_EQ(acb.size(), 1u);
    EXPECT_EQ(item(acb[0], 0).substr(109, 4), k.caller);
  }
}

TEST_F(CicSchedule, AutoSendsThePsbAndTheCallersValue) {
  PsbFixture psb(1);
  load("KDXA");
  std::memcpy(req_ + 16, "AP  ", 4);
  schedule("AUTO");
  EXPECT_EQ(result(), "0000");
  const std::vector<size_t> acb = calls_of("ACBTABLE");
  ASSERT_FALSE(acb.empty());
  const std::string q = item(acb.back(), 0);
  EXPECT_EQ(q.substr(0, 12), "AUTO"s + kPsbName);
  // For AUTO the PSB name is sent twice, at 4 and again at 113, and the caller's four bytes from
  // request offset 16 arrive at 156.
  EXPECT_EQ(q.substr(113, 8), kPsbName);
  EXPECT_EQ(q.substr(156, 4), "AP  ");
}

// --- Security ----------------------------------------------------------------------------------

class CicSecurity : public CicSchedule {
 protected:
  // Region code, and security checking on through the trace-control block (no call tracing).
  void region_code(unsigned char code, bool active) {
    region()[24] = code;
    // Comes before the flag is set, because it provides the trace-control block whose byte 443 is
    // changed next; the 0 keeps call tracing off.
    trace_on(0);
    if (active) trace_flags_[443] |= 0x02;
  }
  // The router's next answer: return code in byte 13.
  static void router(unsigned char answer) {
    // Queues one answer for the next router call, so it has to be scripted before the scheduling
    // that triggers the check.
    ims_script("SAFROUTE", "", 0);
    ims_script_bytes("SAFROUTE", "", 0, 13, &answer, 1);
  }
};

TEST_F(CicSecurity, NoEnvironmentWhileActiveShowsDc0041) {
  PsbFixture psb(1);
  region_code(3, true);
  load("DBC ");
  ims_script("zK_KS_ACB", "", 0);
  // The loader's answer word at offset 20 is the security environment that ends up at GETI +96.
  // With zero there the check has nothing to hand to the router, so the PSB is refused without a
  // SAFROUTE call.
  ims_script_bytes("zK_KS_ACB", "", 0, 20, "\0\0\0\0", 4);
  schedule();
  EXPECT_EQ(result(), "0001");
  EXPECT_EQ(uib_codes(), "\x08\x05"s);
  EXPECT_EQ(messages(), std::vector<std::string>{"A|DC0041   A   0000    SECURITY [SCHD] [PSBONE  ]"});
  EXPECT_TRUE(calls_of("SAFROUTE").empty());
  EXPECT_EQ(get32(geti() + 96), 0u);
}

TEST_F(CicSecurity, RouterRefusalAndRouterErrorShowDc0040) {
  // 8 is a refusal and 12 an error of the router; both must end in the same codes and message, so
  // that a failing router does not let the PSB through.
  for (unsigned char answer : {8, 12}) {
    SCOPED_TRACE(static_cast<int>(answer));
    TearDown();
    SetUp();
    PsbFixture psb(1);
    region_code(5, true);
    load("DBC ");
    router(answer);
    schedule();
    EXPECT_EQ(result(), "0001");
    EXPECT_EQ(uib_codes(), "\x08\x05"s);
    EXPECT_EQ(messages(), std::vector<std::string>{"W|DC0040   W   0000    PSB [PSBONE  ] REFUSED"});
    const std::vector<size_t> route = calls_of("SAFROUTE");
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(item(route[0], 0).substr(24, 8), "I       ") << "no security settings";
    // The router gets the name without its padding: six characters, not the eight of the request.
    EXPECT_EQ(item(route[0], 1), "PSBONE");
    EXPECT_EQ(cic_region()[7], 'N');
  }
}

TEST_F(CicSecurity, CheckedOnlyInRegionCodes3And5) {
  const struct {
    unsigned char code;
    unsigned char answer;  // the router's return code
    size_t checks;
  } cases[] = {{3, 4, 1}, {5, 0, 1}, {2, 8, 0}, {7, 8, 0}};
  // Return code 4 does not refuse, so region code 3 still schedules. For codes 2 and 7 a refusing
  // 8 is queued: had the router been asked, the result could not be "0000".
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.code));
    TearDown();
    SetUp();
    PsbFixture psb(1);
    region_code(k.code, true);
    load("DBC ");
    router(k.answer);
    schedule();
    EXPECT_EQ(result(), "0000");
    EXPECT_EQ(calls_of("SAFROUTE").size(), k.checks);
    EXPECT_TRUE(messages().empty());
  }
}

// --- ACB -------------------------------------------------------------------------------------

TEST_F(CicSchedule, HeldAcbIsLoadedOnceAndReleasedAtTerm) {
  // The second scheduling finds the same PSB name already held and reuses its ACB, so one load is
  // sent for two calls.
  PsbFixture psb(1);
  load("KDXA");
  schedule();
  schedule();
  const std::vector<std::string> loads = acb_requests("zK_KS_ACB");
  ASSERT_EQ(loads.size(), 1u) << "the same PSB twice";
  EXPECT_EQ(loads[0].substr(0, 8), kPsbName);
  // Byte 12 of the loader request is the function: 1 loads and 2 releases. The word kept at GETI
  // +148 goes back at offset 8 of the release, so it must survive until TERM.
  EXPECT_EQ(loads[0][12], 1);
  EXPECT_EQ(get32(geti() + 148), 0xACB00002u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(geti() + 152), 8), kPsbName);
  EXPECT_NE(get32(geti() + 96), 0u) << "the loader's answer word";
  EXPECT_EQ(cic_region()[6], 1);
  zk_record_clear();
  cic("TERM", false);
  EXPECT_EQ(result(), "0000");
  const std::vector<std::string> releases = acb_requests("zK_KS_ACB");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].substr(0, 8), kPsbName);
  EXPECT_EQ(get32(reinterpret_cast<const unsigned char*>(releases[0].data()) + 8), 0xACB00002u);
  EXPECT_EQ(releases[0][12], 2);
  EXPECT_EQ(get32(geti() + 148), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(geti() + 152), 8), std::string(8, '\0'));
  EXPECT_EQ(cic_region()[6], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list()), 2004), std::string(2004, '\0'));
  zk_record_clear();
  // Nothing is scheduled any more, so the ending is refused with 08/07 and no second release is
  // sent for the ACB already given back.
  cic("TPSB", false);
  EXPECT_EQ(result(), "0008");
  EXPECT_EQ(uib_codes(), "\x08\x07"s);
  EXPECT_TRUE(acb_requests("zK_KS_ACB").empty());
}

TEST_F(CicSchedule, RegionCode7AndSwitchLoadThroughZkimsacb) {
  // Way 0 sets region code 7 and way 1 the byte at region offset 27; either one alone is enough to
  // choose ZKIMSACB.
  for (int way = 0; way < 2; ++way) {
    TearDown();
    SetUp();
    PsbFixture psb(1);
    if (way == 0) region()[24] = 7;
    if (way == 1) region()[27] = 1;
    load("DBC ");
    // A value other than zero, so the 0 checked below proves that scheduling cleared the
    // environment word and that it was not merely empty from the start.
    std::memset(geti() + 96, 0x77, 4);
    schedule();
    EXPECT_EQ(acb_requests("ZKIMSACB").size(), 1u) << way;
    EXPECT_TRUE(acb_requests("zK_KS_ACB").empty()) << way;
    EXPECT_EQ(get32(geti() + 96), 0u) << way;
    EXPECT_EQ(get32(geti() + 148), 0xACB00001u) << way;
  }
}

TEST_F(CicSchedule, TraceEventsAroundTheOutsideLoader) {
  PsbFixture psb(1);
  load("DBC ");
  trace_on(0x10);
  schedule();
  cic("TERM", false);
  std::vector<std::string> events;
  for (size_t c : calls_of("IMSHOOK")) {
    // Leaves out the events with code X'16', which are not about the loader. The fourth item is
    // appended so that the event and its function number are compared together.
    if (item(c, 0) == "DATA" && item(c, 1)[2] != 0x16) events.push_back(item(c, 1) + item(c, 3));
  }
  // X'17' comes before the loader call and X'18' after it. The last byte repeats the loader's
  // function, so the first pair is the load (1) and the second the release at TERM (2).
  EXPECT_EQ(events, (std::vector<std::string>{"\xC2\x50\x17\0\0\0\1"s, "\xC2\x50\x18\0\0\0\1"s,
                                              "\xC2\x50\x17\0\0\0\2"s, "\xC2\x50\x18\0\0\0\2"s}));
}

TEST_F(CicSchedule, DefinitionsOpenOnceAndKdxaRetriesAnAnswer41) {
  PsbFixture psb(1);
  load("KDXA");
  // The answer "41" is scripted for one OPEN of each module, so the repeated OPEN succeeds and the
  // retry can be seen to end.
  ims_script("ZKIMSDI2", "OPEN", 0);
  ims_script_bytes("ZKIMSDI2", "OPEN", 1, 0, "41", 2);
  ims_script("PSBDATIO", "OPEN", 0);
  ims_script_bytes("PSBDATIO", "OPEN", 1, 0, "41", 2);
  schedule();
  for (const char* module : {"ZKIMSDI2", "PSBDATIO"}) {
    std::vector<std::string> sent;
    for (size_t c : calls_of(module)) sent.push_back(item(c, 0) + item(c, 3));
    // The second OPEN comes to a module started afresh: the cancel took effect.
    EXPECT_EQ(sent, (std::vector<std::string>{"OPENFRESH", "CLOS", "OPENFRESH"})) << module;
  }
  EXPECT_EQ(cic_region()[9], 1);
  EXPECT_EQ(cic_region()[10], 1);
  zk_record_clear();
  // The flags at region offsets 9 and 10 now say open, so this scheduling must reach neither
  // module.
  schedule();
  EXPECT_TRUE(calls_of("ZKIMSDI2").empty());
  EXPECT_TRUE(calls_of("PSBDATIO").empty());
}

// For kind "TXR " the same answer is taken as good enough: one OPEN, no CLOS after it, and the
// scheduling still ends with "0000".
TEST_F(CicSchedule, OtherKindsDoNotRetryAnAnswer41) {
  PsbFixture psb(1);
  load("TXR ");
  ims_script("ZKIMSDI2", "OPEN", 0);
  ims_script_bytes("ZKIMSDI2", "OPEN", 1, 0, "41", 2);
  schedule();
  EXPECT_EQ(calls_of("ZKIMSDI2").size(), 1u);
  EXPECT_EQ(result(), "0000");
}

}  // namespace
