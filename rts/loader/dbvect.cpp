// The debugger's callback, the words it shares with the run time and the debugger routines that
// need no trigger. See dbvect.h for the lock rules.
#include "rts/loader/dbvect.h"

#include <cstring>

#include "cobexit.h"
#include "cobinstal.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/rtcfbin.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("dbvect");

constinit std::atomic<db_callback_t> db_callback{nullptr};
constinit std::atomic<int32_t> db_present{0};
constinit std::atomic<uint32_t> db_event_mask{0};
constinit std::atomic<int32_t> db_start_flag{0};
constinit std::atomic<int32_t> db_init_flag{0};
constinit intptr_t db_kept_args[2] = {0, 0};

namespace {

constexpr int32_t kNotFound = 173;
constexpr uint16_t kTagProgData = 289;

// A program-data block: this link, then the caller's bytes.
struct DbDataLink {
  DbDataLink* next;
  DbDataLink* prev;
  ProgramHeader* header;
  uint64_t pad;
};

struct DbVect {
  OsCritSec section;       // the callback's: guards the cell's changes and every delivery
  OsCritSec data_section;  // leaf: the list of program-data blocks
  DbDataLink* data_first = nullptr;
  void* init2 = nullptr;   // CBL_DBG_INIT2 of the debugger support module, bound on first use
};
constinit DbVect g;

void data_unlink(void* data) {
  auto* link = static_cast<DbDataLink*>(data);
  ow_cs_enter(&g.data_section);
  if (link->prev) link->prev->next = link->next;
  else g.data_first = link->next;
  if (link->next) link->next->prev = link->prev;
  ow_cs_leave(&g.data_section);
}

}  // namespace

void db_callback_set(db_callback_t procedure) {
  ow_cs_enter(&g.section);
  db_callback.store(procedure, std::memory_order_release);
  ow_cs_leave(&g.section);
}

int32_t db_notify(void* context, int32_t code, intptr_t arg1, intptr_t arg2, int32_t zero,
                  int32_t mask, int32_t zero2) {
  if (!db_callback.load(std::memory_order_acquire)) return -1;
  ow_cs_enter(&g.section);
  int32_t answer = -1;
  if (db_callback_t f = db_callback.load(std::memory_order_acquire)) {
    answer = f(context, code, arg1, arg2, zero, mask, zero2);
  }
  ow_cs_leave(&g.section);
  return answer;
}

int32_t CBL_DBG_ISDEBUGGED() { return db_present.load(std::memory_order_acquire); }

int32_t CBL_DBG_SENDNOTIF(int32_t code, intptr_t arg1, intptr_t arg2) {
  ThreadContext* ctx = xe_caller_context().ctx;
  if (!db_callback_set_now()) {
    // A debugger that attaches later asks for what it would have been told.
    if (code == kDbNoteKept) {
      ow_cs_enter(&g.section);
      db_kept_args[0] = arg1;
      db_kept_args[1] = arg2;
      ow_cs_leave(&g.section);
    }
    return -1;
  }
  return db_notify(ctx, code, arg1, arg2, 0, 255, 0);
}

int32_t CBL_DBG_INIT(void* argument) {
  using Init2 = int32_t (*)(void*);
  void* entry = __atomic_load_n(&g.init2, __ATOMIC_ACQUIRE);
  if (!entry) {
    void* cell = nullptr;
    entry = ld_module_bind(ow_install_module_path("cobdbgx"), "CBL_DBG_INIT2",
                           reinterpret_cast<void*>(&CBL_DBG_INIT), &cell, 0);
    if (!entry) return kNotFound;
    __atomic_store_n(&g.init2, entry, __ATOMIC_RELEASE);
  }
  db_init_flag.store(1, std::memory_order_release);
  return reinterpret_cast<Init2>(entry)(argument);
}

int32_t CBL_DEBUG_STOP(uint32_t argument) {
  db_tell_value(xe_caller_context().ctx, kDbNoteStop, argument);
  return 0;
}

// The debugger ends the run unit: a subsystem or exit-information run learns from the mode bit
// that the debugger, not the program, ended it.
void db_exit_run_unit() {
  ThreadContext* ctx = rt_thread_context();
  ThreadCallState* cs = xe_call_state(ctx);
  if (cs->mode_bits & (kModeSubsystem | kModeServerRun)) cs->mode_bits |= kModeDebuggerEnded;
  rt_error_reset(ctx, 1);
  cobexit(0);
}

// --- zK_db_cf_date ---------------------------------------------------------------------------------

namespace {

constexpr int32_t kDateGroup = 3;

int date_filter(void*, int32_t kind, const char*) { return kind == kDateGroup ? 0 : 1; }

// The item's tag is its slot, a character code.
int date_item(void* context, int32_t, int32_t slot, const char*, int32_t, int32_t,
              uintptr_t value) {
  auto* out = static_cast<int32_t*>(context);
  int word;
  switch (slot) {
    case '"': word = 2; break;
    case '#': word = 1; break;
    case '$': case 'L': word = 3; break;
    case 'M': word = 4; break;
    case 'N': word = 5; break;
    case 'O': word = 6; break;
    case 'P': word = 7; break;
    default: word = 0; break;
  }
  out[word] = static_cast<int32_t>(value);
  return 0;
}

}  // namespace

int32_t zK_db_cf_date(const void* buffer, uint32_t length, int32_t* out) {
  static constexpr int32_t kStart[8] = {0, 0, 0, -1, -1, -1, 0, 0};
  std::memcpy(out, kStart, sizeof kStart);
  if (!buffer) return 0;
  return cf_parse(buffer, length, nullptr, date_filter, date_item, out);
}

// --- Program data ----------------------------------------------------------------------------------

void* db_prog_data_alloc(ProgramHeader* header, uint32_t size, uint32_t fill) {
  if (!header) return nullptr;
  ProgramRecord* r = header->record ? header->record : rt_savarea_record_create(header);
  if (!r) return nullptr;
  MonitorHold hold(header->monitor, true);
  auto* link = static_cast<DbDataLink*>(
      mm_alloc(sizeof(DbDataLink) + size, &r->owned, data_unlink, 0, kTagProgData));
  if (!link) return nullptr;
  link->header = header;
  link->prev = nullptr;
  ow_cs_enter(&g.data_section);
  link->next = g.data_first;
  if (link->next) link->next->prev = link;
  g.data_first = link;
  ow_cs_leave(&g.data_section);
  std::memset(link + 1, static_cast<int>(fill & 0xFF), size);
  return link + 1;
}

void db_prog_data_free(ProgramHeader* header) {
  if (!header || !header->record) return;
  MonitorHold hold(header->monitor, true);
  for (;;) {
    ow_cs_enter(&g.data_section);
    DbDataLink* link = g.data_first;
    while (link && link->header != header) link = link->next;
    ow_cs_leave(&g.data_section);
    if (!link) return;
    mm_free(link, &header->record->owned, 1);  // the destructor unlinks it
  }
}

// --- Hooks -----------------------------------------------------------------------------------------

void db_vect_init() {
  ow_cs_init(&g.section);
  ow_cs_init(&g.data_section);
}

void db_vect_tidy(ThreadContext*) {
  db_callback.store(nullptr, std::memory_order_release);
  // Tidy unloads the support module with every other module: a run time started again binds it
  // afresh.
  __atomic_store_n(&g.init2, nullptr, __ATOMIC_RELEASE);
  ow_cs_delete(&g.section);
}
