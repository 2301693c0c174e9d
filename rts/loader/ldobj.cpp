// Static entry-name tables. See ldobj.h.
//
// Owns the static-table list: one block per registered table (a StaticTable node, then one
// StaticEntry per record, then the names in table form), and one block per anchor entry that
// operation 7 made for a program none of whose names is a static entry (a node of one entry whose
// table address is null). Every block lives until the tidy hook. Owns the registration lock the
// binding layers hold around their whole registration.
//
// A static entry is bound to a program when its program word holds the program's record;
// operations 5 and 7 bind, the cancel operation unbinds.
//
// Locks: the registration lock (a run-time mutex) comes before the entry-table lock. The
// entry-table lock, held for writing (zKt_ld_tab_atomic_start), guards the static-table list and
// every binding change; the program word is also read without it, so it is atomic.
#include "rts/loader/ldobj.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "cobgen.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rttune.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"

RT_MODULE_VERSION("ldobj");

namespace {

enum : uint16_t { kTagStaticTable = 440, kTagAnchorEntry = 441 };

constexpr uint8_t kKindProgram = 0x20;
constexpr size_t kRecordAddress = 1;  // offset of the 8-byte address in a record
constexpr size_t kRecordName = 9;     // offset of the name

constexpr uint32_t kStaticBase = kEntryHasProgram | kEntryStatic10 | kEntryStatic;
constexpr uint32_t kProgramFlags = kEntryDirectCall | kEntryProgram | kStaticBase;  // 0x40010211
constexpr uint32_t kExportFlags = kEntryDirectCall | kEntryExport | kStaticBase;    // 0x40020211
constexpr uint32_t kAnchorFlags = kEntryProgram | kStaticBase;                      // 0x10211
static_assert(kProgramFlags == 0x40010211 && kExportFlags == 0x40020211 && kAnchorFlags == 0x10211);

constexpr char kEmpty[] = "";

extern const EntryOps kStaticOps;

// An entry of a static table: the entry record, then the record of the program it is bound to.
struct StaticEntry {
  EntryRecord entry;
  std::atomic<ProgramRecord*> program;
};
static_assert(offsetof(StaticEntry, program) == kEntryHeadSize && sizeof(StaticEntry) == 72);

// A registered table (or an anchor: table null, one entry), its entries following it.
struct StaticTable {
  StaticTable* next;
  const unsigned char* table;  // the module's table it was made from
  uint32_t count;
  StaticEntry* entries() { return reinterpret_cast<StaticEntry*>(this + 1); }
};
static_assert(sizeof(StaticTable) % alignof(StaticEntry) == 0);

// Guarded by the entry-table lock.
constinit StaticTable* g_tables = nullptr;
// The registration lock; made by the init hook.
constinit RtMutex g_register_lock{};

[[noreturn]] void inconsistent(unsigned line) {
  rt_internal_error(200, 0, rt_module_version, __FILE__, line);
}

StaticEntry* static_of(void* entry) { return static_cast<StaticEntry*>(entry); }
ProgramRecord* program_of(void* entry) {
  return static_of(entry)->program.load(std::memory_order_acquire);
}

// Puts n bytes of name into table form in out (n + 1 bytes): folded, then upper-cased unless
// names are case-sensitive. Answers n.
uint32_t table_form(const char* name, size_t n, char* out) {
  std::memcpy(out, name, n);
  out[n] = '\0';
  ld_name_fold(out, static_cast<int32_t>(n));
  if (!rt_config_block.case_sensitivity) {
    for (size_t i = 0; i < n; ++i) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return static_cast<uint32_t>(n);
}

template <typename F>
void for_each_entry(F f) {
  for (StaticTable* t = g_tables; t; t = t->next) {
    StaticEntry* e = t->entries();
    for (uint32_t i = 0; i < t->count; ++i) f(&e[i]);
  }
}

// The static program entry (or anchor) of a name of a program's name list; null when none. A
// name longer than the table compares has none. Called under the entry-table lock.
StaticEntry* find_program(const char* name) {
  size_t n = std::strlen(name);
  if (n > kEntryNameMax) return nullptr;
  char key[kEntryNameMax + 1];
  uint32_t length = table_form(name, n, key);
  StaticEntry* found = nullptr;
  for_each_entry([&](StaticEntry* e) {
    if (!found && (e->entry.flags & kEntryProgram) && e->entry.name_length == length &&
        std::memcmp(e->entry.name, key, length) == 0) {
      found = e;
    }
  });
  return found;
}

// The names of a name list: NUL-terminated, ended by an empty name.
template <typename F>
void for_each_name(const char* names, F f) {
  for (const char* p = names; p && *p; p += std::strlen(p) + 1) f(p);
}

// Binds to record the static entries of every name of the list that has one; an entry bound to
// another program is inconsistent. Answers the entry of the first name that has one, or null.
// Called under the entry-table lock.
StaticEntry* bind_names(const char* names, ProgramRecord* record) {
  StaticEntry* first = nullptr;
  for_each_name(names, [&](const char* name) {
    StaticEntry* e = find_program(name);
    if (!e) return;
    ProgramRecord* bound = e->program.load(std::memory_order_relaxed);
    if (bound && bound != record) inconsistent(407);
    if (!first) first = e;
  });
  for_each_name(names, [&](const char* name) {
    if (StaticEntry* e = find_program(name)) e->program.store(record, std::memory_order_release);
  });
  return first;
}

// --- The static-entry operations --------------------------------------------------------------

// 0: this entry is skipped; the search goes on past its address.
EntryRecord* static_resolve(ThreadContext*, EntryRecord* entry, FileNameRecord*,
                            LoadStatus* status) {
  if (status) {
    status->request |= kLoadRequestExclude;
    status->exclusion = entry->address;
  }
  return nullptr;
}

// 2: unbinds every static entry bound to the entry's program. The program itself is left as it
// is; answers 0. A data context's destroy (kCancelKeepArrays) cancels the program's data of that
// context only and keeps the bindings: the program may run in another context.
int static_cancel(ThreadContext* ctx, void* entry, int mode) {
  ProgramRecord* record = program_of(entry);
  if (!record) return 0;
  if (mode & kCancelKeepArrays) {
    ProgramHeader* h = record->header;
    if (h && !(hdr_state(h) & kHdrCancelled)) {
      rt_savarea_cancel(ctx, h, static_cast<uint32_t>(mode) & ~uint32_t{0x1B});
    }
    return 0;
  }
  LdTableLock lock;
  for_each_entry([&](StaticEntry* e) {
    ProgramRecord* expected = record;
    e->program.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  });
  return 0;
}

// 4: the entry names of the entry's program, first (cursor null) or next, null at the end. An
// entry without a program has its own name alone.
void* static_step_names(ThreadContext*, EntryRecord* entry, void* cursor) {
  ProgramRecord* record = program_of(entry);
  const char* names = record && record->header ? record->header->names : nullptr;
  if (!names) return cursor ? nullptr : const_cast<char*>(entry->name);
  const char* next = cursor ? static_cast<const char*>(cursor) : names;
  if (cursor) next += std::strlen(next) + 1;
  return *next ? const_cast<char*>(next) : nullptr;
}

// 5: binds the static entries of the list's names to the entry's program. The entry must have a
// program (388), no listed entry may belong to another (407), and the list must name the entry
// itself (414). Answers 0.
int static_attach_names(ThreadContext*, EntryRecord* entry, const char* names) {
  LdTableLock lock;
  ProgramRecord* record = program_of(entry);
  if (!record) inconsistent(388);
  bool names_entry = false;
  for_each_name(names, [&](const char* name) {
    if (find_program(name) == static_of(entry)) names_entry = true;
  });
  if (!names_entry) inconsistent(414);
  bind_names(names, record);
  return 0;
}

// 6: the program record the entry is bound to, or null.
ProgramRecord* static_program_record(ThreadContext*, EntryRecord* entry) {
  return program_of(entry);
}

// 7: the program entry of a program (the entry argument is not used): the static entries of its
// names are bound to its record and the first is answered. With none, an anchor entry for its
// first name (made once, not in the entry table) is bound and answered; no memory is RTS error
// 105.
EntryRecord* static_program_entry(ThreadContext*, void*, ProgramHeader* header) {
  LdTableLock lock;
  ProgramRecord* record = header->record;
  if (StaticEntry* e = bind_names(header->names, record)) return &e->entry;
  const char* name = header->names ? header->names : kEmpty;
  size_t n = std::strlen(name);
  auto* t = static_cast<StaticTable*>(mm_alloc(sizeof(StaticTable) + sizeof(StaticEntry) + n + 1,
                                               nullptr, nullptr, 1, kTagAnchorEntry));
  if (!t) rt_error_in_name(105, name);
  StaticEntry* e = t->entries();
  char* key = reinterpret_cast<char*>(e + 1);
  e->entry.name = key;
  e->entry.name_length = table_form(name, n, key);
  e->entry.qualifier = kEmpty;
  e->entry.flags = kAnchorFlags;
  e->entry.ops = &kStaticOps;
  e->program.store(record, std::memory_order_release);
  t->count = 1;
  t->next = g_tables;
  g_tables = t;
  return &e->entry;
}

// 8: the full file name of the entry's program, from its record; null without a program.
char* static_file_name(EntryRecord* entry, char* buffer) {
  ProgramRecord* record = program_of(entry);
  if (!record || !record->header) return nullptr;
  return rt_savarea_path_build(record->header, buffer);
}

constinit const EntryOps kStaticOps = {
    static_resolve,         // 0
    nullptr,                // 1
    static_cancel,          // 2
    nullptr,                // 3
    static_step_names,      // 4
    static_attach_names,    // 5
    static_program_record,  // 6
    static_program_entry,   // 7
    static_file_name,       // 8
    nullptr,                // 9
    nullptr,                // 10
    nullptr,                // 11
    nullptr,                // 12
};

}  // namespace

// --- Registration -----------------------------------------------------------------------------

// The block is counted and made before the lock is taken. Each record [kind][8-byte LE address]
// [name NUL] becomes an entry: one leading "_" dropped, the name ended at its last "@" (a byte
// that no UTF-8 sequence holds inside a character), in table form, with an empty qualifier.
void zK_ld_load_ldnames(unsigned char* table) {
  if (!table) return;
  uint32_t count = 0;
  size_t name_bytes = 0;
  for (const unsigned char* p = table; *p;) {
    size_t n = std::strlen(reinterpret_cast<const char*>(p + kRecordName));
    name_bytes += n + 1;
    p += kRecordName + n + 1;
    ++count;
  }
  auto* t = static_cast<StaticTable*>(mm_alloc(
      sizeof(StaticTable) + count * sizeof(StaticEntry) + name_bytes, nullptr, nullptr, 1,
      kTagStaticTable));
  if (!t) zKt_execerr(105);

  LdTableLock lock;
  if (table[0] == 0) {
    mm_free(t, nullptr, 0);
    return;
  }
  StaticEntry* entries = t->entries();
  char* out = reinterpret_cast<char*>(entries + count);
  const unsigned char* p = table;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t kind = p[0];
    uint64_t address = 0;
    for (int b = 7; b >= 0; --b) address = address << 8 | p[kRecordAddress + b];
    const char* name = reinterpret_cast<const char*>(p + kRecordName);
    const size_t whole = std::strlen(name);
    p += kRecordName + whole + 1;
    if (*name == '_') ++name;
    const char* at = std::strrchr(name, '@');
    const size_t n = at ? static_cast<size_t>(at - name) : std::strlen(name);

    EntryRecord& e = entries[i].entry;
    e.name = out;
    e.name_length = table_form(name, n, out);
    out += n + 1;
    e.qualifier = kEmpty;
    e.address = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    e.ops = &kStaticOps;
    e.flags = kind == kKindProgram ? kProgramFlags : kExportFlags;
    e.owner = kind == kKindProgram ? 0 : -1;
    entries[i].program.store(nullptr, std::memory_order_relaxed);
  }
  t->table = table;
  t->count = count;
  t->next = g_tables;
  g_tables = t;
  table[0] = 0;
  // A name already in the table keeps its entry; the clashing static entry stays out.
  for (uint32_t i = 0; i < count; ++i) ld_table_insert(nullptr, &entries[i].entry, -1, nullptr);
}

void zK_ld_load_ldnames_lock() { rt_mutex_enter(&g_register_lock); }

void zK_ld_load_ldnames_unlock() { rt_mutex_leave(&g_register_lock); }

// --- Hooks ------------------------------------------------------------------------------------

void ld_obj_init() { rt_mutex_init(&g_register_lock); }

// Without static tables it touches nothing, so that it also runs where no thread context can be
// had.
void ld_obj_tidy(ThreadContext* ctx) {
  if (!g_tables) return;
  LdTableLock lock;
  while (StaticTable* t = g_tables) {
    g_tables = t->next;
    StaticEntry* e = t->entries();
    for (uint32_t i = 0; i < t->count; ++i) ld_table_remove(ctx, &e[i].entry, -1);
    mm_free(t, nullptr, 0);
  }
}
