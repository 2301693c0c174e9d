/*
 * Runs one numbered session request at a time against working storage that keeps the session
 * between calls. cdb_request sets the initial values, starts the control-block manager on the
 * first call or on a sign-on after a sign-off, then lets session_allows check the function before
 * run carries it out. The functions report through s.rc, which goes into the request's return
 * halfword at the end, while the C++ result stays 0. A nonzero s.version marks an open session.
 * cdb_command works on the same state: its DLITERM changes what function 6 does later.
 */
#include "ims/region/cdb.h"

#include <cstdio>
#include <cstring>

#include "ims/region/cic.h"

namespace {

constexpr uint32_t kChainAnchor = 8;  // in each of the manager's blocks
constexpr uint32_t kParmsLevel = imscb::kRegionLineLevel + 1;  // above "1": the PARMS line
constexpr uint8_t kRegionCdb = 3;

const unsigned char kControl[2] = {0xFF, 0xFF};

enum CdbSite : int {
  kSiteLibrary = kImsModuleSites,  // ZKIMSLBR.lbr
  kSiteCb,                         // ZKIMSCB
  kSiteInitGcb,
  kSiteInitLcb,
  kSiteInitIcb,
  kSiteValidate,
  kSiteFreeAll,
  kSiteTerm,
  kSiteSys,  // DBX42SYS
  kSiteSet,  // DBX42SET
  kSiteCan,  // DBX42CAN
  kSiteDli,  // COBOLDLI
  kSiteCc0,  // ZKIMSCC0
  kSiteUtr,  // ZKIMSUTR
  kSiteCic,  // ZKIMSCIC
};

struct Call {
  CdbState& s;
  const CdbOps& ops;
  unsigned char* request;

  void call(int site, std::initializer_list<ImsArg> args) const {
    ims_call(*ops.ims, cdb_names(), site, args);
  }
  // The word must hold eight characters, blank-padded, because eight bytes are copied without
  // looking for an end. The argument array has room for the word and one item of more.
  void send(int site, const char* word, std::initializer_list<ImsArg> more = {}) const {
    std::memcpy(s.word, word, 8);
    ImsArg args[2] = {ims_ref(s.word, 8)};
    int n = 1;
    for (const ImsArg& a : more) args[n++] = a;
    ops.ims->call(ops.ims->context, cdb_names().cell(site), args, n, 0, nullptr);
  }
  // The text must not be longer than utrline::kText; the rest of the field stays blank.
  void line(const char* text) const {
    region_utr_line(s.utr, "ZKIMSCDB");
    std::memset(s.utr_text, ' ', utrline::kText);
    std::memcpy(s.utr_text, text, std::strlen(text));
    call(kSiteUtr, {ims_ref(s.utr, utrline::kSize), ims_ref(s.utr_text, utrline::kText)});
  }
  bool lines() const { return s.region[imscb::kRegionLineLevel] > '0'; }
  void clear_session() const { s.version = s.product = s.process = 0; }
};

// Runs once, from whichever entry is called first, so a DLITERM that comes before the first
// request is not lost.
void start_values(CdbState& s) {
  s.supported = 1;
  s.initialised = s.dli_terminated = s.decided = s.ended = 'N';
  s.debug = '?';
  s.ks = 5;
  s.ready = 'Y';
}

// The manager started on the module's three blocks, and the region made a CICS-side one.
void start_manager(const Call& c) {
  CdbState& s = c.s;
  c.call(kSiteCb, {});
  c.call(kSiteInitGcb, {ims_ref(s.region, kCdbRegionSize)});
  c.call(kSiteInitLcb, {ims_ref(s.work, kCdbWorkSize)});
  c.call(kSiteInitIcb, {ims_ref(s.geti, kCdbGetiSize), ims_ref(s.work, kCdbWorkSize),
                        ims_ref(s.region, kCdbRegionSize)});
  s.region[imscb::kRegionKind] = kRegionCdb;
}

// Runs on the first call whatever its function, so a request that session_allows then refuses has
// still started the manager.
void initialise(const Call& c) {
  CdbState& s = c.s;
  ims_call_optional(*c.ops.ims, cdb_names(), kSiteLibrary, {}, nullptr);
  for (const char* name : {"ZKIMSACB", "ZKIMSSYS", "ZKIMSD1 ", "ZKIMSCB "}) c.ops.eloc(name, 8);
  start_manager(c);
  s.initialised = 'Y';
  c.send(kSiteSys, "INIT    ");
  c.send(kSiteSet, "LOADRGN ", {ims_ref(s.set_answer, 80)});
  c.send(kSiteSys, "SETKS   ", {ims_ref(&s.ks, 1)});
  c.clear_session();
}

// The request's version, function and product (4 digits each) and process number (6 digits).
void parms_line(const Call& c) {
  // v[2], the return code, is not shown. The remainders hold the fields to four digits (version
  // 12345 shows as 2345); a halfword process number is at most 65535 and fits its six.
  uint16_t v[5];
  std::memcpy(v, c.request, cdbreq::kSize);
  char text[64];
  std::snprintf(text, sizeof text, "PARMS VER=%04u FUNC=%04u PROD=%04u PID=%06u", v[0] % 10000u,
                v[1] % 10000u, v[3] % 10000u, static_cast<unsigned>(v[4]));
  c.line(text);
}

int16_t cc0_result(const CdbState& s) {
  int16_t r;
  std::memcpy(&r, s.cc0 + cc0req::kResult, 2);
  return r;
}

void terminate_psb(const Call& c) {
  if (c.lines()) c.line("ISSUING TERMPSB ");
  c.call(kSiteDli, {ims_ref(kControl, 2), ims_ref("TPSB", 4)});
}

void sign_on(const Call& c) {
  CdbState& s = c.s;
  uint16_t product, process;
  std::memcpy(&product, c.request + cdbreq::kProduct, 2);
  std::memcpy(&process, c.request + cdbreq::kProcess, 2);
  if (product != 2 && product != 3) {
    s.rc = 8;
  } else {
    s.product = product;
    s.process = process;
    s.status = 0;
    c.call(kSiteDli, {ims_ref(kControl, 2), ims_ref("ITXR", 4), ims_ref(&s.status, 2)});
    if (s.status > 0) s.rc = 12;
    c.send(kSiteCan, "INITTXR ");
    if (product == 2) c.send(kSiteSys, "SETERRH ", {ims_ref("ABND", 4)});
  }
  // A lowered version has already set rc to 4, and that is still a successful sign-on. Only 8
  // (product) or 12 (positive ITXR status) drops the version session_allows has just stored, so
  // that the caller can sign on again.
  if (s.rc > 4) c.clear_session();
}

void sign_off(const Call& c) {
  CdbState& s = c.s;
  if (c.lines()) c.line("TERMINATING SESSION ");
  s.decided = 'Y';
  // CC0-REQUEST still holds the result of the last PREPARE. A positive one makes the sign-off
  // answer 12, but the session is ended all the same.
  if (cc0_result(s) > 0) s.rc = 12;
  terminate_psb(c);
  s.dli_terminated = 'N';
  c.send(kSiteCan, "DETACHAL");
  c.call(kSiteValidate, {});
  // The chains are freed before ZKIMSCB_TERM ends the manager.
  for (unsigned char* block : {s.region, s.geti, s.work}) {
    c.call(kSiteFreeAll, {ims_ref(block + kChainAnchor, 4)});
  }
  c.call(kSiteTerm, {});
  s.ended = 'Y';
  c.clear_session();
}

void prepare(const Call& c) {
  CdbState& s = c.s;
  if (c.lines()) c.line("ISSUING PREPARE ");
  std::memcpy(s.cc0 + cc0req::kFunction, "PREPARE ", 8);
  // Cleared so that an earlier result cannot be taken for this call's answer.
  std::memset(s.cc0 + cc0req::kResult, 0, 2);
  std::memset(s.cc0 + cc0req::kFlag, 0, 2);
  c.call(kSiteCc0, {ims_ref(s.cc0, cc0req::kSize)});
  const int16_t result = cc0_result(s);
  // 16 is answered as 8 and any other positive result as 12; zero or a negative result leaves rc
  // at 0.
  if (result == 16) {
    s.rc = 8;
  } else if (result > 0) {
    s.rc = 12;
  }
}

void address_form(const Call& c, const char* function) {
  std::memcpy(c.s.cic + cicreq::kFunction, function, 4);
  c.call(kSiteCic, {ims_ref(c.s.cic, cicreq::kSize)});
}

void run(const Call& c, uint16_t function) {
  CdbState& s = c.s;
  switch (function) {
    case 1:
      return sign_on(c);
    case 2:
      return sign_off(c);
    case 3:
      return prepare(c);
    case 4:
    case 5:
      // Functions 4 and 5 only record the decision; function 6 terminates the PSB.
      s.decided = 'Y';
      return;
    case 6:
      // After a DLITERM the TPSB call is skipped once, then both marks go back to "N" for the next
      // unit of work.
      if (s.dli_terminated == 'N') terminate_psb(c);
      s.dli_terminated = s.decided = 'N';
      return;
    case 101:
      s.rc = 2;
      return;
    case 102:
      return address_form(c, "ADRB");
    case 103:
      return address_form(c, "ADRI");
    case 104:
    case 105:
      return;
    case 106:
      return address_form(c, "ADRR");
    case 107:
      return address_form(c, "ADRP");
    default:
      s.rc = 8;
      return;
  }
}

// The session rules: false when the call is answered without running its function.
bool session_allows(const Call& c, uint16_t function) {
  CdbState& s = c.s;
  // Without a session, function 1 opens one, 0 answers 8, 2 to 99 answer 4, and 100 upwards run.
  if (s.version == 0) {
    if (function == 1) {
      uint16_t version;
      std::memcpy(&version, c.request + cdbreq::kVersion, 2);
      if (version == 0) {
        s.rc = 8;
        return false;
      }
      // The version is negotiated down: with 1 supported, a request for 3 gets 1 written back and
      // rc 4, and the sign-on goes on with 1.
      if (version > s.supported) {
        std::memcpy(c.request + cdbreq::kVersion, &s.supported, 2);
        s.rc = 4;
        version = s.supported;
      }
      s.version = version;
      return true;
    }
    if (function < 100) {
      s.rc = function == 0 ? 8 : 4;
      return false;
    }
    return true;
  }
  // A second sign-on is refused inside a session. Once decided is "Y", functions 3 and 4 answer 8
  // until function 6 resets it, while 5 is still accepted.
  if (function == 1 || ((function == 3 || function == 4) && s.decided == 'Y')) {
    s.rc = 8;
    return false;
  }
  return true;
}

}  // namespace

// The names stand in the order of CdbSite, because a site number selects its cell here; a new name
// needs its enumerator at the same place.
ImsNames& cdb_names() {
  static ImsNames names{"ZKIMSLBR.lbr",     "ZKIMSCB",         "ZKIMSCB_InitGCB",
                        "ZKIMSCB_InitLCB",  "ZKIMSCB_InitICB", "ZKIMSCB_VALIDATE_MEM",
                        "ZKIMSCB_FREE_ALL", "ZKIMSCB_TERM",    "DBX42SYS",
                        "DBX42SET",         "DBX42CAN",        "COBOLDLI",
                        "ZKIMSCC0",         "ZKIMSUTR",        "ZKIMSCIC"};
  return names;
}

int32_t cdb_request(CdbState& s, const CdbOps& ops, unsigned char* request) {
  if (s.ready != 'Y') start_values(s);
  const Call c{s, ops, request};
  s.rc = 0;
  // As long as the read leaves "?" in the field, the next call reads the variable again.
  if (s.debug == '?') {
    ops.env_read("ZKIMS_DEBUGBREAK", &s.debug, 1);
    if (s.debug == 'Y' || s.debug == 'y') ops.debug_break();
  }
  uint16_t function;
  std::memcpy(&function, request + cdbreq::kFunction, 2);
  if (s.initialised != 'Y') {
    initialise(c);
  } else if (s.ended == 'Y' && function == 1) {
    // A sign-off ended the manager: the next session starts it again on cleared blocks.
    std::memset(s.region, 0, kCdbRegionSize);
    std::memset(s.work, 0, kCdbWorkSize);
    std::memset(s.geti, 0, kCdbGetiSize);
    start_manager(c);
    s.ended = 'N';
  }
  if (s.region[kParmsLevel] > '1') parms_line(c);
  if (session_allows(c, function)) run(c, function);
  const int16_t rc = static_cast<int16_t>(s.rc);
  std::memcpy(request + cdbreq::kReturn, &rc, 2);
  return 0;
}

// GETPID answers 0 when no session is open, since clear_session zeroes the number. An unknown word
// leaves the command unchanged.
int32_t cdb_command(CdbState& s, unsigned char* command) {
  if (s.ready != 'Y') start_values(s);
  const unsigned char* word = command + cdbcmd::kCommand;
  if (std::memcmp(word, "DLITERM ", 8) == 0) {
    s.dli_terminated = 'Y';
  } else if (std::memcmp(word, "GETPID  ", 8) == 0) {
    std::memcpy(command + cdbcmd::kAnswer, &s.process, 2);
  }
  return 0;
}
