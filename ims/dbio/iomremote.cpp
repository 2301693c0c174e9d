// The files of the remote file server in ZKIMSIOM: the open checks that tell remote library
// files from local ones and set their open options, the caller's session bookkeeping, the
// handling of the server's failure statuses with its operator message and windows, and the
// two-phase step that commits the server's unit of work through its relay FHRELAY.
//
// The relay's entries (ts_status/TS_STATUS, ts_commserr/TS_COMMSERR) are known by name only once
// FHRELAY has been entered: the two-phase step enters it first, and the comms-error text is
// asked for with the exception flag, so that a process that never reached the relay keeps the
// text blank instead of ending the run unit.
//
// The GETSTATE answer is the module's one area of the process (IomState); what the handling reads
// between fetches is the copy last fetched. The area is fetched into and copied out of under the
// manager's thread lock when the region asks for it (region byte 26 is 1), and each decision reads
// the call's own copy, so that another thread's fetch cannot change an answer while it is read.
#include <cstring>

#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

// GETSTATE-ANSWER fields.
constexpr uint32_t kStateReported = 2;  // 'Y': a failure was already reported
constexpr uint32_t kStateLock = 30;     // 'Y': local library files opened I-O alone
constexpr uint32_t kStateMode = 37;     // 4: region mode
constexpr uint32_t kStateAction = 41;   // 4: failure action

constexpr unsigned char kExclusive = 0x01, kShared = 0x84, kRead = 0x02;
constexpr uint32_t kKdbKeyLength = 38;     // low half of the first component's length

bool is_nine(const unsigned char* s, unsigned char code) { return s[0] == '9' && s[1] == code; }

// A call's copy of the GETSTATE answer.
struct State {
  unsigned char a[kIomGetstateSize];

  const unsigned char* at(uint32_t offset) const { return a + offset; }
  bool mode_is(const char* mode) const { return std::memcmp(a + kStateMode, mode, 4) == 0; }
  bool mode_above_spaces() const { return std::memcmp(a + kStateMode, "    ", 4) > 0; }
  bool action_is(const char* action) const { return std::memcmp(a + kStateAction, action, 4) == 0; }
};

// The manager's thread lock over the module's GETSTATE area, taken when region byte 26 is 1.
// The scope's ordinary end gives it back through end(): the unlock is a program call, whose
// run-time steps may meet a kill of the thread, and a destructor cannot be unwound. The
// destructor gives it back only when the scope is left by an unwind before that (the run time
// lets no kill unwind a thread that is already unwinding), also when the unwind came out of the
// unlock call itself, so that a kill met as that call began does not leave the lock held.
class StateLock {
 public:
  explicit StateLock(Iom& m) : m_(m), on_(m.b.region[imscb::kRegionLockSwitch] == 1) {
    if (on_) ims_call(m_.ops.ims, m_.names, kImsSiteLock, {});
  }
  ~StateLock() { end(); }
  void end() {
    if (!on_) return;
    ims_call(m_.ops.ims, m_.names, kImsSiteUnlock, {});
    on_ = false;
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  Iom& m_;
  bool on_;
};

// The answer last fetched, as the module's area holds it.
State last_state(Iom& m) {
  State s;
  StateLock lock(m);
  std::memcpy(s.a, m.st.getstate_answer, kIomGetstateSize);
  lock.end();
  return s;
}

// GETSTATE into the module's area; answers the call's copy of what it fetched.
State getstate(Iom& m) {
  State s;
  StateLock lock(m);
  ims_call(m.ops.ims, m.names, kIomSiteSys,
           {ims_ref("GETSTATE", 8), ims_ref(m.st.getstate_answer, kIomGetstateSize)});
  std::memcpy(s.a, m.st.getstate_answer, kIomGetstateSize);
  lock.end();
  return s;
}

void stop_region(Iom& m) { ims_call(m.ops.ims, m.names, kIomSiteStop, {}); }

// Whether the name begins with two marker characters (the region's current marker).
bool remote_name(const Iom& m, const IomFcb& f) {
  const unsigned char* name = f.file_name();
  const unsigned char marker = m.b.region[kRegionMarker];
  return name && f.name_length() >= 2 && name[0] == marker && name[1] == marker;
}

void failure_handling(Iom& m, const IomFcb& f) {
  if (m.function() == FH_OP_CLOSE) f.b[FCD_OPEN_MODE] = 128;  // the caller may open it again
  unsigned char* answer = m.w + kWGetdfed;
  *answer = 0;
  if (last_state(m).mode_is("KDXA")) {
    ims_call(m.ops.ims, m.names, kIomSiteSys, {ims_ref("GETDFED ", 8), ims_ref(answer, 1)});
  }
  iom_server_error_message(m, f);
  if (*answer == 1) return;
  const State s = getstate(m);
  if (s.action_is("USER")) return;
  unsigned char& reported = m.w[kWFailureReported];
  if ((*s.at(kStateReported) == 'Y' || s.mode_is("    ")) && reported == 'Y') return;
  if (s.action_is("ABND")) {
    stop_region(m);
    return;
  }
  reported = 'Y';
  if (is_nine(f.status(), 125)) {
    iom_window(m, "RLM003", {});
    stop_region(m);
    return;
  }
  const bool above = s.mode_above_spaces();
  unsigned char* w = m.w;
  iom_window(m, above ? "RLM014" : "RLM013",
             {ims_ref(w + kWOpName, 8), ims_ref(w + kWShown, 5), ims_ref(w + kWStatusText, 40)});
  if (above || std::memcmp(m.b.work + imscb::kWorkWindowAnswer, "T ", 2) == 0) stop_region(m);
}

}  // namespace

void iom_window(Iom& m, const char* id, std::initializer_list<ImsArg> variables) {
  unsigned char* work = m.b.work;
  std::memcpy(work + imscb::kWorkWindowId, id, 6);
  ImsArg args[2 + 6];
  int n = 0;
  args[n++] = ims_ref(work + imscb::kWorkWindowId, 6);
  args[n++] = ims_ref(work + imscb::kWorkWindowAnswer, 6);
  for (const ImsArg& v : variables) args[n++] = v;
  m.ops.ims.call(m.ops.ims.context, m.names.cell(kIomSiteWindow), args, n, 0, nullptr);
}

void iom_open_check_library(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  const unsigned char fn = m.function();
  if (remote_name(m, f)) {
    m.req[IOM_REMOTE] = 'Y';
    block[22] = 0;
    f.open_flags() = fn == FH_OP_OPEN_IO ? kShared : kRead;
    const unsigned char* kdb = f.key_definition();
    // The first key's length as the server wants it: the low half of its first component.
    if (kdb) std::memcpy(f.at(FCD_KEY_LENGTH, FCDL_KEY_LENGTH), kdb + kKdbKeyLength, 2);
    return;
  }
  if (*getstate(m).at(kStateLock) == 'Y' && fn == FH_OP_OPEN_IO) {
    f.open_flags() = kExclusive;
    return;
  }
  m.req[IOM_REMOTE] = 'N';
  f.open_flags() = fn == FH_OP_OPEN_OUTPUT ? kExclusive : fn == FH_OP_OPEN_IO ? kShared : kRead;
}

void iom_open_check_remote(Iom& m, unsigned char* block) {
  m.req[IOM_REMOTE] = remote_name(m, m.fcb(block)) ? 'Y' : 'N';
}

void iom_remote_after(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  const unsigned char* s = f.status();
  if (s[0] != '9') {
    // The caller's session is the first one a remote request brought.
    unsigned char* session = m.w + kWSession;
    if (session[3] == 0 && rt_get_be32(f.session()) != 0) std::memcpy(session, f.session(), 4);
    return;
  }
  if (is_nine(s, 124) || is_nine(s, 125) || is_nine(s, 126) || is_nine(s, 37)) {
    failure_handling(m, f);
  }
}

void iom_two_phase(Iom& m, char kind) {
  m.w[kWStepKind] = static_cast<unsigned char>(kind);
  std::memset(m.stats + kStatUpdates, 0, 4);
  m.op()[0] = FH_OP_STANDARD;
  m.op()[1] = FH_OP_COMMIT;
  const int32_t relay = ims_call(m.ops.ims, m.names, kIomSiteRelay,
                                 {ims_ref(m.op(), 2), ims_ref(m.st.internal_fcd, FCD_SIZE_SHORT)});
  unsigned char* status = m.w + kWServerStatus;
  int32_t test;
  if (iom_lower_case_relay(m)) {
    const auto low = static_cast<uint16_t>(ims_call(m.ops.ims, m.names, kIomSiteServerStatusLower, {}));
    std::memcpy(status, &low, 2);
    test = relay;
  } else {
    test = ims_call(m.ops.ims, m.names, kIomSiteServerStatusUpper, {});
    rt_put_be16(status, static_cast<uint16_t>(test));
  }
  if (test != 0) iom_server_failure_message(m);
  iom_trace_server_line(m);
  // A failed call is a failed step even when the status's low half reads 0.
  if (test == 0 && rt_get_be16(status) == 0) {
    m.stats[kStatUpdatesIssued] = 'N';
    return;
  }
  if (getstate(m).action_is("USER")) {
    const int32_t rc = 801;
    std::memcpy(m.w + kWReturnCode, &rc, 4);
    return;
  }
  iom_window(m, kind == 'Y' ? "RLM006" : "RLM007", {});
  stop_region(m);
}
