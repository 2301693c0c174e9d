// Native modules. See lddynlnk.h.
//
// Owns the module list (LoadedModule nodes, heap), the native entries made from modules' exports
// (on their module's owner list, chained from the module), the program links and the run time's
// own pinned node. Invariants: a module is on the list once; its native entries are in the entry
// table while it is; a module's initialiser and terminator lists run at most once (flags in its
// information record).
//
// Locks: the entry-table lock (zKt_ld_tab_atomic_start), then the module-list monitor, for every
// change of the list and every look-up in a module; ld_dll_is_registered reads under the monitor
// alone. Initialiser and terminator lists run with both held.
#include "rts/loader/lddynlnk.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cobcall.h"
#include "cobgen.h"
#include "platform/modaddr.h"
#include "rts/core/owattach.h"
#include "rts/core/owsync.h"
#include "rts/core/rtexit.h"
#include "rts/core/rtplist.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xeprog.h"

RT_MODULE_VERSION("lddynlnk");

// A native entry: the entry record, its module and its program.
struct NativeEntry {
  EntryRecord rec;
  LoadedModule* module;
  ProgramHeader* program;   // bound program, or null
  NativeEntry* next;        // in its module
  char name[1];
};

// A program bound to a module.
struct ProgramLink {
  ProgramLink* next;
  ProgramHeader* header;
  LoadedModule* module;
};

const char* ld_spool_module = "cobspool.so";

namespace {

enum : uint16_t {
  kTagModule = 424,
  kTagNativeEntry = 425,
  kTagProgramLink = 426,
};

constexpr uint32_t kProgramEntryFlags = 0x40010023;
constexpr uint32_t kExportEntryFlags = 0x40020003;
constexpr const char* kModuleExtension = "so";

// Cancel modes of the entry operation.
constexpr int kCancelLogical = 0x6;
constexpr uint32_t kCancelRecordBits = ~uint32_t{0x1B};  // 0x4, and 0x20 up

struct ModuleState {
  Monitor* monitor;          // the module list
  LoadedModule* first;
  LoadedModule* self;        // the run time's own pinned node
  bool detached;             // process detach ran
};
constinit ModuleState g{};

// --- Locks -----------------------------------------------------------------------------------

class ListLock {
 public:
  ListLock() {
    zKt_ld_tab_atomic_start();
    if (g.monitor) op_monitor_write(g.monitor);
  }
  ~ListLock() {
    if (g.monitor) op_monitor_unwrite(g.monitor);
    zKt_ld_tab_atomic_end();
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

[[noreturn]] void internal_error(unsigned line) {
  rt_internal_error(200, 0, rt_module_version, __FILE__, line);
}

// --- The operating system's modules ---------------------------------------------------------

link_map* map_of(void* handle) {
  link_map* map = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// The module's file name as the system loaded it.
std::string module_file(void* handle) {
  link_map* map = map_of(handle);
  return map && map->l_name ? map->l_name : "";
}

bool file_exists(const char* path) { return access(path, F_OK) == 0; }

void run_list(cob_module_proc_t* list) {
  if (!list) return;
  for (cob_module_proc_t* p = list; *p; ++p) (*p)();
}

void run_terminators(DllInfo* info) {
  if (info && !(info->flags & DLLINFO_TERM_DONE)) {
    info->flags |= DLLINFO_TERM_DONE;
    run_list(info->term_list);
  }
}

DllInfo* info_of(void* handle) {
  auto* info = static_cast<DllInfo*>(ow_dll_symbol(handle, "_zKdllinfo"));
  if (info && ld_dllinfo_check(info) != 0) return nullptr;
  return info;
}

// --- The module list -------------------------------------------------------------------------

void link_front(LoadedModule* m) {
  m->prev = nullptr;
  m->next = g.first;
  if (g.first) g.first->prev = m;
  g.first = m;
}

void unlink(LoadedModule* m) {
  if (m->prev) {
    m->prev->next = m->next;
  } else if (g.first == m) {
    g.first = m->next;
  }
  if (m->next) m->next->prev = m->prev;
  m->next = m->prev = nullptr;
}

LoadedModule* find_module(void* handle, const DllInfo* info) {
  for (LoadedModule* m = g.first; m; m = m->next) {
    if ((handle && m->handle == handle) || (info && m->info == info)) return m;
  }
  return nullptr;
}

EntryRecord* native_program_entry(ThreadContext* ctx, LoadedModule* module, ProgramHeader* header);
int module_unload_op(ThreadContext* ctx, LoadedModule* module);

const LoadedModuleOps kModuleOps = [] {
  LoadedModuleOps ops{};
  ops.unload = module_unload_op;
  ops.program_entry = native_program_entry;
  return ops;
}();

// --- Native entries --------------------------------------------------------------------------

EntryRecord* native_resolve(ThreadContext*, EntryRecord* entry, FileNameRecord*, LoadStatus*);
int native_cancel(ThreadContext* ctx, void* entry, int mode);
int native_attach_names(ThreadContext* ctx, EntryRecord* entry, const char* names);
ProgramRecord* native_program_record(ThreadContext*, EntryRecord* entry);
char* native_file_name(EntryRecord* entry, char* buffer);
void native_program_found(ThreadContext* ctx, ProgramHeader* header, EntryRecord* entry);

const EntryOps kNativeOps = [] {
  EntryOps ops{};
  ops.resolve = native_resolve;
  ops.cancel = native_cancel;
  ops.attach_names = native_attach_names;
  ops.program_record = native_program_record;
  ops.file_name = native_file_name;
  ops.program_found = native_program_found;
  return ops;
}();

NativeEntry* as_native(EntryRecord* e) { return reinterpret_cast<NativeEntry*>(e); }

// A native entry of the module for name at address (on the module's owner list).
NativeEntry* make_native(LoadedModule* m, const char* name, void* address, uint32_t flags) {
  size_t n = std::strlen(name);
  auto* e = static_cast<NativeEntry*>(
      mm_alloc(sizeof(NativeEntry) + n, &m->owned, nullptr, 1, kTagNativeEntry));
  if (!e) return nullptr;
  std::memcpy(e->name, name, n + 1);
  e->rec.name = e->name;
  e->rec.name_length = static_cast<uint32_t>(n);
  e->rec.qualifier = "";
  e->rec.address = address;
  e->rec.ops = &kNativeOps;
  e->rec.flags = flags;
  e->module = m;
  e->next = m->entries;
  m->entries = e;
  return e;
}

// The table form of a name: folded, upper-cased unless names are case-sensitive.
std::string table_name(const char* name) {
  char out[kEntryNameMax + 1];
  bool folded = false;
  if (ld_name_table_form(name, out, &folded) < 0) {
    std::string s(name, kEntryShortName);
    return s;
  }
  return out;
}

// Inserts a new native entry; a clash with an entry of the same address answers that entry.
EntryRecord* enter(ThreadContext* ctx, NativeEntry* e, LoadStatus* status) {
  LoadStatus local{};
  if (ld_table_insert(ctx, &e->rec, -1, &local)) return &e->rec;
  EntryRecord* existing = ld_table_find_only(ctx, e->rec.name, 0);
  if (existing && existing->address == e->rec.address) return existing;
  if (status) {
    status->status = local.status;
    status->rts_error = local.rts_error;
    std::memcpy(status->second_name, local.second_name, sizeof local.second_name);
  }
  return nullptr;
}

// A name as written, then in upper case, then in lower case, each form once.
std::vector<std::string> case_forms(const std::string& name) {
  std::vector<std::string> forms{name};
  for (int (*to)(int) : {::toupper, ::tolower}) {
    std::string form = name;
    for (char& c : form) c = static_cast<char>(to(static_cast<unsigned char>(c)));
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  }
  return forms;
}

// A name in a module: as written (folded), upper case, lower case; then, for a name of more than
// 30 characters, its first 30 the same way. The status's exclusion address counts as absent.
void* lookup(LoadedModule* m, const char* name, const LoadStatus* status) {
  const void* exclude =
      status && (status->request & kLoadRequestExclude) ? status->exclusion : nullptr;
  size_t full = std::strlen(name);
  for (size_t length : {full, size_t{kEntryShortName}}) {
    if (length > full || (length == kEntryShortName && full <= kEntryShortName)) continue;
    std::string written(name, length);
    ld_name_fold(written.data(), static_cast<int32_t>(length));
    for (const std::string& form : case_forms(written)) {
      void* address = ow_dll_symbol(m->handle, form.c_str());
      if (address && address != exclude) return address;
    }
  }
  return nullptr;
}

// An entry of the module for name, made and entered when the module exports it.
EntryRecord* entry_in(ThreadContext* ctx, LoadedModule* m, const char* name, uint32_t flags,
                      LoadStatus* status) {
  void* address = lookup(m, name, status);
  if (!address) return nullptr;
  std::string form = table_name(name);
  for (NativeEntry* e = m->entries; e; e = e->next) {
    if (e->rec.address != address) continue;
    if (e->rec.flags & kEntryInTable) return &e->rec;
    // Taken out of the table by a cancel while the module stayed: it goes back in.
    if (form == e->name) return enter(ctx, e, status);
  }
  NativeEntry* e = make_native(m, form.c_str(), address, flags);
  if (!e) {
    if (status) {
      status->status = kLoadError;
      status->rts_error = 105;
    }
    return nullptr;
  }
  return enter(ctx, e, status);
}

// Registers a module's descriptors once, runs its initialisers once and stores the node in its
// cell.
void initialise(ThreadContext* ctx, LoadedModule* m) {
  DllInfo* info = m->info;
  if (info) {
    if (info->entry_list && !(info->flags & DLLINFO_ENTRIES_DONE)) {
      info->flags |= DLLINFO_ENTRIES_DONE;
      for (DllEntryDescriptor** d = info->entry_list; *d; ++d) {
        uint32_t flags = ((*d)->flags & 0x44) == 0x44 ? kEntryPlaceholder | kEntryMustResolve | kEntryProgram
                                                     : kProgramEntryFlags;
        if (NativeEntry* e = make_native(m, table_name((*d)->name).c_str(), (*d)->address, flags)) {
          enter(ctx, e, nullptr);
        }
      }
    }
    if (!(info->flags & DLLINFO_INIT_DONE)) {
      info->flags |= DLLINFO_INIT_DONE;
      run_list(info->init_list);
    }
    if (!info->module_cell) internal_error(4101);
    *info->module_cell = m;
  }
  m->flags &= ~kModulePending;
}

// The module node of a handle: found or made, then initialised.
LoadedModule* register_module(ThreadContext* ctx, void* handle, DllInfo* info, uint32_t flags) {
  LoadedModule* m = find_module(handle, info);
  if (!m) {
    m = static_cast<LoadedModule*>(mm_alloc(sizeof(LoadedModule), nullptr, nullptr, 1, kTagModule));
    if (!m) zKt_execerr(105);
    m->ops = &kModuleOps;
    m->handle = handle;
    m->info = info;
    m->flags = flags | kModulePending;
    if (!info || (info->flags & DLLINFO_PLAIN_MODULE)) m->flags |= kModulePlain;
    link_front(m);
  } else if (m->flags & kModulePending) {
    internal_error(1156);
  } else if (m->flags & kModulePlaceholder) {
    m->handle = handle;
    m->flags &= ~kModulePlaceholder;
  }
  m->flags |= flags;
  initialise(ctx, m);
  return m;
}

// Takes every native entry of the module out of the table (their blocks go with the module).
void remove_entries(ThreadContext* ctx, LoadedModule* m) {
  for (NativeEntry* e = m->entries; e; e = e->next) ld_table_remove(ctx, &e->rec, -1);
}

// Cancels and releases a program, so that no record is left pointing into its module's memory. A
// program that stays active (data of other contexts) keeps its record.
void release_program(ThreadContext* ctx, ProgramHeader* h) {
  if (!h || !hdr_record(h)) return;
  if (!(hdr_state(h) & kHdrCancelled)) rt_savarea_cancel(ctx, h, 0);
  if (!(hdr_state(h) & kHdrCancelled)) return;
  ProgramRecord* r = h->record;
  op_monitor_write(rt_savarea_monitor);
  if (h->monitor) op_monitor_write(h->monitor);
  rt_savarea_free(ctx, h);
  op_monitor_unwrite(rt_savarea_monitor);
  rt_savarea_record_free(r);
}

// Every program of a module that goes.
void release_programs(ThreadContext* ctx, LoadedModule* m) {
  for (ProgramLink* l = m->programs; l; l = l->next) release_program(ctx, l->header);
  for (NativeEntry* e = m->entries; e; e = e->next) release_program(ctx, e->program);
}

// Whether a program of the module still has its record in use (not cancelled).
bool module_in_use(LoadedModule* m) {
  auto used = [](ProgramHeader* h) { return h && hdr_record(h) && !(hdr_state(h) & kHdrCancelled); };
  for (ProgramLink* l = m->programs; l; l = l->next) {
    if (used(l->header)) return true;
  }
  for (NativeEntry* e = m->entries; e; e = e->next) {
    if (used(e->program)) return true;
  }
  return false;
}

// Unloads a module: mode 1 frees the library, mode 2 forces (its entries go first).
int unload(ThreadContext* ctx, LoadedModule* m, int mode) {
  if (!(mode & 2) && (m->entries || m->programs || (m->flags & kModulePinned))) return 0;
  if (m != g.self) release_programs(ctx, m);
  remove_entries(ctx, m);
  m->entries = nullptr;
  m->programs = nullptr;
  mm_free_list(&m->owned, 1);
  unlink(m);
  if (m->info && m->info->module_cell && *m->info->module_cell == m) *m->info->module_cell = nullptr;
  run_terminators(m->info);
  // The run unit's end leaves the library mapped: the process ends next, and a thread the end
  // interrupted (a signal that ends the run) may still be inside it.
  if ((mode & 1) && !(m->flags & (kModulePlaceholder | kModuleNoUnloadNote)) && !g.detached &&
      !(m->flags & kModulePinned) && !rt_exit_underway()) {
    dlclose(m->handle);
  }
  if (g.self == m) g.self = nullptr;
  mm_free(m, nullptr, 1);
  return 1;
}

int module_unload_op(ThreadContext* ctx, LoadedModule* module) {
  ListLock lock;
  return unload(ctx, module, 1);
}

// --- Native entry operations -------------------------------------------------------------

EntryRecord* native_resolve(ThreadContext* ctx, EntryRecord* entry, FileNameRecord*,
                            LoadStatus* status) {
  NativeEntry* e = as_native(entry);
  ListLock lock;
  return entry_in(ctx, e->module, e->name, kProgramEntryFlags, status);
}

// Cancel of a native program entry. A program running on any thread cannot be cancelled (RTS error
// 177). A logical cancel (mode 0x2 or 0x4) resets the bound program's record, so that its next
// entry initialises its data again, and keeps the module; mode 0x4 and the bits from 0x20 up go
// on to the record's cancel. A physical cancel (any other mode) releases the program's record and
// takes the entry out of the table; the module is unloaded once no other program of it is in use.
// The run time's own entries are never unloaded.
// With kCancelKeepArrays only the record's cancel runs, for the current data context.
int native_cancel(ThreadContext* ctx, void* entry, int mode) {
  auto* e = static_cast<NativeEntry*>(entry);
  ProgramHeader* h = e->program;
  ProgramRecord* r = h ? hdr_record(h) : nullptr;
  // A data context's destroy (kCancelKeepArrays) cancels the program's data of that context only:
  // the program may run in another context, and it, its entry and its module stay.
  const bool context_only = mode & kCancelKeepArrays;
  if (r && !context_only && rec_active_frames(r) > 0) {
    rt_error_in_name(177, h->names);
  }
  if ((mode & kCancelLogical) || context_only) {
    if (r && !(hdr_state(h) & kHdrCancelled)) {
      rt_savarea_cancel(ctx, h, static_cast<uint32_t>(mode) & kCancelRecordBits);
    }
    return 0;
  }
  ListLock lock;
  LoadedModule* m = e->module;
  if (m->flags & kModulePinned) {
    if (r && !(hdr_state(h) & kHdrCancelled)) rt_savarea_cancel(ctx, h, 0);
    return 0;
  }
  release_program(ctx, h);
  if (!module_in_use(m)) {
    unload(ctx, m, 3);
  } else {
    ld_table_remove(ctx, &e->rec, -1);
  }
  return 0;
}

ProgramRecord* native_program_record(ThreadContext*, EntryRecord* entry) {
  ProgramHeader* h = as_native(entry)->program;
  return h ? h->record : nullptr;
}

char* native_file_name(EntryRecord* entry, char* buffer) {
  std::string file = module_file(as_native(entry)->module->handle);
  if (!buffer) {
    buffer = static_cast<char*>(mm_alloc(kLoadNameSize, nullptr, nullptr, 0, kTagNativeEntry));
    if (!buffer) return nullptr;
  }
  gp_name_copy_trunc(buffer, file.c_str(), kLoadNameSize, 1);
  return buffer;
}

bool linked(const LoadedModule* m, const ProgramHeader* header) {
  for (ProgramLink* l = m->programs; l; l = l->next) {
    if (l->header == header) return true;
  }
  return false;
}

// A compiled program's entry in its module: each of its names in turn; the first found is bound
// to the program. With none, an anchor entry stands for the program.
EntryRecord* native_program_entry(ThreadContext* ctx, LoadedModule* m, ProgramHeader* header) {
  ListLock lock;
  EntryRecord* answer = nullptr;
  for (const char* name = header->names; *name; name += std::strlen(name) + 1) {
    LoadStatus status{};
    EntryRecord* e = entry_in(ctx, m, name, kProgramEntryFlags, &status);
    if (!e) {
      // A name the module does not export is no entry of it; one it exports that cannot be
      // entered (taken by another module's entry, no memory) is an error naming the symbol.
      if (status.status != 0 || status.rts_error != 0) {
        zKt_rt_error_exec_extra(status.rts_error ? status.rts_error : 200, nullptr,
                                "(binding symbol '%s')", name);
      }
      continue;
    }
    if (e->ops == &kNativeOps) {
      NativeEntry* n = as_native(e);
      if (n->program && n->program != header) internal_error(1036);
      n->program = header;
      // Callers read the flags without the list lock (ld_call_target): the bit goes in atomically.
      __atomic_fetch_or(&e->flags, kEntryHasProgram, __ATOMIC_RELAXED);
    }
    if (!answer) answer = e;
  }
  if (!answer) {
    NativeEntry* anchor = make_native(m, header->names, nullptr, kProgramEntryFlags & ~kEntryProgram);
    if (!anchor) zKt_execerr(105);
    anchor->program = header;
    answer = &anchor->rec;
  } else if (!linked(m, header)) {
    auto* link = static_cast<ProgramLink*>(
        mm_alloc(sizeof(ProgramLink), &m->owned, nullptr, 1, kTagProgramLink));
    if (!link) zKt_execerr(105);
    link->header = header;
    link->module = m;
    link->next = m->programs;
    m->programs = link;
  }
  return answer;
}

// Binds the entries of the names of a list to the entry's program, in the module that exports the
// entry. A name the module exports that cannot be entered is an error naming the symbol; an entry
// already bound to another program, or no module exporting the entry, is inconsistent. Answers 0.
int native_attach_names(ThreadContext* ctx, EntryRecord* entry, const char* names) {
  ProgramHeader* header = as_native(entry)->program;
  ListLock lock;
  LoadedModule* m = nullptr;
  for (LoadedModule* c = g.first; c && !m; c = c->next) {
    if (!(c->flags & kModulePlaceholder) && lookup(c, entry->name, nullptr) == entry->address) m = c;
  }
  if (!m) internal_error(728);
  for (const char* name = names; name && *name; name += std::strlen(name) + 1) {
    LoadStatus status{};
    EntryRecord* e = entry_in(ctx, m, name, kProgramEntryFlags, &status);
    if (!e) {
      if (status.status != 0 || status.rts_error != 0) {
        zKt_rt_error_exec_extra(status.rts_error ? status.rts_error : 200, nullptr,
                                "(attaching symbol '%s')", name);
      }
      continue;
    }
    if (e->ops != &kNativeOps || !header) continue;
    NativeEntry* n = as_native(e);
    if (n->program && n->program != header) internal_error(713);
    n->program = header;
    __atomic_fetch_or(&e->flags, kEntryHasProgram, __ATOMIC_RELAXED);
  }
  return 0;
}

// A program found through the entry table (a header that does not name its module): bound to its
// module like one that does, so that unloading the module releases its record.
void native_program_found(ThreadContext* ctx, ProgramHeader* header, EntryRecord* entry) {
  native_program_entry(ctx, as_native(entry)->module, header);
}

// --- Loading a module for a name -----------------------------------------------------------

// Loads the module at path for the program base name: registers it and answers the name's entry,
// the module's default entry, or _zKdonothing's entry when it has neither.
EntryRecord* load_for(ThreadContext* ctx, const char* path, const char* base, LoadStatus* status) {
  // Procedures that a subsystem came to own while the module loaded may lie in it: once it is
  // known as a plain library they are shared code, no longer the subsystem's. The procedure lists
  // are re-checked after the module list is released, since they are locked before it elsewhere.
  struct Recheck {
    ThreadContext* ctx;
    bool plain = false;   // the module loaded is a plain library
    bool gained = false;  // a procedure list gained a subsystem-owned node meanwhile
    ~Recheck() {
      if (!plain || !gained) return;
      OwNoUnwind no_unwind;  // the lists' locks are kill points; a destructor cannot unwind
      if (auto hook = rt_plist_recheck_hook.load(std::memory_order_acquire)) hook(ctx);
    }
  } recheck{ctx};
  ListLock lock;
  ThreadCallState* cs = xe_call_state(ctx);
  uint32_t saved_owned = cs->mode_bits & kModeListOwned;
  cs->mode_bits &= ~kModeListOwned;
  struct Restore {
    ThreadCallState* cs;
    uint32_t bit;
    bool* gained;
    ~Restore() {
      *gained = (cs->mode_bits & kModeListOwned) != 0;
      cs->mode_bits |= bit;
    }
  } restore{cs, saved_owned, &recheck.gained};

  void* handle = nullptr;
  DllInfo* info = nullptr;
  uint32_t flags = 0;
  if (!ld_dll_open(path, &handle, &info, status, &flags)) return nullptr;
  bool known = find_module(handle, info) != nullptr;
  LoadedModule* m = register_module(ctx, handle, info, 0);
  recheck.plain = (m->flags & kModulePlain) != 0;
  EntryRecord* entry = entry_in(ctx, m, base, kProgramEntryFlags, status);
  if (!entry && status->status == 0) {
    void* address = reinterpret_cast<void*>(_zKdonothing);
    if (info && info->defaults && info->defaults->default_entry && *info->defaults->default_entry) {
      address = ow_dll_symbol(handle, info->defaults->default_entry);
      if (!address) {
        status->status = kLoadError;
        status->rts_error = 198;
        gp_name_copy_trunc(status->second_name, info->defaults->default_entry, kLoadNameSize, 1);
      }
    }
    if (address) {
      NativeEntry* e = make_native(m, table_name(base).c_str(), address, kProgramEntryFlags);
      entry = e ? enter(ctx, e, status) : nullptr;
    }
  }
  if (!entry) {
    if (status->status == 0) {
      status->status = kLoadError;
      if (!status->rts_error) status->rts_error = 198;
    }
    if (!known) unload(ctx, m, 3);
    return nullptr;
  }
  gp_name_copy_trunc(status->name, module_file(handle).c_str(), kLoadNameSize, 1);
  status->status = 0;
  status->rts_error = 0;
  return entry;
}

// The module-file finder: a name with no extension (or "so") loaded as NAME.so by the system's
// own search, the name as written, then in upper and lower case.
EntryRecord* ld_dll_file_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                              LoadStatus* status) {
  if (*flags & kFindNoSelfResolve) return nullptr;
  if (!rt_fname_split(name)) {
    status->status = kLoadError;
    status->rts_error = name->last_error;
    return nullptr;
  }
  if (name->directory_length == 0 && name->base[0] == '$') return nullptr;
  if (name->extension_length > 0 && strcasecmp(name->extension, kModuleExtension) != 0 &&
      !(status->request & kLoadRequestAnyExtension)) {
    return nullptr;
  }
  std::string base = name->base;
  for (const std::string& form : case_forms(base)) {
    std::string file;
    if (name->directory_length > 0) file = std::string(name->directory) + "/";
    file += form + "." + (name->extension_length > 0 ? name->extension : kModuleExtension);
    EntryRecord* e = load_for(ctx, file.c_str(), base.c_str(), status);
    if (e || status->status != 0) return e;
  }
  return nullptr;
}

// The loaded-module finder: a name without directory or extension among the exports of the
// modules already loaded; a hit moves its module to the front of the list.
EntryRecord* ld_dll_loaded_find(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                                LoadStatus* status) {
  if (!rt_fname_split(name) || name->extension_length > 0) return nullptr;
  uint32_t entry_flags = (*flags & kEntryExport) ? kExportEntryFlags : kProgramEntryFlags;
  ListLock lock;
  for (LoadedModule* m = g.first; m; m = m->next) {
    if (m->flags & kModulePlaceholder) continue;
    EntryRecord* e = entry_in(ctx, m, name->base, entry_flags, status);
    if (!e) continue;
    if (m != g.first) {
      unlink(m);
      link_front(m);
    }
    status->status = 0;
    status->rts_error = 0;
    return e;
  }
  return nullptr;
}

// The native-module format: the disk search hands over a candidate file by its stat record.
int ld_dll_format_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo* stat) {
  if (stat && (stat->kind & 0x80000000u)) return 0;
  LoadStatus* status = probe->status;
  std::string path = status->name;
  size_t slash = path.find_last_of('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (size_t dot = base.find_last_of('.'); dot != std::string::npos) base.resize(dot);
  EntryRecord* e = load_for(ctx, path.c_str(), base.c_str(), status);
  probe->found = e;
  return e ? 1 : 0;
}

// --- The "kobj" placeholder -------------------------------------------------------------------

EntryRecord* kobj_resolve(ThreadContext* ctx, EntryRecord*, FileNameRecord*, LoadStatus* status) {
  LoadStatus own{};
  own.request = kLoadRequestFindOnly;
  if (!ld_search(ctx, "kobjm", kEntryProgram, &own)) return nullptr;
  ListLock lock;
  for (LoadedModule* m = g.first; m; m = m->next) {
    if (EntryRecord* e = entry_in(ctx, m, "kobj", kProgramEntryFlags, status)) return e;
  }
  return nullptr;
}

const EntryOps kKobjOps = [] {
  EntryOps ops{};
  ops.resolve = kobj_resolve;
  return ops;
}();

constinit char g_kobj_name[8] = "KOBJ";
constinit EntryRecord g_kobj{g_kobj_name, "", nullptr, nullptr, &kKobjOps,
                             kEntryPlaceholder | kEntryMustResolve | kEntryProgram, 4, nullptr, 0};

// --- Server-support run-unit blocks ---------------------------------------------------------

struct RunUnitBlock {
  uint32_t flags;
  uintptr_t id;
};

int run_unit_end(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<RunUnitBlock*>(argument);
  if (!block || (block->flags & 1)) return 0;
  ListLock lock;
  for (LoadedModule* m = g.first; m;) {
    LoadedModule* next = m->next;
    if (m->thread_data && m->thread_data == block->id) {
      bool active_without_subsystem = false;
      for (ProgramLink* l = m->programs; l; l = l->next) {
        if (l->header->state & kHdrInitData) continue;
        if (l->header->subsystem_id) {
          xe_call_state(ctx)->mode_bits |= kModeRunFailed;
        } else {
          active_without_subsystem = true;
        }
      }
      if (active_without_subsystem && !(xe_call_state(ctx)->mode_bits & kModeRunFailed)) {
        m->thread_data = 0;
      } else if (!unload(ctx, m, 3)) {
        xe_call_state(ctx)->mode_bits |= kModeRunFailed;
      }
    }
    m = next;
  }
  return 0;
}

int register_run_unit_end(ThreadContext*, void*) {
  sv_event_register(run_unit_end, 3, 300, 11);
  return 0;
}

// The loader's module check of the procedure lists: whether an address lies in a module of the
// list loaded as a plain library.
int address_in_plain_module(const void* address) {
  void* where = nullptr;
  if (ow_module_of_address(0, address, nullptr, &where) != 0) return 0;
  ListLock lock;
  for (LoadedModule* m = g.first; m; m = m->next) {
    if (m->handle && !(m->flags & kModulePlaceholder) && map_of(m->handle) == where) {
      return (m->flags & kModulePlain) ? 1 : 0;
    }
  }
  return 0;
}

// --- The run time's own node ----------------------------------------------------------------

void pin_self(ThreadContext* ctx) {
  void* own = nullptr;
  if (ow_module_of_address(0, reinterpret_cast<void*>(&ld_dynlnk_init), nullptr, &own) != 0) {
    return;
  }
  auto* map = static_cast<link_map*>(own);
  const char* file = map->l_name && *map->l_name ? map->l_name : nullptr;
  void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return;
  dlclose(handle);  // the reference NOLOAD added; the library stays for the process
  g.self = register_module(ctx, handle, nullptr, kModulePinned | kModuleLinked | kModulePlain);
  // The data initialisation is also known by its short name.
  if (g.self) {
    if (NativeEntry* e = make_native(g.self, table_name("_zKginitdat").c_str(),
                                     reinterpret_cast<void*>(&_zKginitdat_dll), kExportEntryFlags)) {
      enter(ctx, e, nullptr);
    }
  }
}

// --- The printer-support fallback -------------------------------------------------------------

// Flags ow_dll_load adds when the printer-support library served the name.
constexpr uint32_t kSpoolNotOurs = 0x1;
constexpr uint32_t kSpoolServed = 0x20;

// A module name that the printer-support library serves when nothing else loads it: one whose
// first seven characters are "PC_WIN_" or "PC_PRIN" in any case.
bool serves_spool_name(const char* name) {
  if (std::strlen(name) < 7) return false;
  char head[8] = {};
  for (int i = 0; i < 7; ++i) {
    head[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  return std::strcmp(head, "PC_WIN_") == 0 || std::strcmp(head, "PC_PRIN") == 0;
}

// The printer-support library: the one already in the process (flag kSpoolNotOurs: not ours to
// free), else loaded from the run time's own directory, else by the system's search.
void* spool_module(uint32_t* flags) {
  const std::string own = std::string(rt_library_dir() ? rt_library_dir() : "") + ld_spool_module;
  for (const char* file : {own.c_str(), ld_spool_module}) {
    if (void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      *flags |= kSpoolNotOurs;
      return h;
    }
  }
  if (rt_library_dir()) {
    if (void* h = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return dlopen(ld_spool_module, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

// --- The operating system's modules (entries) ------------------------------------------------

int ow_dll_load(const char* name, void** handle, LoadStatus* status, uint32_t* flags) {
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h && serves_spool_name(name)) {
    uint32_t spool_flags = 0;
    h = spool_module(&spool_flags);
    if (h) {
      if (flags) *flags |= spool_flags | kSpoolServed;
      *handle = h;
      return 1;
    }
  }
  if (!h) {
    // The file is there but does not load: a module it needs is missing (or it is no module).
    bool exists = std::strchr(name, '/') ? file_exists(name) : false;
    if (status && exists) {
      status->status = kLoadError;
      status->rts_error = 174;
      gp_name_copy_trunc(status->second_name, name, kLoadNameSize, 1);
    }
    return 0;
  }
  *handle = h;
  return 1;
}

void ow_dll_free(void* handle) {
  if (handle && !g.detached && !rt_exit_underway()) dlclose(handle);
}

void* ow_dll_symbol(void* handle, const char* name) {
  if (!handle || !name || !std::strcmp(name, "DllOleLoadClasses") ||
      !std::strcmp(name, "DLLOLELOADCLASSES")) {
    return nullptr;
  }
  void* address = dlsym(handle, name);
  if (!address) return nullptr;
  // Only a symbol the module defines itself counts, never one of a module it depends on.
  void* where = nullptr;
  if (ow_module_of_address(0, address, nullptr, &where) != 0 || where != map_of(handle)) {
    return nullptr;
  }
  return address;
}

int ld_dllinfo_check(const DllInfo* info) {
  uint32_t f = info->flags;
  return (f >= DLLINFO_FORMAT && f <= DLLINFO_FORMAT_LIMIT && !(f & 1)) ? 0 : 211;
}

int ld_dll_open(const char* name, void** handle, DllInfo** info, LoadStatus* status,
                uint32_t* flags) {
  void* h = nullptr;
  if (!ow_dll_load(name, &h, status, flags)) return 0;
  rt_trace_loader_event(23, name, 0, false, module_file(h).c_str(), nullptr);
  auto* record = static_cast<DllInfo*>(ow_dll_symbol(h, "_zKdllinfo"));
  if (record && ld_dllinfo_check(record) != 0) {
    // The refusal is the search's answer only when the caller asks for it; otherwise the error
    // is left for the search's end, which reports it when nothing else is found.
    if (status) {
      if (status->request & kLoadRequestTypeErrors) {
        status->status = kLoadError;
        status->rts_error = 211;
      } else if (!status->rts_error) {
        status->rts_error = 211;
      }
    }
    if (!g.detached && !find_module(h, nullptr)) dlclose(h);
    rt_trace_loader_event(24, name, 0, false, nullptr, nullptr);
    return 0;
  }
  if (record && (record->flags & DLLINFO_ORDINARY_LIBRARY)) record = nullptr;
  *handle = h;
  *info = record;
  return 1;
}

// --- Hooks of the binding layer ---------------------------------------------------------------

int _zKdllinit(void* handle, uint32_t flags) {
  ThreadContext* ctx = rt_thread_context();
  ListLock lock;
  register_module(ctx, handle, info_of(handle), flags);
  return 0;
}

int _zKdllterm(void* handle, int ending) {
  // A module's unload runs this from the dynamic loader, which cannot be unwound: a kill met at a
  // lock here waits for the next kill point outside.
  OwNoUnwind no_unwind;
  if (ending) ld_dll_process_detach();
  // After tidy (a module unloaded at the end of the process) the list is empty and the thread
  // has no context any more: only the module's terminators are left to run.
  if (!g.first) {
    run_terminators(info_of(handle));
    return 0;
  }
  ThreadContext* ctx = rt_thread_context();
  ListLock lock;
  ThreadCallState* cs = xe_call_state(ctx);
  ProgramFrame* saved = cs->chain_head;
  cs->chain_head = nullptr;
  if (LoadedModule* m = find_module(handle, nullptr)) unload(ctx, m, 2);
  cs->chain_head = saved;
  return 0;
}

int zK_ld_dynlnk_lib_init(void* handle, uint32_t flags) { return _zKdllinit(handle, flags); }
int zK_ld_dynlnk_lib_term(void* handle) { return _zKdllterm(handle, 0); }
int zK_ld_dynlnk_lib_deinit(void* handle, int ending) { return _zKdllterm(handle, ending); }
int zK_ld_dynlnk_lib_check(void* handle) { return ld_dll_is_registered(handle); }
int zK_ld_dynlnk_check_active() { return 1; }

int ld_dll_is_registered(void* handle) {
  if (g.monitor) op_monitor_read(g.monitor);
  LoadedModule* m = find_module(handle, nullptr);
  int answer = m && !(m->flags & kModulePlaceholder) ? 1 : 0;
  if (g.monitor) op_monitor_unread(g.monitor);
  return answer;
}

void ld_dll_process_detach() {
  static std::atomic<bool> once{false};
  if (once.exchange(true)) return;
  g.detached = true;
  if (_zKinit.load(std::memory_order_acquire) == 3 && xe_call_state_usable()) {
    ThreadCallState* cs = xe_call_state(rt_thread_context());
    if (!(cs->exit_flags & 0x10)) cs->exit_flags |= 0x08;
    cs->exit_value = 0;
    cs->exit_value2 = 0;
  }
  cobtidy();
}

// --- The module binder -------------------------------------------------------------------------

void* ld_module_bind(const char* module, const char* entry, const void* self, void** cell,
                     uint32_t flags) {
  void* answer = nullptr;
  {
    ListLock lock;
    for (LoadedModule* m = g.first; m && !answer; m = m->next) {
      if (m->flags & (kModulePlaceholder | kModuleLinked)) continue;
      void* address = ow_dll_symbol(m->handle, entry);
      if (address && address != self) answer = address;
    }
  }
  if (!answer && module) {
    ThreadContext* ctx = rt_thread_context();
    LoadStatus status{};
    void* handle = nullptr;
    DllInfo* info = nullptr;
    uint32_t oflags = 0;
    bool loaded = false;
    if (flags & 1) {
      status.request = kLoadRequestFindOnly | ((flags & 8) ? 0x20u : 0u);
      loaded = ld_search(ctx, module, kEntryProgram, &status) != nullptr;
      if (loaded) {
        ListLock lock;
        for (LoadedModule* m = g.first; m && !answer; m = m->next) {
          if (!(m->flags & kModulePlaceholder)) answer = ow_dll_symbol(m->handle, entry);
        }
      }
    } else {
      std::string own = std::string(rt_library_dir() ? rt_library_dir() : "") + module;
      loaded = (rt_library_dir() && ld_dll_open(own.c_str(), &handle, &info, &status, &oflags)) ||
               ld_dll_open(module, &handle, &info, &status, &oflags);
      if (loaded) {
        ListLock lock;
        register_module(ctx, handle, info, 0);
        answer = ow_dll_symbol(handle, entry);
      }
    }
    if (loaded && !answer && (flags & 2)) zKt_ld_error_name(164, module);
    if (!loaded) {
      if (status.status == kLoadError && status.rts_error) rt_load_error_raise(&status);
      if (flags & 4) zKt_ld_error_name(164, module);
    }
  }
  if (cell) *cell = answer;
  return answer;
}

void* _zKdynload(const char* module, const char* entry, const void* self, void** cell,
                 uint32_t flags) {
  if (void* address = ld_module_bind(module, entry, self, cell, (flags & 1) ? 7 : 3)) return address;
  ThreadContext* ctx = rt_thread_context();
  LoadStatus status{};
  status.request = kLoadRequestExclude;
  status.exclusion = self;
  EntryRecord* e = xe_call_resolve(ctx, entry, &status);
  if (!e) rt_load_error_raise(&status);
  void* target = ld_call_target(ctx, e, e->name, 0);
  if (cell) *cell = target;
  return target;
}

int zK_load_installf(const char* module) {
  void* handle = nullptr;
  DllInfo* info = nullptr;
  uint32_t flags = 0;
  if (!ld_dll_open(module, &handle, &info, nullptr, &flags)) return 0;
  ListLock lock;
  register_module(rt_thread_context(), handle, info, 0);
  return 1;
}

// --- Hooks -------------------------------------------------------------------------------------

void ld_dynlnk_init() {
  rt_monitor_create(&g.monitor, kMonNoError);
  g.detached = false;
  ld_finder_register(0x30023, 1, ld_dll_loaded_find, 200, 4);
  rt_plist_module_check.store(address_in_plain_module, std::memory_order_release);
  ThreadContext* ctx = rt_thread_context();
  ListLock lock;
  pin_self(ctx);
}

constinit std::atomic<void (*)(ThreadContext*)> rt_plist_recheck_hook{nullptr};

void ld_dynload_init() { sv_event_register(register_run_unit_end, 0, 0, 12); }

void ld_dynlnk_init_late() {
  g_kobj.name_length = 4;
  if (rt_config_block.case_sensitivity) std::memcpy(g_kobj_name, "kobj", 5);
  ld_table_insert(rt_thread_context(), &g_kobj, -1, nullptr);
  ld_format_register(kFormatNative, 0, 0, kModuleExtension, nullptr, ld_dll_format_load, 128);
  ld_finder_register(0x10023, 0xFFFFFFFF, ld_dll_file_find, 600, 5);
}

void ld_dynlnk_tidy(ThreadContext* ctx) {
  if (!rt_thread_context_usable()) {
    // Without the thread's context nothing can be taken out of the entry table: the list is
    // forgotten, the modules stay in the process.
    rt_plist_module_check.store(nullptr, std::memory_order_release);
    g.first = nullptr;
    g.self = nullptr;
    rt_monitor_destroy(&g.monitor, kMonNoError);
    return;
  }
  rt_plist_module_check.store(nullptr, std::memory_order_release);
  {
    ListLock lock;
    while (LoadedModule* m = g.first) {
      if (m->flags & kModulePinned) m->flags |= kModuleNoUnloadNote;
      unload(ctx, m, 3);
    }
    g.self = nullptr;
  }
  rt_monitor_destroy(&g.monitor, kMonNoError);
}

Monitor* ld_dynlnk_list_monitor() { return g.monitor; }
