#include "ims/interfaces/dliaer.h"

#include <cstdio>
#include <cstring>

#include "cobaertdli.h"
#include "ims/common/imsutr.h"
#include "ims/common/imswto.h"
#include "ims/interfaces/aibcall.h"

namespace {

using aibcall::above_spaces;
using aibcall::same;

constexpr uint8_t kTraceNumber = 0x00;      // AERTDLI's number in the trace events
constexpr uint8_t kCommitNumber = 0x0A;     // SRRCMIT, ATRCMIT
constexpr uint8_t kBackOutNumber = 0x0B;    // SRRBACK, ATRBACK
constexpr uint8_t kRegionKindAer = 5;
constexpr int kMaxParams = 19;
constexpr uint32_t kMaxCount = 18;          // the count form's largest count

// The manager's work block: the window request and its answer, the operator message's control
// item (its text area is the one of imswto.h).
constexpr uint32_t kWorkWtoControl = imscb::kWorkWtoRequest;
constexpr uint32_t kWtoControlSize = 16;
constexpr uint32_t kWtoTextSize = imscb::kWtoLine * imscb::kWtoLines;

constexpr char kMessageHead[] = "AERTDLI: UNEXPECTED KDXA ERROR CODE: ";
constexpr size_t kMessageSize = 49;

// One call of an entry: the process's data, the call's own requests, the calling thread's
// blocks, the last result.
struct AerCall {
  AerModuleData& d;
  const ImsOps& ops;
  ImsNames& names;
  AerRequest r{};
  ImsBlocks blocks{};
  int32_t rc = 0;
  unsigned char* aib = nullptr;  // the caller's AIB (AERTDLI)

  AerCall(AerModuleData& data, const ImsOps& o, ImsNames& n) : d(data), ops(o), names(n) {
    aer_request_start(r);
  }

  int32_t call(int site, std::initializer_list<ImsArg> args) {
    return rc = ims_call(ops, names, site, args);
  }
  void codes(uint32_t code, uint32_t reason) const {
    rt_put_be32(aib + aib::kReturn, code);
    rt_put_be32(aib + aib::kReason, reason);
  }
  bool function_is(const char* f) const { return same(r.function, f, 4); }
  bool subfunction_is(const char* s) const { return same(aib + aib::kSubfunction, s, 8); }
};

uint16_t kdxa_field(const AerRequest& r, uint32_t at) { return rt_get_be16(r.kdxa + at); }

// --- Operator message, window ------------------------------------------------------------------

// The operator message of a non-zero return code of ZKIMSDA, sent to DBX42WTO; the call goes on.
void message(AerCall& c) {
  unsigned char* text = ims_wto_text(c.blocks.work);
  char line[kMessageSize + 1];
  std::snprintf(line, sizeof line, "%s%02u,%04u,%04u", kMessageHead,
                kdxa_field(c.r, kdxa::kFunction) % 100u, kdxa_field(c.r, kdxa::kReturn) % 10000u,
                kdxa_field(c.r, kdxa::kReason) % 10000u);
  std::memcpy(text, line, kMessageSize);
  unsigned char* control = c.blocks.work + kWorkWtoControl;
  const uint16_t one = 1;
  std::memcpy(control + 8, &one, 2);
  control[11] = 0x40;
  c.call(kAerSiteWto, {ims_ref(control, kWtoControlSize), ims_ref(text, kWtoTextSize)});
}

// The parameter error window; the answer "T " asks for the end of the region.
void parameter_window(AerCall& c) {
  unsigned char* work = c.blocks.work;
  std::memcpy(work + imscb::kWorkWindowId, "DL0262", 6);
  c.call(kAerSiteWindow, {ims_ref(work + imscb::kWorkWindowId, 6),
                          ims_ref(work + imscb::kWorkWindowAnswer, 2)});
  if (same(work + imscb::kWorkWindowAnswer, "T ", 2)) c.call(kAerSiteStop, {});
}

// --- Trace -------------------------------------------------------------------------------------

// Whether the call trace is on: the answer is asked of DBX42SYS until it is above a space. The
// answer comes into the call's own byte and is then kept for the process.
bool trace_wanted(AerCall& c) {
  unsigned char answer = __atomic_load_n(&c.d.trace_answer, __ATOMIC_RELAXED);
  if (answer <= ' ') {
    std::memcpy(c.r.request_word, "GETPCBT ", 8);
    c.r.trace_answer = answer;
    c.call(kAerSiteSystem, {ims_ref(c.r.request_word, 8), ims_ref(&c.r.trace_answer, 1)});
    answer = c.r.trace_answer;
    __atomic_store_n(&c.d.trace_answer, answer, __ATOMIC_RELAXED);
  }
  return answer == 'Y';
}

enum class Line { kSession, kDpsb, kSync };

// The trace of a session request, commit or backout: the start, the call line, and with result
// the return and reason line of the caller's AIB. The lines are built in the work block's text.
void trace(AerCall& c, Line kind, bool result) {
  if (!trace_wanted(c)) return;
  AerRequest& d = c.r;
  char* text = reinterpret_cast<char*>(ims_wto_text(c.blocks.work));
  uint32_t length = 0;
  switch (kind) {
    case Line::kSession:
      length = ims_utr_session_line(
          text, d.function, c.aib + (c.function_is("CIMS") ? aib::kSubfunction : aib::kResource));
      break;
    case Line::kDpsb: length = ims_utr_dpsb_line(text); break;
    case Line::kSync:
      length = ims_utr_sync_line(text, c.function_is("CMIT") ? "SRRCMIT" : "SRRBACK",
                                 rt_get_be32(d.commit_rc));
      break;
  }
  c.rc = ims_utr_send(c.ops, c.names, kAerSiteTrace, d.utr_request, imsutr::kStart);
  c.rc = ims_utr_send_item(c.ops, c.names, kAerSiteTrace, d.utr_request, imsutr::kCallLine, text,
                           length, 0, "CALL   :");
  if (!result) return;
  std::memcpy(d.request_word, c.aib + aib::kReturn, 8);
  c.rc = ims_utr_result(c.ops, c.names, kAerSiteTrace, kAerSiteHex, d.utr_request, text,
                        d.request_word, d.hex);
}

// --- Session requests --------------------------------------------------------------------------

// Sends function to ZKIMSDA, with the PSB name and the option for sign-on and allocation; answers
// the request's return code.
uint16_t session(AerCall& c, uint16_t function) {
  AerRequest& d = c.r;
  rt_put_be16(d.kdxa + kdxa::kVersion, 1);
  rt_put_be16(d.kdxa + kdxa::kFunction, function);
  rt_put_be16(d.kdxa + kdxa::kReturn, 0);
  rt_put_be16(d.kdxa + kdxa::kReason, 0);
  if (function == kdxa::kSignOn || function == kdxa::kAllocate) {
    c.call(kAerSiteSession, {ims_ref(d.kdxa, kdxa::kSize), ims_ref(d.psb_name, 8),
                             ims_ref(d.option, 8)});
  } else {
    c.call(kAerSiteSession, {ims_ref(d.kdxa, kdxa::kSize)});
  }
  return kdxa_field(d, kdxa::kReturn);
}

// Sign-on; a refusal sets the AIB codes of the AERTDLI call.
void sign_on(AerCall& c) {
  std::memcpy(c.r.option, "/AERTDLI", 8);
  if (session(c, kdxa::kSignOn) != 0) {
    message(c);
    c.codes(AER_RC_REFUSED, AER_RSN_SIGN_ON);
    return;
  }
  c.d.signed_on = 'Y';
  c.d.implicit_session = 'N';
}

// Sign-off, whatever ZKIMSDA answers; ZKIMSDA is cancelled after it.
void sign_off(AerCall& c) {
  const uint16_t rc = session(c, kdxa::kSignOff);
  ims_cancel(c.ops, c.names, kAerSiteSession);
  if (rc != 0) message(c);
  c.d.signed_on = 'N';
  c.d.implicit_session = 'N';
}

void session_control(AerCall& c) {
  const bool ends = c.subfunction_is("TERM    ") || c.subfunction_is("TALL    ");
  if (static_cast<int32_t>(rt_get_be32(c.aib + aib::kLength)) < static_cast<int32_t>(aib::kSize)) {
    c.codes(AER_RC_PARAMETER, AER_RSN_AIB_LENGTH);
  } else if (c.subfunction_is("INIT    ")) {
    if (c.d.signed_on != 'Y') sign_on(c);
  } else if (ends) {
    if (c.d.signed_on == 'Y') {
      trace(c, Line::kSession, false);
      sign_off(c);
    }
  } else {
    c.codes(AER_RC_PARAMETER, AER_RSN_SUBFUNCTION);
  }
  if (!ends) trace(c, Line::kSession, true);
}

void allocate(AerCall& c) {
  AerModuleData& d = c.d;
  if (d.psb_allocated == 'Y') {
    c.codes(AER_RC_PARAMETER, AER_RSN_PSB_ALLOCATED);
  } else {
    if (d.signed_on != 'Y') {
      // The allocation goes on even when the sign-on was refused.
      sign_on(c);
      d.implicit_session = 'Y';
    }
    if (!above_spaces(c.aib + aib::kResource)) {
      c.codes(AER_RC_REFUSED, AER_RSN_NO_PSB_NAME);
    } else {
      std::memcpy(c.r.psb_name, c.aib + aib::kResource, 8);
      std::memcpy(c.r.option, "IOPCB   ", 8);
      const uint16_t rc = session(c, kdxa::kAllocate);
      if (rc == 0) {
        d.psb_allocated = 'Y';
      } else {
        message(c);
        if (rc == 12) c.codes(AER_RC_REFUSED, AER_RSN_NOT_SCHEDULED);
      }
    }
  }
  trace(c, Line::kSession, true);
}

void release(AerCall& c) {
  AerModuleData& d = c.d;
  if (session(c, kdxa::kRelease) != 0) message(c);
  d.psb_allocated = 'N';
  if (d.implicit_session == 'Y') sign_off(c);
  trace(c, Line::kDpsb, true);
}

// --- DL/I calls --------------------------------------------------------------------------------

void control(AerCall& c, const char* word) {
  std::memcpy(c.r.control_word, word, 4);
  c.call(kAerSiteDli, {ims_ref(c.d.control_head, 4), ims_ref(c.r.control_word, 4)});
}

// The call to AIBTDLI in the count form: the call's count copy, then the caller's items from the
// function on, as many slots as the caller's form gives (null past those passed).
void forward(AerCall& c, void* const* params, int from) {
  if (c.d.psb_allocated != 'Y') {
    c.codes(AER_RC_PARAMETER, AER_RSN_NO_PSB);
    return;
  }
  control(c, "AEON");
  ImsArg args[kImsMaxArgs];
  int n = 0;
  args[n++] = ims_ref(c.r.forwarded_count, 4);
  for (int k = from; k < kMaxParams; ++k) args[n++] = ims_ref(params[k], 0);
  c.rc = c.ops.call(c.ops.context, c.names.cell(kAerSiteDli), args, n, 0, nullptr);
  control(c, "AEOF");
}

}  // namespace

ImsNames& aer_names() {
  static ImsNames names{"WKIMS.LBR", "ZKIMSDA",  "AIBTDLI",  "DBX42SYS", "ZKIMSUTR",
                        "ZKIMSHEX",  "DBX42WTO", "ZKIMSWND", "DBX42STO"};
  return names;
}

void aer_data_start(AerModuleData& d) {
  d.library_called = false;
  d.signed_on = 'N';
  d.psb_allocated = 'N';
  d.implicit_session = 'N';
  d.trace_answer = ' ';
  rt_put_be32(d.control_head, 0x86860102);
  d.ready = 1;
}

void aer_request_start(AerRequest& r) {
  std::memset(r.function, ' ', sizeof r.function);
  std::memset(r.control_word, ' ', sizeof r.control_word);
  std::memset(r.request_word, ' ', sizeof r.request_word);
  r.trace_answer = ' ';
  std::memset(r.psb_name, ' ', sizeof r.psb_name);
  std::memset(r.option, ' ', sizeof r.option);
  std::memset(r.commit_rc, 0, sizeof r.commit_rc);
  std::memset(r.kdxa, 0, sizeof r.kdxa);
  rt_put_be16(r.kdxa + kdxa::kVersion, 1);
  std::memset(r.forwarded_count, 0, sizeof r.forwarded_count);
  ims_utr_start(r.utr_request);
  std::memcpy(r.utr_request + imsutr::kCaller, "AERTDLI ", 8);
  std::memset(r.hex, 0, sizeof r.hex);
}

int32_t aer_call(AerModuleData& d, const ImsOps& ops, void* const* params) {
  AerCall c{d, ops, aer_names()};
  int passed = ops.param_count(ops.context);
  if (passed > kMaxParams) passed = kMaxParams;
  c.blocks = ims_blocks(ops, c.names);
  const ImsTrace hooks(ops, c.blocks, kTraceNumber);
  c.rc = hooks.before(c.rc);
  if (c.blocks.region[imscb::kRegionKind] == 0) c.blocks.region[imscb::kRegionKind] = kRegionKindAer;
  ims_once(ops, c.names, c.blocks, d.library_called, [&] {
    // A library that cannot be found is no error.
    ims_call_optional(ops, c.names, kAerSiteLibrary, {}, &c.rc);
  });

  // The call form, as AIBTDLI takes it. The plain form with 19 items would forward the count 19,
  // which AIBTDLI would not take as a count (it would read the caller's function as the AIB):
  // such a call is a parameter error.
  const auto* first = static_cast<const unsigned char*>(params[0]);
  const uint32_t n = passed >= 1 && first ? rt_get_be32(first) : 0;
  int from = 0;  // the slot of the function
  bool error;
  if (n >= 1 && n <= kMaxCount) {
    error = n == 1 || passed <= 2 || static_cast<uint32_t>(passed - 1) < n;
    from = 1;
    rt_put_be32(c.r.forwarded_count, n);
  } else {
    error = passed <= 1 || passed >= kMaxParams;
    rt_put_be32(c.r.forwarded_count, static_cast<uint32_t>(passed));
  }
  // An omitted function or AIB (a null item) is a parameter error too.
  if (!error && (!params[from] || !params[from + 1])) error = true;
  if (error) {
    parameter_window(c);
    return c.rc;
  }
  std::memcpy(c.r.function, params[from], 4);
  c.aib = static_cast<unsigned char*>(params[from + 1]);
  c.codes(0, 0);

  if (c.function_is("CIMS")) {
    session_control(c);
  } else if (c.function_is("APSB")) {
    allocate(c);
  } else if (c.function_is("DPSB")) {
    release(c);
  } else {
    forward(c, params, from);
  }
  return hooks.after(c.rc);
}

int32_t aer_sync(AerModuleData& d, const ImsOps& ops, unsigned char* rc, bool back_out) {
  AerCall c{d, ops, aer_names()};
  c.blocks = ims_blocks(ops, c.names);
  const ImsTrace hooks(ops, c.blocks, back_out ? kBackOutNumber : kCommitNumber);
  c.rc = hooks.before(c.rc);
  std::memcpy(c.r.function, back_out ? "ROLL" : "CMIT", 4);
  rt_put_be32(c.r.commit_rc, 0);
  if (d.signed_on == 'Y') {
    const uint16_t result = session(c, back_out ? kdxa::kBackOut : kdxa::kCommit);
    rt_put_be32(c.r.commit_rc, result);
    if (result != 0) message(c);
  }
  trace(c, Line::kSync, false);
  c.rc = hooks.after(c.rc);
  if (rc) std::memcpy(rc, c.r.commit_rc, 4);
  return c.rc;
}
