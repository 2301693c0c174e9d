// ZKIMSIOM with files of the remote file server, against the recording handler and the kit's
// scripted FHRELAY: the open checks of library files, the failure handling with its operator
// message and windows, and the two-phase step.
#include "iomrec.h"
#include "rts/core/rttune.h"

namespace {

using namespace std::string_literals;
using iomtest::File;
using iomtest::get_be;
using iomtest::hex;
using iomtest::Iom;
using iomtest::nine;
using iomtest::Request;
using iomtest::status_answer;

std::string line(const std::string& s) { return s + std::string(64 - s.size(), ' '); }

class IomRemote : public Iom {
 protected:
  void SetUp() override {
    Iom::SetUp();
    region()[629] = '$';
    region()[630] = '/';
    // The relay's entries differ only in case: the run time must tell them apart.
    rt_config_block.case_sensitivity = 1;
  }
  void TearDown() override {
    rt_config_block.case_sensitivity = 0;
    Iom::TearDown();
  }

  // The next GETSTATE answer: region mode, failure action, byte 2 and the lock flag of byte 30.
  static void state(const char* mode, const char* action, char reported = 'N', char lock = 'N') {
    ims_script("DBX42SYS", "GETSTATE", 0);
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 37, mode, 4);
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 41, action, 4);
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 2, &reported, 1);
    ims_script_bytes("DBX42SYS", "GETSTATE", 1, 30, &lock, 1);
  }

  // The DBX42SYS request words, in order.
  static std::string sys_requests() {
    std::string out;
    for (size_t c : calls_of("DBX42SYS")) out += item(c, 0) + ",";
    return out;
  }

  // The operator messages' lines, each message's lines one string.
  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (size_t c : calls_of("ZKIMSWTO")) out.push_back(item(c, 1));
    return out;
  }

  // The one operator message sent, line by line.
  static void expect_message(const std::vector<std::string>& lines) {
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].size(), lines.size() * 64);
    for (size_t n = 0; n < lines.size(); ++n) EXPECT_EQ(m[0].substr(n * 64, 64), line(lines[n])) << n;
  }

  static std::string windows() {
    std::string out;
    for (size_t c : calls_of("ZKIMSWND")) out += item(c, 0) + ",";
    return out;
  }

  static size_t stops() { return calls_of("DBX42STO").size(); }

  // A remote database request (the caller's flag 'Y') that the handler ends with status.
  void remote_request(File& f, unsigned char function, const std::string& status) {
    answer({status_answer(status)});
    Request q(IOM_CLASS_DATABASE, function, 'Y');
    ASSERT_EQ(iom(q, f), 0);
  }
};

TEST_F(IomRemote, OpenFlagsOfLibraryFiles) {
  struct Case {
    unsigned char cls, function;
    const char* name;
    bool long_layout;
    char lock;           // GETSTATE byte 30
    char flag;           // the request's flag afterwards ('?': as the caller left it)
    int open_flags;      // as sent, -1: untouched
    bool remote_fields;  // byte 22 cleared and the key length from the key definition
  } cases[] = {
      {0xDD, 0x01, "$$SRV/CUST.DAT", false, 'N', 'Y', 0x02, true},
      {0xDD, 0x02, "$$SRV/CUST.DAT", false, 'N', 'Y', 0x84, true},
      {0xDD, 0x00, "$$SRV/CUST.DAT", false, 'N', 'Y', 0x02, true},
      {0xDD, 0x02, "$$SRV/CUST.DAT", true, 'N', 'Y', 0x84, true},
      {0xDD, 0x01, "$LOCAL/CUST.DAT", false, 'N', 'N', 0x01, false},
      {0xDD, 0x02, "$LOCAL/CUST.DAT", false, 'N', 'N', 0x84, false},
      {0xDD, 0x02, "$LOCAL/CUST.DAT", false, 'Y', '?', 0x01, false},
      {0xDD, 0x01, "$LOCAL/CUST.DAT", false, 'Y', 'N', 0x01, false},
      {0xDD, 0x00, "$LOCAL/CUST.DAT", true, 'N', 'N', 0x02, false},
      {0xDF, 0x00, "$$SRV/CUST.DAT", false, 'N', 'Y', -1, false},
      {0xDF, 0x02, "$LOCAL/CUST.DAT", false, 'N', 'N', -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(&c.cls, 1) + hex(&c.function, 1) + " " + c.name + (c.long_layout ? " long" : "") +
                 " lock " + c.lock);
    *fh_ = {};
    zk_record_clear();
    const bool remote = c.name[1] == '$';
    if (c.cls == 0xDD && !remote) state("    ", "    ", 'N', c.lock);
    File f(c.name, 80, 8, c.long_layout);
    f.kdb[39] = 12;  // the first component's length: 12, where the block says 8
    f.b[22] = 0x55;
    const uint32_t flags_at = c.long_layout ? FCDL_OPEN_FLAGS : FCD_OPEN_FLAGS;
    const uint32_t key_at = c.long_layout ? FCDL_KEY_LENGTH : FCD_KEY_LENGTH;
    f.b[flags_at] = 0x40;
    Request q(c.cls, c.function, '?');
    ASSERT_EQ(iom(q, f), 0);
    ASSERT_EQ(fh_->count, 1);
    const unsigned char* sent_block = fh_->calls[0].block;
    EXPECT_EQ(static_cast<char>(q.r[IOM_REMOTE]), c.flag);
    EXPECT_EQ(sent_block[flags_at], c.open_flags < 0 ? 0x40 : c.open_flags);
    EXPECT_EQ(sent_block[22], c.remote_fields ? 0 : 0x55);
    EXPECT_EQ(get_be(sent_block + key_at, 2), c.remote_fields ? 12u : 8u);
    EXPECT_EQ(sys_requests(), c.cls == 0xDD && !remote ? "GETSTATE," : "")
        << "the state is asked for local library names only";
  }
}

// The relay's comms-error entry is known only once FHRELAY has been entered: before that the
// comms text stays blank and the run unit goes on.
TEST_F(IomRemote, CommsErrorOnCloseBeforeTheRelayWasEntered) {
  File f("$$SRV/CUST.DAT", 80, 8);
  f.b[FCD_OPEN_MODE] = 2;
  remote_request(f, FH_OP_CLOSE, nine(124));
  EXPECT_EQ(f.b[FCD_OPEN_MODE], 128) << "the file counts as closed";
  expect_message({"TS \"CLOSE\" ERROR 9/124 - Tessarine comms error", "MSG:", "DSN: $$SRV/CUST.DAT"});
  EXPECT_TRUE(calls_of("TS_COMMSERR").empty());
}

TEST_F(IomRemote, CommsErrorTextFromTheRelayByTheRegionsCase) {
  const std::string text = "TS COMMS: SESSION 42: connection reset by the server";
  ims_setting_put("FHRELAY", "COMMSERR", text.data(), text.size());
  unsigned char op[2] = {0xFA, 0x80};
  File relay_file("$$SRV/OTHER.DAT", 80, 8);
  ASSERT_EQ(call("FHRELAY", {op, relay_file.b}), 0);  // the relay's entries become known
  for (char server_case : {'U', ' '}) {
    SCOPED_TRACE(server_case);
    zk_record_clear();
    region()[628] = static_cast<unsigned char>(server_case);
    File f("$$SRV/CUST.DAT", 80, 8);
    remote_request(f, 0xF6, nine(124));
    EXPECT_EQ(calls_of(server_case == 'U' ? "ts_commserr" : "TS_COMMSERR").size(), 1u);
    EXPECT_TRUE(calls_of(server_case == 'U' ? "TS_COMMSERR" : "ts_commserr").empty());
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].substr(0, 64), line("TS \"I/O\" ERROR 9/124 - Tessarine comms error"));
    EXPECT_EQ(m[0].substr(64, 64), line("MSG:" + text.substr(21))) << "NULs shown as spaces";
  }
}

// A comms error on a close, from the message rules: line 1 cut where it ends (39 of the 40
// characters of the status text), line 2 the relay's text from its 22nd character with X'00'
// shown as a blank, its capacity 81 passed by value; 9/125 has no MSG line.
TEST_F(IomRemote, ServerErrorLinesOfAClose) {
  std::string text;
  for (int i = 0; i < 81; ++i) text += static_cast<char>('a' + i % 26);
  text[30] = '\0';
  ims_setting_put("FHRELAY", "COMMSERR", text.data(), text.size());
  unsigned char op[2] = {0xFA, 0x80};
  File relay_file("$$SRV/OTHER.DAT", 80, 8);
  ASSERT_EQ(call("FHRELAY", {op, relay_file.b}), 0);  // the relay's entries become known
  const std::string sta = "Status text of forty characters, cut at:";
  ASSERT_EQ(sta.size(), 40u);
  std::string shown = text;
  shown[30] = ' ';
  for (const std::string& status : {nine(124), nine(125)}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(status[1])));
    zk_record_clear();
    ims_script("ZKIMSSTA", "", 0);
    ims_script_bytes("ZKIMSSTA", "", 2, 0, sta.data(), sta.size());
    File f("$$SRV/CUST.DAT", 80, 8);
    f.b[FCD_OPEN_MODE] = 2;
    remote_request(f, FH_OP_CLOSE, status);
    const std::string head = "TS \"CLOSE\" ERROR 9/" + std::to_string(static_cast<unsigned char>(status[1])) + " - ";
    if (status == nine(125)) {
      expect_message({head + sta.substr(0, 39), "DSN: $$SRV/CUST.DAT"});
      EXPECT_TRUE(calls_of("TS_COMMSERR").empty());
      continue;
    }
    expect_message({head + sta.substr(0, 39), "MSG:" + shown.substr(21, 60), "DSN: $$SRV/CUST.DAT"});
    const auto comms = calls_of("TS_COMMSERR");
    ASSERT_EQ(comms.size(), 1u);
    const uint32_t capacity = 81;
    EXPECT_EQ(item(comms[0], 1), std::string(reinterpret_cast<const char*>(&capacity), 4));
  }
}

// The GETSTATE area goes out asking for 63 bytes (X'003F' in its first two).
TEST_F(IomRemote, TheStateAreaCarriesItsLength) {
  File lib("LOCAL.LIB", 80, 0);
  answer({status_answer("00")});
  Request open(IOM_CLASS_LIBRARY, FH_OP_OPEN_INPUT);
  ASSERT_EQ(iom(open, lib), 0);
  const auto sys = calls_of("DBX42SYS");
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(item(sys[0], 0), "GETSTATE");
  EXPECT_EQ(item(sys[0], 1).substr(0, 2), "\x00\x3F"s);
}

// The name line of a comms error on an I-O open of a sequential file that the block marks as
// not logged names the server part of the name only.
TEST_F(IomRemote, ServerNameLineOfAFailedOpen) {
  struct Case {
    const char* status;
    unsigned char function, organisation, byte25;
    std::string last;
  } cases[] = {
      {"\x39\x7C", 0x02, 1, ' ', "TS NAME: $$SRV"},
      {"\x39\x7C", 0x02, 2, ' ', "DSN: $$SRV/CUST.DAT"},
      {"\x39\x7C", 0x00, 1, ' ', "DSN: $$SRV/CUST.DAT"},
      {"\x39\x7C", 0x02, 1, 0x20 + 1, "DSN: $$SRV/CUST.DAT"},
      {"\x39\x7E", 0x02, 1, ' ', "DSN: $$SRV/CUST.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(reinterpret_cast<const unsigned char*>(c.status), 2) + hex(&c.function, 1));
    *fh_ = {};
    zk_record_clear();
    File f("$$SRV/CUST.DAT", 80, c.organisation == 2 ? 8 : 0);
    f.b[FCD_ORGANISATION] = c.organisation;
    f.b[25] = c.byte25;
    remote_request(f, c.function, c.status);
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].substr(m[0].size() - 64), line(c.last));
  }
}

// The long layout marks a file without a log at byte 21, where the short one has byte 25.
TEST_F(IomRemote, ServerNameLineOfAFailedOpenInTheLongLayout) {
  for (int at : {21, 25}) {
    SCOPED_TRACE(at);
    zk_record_clear();
    File f("$$SRV/CUST.DAT", 80, 0, true);
    f.b[FCD_ORGANISATION] = 1;
    f.b[21] = f.b[25] = 0;
    f.b[at] = 0x20;
    remote_request(f, FH_OP_OPEN_IO, nine(124));
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].substr(m[0].size() - 64), line(at == 21 ? "TS NAME: $$SRV" : "DSN: $$SRV/CUST.DAT"));
  }
}

TEST_F(IomRemote, FailureHandling) {
  struct Case {
    std::string status;
    const char* mode;    // the region mode GETSTATE answers, first and in the handling
    const char* action;  // the failure action
    char dfed;           // the GETDFED answer (asked in a "KDXA" region only)
    const char* reply;   // the window's reply
    std::string windows;
    size_t stops;
    std::string sys;     // DBX42SYS requests of the failure, in order
  } cases[] = {
      {nine(68), "DBU ", "    ", 0, "  ", "", 0, ""},
      {nine(65), "DBU ", "    ", 0, "  ", "", 0, ""},
      {nine(124), "KDXA", "    ", 1, "  ", "", 0, "GETDFED ,"},
      {nine(124), "KDXA", "    ", 0, "  ", "RLM014,", 1, "GETDFED ,GETSTATE,"},
      {nine(126), "DBU ", "USER", 0, "  ", "", 0, "GETSTATE,"},
      {nine(37), "DBU ", "ABND", 0, "  ", "", 1, "GETSTATE,"},
      {nine(125), "    ", "    ", 0, "  ", "RLM003,", 1, "GETSTATE,"},
      {nine(126), "    ", "    ", 0, "  ", "RLM013,", 0, "GETSTATE,"},
      {nine(126), "    ", "    ", 0, "T ", "RLM013,", 1, "GETSTATE,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(reinterpret_cast<const unsigned char*>(c.status.data()), 2) + " " + c.mode +
                 " " + c.action);
    *fh_ = {};
    zk_record_clear();
    // A local library open fetches the state the failure's first test reads.
    state(c.mode, c.action);
    File lib("LOCAL.LIB", 80, 0);
    answer({status_answer("00")});
    Request open(IOM_CLASS_LIBRARY, FH_OP_OPEN_INPUT);
    ASSERT_EQ(iom(open, lib), 0);
    zk_record_clear();
    iom_work()[116] = 0;  // no failure reported before
    state(c.mode, c.action);
    ims_script("DBX42SYS", "GETDFED ", 0);
    ims_script_bytes("DBX42SYS", "GETDFED ", 1, 0, &c.dfed, 1);
    ims_script("ZKIMSWND", "RLM013", 0);
    ims_script_bytes("ZKIMSWND", "RLM013", 1, 0, c.reply, 2);
    File f("$$SRV/CUST.DAT", 80, 8);
    remote_request(f, 0xF6, c.status);
    const bool handled = c.status[1] != 68 && c.status[1] != 65;
    EXPECT_EQ(messages().size(), handled ? 1u : 0u);
    EXPECT_EQ(sys_requests(), c.sys);
    EXPECT_EQ(windows(), c.windows);
    EXPECT_EQ(stops(), c.stops);
    if (c.windows == "RLM013," || c.windows == "RLM014,") {
      const size_t w = calls_of("ZKIMSWND")[0];
      EXPECT_EQ(item(w, 2), "I/O     ");
      EXPECT_EQ(item(w, 3), "9/" + std::to_string(static_cast<unsigned char>(c.status[1])));
      EXPECT_EQ(item(w, 4).substr(0, 9), "Tessarine");
    }
    ims_script_clear();
  }
}

// In a region of several threads (byte 26 is 1) the GETSTATE answer is fetched and read under the
// manager's thread lock, so that another thread's fetch cannot change it in between; the window
// is shown after the lock is given back. Another region takes no lock.
TEST_F(IomRemote, TheStateIsFetchedAndReadUnderTheThreadLock) {
  for (unsigned char threads : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(threads));
    region()[26] = threads;
    *fh_ = {};
    zk_record_clear();
    state("    ", "    ", 'N', 'Y');
    File lib("LOCAL.LIB", 80, 0);
    answer({status_answer("00")});
    Request open(IOM_CLASS_LIBRARY, FH_OP_OPEN_IO);
    ASSERT_EQ(iom(open, lib), 0);
    ASSERT_EQ(fh_->count, 1);
    EXPECT_EQ(fh_->calls[0].block[FCD_OPEN_FLAGS], 0x01) << "byte 30 of the answer read";
    iom_work()[116] = 0;
    state("    ", "    ");
    File f("$$SRV/CUST.DAT", 80, 8);
    remote_request(f, 0xF6, nine(126));

    // The thread lock's depth at each call of DBX42SYS and ZKIMSWND.
    std::string seen;
    int32_t depth = 0;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string program = zk_record_program(c);
      if (program == "ZKIMSCB_THREAD_LOCK" || program == "ZKIMSCB_THREAD_UNLOCK") {
        std::memcpy(&depth, item(c, 0).data(), 4);
      } else if (program == "DBX42SYS" || program == "ZKIMSWND") {
        seen += item(c, 0) + (depth > 0 ? " locked," : " free,");
      }
    }
    EXPECT_EQ(seen, threads ? "GETSTATE locked,GETSTATE locked,RLM013 free,"
                            : "GETSTATE free,GETSTATE free,RLM013 free,");
    EXPECT_EQ(depth, 0) << "the lock given back";
    region()[26] = 0;
    ims_script_clear();
  }
}

TEST_F(IomRemote, SecondFailureInARegionOfSpacesGivesTheMessageOnly) {
  File f("$$SRV/CUST.DAT", 80, 8);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    zk_record_clear();
    state("    ", "    ");
    remote_request(f, 0xF6, nine(126));
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(windows(), n == 1 ? "RLM013," : "");
  }
  // Where the region has a mode, a later failure is handled in full again.
  zk_record_clear();
  state("DBU ", "    ");
  remote_request(f, 0xF6, nine(126));
  EXPECT_EQ(windows(), "RLM014,");
  EXPECT_EQ(stops(), 1u);
}

TEST_F(IomRemote, SessionTakenFromTheFirstRemoteRequestThatCarriesOne) {
  struct Step {
    std::string status;
    uint32_t session;  // in the block
    uint32_t kept;     // in the work block afterwards
  } steps[] = {{"00", 0, 0}, {nine(68), 0x2B, 0}, {"00", 0x2A, 0x2A}, {"00", 0x2C, 0x2A}};
  File f("$$SRV/CUST.DAT", 80, 8);
  for (const Step& s : steps) {
    iomtest::put_be(f.b + FCD_SERVER_SESSION, s.session, 4);
    remote_request(f, 0xF6, s.status);
    EXPECT_EQ(get_be(iom_work() + 76, 4), s.kept) << s.session;
  }
}

class IomTwoPhase : public IomRemote {
 protected:
  void SetUp() override {
    IomRemote::SetUp();
    ASSERT_EQ(step(0x03), 0);  // the caller's blocks made
    zk_record_clear();
  }

  // Module control 06 or 09; answers the module's return code.
  static int32_t step(unsigned char function) {
    unsigned char none[4] = {};
    Request q(IOM_CLASS_CONTROL, function);
    return iom(q, none);
  }
};

TEST_F(IomTwoPhase, OutcomesByRegionAndAnswers) {
  struct Case {
    char server_case;   // region byte 628
    unsigned char function;
    int32_t relay;      // FHRELAY's result
    int32_t status;     // ts_status or TS_STATUS
    const char* action;
    int32_t rc;
    bool message;       // the commit failure message
    std::string windows;
  } cases[] = {
      {'U', 0x06, 0, 5, "    ", 0, false, "RLM006,"},
      {'U', 0x09, 0, 5, "    ", 0, false, "RLM007,"},
      {'U', 0x06, 0, 5, "USER", 801, false, ""},
      {'U', 0x06, 0, 0, "    ", 0, false, ""},
      {' ', 0x06, 0, 0, "    ", 0, false, ""},
      {' ', 0x06, 0, 65536, "    ", 0, true, "RLM006,"},
      {' ', 0x09, 0, 65536, "USER", 801, true, ""},
      {'U', 0x09, 4, 0, "    ", 0, true, "RLM007,"},
      {' ', 0x06, 0, 7, "    ", 0, true, "RLM006,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.server_case) + " " + hex(&c.function, 1) + " relay " +
                 std::to_string(c.relay) + " status " + std::to_string(c.status) + " " + c.action);
    zk_record_clear();
    ims_script_clear();
    region()[628] = static_cast<unsigned char>(c.server_case);
    ims_script("FHRELAY", "FADC", c.relay);
    ims_script(c.server_case == 'U' ? "ts_status" : "TS_STATUS", "", c.status);
    state("DBU ", c.action);
    iom_statistics()[18] = 'Y';
    EXPECT_EQ(step(c.function), c.rc);
    const auto relay = calls_of("FHRELAY");
    ASSERT_EQ(relay.size(), 1u);
    EXPECT_EQ(item(relay[0], 0), "\xFA\xDC");
    EXPECT_EQ(calls_of(c.server_case == 'U' ? "ts_status" : "TS_STATUS").size(), 1u);
    EXPECT_EQ(messages().size(), c.message ? 1u : 0u);
    EXPECT_EQ(windows(), c.windows);
    EXPECT_EQ(stops(), c.windows.empty() ? 0u : 1u);
    const bool committed = c.relay == 0 && c.status == 0;
    EXPECT_EQ(sys_requests(), committed ? "" : "GETSTATE,");
    EXPECT_EQ(iom_statistics()[18], committed ? 'N' : 'Y') << "updates issued: cleared on success";
    EXPECT_EQ(get_be(iom_statistics() + 8, 4), 0u) << "update count";
  }
}

TEST_F(IomTwoPhase, CommitFailureMessage) {
  File f("$$SRV/CUST.DAT", 80, 8);
  iomtest::put_be(f.b + FCD_SERVER_SESSION, 0x10203, 4);  // session id 3 in messages
  remote_request(f, 0xF6, "00");
  zk_record_clear();
  ims_script("TS_STATUS", "", 0x1A0042);
  state("DBU ", "USER");
  EXPECT_EQ(step(0x06), 801);
  expect_message({"IMS TS FAILURE PROCESSING COMMIT1 REQUEST",
                  "TESSARINE SESSION ID: 003  RC=X\"0042\"",
                  "IMS DID NOT ISSUE ANY UPDATE CALLS TO TESSARINE "});
  EXPECT_EQ(hex(iom_work() + 121, 2), "0042") << "big-endian on this region";
}

TEST_F(IomTwoPhase, PrepareAndCommitOfAPreparedUnitThroughTheInternalCall) {
  for (unsigned char function : {0x07, 0x08}) {
    SCOPED_TRACE(hex(&function, 1));
    *fh_ = {};
    iom_statistics()[18] = 'Y';
    iomtest::put_be(iom_statistics() + 8, 5, 4);
    EXPECT_EQ(step(function), 0);
    ASSERT_EQ(fh_->count, 1);
    EXPECT_EQ(sent(0), function == 0x07 ? "FF07" : "FF08");
    EXPECT_EQ(iom_statistics()[18], function == 0x08 ? 'N' : 'Y');
    EXPECT_EQ(get_be(iom_statistics() + 8, 4), function == 0x08 ? 0u : 5u) << "update count";
  }
}

}  // namespace
