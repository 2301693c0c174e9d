// Program records. See rtsvarea.h.
#include "rts/loader/rtsvarea.h"

#include <cstring>

#include "cobcall.h"
#include "rts/core/cbprof.h"
#include "rts/core/gpsort.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtcdc.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/xeprog.h"

RT_MODULE_VERSION("rtsvarea");

constinit Monitor* rt_savarea_monitor = nullptr;

namespace {

enum : uint16_t {
  kTagPathBuffer = 106,
  kTagSortArray = 105,
  kTagProgramRecord = 107,
  kTagCancelProc = 109,
  kTagContextProcList = 409,
};

enum : uint32_t {
  kTraceRecordEvents = 0x800000FB,
  kEventRevive = 22,
  kEventCancel = 20,
  kEventFree = 21,
};

// Guarded by rt_savarea_monitor.
struct SavareaState {
  ProgramRecord* active;
  ProgramRecord* cancelled;
  uint32_t active_count;
  uint32_t walk_flags;
  uint32_t walk_depth;
  uint32_t walk_stack[kWalkDepthMax];
  SavareaCompare sort_compare;  // the comparison of the sort in progress
};
constinit SavareaState g{};

[[noreturn]] void internal_error(unsigned line) {
  rt_internal_error(200, 0, rt_module_version, __FILE__, line);
}

// A broken list precondition: the record event with its code when PGMLOAD traces at level 3 or
// lower, then internal error 200.
[[noreturn]] void broken(int code, ProgramHeader* header, unsigned line) {
  if (rt_trace_pgmload_on(3)) {
    rt_trace_api(kTraceRecordEvents, 3, static_cast<uint32_t>(code),
                 reinterpret_cast<uintptr_t>(header));
  }
  internal_error(line);
}

void trace_event(uint32_t type, const ProgramHeader* header) {
  if (rt_trace_pgmload_events_on()) {
    rt_trace_loader_emit(type, 3, header->names, header->state, nullptr, header);
  }
}

// The save-area monitor for writing, when it exists: before the init hook and after tidy the
// process has one thread using the lists.
class SavareaLock : public MonitorHold {
 public:
  SavareaLock() : MonitorHold(rt_savarea_monitor, true) {}
};

void push_front(ProgramRecord** head, ProgramRecord* r) {
  r->prev = nullptr;
  r->next = *head;
  if (*head) (*head)->prev = r;
  *head = r;
}

// Unlinks r from the list at *head; a record that is not linked there is left alone.
void unlink(ProgramRecord** head, ProgramRecord* r) {
  if (r->prev) {
    r->prev->next = r->next;
  } else if (*head == r) {
    *head = r->next;
  } else {
    return;
  }
  if (r->next) r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

ProgramRecord* record_of(ProgramHeader* header, unsigned line) {
  if (!header->record) internal_error(line);
  return header->record;
}

const char* empty_after(const char* name) { return name + std::strlen(name); }

int sort_trampoline(void* a, void* b) {
  return g.sort_compare(static_cast<const ProgramHeader*>(a), static_cast<const ProgramHeader*>(b));
}

// Exchanges the places of two distinct records of the active list.
void swap_records(ProgramRecord* a, ProgramRecord* b) {
  if (a->next == b) {
    unlink(&g.active, a);
    a->prev = b;
    a->next = b->next;
    if (b->next) b->next->prev = a;
    b->next = a;
    return;
  }
  if (b->next == a) {
    swap_records(b, a);
    return;
  }
  ProgramRecord* a_prev = a->prev;
  ProgramRecord* a_next = a->next;
  ProgramRecord* b_prev = b->prev;
  ProgramRecord* b_next = b->next;
  a->prev = b_prev;
  a->next = b_next;
  b->prev = a_prev;
  b->next = a_next;
  if (a_prev) a_prev->next = b; else g.active = b;
  if (a_next) a_next->prev = b;
  if (b_prev) b_prev->next = a; else g.active = a;
  if (b_next) b_next->prev = a;
}

ProgramRecord* nth(uint32_t n) {
  ProgramRecord* r = g.active;
  while (n-- && r) r = r->next;
  return r;
}

// The sort without memory: a comb sort over the list itself.
void comb_sort() {
  uint32_t gap = g.active_count - 1;
  for (;;) {
    bool swapped = false;
    for (uint32_t i = 0; i + gap < g.active_count; ++i) {
      ProgramRecord* a = nth(i);
      ProgramRecord* b = nth(i + gap);
      if (g.sort_compare(b->header, a->header) < 0) {
        swap_records(a, b);
        swapped = true;
      }
    }
    if (gap == 1 && !swapped) break;
    gap = (gap * 10 + 3) / 13;
    if (gap < 1) gap = 1;
  }
}

bool any_item(const ContextDataArray* array) {
  const auto n = static_cast<int32_t>(rt_cdc_capacity(array));
  for (int32_t i = 0; i < n; ++i) {
    if (rt_cdc_item(array, i)) return true;
  }
  return false;
}

// Runs and empties the per-context cancel lists and data blocks of the contexts selected. The
// arrays are read element by element under rt_cdc_monitor (rtcdc.h), since another thread may
// grow them meanwhile; the procedures run without it. Each element is taken (read and cleared in
// one hold) before it is freed, so that it is freed once whoever else cancels the same data.
void cancel_contexts(ThreadContext* ctx, ProgramHeader* header, uint32_t flags) {
  ProgramRecord* r = header->record;
  int32_t saved = rt_cdc_current_index(ctx);
  int32_t from = saved;
  int32_t to = saved + 1;
  if (flags & kCancelAllContexts) {
    from = 0;
    to = static_cast<int32_t>(std::max(rt_cdc_capacity(r->cdc_data), rt_cdc_capacity(r->cdc_procs)));
  }
  for (int32_t i = from; i < to; ++i) {
    rt_cdc_current_index_set(ctx, i);
    auto* list = static_cast<GpPriorityList*>(rt_cdc_item(r->cdc_procs, i));
    if (list) rt_plist_call_all(ctx, header, list, 1);
    // The server support hears of each block and may keep it (it then owns it).
    if (void* block = rt_cdc_item_take(r->cdc_data, i)) {
      if (!sv_hook_block_cancelled(header, block)) mm_free(block, nullptr, 1);
    }
    if (list && rt_cdc_item_take(r->cdc_procs, i) == list) {
      rt_monitor_destroy(&list->monitor, kMonNoError);
      mm_free(list, nullptr, 1);
    }
  }
  rt_cdc_current_index_set(ctx, saved);
}

}  // namespace

// --- Walks -----------------------------------------------------------------------------------

ProgramHeader* rt_savarea_walk_begin(uint32_t flags) {
  if (rt_savarea_monitor) op_monitor_write(rt_savarea_monitor);
  if (g.walk_depth >= kWalkDepthMax) internal_error(__LINE__);
  g.walk_stack[g.walk_depth++] = g.walk_flags;
  g.walk_flags = flags;
  return zKt_rt_savarea_step_p(nullptr);
}

ProgramHeader* zKt_rt_savarea_step_p(ProgramHeader* header) {
  ProgramRecord* next = nullptr;
  if (!header) {
    if (g.walk_flags & kWalkActive) {
      g.walk_flags &= ~kWalkInCancelled;
      next = g.active;
    } else if (g.walk_flags & kWalkCancelled) {
      g.walk_flags |= kWalkInCancelled;
      next = g.cancelled;
    }
  } else {
    next = header->record ? header->record->next : nullptr;
  }
  // The end of the active list (an empty one too) goes on with the cancelled list.
  if (!next && (g.walk_flags & kWalkActive) && (g.walk_flags & kWalkCancelled) &&
      !(g.walk_flags & kWalkInCancelled)) {
    g.walk_flags |= kWalkInCancelled;
    next = g.cancelled;
  }
  return next ? next->header : nullptr;
}

void rt_savarea_walk_end() {
  if (g.walk_depth == 0) internal_error(__LINE__);
  g.walk_flags = g.walk_stack[--g.walk_depth];
  if (rt_savarea_monitor) op_monitor_unwrite(rt_savarea_monitor);
}

// --- Records -----------------------------------------------------------------------------------

ProgramRecord* rt_savarea_record_create(ProgramHeader* header, bool find_load_header) {
  auto* r = static_cast<ProgramRecord*>(
      mm_alloc(sizeof(ProgramRecord), nullptr, nullptr, 1, kTagProgramRecord));
  if (!r) rt_error_in_name(105, header->names);
  r->header = header;
  r->base_name = header->names;
  r->directory = r->extension = empty_after(header->names);
  r->adis_item = kRecAdisNoItem;
  __atomic_store_n(&header->record, r, __ATOMIC_RELEASE);
  if (find_load_header) zKt_rt_savarea_ldhdr_find(header);
  return r;
}

void rt_savarea_record_free(ProgramRecord* record) {
  if (!record) return;
  if (record->header && record->header->record == record) record->header->record = nullptr;
  mm_free(record, nullptr, 1);
}

void* zKt_rt_savarea_ldhdr_find(ProgramHeader* header) {
  ThreadContext* ctx = rt_thread_context();
  void* found = nullptr;
  if (header->kind > 1) {
    LoadedModule* module = header->module_cell ? *header->module_cell : nullptr;
    if (!module || !module->ops || !module->ops->program_entry) internal_error(__LINE__);
    found = module->ops->program_entry(ctx, module, header);
  } else {
    EntryRecord* entry = ld_table_find_only(ctx, header->names, 0);
    if (entry && entry->ops && entry->ops->program_found) {
      entry->ops->program_found(ctx, header, entry);
    }
    found = entry;
  }
  if (!found) internal_error(__LINE__);
  if (header->record) header->record->load_header = found;
  return found;
}

char* rt_savarea_path_build(ProgramHeader* header, char* buffer) {
  ProgramRecord* r = record_of(header, __LINE__);
  size_t dir = std::strlen(r->directory);
  size_t base = std::strlen(r->base_name);
  size_t ext = std::strlen(r->extension);
  if (!buffer) {
    buffer = static_cast<char*>(mm_alloc(dir + base + ext + 3, nullptr, nullptr, 0, kTagPathBuffer));
    if (!buffer) rt_error_in_name(105, header->names);
  }
  char* out = buffer;
  std::memcpy(out, r->directory, dir);
  out += dir;
  if (dir && out[-1] != '/') *out++ = '/';
  std::memcpy(out, r->base_name, base);
  out += base;
  if (ext) {
    *out++ = '.';
    std::memcpy(out, r->extension, ext);
    out += ext;
  }
  *out = '\0';
  return buffer;
}

// --- List moves ----------------------------------------------------------------------------

void rt_savarea_link_active(ProgramHeader* header) {
  if ((header->state & (kHdrCancelled | kHdrInitData)) != (kHdrCancelled | kHdrInitData)) {
    broken(4, header, __LINE__);
  }
  ProgramRecord* r = record_of(header, __LINE__);
  hdr_state_clear(header, kHdrCancelled);
  push_front(&g.active, r);
  ++g.active_count;
}

void rt_savarea_unlink_cancelled(ProgramHeader* header) {
  if ((header->state & (kHdrCancelled | kHdrInitData)) != (kHdrCancelled | kHdrInitData)) {
    broken(6, header, __LINE__);
  }
  unlink(&g.cancelled, record_of(header, __LINE__));
}

void rt_savarea_move_to_cancelled(ProgramHeader* header) {
  if (header->state & kHdrCancelled) broken(5, header, __LINE__);
  ProgramRecord* r = record_of(header, __LINE__);
  unlink(&g.active, r);
  --g.active_count;
  hdr_state_set(header, kHdrCancelled);
  push_front(&g.cancelled, r);
}

void rt_savarea_activate_locked(ProgramHeader* header) {
  SavareaLock lock;
  rt_monitor_create(&header->monitor, kMonNoError);
  op_monitor_write(header->monitor);
  rt_savarea_link_active(header);
  op_monitor_unwrite(header->monitor);
}

void rt_savarea_revive(ProgramHeader* header) {
  {
    SavareaLock lock;
    rt_monitor_create(&header->monitor, kMonNoError);
    op_monitor_write(header->monitor);
    rt_savarea_unlink_cancelled(header);
    rt_savarea_link_active(header);
    header->subsystem_id = 0;
    op_monitor_unwrite(header->monitor);
  }
  db_tell(nullptr, kDbNoteRevive, header);
  trace_event(kEventRevive, header);
}

void rt_savarea_sort(SavareaCompare compare) {
  SavareaLock lock;
  if (g.walk_depth != 0) internal_error(__LINE__);
  if (g.active_count < 2) return;
  g.sort_compare = compare;
  auto** array = static_cast<void**>(
      mm_alloc(g.active_count * sizeof(void*), nullptr, nullptr, 0, kTagSortArray));
  if (!array) {
    comb_sort();
  } else {
    uint32_t n = 0;
    for (ProgramRecord* r = g.active; r; r = r->next) array[n++] = r->header;
    gp_sort(array, n, sort_trampoline);
    g.active = nullptr;
    for (uint32_t i = n; i-- > 0;) push_front(&g.active, static_cast<ProgramHeader*>(array[i])->record);
    mm_free(array, nullptr, 1);
  }
  g.sort_compare = nullptr;
}

void rt_savarea_list_heads(ProgramRecord*** active, ProgramRecord*** cancelled) {
  if (active) *active = &g.active;
  if (cancelled) *cancelled = &g.cancelled;
}

uint32_t rt_savarea_active_count() { return g.active_count; }

LoadedModule* rt_savarea_module(ProgramHeader* header) {
  if (header->kind > 1 && header->module_cell) return *header->module_cell;
  return nullptr;
}

// --- Per-program procedures ----------------------------------------------------------------

GpPriorityList* rt_savarea_proc_list(ThreadContext* ctx, ProgramHeader* header) {
  ProgramRecord* r = record_of(header, __LINE__);
  if (!(header->state & kHdrPerContext)) return &r->cancel_procs;
  void* block = nullptr;
  int rc = rt_cdc_program_data(ctx, &r->cdc_procs, &block, kTagContextProcList,
                               sizeof(GpPriorityList), nullptr);
  if (rc == kCdcNoMemory) rt_error_in_name(105, header->names);
  if (rc == kCdcNew) {
    std::memset(block, 0, sizeof(GpPriorityList));
  } else if (rc != kCdcExists) {
    internal_error(__LINE__);
  }
  return static_cast<GpPriorityList*>(block);
}

PostedProcNode* rt_savarea_proc_add(ProgramHeader* header, int32_t priority, RtPostedProc procedure,
                                    const void* data, size_t length) {
  GpPriorityList* list = rt_savarea_proc_list(rt_thread_context(), header);
  return rt_plist_post_copy(header, list, priority, procedure, data, length);
}

void rt_savarea_proc_post(ProgramHeader* header, PostedProcNode* node, int32_t priority,
                          RtPostedProc procedure, void* argument) {
  GpPriorityList* list = rt_savarea_proc_list(rt_thread_context(), header);
  rt_plist_post(header, list, node, priority, procedure, argument);
}

PostedProcNode* rt_savarea_free_proc_add(ProgramHeader* header, int32_t priority,
                                         RtPostedProc procedure, const void* data, size_t length) {
  ProgramRecord* r = record_of(header, __LINE__);
  return rt_plist_post_copy(header, &r->free_procs, priority, procedure, data, length);
}

void rt_savarea_proc_remove(ThreadContext* ctx, PostedProcNode* node, int call) {
  if (node->flags & kPostedCalled) return;
  if (!ctx) ctx = rt_thread_context();
  GpPriorityList* list = rt_savarea_proc_list(ctx, static_cast<ProgramHeader*>(node->subject));
  rt_plist_take(ctx, list, node, 4, call);
}

void rt_savarea_proc_requeue(ThreadContext* ctx, PostedProcNode* node, int32_t priority) {
  if (!ctx) ctx = rt_thread_context();
  GpPriorityList* list = rt_savarea_proc_list(ctx, static_cast<ProgramHeader*>(node->subject));
  rt_plist_requeue(ctx, list, node, priority);
}

void rt_savarea_cancel_procs_run(ThreadContext* ctx, ProgramHeader* header, int32_t event) {
  rt_plist_call_all(ctx, header, rt_savarea_proc_list(ctx, header), event);
}

void rt_savarea_free_procs_run(ThreadContext* ctx, ProgramHeader* header, int32_t event) {
  rt_plist_call_all(ctx, header, &record_of(header, __LINE__)->free_procs, event);
}

// --- Cancel and final release --------------------------------------------------------------

// Cancel of one program:
// 1. It must be active and have a record.
// 2. Debugger notification and loader event.
// 3. The cancel procedures run with event 1: of the current data context, or of every context
//    (kCancelAllContexts) for a per-context program, whose data blocks and lists of those contexts
//    go too, unless the server support keeps a block. Such a program stays active while another
//    context keeps a block, or with kCancelKeepArrays; otherwise the lists of contexts without a
//    block run and go as well. A program followed by the server support then has its exit checked.
// 4. Its error and exit procedures go; a profiled program's profile is written.
// 5. The subsystem id is kept only with kCancelKeepSubsystem in a subsystem run (or with
//    kCancelKeepSubsystemAlways); it is cleared otherwise.
// 6. Its per-thread storage and every block on its owner list are freed.
// 7. Its data is marked for initialisation and it moves to the cancelled list.
int rt_savarea_cancel(ThreadContext* ctx, ProgramHeader* header, uint32_t flags) {
  if ((header->state & kHdrCancelled) || !header->record) broken(3, header, __LINE__);
  if (!ctx) ctx = rt_thread_context();
  db_tell(ctx, kDbNoteCancel, header);
  trace_event(kEventCancel, header);
  ProgramRecord* r = header->record;
  if (header->state & kHdrPerContext) {
    cancel_contexts(ctx, header, flags);
    if (any_item(r->cdc_data) || (flags & kCancelKeepArrays)) return 0;
    // No context keeps data: procedures posted in contexts that had no block run and go too,
    // before their array is freed.
    if (!(flags & kCancelAllContexts)) cancel_contexts(ctx, header, flags | kCancelAllContexts);
    rt_cdc_program_data_free(&r->cdc_owner, &r->cdc_data);
    rt_cdc_program_data_free(nullptr, &r->cdc_procs);
  } else {
    rt_savarea_cancel_procs_run(ctx, header, 1);
  }
  sv_hook_cancel_check(header);
  rt_error_procs_cancel(ctx, header);
  rt_exit_procs_cancel(ctx, header);
  if (header->hook_flags & kHookProfiling) {
    if (ProfCancelProc hook = prof_cell(xe_prof_cancel_hook)) hook(ctx, header);
  }
  bool in_subsystem = xe_call_state(ctx)->mode_bits & kModeSubsystem;
  bool keep = (flags & kCancelKeepSubsystem) &&
              ((flags & kCancelKeepSubsystemAlways) || in_subsystem) && header->subsystem_id;
  // Outside subsystems the program's id is the current one, so keeping it leaves it as it is.
  if (!keep) header->subsystem_id = 0;
  if (r->tls_key) rt_program_tls_release(ctx, r, flags & kCancelKeepSubsystem);
  mm_free_list(&r->owned, 1);
  r->keyboard_settings = nullptr;  // its block was on the owned list
  SavareaLock lock;
  hdr_state_set(header, kHdrInitData);
  rt_savarea_move_to_cancelled(header);
  r->cancel_cleared = 0;
  return 1;
}

void rt_savarea_free(ThreadContext* ctx, ProgramHeader* header) {
  if ((header->state & (kHdrCancelled | kHdrInitData)) != (kHdrCancelled | kHdrInitData)) {
    broken(7, header, __LINE__);
  }
  if (!ctx) ctx = rt_thread_context();
  ProgramRecord* r = record_of(header, __LINE__);
  trace_event(kEventFree, header);
  rt_savarea_free_procs_run(ctx, header, 1);
  if (r->tls_key) rt_program_tls_release(ctx, r, 0);
  {
    SavareaLock lock;
    rt_savarea_unlink_cancelled(header);
  }
  if (header->state & kHdrProgramLock) rt_monitor_destroy(&header->program_lock, kMonNoError);
  if (!(header->state & kHdrPerContext)) rt_monitor_destroy(&r->cancel_procs.monitor, kMonNoError);
  rt_monitor_destroy(&r->free_procs.monitor, kMonNoError);
  if (header->monitor) {
    op_monitor_unwrite(header->monitor);
    rt_monitor_destroy(&header->monitor, kMonNoError);
  }
}

// --- Hooks ---------------------------------------------------------------------------------

void rt_savarea_init() {
  rt_monitor_create(&rt_savarea_monitor, kMonNoError);
  g.active = nullptr;
  g.active_count = 0;
  g.walk_depth = 0;
  g.walk_flags = 0;
}

void rt_savarea_tidy(ThreadContext*) { rt_monitor_destroy(&rt_savarea_monitor, kMonNoError); }

// --- CBL_CANCEL_PROC ---------------------------------------------------------------------------

namespace {

// One installed procedure; its handle is its address. The posted node comes first, so that the
// list walk that calls it frees the whole block.
struct CancelProcEntry {
  PostedProcNode node;
  cbl_cancel_proc_t procedure;
  void* user_data;
  ProgramHeader* header;
  CancelProcEntry* live_next;
  CancelProcEntry* live_prev;
  // a copy of the user data follows when one was asked for
};

// The live entries, so that a handle is used only while it is one. Guarded by g_live_cs, which is
// taken inside a program's cancel-list lock (the trampoline runs under it), never around it.
constinit OsCritSec g_live_cs{};
constinit CancelProcEntry* g_live = nullptr;

class LiveLock {
 public:
  LiveLock() { ow_cs_enter(&g_live_cs); }
  ~LiveLock() { ow_cs_leave(&g_live_cs); }
  LiveLock(const LiveLock&) = delete;
  LiveLock& operator=(const LiveLock&) = delete;
};

class ListLock {
 public:
  explicit ListLock(GpPriorityList* list) : list_(list) { gp_plist_lock(list_); }
  ~ListLock() { gp_plist_unlock(list_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  GpPriorityList* list_;
};

bool live_find(const void* handle) {
  for (CancelProcEntry* e = g_live; e; e = e->live_next) {
    if (e == handle) return true;
  }
  return false;
}

void live_unlink(CancelProcEntry* e) {
  if (e->live_prev) {
    e->live_prev->live_next = e->live_next;
  } else if (g_live == e) {
    g_live = e->live_next;
  } else {
    return;
  }
  if (e->live_next) e->live_next->live_prev = e->live_prev;
  e->live_next = e->live_prev = nullptr;
}

void cancel_proc_trampoline(ThreadContext*, void* subject, int32_t event, void* data) {
  auto* e = static_cast<CancelProcEntry*>(data);
  {
    LiveLock lock;
    live_unlink(e);
  }
  int32_t a = ((event & 0x08) ? 1 : 0) | ((event & 0x04) ? 0x40 : 0);
  int32_t b = (event & 0x01) ? 2 : (event & 0x02) ? 1 : 0;
  if (e->procedure(a, b, subject, e->user_data) != 0) rt_error_in_name(181, "CBL_CANCEL_PROC");
}

// The cancel list a live handle's node is on, or null when the handle is not live.
GpPriorityList* list_of(ThreadContext* ctx, const void* handle) {
  ProgramHeader* header;
  {
    LiveLock lock;
    if (!live_find(handle)) return nullptr;
    header = static_cast<const CancelProcEntry*>(handle)->header;
  }
  return rt_savarea_proc_list(ctx, header);
}

enum : int {
  kStatusNoMemory = 1000,
  kStatusNoProgram = 1001,
  kStatusBad = 1009,
};

int install(ThreadContext* ctx, int32_t function, CblCancelProcBlock* block, int32_t length) {
  void* target = block->handle;
  block->handle = nullptr;
  int32_t priority = function == 0 ? 64 : block->priority;
  if (block->version != 0 || block->reserved != 0 || !block->procedure || priority < 0 ||
      priority > 255 || length < 0) {
    return kStatusBad;
  }
  // Without a program given, the calling program is that of the thread's innermost frame.
  auto* header = static_cast<ProgramHeader*>(target ? target : xe_prog_innermost(ctx));
  if (!header) return kStatusNoProgram;
  if (!header->record) return kStatusBad;
  auto* e = static_cast<CancelProcEntry*>(
      mm_alloc(sizeof(CancelProcEntry) + static_cast<size_t>(length), nullptr, nullptr, 1,
               kTagCancelProc));
  if (!e) return kStatusNoMemory;
  e->procedure = block->procedure;
  e->header = header;
  e->user_data = block->user_data;
  if (length > 0) {
    if (block->user_data) std::memcpy(e + 1, block->user_data, static_cast<size_t>(length));
    e->user_data = e + 1;
  }
  GpPriorityList* list = rt_savarea_proc_list(ctx, header);
  ListLock hold(list);
  {
    LiveLock lock;
    e->live_next = g_live;
    if (g_live) g_live->live_prev = e;
    g_live = e;
  }
  rt_plist_post(header, list, &e->node, 255 - priority, cancel_proc_trampoline, e);
  e->node.flags |= kPostedOwnCopy;
  block->handle = e;
  return 0;
}

// Functions 2 to 4 on a live handle: its list is locked, then the handle checked again, since
// the list's walk may have called and freed it meanwhile.
int change(ThreadContext* ctx, int32_t function, CblCancelProcBlock* block) {
  void* handle = block->handle;
  if (block->version != 0 || !handle) return kStatusBad;
  if (function == 2 && (block->priority < 0 || block->priority > 255)) return kStatusBad;
  GpPriorityList* list = list_of(ctx, handle);
  if (!list) return kStatusBad;
  auto* e = static_cast<CancelProcEntry*>(handle);
  ListLock hold(list);
  bool live;
  {
    LiveLock lock;
    live = live_find(handle);
    if (live && function != 2) live_unlink(e);
  }
  if (!live) return kStatusBad;
  if (function == 2) {
    rt_plist_requeue(ctx, list, &e->node, 255 - block->priority);
  } else {
    rt_plist_take(ctx, list, &e->node, 4, function == 4);
  }
  if (function != 2) block->handle = nullptr;
  return 0;
}

}  // namespace

int CBL_CANCEL_PROC(int32_t function, CblCancelProcBlock* block, int32_t length) {
  if (!block) return kStatusBad;
  ThreadContext* ctx = rt_thread_context();
  switch (function) {
    case 0:
    case 1:
      return install(ctx, function, block, length);
    case 2:
    case 3:
    case 4:
      return change(ctx, function, block);
    default:
      return kStatusBad;
  }
}
