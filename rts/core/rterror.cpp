// Run-time errors. See rterror.h.
//
// Divisions: state and the error lock; the error stream; the error text buffer; the raising
// entries; the report; the error procedures; the reset; the COBOL routines; hooks.
#include "rts/core/rterror.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <iterator>

#include <unistd.h>

#include "cobcall.h"
#include "coberror.h"
#include "cobgen.h"
#include "rts/core/ffgen.h"
#include "rts/core/mmkey.h"
#include "rts/core/owexit.h"
#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtnlsmsg.h"
#include "rts/core/rtplist.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/rttrace.h"
#include "rts/core/rtunwind.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/dbdynam.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xesegm.h"
#include "rts/loader/xestate.h"
#include "rts/screen/shinit.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("rterror");

constinit ThreadRecord* rt_error_lock_owner = nullptr;
constinit ErrorTextHook zKt_Pop_error_message = nullptr;
constinit ErrorObserver rt_error_observer = nullptr;

namespace {

// The name errors are reported under.
constexpr const char* kRtsName = "rts32";
constexpr const char* kCgiHeader = "Content-type: text/plain\n\n";
constexpr size_t kLineWidth = 80;
constexpr size_t kTextCapacity = 4 * kLineWidth + 4;  // K
constexpr size_t kExtraWidth = 255;                   // W: the longest extra text
constexpr uint16_t kTagErrorText = 350;
constexpr uint16_t kTagSubsystemError = 133;  // copies of a subsystem error's texts
constexpr uint32_t kWalkErrorProcs = 0x1B00;

struct ErrorState {
  std::atomic<int> state{0};            // 0 before init, 1 up, -1 after tidy
  FILE* stream = nullptr;               // standard error, or standard output in CGI mode
  bool header_pending = false;          // CGI: the header is still to be printed
  OsCritSec lock;                       // the error lock
  ThreadRecord* previous_owner = nullptr;
  uint32_t owner_depth = 0;             // nested holds of the current owner
  char* text = nullptr;                 // the error text buffer, K + 2 bytes
  size_t position = 0;
  int parts = 0;
  bool freed = true;
};

constinit ErrorState g_err{};

}  // namespace

constinit PriorityList rt_error_proc_list{};

namespace {

FILE* error_stream() { return g_err.stream ? g_err.stream : stderr; }

void header_flush() {
  if (!g_err.header_pending) return;
  g_err.header_pending = false;
  std::fputs(kCgiHeader, error_stream());
}

// Ends the process at once: the message is printed with the pending header first.
[[noreturn]] void die(int code, const char* format, int n, const char* what) {
  sh_terminal_emergency();
  header_flush();
  if (what) {
    std::fprintf(error_stream(), format, kRtsName, n, what);
  } else {
    std::fprintf(error_stream(), format, kRtsName, n);
  }
  std::fflush(nullptr);
  std::_Exit(code & 0xFF);
}

// The calling thread's call state when the thread context can be had without raising another
// error (before the context keys exist, or after they are gone, there is none).
ThreadCallState* call_state_if_any() {
  if (!xe_call_state_usable()) return nullptr;
  return xe_call_state(rt_thread_context());
}

// Per-thread error fields for a thread without a call state.
thread_local ThreadCallState t_spare_state{};

// The raising entries never return to their callers: when a server module's callback lets the
// report return, the raiser leaves for the server run's base instead.
[[noreturn]] void report_raise(int n, int kind, const char* text, const char* extra, int segment,
                               uint32_t pc) {
  rt_error_report(n, kind, text, extra, segment, pc);
  rt_error_unwind_callback(nullptr);
}

ThreadCallState& error_fields() {
  ThreadCallState* cs = call_state_if_any();
  return cs ? *cs : t_spare_state;
}

// ---- The error text buffer ------------------------------------------------------------------

void text_reset() {
  if (g_err.parts > 0 && !g_err.freed) {
    mm_free(g_err.text, nullptr, 0);
    g_err.text = nullptr;
  }
  g_err.position = 0;
  g_err.parts = 0;
}

bool text_begin_part() {
  if (g_err.parts == 0) {
    g_err.text = static_cast<char*>(mm_alloc(kTextCapacity + 2, nullptr, nullptr, 1, kTagErrorText));
    if (!g_err.text) return false;
    g_err.freed = false;
    g_err.position = 0;
  }
  ++g_err.parts;
  return true;
}

// Puts len bytes of s into text at position, cut with the truncation mark (asked for only then)
// when they do not fit in the error text's capacity.
template <class Mark>
void put_cut(char* text, size_t& position, const char* s, size_t len, Mark mark_text) {
  if (position >= kTextCapacity - 1) return;
  size_t room = kTextCapacity - 1 - position;
  if (len <= room) {
    std::memcpy(text + position, s, len);
    position += len;
  } else {
    const char* mark = mark_text();
    size_t mark_len = std::strlen(mark);
    size_t keep = room > mark_len ? room - mark_len : 0;
    std::memcpy(text + position, s, keep);
    std::memcpy(text + position + keep, mark, room - keep);
    position = kTextCapacity - 1;
  }
  text[position] = '\0';
}

// Puts len bytes of s at the current position of the error text.
void text_put(const char* s, size_t len) {
  if (g_err.text) put_cut(g_err.text, g_err.position, s, len, [] { return _zKgetrtsmsg(34); });
}

// Appends message n formatted with its inserts.
void text_append(int n, std::initializer_list<MsgArg> args) {
  if (!_zKgetrtsmsg(n)) return;
  if (!text_begin_part()) zKt_execerr(105);
  char part[kTextCapacity + 1];
  int len = rt_msg_build(part, sizeof part, n, args);
  if (len >= 0) text_put(part, std::min(static_cast<size_t>(len), sizeof part - 1));
}

// ---- Naming the current program ------------------------------------------------------------

// The file name of the innermost active program; empty while no program can be active.
const char* current_program_file() { return ""; }

// ---- Error procedures -----------------------------------------------------------------------

// Error procedures are stored in the list's procedure form and called back in their own.
int call_error_proc(RtPlistProc procedure, void* argument, uint32_t user_data) {
  return reinterpret_cast<ErrorProc>(procedure)(static_cast<const char*>(argument), user_data);
}

RtPlistProc as_plist(ErrorProc p) { return reinterpret_cast<RtPlistProc>(p); }

// The report shares the terminal with the screen: under the thread's console lock the screen is
// suspended before the text; with switch K4 a key read from the screen ends the pause.
int rt_error_print(const char* text) {
  ShConsoleHold hold(rt_thread_context_usable() ? rt_thread_context_peek() : nullptr);
  header_flush();
  if (hold.ctx()) sh_route_suspend(hold.ctx());
  const uint8_t s = rt_config_block.letter_switches['S' - 'A'];
  const uint8_t i = rt_config_block.letter_switches['I' - 'A'];
  FILE* out = ((s & 0x20) && !(i & 0x04)) ? stdout : error_stream();
  std::fprintf(out, "%s\n\n", text);
  std::fflush(out);
  if (rt_config_block.letter_switches['K' - 'A'] & 0x10) {
    std::fputs(_zKgetrtsmsg(28), stderr);
    std::fflush(stderr);
    if (hold.ctx()) sh_route_read_key(hold.ctx());
  }
  return -1;
}

using OutputProc = int (*)(const char* text);
constinit OutputProc rt_error_output_proc = rt_error_print;

int rt_error_show_proc(const char* text, uint32_t) { return rt_error_output_proc(text); }

const char* kind_text(int kind, int segment) {
  switch (kind) {
    case kErrLoad: return _zKgetrtsmsg(6);
    case kErrRuntime: return _zKgetrtsmsg(8);
    case kErrExecution: return _zKgetrtsmsg(9);
    case kErrIo: return _zKgetrtsmsg(7);
    case kErrObjectCode: return _zKgetrtsmsg(segment == -1 ? 9 : 16);
    default: return _zKgetrtsmsg(5);
  }
}

// Raising entries share their first steps: an error before initialisation or after tidy ends the
// process; otherwise the error lock is held for the report.
// The exit gate is claimed first, before the error lock: the thread that holds the gate may need
// the error lock for an error of its own exit, and must not wait for a thread that waits for it.
// rt_error_report ends the claim when the report unwinds to a base instead of ending the process.
void raise_prologue(int n) {
  ow_exit_claim(!rt_tidy_walking_here());
  rt_error_lock();
  int state = g_err.state.load(std::memory_order_acquire);
  if (state <= 0) {
    die(-1, "%s : Error %d encountered during %s\n", n, state == 0 ? "initialization" : "finalization");
  }
}

}  // namespace

int rt_error_state_get() { return g_err.state.load(std::memory_order_acquire); }

// ---- Error lock -----------------------------------------------------------------------------

void rt_error_lock() {
  ow_cs_enter(&g_err.lock);
  ThreadRecord* self = ow_thread_record_get();
  // A nested hold keeps the previous owner of the outermost one.
  if (g_err.owner_depth++ == 0) {
    g_err.previous_owner = rt_error_lock_owner;
    rt_error_lock_owner = self;
  }
}

void rt_error_unlock() {
  if (g_err.owner_depth > 0 && --g_err.owner_depth == 0) rt_error_lock_owner = g_err.previous_owner;
  ow_cs_leave(&g_err.lock);
}

uint32_t rt_error_holds_here() {
  return rt_error_lock_owner == ow_thread_record_get() ? g_err.owner_depth : 0;
}

void rt_error_give_back_to(uint32_t depth) {
  ThreadRecord* self = ow_thread_record_get();
  while (g_err.owner_depth > depth && rt_error_lock_owner == self) rt_error_unlock();
}

// ---- Raising entries ------------------------------------------------------------------------

void zKt_execerr(int n) {
  raise_prologue(n);
  ThreadCallState& f = error_fields();
  const char* text = "";
  if (!f.error_naming) {
    f.error_naming = 1;
    text = current_program_file();
    f.error_naming = 0;
  }
  report_raise(n, kErrExecution, text, nullptr, 0, 0);
}

void _zKiD78F(const uint8_t* p) { zKt_execerr(*p); }

void _zKundef() { zKt_execerr(107); }

void zKt_rt_error_exec_extra(int n, const char* file_name, const char* format, ...) {
  raise_prologue(n);
  char extra[256];
  va_list args;
  va_start(args, format);
  // The format is the caller's own constant, never a message text.
  int len = std::vsnprintf(extra, sizeof extra, format, args);
  va_end(args);
  if (len < 0) {
    extra[0] = '\0';
  } else if (len >= static_cast<int>(sizeof extra)) {
    const char* mark = _zKgetrtsmsg(34);
    size_t mark_len = std::strlen(mark);
    std::memcpy(extra + sizeof extra - 1 - mark_len, mark, mark_len + 1);
  }
  const char* text = file_name && *file_name ? file_name : current_program_file();
  report_raise(n, kErrExecution, text, extra, 0, 0);
}

void rt_error_runtime(int n, const char* text) {
  raise_prologue(n);
  report_raise(n, kErrRuntime, text ? text : "", nullptr, 0, 0);
}

void zKt_ld_error_name(int n, const char* name) {
  raise_prologue(n);
  report_raise(n, kErrLoad, name ? name : "", nullptr, 0, 0);
}

int zK_pp_error() { zKt_ld_error_name(198, ""); }

void rt_load_error_raise(const LoadStatus* status) {
  int n = status->rts_error ? status->rts_error : 173;
  char extra[kTextCapacity];
  const char* detail = status->second_name;
  bool with_detail = detail[0] != '\0';
  if (with_detail) {
    int message = n == 107 ? 31 : (n == 118 || n == 119) ? 24 : 30;
    const char* text = _zKgetrtsmsg(message);
    size_t text_length = text ? std::strlen(text) : 0;
    // The detail is cut so that it and the message stay within the extra text's width.
    char cut[kLoadNameSize];
    if (text_length >= 2 && std::strlen(detail) + text_length - 2 >= kExtraWidth + 1) {
      detail = gp_name_copy_trunc(cut, detail, kExtraWidth + 3 - text_length, 1);
    }
    if (rt_msg_build(extra, sizeof extra, message, {detail}) < 0) with_detail = false;
  }
  raise_prologue(n);
  report_raise(n, kErrLoad, status->name, with_detail ? extra : nullptr, 0, 0);
}

void rt_io_error_raise(uint16_t status, const char* file_name) {
  raise_prologue(status);
  report_raise(status, kErrIo, file_name ? file_name : "", nullptr, 0, 0);
}

namespace {

// The module named by an identification string "@(#)name<TAB>version" with the tab shown as a
// colon; false when the string is not of that form or too long.
bool module_from_version(const char* version, char* out, size_t size) {
  if (!version || std::strncmp(version, "@(#)", 4) != 0) return false;
  const char* rest = version + 4;
  size_t n = std::strlen(rest);
  if (n > 20 || n + 1 > size) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = rest[i] == '\t' ? ':' : rest[i];
  return true;
}

}  // namespace

void rt_internal_error(int n, int kind, const char* version, const char* source_file,
                       unsigned line) {
  raise_prologue(n);
  char module[32];
  const char* name = module_from_version(version, module, sizeof module) ? module : source_file;
  char extra[kTextCapacity];
  if (rt_msg_build(extra, sizeof extra, 29, {name ? name : "", line}) < 0) extra[0] = '\0';
  report_raise(n, kind == 0 ? kErrExecution : kind, current_program_file(), extra, 0, 0);
}

void _zKerr(int n, int segment, uint32_t pc) {
  ow_exit_claim(!rt_tidy_walking_here());
  report_raise(n, kErrObjectCode, current_program_file(), nullptr, segment, pc);
}

void _zKerr2(int n, const char* source_file, unsigned line) {
  rt_internal_error(n, kErrObjectCode, nullptr, source_file, line);
}

void zK_RTSERR(int n, const char* file_name, const char* extra) {
  if (extra) zKt_rt_error_exec_extra(n, file_name, "%s", extra);
  if (file_name) {
    raise_prologue(n);
    report_raise(n, kErrExecution, file_name, nullptr, 0, 0);
  }
  zKt_execerr(n);
}

int zK_get_errno(int* out) {
  *out = errno;
  return 0;
}

void rt_error_in_name(int n, const char* name) {
  char extra[kTextCapacity];
  if (rt_msg_build(extra, sizeof extra, 35, {name ? name : ""}) < 0) extra[0] = '\0';
  zKt_rt_error_exec_extra(n, nullptr, "%s", extra);
}

void rt_error_in_routine(int n, unsigned number) {
  char extra[kTextCapacity];
  if (rt_msg_build(extra, sizeof extra, 36, {number}) < 0) extra[0] = '\0';
  zKt_rt_error_exec_extra(n, nullptr, "%s", extra);
}

void rt_error_unsupported(const char* name) {
  char extra[kTextCapacity];
  if (rt_msg_build(extra, sizeof extra, 31, {name ? name : ""}) < 0) extra[0] = '\0';
  zKt_rt_error_exec_extra(107, nullptr, "%s", extra);
}

// ---- The report -----------------------------------------------------------------------------

namespace {

// The service area whose error callback takes part in the report (call-state mode bit 0x800),
// or null.
SvThreadArea* server_area(ThreadContext* ctx, const ThreadCallState& f) {
  if (!ctx || !(f.mode_bits & kModeServerErrors)) return nullptr;
  auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  return sv && sv->error_callback ? sv : nullptr;
}

// Calls the server's error callback for a phase: false when it answers 0. Without one, true.
bool server_phase(ThreadContext* ctx, SvThreadArea* server, int phase) {
  return !server || server->error_callback(ctx, phase, rt_error_unwind_callback) != 0;
}

// The run-unit block of a subsystem run whose server does not handle its subsystems' errors
// itself (those errors are recorded in the block), or null.
SvRunUnitBlock* subsystem_block(ThreadContext* ctx, const ThreadCallState& f) {
  if (!ctx || !(f.mode_bits & (kModeSubsystem | kModeServerRun))) return nullptr;
  auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  if (!sv || (sv->flags & kSvAreaHandlesErrors)) return nullptr;
  return sv->run_unit_block;
}

char* error_copy(const char* text) {
  if (!text) return nullptr;
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagSubsystemError));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Records the error in the subsystem's block for the subsystem's end to report (nothing is
// printed), gives back the error lock and ends the run unit.
[[noreturn]] void subsystem_error_end(ThreadCallState& f, SvRunUnitBlock* block, int n, int kind,
                                      const char* text, const char* extra, int segment,
                                      uint32_t pc) {
  SvErrorRecord& e = block->error;
  e.number = n;
  e.kind = kind;
  e.segment = segment;
  e.pc = pc;
  e.text = error_copy(text);
  e.extra = error_copy(extra);
  block->flags |= kSvBlockFailed;
  // The raiser's hold is given back: taken once more, then released twice when it was held.
  const bool held = rt_error_lock_owner == ow_thread_record_get() && g_err.owner_depth > 0;
  rt_error_lock();
  rt_error_unlock();
  if (held) rt_error_unlock();
  f.error_in_progress = 0;
  cobexit(32);
}

}  // namespace

void rt_error_report(int n, int kind, const char* text, const char* extra, int segment,
                     uint32_t pc) {
  // The raising entry claimed the exit gate; an unwind through here ends that claim.
  struct ClaimEnd {
    ~ClaimEnd() { ow_exit_unclaim(); }
  } claim_end;
  ThreadCallState& f = error_fields();
  ThreadContext* ctx = call_state_if_any() ? rt_thread_context() : nullptr;
  if (rt_trace_level.load(std::memory_order_relaxed) != kTraceOff) {
    rt_trace_error_event(n, kind, text, extra);
  }
  // core_on_error 2 asks for an access violation here, for a core file or a debugger: raised
  // as the signal, not by calling through a null pointer, with its default action, so that the
  // run time's own fault handling does not turn it into one more run-time error. The default
  // action skips the fault's procedures, so the debugger's start is offered first, as a fault.
  if (rt_config_block.core_on_error == 2) {
    db_start_trigger(kDbReasonFault, 0, nullptr);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }

  // Step 3: a subsystem that failed already ends at once.
  SvRunUnitBlock* subsystem = subsystem_block(ctx, f);
  if (subsystem && (subsystem->flags & kSvBlockFailed)) cobexit(32);

  // Step 4: the last error number.
  f.last_error = kind == kErrIo ? f.file_error : n;

  // Step 5: an error while processing an error.
  if (f.error_in_progress == -1) {
    sh_terminal_emergency();
    std::fflush(nullptr);
    std::_Exit(32);
  }
  if (f.error_in_progress != 0) {
    int earlier = f.error_in_progress;
    f.error_in_progress = -1;
    header_flush();
    std::fprintf(error_stream(), "%s: Fatal Error while attempting to process error %d\n", kRtsName,
                 earlier);
    std::fflush(nullptr);
    cobexit(32);
  }
  f.error_in_progress = n;

  // Step 6: with a debugger bound, a subsystem's error is marked handled for it; an observer sees
  // the error of an active program that is not a system program.
  if ((f.mode_bits & (kModeSubsystem | kModeServerRun)) && db_callback_set_now() &&
      rt_error_handled_default(nullptr, n)) {
    f.mode_bits |= kModeErrorHandled;
  }
  if (ProgramFrame* active = f.chain_head; rt_error_observer && active && active->header &&
                                          !(active->header->state & 0x03)) {
    rt_error_observer(ctx, active->activation, n, kind == kErrIo, text, extra);
  }

  // Step 7: a subsystem's error goes to its run-unit block.
  if (subsystem) subsystem_error_end(f, subsystem, n, kind, text, extra, segment, pc);

  // Step 8: a server-support module that handles errors hears of the error first.
  SvThreadArea* server = server_area(ctx, f);
  if (server) {
    server->error_number = n;
    server->error_text = nullptr;
  }
  bool reset = server_phase(ctx, server, 1);

  // Step 9: end the other threads and re-initialise every lock; segment and pc start at 0.
  if (ctx && reset) {
    if (auto* rt = static_cast<RtThreadArea*>(rt_context_slot(ctx, kSlotRt))) rt->os_error = n;
    rt_error_reset(ctx, 1);
  }

  // Steps 10 and 11: the kind and code texts, the description number.
  const char* kind_name = kind_text(kind, segment);
  char code[32];
  int description = n;
  if (kind == kErrIo) {
    char first = static_cast<char>((n >> 8) & 0xFF);
    unsigned second = static_cast<unsigned>(n & 0xFF);
    if (first == '9') {
      rt_msg_build(code, sizeof code, 10, {second});
      description = static_cast<int>(second);
    } else {
      rt_msg_build(code, sizeof code, 11, {first, static_cast<char>(second)});
      description = f.file_error;
    }
  } else {
    rt_msg_build(code, sizeof code, 12, {n});
  }
  // Step 12: the active program's segment and code position.
  xe_segment_position(ctx, kind == kErrObjectCode, &segment, &pc);

  // Step 13: the debugger hears of the error.
  if (db_callback_set_now()) {
    db_notify(ctx, kDbNoteError, description, reinterpret_cast<intptr_t>(extra ? extra : text), 0,
              255, 0);
  }

  // Steps 14 to 17: the text.
  text_reset();
  text_append(13, {kind_name, text ? text : "", code, static_cast<unsigned>(pc), 1, segment});
  if (description != 0 && zKt_Pop_error_message) {
    char found[256];
    if (zKt_Pop_error_message(description, found)) {
      text_append(14, {found});
    } else {
      text_append(15, {description});
    }
  } else if (!extra && g_err.text && g_err.position > 0) {
    g_err.text[--g_err.position] = '\0';
  }
  if (extra && g_err.text) text_put(extra, std::strlen(extra));
  f.error_in_progress = 0;
  if (g_err.text) {
    size_t end = std::strlen(g_err.text) + 1;
    g_err.text[end] = static_cast<char>((description >> 8) & 0xFF);
    g_err.text[end + 1] = static_cast<char>(description & 0xFF);
  }

  // Step 18: the server module sees the text; 0 skips the error procedures.
  if (server) server->error_text = g_err.text;
  bool procedures = server_phase(ctx, server, 2);

  // Step 19: the error procedures, in priority order; one that answers 0 stops the walk.
  if (g_err.text && procedures) {
    rt_plist_walk_all(&rt_error_proc_list, kWalkErrorProcs, call_error_proc, g_err.text);
    g_err.freed = true;
    mm_free(g_err.text, nullptr, 0);
    g_err.text = nullptr;
    g_err.position = 0;
  }

  // Step 20: the server module may take the run unit over; 0 returns to the raiser.
  if (!server_phase(ctx, server, 3)) return;

  // Step 21.
  cobexit(32);
}

// Leaves an error report for the server run's base: gives back this thread's holds of the error
// lock (the report's raiser took them), ends the error in progress, unwinds the program chain to
// the run's base frame and unwinds the stack to the server run-unit base.
void rt_error_unwind_callback(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  rt_error_give_back_to(0);
  xe_call_state(ctx)->error_in_progress = 0;
  auto* sv = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  xe_prog_unwind(ctx, sv ? sv->base_frame : nullptr);
  rt_unwind_to(RtBase::ServerRunUnit, 1);
}

// ---- The report of a fault on a thread that may hold the heap ---------------------------------
//
// A fault raised while its thread holds the heap lock, is inside the system allocator (whose own
// lock is then held) or holds another lock the report path takes cannot be reported the ordinary
// way: the report, the error procedures and the run unit's end all need the heap. This report
// writes the same text, built from texts that start-up prepared, in fixed buffers and with
// async-signal-safe calls only, and ends the process with the error's exit code. Neither the error
// procedures nor the run unit's end run: their code may need what the thread holds.

namespace {

constexpr int kFaultErrors[] = {114, 115, 162};
constexpr size_t kFaultMessage = 512;  // a message line: 80 characters of up to 6 bytes each

// A run-time message as the report formats it: the message file's text, and the built-in one
// when that does not take the inserts.
struct FaultMessage {
  int n;
  char text[kFaultMessage + 1];
};

struct FaultTexts {
  std::atomic<bool> ready{false};
  FaultMessage kind{9, {}};        // the kind of an execution error
  FaultMessage code{12, {}};
  FaultMessage line{13, {}};
  FaultMessage found{14, {}};
  FaultMessage not_found{15, {}};
  FaultMessage signal{23, {}};
  FaultMessage mark{34, {}};
  bool descriptions_read = false;  // the error-text hook was there
  struct {
    bool found;
    char text[256];
  } description[std::size(kFaultErrors)] = {};
};

constinit FaultTexts g_fault{};
constinit std::atomic<int> g_fault_reporting{0};

void prepare_message(FaultMessage& m) {
  const char* text = _zKgetrtsmsg(m.n);
  if (!text) text = rt_message_table[m.n];
  size_t n = std::strlen(text);
  if (n > kFaultMessage) n = kFaultMessage;
  std::memcpy(m.text, text, n);
  m.text[n] = '\0';
}

int fault_format(char* out, size_t size, const FaultMessage& m, std::initializer_list<MsgArg> args) {
  int len = rt_msg_format(out, size, m.text, args.begin(), static_cast<int>(args.size()));
  if (len < 0) {
    len = rt_msg_format(out, size, rt_message_table[m.n], args.begin(), static_cast<int>(args.size()));
  }
  return len;
}

// The error text's rules on a buffer of the caller's, with the mark start-up prepared.
struct FaultText {
  char text[kTextCapacity + 2] = {};
  size_t position = 0;
  void put(const char* s, size_t len) {
    put_cut(text, position, s, len, [] { return static_cast<const char*>(g_fault.mark.text); });
  }
  void append(const FaultMessage& m, std::initializer_list<MsgArg> args) {
    char part[kTextCapacity + 1];
    int len = fault_format(part, sizeof part, m, args);
    if (len >= 0) put(part, std::min(static_cast<size_t>(len), sizeof part - 1));
  }
};

void write_all(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, s, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    s += done;
    n -= static_cast<size_t>(done);
  }
}

}  // namespace

void rt_error_fault_prepare() {
  rt_nlsmsg_preload(true);
  for (FaultMessage* m : {&g_fault.kind, &g_fault.code, &g_fault.line, &g_fault.found,
                          &g_fault.not_found, &g_fault.signal, &g_fault.mark}) {
    prepare_message(*m);
  }
  g_fault.descriptions_read = zKt_Pop_error_message != nullptr;
  for (size_t i = 0; i < std::size(kFaultErrors); ++i) {
    auto& d = g_fault.description[i];
    d.found = g_fault.descriptions_read && zKt_Pop_error_message(kFaultErrors[i], d.text) != 0;
    d.text[sizeof d.text - 1] = '\0';
  }
  rt_nlsmsg_preload(false);
  g_fault.ready.store(true, std::memory_order_release);
}

bool rt_error_fault_ready() { return g_fault.ready.load(std::memory_order_acquire); }

void rt_error_fault_report(ThreadContext* ctx, int n, int signal) {
  // A fault inside this report ends the process at once.
  if (g_fault_reporting.exchange(1, std::memory_order_acq_rel)) _exit(32);
  FaultText t;
  char code[32];
  if (fault_format(code, sizeof code, g_fault.code, {n}) < 0) code[0] = '\0';
  int segment = 0;
  uint32_t pc = 0;
  // Only a call state that exists: none is made here.
  if (ctx && rt_context_slot(ctx, kSlotCallState)) xe_segment_position(ctx, false, &segment, &pc);
  t.append(g_fault.line, {g_fault.kind.text, "", code, static_cast<unsigned>(pc), 1, segment});
  if (g_fault.descriptions_read) {
    size_t i = 0;
    while (i < std::size(kFaultErrors) && kFaultErrors[i] != n) ++i;
    if (i < std::size(kFaultErrors) && g_fault.description[i].found) {
      t.append(g_fault.found, {g_fault.description[i].text});
    } else {
      t.append(g_fault.not_found, {n});
    }
  } else if (signal == 0 && t.position > 0) {
    t.text[--t.position] = '\0';
  }
  if (signal != 0) {
    // The extra text the raising entry takes: message 23 in 64 bytes.
    char extra[64];
    if (fault_format(extra, sizeof extra, g_fault.signal, {signal}) < 0) extra[0] = '\0';
    t.put(extra, std::strlen(extra));
  }
  const int stream = g_err.stream == stdout ? STDOUT_FILENO : STDERR_FILENO;
  if (g_err.header_pending) {
    g_err.header_pending = false;
    write_all(stream, kCgiHeader, std::strlen(kCgiHeader));
  }
  const uint8_t s = rt_config_block.letter_switches['S' - 'A'];
  const uint8_t i = rt_config_block.letter_switches['I' - 'A'];
  const int out = ((s & 0x20) && !(i & 0x04)) ? STDOUT_FILENO : stream;
  write_all(out, t.text, std::strlen(t.text));
  write_all(out, "\n\n", 2);
  sh_terminal_emergency();
  _exit(32);
}

// ---- Error procedures -----------------------------------------------------------------------

int CBL_ERROR_PROC(const uint8_t* function, ErrorProc* procedure) {
  ErrorProc proc = procedure ? *procedure : nullptr;
  switch (*function) {
    case 0:
      return rt_plist_add(&rt_error_proc_list, 127, as_plist(proc), 0, 0x20) ? 0 : 1;
    case 1:
      return rt_plist_remove(&rt_error_proc_list, as_plist(proc), 0, 1 | 2) ? 0 : 1;
    default:
      return -1;
  }
}

void* cobposterrorproc(int priority, ErrorProc procedure) {
  uint8_t list_priority = priority >= 0 && priority <= 255 ? static_cast<uint8_t>(255 - priority) : 0;
  return rt_plist_add(&rt_error_proc_list, list_priority, as_plist(procedure), 0, 0);
}

void rt_error_proc_remove(ErrorProc procedure) {
  rt_plist_remove(&rt_error_proc_list, as_plist(procedure), 0, 1 | 2);
}

void rt_error_procs_cancel(ThreadContext* ctx, void* cancel_record) {
  rt_plist_cancel_program(ctx, &rt_error_proc_list, cancel_record);
}

// ---- Reset ----------------------------------------------------------------------------------

void rt_error_reset(ThreadContext* ctx, int check_critical) {
  if (!ctx) ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  void*& rt_slot = rt_context_slot(ctx, kSlotRt);
  if (!rt_slot) rt_slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  void*& ld_slot = rt_context_slot(ctx, kSlotLd);
  if (!ld_slot) ld_slot = rt_thread_block_get(&ld_area_key, &ctx->owner, ctx);
  // The fault finder inspects the process as the error left it, before anything is reset.
  const int ff_error = cs->error_in_progress > 0 ? cs->error_in_progress : 0;
  if (cs->terminating) {
    if (auto ff = ff_error_hook) ff(ctx, ff_error, 0);
    return;
  }
  auto* rt = static_cast<RtThreadArea*>(rt_slot);
  if (check_critical) {
    if (rt->critical_depth > 0) {
      if (cs->error_in_progress != 0) {
        int n = cs->error_in_progress;
        cs->error_in_progress = -1;
        header_flush();
        std::fprintf(error_stream(), "%s: Error %d encountered in critical run-time section\n",
                     kRtsName, n);
        std::fflush(nullptr);
        cobexit(32);
      }
    } else {
      rt_error_lock();
    }
  }
  if (auto ff = ff_error_hook) ff(ctx, ff_error, 0);
  rt_thread_reset(ctx, kResetOtherThreads);
  cs->thread_program = 0;
  rt_thread_count_reset();
  if (rt_run_unit_monitor) rt_monitor_reset(&rt_run_unit_monitor);
}

// ---- COBOL routines -------------------------------------------------------------------------

int CBL_ERROR_API_REPORT(int32_t status, const char* name) {
  char api[260] = "CBL_";
  if (name) {
    size_t i = 0;
    while (i < sizeof api - 1 && name[i] && name[i] != ' ') {
      api[i] = name[i];
      ++i;
    }
    api[i] = '\0';
  }
  static constexpr int kApiTable[] = {105, 181, 181, 181, 14, 105, 100, 25, 107, 181, 20, 118, 36, 107};
  if (status < 1000) zKt_execerr(status);
  if (status >= 1000 && status <= 1013) {
    char extra[kTextCapacity];
    if (rt_msg_build(extra, sizeof extra, 33, {api, static_cast<int>(status)}) < 0) extra[0] = '\0';
    zKt_rt_error_exec_extra(kApiTable[status - 1000], nullptr, "%s", extra);
  }
  rt_error_in_name(181, "CBL_ERROR_API_REPORT");
}

void CBL_ABORT_RUN_UNIT(int32_t code) {
  // The reset ends the other threads: the exit gate first, as for cobexit.
  ExitClaim claim(!rt_tidy_walking_here());
  rt_error_reset(nullptr, 1);
  cobexit(code);
}

int _zKbldrtsmsg(int n, ...) {
  const char* builtin = n >= 0 && n < kRtMessages ? rt_message_table[n] : nullptr;
  if (!builtin) return 0;
  // The inserts are read as the built-in text's conversions say, whatever text formats them.
  MsgArg args[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int count = 0;
  va_list ap;
  va_start(ap, n);
  for (const char* p = builtin; *p && count < 9; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '0' || *p == '-' || (*p >= '0' && *p <= '9')) ++p;
    switch (*p) {
      case 's': args[count++] = MsgArg(va_arg(ap, const char*)); break;
      case 'p': args[count++] = MsgArg(static_cast<const void*>(va_arg(ap, void*))); break;
      case 'c': args[count++] = MsgArg(static_cast<char>(va_arg(ap, int))); break;
      case 'u':
      case 'x':
      case 'X': args[count++] = MsgArg(va_arg(ap, unsigned)); break;
      default: args[count++] = MsgArg(va_arg(ap, int)); break;
    }
  }
  va_end(ap);
  if (!text_begin_part()) zKt_execerr(105);
  char part[kTextCapacity + 1];
  int len = rt_msg_format(part, sizeof part, _zKgetrtsmsg(n), args, count);
  if (len < 0) len = rt_msg_format(part, sizeof part, builtin, args, count);
  if (len >= 0) text_put(part, std::min(static_cast<size_t>(len), sizeof part - 1));
  return 1;
}

int rt_error_handled_default(void*, int n) { return n != 0; }

// ---- Hooks ----------------------------------------------------------------------------------

namespace {

int rt_error_text_read(int n, char* buffer) {
  // The descriptions live in the error-text file, read through the message-file reader.
  return rt_msg_reader && rt_msg_reader("rts.err", n, buffer, 256) == 0 ? 1 : 0;
}

int rt_error_subsys_start(ThreadContext*, void*) { return 0; }
// The error procedures the ending subsystem owns go with it; a kept block (flag 1), or one that
// names no subsystem, owns none.
int rt_error_subsys_end(ThreadContext*, void* argument) {
  const auto* record = static_cast<const SvRunUnitBlock*>(argument);
  if (!record || (record->flags & kSvBlockKeepSubsystems) || !record->subsystem_id) return 0;
  rt_plist_remove_owner(&rt_error_proc_list, record->subsystem_id);
  return 0;
}

int rt_error_event_proc(ThreadContext*, void*) {
  sv_event_register(rt_error_subsys_start, 2, 0, 27);
  sv_event_register(rt_error_subsys_end, 3, 350, 28);
  return 0;
}

}  // namespace

void rt_error_stream_init() { g_err.stream = stderr; }

void rt_error_lock_init() { ow_cs_init(&g_err.lock); }

void rt_error_init() {
  cobposterrorproc(127, rt_error_show_proc);
  g_err.state.store(1, std::memory_order_release);
  if (std::getenv("REQUEST_METHOD")) {
    g_err.header_pending = true;
    g_err.stream = stdout;
  }
}

void rt_error_event_hook_init() { sv_event_register(rt_error_event_proc, 0, 0, 29); }

void rt_error_tidy(ThreadContext*) {
  g_err.state.store(-1, std::memory_order_release);
  rt_error_proc_remove(rt_error_show_proc);
  rt_monitor_destroy(&rt_error_proc_list.monitor, kMonNoError);
}

void rt_error_text_init() { zKt_Pop_error_message = rt_error_text_read; }
