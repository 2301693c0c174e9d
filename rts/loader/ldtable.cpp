// The entry table. See ldtable.h.
#include "rts/loader/ldtable.h"

#include <strings.h>

#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/rtsvarea.h"

RT_MODULE_VERSION("ldtable");

constinit Monitor* ld_table_monitor = nullptr;

namespace {

enum : uint16_t { kTagEntryCancelList = 416 };

// Guarded by ld_table_monitor.
constinit EntryRecord* g_buckets[kEntryBuckets]{};

bool switch_on(char letter) { return rt_config_block.letter_switches[letter - 'A'] != 0; }
bool lower_switch_on(char letter) { return rt_config_block.lower_switches[letter - 'a'] != 0; }
bool case_sensitive() { return rt_config_block.case_sensitivity != 0; }

void upper(char* s) {
  for (; *s; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  }
}

void lower(char* s) {
  for (; *s; ++s) {
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
  }
}

// A held kind of the table monitor, released by its destructor.
class TableHoldGuard {
 public:
  TableHoldGuard(LdThreadArea* area, TableHold kind) : area_(area), kind_(kind) {
    ld_table_hold(area_, kind_);
  }
  ~TableHoldGuard() {
    if (area_) ld_table_unhold(area_, kind_);
  }
  // The browse hold became a write hold.
  void upgraded() {
    if (ld_table_monitor) {
      op_monitor_browse_to_write(ld_table_monitor);
      --area_->table_browses;
      ++area_->table_writes;
    }
    kind_ = TableHold::Write;
  }
  TableHoldGuard(const TableHoldGuard&) = delete;
  TableHoldGuard& operator=(const TableHoldGuard&) = delete;

 private:
  LdThreadArea* area_;
  TableHold kind_;
};

// A name in its table forms: folded and cased, and (when folding changed it) as written.
struct TableName {
  char key[kEntryNameMax + 1];
  char unfolded[kEntryNameMax + 1];
  int32_t length = -1;       // -1: too long to compare whole
  size_t given_length = 0;
  bool folded = false;

  explicit TableName(const char* name) {
    given_length = std::strlen(name);
    length = ld_name_table_form(name, key, &folded);
    if (length < 0) {
      // Only the first 30 bytes of a longer name are ever compared.
      std::memcpy(key, name, kEntryShortName);
      key[kEntryShortName] = '\0';
      ld_name_fold(key, kEntryShortName);
      if (!case_sensitive()) upper(key);
    }
    if (folded) {
      std::memcpy(unfolded, name, given_length + 1);
      if (!case_sensitive()) upper(unfolded);
    }
  }
};

bool matches(const EntryRecord* e, const char* name, uint32_t length, const char* qualifier,
             uint32_t want) {
  return e->name_length == length && (e->flags & want) == want &&
         std::memcmp(e->name, name, length) == 0 &&
         (!qualifier || (e->qualifier && std::strcmp(e->qualifier, qualifier) == 0));
}

EntryRecord* bucket_find(const char* name, uint32_t length, const char* qualifier, uint32_t want,
                         const void* exclude) {
  for (EntryRecord* e = g_buckets[ld_name_hash(name, length)]; e; e = e->next) {
    if (exclude && e->address == exclude) continue;
    if (matches(e, name, length, qualifier, want)) return e;
  }
  return nullptr;
}

// The tries of the name rules, in order: the table form; its first 30 bytes for a long name; the
// name as written when folding changed it. Called with the monitor held.
EntryRecord* search(const TableName& n, const char* qualifier, uint32_t want, const void* exclude) {
  EntryRecord* e = nullptr;
  if (n.length >= 0) {
    e = bucket_find(n.key, static_cast<uint32_t>(n.length), qualifier, want, exclude);
  }
  if (!e && n.given_length > kEntryShortName) {
    e = bucket_find(n.key, kEntryShortName, qualifier, want, exclude);
  }
  if (!e && n.folded && n.length >= 0) {
    e = bucket_find(n.unfolded, static_cast<uint32_t>(n.length), qualifier, want, exclude);
  }
  return e;
}

// The look-up under a read hold, waiting out registrations of other threads.
EntryRecord* find_held(LdThreadArea* area, const TableName& n, const char* qualifier,
                       uint32_t flags) {
  TableHoldGuard hold(area, TableHold::Read);
  for (;;) {
    EntryRecord* e = search(n, qualifier, flags & kEntryFlagMask, nullptr);
    if (e && (e->flags & kEntryModuleCopy)) {
      EntryRecord* source = ld_module_copy_wait(area, e);
      if (!source) continue;  // the registration ended: search again
      e = source;
    }
    return e;
  }
}

// The qualifier in table form in out; null for none.
const char* table_qualifier(const char* qualifier, char* out) {
  if (!qualifier || !*qualifier) return nullptr;
  size_t n = std::strlen(qualifier);
  if (n > kEntryNameMax) n = kEntryNameMax;
  std::memcpy(out, qualifier, n);
  out[n] = '\0';
  if (!case_sensitive()) lower(out);
  return out;
}

EntryRecord** link_of(EntryRecord* entry, uint32_t bucket) {
  for (EntryRecord** p = &g_buckets[bucket]; *p; p = &(*p)->next) {
    if (*p == entry) return p;
  }
  return nullptr;
}

uint32_t bucket_of(const EntryRecord* entry, int32_t bucket) {
  return bucket >= 0 ? static_cast<uint32_t>(bucket) % kEntryBuckets
                     : ld_name_hash(entry->name, entry->name_length);
}

// Zeroes the cells of one call-name table that cache entry.
void clear_cells(unsigned char* table, const EntryRecord* entry) {
  uint32_t total;
  std::memcpy(&total, table, sizeof total);
  auto wanted = reinterpret_cast<uintptr_t>(entry);
  for (uint32_t at = 8; at + 11 <= total;) {
    uint32_t size = table[at + 9] + 11u;
    if (at + size > total) break;
    uintptr_t cache;
    std::memcpy(&cache, table + at, sizeof cache);
    if (cache == wanted) std::memset(table + at, 0, sizeof cache);
    at += size;
  }
}

// Every program with a record, active or cancelled: a cancelled program keeps its call-name
// table until it is entered again, so its cells must not keep a removed entry either.
void invalidate(const EntryRecord* entry) {
  for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive | kWalkCancelled); h;
       h = zKt_rt_savarea_step_p(h)) {
    if (!h->call_names) continue;
    Monitor* m = h->monitor;
    if (m) op_monitor_write(m);
    clear_cells(static_cast<unsigned char*>(h->call_names), entry);
    if (m) op_monitor_unwrite(m);
  }
  rt_savarea_walk_end();
}

bool invalidates(const EntryRecord* entry) {
  return (entry->flags & kEntryProgram) &&
         !(entry->flags & (kEntryPlaceholder | kEntryModuleCopy));
}

}  // namespace

// --- Holds of the table monitor ------------------------------------------------------------

void ld_table_hold(LdThreadArea* area, TableHold kind) {
  Monitor* m = ld_table_monitor;
  if (!m) return;
  switch (kind) {
    case TableHold::Read: op_monitor_read(m); ++area->table_reads; break;
    case TableHold::Browse: op_monitor_browse(m); ++area->table_browses; break;
    case TableHold::Write: op_monitor_write(m); ++area->table_writes; break;
  }
}

void ld_table_unhold(LdThreadArea* area, TableHold kind) {
  Monitor* m = ld_table_monitor;
  if (!m) return;
  switch (kind) {
    case TableHold::Read: --area->table_reads; op_monitor_unread(m); break;
    case TableHold::Browse: --area->table_browses; op_monitor_unbrowse(m); break;
    case TableHold::Write: --area->table_writes; op_monitor_unwrite(m); break;
  }
}

TableHolds ld_table_release_all(LdThreadArea* area) {
  TableHolds held{area->table_reads, area->table_browses, area->table_writes, false};
  Monitor* m = ld_table_monitor;
  if (!m) return held;
  held.write_mode = op_monitor_write_held(m);
  for (uint32_t n = held.reads + held.browses + held.writes; n > 0; --n) op_monitor_release(m);
  area->table_reads = area->table_browses = area->table_writes = 0;
  return held;
}

void ld_table_retake_all(LdThreadArea* area, const TableHolds& held) {
  Monitor* m = ld_table_monitor;
  if (!m) return;
  if (held.write_mode) {
    // Reads and browses inside a write are write levels.
    for (uint32_t n = held.reads + held.browses + held.writes; n > 0; --n) op_monitor_write(m);
  } else {
    for (uint32_t n = held.browses; n > 0; --n) op_monitor_browse(m);
    for (uint32_t n = held.reads; n > 0; --n) op_monitor_read(m);
  }
  area->table_reads = held.reads;
  area->table_browses = held.browses;
  area->table_writes = held.writes;
}

void zKt_ld_tab_atomic_start() { ld_table_hold(ld_area(nullptr), TableHold::Write); }

void zKt_ld_tab_atomic_end() { ld_table_unhold(ld_area(nullptr), TableHold::Write); }

// --- Names -----------------------------------------------------------------------------------

uint32_t ld_name_hash(const char* name, uint32_t length) {
  uint32_t h = 1;
  for (uint32_t i = 0; i < length; ++i) h = h * static_cast<unsigned char>(name[i]) + 1;
  return h % kEntryBuckets;
}

int ld_name_fold(char* name, int32_t length) {
  if (!switch_on('M') || length <= 0) return 0;
  bool changed = false;
  for (int32_t i = 0; i < length; ++i) {
    if (name[i] == '-') {
      name[i] = '0';
      changed = true;
    } else if (name[i] == ' ') {
      name[i] = '_';
      changed = true;
    }
  }
  if (name[0] == '0') {
    name[0] = 'J';
    changed = true;
  } else if (name[0] >= '1' && name[0] <= '9') {
    name[0] = static_cast<char>(name[0] + 16);
    changed = true;
  }
  return changed ? 1 : 0;
}

int ld_name_table_form(const char* name, char* out, bool* folded) {
  size_t n = std::strlen(name);
  if (n > kEntryNameMax) return -1;
  std::memcpy(out, name, n + 1);
  *folded = ld_name_fold(out, static_cast<int32_t>(n)) != 0;
  if (!case_sensitive()) upper(out);
  return static_cast<int>(n);
}

// --- Look-ups --------------------------------------------------------------------------------

EntryRecord* ld_table_find(ThreadContext* ctx, const char* name, const char* qualifier,
                           uint32_t flags) {
  LdThreadArea* area = ld_area(ctx);
  TableName n(name);
  char qbuf[kEntryNameMax + 1];
  const char* q = table_qualifier(qualifier, qbuf);
  EntryRecord* e = find_held(area, n, q, flags);
  if (e && (e->flags & kEntryPlaceholder)) {
    // Resolving may load a module, which takes the table for writing: done without a hold.
    e = ld_entry_resolve(ctx, e, flags | kFindAcceptPlaceholder, nullptr, nullptr);
    if (e && (e->flags & kEntryPlaceholder) && !(flags & kFindAcceptPlaceholder)) e = nullptr;
  }
  return e;
}

EntryRecord* ld_table_find_only(ThreadContext* ctx, const char* name, uint32_t flags) {
  TableName n(name);
  return find_held(ld_area(ctx), n, nullptr, flags);
}

// The finder of the program search. The key is the name's folded base name (upper-cased unless
// names are case-sensitive), the qualifier its extension. Tries the key, its first 30 bytes for a
// long name, then the unfolded base when folding changed it. A placeholder found answers status 6
// for a find-only search; otherwise it is resolved, and when that gives nothing the walk goes on.
// A hit that is not first in its bucket moves to the front unless it asks not to.
EntryRecord* ld_table_lookup(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                             LoadStatus* status) {
  if (!rt_fname_base(name) || (!case_sensitive() && !rt_fname_upper(name))) {
    status->status = kLoadError;
    status->rts_error = name->last_error;
    return nullptr;
  }
  struct Try {
    const char* key;
    uint32_t length;
  };
  Try tries[3];
  int count = 0;
  auto length = static_cast<uint32_t>(name->base_length);
  tries[count++] = {name->base_copy, length};
  if (length > kEntryShortName) tries[count++] = {name->base_copy, kEntryShortName};
  if (name->flags & kFnameFolded) {
    tries[count++] = {case_sensitive() ? name->base : name->upper_base, length};
  }
  const char* qualifier = name->extension_length > 0 ? name->extension : nullptr;
  uint32_t want = *flags & kEntryFlagMask;
  const void* exclude = (status->request & kLoadRequestExclude) ? status->exclusion : nullptr;

  LdThreadArea* area = ld_area(ctx);
  TableHoldGuard hold(area, TableHold::Browse);
  for (;;) {
    bool waited = false;
    for (int t = 0; t < count && !waited; ++t) {
      uint32_t b = ld_name_hash(tries[t].key, tries[t].length);
      for (EntryRecord* e = g_buckets[b]; e; e = e->next) {
        if (exclude && e->address == exclude) continue;
        if (!matches(e, tries[t].key, tries[t].length, qualifier, want)) continue;
        if (e->flags & kEntryPlaceholder) {
          if (status->request & kLoadRequestFindOnly) {
            status->status = kLoadNotLoaded;
            return nullptr;
          }
          EntryRecord* r = ld_entry_resolve(ctx, e, *flags, name, status);
          if (!r) continue;
          if (r == e && (*flags & kFindNoSelfResolve)) return nullptr;
          if (*flags & kFindAcceptPlaceholder) status->status = kLoadNotLoaded;
          return r;
        }
        if (e->flags & kEntryModuleCopy) {
          if (EntryRecord* source = ld_module_copy_wait(area, e)) return source;
          waited = true;  // the registration ended: search again
          break;
        }
        if (e != g_buckets[b] && !(e->flags & kEntryNoMoveToFront)) {
          hold.upgraded();
          if (EntryRecord** link = link_of(e, b)) {
            *link = e->next;
            e->next = g_buckets[b];
            g_buckets[b] = e;
          }
        }
        return e;
      }
    }
    if (!waited) return nullptr;
  }
}

EntryRecord* ld_entry_resolve(ThreadContext* ctx, EntryRecord* entry, uint32_t flags,
                              FileNameRecord* name, LoadStatus* status) {
  if ((flags & (kFindAcceptPlaceholder | kFindNoSelfResolve)) &&
      (entry->flags & (kEntryPlaceholder | kEntryMustResolve)) !=
          (kEntryPlaceholder | kEntryMustResolve)) {
    return entry;
  }
  if (!entry->ops || !entry->ops->resolve) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, 96);
  }
  EntryRecord* result = entry->ops->resolve(ctx, entry, name, status);
  uint32_t want = flags & kEntryFlagMask;
  if (result && want && !(result->flags & want)) return nullptr;
  return result;
}

EntryRecord* ld_table_find_by_address(const void* address) {
  // Procedure lists ask this before the table exists; there is then nothing to hold.
  LdThreadArea* area = ld_table_monitor ? ld_area(nullptr) : nullptr;
  TableHoldGuard hold(area, TableHold::Read);
  for (EntryRecord* head : g_buckets) {
    for (EntryRecord* e = head; e; e = e->next) {
      if (e->address == address) return e;
    }
  }
  return nullptr;
}

// --- Changes ---------------------------------------------------------------------------------

// Insertion beside an entry of the same name (thunks are passed over):
// - none, or a placeholder: the new record goes first in the bucket;
// - a placeholder or thunk goes in front of an alternative entry, else right behind the entry;
// - an alternative goes right behind a normal entry;
// - anything else clashes: refused, unless the status block allows duplicates.
int ld_table_insert(ThreadContext* ctx, EntryRecord* entry, int32_t bucket, LoadStatus* status) {
  LdThreadArea* area = ld_area(ctx);
  TableHoldGuard hold(area, TableHold::Write);
  // A record already in the table stays where it is: linking it again would make its bucket a
  // cycle (static records outlive a tidy and are inserted again by the next start-up).
  if (entry->flags & kEntryInTable) return 1;
  uint32_t b = bucket_of(entry, bucket);
  EntryRecord** at = &g_buckets[b];
  EntryRecord** existing = nullptr;
  for (EntryRecord** p = &g_buckets[b]; *p; p = &(*p)->next) {
    EntryRecord* e = *p;
    if (!(e->flags & kEntryThunk) && e->name_length == entry->name_length &&
        std::memcmp(e->name, entry->name, entry->name_length) == 0) {
      existing = p;
      break;
    }
  }
  if (existing && !((*existing)->flags & kEntryPlaceholder)) {
    EntryRecord* old = *existing;
    if (entry->flags & (kEntryPlaceholder | kEntryThunk)) {
      at = (old->flags & kEntryAlternative) ? existing : &old->next;
    } else if ((entry->flags & kEntryAlternative) && !(old->flags & kEntryAlternative)) {
      at = &old->next;
    } else if (status && (status->request & kLoadRequestDuplicates)) {
      at = &old->next;
    } else {
      if (status) {
        bool copy = (entry->flags | old->flags) & kEntryModuleCopy;
        status->status = copy ? kLoadClashModule : kLoadError;
        status->rts_error = 119;
        gp_name_copy_trunc(status->second_name, entry->name, kLoadNameSize, 1);
      }
      return 0;
    }
  }
  entry->next = *at;
  *at = entry;
  entry->cancel_procs = nullptr;
  entry->flags |= kEntryInTable;
  return 1;
}

void ld_table_remove(ThreadContext* ctx, EntryRecord* entry, int32_t bucket) {
  if (!(entry->flags & kEntryInTable)) return;
  LdThreadArea* area = ld_area(ctx);
  GpPriorityList* procs = nullptr;
  {
    TableHoldGuard hold(area, TableHold::Browse);
    uint32_t b = bucket_of(entry, bucket);
    EntryRecord** link = link_of(entry, b);
    if (!link && bucket >= 0) link = link_of(entry, ld_name_hash(entry->name, entry->name_length));
    hold.upgraded();
    if (invalidates(entry)) invalidate(entry);
    if (link) *link = entry->next;
    entry->next = nullptr;
    entry->flags &= ~kEntryInTable;
    procs = entry->cancel_procs;
    entry->cancel_procs = nullptr;
  }
  // The procedures run after this removal's own hold is given back, since they may look names up
  // or load; a caller inside a sequence of changes still holds the table while they run.
  if (procs) {
    rt_plist_call_all(ctx, entry, procs, 1);
    rt_monitor_destroy(&procs->monitor, kMonNoError);
    mm_free(procs, nullptr, 1);
  }
}

bool ld_table_replace(EntryRecord* copy, EntryRecord* source, int32_t bucket) {
  if (!(copy->flags & kEntryInTable)) return false;
  EntryRecord** link = link_of(copy, bucket_of(copy, bucket));
  if (!link) return false;
  source->next = copy->next;
  // Procedures the registering thread posted on its entry stay; the copy's go over only when the
  // entry has none.
  if (!source->cancel_procs) source->cancel_procs = copy->cancel_procs;
  source->flags |= kEntryInTable;
  *link = source;
  copy->next = nullptr;
  copy->cancel_procs = nullptr;
  copy->flags &= ~kEntryInTable;
  return true;
}

void ld_entry_release_hook(EntryRecord* entry) {
  if (entry->flags & kEntryProgram) invalidate(entry);
}

void ld_entry_cancel_proc_add(EntryRecord* entry, int32_t priority, RtPostedProc procedure,
                              const void* data, size_t size) {
  bool failed = false;
  {
    TableHoldGuard hold(ld_area(nullptr), TableHold::Write);
    if (!entry->cancel_procs) {
      entry->cancel_procs = static_cast<GpPriorityList*>(
          mm_alloc(sizeof(GpPriorityList), nullptr, nullptr, 1, kTagEntryCancelList));
    }
    failed = !entry->cancel_procs ||
             !rt_plist_post_copy(entry, entry->cancel_procs, priority, procedure, data, size);
  }
  if (failed) zKt_execerr(105);
}

// --- Hooks -----------------------------------------------------------------------------------

void ld_table_init() {
  ld_area(nullptr);
  // Nested reads of one thread must not wait behind a queued writer.
  rt_monitor_create(&ld_table_monitor, kMonReaderPref | kMonNoError);
  if (lower_switch_on('e')) return;
  for (EntryRecord*& head : g_buckets) {
    for (EntryRecord** p = &head; *p;) {
      EntryRecord* e = *p;
      // Table names may be upper-cased, so the prefixes are compared without regard to case.
      if ((e->flags & kEntryDropOnReinit) && strncasecmp(e->name, "CBL_", 4) != 0 &&
          strncasecmp(e->name, "zK_", 3) != 0) {
        *p = e->next;
        e->next = nullptr;
        e->flags &= ~kEntryInTable;
      } else {
        p = &e->next;
      }
    }
  }
}

void ld_table_tidy(ThreadContext*) { rt_monitor_destroy(&ld_table_monitor, kMonNoError); }
