// The binding of the trace and audit facilities to the trace module. See opdynctf.h for what it
// owns and its lock order.
#include "rts/loader/opdynctf.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cobcall.h"
#include "cobinstal.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"

RT_MODULE_VERSION("opdynctf");

namespace {

constexpr char kModule[] = "cobtrcm";
constexpr char kConfigVariable[] = "ZKTRACE_CONFIG";
constexpr uint32_t kLoadFlags = 64;
constexpr uint16_t kTagTracer = 406;
constexpr int32_t kTracerFailed = 5;
constexpr int kErrNoTraceModule = 164;

int32_t audit_fail(...) { return -1; }

constexpr AuditOps make_audit_builtin() {
  AuditOps ops{};
  for (CtfForward& slot : ops.slots) slot = audit_fail;
  return ops;
}

using GetFuncs = const void* (*)(void* module);

// One tracer whose owning program the run time follows.
struct TracerRecord {
  void* handle;             // the tracer handle the caller registered
  uint32_t index;           // its slot in the array
  void* entry;              // the owning program's entry address
  ProgramHeader* header;
  void* cancel_handle;      // the cancel procedure installed on the program
};

struct CtfBinding {
  OsCritSec section;        // binding and options
  void* module = nullptr;
  std::atomic<const CtfOps*> ops{nullptr};  // null: not bound yet
  std::atomic<const AuditOps*> audit{&op_audit_builtin_ops};
  int32_t active = 0;
  uint32_t option1 = 0, option2 = 0;  // option 3 is rt_trace_option
  const char* config = nullptr;       // ZKTRACE_CONFIG, null when unset or empty

  OsCritSec tracer_section;  // leaf: the array
  TracerRecord** tracers = nullptr;
  uint32_t tracer_count = 0;
  bool sections = false;     // both sections made (from init to tidy)
};
constinit CtfBinding g;

struct SectionHold {
  explicit SectionHold(OsCritSec* cs) : cs_(cs) { ow_cs_enter(cs_); }
  ~SectionHold() { ow_cs_leave(cs_); }
  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;
  OsCritSec* cs_;
};

// The built-in tables take the module's place; tracing that the configuration asked for and that
// cannot be done is an error, which is raised once the section is free again.
bool install_unbound() {
  g.audit.store(&op_audit_builtin_ops, std::memory_order_release);
  rt_trace_ops_install(nullptr);
  g.ops.store(&rt_trace_builtin_ops, std::memory_order_release);
  return g.config != nullptr;
}

// Loads the module from the library's directory first, else by its bare name; null when it has
// no trace table (then it is unloaded again).
const CtfOps* load_module(void** handle) {
  LoadStatus status{};
  uint32_t flags = kLoadFlags;
  const char* path = ow_install_module_path(kModule);
  if (!ow_dll_load(path ? path : kModule, handle, &status, &flags)) return nullptr;
  auto get = reinterpret_cast<GetFuncs>(ow_dll_symbol(*handle, "GET_CTF_FUNCS"));
  auto* table = get ? static_cast<const CtfOps*>(get(*handle)) : nullptr;
  if (!table) {
    ow_dll_free(*handle);
    *handle = nullptr;
  }
  return table;
}

void tell_options(const CtfOps* ops) {
  ops->option_set1(g.option1);
  ops->option_set2(g.option2);
  ops->option_set3(rt_trace_option.load(std::memory_order_relaxed));
}

}  // namespace

constinit const AuditOps op_audit_builtin_ops = make_audit_builtin();

// Steps, under the section and only while not bound: load the module; take its trace table (none:
// the built-in tables, and error 164 when ZKTRACE_CONFIG is set) and its audit table (none: the
// built-in one); activate it (slot 33 with 0) and, when active, hand it the three stored options
// (slots 36, 34, 35); install the table; register the run time's own trace component.
void op_ctf_bind() {
  bool raise = false;
  {
    SectionHold hold(&g.section);
    if (g.ops.load(std::memory_order_acquire)) return;
    void* handle = nullptr;
    const CtfOps* table = load_module(&handle);
    if (!table) {
      raise = install_unbound();
    } else {
      g.module = handle;
      auto get_audit = reinterpret_cast<GetFuncs>(ow_dll_symbol(handle, "GET_AUDIT_FUNCS"));
      const auto* audit = get_audit ? static_cast<const AuditOps*>(get_audit(handle)) : nullptr;
      g.audit.store(audit ? audit : &op_audit_builtin_ops, std::memory_order_release);
      g.active = table->activate(0);
      if (g.active) tell_options(table);
      rt_trace_ops_install(table);
      g.ops.store(table, std::memory_order_release);
      rt_trace_register();
    }
  }
  if (raise) zKt_ld_error_name(kErrNoTraceModule, kModule);
}

const CtfOps* op_ctf_ops() {
  if (const CtfOps* ops = g.ops.load(std::memory_order_acquire)) return ops;
  if (_zKinit.load(std::memory_order_acquire) != 3) return nullptr;
  op_ctf_bind();
  return g.ops.load(std::memory_order_acquire);
}

const AuditOps* op_audit_ops() { return g.audit.load(std::memory_order_acquire); }

// --- Option setters --------------------------------------------------------------------------------

namespace {

void option_store(uint32_t* word, uint32_t value, int32_t (*CtfOps::*slot)(uint32_t)) {
  SectionHold hold(&g.section);
  if (word) *word = value;
  else rt_trace_option.store(value, std::memory_order_relaxed);
  const CtfOps* ops = g.ops.load(std::memory_order_acquire);
  if (g.module && g.active && ops) (ops->*slot)(value);
}

}  // namespace

void op_ctf_option_set1(uint32_t value) { option_store(&g.option1, value, &CtfOps::option_set1); }
void op_ctf_option_set2(uint32_t value) { option_store(&g.option2, value, &CtfOps::option_set2); }
void op_ctf_option_set(uint32_t value) { option_store(nullptr, value, &CtfOps::option_set3); }

// --- Forwarders ------------------------------------------------------------------------------------

// Each forwarder answers 0 before initialisation; otherwise it binds once and passes its
// arguments unchanged to its slot.
#define CTF_FORWARD(slot, ...)                       \
  const CtfOps* ops = op_ctf_ops();                  \
  if (!ops) return 0;                                \
  return ops->slot(__VA_ARGS__)

#define AUDIT_FORWARD(n, ...)                        \
  if (!op_ctf_ops()) return 0;                       \
  return op_audit_ops()->slots[(n) - 2](__VA_ARGS__)

int32_t CBL_CTF_COMP_PROPERTY_GET(uint32_t flags, void** component, const char* name,
                                  uint32_t reserved, uint32_t* value) {
  CTF_FORWARD(comp_property_get, flags, component, name, reserved, value);
}
int32_t CBL_CTF_COMP_PROPERTY_SET(uint32_t flags, void** component, const char* name,
                                  uint32_t reserved, uint32_t* value) {
  CTF_FORWARD(comp_property_set, flags, component, name, reserved, value);
}
int32_t CBL_CTF_DEST(uint32_t flags, const char* name, const char* value) {
  CTF_FORWARD(dest, flags, name, value);
}
int32_t CBL_CTF_EMITTER(uint32_t flags, const char* name, void** emitter) {
  CTF_FORWARD(emitter, flags, name, emitter);
}
int32_t CBL_CTF_EMITTER_PROPERTY_GET(uint32_t flags, void** emitter, const char* name,
                                     void* value) {
  CTF_FORWARD(emitter_property_get, flags, emitter, name, value);
}
int32_t CBL_CTF_EMITTER_PROPERTY_SET(uint32_t flags, void** emitter, const char* name,
                                     void* value) {
  CTF_FORWARD(emitter_property_set, flags, emitter, name, value);
}
int32_t CBL_CTF_LEVEL(uint32_t flags, const char* name, uint32_t* level) {
  CTF_FORWARD(level, flags, name, level);
}
int32_t CBL_CTF_TRACE(uint32_t flags, void** component, const TraceEvent* event) {
  CTF_FORWARD(trace_text, flags, component, event);
}
int32_t CBL_CTF_TRACER_GET(uint32_t flags, const char* name, void** component) {
  CTF_FORWARD(tracer_get, flags, name, component);
}
int32_t CBL_CTF_TRACER_LEVEL_GET(uint32_t flags, void** component, uint32_t* level) {
  CTF_FORWARD(tracer_level_get, flags, component, level);
}
int32_t cobctf_trace(uint32_t flags, void** component, const TraceEvent* event) {
  CTF_FORWARD(trace, flags, component, event);
}
int32_t cobctf_tracer_notify(uint32_t flags, const CtfNotifyBlock* block) {
  CTF_FORWARD(notify, flags, block);
}

int32_t CBL_AUDIT_CONFIG_PROPERTY_GET(uint32_t flags, const char* name, void* value) {
  AUDIT_FORWARD(2, flags, name, value);
}
int32_t CBL_AUDIT_CONFIG_PROPERTY_SET(uint32_t flags, const char* name, void* value) {
  AUDIT_FORWARD(3, flags, name, value);
}
int32_t CBL_AUDIT_EMITTER_PROPERTY_GET(uint32_t flags, void** emitter, const char* name,
                                       void* value) {
  AUDIT_FORWARD(4, flags, emitter, name, value);
}
int32_t CBL_AUDIT_EMITTER_PROPERTY_SET(uint32_t flags, void** emitter, const char* name,
                                       void* value) {
  AUDIT_FORWARD(5, flags, emitter, name, value);
}
int32_t CBL_AUDIT_EVENT(uint32_t flags, void** emitter, void* event) {
  AUDIT_FORWARD(6, flags, emitter, event);
}
int32_t CBL_AUDIT_HANDLE_GET(uint32_t flags, const char* name, void** emitter) {
  AUDIT_FORWARD(7, flags, name, emitter);
}
int32_t CBL_AUDIT_FILE_CLOSE(uint32_t flags, void** file) { AUDIT_FORWARD(8, flags, file); }
int32_t CBL_AUDIT_FILE_OPEN(uint32_t flags, const char* name, void** file) {
  AUDIT_FORWARD(9, flags, name, file);
}
int32_t CBL_AUDIT_FILE_READ(uint32_t flags, void** file, void* record) {
  AUDIT_FORWARD(10, flags, file, record);
}
int32_t cobaudit_event(uint32_t flags, void* emitter, void* event) {
  AUDIT_FORWARD(11, flags, emitter, event);
}
int32_t cobaudit_file_read(uint32_t flags, void* file, void* record) {
  AUDIT_FORWARD(12, flags, file, record);
}

// --- Tracers followed for the life of their programs -----------------------------------------------

namespace {

// Tells the module that a tracer is gone, in the block form its callers use: {0, handle, entry}.
void tracer_withdraw(const CtfOps* ops, void* handle, void* entry) {
  CtfNotifyBlock block{};
  block.component = handle;
  block.callback = reinterpret_cast<CtfChangeProc>(entry);
  ops->tracer_notify(1u, &block);
}

void tracer_free(TracerRecord* record) { mm_free(record, nullptr, 0); }

// The cancel procedure of a followed program: the record leaves its slot and the module hears
// that the tracer is gone.
int tracer_cancelled(int32_t, int32_t, void*, void* user_data) {
  auto* record = static_cast<TracerRecord*>(user_data);
  {
    SectionHold hold(&g.tracer_section);
    if (record->index < g.tracer_count && g.tracers[record->index] == record) {
      g.tracers[record->index] = nullptr;
    }
  }
  tracer_withdraw(rt_trace_ops(), record->handle, record->entry);
  tracer_free(record);
  return 0;
}

// A free slot for record (the array grows by one when full); false without memory.
bool tracer_store(TracerRecord* record) {
  SectionHold hold(&g.tracer_section);
  uint32_t i = 0;
  while (i < g.tracer_count && g.tracers[i]) ++i;
  if (i == g.tracer_count) {
    size_t size = (g.tracer_count + 1) * sizeof(TracerRecord*);
    void* grown = g.tracers ? mm_realloc(g.tracers, size, 1)
                            : mm_alloc(size, nullptr, nullptr, 1, kTagTracer);
    if (!grown) return false;
    g.tracers = static_cast<TracerRecord**>(grown);
    g.tracers[g.tracer_count++] = nullptr;
  }
  record->index = i;
  g.tracers[i] = record;
  return true;
}

void tracer_unstore(TracerRecord* record) {
  SectionHold hold(&g.tracer_section);
  g.tracers[record->index] = nullptr;
}

// Function 0 accepted by the module: follow the program that owns the block's entry.
int32_t tracer_follow(const CtfOps* ops, const CtfNotifyBlock* block) {
  void* entry = reinterpret_cast<void*>(block->callback);
  EntryRecord* found = ld_table_find_by_address(entry);
  ProgramRecord* program = found && found->ops && found->ops->program_record
                               ? found->ops->program_record(rt_thread_context(), found)
                               : nullptr;
  if (!program || !program->header) return 0;
  auto* record = static_cast<TracerRecord*>(
      mm_alloc(sizeof(TracerRecord), nullptr, nullptr, 1, kTagTracer));
  bool stored = record && tracer_store(record);
  if (stored) {
    record->handle = block->component;
    record->entry = entry;
    record->header = program->header;
    CblCancelProcBlock cancel{};
    cancel.procedure = tracer_cancelled;
    cancel.handle = program->header;
    cancel.user_data = record;
    if (CBL_CANCEL_PROC(0, &cancel, 0) == 0) {
      record->cancel_handle = cancel.handle;
      return 0;
    }
    tracer_unstore(record);
  }
  tracer_free(record);
  tracer_withdraw(ops, block->component, entry);
  return kTracerFailed;
}

// Function 1 accepted by the module: stop following the tracer of that entry and handle.
void tracer_forget(const CtfNotifyBlock* block) {
  TracerRecord* record = nullptr;
  {
    SectionHold hold(&g.tracer_section);
    for (uint32_t i = 0; i < g.tracer_count && !record; ++i) {
      TracerRecord* r = g.tracers[i];
      if (r && r->handle == block->component &&
          r->entry == reinterpret_cast<void*>(block->callback)) {
        RT_CHECK(r->index == i);
        record = r;
        g.tracers[i] = nullptr;
      }
    }
  }
  if (!record) return;
  CblCancelProcBlock cancel{};
  cancel.handle = record->cancel_handle;
  CBL_CANCEL_PROC(3, &cancel, 0);
  tracer_free(record);
}

}  // namespace

int32_t CBL_CTF_TRACER_NOTIFY(uint32_t function, CtfNotifyBlock* block) {
  const CtfOps* ops = op_ctf_ops();
  if (!ops) return 0;
  int32_t answer = ops->tracer_notify(function, block);
  if (answer != 0 || !block) return answer;
  if (function == 0) return tracer_follow(ops, block);
  if (function == 1) tracer_forget(block);
  return answer;
}

// --- Hooks -----------------------------------------------------------------------------------------

void op_ctf_init() {
  ow_cs_init(&g.section);
  ow_cs_init(&g.tracer_section);
  g.sections = true;
  const char* config = std::getenv(kConfigVariable);
  g.config = config && *config ? config : nullptr;
  if (g.config) op_ctf_bind();
  if (rt_trace_low_level()) rt_trace_event(kTraceEventBound, 1, 0, nullptr, nullptr, nullptr);
}

// The records go while the heap exists; their cancel procedures went with their programs.
// A tidy without the init before it (a second tidy, or one after a partial start-up) has nothing to
// do.
void op_ctf_tidy_tracers(ThreadContext*) {
  if (!g.sections) return;
  SectionHold hold(&g.tracer_section);
  for (uint32_t i = 0; i < g.tracer_count; ++i) {
    if (g.tracers[i]) tracer_free(g.tracers[i]);
  }
  mm_free(g.tracers, nullptr, 0);
  g.tracers = nullptr;
  g.tracer_count = 0;
}

void op_ctf_tidy(ThreadContext*) {
  if (!g.sections) return;
  {
    SectionHold hold(&g.section);
    if (g.module) {
      const CtfOps* ops = g.ops.load(std::memory_order_acquire);
      if (rt_trace_low_level()) {
        rt_trace_event(kTraceEventUnbound, 1, 0, nullptr, nullptr, nullptr);
      }
      if (g.active) ops->activate(1);
      rt_trace_ops_install(nullptr);
      g.audit.store(&op_audit_builtin_ops, std::memory_order_release);
      ow_dll_free(g.module);
      g.module = nullptr;
    }
    g.ops.store(nullptr, std::memory_order_release);
    g.active = 0;
  }
  g.sections = false;
  ow_cs_delete(&g.section);
  ow_cs_delete(&g.tracer_section);
}
