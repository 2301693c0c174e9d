// Disk search and loader formats. See lddisk.h.
//
// Owns every LoaderFormat (one heap block each, the extension's copy behind it), the format list
// and the extension list that link them, the global kind mask, the program directory list with
// the driver handles it keeps, and the bound disk-search cell.
//
// Invariants: a registered format is on both lists, each in ascending priority with equal
// priorities in registration order; a format is complete before the release store that links it,
// so a search walking a list meanwhile sees it whole or not at all; a format is freed only by
// unregistration (under the write hold, so no search walks the lists) or by the tidy hook; the
// kind mask holds the kind of every listed format (bits of an unregistered format may linger only
// between unlinking and the recomputation under the same write hold); a load procedure is one
// atomic word, replaced by the retry in place. The directory list is built at the first search,
// published with a release store and never changed; after ld_disk_dirs_refresh the next search
// builds a new one in its place, and the replaced lists stay until the tidy hook frees them all.
//
// Locks (see lddisk.h): the format-list monitor, reader-preferring so that a thread whose search
// waits for another thread never makes that thread's own outermost search wait behind a writer;
// the directory-list monitor, taken inside the format-list read hold by the first search. Building
// the list takes the environment monitor, the file-system switch's list monitor and the heap lock.
// The formats' procedures run inside the read hold and may take any loader lock and search again.
#include "rts/loader/lddisk.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/operrno.h"
#include "rts/core/owerrno.h"
#include "rts/core/owinstal.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("lddisk");

struct LoaderFormat {
  std::atomic<LoaderFormat*> next;     // format list
  int32_t priority;
  std::atomic<LoaderLoadProc> load;    // replaced for good by a retry
  uint32_t kind;
  uint32_t header1;
  uint32_t header2;
  LoaderCheckProc checker;
  LoaderExtension node;                // extension list; the handle
};

DiskSearchProc ld_disk_searcher = nullptr;

namespace {

enum : uint16_t {
  kTagFormat = 430,
  kTagDirectoryList = 431,
};

enum : int32_t {
  kErrTooManyFiles = 14,  // the RTS error of OS error code 17
  kErrNoMemory = 105,
};

constexpr unsigned kNullLoadLine = 229;        // the line internal error 200 names
constexpr uint32_t kOpenRead = kFsRead | kFsBinary;  // open mode 5
constexpr uint32_t kStatFileKinds = 0x1 | 0x4;  // stat kinds that count as a file
constexpr int32_t kFinderPriority = 500;
constexpr int32_t kFinderId = 3;
constexpr uint32_t kFinderFlags = kEntryProgram | kEntryFile;
constexpr uint32_t kHeaderRules = kFormatHeaderChecker | kFormatExactHeader | kFormatProbeChecker;
// The content groups after the type codes, in the order they are tried.
constexpr uint32_t kContentGroups[] = {kFormatHeaderChecker, kFormatExactHeader,
                                       kFormatProbeChecker};
constexpr const char* kSearcherName = "zK_ld_disk_search";

// One slot of the program directory list.
struct DirSlot {
  const char* directory;  // null: the calling program's directory; "": the current directory
  FsHandle driver;        // kept driver handle; ops null when none is kept
};

// One heap block: this head, the slots, then the directory strings.
struct DirList {
  uint32_t count;
  DirSlot* slots;
  DirList* retired;  // the list this one replaced, kept until the tidy hook
};

// The module's process-wide state. The lists and the mask are guarded by format_monitor (see the
// file head), dirs by dir_monitor while it is built.
struct DiskState {
  std::atomic<LoaderFormat*> formats{nullptr};
  std::atomic<LoaderExtension*> extensions{nullptr};
  std::atomic<uint32_t> kind_mask{0};
  Monitor* format_monitor = nullptr;
  Monitor* dir_monitor = nullptr;
  std::atomic<DirList*> dirs{nullptr};
  std::atomic<bool> dirs_stale{false};  // the list is built afresh at the next search
};
constinit DiskState g;

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t big_endian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

void set_error(LoadStatus* status, int32_t error) {
  status->status = kLoadError;
  status->rts_error = error;
}

// --- The program directory list ---------------------------------------------------------------

// The directory of the running executable into out (kLoadNameSize bytes); false when unknown or
// too long.
bool executable_directory(char* out) {
  const char* directory = ow_executable_directory();
  const size_t length = std::strlen(directory);
  if (length == 0 || length >= kLoadNameSize) return false;
  std::memcpy(out, directory, length + 1);
  return true;
}

// An upper bound of the elements of a path list: one more than its separators.
size_t list_elements(const char* list) {
  if (!list) return 0;
  size_t n = 1;
  for (const char* p = list; *p; ++p) n += (*p == ':' || *p == ';');
  return n;
}

// Fills a directory list block sized for the worst case; drops duplicates.
class DirListFiller {
 public:
  DirListFiller(DirList* list, char* strings) : list_(list), strings_(strings) {}

  // A directory string, or null for the calling program's directory.
  void add(const char* directory) {
    for (uint32_t i = 0; i < list_->count; ++i) {
      const char* d = list_->slots[i].directory;
      if (directory ? d && std::strcmp(d, directory) == 0 : d == nullptr) return;
    }
    DirSlot& slot = list_->slots[list_->count++];
    slot.driver = FsHandle{};
    if (!directory) {
      slot.directory = nullptr;
      return;
    }
    const size_t length = std::strlen(directory) + 1;
    std::memcpy(strings_, directory, length);
    slot.directory = strings_;
    strings_ += length;
  }

  // Every non-empty element of a path list; an element too long to hold comes out empty.
  void add_list(const char* list) {
    if (!list) return;
    const char* cursor = list;
    uint32_t state = 0;
    char element[kLoadNameSize];
    for (;;) {
      gp_path_list_next(&cursor, element, sizeof element, &state);
      if (state & kPathListDone) break;
      if (element[0] != '\0' && !(state & kPathListOverflow)) add(element);
    }
  }

 private:
  DirList* list_;
  char* strings_;
};

// Builds the list for the tunable program_search_order and finds each directory's driver. For
// every order but 3 an unset or empty COBPATH is set to "." once it has been read. Null when no
// memory.
DirList* dir_list_build() {
  const int32_t order = rt_config_block.program_search_order;
  const char* cobpath = cob_env_get("COBPATH", kEnvGetCopy);
  const char* cobdir = cob_env_get("COBDIR", kEnvGetCopy);
  if (order != 3 && (!cobpath || !cobpath[0])) cobputenv("COBPATH=.");
  char exe[kLoadNameSize];
  const bool have_exe = executable_directory(exe) && exe[0] != '\0';

  const size_t slots = 2 + (have_exe ? 1 : 0) + list_elements(cobpath) + list_elements(cobdir);
  const size_t bytes = (cobpath ? std::strlen(cobpath) : 0) + (cobdir ? std::strlen(cobdir) : 0) +
                       (have_exe ? std::strlen(exe) : 0) + slots + 1;
  void* block = mm_alloc(sizeof(DirList) + slots * sizeof(DirSlot) + bytes, nullptr, nullptr, 1,
                         kTagDirectoryList);
  if (!block) {
    cob_env_free(cobpath);
    cob_env_free(cobdir);
    return nullptr;
  }
  auto* list = new (block)
      DirList{0, reinterpret_cast<DirSlot*>(static_cast<DirList*>(block) + 1), nullptr};
  DirListFiller fill(list, reinterpret_cast<char*>(list->slots + slots));
  switch (order) {
    case 1:
      fill.add_list(cobpath);
      fill.add(nullptr);
      fill.add_list(cobdir);
      break;
    case 2:
      fill.add(nullptr);
      fill.add_list(cobpath);
      fill.add_list(cobdir);
      break;
    case 3:
      fill.add("");
      fill.add_list(cobpath);
      fill.add_list(cobdir);
      break;
    default:
      fill.add_list(cobpath);
      if (have_exe) fill.add(exe);
      fill.add(nullptr);
      fill.add_list(cobdir);
      break;
  }
  cob_env_free(cobpath);
  cob_env_free(cobdir);

  for (uint32_t i = 0; i < list->count; ++i) {
    DirSlot& slot = list->slots[i];
    if (!slot.directory || !rt_fsys_find(&slot.driver, slot.directory)) continue;
    // A driver whose handle holds nothing worth keeping is found again for each try. The static
    // word decides: a mapped name's slot 3 answers for the directory behind it.
    if (slot.driver.ops->flags & kFsDriverNoKeep) rt_fsys_release(&slot.driver);
  }
  return list;
}

// The list, built on first use under its monitor, and again after ld_disk_dirs_refresh. A list
// that is replaced is not freed: searches on other threads may still walk it without a hold, so
// it stays on the new list's retired chain until the tidy hook. Null, with status 2 and RTS error
// 105, when it cannot be made.
DirList* dir_list(LoadStatus* status) {
  DirList* list = g.dirs.load(std::memory_order_acquire);
  if (list && !g.dirs_stale.load(std::memory_order_acquire)) return list;
  LdMonitorHold hold(g.dir_monitor, LdMonitorHold::kWrite);
  list = g.dirs.load(std::memory_order_relaxed);
  if (list && !g.dirs_stale.load(std::memory_order_acquire)) return list;
  // Cleared before the variables are read, so that a change made meanwhile marks the list again.
  g.dirs_stale.store(false, std::memory_order_release);
  DirList* fresh = dir_list_build();
  if (!fresh) {
    if (list) g.dirs_stale.store(true, std::memory_order_release);
    set_error(status, kErrNoMemory);
    return nullptr;
  }
  fresh->retired = list;
  g.dirs.store(fresh, std::memory_order_release);
  return fresh;
}

// The directory of the thread's innermost active program; null without one.
const char* caller_directory(ThreadContext* ctx) {
  const ProgramFrame* frame = xe_call_state(ctx)->chain_head;
  if (!frame) return nullptr;
  const ProgramRecord* record = frame->header && frame->header->record ? frame->header->record
                                                                       : frame->record;
  return record ? record->directory : nullptr;
}

// --- Trying the formats on one candidate ------------------------------------------------------

// One search of one name: the name, the status block and the probe handed to the formats.
struct Search {
  ThreadContext* ctx;
  FileNameRecord* name;
  LoadStatus* status;
  LoadProbe probe;
  LoaderExtension* list;  // the extension nodes to try
};

bool stopped(const Search& s) { return s.status->status != 0; }

// Calls the format's load procedure, and once more after a retry. *taken is set when the load
// procedure has disposed of the candidate file (see LoaderLoadProc).
EntryRecord* run_load(Search& s, LoaderFormat* f, const FsStatInfo* stat, bool* taken) {
  LoadStatus* st = s.status;
  LoaderLoadProc load = f->load.load(std::memory_order_acquire);
  s.probe.found = nullptr;
  if (load(s.ctx, &s.probe, stat)) {
    *taken = true;
    return s.probe.found;
  }
  if (st->status == kLoadRetry) {
    // The replacement goes into the one atomic word: searches on other threads keep their read
    // hold and call either procedure whole.
    LdThreadArea* area = ld_area(s.ctx);
    if (void* replacement = std::exchange(area->retry, nullptr)) {
      load = reinterpret_cast<LoaderLoadProc>(replacement);
      f->load.store(load, std::memory_order_release);
    }
    st->status = 0;
    st->rts_error = 0;
    s.probe.found = nullptr;
    if (load(s.ctx, &s.probe, stat)) {
      *taken = true;
      return s.probe.found;
    }
    if (st->status == kLoadRetry) {
      // A second retry is not followed: passed up, it would replace the disk finder itself.
      area->retry = nullptr;
      st->status = 0;
      st->rts_error = 0;
      return nullptr;
    }
  }
  if (st->status != 0) *taken = true;
  return nullptr;
}

// Whether the format claims the probe under one of the rules given (kind bits, in the order
// type code, header checker, exact header, probe checker). A checker may end the search by
// setting the status; then it does not match.
bool matches(Search& s, const LoaderFormat* f, uint32_t rules) {
  LoadProbe& p = s.probe;
  rules &= f->kind;
  if ((rules & kFormatTypeCode) && p.header1 == kTypeCodeSignature && p.header2 == f->header2 &&
      (!f->checker || f->checker(s.ctx, &p, p.half, 0))) {
    return true;
  }
  if (stopped(s)) return false;
  if ((rules & kFormatHeaderChecker) && f->checker && f->checker(s.ctx, &p, p.header1, p.header2)) {
    return true;
  }
  if (stopped(s)) return false;
  if ((rules & kFormatExactHeader) && p.header1 == f->header1 && p.header2 == f->header2 &&
      (!f->checker || f->checker(s.ctx, &p, p.header1, p.header2))) {
    return true;
  }
  if (stopped(s)) return false;
  return (rules & kFormatProbeChecker) && f->checker && f->checker(s.ctx, &p, 0, 0);
}

// Tries one format on the open candidate: a match answers status 6 for a find-only request, else
// runs the load procedure.
EntryRecord* try_format(Search& s, LoaderFormat* f, uint32_t rules, bool* taken) {
  s.probe.kind = f->kind;
  if (!matches(s, f, rules) || stopped(s)) return nullptr;
  if (s.status->request & kLoadRequestFindOnly) {
    s.status->status = kLoadNotLoaded;
    return nullptr;
  }
  return run_load(s, f, nullptr, taken);
}

// The formats of one content group in list order, the candidate's own format left out.
EntryRecord* try_group(Search& s, const LoaderFormat* own, uint32_t group, bool* taken) {
  for (LoaderFormat* f = g.formats.load(std::memory_order_acquire); f;
       f = f->next.load(std::memory_order_acquire)) {
    if (f == own || !(f->kind & group)) continue;
    EntryRecord* e = try_format(s, f, group, taken);
    if (e || *taken || stopped(s)) return e;
  }
  return nullptr;
}

// The open candidate, its header read: its extension's format, then the formats by content.
// Type codes are recognised only by content, so that a type-code file reached through any
// extension reports its type.
EntryRecord* try_file(Search& s, LoaderFormat* own, bool* taken) {
  if (own) {
    EntryRecord* e = try_format(s, own, kHeaderRules, taken);
    if (e || *taken || stopped(s)) return e;
  }
  const uint32_t mask = g.kind_mask.load(std::memory_order_relaxed);
  if ((mask & kFormatTypeCode) && s.probe.header1 == kTypeCodeSignature) {
    return try_group(s, own, kFormatTypeCode, taken);
  }
  for (uint32_t group : kContentGroups) {
    if (!(mask & group)) continue;
    EntryRecord* e = try_group(s, own, group, taken);
    if (e || *taken || stopped(s)) return e;
  }
  return nullptr;
}

// Reads the ten header bytes into the probe; false when the file is shorter.
bool read_header(FsHandle* file, LoadProbe* probe) {
  uint8_t bytes[10];
  uint32_t got = 0;
  while (got < sizeof bytes) {
    const int32_t n = file->ops->read(file, bytes + got, static_cast<uint32_t>(sizeof bytes - got));
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got < sizeof bytes) return false;
  probe->header1 = big_endian32(bytes);
  probe->header2 = big_endian32(bytes + 4);
  probe->half = big_endian16(bytes + 8);
  return true;
}

// Puts the extension after the stem of the path (kLoadNameSize bytes); no extension leaves the
// name as it stands. False when the result does not fit.
bool candidate_path(char* path, size_t stem, const char* extension) {
  const size_t length = extension && extension[0] ? std::strlen(extension) : 0;
  if (length == 0) {
    path[stem] = '\0';
    return true;
  }
  if (stem + 1 + length >= kLoadNameSize) return false;
  path[stem] = '.';
  std::memcpy(path + stem + 1, extension, length + 1);
  return true;
}

// The candidate files of one directory through one driver, one per extension node.
EntryRecord* try_candidates(Search& s, FsHandle* driver, const char* directory) {
  LoadStatus* st = s.status;
  char* full = ow_full_path(directory);
  if (!full) {
    set_error(st, kErrNoMemory);
    return nullptr;
  }
  const bool fits =
      std::strlen(full) + 1 + static_cast<size_t>(s.name->base_length) < kLoadNameSize;
  if (fits) gp_path_append(st->name, full, s.name->base);
  mm_free(full, nullptr, 0);
  if (!fits) return nullptr;  // no candidate of this directory can be named
  const size_t stem = std::strlen(st->name);

  const size_t base_at = stem - static_cast<size_t>(s.name->base_length);
  for (LoaderExtension* node = s.list; node; node = node->next.load(std::memory_order_acquire)) {
    std::memcpy(st->name + base_at, s.name->base, s.name->base_length);
    if (!candidate_path(st->name, stem, node->extension)) continue;
    s.probe.extensions = node;
    FsStatInfo info{};
    LoaderFormat* f = node->format;
    bool exists = driver->ops->stat(driver, st->name, &info) == 0 && (info.kind & kStatFileKinds);
    // A native module's file is also looked for under its name in upper case, then lower case.
    if (!exists && f && (f->kind & kFormatNative)) {
      for (int (*to)(int) : {::toupper, ::tolower}) {
        for (size_t i = 0; i < static_cast<size_t>(s.name->base_length); ++i) {
          st->name[base_at + i] = static_cast<char>(to(static_cast<unsigned char>(s.name->base[i])));
        }
        if (std::memcmp(st->name + base_at, s.name->base, s.name->base_length) == 0) continue;
        info = FsStatInfo{};
        exists = driver->ops->stat(driver, st->name, &info) == 0 && (info.kind & kStatFileKinds);
        if (exists) break;
      }
      if (!exists) std::memcpy(st->name + base_at, s.name->base, s.name->base_length);
    }
    if (!exists) continue;
    bool taken = false;
    if (f && (f->kind & kFormatNative) &&
        (g.kind_mask.load(std::memory_order_relaxed) & kFormatNative)) {
      // Loaded from the name alone; a find-only request does not apply.
      s.probe.file = nullptr;
      s.probe.kind = f->kind;
      EntryRecord* e = run_load(s, f, &info, &taken);
      if (e || stopped(s)) return e;
      continue;
    }
    int32_t error = 0;
    FsHandle* file = driver->ops->open(driver, st->name, kOpenRead, &error);
    if (!file) {
      if (error == kOsTooManyFiles) {
        // No file can be opened now: going on would pass over a program that is there.
        set_error(st, op_errno_code(error));
        gp_name_copy_trunc(st->second_name, st->name, kLoadNameSize, 1);
        return nullptr;
      }
      continue;
    }
    s.probe.file = file;
    EntryRecord* e = read_header(file, &s.probe) ? try_file(s, f, &taken) : nullptr;
    if (!taken) file->ops->close(file);
    s.probe.file = nullptr;
    if (e || stopped(s)) return e;
  }
  return nullptr;
}

// One directory through its driver and, while nothing is found, the drivers after it. A cached
// handle is used as it is and never released here.
EntryRecord* try_directory(Search& s, const char* directory, const FsHandle* cached) {
  FsHandle h{};
  bool owned = false;
  if (cached && cached->ops) {
    h = *cached;
  } else {
    if (!rt_fsys_find(&h, directory)) return nullptr;
    owned = true;
  }
  EntryRecord* e = nullptr;
  for (;;) {
    s.probe.directory = &h;
    const char* text = h.ops->translate ? h.ops->translate(&h, directory) : directory;
    e = try_candidates(s, &h, text ? text : directory);
    if (e || stopped(s)) break;
    if (owned) {
      if (!rt_fsys_next(&h, &h, directory)) break;  // the old handle is released in place
    } else {
      FsHandle next{};
      if (!rt_fsys_next(&h, &next, directory)) break;
      h = next;
      owned = true;
    }
  }
  if (owned) rt_fsys_release(&h);
  s.probe.directory = nullptr;
  return e;
}

// The directory part as written, up to the file part (kLoadNameSize bytes).
void written_directory(const FileNameRecord* name, char* out) {
  size_t length = static_cast<size_t>(name->file_part - name->name);
  if (length >= kLoadNameSize) length = kLoadNameSize - 1;
  std::memcpy(out, name->name, length);
  out[length] = '\0';
}

// A directory part that names its directory on its own: it begins with a separator or "$", or
// is "." or ".." followed by nothing or a separator.
bool absolute_directory(const FileNameRecord* name) {
  if (name->file_part == name->name) return false;
  const char* d = name->name;
  if (is_separator(d[0]) || d[0] == '$') return true;
  if (d[0] != '.') return false;
  const char after = d[d[1] == '.' ? 2 : 1];
  return after == '\0' || is_separator(after);
}

// The directories for one split name.
EntryRecord* search_directories(Search& s) {
  if (absolute_directory(s.name)) {
    char directory[kLoadNameSize];
    if (s.name->directory_length > 0) {
      std::memcpy(directory, s.name->directory, static_cast<size_t>(s.name->directory_length) + 1);
    } else {
      written_directory(s.name, directory);  // separators only: the root
    }
    return try_directory(s, directory, nullptr);
  }
  const DirList* list = dir_list(s.status);
  if (!list) return nullptr;
  const size_t relative = static_cast<size_t>(s.name->directory_length);
  for (uint32_t i = 0; i < list->count; ++i) {
    const DirSlot& slot = list->slots[i];
    const char* directory = slot.directory ? slot.directory : caller_directory(s.ctx);
    if (!directory) continue;
    EntryRecord* e;
    if (relative > 0) {
      char joined[kLoadNameSize];
      if (std::strlen(directory) + 1 + relative >= kLoadNameSize) continue;
      gp_path_append(joined, directory, s.name->directory);
      e = try_directory(s, joined, nullptr);
    } else {
      e = try_directory(s, directory, slot.directory ? &slot.driver : nullptr);
    }
    if (e || stopped(s)) return e;
  }
  return nullptr;
}

// The search of one split name: with its own extension only that extension, else every one.
EntryRecord* search_name(ThreadContext* ctx, FileNameRecord* name, LoadStatus* status) {
  Search s{ctx, name, status, LoadProbe{}, nullptr};
  s.probe.status = status;
  LoaderExtension own{};
  if (name->extension_length > 0) {
    own.extension = name->extension;
    for (LoaderExtension* n = g.extensions.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire)) {
      if (n->extension && std::strcmp(n->extension, name->extension) == 0) {
        own.format = n->format;
        own.priority = n->priority;
        break;
      }
    }
    s.list = &own;
    s.probe.flags = kProbeOwnExtension;
  } else {
    s.list = g.extensions.load(std::memory_order_acquire);
  }
  s.probe.extensions = s.list;
  return search_directories(s);
}

// The thread's search depth, and the format-list read hold of its outermost search.
class SearchHold {
 public:
  explicit SearchHold(ThreadContext* ctx) : state_(xe_call_state(ctx)) {
    if (state_->search_depth++ == 0 && g.format_monitor) {
      held_ = g.format_monitor;
      op_monitor_read(held_);
    }
  }
  ~SearchHold() {
    --state_->search_depth;
    if (held_) op_monitor_unread(held_);
  }
  SearchHold(const SearchHold&) = delete;
  SearchHold& operator=(const SearchHold&) = delete;

 private:
  ThreadCallState* state_;
  Monitor* held_ = nullptr;
};

struct NameRecordFree {
  void operator()(FileNameRecord* r) const { rt_fname_free(r); }
};

}  // namespace

// --- Formats ----------------------------------------------------------------------------------

LoaderExtension* ld_format_register(uint32_t kind, uint32_t header1, uint32_t header2,
                                    const char* extension, LoaderCheckProc checker,
                                    LoaderLoadProc load, int32_t priority) {
  if (!load) rt_internal_error(200, 0, rt_module_version, __FILE__, kNullLoadLine);
  const size_t length = extension ? std::strlen(extension) : 0;
  void* block = mm_alloc(sizeof(LoaderFormat) + length + 1, nullptr, nullptr, 1, kTagFormat);
  if (!block) zKt_execerr(kErrNoMemory);
  char* copy = static_cast<char*>(block) + sizeof(LoaderFormat);
  if (length > 0) std::memcpy(copy, extension, length + 1);
  auto* f = new (block) LoaderFormat{nullptr, priority, load, kind, header1, header2, checker,
                                     {nullptr, priority, length > 0 ? copy : nullptr, nullptr}};
  f->node.format = f;

  // A browse hold keeps other registrations and removals out but not searches (which may be
  // the caller's own): they walk the lists meanwhile and see the format whole or not at all.
  LdMonitorHold hold(g.format_monitor, LdMonitorHold::kBrowse);
  std::atomic<LoaderFormat*>* link = &g.formats;
  for (LoaderFormat* n = link->load(std::memory_order_relaxed); n && n->priority <= priority;
       n = link->load(std::memory_order_relaxed)) {
    link = &n->next;
  }
  f->next.store(link->load(std::memory_order_relaxed), std::memory_order_relaxed);
  link->store(f, std::memory_order_release);

  std::atomic<LoaderExtension*>* node_link = &g.extensions;
  for (LoaderExtension* n = node_link->load(std::memory_order_relaxed);
       n && n->priority <= priority; n = node_link->load(std::memory_order_relaxed)) {
    node_link = &n->next;
  }
  f->node.next.store(node_link->load(std::memory_order_relaxed), std::memory_order_relaxed);
  node_link->store(&f->node, std::memory_order_release);

  g.kind_mask.fetch_or(kind, std::memory_order_relaxed);
  return &f->node;
}

void ld_format_pair_register(LdFormatPair* pair, uint32_t type_word, LoaderCheckProc type_check,
                             const char* extension, LoaderCheckProc header_check,
                             LoaderLoadProc load) {
  const int32_t priority = rt_config_block.program_search_intgnt ? 32 : 16;
  pair->handles[0] = ld_format_register(kFormatTypeCode, kTypeCodeSignature, type_word, nullptr,
                                        type_check, load, priority);
  pair->handles[1] =
      ld_format_register(kFormatHeaderChecker, 0, 0, extension, header_check, load, priority);
}

void ld_format_pair_unregister(LdFormatPair* pair) {
  for (LoaderExtension*& handle : pair->handles) {
    ld_format_unregister(handle);
    handle = nullptr;
  }
}

void ld_format_unregister(LoaderExtension* handle) {
  if (!handle) return;
  LoaderFormat* f = nullptr;
  {
    LdMonitorHold hold(g.format_monitor, LdMonitorHold::kWrite);
    std::atomic<LoaderExtension*>* node_link = &g.extensions;
    while (LoaderExtension* n = node_link->load(std::memory_order_relaxed)) {
      if (n == handle) break;
      node_link = &n->next;
    }
    if (node_link->load(std::memory_order_relaxed) != handle) return;  // not registered
    node_link->store(handle->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    f = handle->format;
    std::atomic<LoaderFormat*>* link = &g.formats;
    while (LoaderFormat* n = link->load(std::memory_order_relaxed)) {
      if (n == f) {
        link->store(f->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
        break;
      }
      link = &n->next;
    }
    uint32_t mask = 0;
    for (LoaderFormat* n = g.formats.load(std::memory_order_relaxed); n;
         n = n->next.load(std::memory_order_relaxed)) {
      mask |= n->kind;
    }
    g.kind_mask.store(mask, std::memory_order_relaxed);
  }
  f->~LoaderFormat();
  mm_free(f, nullptr, 0);
}

// --- The finder -------------------------------------------------------------------------------

EntryRecord* zK_ld_disk_search(ThreadContext* ctx, FileNameRecord* name, uint32_t* flags,
                               LoadStatus* status) {
  if (flags && (*flags & kFindNoSelfResolve)) return nullptr;
  if (!ctx) ctx = rt_thread_context();
  LoadStatus own{};
  if (!status) status = &own;
  if (!rt_fname_split(name)) {
    set_error(status, name->last_error);
    return nullptr;
  }
  SearchHold hold(ctx);
  EntryRecord* e = search_name(ctx, name, status);
  // The extension becomes part of the base: "prog.xyz" is then tried as "prog.xyz.gnt" and so
  // on. A name too long for that is not found under the longer base either, and joining or
  // splitting it would be a fatal error: a file part too long to join (the name's split does not
  // limit it), or a name that fills the limit, since the split of a whole base appends a dot.
  if (!e && status->status != kLoadNotLoaded && status->status != kLoadError &&
      name->extension_length > 0) {
    char base[kLoadNameSize];
    std::snprintf(base, sizeof base, "%s.%s", name->base, name->extension);
    char directory[kLoadNameSize];
    written_directory(name, directory);
    const int joined_length = gp_fname_join_length(directory, base, "");
    if (joined_length >= 0 && joined_length + 1 < static_cast<int>(kLoadNameSize)) {
      int error = 0;
      constexpr uint32_t kWholeBase = kParseDirectory | kParseSplit;
      std::unique_ptr<FileNameRecord, NameRecordFree> joined(
          rt_fname_join(nullptr, nullptr, directory, base, "", &error, kWholeBase));
      if (!joined) {
        set_error(status, error);
      } else {
        e = search_name(ctx, joined.get(), status);
      }
    }
  }
  if (!e && status->status == 0) gp_name_copy_trunc(status->name, name->name, kLoadNameSize, 1);
  return e;
}

const char* ld_disk_searcher_bind(ThreadContext* ctx, void*) {
  std::atomic_ref<DiskSearchProc> cell(ld_disk_searcher);
  if (cell.load(std::memory_order_acquire)) return nullptr;
  LoadStatus status{};
  EntryRecord* e = ld_search(ctx, kSearcherName, kEntryStatic, &status);
  if (!e || !e->address) return "I_DISKSEARCHER";
  // Threads binding at the same time store the same address.
  cell.store(reinterpret_cast<DiskSearchProc>(e->address), std::memory_order_release);
  return nullptr;
}

void ld_disk_dirs_refresh() { g.dirs_stale.store(true, std::memory_order_release); }

// --- Hooks ------------------------------------------------------------------------------------

void ld_disk_init() {
  rt_monitor_create(&g.dir_monitor, kMonNoError);
  rt_monitor_create(&g.format_monitor, kMonReaderPref | kMonNoError);
  ld_finder_register(kFinderFlags, kKindAll, zK_ld_disk_search, kFinderPriority, kFinderId);
}

// The formats register from their own modules' init hooks; nothing needs to follow them.
void ld_disk_init_late() {}

void ld_disk_tidy(ThreadContext*) {
  g.extensions.store(nullptr, std::memory_order_relaxed);
  g.kind_mask.store(0, std::memory_order_relaxed);
  LoaderFormat* f = g.formats.exchange(nullptr, std::memory_order_acq_rel);
  while (f) {
    LoaderFormat* next = f->next.load(std::memory_order_relaxed);
    f->~LoaderFormat();
    mm_free(f, nullptr, 0);
    f = next;
  }
  for (DirList* list = g.dirs.exchange(nullptr, std::memory_order_acq_rel); list;) {
    for (uint32_t i = 0; i < list->count; ++i) {
      if (list->slots[i].driver.ops) rt_fsys_release(&list->slots[i].driver);
    }
    DirList* older = list->retired;
    mm_free(list, nullptr, 0);
    list = older;
  }
  g.dirs_stale.store(false, std::memory_order_relaxed);
  std::atomic_ref<DiskSearchProc>(ld_disk_searcher).store(nullptr, std::memory_order_release);
  rt_monitor_destroy(&g.format_monitor, kMonNoError);
  rt_monitor_destroy(&g.dir_monitor, kMonNoError);
}
