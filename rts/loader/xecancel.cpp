// CANCEL by name, cancel-all and the program look-up. See xecancel.h.
//
// Cancel runs under the entry-table lock; the loaders' cancel operations take the save-area and
// program monitors inside it. The cancel-all walk holds the save-area walk throughout.
#include "rts/loader/xecancel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cobcall.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xecancel");

namespace {

constexpr uint32_t kModeCancelSuppressed = 0x400;
constexpr uint32_t kCancelFlagsRefused = 0x3FFFFFF0;
constexpr uint32_t kCancelAll = 0x80000000u;
constexpr uint32_t kCancelAllPerContext = 0x40000000u;
constexpr int32_t kStatusBadFlags = 1009;

struct NameHold {
  FileNameRecord* record;
  ~NameHold() { rt_fname_free(record); }
};

// The cancel mode of CBL_CANCEL flags: 0x1 physical, 0x8 logical of kind 4, else logical of kind
// 2; 0x4 adds force and 0x20.
int cancel_mode(uint32_t flags) {
  int mode = (flags & 0x1) ? 0 : (flags & 0x8) ? 4 : 2;
  if (flags & 0x4) mode |= 0x21;
  return mode;
}

// The program entry of a program record: its load header when that is an entry, else the module's
// entry for the program.
EntryRecord* entry_of(ProgramHeader* header) {
  ProgramRecord* r = hdr_record(header);
  if (!r) return nullptr;
  if (!r->load_header) zKt_rt_savarea_ldhdr_find(header);
  return static_cast<EntryRecord*>(r->load_header);
}

// The member of a library's base name, found without loading it through the disk search with
// the library as directory: 0 with the record holding the member's file name (no directory), 2
// when there is none, 4 when the name cannot be built.
int library_member(ThreadContext* ctx, FileNameRecord* library) {
  if (ld_disk_searcher_bind(ctx, nullptr)) return 2;
  char path[kLoadNameSize];
  const int n = std::snprintf(path, sizeof path, "%s/%.*s", library->name, library->base_length,
                              library->base);
  if (n <= 0 || n >= static_cast<int>(sizeof path)) return 4;
  int error = 0;
  NameHold member{rt_fname_parse(path, -1, &error, kParseSplit)};
  if (!member.record) return 4;
  LoadStatus status{};
  status.request = kLoadRequestFindOnly;
  uint32_t search_flags = kEntryProgram;
  EntryRecord* found = ld_disk_searcher(ctx, member.record, &search_flags, &status);
  if (!found && status.status != kLoadNotLoaded) return 2;
  const char* slash = std::strrchr(status.name, '/');
  return rt_fname_reparse(library, slash ? slash + 1 : status.name, -1, kParseSplit | kParseCopy)
             ? 0
             : 4;
}

}  // namespace

void ld_cancel_by_name(ThreadContext* ctx, const char* name, int mode, uint32_t parse_flags) {
  if (!ctx) ctx = rt_thread_context();
  if (xe_call_state(ctx)->mode_bits & kModeCancelSuppressed) return;
  LdTableLock hold;
  int error = 0;
  int length = (parse_flags & kParseCobol) ? static_cast<int>(strnlen(name, kLoadNameSize - 1)) : -1;
  NameHold parsed{rt_fname_parse(name, length, &error, parse_flags | kParseSplit)};
  if (!parsed.record) return;
  FileNameRecord* r = parsed.record;
  // Looked up without resolving placeholders: a program that was never loaded is not loaded to be
  // cancelled.
  EntryRecord* entry = ld_table_find_only(ctx, r->base, kEntryProgram);
  if (!entry || (entry->flags & kEntryPlaceholder)) return;
  if (entry->ops && entry->ops->cancel) entry->ops->cancel(ctx, entry, mode);
}

void cobcancel(const char* name) {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  ld_cancel_by_name(rt_thread_context(), name, rt_config_block.default_cancel_mode == 1 ? 2 : 0, 0);
}

int32_t CBL_CANCEL(uint32_t flags, const char* name) {
  if (flags & kCancelFlagsRefused) return kStatusBadFlags;
  ThreadContext* ctx = xe_caller_context().ctx;
  if (flags & (kCancelAll | kCancelAllPerContext)) return ld_cancel_all(ctx, flags);
  ld_cancel_by_name(ctx, name, cancel_mode(flags), kParseCobol);
  return 0;
}

int32_t ld_cancel_all(ThreadContext* ctx, uint32_t flags) {
  bool all = flags & kCancelAll;
  if (all == static_cast<bool>(flags & kCancelAllPerContext)) return kStatusBadFlags;
  if (!ctx) ctx = rt_thread_context();
  LdTableLock hold;
  // A cancel can unload a module and with it the records of its other programs, so after each
  // cancel the walk starts again from the first program; the programs handled are remembered.
  std::vector<ProgramHeader*> done;
  for (bool cancelled = true; cancelled;) {
    cancelled = false;
    SavareaWalkEnd walk;
    for (ProgramHeader* h = rt_savarea_walk_begin(kWalkActive); h; h = zKt_rt_savarea_step_p(h)) {
      if (std::find(done.begin(), done.end(), h) != done.end()) continue;
      if (!all && !(h->state & kHdrPerContext)) continue;
      // Programs running on some thread (the caller among them) stay.
      ProgramRecord* r = hdr_record(h);
      if (r && rec_active_frames(r) > 0) continue;
      EntryRecord* e = entry_of(h);
      if (!e || !e->ops || !e->ops->cancel) continue;
      done.push_back(h);
      e->ops->cancel(ctx, e, 1);
      cancelled = true;
      break;
    }
  }
  return 0;
}

int ld_findprog(ThreadContext* ctx, FileNameRecord* name, uint32_t flags) {
  if (!ctx) ctx = rt_thread_context();
  EntryRecord* found = nullptr;
  if (flags & kFindprogTableFirst) {
    if (rt_fname_split(name)) {
      found = ld_table_find(ctx, name->base, name->extension_length ? name->extension : nullptr,
                            kEntryProgram | kFindAcceptPlaceholder);
    }
  }
  if (!found) {
    LoadStatus status{};
    status.request = kLoadRequestFindOnly;
    if (flags & kFindprogUnexecutable) status.request |= kLoadRequestTypeErrors;
    found = ld_search(ctx, name->name, kEntryProgram, &status);
    if (!found) {
      if (status.status != kLoadNotLoaded) {
        if (!ld_disk_searcher_bind(ctx, nullptr)) return status.rts_error == 211 ? 3 : 1;
        struct stat st{};
        return stat(name->name, &st) == 0 ? 0 : 1;
      }
      // Found on disk, not loaded: the record takes the file's path.
      bool had_extension = rt_fname_split(name) && name->extension_length > 0;
      if (!rt_fname_reparse(name, status.name, -1, kParseSplit | kParseCopy)) return 4;
      if (had_extension || std::strcmp(name->extension, "lbr") != 0) return 0;
      return library_member(ctx, name);
    }
  }
  char full[kLoadNameSize];
  if (found->ops && found->ops->file_name && found->ops->file_name(found, full)) {
    return rt_fname_reparse(name, full, -1, kParseSplit | kParseCopy) ? 0 : 4;
  }
  std::string built(found->name, found->name_length);
  return rt_fname_reparse(name, built.c_str(), -1, kParseSplit | kParseCopy) ? 0 : 4;
}

int32_t cobfindprog(char* name, uint32_t flags) {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
  ThreadContext* ctx = rt_thread_context();
  int error = 0;
  NameHold parsed{rt_fname_parse(name, -1, &error, (flags & 0x1) ? 0u : uint32_t{kParseFolded})};
  if (!parsed.record) return 0;
  int answer = ld_findprog(ctx, parsed.record, kFindprogUnexecutable);
  int32_t result = answer == 0 ? 32 : answer == 3 ? 64 : 0;
  if (result && (flags & 0x2)) {
    std::strncpy(name, parsed.record->name, kLoadNameSize - 1);
    name[kLoadNameSize - 1] = '\0';
  }
  return result;
}
