// The program search and the name-finder list. See ldsrch.h.
//
// Owns the finder list: NameFinder nodes in ascending priority, headed at first by a static node
// for the entry table. Registered nodes come from the heap and are freed only by the tidy hook,
// which puts the static node back as the whole list. Also owns the last-resort finder.
//
// Invariants: while the run time is up no node leaves the list, so a node reached once stays
// good; a node is complete before the release store that links it in; a finder's routine is one
// atomic word.
//
// Locks: the finder-list monitor, made by the first registration, reader-preferring so that the
// nested searches of one thread never wait behind anybody. A search holds it for reading across
// its whole walk, and the finders run inside that hold (they take other locks and search again).
// Nothing ever holds it for writing: a registration holds it for browsing, which keeps other
// registrations out but not searches, and the retry step patches the finder's routine word in
// place. A write hold would wait for every reader, including the caller's own outer searches and
// threads that wait for a lock a finder of the caller holds; registrations come from programs
// that finders run, and retries from nested searches, so either would hang. Since the hold keeps
// nobody out, the search of a plain name that only the entry table answers does without it: it
// reads nodes up to the table's, which never leave the list, and the table takes its own lock.
#include "rts/loader/ldsrch.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldtable.h"

RT_MODULE_VERSION("ldsrch");

namespace {

enum : uint16_t { kTagFinderNode = 422 };

enum : int32_t {
  kErrDirectory = 21,
  kErrNoMemory = 105,
  kErrNotFound = 173,
  kErrNotProgram = 253,
};

// Trace: class PGMSEARCH, events at level 3. The number of an event is the finder's id in its
// high half (0 for the search as a whole) and, for an end event, the status in its low half; a
// start event then carries the name, an end event the entry found and its name.
constexpr uint32_t kTraceClassPgmSearch = 1u << 12;  // class 13
constexpr uint32_t kTraceSearchLevel = 3;
constexpr uint32_t kTraceSearchStart = 0x8000003A;
constexpr uint32_t kTraceSearchEnd = 0x8000003B;

struct NameFinder {
  std::atomic<NameFinder*> next;
  int32_t priority;
  int32_t id;
  uint32_t flag_mask;
  uint32_t kind_mask;
  std::atomic<NameFinderProc> routine;
};

// The entry table: the first node until a finder of lower priority is registered.
constinit NameFinder g_table_finder{nullptr, 100, 1, kEntryFlagMask, kKindAll, ld_table_lookup};
constinit std::atomic<NameFinder*> g_head{&g_table_finder};
constinit Monitor* g_list_monitor = nullptr;

bool tracing() {
  return (rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassPgmSearch) &&
         kTraceSearchLevel >= rt_trace_level.load(std::memory_order_relaxed);
}

uint32_t trace_number(int32_t id, int32_t status) {
  return (static_cast<uint32_t>(id) << 16) | (static_cast<uint32_t>(status) & 0xFFFF);
}

void trace_start(int32_t id, const char* name) {
  if (tracing()) {
    rt_trace_api(kTraceSearchStart, kTraceSearchLevel, trace_number(id, 0),
                 reinterpret_cast<uintptr_t>(name));
  }
}

void trace_end(int32_t id, const EntryRecord* result, int32_t status) {
  if (tracing()) {
    rt_trace_api(kTraceSearchEnd, kTraceSearchLevel, trace_number(id, status),
                 reinterpret_cast<uintptr_t>(result),
                 reinterpret_cast<uintptr_t>(result ? result->name : nullptr));
  }
}

// The kind of a split name: its one-character and digits flags, plus 1 without a directory; a
// name with a directory and neither flag is kind 2.
uint32_t name_kind(const FileNameRecord* name) {
  uint32_t kind = name->flags & (kFnameOneChar | kFnameDigits);
  if (name->directory_length == 0) kind += kKindNoDirectory;
  return kind != 0 ? kind : kKindDirectory;
}

bool asks(const NameFinder* f, uint32_t kind, uint32_t flags) {
  return (kind & f->kind_mask) != 0 && (flags & f->flag_mask) == (flags & kEntryFlagMask);
}

struct NameRecordFree {
  void operator()(FileNameRecord* r) const { rt_fname_free(r); }
};

EntryRecord* call_traced(ThreadContext* ctx, const NameFinder* f, NameFinderProc routine,
                         FileNameRecord* name, uint32_t* flags, LoadStatus* status) {
  trace_start(f->id, name->name);
  EntryRecord* result = routine(ctx, name, flags, status);
  trace_end(f->id, result, status->status);
  return result;
}

// One finder, with its retry: a finder that answers status 4 has left the routine that replaces
// it for good in the thread's loader area; that routine runs at once with the same arguments. A
// finder that left none is run once more as it is.
EntryRecord* run_finder(ThreadContext* ctx, LdThreadArea* area, NameFinder* f,
                        FileNameRecord* name, uint32_t* flags, LoadStatus* status) {
  NameFinderProc routine = f->routine.load(std::memory_order_acquire);
  EntryRecord* result = call_traced(ctx, f, routine, name, flags, status);
  if (result || status->status != kLoadRetry) return result;
  if (void* retry = std::exchange(area->retry, nullptr)) {
    routine = reinterpret_cast<NameFinderProc>(retry);
    f->routine.store(routine, std::memory_order_release);
  }
  status->status = 0;
  status->rts_error = 0;
  return call_traced(ctx, f, routine, name, flags, status);
}

// The kind of a plain name, one that the split leaves whole as its base: printable bytes with no
// separator, dot or character the split checks for, no device name, at most kEntryNameMax bytes,
// and not a "$" name (the mapper's). 0 for any other name.
uint32_t plain_kind(const char* name) {
  uint32_t n = 0;
  bool digits = true;
  for (; name[n]; ++n) {
    const char c = name[n];
    if (n == kEntryNameMax || c <= ' ' || c > '~' || c == '/' || c == '\\' || c == '.' ||
        c == '"' || c == '|' || c == '<' || c == '>') {
      return 0;
    }
    digits = digits && c >= '0' && c <= '9';
  }
  if (n == 0 || name[0] == '$') return 0;
  const char* cursor = name;
  if (gp_fname_classify(&cursor, static_cast<int>(n)) != 0) return 0;
  uint32_t kind = kKindNoDirectory;
  if (digits) kind |= kKindDigits;
  if (n == 1) kind |= kKindOneChar;
  return kind;
}

// The search of a plain name that the entry table has, when the table is the first finder that
// could answer it: the only finder before it that asks is the "$" mapper, which leaves such a
// name alone. It needs no name record, so no parse. Null when the name takes the whole search,
// which includes every miss; nothing is changed then. Off while the search is traced.
EntryRecord* search_plain(ThreadContext* ctx, const char* name, uint32_t flags,
                          LoadStatus* status) {
  if (tracing()) return nullptr;
  const uint32_t kind = plain_kind(name);
  if (kind == 0) return nullptr;
  for (NameFinder* f = g_head.load(std::memory_order_acquire); f != &g_table_finder;
       f = f->next.load(std::memory_order_acquire)) {
    if (!f) return nullptr;
    if (asks(f, kind, flags) && f->routine.load(std::memory_order_acquire) != ld_ddmap_find) {
      return nullptr;
    }
  }
  if (!asks(&g_table_finder, kind, flags) ||
      g_table_finder.routine.load(std::memory_order_acquire) != ld_table_lookup) {
    return nullptr;
  }
  return ld_table_lookup_plain(ctx, name, flags, status);
}

}  // namespace

// --- Monitor holds ----------------------------------------------------------------------------

LdMonitorHold::LdMonitorHold(Monitor* monitor, Kind kind) : monitor_(monitor), kind_(kind) {
  if (!monitor_) return;
  switch (kind_) {
    case kRead: op_monitor_read(monitor_); break;
    case kWrite: op_monitor_write(monitor_); break;
    case kBrowse: op_monitor_browse(monitor_); break;
  }
}

void LdMonitorHold::release() {
  Monitor* m = std::exchange(monitor_, nullptr);
  if (!m) return;
  switch (kind_) {
    case kRead: op_monitor_unread(m); break;
    case kWrite: op_monitor_unwrite(m); break;
    case kBrowse: op_monitor_unbrowse(m); break;
  }
}

// --- The finder list --------------------------------------------------------------------------

void ld_finder_register(uint32_t flag_mask, uint32_t kind_mask, NameFinderProc routine,
                        int32_t priority, int32_t id) {
  void* block = mm_alloc(sizeof(NameFinder), nullptr, nullptr, 1, kTagFinderNode);
  if (!block) zKt_execerr(kErrNoMemory);
  auto* node = new (block) NameFinder{nullptr, priority, id, flag_mask, kind_mask, routine};
  if (!g_list_monitor) rt_monitor_create(&g_list_monitor, kMonReaderPref | kMonNoError);
  LdMonitorHold hold(g_list_monitor, LdMonitorHold::kBrowse);
  std::atomic<NameFinder*>* link = &g_head;
  for (NameFinder* n = link->load(std::memory_order_relaxed); n && n->priority <= priority;
       n = link->load(std::memory_order_relaxed)) {
    link = &n->next;
  }
  node->next.store(link->load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Searches walk the list meanwhile: they see the node whole or not at all.
  link->store(node, std::memory_order_release);
}

// --- The search -------------------------------------------------------------------------------

EntryRecord* ld_search(ThreadContext* ctx, const char* name, uint32_t flags, LoadStatus* status) {
  if (!ctx) ctx = rt_thread_context();
  if (!status) {
    // Made only when needed: the block is large, and every CALL by name brings its own.
    LoadStatus own{};
    return ld_search(ctx, name, flags, &own);
  }
  LdThreadArea* area = ld_area(ctx);
  if (!name) name = "";
  trace_start(0, name);

  gp_name_copy_trunc(status->name, name, kLoadNameSize, 1);
  status->second_name[0] = '\0';
  if (EntryRecord* result = search_plain(ctx, name, flags, status)) {
    status->status = 0;
    status->rts_error = 0;
    area->last_error = 0;
    return result;
  }
  uint32_t parse = kParseEmptyError | kParseSplit;
  if (flags & kEntryStatic) parse |= kParseDirectory;
  int error = 0;
  std::unique_ptr<FileNameRecord, NameRecordFree> record(rt_fname_parse(name, -1, &error, parse));
  if (!record) {
    status->status = kLoadError;
    status->rts_error = error;
    area->last_error = error;
    trace_end(0, nullptr, status->status);
    return nullptr;
  }

  status->status = 0;
  status->rts_error = 0;
  const uint32_t kind = name_kind(record.get());
  EntryRecord* result = nullptr;
  bool ended = false;
  {
    LdMonitorHold hold(g_list_monitor, LdMonitorHold::kRead);
    for (NameFinder* f = g_head.load(std::memory_order_acquire); f;
         f = f->next.load(std::memory_order_acquire)) {
      if (!asks(f, kind, flags)) continue;
      result = run_finder(ctx, area, f, record.get(), &flags, status);
      if (result || status->status != 0) {
        ended = true;
        break;
      }
    }
  }
  if (!ended) {
    status->status = kLoadNotFound;
    if (status->rts_error == 0) status->rts_error = kErrNotFound;
    gp_name_copy_trunc(status->name, record->name, kLoadNameSize, 1);
  }
  area->last_error = status->rts_error;
  trace_end(0, result, status->status);
  return result;
}

// The name as the caller wrote it is the status block's copy: a finder may have rewritten the
// name record ("$" names), and the caller's own name is what the user looks for on disk.
EntryRecord* ld_search_last(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus* status) {
  if (ow_access(status->name, 0) != 0) return nullptr;
  if (status->rts_error == 0) {
    status->rts_error = ow_stat_mode(status->name) == 0x4000 ? kErrDirectory : kErrNotProgram;
  }
  return nullptr;
}

// --- Hooks ------------------------------------------------------------------------------------

void ld_srch_init() {
  ld_finder_register(kEntryProgram | kEntryFile, kKindAll, ld_search_last, 999, 10);
}

// Runs when no search can: every other thread has ended or been parked.
void ld_srch_tidy(ThreadContext*) {
  rt_monitor_destroy(&g_list_monitor, kMonNoError);
  NameFinder* n = g_head.exchange(&g_table_finder, std::memory_order_acq_rel);
  while (n) {
    NameFinder* next = n->next.load(std::memory_order_relaxed);
    if (n != &g_table_finder) mm_free(n, nullptr, 0);
    n = next;
  }
  g_table_finder.next.store(nullptr, std::memory_order_relaxed);
  g_table_finder.routine.store(ld_table_lookup, std::memory_order_relaxed);
}
