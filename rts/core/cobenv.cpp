// The environment table, its hooks and the registry environment import. See cobenv.h.
#include "rts/core/cobenv.h"
#include "rts/core/rtbytes.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobenviron.h"
#include "platform/registry.h"
#include "rts/core/mmkey.h"
#include "rts/core/owsync.h"
#include "rts/core/rtarray.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtplist.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cobenv");

extern char** environ;

namespace {

enum : uint32_t {
  kEnvNodeKeep = 1,      // recycled to the free list when replaced
  kEnvNodeCaptured = 2,  // held by a run-unit capture: neither freed nor recycled
};

struct EnvNode {
  EnvNode* next;  // free list
  uint32_t flags;
  char* value;      // just after the "=" of the text
  size_t capacity;  // bytes of text (NUL included) the node holds
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

EnvNode* node_of(char* text) { return reinterpret_cast<EnvNode*>(text) - 1; }

constexpr uint32_t kIndexInitial = 64;

// Process-wide state; every field but the registry key is guarded by monitor.
struct EnvTable {
  Monitor* monitor;
  GrowArray index;  // char* per entry, then a null
  uint32_t entries;
  EnvNode* free_list;
  PriorityList hooks;
  RegKey* cobol_version_key;  // kept open for the life of the process
  // Server run units: the count of those started and not yet ended; while it is above 0 every
  // table change of a thread with a current run-unit block is recorded in that block.
  uint32_t active_units;
};
EnvTable g_env;

// The calling thread's holds of the monitor, counted from before the take to after the release,
// so that a fault's report can tell without the monitor whether its thread may hold it. Static
// TLS: the fault handler reads it without allocating.
__attribute__((tls_model("initial-exec"))) thread_local int t_env_holds = 0;

// Takes the monitor for writing; false when there is none. The hold is counted before the
// monitor is read: a run unit's close either waits for this thread or stops it here, so the
// tidy never frees the monitor under a thread about to take it.
bool env_write() {
  ++t_env_holds;
  ow_lock_hold_begin();
  Monitor* m = g_env.monitor;
  if (m) op_monitor_write(m);
  ow_lock_holds_add(-1);
  if (!m) --t_env_holds;
  return m != nullptr;
}
void env_unwrite(Monitor* m) {
  op_monitor_unwrite(m);
  --t_env_holds;
}

// An entry called with no run unit (before cobinit, or after cobtidy) starts one first, as a
// program call does: the table and its monitor belong to the run unit.
void env_entry() {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
}

class EnvHold {
 public:
  EnvHold() : held_(env_write()) {}
  ~EnvHold() {
    if (held_) env_unwrite(g_env.monitor);
  }
  EnvHold(const EnvHold&) = delete;
  EnvHold& operator=(const EnvHold&) = delete;

 private:
  bool held_;
};

std::string upper(const char* s, size_t n) {
  std::string u(s, n);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The length of an entry's name, 0 when it has no "=" (a leading "=" belongs to the name).
size_t name_length(const char* entry) {
  if (!entry || !entry[0]) return 0;
  const char* eq = std::strchr(entry + 1, '=');
  return eq ? static_cast<size_t>(eq - entry) : 0;
}

// --- The process side -------------------------------------------------------------------------

// The process value of a name as written, else upper-cased; *found_name gets the name it is set
// under. Null when unset.
const char* proc_lookup(const std::string& name, std::string* found_name) {
  if (const char* v = std::getenv(name.c_str())) {
    if (found_name) *found_name = name;
    return v;
  }
  std::string u = upper(name.data(), name.size());
  if (u == name) return nullptr;
  const char* v = std::getenv(u.c_str());
  if (v && found_name) *found_name = u;
  return v;
}

// Sets a process variable under the name it already has, else as written; an empty value with
// remove deletes it (no error when it does not exist). 0 or -1.
int proc_set(const std::string& name, const char* value, bool remove_when_empty) {
  std::string target;
  if (!proc_lookup(name, &target)) target = name;
  if (remove_when_empty && !value[0]) return unsetenv(target.c_str()) == 0 ? 0 : -1;
  return setenv(target.c_str(), value, 1) == 0 ? 0 : -1;
}

int proc_put(const char* entry, size_t name_len) {
  return proc_set(std::string(entry, name_len), entry + name_len + 1, true);
}

// --- The table (environment monitor held) -----------------------------------------------------

char** index_items() { return static_cast<char**>(g_env.index.items); }

// The index position of an upper-cased name, or -1.
long table_find(const std::string& uname) {
  char** items = index_items();
  for (uint32_t i = 0; i < g_env.entries; i++) {
    const char* t = items[i];
    if (std::strncmp(t, uname.data(), uname.size()) == 0 && t[uname.size()] == '=') return i;
  }
  return -1;
}

// A node able to hold len bytes: the smallest fitting recycled node (it keeps kEnvNodeKeep, as
// readers may still hold its old value), else a new one. Null when no memory.
EnvNode* node_get(size_t len) {
  for (EnvNode** link = &g_env.free_list; *link; link = &(*link)->next) {
    if ((*link)->capacity >= len) {
      EnvNode* n = *link;
      *link = n->next;
      n->next = nullptr;
      return n;
    }
  }
  auto* n = static_cast<EnvNode*>(mm_alloc(sizeof(EnvNode) + len, nullptr, nullptr, 0,
                                           kTagEnvNode));
  if (!n) return nullptr;
  n->next = nullptr;
  n->flags = 0;
  n->capacity = len;
  return n;
}

void node_fill(EnvNode* n, const char* entry, size_t name_len) {
  char* t = n->text();
  std::memcpy(t, entry, std::strlen(entry) + 1);
  for (size_t i = 0; i < name_len; i++) {
    t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
  }
  n->value = t + name_len + 1;
}

void node_recycle(EnvNode* n) {
  if (n->flags & kEnvNodeCaptured) return;
  if (!(n->flags & kEnvNodeKeep)) {
    mm_free(n, nullptr, 0);
    return;
  }
  EnvNode** link = &g_env.free_list;
  while (*link && (*link)->capacity < n->capacity) link = &(*link)->next;
  n->next = *link;
  *link = n;
}

// Puts a filled node at position pos (replacing and recycling that entry), or appends it when pos
// is -1. False when the index cannot grow; the table is then unchanged.
bool table_store(EnvNode* n, long pos) {
  char** items = index_items();
  if (pos >= 0) {
    EnvNode* old = node_of(items[pos]);
    items[pos] = n->text();
    node_recycle(old);
    return true;
  }
  if (g_env.entries + 2 > g_env.index.count && !rt_array_ensure(&g_env.index, g_env.entries + 2)) {
    return false;
  }
  items = index_items();
  items[g_env.entries++] = n->text();
  items[g_env.entries] = nullptr;
  return true;
}

// Stores "NAME=value" unless the same value is there; returns the table's value. No memory is
// run-time error 105.
char* table_put_entry(const char* entry, size_t name_len, uint32_t node_flags) {
  long pos = table_find(upper(entry, name_len));
  if (pos >= 0) {
    EnvNode* old = node_of(index_items()[pos]);
    if (std::strcmp(old->value, entry + name_len + 1) == 0) {
      old->flags |= node_flags;
      return old->value;
    }
  }
  EnvNode* n = node_get(std::strlen(entry) + 1);
  if (!n) zKt_execerr(105);
  node_fill(n, entry, name_len);
  n->flags |= node_flags;
  if (!table_store(n, pos)) {
    node_recycle(n);
    zKt_execerr(105);
  }
  return n->value;
}

// --- Server run units -------------------------------------------------------------------------

constexpr uint16_t kTagCaptureArray = 104;
constexpr uint32_t kCaptureStep = 8;
constexpr uint32_t kTraceClassEnv = 0x2000;
constexpr uint32_t kTraceCapture = 0x8000003C;
constexpr uint32_t kTraceCaptureLevel = 2;

void trace_capture(uint32_t restored, const char* text) {
  if ((rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassEnv) &&
      rt_trace_level.load(std::memory_order_relaxed) <= kTraceCaptureLevel) {
    rt_trace_api(kTraceCapture, kTraceCaptureLevel, 2, uintptr_t{restored},
                 reinterpret_cast<uintptr_t>(text));
  }
}

// The array of the run-unit block current on the calling thread, or null when it has none.
GrowArray* capture_array() {
  ThreadContext* ctx = rt_thread_context_peek();
  if (!ctx) return nullptr;
  const auto* sv = static_cast<const SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  if (!sv || !sv->run_unit_block) return nullptr;
  return sv->run_unit_block->owned[kSvOwnedEnvironment];
}

// The captured entries of an array: EnvNode pointers, a null after the last.
EnvNode** captured(GrowArray* array) { return static_cast<EnvNode**>(array->items); }

// Records, before a change of the entry uname, what the run unit must get back at its end: the
// replaced node (kept from now on), or for a name the table did not hold a node "NAME=" whose
// restore deletes the variable. Only the first change of a name in a run unit is recorded. A
// record that cannot be made leaves that change in place after the run unit.
// The record of a name the table did not hold keeps the name as written, so that its restore
// deletes the process variable the change made.
void capture(const std::string& uname, const char* entry, size_t name_len, EnvNode* replaced) {
  if (g_env.active_units == 0) return;
  GrowArray* array = capture_array();
  if (!array) return;
  uint32_t n = 0;
  for (EnvNode** c = captured(array); n < array->count && c[n]; ++n) {
    if (strncasecmp(c[n]->text(), uname.data(), uname.size()) == 0 &&
        c[n]->text()[uname.size()] == '=') {
      return;
    }
  }
  if (n + 2 > array->count && !rt_array_ensure(array, array->count + kCaptureStep)) return;
  EnvNode* record = replaced;
  if (!record) {
    record = node_get(name_len + 2);
    if (!record) return;
    std::memcpy(record->text(), entry, name_len);
    std::memcpy(record->text() + name_len, "=", 2);
    record->value = record->text() + name_len + 1;
  }
  record->flags |= kEnvNodeCaptured;
  captured(array)[n] = record;
  captured(array)[n + 1] = nullptr;
  trace_capture(0, record->text());
}

// Puts every recorded entry of an ending run unit back, into the table and the process, and
// empties the array. A recorded name the table no longer holds is internal error 200.
void restore_captured(GrowArray* array) {
  for (uint32_t i = 0; i < array->count && captured(array)[i]; ++i) {
    EnvNode* record = captured(array)[i];
    captured(array)[i] = nullptr;
    size_t name_len = static_cast<size_t>(record->value - 1 - record->text());
    long pos = table_find(upper(record->text(), name_len));
    if (pos < 0) zKt_execerr(200);
    record->flags &= ~kEnvNodeCaptured;
    proc_put(record->text(), name_len);
    for (size_t k = 0; k < name_len; k++) {
      record->text()[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(record->text()[k])));
    }
    table_store(record, pos);
    trace_capture(1, record->text());
  }
}

// A kept run unit's changes stay: its records are released as replaced nodes are.
void drop_captured(GrowArray* array) {
  for (uint32_t i = 0; i < array->count && captured(array)[i]; ++i) {
    EnvNode* record = captured(array)[i];
    captured(array)[i] = nullptr;
    record->flags &= ~kEnvNodeCaptured;
    node_recycle(record);
  }
}

int env_unit_block_made(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || block->owned[kSvOwnedEnvironment]) return 0;
  auto* array = static_cast<GrowArray*>(
      mm_alloc(sizeof(GrowArray), nullptr, nullptr, 1, kTagCaptureArray));
  if (array) {
    array->count = kCaptureStep;
    array->element_size = sizeof(EnvNode*);
    if (!rt_array_create(array)) {
      mm_free(array, nullptr, 0);
      array = nullptr;
    }
  }
  if (!array) {
    if (ctx && xe_call_state_usable()) xe_call_state(ctx)->mode_bits |= kModeRunFailed;
    return 0;
  }
  captured(array)[0] = nullptr;
  block->owned[kSvOwnedEnvironment] = array;
  return 0;
}

int env_unit_start(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !block->owned[kSvOwnedEnvironment]) return 0;
  EnvHold hold;
  ++g_env.active_units;
  return 0;
}

int env_unit_end(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !block->owned[kSvOwnedEnvironment]) return 0;
  EnvHold hold;
  GrowArray* array = block->owned[kSvOwnedEnvironment];
  if (block->flags & kSvBlockKeepSubsystems) {
    drop_captured(array);
  } else {
    restore_captured(array);
  }
  // A block that ends twice, or was never started, is not counted again.
  block->owned[kSvOwnedEnvironment] = nullptr;
  rt_array_free(array);
  mm_free(array, nullptr, 0);
  if (g_env.active_units > 0) --g_env.active_units;
  return 0;
}

int env_event_proc(ThreadContext*, void*) {
  sv_event_register(env_unit_block_made, 1, 0, 6);
  sv_event_register(env_unit_start, 2, 50, 7);
  sv_event_register(env_unit_end, 3, 400, 8);
  return 0;
}

// --- Hooks ------------------------------------------------------------------------------------

struct HookWalk {
  EnvRequest* request;
  uint32_t wanted;
};

// Calls the hooks posted with the wanted flag; 0 stops the walk at the first look-up answer.
int hook_caller(RtPlistProc procedure, void* argument, uint32_t flags) {
  auto* walk = static_cast<HookWalk*>(argument);
  if (!(flags & walk->wanted)) return 1;
  EnvRequest* request = walk->request;
  int r = reinterpret_cast<EnvHookProc>(procedure)(request, flags);
  if (request->kind != kEnvRequestLookup) return 1;
  if (r != 0 && request->answer) return 0;
  request->answer = nullptr;  // set without answering: not an answer
  return 1;
}

void hooks_tell(EnvRequest* request, uint32_t wanted) {
  HookWalk walk{request, wanted};
  rt_plist_walk_all(&g_env.hooks, kWalkStopOnZero, hook_caller, &walk);
}

// --- Registry import --------------------------------------------------------------------------

// Copies the values of a key into the process environment, overwriting set variables only when
// asked. Strings are set as stored, expandable strings expanded first; other types are skipped.
void copy_key_values(RegKey* key, bool overwrite, std::string* expanded) {
  std::vector<char> name(256);
  std::vector<unsigned char> data(1024);
  for (uint32_t i = 0;; i++) {
    size_t name_size = name.size();
    size_t data_size = data.size();
    uint32_t type = kRegNone;
    int rc = reg_enum_value(key, i, name.data(), &name_size, &type, data.data(), &data_size);
    if (rc == kRegMoreData) {
      name.resize(name_size + 1 > name.size() ? name_size + 1 : name.size());
      data.resize(data_size + 1 > data.size() ? data_size + 1 : data.size());
      i--;
      continue;
    }
    if (rc != kRegOk) break;
    if (name_size == 0 || (type != kRegSz && type != kRegExpandSz)) continue;
    std::string var(name.data(), name_size);
    if (!overwrite && proc_lookup(var, nullptr)) continue;
    // The data need not end in a NUL; never read past what the layer stored.
    const char* text = reinterpret_cast<const char*>(data.data());
    std::string stored(text, strnlen(text, data_size));
    if (type == kRegExpandSz) {
      cob_env_expand(stored.c_str(), expanded);
      proc_set(var, expanded->c_str(), false);
    } else {
      proc_set(var, stored.c_str(), false);
    }
  }
}

void copy_subkey_values(RegKey* key, const char* path, bool overwrite, std::string* expanded) {
  RegKey* sub = nullptr;
  if (reg_open_subkey(key, path, &sub) != kRegOk) return;
  copy_key_values(sub, overwrite, expanded);
  reg_close_key(sub);
}

// A component: the "Environment" of its version subkey, then its own, overwriting.
void import_component(RegKey* component, RegKey* version_key, std::string* expanded) {
  if (version_key) copy_subkey_values(version_key, "Environment", true, expanded);
  copy_subkey_values(component, "Environment", true, expanded);
}

void import_other_components(RegKey* version, std::string* expanded) {
  std::vector<char> name(256);
  for (uint32_t i = 0;; i++) {
    size_t name_size = name.size();
    int rc = reg_enum_key(version, i, name.data(), &name_size);
    if (rc == kRegMoreData) {
      name.resize(name_size + 1);
      i--;
      continue;
    }
    if (rc != kRegOk) break;
    if (strcasecmp(name.data(), "COBOL") == 0 || strcasecmp(name.data(), "Environment") == 0) {
      continue;
    }
    RegKey* component = nullptr;
    if (reg_open_subkey(version, name.data(), &component) != kRegOk) continue;
    // The component's version: a string of at most 30 bytes (NUL included).
    char component_version[31];
    size_t size = sizeof(component_version) - 1;
    uint32_t type = kRegNone;
    RegKey* version_key = nullptr;
    if (reg_query_value(component, "Version", &type,
                        reinterpret_cast<unsigned char*>(component_version), &size) == kRegOk &&
        type == kRegSz) {
      component_version[size < sizeof(component_version) ? size : sizeof(component_version) - 1] =
          '\0';
      if (component_version[0]) reg_open_subkey(component, component_version, &version_key);
    }
    import_component(component, version_key, expanded);
    if (version_key) reg_close_key(version_key);
    reg_close_key(component);
  }
}

}  // namespace

// --- Expander ---------------------------------------------------------------------------------

void cob_env_expand(const char* text, std::string* out) {
  out->clear();
  const char* p = text;
  while (*p) {
    const char* open = std::strchr(p, '%');
    if (!open) {
      out->append(p);
      break;
    }
    out->append(p, open - p);
    const char* close = std::strchr(open + 1, '%');
    if (!close) {
      out->append(open);
      break;
    }
    const char* value =
        close > open + 1 ? proc_lookup(std::string(open + 1, close - open - 1), nullptr) : nullptr;
    if (value) {
      out->append(value);
    } else {
      out->append(open, close - open + 1);
    }
    p = close + 1;
  }
}

// --- Registry import --------------------------------------------------------------------------

void cob_env_registry_import() {
  const char* marker = std::getenv("COBREG_PARSED");
  bool imported = marker && std::strcmp(marker, "True") == 0;

  RegKey* maker = nullptr;
  if (reg_open_key(kRegLocalMachine, "Software\\Veltranique", &maker) != kRegOk &&
      reg_open_key(kRegCurrentUser, "Software\\Veltranique", &maker) != kRegOk) {
    return;
  }
  std::string expanded;
  expanded.reserve(1024);
  copy_subkey_values(maker, "Environment", false, &expanded);

  char version_name[16];
  std::snprintf(version_name, sizeof version_name, "%d.%d", rt_version_record.major,
                rt_version_record.minor);
  RegKey* product = nullptr;
  RegKey* version = nullptr;
  if (reg_open_subkey(maker, "Corvane", &product) == kRegOk &&
      reg_open_subkey(product, version_name, &version) == kRegOk) {
    RegKey* cobol = nullptr;
    if (reg_open_subkey(version, "COBOL", &cobol) == kRegOk) {
      if (!g_env.cobol_version_key) {
        reg_open_subkey(cobol, version_name, &g_env.cobol_version_key);
      }
      if (!imported) import_component(cobol, g_env.cobol_version_key, &expanded);
      reg_close_key(cobol);
    }
    if (!imported) {
      import_other_components(version, &expanded);
      // Child processes inherit the marker and skip the components.
      setenv("COBREG_PARSED", "True", 1);
    }
  }
  if (version) reg_close_key(version);
  if (product) reg_close_key(product);
  reg_close_key(maker);
}

// --- Entries ----------------------------------------------------------------------------------

const char* cob_env_get(const char* name, uint32_t flags) {
  if (!name || !name[0]) return nullptr;
  env_entry();
  EnvHold hold;
  EnvRequest request{};
  request.kind = kEnvRequestLookup;
  request.name = name;
  request.name_length = std::strlen(name);
  hooks_tell(&request, kEnvHookAsked);
  const char* answer = request.answer;
  if (!answer) {
    const char* v = proc_lookup(name, nullptr);
    if (v) {
      // Copy before anything else can change the process environment under the pointer.
      std::string entry = std::string(name) + "=" + v;
      answer = table_put_entry(entry.c_str(), request.name_length,
                               (flags & kEnvGetCopy) ? 0u : uint32_t{kEnvNodeKeep});
    }
  }
  if (!answer || !(flags & kEnvGetCopy)) return answer;
  size_t len = std::strlen(answer) + 1;
  auto* copy = static_cast<char*>(mm_alloc(len, nullptr, nullptr, 0, kTagEnvCopy));
  if (!copy) zKt_execerr(105);
  std::memcpy(copy, answer, len);
  return copy;
}

void cob_env_free(const char* copy) {
  if (copy) mm_free(const_cast<char*>(copy), nullptr, 0);
}

const char* cobgetenv(const char* name) {
  rt_trace_api_mark(kTraceApiEntry, 8);
  return cob_env_get(name, 0);
}

int cobputenv(const char* entry) {
  rt_trace_api_mark(kTraceApiEntry, 9);
  size_t name_len = name_length(entry);
  if (name_len == 0) return -1;
  env_entry();
  EnvHold hold;
  const std::string uname = upper(entry, name_len);
  long pos = table_find(uname);
  if (pos >= 0 && std::strcmp(node_of(index_items()[pos])->value, entry + name_len + 1) == 0) {
    return proc_put(entry, name_len);
  }
  // A server run unit gets back a process value the table did not hold yet: it is taken into the
  // table first, so that the change below replaces (and records) it.
  if (pos < 0 && g_env.active_units > 0 && capture_array()) {
    std::string written(entry, name_len);
    if (const char* v = proc_lookup(written, nullptr)) {
      std::string current = written + "=" + v;
      table_put_entry(current.c_str(), name_len, 0);
      pos = table_find(uname);
    }
  }
  EnvNode* n = node_get(std::strlen(entry) + 1);
  if (!n) return -1;
  node_fill(n, entry, name_len);
  // The process first: a failed update leaves the table unchanged.
  EnvNode* replaced = pos >= 0 ? node_of(index_items()[pos]) : nullptr;
  if (proc_put(entry, name_len) != 0) {
    node_recycle(n);
    return -1;
  }
  // A replaced node is recorded before the store, which would recycle it; a new name after it,
  // once the store cannot fail.
  if (replaced) capture(uname, entry, name_len, replaced);
  if (!table_store(n, pos)) {
    node_recycle(n);
    return -1;
  }
  if (!replaced) capture(uname, entry, name_len, nullptr);
  EnvRequest request{};
  request.kind = kEnvRequestSetting;
  request.entry = n->text();
  request.value = n->value;
  request.entry_name_length = name_len;
  hooks_tell(&request, kEnvHookTold);
  return 0;
}

int cobrescanenv() {
  env_entry();
  EnvHold hold;
  EnvRequest request{};
  request.kind = kEnvRequestRescan;
  hooks_tell(&request, kEnvHookTold);
  return 0;
}

PriorityNode* cob_env_hook_add(EnvHookProc procedure, uint8_t priority, uint32_t flags) {
  return rt_plist_add(&g_env.hooks, priority, reinterpret_cast<RtPlistProc>(procedure), flags,
                      kPlistMove);
}

void cob_env_hook_remove(PriorityNode* node) {
  if (node) rt_plist_unlink(&g_env.hooks, node, kPlistLock | kPlistFree);
}

void cob_env_hook_remove_proc(EnvHookProc procedure) {
  rt_plist_remove(&g_env.hooks, reinterpret_cast<RtPlistProc>(procedure), 0,
                  kPlistLock | kPlistFree);
}

char** cob_env_entries() { return index_items(); }

void cob_env_hold() { env_write(); }
void cob_env_release() {
  if (g_env.monitor) env_unwrite(g_env.monitor);
}
bool cob_env_held_here() { return t_env_holds > 0; }

// --- Start-up and tidy ------------------------------------------------------------------------

void cob_env_snapshot() {
  EnvHold hold;
  if (g_env.entries > 0) return;
  cob_env_registry_import();
  for (char** e = environ; e && *e; e++) {
    size_t name_len = name_length(*e);
    if (name_len == 0) continue;
    EnvNode* n = node_get(std::strlen(*e) + 1);
    if (!n) zKt_execerr(105);
    node_fill(n, *e, name_len);
    if (!table_store(n, table_find(upper(*e, name_len)))) {
      node_recycle(n);
      zKt_execerr(105);
    }
  }
}

void cob_env_init() {
  if (g_env.monitor) return;
  rt_monitor_create(&g_env.monitor, kMonReaderPref);
  g_env.index.procs = nullptr;
  g_env.index.count = kIndexInitial;
  g_env.index.element_size = sizeof(char*);
  RT_CHECK(rt_array_create(&g_env.index));
  index_items()[0] = nullptr;
  g_env.entries = 0;
}

void cob_env_event_hook() { sv_event_register(env_event_proc, 0, 0, 9); }

void cob_env_tidy(ThreadContext*) {
  if (g_env.index.items) {
    for (uint32_t i = 0; i < g_env.entries; i++) mm_free(node_of(index_items()[i]), nullptr, 0);
    rt_array_free(&g_env.index);
  }
  g_env.entries = 0;
  g_env.active_units = 0;
  while (EnvNode* n = g_env.free_list) {
    g_env.free_list = n->next;
    mm_free(n, nullptr, 0);
  }
  while (g_env.hooks.first) rt_plist_unlink(&g_env.hooks, g_env.hooks.first, kPlistLock | kPlistFree);
  rt_monitor_destroy(&g_env.hooks.monitor, kMonNoError);
  rt_monitor_destroy(&g_env.monitor, kMonNoError);
  if (g_env.cobol_version_key) {
    reg_close_key(g_env.cobol_version_key);
    g_env.cobol_version_key = nullptr;
  }
}

// ---- Field workers ----------------------------------------------------------------------------

namespace {

constexpr uint16_t kTagFieldEntry = 102;
constexpr uint16_t kTagFieldNode = 103;

// The texts put into the process through the field setter, one per name, newest first; guarded
// by its own monitor, made on first use.
struct FieldText {
  FieldText* next;
  char* entry;
};
constinit FieldText* g_field_texts = nullptr;
constinit Monitor* g_field_monitor = nullptr;

// The name of a field text: the characters before its first blank. Not valid when it starts with
// a blank, has no blank within 256 characters, or is the calling program's fill character over
// all of its first 255 bytes (a field never given a name still holds its fill).
bool field_name(const char* text, std::string* name, uint8_t fill) {
  if (!text || text[0] == ' ') return false;
  // A text ends at its blank; a NUL before it also ends it, so nothing past the text is read.
  size_t n = 0;
  while (n < 256 && text[n] != ' ' && text[n] != '\0') ++n;
  if (n == 0 || n == 256 || text[n] != ' ') return false;
  const auto is_fill = [fill](char c) { return static_cast<uint8_t>(c) == fill; };
  if (n == 255 && std::all_of(text, text + n, is_fill)) return false;
  name->assign(text, n);
  return true;
}

}  // namespace

void cob_env_value_to_field(const char* text, char* field, unsigned char* length, int* status,
                            uint8_t fill) {
  std::string name;
  if (!field_name(text, &name, fill)) {
    *status = 128;
    return;
  }
  const char* value = cob_env_get(name.c_str(), kEnvGetCopy);
  if (!value || !*value) {
    cob_env_free(value);
    *status = 128;
    return;
  }
  size_t room = rt_get_be32(length);
  size_t n = std::min(std::strlen(value), room);
  std::memcpy(field, value, n);
  std::memset(field + n, ' ', room - n);
  rt_put_be32(length, static_cast<uint32_t>(n));
  cob_env_free(value);
  *status = 0;
}

void cob_env_set_from_field(const char* text, const char* value, const unsigned char* length,
                            int* status, uint8_t fill) {
  std::string name;
  if (!field_name(text, &name, fill)) {
    *status = 128;
    return;
  }
  size_t n = rt_get_be32(length);
  while (n > 0 && value[n - 1] == ' ') --n;
  size_t size = name.size() + 1 + n + 1;
  auto* entry = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagFieldEntry));
  auto* node = static_cast<FieldText*>(mm_alloc(sizeof(FieldText), nullptr, nullptr, 1, kTagFieldNode));
  if (!entry || !node) {
    mm_free(entry, nullptr, 0);
    mm_free(node, nullptr, 0);
    *status = 128;
    return;
  }
  std::memcpy(entry, name.data(), name.size());
  entry[name.size()] = '=';
  std::memcpy(entry + name.size() + 1, value, n);
  entry[size - 1] = '\0';
  node->entry = entry;

  rt_monitor_create(&g_field_monitor, kMonNoError);
  op_monitor_write(g_field_monitor);
  if (cobputenv(entry) != 0) {
    op_monitor_unwrite(g_field_monitor);
    mm_free(entry, nullptr, 0);
    mm_free(node, nullptr, 0);
    *status = 128;
    return;
  }
  // The earlier text for the same name goes; the new one is kept.
  size_t key = name.size() + 1;
  for (FieldText** link = &g_field_texts; *link; link = &(*link)->next) {
    if (std::strncmp((*link)->entry, entry, key) == 0) {
      FieldText* old = *link;
      *link = old->next;
      mm_free(old->entry, nullptr, 0);
      mm_free(old, nullptr, 0);
      break;
    }
  }
  node->next = g_field_texts;
  g_field_texts = node;
  op_monitor_unwrite(g_field_monitor);
  *status = 0;
}
