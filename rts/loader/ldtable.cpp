// The entry table. See ldtable.h.
#include "rts/loader/ldtable.h"

#include <strings.h>

#include <cstdlib>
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

// --- The name index ----------------------------------------------------------------------------
//
// A private index over the buckets: an open-addressed table (linear probing, power-of-two size,
// at most 70% full) that maps the exact bytes of a name to the first record of that name in the
// name's own bucket. A look-up starts its walk there instead of at the bucket head, so a hit costs
// one probe and one compare, and a miss one probe; the walk from that record on is the bucket's
// own order, so records of the same name with other flags or qualifiers are still found as a walk
// from the head finds them. Records linked into another bucket than their name's are never found
// by a look-up, and the index does not know them either.
//
// Invariant (under the table monitor held for writing, like the buckets): a slot exists exactly
// for each name that has a record in its own bucket, and holds the first such record. Every
// change of a bucket refreshes the slots of the names it touched. When the index cannot grow for
// lack of memory it is given up for the rest of the process and look-ups walk the buckets.

// A name's two hashes, computed in one pass: its bucket, and the index's 64-bit hash.
struct NameKey {
  const char* bytes;
  uint32_t length;
  uint32_t bucket;
  uint64_t hash;
};

constexpr uint64_t kKeySeed = 0xcbf29ce484222325ull;
inline uint64_t key_step(uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
}
inline uint32_t bucket_step(uint32_t h, char c) { return h * static_cast<unsigned char>(c) + 1; }

// The keys of bytes[0, length), and of its first 30 bytes in *prefix when it is longer.
NameKey key_of(const char* bytes, uint32_t length, NameKey* prefix = nullptr) {
  uint64_t h = kKeySeed;
  uint32_t b = 1;
  for (uint32_t i = 0; i < length; ++i) {
    h = key_step(h, bytes[i]);
    b = bucket_step(b, bytes[i]);
    if (prefix && i + 1 == kEntryShortName) *prefix = {bytes, kEntryShortName, b % kEntryBuckets, h};
  }
  return {bytes, length, b % kEntryBuckets, h};
}

bool same_name(const EntryRecord* e, const char* bytes, uint32_t length) {
  return e->name_length == length && std::memcmp(e->name, bytes, length) == 0;
}

struct IndexSlot {
  uint64_t hash;
  EntryRecord* first;  // null: empty
};

struct NameIndex {
  IndexSlot* slots;  // null before the first name, and once given up
  uint32_t mask;     // slot count - 1
  uint32_t used;
  bool given_up;
};

// Guarded by ld_table_monitor.
constinit NameIndex g_index{};

constexpr uint32_t kIndexFirstSize = 1024;

uint32_t index_home(uint64_t hash) {
  return static_cast<uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & g_index.mask;
}

// The slot of k's name, or the empty slot where it would go. Needs slots.
IndexSlot* index_slot(const NameKey& k) {
  for (uint32_t i = index_home(k.hash);; i = (i + 1) & g_index.mask) {
    IndexSlot* s = &g_index.slots[i];
    if (!s->first || (s->hash == k.hash && same_name(s->first, k.bytes, k.length))) return s;
  }
}

void index_give_up() {
  std::free(g_index.slots);
  g_index = NameIndex{nullptr, 0, 0, true};
}

// Doubles the slots (or makes the first ones); false, with the index given up, without memory.
bool index_grow() {
  uint32_t size = g_index.slots ? (g_index.mask + 1) * 2 : kIndexFirstSize;
  auto* slots = static_cast<IndexSlot*>(std::calloc(size, sizeof(IndexSlot)));
  if (!slots) {
    index_give_up();
    return false;
  }
  IndexSlot* old = g_index.slots;
  uint32_t old_size = old ? g_index.mask + 1 : 0;
  g_index.slots = slots;
  g_index.mask = size - 1;
  for (uint32_t i = 0; i < old_size; ++i) {
    if (!old[i].first) continue;
    uint32_t at = index_home(old[i].hash);
    while (slots[at].first) at = (at + 1) & g_index.mask;
    slots[at] = old[i];
  }
  std::free(old);
  return true;
}

// Empties a slot, shifting back the slots of its probe run that may move closer to their home.
void index_erase(IndexSlot* s) {
  uint32_t hole = static_cast<uint32_t>(s - g_index.slots);
  for (uint32_t j = (hole + 1) & g_index.mask; g_index.slots[j].first; j = (j + 1) & g_index.mask) {
    uint32_t home = index_home(g_index.slots[j].hash);
    if (((j - home) & g_index.mask) >= ((j - hole) & g_index.mask)) {
      g_index.slots[hole] = g_index.slots[j];
      hole = j;
    }
  }
  g_index.slots[hole] = IndexSlot{0, nullptr};
  --g_index.used;
}

// Brings the slot of a name up to date with its bucket after a change there. Called with the
// monitor held for writing (or before any other thread can see the table).
void index_refresh(const char* name, uint32_t length) {
  if (g_index.given_up) return;
  NameKey k = key_of(name, length);
  EntryRecord* first = g_buckets[k.bucket];
  while (first && !same_name(first, name, length)) first = first->next;
  if (!g_index.slots && (!first || !index_grow())) return;
  IndexSlot* s = index_slot(k);
  if (!first) {
    if (s->first) index_erase(s);
    return;
  }
  if (!s->first) {
    if ((g_index.used + 1) * 10 > (g_index.mask + 1) * 7) {
      if (!index_grow()) return;
      s = index_slot(k);
    }
    s->hash = k.hash;
    ++g_index.used;
  }
  s->first = first;
}

// Where a walk for k's name starts: its first record, or the bucket head without an index.
EntryRecord* walk_start(const NameKey& k) {
  return g_index.slots ? index_slot(k)->first : g_buckets[k.bucket];
}

// A name in its table forms with their keys, in the order the name rules try them: folded and
// cased; its first 30 bytes for a longer name; as written (cased) when folding changed it.
struct TableName {
  char key[kEntryNameMax + 1];
  char unfolded[kEntryNameMax + 1];
  NameKey tries[3];
  int count = 0;

  // Folds, cases, copies and hashes in one pass.
  explicit TableName(const char* name) {
    const bool fold = switch_on('M');
    const bool up = !case_sensitive();
    bool folded = false;
    uint64_t h = kKeySeed;
    uint32_t b = 1;
    NameKey prefix{};
    uint32_t n = 0;
    for (; n <= kEntryNameMax && name[n]; ++n) {
      char c = name[n];
      if (fold) {
        if (c == '-') {
          c = '0';
          folded = true;
        } else if (c == ' ') {
          c = '_';
          folded = true;
        }
        if (n == 0 && c >= '0' && c <= '9') {
          c = c == '0' ? 'J' : static_cast<char>(c + 16);
          folded = true;
        }
      }
      if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      key[n] = c;
      h = key_step(h, c);
      b = bucket_step(b, c);
      if (n + 1 == kEntryShortName) prefix = {key, kEntryShortName, b % kEntryBuckets, h};
    }
    if (n > kEntryNameMax) {
      // Only the first 30 bytes of a longer name are ever compared.
      key[kEntryShortName] = '\0';
      tries[count++] = prefix;
      return;
    }
    key[n] = '\0';
    tries[count++] = {key, n, b % kEntryBuckets, h};
    if (n > kEntryShortName) tries[count++] = prefix;
    if (folded) {
      std::memcpy(unfolded, name, n + 1);
      if (up) upper(unfolded);
      tries[count++] = key_of(unfolded, n);
    }
  }
};

bool matches(const EntryRecord* e, const char* name, uint32_t length, const char* qualifier,
             uint32_t want) {
  return e->name_length == length && (e->flags & want) == want &&
         std::memcmp(e->name, name, length) == 0 &&
         (!qualifier || (e->qualifier && std::strcmp(e->qualifier, qualifier) == 0));
}

EntryRecord* bucket_find(const NameKey& k, const char* qualifier, uint32_t want,
                         const void* exclude) {
  for (EntryRecord* e = walk_start(k); e; e = e->next) {
    if (exclude && e->address == exclude) continue;
    if (matches(e, k.bytes, k.length, qualifier, want)) return e;
  }
  return nullptr;
}

// The tries of the name rules, in order. Called with the monitor held.
EntryRecord* search(const TableName& n, const char* qualifier, uint32_t want, const void* exclude) {
  for (int t = 0; t < n.count; ++t) {
    if (EntryRecord* e = bucket_find(n.tries[t], qualifier, want, exclude)) return e;
  }
  return nullptr;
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
    if (cache == wanted) ld_cell_cache_store(table + at, nullptr);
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
  // Read without the hold, while a removal may clear another bit of the word: atomically.
  if (e && (__atomic_load_n(&e->flags, __ATOMIC_RELAXED) & kEntryPlaceholder)) {
    // Resolving may load a module, which takes the table for writing: done without a hold.
    e = ld_entry_resolve(ctx, e, flags | kFindAcceptPlaceholder, nullptr, nullptr);
    if (e && (__atomic_load_n(&e->flags, __ATOMIC_RELAXED) & kEntryPlaceholder) &&
        !(flags & kFindAcceptPlaceholder)) {
      e = nullptr;
    }
  }
  return e;
}

EntryRecord* ld_table_find_only(ThreadContext* ctx, const char* name, uint32_t flags) {
  TableName n(name);
  return find_held(ld_area(ctx), n, nullptr, flags);
}

namespace {

// The walk of the program-search finder over its tries, in order. A placeholder found answers
// status 6 for a find-only search; otherwise it is resolved, and when that gives nothing the walk
// goes on. A hit that is not first in its bucket moves to the front unless it asks not to. With no
// name record (a plain name's look-up) a placeholder or a copy being registered answers null with
// nothing changed: the caller runs the search with a record instead.
EntryRecord* lookup_walk(ThreadContext* ctx, const NameKey* tries, int count,
                         const char* qualifier, FileNameRecord* name, uint32_t* flags,
                         LoadStatus* status) {
  uint32_t want = *flags & kEntryFlagMask;
  const void* exclude = (status->request & kLoadRequestExclude) ? status->exclusion : nullptr;
  LdThreadArea* area = ld_area(ctx);
  TableHoldGuard hold(area, TableHold::Browse);
  for (;;) {
    bool waited = false;
    for (int t = 0; t < count && !waited; ++t) {
      const NameKey& k = tries[t];
      uint32_t b = k.bucket;
      for (EntryRecord* e = walk_start(k); e; e = e->next) {
        if (exclude && e->address == exclude) continue;
        if (!matches(e, k.bytes, k.length, qualifier, want)) continue;
        if (!name && (e->flags & (kEntryPlaceholder | kEntryModuleCopy))) return nullptr;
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
            index_refresh(e->name, e->name_length);
          }
        }
        return e;
      }
    }
    if (!waited) return nullptr;
  }
}

}  // namespace

// The finder of the program search. The key is the name's folded base name (upper-cased unless
// names are case-sensitive), the qualifier its extension. Tries the key, its first 30 bytes for a
// long name, then the unfolded base when folding changed it.
EntryRecord* ld_table_lookup(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                             LoadStatus* status) {
  if (!rt_fname_base(name) || (!case_sensitive() && !rt_fname_upper(name))) {
    status->status = kLoadError;
    status->rts_error = name->last_error;
    return nullptr;
  }
  NameKey tries[3];
  int count = 1;
  auto length = static_cast<uint32_t>(name->base_length);
  tries[0] = key_of(name->base_copy, length, &tries[1]);
  if (length > kEntryShortName) ++count;
  if (name->flags & kFnameFolded) {
    tries[count++] = key_of(case_sensitive() ? name->base : name->upper_base, length);
  }
  const char* qualifier = name->extension_length > 0 ? name->extension : nullptr;
  return lookup_walk(ctx, tries, count, qualifier, name, flags, status);
}

// A plain name's base is the name itself and it has no extension, so its table form gives the
// same tries as its record would.
EntryRecord* ld_table_lookup_plain(ThreadContext* ctx, const char* name, uint32_t flags,
                                   LoadStatus* status) {
  TableName n(name);
  return lookup_walk(ctx, n.tries, n.count, nullptr, nullptr, &flags, status);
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
  index_refresh(entry->name, entry->name_length);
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
    // Finders read the word after giving their hold back.
    __atomic_fetch_and(&entry->flags, ~kEntryInTable, __ATOMIC_RELAXED);
    index_refresh(entry->name, entry->name_length);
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
  index_refresh(source->name, source->name_length);
  if (!same_name(copy, source->name, source->name_length)) {
    index_refresh(copy->name, copy->name_length);
  }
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
        index_refresh(e->name, e->name_length);
      } else {
        p = &e->next;
      }
    }
  }
}

void ld_table_tidy(ThreadContext*) { rt_monitor_destroy(&ld_table_monitor, kMonNoError); }
