// ZKIMSCIC through the run time, found by name, its request and pointer item in low storage as an
// application's: LOAD against the scripted settings module, definition reader, system module and
// ACBTABLE; the region settings; the address requests; the trace hooks and the thread lock.
// Messages come from the real message-text and status-text services reading the fixture message
// file tests/cicwnd.msg, which the data-file mapping finds under "IMSWND.MSG".
#include "cicfixture.h"

namespace {

using namespace std::string_literals;
using cictest::CicTest;
using cictest::get32;
using cictest::kRequest;
using cictest::low;
using cictest::padded;
using cictest::script_gio;
using cictest::script_record;

// --- LOAD: kind and scripts -> result, calls, operator message ---------------------------------

struct LoadCase {
  // The script runs before LOAD, and gio is then compared as an exact ordered list, so an extra or
  // missing reader call fails the case too. The kind must be blank-padded to four characters,
  // because it is compared with the first four bytes of the region block.
  const char* name;
  const char* kind;
  std::function<void()> script;
  const char* result;
  std::vector<std::string> gio;  // functions sent to the definition reader
  bool registered;               // "PUTC" sent to ACBTABLE
  char message_class;            // 0: no operator message
  std::vector<std::string> lines;
};

// GoogleTest picks up this overload when it prints a parameter; without it a failure would show
// the struct as raw bytes.
void PrintTo(const LoadCase& k, std::ostream* os) { *os << k.name; }

// Must stay above kLoadCases: globals in one source file are initialised in order, and the table
// copies this text into its expected lines.
const std::string kStatusText = padded("Attempted open of already open file", 40);

// The result tells which step ended the LOAD: 0001 for LOADRGN, 0002 for LOADDAS, 0003 for the
// definition file. TXR and KDXA regions report such a failure to the operator, with class E for a
// library and S for the file. The DBC and QBT cases stay silent, and DBC answers 0000 even when
// the library load fails.
const LoadCase kLoadCases[] = {
    {"KdxaReopensAFileAlreadyOpen", "KDXA",
     [] {
       // The scripted answers are taken in turn: the first open gets 41, which makes KDXA close
       // and open again, and the second gets 00.
       script_gio("OINP", "41");
       script_gio("OINP", "00");
     },
     "0000", {"OINP", "CLOS", "OINP", "GU  ", "CLOS"}, true, 0, {}},
    {"TxrFileAlreadyOpenFails", "TXR ", [] { script_gio("OINP", "41"); }, "0003", {"OINP"}, false,
     'S', {"DC0043   S   0000    RECORD", "[41   ]", "[" + kStatusText + "]"}},
    {"TxrReadFailureClosesAndFails", "TXR ", [] { script_gio("GU  ", "41"); }, "0003",
     {"OINP", "GU  ", "CLOS"}, false, 'S',
     {"DC0043   S   0000    RECORD", "[41   ]", "[" + kStatusText + "]"}},
    {"TxrRegionLibraryFails", "TXR ", [] { ims_script("DBX42SET", "LOADRGN ", 1); }, "0001", {},
     false, 'E', {"DC0042   E   0000    LIBRARY", "[" + padded("ZKIMSRGN.LBR", 50) + "]"}},
    {"KdxaAccessLibraryFails", "KDXA", [] { ims_script("DBX42SET", "LOADDAS ", 1); }, "0002", {},
     false, 'E', {"DC0042   E   0000    LIBRARY", "[" + padded("ZKIMSDAS.LBR", 50) + "]"}},
    {"OtherKindLibraryFailureIsSilent", "DBC ", [] { ims_script("DBX42SET", "LOADRGN ", 1); },
     "0000", {}, false, 0, {}},
    {"OtherKindNegativeLoadAnswerGoesOn", "DBC ", [] { ims_script("DBX42SET", "LOADRGN ", -1); },
     "0000", {"OINP", "GU  ", "CLOS"}, true, 0, {}},
    {"OtherKindFailedOpenGoesOn", "DBC ", [] { script_gio("OINP", "35"); }, "0000", {"OINP"}, true,
     0, {}},
    {"OtherKindFailedReadEndsSilently", "QBT ", [] { script_gio("GU  ", "23"); }, "0003",
     {"OINP", "GU  ", "CLOS"}, false, 0, {}},
    {"KdxaSecondOpenFailing", "KDXA",
     [] {
       // A second 41 ends the LOAD with 0003, so KDXA tries the reopening just once.
       script_gio("OINP", "41");
       script_gio("OINP", "41");
     },
     "0003", {"OINP", "CLOS", "OINP"}, false, 'S',
     {"DC0043   S   0000    RECORD", "[41   ]", "[" + kStatusText + "]"}},
};

class CicLoad : public CicTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(CicLoad, ResultCallsAndMessage) {
  const LoadCase& k = GetParam();
  k.script();
  load(k.kind);
  EXPECT_EQ(result(), k.result);
  EXPECT_EQ(gio_functions(), k.gio);
  for (size_t c : calls_of("ZKIMSGIO")) {
    const std::string r = item(c, 0);
    // The s suffix keeps the leading zero byte; a plain literal would end there and compare as
    // empty.
    EXPECT_EQ(r.substr(0, 2), "\x00\x01"s);
    EXPECT_EQ(r[6], '3');
  }
  const std::vector<size_t> putc = putc_calls();
  EXPECT_EQ(putc.size(), k.registered ? 1u : 0u);
  const std::vector<size_t> wto = calls_of("ZKIMSWTO");
  if (!k.message_class) {
    EXPECT_TRUE(wto.empty());
  } else {
    ASSERT_EQ(wto.size(), 1u);
    const std::string w = item(wto[0], 0);
    EXPECT_EQ(w.substr(0, 8), "WTO 0000");
    uint16_t n;
    std::memcpy(&n, w.data() + 8, 2);
    // The line count at offset 8 has to match before the text is cut up, since substr throws on a
    // start past the end. Three lines make 3 * 80 = 240 bytes.
    ASSERT_EQ(n, k.lines.size());
    EXPECT_EQ(w[10], k.message_class);
    EXPECT_EQ(static_cast<unsigned char>(w[11]), 80);
    const std::string text = item(wto[0], 1);
    ASSERT_EQ(text.size(), 80 * k.lines.size());
    for (size_t i = 0; i < k.lines.size(); ++i) {
      EXPECT_EQ(text.substr(80 * i, 80), padded(k.lines[i], 80)) << "line " << i + 1;
    }
  }
  // Whatever the outcome, LOAD leaves no PSB scheduled and the region's own UIB.
  unsigned char* r = cic_region();
  EXPECT_EQ(r[7], 'N');
  // The address at offset 13 points into the same block, at offset 17, where the region's own UIB
  // lies.
  EXPECT_EQ(get32(r + 13), low(r + 17));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 4), k.kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CicLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& i) { return i.param.name; });

TEST_F(CicTest, LoadSetsTheAddressFormExceptForQbt) {
  load("QBT ");
  EXPECT_EQ(cic_region()[11], 0) << "unset in a new block";
  for (const char* kind : {"TXR ", "KDXA", "DBC "}) {
    cic_region()[11] = 0;
    load(kind);
    EXPECT_EQ(cic_region()[11], 'I') << kind;
  }
}

// --- Settings --------------------------------------------------------------------------------

// A record of distinct bytes: byte k holds k + 1.
std::string distinct_record() {
  // With 255 bytes the values run from 1 to 255, so none repeats and none is zero. A byte copied
  // from the wrong place therefore shows by its value: rec[71] is 72 and nothing else is.
  std::string r(255, '\0');
  for (size_t k = 0; k < r.size(); ++k) r[k] = static_cast<char>(k + 1);
  return r;
}

TEST_F(CicTest, SettingsComeFromTheRecordAsTheTableSays) {
  cic("XXXX");  // the blocks exist now
  // This pointer stays good across LOAD because blocks that already exist are kept, not allocated
  // again.
  unsigned char* s = cic_region() + 4033;
  // The fill covers offsets 4033 to 4123, so the bytes LOAD leaves alone still show EE: 4039,
  // 4042, 4094 to 4096, 4098 to 4114 and 4123.
  std::memset(s, 0xEE, 91);
  const std::string rec = distinct_record();
  script_record(rec);
  load("TXR ");
  ASSERT_EQ(result(), "0000");
  std::string want(91, '\xEE');
  // Lets the expectations be written with region offsets: 4097 becomes index 64 of the 91-byte
  // string.
  auto at = [&want](uint32_t offset) -> char& { return want[offset - 4033]; };
  at(4033) = rec[71];
  for (int k = 0; k < 3; ++k) at(4034 + k) = rec[k];
  at(4037) = rec[4];
  at(4038) = rec[3];
  at(4040) = rec[57];
  at(4041) = rec[66];
  at(4043) = rec[69];
  for (int k = 0; k < 44; ++k) at(4044 + k) = rec[5 + k];
  for (uint32_t o = 4088; o <= 4093; ++o) at(o) = ' ';
  at(4097) = 'N';
  for (uint32_t o = 4115; o <= 4122; ++o) at(o) = ' ';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s), 91), want);
  // The same 91 bytes went to ACBTABLE with "PUTC", and the record to the system module.
  const std::vector<size_t> putc = putc_calls();
  ASSERT_EQ(putc.size(), 1u);
  EXPECT_EQ(item(putc[0], 0).substr(14, 91), want);
  const std::vector<size_t> cfg = sys_calls("SETCFG  ");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(item(cfg[0], 1), rec);
  EXPECT_TRUE(sys_calls("GETDFED ").empty()) << "asked in KDXA regions only";
  // rec[71] is 72 here, not the 84 of an ASCII T, so test mode is not switched on.
  EXPECT_EQ(req_[32], ' ');
}

struct SessionRule {
  const char* kind;
  char byte3;
  int ide_type;  // the settings module's "GIDETYPE" answer
  int dfed, aert;
  bool from_record;  // 4037 and 4038 from record bytes 4 and 3, else "N"
};

// In these rows a TXR region takes the record bytes when byte 3 is X and the type is 2. A KDXA
// region takes them when byte 3 is T and either type 2 comes with a GETDFED answer of 1 or type 1
// with a GETAERT answer of 1. The last row shows that a GETDFED answer of 2 does not count.
const SessionRule kSessionRules[] = {
    {"TXR ", 'X', 2, 0, 0, true},  {"TXR ", 'T', 2, 0, 0, false}, {"TXR ", 'X', 1, 0, 0, false},
    {"KDXA", 'X', 2, 0, 0, false}, {"KDXA", 'T', 2, 1, 0, true},  {"KDXA", 'T', 1, 0, 1, true},
    {"KDXA", 'T', 2, 2, 0, false},
};

TEST_F(CicTest, RecordByte3AndTheSessionAnswersDecideBytes4037And4038) {
  for (const SessionRule& k : kSessionRules) {
    SCOPED_TRACE(std::string(k.kind) + " byte 3 " + k.byte3 + " type " +
                 std::to_string(k.ide_type) + " dfed " + std::to_string(k.dfed) + " aert " +
                 std::to_string(k.aert));
    zk_record_clear();
    std::string rec = distinct_record();
    rec[3] = k.byte3;
    script_record(rec);
    const unsigned char type = static_cast<unsigned char>(k.ide_type);
    ims_script("DBX42SET", "GIDETYPE", 0);
    ims_script_bytes("DBX42SET", "GIDETYPE", 1, 0, &type, 1);
    const unsigned char dfed = static_cast<unsigned char>(k.dfed);
    const unsigned char aert = static_cast<unsigned char>(k.aert);
    // The TXR rows carry zeros for both answers, so the checks of bytes 4 and 5 hold there with
    // nothing scripted.
    if (std::string(k.kind) == "KDXA") {
      ims_script("DBX42SYS", "GETDFED ", 0);
      ims_script_bytes("DBX42SYS", "GETDFED ", 1, 0, &dfed, 1);
      ims_script("DBX42SYS", "GETAERT ", 0);
      ims_script_bytes("DBX42SYS", "GETAERT ", 1, 0, &aert, 1);
    }
    load(k.kind);
    ASSERT_EQ(result(), "0000");
    const unsigned char* r = cic_region();
    EXPECT_EQ(r[4], dfed);
    EXPECT_EQ(r[5], std::string(k.kind) == "KDXA" ? aert : 0);
    EXPECT_EQ(cic_work()[4], type);
    EXPECT_EQ(r[4037], k.from_record ? static_cast<unsigned char>(rec[4]) : 'N');
    EXPECT_EQ(r[4038], k.from_record ? static_cast<unsigned char>(rec[3]) : 'N');
  }
}

TEST_F(CicTest, TestModeFlagFollowsTheFirstSettingsByte) {
  std::string rec(255, ' ');
  rec[71] = 'T';
  script_record(rec);
  req_[32] = 'x';
  load("TXR ");
  EXPECT_EQ(req_[32], 'Y');
  rec[71] = 'P';
  script_record(rec);
  // The x is neither Y nor blank, so a write would show: P stores nothing, not even an N.
  req_[32] = 'x';
  load("TXR ");
  EXPECT_EQ(req_[32], 'x') << "left as the caller set it";
}

TEST_F(CicTest, StartLineOnlyAboveLevelZero) {
  region()[49] = '0';
  load("KDXA");
  EXPECT_TRUE(calls_of("ZKIMSUTR").empty());
  region()[49] = '1';
  load("KDXA");
  const std::vector<size_t> utr = calls_of("ZKIMSUTR");
  ASSERT_EQ(utr.size(), 1u);
  const std::string q = item(utr[0], 0);
  uint16_t one, zero;
  uint32_t length;
  std::memcpy(&one, q.data() + 2, 2);
  // The request gives a length of 70, although the work block keeps the line padded to 80. The
  // last check compares just the 30 characters that carry text.
  std::memcpy(&length, q.data() + 4, 4);
  std::memcpy(&zero, q.data() + 10, 2);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(length, 70u);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(q.substr(12, 16), padded("ZKIMSCIC", 16));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(work() + 1640), 80),
            padded("STARTING DBCTL RGN TYPE - KDXA", 80));
  EXPECT_EQ(item(utr[0], 1).substr(0, 30), "STARTING DBCTL RGN TYPE - KDXA");
}

// --- Requests --------------------------------------------------------------------------------

TEST_F(CicTest, AdriFirstLeavesTheUibAddressNull) {
  cic("ADRI", false);
  EXPECT_EQ(cic_region()[11], 'I');
  // Filled first, so the zero must have been stored by GUIB. On a new block ADRI chooses the form
  // without setting the address, unlike ADRE in the next test.
  std::memset(item_, 0xEE, 4);
  cic("GUIB");
  EXPECT_EQ(get32(item_), 0u);
}

TEST_F(CicTest, AdreSetsTheUibAddressOnlyWhileNoFormIsChosen) {
  cic("ADRE", false);
  unsigned char* r = cic_region();
  EXPECT_EQ(r[11], 'E');
  EXPECT_EQ(get32(r + 13), low(r + 17));
  cic("GUIB");
  EXPECT_EQ(get32(item_), low(r + 17));
  // A UIB address set otherwise stays when a form is chosen.
  std::memset(r + 13, 0x11, 4);
  for (const char* f : {"ADRE", "ADRB", "ADRR", "ADRP", "ADRM", "ADRI"}) {
    cic(f, false);
    // The fourth letter of the request word is the form itself: ADRB stores B.
    EXPECT_EQ(r[11], f[3]);
    EXPECT_EQ(get32(r + 13), 0x11111111u) << f;
  }
}

TEST_F(CicTest, AdreAfterLoadKeepsTheUibAddress) {
  load("TXR ");
  unsigned char* r = cic_region();
  ASSERT_EQ(r[11], 'I');
  cic("ADRE", false);
  EXPECT_EQ(r[11], 'E');
  EXPECT_EQ(get32(r + 13), low(r + 17));
}

TEST_F(CicTest, GaplAnswersTheListWithNothingScheduled) {
  cic("GAPL");
  unsigned char* r = cic_region();
  // GAPL hands out the address of the list at offset 25 even when the list is empty, so a caller
  // gets 2004 zero bytes to read and not a null pointer.
  EXPECT_EQ(get32(item_), low(r + 25));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 25), 2004), std::string(2004, '\0'));
}

TEST_F(CicTest, UnknownWordWritesNothing) {
  // The running pattern makes neighbouring bytes differ, so a write that clears or shifts part of
  // the request shows in the comparison.
  for (uint32_t k = 0; k < kRequest; ++k) req_[k] = static_cast<unsigned char>(0x41 + k);
  std::memcpy(req_, "XXXX", 4);
  const std::string before(reinterpret_cast<char*>(req_), kRequest);
  std::memset(item_, 0xEE, 4);
  call("ZKIMSCIC", {req_, item_});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(req_), kRequest), before);
  EXPECT_EQ(get32(item_), 0xEEEEEEEEu);
}

TEST_F(CicTest, TpliSetsThePliFlag) {
  cic("TPLI", false);
  EXPECT_EQ(cic_region()[8], 'Y');
}

TEST_F(CicTest, BlocksComeThroughTheSizeCell) {
  cic("XXXX");
  std::vector<std::string> ids;
  // Item 1 is the four-byte size and item 2 the two-byte identifier, so each joined string has six
  // bytes. The order counts too: the work block is asked for before the region block.
  for (size_t c : calls_of("ZKIMSCB_ALLOC")) ids.push_back(item(c, 1) + item(c, 2));
  const uint32_t work_size = 823, region_size = 4138;
  const uint16_t work_id = 0x528, region_id = 0x529;
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], std::string(reinterpret_cast<const char*>(&work_size), 4) +
                        std::string(reinterpret_cast<const char*>(&work_id), 2));
  EXPECT_EQ(ids[1], std::string(reinterpret_cast<const char*>(&region_size), 4) +
                        std::string(reinterpret_cast<const char*>(&region_id), 2));
  EXPECT_NE(cic_work(), nullptr);
  EXPECT_NE(cic_region(), nullptr);
  zk_record_clear();
  cic("XXXX");
  EXPECT_TRUE(calls_of("ZKIMSCB_ALLOC").empty()) << "both anchors are set";
}

// --- Trace hooks and the thread lock -----------------------------------------------------------

std::string g_data_area;  // work block +176 to +183 as the data hook saw it

// Copies eight bytes, two more than the traced length of 6, to show the whole area, then passes
// the call on to the ordinary hook so that it is still logged.
int32_t peek_data(const uint8_t* event, const uint32_t* length, const uint8_t* data) {
  g_data_area.assign(reinterpret_cast<const char*>(data), 8);
  return ims_hook_data(event, length, data);
}

TEST_F(CicTest, TraceShowsTheRequestAndTheExitHookAnswers) {
  trace_on(0x10);
  // The region block holds the hook as a 32-bit address, so the function is reached through a
  // thunk in low storage.
  void* thunk = ow_low_thunk(reinterpret_cast<void*>(&peek_data));
  ASSERT_TRUE(ow_addr32_put(region() + 648, thunk));
  // The answer of the AFTER hook becomes the return code of the whole call: 7 here, 7 from load.
  ims_script("IMSHOOK", "AFTER", 7);
  EXPECT_EQ(load("TXR "), 7);
  std::vector<std::string> hooks;
  for (size_t c : calls_of("IMSHOOK")) hooks.push_back(item(c, 0) + ":" + item(c, 1));
  ASSERT_EQ(hooks.size(), 3u);
  EXPECT_EQ(hooks[0].substr(0, 7), "BEFORE:");
  EXPECT_EQ(hooks[0].substr(7), "\xC6\x50\x00"s);
  EXPECT_EQ(hooks[1], "DATA:\xC2\x50\x16"s);
  EXPECT_EQ(hooks[2], "AFTER:\xC6\x50\xFF"s);
  const size_t data = calls_of("IMSHOOK")[1];
  const uint32_t six = 6;
  EXPECT_EQ(item(data, 2), std::string(reinterpret_cast<const char*>(&six), 4));
  EXPECT_EQ(item(data, 3), "LOAD00");
  EXPECT_EQ(g_data_area, "LOAD0000");
  // Tracing goes off before the thunk is freed, so that no hook call can reach the released
  // address.
  trace_off();
  ow_low_thunk_free(thunk);
}

TEST_F(CicTest, NoHookWithoutTheCallBitOrWithoutTraceFlags) {
  load("TXR ");
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
  // 0x08 sets a trace flag but not the 0x10 bit that brings the hooks in the test above.
  trace_on(0x08);
  load("TXR ");
  EXPECT_TRUE(calls_of("IMSHOOK").empty());
}

TEST_F(CicTest, ThreadModeLocksEachLoadOnce) {
  struct Case {
    unsigned char mode;
    // The scripts cover a LOAD that succeeds, one that fails at the library and one that fails at
    // the open. Each early way out must still release the lock, or the unlock count would fall
    // short of the lock count.
    std::function<void()> script;
    size_t locks;
  } cases[] = {
      {1, [] {}, 1},
      {1, [] { ims_script("DBX42SET", "LOADRGN ", 1); }, 1},
      {1, [] { script_gio("OINP", "41"); }, 1},
      {0, [] {}, 0},
  };
  for (const Case& k : cases) {
    zk_record_clear();
    region()[26] = k.mode;
    k.script();
    load("TXR ");
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_LOCK").size(), k.locks);
    EXPECT_EQ(calls_of("ZKIMSCB_THREAD_UNLOCK").size(), k.locks);
  }
  region()[26] = 0;
  zk_record_clear();
  cic("TPLI");
  EXPECT_TRUE(calls_of("ZKIMSCB_THREAD_LOCK").empty()) << "only LOAD takes the lock";
}

}  // namespace
