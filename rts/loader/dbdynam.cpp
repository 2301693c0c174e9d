// The debugger's start trigger, CBL_DEBUGBREAK, CBL_DEBUG_START and the fault and error
// procedures that run the trigger. See dbdynam.h for what it owns and its lock order.
#include "rts/loader/dbdynam.h"

#include <atomic>

#include "cobdebug.h"
#include "cobsignal.h"
#include "coberror.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/io/rtfname.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/opdyndbg.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("dbdynam");

namespace {

constexpr int kSignalFault = 11;
constexpr int kFaultPriority = 129;
constexpr int kErrorListPriority = 131;  // after the display of the message at 128
constexpr int kNameMax = 260;

// Tells the debugger of the signal, if one is bound; the answer 0 starts nothing.
int32_t start_by_notification(int32_t reason, int32_t, uint32_t value, const char*) {
  if (!db_callback_set_now()) return 0;
  db_notify(nullptr, kDbNoteSignal, reason, value, 0, 255, 0);
  return 0;
}

struct DbTrigger {
  OsCritSec section;
  std::atomic<DbStartProc> start{start_by_notification};
  bool settled = false;
  void* fault_node = nullptr;
};
constinit DbTrigger g;

// A processor fault in a process without a debugger offers the debugger a start; the fault then
// goes on to the run time's own handling (non-zero: not handled here).
int fault_procedure(int, int) {
  db_start_trigger(kDbReasonFault, 0, nullptr);
  return 1;
}

// A run-time error in a process without a debugger: the number is stored big-endian in the two
// bytes after the text. Non-zero lets the walk go on.
int error_procedure(const char* text, uint32_t) {
  if (db_present.load(std::memory_order_acquire) || !text) return 1;
  const char* end = text;
  while (*end) ++end;
  auto n = static_cast<uint32_t>((static_cast<unsigned char>(end[1]) << 8) |
                                 static_cast<unsigned char>(end[2]));
  db_start_trigger(static_cast<int32_t>(n), n, nullptr);
  db_tell_value(nullptr, kDbNoteError, n);
  return 1;
}

int32_t break_notification(ThreadContext* ctx) { return db_tell_value(ctx, kDbNoteBreak, 1); }

}  // namespace

DbStartProc db_start_proc_set(DbStartProc procedure) {
  return g.start.exchange(procedure ? procedure : start_by_notification, std::memory_order_acq_rel);
}

// Answers 1 and 2 install the debugger (the dynamic install, or the second install procedure) and
// tell it so; another non-zero answer settles the trigger; 0 settles it unless the reason is a
// program's request (-3, -2), which may be asked again.
int32_t db_start_trigger(int32_t reason, uint32_t value, const char* name) {
  if (db_present.load(std::memory_order_acquire)) return 0;
  ow_cs_enter(&g.section);
  int32_t answer = 0;
  if (!g.settled && !db_present.load(std::memory_order_acquire)) {
    answer = g.start.load(std::memory_order_acquire)(reason, 0, value, name);
    if (answer == 1 || answer == 2) {
      if (answer == 1) db_dyn_install();
      else db_second_install();
      db_tell(nullptr, kDbNoteInstalled);
    } else if (answer != 0 || (reason != kDbReasonStart && reason != kDbReasonBreak)) {
      g.settled = true;
    }
  }
  ow_cs_leave(&g.section);
  return answer;
}

void db_start_unsettle() {
  ow_cs_enter(&g.section);
  g.settled = false;
  ow_cs_leave(&g.section);
}

int32_t CBL_DEBUGBREAK() {
  ThreadContext* ctx = xe_caller_context().ctx;
  db_start_trigger(kDbReasonBreak, 0, nullptr);
  return break_notification(ctx) == -1 ? -1 : 0;
}

int32_t CBL_DEBUG_START(uint32_t flags, uint32_t value, const char* name) {
  ThreadContext* ctx = xe_caller_context().ctx;
  if (!db_present.load(std::memory_order_acquire)) {
    char cname[kNameMax] = {};
    if (name) gp_cobol_to_cname(name, kNameMax - 1, cname, kNameMax, 0);
    int32_t answer = db_start_trigger(kDbReasonStart, value, cname);
    if (answer == 0) {
      if (flags & 0x01) return 1;
      answer = db_start_trigger(kDbReasonBreak, value, cname);
    }
    if (answer <= 0) return 1;
  }
  if (flags & 0x02) {
    db_start_flag.store(1, std::memory_order_release);
    return 0;
  }
  return break_notification(ctx) == -1 ? 1 : 0;
}

void db_dynam_init() {
  ow_cs_init(&g.section);
  g.settled = false;
  g.fault_node = cobpostsighandler(kSignalFault, kFaultPriority, fault_procedure);
  cobposterrorproc(255 - kErrorListPriority, error_procedure);
}

void db_dynam_tidy(ThreadContext*) {
  cobremovesighandler(g.fault_node);
  g.fault_node = nullptr;
  rt_error_proc_remove(error_procedure);
  ow_cs_delete(&g.section);
}
