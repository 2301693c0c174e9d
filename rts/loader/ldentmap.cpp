// The entry-name map. See ldentmap.h.
//
// An alias entry is a placeholder program entry named as the mapped entry point whose resolve
// operation answers the target, so later CALLs of the name find it in the entry table without
// asking the map again. It goes when its target leaves the table (a procedure on the target's
// cancel list) or when the map is read again. Both paths meet under the entry-table lock, and the
// cancel procedure finds its alias by serial number: an alias already gone is not touched.
#include "rts/loader/ldentmap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cobextern.h"
#include "cobtrace.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xestate.h"

// Lets a CALL of one name reach an entry point of another program, by rules read from the files or
// directories that ENTRYNAMEMAP lists. Both finders run entmap_find, and the search-order tunable
// decides which of them answers. A look-up takes the map monitor, reads the map if it is unread or
// has changed, then tries the records that match the name and a caller until map_record gives an
// entry. Records, file list and aliases live in g_map; run-unit blocks set the records aside at
// their start and restore or discard them at their end. Where both locks are needed, the monitor
// is taken before the entry-table lock.
RT_MODULE_VERSION("ldentmap");

namespace {

enum : uint16_t {
  kTagRecord = 460,
  kTagFile = 461,
  kTagAlias = 462,
  kTagSaved = 463,
};

constexpr size_t kLineMax = 256;
// Longest value of the three short fields. An entry name of 30 characters and its terminator fit
// the 32 bytes of AliasEntry::name, so alias_make does not cut it.
constexpr size_t kShortMax = 30;
constexpr size_t kPathMax = kLoadNameSize - 1;
constexpr uint32_t kAliasFlags = kEntryProgram | kEntryMustResolve | kEntryPlaceholder;  // 0x10044
constexpr int32_t kAliasCancelPriority = 1150;
constexpr uint32_t kTraceClassEntMap = 1u << 10;
constexpr uint32_t kTraceGroupEntMap = 0x37;
constexpr uint32_t kBlockSaved = 0x80;  // run-unit block flag: the map's state was saved

// Trace sub-events.
enum : uint32_t {
  kSubStart = 0,
  kSubEnd = 1,
  kSubPathList = 2,
  kSubFileOpened = 3,
  kSubFileDone = 4,
  kSubRecordMade = 5,
  kSubMapped = 6,
  kSubTargetMissing = 7,
};

struct MapRecord {
  EntMapRecord r;
  MapRecord* next;
};

// One map file that was read, with its modification time at that point; map_changed compares the
// two to decide whether to read again.
struct MapFile {
  MapFile* next;
  uint64_t time;
  char path[kLoadNameSize];
};

struct AliasEntry {
  // Must stay the first member: alias_resolve and map_record cast an EntryRecord pointer straight
  // to AliasEntry.
  EntryRecord entry;
  EntryRecord* target;
  // Taken from next_serial, which only counts up, so a cancel procedure left from a freed alias
  // cannot match a newer alias that happens to get the same address.
  uint64_t serial;
  AliasEntry* next;
  char name[32];
};

// The map's state, saved per run-unit block in a server process.
struct MapState {
  // Both lists are owned through plain pointers and there is no destructor. state_free must run
  // before a state is dropped or overwritten, and a moved-from state must be reset, because a move
  // copies these pointers and leaves them set in the source.
  MapRecord* records = nullptr;
  MapFile* files = nullptr;
  std::string variable;  // ENTRYNAMEMAP's text when read
  // Set even when no file was found, so an empty map still counts as read and later look-ups only
  // test for a change.
  bool read = false;
};

struct SavedState {
  SavedState* next;
  const void* block;
  MapState state;
};

// The monitor guards state and saved; the entry-table lock guards aliases and next_serial.
struct EntryMap {
  Monitor* monitor = nullptr;
  MapState state;
  bool log_checked = false;
  SavedState* saved = nullptr;
  AliasEntry* aliases = nullptr;
  uint64_t next_serial = 1;
};
EntryMap g_map;

// A sub-event of the ZKENTMAP class: its number, then up to two texts.
void trace_sub(uint32_t sub, const char* a, const char* b = nullptr) {
  // Events go out only with the class bit set and the level at 0 or 1; this is why refresh lowers
  // a higher level when logging is asked for.
  if (!(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassEntMap) ||
      rt_trace_level.load(std::memory_order_relaxed) > 1) {
    return;
  }
  const uint32_t types[3] = {TRACE_ARG_NATIVE, TRACE_ARG_TEXT, TRACE_ARG_TEXT};
  const uint32_t lengths[3] = {4, static_cast<uint32_t>(a ? std::strlen(a) : 0),
                               static_cast<uint32_t>(b ? std::strlen(b) : 0)};
  const uint64_t values[3] = {reinterpret_cast<uintptr_t>(&sub), reinterpret_cast<uintptr_t>(a),
                              reinterpret_cast<uintptr_t>(b)};
  // The argument count follows the texts present: 1 for the number alone, 2 with a, 3 with a and
  // b. A b without an a is not sent.
  rt_trace_event(kTraceGroupEntMap, 1, a ? (b ? 3 : 2) : 1, types, lengths, values);
}

void upper(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// --- Alias entries ------------------------------------------------------------------------

EntryRecord* alias_resolve(ThreadContext*, EntryRecord* entry, FileNameRecord*, LoadStatus*) {
  return reinterpret_cast<AliasEntry*>(entry)->target;
}

const EntryOps kAliasOps = [] {
  EntryOps ops{};
  ops.resolve = alias_resolve;
  return ops;
}();

// Takes an alias out of the table and the list and frees it. Under the entry-table lock.
void alias_free(ThreadContext* ctx, AliasEntry* a) {
  // Unlinks by walking the address of each link, so the head needs no special case. The alias has
  // to be out of both the list and the table before its memory goes, since its entry record and
  // name lie inside it.
  for (AliasEntry** p = &g_map.aliases; *p; p = &(*p)->next) {
    if (*p == a) {
      *p = a->next;
      break;
    }
  }
  ld_table_remove(ctx, &a->entry, -1);
  mm_free(a, nullptr, 0);
}

// The target's cancel list: the alias made for it goes, unless it went already.
void alias_target_cancelled(ThreadContext* ctx, void*, int32_t, void* data) {
  uint64_t serial;
  std::memcpy(&serial, data, sizeof serial);
  if (!ctx) ctx = rt_thread_context();
  LdTableLock lock;
  for (AliasEntry* a = g_map.aliases; a; a = a->next) {
    if (a->serial == serial) {
      alias_free(ctx, a);
      return;
    }
  }
}

// Makes the alias entry point -> target. False when the name is taken already.
bool alias_make(ThreadContext* ctx, const char* entry_point, EntryRecord* target) {
  LdTableLock lock;
  auto* a = static_cast<AliasEntry*>(mm_alloc(sizeof(AliasEntry), nullptr, nullptr, 1, kTagAlias));
  if (!a) zKt_execerr(105);
  std::snprintf(a->name, sizeof a->name, "%s", entry_point);
  // The entry's name points into the alias itself, so the alias must not be moved and the name
  // lives as long as the entry does.
  a->entry.name = a->name;
  a->entry.qualifier = "";
  a->entry.address = target->address;
  a->entry.ops = &kAliasOps;
  a->entry.flags = kAliasFlags;
  a->entry.name_length = static_cast<uint32_t>(std::strlen(a->name));
  a->target = target;
  a->serial = g_map.next_serial++;
  LoadStatus status{};
  // The insert comes before the alias is linked and before the cancel procedure is added, so a
  // refused name needs nothing undone but the allocation.
  if (!ld_table_insert(ctx, &a->entry, -1, &status)) {
    mm_free(a, nullptr, 0);
    return false;
  }
  a->next = g_map.aliases;
  g_map.aliases = a;
  ld_entry_cancel_proc_add(target, kAliasCancelPriority, alias_target_cancelled, &a->serial,
                           sizeof a->serial);
  return true;
}

// Each alias_free unlinks the head, which is what moves the loop on; the lock is held across the
// whole loop so that no alias is added or cancelled between two steps.
void aliases_free_all(ThreadContext* ctx) {
  if (!g_map.aliases) return;
  LdTableLock lock;
  while (g_map.aliases) alias_free(ctx, g_map.aliases);
}

// --- Reading ------------------------------------------------------------------------------

void state_free(MapState& s) {
  while (MapRecord* r = s.records) {
    s.records = r->next;
    mm_free(r, nullptr, 0);
  }
  while (MapFile* f = s.files) {
    s.files = f->next;
    mm_free(f, nullptr, 0);
  }
  s.variable.clear();
  s.read = false;
}

// Joins the two 32-bit halves, so high 1 and low 2 give 0x100000002. The value means something
// only when *exists is true.
uint64_t file_time(const char* path, bool* exists) {
  FsStatInfo info{};
  info.request = kFsWantTime;
  *exists = rt_fsys_stat(path, &info) == 0;
  return (uint64_t{info.time_high} << 32) | info.time_low;
}

void record_made(void*, const EntMapRecord& parsed) {
  auto* r = static_cast<MapRecord*>(mm_alloc(sizeof(MapRecord), nullptr, nullptr, 1, kTagRecord));
  if (!r) return;  // no memory: the record is skipped
  r->r = parsed;
  // Without case sensitivity the texts are folded once here, and entmap_find folds the called name
  // and the program names the same way, so the comparisons there can be exact. The program "*" is
  // unchanged by this.
  if (!rt_config_block.case_sensitivity) {
    upper(r->r.entry);
    upper(r->r.program);
    upper(r->r.subprogram);
    upper(r->r.alias);
  }
  ld_name_fold(r->r.entry, static_cast<int32_t>(std::strlen(r->r.entry)));
  // Pushing to the front makes the last record of a file the first one tried.
  r->next = g_map.state.records;
  g_map.state.records = r;
  trace_sub(kSubRecordMade, r->r.entry, r->r.subprogram);
}

void read_file(const char* path) {
  std::string text;
  if (!ld_map_file_read(path, &text)) return;  // a file that cannot be opened is passed over
  trace_sub(kSubFileOpened, path);
  ld_entmap_parse(text.data(), text.size(), record_made, nullptr);
  auto* f = static_cast<MapFile*>(mm_alloc(sizeof(MapFile), nullptr, nullptr, 1, kTagFile));
  if (f) {
    bool exists;
    std::snprintf(f->path, sizeof f->path, "%s", path);
    f->time = file_time(path, &exists);
    f->next = g_map.state.files;
    g_map.state.files = f;
  }
  trace_sub(kSubFileDone, path);
}

// ENTRYNAMEMAP wins whenever it is set, even to an empty text. Otherwise the list is ";" followed
// by COBDIR, for example ";/opt/cob"; the part before the semicolon is empty, and read_map takes
// an empty element as the current directory.
std::string map_variable() {
  const char* v = cobgetenv("ENTRYNAMEMAP");
  if (v) return v;
  const char* dir = cobgetenv("COBDIR");
  return std::string(";") + (dir ? dir : "");
}

void read_map() {
  trace_sub(kSubStart, nullptr);
  MapState& s = g_map.state;
  s.variable = map_variable();
  trace_sub(kSubPathList, s.variable.c_str());
  std::vector<std::string> elements;
  const char* cursor = s.variable.c_str();
  uint32_t state = 0;
  for (;;) {
    char element[kLoadNameSize];
    gp_path_list_next(&cursor, element, sizeof element, &state);
    // The done flag is tested before the element is used, the last flag after it, so the final
    // element is still taken. An element too long for the buffer is left out rather than used cut
    // short.
    if (state & kPathListDone) break;
    if (!(state & kPathListOverflow)) elements.emplace_back(element);
    if (state & kPathListLast) break;
  }
  // Last element first: records go to the front, so earlier elements are found first.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    std::string dir = it->empty() ? "." : *it;
    // An element that is a directory stands for the zkentmap.dat inside it; anything else is read
    // as a map file itself.
    if (rt_fsys_is_directory(dir.c_str())) {
      read_file((dir + "/zkentmap.dat").c_str());
    } else if (dir.size() <= kPathMax) {
      read_file(dir.c_str());
    }
  }
  s.read = true;
  trace_sub(kSubEnd, nullptr);
}

bool map_changed() {
  // The text is worked out afresh, so a change of COBDIR also counts while ENTRYNAMEMAP is unset.
  if (map_variable() != g_map.state.variable) return true;
  for (MapFile* f = g_map.state.files; f; f = f->next) {
    bool exists;
    // The existence test matters on its own: a deleted file counts as a change whatever time the
    // failed query left behind.
    if (file_time(f->path, &exists) != f->time || !exists) return true;
  }
  return false;
}

// Under the map monitor.
void refresh(ThreadContext* ctx) {
  if (!g_map.state.read) {
    if (!g_map.log_checked) {
      // Marked before the variable is looked at, so ENTRYNAMEMAP_LOG is consulted once, at the
      // first read, until ld_entmap_tidy clears the mark.
      g_map.log_checked = true;
      if (cobgetenv("ENTRYNAMEMAP_LOG")) {
        rt_trace_class_set(11, 1);
        uint32_t level = rt_trace_level.load(std::memory_order_relaxed);
        if (level > 1) rt_trace_level.store(1, std::memory_order_relaxed);
      }
    }
    read_map();
    return;
  }
  if (!map_changed()) return;
  // The aliases go first because the entry table answers their names without asking the map; any
  // left behind would keep serving the old rules.
  aliases_free_all(ctx);
  state_free(g_map.state);
  read_map();
}

// --- The look-up --------------------------------------------------------------------------

struct MonitorWrite {
  MonitorWrite() {
    // The monitor is null until ld_entmap_init creates it; the guard then does nothing, so the
    // count functions can be called earlier.
    if (g_map.monitor) op_monitor_write(g_map.monitor);
  }
  ~MonitorWrite() {
    if (g_map.monitor) op_monitor_unwrite(g_map.monitor);
  }
  MonitorWrite(const MonitorWrite&) = delete;
  MonitorWrite& operator=(const MonitorWrite&) = delete;
};

// Marks this thread as inside the map while records are tried. The searches in map_record can come
// back to the finders, which then return null before touching the monitor the thread already
// holds.
struct ReentryMark {
  LdThreadArea* area;
  explicit ReentryMark(LdThreadArea* a) : area(a) { area->map_reentry = 1; }
  ~ReentryMark() { area->map_reentry = 0; }
  ReentryMark(const ReentryMark&) = delete;
  ReentryMark& operator=(const ReentryMark&) = delete;
};

ProgramRecord* program_of(ThreadContext* ctx, EntryRecord* e) {
  return e && e->ops && e->ops->program_record ? e->ops->program_record(ctx, e) : nullptr;
}

// The answer of one record, or null to try the next.
EntryRecord* map_record(ThreadContext* ctx, const MapRecord& rec, int order) {
  LoadStatus status{};
  // The target is searched for first, which may load it, because the table look-up of the aliased
  // entry point below depends on its program being present.
  EntryRecord* target = ld_search(ctx, rec.r.subprogram, kEntryProgram, &status);
  if (!target) {
    trace_sub(kSubTargetMissing, rec.r.subprogram);
    return nullptr;
  }
  EntryRecord* existing = ld_table_find(ctx, rec.r.entry, nullptr, kEntryProgram);
  if (!rec.r.alias[0]) {
    // A name already in the table is answered as it stands; no second alias is made.
    if (existing) return existing;
    // Only the early finder makes this check: it answers ahead of a real program of the same name,
    // so such a program is reported as error 198. The re-entry mark keeps the map from answering
    // this probe itself.
    if (rt_config_block.entry_point_mapper_alias_exists_error && order == 1) {
      LoadStatus probe{};
      probe.request = kLoadRequestFindOnly;
      if (ld_search(ctx, rec.r.entry, kEntryProgram, &probe)) {
        char extra[300];
        if (rt_msg_build(extra, sizeof extra, 42, {rec.r.entry}) < 0) extra[0] = '\0';
        zKt_rt_error_exec_extra(198, nullptr, "%s", extra);
      }
    }
    // The result is not needed: if the name was taken meanwhile, this call still gets the target
    // and just no alias is kept.
    alias_make(ctx, rec.r.entry, target);
    return target;
  }
  EntryRecord* aliased = ld_table_find(ctx, rec.r.alias, nullptr, kEntryProgram);
  // The aliased entry point must already be in the table and belong to the same program as the
  // target; otherwise the record gives no answer and the next one is tried.
  if (!aliased || program_of(ctx, aliased) != program_of(ctx, target)) return nullptr;
  if (!existing) {
    alias_make(ctx, rec.r.entry, aliased);
    return aliased;
  }
  // Only an entry made by this map is redirected, and only within the same program. A real entry
  // of that name is left alone, though this call is still answered with the aliased one.
  if (existing->ops == &kAliasOps && program_of(ctx, existing) == program_of(ctx, aliased)) {
    LdTableLock lock;
    reinterpret_cast<AliasEntry*>(existing)->target = aliased;
    existing->address = aliased->address;
  }
  return aliased;
}

// The name of the outermost and the innermost active program.
void callers(ThreadContext* ctx, const char** first, const char** calling) {
  *first = *calling = "";
  // The chain runs from the innermost frame outwards, so the last named frame met is the
  // outermost. With C called by B called by A, calling is C and first is A. Frames without names
  // are passed over for first, while an unnamed innermost frame leaves calling empty.
  ProgramFrame* f = xe_call_state(ctx)->chain_head;
  if (f && f->header && f->header->names) *calling = f->header->names;
  for (; f; f = f->link) {
    if (f->header && f->header->names) *first = f->header->names;
  }
}

EntryRecord* entmap_find(ThreadContext* ctx, FileNameRecord* name, int order) {
  // Off: one tunable read, before any lock.
  if (!rt_config_block.entry_point_mapper) return nullptr;
  // The early finder passes 1 and the late one 0, so for a given setting at most one of them goes
  // further.
  if (rt_config_block.entry_point_mapper_search_order != order) return nullptr;
  if (!ctx) ctx = rt_thread_context();
  LdThreadArea* area = ld_area(ctx);
  if (area->map_reentry) return nullptr;
  MonitorWrite hold;
  refresh(ctx);
  if (!g_map.state.records || !rt_fname_split(name)) return nullptr;
  char base[kLoadNameSize];
  // Works on a copy, since folding in place would alter the caller's file name record.
  std::snprintf(base, sizeof base, "%s", name->base);
  if (!rt_config_block.case_sensitivity) upper(base);
  const char* first;
  const char* calling;
  callers(ctx, &first, &calling);
  std::string first_name = first, calling_name = calling;
  if (!rt_config_block.case_sensitivity) {
    for (char& c : first_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : calling_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EntryRecord* answer = nullptr;
  {
    ReentryMark mark(area);
    for (MapRecord* r = g_map.state.records; r && !answer; r = r->next) {
      if (std::strcmp(r->r.entry, base) != 0) continue;
      // A record applies when its program is "*", the outermost program or the direct caller. With
      // A calling B calling C, a record for A or B matches the CALL of C, but one for a program
      // between the two does not.
      if (std::strcmp(r->r.program, "*") != 0 && r->r.program != first_name &&
          r->r.program != calling_name) {
        continue;
      }
      answer = map_record(ctx, *r, order);
    }
  }
  if (answer) trace_sub(kSubMapped, base, answer->name);
  return answer;
}

// --- Run-unit blocks ----------------------------------------------------------------------

int entmap_block_start(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  // The flag keeps a block from being saved twice and tells entmap_block_end that there is
  // something to take back. If the allocation fails it stays clear, and the block goes on with the
  // current map.
  if (!block || (block->flags & kBlockSaved)) return 0;
  auto* saved = new (std::nothrow) SavedState{};
  if (!saved) return 0;
  block->flags |= kBlockSaved;
  MonitorWrite hold;
  // Aliases are not part of the saved state; they are dropped here and made again as names are
  // looked up.
  aliases_free_all(ctx);
  saved->block = block;
  saved->state = std::move(g_map.state);
  // The move copied the list pointers, so this reset leaves the saved state as their sole owner.
  // It also clears read, so the block's first look-up reads the map afresh.
  g_map.state = MapState{};
  saved->next = g_map.saved;
  g_map.saved = saved;
  return 0;
}

int entmap_block_end(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !(block->flags & kBlockSaved)) return 0;
  MonitorWrite hold;
  for (SavedState** p = &g_map.saved; *p; p = &(*p)->next) {
    SavedState* s = *p;
    if (s->block != block) continue;
    *p = s->next;
    // Normally the block's own map is freed and the saved one returns. When the block keeps its
    // subsystems, its map and aliases stay in force and the saved state is freed instead.
    if (!(block->flags & kSvBlockKeepSubsystems)) {
      aliases_free_all(ctx);
      state_free(g_map.state);
      g_map.state = std::move(s->state);
    } else {
      state_free(s->state);
    }
    delete s;
    break;
  }
  return 0;
}

int entmap_event_hook(ThreadContext*, void*) {
  sv_event_register(entmap_block_start, 2, 120, 13);
  sv_event_register(entmap_block_end, 3, 390, 14);
  return 0;
}

// --- Parsing ------------------------------------------------------------------------------

struct Parse {
  // Gathers the fields of one record across lines; a subprogram line completes it. Fields still
  // pending at the end of the data are discarded.
  EntMapRecord pending{};
  bool dropped = false;
  void (*made)(void*, const EntMapRecord&);
  void* user;
};

// The value is written at a byte offset into the pending record, so the array at that offset must
// hold max + 1 bytes.
struct Keyword {
  const char* text;
  size_t field;  // offset in EntMapRecord
  size_t max;
};
const Keyword kKeywords[] = {
    {"[ENTRY-POINT]", offsetof(EntMapRecord, entry), kShortMax},
    {"[ALIASED-ENTRY-POINT]", offsetof(EntMapRecord, alias), kShortMax},
    {"[PROGRAM-NAME]", offsetof(EntMapRecord, program), kShortMax},
    {"[SUBPROGRAM-NAME]", offsetof(EntMapRecord, subprogram), kPathMax},
};

void parse_line(void* user, char* text, size_t length) {
  auto* p = static_cast<Parse*>(user);
  if (text[0] == '#') return;
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i == length) return;
  for (const Keyword& k : kKeywords) {
    const size_t kl = std::strlen(k.text);
    // Keywords match only in upper case and at the first column; an indented keyword line is
    // ignored.
    if (std::strncmp(text, k.text, kl) != 0) continue;
    // Skips exactly one character after the keyword, then takes text up to the next blank. In
    // "[ENTRY-POINT] PAY01 note" the keyword has 13 characters, so start is 14, end is 19 and the
    // value is "PAY01". A second blank before the value would make it empty.
    size_t start = std::min(kl + 1, length);
    size_t end = start;
    while (end < length && text[end] != ' ') ++end;
    char* field = reinterpret_cast<char*>(&p->pending) + k.field;
    if (end - start > k.max) {
      // An overlong value spoils the whole record, not just the field; the mark holds until the
      // subprogram line closes the record.
      p->dropped = true;
      field[0] = '\0';
    } else {
      std::memcpy(field, text + start, end - start);
      field[end - start] = '\0';
    }
    // The subprogram line ends a record, so the other fields must come before it. Entry, program
    // and subprogram are required, the alias is optional. Everything is cleared afterwards, so
    // nothing carries over to the next record.
    if (k.field == offsetof(EntMapRecord, subprogram)) {
      if (!p->dropped && p->pending.entry[0] && p->pending.program[0] && p->pending.subprogram[0]) {
        p->made(p->user, p->pending);
      }
      p->pending = EntMapRecord{};
      p->dropped = false;
    }
    return;
  }
}

}  // namespace

void ld_map_lines(const char* data, size_t size, size_t max_length,
                  void (*line)(void* user, char* text, size_t length), void* user) {
  // One buffer serves every line, with a byte for the terminator, so the callback must copy what
  // it wants to keep. Lines longer than max_length are skipped whole, not cut.
  std::vector<char> copy(max_length + 1);
  for (size_t pos = 0; pos < size;) {
    const void* nl = std::memchr(data + pos, '\n', size - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
    size_t length = end - pos;
    if (length > 0 && data[end - 1] == '\r' && nl) --length;
    if (length <= max_length) {
      for (size_t i = 0; i < length; ++i) {
        char c = data[pos + i];
        // Tabs become blanks so that they separate values too, and null bytes become blanks so
        // that they do not end the text early.
        copy[i] = c == '\t' ? ' ' : (c == '\0' ? ' ' : c);
      }
      copy[length] = '\0';
      line(user, copy.data(), length);
    }
    // Steps over the newline; after a last line without one, pos becomes size + 1 and the loop
    // ends.
    pos = end + 1;
  }
}

// Appends to *text without clearing it, so the caller passes an empty string. False means only
// that the file could not be opened.
bool ld_map_file_read(const char* path, std::string* text) {
  FsTextStream* stream = rt_fsys_fopen(path, "rb");
  if (!stream) return false;
  char chunk[4096];
  for (size_t n; (n = rt_fsys_fread(chunk, 1, sizeof chunk, stream)) > 0;) text->append(chunk, n);
  rt_fsys_fclose(stream);
  return true;
}

void ld_entmap_parse(const char* data, size_t size,
                     void (*made)(void* user, const EntMapRecord& record), void* user) {
  Parse p;
  p.made = made;
  p.user = user;
  ld_map_lines(data, size, kLineMax, parse_line, &p);
}

EntryRecord* ld_entmap_find_early(ThreadContext* ctx, FileNameRecord* name, uint32_t*, LoadStatus*) {
  return entmap_find(ctx, name, 1);
}

EntryRecord* ld_entmap_find_late(ThreadContext* ctx, FileNameRecord* name, uint32_t*, LoadStatus*) {
  return entmap_find(ctx, name, 0);
}

int ld_entmap_record_count() {
  MonitorWrite hold;
  int n = 0;
  for (MapRecord* r = g_map.state.records; r; r = r->next) ++n;
  return n;
}

int ld_entmap_file_count() {
  MonitorWrite hold;
  int n = 0;
  for (MapFile* f = g_map.state.files; f; f = f->next) ++n;
  return n;
}

int32_t COBENTMP() {
  // The facility is on from start-up: its monitor and finders are made by the init hook.
  return 255;
}

void ld_entmap_init() {
  rt_monitor_create(&g_map.monitor, kMonNoError);
  ld_finder_register(kEntryProgram, kKindAll, ld_entmap_find_early, 350, 6);
  ld_finder_register(kEntryProgram, kKindAll, ld_entmap_find_late, 700, 7);
}

// Defers the block handlers: entmap_event_hook registers them for block start and end only when
// its own event fires.
void ld_entmap_event_init() { sv_event_register(entmap_event_hook, 0, 0, 15); }

void ld_entmap_tidy(ThreadContext* ctx) {
  aliases_free_all(ctx);
  state_free(g_map.state);
  // Frees the states of blocks that never reached their end; state_free comes before delete
  // because deleting the node alone would leak its lists.
  while (SavedState* s = g_map.saved) {
    g_map.saved = s->next;
    state_free(s->state);
    delete s;
  }
  g_map.log_checked = false;
  rt_monitor_destroy(&g_map.monitor, kMonNoError);
}
