// AERTDLI and the resource-recovery entries through the module DLIAERX, called by name as
// applications call them, over the real DLIAIBX: the session requests to the scripted ZKIMSDA,
// the AIB codes, the operator message, the parameter error window, the forwarded DL/I calls as
// COBOLDLI and ACBTABLE see them, commit and backout, the call trace and the hooks.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aibfixture.h"
#include "pinfo.h"

namespace {

using aibtest::be32;
using aibtest::native16;
using aibtest::text;
using imstest::Aib;
using imstest::LowBlock;
using imstest::Psb;

// Eight spaces, the width of the AIB's name fields: both the blank PCB name of a session request
// and the blank PSB name expected in a sign-on.
const std::string kBlank(8, ' ');

// ZKIMSDA's request block holds big-endian halfwords, while native16 reads in host order. Going
// through unsigned char keeps a byte of X'80' or more from sign-extending into the high half; the
// bytes 00 06 give 6.
uint16_t be16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 |
                               static_cast<unsigned char>(s[at + 1]));
}

class AerTest : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSDA", "ZKIMSWND"}; }

  void SetUp() override {
    ImsTest::SetUp();
    // The modules' names reach the entries that only enter and leave, which makes their other
    // entries known by name.
    ASSERT_EQ(call("DLIAIBX", {}), 0);
    // Both module calls come before the record is cleared, so nothing they caused counts in the
    // tests' expected calls.
    ASSERT_EQ(call("DLIAERX", {}), 0);
    zk_record_clear();
  }

  // AERTDLI in the plain form: function, AIB, I/O area and the SSAs.
  int32_t aer(const char* function, const Aib& aib, std::initializer_list<void*> ssas = {}) {
    // Exactly four bytes are copied and no terminator follows, so function must have at least four
    // characters, padded with spaces as in "GU  ".
    std::memcpy(function_, function, 4);
    std::vector<void*> items{function_, aib.get(), io_};
    // The item count is 3 plus the number of SSAs; a call with one SSA passes 4.
    items.insert(items.end(), ssas);
    return imstest::call_counted("AERTDLI", static_cast<int32_t>(items.size()), items.data());
  }

  // A fresh run time for the next case of a table.
  void restart() {
    // The test framework has already run SetUp and will run TearDown at the end, so this order
    // keeps the two paired. The psb member survives, but a test that needs its answers calls
    // psb.answer() again afterwards.
    TearDown();
    SetUp();
  }

  // A session request: function with the AIB's subfunction (CIMS) or resource (APSB) and length;
  // answers the codes it left in the AIB, as "rrr/sss" in hex.
  std::string request(const char* function, const char* name, uint32_t length = 128) {
    // The name goes to +12 for CIMS and to +20 for every other function, so DPSB's name lands in
    // the resource field too. Eight bytes are copied, so name must be padded to eight.
    Aib aib(kBlank.c_str(), 0);
    // Only the declared length changes here, not the block itself. That is how a case with 100
    // gets its 104/228.
    Aib::put_be32(aib.get() + 8, length);
    std::memcpy(aib.get() + (std::strcmp(function, "CIMS") == 0 ? 12 : 20), name, 8);
    aer(function, aib);
    return codes(aib);
  }

  static std::string codes(const Aib& aib) {
    char s[32];
    // Upper-case hex without leading zeros: a return code of X'108' with reason X'494' reads
    // "108/494", and success reads "0/0".
    std::snprintf(s, sizeof s, "%X/%X", Aib::be32(aib.get() + 64), Aib::be32(aib.get() + 68));
    return s;
  }

  // ZKIMSDA's calls: the function, and for sign-on and allocation the PSB name and the option.
  static std::vector<std::string> sessions() {
    // A line starts with the function number as the tests use it: 1 sign-on, 2 sign-off, 4 commit,
    // 5 backout, 6 allocation, 8 release. An allocation of PSBA gives "6 PSBA     IOPCB   ", with
    // both names at their full eight bytes.
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSDA")) {
      const std::string r = item(c, 0);
      std::string s = std::to_string(be16(r, 2));
      EXPECT_EQ(be16(r, 0), 1) << "version";
      // Functions such as sign-off pass the request block alone, so the name and option are read
      // only when more items were recorded.
      if (zk_record_items(c) > 1) s += " " + item(c, 1) + " " + item(c, 2);
      out.push_back(s);
    }
    return out;
  }

  // ZKIMSUTR's calls: event, then for events with an item its length, label and text.
  static std::vector<std::string> trace_lines() {
    // The block's numbers are in host order here, unlike ZKIMSDA's. A line such as "2 14 CALL   :
    // CIMS INIT     " is event 2, length 14, the eight-byte label "CALL   :" and the 14-byte text,
    // trailing spaces included. Event 5 gives just "5".
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSUTR")) {
      const std::string r = item(c, 0);
      // Every record must carry the AERTDLI caller name, so this helper suits only tests in which
      // no other caller traces.
      EXPECT_EQ(r.substr(12, 8), "AERTDLI ");
      uint16_t event;
      std::memcpy(&event, r.data() + 2, 2);
      std::string s = std::to_string(event);
      if (event == 1 || event == 2) {
        uint32_t length;
        std::memcpy(&length, r.data() + 4, 4);
        s += " " + std::to_string(length) + " " + r.substr(20, 8) + " " + item(c, 1);
      }
      out.push_back(s);
    }
    return out;
  }

  static void trace_answer(char answer) {
    // Each use adds one more answer, and successive GETPCBT requests take them in turn; one test
    // relies on this to give a space, a zero byte and then N.
    ims_script("DBX42SYS", "GETPCBT ", 0);
    ims_script_bytes("DBX42SYS", "GETPCBT ", 1, 0, &answer, 1);
  }

  static void session_answers(const char* function, uint16_t rc, uint16_t reason) {
    // function is the number as text, such as "6". The return code goes through the script, the
    // reason into bytes 6 and 7 of the request block, high byte first.
    ims_script("ZKIMSDA", function, rc);
    const unsigned char r[2] = {static_cast<unsigned char>(reason >> 8),
                                static_cast<unsigned char>(reason)};
    ims_script_bytes("ZKIMSDA", function, 0, 6, r, 2);
  }

  // The DBX42WTO texts sent (their first line).
  static std::vector<std::string> messages() {
    // Item 0 of such a call is the control block; the text is item 1.
    std::vector<std::string> out;
    for (size_t c : calls_of("DBX42WTO")) out.push_back(item(c, 1));
    return out;
  }

  // Both areas are reused by every aer call of a test, so calls made from several threads at once
  // need areas of their own.
  char function_[4] = {};
  char io_[512] = {};
  Psb psb{"PROGA   ", "PSBA    ", "MPP ",
          {{"IOPCB   ", 'I', true}, {"DBPCB1  ", 'D', true}, {"DBPCB3  ", 'D', true}}};
};

// ---- Sessions ------------------------------------------------------------------------------------

TEST_F(AerTest, SessionRequestsReachZkimsdaAndAnswerInTheAib) {
  // Steps of one case run in order in the same run time, so each one sees the session state the
  // earlier ones left.
  struct Step {
    const char* function;
    const char* name;  // subfunction (CIMS) or resource (APSB)
    uint32_t length;
    const char* codes;
  };
  struct Answer {
    const char* function;
    uint16_t rc;
  };
  // The expected sign-on and allocation lines in the form sessions() builds. Comparing whole lists
  // also checks the order: an APSB without an earlier INIT signs on by itself, and its DPSB then
  // releases (8) and signs off (2), while after an explicit INIT the DPSB only releases.
  const std::string on = "1 " + kBlank + " /AERTDLI";
  const std::string alloc = "6 PSBA     IOPCB   ";
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::vector<Step> steps;
    std::vector<std::string> sessions;
    bool signed_on_after;  // a CIMS TERM at the end signs off
  } cases[] = {
      {"INIT twice", {}, {{"CIMS", "INIT    ", 128, "0/0"}, {"CIMS", "INIT    ", 128, "0/0"}},
       {on}, true},
      {"TERM without a session", {}, {{"CIMS", "TERM    ", 128, "0/0"}}, {}, false},
      {"TALL without a session", {}, {{"CIMS", "TALL    ", 128, "0/0"}}, {}, false},
      {"INIT, TERM", {}, {{"CIMS", "INIT    ", 128, "0/0"}, {"CIMS", "TERM    ", 128, "0/0"}},
       {on, "2"}, false},
      {"INIT, TALL", {}, {{"CIMS", "INIT    ", 128, "0/0"}, {"CIMS", "TALL    ", 128, "0/0"}},
       {on, "2"}, false},
      {"implicit session", {}, {{"APSB", "PSBA    ", 128, "0/0"}, {"DPSB", "        ", 128, "0/0"}},
       {on, alloc, "8", "2"}, false},
      {"explicit session outlives DPSB", {},
       {{"CIMS", "INIT    ", 128, "0/0"}, {"APSB", "PSBA    ", 128, "0/0"},
        {"DPSB", "        ", 128, "0/0"}},
       {on, alloc, "8"}, true},
      {"APSB with a blank name", {}, {{"APSB", "        ", 128, "108/494"}}, {on}, true},
      {"APSB twice", {}, {{"APSB", "PSBA    ", 128, "0/0"}, {"APSB", "PSBA    ", 128, "104/48C"}},
       {on, alloc}, true},
      {"sign-on refused", {{"1", 12}}, {{"CIMS", "INIT    ", 128, "108/10"}}, {on}, false},
      {"sign-on refused, the allocation goes on", {{"1", 12}},
       {{"APSB", "PSBA    ", 128, "108/10"}}, {on, alloc}, false},
      {"another subfunction", {}, {{"CIMS", "INIT   X", 128, "104/218"}}, {}, false},
      {"short AIB, INIT", {}, {{"CIMS", "INIT    ", 100, "104/228"}}, {}, false},
      {"short AIB, another subfunction", {}, {{"CIMS", "XXXXXXXX", 100, "104/228"}}, {}, false},
      {"short AIB, TERM", {}, {{"CIMS", "INIT    ", 128, "0/0"}, {"CIMS", "TERM    ", 100, "104/228"}},
       {on}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh run time, a case that ends signed on would hand its open session to the next
    // one, whose sign-on would then be absent from the list.
    restart();
    psb.answer();
    for (const Answer& a : c.answers) ims_script("ZKIMSDA", a.function, a.rc);
    for (const Step& s : c.steps) {
      EXPECT_EQ(request(s.function, s.name, s.length), s.codes) << s.function << " " << s.name;
    }
    EXPECT_EQ(sessions(), c.sessions);
    zk_record_clear();
    // This TERM probes the state left behind: it sends a sign-off only if a session is still open.
    // After "short AIB, TERM" it finds one, because the rejected request closed nothing.
    request("CIMS", "TERM    ");
    EXPECT_EQ(sessions(), c.signed_on_after ? std::vector<std::string>{"2"}
                                            : std::vector<std::string>{});
  }
}

TEST_F(AerTest, SignOffCancelsZkimsdaWhateverItAnswers) {
  // The rounds share one run time, so the second INIT also depends on the first round having
  // closed its session.
  for (uint16_t rc : {0, 16}) {
    SCOPED_TRACE(rc);
    request("CIMS", "INIT    ");
    EXPECT_TRUE(program_data_initialised("ZKIMSDA"));
    // Scripted after the INIT and for function 2 only, so the sign-on is unaffected and the answer
    // waits for the sign-off.
    session_answers("2", rc, 4);
    zk_record_clear();
    request("CIMS", "TERM    ");
    EXPECT_EQ(sessions(), std::vector<std::string>{"2"});
    EXPECT_FALSE(program_data_initialised("ZKIMSDA")) << "cancelled after the sign-off";
    // A return code of 0 sends no operator message; 16 sends one, yet the session closes in both
    // rounds.
    EXPECT_EQ(messages().size(), rc ? 1u : 0u);
    // The session is closed either way.
    zk_record_clear();
    request("CIMS", "TERM    ");
    EXPECT_TRUE(sessions().empty());
  }
}

// ---- The operator message --------------------------------------------------------------------

TEST_F(AerTest, EveryNonZeroKdxaReturnCodeSendsTheOperatorMessage) {
  // The digits are the function in two places, then return code and reason in four each, all
  // decimal. Only the last four digits fit: 12345 shows as 2345 and 65535 as 5535. Of the
  // allocation answers, 12 also puts an error in the AIB, while 16 and 12345 leave it at 0/0 and
  // show only in the message.
  struct Case {
    const char* what;
    const char* function;  // the ZKIMSDA function answering
    uint16_t rc, reason;
    const char* step;      // APSB or DPSB
    const char* codes;
    const char* digits;
  } cases[] = {
      {"allocation refused with 12", "6", 12, 3, "APSB", "108/304", "06,0012,0003"},
      {"allocation refused with 16", "6", 16, 6, "APSB", "0/0", "06,0016,0006"},
      {"digits modulo 10000", "6", 12345, 65535, "APSB", "0/0", "06,2345,5535"},
      {"release refused", "8", 16, 7, "DPSB", "0/0", "08,0016,0007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    session_answers(c.function, c.rc, c.reason);
    // The release needs an open session. The scripted answer belongs to function 8, so this
    // sign-on does not use it up.
    if (std::strcmp(c.step, "DPSB") == 0) request("CIMS", "INIT    ");
    zk_record_clear();
    EXPECT_EQ(request(c.step, "PSBA    "), c.codes);
    const auto wto = calls_of("DBX42WTO");
    ASSERT_EQ(wto.size(), 1u);
    const std::string head = std::string("AERTDLI: UNEXPECTED KDXA ERROR CODE: ") + c.digits;
    // 37 characters of fixed text and 12 of digits and commas make 49; the padding lengths below
    // rest on this number.
    ASSERT_EQ(head.size(), 49u);
    EXPECT_EQ(item(wto[0], 1), head + std::string(64 - 49, ' '));
    const std::string control = item(wto[0], 0);
    EXPECT_EQ(native16(control.substr(8, 2)), 1);
    EXPECT_EQ(control[11], '\x40');
    // The whole text buffer: the message, then spaces to 1,280 bytes.
    EXPECT_EQ(text(work() + 328, 1280), head + std::string(1280 - 49, ' '));
    // The 16-byte control block sits directly before the text buffer in the work area: 312 + 16 =
    // 328.
    EXPECT_EQ(text(work() + 312, 16), control);
  }
}

// ---- DL/I calls ------------------------------------------------------------------------------

TEST_F(AerTest, ADliCallBeforeApsbIsRefusedWithoutAibtdli) {
  // The PSB is ready to answer, so the refusal comes from the absent APSB and not from an absent
  // PCB.
  psb.answer();
  Aib aib("DBPCB1  ", 16);
  aer("GU  ", aib);
  EXPECT_EQ(codes(aib), "104/20C");
  EXPECT_TRUE(calls_of("ACBTABLE").empty()) << "no PCB3 request";
  EXPECT_TRUE(calls_of("COBOLDLI").empty());
  EXPECT_EQ(Aib::be32(aib.get() + 76), 0u) << "AIBTDLI set no PCB address";
}

TEST_F(AerTest, DliCallsReachAibtdliInTheCountFormInAerMode) {
  psb.answer();
  request("APSB", "PSBA    ");
  char ssa[4][16] = {"SEGA     ", "SEGB     ", "SEGC     ", "SEGD     "};
  // The count covers function, AIB, I/O area and SSAs but not the count item itself. Plain form
  // with one SSA therefore gives 4, and so does the count form with count 4, although that call
  // passes five items.
  struct Case {
    const char* what;
    bool count_form;
    int ssas;
    uint16_t count;  // as COBOLDLI receives it
  } cases[] = {
      {"plain form, 4 items", false, 1, 4},
      {"count form, count 4", true, 1, 4},
      {"plain form, 6 items", false, 3, 6},
      {"count form, count 3 of 5", true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zk_record_clear();
    Aib aib("DBPCB1  ", 16);
    unsigned char count[4];
    // Filled for every case but passed only in the count form; in the plain form the function is
    // the first item.
    Aib::put_be32(count, c.count);
    char function[] = "GU  ";
    std::vector<void*> items;
    if (c.count_form) items.push_back(count);
    items.insert(items.end(), {function, aib.get(), io_});
    for (int k = 0; k < c.ssas; ++k) items.push_back(ssa[k]);
    imstest::call_counted("AERTDLI", static_cast<int32_t>(items.size()), items.data());

    const auto pcb3 = calls_of("ACBTABLE");
    ASSERT_EQ(pcb3.size(), 1u);
    EXPECT_EQ(item(pcb3[0], 0), "PCB3");
    const auto dli = calls_of("COBOLDLI");
    ASSERT_EQ(dli.size(), 1u);
    const std::string area = item(dli[0], 0);
    EXPECT_EQ(native16(area), c.count);
    EXPECT_EQ(area[aibtest::kKind], 'R') << "the call ran in the AER mode";
    EXPECT_EQ(item(dli[0], 1), "GU  ");
    EXPECT_EQ(item(dli[0], 2), text(psb.pcb(2), 550));
    // Items 1 to 3 are function, PCB and I/O area, so the first SSA is item 4. It is expected
    // there even with count 3, where it lies beyond the count.
    EXPECT_EQ(item(dli[0], 4), "SEGA     ");
    EXPECT_EQ(codes(aib), "0/0");
    EXPECT_NE(Aib::be32(aib.get() + 76), 0u) << "AIBTDLI copied the AIB back";
    unsigned char* a = static_cast<unsigned char*>(ow_addr32_get(geti() + 20));
    EXPECT_EQ(a[143], 'N') << "AEOF after the call";
    EXPECT_EQ(a[6], 'I');
  }
}

// A before-call hook that holds one thread inside AIBTDLI's forwarded call (event X'C6', X'01')
// until the test lets it go; every other call passes.
struct HookGate {
  // The lock guards both flags. They are never reset, so the gate serves one hold per process.
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, released = false;
};
// Global because the hook is a plain function pointer that receives only the event and has no
// place for a context.
HookGate g_gate;
// Each new thread starts with false, so only the thread that sets it can be held; the second
// caller passes the same hook freely.
thread_local bool t_held = false;  // the thread the gate holds

int32_t gated_hook(const uint8_t* event) {
  // The second byte tells the forwarded call (X'01') from AERTDLI's own event (X'00'), so the
  // thread is held after AERTDLI has taken in its parameters.
  if (event[0] != 0xC6 || event[1] != 0x01 || !t_held) return 0;
  std::unique_lock<std::mutex> l(g_gate.lock);
  g_gate.inside = true;
  g_gate.changed.notify_all();
  // Waiting gives up the lock, which lets the test read inside and set released. Once released is
  // true, any later matching event goes straight through.
  g_gate.changed.wait(l, [] { return g_gate.released; });
  return 0;
}

TEST_F(AerTest, TwoThreadsCallingAtOnceEachForwardTheirOwnCount) {
  psb.answer();
  request("APSB", "PSBA    ");
  trace_on(0x10);
  // The hook field at +640 is four bytes wide, so it gets the address of a thunk that fits instead
  // of the function's own address.
  void* thunk = ow_low_thunk(reinterpret_cast<void*>(&gated_hook));
  ASSERT_NE(thunk, nullptr);
  ASSERT_TRUE(ow_addr32_put(region() + 640, thunk));
  zk_record_clear();

  // The first thread sends GU in the count form with the count 4 and is held inside AIBTDLI;
  // meanwhile the second sends GN in the plain form with 6 items, from start to end.
  char ssa[3][10] = {"SEGA     ", "SEGB     ", "SEGC     "};
  // Function, AIB and I/O area are local to each thread, since the fixture's buffers would be
  // overwritten by the other call.
  std::thread first([&] {
    t_held = true;
    Aib aib("DBPCB1  ", 16);
    unsigned char count[4];
    Aib::put_be32(count, 4);
    char function[] = "GU  ";
    char io[64] = {};
    void* items[] = {count, function, aib.get(), io, ssa[0]};
    imstest::call_counted("AERTDLI", 5, items);
  });
  {
    std::unique_lock<std::mutex> l(g_gate.lock);
    // The second thread must not start until the first is known to be held; otherwise the calls
    // might simply run one after the other and prove nothing.
    g_gate.changed.wait(l, [] { return g_gate.inside; });
  }
  std::thread second([&] {
    Aib aib("DBPCB1  ", 16);
    char function[] = "GN  ";
    char io[64] = {};
    void* items[] = {function, aib.get(), io, ssa[0], ssa[1], ssa[2]};
    imstest::call_counted("AERTDLI", 6, items);
  });
  // Joined before the gate opens, so the second call has to finish while the first is still
  // inside. If the calls were serialised, the test would hang here.
  second.join();
  {
    std::lock_guard<std::mutex> l(g_gate.lock);
    g_gate.released = true;
  }
  g_gate.changed.notify_all();
  first.join();
  // Both threads are done by now. The field is cleared before the thunk is freed so that no later
  // call goes through a dangling address.
  std::memset(region() + 640, 0, 4);
  ow_low_thunk_free(thunk);

  std::vector<std::string> seen;
  for (size_t c : calls_of("COBOLDLI")) {
    seen.push_back(item(c, 1) + " " + std::to_string(native16(item(c, 0))));
  }
  // GN comes first because GU reaches COBOLDLI only after the release. A count shared between the
  // threads would show up as GU with 6.
  EXPECT_EQ(seen, (std::vector<std::string>{"GN   6", "GU   4"}));
}

TEST_F(AerTest, AForwardedCallTracedByAibtdliFollowsUpWithFin2) {
  psb.answer();
  request("APSB", "PSBA    ");
  // A control call without effect makes the caller's blocks of AIBTDLI, whose trace option
  // then keeps the call trace on.
  unsigned char head[4];
  Aib::put_be32(head, 0x86860102);
  char word[] = "XXXX";
  call("AIBTDLI", {head, word});
  // The area exists only after the calling thread's first AIBTDLI call, so the option can be set
  // only after the control call above.
  static_cast<unsigned char*>(ow_addr32_get(geti() + 20))[159] = 'Y';
  zk_record_clear();
  Aib aib("DBPCB1  ", 16);
  char ssa[] = "SEGA     ";
  aer("GU  ", aib, {ssa});
  const auto dli = calls_of("COBOLDLI");
  ASSERT_EQ(dli.size(), 2u);
  // The first COBOLDLI call is the GU itself with its 4 items; the FIN2 that follows comes from
  // the trace option.
  EXPECT_EQ(native16(item(dli[0], 0)), 4);
  EXPECT_EQ(item(dli[1], 1), "FIN2");
  bool aer_caller = false;
  // The log is searched directly because trace_lines would fail on any record with another caller
  // name.
  for (size_t c : calls_of("ZKIMSUTR")) aer_caller |= item(c, 0).substr(12, 8) == "AERTDLI ";
  EXPECT_TRUE(aer_caller) << "AIBTDLI traced the call under the AER caller name";
}

// ---- The parameter error window --------------------------------------------------------------

TEST_F(AerTest, WrongParametersShowTheWindowAndLeaveTheAibAlone) {
  psb.answer();
  request("APSB", "PSBA    ");
  trace_on(0x10);
  // Sixteen SSAs are enough for the longest case: 3 fixed items and 16 SSAs make the 19 that are
  // one too many. Each row holds eight characters and the terminator.
  char ssa[16][9];
  for (int k = 0; k < 16; ++k) std::snprintf(ssa[k], sizeof ssa[k], "SEG%05d", k);
  struct Case {
    const char* what;
    // passed is the number of items in the whole call, the count included. "Count larger than the
    // items" passes 5 with a count of 5, which leaves only four items behind the count.
    int32_t first;  // the count, or -1 for the plain form
    int passed;
    const char* reply;
  } cases[] = {
      {"count 1", 1, 4, "  "},
      {"count form with two items", 3, 2, "  "},
      {"count larger than the items", 5, 5, "  "},
      {"plain form, one item", -1, 1, "  "},
      {"plain form, 19 items", -1, 19, "  "},
      {"count 1, answer T", 1, 4, "T "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zk_record_clear();
    ims_script("ZKIMSWND", "DL0262", 0);
    ims_script_bytes("ZKIMSWND", "DL0262", 1, 0, c.reply, 2);
    Aib aib("DBPCB1  ", 16);
    LowBlock before(imstest::kAibSize);
    // A copy from before the call, since a refused call must leave even the AIB's return and
    // reason codes as they were.
    std::memcpy(before.get(), aib.get(), imstest::kAibSize);
    unsigned char count[4];
    Aib::put_be32(count, c.first < 0 ? 0x47552020 : static_cast<uint32_t>(c.first));
    char function[] = "GU  ";
    std::vector<void*> items;
    if (c.first >= 0) items.push_back(count);
    items.insert(items.end(), {function, aib.get(), io_});
    // Cases longer than the fixed items are filled up with SSAs; shorter ones are cut by the
    // resize below. "Count form with two items" keeps only the count and the function.
    for (int k = 0; static_cast<int>(items.size()) < c.passed; ++k) items.push_back(ssa[k]);
    items.resize(static_cast<size_t>(c.passed));
    imstest::call_counted("AERTDLI", c.passed, items.data());

    const auto wnd = calls_of("ZKIMSWND");
    ASSERT_EQ(wnd.size(), 1u);
    EXPECT_EQ(item(wnd[0], 0), "DL0262");
    EXPECT_EQ(text(work() + 296, 6), "DL0262");
    EXPECT_EQ(text(work() + 302, 2), c.reply);
    // The reply T leads to one DBX42STO call, a blank reply to none.
    EXPECT_EQ(calls_of("DBX42STO").size(), std::strcmp(c.reply, "T ") == 0 ? 1u : 0u);
    EXPECT_EQ(text(aib.get(), 128), text(before.get(), 128)) << "the AIB is not touched";
    EXPECT_TRUE(calls_of("COBOLDLI").empty());
    EXPECT_TRUE(calls_of("ACBTABLE").empty());
    const auto hooks = calls_of("IMSHOOK");
    // The before-call hook has already run when the parameters are refused, and the call ends
    // without its after-call partner.
    ASSERT_EQ(hooks.size(), 1u) << "no after-call hook";
    EXPECT_EQ(item(hooks[0], 0), "BEFORE");
  }
}

TEST_F(AerTest, EighteenPlainItemsAreStillForwarded) {
  psb.answer();
  request("APSB", "PSBA    ");
  zk_record_clear();
  // Fifteen SSAs and the three fixed items make 18, the largest plain call accepted; one more
  // brings up the window.
  char ssa[15][10];
  for (int k = 0; k < 15; ++k) std::snprintf(ssa[k], sizeof ssa[k], "SEG%05d ", k);
  Aib aib("DBPCB1  ", 16);
  char function[] = "GU  ";
  std::vector<void*> items{function, aib.get(), io_};
  for (int k = 0; k < 15; ++k) items.push_back(ssa[k]);
  imstest::call_counted("AERTDLI", 18, items.data());
  EXPECT_TRUE(calls_of("ZKIMSWND").empty());
  const auto dli = calls_of("COBOLDLI");
  ASSERT_EQ(dli.size(), 1u);
  EXPECT_EQ(native16(item(dli[0], 0)), 18);
  // With the interface area as item 0 and the first SSA as item 4, the fifteenth SSA is item 18,
  // so nothing was dropped at the end.
  EXPECT_EQ(item(dli[0], 18), "SEG00014 ");
}

// ---- Commit and backout ----------------------------------------------------------------------

TEST_F(AerTest, CommitAndBackoutAnswerInTheirParameter) {
  // The ATR entries behave as their SRR partners: same ZKIMSDA function, same event number, and
  // the SRR name in the trace line.
  struct Case {
    const char* entry;
    uint16_t function;
    unsigned char number;  // of the trace events
    const char* name;      // in the trace line
  } cases[] = {
      {"SRRCMIT", 4, 0x0A, "SRRCMIT"},
      {"ATRCMIT", 4, 0x0A, "SRRCMIT"},
      {"SRRBACK", 5, 0x0B, "SRRBACK"},
      {"ATRBACK", 5, 0x0B, "SRRBACK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    restart();
    trace_on(0x10);
    trace_answer('Y');
    // Without a session: 0, nothing sent.
    unsigned char rc[4];
    // A value no answer uses, so the 0 checked below must have been written by the call.
    Aib::put_be32(rc, 0x55555555);
    call(c.entry, {rc});
    EXPECT_EQ(Aib::be32(rc), 0u);
    EXPECT_TRUE(calls_of("ZKIMSDA").empty());
    const auto hooks = calls_of("IMSHOOK");
    ASSERT_EQ(hooks.size(), 2u);
    // The event has three bytes: X'C6', the entry's number, then X'00' before the call or X'FF'
    // after it.
    EXPECT_EQ(item(hooks[0], 1), std::string("\xC6") + char(c.number) + '\0');
    EXPECT_EQ(item(hooks[1], 1), std::string("\xC6") + char(c.number) + '\xFF');
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{
                                 "5", "2 20 CALL   : " + std::string(c.name) + "  RC=00000000"}));

    // With a session, ZKIMSDA answering 12; the trace on.
    request("CIMS", "INIT    ");
    ims_script("ZKIMSDA", std::to_string(c.function).c_str(), 12);
    zk_record_clear();
    call(c.entry, {rc});
    // The caller gets ZKIMSDA's return code unchanged. The trace line shows it as eight decimal
    // digits, so 12 reads 00000012 and not 0000000C.
    EXPECT_EQ(Aib::be32(rc), 12u);
    EXPECT_EQ(sessions(), std::vector<std::string>{std::to_string(c.function)});
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].substr(0, 49), "AERTDLI: UNEXPECTED KDXA ERROR CODE: 0" +
                                               std::to_string(c.function) + ",0012,0000");
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{
                                 "5", "2 20 CALL   : " + std::string(c.name) + "  RC=00000012"}));
  }
}

// ---- The call trace --------------------------------------------------------------------------

TEST_F(AerTest, SessionRequestsAreTracedWhileTheAnswerIsY) {
  psb.answer();
  trace_answer('Y');
  // The cases run in this order without a restart and build on each other: INIT opens the session
  // that the APSBs and the DPSB use, and it stays open for the final TERM.
  struct Case {
    const char* function;
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"CIMS", "INIT    ",
       {"5", "2 14 CALL   : CIMS INIT     ", "1 21 CALL   : RTN/RSN:HEX=0000/0000"}},
      {"APSB", "        ",
       {"5", "2 14 CALL   : APSB          ", "1 21 CALL   : RTN/RSN:HEX=0108/0494"}},
      {"APSB", "PSBA    ",
       {"5", "2 14 CALL   : APSB PSBA     ", "1 21 CALL   : RTN/RSN:HEX=0000/0000"}},
      {"CIMS", "BAD     ",
       {"5", "2 14 CALL   : CIMS BAD      ", "1 21 CALL   : RTN/RSN:HEX=0104/0218"}},
      {"DPSB", "        ", {"5", "2 4 CALL   : DPSB", "1 21 CALL   : RTN/RSN:HEX=0000/0000"}},
      // The session was opened by CIMS INIT: TERM traces before the sign-off, without the
      // return and reason line.
      {"CIMS", "TERM    ", {"5", "2 14 CALL   : CIMS TERM     "}},
  };
  size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.name);
    zk_record_clear();
    request(c.function, c.name);
    EXPECT_EQ(trace_lines(), c.lines);
    // Summed over all cases because the record is cleared before each one; the single request
    // falls in the first.
    asked += calls_of("DBX42SYS").size();
  }
  EXPECT_EQ(asked, 1u) << "the answer Y stays in force";

  for (const char* end : {"TERM    ", "TALL    "}) {
    request("CIMS", "INIT    ");
    zk_record_clear();
    request("CIMS", end);
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{"5", "2 14 CALL   : CIMS " + std::string(end) + " "}));
    ASSERT_EQ(calls_of("ZKIMSDA").size(), 1u);
    // Positions in the log give the order of calls, so this shows that the last trace record was
    // written before the sign-off went out.
    EXPECT_GT(calls_of("ZKIMSDA")[0], calls_of("ZKIMSUTR").back());
  }
}

TEST_F(AerTest, TheTraceAnswerIsAskedUntilItIsAboveASpace) {
  trace_answer(' ');
  trace_answer('\0');
  trace_answer('N');
  // The space and the zero byte are not above a space, so the first three requests each ask again.
  // N settles it, the last two no longer ask, and nothing is traced.
  for (int k = 0; k < 5; ++k) request("CIMS", "BAD     ");
  const auto sys = calls_of("DBX42SYS");
  ASSERT_EQ(sys.size(), 3u);
  for (size_t c : sys) EXPECT_EQ(item(c, 0), "GETPCBT ");
  EXPECT_TRUE(calls_of("ZKIMSUTR").empty());
}

// ---- Hooks, region kind, program library --------------------------------------------------------

TEST_F(AerTest, AertdliCallsTheHooksAndMarksTheRegionKind) {
  trace_on(0x10);
  // A region kind of 0 becomes 5, while one already set, here 3, is kept.
  struct Case {
    unsigned char before, after;
  } cases[] = {{0, 5}, {3, 3}};
  for (const Case& c : cases) {
    region()[24] = c.before;
    zk_record_clear();
    request("CIMS", "BAD     ");
    EXPECT_EQ(region()[24], c.after);
    const auto hooks = calls_of("IMSHOOK");
    ASSERT_EQ(hooks.size(), 2u);
    // The explicit length 3 is needed because the string holds zero bytes, at which a plain
    // literal would end.
    EXPECT_EQ(item(hooks[0], 1), std::string("\xC6\x00\x00", 3));
    EXPECT_EQ(item(hooks[1], 1), std::string("\xC6\x00\xFF", 3));
    EXPECT_EQ(item(hooks[1], 2).substr(0, 8), std::string(8, '\0'));
  }
}

class AerLibraryTest : public AerTest {
 protected:
  // A run time whose search path ends with the directory of the program library WKIMS.lbr.
  // Whether the process holds the library file WKIMS.lbr open.
  static bool library_open() {
    // On Linux this directory has one symbolic link per open descriptor, so an open library shows
    // up as a link to its path.
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool open = false;
    while (dirent* e = readdir(d)) {
      char link[PATH_MAX];
      const std::string fd = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminator, so one byte is kept back for it. Entries that are not links,
      // such as "." and "..", fail here and are skipped.
      const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = 0;
      if (strcasestr(link, "/WKIMS.lbr")) open = true;
    }
    closedir(d);
    return open;
  }

  // Meant for a child process: it ends the inherited run time and changes the environment. The
  // path is set before cobinit so that the new run time starts with it, and the modules are called
  // again because that run time knows none of their entries yet.
  static void with_library() {
    cobtidy();
    const std::string path = std::string(getenv("COBPATH")) + ":" ZK_IMS_LIBRARY_DIR;
    setenv("COBPATH", path.c_str(), 1);
    if (cobinit() != 0) std::_Exit(9);
    call("ZKIMSCB", {});
    call("DLIAIBX", {});
    call("DLIAERX", {});
  }
};

// Each EXPECT_EXIT body runs in a child process, so the parent keeps its own run time and search
// path. The exit code names the step that failed: 9 the start of the run time, 5 a library open
// too early, 6 one not opened by the call, 4 a wrong state or answer after three calls.
TEST_F(AerLibraryTest, TheProgramLibraryIsCalledOncePerProcess) {
  // The library's member answers 22; the calls of AERTDLI opened the library, whose later calls
  // answer as the first (a call of an open library runs its member again).
  EXPECT_EXIT(
      {
        with_library();
        for (int k = 0; k < 3; ++k) request("CIMS", "BAD     ");
        std::_Exit(library_open() && cobcall("WKIMS", 0, nullptr) == 22 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
  // The first call of AERTDLI opened it: before that the library is not open.
  EXPECT_EXIT(
      {
        with_library();
        if (library_open()) std::_Exit(5);
        request("CIMS", "BAD     ");
        std::_Exit(library_open() ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
  // Without the library on the search path the calls run on.
  EXPECT_EQ(request("CIMS", "BAD     "), "104/218");
  // Asked twice because the first call, which looks for the library in vain, and a later one must
  // answer alike.
  EXPECT_EQ(request("CIMS", "BAD     "), "104/218");
}

}  // namespace
